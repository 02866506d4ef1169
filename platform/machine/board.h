// The board's serial wiring: which UART sits at which address and IRQ, and which line is behind
// it. COM1..COM4 default to 3F8h/IRQ 4, 2F8h/IRQ 3, 3E8h/IRQ 4, 2E8h/IRQ 3; COM5..COM8 to
// 4220h, 4228h, 5220h, 5228h on IRQ 3. Settings may move any of them. UARTs that share an IRQ
// line share it as wired-OR through their OUT2 gates.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/host/line.h"
#include "platform/host/settings.h"
#include "platform/machine/uart.h"

namespace pc {

constexpr int MaxComPorts = 8;

uint16_t StandardComBase(int comNumber);  // 0-based: 0 = COM1
uint8_t StandardComIrq(int comNumber);

// Puts a UART of the given model at base/irq with line behind it (the board keeps the line).
// Replaces what was at that COM number. Returns the UART.
Uart* BoardInstallUart(int comNumber, UartModel model, uint16_t base, uint8_t irq,
                       std::unique_ptr<host::Line> line, bool paced = false);
// Attaches a line to a COM number without a UART (a resident driver drives it directly).
void BoardAttachLine(int comNumber, std::unique_ptr<host::Line> line);
// Removes every UART and line (boot and tests).
void BoardReset();

// The UART of a COM number (0-based), or nullptr.
Uart* BoardUart(int comNumber);
// The line behind a COM number (0-based), with or without a UART, or nullptr.
host::Line* BoardLine(int comNumber);
// Where the UART of a COM number sits (0 when none).
uint16_t BoardComBase(int comNumber);
uint8_t BoardComIrq(int comNumber);

}  // namespace pc
