// The BIOS keyboard: the type-ahead buffer in the BIOS data area and INT 16h.
//
// The buffer is the real one: 16 words at 0040:001E..003D, head at 0040:001A and tail at
// 0040:001C (offsets from segment 0040h), so one slot always stays free and 15 keys fit. Keys
// come from the sysop terminal and consoles (host) the way INT 09h would put them there, through
// the host's key queue, which holds what does not fit yet (host/sysop_keys.h).
#pragma once

#include <cstdint>

namespace pc {

// Puts a key into the buffer as INT 09h does: low byte ASCII, high byte scan code (extended keys
// have ASCII 0). A full buffer drops the key, as the BIOS does (it beeps).
void PushKey(uint16_t scanAndChar);
// The buffer can take another key (the host's key queue feeds it only then).
bool KeyBufferHasRoom();
// INT 16h 01h: a key is waiting.
bool KeyAvailable();
// The next key without taking it, or 0 when none waits.
uint16_t PeekKeyWord();
// INT 16h 00h: takes the next key, waiting (through IdleWait) until one arrives.
uint16_t ReadKeyWord();
// Empties the buffer.
void FlushKeyboard();
// Ctrl-Break as the keyboard raises it: IRQ 1 comes up, and when it is delivered (the next
// interrupt point with IF set) the INT 09h handler empties the buffer, puts a 0000h word in it,
// sets bit 7 of 0040:0071 and calls INT 1Bh.
void RaiseCtrlBreak();

// Shift state byte at 0040:0017 (INT 16h 02h).
uint8_t ShiftFlags();
void SetShiftFlags(uint8_t flags);

// Machine side: sets the buffer pointers of the BIOS data area and installs INT 16h and the
// keyboard's IRQ 1 handler at INT 09h (after InstallBios, whose stray-IRQ handler it replaces).
void InitKeyboard();

}  // namespace pc
