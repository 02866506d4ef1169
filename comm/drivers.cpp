// The comm drivers' start and the selection by device kind (the kind's row).
#include "comm/drivers.h"

namespace comm {

void StartCommDrivers() {
    ResetUartResources();
    UseUartDriver();
    FreeUartEntries();
    replySender = Int14WriteChar;
}

void UseDriver(DeviceKind kind) {
    if (const DeviceKindRow* row = FindDeviceKind(kind)) row->use();
}

}  // namespace comm
