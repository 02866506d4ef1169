// The FOSSIL driver set.
#include "comm/fossil.h"

#include "comm/int14_common.h"
#include "comm/scratch_memory.h"
#include "platform/machine/cpu.h"
#include "platform/machine/int14_functions.h"
#include "platform/machine/uart_regs.h"

namespace comm {

namespace {

namespace fn = pc::fossil14;

// The FOSSIL's own speed field (function 1Bh offset 12h, bits 7..5).
constexpr int32_t FossilSpeed[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

constexpr uint16_t InfoSize = 21;

// Function 1Bh into the scratch block, which is first filled with FFh so that a driver that
// copies nothing leaves recognisable values.
const uint8_t* DriverInfo(const CommPort* p) {
    uint8_t* block = pc::RealPtr(ScratchSegment, FossilInfoOffset);
    for (uint16_t i = 0; i < InfoSize; ++i) block[i] = 0xFF;
    pc::Registers r;
    r.ah(fn::DriverInfo);
    r.cx = InfoSize;
    r.es = ScratchSegment;
    r.di = FossilInfoOffset;
    r.dx = p->portNumber;
    pc::Intr(pc::SerialVector, r);
    return block;
}

uint16_t Word(const uint8_t* b, int off) { return uint16_t(b[off] | (b[off + 1] << 8)); }

using fn::FlowCtsRts, fn::FlowObeyXoff, fn::FlowSendXoff;

void FlowControl(CommPort* p, uint8_t al) { Int14Call(fn::FlowControl, p, al); }

// The function 0Fh bits for software flow options (SwFlowSend, SwFlowObey).
uint8_t SoftwareFlowBits(uint16_t options) {
    return uint8_t(((options & SwFlowObey) ? FlowObeyXoff : 0) |
                   ((options & SwFlowSend) ? FlowSendXoff : 0));
}

// --- operations ------------------------------------------------------------------------------

void FossilGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                   uint8_t& stopBits, bool fromHardware) {
    if (!OperationStarts(p)) return;
    if (!fromHardware) {
        KeptLineSettings(p, baud, parity, dataBits, stopBits);
        return;
    }
    const uint8_t* info = DriverInfo(p);
    baud = FossilSpeed[(info[18] >> 5) & 7];
    parity = 0;
    dataBits = 8;
    stopBits = 1;
}

void FossilSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (!OperationStarts(p)) return;
    int lineByte = LineByteFor(BaudCode(baud != 0 ? baud : p->baud), parity, dataBits, stopBits);
    if (lineByte < 0) return;
    // No driver answering leaves AX as it was handed in (AH 00h, AL the line byte).
    pc::Registers r = LineInitCall(p, uint8_t(lineByte));
    if (r.ax == uint16_t(lineByte)) {
        DriverReportError(p, AsyncNotServed);
        return;
    }
    KeepLineSettings(p, baud, parity, dataBits, stopBits);
}

void FossilOpen(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
                uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    if (!OpenThenSetLine(ref, FossilOpenAsIs, FossilSetLine, n, baud, parity, dataBits, stopBits,
                         inSize, outSize))
        return;
    TakeOpenOptions(ref, options);
}

void FossilSetModemLines(CommPort* p, bool dtr, bool rts) {
    if (!OperationStarts(p)) return;
    Int14Call(fn::Dtr, p, dtr ? 1 : 0);
    // The driver has no RTS control of its own; the copy remembers what was asked.
    p->mcr = uint8_t((p->mcr & ~(pc::McrDtr | pc::McrRts)) | (dtr ? pc::McrDtr : 0) |
                     (rts ? pc::McrRts : 0));
}

void FossilGetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = true;
    if (!PortUsable(p)) return;
    DriverReportError(p, AsyncUnsupported);
}

bool FossilCharAvailable(CommPort* p) {
    if (!PortUsable(p)) return false;
    return (Int14Status(p).ah() & fn::StatusInput) != 0;
}

void FossilPeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    if (!PeekNextStart(p, c, n)) return;
    pc::Registers r = Int14Call(fn::Peek, p);
    if (r.ah() == uint8_t(fn::PeekEmpty >> 8))
        DriverReportError(p, AsyncNothing);
    else
        c = r.al();
}

bool FossilCanSend(CommPort* p) {
    if (!PortUsable(p)) return false;
    return (Int14Status(p).ah() & fn::StatusOutputRoom) != 0;
}

void FossilSetHardwareFlow(CommPort* p, bool enable, uint16_t, uint16_t, uint16_t opts) {
    if (!OperationStarts(p)) return;
    uint8_t soft = SoftwareFlowBits(p->swFlow);
    if (enable) {
        if ((opts & HwFlowRts) == 0 || (opts & HwFlowCts) == 0) {
            DriverReportError(p, AsyncBadArgument);
            return;
        }
        FlowControl(p, uint8_t(FlowCtsRts | soft));
        SetHardwareFlowFlag(p, true);
    } else {
        FlowControl(p, soft);
        SetHardwareFlowFlag(p, false);
    }
}

