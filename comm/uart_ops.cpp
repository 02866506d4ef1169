// The UART operation set: the 29 operations on a port and the table that holds them.
#include "comm/uart.h"

#include <new>

#include "comm/uart_internal.h"
#include "platform/machine/cpu.h"

namespace comm {

using uart::Advance;
using uart::In;
using uart::InRange16;
using uart::MaxRing;
using uart::MinRing;
using uart::Out;
using uart::SendByte;

namespace {

void UartReportError(CommPort*, uint16_t code) { asyncStatus = code; }

void UartActivate(CommPort* p, bool setVector) {
    if (!PortUsable(p)) return;
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    Out(p, pc::UartIer, 0);
    Out(p, pc::UartIer, IerNoTransmit);
    p->lsr = In(p, pc::UartLsr);
    p->msr = In(p, pc::UartMsr);
    In(p, pc::UartRbr);
    In(p, pc::UartIir);
    p->irq = comIrq[p->portNumber & 7] & 15;
    uart::PicLine line = uart::LineOf(p->irq);
    if (line.second)
        p->options |= optSecondPic;
    else
        p->options &= uint16_t(~optSecondPic);
    uart::entryIrq[p->uartSlot] = p->irq;
    if (setVector) pc::SetIntVec(p->vector, uart::entries[p->uartSlot]);
    pc::OutPort(line.maskPort, uint8_t(pc::InPort(line.maskPort) & ~line.bit));
    if (line.second)
        pc::OutPort(pc::PicMasterMask, uint8_t(pc::InPort(pc::PicMasterMask) & ~pc::PicCascadeBit));
    p->mcr = uint8_t(In(p, pc::UartMcr) | pc::McrOut2);
    Out(p, pc::UartMcr, p->mcr);
    p->txIdle = 1;
    p->thrIntOn = 0;
    pc::PopFlags(flags);
}

// Silences the UART first and masks its controller line after that. Both rings and the port record
// stay as they are, and the cascade stays open because other lines of the second controller depend
// on it.
void UartDeactivate(CommPort* p, bool restoreVector) {
    if (!PortUsable(p)) return;
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    p->mcr = uint8_t(p->mcr & ~pc::McrOut2);
    Out(p, pc::UartMcr, p->mcr);
    Out(p, pc::UartIer, 0);
    In(p, pc::UartLsr);
    In(p, pc::UartMsr);
    In(p, pc::UartRbr);
    In(p, pc::UartIir);
    uart::PicLine line = uart::LineOf(p->irq & 15);
    pc::OutPort(line.maskPort, uint8_t(pc::InPort(line.maskPort) | line.bit));
    // The old handler comes back only after the line is masked, so this UART cannot interrupt into
    // it.
    if (restoreVector) pc::SetIntVec(p->vector, p->savedUart.vector);
    pc::PopFlags(flags);
}

}  // namespace

// With fromHardware false this returns the values the record remembers; with true it first decodes
// them from the chip and updates the record. If the operation cannot start, the caller's variables
// are left untouched.
void UartGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                 bool fromHardware) {
    if (!OperationStarts(p)) return;
    if (fromHardware) {
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        // Gives a byte still being shifted out time to leave before the divisor latch is opened;
        // the count keeps a stuck transmitter from hanging the call.
        for (int i = 0; i < 30000; ++i)
            if (In(p, pc::UartLsr) & pc::LsrTemt) break;
        uint8_t lcr = In(p, pc::UartLcr);
        // While DLAB is set, the data and IER addresses reach the divisor instead. Interrupts stay
        // off until the old LCR is back, or the handler would take a divisor byte for received
        // data.
        Out(p, pc::UartLcr, pc::LcrDlab);
        uint8_t dll = In(p, pc::UartDll);
        uint8_t dlm = In(p, pc::UartDlm);
        Out(p, pc::UartLcr, lcr);
        pc::PopFlags(flags);
        // The divisor counts down from 115200: DLM 1 and DLL 128 make 384, which is 300 baud. A
        // divisor of 0 is reported as 115200 to avoid dividing by zero.
        unsigned divisor = unsigned(dlm) * 256 + dll;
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

namespace {

// none, odd, even, mark, space
constexpr uint8_t ParityBits[5] = {0, pc::LcrParity, pc::LcrParity | pc::LcrEven,
                                   pc::LcrParity | pc::LcrStick, pc::LcrParityMask};

}  // namespace

// Sets speed and format. A baud of 0 leaves the divisor alone and changes only the format; both
// range checks come before the first register write, so a refused call leaves the chip as it was.
void UartSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (!OperationStarts(p)) return;
    // Values outside the tables would index past them or build a foreign LCR; refuse them
    // before anything is written.
    if (parity > 4 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
        UartReportError(p, AsyncInvalid);
        return;
    }
    if (baud != 0) {
        if (baud < 10 || baud > 115200) {
            UartReportError(p, AsyncBaudRange);
            return;
        }
        // The range check keeps the divisor within 1..11520, so it fits the two latch bytes: 300
        // baud gives 384, written as DLL 0x80 and DLM 0x01. The division truncates, so 50000 gives
        // 2, which really runs at 57600.
        uint16_t divisor = uint16_t(115200 / baud);
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        Out(p, pc::UartLcr, pc::LcrDlab);
        Out(p, pc::UartDll, uint8_t(divisor & 0xFF));
        Out(p, pc::UartDlm, uint8_t(divisor >> 8));
        Out(p, pc::UartLcr, p->lcr);
        pc::PopFlags(flags);
        // This is the requested speed, not the rounded one; UartGetLine with fromHardware replaces
        // it with the speed worked out from the divisor.
        p->baud = baud;
    }
    // Even parity, 7 data bits and 2 stop bits give 0x18 | 2 | 4 = 0x1E; no parity, 8 data bits
    // and 1 stop bit give 3.
    p->lcr = uint8_t(ParityBits[parity] | (dataBits - 5) | (stopBits == 2 ? pc::LcrStop2 : 0));
    Out(p, pc::UartLcr, p->lcr);
    p->parity = parity;
    p->dataBits = dataBits;
    p->stopBits = stopBits;
    // A byte or error picked up across a speed change is meaningless, so it is read away here. A
    // change of format alone skips this and leaves waiting input to the handler.
    if (baud != 0) {
        p->lsr = In(p, pc::UartLsr);
        p->msr = In(p, pc::UartMsr);
        In(p, pc::UartRbr);
        In(p, pc::UartIir);
    }
}

namespace {

// Builds the MCR afresh instead of editing it. OUT2 is included each time, since without it the
// UART's interrupts would stop reaching the controller.
void UartSetModemLines(CommPort* p, bool dtr, bool rts) {
    if (!OperationStarts(p)) return;
    p->mcr = uint8_t(pc::McrOut2 | (dtr ? pc::McrDtr : 0) | (rts ? pc::McrRts : 0));
    Out(p, pc::UartMcr, p->mcr);
}

void UartGetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = false;
    if (!OperationStarts(p)) return;
    // The copy is refreshed from the chip because the flow control code flips bits in p->mcr and
    // writes the result back.
    p->mcr = In(p, pc::UartMcr);
    dtr = (p->mcr & pc::McrDtr) != 0;
    rts = (p->mcr & pc::McrRts) != 0;
}

// Works for a record whose buffers were only partly allocated, since deleting a null array does
// nothing. The caller must already have taken the port out of portTable.
void Release(CommPort* p) {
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
    if (p->slot >= FirstUartSlot && p->slot <= LastUartSlot && portTable[p->slot] == p) {
        // With the table entry empty, an interrupt that still arrives is merely acknowledged by
        // Entry and never touches the memory released below.
        portTable[p->slot] = nullptr;
        uartEntryInUse[p->slot] = false;
    }
    Release(p);
}

// The port's interrupt still pointing at one of our entries after a close would call into a
// released port's slot; make sure the vector we took is handed back.
void EnsureVectorReturned(CommPort* p) {
    // Compares before writing, so a vector that someone else has taken over in the meantime is not
    // overwritten.
    if (pc::GetIntVec(p->vector) == pc::CodeAddress(uart::entries[p->uartSlot]))
        pc::SetIntVec(p->vector, p->savedUart.vector);
}

}  // namespace

