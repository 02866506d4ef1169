// The runtime's text console.
//
// Drawing goes one of two ways, by the direct-video switch: straight into video memory, or
// through the BIOS (INT 10h 09h to write cells at the cursor, 06h to scroll and clear), as
// the classic console runtime does. Both end in the same video memory; the BIOS way is slower
// and leaves the drawing to whoever owns INT 10h. The cursor is kept in the BIOS data area,
// where the sysop terminal and the screen snapshots find it: written there directly with direct
// video, through INT 10h 02h/03h without.
#include "platform/runtime/console.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/video.h"
#include "platform/runtime/exit.h"

namespace rt {

uint8_t textAttr = 0x07;
bool directVideo = true;
bool checkBreak = true;
volatile bool breakFlag = false;
uint8_t lastMode = 3;
int screenCols = 80;
int screenRows = 25;
uint16_t windMin = 0x0000;
uint16_t windMax = 0x184F;
uint16_t soundFrequency = 0;

namespace {

constexpr uint8_t VideoInt = 0x10;
constexpr uint8_t BreakInt = 0x1B;

// Second half of an extended key read by ReadKey, 0 when none.
uint8_t pendingScan = 0;

int MinX() { return windMin & 0xFF; }
int MinY() { return windMin >> 8; }
int MaxX() { return windMax & 0xFF; }
int MaxY() { return windMax >> 8; }

void BreakHandler(pc::Registers&) { breakFlag = true; }

// DOS runs INT 23h when it finds Ctrl-C or Ctrl-Break at a keyboard status call: the same end
// as at the next console read or write, without waiting for one.
constexpr uint8_t DosBreakInt = 0x23;
void DosBreakHandler(pc::Registers&) {
    breakFlag = true;
    CheckCtrlBreak();
}

// The cursor, 0-based screen coordinates. With direct video it is read and moved in the BIOS
// data area (pc::SetCursorPosition is INT 10h 02h without the interrupt), so a character costs
// no interrupt and every reader (INT 10h 03h, WhereX, the sysop's screen, a snapshot) finds the
// position the last call left; without direct video it goes through INT 10h, whoever owns it.
//
// Inside one Write the BIOS cursor's position is known from the last read or move, so drawing
// a cell where the cursor already stands needs no move first; anything that may let other code
// run (the bell's delay) forgets it.
bool cursorKnown = false;
int knownX = 0, knownY = 0;

void GetCursor(int& x, int& y) {
    if (directVideo) {
        x = pc::CursorColumn();
        y = pc::CursorRow();
        return;
    }
    pc::Registers r;
    r.ah(0x03);
    r.bh(0);
    pc::Intr(VideoInt, r);
    x = knownX = r.dl();
    y = knownY = r.dh();
}

void SetCursor(int x, int y) {
    if (directVideo) {
        pc::SetCursorPosition(x, y);
        return;
    }
    pc::Registers r;
    r.ah(0x02);
    r.bh(0);
    r.dh(uint8_t(y));
    r.dl(uint8_t(x));
    pc::Intr(VideoInt, r);
    knownX = x;
    knownY = y;
}

uint8_t* Cell(int x, int y) {
    return pc::RealPtr(ConsoleSegment(), uint16_t((y * screenCols + x) * 2));
}

// INT 10h 09h: count cells of c in attr from the cursor, which the caller has placed.
void BiosWriteCells(char c, uint8_t attr, int count) {
    pc::Registers r;
    r.ah(0x09);
    r.al(uint8_t(c));
    r.bh(0);
    r.bl(attr);
    r.cx = uint16_t(count);
    pc::Intr(VideoInt, r);
}

// Without direct video the window is scrolled and cleared through INT 10h 06h, as the console
// of a DOS runtime does; with it, in video memory.
constexpr bool BiosScrollWorks = true;

// INT 10h 06h over the window: n rows up (0 clears it), the new rows blank in attr.
void BiosScrollWindow(int n, uint8_t attr) {
    pc::Registers r;
    r.ah(0x06);
    r.al(uint8_t(n));
    r.bh(attr);
    r.cl(uint8_t(MinX()));
    r.ch(uint8_t(MinY()));
    r.dl(uint8_t(MaxX()));
    r.dh(uint8_t(MaxY()));
    pc::Intr(VideoInt, r);
}

void DrawCell(int x, int y, char c) {
    if (directVideo) {
        uint8_t* p = Cell(x, y);
        p[0] = uint8_t(c);
        p[1] = textAttr;
    } else {
        if (!cursorKnown || knownX != x || knownY != y) SetCursor(x, y);
        BiosWriteCells(c, textAttr, 1);
    }
}

void FillRow(int y, int x1, int x2, uint8_t attr) {
    if (x1 > x2) return;
    if (!directVideo) {
        SetCursor(x1, y);
        BiosWriteCells(' ', attr, x2 - x1 + 1);
        return;
    }
    uint8_t* p = Cell(x1, y);
    for (int x = x1; x <= x2; ++x) {
        *p++ = ' ';
        *p++ = attr;
    }
}

// Scrolls the window up one row; the new bottom row is blank in textAttr.
void ScrollUp() {
    if (!directVideo && BiosScrollWorks) {
        BiosScrollWindow(1, textAttr);
        return;
    }
    int w = (MaxX() - MinX() + 1) * 2;
    for (int y = MinY(); y < MaxY(); ++y) std::memmove(Cell(MinX(), y), Cell(MinX(), y + 1), w);
    FillRow(MaxY(), MinX(), MaxX(), textAttr);
}

void Bell() {
    cursorKnown = false;
    Sound(800);
    Delay(100);
    NoSound();
}

// One byte through the text device at (x, y); the cursor is written back by the caller.
void Put(char c, int& x, int& y) {
    switch (uint8_t(c)) {
        case 13: x = MinX(); return;
        case 10:
            if (y < MaxY())
                ++y;
            else
                ScrollUp();
            return;
        case 8:
            if (x > MinX()) --x;
            return;
        case 7: Bell(); return;
        default: {
            DrawCell(x, y, c);
            if (++x > MaxX()) {
                x = MinX();
                if (y < MaxY())
                    ++y;
                else
                    ScrollUp();
            }
        }
    }
}

// Keeps a cursor read back from the BIOS inside the window, so output never lands outside it
// even if something else moved the cursor.
void ClampToWindow(int& x, int& y) {
    x = std::clamp(x, MinX(), MaxX());
    y = std::clamp(y, MinY(), MaxY());
}

}  // namespace

uint16_t ConsoleSegment() { return lastMode == 7 ? 0xB000 : 0xB800; }

void StartConsole() {
    pc::Registers r;
    r.ah(0x0F);
    pc::Intr(VideoInt, r);
    uint8_t mode = r.al() & 0x7F;
    if (mode != 7 && mode > 3) {
        pc::Registers m;
        m.ax = 0x0003;
        pc::Intr(VideoInt, m);
        mode = 3;
        r.ah(80);
    }
    lastMode = mode;
    screenCols = r.ah() ? r.ah() : 80;
    if (screenCols > 80) screenCols = 80;
    // Rows - 1 in the BIOS data area; an unset (0) value means the classic 25 rows.
    uint8_t rowsLess1 = pc::Mem(0x40, 0x84);
    screenRows = (rowsLess1 >= 24 && rowsLess1 < 50) ? rowsLess1 + 1 : 25;
    windMin = 0;
    windMax = uint16_t(((screenRows - 1) << 8) | (screenCols - 1));
    int x, y;
    GetCursor(x, y);
    if (x >= screenCols || y >= screenRows) x = y = 0;
    textAttr = Cell(x, y)[1];
    checkBreak = true;
    directVideo = true;
    breakFlag = false;
    pendingScan = 0;
    pc::SetIntVec(BreakInt, BreakHandler);
    pc::SetIntVec(DosBreakInt, DosBreakHandler);
}

void CheckCtrlBreak() {
    if (!checkBreak || !breakFlag) return;
    breakFlag = false;
    pendingScan = 0;
    pc::FlushKeyboard();
    Write("^C");
    WriteLn();
    SetEndCause("Ctrl-Break on the sysop's keyboard");
    Halt(255);
}

// ---- Window and cursor ---------------------------------------------------------------------

void Window(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > screenCols || y2 > screenRows) return;
    windMin = uint16_t(((y1 - 1) << 8) | (x1 - 1));
    windMax = uint16_t(((y2 - 1) << 8) | (x2 - 1));
    GotoXY(1, 1);
}

