// The FOSSIL driver set.
#include "comm/fossil.h"

#include "comm/int14_common.h"
#include "platform/machine/cpu.h"
#include "platform/machine/uart_regs.h"

namespace comm {

namespace {

// baud div 10 for each code of the table.
constexpr int32_t baudTenths[18] = {11,   15,   30,   60,    120, 240, 480, 960, 1920,
                                    3840, 5760, 7680, 11520, 5,   7,   13,  20,  180};

// The FOSSIL's own speed field (function 1Bh offset 12h, bits 7..5).
constexpr int32_t fossilSpeed[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

constexpr uint16_t infoSize = 21;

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

// Function 0Fh's flow bits.
constexpr uint8_t FlowObeyXoff = 0x01, FlowCtsRts = 0x02, FlowSendXoff = 0x08;

void FlowControl(CommPort* p, uint8_t al) { Int14Call(0x0F, p, al); }

// The function 0Fh bits for software flow options (SwFlowSend, SwFlowObey).
uint8_t SoftwareFlowBits(uint16_t options) {
    return uint8_t(((options & SwFlowObey) ? FlowObeyXoff : 0) |
                   ((options & SwFlowSend) ? FlowSendXoff : 0));
}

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

void SetLineImpl(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    asyncStatus = 0;
    int lineByte = LineByteFor(BaudCode(baud != 0 ? baud : p->baud), parity, dataBits, stopBits);
    if (lineByte < 0) return;
    // No driver answering leaves AX as it was handed in (AH 00h, AL the line byte).
    pc::Registers r = LineInitCall(p, uint8_t(lineByte));
    if (r.ax == uint16_t(lineByte)) {
        Int14ReportError(p, asyncNotServed);
        return;
    }
    KeepLineSettings(p, baud, parity, dataBits, stopBits);
}

void OpOpen(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
            uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    if (!OpenThenSetLine(ref, FossilOpenAsIs, SetLineImpl, n, baud, parity, dataBits, stopBits,
                         inSize, outSize))
        return;
    TakeOpenOptions(ref, options);
}

void OpSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (PortUsable(p)) SetLineImpl(p, baud, parity, dataBits, stopBits);
}

void OpGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
               bool fromHardware) {
    if (PortUsable(p)) GetLineImpl(p, baud, parity, dataBits, stopBits, fromHardware);
}

void OpSetModemLines(CommPort* p, bool dtr, bool rts) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    Int14Call(0x06, p, dtr ? 1 : 0);
    // The driver has no RTS control of its own; the copy remembers what was asked.
    p->mcr = uint8_t((p->mcr & ~(pc::McrDtr | pc::McrRts)) | (dtr ? pc::McrDtr : 0) |
                     (rts ? pc::McrRts : 0));
}

void OpGetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = true;
    if (!PortUsable(p)) return;
    Int14ReportError(p, asyncUnsupported);
}

bool OpCharAvailable(CommPort* p) {
    if (!PortUsable(p)) return false;
    return (Int14Status(p).ah() & pc::LsrDr) != 0;
}

void OpPeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    c = 255;
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (n != 1) {
        Int14ReportError(p, asyncInvalid);
        return;
    }
    pc::Registers r = Int14Call(0x0C, p);
    if (r.ah() == 0xFF)
        Int14ReportError(p, asyncNothing);
    else
        c = r.al();
}

bool OpCanSend(CommPort* p) {
    if (!PortUsable(p)) return false;
    return (Int14Status(p).ah() & pc::LsrThre) != 0;
}

void OpSetHardwareFlow(CommPort* p, bool enable, uint16_t, uint16_t, uint16_t opts) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    uint8_t soft = SoftwareFlowBits(p->swFlow);
    if (enable) {
        if ((opts & HwFlowRts) == 0 || (opts & HwFlowCts) == 0) {
            Int14ReportError(p, asyncBadArgument);
            return;
        }
        FlowControl(p, uint8_t(FlowCtsRts | soft));
        SetHardwareFlowFlag(p, true);
    } else {
        FlowControl(p, soft);
        SetHardwareFlowFlag(p, false);
    }
}

void OpSetSoftwareFlow(CommPort* p, bool enable, uint16_t, uint16_t, uint16_t opts) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    uint8_t hard = HardwareFlowFlagOn(p) ? FlowCtsRts : 0;
    if (enable) {
        FlowControl(p, uint8_t(SoftwareFlowBits(opts) | hard));
        p->swFlow = uint8_t(opts & 0xFF);
    } else {
        FlowControl(p, hard);
        p->swFlow = 0;
    }
}

void OpBufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                    uint16_t& txUsed) {
    rxFree = txFree = rxUsed = txUsed = 0;
    if (!PortUsable(p)) return;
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
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (rx) Int14Call(0x0A, p);
    if (tx) Int14Call(0x09, p);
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
    CommPort* p = NewDriverPort(n, fossilOptions, FossilClose);
    if (p == nullptr) return;
    // The driver raises DTR on initialisation; RTS follows it on every driver we serve.
    p->mcr = pc::McrDtr | pc::McrRts;
    GetLineImpl(p, p->baud, p->parity, p->dataBits, p->stopBits, true);
    ref = p;
}

void FossilClose(CommPort*& ref) {
    if (!DriverCloseWanted(ref)) return;
    Int14Call(0x05, ref);
    ReleaseDriverPort(ref);
}

// Function 0Bh (transmit without waiting) when optFossilNoWait is set, as every FOSSIL port
// is opened: the door asks CanSend before each character, so the driver always has room and
// 0Bh never refuses in practice; 01h would instead block the one thread inside the driver
// whenever the caller stops reading, and with it the carrier watchdog and the sysop's keys.
// 0Bh answers only "queued or not" in AX, not the status word, so the port's status copies
// are refreshed only by the 01h path.
void FossilWriteChar(CommPort* p, uint8_t c) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    bool noWait = (p->options & optFossilNoWait) != 0;
    pc::Registers r = Int14Call(noWait ? 0x0B : 0x01, p, c);
    if (noWait) {
        if (r.ax == 0) Int14ReportError(p, asyncNotAccepted);
        return;
    }
    p->msr = r.al();
    p->lsr = r.ah();
}

void FossilReadChar(CommPort* p, uint8_t& c) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (!OpCharAvailable(p)) {
        Int14ReportError(p, asyncNothing);
        return;
    }
    pc::Registers r = Int14Call(0x02, p);
    if ((r.ah() & 7) == 7) {
        c = 255;
        Int14ReportError(p, asyncTimeout);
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
    Int14StartSending,
    OpCharAvailable,
    OpCanSend,
    Int14Unsupported,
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
    Int14SoftwareFlowControlUnsupported,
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
