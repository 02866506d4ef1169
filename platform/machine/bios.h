// The BIOS services other than video and keyboard: the data area, the tick counter and INT 1Ah,
// the equipment word (INT 11h), INT 15h (time slice, wait, system configuration) and the INT 14h
// serial services that drive the UARTs through their registers.
#pragma once

#include <cstdint>

#include "platform/host/settings.h"
#include "platform/machine/cpu.h"

namespace pc {

// Interrupt point, then the tick counter at 0040:006C.
uint32_t ReadTicks();

// Equipment word at 0040:0010 (INT 11h).
uint16_t EquipmentWord();

// The model byte at F000:FFFE: FCh (AT class) on every machine built here; INT 15h C0h answers
// with a configuration table only when settings.ps2 is on (model FCh, submodel 04h).
constexpr uint8_t ModelByte = 0xFC;

// Machine side. InitBiosDataArea fills the data area from the settings (COM and LPT port
// tables, equipment word, keyboard buffer, video fields, serial time-outs) and writes the model
// byte; InstallBios installs INT 11h, 12h, 15h, 1Ah and the default hardware-IRQ handlers.
void InitBiosDataArea(const host::Settings& settings);
void InstallBios(const host::Settings& settings);

// INT 14h BIOS serial services for COM1..COM4 (ports from the data area at 0040:0000). Installed
// at boot before any resident driver, which then chains to it for the ports it does not own.
void InstallBiosSerial(const host::Settings& settings);
void Int14Bios(Registers& r);

}  // namespace pc
