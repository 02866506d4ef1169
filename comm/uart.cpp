// The interrupt-driven UART driver.
#include "comm/uart.h"

#include <new>

#include "platform/machine/cpu.h"

namespace comm {

// ---------------------------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------------------------

namespace {

// Runs serial ports by hardware interrupt: received bytes go into a ring per port that the
// foreground empties, and written bytes go into a second ring that the handler sends. Opening
// looks up address, IRQ and vector in the tables below, saves the chip's state and takes a slot
// whose number is also that of an interrupt entry; the entry finds its record through portTable.
// Foreground and handler share the record, so steps that change a ring and the chip together run
// with interrupts off. The Op and Uart functions check the port, then call the Impl functions,
// which do not.
constexpr uint16_t initialBase[comCount] = {0x3F8, 0x2F8, 0x3E8, 0x2E8,
                                            0x4220, 0x4228, 0x5220, 0x5228};
// An IRQ below 8 arrives at vector 08h plus its number, so IRQ 4 pairs with 0Ch and IRQ 3 with
// 0Bh.
constexpr uint8_t initialIrq[comCount] = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr uint8_t initialVector[comCount] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};

struct Resource {
    uint16_t base;
    uint8_t irq, vector;
};
// Index 0 serves COM3 and index 1 COM4; ApplyCom34Mode subtracts 2 from the port number to get
// there.
constexpr Resource ps2Set[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr Resource atSet[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

// Both ends are allowed. The lower one is also the smallest stop or resume count that flow control
// takes.
constexpr uint16_t minRing = 10, maxRing = 65521;

// The machine has no spare cycles to wait for a UART that never empties its holding register
// (a paced line on a stopped clock, a device that went away); real code would hang there.
// Past this many status reads we write anyway.
constexpr long busyWaitLimit = 1000000;

// Written to the scratch register and read back: the 8250B has none and floats.
constexpr uint8_t ScratchPattern = 0xF0;

// The MCR lines receive flow control may drop.
constexpr uint8_t RxFlowLines = pc::McrDtr | pc::McrRts;
// The change bits of the modem status copy that a new MSR read adds to rather than replaces;
// the ring's trailing edge is not kept.
constexpr uint8_t MsrKeptChanges = pc::MsrDcts | pc::MsrDdsr | pc::MsrDdcd;

inline bool InRange16(uint16_t v, uint16_t lo, uint16_t hi) { return lo <= v && v <= hi; }

}  // namespace

// Indexed from 0 for COM1. These are the working copies: SetUartResources and, for COM3 and COM4,
// each open may rewrite a row, while a port already open keeps the base and vector it copied.
uint16_t comBase[comCount];
uint8_t comIrq[comCount];
uint8_t comVector[comCount];
uint8_t com34Mode = com34Auto;

namespace {
struct ResourceInit {
    // Fills the tables during static initialisation, so a port can be opened without a setup call
    // from main.
    ResourceInit() { ResetUartResources(); }
} resourceInit;
}  // namespace

void ResetUartResources() {
    for (int n = 0; n < comCount; ++n) {
        comBase[n] = initialBase[n];
        comIrq[n] = initialIrq[n];
        comVector[n] = initialVector[n];
    }
    com34Mode = com34Auto;
}

bool IsPs2Machine() {
    // F000:FFFE holds the BIOS model byte. Values above FCh are the older PC models, and they are
    // ruled out without asking the BIOS any further.
    if (pc::Mem(0xF000, 0xFFFE) > 0xFC) return false;
    pc::Registers r;
    r.ax = 0xC000;
    // ES:BX is cleared first so that a BIOS which returns without filling it in is recognised by
    // the 0:0 left behind.
    r.es = 0;
    r.bx = 0;
    pc::Intr(0x15, r);
    if (r.carry() || (r.es == 0 && r.bx == 0)) return false;
    uint8_t model = pc::Mem(r.es, uint16_t(r.bx + 2));
    uint8_t submodel = pc::Mem(r.es, uint16_t(r.bx + 3));
    if (submodel & 0x80) return false;
    // FCh is shared by AT and some PS/2 models, so there the submodel decides: FCh with 4 counts
    // as PS/2, FCh with 3 does not.
    return model < 0xFC || (model == 0xFC && submodel > 3);
}

namespace {

void ApplyCom34Mode(uint8_t n) {
    if (n != 2 && n != 3) return;
    const Resource* set = nullptr;
    switch (com34Mode) {
        case com34Ps2: set = ps2Set; break;
        case com34At: set = atSet; break;
        // In automatic mode the machine is asked again at each open of COM3 or COM4, and the row
        // is written anew.
        case com34Auto: set = IsPs2Machine() ? ps2Set : atSet; break;
        default: return;  // keep the table as it is
    }
    const Resource& r = set[n - 2];
    comBase[n] = r.base;
    comIrq[n] = r.irq;
    comVector[n] = r.vector;
}

// The IRQ a hardware vector belongs to, or -1 when it is no IRQ vector.
int IrqOfVector(uint8_t vector) {
    if (vector >= 0x08 && vector <= 0x0F) return vector - 0x08;
    // The second controller's vectors 70h to 77h are IRQ 8 to 15: 70h - 68h = 8 and 77h - 68h =
    // 15.
    if (vector >= 0x70 && vector <= 0x77) return vector - 0x68;
    return -1;
}

// The inverse of IrqOfVector: IRQ 5 gives 0Dh and IRQ 10 gives 72h.
uint8_t VectorOfIrq(uint8_t irq) { return uint8_t(irq < 8 ? irq + 0x08 : irq + 0x68); }

}  // namespace

// A 0 for base, irq or vector means "not given". One of irq and vector is enough, as the other is
// derived: irq 5 alone sets vector 0Dh, and vector 0Bh alone sets IRQ 3. When both are given they
// are stored as they are, without a check that they belong together.
void SetUartResources(uint8_t n, uint16_t base, uint8_t irq, uint8_t vector) {
    asyncStatus = 0;
    // The tables have eight entries and the controllers sixteen lines; anything else would
    // write outside a table or build an IRQ no controller has, so it is refused whole.
    if (n >= comCount || irq > 15) {
        asyncStatus = asyncInvalid;
        return;
    }
    // The IRQ is worked out before the first table write, so a vector that belongs to no IRQ is
    // refused with the whole row unchanged.
    int derivedIrq = irq;
    if (vector != 0 && irq == 0) {
        derivedIrq = IrqOfVector(vector);
        if (derivedIrq < 0) {
            asyncStatus = asyncInvalid;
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
    // Without this the next open would put the PS/2 or AT row over the values just stored.
    if (n == 2 || n == 3) com34Mode = com34Keep;
}

// ---------------------------------------------------------------------------------------------
// Detection, FIFO, state
// ---------------------------------------------------------------------------------------------

namespace {
inline uint8_t In(uint16_t base, uint16_t reg) { return pc::InPort(uint16_t(base + reg)); }
inline void Out(uint16_t base, uint16_t reg, uint8_t v) { pc::OutPort(uint16_t(base + reg), v); }
}  // namespace

bool UartPresenceTestA(uint16_t base) {
    // These register bits read as 0 on the UARTs handled here. An address where nothing answers
    // typically reads FFh and fails at the first test.
    return (In(base, pc::UartIer) & pc::IerUnused) == 0 &&
           (In(base, pc::UartIir) & pc::IirUnused) == 0 &&
           (In(base, pc::UartMcr) & pc::McrUnused) == 0;
}

bool UartPresenceTestB(uint16_t base) {
    uint8_t saved = In(base, pc::UartIer);
    // A real register gives back the 0 just written, whatever stood there before. The old
    // interrupt enables are put back in either case.
    Out(base, pc::UartIer, 0);
    bool ok = In(base, pc::UartIer) == 0;
    Out(base, pc::UartIer, saved);
    return ok;
}

// With full false the caller vouches that a UART is there, and the presence tests are skipped. The
// class then follows from two probes: whether the scratch register holds a value, and what the
// FIFO bits show after an attempt to switch the FIFO on.
uint8_t ClassifyUart(uint16_t base, bool full) {
    if (full && !(UartPresenceTestA(base) && UartPresenceTestB(base))) return uartNone;
    uint8_t saved = In(base, pc::UartScr);
    Out(base, pc::UartScr, ScratchPattern);
    // Without a scratch register there is nothing to put back, so this exit comes before the
    // restore.
    if (In(base, pc::UartScr) != ScratchPattern) return uart8250B;
    Out(base, pc::UartScr, saved);
    uint8_t before = In(base, pc::UartIir);
    Out(base, pc::UartFcr, pc::FcrEnable | pc::FcrTrigger14);
    uint8_t after = In(base, pc::UartIir);
    // A FIFO that was off is switched off again. One that was already on stays on, now with the
    // 14-byte trigger set by the probe.
    if ((before & pc::IirFifoMask) != pc::IirFifoOn) {
        Out(base, pc::UartFcr, pc::FcrEnable);
        Out(base, pc::UartFcr, 0);
    }
    switch (after & pc::IirFifoMask) {
        case pc::IirFifoUnusable: return uart16550;
        case pc::IirFifoOn: return uart16550A;
        default: return uart16450;  // 00b, and 01b which no UART of these families shows
    }
}

const char* UartClassName(uint8_t cls) {
    switch (cls) {
        case uart8250B: return "8250B";
        case uart16450: return "8250A/16450";
        case uart16550: return "16550";
        case uart16550A: return "16550A";
        default: return "No UART";
    }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
    if (enable) {
        // The level is rounded down to a trigger the chip has: 3 gives 1, 8 to 13 give 8, and 14
        // or more gives 14.
        uint8_t trigger = level < 4    ? pc::FcrTrigger1
                          : level < 8  ? pc::FcrTrigger4
                          : level < 14 ? pc::FcrTrigger8
                                       : pc::FcrTrigger14;
        // The enable bit goes first because the chip ignores the other FIFO control bits while it
        // is clear. Switching the FIFO on or off also empties it.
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
    // While DLAB is set, offsets 0 and 1 are the divisor and not data and interrupt enable. A
    // handler running in between would read a divisor byte as received data, so interrupts stay
    // off until LCR is back.
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    Out(base, pc::UartLcr, uint8_t(s.lcr | pc::LcrDlab));
    s.dll = In(base, pc::UartDll);
    s.dlm = In(base, pc::UartDlm);
    Out(base, pc::UartLcr, s.lcr);
    pc::PopFlags(flags);
    // The IIR is kept for its FIFO bits, which tell RestoreUart whether the FIFO was on; 0 stands
    // for off or for a chip without a usable one.
    s.fifo = ClassifyUart(base, false) == uart16550A ? In(base, pc::UartIir) : 0;
    // The vector's old handler is found by way of the table row with this base. If no row matches,
    // s.vector is left as the caller had it.
    for (int n = 0; n < comCount; ++n) {
        if (comBase[n] == base) {
            s.vector = pc::GetIntVec(comVector[n]);
            break;
        }
    }
}

void RestoreUart(uint16_t base, const UartState& s) {
    // IER is written before DLAB is set, since the same offset then means the high divisor byte.
    Out(base, pc::UartIer, s.ier);
    Out(base, pc::UartMcr, s.mcr);
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    Out(base, pc::UartLcr, uint8_t(s.lcr | pc::LcrDlab));
    Out(base, pc::UartDll, s.dll);
    Out(base, pc::UartDlm, s.dlm);
    Out(base, pc::UartLcr, s.lcr);
    pc::PopFlags(flags);
    if (ClassifyUart(base, false) == uart16550A) {
        // IIR shows that a FIFO was on but not its trigger level, so a restored FIFO gets the
        // 8-byte trigger.
        if ((s.fifo & pc::IirFifoMask) == pc::IirFifoOn)
            SetFifo(base, true, 8);
        else
            SetFifo(base, false, 0);
    }
    for (int n = 0; n < comCount; ++n)
        if (comBase[n] == base) pc::SetIntVec(comVector[n], s.vector);
}

// ---------------------------------------------------------------------------------------------
// Interrupt entries
// ---------------------------------------------------------------------------------------------

bool uartEntryInUse[uartEntryCount + 1] = {};

namespace {

// The IRQ each entry was last bound to, so an interrupt that reaches an entry whose port has
// gone can still be acknowledged at the right controller.
uint8_t entryIrq[uartEntryCount + 1] = {};

void HandlerBody(CommPort* p);

void EndOfInterrupt(uint8_t irq) {
    // IRQ 8 to 15 pass through both controllers, so the second one is acknowledged as well as the
    // first.
    if (irq >= 8) pc::OutPort(PicSlaveCommand, PicEndOfInterrupt);
    pc::OutPort(PicMasterCommand, PicEndOfInterrupt);
}

void Entry(int k) {
    CommPort* p = portTable[k];
    // The interrupt must be acknowledged even with no port to serve; otherwise the controller
    // would keep holding back this line and those of lower priority.
    if (p == nullptr) {
        EndOfInterrupt(entryIrq[k]);
        return;
    }
    HandlerBody(p);
}

// A hardware interrupt brings no argument that names the port, so the slot number is built into a
// separate function for each entry.
template <int K>
void EntryPoint(pc::Registers&) {
    Entry(K);
}

// Slots count from 1, so index 0 stays empty and the slot number can be used as the index
// directly.
constexpr pc::InterruptHandler entries[uartEntryCount + 1] = {
    nullptr,        EntryPoint<1>, EntryPoint<2>, EntryPoint<3>, EntryPoint<4>,
    EntryPoint<5>, EntryPoint<6>, EntryPoint<7>, EntryPoint<8>,
};

}  // namespace

pc::InterruptHandler UartEntry(int k) {
    if (k < 1 || k > uartEntryCount) return nullptr;
    return entries[k];
}

void FreeUartEntries() {
    // Only the marks are cleared. Records, vectors and chips stay as they are, and an open still
    // passes over a slot whose portTable place is filled.
    for (auto& e : uartEntryInUse) e = false;
}

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

namespace {

inline uint8_t In(const CommPort* p, uint16_t reg) { return In(p->base, reg); }
inline void Out(const CommPort* p, uint16_t reg, uint8_t v) { Out(p->base, reg, v); }

// A ring index that wraps at the end.
inline void Advance(uint8_t*& ptr, uint8_t* start, uint8_t* end) {
    // In a ring of 10, stepping on from offset 9 gives offset 0; end itself is never left in ptr.
    if (++ptr >= end) ptr = start;
}

void WaitLsr(const CommPort* p, uint8_t bit) {
    for (long i = 0; i < busyWaitLimit; ++i)
        if (In(p, pc::UartLsr) & bit) return;
}

void ReportErrorImpl(CommPort*, uint16_t code) { asyncStatus = code; }

void SendByte(CommPort* p, uint8_t b) {
    // txIdle drops only while the transmit interrupt is on, because that interrupt is what raises
    // it again. The byte goes straight to the chip, so XON and XOFF overtake whatever waits in the
    // ring.
    if (p->thrIntOn == 1) p->txIdle = 0;
    WaitLsr(p, pc::LsrThre);
    Out(p, pc::UartThr, b);
}

// Sends the oldest ring byte if flow control permits, and notes in txBlocked why not: 1 for the
// modem lines, 2 for a received XOFF. Callers either are the handler or have interrupts off, since
// outTail and outCount change here.
void TransmitNext(CommPort* p) {
    // XOR marks lines that differ from their go-ahead level, and the mask drops the unwatched
    // ones. With CTS watched, mask and level are 10h: a status of 00h gives 10h and blocks, a
    // status with CTS set gives 0 and sends.
    if ((p->msr ^ p->hwTxLevels) & p->hwTxMask) {
        p->txBlocked = 1;
        return;
    }
    if (p->swFlow & SwFlowObey) {
        p->txBlocked = 2;
        if (p->xoffReceived) return;
    }
    // An empty ring has nothing at outTail but an old byte; a kick from outside (slot 11)
    // must not resend it.
    if (p->outCount == 0) {
        p->txBlocked = 0;
        return;
    }
    // The transmit interrupt is enabled and thrIntOn set before the byte goes out, as SendByte
    // uses thrIntOn to decide whether txIdle falls. The interrupt that follows fetches the next
    // byte.
    Out(p, pc::UartIer, pc::IerAll);
    p->thrIntOn = 1;
    SendByte(p, *p->outTail);
    p->txBlocked = 0;
    p->outCount--;
    Advance(p->outTail, p->outBuf, p->outEnd);
}

void StartSendingImpl(CommPort* p) {
    // With txIdle at 0 a transmit interrupt is still due, and it will take the next byte itself.
    if (p->txIdle) TransmitNext(p);
}

// Where one IRQ is masked: the mask register's port, the IRQ's bit in it, and whether that is the
// second controller. IRQ 10 gives the second controller's port with bit 04h.
struct PicLine {
    uint16_t maskPort;
    uint8_t bit;
    bool second;
};

// IRQs above 15 cannot reach this point: SetUartResources refuses them.
PicLine LineOf(uint8_t irq) {
    if (irq < 8) return {PicMasterMask, uint8_t(1u << irq), false};
    return {PicSlaveMask, uint8_t(1u << ((irq - 8) & 7)), true};
}

// Connects the port to its interrupt: chip quiet, stale causes read away, vector set, controller
// line opened, and OUT2 raised last. Interrupts stay off throughout, so the handler cannot run on
// a half-prepared port.
void ActivateImpl(CommPort* p, bool setVector) {
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    Out(p, pc::UartIer, 0);
    Out(p, pc::UartIer, IerNoTransmit);
    // Reading these four registers clears whatever the chip still had pending, so the first
    // interrupt is about something new. The first two values also start the record's status
    // copies.
    p->lsr = In(p, pc::UartLsr);
    p->msr = In(p, pc::UartMsr);
    In(p, pc::UartRbr);
    In(p, pc::UartIir);
    // The IRQ is taken from the table at each activation, unlike base and vector, which were fixed
    // at the open.
    p->irq = comIrq[p->portNumber & 7] & 15;
    PicLine line = LineOf(p->irq);
    if (line.second)
        p->options |= optSecondPic;
    else
        p->options &= uint16_t(~optSecondPic);
    // Remembered outside the record so that Entry can still acknowledge the right controller after
    // the record has gone.
    entryIrq[p->uartSlot] = p->irq;
    if (setVector) pc::SetIntVec(p->vector, entries[p->uartSlot]);
    // A cleared mask bit lets the IRQ through. For the second controller, the cascade line on the
    // first must be open too, or nothing from it reaches the processor.
    pc::OutPort(line.maskPort, uint8_t(pc::InPort(line.maskPort) & ~line.bit));
    if (line.second)
        pc::OutPort(PicMasterMask, uint8_t(pc::InPort(PicMasterMask) & ~PicCascadeBit));
    // On a PC the OUT2 output gates the UART's interrupt line, so without it no IRQ arrives
    // whatever IER says.
    p->mcr = uint8_t(In(p, pc::UartMcr) | pc::McrOut2);
    Out(p, pc::UartMcr, p->mcr);
    // Nothing is being sent and the transmit interrupt is off, so the next write has to start the
    // transmitter itself.
    p->txIdle = 1;
    p->thrIntOn = 0;
    pc::PopFlags(flags);
}

// Takes the port off its interrupt in the reverse sense: OUT2 down, chip interrupts off, pending
// causes read away, the IRQ masked. The cascade line is left open because other IRQs of the second
// controller share it.
void DeactivateImpl(CommPort* p, bool restoreVector) {
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    p->mcr = uint8_t(p->mcr & ~pc::McrOut2);
    Out(p, pc::UartMcr, p->mcr);
    Out(p, pc::UartIer, 0);
    In(p, pc::UartLsr);
    In(p, pc::UartMsr);
    In(p, pc::UartRbr);
    In(p, pc::UartIir);
    PicLine line = LineOf(p->irq & 15);
    pc::OutPort(line.maskPort, uint8_t(pc::InPort(line.maskPort) | line.bit));
    if (restoreVector) pc::SetIntVec(p->vector, p->savedUart.vector);
    pc::PopFlags(flags);
}

void GetLineImpl(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware) {
    asyncStatus = 0;
    // Reading from the hardware refreshes the record first; the answers are then taken from the
    // record in both cases.
    if (fromHardware) {
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        // Waits for the transmitter to run empty, so that switching LCR does not garble a byte on
        // its way out. After 30000 reads it goes on regardless.
        for (int i = 0; i < 30000; ++i)
            if (In(p, pc::UartLsr) & pc::LsrTemt) break;
        uint8_t lcr = In(p, pc::UartLcr);
        Out(p, pc::UartLcr, pc::LcrDlab);
        uint8_t dll = In(p, pc::UartDll);
        uint8_t dlm = In(p, pc::UartDlm);
        Out(p, pc::UartLcr, lcr);
        pc::PopFlags(flags);
        unsigned divisor = unsigned(dlm) * 256 + dll;
        // The divisor is 115200 over the speed: 12 means 9600. A divisor of 0 is reported as
        // 115200, which also avoids dividing by it.
        p->baud = divisor == 0 ? 115200 : int32_t(115200 / divisor);
        p->dataBits = uint8_t((lcr & pc::LcrWordMask) + 5);
        p->stopBits = (lcr & pc::LcrStop2) ? 2 : 1;
        switch (lcr & pc::LcrParityMask) {
            case pc::LcrParity: p->parity = 1; break;
            case pc::LcrParity | pc::LcrEven: p->parity = 2; break;
            case pc::LcrParity | pc::LcrStick: p->parity = 3; break;
            case pc::LcrParityMask: p->parity = 4; break;
            default: p->parity = 0; break;  // no parity, whatever the even and stick bits say
        }
    }
    baud = p->baud;
    parity = p->parity;
    dataBits = p->dataBits;
    stopBits = p->stopBits;
}

// none, odd, even, mark, space
constexpr uint8_t parityBits[5] = {0, pc::LcrParity, pc::LcrParity | pc::LcrEven,
                                   pc::LcrParity | pc::LcrStick, pc::LcrParityMask};

// Programs speed and format, and records them after the checks have passed. A baud of 0 leaves the
// divisor, the recorded speed and any waiting input alone and changes the format only.
void SetLineImpl(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    asyncStatus = 0;
    // Values outside the tables would index past them or build a foreign LCR; refuse them
    // before anything is written.
    if (parity > 4 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
        ReportErrorImpl(p, asyncInvalid);
        return;
    }
    if (baud != 0) {
        if (baud < 10 || baud > 115200) {
            ReportErrorImpl(p, asyncBaudRange);
            return;
        }
        // The division drops the remainder: 9600 gives exactly 12, but 56000 gives 2, which runs
        // the line at 57600 while the record says 56000. The lower limit of 10 gives 11520, well
        // within 16 bits.
        uint16_t divisor = uint16_t(115200 / baud);
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        Out(p, pc::UartLcr, pc::LcrDlab);
        Out(p, pc::UartDll, uint8_t(divisor & 0xFF));
        Out(p, pc::UartDlm, uint8_t(divisor >> 8));
        Out(p, pc::UartLcr, p->lcr);
        pc::PopFlags(flags);
        p->baud = baud;
    }
    // 8 data bits, no parity and 1 stop bit give 03h; 7 bits, even parity and 2 stop bits give 18h
    // + 02h + 04h = 1Eh.
    p->lcr = uint8_t(parityBits[parity] | (dataBits - 5) | (stopBits == 2 ? pc::LcrStop2 : 0));
    Out(p, pc::UartLcr, p->lcr);
    p->parity = parity;
    p->dataBits = dataBits;
    p->stopBits = stopBits;
    if (baud != 0) {
        // After a change of speed, the byte and the status left over from the old one are read
        // away.
        p->lsr = In(p, pc::UartLsr);
        p->msr = In(p, pc::UartMsr);
        In(p, pc::UartRbr);
        In(p, pc::UartIir);
    }
}

void SetModemLinesImpl(CommPort* p, bool dtr, bool rts) {
    asyncStatus = 0;
    // The register is built anew rather than edited, so other bits such as loopback end up clear.
    // OUT2 is put in each time because the port's interrupts depend on it.
    p->mcr = uint8_t(pc::McrOut2 | (dtr ? pc::McrDtr : 0) | (rts ? pc::McrRts : 0));
    Out(p, pc::UartMcr, p->mcr);
}

void GetModemLinesImpl(CommPort* p, bool& dtr, bool& rts) {
    asyncStatus = 0;
    p->mcr = In(p, pc::UartMcr);
    dtr = (p->mcr & pc::McrDtr) != 0;
    rts = (p->mcr & pc::McrRts) != 0;
}

void Release(CommPort* p) {
    // Either buffer may be nullptr after a failed allocation; delete[] accepts that.
    if (p == nullptr) return;
    delete[] p->inBuf;
    delete[] p->outBuf;
    delete p;
}

// Frees the slot, the entry and the memory of a port whose open went wrong after it took them.
void Abandon(CommPort*& ref) {
    CommPort* p = ref;
    ref = nullptr;
    if (p == nullptr) return;
    if (p->slot >= firstUartSlot && p->slot <= lastUartSlot && portTable[p->slot] == p) {
        // Slot and entry share one number, so both are given back together, and before the record
        // is freed, since Entry looks the record up through portTable.
        portTable[p->slot] = nullptr;
        uartEntryInUse[p->slot] = false;
    }
    Release(p);
}

// The port's interrupt still pointing at one of our entries after a close would call into a
// released port's slot; make sure the vector we took is handed back.
void EnsureVectorReturned(CommPort* p) {
    // The vector is changed only if it still leads to this port's entry; a handler that someone
    // else has installed since then is left in place.
    if (pc::GetIntVec(p->vector) == pc::CodeAddress(entries[p->uartSlot]))
        pc::SetIntVec(p->vector, p->savedUart.vector);
}

void OpenAsIsImpl(CommPort*& ref, uint8_t n, uint16_t inSize, uint16_t outSize) {
    asyncStatus = 0;
    ref = nullptr;
    if (!InRange16(inSize, minRing, maxRing) || !InRange16(outSize, minRing, maxRing)) {
        asyncStatus = asyncBadSizes;
        return;
    }
    // The resource tables know COM1..COM8 only: any other number has no address to answer.
    if (n >= comCount) {
        asyncStatus = asyncNoUart;
        return;
    }
    CommPort* p = new (std::nothrow) CommPort;
    if (p == nullptr) {
        asyncStatus = asyncNoMemory;
        return;
    }
    p->inBuf = new (std::nothrow) uint8_t[inSize];
    p->outBuf = new (std::nothrow) uint8_t[outSize];
    if (p->inBuf == nullptr || p->outBuf == nullptr) {
        Release(p);
        asyncStatus = asyncNoMemory;
        return;
    }
    // Must come before the base and vector are copied, as it may rewrite the row for COM3 or COM4.
    ApplyCom34Mode(n);
    p->base = comBase[n];
    p->vector = comVector[n];
    p->portNumber = n;
    if (!(UartPresenceTestA(p->base) && UartPresenceTestB(p->base))) {
        Release(p);
        asyncStatus = asyncNoUart;
        return;
    }
    // The state is saved before the port programs anything. It includes the vector's present
    // handler, which has to be read before ActivateImpl puts this driver's entry there.
    SaveUart(p->base, p->savedUart);
    int slot = 0;
    for (int k = firstUartSlot; k <= lastUartSlot; ++k) {
        if (portTable[k] == nullptr && !uartEntryInUse[k]) {
            slot = k;
            break;
        }
    }
    if (slot == 0) {
        Release(p);
        asyncStatus = asyncNoSlot;
        return;
    }
    uartEntryInUse[slot] = true;
    p->slot = p->uartSlot = uint8_t(slot);
    p->xonChar = xonDefault;
    p->xoffChar = xoffDefault;
    p->rxRing = 1;
    p->txRing = 1;
    p->txIdle = 1;
    p->thrIntOn = 0;
    p->inSize = inSize;
    p->outSize = outSize;
    p->inHead = p->inTail = p->inBuf;
    p->inEnd = p->inBuf + inSize;
    p->outHead = p->outTail = p->outBuf;
    p->outEnd = p->outBuf + outSize;
    p->options = defaultOptions;
    p->closeOp = UartClose;
    portTable[slot] = p;
    // Remembered because the handler leaves out its closing IER rewrite on an 8250B.
    p->oldUart = ClassifyUart(p->base, false) == uart8250B;
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
    GetLineImpl(p, baud, parity, dataBits, stopBits, true);
    p->lcr = 0;
    bool dtr, rts;
    // Called for its side effect: it loads the chip's MCR into p->mcr, which DeactivateImpl then
    // edits and writes back.
    GetModemLinesImpl(p, dtr, rts);
    // DeactivateImpl masks the line named by p->irq, so this must be set before it runs.
    p->irq = comIrq[n] & 15;
    DeactivateImpl(p, false);
    ActivateImpl(p, true);
    asyncStatus = 0;
    // The caller's pointer is filled in last; on every failure above it stays nullptr.
    ref = p;
}

// Takes the oldest byte from the ring, then reports trouble noted since the last read, then lets a
// stopped sender go on. A byte read together with an error is still delivered in c and is gone
// from the ring.
void ReadCharImpl(CommPort* p, uint8_t& c) {
    asyncStatus = 0;
    if (p->inCount == 0) {
        c = 255;
        ReportErrorImpl(p, asyncNothing);
        // The bare code is what remains in asyncStatus for an empty ring, in place of the one just
        // reported.
        asyncStatus = asyncBareNothing;
        return;
    }
    c = *p->inTail;
    Advance(p->inTail, p->inBuf, p->inEnd);
    // No port access lies between reading the count and writing it back, so no interrupt can
    // come between them: the decrement is one indivisible step for the handler.
    p->inCount--;
    uint16_t code = 0;
    // One error is reported per read, in the order overrun, parity, framing. The handler gathers
    // the bits for the whole port, so the error need not belong to the byte being returned.
    if (p->lsr & pc::LsrOe)
        code = asyncBareOverrun;
    else if (p->lsr & pc::LsrPe)
        code = asyncBareParity;
    else if (p->lsr & pc::LsrFe)
        code = asyncBareFraming;
    if (code != 0) {
        p->lsr = uint8_t(p->lsr & ~pc::LsrErrors);
    } else if (p->lostCount > 0) {
        code = asyncBareLost;
        p->lostCount = 0;
    }
    if (code != 0) ReportErrorImpl(p, uint16_t(asyncErrorBase + code));
    if (p->hwRxMask != 0 && p->hwRxBlocked && p->inCount < p->hwResumeAt) {
        // The handler flipped these lines to stop the sender, and the same XOR flips them back:
        // with RTS as the mask, 0Bh became 09h and is 0Bh again. hwRxBlocked keeps the two flips
        // paired.
        p->mcr ^= p->hwRxMask;
        Out(p, pc::UartMcr, p->mcr);
        p->hwRxBlocked = 0;
    }
    // XON is sent only after an XOFF of our own and once the ring has drained below the resume
    // count. The gap between the two counts keeps the port from alternating with every byte.
    if (p->swFlow != 0 && p->xoffSent && p->inCount < p->swResumeAt) {
        p->xoffSent = 0;
        SendByte(p, p->xonChar);
    }
}

void WriteCharImpl(CommPort* p, uint8_t c) {
    asyncStatus = 0;
    if (p->outCount < p->outSize) {
        // Storing, counting and starting form one step for the handler, which lowers the same
        // count. The count goes up before the start because TransmitNext sends nothing while it is
        // 0.
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        *p->outHead = c;
        p->outCount++;
        Advance(p->outHead, p->outBuf, p->outEnd);
        StartSendingImpl(p);
        pc::PopFlags(flags);
    } else {
        // A full ring refuses the byte at once instead of waiting for room; the caller has to
        // offer it again.
        ReportErrorImpl(p, asyncNotAccepted);
    }
}

void FlushBuffersImpl(CommPort* p, bool rx, bool tx) {
    asyncStatus = 0;
    bool sendXon = false;
    if (rx) {
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        // Emptying the ring means moving the tail to the head and zeroing the count; both must
        // change together, as the handler stores at the head.
        p->inTail = p->inHead;
        p->inCount = 0;
        pc::PopFlags(flags);
        if (p->hwRxBlocked) {
            p->hwRxBlocked = 0;
            // An emptied ring can take input again, so each line that receive flow control handles
            // returns to its go-ahead level while the other keeps its state from p->mcr.
            if (p->hwRxMask & pc::McrDtr)
                SetModemLinesImpl(p, (p->hwRxLevels & pc::McrDtr) != 0, (p->mcr & pc::McrRts) != 0);
            if (p->hwRxMask & pc::McrRts)
                SetModemLinesImpl(p, (p->mcr & pc::McrDtr) != 0, (p->hwRxLevels & pc::McrRts) != 0);
        }
        if (p->swFlow != 0 && p->xoffSent) {
            p->xoffSent = 0;
            sendXon = true;
        }
    }
    if (tx) {
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        p->outTail = p->outHead;
        p->outCount = 0;
        pc::PopFlags(flags);
    }
    // The XON that releases the remote is queued after the transmit flush, not before it: a
    // flush of both rings would otherwise discard it and leave the remote stopped for good.
    if (sendXon) {
        WriteCharImpl(p, p->xonChar);
        if (tx) asyncStatus = 0;
    }
}

// Serves one interrupt: it keeps asking the chip for its next cause until none is left, because
// several can be pending behind one interrupt. It runs with the port's record to itself, and
// therefore changes ring pointers and counts without further protection.
void HandlerBody(CommPort* p) {
    // Bounded so a line that never stops delivering cannot hold the machine inside one
    // interrupt; what is left re-raises the interrupt through the IER rewrite below.
    for (int pass = 0; pass < 4096; ++pass) {
        uint8_t iir = In(p, pc::UartIir);
        if (iir & pc::IirNone) break;
        switch (iir & pc::IirCauseMask) {
            case pc::IirLineStatus:
                // Reading LSR clears the cause on the chip, so the error bits are added to the
                // copy, where they wait for ReadCharImpl.
                p->lsr |= In(p, pc::UartLsr);
                break;
            case pc::IirRxData:
                for (int guard = 0; guard <= int(p->inSize) + 16; ++guard) {
                    uint8_t b = In(p, pc::UartRbr);
                    p->lastByte = b;
                    bool flowByte = false;
                    // While XOFF is obeyed, both flow characters are acted on and kept out of the
                    // ring, so such a port cannot receive them as data.
                    if ((p->swFlow & SwFlowObey) && (b == p->xoffChar || b == p->xonChar)) {
                        flowByte = true;
                        if (b == p->xoffChar) {
                            p->xoffReceived = 1;
                        } else {
                            p->xoffReceived = 0;
                            if (p->outCount > 0) TransmitNext(p);
                        }
                    }
                    if (!flowByte) {
                        // The test comes before the byte is stored: with a stop count of 900, XOFF
                        // goes out when a byte arrives and 900 are already waiting. xoffSent
                        // prevents another for each byte that follows, and the rest of the ring
                        // takes what the sender still had under way.
                        if ((p->swFlow & SwFlowSend) && p->inCount >= p->swStopAt && !p->xoffSent) {
                            p->xoffSent = 1;
                            SendByte(p, p->xoffChar);
                        }
                        if ((p->hwRxMask & RxFlowLines) && p->inCount >= p->hwStopAt &&
                            !p->hwRxBlocked) {
                            p->mcr ^= p->hwRxMask;
                            p->hwRxBlocked = 1;
                            Out(p, pc::UartMcr, p->mcr);
                        }
                        if (p->inCount < p->inSize) {
                            *p->inHead = b;
                            p->inCount++;
                            Advance(p->inHead, p->inBuf, p->inEnd);
                        } else {
                            // Saturating: a count that wrapped to 0 would hide the loss.
                            if (p->lostCount < 0xFFFF) p->lostCount++;
                            break;
                        }
                    }
                    // Without a FIFO one interrupt means one byte.
                    if ((iir & pc::IirFifoMask) == 0) break;
                    // This read does two jobs: its error bits are kept for the reader, and its
                    // data-ready bit tells whether the FIFO holds another byte.
                    uint8_t lsr = In(p, pc::UartLsr);
                    p->lsr |= lsr;
                    if (!(lsr & pc::LsrDr)) break;
                }
                break;
            case pc::IirThre:
                p->txIdle = 1;
                p->lsr |= In(p, pc::UartLsr);
                // When the ring is empty or sending is blocked, the transmit interrupt is switched
                // off. A later write, a received XON or a modem line change calls TransmitNext,
                // which switches it on again.
                if (p->outCount > 0 && p->txBlocked == 0) {
                    TransmitNext(p);
                } else {
                    Out(p, pc::UartIer, IerNoTransmit);
                    p->thrIntOn = 0;
                }
                break;
            default:  // modem status
                // Reading MSR clears its change bits on the chip, so earlier ones are carried over
                // in the copy until something masks them away.
                p->msr = uint8_t(In(p, pc::UartMsr) | (p->msr & MsrKeptChanges));
                // The change may have been the line that was holding output back; TransmitNext
                // tests the lines again before it sends.
                if (p->outCount > 0) TransmitNext(p);
                break;
        }
    }
    if (p->options & optSecondPic) pc::OutPort(PicSlaveCommand, PicEndOfInterrupt);
    pc::OutPort(PicMasterCommand, PicEndOfInterrupt);
    if (!p->oldUart) {
        // The controller reacts to a rising edge. Dropping the enables and putting them back makes
        // a cause that is still pending raise the line afresh; otherwise it could stay high
        // unnoticed and the port would fall silent.
        uint8_t ier = In(p, pc::UartIer);
        Out(p, pc::UartIer, 0);
        Out(p, pc::UartIer, ier);
    }
}

// --- the table's entries ----------------------------------------------------------------------

void OpSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (PortUsable(p)) SetLineImpl(p, baud, parity, dataBits, stopBits);
}

void OpGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
               bool fromHardware) {
    if (PortUsable(p)) GetLineImpl(p, baud, parity, dataBits, stopBits, fromHardware);
}

void OpSetModemLines(CommPort* p, bool dtr, bool rts) {
    if (PortUsable(p)) SetModemLinesImpl(p, dtr, rts);
}

void OpGetModemLines(CommPort* p, bool& dtr, bool& rts) {
    // Set before the check, so a refused port gives two false values rather than leaving the
    // caller's variables untouched.
    dtr = rts = false;
    if (PortUsable(p)) GetModemLinesImpl(p, dtr, rts);
}

void OpPeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    c = 255;
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    // Position 0 would name the byte before the oldest one, outside the waiting data.
    if (n == 0 || n > p->inSize) {
        ReportErrorImpl(p, asyncInvalid);
        return;
    }
    if (n > p->inCount) {
        ReportErrorImpl(p, asyncNothing);
        asyncStatus = asyncBareNothing;
        return;
    }
    // Position 1 is the oldest byte. With the tail at offset 8 of a 10-byte ring, position 4 is (8
    // + 4 - 1) mod 10 = offset 1. The sum is made in size_t because it can exceed 16 bits on a
    // large ring.
    size_t index = (size_t(p->inTail - p->inBuf) + n - 1) % p->inSize;
    c = p->inBuf[index];
}

void OpStartSending(CommPort* p) {
    if (!PortUsable(p)) return;
    // The handler may be sending too, so txIdle must be tested and the byte taken without an
    // interrupt in between.
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    StartSendingImpl(p);
    pc::PopFlags(flags);
}

void OpSendBreak(CommPort* p) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    uint8_t lcr = In(p, pc::UartLcr);
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    WaitLsr(p, pc::LsrThre);
    // A zero byte times the break. Once it has moved on to the shift register the break bit is
    // set, and when the transmitter is empty, about one character later, the bit is cleared again.
    Out(p, pc::UartThr, 0);
    WaitLsr(p, pc::LsrThre);
    Out(p, pc::UartLcr, uint8_t(lcr | pc::LcrBreak));
    WaitLsr(p, pc::LsrTemt);
    Out(p, pc::UartLcr, lcr);
    pc::PopFlags(flags);
}

void OpActivate(CommPort* p, bool setVector) {
    if (PortUsable(p)) ActivateImpl(p, setVector);
}

void OpDeactivate(CommPort* p, bool restoreVector) {
    if (PortUsable(p)) DeactivateImpl(p, restoreVector);
}

void OpSaveState(CommPort* p, UartState& s) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    SaveUart(p->base, s);
}

void OpRestoreState(CommPort* p, const UartState& s) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    RestoreUart(p->base, s);
    // The restored registers may leave old causes pending; reading them away also brings the
    // record's status copies in line with the chip.
    p->lsr = In(p, pc::UartLsr);
    p->msr = In(p, pc::UartMsr);
    In(p, pc::UartRbr);
    In(p, pc::UartIir);
}

