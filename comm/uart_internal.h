// What the pieces of the UART driver share among themselves and show no one else: register
// access on a port, the ring step, the transmitter, the interrupt controllers' lines, the
// interrupt entries' bookkeeping and the limits of the open.
#pragma once

#include <cstdint>

#include "comm/uart.h"
#include "platform/machine/cpu.h"
#include "platform/machine/pic_regs.h"
#include "platform/machine/uart_regs.h"
#include "port/port.h"

namespace comm::uart {

constexpr uint16_t MinRing = 10, MaxRing = 65521;

inline bool InRange16(uint16_t v, uint16_t lo, uint16_t hi) { return lo <= v && v <= hi; }

inline uint8_t In(uint16_t base, uint16_t reg) { return pc::InPort(uint16_t(base + reg)); }
inline void Out(uint16_t base, uint16_t reg, uint8_t v) { pc::OutPort(uint16_t(base + reg), v); }
inline uint8_t In(const CommPort* p, uint16_t reg) { return In(p->base, reg); }
inline void Out(const CommPort* p, uint16_t reg, uint8_t v) { Out(p->base, reg, v); }

// A ring index that wraps at the end.
inline void Advance(uint8_t*& ptr, uint8_t* start, uint8_t* end) {
    if (++ptr >= end) ptr = start;
}

// Copies the COM3 / COM4 resource set of com34Mode into the tables for port n (2 or 3).
void ApplyCom34Mode(uint8_t n);

// --- the transmitter (uart_handler.cpp) ------------------------------------------------------

// Spins until LSR shows bit, for a bounded number of reads.
void WaitLsr(const CommPort* p, uint8_t bit);
// Writes b to THR once it is empty (XON and XOFF go out this way, past the ring).
void SendByte(CommPort* p, uint8_t b);
// Sends the next byte of the transmit ring unless flow control holds it.
void TransmitNext(CommPort* p);
// The kick a transmitter needs after it went idle; interrupts are off.
inline void StartIfIdle(CommPort* p) {
    if (p->txIdle) TransmitNext(p);
}

// --- interrupt controllers and entries (uart_handler.cpp) -------------------------------------

struct PicLine {
    uint16_t maskPort;
    uint8_t bit;
    bool second;
};
// The mask register and bit of an IRQ line (0..15).
PicLine LineOf(uint8_t irq);

// Entry k's handler (k 1..8) and the IRQ it was last bound to, so an interrupt that reaches an
// entry whose port has gone can still be acknowledged at the right controller.
extern const pc::InterruptHandler entries[UartEntryCount + 1];
extern uint8_t entryIrq[UartEntryCount + 1];

}  // namespace comm::uart
