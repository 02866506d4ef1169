// Door support: which multitasker hosts the program, giving time slices back to it, a
// millisecond delay that does so, the PC keyboard through DOS, and the start of door support.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/runtime/shortstring.h"

namespace support {

// ---- Multitasker ---------------------------------------------------------------------------

enum MultitaskerKind : uint8_t { NoMultitasker = 0, Os2 = 1, DesqView = 2, Windows = 3 };

struct MultitaskerVersion {
    uint8_t majorVersion = 0;
    uint8_t minorVersion = 0;
};

// Set by DetectMultitasker (the door layer's start); none until then.
extern MultitaskerKind multitasker;
// Of the host found, or of DOS when there is none.
extern MultitaskerVersion multitaskerVersion;

// Tests OS/2 (DOS version 20), Windows (2Fh 160Ah answers AX = 0), DESQview (21h 2Bh with
// CX:DX = 'DESQ' answers AL other than FFh), in that order; the first found wins.
void DetectMultitasker();
// Issues the host's time-slice call: 2Fh 1680h (OS/2, Windows), 15h 1000h (DESQview), none.
void GiveTimeSlice();
// "", "OS/2", "DV", "WIN".
std::string_view MultitaskerName();

// Waits n milliseconds, one millisecond at a time, with a time slice after every 50th.
void DelayMs(uint16_t n);

// Calls the routine in a procedure slot unless the slot is empty.
template <class Slot, class... Args>
inline void CallIfSet(Slot slot, Args&&... args) {
    if (slot) slot(std::forward<Args>(args)...);
}

// ---- The PC keyboard through DOS -----------------------------------------------------------

// Scan codes of extended keys read and not yet handed out.
extern rt::String localPending;

// localPending not empty, or DOS reports a character on standard input (21h 0Bh).
bool LocalKeyAvailable();
// Next key byte (21h 07h, no echo); an extended key comes as 0 and then its scan code.
char ReadLocalKey();

// ---- Door support start --------------------------------------------------------------------

// The built-in default name is kept scrambled and turned back into text once at start. The
// door layer owns the name; it can put its descrambler in this slot before the start runs
// (the slot is called through CallIfSet, so an empty slot skips the step).
using Proc = void (*)();
extern Proc descrambleNameHook;

// The scramble used for short built-in texts: each byte XOR (0A5h + its 0-based position * 3).
// Its own inverse; DescrambleText works in place.
void DescrambleText(char* buf, size_t len);
template <size_t N>
inline void DescrambleText(rt::ShortString<N>& s) { DescrambleText(&s[0], s.size()); }

// The video mode found at start (put back by the exit routine).
extern uint8_t startVideoMode;

// Runs once at program start, before the comm drivers and the door layer: console, Ctrl-Break
// hook, exit routine (back to the start directory and video mode), default name, the
// program's own directory made current (failure: the runtime's I/O error), video segment,
// console again, timers, allocation failures return nothing, the empty port table with the
// None device and the comm exit procedure, the local ANSI emulator and its hooks.
void StartDoorSupport();

}  // namespace support