void OpReportError(CommPort* p, uint16_t code) { ReportErrorImpl(p, code); }

uint8_t OpLineStatus(CommPort* p) {
    if (!PortUsable(p)) return 0;
    p->lsr = In(p, pc::UartLsr);
    return p->lsr;
}

uint8_t OpModemStatus(CommPort* p) {
    if (!PortUsable(p)) return 0;
    // The copy is returned without touching the chip, since reading MSR here would clear change
    // bits that the handler collects.
    return p->msr;
}

void OpSetHardwareFlow(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                       uint16_t opts) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (!enable) {
        p->hwRxMask = 0;
        p->hwTxMask = 0;
        return;
    }
    if (opts == 0) {
        ReportErrorImpl(p, asyncInvalid);
        return;
    }
    // The counts matter only when the receive side drives a line. They must satisfy 10 <= resumeAt
    // <= stopAt <= inSize: a ring of 1000 accepts 900 and 200, but not 200 and 900.
    if ((opts & (HwFlowDtr | HwFlowRts)) &&
        !(InRange16(stopAt, minRing, p->inSize) && InRange16(resumeAt, minRing, stopAt))) {
        ReportErrorImpl(p, asyncFlowCounts);
        return;
    }
    p->hwTxMask = p->hwTxLevels = 0;
    if (opts & HwFlowDsr) {
        p->hwTxMask |= pc::MsrDsr;
        // The levels hold the state that means "go ahead". The Low options leave the bit at 0, so
        // for those a dropped line permits sending.
        if (!(opts & HwFlowDsrLow)) p->hwTxLevels |= pc::MsrDsr;
    }
    if (opts & HwFlowCts) {
        p->hwTxMask |= pc::MsrCts;
        if (!(opts & HwFlowCtsLow)) p->hwTxLevels |= pc::MsrCts;
    }
    p->hwRxMask = p->hwRxLevels = 0;
    if (opts & HwFlowDtr) {
        p->hwRxMask |= pc::McrDtr;
        if (!(opts & HwFlowDtrLow)) p->hwRxLevels |= pc::McrDtr;
    }
    if (opts & HwFlowRts) {
        p->hwRxMask |= pc::McrRts;
        if (!(opts & HwFlowRtsLow)) p->hwRxLevels |= pc::McrRts;
    }
    p->hwStopAt = stopAt;
    p->hwResumeAt = resumeAt;
}

