#include "door/exit.h"

#include <cstdint>

#include "comm/routines.h"
#include "door/chat.h"
#include "door/portopen.h"
#include "door/session.h"
#include "platform/machine/cpu.h"
#include "platform/machine/uart_regs.h"
#include "platform/runtime/exit.h"
#include "port/port.h"
#include "support/timer.h"

namespace door {

namespace {

// How long the end of a session waits, at most, for queued output that stopped moving.
constexpr int32_t DrainStallTicks = 18;

// Characters still on their way out: the transmit queue, and once that is empty the one the
// transmitter is still shifting out (a device that cannot tell counts it as gone).
int OutputQueued() {
    uint16_t rxFree = 0, txFree = 0, rxUsed = 0, txUsed = 0;
    comm::portOps.BufferCounts(doorPort, rxFree, txFree, rxUsed, txUsed);
    if (comm::asyncStatus != 0) return 0;
    if (txUsed > 0) return txUsed;
    uint8_t lsr = comm::portOps.LineStatus(doorPort);
    if (comm::asyncStatus != 0) return 0;
    return (lsr & pc::LsrTemt) ? 0 : 1;
}

// Lets what the caller was last sent leave the port before its queue is discarded: the
// closing screen of a normal end would otherwise be cut off. Waits while the caller is still
// connected and the queue keeps moving.
void DrainOutput() {
    int queued = OutputQueued();
    int last = queued;
    support::EventTimer stall;
    support::TimerStartTicks(stall, DrainStallTicks);
    while (queued > 0 && comm::CarrierDetect(doorPort) && !support::TimerExpired(stall)) {
        pc::IdleWait();
        queued = OutputQueued();
        if (queued < last) {
            last = queued;
            support::TimerStartTicks(stall, DrainStallTicks);
        }
    }
    comm::asyncStatus = 0;
}

}  // namespace

void DoorExit() {
    rt::exitProc = savedExitProc;
    SetSessionOpen(false);  // from here on output is the local screen's alone
    if (!session.localMode && doorPort) {
        DrainOutput();
        comm::FlushOutput(doorPort);
        comm::portOps.RestoreState(doorPort, savedPortState);
    }
    RestoreScreen(SnapshotStart);
}

}  // namespace door