// Opens a port with the speed and format the chip already has. Failures up to the slot search need
// only Release, because nothing is published until a slot is claimed; ref stays null until the
// port is fully running.
void UartOpenAsIs(CommPort*& ref, uint8_t n, uint16_t inSize, uint16_t outSize) {
    asyncStatus = 0;
    ref = nullptr;
    if (!InRange16(inSize, MinRing, MaxRing) || !InRange16(outSize, MinRing, MaxRing)) {
        asyncStatus = AsyncBadSizes;
        return;
    }
    // The resource tables know COM1..COM8 only: any other number has no address to answer.
    if (n >= ComCount) {
        asyncStatus = AsyncNoUart;
        return;
    }
    CommPort* p = new (std::nothrow) CommPort;
    if (p == nullptr) {
        asyncStatus = AsyncNoMemory;
        return;
    }
    p->inBuf = new (std::nothrow) uint8_t[inSize];
    p->outBuf = new (std::nothrow) uint8_t[outSize];
    if (p->inBuf == nullptr || p->outBuf == nullptr) {
        Release(p);
        asyncStatus = AsyncNoMemory;
        return;
    }
    // Has to run before the table reads below, because for COM3 and COM4 it may rewrite those very
    // entries.
    uart::ApplyCom34Mode(n);
    p->base = comBase[n];
    p->vector = comVector[n];
    p->portNumber = n;
    if (!(UartPresenceTestA(p->base) && UartPresenceTestB(p->base))) {
        Release(p);
        asyncStatus = AsyncNoUart;
        return;
    }
    // Taken before the driver changes the chip or the vector; closing the port and undoing a
    // failed open both rely on it.
    SaveUart(p->base, p->savedUart);
    int slot = 0;
    for (int k = FirstUartSlot; k <= LastUartSlot; ++k) {
        // A slot must be free in both tables, because the same number picks the port record and
        // the interrupt entry. Slot 0 stands for none found.
        if (portTable[k] == nullptr && !uartEntryInUse[k]) {
            slot = k;
            break;
        }
    }
    if (slot == 0) {
        Release(p);
        asyncStatus = AsyncNoSlot;
        return;
    }
    uartEntryInUse[slot] = true;
    p->slot = p->uartSlot = uint8_t(slot);
    p->xonChar = XonDefault;
    p->xoffChar = XoffDefault;
    p->rxRing = 1;
    p->txRing = 1;
    p->txIdle = 1;
    p->thrIntOn = 0;
    p->inSize = inSize;
    p->outSize = outSize;
    // Head equal to tail can mean an empty ring or a full one; inCount and outCount tell them
    // apart. The end pointers lie one past the last byte, where Advance wraps.
    p->inHead = p->inTail = p->inBuf;
    p->inEnd = p->inBuf + inSize;
    p->outHead = p->outTail = p->outBuf;
    p->outEnd = p->outBuf + outSize;
    p->options = DefaultOptions;
    p->closeOp = UartClose;
    // Entry finds the port through this table, so it must be filled before UartActivate points the
    // vector at the entry.
    portTable[slot] = p;
    // For this class of chip the handler skips its final IER rewrite.
    p->oldUart = ClassifyUart(p->base, false) == Uart8250B;
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
    UartGetLine(p, baud, parity, dataBits, stopBits, true);
    p->lcr = 0;
    bool dtr, rts;
    UartGetModemLines(p, dtr, rts);
    // UartDeactivate masks the line named by p->irq, so it must be known before that call.
    p->irq = comIrq[n] & 15;
    UartDeactivate(p, false);
    UartActivate(p, true);
    asyncStatus = 0;
    ref = p;
}

