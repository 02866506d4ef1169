// Sysop chat in a split screen (the sysop types in the upper window, the caller in the lower,
// both printed through the normal output so both screens agree) and the screen snapshots.
#pragma once

#include <cstdint>

#include "platform/runtime/shortstring.h"

namespace door {

// A copy of the whole local text screen with its cursor, colours and border.
struct ScreenSnapshot {
    char key = 0;
    uint8_t cells[4000] = {};  // 25 rows of 80 cells, character byte then attribute byte
    uint8_t cursorColumn = 1;  // from 1
    uint8_t cursorRow = 1;     // from 1
    uint8_t foreground = 7;    // 0..15, +128 when blinking
    uint8_t background = 0;    // 0..7
    uint16_t cursorShape = 0;  // BIOS start and end scan lines
    bool cursorVisible = true;
    uint8_t border = 0;
    ScreenSnapshot* next = nullptr;
};

// Snapshot keys the door layer uses.
constexpr char SnapshotStart = 0;  // the screen from before the door started; restored at exit
constexpr char SnapshotChat = 2;   // the screen a chat interrupted

// What the snapshots and the chat keep between calls, as at program start.
struct ChatState {
    // The list of snapshots, newest key first. Entries live until the program ends.
    ScreenSnapshot* snapshotList = nullptr;
    // The clock last shown in the caller's header; kept across chats.
    rt::ShortString<7> headerClock;
    // Set while ChatMode has the screen.
    bool screenTaken = false;
};
extern ChatState chatState;
inline ScreenSnapshot*& snapshotList = chatState.snapshotList;

// Takes a snapshot of the local screen under the key, overwriting one with the same key.
void SaveScreen(char key);
// Brings back every snapshot with the key: painted to the caller (rows 1..24, unless local),
// copied back into video memory, then border, cursor shape and visibility, colours and cursor.
void RestoreScreen(char key);
// The split-screen chat; runs until ESC, then the interrupted screen is back.
void ChatMode();
// While a chat has the screen, puts the screen it interrupted back on the local screen alone:
// the session is ending, so the failure message is not written into a chat window. The caller
// is gone or is sent nothing more.
void LeaveChatScreen();

// Frees every snapshot and forgets the chat header's clock; for in-process tests that boot more
// than once.
void ResetSnapshots();

}  // namespace door
