// The plain BIOS serial set.
#include "comm/int14.h"

#include "comm/fossil.h"
#include "comm/int14_common.h"
#include "platform/machine/cpu.h"
#include "platform/machine/uart_regs.h"

namespace comm {

namespace {

// The BIOS knows eight speeds, codes 0..7 of function 00h.
constexpr int32_t biosSpeed[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

void SetLineImpl(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    asyncStatus = 0;
    int32_t wanted = baud != 0 ? baud : p->baud;
    // The whole value is compared: matching on its low 16 bits would take 75136 for 9600.
    int code = -1;
    for (int k = 0; k < 8; ++k)
        if (biosSpeed[k] == wanted) code = k;
    int lineByte = LineByteFor(code, parity, dataBits, stopBits);
    if (lineByte < 0) return;
    pc::Registers r = LineInitCall(p, uint8_t(lineByte));
    KeepLineSettings(p, baud, parity, dataBits, stopBits);
    p->lsr = r.ah();
    p->msr = r.al();
    p->mcr = 0;
    p->lcr = 0;
}

void OpOpen(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
            uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t) {
    // The BIOS has no options to take: the port keeps the default word.
    OpenThenSetLine(ref, Int14OpenAsIs, SetLineImpl, n, baud, parity, dataBits, stopBits, inSize,
                    outSize);
}

void OpSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (PortUsable(p)) SetLineImpl(p, baud, parity, dataBits, stopBits);
}

// The BIOS cannot tell the line settings. Before any SetLine the record's fields are those of
// a fresh record: baud 0 and zero parity, data and stop bits, i.e. "not known".
void OpGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
               bool fromHardware) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (fromHardware) {
        baud = 0;
        dataBits = 5;
        stopBits = 1;
        Int14ReportError(p, asyncUnsupported);
        return;
    }
    baud = p->baud;
    parity = p->parity;
    dataBits = p->dataBits;
    stopBits = p->stopBits;
}

void OpSetModemLines(CommPort* p, bool, bool) {
    if (PortUsable(p)) Int14ReportError(p, asyncUnsupported);
}

void OpGetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = false;
    if (PortUsable(p)) Int14ReportError(p, asyncUnsupported);
}

// A look-ahead character taken by PeekChar is waiting as much as one in the BIOS.
bool OpCharAvailable(CommPort* p) {
    if (!PortUsable(p)) return false;
    if (p->lookaheadValid) return true;
    return (Int14Status(p).ah() & pc::LsrDr) != 0;
}

// Function 02h, the status of which is kept; reports a time-out or a line error.
bool Receive(CommPort* p, uint8_t& c) {
    pc::Registers r = Int14Call(0x02, p);
    if (r.ah() & 0x80) {
        c = 255;
        Int14ReportError(p, asyncTimeout);
        return false;
    }
    c = r.al();
    p->lsr = r.ah();
    if (r.ah() & pc::LsrErrors) Int14ReportError(p, asyncRxLineError);
    return true;
}

void OpPeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    c = 255;
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (n != 1) {
        Int14ReportError(p, asyncInvalid);
        return;
    }
    if (!p->lookaheadValid) {
        if ((Int14Status(p).ah() & pc::LsrDr) == 0) {
            Int14ReportError(p, asyncNothing);
            return;
        }
        uint8_t b;
        if (!Receive(p, b)) return;
        p->lastByte = b;
        p->lookaheadValid = 1;
    }
    c = p->lastByte;
}

bool OpCanSend(CommPort* p) {
    if (!PortUsable(p)) return false;
    return (Int14Status(p).ah() & pc::LsrTemt) != 0;
}

void OpSetFlow(CommPort* p, bool, uint16_t, uint16_t, uint16_t) { Int14Unsupported(p); }

uint8_t OpFlowState(CommPort* p) {
    Int14Unsupported(p);
    return 0;
}

void OpBufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                    uint16_t& txUsed) {
    rxFree = txFree = rxUsed = txUsed = 0;
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    rxFree = 0xFFFF;
    txFree = 0xFFFF;
    rxUsed = 1;
    txUsed = 0;
}

void OpFlushBuffers(CommPort*, bool, bool) {}
void OpSetUartResources(uint8_t, uint16_t, uint8_t, uint8_t) {}

}  // namespace

void Int14OpenAsIs(CommPort*& ref, uint8_t n, uint16_t, uint16_t) {
    asyncStatus = 0;
    ref = nullptr;
    if (n > 3) {
        asyncStatus = asyncNotServed;
        return;
    }
    CommPort* p = NewDriverPort(n, defaultOptions, Int14Close);
    if (p == nullptr) return;
    p->mcr = 0;
    ref = p;
}

void Int14Close(CommPort*& ref) {
    if (DriverCloseWanted(ref)) ReleaseDriverPort(ref);
}

// As the reply sender this runs for whatever port the local screen was handed; a port that
// has been closed since is refused rather than read.
void Int14WriteChar(CommPort* p, uint8_t c) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    pc::Registers r = Int14Call(0x01, p, c);
    if (r.ah() & 0x80) {
        Int14ReportError(p, asyncTxTimeout);
        return;
    }
    p->lsr = r.ah();
}

void Int14ReadChar(CommPort* p, uint8_t& c) {
    if (!PortUsable(p)) return;
    asyncStatus = 0;
    if (p->lookaheadValid) {
        p->lookaheadValid = 0;
        c = p->lastByte;
        return;
    }
    Receive(p, c);
}

const PortOps int14Ops = {
    OpOpen,
    Int14OpenAsIs,
    Int14Close,
    OpSetLine,
    OpGetLine,
    OpSetModemLines,
    OpGetModemLines,
    Int14ReadChar,
    OpPeekChar,
    Int14WriteChar,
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
    OpSetFlow,
    OpFlowState,
    OpSetFlow,
    OpFlowState,
    Int14SoftwareFlowControlUnsupported,
    OpBufferCounts,
    OpFlushBuffers,
    OpSetUartResources,
};

void UseInt14Driver() {
    auto keep = portOps.StartSending;
    portOps = int14Ops;
    portOps.StartSending = keep;
}

}  // namespace comm
