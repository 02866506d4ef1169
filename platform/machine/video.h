// The text video adapter: 80x25 cells in plain memory, the cursor and the border, INT 10h.
//
// Video memory is real-mode memory at B800:0000 (B000:0000 on a monochrome adapter, equipment
// word bits 4-5 = 11), two bytes a cell: character, then attribute. The cursor position of page
// 0 is at 0040:0050 (column, row), the cursor shape at 0040:0060 (end line, start line), the
// video mode at 0040:0049. The border (overscan) colour lives in the adapter, not in memory.
#pragma once

#include <cstdint>

namespace pc {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

// B000h for a monochrome adapter, B800h otherwise.
uint16_t VideoSegment();
bool VideoIsMono();
// The 4000 bytes of the visible page.
uint8_t* VideoMemory();

// Cursor shape: start line in the high byte, end line in the low byte. The cursor is hidden
// when the shape is FFFFh or bit 5 of the start line is set.
uint16_t CursorShape();
bool CursorVisible();
// Cursor of page 0, 0-based.
int CursorColumn();
int CursorRow();
// Moves the cursor of page 0 exactly as INT 10h 02h does, for callers that draw into video
// memory themselves and need not go through the interrupt for every move.
void SetCursorPosition(int column, int row);
uint8_t BorderColour();
// The current BIOS video mode (3 colour text, 7 monochrome text).
uint8_t VideoMode();

// Machine side: sets up the adapter for the settings (mono or colour; mode, cleared screen,
// cursor, border 0) and installs INT 10h.
void InitVideo(bool mono);

// Counts writes to the adapter's registers that change what is shown without touching video
// memory (cursor, border, mode), so a renderer can tell a redraw is due.
uint32_t VideoStateSerial();

}  // namespace pc
