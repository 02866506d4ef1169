// The comm drivers as a whole: every set, and the selection by device kind.
#pragma once

#include "comm/digi14.h"
#include "comm/fossil.h"
#include "comm/int14.h"
#include "comm/port.h"
#include "comm/routines.h"
#include "comm/uart.h"

namespace comm {

// Installs the set for kind 1..4; any other kind leaves portOps as it is.
void UseDriver(DeviceKind kind);

}  // namespace comm