uint8_t OpHardwareFlowState(CommPort* p) {
    if (!PortUsable(p)) return 0;
    if (p->hwRxMask == 0 && p->hwTxMask == 0) return 0;
    // Code 2 in txBlocked belongs to XOFF and does not count here. The answer is 0 for off, 1 for
    // on and flowing, 2 for sending held, 3 for receiving held and 4 for both.
    bool tx = p->txBlocked == 1;
    if (p->hwRxBlocked && tx) return 4;
    if (tx) return 2;
    if (p->hwRxBlocked) return 3;
    return 1;
}

void OpSetSoftwareFlow(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                       uint16_t opts) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (!enable) {
        p->swFlow = 0;
        return;
    }
    if ((opts & SwFlowSend) &&
        !(InRange16(stopAt, minRing, p->inSize) && InRange16(resumeAt, minRing, stopAt))) {
        ReportErrorImpl(p, asyncFlowCounts);
        return;
    }
    // The low byte of opts becomes the mode itself; the handler tests its SwFlowObey and
    // SwFlowSend bits separately, so each direction can be used alone.
    p->swFlow = uint8_t(opts & 0xFF);
    p->swStopAt = stopAt;
    p->swResumeAt = resumeAt;
    // A fresh start: an XOFF seen or sent under an earlier setting is forgotten.
    p->xoffReceived = 0;
    p->xoffSent = 0;
}

