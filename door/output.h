// Output to both screens: interpreted printing (Print, PrintLine, PrintCentred) through the text
// filter and the control-code interpreter, and raw output of the ANSI sequences the door builds
// itself (colours, cursor, clears). Each character goes to the local ANSI emulator and to the
// port as the output target allows; the colour cache keeps repeated colour codes off the line.
#pragma once

#include <cstdint>
#include <string_view>

namespace door {

// The colour cache: foreground 0..15 (+128 blinking), background 0..7. Both 0 at program start.
struct ColorCache {
    uint8_t foreground = 0;
    uint8_t background = 0;
};
extern ColorCache colorCache;
inline uint8_t& currentForeground = colorCache.foreground;
inline uint8_t& currentBackground = colorCache.background;

// Interprets and shows the text (codes.h, display mode). Texts are cut to 255 characters.
void Print(std::string_view text);
// Print(text), then Print("\r\n") as a call of its own.
void PrintLine(std::string_view text);
// CentreCursor(40, text), then PrintLine(text).
void PrintCentred(std::string_view text);
// Moves the cursor so the visible form of the text would be centred on the column.
void CentreCursor(uint8_t column, std::string_view text);

// Raw output: PutRaw for each character.
void SendRaw(std::string_view text);
// One character without the time and carrier checks.
void PutRaw(char ch);
// One plain character from the interpreter: local screen, status line and watchdogs, port.
void PutChar(char ch);
// The port half of a write. Waits (giving time slices, watching carrier and time limit) while
// the port cannot take the character, so nothing printed is lost while the caller is there.
void SendToPort(char ch);

// "\e[row;colH", sent whatever the emulation.
void GotoXY(uint8_t column, uint8_t row);
// "\e[2J\e[H"; before the session opens the console window is first made the whole screen.
void ClearScreen();
// "\e[0K".
void ClearToEol();
// Clears rows first..last from the column on, then puts the cursor back.
void ClearLines(uint8_t column, uint8_t first, uint8_t last);

void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
// Attribute notation: background 8..15 means a blinking foreground.
void SetColors(uint8_t background, uint8_t foreground);
// Two hexadecimal digits, background first ("1B" bright cyan on blue).
void SetColorsHex(std::string_view digits);
void GetColors(uint8_t& background, uint8_t& foreground);

// The ANSI sequences for PC colour numbers 0..7; any other value gives the one for 0.
std::string_view AnsiForeground(uint8_t colour);
std::string_view AnsiBackground(uint8_t colour);

// Puts the colour cache back to its program-start state (0, 0). Only a new program run does
// this; the in-process test fixture calls it when it boots a fresh machine.
void ResetColorCache();

}  // namespace door
