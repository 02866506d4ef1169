// Door support: which multitasker hosts the program, giving time slices back to it, and a
// millisecond delay that does so.
#pragma once

#include <cstdint>
#include <string_view>

namespace support {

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

}  // namespace support
