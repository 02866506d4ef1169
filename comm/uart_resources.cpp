// The UART driver's COM resource tables: the initial values, the COM3/COM4 sets and the
// override.
#include "comm/uart.h"

#include "comm/uart_internal.h"
#include "platform/machine/cpu.h"

namespace comm {

UartResources uartResources;

namespace {

struct Resource {
    uint16_t base;
    uint8_t irq, vector;
};
constexpr Resource Ps2Set[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr Resource AtSet[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

}  // namespace

void ResetUartResources() { uartResources = {}; }

bool IsPs2Machine() {
    if (pc::Mem(0xF000, 0xFFFE) > 0xFC) return false;
    pc::Registers r;
    r.ax = 0xC000;
    r.es = 0;
    r.bx = 0;
    pc::Intr(0x15, r);
    if (r.carry() || (r.es == 0 && r.bx == 0)) return false;
    uint8_t model = pc::Mem(r.es, uint16_t(r.bx + 2));
    uint8_t submodel = pc::Mem(r.es, uint16_t(r.bx + 3));
    if (submodel & 0x80) return false;
    return model < 0xFC || (model == 0xFC && submodel > 3);
}

namespace uart {

void ApplyCom34Mode(uint8_t n) {
    if (n != 2 && n != 3) return;
    const Resource* set = nullptr;
    switch (com34Mode) {
        case Com34Ps2: set = Ps2Set; break;
        case Com34At: set = AtSet; break;
        case Com34Auto: set = IsPs2Machine() ? Ps2Set : AtSet; break;
        default: return;  // keep the table as it is
    }
    const Resource& r = set[n - 2];
    comBase[n] = r.base;
    comIrq[n] = r.irq;
    comVector[n] = r.vector;
}

}  // namespace uart

namespace {

// The IRQ a hardware vector belongs to, or -1 when it is no IRQ vector.
int IrqOfVector(uint8_t vector) {
    if (vector >= 0x08 && vector <= 0x0F) return vector - 0x08;
    if (vector >= 0x70 && vector <= 0x77) return vector - 0x68;
    return -1;
}

uint8_t VectorOfIrq(uint8_t irq) { return uint8_t(irq < 8 ? irq + 0x08 : irq + 0x68); }

}  // namespace

void SetUartResources(uint8_t n, uint16_t base, uint8_t irq, uint8_t vector) {
    asyncStatus = 0;
    // The tables have eight entries and the controllers sixteen lines; anything else would
    // write outside a table or build an IRQ no controller has, so it is refused whole.
    if (n >= ComCount || irq > 15) {
        asyncStatus = AsyncInvalid;
        return;
    }
    int derivedIrq = irq;
    if (vector != 0 && irq == 0) {
        derivedIrq = IrqOfVector(vector);
        if (derivedIrq < 0) {
            asyncStatus = AsyncInvalid;
            return;
        }
    }
    if (base != 0) comBase[n] = base;
    if (irq != 0) {
        comIrq[n] = irq;
        if (vector == 0) comVector[n] = VectorOfIrq(irq);
    }
    if (vector != 0) {
        comVector[n] = vector;
        if (irq == 0) comIrq[n] = uint8_t(derivedIrq);
    }
    if (n == 2 || n == 3) com34Mode = Com34Keep;
}

}  // namespace comm
