// The FOSSIL driver set (device kind 2): every port operation is a FOSSIL function of
// interrupt 14h. Also the baud code table and line initialisation byte shared with the BIOS
// and Digiboard sets.
#pragma once

#include <cstdint>

#include "port/port.h"

namespace comm {

constexpr uint16_t fossilSignature = 0x1954;
constexpr uint16_t fossilOptions = 0xA077;   // default word plus optFossilNoWait, optFossilTxFix
constexpr uint16_t noRingSize = 65535;       // inSize / outSize of ports without a ring

// The code of the baud code table for baud (by baud div 10), or -1 when it has none.
int BaudCode(int32_t baud);
// The function 00h line byte: baud code in bits 7..5 (low three bits), parity bits 4..3
// (parity already 0 none, 1 odd, 3 even), stop bits - 1 in bit 2, data bits - 5 in 1..0.
uint8_t LineInitByte(int code, uint8_t parityBits, uint8_t dataBits, uint8_t stopBits);

// Real-mode scratch memory used for the buffers the drivers are handed by ES:DI / ES:BX:
// segment 9000h (the top of conventional memory, which nothing of the machine uses).
// 9000:0000..6FFF holds the Digiboard local rings (1 KiB per slot 9..36), 9000:7000 the
// 21-byte FOSSIL information block.
constexpr uint16_t scratchSegment = 0x9000;
constexpr uint16_t fossilInfoOffset = 0x7000;

extern const PortOps fossilOps;
// portOps := the FOSSIL set; StartSending stays as it was.
void UseFossilDriver();

void FossilOpenAsIs(CommPort*& p, uint8_t com, uint16_t inSize, uint16_t outSize);
void FossilClose(CommPort*& p);
void FossilWriteChar(CommPort* p, uint8_t c);
void FossilReadChar(CommPort* p, uint8_t& c);

}  // namespace comm
