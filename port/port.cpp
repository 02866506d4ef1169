// The port interface: the table in force, the port table, the None device and the comm exit
// procedure.
#include "port/port.h"

#include "platform/runtime/exit.h"

namespace comm {

uint16_t asyncStatus = 0;
CommPort* portTable[PortTableSize + 1] = {};
WriteCharProc replySender = nullptr;

// Limits outside the table are pulled in, so index 0 is never offered, and a range with first
// above last gives 0. With slots 1 and 2 taken, FindFreeSlot(1, 8) returns 3. Nothing is reserved:
// the slot stays free until a record is stored in it.
int FindFreeSlot(int first, int last) {
    if (first < 1) first = 1;
    if (last > PortTableSize) last = PortTableSize;
    for (int k = first; k <= last; ++k)
        if (portTable[k] == nullptr) return k;
    return 0;
}

// Compares addresses only and never reads through p, so it can be asked about a record that has
// already been released.
bool PortIsOpen(const CommPort* p) {
    if (p == nullptr) return false;
    for (int k = 1; k <= PortTableSize; ++k)
        if (portTable[k] == p) return true;
    return false;
}

// On success asyncStatus keeps its earlier value; clearing it is left to OperationStarts.
bool PortUsable(const CommPort* p) {
    if (PortIsOpen(p)) return true;
    asyncStatus = AsyncNoDevice;
    return false;
}

// The status is cleared only after the port has passed, so a refusal leaves 8905 standing for the
// caller to read.
bool OperationStarts(const CommPort* p) {
    if (!PortUsable(p)) return false;
    asyncStatus = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The None device
// ---------------------------------------------------------------------------------------------

namespace {

void NoDevice() { asyncStatus = AsyncNoDevice; }

void NoneOpen(CommPort*& p, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
              uint16_t) {
    // Emptied so that the caller does not go on with an old pointer after a failed open.
    p = nullptr;
    NoDevice();
}
void NoneOpenAsIs(CommPort*& p, uint8_t, uint16_t, uint16_t) {
    p = nullptr;
    NoDevice();
}
void NoneClose(CommPort*&) { NoDevice(); }
void NoneSetLine(CommPort*, int32_t, uint8_t, uint8_t, uint8_t) { NoDevice(); }
// The references are not written: the caller's variables keep what they held, and only asyncStatus
// shows that nothing was read.
void NoneGetLine(CommPort*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) { NoDevice(); }
void NoneSetModemLines(CommPort*, bool, bool) { NoDevice(); }
void NoneGetModemLines(CommPort*, bool& dtr, bool& rts) {
    dtr = false;
    rts = false;
    NoDevice();
}
void NoneReadChar(CommPort*, uint8_t& c) {
    c = 255;
    NoDevice();
}
void NonePeekChar(CommPort*, uint8_t& c, uint16_t) {
    c = 255;
    NoDevice();
}
void NoneStartSending(CommPort*) { NoDevice(); }
bool NoneCharAvailable(CommPort*) {
    NoDevice();
    return false;
}
// A loop that waits for true would not end while this set is in force, so a waiting caller has to
// look at asyncStatus or a timer as well.
bool NoneCanSend(CommPort*) {
    NoDevice();
    return false;
}
void NoneSendBreak(CommPort*) { NoDevice(); }
void NoneActivate(CommPort*, bool) { NoDevice(); }
void NoneDeactivate(CommPort*, bool) { NoDevice(); }
// The state record is left as it was, so its contents are not a saved state after this call.
void NoneSaveState(CommPort*, UartState&) { NoDevice(); }
void NoneRestoreState(CommPort*, const UartState&) { NoDevice(); }
void NoneReportError(CommPort*, uint16_t) { NoDevice(); }
uint8_t NoneLineStatus(CommPort*) {
    NoDevice();
    return 0;
}
uint8_t NoneModemStatus(CommPort*) {
    NoDevice();
    return 0;
}
void NoneSetHardwareFlow(CommPort*, bool, uint16_t, uint16_t, uint16_t) { NoDevice(); }
uint8_t NoneHardwareFlowState(CommPort*) {
    NoDevice();
    return 0;
}
void NoneSetSoftwareFlow(CommPort*, bool, uint16_t, uint16_t, uint16_t) { NoDevice(); }
uint8_t NoneSoftwareFlowState(CommPort*) {
    NoDevice();
    return 0;
}
void NoneSoftwareFlowControl(CommPort*, uint8_t, uint8_t, bool) { NoDevice(); }
void NoneBufferCounts(CommPort*, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                      uint16_t& txUsed) {
    // The free counts are 0 as well, so the device reads as having no room, not as having empty
    // buffers.
    rxFree = txFree = rxUsed = txUsed = 0;
    NoDevice();
}
void NoneFlushBuffers(CommPort*, bool, bool) { NoDevice(); }
void NoneSetUartResources(uint8_t, uint16_t, uint8_t, uint8_t) { NoDevice(); }

// Put back the routine we replaced before closing, so a close that halts still lets the rest
// of the chain run.
rt::ExitProc savedExitProc = nullptr;

// Runs from the exit chain and closes what is still open, from slot 1 upwards. Unhooking itself
// comes first, before any close can halt.
void CommExitProc() {
    rt::exitProc = savedExitProc;
    for (int k = 1; k <= PortTableSize; ++k) {
        // A reference to the slot itself, because a close takes the pointer by reference and
        // empties it.
        CommPort*& slotRef = portTable[k];
        if (slotRef == nullptr) continue;
        // The record's own close is used, not portOps.Close: portOps holds one device kind at a
        // time, and an open port may belong to another. A record without a close is just dropped
        // from the table.
        CloseProc close = slotRef->closeOp;
        if (close != nullptr) close(slotRef);
        // A close that failed to empty its slot would leave a record we can no longer trust;
        // forget it rather than let anything reach it through the table.
        slotRef = nullptr;
    }
}

}  // namespace

// Outside the unnamed namespace because port.h declares it; InitPortInterface also installs it as
// replySender.
void NoneWriteChar(CommPort*, uint8_t) { NoDevice(); }

// The initializers have to follow the order of the members in PortOps. An operation left out would
// be a null pointer, and calling it through portOps would crash.
const PortOps noneOps = {
    .Open = NoneOpen,
    .OpenAsIs = NoneOpenAsIs,
    .Close = NoneClose,
    .SetLine = NoneSetLine,
    .GetLine = NoneGetLine,
    .SetModemLines = NoneSetModemLines,
    .GetModemLines = NoneGetModemLines,
    .ReadChar = NoneReadChar,
    .PeekChar = NonePeekChar,
    .WriteChar = NoneWriteChar,
    .StartSending = NoneStartSending,
    .CharAvailable = NoneCharAvailable,
    .CanSend = NoneCanSend,
    .SendBreak = NoneSendBreak,
    .Activate = NoneActivate,
    .Deactivate = NoneDeactivate,
    .SaveState = NoneSaveState,
    .RestoreState = NoneRestoreState,
    .ReportError = NoneReportError,
    .LineStatus = NoneLineStatus,
    .ModemStatus = NoneModemStatus,
    .SetHardwareFlow = NoneSetHardwareFlow,
    .HardwareFlowState = NoneHardwareFlowState,
    .SetSoftwareFlow = NoneSetSoftwareFlow,
    .SoftwareFlowState = NoneSoftwareFlowState,
    .SoftwareFlowControl = NoneSoftwareFlowControl,
    .BufferCounts = NoneBufferCounts,
    .FlushBuffers = NoneFlushBuffers,
    .SetUartResources = NoneSetUartResources,
};

// A copy, so a selector can replace entries here while noneOps stays whole for UseNoneDriver to
// put back. Starting from it means that a port call made before any driver is chosen reports 8905.
PortOps portOps = noneOps;

void UseNoneDriver() { portOps = noneOps; }

// Slots are emptied without calling any close, so a port still open at this point would no longer
// be found by CommExitProc or accepted by PortIsOpen.
void InitPortInterface() {
    for (auto& slot : portTable) slot = nullptr;
    UseNoneDriver();
    replySender = NoneWriteChar;
    // A second start must not chain the procedure behind itself: the chain would never end.
    if (rt::exitProc == CommExitProc) return;
    // The earlier procedure has to be saved before it is overwritten; CommExitProc puts it back so
    // that the chain goes on from there.
    savedExitProc = rt::exitProc;
    rt::exitProc = CommExitProc;
}

}  // namespace comm
