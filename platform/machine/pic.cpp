#include "platform/machine/pic.h"

#include <bit>

#include "platform/machine/cpu.h"
#include "platform/machine/pic_regs.h"

namespace pc {

namespace {

void NoteRequests();

struct Pic8259 : IoDevice {
    uint8_t irr = 0;               // requests latched on a rising edge
    uint8_t isr = 0;               // in service until the end of interrupt
    uint8_t imr = 0;               // mask register (port +1)
    uint8_t lines = 0;             // input levels
    uint8_t base = PicMasterBase;  // ICW2: vector of line 0
    bool readIsr = false;          // OCW3 selected the ISR for reads of port +0
    int icwStep = 0;               // 0 operating; 2..4: expecting ICW2..ICW4
    bool needIcw3 = false, needIcw4 = false;
    bool autoEoi = false;
    Pic8259* slave = nullptr;  // master only: the controller on line 2

    // Line 0 has the highest priority (no rotation is modelled).
    static int Highest(uint8_t bits) { return bits ? std::countr_zero(bits) : -1; }

    uint8_t Requests() const {
        uint8_t r = irr;
        if (slave && slave->Output()) r |= PicCascadeBit;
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
        uint8_t bit = PicLineBit(n);
        bool was = (lines & bit) != 0;
        if (level && !was) irr |= bit;
        if (!level) irr &= uint8_t(~bit);
        lines = level ? uint8_t(lines | bit) : uint8_t(lines & ~bit);
        NoteRequests();
    }

    void Eoi() {
        int n = Highest(isr);
        if (n >= 0) isr &= uint8_t(~PicLineBit(n));
    }

    uint8_t Read(uint16_t offset) override {
        if (offset == PicMaskOffset) return imr;
        if (readIsr) return isr;
        return uint8_t(irr | (slave && slave->Output() ? PicCascadeBit : 0));
    }

    void Write(uint16_t offset, uint8_t v) override {
        if (offset == 0) {
            if (v & PicIcw1) {  // starts initialisation
                imr = 0;
                isr = 0;
                irr = 0;
                NoteRequests();
                readIsr = false;
                autoEoi = false;
                needIcw3 = (v & PicIcw1Single) == 0;
                needIcw4 = (v & PicIcw1NeedIcw4) != 0;
                icwStep = 2;
            } else if (v & PicOcw3) {
                if (v & PicOcw3ReadRegister) readIsr = (v & PicOcw3Isr) != 0;
            } else {  // OCW2
                switch (v >> PicOcw2CommandShift) {
                    case PicOcw2NonSpecificEoi:
                    case PicOcw2RotateNonSpecificEoi:  // no rotation modelled
                        Eoi();
                        break;
                    case PicOcw2SpecificEoi:
                    case PicOcw2RotateSpecificEoi:
                        isr &= uint8_t(~PicLineBit(v & PicOcw2LineMask));
                        break;
                    default: break;
                }
            }
            return;
        }
        switch (icwStep) {
            case 2:
                base = uint8_t(v & PicBaseMask);
                icwStep = needIcw3 ? 3 : needIcw4 ? 4 : 0;
                break;
            case 3: icwStep = needIcw4 ? 4 : 0; break;
            case 4:
                autoEoi = (v & PicIcw4AutoEoi) != 0;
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
    master.base = PicMasterBase;
    slave.base = PicSlaveBase;
    master.slave = &slave;
    MapPorts(PicMasterCommand, PicPortCount, &master);
    MapPorts(PicSlaveCommand, PicPortCount, &slave);
    NoteRequests();
}

void PicSetLine(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq < PicLines)
        master.SetLine(irq, level);
    else
        slave.SetLine(irq - PicLines, level);
}

int PicPendingVector() {
    int n = master.Best();
    if (n < 0) return -1;
    if (n == PicCascadeLine && master.slave->Output()) return slave.base + slave.Best();
    return master.base + n;
}

int PicAcknowledge() {
    int n = master.Best();
    if (n < 0) return -1;
    uint8_t bit = PicLineBit(n);
    if (n == PicCascadeLine && slave.Output()) {
        int s = slave.Best();
        uint8_t sbit = PicLineBit(s);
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
    return c == 0 ? uint8_t(master.irr | (slave.Output() ? PicCascadeBit : 0)) : slave.irr;
}
uint8_t PicIsr(int c) { return c == 0 ? master.isr : slave.isr; }
uint8_t PicImr(int c) { return c == 0 ? master.imr : slave.imr; }

}  // namespace pc
