// The FOSSIL driver set.
#include "comm/fossil.h"

#include <new>

#include "platform/machine/cpu.h"

namespace comm {

namespace {

// baud div 10 for each code of the table.
constexpr int32_t baudTenths[18] = {11,   15,   30,   60,    120, 240, 480, 960, 1920,
                                    3840, 5760, 7680, 11520, 5,   7,   13,  20,  180};

// The FOSSIL's own speed field (function 1Bh offset 12h, bits 7..5).
constexpr int32_t fossilSpeed[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

constexpr uint16_t infoSize = 21;

bool Usable(CommPort* p) {
    if (PortIsOpen(p)) return true;
    asyncStatus = asyncNoDevice;
    return false;
}

void Report(CommPort*, uint16_t code) { asyncStatus = code; }

pc::Registers Call(uint8_t function, const CommPort* p, uint8_t al = 0) {
    pc::Registers r;
    r.ah(function);
    r.al(al);
    r.dx = p->portNumber;
    pc::Intr(0x14, r);
    return r;
}

// Function 03h; the status word is kept in the port's copies.
pc::Registers Status(CommPort* p) {
    pc::Registers r = Call(0x03, p);
    p->lsr = r.ah();
    p->msr = r.al();
    return r;
}

// Function 1Bh into the scratch block, which is first filled with FFh so that a driver that
// copies nothing leaves recognisable values.
const uint8_t* DriverInfo(const CommPort* p) {
    uint8_t* block = pc::RealPtr(scratchSegment, fossilInfoOffset);
    for (uint16_t i = 0; i < infoSize; ++i) block[i] = 0xFF;
    pc::Registers r;
    r.ah(0x1B);
    r.cx = infoSize;
    r.es = scratchSegment;
    r.di = fossilInfoOffset;
    r.dx = p->portNumber;
    pc::Intr(0x14, r);
    return block;
}

uint16_t Word(const uint8_t* b, int off) { return uint16_t(b[off] | (b[off + 1] << 8)); }

// The hardware flag of FOSSIL flow control is kept as the CTS/RTS pair it stands for.
bool HardwareFlowOn(const CommPort* p) { return p->hwTxMask != 0; }
void SetHardwareFlag(CommPort* p, bool on) {
    p->hwTxMask = on ? 0x10 : 0;  // CTS
    p->hwTxLevels = p->hwTxMask;
    p->hwRxMask = on ? 0x02 : 0;  // RTS
    p->hwRxLevels = p->hwRxMask;
}

void FlowControl(CommPort* p, uint8_t al) { Call(0x0F, p, al); }

// --- operations ------------------------------------------------------------------------------

void GetLineImpl(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware) {
    asyncStatus = 0;
    if (!fromHardware) {
        baud = p->baud;
        parity = p->parity;
        dataBits = p->dataBits;
        stopBits = p->stopBits;
        return;
    }
    const uint8_t* info = DriverInfo(p);
    baud = fossilSpeed[(info[18] >> 5) & 7];
    parity = 0;
    dataBits = 8;
    stopBits = 1;
}

void Release(CommPort*& ref) {
    CommPort* p = ref;
    ref = nullptr;
    if (p == nullptr) return;
    if (p->slot >= firstDriverSlot && p->slot <= lastDriverSlot && portTable[p->slot] == p)
        portTable[p->slot] = nullptr;
    delete p;
}

void SetLineImpl(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    asyncStatus = 0;
    int code = BaudCode(baud != 0 ? baud : p->baud);
    if (code < 0) {
        Report(p, asyncBadBaud);
        return;
    }
    uint8_t parityBits;
    switch (parity) {
        case 0: parityBits = 0; break;
        case 1: parityBits = 1; break;
        case 2: parityBits = 3; break;
        default: Report(p, asyncBadParity); return;
    }
    // Outside these the byte would carry bits of its neighbours.
    if (dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
        Report(p, asyncInvalid);
        return;
    }
    pc::Registers r;
    r.al(LineInitByte(code, parityBits, dataBits, stopBits));
    r.ah(0x00);
    r.dx = uint16_t(p->portNumber & 7);
    uint16_t before = r.ax;
    pc::Intr(0x14, r);
    if (r.ax == before) {
        Report(p, asyncNotServed);
        return;
    }
    if (baud != 0) p->baud = baud;
    p->parity = parity;
    p->dataBits = dataBits;
    p->stopBits = stopBits;
}

void OpOpen(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
            uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    FossilOpenAsIs(ref, n, inSize, outSize);
    if (asyncStatus != 0) return;
    SetLineImpl(ref, baud, parity, dataBits, stopBits);
    if (asyncStatus != 0) {
        uint16_t status = asyncStatus;
        Release(ref);
        asyncStatus = status;
        return;
    }
    ref->options = uint16_t((options & ~protectedOptions) | (ref->options & protectedOptions));
}

void OpSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (Usable(p)) SetLineImpl(p, baud, parity, dataBits, stopBits);
}

void OpGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
               bool fromHardware) {
    if (Usable(p)) GetLineImpl(p, baud, parity, dataBits, stopBits, fromHardware);
}

void OpSetModemLines(CommPort* p, bool dtr, bool rts) {
    if (!Usable(p)) return;
    asyncStatus = 0;
    Call(0x06, p, dtr ? 1 : 0);
    // The driver has no RTS control of its own; the copy remembers what was asked.
    p->mcr = uint8_t((p->mcr & ~0x03) | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

void OpGetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = true;
    if (!Usable(p)) return;
    Report(p, asyncUnsupported);
}

bool OpCharAvailable(CommPort* p) {
    if (!Usable(p)) return false;
    return (Status(p).ah() & 0x01) != 0;
}

void OpPeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    c = 255;
    if (!Usable(p)) return;
    asyncStatus = 0;
    if (n != 1) {
        Report(p, asyncInvalid);
        return;
    }
    pc::Registers r = Call(0x0C, p);
    if (r.ah() == 0xFF)
        Report(p, asyncNothing);
    else
        c = r.al();
}

bool OpCanSend(CommPort* p) {
    if (!Usable(p)) return false;
    return (Status(p).ah() & 0x20) != 0;
}

void OpStartSending(CommPort* p) {
    if (Usable(p)) asyncStatus = 0;
}

void OpUnsupported(CommPort* p) {
    if (Usable(p)) Report(p, asyncUnsupported);
}

void OpNothingFlag(CommPort*, bool) {}
void OpNothingSave(CommPort*, UartState&) {}
void OpNothingRestore(CommPort*, const UartState&) {}

uint8_t OpLineStatus(CommPort* p) {
    if (!Usable(p)) return 0;
    return Status(p).ah();
}

uint8_t OpModemStatus(CommPort* p) {
    if (!Usable(p)) return 0;
    return Status(p).al();
}

void OpSetHardwareFlow(CommPort* p, bool enable, uint16_t, uint16_t, uint16_t opts) {
    if (!Usable(p)) return;
    asyncStatus = 0;
    uint8_t soft = uint8_t(((p->swFlow & 0x02) ? 0x01 : 0) | ((p->swFlow & 0x01) ? 0x08 : 0));
    if (enable) {
        if ((opts & 0x02) == 0 || (opts & 0x08) == 0) {
            Report(p, asyncBadArgument);
            return;
        }
        FlowControl(p, uint8_t(0x02 | soft));
        SetHardwareFlag(p, true);
    } else {
        FlowControl(p, soft);
        SetHardwareFlag(p, false);
    }
}

uint8_t OpHardwareFlowState(CommPort* p) {
    if (!Usable(p)) return 0;
    return HardwareFlowOn(p) ? 1 : 0;
}

void OpSetSoftwareFlow(CommPort* p, bool enable, uint16_t, uint16_t, uint16_t opts) {
    if (!Usable(p)) return;
    asyncStatus = 0;
    uint8_t hard = HardwareFlowOn(p) ? 0x02 : 0;
    if (enable) {
        FlowControl(p, uint8_t(((opts & 0x02) ? 0x01 : 0) | ((opts & 0x01) ? 0x08 : 0) | hard));
        p->swFlow = uint8_t(opts & 0xFF);
    } else {
        FlowControl(p, hard);
        p->swFlow = 0;
    }
}

uint8_t OpSoftwareFlowState(CommPort* p) {
    if (!Usable(p)) return 0;
    return p->swFlow != 0 ? 1 : 0;
}

void OpSoftwareFlowControl(CommPort* p, uint8_t, uint8_t, bool) { OpUnsupported(p); }

void OpBufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                    uint16_t& txUsed) {
    rxFree = txFree = rxUsed = txUsed = 0;
    if (!Usable(p)) return;
    asyncStatus = 0;
    const uint8_t* info = DriverInfo(p);
    uint16_t inSize = Word(info, 8), inFree = Word(info, 10);
    uint16_t outSize = Word(info, 12), outFree = Word(info, 14);
    rxFree = inFree;
    // A driver that reports more free than its size would give a used count near 65535.
    rxUsed = inSize >= inFree ? uint16_t(inSize - inFree) : 0;
    txUsed = outSize >= outFree ? uint16_t(outSize - outFree) : 0;
    if (txUsed == 1 && (p->options & optFossilTxFix)) txUsed = 0;
    if (p->options & optFossilExactFree) {
        txFree = outFree;
        if ((p->options & optFossilTxFix) && uint32_t(outFree) + 1 == outSize) txFree = outSize;
    } else {
        txFree = uint32_t(outFree) * 10 > uint32_t(outSize) * 9 ? 0xFFFF : 0;
    }
}

