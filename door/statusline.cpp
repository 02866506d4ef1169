#include "door/statusline.h"

#include "comm/device_kinds.h"
#include "door/chat.h"
#include "door/codes.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "door/watchdog.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "port/port.h"
#include "support/helpers.h"
#include "support/localscreen.h"
#include "support/multitasker.h"
#include "support/timer.h"

namespace door {

StatusLineState statusLineState;

namespace {

constexpr int StatusRow = 25;
constexpr int ClockColumn = 74;  // the clock fills columns 74..80
// Texts stop one column short of the right edge: a console write into the bottom right cell
// wraps the cursor and scrolls the whole screen up.
constexpr int LastTextColumn = 79;
constexpr int32_t PageSeconds = 10;

uint8_t& clockCountdown = statusLineState.clockCountdown;
int32_t& clockSeconds = statusLineState.clockSeconds;
int64_t& clockDueNs = statusLineState.clockDueNs;
support::EventTimer& pageTimer = statusLineState.pageTimer;

enum StatusColor { ColorText = 0, ColorBackground = 1, ColorName = 2, ColorClock = 3 };

uint8_t Color(StatusColor which) { return session.statusColors[which]; }

void PaintClockCells() {
    for (size_t i = 0; i < clockText.size(); ++i)
        support::PutCell(ClockColumn + int(i), StatusRow, clockText[i], Color(ColorClock),
                         Color(ColorBackground));
}

bool ClockCellsShown() {
    for (size_t i = 0; i < clockText.size(); ++i)
        if (!support::CellIs(ClockColumn + int(i), StatusRow, clockText[i], Color(ColorClock),
                             Color(ColorBackground)))
            return false;
    return true;
}

void UpdateClock() {
    if (clockCountdown > 0) {
        --clockCountdown;
        // A key wait sleeps until the shown seconds run out; the update that follows paints them.
        if (clockDueNs >= 0) pc::NoteDeadlineNs(clockDueNs);
        return;
    }
    clockCountdown = ClockEvery;
    int32_t left = SecondsLeft();
    clockDueNs = support::TimerSecondsChangeNs(session.sessionTimer);
    // Most updates find the same second on the screen already (the clock is looked at every
    // eleventh character written): painting it again would change nothing there.
    if (left == clockSeconds && !clockText.empty() && ClockCellsShown()) return;
    clockSeconds = left;
    rt::String t = support::PadLeft(support::IntToText(left / 60), ' ', 4);
    t += ':';
    t += support::PadLeft(support::IntToText(left % 60), '0', 2);
    clockText = t;

    uint16_t shape = support::GetCursorShape();
    bool visible = support::cursorVisible;
    support::SetCursorVisible(false);
    PaintClockCells();
    support::SetCursorVisible(visible);
    support::SetCursorShape(shape);
}

// Writes text on the status row from column on, never past LastTextColumn.
void WriteClipped(int column, std::string_view text) {
    if (column < 1) column = 1;
    if (column > LastTextColumn) return;
    size_t room = size_t(LastTextColumn - column + 1);
    rt::GotoXY(column, StatusRow);
    rt::Write(text.substr(0, room));
}

void DrawLine() {
    uint8_t column, row;
    support::CursorPosition(column, row);
    uint8_t background, foreground;
    GetColors(background, foreground);
    bool visible = support::cursorVisible;

    rt::TextBackground(Color(ColorBackground));
    rt::TextColor(Color(ColorText));
    support::SetCursorVisible(false);
    rt::Window(1, 1, 80, 25);
    support::SetCursorVisible(true);
    rt::GotoXY(1, StatusRow);
    rt::ClrEol();

    rt::TextColor(Color(ColorName));
    WriteClipped(1, StripCodes(session.userFullName));

    rt::TextColor(Color(ColorText));
    rt::String t = StripCodes(StatusText(session.statusPage));
    WriteClipped(40 - int(t.size() / 2), t);
    // The clear above took the clock with it; it would otherwise stay blank until its next
    // update, up to ten refreshes away.
    PaintClockCells();

    rt::TextColor(foreground);
    rt::TextBackground(background);
    support::SetCursorVisible(visible);
    rt::Window(1, 1, 80, 24);
    rt::GotoXY(column, row);
}

rt::String NodeText() {
    rt::String t = "Node ";
    t += support::IntToText(session.nodeNumber);
    t += ' ';
    if (session.localMode)
        t += "Local";
    else
        t += support::IntToText(session.baudRate);
    t.truncate(15);
    return t;
}

// Free memory as DOS reports it: asking for FFFFh paragraphs fails with "insufficient memory"
// (8) and names the largest block there is. A DOS that keeps no memory arena answers anything
// else, and there is then nothing to show but 0.
int32_t FreeMemory() {
    constexpr uint16_t ErrInsufficientMemory = 8;
    pc::Registers r;
    r.ah(0x48);
    r.bx = 0xFFFF;
    pc::MsDos(r);
    if (!r.carry() || r.ax != ErrInsufficientMemory) return 0;
    return int32_t(r.bx) * 16;
}

}  // namespace

rt::String StatusText(uint8_t page) {
    rt::String t;
    switch (page) {
        case PageHelp: t = "F1 Help, F2 Node, F3 DIdudi, F7 +1, F8 -1, F9 Chat, F10 Bye"; break;
        case PageNode:
            t = NodeText();
            t += ' ';
            t += support::MultitaskerName();
            t += ' ';
            t += EmulationName(session.emulation);
            t += ' ';
            t += comm::DeviceKindName(session.deviceKind);
            break;
        case PageDoorVersion: t = "DIdudi door layer, version 7.2"; break;
        case PageSysop:
            t = session.sysopFullName;
            if (session.bbsName.empty()) {
                t += ", sysop";
            } else {
                t += " sysop of ";
                t += session.bbsName;
            }
            break;
        case PageMemory: t = support::IntToText(FreeMemory()); break;
        default:
            t = StripCodes(session.programName);
            t += ' ';
            t += StripCodes(session.programVersion);
            break;
    }
    return t;
}

void RefreshStatusLine() {
    if (!session.sessionOpen || !session.statusLineEnabled) return;
    UpdateClock();
    CheckTimeLimit();
    CheckCarrier();

    if (support::TimerExpired(pageTimer)) {
        session.statusPage = PageProgram;
        support::TimerStartSeconds(pageTimer, PageSeconds);
    }
    uint8_t p = session.statusPage;
    // A redraw asked for before anything was drawn has no page to repeat: draw page 0, or the
    // request would stay and redraw the line on every refresh.
    if (p == PageRedraw && lastDrawnPage == PageRedraw) p = session.statusPage = PageProgram;
    if (p != PageRedraw) {
        if (p == lastDrawnPage) return;
        lastDrawnPage = p;
        support::TimerStartSeconds(pageTimer, PageSeconds);
    } else {
        session.statusPage = lastDrawnPage;
    }
    DrawLine();
}

void SysopKey(char firstByte) {
    if (firstByte != 0 || !session.sessionOpen) return;
    if (!KeyAvailable()) {
        keySource = KeySourceNone;
        return;
    }
    uint8_t scan = uint8_t(GetKey());
    switch (scan) {
        case ScanF1 + 0:
        case ScanF1 + 1:
        case ScanF1 + 2:
        case ScanF1 + 3:
        case ScanF1 + 4:
        case ScanF1 + 5: session.statusPage = uint8_t(scan - ScanF1 + 1); break;
        case ScanF1 + 6: AddMinutes(1); break;
        case ScanF1 + 7: SubtractMinutes(1); break;
        case ScanF1 + 8:
            if (!chatActive) {
                // Cleared however the chat ends, a session end inside it included.
                struct ChatFlag {
                    ChatFlag() { chatActive = true; }
                    ~ChatFlag() { chatActive = false; }
                } flag;
                ChatMode();
            }
            break;
        case ScanF10: FatalExit("**** Kicked off by Sysop ****!", FailUser); break;
        default:
            pendingKeys = std::string_view("\0", 1);
            pendingKeys += char(scan);
            return;
    }
    keySource = KeySourceNone;
}

void ResetStatusLine() { statusLineState = {}; }

}  // namespace door
