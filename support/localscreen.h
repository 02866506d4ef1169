// Door support: the sysop's local screen. The local ANSI emulator draws what the caller is
// sent through the console; beside it, direct cell writes, the video segment, the cursor's
// shape and visibility, and the border colour.
#pragma once

#include <cstdint>

#include "platform/runtime/shortstring.h"

namespace comm {
struct CommPort;
}

namespace support {

// ---- The local ANSI emulator ---------------------------------------------------------------

// Emulator states.
enum AnsiState : uint8_t {
    AnsiText = 0,       // plain text
    AnsiEscape = 1,     // after ESC
    AnsiBracket = 2,    // after ESC [
    AnsiSemicolon = 3,  // right after a ";"
    AnsiNumber = 4,     // inside a number
};

constexpr int AnsiReplayMax = 10;
constexpr int AnsiMaxParams = 5;

// What one escape sequence uses; back to its start after every sequence and every abort.
struct AnsiSequence {
    uint8_t state = AnsiText;
    rt::ShortString<AnsiReplayMax> replay;  // kept to be written out if it is no sequence
    rt::ShortString<5> paramText[AnsiMaxParams];
    uint8_t paramCount = 1;  // 1..5
    uint16_t paramValue[AnsiMaxParams] = {};
    bool paramAbsent[AnsiMaxParams] = {};
};

struct AnsiEmulator : AnsiSequence {
    bool reverse = false;
    bool bold = false;
    bool blink = false;
    uint8_t savedColumn = 1;
    uint8_t savedRow = 1;
    uint16_t screenWidth = 80;
    uint16_t screenHeight = 25;
};
extern AnsiEmulator ansi;

// Feeds one character, as sent to the caller, to the emulator.
void LocalPutChar(char ch);
// True while the emulator is in the middle of an escape sequence.
inline bool LocalInSequence() { return ansi.state != AnsiText; }
// State text, replay and parameters back to their start; attributes and saved cursor too.
void ResetLocalEmulator();

// The port on which cursor-position reports (ESC [ 6 n) are answered through
// comm::replySender; none until the door layer's port opening hands it over.
extern comm::CommPort* reportPort;
void SetReportPort(comm::CommPort* port);

// Procedure slots filled at door support start: the console's clear-screen, and a 220 Hz bell
// of 200 ms followed by silence.
using ScreenHook = void (*)();
extern ScreenHook clearScreenHook;
extern ScreenHook bellHook;
// The bell the start puts in bellHook.
void LocalBell();

// ---- Direct video --------------------------------------------------------------------------

// B000h on an 80-column monochrome adapter (INT 11h bits 4 and 5 both set), else B800h;
// chosen at door support start (ChooseVideoSegment).
extern uint16_t videoSegment;
bool IsMonochrome();
void ChooseVideoSegment();

// One cell straight into video memory: character ch, attribute (bg * 16 + fg) mod 256. The
// cursor and the console's attribute are untouched; columns 1..80, rows 1..25 are the
// caller's responsibility (anything else is ignored rather than written outside the screen).
void PutCell(int col, int row, char ch, uint8_t fg, uint8_t bg);
// Whether the cell holds exactly what PutCell with the same arguments would write (false
// outside the screen).
bool CellIs(int col, int row, char ch, uint8_t fg, uint8_t bg);

// ---- Cursor and border ---------------------------------------------------------------------

// Whether the local cursor is shown (1 at start), and the shape used to show it, which the
// door layer reads from the BIOS at its start (RememberCursorShape).
extern bool cursorVisible;
extern uint16_t normalCursorShape;
void RememberCursorShape();

// INT 10h 03h / 01h: start scan line in the high byte, end scan line in the low byte.
uint16_t GetCursorShape();
void SetCursorShape(uint16_t shape);
// Shows (normal shape) or hides (FFFFh) the cursor, only when the flag changes.
void SetCursorVisible(bool visible);

// INT 10h 1008h (read the overscan register) / 1001h (set it).
uint8_t GetBorder();
void SetBorder(uint8_t color);

}  // namespace support
