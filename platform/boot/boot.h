// Building the PC: memory and the BIOS data area, the clock, the interrupt controllers, the
// BIOS and DOS services, the video adapter, the UARTs with their lines, the resident drivers
// and the sysop terminal, as the settings say.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/settings.h"

namespace pc {

// Builds (or rebuilds, in tests) the whole machine. Returns false with a message when a line
// or device cannot be set up.
bool Boot(const host::Settings& settings, std::string& error);

// Sets serial port n (0-based) up the way a DOS BBS leaves it before it starts a door: locked
// at baud, 8 data bits, no parity, 1 stop bit, DTR up, on the UART and on the resident driver
// that serves the port. Boot does it with the comN.baud setting; the door's reading of the
// hand-over file does it again with the rate the BBS wrote there. A rate that is not one of
// host::IsPortRate's is ignored.
void LeavePortAsBbs(int n, int32_t baud);

// Someone sits at the PC: the sysop screen draws on a terminal (set by Boot). Without one a
// session with no caller has nobody to play it. The in-process tests, whose sysop is scripted
// at the BIOS keyboard, set it themselves.
bool SysopPresent();
void SetSysopPresent(bool present);

// Takes the machine down: flushes and closes lines, restores the sysop's terminal. Safe to call
// twice; the runtime's final exit calls it (Boot sets it as the shutdown hook).
void Shutdown();

}  // namespace pc