void FossilSetSoftwareFlow(CommPort* p, bool enable, uint16_t, uint16_t, uint16_t opts) {
    if (!OperationStarts(p)) return;
    uint8_t hard = HardwareFlowFlagOn(p) ? FlowCtsRts : 0;
    if (enable) {
        FlowControl(p, uint8_t(SoftwareFlowBits(opts) | hard));
        p->swFlow = uint8_t(opts & 0xFF);
    } else {
        FlowControl(p, hard);
        p->swFlow = 0;
    }
}

void FossilBufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                        uint16_t& txUsed) {
    if (!BufferCountsStart(p, rxFree, txFree, rxUsed, txUsed)) return;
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

void FossilFlushBuffers(CommPort* p, bool rx, bool tx) {
    if (!OperationStarts(p)) return;
    if (rx) Int14Call(fn::PurgeInput, p);
    if (tx) Int14Call(fn::PurgeOutput, p);
}

void FossilSetUartResources(uint8_t, uint16_t, uint8_t, uint8_t) { asyncStatus = AsyncUnsupported; }

}  // namespace

void FossilOpenAsIs(CommPort*& ref, uint8_t n, uint16_t, uint16_t) {
    asyncStatus = 0;
    ref = nullptr;
    pc::Registers r;
    r.ah(fn::Initialise);
    r.bx = 0;
    r.dx = n;
    pc::Intr(pc::SerialVector, r);
    if (r.ax != FossilSignature) {
        asyncStatus = AsyncNoFossil;
        return;
    }
    CommPort* p = NewDriverPort(n, FossilOptions, FossilClose);
    if (p == nullptr) return;
    // The driver raises DTR on initialisation; RTS follows it on every driver we serve.
    p->mcr = pc::McrDtr | pc::McrRts;
    FossilGetLine(p, p->baud, p->parity, p->dataBits, p->stopBits, true);
    ref = p;
}

void FossilClose(CommPort*& ref) {
    if (!DriverCloseWanted(ref)) return;
    Int14Call(fn::Deinitialise, ref);
    ReleaseDriverPort(ref);
}

// Function 0Bh (transmit without waiting) when optFossilNoWait is set, as every FOSSIL port
// is opened: the door asks CanSend before each character, so the driver always has room and
// 0Bh never refuses in practice; 01h would instead block the one thread inside the driver
// whenever the caller stops reading, and with it the carrier watchdog and the sysop's keys.
// 0Bh answers only "queued or not" in AX, not the status word, so the port's status copies
// are refreshed only by the 01h path.
void FossilWriteChar(CommPort* p, uint8_t c) {
    if (!OperationStarts(p)) return;
    bool noWait = (p->options & optFossilNoWait) != 0;
    pc::Registers r = Int14Call(noWait ? fn::TransmitNoWait : fn::Transmit, p, c);
    if (noWait) {
        if (r.ax == 0) DriverReportError(p, AsyncNotAccepted);
        return;
    }
    p->msr = r.al();
    p->lsr = r.ah();
}

void FossilReadChar(CommPort* p, uint8_t& c) {
    if (!OperationStarts(p)) return;
    if (!FossilCharAvailable(p)) {
        DriverReportError(p, AsyncNothing);
        return;
    }
    pc::Registers r = Int14Call(fn::Receive, p);
    if ((r.ah() & 7) == 7) {
        c = 255;
        DriverReportError(p, AsyncTimeout);
    } else {
        c = r.al();
        p->lsr = r.ah();
    }
}

// The FOSSIL set: the base set with the FOSSIL's own slots.
constexpr PortOps FossilSetOps() {
    PortOps ops = Int14BaseOps();
    ops.Open = FossilOpen;
    ops.OpenAsIs = FossilOpenAsIs;
    ops.Close = FossilClose;
    ops.SetLine = FossilSetLine;
    ops.GetLine = FossilGetLine;
    ops.SetModemLines = FossilSetModemLines;
    ops.GetModemLines = FossilGetModemLines;
    ops.ReadChar = FossilReadChar;
    ops.PeekChar = FossilPeekChar;
    ops.WriteChar = FossilWriteChar;
    ops.CharAvailable = FossilCharAvailable;
    ops.CanSend = FossilCanSend;
    ops.SetHardwareFlow = FossilSetHardwareFlow;
    ops.SetSoftwareFlow = FossilSetSoftwareFlow;
    ops.BufferCounts = FossilBufferCounts;
    ops.FlushBuffers = FossilFlushBuffers;
    ops.SetUartResources = FossilSetUartResources;
    return ops;
}

constinit const PortOps fossilOps = FossilSetOps();

void UseFossilDriver() { UseKeepingStartSending(fossilOps); }

}  // namespace comm
