// A resident FOSSIL driver (revision 5) on INT 14h.
//
// It owns the ports named by the settings (bit n of driverPorts = port n, 0-based) and drives
// their lines directly, with receive and transmit buffers of the configured sizes; any other
// port is chained to the INT 14h handler it replaced. Its handler's code keeps the word 1954h at
// offset 6, where applications look for an installed driver.
#pragma once

#include <cstdint>

#include "platform/host/settings.h"
#include "platform/machine/cpu.h"
#include "platform/machine/int14_functions.h"

namespace drivers {

constexpr uint16_t FossilSignature = pc::fossil14::Signature;
constexpr uint8_t FossilRevision = pc::fossil14::Revision;
constexpr uint8_t FossilHighestFunction = pc::fossil14::HighestFunction;

// Installs the driver for the settings: hooks INT 14h, takes the lines of its ports from the
// board. Call after the board and the BIOS serial services are set up.
void InstallFossil(const host::Settings& settings);
// Unhooks and forgets every port (Shutdown, tests).
void RemoveFossil();
bool FossilInstalled();

// The INT 14h entry.
void FossilInt14(pc::Registers& r);

// Port n (0-based) as a BBS leaves it before it starts a door: locked at baud, 8N1, DTR up.
void FossilLeavePortAt(int n, int32_t baud);

}  // namespace drivers
