// The text console of the runtime: a window on the 80x25 text screen, the cursor, the current
// text attribute, character output, clearing, the local keyboard, a tone and a delay.
//
// Cells go straight into text video memory (B800h, or B000h in mode 7), or through the BIOS
// (INT 10h 09h/06h) when directVideo is off. The cursor lives in the BIOS data area (0040:0050),
// read and moved there directly with directVideo on and through INT 10h 03h/02h with it off, so
// whatever else moves it (a screen snapshot, the BIOS itself) stays in step with the console.
// Positions are window-relative and count from 1; a position outside the window is ignored.
//
// Ctrl-Break: StartConsole hooks INT 1Bh, whose handler only sets breakFlag. With checkBreak
// on, the next console read or write (Write, WriteLn, ReadKey, KeyPressed, ReadLn) empties the
// BIOS keyboard buffer, writes "^C" and a line end, and ends the program with Halt(255).
// StartConsole also hooks INT 23h, which DOS runs when its keyboard status call (21h 0Bh) finds
// the Ctrl-Break: a program that only polls DOS for keys ends at its next poll the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rt {

// ---- State ---------------------------------------------------------------------------------

// The current text attribute: foreground bits 0-3, background bits 4-6, blink bit 7.
extern uint8_t textAttr;
// Chooses between writing video memory directly and drawing through the BIOS video services.
// Both give the same picture.
extern bool directVideo;
// Whether a Ctrl-Break ends the program at the next console read or write.
extern bool checkBreak;
// Set by the INT 1Bh handler; cleared when acted on.
extern volatile bool breakFlag;
// The video mode found by StartConsole (after any switch to mode 3), and the screen size.
extern uint8_t lastMode;
extern int screenCols;
extern int screenRows;
// The window, 0-based screen coordinates: low byte column, high byte row (as the classic
// console runtime keeps them).
extern uint16_t windMin;
extern uint16_t windMax;

// ---- Start ---------------------------------------------------------------------------------

// Sets the console up the standard way: keeps the video mode if it is 7 or 0..3, else switches
// to mode 3; records mode and size; takes textAttr from the cell under the cursor; turns
// checkBreak and directVideo on; hooks INT 1Bh; window = the whole screen. Safe to call again.
void StartConsole();

// The video segment of the console's own writes (B000h in mode 7, else B800h).
uint16_t ConsoleSegment();

// ---- Window and cursor ---------------------------------------------------------------------

// Columns x1..x2, rows y1..y2 (screen coordinates from 1) become the window and the cursor goes
// to its top left. An invalid window (outside the screen or inverted) is ignored.
void Window(int x1, int y1, int x2, int y2);
// Window edges in screen coordinates from 1.
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottom();
int WindowWidth();
int WindowHeight();

// Cursor to column x, row y of the window; ignored when outside the window.
void GotoXY(int x, int y);
int WhereX();
int WhereY();

// ---- Attribute -----------------------------------------------------------------------------

// Foreground: low four bits; 16 and above also turns blinking on (bit 7), below 16 off.
void TextColor(uint8_t color);
// Background: low three bits.
void TextBackground(uint8_t color);
// textAttr := 07h.
void NormVideo();

// ---- Output --------------------------------------------------------------------------------

// Fills the window with blanks in textAttr; cursor to (1, 1).
void ClrScr();
// Blanks from the cursor to the window's right edge in textAttr; the cursor stays.
void ClrEol();

// Writes through the console's text device: CR to the window's left edge; LF one row down,
// scrolling the window up at its bottom row (the new row blank in textAttr); backspace one
// column left unless at the left edge (nothing erased); BEL a short tone; every other byte is a
// CP437 glyph drawn in textAttr, wrapping to the next row after the window's right edge.
void Write(char c);
void Write(std::string_view s);
// Write(s) and CR LF.
void WriteLn(std::string_view s = {});

// ---- Keyboard ------------------------------------------------------------------------------

// True when a key is waiting (including the second half of an extended key).
bool KeyPressed();
// Waits for a key without echo. An extended key comes as 0, then its scan code on the next
// call. Waiting sleeps in the machine's idle wait.
char ReadKey();
// Reads a line with echo and the console's own editing (backspace erases, Enter ends, other
// control keys and extended keys are ignored), up to 127 characters; writes CR LF at the end.
std::string ReadLn();
// ReadLn that gives up when no key comes for idleMs on the machine clock (0: no limit): nothing
// then, and no line end written.
std::optional<std::string> ReadLnWithin(int idleMs);

// ---- Tone and delay ------------------------------------------------------------------------

// Programs PIT channel 2 and opens the speaker gate (ports 43h, 42h, 61h), as DOS code does.
// There is no loudspeaker behind the emulated PC unless the machine maps one; the frequency
// asked for is kept in soundFrequency (0 = silent) so it can be observed.
void Sound(uint16_t hz);
void NoSound();
extern uint16_t soundFrequency;

// Waits ms milliseconds on the machine clock, sleeping in the idle wait (no busy loop; on the
// virtual clock it costs no real time).
void Delay(uint16_t ms);
// Waits until the machine clock reaches deadlineNs (pc::ClockNowNs scale).
void DelayUntil(int64_t deadlineNs);

// Acts on a pending Ctrl-Break when checkBreak is on (see the top of this file). Called by
// every console read and write; exposed for the few other readers of the local keyboard.
void CheckCtrlBreak();

}  // namespace rt