uint8_t OpSoftwareFlowState(CommPort* p) {
    if (!PortUsable(p)) return 0;
    if (p->swFlow == 0) return 0;
    if (p->xoffSent && p->xoffReceived) return 4;
    if (p->xoffSent) return 3;
    if (p->xoffReceived) return 2;
    return 1;
}

void OpSoftwareFlowControl(CommPort* p, uint8_t xon, uint8_t xoff, bool resume) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    // Acts as if the remote had sent XON, and starts the transmitter if bytes are waiting and no
    // transmit interrupt is due.
    if (resume && p->xoffReceived) {
        p->xoffReceived = 0;
        if (p->outCount > 0) {
            uint16_t flags = pc::PushFlags();
            pc::Cli();
            StartSendingImpl(p);
            pc::PopFlags(flags);
        }
    }
    // Equal characters could not be told apart, so such a pair changes nothing; a caller can pass
    // 0 and 0 just to resume.
    if (xon != xoff) {
        p->xonChar = xon;
        p->xoffChar = xoff;
    }
}

void OpBufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                    uint16_t& txUsed) {
    rxFree = txFree = rxUsed = txUsed = 0;
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    rxFree = uint16_t(p->inSize - p->inCount);
    txFree = uint16_t(p->outSize - p->outCount);
    rxUsed = p->inCount;
    txUsed = p->outCount;
}

