// The comm routines that are the same for every device: timed character and string reads,
// the string test, counts, flushes, the carrier test and the option bits. They work only
// through portOps.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

#include "platform/runtime/shortstring.h"
#include "port/port.h"

namespace comm {

// A set of byte values (the terminators of a string read).
using CharSet = std::bitset<256>;
CharSet CharSetOf(std::initializer_list<uint8_t> bytes);

// Waits up to ticks BIOS ticks for a character; c is 255 and asyncStatus 12923 when none came.
// A character already waiting is returned at once, even with 0 ticks.
void ReadCharTimed(CommPort* p, uint8_t& c, uint16_t ticks);
// Reads up to max characters (0 = no limit but 255) or through a terminator in set.
// max 0 with an empty set is refused with 18904.
void ReadString(CommPort* p, rt::String& s, uint8_t max, const CharSet& set);
// As ReadString, waiting up to ticks: on ring ports for the whole string, on the interrupt 14h
// kinds for each character. A time-out leaves what has arrived in s with 12923.
void ReadStringTimed(CommPort* p, rt::String& s, uint8_t max, const CharSet& set, uint16_t ticks);
// True when a complete string (max characters, or one ending in a terminator) is in the ring.
// Ports without a receive ring report 18910.
bool StringWaiting(CommPort* p, uint8_t max, const CharSet& set);
// Characters waiting (the receive-used count of BufferCounts).
uint16_t InputCount(CommPort* p);
// Discards received characters.
void FlushInput(CommPort* p);
// Discards queued characters; they are not sent.
void FlushOutput(CommPort* p);
// The modem status before masking; the port's msr copy is left masked (change flags cleared
// with a mask that lacks them).
uint8_t ModemStatusMasked(CommPort* p, uint8_t mask);
// DCD (bit 7 of the modem status).
bool CarrierDetect(CommPort* p);
// The UART base address; meaningful for UART ports only (0 for an empty port).
uint16_t BaseAddress(CommPort* p);
// options := options or bits / and not bits, never touching the protected bit 0x1000.
void SetOption(CommPort* p, uint16_t bits);
void ClearOption(CommPort* p, uint16_t bits);

}  // namespace comm
