// The FOSSIL driver set (device kind 2): every port operation is a FOSSIL function of
// interrupt 14h.
#pragma once

#include <cstdint>

#include "comm/baud_codes.h"
#include "platform/machine/int14_functions.h"
#include "port/port.h"

namespace comm {

constexpr uint16_t FossilSignature = pc::fossil14::Signature;
constexpr uint16_t FossilOptions = 0xA077;  // default word plus optFossilNoWait, optFossilTxFix

extern const PortOps fossilOps;
// portOps := the FOSSIL set; StartSending stays as it was.
void UseFossilDriver();

void FossilOpenAsIs(CommPort*& p, uint8_t com, uint16_t inSize, uint16_t outSize);
void FossilClose(CommPort*& p);
void FossilWriteChar(CommPort* p, uint8_t c);
void FossilReadChar(CommPort* p, uint8_t& c);

}  // namespace comm
