// The plain BIOS serial set.
#include "comm/int14.h"

#include <new>

#include "comm/fossil.h"
#include "platform/machine/cpu.h"

namespace comm {

namespace {

// The BIOS knows eight speeds, codes 0..7 of function 00h.
constexpr int32_t biosSpeed[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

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

pc::Registers Status(CommPort* p) {
    pc::Registers r = Call(0x03, p);
    p->lsr = r.ah();
    p->msr = r.al();
    return r;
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
    int32_t wanted = baud != 0 ? baud : p->baud;
    // The whole value is compared: matching on its low 16 bits would take 75136 for 9600.
    int code = -1;
    for (int k = 0; k < 8; ++k)
        if (biosSpeed[k] == wanted) code = k;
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
    if (dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
        Report(p, asyncInvalid);
        return;
    }
    pc::Registers r;
    r.al(LineInitByte(code, parityBits, dataBits, stopBits));
    r.ah(0x00);
    r.dx = uint16_t(p->portNumber & 7);
    pc::Intr(0x14, r);
    // A baud of 0 keeps the present one; storing the 0 itself would lose it.
    p->baud = wanted;
    p->parity = parity;
    p->dataBits = dataBits;
    p->stopBits = stopBits;
    p->lsr = r.ah();
    p->msr = r.al();
    p->mcr = 0;
    p->lcr = 0;
}

void OpOpen(CommPort*& ref, uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits,
            uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t) {
    Int14OpenAsIs(ref, n, inSize, outSize);
    if (asyncStatus != 0) return;
    SetLineImpl(ref, baud, parity, dataBits, stopBits);
    if (asyncStatus != 0) {
        uint16_t status = asyncStatus;
        Release(ref);
        asyncStatus = status;
    }
}

void OpSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (Usable(p)) SetLineImpl(p, baud, parity, dataBits, stopBits);
}

// The BIOS cannot tell the line settings. Before any SetLine the record's fields are those of
// a fresh record: baud 0 and zero parity, data and stop bits, i.e. "not known".
void OpGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
               bool fromHardware) {
    if (!Usable(p)) return;
    asyncStatus = 0;
    if (fromHardware) {
        baud = 0;
        dataBits = 5;
        stopBits = 1;
        Report(p, asyncUnsupported);
        return;
    }
    baud = p->baud;
    parity = p->parity;
    dataBits = p->dataBits;
    stopBits = p->stopBits;
}

void OpSetModemLines(CommPort* p, bool, bool) {
    if (Usable(p)) Report(p, asyncUnsupported);
}

void OpGetModemLines(CommPort* p, bool& dtr, bool& rts) {
    dtr = rts = false;
    if (Usable(p)) Report(p, asyncUnsupported);
}

// A look-ahead character taken by PeekChar is waiting as much as one in the BIOS.
bool OpCharAvailable(CommPort* p) {
    if (!Usable(p)) return false;
    if (p->lookaheadValid) return true;
    return (Status(p).ah() & 0x01) != 0;
}

// Function 02h, the status of which is kept; reports a time-out or a line error.
bool Receive(CommPort* p, uint8_t& c) {
    pc::Registers r = Call(0x02, p);
    if (r.ah() & 0x80) {
        c = 255;
        Report(p, asyncTimeout);
        return false;
    }
    c = r.al();
    p->lsr = r.ah();
    if (r.ah() & 0x0E) Report(p, asyncRxLineError);
    return true;
}

void OpPeekChar(CommPort* p, uint8_t& c, uint16_t n) {
    c = 255;
    if (!Usable(p)) return;
    asyncStatus = 0;
    if (n != 1) {
        Report(p, asyncInvalid);
        return;
    }
    if (!p->lookaheadValid) {
        if ((Status(p).ah() & 0x01) == 0) {
            Report(p, asyncNothing);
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
    if (!Usable(p)) return false;
    return (Status(p).ah() & 0x40) != 0;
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

void OpSetFlow(CommPort* p, bool, uint16_t, uint16_t, uint16_t) { OpUnsupported(p); }

uint8_t OpFlowState(CommPort* p) {
    OpUnsupported(p);
    return 0;
}

void OpSoftwareFlowControl(CommPort* p, uint8_t, uint8_t, bool) { OpUnsupported(p); }

void OpBufferCounts(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                    uint16_t& txUsed) {
    rxFree = txFree = rxUsed = txUsed = 0;
    if (!Usable(p)) return;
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
    p->options = defaultOptions;
    p->inSize = noRingSize;
    p->outSize = noRingSize;
    p->txIdle = 1;
    p->mcr = 0;
    p->closeOp = Int14Close;
    portTable[slot] = p;
    ref = p;
}

void Int14Close(CommPort*& ref) {
    asyncStatus = 0;
    if (ref == nullptr) return;
    if (!PortIsOpen(ref)) {
        ref = nullptr;
        asyncStatus = asyncNoDevice;
        return;
    }
    Release(ref);
}

// As the reply sender this runs for whatever port the local screen was handed; a port that
// has been closed since is refused rather than read.
void Int14WriteChar(CommPort* p, uint8_t c) {
    if (!Usable(p)) return;
    asyncStatus = 0;
    pc::Registers r = Call(0x01, p, c);
    if (r.ah() & 0x80) {
        Report(p, asyncTxTimeout);
        return;
    }
    p->lsr = r.ah();
}

void Int14ReadChar(CommPort* p, uint8_t& c) {
    if (!Usable(p)) return;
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
    OpSetFlow,
    OpFlowState,
    OpSetFlow,
    OpFlowState,
    OpSoftwareFlowControl,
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
