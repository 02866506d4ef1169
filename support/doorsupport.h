// Door support's start: console, exit routine, built-in default name, the program's own
// directory, video segment, timers, the empty port table and the local emulator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/shortstring.h"

namespace support {

// The built-in default name is kept scrambled and turned back into text once at start. The
// door layer owns the name; the program's start puts its descrambler in this slot before door
// support starts (the slot is called through CallIfSet, so an empty slot skips the step).
using Proc = void (*)();
extern Proc descrambleNameHook;

// The scramble used for short built-in texts: each byte XOR (0A5h + its 0-based position * 3).
// Its own inverse; DescrambleText works in place.
void DescrambleText(char* buf, size_t len);
template <size_t N>
inline void DescrambleText(rt::ShortString<N>& s) {
    DescrambleText(&s[0], s.size());
}

// The video mode found at start (put back by the exit routine).
extern uint8_t startVideoMode;

// Runs once at program start, before the comm drivers and the door layer: console, Ctrl-Break
// hook, exit routine (back to the start directory and video mode), default name, the
// program's own directory made current (failure: the runtime's I/O error), video segment,
// console again, timers, allocation failures return nothing, the empty port table with the
// None device and the comm exit procedure, the local ANSI emulator and its hooks.
void StartDoorSupport();

}  // namespace support