int WindowLeft() { return MinX() + 1; }
int WindowTop() { return MinY() + 1; }
int WindowRight() { return MaxX() + 1; }
int WindowBottom() { return MaxY() + 1; }
int WindowWidth() { return MaxX() - MinX() + 1; }
int WindowHeight() { return MaxY() - MinY() + 1; }

void GotoXY(int x, int y) {
    if (x < 1 || y < 1 || x > WindowWidth() || y > WindowHeight()) return;
    SetCursor(MinX() + x - 1, MinY() + y - 1);
}

int WhereX() {
    int x, y;
    GetCursor(x, y);
    return x - MinX() + 1;
}

int WhereY() {
    int x, y;
    GetCursor(x, y);
    return y - MinY() + 1;
}

// ---- Attribute -----------------------------------------------------------------------------

void TextColor(uint8_t color) {
    textAttr = uint8_t((textAttr & 0x70) | (color & 0x0F) | (color > 15 ? 0x80 : 0));
}

void TextBackground(uint8_t color) { textAttr = uint8_t((textAttr & 0x8F) | ((color & 7) << 4)); }

void NormVideo() { textAttr = 0x07; }

// ---- Output --------------------------------------------------------------------------------

void ClrScr() {
    if (directVideo || !BiosScrollWorks) {
        for (int y = MinY(); y <= MaxY(); ++y) FillRow(y, MinX(), MaxX(), textAttr);
    } else {
        BiosScrollWindow(0, textAttr);
    }
    SetCursor(MinX(), MinY());
}

