// What the three interrupt 14h sets do alike.
#include "comm/int14_common.h"

#include <new>

#include "comm/baud_codes.h"
#include "platform/machine/int14_functions.h"
#include "platform/machine/uart_regs.h"

namespace comm {

// The registers come in by value, so the caller's copy stays as it was and the answer is only in
// the result. DX is always replaced by the full portNumber, and the port is not checked here.
pc::Registers Int14Call(pc::Registers r, const CommPort* p) {
    r.dx = p->portNumber;
    pc::Intr(pc::SerialVector, r);
    return r;
}

pc::Registers Int14Call(uint8_t function, const CommPort* p, uint8_t al) {
    pc::Registers r;
    r.ah(function);
    r.al(al);
    return Int14Call(r, p);
}

// Both copies are overwritten, not merged as the UART handler merges change bits. Callers such as
// DriverLineStatus test PortUsable first, since p is dereferenced unchecked.
pc::Registers Int14Status(CommPort* p) {
    pc::Registers r = Int14Call(pc::bios14::Status, p);  // 03h in every set
    p->lsr = r.ah();
    p->msr = r.al();
    return r;
}

CommPort* NewDriverPort(uint8_t n, uint16_t options, CloseProc closeOp) {
    CommPort* p = new (std::nothrow) CommPort;
    if (p == nullptr) {
        asyncStatus = AsyncNoMemory;
        return nullptr;
    }
    // 0 can mean "none free" because driver slots begin above it. The record is not in the table
    // yet, so deleting it is enough.
    int slot = FindFreeSlot(FirstDriverSlot, LastDriverSlot);
    if (slot == 0) {
        delete p;
        asyncStatus = AsyncNoSlot;
        return nullptr;
    }
    p->slot = uint8_t(slot);
    p->portNumber = n;
    p->options = options;
    p->inSize = NoRingSize;
    p->outSize = NoRingSize;
    p->txIdle = 1;
    p->closeOp = closeOp;
    // Entered last, once the slot, number, ring sizes and close procedure are set. Success leaves
    // asyncStatus unwritten here.
    portTable[slot] = p;
    return p;
}

void ReleaseDriverPort(CommPort*& ref) {
    CommPort* p = ref;
    ref = nullptr;
    if (p == nullptr) return;
    // The range test guards the index, and the identity test keeps a slot that now holds another
    // record.
    if (p->slot >= FirstDriverSlot && p->slot <= LastDriverSlot && portTable[p->slot] == p)
        portTable[p->slot] = nullptr;
    delete p;
}

bool DriverCloseWanted(CommPort*& ref) {
    asyncStatus = 0;
    if (ref == nullptr) return false;
    if (!PortIsOpen(ref)) {
        // The pointer is dropped without a delete, because a record that fails PortIsOpen may not
        // be ours to free.
        ref = nullptr;
        asyncStatus = AsyncNoDevice;
        return false;
    }
    return true;
}

bool OpenThenSetLine(CommPort*& ref, DriverOpenAsIsProc openAsIs, DriverSetLineProc setLine,
                     uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                     uint16_t inSize, uint16_t outSize) {
    openAsIs(ref, n, inSize, outSize);
    // Success is judged by asyncStatus alone, so openAsIs has to leave it 0 when it succeeds.
    if (asyncStatus != 0) return false;
    setLine(ref, baud, parity, dataBits, stopBits);
    if (asyncStatus != 0) {
        uint16_t status = asyncStatus;
        ReleaseDriverPort(ref);
        asyncStatus = status;
        return false;
    }
    return true;
}

void KeepLineSettings(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits,
                      uint8_t stopBits) {
    // Storing a 0 itself would lose the present speed.
    if (baud != 0) p->baud = baud;
    p->parity = parity;
    p->dataBits = dataBits;
    p->stopBits = stopBits;
}

void KeptLineSettings(const CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                      uint8_t& stopBits) {
    baud = p->baud;
    parity = p->parity;
    dataBits = p->dataBits;
    stopBits = p->stopBits;
}

void TakeOpenOptions(CommPort* p, uint16_t options) {
    // With a protected mask of 0x1000, a record holding 0x1000 and new options 0x0003 give 0x1003;
    // new options cannot set or clear that bit.
    p->options = uint16_t((options & ~ProtectedOptions) | (p->options & ProtectedOptions));
}

int LineByteFor(int code, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (code < 0) {
        asyncStatus = AsyncBadBaud;
        return -1;
    }
    uint8_t parityBits;
    switch (parity) {
        case 0: parityBits = 0; break;
        case 1: parityBits = 1; break;
        // Function 00h has a two-bit parity field in which even is 11b, hence 3 and not 2.
        case 2: parityBits = 3; break;
        default: asyncStatus = AsyncBadParity; return -1;
    }
    // Outside these the byte would carry bits of its neighbours.
    if (dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
        asyncStatus = AsyncInvalid;
        return -1;
    }
    // In the function 00h layout, code 7, no parity, 8 data bits and 1 stop bit make E3h.
    return LineInitByte(code, parityBits, dataBits, stopBits);
}

pc::Registers LineInitCall(const CommPort* p, uint8_t lineByte) {
    pc::Registers r;
    r.al(lineByte);
    r.ah(pc::bios14::Init);  // 00h in every set
    // Int14Call would put the unmasked number in DX, so the interrupt is raised directly. A
    // portNumber of 8 would reach port 0.
    r.dx = uint16_t(p->portNumber & 7);
    pc::Intr(pc::SerialVector, r);
    return r;
}

void SetHardwareFlowFlag(CommPort* p, bool on) {
    p->hwTxMask = on ? pc::MsrCts : 0;
    // Levels equal to the mask mean that sending is allowed while CTS is high. Only the record
    // changes; the driver is not called.
    p->hwTxLevels = p->hwTxMask;
    p->hwRxMask = on ? pc::McrRts : 0;
    p->hwRxLevels = p->hwRxMask;
}

bool HardwareFlowFlagOn(const CommPort* p) { return p->hwTxMask != 0; }

void UseKeepingStartSending(const PortOps& ops) {
    // Read before the assignment below, which overwrites the whole table, this slot included.
    auto keep = portOps.StartSending;
    portOps = ops;
    portOps.StartSending = keep;
}

bool BufferCountsStart(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                       uint16_t& txUsed) {
    rxFree = txFree = rxUsed = txUsed = 0;
    return OperationStarts(p);
}

bool PeekNextStart(CommPort* p, uint8_t& c, uint16_t n) {
    // Set before the checks, so a refused peek still yields 255.
    c = 255;
    if (!OperationStarts(p)) return false;
    if (n != 1) {
        DriverReportError(p, AsyncInvalid);
        return false;
    }
    return true;
}

void DriverReportError(CommPort*, uint16_t code) { asyncStatus = code; }

void DriverUnsupported(CommPort* p) {
    // On an unusable port asyncStatus is left as PortUsable leaves it.
    if (PortUsable(p)) asyncStatus = AsyncUnsupported;
}

void DriverSoftwareFlowControlUnsupported(CommPort* p, uint8_t, uint8_t, bool) {
    DriverUnsupported(p);
}

void DriverNothingFlag(CommPort*, bool) {}
void DriverNothingSave(CommPort*, UartState&) {}
void DriverNothingRestore(CommPort*, const UartState&) {}

// Each query raises the interrupt and refreshes both status copies; 0 may also mean an unusable
// port.
uint8_t DriverLineStatus(CommPort* p) {
    if (!PortUsable(p)) return 0;
    return Int14Status(p).ah();
}

uint8_t DriverModemStatus(CommPort* p) {
    if (!PortUsable(p)) return 0;
    return Int14Status(p).al();
}

// Answered from the record, without asking the driver.
uint8_t DriverHardwareFlowState(CommPort* p) {
    if (!PortUsable(p)) return 0;
    return HardwareFlowFlagOn(p) ? 1 : 0;
}

uint8_t DriverSoftwareFlowState(CommPort* p) {
    if (!PortUsable(p)) return 0;
    return p->swFlow != 0 ? 1 : 0;
}

}  // namespace comm
