// Door support: the local screen and its ANSI emulator.
//
// The emulator is a small state machine (text, ESC, ESC [, after ";", in a number) whose
// parsing is kept apart from carrying a sequence out (Execute). It draws only through the
// runtime console, so it inherits the console's window: nothing is drawn outside it, and the
// status line on row 25 survives clears while the session's window is rows 1..24.
#include "support/localscreen.h"

#include <algorithm>
#include <string>

#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "port/port.h"
#include "support/helpers.h"
#include "support/multitasker.h"

namespace support {

AnsiEmulator ansi;
comm::CommPort* reportPort = nullptr;
ScreenHook clearScreenHook = nullptr;
ScreenHook bellHook = nullptr;
uint16_t videoSegment = 0xB800;
bool cursorVisible = true;
uint16_t normalCursorShape = 0x0607;

namespace {

constexpr char Esc = 27;
constexpr char Ff = 12;
constexpr char Bel = 7;
constexpr char Lf = 10;

// ANSI colour number -> PC colour.
constexpr uint8_t PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t Swap(uint8_t a) { return uint8_t((a << 4) | (a >> 4)); }

// Writes the replay buffer out as text; FF and BEL in it (possible only for an unknown final
// character) go to their hooks.
void WriteReplay(bool hooks) {
    for (char c : ansi.replay.view()) {
        if (hooks && c == Ff)
            CallIfSet(clearScreenHook);
        else if (hooks && c == Bel)
            CallIfSet(bellHook);
        else
            rt::Write(c);
    }
}

// Copied from a constant rather than built afresh: this runs after every sequence.
constexpr AnsiSequence FreshSequence{};

void Reset() { static_cast<AnsiSequence&>(ansi) = FreshSequence; }

void Abort() {
    WriteReplay(false);
    Reset();
}

// Every move raises a column or row below 1 to 1; beyond the window the console ignores it.
void MoveTo(int col, int row) { rt::GotoXY(std::max(col, 1), std::max(row, 1)); }

// Blanks columns x1..x2 of the current row with the cursor at x1: up to the screen's right
// edge through the console's clear-to-end-of-line, otherwise with spaces.
void ClearSpan(int x1, int x2) {
    if (x2 >= ansi.screenWidth) {
        rt::ClrEol();
    } else if (x2 >= x1) {
        rt::Write(std::string(size_t(x2 - x1 + 1), ' '));
    }
}

void ClearRegion(int x1, int y1, int x2, int y2) {
    int cx = rt::WhereX(), cy = rt::WhereY();
    if (ansi.reverse) rt::textAttr = Swap(rt::textAttr);
    int width = ansi.screenWidth;
    int rows = rt::WindowHeight();
    for (int y = y1; y <= y2; ++y) {
        // Rows outside the console window are left alone (the status line on row 25).
        if (y < 1 || y > rows) continue;
        int from = (y == y1) ? x1 : 1;
        int to = (y == y2) ? x2 : width;
        if (from < 1) from = 1;
        rt::GotoXY(from, y);
        if (rt::WhereX() != from || rt::WhereY() != y) continue;
        ClearSpan(from, to);
    }
    rt::GotoXY(cx, cy);
    if (ansi.reverse) rt::textAttr = Swap(rt::textAttr);
}

void ClearToEolReversed() {
    if (ansi.reverse) rt::textAttr = Swap(rt::textAttr);
    rt::ClrEol();
    if (ansi.reverse) rt::textAttr = Swap(rt::textAttr);
}

void SelectRendition(uint16_t v) {
    uint8_t a = rt::textAttr;
    if (ansi.reverse) a = Swap(a);
    uint8_t f = a & 0x0F, b = a >> 4;
    if (v == 0) {
        a = 0x07;
        ansi.reverse = ansi.bold = ansi.blink = false;
    } else if (v == 1 || v == 4) {
        ansi.bold = true;
    } else if (v == 5 || v == 6) {
        ansi.blink = true;
    } else if (v == 7) {
        ansi.reverse = true;
    } else if (v == 8) {
        a = 0;
    } else if (v == 27) {
        ansi.reverse = false;
    } else if (v >= 30 && v <= 37) {
        a = uint8_t((b << 4) | PcColour[v - 30]);
    } else if (v >= 40 && v <= 47) {
        a = uint8_t(f | (PcColour[v - 40] << 4));
    }
    if (ansi.reverse) a = Swap(a) & 0x7F;
    if (ansi.bold) a |= 0x08;
    if (ansi.blink) a |= 0x80;
    rt::textAttr = a;
}

void ReportCursor() {
    if (!reportPort || !comm::replySender) return;
    rt::ShortString<8> report;
    report += Esc;
    report += '[';
    report += std::to_string(rt::WhereY());
    report += ';';
    report += std::to_string(rt::WhereX());
    report += 'R';
    comm::asyncStatus = 0;
    for (char c : report.view()) {
        comm::replySender(reportPort, uint8_t(c));
        if (comm::asyncStatus != 0) break;
    }
}

// The number in a parameter text; empty or unreadable (also beyond 16 bits) is absent, 1.
void ReadParameters() {
    for (int i = 0; i < AnsiMaxParams; ++i) {
        const auto& t = ansi.paramText[i];
        uint32_t v = 0;
        bool ok = !t.empty();
        for (char c : t.view()) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            v = v * 10 + uint32_t(c - '0');
        }
        if (ok && v > 0xFFFF) ok = false;
        ansi.paramValue[i] = ok ? uint16_t(v) : 1;
        ansi.paramAbsent[i] = !ok;
    }
}

void Execute(char final) {
    ReadParameters();
    uint16_t& p1 = ansi.paramValue[0];
    if (ansi.paramAbsent[0] && (final == 'J' || final == 'K')) p1 = 2;
    if (p1 == 0 && final >= 'A' && final <= 'D') p1 = 1;
    if (final == 'm' && ansi.paramAbsent[0]) p1 = 0;
    int n1 = p1, n2 = ansi.paramValue[1];
    switch (final) {
        case 'H':  // CUP: cursor position
        case 'f':  // HVP
            MoveTo(n2, n1);
            break;
        case 'A':  // CUU
            MoveTo(rt::WhereX(), rt::WhereY() - n1);
            break;
        case 'B':  // CUD
            MoveTo(rt::WhereX(), rt::WhereY() + n1);
            break;
        case 'C':  // CUF
            MoveTo(rt::WhereX() + n1, rt::WhereY());
            break;
        case 'D':  // CUB
            MoveTo(rt::WhereX() - n1, rt::WhereY());
            break;
        case 'J':  // ED: erase in display
            if (n1 == 0)
                ClearRegion(rt::WhereX(), rt::WhereY(), ansi.screenWidth, ansi.screenHeight);
            else if (n1 == 1)
                ClearRegion(1, 1, rt::WhereX(), rt::WhereY());
            else if (n1 == 2)
                CallIfSet(clearScreenHook);
            break;
        case 'K':  // EL: erase in line
            if (n1 == 0)
                ClearToEolReversed();
            else if (n1 == 1)
                ClearRegion(1, rt::WhereY(), rt::WhereX(), rt::WhereY());
            else if (n1 == 2)
                ClearRegion(1, rt::WhereY(), ansi.screenWidth, rt::WhereY());
            break;
        case 'h':  // SM / RM: modes are not emulated
        case 'l': break;
        case 'm':  // SGR
            for (int i = 0; i < ansi.paramCount; ++i) SelectRendition(ansi.paramValue[i]);
            break;
        case 'n':  // DSR: 6 asks for the cursor position
            if (n1 == 6) ReportCursor();
            break;
        case 's':  // SCP
            ansi.savedColumn = uint8_t(rt::WhereX());
            ansi.savedRow = uint8_t(rt::WhereY());
            break;
        case 'u':  // RCP
            MoveTo(ansi.savedColumn, ansi.savedRow);
            break;
        default: WriteReplay(true); break;
    }
}

void PutText(char ch) {
    if (ch == Esc) {
        ansi.state = AnsiEscape;
    } else if (ch == Lf) {
        // A line scrolled in at the bottom comes up black, whatever the background.
        uint8_t keep = rt::textAttr;
        rt::textAttr &= 0x0F;
        rt::Write(ch);
        rt::textAttr = keep;
    } else if (ch == Ff) {
        CallIfSet(clearScreenHook);
    } else if (ch == Bel) {
        CallIfSet(bellHook);
    } else {
        rt::Write(ch);
    }
    ansi.replay.clear();
}

void PutInSequence(char ch) {
    if (ch >= '0' && ch <= '9') {
        ansi.paramText[ansi.paramCount - 1] += ch;
        ansi.state = AnsiNumber;
    } else if (ch == '=' || ch == '?') {
        // private-mode markers: ignored
    } else if (ch == ';') {
        if (ansi.state == AnsiSemicolon) return;
        ansi.state = AnsiSemicolon;
        if (++ansi.paramCount > AnsiMaxParams) Abort();
    } else {
        Execute(ch);
        Reset();
    }
}

}  // namespace

