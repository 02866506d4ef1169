// The two cascaded 8259A interrupt controllers of an AT: master at 20h/21h (IRQ 0..7, vectors
// 08h..0Fh), slave at A0h/A1h (IRQ 8..15, vectors 70h..77h) on the master's IRQ 2.
//
// Inputs are edge-triggered as on the ISA bus: a rising line sets its request bit, a line that
// falls before the request is acknowledged withdraws it. A line in service blocks itself and
// every lower-priority line until a non-specific (or matching specific) end of interrupt.
#pragma once

#include <cstdint>

namespace pc {

// Puts both controllers in their power-on state as the BIOS leaves them programmed (bases 08h
// and 70h, cascade on IRQ 2), every line unmasked, nothing requested or in service, and maps
// their ports.
void PicReset();

// Drives IRQ line irq (0..15).
void PicSetLine(int irq, bool level);

// The vector of the highest-priority request that may be delivered now, or -1. Does not change
// anything.
int PicPendingVector();
// Nonzero while either controller has a request latched (masked or not): an interrupt point
// with none has nothing to ask the controllers.
inline uint8_t picRequests = 0;
// Acknowledges the request PicPendingVector named (INTA): moves it from IRR to ISR and returns its
// vector, or -1 when nothing is pending.
int PicAcknowledge();

// Register views for tests and diagnostics: controller 0 master, 1 slave.
uint8_t PicIrr(int controller);
uint8_t PicIsr(int controller);
uint8_t PicImr(int controller);

}  // namespace pc