void OpFlushBuffers(CommPort* p, bool rx, bool tx) {
    if (PortUsable(p)) FlushBuffersImpl(p, rx, tx);
}

}  // namespace

void UartOpen(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    OpenAsIsImpl(ref, n, inSize, outSize);
    if (asyncStatus != 0) return;
    CommPort* p = ref;
    SetLineImpl(p, baud, parity, dataBits, stopBits);
    if (asyncStatus != 0) {
        uint16_t status = asyncStatus;
        // The interrupt must be shut off and the old vector put back while the record still
        // exists; after Abandon its base and saved state are gone.
        DeactivateImpl(p, true);
        Abandon(ref);
        asyncStatus = status;
        return;
    }
    // The open has already set bits of its own in the options, so the protected ones are carried
    // over instead of being taken from the caller.
    p->options = uint16_t((options & ~protectedOptions) | (p->options & protectedOptions));
    bool raise = (p->options & optRaiseOnOpen) != 0;
    // DTR and RTS go up together or down together, depending on optRaiseOnOpen.
    SetModemLinesImpl(p, raise, raise);
}

void UartOpenAsIs(CommPort*& ref, uint8_t n, uint16_t inSize, uint16_t outSize) {
    OpenAsIsImpl(ref, n, inSize, outSize);
}

