// A resident Digiboard multiport driver on INT 14h: the extended INT 14h function set of the
// board's DOS driver, serving the ports named by the settings over their lines, with its own
// receive and transmit buffers. Ports it does not serve are chained to the previous handler.
#pragma once

#include <cstdint>

#include "platform/host/settings.h"
#include "platform/machine/cpu.h"

namespace drivers {

void InstallDigiboard(const host::Settings& settings);
void RemoveDigiboard();
bool DigiboardInstalled();

// The INT 14h entry.
void DigiInt14(pc::Registers& r);

// The baud rate of a baud code of function 04h (0..17), or 0 for an unknown code.
int32_t DigiBaudOfCode(uint8_t code);

// Port n (0-based) as a BBS leaves it before it starts a door: locked at baud (one of the
// driver's rates; another keeps the present one), 8N1, DTR and RTS up.
void DigiboardLeavePortAt(int n, int32_t baud);

}  // namespace drivers
