// The Digiboard set (device kind 4): the multiport driver's extended interrupt 14h, with a
// local receive ring of 1024 bytes in real-mode memory that the driver fills by block reads.
#pragma once

#include <cstdint>

#include "port/port.h"

namespace comm {

constexpr uint16_t DigiOptions = 0x1077;  // default word plus optSecondPic (local ring)

extern const PortOps digi14Ops;
// portOps := the Digi14 set; StartSending stays as it was.
void UseDigi14Driver();

void Digi14OpenAsIs(CommPort*& p, uint8_t com, uint16_t inSize, uint16_t outSize);
void Digi14Close(CommPort*& p);
void Digi14WriteChar(CommPort* p, uint8_t c);
void Digi14ReadChar(CommPort* p, uint8_t& c);

}  // namespace comm