// Takes the oldest byte and reports at most one problem with it. A returned 255 may be real data,
// so asyncStatus is what tells an empty ring from a byte.
void UartReadChar(CommPort* p, uint8_t& c) {
    if (!PortUsable(p)) {
        c = 255;
        return;
    }
    asyncStatus = 0;
    if (p->inCount == 0) {
        c = 255;
        UartReportError(p, AsyncNothing);
        asyncStatus = AsyncBareNothing;
        return;
    }
    c = *p->inTail;
    Advance(p->inTail, p->inBuf, p->inEnd);
    // No port access lies between reading the count and writing it back, so no interrupt can
    // come between them: the decrement is one indivisible step for the handler.
    p->inCount--;
    // The handler gathers line errors in p->lsr without tying them to a byte, so an error surfaces
    // at the next read. Overrun outranks parity, and parity outranks framing.
    uint16_t code = 0;
    if (p->lsr & pc::LsrOe)
        code = AsyncBareOverrun;
    else if (p->lsr & pc::LsrPe)
        code = AsyncBareParity;
    else if (p->lsr & pc::LsrFe)
        code = AsyncBareFraming;
    if (code != 0) {
        // All error bits go at once, while lostCount waits its turn: with a parity error and five
        // lost bytes, this read reports parity and the next one the loss.
        p->lsr = uint8_t(p->lsr & ~pc::LsrErrors);
    } else if (p->lostCount > 0) {
        code = AsyncBareLost;
        p->lostCount = 0;
    }
    if (code != 0) UartReportError(p, uint16_t(AsyncErrorBase + code));
    // The gap between the two counts stops the lines from flapping. With stop 80 and resume 20, a
    // byte arriving on top of 80 flips them, and the read that leaves 19 flips them back with the
    // same XOR.
    if (p->hwRxMask != 0 && p->hwRxBlocked && p->inCount < p->hwResumeAt) {
        p->mcr ^= p->hwRxMask;
        Out(p, pc::UartMcr, p->mcr);
        p->hwRxBlocked = 0;
    }
    if (p->swFlow != 0 && p->xoffSent && p->inCount < p->swResumeAt) {
        p->xoffSent = 0;
        SendByte(p, p->xonChar);
    }
}

