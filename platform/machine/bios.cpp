#include "platform/machine/bios.h"

#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/int14_functions.h"
#include "platform/machine/pic_regs.h"
#include "platform/machine/uart_regs.h"

namespace pc {

namespace {

constexpr uint16_t Bda = 0x40;
constexpr uint16_t ComTableOff = 0x00, EquipmentOff = 0x10, MemorySizeOff = 0x13, TicksOff = 0x6C,
                   MidnightOff = 0x70, ComTimeoutOff = 0x7C;
constexpr uint16_t ConfigTableOff = 0xE6F5;

bool ps2 = false;

uint8_t Bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

void Int11(Registers& r) { r.ax = EquipmentWord(); }
void Int12(Registers& r) { r.ax = MemW(Bda, MemorySizeOff); }

void Int15(Registers& r) {
    switch (r.ah()) {
        case 0x10:  // the multitasker's "give up the time slice" (AX = 1000h)
            if (r.al() == 0x00) {
                Sti();
                IdleWait(0);
            }
            break;
        case 0x86: {  // wait CX:DX microseconds
            Sti();
            int64_t until = ClockNowNs() + int64_t((uint32_t(r.cx) << 16) | r.dx) * 1000;
            while (ClockNowNs() < until) IdleWait(until);
            r.flags &= uint16_t(~FlagCarry);
            r.ah(0);
            break;
        }
        case 0xC0:
            if (ps2) {
                r.es = 0xF000;
                r.bx = ConfigTableOff;
                r.ah(0);
                r.flags &= uint16_t(~FlagCarry);
            } else {
                r.ah(0x86);
                r.flags |= FlagCarry;
            }
            break;
        default:
            r.ah(0x86);  // function not supported
            r.flags |= FlagCarry;
            break;
    }
}

void Int1A(Registers& r) {
    // Every answer here is a reading of the time that the program then compares itself.
    NoteTimeRead();
    switch (r.ah()) {
        case 0x00: {
            uint32_t t = ReadTicks();
            r.cx = uint16_t(t >> 16);
            r.dx = uint16_t(t);
            r.al(Mem(Bda, MidnightOff));
            SetMem(Bda, MidnightOff, 0);
            break;
        }
        case 0x02: {
            DateTime d = ClockDateTime();
            r.ch(Bcd(d.hour));
            r.cl(Bcd(d.minute));
            r.dh(Bcd(d.second));
            r.dl(0);
            r.flags &= uint16_t(~FlagCarry);
            break;
        }
        case 0x04: {
            DateTime d = ClockDateTime();
            r.ch(Bcd(d.year / 100));
            r.cl(Bcd(d.year % 100));
            r.dh(Bcd(d.month));
            r.dl(Bcd(d.day));
            r.flags &= uint16_t(~FlagCarry);
            break;
        }
        default:
            // 01h (set the count) and the RTC setters: the count follows the machine's one clock,
            // which programs do not set; the call is accepted and changes nothing.
            break;
    }
}

// What an AT BIOS does with an interrupt nobody claimed: mask the line so it cannot storm, and
// end the interrupt so lower priorities run again.
void UnexpectedIrq(Registers&) {
    OutPort(PicMasterCommand, PicReadIsr);
    uint8_t isr = InPort(PicMasterCommand);
    if (isr & PicCascadeBit) {
        OutPort(PicSlaveCommand, PicReadIsr);
        uint8_t sisr = InPort(PicSlaveCommand);
        if (sisr) {
            OutPort(PicSlaveMask, uint8_t(InPort(PicSlaveMask) | sisr));
            OutPort(PicSlaveCommand, PicEndOfInterrupt);
        }
        OutPort(PicMasterCommand, PicEndOfInterrupt);
    } else if (isr) {
        OutPort(PicMasterMask, uint8_t(InPort(PicMasterMask) | isr));
        OutPort(PicMasterCommand, PicEndOfInterrupt);
    }
}

// ---- INT 14h through the UART registers ----

constexpr uint16_t Divisors[9] = {1047, 768, 384, 192, 96, 48, 24, 12, 6};
// Function 00h's line byte: the rate code above bits 4..0, which are LCR's frame bits as they are.
constexpr uint8_t LineByteFrame = LcrWordMask | LcrStop2 | LcrParity | LcrEven;
using bios14::TimedOut;

// Waits until (register & mask) == mask, up to the port's time-out (1 second a unit here).
bool WaitBits(uint16_t port, uint8_t mask, uint8_t timeoutUnits, uint8_t& last) {
    int64_t deadline = ClockNowNs() + int64_t(timeoutUnits ? timeoutUnits : 1) * 1000000000LL;
    for (;;) {
        last = InPort(port);
        if ((last & mask) == mask) return true;
        if (ClockNowNs() >= deadline) return false;
        IdleWait(deadline);
    }
}

void SetDivisor(uint16_t base, uint16_t divisor, uint8_t lcr) {
    OutPort(uint16_t(base + UartLcr), LcrDlab);
    OutPort(uint16_t(base + UartDll), uint8_t(divisor));
    OutPort(uint16_t(base + UartDlm), uint8_t(divisor >> 8));
    OutPort(uint16_t(base + UartLcr), lcr);
}

void Status(uint16_t base, Registers& r) {
    r.ah(InPort(uint16_t(base + UartLsr)));
    r.al(InPort(uint16_t(base + UartMsr)));
}

}  // namespace

void Int14Bios(Registers& r) {
    if (r.dx > 3) return;
    uint16_t base = MemW(Bda, uint16_t(ComTableOff + r.dx * 2));
    if (base == 0) return;  // no such port: the BIOS returns without touching anything
    uint8_t timeout = Mem(Bda, uint16_t(ComTimeoutOff + r.dx));
    Sti();
    switch (r.ah()) {
        case bios14::Init:
            SetDivisor(base, Divisors[r.al() >> 5], uint8_t(r.al() & LineByteFrame));
            OutPort(uint16_t(base + UartIer), 0);
            Status(base, r);
            break;
        case bios14::Send: {
            uint8_t ch = r.al(), v = 0;
            // DTR and RTS are raised, the other outputs left alone: OUT2 is the IRQ gate of an
            // interrupt-driven driver that may share the port (a cursor report sent through here on
            // a UART session must not silence that driver).
            OutPort(uint16_t(base + UartMcr),
                    uint8_t(InPort(uint16_t(base + UartMcr)) | McrDtr | McrRts));
            if (!WaitBits(uint16_t(base + UartMsr), MsrDsr | MsrCts, timeout, v) ||
                !WaitBits(uint16_t(base + UartLsr), LsrThre, timeout, v)) {
                r.ah(uint8_t(InPort(uint16_t(base + UartLsr)) | TimedOut));
                r.al(ch);
                break;
            }
            OutPort(uint16_t(base + UartThr), ch);
            // Sending is work: the status calls a program makes around each byte are not idle polls.
            // (A byte held because the line is full makes the UART's own LSR reads count as idle.)
            NoteActivity();
            r.ah(uint8_t(v & ~TimedOut));
            r.al(ch);
            break;
        }
        case bios14::Receive: {
            uint8_t v = 0;
            OutPort(uint16_t(base + UartMcr), uint8_t(InPort(uint16_t(base + UartMcr)) | McrDtr));
            if (!WaitBits(uint16_t(base + UartMsr), MsrDsr, timeout, v) ||
                !WaitBits(uint16_t(base + UartLsr), LsrDr, timeout, v)) {
                r.ah(uint8_t(InPort(uint16_t(base + UartLsr)) | TimedOut));
                break;
            }
            r.ah(v & LsrLineStatus);
            r.al(InPort(uint16_t(base + UartRbr)));
            break;
        }
        case bios14::Status:
            Status(base, r);
            if (!(r.ah() & LsrDr)) NoteIdlePoll();
            break;
        case bios14::ExtendedInit: {  // PS/2 only
            if (!ps2) break;
            // none, odd, even, mark, space
            static constexpr uint8_t ParityLcrBits[5] = {0, LcrParity, LcrParity | LcrEven,
                                                         LcrParity | LcrStick, LcrParityMask};
            if (r.bh() > 4 || r.bl() > 1 || r.ch() > 3 || r.cl() > 8) {
                r.ah(bios14::ExtendedInitRefused);
                break;
            }
            uint8_t lcr = uint8_t(ParityLcrBits[r.bh()] | (r.bl() ? LcrStop2 : 0) | r.ch() |
                                  (r.al() == 1 ? LcrBreak : 0));
            SetDivisor(base, Divisors[r.cl()], lcr);
            Status(base, r);
            break;
        }
        case bios14::ExtendedControl:  // PS/2 only
            if (!ps2) break;
            if (r.al() == bios14::ControlReadMcr)
                r.bl(InPort(uint16_t(base + UartMcr)));
            else if (r.al() == bios14::ControlWriteMcr)
                OutPort(uint16_t(base + UartMcr), r.bl());
            Status(base, r);
            break;
        default:
            // The BIOS has no other serial functions (nor 04h and 05h but on a PS/2). What one
            // answers to them is not known to us: the registers come back as they were handed in.
            break;
    }
}

uint32_t ReadTicks() {
    InterruptPoint();
    return MemL(Bda, TicksOff);
}

uint16_t EquipmentWord() { return MemW(Bda, EquipmentOff); }

void InitBiosDataArea(const host::Settings& s) {
    int serialPorts = 0;
    for (int n = 0; n < 4; ++n) {
        uint16_t base = BoardComBase(n);
        SetMemW(Bda, uint16_t(ComTableOff + n * 2), base);
        SetMem(Bda, uint16_t(ComTimeoutOff + n), 1);
        if (base) ++serialPorts;
    }
    // One diskette drive (bit 0, bits 7..6 = 0), the video adapter in bits 5..4, the number of
    // serial ports in bits 11..9.
    uint16_t equipment = 0x0001;
    equipment |= s.adapter == host::Adapter::Mono ? 0x0030 : 0x0020;
    equipment |= uint16_t(serialPorts << 9);
    SetMemW(Bda, EquipmentOff, equipment);
    SetMemW(Bda, MemorySizeOff, 640);
    SetMemL(Bda, TicksOff, ClockTicksOfDay());
    SetMem(Bda, MidnightOff, 0);

    SetMem(0xF000, 0xFFFE, ModelByte);
    SetMem(0xF000, 0xFFFF, 0x00);
    // The system configuration table of INT 15h C0h: length, model, submodel, BIOS revision,
    // features (second 8259, real-time clock, keyboard intercept).
    static constexpr uint8_t ConfigTable[10] = {8, 0, ModelByte, 0x04, 0x00, 0x70, 0, 0, 0, 0};
    for (int i = 0; i < 10; ++i) SetMem(0xF000, uint16_t(ConfigTableOff + i), ConfigTable[i]);
}

void InstallBios(const host::Settings& s) {
    ps2 = s.ps2;
    SetIntVec(0x11, Int11);
    SetIntVec(0x12, Int12);
    SetIntVec(0x15, Int15);
    SetIntVec(0x1A, Int1A);
    for (int n = 0; n < PicLines; ++n) {
        SetIntVec(uint8_t(PicMasterBase + n), UnexpectedIrq);
        SetIntVec(uint8_t(PicSlaveBase + n), UnexpectedIrq);
    }
}

void InstallBiosSerial(const host::Settings& s) {
    ps2 = s.ps2;
    SetIntVec(SerialVector, Int14Bios);
}

}  // namespace pc
