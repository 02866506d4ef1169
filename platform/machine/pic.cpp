#include "platform/machine/pic.h"

#include <bit>

#include "platform/machine/cpu.h"

namespace pc {

namespace {

void NoteRequests();

struct Pic8259 : IoDevice {
    uint8_t irr = 0;       // requests latched on a rising edge
    uint8_t isr = 0;       // in service until the end of interrupt
    uint8_t imr = 0;       // mask register (port +1)
    uint8_t lines = 0;     // input levels
    uint8_t base = 0x08;   // ICW2: vector of line 0
    bool readIsr = false;  // OCW3 selected the ISR for reads of port +0
    int icwStep = 0;       // 0 operating; 2..4: expecting ICW2..ICW4
    bool needIcw3 = false, needIcw4 = false;
    bool autoEoi = false;
    Pic8259* slave = nullptr;  // master only: the controller on line 2

    // Line 0 has the highest priority (no rotation is modelled).
    static int Highest(uint8_t bits) { return bits ? std::countr_zero(bits) : -1; }

    uint8_t Requests() const {
        uint8_t r = irr;
        if (slave && slave->Output()) r |= 0x04;
        return uint8_t(r & ~imr);
    }
    // The highest unmasked request that outranks everything in service, or -1.
    int Best() const {
        int req = Highest(Requests());
        if (req < 0) return -1;
        int srv = Highest(isr);
        if (srv >= 0 && srv <= req) return -1;
        return req;
    }
    bool Output() const { return Best() >= 0; }

    void SetLine(int n, bool level) {
        uint8_t bit = uint8_t(1 << n);
        bool was = (lines & bit) != 0;
        if (level && !was) irr |= bit;
        if (!level) irr &= uint8_t(~bit);
        lines = level ? uint8_t(lines | bit) : uint8_t(lines & ~bit);
        NoteRequests();
    }

    void Eoi() {
        int n = Highest(isr);
        if (n >= 0) isr &= uint8_t(~(1 << n));
    }

    uint8_t Read(uint16_t offset) override {
        if (offset == 1) return imr;
        if (readIsr) return isr;
        return uint8_t(irr | (slave && slave->Output() ? 0x04 : 0));
    }

    void Write(uint16_t offset, uint8_t v) override {
        if (offset == 0) {
            if (v & 0x10) {  // ICW1: starts initialisation
                imr = 0;
                isr = 0;
                irr = 0;
                NoteRequests();
                readIsr = false;
                autoEoi = false;
                needIcw3 = (v & 0x02) == 0;
                needIcw4 = (v & 0x01) != 0;
                icwStep = 2;
            } else if (v & 0x08) {  // OCW3
                if (v & 0x02) readIsr = (v & 0x01) != 0;
            } else {  // OCW2
                switch (v >> 5) {
                    case 1:  // non-specific EOI
                    case 5:  // rotate on non-specific EOI: no rotation modelled
                        Eoi();
                        break;
                    case 3:  // specific EOI
                    case 7: isr &= uint8_t(~(1 << (v & 7))); break;
                    default: break;
                }
            }
            return;
        }
        switch (icwStep) {
            case 2:
                base = uint8_t(v & 0xF8);
                icwStep = needIcw3 ? 3 : needIcw4 ? 4 : 0;
                break;
            case 3: icwStep = needIcw4 ? 4 : 0; break;
            case 4:
                autoEoi = (v & 0x02) != 0;
                icwStep = 0;
                break;
            default: imr = v; break;
        }
    }
};

Pic8259 master, slave;

void NoteRequests() { picRequests = uint8_t(master.irr | slave.irr); }

}  // namespace

void PicReset() {
    master = Pic8259{};
    slave = Pic8259{};
    master.base = 0x08;
    slave.base = 0x70;
    master.slave = &slave;
    MapPorts(0x20, 2, &master);
    MapPorts(0xA0, 2, &slave);
    NoteRequests();
}

void PicSetLine(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq < 8)
        master.SetLine(irq, level);
    else
        slave.SetLine(irq - 8, level);
}

int PicPendingVector() {
    int n = master.Best();
    if (n < 0) return -1;
    if (n == 2 && master.slave->Output()) return slave.base + slave.Best();
    return master.base + n;
}

int PicAcknowledge() {
    int n = master.Best();
    if (n < 0) return -1;
    uint8_t bit = uint8_t(1 << n);
    if (n == 2 && slave.Output()) {
        int s = slave.Best();
        uint8_t sbit = uint8_t(1 << s);
        slave.irr &= uint8_t(~sbit);
        if (!slave.autoEoi) slave.isr |= sbit;
        if (!master.autoEoi) master.isr |= bit;
        master.irr &= uint8_t(~bit);
        NoteRequests();
        return slave.base + s;
    }
    master.irr &= uint8_t(~bit);
    if (!master.autoEoi) master.isr |= bit;
    NoteRequests();
    return master.base + n;
}

uint8_t PicIrr(int c) {
    return c == 0 ? uint8_t(master.irr | (slave.Output() ? 0x04 : 0)) : slave.irr;
}
uint8_t PicIsr(int c) { return c == 0 ? master.isr : slave.isr; }
uint8_t PicImr(int c) { return c == 0 ? master.imr : slave.imr; }

}  // namespace pc
