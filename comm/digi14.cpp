// The Digiboard set.
#include "comm/digi14.h"

#include "comm/baud_codes.h"
#include "comm/int14_common.h"
#include "comm/scratch_memory.h"
#include "platform/machine/cpu.h"
#include "platform/machine/int14_functions.h"
#include "platform/machine/uart_regs.h"

namespace comm {

namespace {

namespace fn = pc::digi14;

// The local rings sit in the real-mode scratch area, one KiB per driver slot, so the driver's
// block read can be handed their address.
uint16_t RingOffset(int slot) { return uint16_t((slot - FirstDriverSlot) * DigiRingSize); }
// Driver slots map to consecutive rings: the first has offset 0, the next 1024, so no two ports
// share bytes as long as each has its own slot.
uint8_t* RingStart(int slot) { return pc::RealPtr(ScratchSegment, RingOffset(slot)); }
// The inverse of RingStart for a pointer inside a ring: a head 10 bytes into the second slot's
// ring gives 1034. It holds only for pointers into the scratch segment, because the driver is
// handed ScratchSegment as ES with it.
uint16_t OffsetOf(const uint8_t* ptr) { return uint16_t(ptr - pc::RealPtr(ScratchSegment, 0)); }

// --- the local ring ---------------------------------------------------------------------------

bool DriverHasData(CommPort* p) { return (Int14Status(p).ah() & pc::LsrDr) != 0; }

// Function 0Fh: up to want bytes at inHead. The count is taken as the driver gives it only up
// to what was asked, so a driver that overstates it cannot push inHead past the ring.
void BlockRead(CommPort* p, uint16_t want) {
    if (want == 0) return;
    pc::Registers r;
    r.ah(fn::BlockRead);
    r.es = ScratchSegment;
    r.bx = OffsetOf(p->inHead);
    r.cx = want;
    r = Int14Call(r, p);
    uint16_t got = r.ax <= want ? r.ax : want;
    p->inCount = uint16_t(p->inCount + got);
    p->inHead += got;
    if (p->inHead >= p->inEnd) p->inHead = p->inBuf;
}

// Moves what the driver holds into the free part of the ring. A block read needs one contiguous
// stretch, so free space that wraps takes two reads. With the tail at 100 and the head at 1000,
// the first read asks for 24 bytes up to the end and the second for 100 at the start.
void Fill(CommPort* p) {
    // Head and tail are equal both when the ring is full and when it is empty; only inCount tells
    // them apart. Without this test a full ring would be taken for an empty one and unread bytes
    // overwritten.
    if (p->inCount >= DigiRingSize) return;
    if (p->inHead < p->inTail) {
        if (DriverHasData(p)) BlockRead(p, uint16_t(p->inTail - p->inHead));
        return;
    }
    if (DriverHasData(p)) BlockRead(p, uint16_t(p->inEnd - p->inHead));
    // The head is back at inBuf only if the first read filled the stretch to the end. After a
    // shorter read there is a gap before the end, and going on at the start would break the byte
    // order.
    if (p->inHead == p->inBuf && p->inTail > p->inBuf && DriverHasData(p))
        BlockRead(p, uint16_t(p->inTail - p->inBuf));
}

// --- operations ------------------------------------------------------------------------------

void Digi14SetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (!OperationStarts(p)) return;
    if (parity > 2) {
        DriverReportError(p, AsyncBadArgument);
        return;
    }
    int code = BaudCode(baud != 0 ? baud : p->baud);
    if (code < 0) {
        DriverReportError(p, AsyncBadBaud);
        return;
    }
    // data - 5 and stop - 1 outside the chip's ranges would wrap to nonsense register values.
    if (dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
        DriverReportError(p, AsyncInvalid);
        return;
    }
    pc::Registers r;
    r.ah(fn::ExtendedInit);
    r.al(0x00);  // no break
    r.bh(parity);
    r.bl(uint8_t(stopBits - 1));
    r.ch(uint8_t(dataBits - 5));
    r.cl(uint8_t(code));
    r = Int14Call(r, p);
    if (r.ah() == fn::Refused) {
        DriverReportError(p, AsyncDigiFailed);
        return;
    }
    p->lsr = r.ah();
    p->msr = r.al();
    KeepLineSettings(p, baud, parity, dataBits, stopBits);
}

void Digi14Open(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
                uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    if (!OpenThenSetLine(ref, Digi14OpenAsIs, Digi14SetLine, n, baud, parity, dataBits, stopBits,
                         inSize, outSize))
        return;
    TakeOpenOptions(ref, options);
    if (ref->options & optDigiClearFlow) {
        pc::Registers r;
        r.ah(fn::FlowControl);
        r.bx = 0;  // all flow control off
        Int14Call(r, ref);
    }
}

// Turns the driver's speed code back into a baud rate, with the same numbering as BaudCode for the
// codes listed. Any other code gives 0, which Digi14GetLine takes as "keep the recorded speed".
constexpr int32_t DigiBaud(uint8_t code) {
    switch (code) {
        case 2: return 300;
        case 3: return 600;
        case 4: return 1200;
        case 5: return 2400;
        case 6: return 4800;
        case 7: return 9600;
        case 8: return 19200;
        case 9: return 38400;
        case 10: return 57600;
        case 12: return 115200;
        default: return 0;
    }
}

void Digi14GetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                   uint8_t& stopBits, bool fromHardware) {
    if (!OperationStarts(p)) return;
    if (fromHardware) {
        pc::Registers r = Int14Call(fn::LineSettings, p);
        if (r.ah() == fn::Refused) {
            DriverReportError(p, AsyncDigiFailed);
        } else {
            if (r.bh() <= 2) p->parity = r.bh();
            // Only values a UART can have are taken; others would wrap past the field's range.
            if (r.bl() <= 1) p->stopBits = uint8_t(r.bl() + 1);
            if (r.ch() <= 3) p->dataBits = uint8_t(r.ch() + 5);
            if (int32_t b = DigiBaud(r.cl()); b != 0) p->baud = b;
        }
    }
    KeptLineSettings(p, baud, parity, dataBits, stopBits);
}