void ClrEol() {
    int x, y;
    GetCursor(x, y);
    ClampToWindow(x, y);
    FillRow(y, x, MaxX(), textAttr);
    if (!directVideo) SetCursor(x, y);
}

void Write(char c) { Write(std::string_view(&c, 1)); }

void Write(std::string_view s) {
    CheckCtrlBreak();
    int x, y;
    GetCursor(x, y);
    cursorKnown = true;
    ClampToWindow(x, y);
    for (char c : s) Put(c, x, y);
    cursorKnown = false;
    SetCursor(x, y);
}

void WriteLn(std::string_view s) {
    Write(s);
    Write("\r\n");
}

// ---- Keyboard ------------------------------------------------------------------------------

bool KeyPressed() {
    CheckCtrlBreak();
    return pendingScan != 0 || pc::KeyAvailable();
}

namespace {

// Waits for a key until the machine clock reaches deadlineNs (0: for ever); false when it did.
bool WaitForKey(int64_t deadlineNs) {
    CheckCtrlBreak();
    while (!pendingScan && !pc::KeyAvailable()) {
        if (deadlineNs > 0 && pc::ClockNowNs() >= deadlineNs) return false;
        pc::IdleWait();
        CheckCtrlBreak();
    }
    return true;
}

}  // namespace

char ReadKey() {
    WaitForKey(0);
    if (pendingScan) {
        char c = char(pendingScan);
        pendingScan = 0;
        return c;
    }
    uint16_t k = pc::ReadKeyWord();
    uint8_t ascii = uint8_t(k);
    if (ascii == 0) pendingScan = uint8_t(k >> 8);
    // A Ctrl-Break leaves a zero word in the buffer; it is no key of its own.
    if (k == 0) {
        pendingScan = 0;
        CheckCtrlBreak();
    }
    return char(ascii);
}

std::optional<std::string> ReadLnWithin(int idleMs) {
    std::string line;
    for (;;) {
        if (idleMs > 0 && !WaitForKey(pc::ClockNowNs() + int64_t(idleMs) * 1000000)) return {};
        char c = ReadKey();
        if (c == 0) {
            ReadKey();  // the scan code of an extended key: no editing keys here
            continue;
        }
        if (c == 13) break;
        if (c == 8) {
            if (!line.empty()) {
                line.pop_back();
                Write("\b \b");
            }
            continue;
        }
        if (uint8_t(c) < 32) continue;
        if (line.size() >= 127) continue;
        line += c;
        Write(c);
    }
    WriteLn();
    return line;
}

std::string ReadLn() { return *ReadLnWithin(0); }

// ---- Tone and delay ------------------------------------------------------------------------

void Sound(uint16_t hz) {
    if (hz < 19) hz = 19;  // the PIT divisor is 16 bits
    uint16_t divisor = uint16_t(1193180u / hz);
    pc::OutPort(0x43, 0xB6);
    pc::OutPort(0x42, uint8_t(divisor));
    pc::OutPort(0x42, uint8_t(divisor >> 8));
    pc::OutPort(0x61, uint8_t(pc::InPort(0x61) | 0x03));
    soundFrequency = hz;
}

void NoSound() {
    pc::OutPort(0x61, uint8_t(pc::InPort(0x61) & ~0x03));
    soundFrequency = 0;
}

void DelayUntil(int64_t deadlineNs) {
    while (pc::ClockNowNs() < deadlineNs) pc::IdleWait(deadlineNs);
}

void Delay(uint16_t ms) {
    if (ms == 0) return;
    DelayUntil(pc::ClockNowNs() + int64_t(ms) * 1000000);
}

}  // namespace rt
