// The interrupt-driven UART driver (device kind 1): COM resource tables (uart_resources.cpp),
// UART detection and classification, FIFO control, saving and restoring the UART around a
// session (uart_chip.cpp), the eight interrupt entries and their handler (uart_handler.cpp),
// and the UART operation set (uart_ops.cpp).
#pragma once

#include <cstdint>

#include "platform/machine/cpu.h"
#include "platform/machine/uart_regs.h"
#include "port/port.h"

namespace comm {

// The interrupts the driver keeps enabled while nothing waits to be sent.
constexpr uint8_t IerNoTransmit = pc::IerRxData | pc::IerLineStatus | pc::IerModemStatus;

// ---------------------------------------------------------------------------------------------
// COM resources
// ---------------------------------------------------------------------------------------------

constexpr int ComCount = 8;

// COM3/COM4 mode: which resource set an open of COM3 or COM4 copies into the tables.
constexpr uint8_t Com34Ps2 = 0, Com34At = 1, Com34Auto = 2, Com34Keep = 3;

// The resource tables, indexed by the 0-based COM number and changeable at run time, with the
// values the machine starts with.
struct UartResources {
    uint16_t base[ComCount] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
    uint8_t irq[ComCount] = {4, 3, 4, 3, 3, 3, 3, 3};
    uint8_t vector[ComCount] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
    uint8_t com34Mode = Com34Auto;
};
extern UartResources uartResources;
inline uint16_t (&comBase)[ComCount] = uartResources.base;
inline uint8_t (&comIrq)[ComCount] = uartResources.irq;
inline uint8_t (&comVector)[ComCount] = uartResources.vector;
inline uint8_t& com34Mode = uartResources.com34Mode;

// Puts the tables and the COM3/COM4 mode back to their initial values (the drivers' start).
void ResetUartResources();

// The PS/2 test: BIOS model byte at F000:FFFE, then INT 15h C0h's configuration table.
bool IsPs2Machine();

// Overrides an entry of the tables (0 keeps base / IRQ; vector 0 is derived from the IRQ, and
// an IRQ of 0 from a given vector). COM numbers above 7, IRQs above 15 and vectors that name
// no IRQ are refused with 18904 and change nothing. COM3 and COM4 switch the mode to "keep".
void SetUartResources(uint8_t com, uint16_t base, uint8_t irq, uint8_t vector);

// ---------------------------------------------------------------------------------------------
// Detection, FIFO, state
// ---------------------------------------------------------------------------------------------

bool UartPresenceTestA(uint16_t base);  // IER, IIR and MCR show no bits no UART has
bool UartPresenceTestB(uint16_t base);  // IER reads back the 0 written to it

constexpr uint8_t UartNone = 0, Uart8250B = 1, Uart16450 = 2, Uart16550 = 3, Uart16550A = 4;
// Class 0..4; with full, 0 unless both presence tests pass.
uint8_t ClassifyUart(uint16_t base, bool full);
// "No UART", "8250B", "8250A/16450", "16550", "16550A".
const char* UartClassName(uint8_t cls);

// FIFO on with a receive trigger of 1, 4, 8 or 14 bytes (level below 4, 8, 14, else 14), or off.
void SetFifo(uint16_t base, bool enable, uint8_t level);

void SaveUart(uint16_t base, UartState& s);
void RestoreUart(uint16_t base, const UartState& s);

// ---------------------------------------------------------------------------------------------
// The operation set
// ---------------------------------------------------------------------------------------------

extern const PortOps uartOps;
// portOps := the UART set.
void UseUartDriver();

// Interrupt entries 1..8; entry k serves portTable slot k.
constexpr int UartEntryCount = 8;
extern bool uartEntryInUse[UartEntryCount + 1];  // index 0 unused
// The handler of entry k (1..8), nullptr otherwise.
pc::InterruptHandler UartEntry(int k);
// Frees the eight entries (the drivers' start).
void FreeUartEntries();

// The UART operations, also reachable through uartOps.
void UartOpen(CommPort*& p, uint8_t com, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options);
void UartOpenAsIs(CommPort*& p, uint8_t com, uint16_t inSize, uint16_t outSize);
void UartClose(CommPort*& p);
void UartSetLine(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void UartGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                 bool fromHardware);
void UartReadChar(CommPort* p, uint8_t& c);
void UartWriteChar(CommPort* p, uint8_t c);
bool UartCharAvailable(CommPort* p);
bool UartCanSend(CommPort* p);

}  // namespace comm