void OpFlushBuffers(CommPort* p, bool rx, bool tx) {
    if (!Usable(p)) return;
    asyncStatus = 0;
    if (rx) Call(0x0A, p);
    if (tx) Call(0x09, p);
}

void OpSetUartResources(uint8_t, uint16_t, uint8_t, uint8_t) { asyncStatus = asyncUnsupported; }

}  // namespace

int BaudCode(int32_t baud) {
    int32_t tenth = baud / 10;
    for (int code = 0; code < 18; ++code)
        if (baudTenths[code] == tenth) return code;
    return -1;
}

uint8_t LineInitByte(int code, uint8_t parityBits, uint8_t dataBits, uint8_t stopBits) {
    unsigned sum = unsigned(code & 7) << 5;
    sum += unsigned(parityBits & 3) << 3;
    sum += unsigned((stopBits - 1) & 1) << 2;
    sum += unsigned((dataBits - 5) & 3);
    return uint8_t(sum);
}

void FossilOpenAsIs(CommPort*& ref, uint8_t n, uint16_t, uint16_t) {
    asyncStatus = 0;
    ref = nullptr;
    pc::Registers r;
    r.ah(0x04);
    r.bx = 0;
    r.dx = n;
    pc::Intr(0x14, r);
    if (r.ax != fossilSignature) {
        asyncStatus = asyncNoFossil;
        return;
    }
    CommPort* p = new (std::nothrow) CommPort;
    if (p == nullptr) {
        asyncStatus = asyncNoMemory;
        return;
    }
    int slot = FindFreeSlot(firstDriverSlot, lastDriverSlot);
    if (slot == 0) {
        delete p;
        asyncStatus = asyncNoSlot;
        return;
    }
    p->slot = uint8_t(slot);
    p->portNumber = n;
    p->options = fossilOptions;
    p->inSize = noRingSize;
    p->outSize = noRingSize;
    p->txIdle = 1;
    p->closeOp = FossilClose;
    // The driver raises DTR on initialisation; RTS follows it on every driver we serve.
    p->mcr = 0x03;
    portTable[slot] = p;
    GetLineImpl(p, p->baud, p->parity, p->dataBits, p->stopBits, true);
    ref = p;
}

