// The comm drivers' start and the selection by device kind.
#include "comm/drivers.h"

namespace comm {

void StartCommDrivers() {
    ResetUartResources();
    UseUartDriver();
    FreeUartEntries();
    replySender = Int14WriteChar;
}

void UseDriver(DeviceKind kind) {
    switch (kind) {
        case DeviceUart: UseUartDriver(); break;
        case DeviceFossil: UseFossilDriver(); break;
        case DeviceInt14: UseInt14Driver(); break;
        case DeviceDigi14: UseDigi14Driver(); break;
        default: break;
    }
}

}  // namespace comm