void Digi14SetModemLines(CommPort* p, bool dtr, bool rts) {
    if (!OperationStarts(p)) return;
    pc::Registers r;
    r.ah(fn::ModemControl);
    r.al(fn::ModemWrite);
    r.bl(uint8_t((dtr ? fn::ModemDtr : 0) | (rts ? fn::ModemRts : 0)));
    Int14Call(r, p);
    p->mcr = r.bl();
}

void Digi14GetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = false;
    if (!OperationStarts(p)) return;
    pc::Registers r = Int14Call(fn::ModemControl, p, fn::ModemRead);
    dtr = (r.bl() & fn::ModemDtr) != 0;
    rts = (r.bl() & fn::ModemRts) != 0;
}

// Looks at the n-th waiting byte, counted from 1, without taking it: Fill may move the head, but
// the tail stays. The driver is asked only when the ring holds fewer than n bytes, and n cannot
// exceed the ring, since no byte further on could be held locally.
void Digi14PeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    c = 255;
    if (!OperationStarts(p)) return;
    if (n == 0 || n > DigiRingSize) {
        DriverReportError(p, AsyncInvalid);
        return;
    }
    if (p->inCount < n) Fill(p);
    if (p->inCount < n) {
        DriverReportError(p, AsyncNothing);
        return;
    }
    // The position wraps with the ring: with the tail at offset 1022 and n = 4, 1025 mod 1024
    // gives index 1.
    size_t index = (size_t(p->inTail - p->inBuf) + n - 1) % DigiRingSize;
    c = p->inBuf[index];
}

bool Digi14CharAvailable(CommPort* p) {
    if (!PortUsable(p)) return false;
    // Bytes already in the local ring no longer show in the driver's status, so both places have
    // to be asked.
    return DriverHasData(p) || p->inCount > 0;
}

bool Digi14CanSend(CommPort* p) {
    if (!PortUsable(p)) return false;
    return (Int14Status(p).ah() & pc::LsrTemt) != 0;
}

void Digi14SendBreak(CommPort* p) {
    if (!OperationStarts(p)) return;
    Int14Call(fn::SendBreak, p, 0x00);
}

bool SetLevels(CommPort* p, uint16_t stopAt, uint16_t resumeAt) {
    pc::Registers r;
    r.ah(fn::FlowLevels);
    r.al(fn::LevelStop);
    r.bx = stopAt;
    r = Int14Call(r, p);
    if (r.ah() == fn::Refused) return false;
    r = pc::Registers();
    r.ah(fn::FlowLevels);
    r.al(fn::LevelResume);
    r.bx = resumeAt;
    r = Int14Call(r, p);
    return r.ah() != fn::Refused;
}

bool LineControl(CommPort* p, uint8_t bh, uint8_t bl) {
    pc::Registers r;
    r.ah(fn::FlowControl);
    r.bh(bh);
    r.bl(bl);
    r = Int14Call(r, p);
    return r.ah() != fn::Refused;
}