void UartClose(CommPort*& ref) {
    asyncStatus = 0;
    if (ref == nullptr) return;
    CommPort* p = ref;
    if (!PortIsOpen(p)) {
        // Closing a record twice would release it twice.
        ref = nullptr;
        asyncStatus = asyncNoDevice;
        return;
    }
    // The port is silenced first, so the handler does not use the rings while the chip is restored
    // and the memory freed.
    DeactivateImpl(p, false);
    if (p->options & optRestoreOnClose) {
        RestoreUart(p->base, p->savedUart);
    } else {
        // Without optRestoreOnClose the line keeps its present speed and format; only the vector
        // goes back and OUT2 stays down.
        pc::SetIntVec(p->vector, p->savedUart.vector);
        p->mcr = uint8_t(p->mcr & ~pc::McrOut2);
        Out(p, pc::UartMcr, p->mcr);
    }
    EnsureVectorReturned(p);
    // Placed after the restore, which may have raised DTR and RTS again, so that dropping them has
    // the last word.
    if (p->options & optDropOnClose) Out(p, pc::UartMcr, 0);
    In(p, pc::UartLsr);
    In(p, pc::UartMsr);
    In(p, pc::UartRbr);
    In(p, pc::UartIir);
    uartEntryInUse[p->uartSlot] = false;
    // The table place is emptied before the record is deleted, so a late interrupt finds nullptr
    // in Entry and is merely acknowledged.
    if (portTable[p->slot] == p) portTable[p->slot] = nullptr;
    ref = nullptr;
    Release(p);
    asyncStatus = 0;
}

void UartSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    OpSetLine(p, baud, parity, dataBits, stopBits);
}

void UartGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware) {
    OpGetLine(p, baud, parity, dataBits, stopBits, fromHardware);
}

void UartReadChar(CommPort* p, uint8_t& c) {
    if (!PortUsable(p)) {
        c = 255;
        return;
    }
    ReadCharImpl(p, c);
}

void UartWriteChar(CommPort* p, uint8_t c) {
    if (PortUsable(p)) WriteCharImpl(p, c);
}

bool UartCharAvailable(CommPort* p) { return PortUsable(p) && p->inCount > 0; }

bool UartCanSend(CommPort* p) { return PortUsable(p) && p->outCount < p->outSize; }

// The entries are matched by position, so their order must follow the fields of PortOps.
const PortOps uartOps = {
    UartOpen,          UartOpenAsIs,        UartClose,           UartSetLine,
    UartGetLine,       OpSetModemLines,     OpGetModemLines,     UartReadChar,
    OpPeekChar,        UartWriteChar,       OpStartSending,      UartCharAvailable,
    UartCanSend,       OpSendBreak,         OpActivate,          OpDeactivate,
    OpSaveState,       OpRestoreState,      OpReportError,       OpLineStatus,
    OpModemStatus,     OpSetHardwareFlow,   OpHardwareFlowState, OpSetSoftwareFlow,
    OpSoftwareFlowState, OpSoftwareFlowControl, OpBufferCounts,  OpFlushBuffers,
    SetUartResources,
};

// Replaces the whole table, StartSending included; UseKeepingStartSending relies on an entry like
// this one staying in force.
void UseUartDriver() { portOps = uartOps; }

}  // namespace comm
