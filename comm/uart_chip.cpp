// What the UART driver does to the chip outside a session's operations: the presence tests,
// the classification, FIFO control, and saving and restoring the registers.
#include "comm/uart.h"

#include "comm/uart_internal.h"
#include "platform/machine/cpu.h"

namespace comm {

using uart::In;
using uart::Out;

namespace {

// Written to the scratch register and read back: the 8250B has none and floats.
constexpr uint8_t ScratchPattern = 0xF0;

}  // namespace

// Only reads, so it changes nothing on the chip. The tests stop at the first register that shows a
// forbidden bit.
bool UartPresenceTestA(uint16_t base) {
    return (In(base, pc::UartIer) & pc::IerUnused) == 0 &&
           (In(base, pc::UartIir) & pc::IirUnused) == 0 &&
           (In(base, pc::UartMcr) & pc::McrUnused) == 0;
}

// Interrupts from the chip are masked between the two writes. The old enable mask goes back
// whether or not the test passes.
bool UartPresenceTestB(uint16_t base) {
    uint8_t saved = In(base, pc::UartIer);
    Out(base, pc::UartIer, 0);
    bool ok = In(base, pc::UartIer) == 0;
    Out(base, pc::UartIer, saved);
    return ok;
}

uint8_t ClassifyUart(uint16_t base, bool full) {
    // Test A runs first, so an address that fails it is never written to.
    if (full && !(UartPresenceTestA(base) && UartPresenceTestB(base))) return UartNone;
    uint8_t saved = In(base, pc::UartScr);
    Out(base, pc::UartScr, ScratchPattern);
    // Returns before any FIFO control write, and without putting the scratch value back, since
    // nothing there held the pattern.
    if (In(base, pc::UartScr) != ScratchPattern) return Uart8250B;
    Out(base, pc::UartScr, saved);
    // The reading from before the enable tells whether the FIFO was already running, the one after
    // it gives the class. With 00b before and 11b after, the chip is a 16550A and its FIFO is
    // switched off again. A FIFO found running stays on, now with trigger 14.
    uint8_t before = In(base, pc::UartIir);
    Out(base, pc::UartFcr, pc::FcrEnable | pc::FcrTrigger14);
    uint8_t after = In(base, pc::UartIir);
    if ((before & pc::IirFifoMask) != pc::IirFifoOn) {
        Out(base, pc::UartFcr, pc::FcrEnable);
        Out(base, pc::UartFcr, 0);
    }
    switch (after & pc::IirFifoMask) {
        case pc::IirFifoUnusable: return Uart16550;
        case pc::IirFifoOn: return Uart16550A;
        default: return Uart16450;  // 00b, and 01b which no UART of these families shows
    }
}

const char* UartClassName(uint8_t cls) {
    switch (cls) {
        case Uart8250B: return "8250B";
        case Uart16450: return "8250A/16450";
        case Uart16550: return "16550";
        case Uart16550A: return "16550A";
        default: return "No UART";
    }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
    if (enable) {
        // Rounds down to a trigger the chip offers: level 5 gives 4, level 8 gives 8, level 0
        // gives 1.
        uint8_t trigger = level < 4    ? pc::FcrTrigger1
                          : level < 8  ? pc::FcrTrigger4
                          : level < 14 ? pc::FcrTrigger8
                                       : pc::FcrTrigger14;
        Out(base, pc::UartFcr, pc::FcrEnable);
        Out(base, pc::UartFcr, uint8_t(pc::FcrEnable | trigger));
    } else {
        Out(base, pc::UartFcr, pc::FcrEnable);
        Out(base, pc::UartFcr, 0);
    }
}

void SaveUart(uint16_t base, UartState& s) {
    s.ier = In(base, pc::UartIer);
    s.mcr = In(base, pc::UartMcr);
    s.lcr = In(base, pc::UartLcr);
    // While DLAB is set, the divisor latch replaces the data and interrupt enable registers, so an
    // interrupt handler would read or write the wrong ones. PopFlags brings back the caller's
    // interrupt state instead of forcing interrupts on.
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    Out(base, pc::UartLcr, uint8_t(s.lcr | pc::LcrDlab));
    s.dll = In(base, pc::UartDll);
    s.dlm = In(base, pc::UartDlm);
    Out(base, pc::UartLcr, s.lcr);
    pc::PopFlags(flags);
    // Classification leaves the FIFO on or off as it found it, so IIR still shows the state to
    // save.
    s.fifo = ClassifyUart(base, false) == Uart16550A ? In(base, pc::UartIir) : 0;
    // A base that is not in the tables leaves s.vector untouched.
    for (int n = 0; n < ComCount; ++n) {
        if (comBase[n] == base) {
            s.vector = pc::GetIntVec(comVector[n]);
            break;
        }
    }
}

void RestoreUart(uint16_t base, const UartState& s) {
    Out(base, pc::UartIer, s.ier);
    Out(base, pc::UartMcr, s.mcr);
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    Out(base, pc::UartLcr, uint8_t(s.lcr | pc::LcrDlab));
    Out(base, pc::UartDll, s.dll);
    Out(base, pc::UartDlm, s.dlm);
    Out(base, pc::UartLcr, s.lcr);
    pc::PopFlags(flags);
    if (ClassifyUart(base, false) == Uart16550A) {
        // IIR reports only that the FIFO was on, not its trigger level, so a fixed 8 is used.
        if ((s.fifo & pc::IirFifoMask) == pc::IirFifoOn)
            SetFifo(base, true, 8);
        else
            SetFifo(base, false, 0);
    }
    // The vector is looked up again by base, so the table entry must be the same as when SaveUart
    // ran.
    for (int n = 0; n < ComCount; ++n)
        if (comBase[n] == base) pc::SetIntVec(comVector[n], s.vector);
}

}  // namespace comm
