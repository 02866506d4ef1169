#include "door/input.h"

#include <string>

#include "comm/routines.h"
#include "door/codes.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "door/watchdog.h"
#include "port/port.h"
#include "support/helpers.h"
#include "support/keyboard.h"
#include "support/localscreen.h"

namespace door {

InputState inputState;

namespace {

constexpr char Esc = 27;
constexpr char Backspace = 8;
constexpr char Enter = 13;

// Ticks the cursor-key reader waits for the "[" after an ESC, and for the final letter.
constexpr uint16_t EscFollowTicks = 2;
constexpr uint16_t EscFinalTicks = 5;

char TakePending() {
    char c = pendingKeys[0];
    pendingKeys = pendingKeys.view().substr(1);
    return c;
}

// The port is asked only while a caller is there to ask: a remote session with its port open.
// Before the port is open (local mode already switched off by the start sequence, or a failed
// open) there is nothing to read from.
bool PortInUse() { return !session.localMode && doorPort != nullptr; }

char UpCase(char c) { return support::UpperCase(std::string_view(&c, 1))[0]; }

char TypedForm(char typed) { return uint8_t(typed) < 32 ? TypedControlShown : typed; }

}  // namespace

void EchoTyped(std::string_view typed) {
    for (char c : typed) PutChar(TypedForm(c));
}

bool KeyAvailable() {
    support::CallIfSet(session.idleHook);
    if (!pendingKeys.empty()) return true;
    keySource = KeySourceNone;
    RefreshStatusLine();
    if (support::LocalKeyAvailable()) {
        keySource = KeySourceLocal;
        return true;
    }
    if (PortInUse() && comm::portOps.CharAvailable(doorPort)) {
        keySource = KeySourcePort;
        return true;
    }
    return false;
}

char ReadRemoteKey() {
    uint8_t c = 0;
    comm::portOps.ReadChar(doorPort, c);
    if (c != Esc) return char(c);

    comm::ReadCharTimed(doorPort, c, EscFollowTicks);
    if (comm::asyncStatus == comm::AsyncTimeout) {
        // A lone ESC: the time-out is ours, not a port failure for CheckAsyncStatus.
        comm::asyncStatus = 0;
        return Esc;
    }
    if (c != '[') return char(c);

    comm::ReadCharTimed(doorPort, c, EscFinalTicks);
    if (comm::asyncStatus == comm::AsyncTimeout) {
        comm::asyncStatus = 0;
        return Esc;
    }
    switch (UpCase(char(c))) {
        case 'A': pendingKeys += std::string_view("\0H", 2); break;
        case 'B': pendingKeys += std::string_view("\0P", 2); break;
        case 'C': pendingKeys += std::string_view("\0M", 2); break;
        case 'D': pendingKeys += std::string_view("\0K", 2); break;
        default: break;
    }
    return char(c);
}

char GetKey() {
    RefreshStatusLine();
    CheckCarrier();
    CheckTimeLimit();
    if (!pendingKeys.empty()) return TakePending();

    char key = 0;
    do {
        StartKeyboardTimer();
        do {
            TimeSlice();
            // The status line's refresh checks the time too, but only while the line is on:
            // without it a caller whose time ran out would stay until the keyboard time-out.
            CheckTimeLimit();
            CheckKeyboardTimeout();
            if (PortAborted()) FatalExit("Aborted Port!", FailPort);
        } while (!KeyAvailable());
        CheckAsyncStatus();
        // Keys queued while we waited (a sysop key's second half, a cursor key of a nested
        // read) are delivered before anything is read; reading now could block on a source
        // that has nothing.
        if (!pendingKeys.empty()) break;
        if (keySource == KeySourceLocal) {
            key = support::ReadLocalKey();
            if (key == 0) SysopKey(key);
        } else if (keySource == KeySourcePort) {
            key = ReadRemoteKey();
        }
    } while (keySource == KeySourceNone);

    if (!pendingKeys.empty()) key = TakePending();
    return key;
}

rt::String ReadLine() {
    rt::String line;
    char k;
    do {
        k = GetKey();
        if (k != Backspace && k != Enter) {
            line += k;
            EchoTyped(std::string_view(&k, 1));
        } else if (k == Backspace && !line.empty()) {
            line.truncate(line.size() - 1);
            Print("\b \b");
        }
    } while (k != Enter);
    PrintLine("");
    return line;
}

void Pause(bool centre, std::string_view prompt) {
    uint8_t background, foreground;
    GetColors(background, foreground);
    if (centre) CentreCursor(40, prompt);
    Print(prompt);
    GetKey();
    size_t n = StripCodes(prompt).size();
    for (size_t i = 0; i < n; ++i) Print("\b");
    ClearToEol();
    SetColors(background, foreground);
}

void MorePrompt() {
    // clang-format off
    Pause(false, "\x10" "C0F<PAUSE>");
    // clang-format on
    uint8_t column, row;
    support::CursorPosition(column, row);
    GotoXY(1, row);
}

char GetKeyInSet(char defaultKey, std::string_view allowed, std::string_view prompt) {
    std::string set(allowed);
    if (defaultKey != ' ') set += Enter;
    bool visible = support::cursorVisible;
    if (!prompt.empty()) Print(prompt);
    char k;
    do {
        support::SetCursorVisible(false);
        if (session.keyWaitHook)
            while (!KeyAvailable()) session.keyWaitHook();
        k = UpCase(GetKey());
        support::SetCursorVisible(visible);
        if (defaultKey != ' ' && k == Enter) k = defaultKey;
    } while (set.find(k) == std::string::npos);
    return k;
}

bool YesNo(bool defaultYes, bool showChoices, std::string_view prompt) {
    uint8_t column, row;
    support::CursorPosition(column, row);
    rt::String text = prompt;
    if (showChoices && !prompt.empty()) {
        // clang-format off
        text += " \x10" "C0F[\x10" "C06";
        text += defaultYes ? 'Y' : 'N';
        text += "\x10" "C07/";
        text += defaultYes ? 'n' : 'y';
        text += "\x10" "C0F] ";
        // clang-format on
    }
    bool answer = GetKeyInSet(defaultYes ? 'Y' : 'N', "YN", text) == 'Y';
    if (!text.empty()) {
        size_t n = StripCodes(text).size();
        for (size_t i = 0; i < n; ++i) Print("\b \b");
        GotoXY(column, row);
    }
    return answer;
}

void ResetInput() { inputState = {}; }

}  // namespace door
