// Building the PC: memory and the BIOS data area, the clock, the interrupt controllers, the
// BIOS and DOS services, the video adapter, the UARTs with their lines, the resident drivers
// and the sysop terminal, as the settings say.
#pragma once

#include <string>

#include "platform/host/settings.h"

namespace pc {

// Builds (or rebuilds, in tests) the whole machine. Returns false with a message when a line
// or device cannot be set up.
bool Boot(const host::Settings& settings, std::string& error);

// Someone sits at the PC: the sysop screen draws on a terminal (set by Boot). Without one a
// session with no caller has nobody to play it. The in-process tests, whose sysop is scripted
// at the BIOS keyboard, set it themselves.
bool SysopPresent();
void SetSysopPresent(bool present);

// Takes the machine down: flushes and closes lines, restores the sysop's terminal. Safe to call
// twice; the runtime's final exit calls it.
void Shutdown();

}  // namespace pc
