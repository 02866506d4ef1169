#include "door/chat.h"

#include <cstring>
#include <string>

#include "door/codes.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "door/statusline.h"
#include "door/watchdog.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "support/helpers.h"
#include "support/localscreen.h"

namespace door {

ChatState chatState;

namespace {

constexpr int Columns = 80;
constexpr int PaintedRows = 24;  // row 25 is the status line and is not painted
constexpr size_t ScreenBytes = sizeof(ScreenSnapshot::cells);

// ---- Snapshots -------------------------------------------------------------------------------

uint8_t* VideoCells() { return pc::RealPtr(support::videoSegment, 0); }

// Bytes a caller's terminal acts on instead of showing. A cell holding one of them (a blank
// cell of fresh video memory holds 0) is painted as a space, or the rest of the row would be
// shifted, scrolled or swallowed by an escape sequence on the caller's screen.
bool IsTerminalControl(uint8_t c) {
    switch (c) {
        case 0:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 27: return true;
        default: return false;
    }
}

// Resends the cells through the normal output. Row 2, column 3 is read from offset (80 + 2) * 2 =
// 164; attribute 0x9E becomes background 1 and foreground 14 + 128 = 142, the blink bit moving
// into the +128 form. Cursor visibility, colours and position are left changed, so RestoreScreen
// sets them afterwards.
void PaintForCaller(const ScreenSnapshot& s) {
    rt::Window(1, 1, 80, 25);
    support::SetCursorVisible(false);
    GotoXY(1, 1);
    for (int row = 1; row <= PaintedRows; ++row) {
        for (int col = 1; col <= Columns; ++col) {
            size_t at = size_t(((row - 1) * Columns + (col - 1)) * 2);
            uint8_t ch = s.cells[at];
            uint8_t attr = s.cells[at + 1];
            uint8_t foreground = uint8_t((attr & 0x0F) + ((attr & 0x80) ? 128 : 0));
            SetColors(uint8_t((attr >> 4) & 0x07), foreground);
            PutChar(IsTerminalControl(ch) ? ' ' : char(ch));
        }
        // After row 24 too: the caller's cursor leaves the end of the last painted row (where
        // the next character would wrap and scroll) for the status line's row.
        GotoXY(1, uint8_t(row + 1));
    }
}

// ---- Chat ------------------------------------------------------------------------------------

constexpr char CtrlW = 23;
constexpr char CtrlY = 25;
constexpr char Backspace = 8;
constexpr char Tab = 9;
constexpr char Enter = 13;
constexpr char Esc = 27;
// A full line of 77 characters fills screen columns 2 to 78 and leaves the cursor on 79, so typing
// does not reach column 80.
constexpr size_t LineLimit = 77;
constexpr uint8_t WindowRows = 8;
constexpr char RightHalf = char(222);
constexpr char LeftHalf = char(221);

// Typing position within one window, counted from 1, and the text of its current row. Editing
// keeps column equal to the line's length plus 1.
struct ChatWindow {
    uint8_t column = 1;
    uint8_t row = 1;
    rt::String line;
};

struct Chat {
    ChatWindow window[3];  // 1 the sysop's, 2 the caller's
    int current = 1;
};

// Window rows 1 to 8 land on screen rows 3 to 10 for the sysop and 14 to 21 for the caller.
uint8_t RowOffset(int v) { return v == 1 ? 2 : 13; }

void MoveToWindow(const Chat& chat, int v) {
    const ChatWindow& w = chat.window[v];
    GotoXY(uint8_t(w.column + 1), uint8_t(w.row + RowOffset(v)));
}

// Resets the window in place, so references to it stay valid and then show row 1, column 1 and an
// empty line.
void ClearWindow(Chat& chat, int v) {
    uint8_t top = v == 1 ? 2 : 13;
    ClearLines(2, top, uint8_t(top + 8));
    chat.window[v] = ChatWindow{};
    MoveToWindow(chat, chat.current);
}

rt::String CallerName() { return support::ProperCase(session.userFirstName); }

// Draws the bars on rows 1 and 12 and the key help on row 23, where the ESC hint goes to the
// remote target only. The literals are split after \x10 because a hex escape would otherwise
// swallow following characters such as C11.
void PrintHeader() {
    // clang-format off
    rt::String t = "\x10" "C11" "\x10" "x01" "\x10" "y01" "\x10" "Z  " "\x10" "C19";
    t += RightHalf;
    t += "\x10" "C0E ";
    t += support::ProperCase(session.sysopFirstName);
    t += " \x10" "C19";
    t += LeftHalf;
    t += "\x10" "C11";
    // clang-format on
    Print(t);

    // clang-format off
    t = "\x10" "C11" "\x10" "x01" "\x10" "y12" "\x10" "Z  " "\x10" "C19";
    t += RightHalf;
    t += "\x10" "C05 ";
    t += CallerName();
    t += " \x10" "C19";
    t += LeftHalf;
    t += "\x10" "X65" "\x10" "C1BTime ";
    // clang-format on
    t += clockText;
    Print(t);

    // clang-format off
    Print("\x10" "C1B" "\x10" "x01" "\x10" "y23" "\x10" "Z  (Ctl+W = Clear Window) "
          "\x10" "\"- (ESC = Exit)" "\x10" "!");
    // clang-format on
}

void RefreshHeader() {
    // Runs on every poll of the key wait, so without this test the bar would be sent again and
    // again.
    if (clockText.view() == chatState.headerClock.view()) return;
    chatState.headerClock = clockText;
    // Someone may be in the middle of a line, so the cursor returns to where it was after the bar
    // is drawn.
    uint8_t column, row;
    support::CursorPosition(column, row);
    // clang-format off
    rt::String t = "\x10" "C11" "\x10" "x01" "\x10" "y12  " "\x10" "C19";
    t += RightHalf;
    t += "\x10" "C05 ";
    t += CallerName();
    t += " \x10" "C19";
    t += LeftHalf;
    t += "\x10" "C1B" "\x10" "X65Time ";
    t += clockText;
    t += "\x10" "Z";
    // clang-format on
    Print(t);
    GotoXY(column, row);
}

// Below 32 only 0, 8, 9, 13, 23, 25 and 27 get through. The 0 must pass, since ChatMode has to
// read the second half of an extended key.
bool IgnoredInChat(uint8_t k) {
    return (k >= 1 && k <= 7) || (k >= 10 && k <= 12) || (k >= 14 && k <= 22) || k == 24 ||
           k == 26 || (k >= 28 && k <= 31);
}

// A printable key on a full line: the unfinished word moves down with it.
void Wrap(Chat& chat, char k) {
    ChatWindow& w = chat.window[chat.current];
    rt::String word;
    // With a line ending in " hel" and the key p, "hel" is erased here and "help" starts the next
    // row. Without a space in the line only the new key moves down.
    size_t space = w.line.view().rfind(' ');
    if (space != std::string_view::npos) {
        word = w.line.view().substr(space + 1);
        for (size_t i = 0; i < word.size(); ++i) Print("\b \b");
    }
    w.row++;
    w.column = 1;
    // The word is a separate copy, so it survives the clearing.
    if (w.row > WindowRows) ClearWindow(chat, chat.current);
    MoveToWindow(chat, chat.current);
    w.line.clear();
    word += k;
    EchoTyped(word);
    w.line = word;
    // The screen column is one more than the window column: after "help" the cursor is on 6 and
    // column becomes 5.
    uint8_t column, row;
    support::CursorPosition(column, row);
    w.column = uint8_t(column - 1);
}

void ChatKey(Chat& chat, int v, char k) {
    ChatWindow& w = chat.window[chat.current];
    switch (k) {
        case CtrlW: ClearWindow(chat, v); break;
        case CtrlY:
            w.column = 1;
            MoveToWindow(chat, chat.current);
            ClearToEol();
            MoveToWindow(chat, chat.current);
            w.line.clear();
            break;
        case Backspace:
            // Backspace stops at the start of the row and does not return to the one above.
            if (w.column != 1) {
                w.column--;
                if (!w.line.empty()) w.line.truncate(w.line.size() - 1);
                Print("\b \b");
            }
            break;
        case Enter:
            w.line.clear();
            w.row++;
            w.column = 1;
            MoveToWindow(chat, chat.current);
            break;
        default:
            if (w.line.size() >= LineLimit) {
                Wrap(chat, k);
            } else {
                w.line += k;
                w.column++;
                EchoTyped(std::string_view(&k, 1));
            }
            break;
    }
    // Enter on row 8 gives row 9, which empties the window and starts again at row 1. Wrap has
    // already done this for itself.
    if (chat.window[chat.current].row > WindowRows) ClearWindow(chat, chat.current);
}

}  // namespace

void SaveScreen(char key) {
    ScreenSnapshot fresh;
    fresh.key = key;
    std::memcpy(fresh.cells, VideoCells(), ScreenBytes);
    support::SplitAttribute(rt::textAttr, fresh.foreground, fresh.background);
    fresh.border = support::GetBorder();
    fresh.cursorShape = support::GetCursorShape();
    fresh.cursorVisible = support::cursorVisible;
    support::CursorPosition(fresh.cursorColumn, fresh.cursorRow);

    for (ScreenSnapshot* s = snapshotList; s; s = s->next) {
        if (s->key == key) {
            // The whole entry is overwritten, link included, so its successor is carried over
            // first or the rest of the list would be lost.
            fresh.next = s->next;
            *s = fresh;
            return;
        }
    }
    fresh.next = snapshotList;
    snapshotList = new ScreenSnapshot(fresh);
}

void RestoreScreen(char key) {
    for (ScreenSnapshot* s = snapshotList; s; s = s->next) {
        if (s->key != key) continue;
        // Painting cell by cell is for the caller; with output going to the local screen alone
        // (the end of the session) the copy below does it, without a status call per cell.
        if (!session.localMode && session.outputTarget != TargetLocal) PaintForCaller(*s);
        // Comes after the painting so that the exact cells win locally, including row 25 and the
        // control bytes painted as spaces.
        std::memcpy(VideoCells(), s->cells, ScreenBytes);
        rt::Window(1, 1, 80, 24);
        RefreshStatusLine();
        support::SetBorder(s->border);
        support::SetCursorShape(s->cursorShape);
        support::SetCursorVisible(s->cursorVisible);
        SetColors(s->background, s->foreground);
        GotoXY(s->cursorColumn, s->cursorRow);
    }
}

void ChatMode() {
    DoorProc idle = session.idleHook;
    session.idleHook = nullptr;
    // The hook comes back, and the screen is no longer the chat's, however the chat ends.
    struct IdleBack {
        DoorProc hook;
        ~IdleBack() {
            session.idleHook = hook;
            chatState.screenTaken = false;
        }
    } idleBack{idle};

    SaveScreen(SnapshotChat);
    chatState.screenTaken = true;
    support::SetBorder(1);

    Chat chat;
    SetColors(0, 7);
    ClearScreen();
    PrintHeader();
    MoveToWindow(chat, chat.current);

    for (;;) {
        RefreshHeader();
        while (!KeyAvailable()) RefreshHeader();
        char k = GetKey();
        if (IgnoredInChat(uint8_t(k))) continue;
        bool local = keySource == KeySourceLocal;
        SetColorsHex(local ? "0F" : "0D");
        bool dropped = false;
        if (k == 0) {
            GetKey();
            dropped = true;
        } else if (k == Tab) {
            dropped = true;
        }
        if (k == Esc) break;
        if (dropped) continue;

        int v = local ? 1 : 2;
        if (v != chat.current) {
            chat.current = v;
            MoveToWindow(chat, v);
        }
        ChatKey(chat, v, k);
    }
    RestoreScreen(SnapshotChat);
}

void LeaveChatScreen() {
    if (!chatState.screenTaken) return;
    chatState.screenTaken = false;
    for (ScreenSnapshot* s = snapshotList; s; s = s->next) {
        if (s->key != SnapshotChat) continue;
        std::memcpy(VideoCells(), s->cells, ScreenBytes);
        rt::Window(1, 1, 80, 24);
        support::SetBorder(s->border);
        support::SetCursorShape(s->cursorShape);
        support::SetCursorVisible(s->cursorVisible);
        rt::GotoXY(s->cursorColumn, s->cursorRow);
    }
}

void ResetSnapshots() {
    while (snapshotList) {
        ScreenSnapshot* next = snapshotList->next;
        delete snapshotList;
        snapshotList = next;
    }
    // Assigns into the same object, so the snapshotList reference stays bound to its member.
    chatState = {};
}

}  // namespace door