void LocalPutChar(char ch) {
    ansi.replay += ch;  // holds at most ten; further ones are not kept
    switch (ansi.state) {
        case AnsiText: PutText(ch); break;
        case AnsiEscape:
            if (ch == '[')
                ansi.state = AnsiBracket;
            else
                Abort();
            break;
        default: PutInSequence(ch); break;
    }
}

void ResetLocalEmulator() { ansi = {}; }

void SetReportPort(comm::CommPort* port) { reportPort = port; }

void LocalBell() {
    rt::Sound(220);
    rt::Delay(200);
    rt::NoSound();
}

// ---- Direct video --------------------------------------------------------------------------

bool IsMonochrome() {
    pc::Registers r;
    pc::Intr(0x11, r);
    return (r.ax & 0x30) == 0x30;
}

void ChooseVideoSegment() { videoSegment = IsMonochrome() ? 0xB000 : 0xB800; }

void PutCell(int col, int row, char ch, uint8_t fg, uint8_t bg) {
    if (col < 1 || col > 80 || row < 1 || row > 25) return;
    uint16_t cell = uint16_t(uint8_t(ch) | (uint8_t(bg * 16 + fg) << 8));
    pc::SetMemW(videoSegment, uint16_t(((row - 1) * 80 + (col - 1)) * 2), cell);
}

