/*
 * Keeps one slot per COM number, pairing a UART with the line behind it, and wires it to the port
 * bus, the event sources and the IRQ lines. Installing empties the slot before filling it. From
 * then on the UART reports output changes through a callback, which works out the level of the
 * shared IRQ line.
 */
#include "platform/machine/board.h"

#include <array>

#include "platform/machine/cpu.h"

namespace pc {

namespace {

struct ComSlot {
    std::unique_ptr<Uart> uart;
    std::unique_ptr<host::Line> line;
    uint16_t base = 0;
    uint8_t irq = 0;
};
std::array<ComSlot, MaxComPorts> slots;

constexpr uint16_t StandardBases[MaxComPorts] = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t StandardIrqs[MaxComPorts] = {4, 3, 4, 3, 3, 3, 3, 3};

// The ISA IRQ line is the OR of every UART wired to it whose OUT2 gate is open.
void DriveIrq(uint8_t irq) {
    // With COM1 and COM3 both on IRQ 4, COM1 falling leaves the line high while COM3 still asserts
    // it.
    bool level = false;
    for (const ComSlot& s : slots)
        if (s.uart && s.irq == irq && s.uart->IrqLevel()) {
            level = true;
            break;
        }
    SetIrqLine(irq, level);
}

void UartOutputChanged(uint8_t slot, bool level) {
    // One output up raises the line whatever the others do; only a fall needs them all.
    if (level)
        SetIrqLine(slots[slot].irq, true);
    else
        DriveIrq(slots[slot].irq);
}

// The UART goes before its line, to which it was given a raw pointer.
void Clear(ComSlot& s) {
    if (s.uart) {
        MapPorts(s.base, 8, nullptr);
        RemoveEventSource(s.uart.get());
        s.uart.reset();
        // Runs after the reset so the scan skips this slot, and before irq is zeroed below.
        DriveIrq(s.irq);
    }
    s.line.reset();
    s.base = 0;
    s.irq = 0;
}

}  // namespace

uint16_t StandardComBase(int n) { return n >= 0 && n < MaxComPorts ? StandardBases[n] : 0; }
uint8_t StandardComIrq(int n) { return n >= 0 && n < MaxComPorts ? StandardIrqs[n] : 0; }

Uart* BoardInstallUart(int n, UartModel model, uint16_t base, uint8_t irq,
                       std::unique_ptr<host::Line> line, bool paced) {
    if (n < 0 || n >= MaxComPorts) return nullptr;
    ComSlot& s = slots[n];
    Clear(s);
    // Line and irq must be in the slot first: the UART takes the pointer, and its callback reads
    // the irq.
    s.line = std::move(line);
    s.base = base;
    s.irq = irq;
    s.uart = std::make_unique<Uart>(model, s.line.get(), UartOutputChanged, uint8_t(n));
    s.uart->SetPaced(paced);
    MapPorts(base, 8, s.uart.get());
    AddEventSource(s.uart.get());
    return s.uart.get();
}

void BoardAttachLine(int n, std::unique_ptr<host::Line> line) {
    if (n < 0 || n >= MaxComPorts) return;
    // Also removes any UART here, so BoardComBase then gives 0.
    Clear(slots[n]);
    slots[n].line = std::move(line);
}

void BoardReset() {
    for (ComSlot& s : slots) Clear(s);
}

Uart* BoardUart(int n) { return n >= 0 && n < MaxComPorts ? slots[n].uart.get() : nullptr; }
host::Line* BoardLine(int n) { return n >= 0 && n < MaxComPorts ? slots[n].line.get() : nullptr; }
uint16_t BoardComBase(int n) {
    return n >= 0 && n < MaxComPorts && slots[n].uart ? slots[n].base : 0;
}
uint8_t BoardComIrq(int n) { return n >= 0 && n < MaxComPorts && slots[n].uart ? slots[n].irq : 0; }

}  // namespace pc
