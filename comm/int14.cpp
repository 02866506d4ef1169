// The plain BIOS serial set.
#include "comm/int14.h"

#include "comm/baud_codes.h"
#include "comm/int14_common.h"
#include "platform/machine/cpu.h"
#include "platform/machine/int14_functions.h"
#include "platform/machine/uart_regs.h"

namespace comm {

namespace {

// The BIOS knows eight speeds, codes 0..7 of function 00h.
constexpr int32_t BiosSpeed[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

void Int14SetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (!OperationStarts(p)) return;
    int32_t wanted = baud != 0 ? baud : p->baud;
    // The whole value is compared: matching on its low 16 bits would take 75136 for 9600.
    int code = -1;
    for (int k = 0; k < 8; ++k)
        if (BiosSpeed[k] == wanted) code = k;
    int lineByte = LineByteFor(code, parity, dataBits, stopBits);
    if (lineByte < 0) return;
    pc::Registers r = LineInitCall(p, uint8_t(lineByte));
    KeepLineSettings(p, baud, parity, dataBits, stopBits);
    p->lsr = r.ah();
    p->msr = r.al();
    p->mcr = 0;
    p->lcr = 0;
}

void Int14Open(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
               uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t) {
    // The BIOS has no options to take: the port keeps the default word.
    OpenThenSetLine(ref, Int14OpenAsIs, Int14SetLine, n, baud, parity, dataBits, stopBits, inSize,
                    outSize);
}

// The BIOS cannot tell the line settings. Before any SetLine the record's fields are those of
// a fresh record: baud 0 and zero parity, data and stop bits, i.e. "not known".
void Int14GetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                  bool fromHardware) {
    if (!OperationStarts(p)) return;
    if (fromHardware) {
        baud = 0;
        dataBits = 5;
        stopBits = 1;
        DriverReportError(p, AsyncUnsupported);
        return;
    }
    KeptLineSettings(p, baud, parity, dataBits, stopBits);
}

void Int14SetModemLines(CommPort* p, bool, bool) {
    if (PortUsable(p)) DriverReportError(p, AsyncUnsupported);
}

void Int14GetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = false;
    if (PortUsable(p)) DriverReportError(p, AsyncUnsupported);
}

// A look-ahead character taken by PeekChar is waiting as much as one in the BIOS.
bool Int14CharAvailable(CommPort* p) {
    if (!PortUsable(p)) return false;
    if (p->lookaheadValid) return true;
    return (Int14Status(p).ah() & pc::LsrDr) != 0;
}

// Function 02h, the status of which is kept; reports a time-out or a line error.
bool Receive(CommPort* p, uint8_t& c) {
    pc::Registers r = Int14Call(pc::bios14::Receive, p);
    if (r.ah() & pc::bios14::TimedOut) {
        c = 255;
        DriverReportError(p, AsyncTimeout);
        return false;
    }
    c = r.al();
    p->lsr = r.ah();
    if (r.ah() & pc::LsrErrors) DriverReportError(p, AsyncRxLineError);
    return true;
}

void Int14PeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    if (!PeekNextStart(p, c, n)) return;
    if (!p->lookaheadValid) {
        if ((Int14Status(p).ah() & pc::LsrDr) == 0) {
            DriverReportError(p, AsyncNothing);
            return;
        }
        uint8_t b;
        if (!Receive(p, b)) return;
        p->lastByte = b;
        p->lookaheadValid = 1;
    }
    c = p->lastByte;
}

bool Int14CanSend(CommPort* p) {
    if (!PortUsable(p)) return false;
    return (Int14Status(p).ah() & pc::LsrTemt) != 0;
}

// Hardware and software flow control alike: the BIOS has neither.
void Int14SetFlow(CommPort* p, bool, uint16_t, uint16_t, uint16_t) { DriverUnsupported(p); }

uint8_t Int14FlowState(CommPort* p) {
    DriverUnsupported(p);
    return 0;
}

void Int14BufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                       uint16_t& txUsed) {
    if (!BufferCountsStart(p, rxFree, txFree, rxUsed, txUsed)) return;
    rxFree = 0xFFFF;
    txFree = 0xFFFF;
    rxUsed = 1;
    txUsed = 0;
}

void Int14FlushBuffers(CommPort*, bool, bool) {}
void Int14SetUartResources(uint8_t, uint16_t, uint8_t, uint8_t) {}

}  // namespace

void Int14OpenAsIs(CommPort*& ref, uint8_t n, uint16_t, uint16_t) {
    asyncStatus = 0;
    ref = nullptr;
    if (n > 3) {
        asyncStatus = AsyncNotServed;
        return;
    }
    CommPort* p = NewDriverPort(n, DefaultOptions, Int14Close);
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
    if (!OperationStarts(p)) return;
    pc::Registers r = Int14Call(pc::bios14::Send, p, c);
    if (r.ah() & pc::bios14::TimedOut) {
        DriverReportError(p, AsyncTxTimeout);
        return;
    }
    p->lsr = r.ah();
}

void Int14ReadChar(CommPort* p, uint8_t& c) {
    if (!OperationStarts(p)) return;
    if (p->lookaheadValid) {
        p->lookaheadValid = 0;
        c = p->lastByte;
        return;
    }
    Receive(p, c);
}

// The BIOS set: the base set with the BIOS's own slots, the same refusal for both kinds of flow.
constexpr PortOps Int14SetOps() {
    PortOps ops = Int14BaseOps();
    ops.Open = Int14Open;
    ops.OpenAsIs = Int14OpenAsIs;
    ops.Close = Int14Close;
    ops.SetLine = Int14SetLine;
    ops.GetLine = Int14GetLine;
    ops.SetModemLines = Int14SetModemLines;
    ops.GetModemLines = Int14GetModemLines;
    ops.ReadChar = Int14ReadChar;
    ops.PeekChar = Int14PeekChar;
    ops.WriteChar = Int14WriteChar;
    ops.CharAvailable = Int14CharAvailable;
    ops.CanSend = Int14CanSend;
    ops.SetHardwareFlow = Int14SetFlow;
    ops.HardwareFlowState = Int14FlowState;
    ops.SetSoftwareFlow = Int14SetFlow;
    ops.SoftwareFlowState = Int14FlowState;
    ops.BufferCounts = Int14BufferCounts;
    ops.FlushBuffers = Int14FlushBuffers;
    ops.SetUartResources = Int14SetUartResources;
    return ops;
}

constinit const PortOps int14Ops = Int14SetOps();

void UseInt14Driver() { UseKeepingStartSending(int14Ops); }

}  // namespace comm