bool CellIs(int col, int row, char ch, uint8_t fg, uint8_t bg) {
    if (col < 1 || col > 80 || row < 1 || row > 25) return false;
    uint16_t cell = uint16_t(uint8_t(ch) | (uint8_t(bg * 16 + fg) << 8));
    return pc::MemW(videoSegment, uint16_t(((row - 1) * 80 + (col - 1)) * 2)) == cell;
}

// ---- Cursor and border ---------------------------------------------------------------------

void RememberCursorShape() { normalCursorShape = GetCursorShape(); }

uint16_t GetCursorShape() {
    pc::Registers r;
    r.ah(0x03);
    r.bh(0);
    pc::Intr(0x10, r);
    return r.cx;
}

void SetCursorShape(uint16_t shape) {
    pc::Registers r;
    r.ah(0x01);
    r.cx = shape;
    pc::Intr(0x10, r);
}

void SetCursorVisible(bool visible) {
    if (visible == cursorVisible) return;
    cursorVisible = visible;
    SetCursorShape(visible ? normalCursorShape : 0xFFFF);
}

uint8_t GetBorder() {
    pc::Registers r;
    r.ax = 0x1008;
    pc::Intr(0x10, r);
    return r.bh();
}

void SetBorder(uint8_t color) {
    pc::Registers r;
    r.ax = 0x1001;
    r.bh(color);
    pc::Intr(0x10, r);
}

}  // namespace support