void Digi14SetHardwareFlow(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                           uint16_t opts) {
    if (!OperationStarts(p)) return;
    if (!enable) {
        if (!LineControl(p, 0, 0)) {
            DriverReportError(p, AsyncDigiFailed);
            return;
        }
        SetHardwareFlowFlag(p, false);
        return;
    }
    constexpr uint16_t Inverted = HwFlowDtrLow | HwFlowRtsLow | HwFlowDsrLow | HwFlowCtsLow;
    if ((opts & Inverted) != 0 || !(resumeAt < stopAt && stopAt < p->inSize)) {
        DriverReportError(p, AsyncInvalid);
        return;
    }
    uint8_t bl = uint8_t(
        ((opts & HwFlowDtr) ? fn::FlowHoldDtr : 0) | ((opts & HwFlowRts) ? fn::FlowHoldRts : 0) |
        ((opts & HwFlowDsr) ? fn::FlowGateDsr : 0) | ((opts & HwFlowCts) ? fn::FlowGateCts : 0));
    if (!SetLevels(p, stopAt, resumeAt) || !LineControl(p, 0x00, bl)) {
        DriverReportError(p, AsyncDigiFailed);
        return;
    }
    SetHardwareFlowFlag(p, true);
    p->swFlow = 0;
}

void Digi14SetSoftwareFlow(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                           uint16_t opts) {
    if (!OperationStarts(p)) return;
    if (!enable) {
        if (!LineControl(p, 0, 0)) DriverReportError(p, AsyncDigiFailed);
        p->swFlow = 0;
        return;
    }
    if (opts & SwFlowSend) {
        if (!(resumeAt < stopAt && stopAt < p->inSize && stopAt < p->outSize)) {
            DriverReportError(p, AsyncInvalid);
            return;
        }
        if (!SetLevels(p, stopAt, resumeAt)) {
            DriverReportError(p, AsyncDigiFailed);
            p->swFlow = 0;
            return;
        }
    }
    uint8_t bh = uint8_t(((opts & SwFlowObey) ? fn::FlowObeyXoff : 0) |
                         ((opts & SwFlowSend) ? fn::FlowSendXoff : 0));
    if (!LineControl(p, bh, 0x00)) {
        DriverReportError(p, AsyncDigiFailed);
        p->swFlow = 0;
        return;
    }
    p->swFlow = uint8_t(opts & 0xFF);
    SetHardwareFlowFlag(p, false);
}

void Digi14SoftwareFlowControl(CommPort* p, uint8_t xon, uint8_t xoff, bool resume) {
    if (!OperationStarts(p)) return;
    if (resume) Int14Call(fn::ResumeTransmit, p, fn::ResumeNow);
    if (xon != xoff) {
        pc::Registers r;
        r.ah(fn::FlowControl);
        r.bh(fn::FlowSendXoff);
        r.cl(xon);
        r.ch(xoff);
        r = Int14Call(r, p);
        if (r.ah() == fn::Refused) {
            DriverReportError(p, AsyncDigiFailed);
            return;
        }
        p->xonChar = xon;
        p->xoffChar = xoff;
    }
}

void Digi14BufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                        uint16_t& txUsed) {
    if (!BufferCountsStart(p, rxFree, txFree, rxUsed, txUsed)) return;
    pc::Registers r = Int14Call(fn::ReceiveCount, p);
    if (r.dh() == fn::Refused) {
        DriverReportError(p, AsyncDigiFailed);
        return;
    }
    // Bytes already moved into the local ring are still waiting for the reader; leaving them
    // out would show 0 waiting while CharAvailable says otherwise.
    uint32_t used = uint32_t(r.ax) + p->inCount;
    rxUsed = used > 0xFFFF ? 0xFFFF : uint16_t(used);
    rxFree = p->inSize > rxUsed ? uint16_t(p->inSize - rxUsed) : 0;
    r = Int14Call(fn::TransmitFree, p);
    if (r.dh() == fn::Refused) {
        DriverReportError(p, AsyncDigiFailed);
        return;
    }
    txFree = r.ax;
    txUsed = p->outSize > txFree ? uint16_t(p->outSize - txFree) : 0;
}

void Digi14FlushBuffers(CommPort* p, bool rx, bool tx) {
    if (!OperationStarts(p)) return;
    if (rx) {
        pc::Registers r = Int14Call(fn::PurgeInput, p);
        p->inHead = p->inTail = p->inBuf;
        p->inCount = 0;
        if (r.ah() == fn::Refused) DriverReportError(p, AsyncDigiFailed);
    }
    if (tx) {
        pc::Registers r = Int14Call(fn::PurgeOutput, p);
        if (r.ah() == fn::Refused) DriverReportError(p, AsyncDigiFailed);
    }
}

void Digi14SetUartResources(uint8_t, uint16_t, uint8_t, uint8_t) {}

}  // namespace

