// The comm drivers as a whole: every set, and the selection by device kind.
#pragma once

#include "comm/device_kinds.h"
#include "comm/digi14.h"
#include "comm/fossil.h"
#include "comm/int14.h"
#include "comm/routines.h"
#include "comm/uart.h"
#include "port/port.h"

namespace comm {

// The comm drivers' start: the COM resource tables as the machine starts, the UART set becomes
// the default, the eight UART interrupt entries are free, replySender := the Int14 WriteChar.
void StartCommDrivers();

// Installs the set of kind's row (comm/device_kinds.h); a kind without a row leaves portOps as
// it is. The door's port opening selects its driver here.
void UseDriver(DeviceKind kind);

}  // namespace comm
