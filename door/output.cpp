#include "door/output.h"

#include "comm/routines.h"
#include "door/codes.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "door/watchdog.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "port/port.h"
#include "support/helpers.h"
#include "support/localscreen.h"
#include "support/multitasker.h"

namespace door {

ColorCache colorCache;

namespace {

constexpr std::string_view ForegroundSequence[8] = {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m",
                                                    "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m"};
constexpr std::string_view BackgroundSequence[8] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                                    "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};

// Passes of SendToPort's wait before it counts as idle.
constexpr int BusyPasses = 50;

bool ColourToCaller() { return !session.localMode && session.emulation >= Ansi; }

void CursorNow(uint8_t& x, uint8_t& y) { support::CursorPosition(x, y); }

}  // namespace

std::string_view AnsiForeground(uint8_t colour) {
    return colour < 8 ? ForegroundSequence[colour] : ForegroundSequence[0];
}
std::string_view AnsiBackground(uint8_t colour) {
    return colour < 8 ? BackgroundSequence[colour] : BackgroundSequence[0];
}

void ResetColorCache() { colorCache = {}; }

// ---- Printing ------------------------------------------------------------------------------------

void Print(std::string_view text) { Interpret(text, InterpretMode::Display); }

void PrintLine(std::string_view text) {
    Print(text);
    Print("\r\n");
}

void PrintCentred(std::string_view text) {
    CentreCursor(40, text);
    PrintLine(text);
}

void CentreCursor(uint8_t column, std::string_view text) {
    const int n = int(StripCodes(text).size());
    const int x = int(column) - n / 2;
    if (x > 0) {
        uint8_t cx = 1, cy = 1;
        CursorNow(cx, cy);
        GotoXY(uint8_t(x), cy);
    }
}

// ---- Character output ----------------------------------------------------------------------------

void SendRaw(std::string_view text) {
    for (char c : text) PutRaw(c);
}

void PutRaw(char ch) {
    RefreshStatusLine();
    if (session.outputTarget != TargetRemote) support::LocalPutChar(ch);
    SendToPort(ch);  // which notes the work when the target is local only
}

void PutChar(char ch) {
    if (session.outputTarget != TargetRemote) {
        support::LocalPutChar(ch);
        // A window narrower than the console wraps here; on the full 80 columns the console's
        // own wrap has already happened and this never fires.
        uint8_t x = 1, y = 1;
        CursorNow(x, y);
        if (x > session.outputWindow[1] && !support::LocalInSequence()) {
            support::LocalPutChar('\r');
            support::LocalPutChar('\n');
            if (session.outputWindow[0] > 1) {
                CursorNow(x, y);
                GotoXY(session.outputWindow[0], y);
            }
        }
    }
    RefreshStatusLine();
    CheckTimeLimit();
    CheckCarrier();
    SendToPort(ch);  // which notes the work when the target is local only
}

void SendToPort(char ch) {
    if (session.localMode || session.outputTarget == TargetLocal) {
        // Printing is work even when nothing goes to the port: no send notes it here, so the
        // status line's and the carrier's port checks of each character would otherwise add up
        // to an idle wait (a whole tick) every few characters.
        pc::NoteActivity();
        return;
    }
    if (doorPort == nullptr) return;  // no port opened yet: nobody to send to

    // A full transmit buffer is a caller reading slower than the door writes, not a reason to
    // lose text: wait for room, keeping the session's watchdogs running so a hang-up or the end
    // of the caller's time still ends it.
    for (int pass = 0;; ++pass) {
        comm::asyncStatus = 0;
        if (comm::portOps.CanSend(doorPort)) break;
        if (comm::asyncStatus != 0) break;  // the port refused outright: reported below
        CheckCarrier();
        CheckTimeLimit();
        // Before the session is open the watchdogs do not act; do not wait for a caller who
        // may never read, nor for one who has gone.
        if (!session.sessionOpen || !comm::CarrierDetect(doorPort)) return;
        // The first few passes are the transmitter finishing the previous character (a port
        // without a transmit ring refuses until then); giving the time away there would hold
        // every character up. Beyond them the caller has stopped reading: wait like the key
        // wait does.
        // A caller who keeps the connection but reads nothing holds the node as surely as one
        // who types nothing: the keyboard time-out runs from the moment the wait starts.
        if (pass == BusyPasses) StartKeyboardTimer();
        if (pass >= BusyPasses) {
            CheckKeyboardTimeout();
            TimeSlice();
            pc::NoteIdlePoll();
        }
    }
    if (comm::asyncStatus == 0) comm::portOps.WriteChar(doorPort, uint8_t(ch));
    if (comm::asyncStatus != 0) FatalExit("Failed To PutChar!", FailPort);
}

// ---- Colours -------------------------------------------------------------------------------------

void SetForeground(uint8_t n) {
    if (n == currentForeground) return;
    currentForeground = n;
    rt::TextColor(n);
    if (ColourToCaller()) {
        bool blink = false, bright = false;
        if (n > 127) {
            blink = true;
            n = uint8_t(n - 128);
        }
        if (n > 7) {
            bright = true;
            n = uint8_t(n - 8);
        }
        SendRaw("\x1b[0m");
        if (bright) SendRaw("\x1b[1m");
        if (blink) SendRaw("\x1b[5m");
        // The reset above also cleared the caller's background: send it again.
        SendRaw(AnsiBackground(currentBackground));
        SendRaw(AnsiForeground(n));
        ApplyDirectVideo();
    }
}

void SetBackground(uint8_t n) {
    if (n == currentBackground) return;
    if (n > 7) n = uint8_t(n - 8);
    currentBackground = n;
    rt::TextBackground(n);
    if (ColourToCaller()) {
        SendRaw(AnsiBackground(n));
        ApplyDirectVideo();
    }
}

void SetColors(uint8_t background, uint8_t foreground) {
    if (background > 7) {
        background = uint8_t(background - 8);
        foreground = uint8_t(foreground + 128);
    }
    SetForeground(foreground);
    SetBackground(background);
}

void SetColorsHex(std::string_view digits) {
    const uint8_t b = digits.size() > 0 ? support::HexDigitValue(digits[0]) : 255;
    const uint8_t f = digits.size() > 1 ? support::HexDigitValue(digits[1]) : 255;
    SetColors(b, f);
}

void GetColors(uint8_t& background, uint8_t& foreground) {
    background = currentBackground;
    foreground = currentForeground;
}

// ---- Cursor and clearing -------------------------------------------------------------------------

void GotoXY(uint8_t column, uint8_t row) {
    SendRaw("\x1b[");
    SendRaw(support::IntToText(row).view());
    PutRaw(';');
    SendRaw(support::IntToText(column).view());
    PutRaw('H');
}

void ClearScreen() {
    if (!session.sessionOpen) rt::Window(1, 1, 80, 25);
    // A VT100 leaves the cursor where it was on ESC[2J (an ANSI-BBS terminal homes it): home it
    // for both, so what follows lands where the local screen puts it.
    SendRaw("\x1b[2J\x1b[H");
}

void ClearToEol() { SendRaw("\x1b[0K"); }

void ClearLines(uint8_t column, uint8_t first, uint8_t last) {
    uint8_t x = 1, y = 1;
    CursorNow(x, y);
    for (int row = first; row <= last; ++row) {
        GotoXY(column, uint8_t(row));
        ClearToEol();
    }
    GotoXY(x, y);
}

}  // namespace door