void Digi14OpenAsIs(CommPort*& ref, uint8_t n, uint16_t, uint16_t) {
    asyncStatus = 0;
    ref = nullptr;
    pc::Registers r;
    r.ah(fn::OpenClose);
    r.al(fn::PortOpen);
    r.cx = 0x00FF;  // as it is when no driver answered
    r.dx = n;
    pc::Intr(pc::SerialVector, r);
    if (r.cx == 0x00FF) {
        asyncStatus = AsyncNotServed;
        return;
    }
    if (r.ah() == fn::Refused) {
        asyncStatus = AsyncDigiRefused;
        return;
    }
    CommPort* p = NewDriverPort(n, DigiOptions, Digi14Close);
    if (p == nullptr) return;
    int slot = p->slot;

    r = pc::Registers();
    r.ah(fn::BufferSize);
    r.al(fn::SizeTransmit);
    r.bx = 0;
    r = Int14Call(r, p);
    if (r.dh() != fn::Refused) p->outSize = r.bx;
    r = pc::Registers();
    r.ah(fn::BufferSize);
    r.al(fn::SizeReceive);
    r.bx = 0;
    r = Int14Call(r, p);
    if (r.dh() != fn::Refused) p->inSize = r.bx;

    p->inBuf = p->inHead = p->inTail = RingStart(slot);
    p->inEnd = p->inBuf + DigiRingSize;
    p->inCount = 0;

    // Function 20h switches a per-port mode of the driver that nothing here relies on. Its
    // flag follows option bit 0x8000, which every Digi14 port is opened without, so AL is 0:
    // the port keeps the driver's default mode, the one its other functions are described in.
    r = pc::Registers();
    r.ah(fn::ModeFlag);
    r.al((p->options & optDigiFlag20) ? 1 : 0);
    Int14Call(r, p);
    asyncStatus = 0;
    ref = p;
}

void Digi14Close(CommPort*& ref) {
    // The local ring is scratch memory of its slot, not the record's: nothing more to free.
    if (DriverCloseWanted(ref)) ReleaseDriverPort(ref);
}

void Digi14WriteChar(CommPort* p, uint8_t c) {
    if (!OperationStarts(p)) return;
    pc::Registers r = Int14Call(fn::Send, p, c);
    if (r.ah() == fn::Refused)
        DriverReportError(p, AsyncDigiFailed);
    else if (r.ah() & fn::SendNotQueued)
        DriverReportError(p, AsyncNotAccepted);
}

void Digi14ReadChar(CommPort* p, uint8_t& c) {
    if (!OperationStarts(p)) return;
    if (p->inCount == 0) {
        // An empty ring starts again at its beginning, so a block read gets the whole ring.
        p->inHead = p->inTail = p->inBuf;
        // One block read can serve up to 1024 later calls, which then take their bytes from the
        // ring without asking the driver.
        if (DriverHasData(p)) Fill(p);
    }
    if (p->inCount > 0) {
        c = *p->inTail;
        if (++p->inTail >= p->inEnd) p->inTail = p->inBuf;
        p->inCount--;
        // Taking a byte from the ring is work: the block read noted activity once for the whole
        // ring, and the keyboard checks between these reads must not add up to idle waits.
        pc::NoteActivity();
    } else {
        // Nothing was waiting, and c keeps the value the caller passed in, so the reported status
        // is the only sign of it.
        DriverReportError(p, AsyncNothing);
    }
}

// The Digiboard set: the base set with the driver's own slots, a break and XON/XOFF characters of its own among them.
constexpr PortOps Digi14SetOps() {
    PortOps ops = Int14BaseOps();
    ops.Open = Digi14Open;
    ops.OpenAsIs = Digi14OpenAsIs;
    ops.Close = Digi14Close;
    ops.SetLine = Digi14SetLine;
    ops.GetLine = Digi14GetLine;
    ops.SetModemLines = Digi14SetModemLines;
    ops.GetModemLines = Digi14GetModemLines;
    ops.ReadChar = Digi14ReadChar;
    ops.PeekChar = Digi14PeekChar;
    ops.WriteChar = Digi14WriteChar;
    ops.CharAvailable = Digi14CharAvailable;
    ops.CanSend = Digi14CanSend;
    ops.SendBreak = Digi14SendBreak;
    ops.SetHardwareFlow = Digi14SetHardwareFlow;
    ops.SetSoftwareFlow = Digi14SetSoftwareFlow;
    ops.SoftwareFlowControl = Digi14SoftwareFlowControl;
    ops.BufferCounts = Digi14BufferCounts;
    ops.FlushBuffers = Digi14FlushBuffers;
    ops.SetUartResources = Digi14SetUartResources;
    return ops;
}

constinit const PortOps digi14Ops = Digi14SetOps();

void UseDigi14Driver() { UseKeepingStartSending(digi14Ops); }

}  // namespace comm
