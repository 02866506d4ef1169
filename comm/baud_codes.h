// The baud code table the interrupt 14h sets share, and the line byte of function 00h built
// from a code.
#pragma once

#include <cstdint>

namespace comm {

// The code of the baud code table for baud (by baud div 10), or -1 when it has none.
int BaudCode(int32_t baud);
// The function 00h line byte: baud code in bits 7..5 (low three bits), parity bits 4..3
// (parity already 0 none, 1 odd, 3 even), stop bits - 1 in bit 2, data bits - 5 in 1..0.
uint8_t LineInitByte(int code, uint8_t parityBits, uint8_t dataBits, uint8_t stopBits);

}  // namespace comm
