// The plain BIOS serial set (device kind 3): functions 00h to 03h of interrupt 14h, COM1..COM4.
#pragma once

#include <cstdint>

#include "port/port.h"

namespace comm {

extern const PortOps int14Ops;
// portOps := the Int14 set; StartSending stays as it was.
void UseInt14Driver();

void Int14OpenAsIs(CommPort*& p, uint8_t com, uint16_t inSize, uint16_t outSize);
void Int14Close(CommPort*& p);
// Function 01h on the port's portNumber; also the reply sender after the drivers' start.
void Int14WriteChar(CommPort* p, uint8_t c);
void Int14ReadChar(CommPort* p, uint8_t& c);

}  // namespace comm