// Queues a byte without waiting; a full ring refuses it. The kick sends the first byte directly,
// and transmit interrupts then carry the rest until the ring is empty and the handler turns them
// off.
void UartWriteChar(CommPort* p, uint8_t c) {
    if (!OperationStarts(p)) return;
    if (p->outCount < p->outSize) {
        // The handler also changes outCount and txIdle, so queueing and kicking must not be
        // interrupted.
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        *p->outHead = c;
        p->outCount++;
        Advance(p->outHead, p->outBuf, p->outEnd);
        uart::StartIfIdle(p);
        pc::PopFlags(flags);
    } else {
        UartReportError(p, AsyncNotAccepted);
    }
}

bool UartCharAvailable(CommPort* p) { return PortUsable(p) && p->inCount > 0; }

bool UartCanSend(CommPort* p) { return PortUsable(p) && p->outCount < p->outSize; }

namespace {

void UartFlushBuffers(CommPort* p, bool rx, bool tx) {
    if (!OperationStarts(p)) return;
    bool sendXon = false;
    if (rx) {
        uint16_t flags = pc::PushFlags();
        pc::Cli();
        p->inTail = p->inHead;
        p->inCount = 0;
        pc::PopFlags(flags);
        // Reads normally release the remote, but UartReadChar returns early on an empty ring.
        // After a flush the release therefore has to happen here.
        if (p->hwRxBlocked) {
            p->hwRxBlocked = 0;
            // Each call sets one line to its ready level and carries the other over from p->mcr,
            // so with both in use the second call keeps what the first one set.
            if (p->hwRxMask & pc::McrDtr)
                UartSetModemLines(p, (p->hwRxLevels & pc::McrDtr) != 0, (p->mcr & pc::McrRts) != 0);
            if (p->hwRxMask & pc::McrRts)
                UartSetModemLines(p, (p->mcr & pc::McrDtr) != 0, (p->hwRxLevels & pc::McrRts) != 0);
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
        UartWriteChar(p, p->xonChar);
        if (tx) asyncStatus = 0;
    }
}

// Looks at the nth waiting byte, 1 being the oldest, without removing it or touching the collected
// errors.
void UartPeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    c = 255;
    if (!OperationStarts(p)) return;
    // Position 0 would name the byte before the oldest one, outside the waiting data.
    if (n == 0 || n > p->inSize) {
        UartReportError(p, AsyncInvalid);
        return;
    }
    if (n > p->inCount) {
        UartReportError(p, AsyncNothing);
        asyncStatus = AsyncBareNothing;
        return;
    }
    // Wraps past the end of the ring: with size 10, the tail at offset 8 and n = 4, 8 + 4 - 1 = 11
    // gives index 1.
    size_t index = (size_t(p->inTail - p->inBuf) + n - 1) % p->inSize;
    c = p->inBuf[index];
}

// Restarts a transmitter that went idle with bytes still queued, for instance after flow control
// held it. TransmitNext checks flow control again, so a hold that still applies is respected.
void UartStartSending(CommPort* p) {
    if (!PortUsable(p)) return;
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    uart::StartIfIdle(p);
    pc::PopFlags(flags);
}

void UartSendBreak(CommPort* p) {
    if (!OperationStarts(p)) return;
    uint8_t lcr = In(p, pc::UartLcr);
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    uart::WaitLsr(p, pc::LsrThre);
    // The zero byte serves as a timer. Once it has moved to the shift register the break goes on,
    // and when the shifter is empty it comes off, so the break lasts about one character.
    // Interrupts are off so that no queued byte slips in between.
    Out(p, pc::UartThr, 0);
    uart::WaitLsr(p, pc::LsrThre);
    Out(p, pc::UartLcr, uint8_t(lcr | pc::LcrBreak));
    uart::WaitLsr(p, pc::LsrTemt);
    Out(p, pc::UartLcr, lcr);
    pc::PopFlags(flags);
}

void UartSaveState(CommPort* p, UartState& s) {
    if (!OperationStarts(p)) return;
    SaveUart(p->base, s);
}

void UartRestoreState(CommPort* p, const UartState& s) {
    if (!OperationStarts(p)) return;
    RestoreUart(p->base, s);
    p->lsr = In(p, pc::UartLsr);
    p->msr = In(p, pc::UartMsr);
    In(p, pc::UartRbr);
    In(p, pc::UartIir);
}

uint8_t UartLineStatus(CommPort* p) {
    if (!PortUsable(p)) return 0;
    p->lsr = In(p, pc::UartLsr);
    return p->lsr;
}

// Returns the handler's copy instead of reading the chip, because reading MSR clears its change
// bits.
uint8_t UartModemStatus(CommPort* p) {
    if (!PortUsable(p)) return 0;
    return p->msr;
}

// The stop count lies in 10..inSize and the resume count in 10..stop.
bool FlowCountsFit(const CommPort* p, uint16_t stopAt, uint16_t resumeAt) {
    return InRange16(stopAt, MinRing, p->inSize) && InRange16(resumeAt, MinRing, stopAt);
}

void UartSetHardwareFlow(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                         uint16_t opts) {
    if (!OperationStarts(p)) return;
    if (!enable) {
        p->hwRxMask = 0;
        p->hwTxMask = 0;
        return;
    }
    if (opts == 0) {
        UartReportError(p, AsyncInvalid);
        return;
    }
    // The counts matter only when DTR or RTS throttles the receiver; with DSR or CTS alone they
    // are not checked.
    if ((opts & (HwFlowDtr | HwFlowRts)) && !FlowCountsFit(p, stopAt, resumeAt)) {
        UartReportError(p, AsyncFlowCounts);
        return;
    }
    // The mask picks the lines to watch and the levels say which state means go. For CTS both are
    // 0x10: with MSR bit 0x10 clear, the XOR in TransmitNext is nonzero and sending is held.
    // HwFlowCtsLow leaves the level 0 and reverses that.
    p->hwTxMask = p->hwTxLevels = 0;
    if (opts & HwFlowDsr) {
        p->hwTxMask |= pc::MsrDsr;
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

// 0 is off, 1 is flowing, 2 is transmit held, 3 is receive held and 4 is both. txBlocked is 1 for
// a hardware hold and 2 for a software one, hence the exact comparison.
uint8_t UartHardwareFlowState(CommPort* p) {
    if (!PortUsable(p)) return 0;
    if (p->hwRxMask == 0 && p->hwTxMask == 0) return 0;
    bool tx = p->txBlocked == 1;
    if (p->hwRxBlocked && tx) return 4;
    if (tx) return 2;
    if (p->hwRxBlocked) return 3;
    return 1;
}

void UartSetSoftwareFlow(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                         uint16_t opts) {
    if (!OperationStarts(p)) return;
    if (!enable) {
        p->swFlow = 0;
        return;
    }
    if ((opts & SwFlowSend) && !FlowCountsFit(p, stopAt, resumeAt)) {
        UartReportError(p, AsyncFlowCounts);
        return;
    }
    // An enable whose low option byte is 0 amounts to off, since the rest of the driver takes
    // swFlow 0 as no software flow control.
    p->swFlow = uint8_t(opts & 0xFF);
    p->swStopAt = stopAt;
    p->swResumeAt = resumeAt;
    p->xoffReceived = 0;
    p->xoffSent = 0;
}

// Uses the same numbering as UartHardwareFlowState: a received XOFF holds our transmitter (2), and
// one we sent holds the remote (3).
uint8_t UartSoftwareFlowState(CommPort* p) {
    if (!PortUsable(p)) return 0;
    if (p->swFlow == 0) return 0;
    if (p->xoffSent && p->xoffReceived) return 4;
    if (p->xoffSent) return 3;
    if (p->xoffReceived) return 2;
    return 1;
}

void UartSoftwareFlowControl(CommPort* p, uint8_t xon, uint8_t xoff, bool resume) {
    if (!OperationStarts(p)) return;
    // Acts as if an XON had come in: it lifts the hold and restarts an idle transmitter.
    if (resume && p->xoffReceived) {
        p->xoffReceived = 0;
        if (p->outCount > 0) {
            uint16_t flags = pc::PushFlags();
            pc::Cli();
            uart::StartIfIdle(p);
            pc::PopFlags(flags);
        }
    }
    // An equal pair is ignored, because the handler tests for XOFF first and such a character
    // could never release the transmitter. Passing two equal values is thus a way to resume
    // without changing the characters.
    if (xon != xoff) {
        p->xonChar = xon;
        p->xoffChar = xoff;
    }
}

void UartBufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                      uint16_t& txUsed) {
    rxFree = txFree = rxUsed = txUsed = 0;
    if (!OperationStarts(p)) return;
    rxFree = uint16_t(p->inSize - p->inCount);
    txFree = uint16_t(p->outSize - p->outCount);
    rxUsed = p->inCount;
    txUsed = p->outCount;
}

}  // namespace

void UartOpen(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    UartOpenAsIs(ref, n, inSize, outSize);
    if (asyncStatus != 0) return;
    CommPort* p = ref;
    UartSetLine(p, baud, parity, dataBits, stopBits);
    if (asyncStatus != 0) {
        // The reason for the refusal is kept aside so that the caller gets it whatever the
        // clean-up does to asyncStatus. The port is silenced and its vector returned before its
        // memory goes.
        uint16_t status = asyncStatus;
        UartDeactivate(p, true);
        Abandon(ref);
        asyncStatus = status;
        return;
    }
    // Bits in ProtectedOptions keep the values the open gave them; the caller decides the rest.
    p->options = uint16_t((options & ~ProtectedOptions) | (p->options & ProtectedOptions));
    bool raise = (p->options & optRaiseOnOpen) != 0;
    UartSetModemLines(p, raise, raise);
}

// Closes in the order that keeps interrupts away from freed memory: silence the chip, hand back
// the vector, free the entry and slot, then release the record.
void UartClose(CommPort*& ref) {
    asyncStatus = 0;
    if (ref == nullptr) return;
    CommPort* p = ref;
    if (!PortIsOpen(p)) {
        // Closing a record twice would release it twice.
        ref = nullptr;
        asyncStatus = AsyncNoDevice;
        return;
    }
    UartDeactivate(p, false);
    if (p->options & optRestoreOnClose) {
        RestoreUart(p->base, p->savedUart);
    } else {
        pc::SetIntVec(p->vector, p->savedUart.vector);
        p->mcr = uint8_t(p->mcr & ~pc::McrOut2);
        Out(p, pc::UartMcr, p->mcr);
    }
    EnsureVectorReturned(p);
    // Comes after the restore so that dropping the lines wins over whatever MCR value was put
    // back.
    if (p->options & optDropOnClose) Out(p, pc::UartMcr, 0);
    In(p, pc::UartLsr);
    In(p, pc::UartMsr);
    In(p, pc::UartRbr);
    In(p, pc::UartIir);
    uartEntryInUse[p->uartSlot] = false;
    if (portTable[p->slot] == p) portTable[p->slot] = nullptr;
    ref = nullptr;
    Release(p);
    asyncStatus = 0;
}

// Designated initializers must follow the order in which PortOps declares its members.
const PortOps uartOps = {
    .Open = UartOpen,
    .OpenAsIs = UartOpenAsIs,
    .Close = UartClose,
    .SetLine = UartSetLine,
    .GetLine = UartGetLine,
    .SetModemLines = UartSetModemLines,
    .GetModemLines = UartGetModemLines,
    .ReadChar = UartReadChar,
    .PeekChar = UartPeekChar,
    .WriteChar = UartWriteChar,
    .StartSending = UartStartSending,
    .CharAvailable = UartCharAvailable,
    .CanSend = UartCanSend,
    .SendBreak = UartSendBreak,
    .Activate = UartActivate,
    .Deactivate = UartDeactivate,
    .SaveState = UartSaveState,
    .RestoreState = UartRestoreState,
    .ReportError = UartReportError,
    .LineStatus = UartLineStatus,
    .ModemStatus = UartModemStatus,
    .SetHardwareFlow = UartSetHardwareFlow,
    .HardwareFlowState = UartHardwareFlowState,
    .SetSoftwareFlow = UartSetSoftwareFlow,
    .SoftwareFlowState = UartSoftwareFlowState,
    .SoftwareFlowControl = UartSoftwareFlowControl,
    .BufferCounts = UartBufferCounts,
    .FlushBuffers = UartFlushBuffers,
    .SetUartResources = SetUartResources,
};

void UseUartDriver() { portOps = uartOps; }

}  // namespace comm
