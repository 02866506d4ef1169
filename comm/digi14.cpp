// The Digiboard set.
#include "comm/digi14.h"

#include "comm/fossil.h"
#include "comm/int14_common.h"
#include "platform/machine/cpu.h"
#include "platform/machine/uart_regs.h"

namespace comm {

namespace {

// The local rings sit in the real-mode scratch area, one KiB per driver slot, so the driver's
// block read can be handed their address.
uint16_t RingOffset(int slot) { return uint16_t((slot - firstDriverSlot) * digiRingSize); }
uint8_t* RingStart(int slot) { return pc::RealPtr(scratchSegment, RingOffset(slot)); }
uint16_t OffsetOf(const uint8_t* ptr) {
    return uint16_t(ptr - pc::RealPtr(scratchSegment, 0));
}

// --- the local ring ---------------------------------------------------------------------------

bool DriverHasData(CommPort* p) { return (Int14Status(p).ah() & pc::LsrDr) != 0; }

// Function 0Fh: up to want bytes at inHead. The count is taken as the driver gives it only up
// to what was asked, so a driver that overstates it cannot push inHead past the ring.
void BlockRead(CommPort* p, uint16_t want) {
    if (want == 0) return;
    pc::Registers r;
    r.ah(0x0F);
    r.es = scratchSegment;
    r.bx = OffsetOf(p->inHead);
    r.cx = want;
    r = Int14Call(r, p);
    uint16_t got = r.ax <= want ? r.ax : want;
    p->inCount = uint16_t(p->inCount + got);
    p->inHead += got;
    if (p->inHead >= p->inEnd) p->inHead = p->inBuf;
}

void Fill(CommPort* p) {
    if (p->inCount >= digiRingSize) return;
    if (p->inHead < p->inTail) {
        if (DriverHasData(p)) BlockRead(p, uint16_t(p->inTail - p->inHead));
        return;
    }
    if (DriverHasData(p)) BlockRead(p, uint16_t(p->inEnd - p->inHead));
    if (p->inHead == p->inBuf && p->inTail > p->inBuf && DriverHasData(p))
        BlockRead(p, uint16_t(p->inTail - p->inBuf));
}

// --- operations ------------------------------------------------------------------------------

void SetLineImpl(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    asyncStatus = 0;
    if (parity > 2) {
        Int14ReportError(p, asyncBadArgument);
        return;
    }
    int code = BaudCode(baud != 0 ? baud : p->baud);
    if (code < 0) {
        Int14ReportError(p, asyncBadBaud);
        return;
    }
    // data - 5 and stop - 1 outside the chip's ranges would wrap to nonsense register values.
    if (dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
        Int14ReportError(p, asyncInvalid);
        return;
    }
    pc::Registers r;
    r.ah(0x04);
    r.al(0x00);
    r.bh(parity);
    r.bl(uint8_t(stopBits - 1));
    r.ch(uint8_t(dataBits - 5));
    r.cl(uint8_t(code));
    r = Int14Call(r, p);
    if (r.ah() == 0xFF) {
        Int14ReportError(p, asyncDigiFailed);
        return;
    }
    p->lsr = r.ah();
    p->msr = r.al();
    KeepLineSettings(p, baud, parity, dataBits, stopBits);
}

void OpOpen(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
            uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    if (!OpenThenSetLine(ref, Digi14OpenAsIs, SetLineImpl, n, baud, parity, dataBits, stopBits,
                         inSize, outSize))
        return;
    TakeOpenOptions(ref, options);
    if (ref->options & optDigiClearFlow) {
        pc::Registers r;
        r.ah(0x1E);
        r.bx = 0;
        Int14Call(r, ref);
    }
}

void OpSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (PortUsable(p)) SetLineImpl(p, baud, parity, dataBits, stopBits);
}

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

void OpGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
               bool fromHardware) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (fromHardware) {
        pc::Registers r = Int14Call(0x0C, p);
        if (r.ah() == 0xFF) {
            Int14ReportError(p, asyncDigiFailed);
        } else {
            if (r.bh() <= 2) p->parity = r.bh();
            // Only values a UART can have are taken; others would wrap past the field's range.
            if (r.bl() <= 1) p->stopBits = uint8_t(r.bl() + 1);
            if (r.ch() <= 3) p->dataBits = uint8_t(r.ch() + 5);
            if (int32_t b = DigiBaud(r.cl()); b != 0) p->baud = b;
        }
    }
    baud = p->baud;
    parity = p->parity;
    dataBits = p->dataBits;
    stopBits = p->stopBits;
}

void OpSetModemLines(CommPort* p, bool dtr, bool rts) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    pc::Registers r;
    r.ah(0x05);
    r.al(0x01);
    r.bl(uint8_t((dtr ? 1 : 0) + 2 * (rts ? 1 : 0)));
    Int14Call(r, p);
    p->mcr = r.bl();
}

void OpGetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = false;
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    pc::Registers r = Int14Call(0x05, p, 0x00);
    dtr = (r.bl() & 0x01) != 0;
    rts = (r.bl() & 0x02) != 0;
}

void OpPeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    c = 255;
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (n == 0 || n > digiRingSize) {
        Int14ReportError(p, asyncInvalid);
        return;
    }
    if (p->inCount < n) Fill(p);
    if (p->inCount < n) {
        Int14ReportError(p, asyncNothing);
        return;
    }
    size_t index = (size_t(p->inTail - p->inBuf) + n - 1) % digiRingSize;
    c = p->inBuf[index];
}

bool OpCharAvailable(CommPort* p) {
    if (!PortUsable(p)) return false;
    return DriverHasData(p) || p->inCount > 0;
}

bool OpCanSend(CommPort* p) {
    if (!PortUsable(p)) return false;
    return (Int14Status(p).ah() & pc::LsrTemt) != 0;
}

void OpSendBreak(CommPort* p) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    Int14Call(0x07, p, 0x00);
}

bool SetLevels(CommPort* p, uint16_t stopAt, uint16_t resumeAt) {
    pc::Registers r;
    r.ah(0x1C);
    r.al(0x02);
    r.bx = stopAt;
    r = Int14Call(r, p);
    if (r.ah() == 0xFF) return false;
    r = pc::Registers();
    r.ah(0x1C);
    r.al(0x01);
    r.bx = resumeAt;
    r = Int14Call(r, p);
    return r.ah() != 0xFF;
}

bool LineControl(CommPort* p, uint8_t bh, uint8_t bl) {
    pc::Registers r;
    r.ah(0x1E);
    r.bh(bh);
    r.bl(bl);
    r = Int14Call(r, p);
    return r.ah() != 0xFF;
}

void OpSetHardwareFlow(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                       uint16_t opts) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (!enable) {
        if (!LineControl(p, 0, 0)) {
            Int14ReportError(p, asyncDigiFailed);
            return;
        }
        SetHardwareFlowFlag(p, false);
        return;
    }
    constexpr uint16_t inverted = HwFlowDtrLow | HwFlowRtsLow | HwFlowDsrLow | HwFlowCtsLow;
    if ((opts & inverted) != 0 || !(resumeAt < stopAt && stopAt < p->inSize)) {
        Int14ReportError(p, asyncInvalid);
        return;
    }
    uint8_t bl = uint8_t(((opts & HwFlowDtr) ? 0x01 : 0) | ((opts & HwFlowRts) ? 0x02 : 0) |
                         ((opts & HwFlowDsr) ? 0x20 : 0) | ((opts & HwFlowCts) ? 0x10 : 0));
    if (!SetLevels(p, stopAt, resumeAt) || !LineControl(p, 0x00, bl)) {
        Int14ReportError(p, asyncDigiFailed);
        return;
    }
    SetHardwareFlowFlag(p, true);
    p->swFlow = 0;
}

void OpSetSoftwareFlow(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                       uint16_t opts) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (!enable) {
        if (!LineControl(p, 0, 0)) Int14ReportError(p, asyncDigiFailed);
        p->swFlow = 0;
        return;
    }
    if (opts & SwFlowSend) {
        if (!(resumeAt < stopAt && stopAt < p->inSize && stopAt < p->outSize)) {
            Int14ReportError(p, asyncInvalid);
            return;
        }
        if (!SetLevels(p, stopAt, resumeAt)) {
            Int14ReportError(p, asyncDigiFailed);
            p->swFlow = 0;
            return;
        }
    }
    uint8_t bh = uint8_t(((opts & SwFlowObey) ? 0x01 : 0) | ((opts & SwFlowSend) ? 0x02 : 0));
    if (!LineControl(p, bh, 0x00)) {
        Int14ReportError(p, asyncDigiFailed);
        p->swFlow = 0;
        return;
    }
    p->swFlow = uint8_t(opts & 0xFF);
    SetHardwareFlowFlag(p, false);
}

void OpSoftwareFlowControl(CommPort* p, uint8_t xon, uint8_t xoff, bool resume) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (resume) Int14Call(0x17, p, 0x01);
    if (xon != xoff) {
        pc::Registers r;
        r.ah(0x1E);
        r.bh(0x02);
        r.cl(xon);
        r.ch(xoff);
        r = Int14Call(r, p);
        if (r.ah() == 0xFF) {
            Int14ReportError(p, asyncDigiFailed);
            return;
        }
        p->xonChar = xon;
        p->xoffChar = xoff;
    }
}

void OpBufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                    uint16_t& txUsed) {
    rxFree = txFree = rxUsed = txUsed = 0;
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    pc::Registers r = Int14Call(0x0A, p);
    if (r.dh() == 0xFF) {
        Int14ReportError(p, asyncDigiFailed);
        return;
    }
    // Bytes already moved into the local ring are still waiting for the reader; leaving them
    // out would show 0 waiting while CharAvailable says otherwise.
    uint32_t used = uint32_t(r.ax) + p->inCount;
    rxUsed = used > 0xFFFF ? 0xFFFF : uint16_t(used);
    rxFree = p->inSize > rxUsed ? uint16_t(p->inSize - rxUsed) : 0;
    r = Int14Call(0x12, p);
    if (r.dh() == 0xFF) {
        Int14ReportError(p, asyncDigiFailed);
        return;
    }
    txFree = r.ax;
    txUsed = p->outSize > txFree ? uint16_t(p->outSize - txFree) : 0;
}

void OpFlushBuffers(CommPort* p, bool rx, bool tx) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (rx) {
        pc::Registers r = Int14Call(0x10, p);
        p->inHead = p->inTail = p->inBuf;
        p->inCount = 0;
        if (r.ah() == 0xFF) Int14ReportError(p, asyncDigiFailed);
    }
    if (tx) {
        pc::Registers r = Int14Call(0x11, p);
        if (r.ah() == 0xFF) Int14ReportError(p, asyncDigiFailed);
    }
}

void OpSetUartResources(uint8_t, uint16_t, uint8_t, uint8_t) {}

}  // namespace

void Digi14OpenAsIs(CommPort*& ref, uint8_t n, uint16_t, uint16_t) {
    asyncStatus = 0;
    ref = nullptr;
    pc::Registers r;
    r.ah(0x06);
    r.al(0x01);
    r.cx = 0x00FF;
    r.dx = n;
    pc::Intr(0x14, r);
    if (r.cx == 0x00FF) {
        asyncStatus = asyncNotServed;
        return;
    }
    if (r.ah() == 0xFF) {
        asyncStatus = asyncDigiRefused;
        return;
    }
    CommPort* p = NewDriverPort(n, digiOptions, Digi14Close);
    if (p == nullptr) return;
    int slot = p->slot;

    r = pc::Registers();
    r.ah(0x1B);
    r.al(0x00);
    r.bx = 0;
    r = Int14Call(r, p);
    if (r.dh() != 0xFF) p->outSize = r.bx;
    r = pc::Registers();
    r.ah(0x1B);
    r.al(0x01);
    r.bx = 0;
    r = Int14Call(r, p);
    if (r.dh() != 0xFF) p->inSize = r.bx;

    p->inBuf = p->inHead = p->inTail = RingStart(slot);
    p->inEnd = p->inBuf + digiRingSize;
    p->inCount = 0;

    // Function 20h switches a per-port mode of the driver that nothing here relies on. Its
    // flag follows option bit 0x8000, which every Digi14 port is opened without, so AL is 0:
    // the port keeps the driver's default mode, the one its other functions are described in.
    r = pc::Registers();
    r.ah(0x20);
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
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    pc::Registers r = Int14Call(0x01, p, c);
    if (r.ah() == 0xFF)
        Int14ReportError(p, asyncDigiFailed);
    else if (r.ah() & 0x80)
        Int14ReportError(p, asyncNotAccepted);
}

void Digi14ReadChar(CommPort* p, uint8_t& c) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (p->inCount == 0) {
        // An empty ring starts again at its beginning, so a block read gets the whole ring.
        p->inHead = p->inTail = p->inBuf;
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
        Int14ReportError(p, asyncNothing);
    }
}

const PortOps digi14Ops = {
    OpOpen,
    Digi14OpenAsIs,
    Digi14Close,
    OpSetLine,
    OpGetLine,
    OpSetModemLines,
    OpGetModemLines,
    Digi14ReadChar,
    OpPeekChar,
    Digi14WriteChar,
    Int14StartSending,
    OpCharAvailable,
    OpCanSend,
    OpSendBreak,
    Int14NothingFlag,
    Int14NothingFlag,
    Int14NothingSave,
    Int14NothingRestore,
    Int14ReportError,
    Int14LineStatus,
    Int14ModemStatus,
    OpSetHardwareFlow,
    Int14HardwareFlowState,
    OpSetSoftwareFlow,
    Int14SoftwareFlowState,
    OpSoftwareFlowControl,
    OpBufferCounts,
    OpFlushBuffers,
    OpSetUartResources,
};

void UseDigi14Driver() {
    auto keep = portOps.StartSending;
    portOps = digi14Ops;
    portOps.StartSending = keep;
}

}  // namespace comm