void FossilClose(CommPort*& ref) {
    asyncStatus = 0;
    if (ref == nullptr) return;
    if (!PortIsOpen(ref)) {
        ref = nullptr;
        asyncStatus = asyncNoDevice;
        return;
    }
    Call(0x05, ref);
    Release(ref);
}

// Function 0Bh (transmit without waiting) when optFossilNoWait is set, as every FOSSIL port
// is opened: the door asks CanSend before each character, so the driver always has room and
// 0Bh never refuses in practice; 01h would instead block the one thread inside the driver
// whenever the caller stops reading, and with it the carrier watchdog and the sysop's keys.
// 0Bh answers only "queued or not" in AX, not the status word, so the port's status copies
// are refreshed only by the 01h path.
void FossilWriteChar(CommPort* p, uint8_t c) {
    if (!Usable(p)) return;
    asyncStatus = 0;
    bool noWait = (p->options & optFossilNoWait) != 0;
    pc::Registers r = Call(noWait ? 0x0B : 0x01, p, c);
    if (noWait) {
        if (r.ax == 0) Report(p, asyncNotAccepted);
        return;
    }
    p->msr = r.al();
    p->lsr = r.ah();
}

void FossilReadChar(CommPort* p, uint8_t& c) {
    if (!Usable(p)) return;
    asyncStatus = 0;
    if (!OpCharAvailable(p)) {
        Report(p, asyncNothing);
        return;
    }
    pc::Registers r = Call(0x02, p);
    if ((r.ah() & 7) == 7) {
        c = 255;
        Report(p, asyncTimeout);
    } else {
        c = r.al();
        p->lsr = r.ah();
    }
}

const PortOps fossilOps = {
    OpOpen,
    FossilOpenAsIs,
    FossilClose,
    OpSetLine,
    OpGetLine,
    OpSetModemLines,
    OpGetModemLines,
    FossilReadChar,
    OpPeekChar,
    FossilWriteChar,
    OpStartSending,
    OpCharAvailable,
    OpCanSend,
    OpUnsupported,
    OpNothingFlag,
    OpNothingFlag,
    OpNothingSave,
    OpNothingRestore,
    Report,
    OpLineStatus,
    OpModemStatus,
    OpSetHardwareFlow,
    OpHardwareFlowState,
    OpSetSoftwareFlow,
    OpSoftwareFlowState,
    OpSoftwareFlowControl,
    OpBufferCounts,
    OpFlushBuffers,
    OpSetUartResources,
};

void UseFossilDriver() {
    auto keep = portOps.StartSending;
    portOps = fossilOps;
    portOps.StartSending = keep;
}

}  // namespace comm
