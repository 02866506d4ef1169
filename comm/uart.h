// The interrupt-driven UART driver (device kind 1): COM resource tables, UART detection and
// classification, FIFO control, saving and restoring the UART around a session, and the UART
// operation set with its eight interrupt entries.
#pragma once

#include <cstdint>

#include "platform/machine/cpu.h"
#include "port/port.h"

namespace comm {

// ---------------------------------------------------------------------------------------------
// Registers (offsets from the base address) and their bits
// ---------------------------------------------------------------------------------------------

constexpr uint16_t uartRbr = 0;  // read: receive buffer; write: THR; DLAB: divisor low
constexpr uint16_t uartThr = 0;
constexpr uint16_t uartDll = 0;
constexpr uint16_t uartIer = 1;  // interrupt enable; DLAB: divisor high
constexpr uint16_t uartDlm = 1;
constexpr uint16_t uartIir = 2;  // read: interrupt identification; write: FIFO control
constexpr uint16_t uartFcr = 2;
constexpr uint16_t uartLcr = 3;
constexpr uint16_t uartMcr = 4;
constexpr uint16_t uartLsr = 5;
constexpr uint16_t uartMsr = 6;
constexpr uint16_t uartScratch = 7;

constexpr uint8_t IerReceived = 0x01, IerThre = 0x02, IerLineStatus = 0x04, IerModemStatus = 0x08;
constexpr uint8_t IerNoTransmit = 0x0D;  // received data, line status, modem status
constexpr uint8_t IerAll = 0x0F;         // plus THR empty

constexpr uint8_t IirNotPending = 0x01;
constexpr uint8_t IirCauseMask = 0x06;   // bits 2..1
constexpr uint8_t IirModem = 0x00, IirThre = 0x02, IirReceived = 0x04, IirLine = 0x06;
constexpr uint8_t IirFifoMask = 0xC0;

constexpr uint8_t FcrEnable = 0x01;

constexpr uint8_t LcrDlab = 0x80, LcrBreak = 0x40, LcrTwoStop = 0x04;

constexpr uint8_t McrDtr = 0x01, McrRts = 0x02, McrOut2 = 0x08;

constexpr uint8_t LsrDataReady = 0x01, LsrOverrun = 0x02, LsrParity = 0x04, LsrFraming = 0x08,
                  LsrBreak = 0x10, LsrThre = 0x20, LsrTemt = 0x40;
constexpr uint8_t LsrErrors = LsrOverrun | LsrParity | LsrFraming;

constexpr uint8_t MsrDeltaCts = 0x01, MsrDeltaDsr = 0x02, MsrTrailRing = 0x04,
                  MsrDeltaDcd = 0x08, MsrCts = 0x10, MsrDsr = 0x20, MsrRing = 0x40,
                  MsrDcd = 0x80;

// Interrupt controllers.
constexpr uint16_t picMasterCommand = 0x20, picMasterMask = 0x21;
constexpr uint16_t picSlaveCommand = 0xA0, picSlaveMask = 0xA1;
constexpr uint8_t picEndOfInterrupt = 0x20;
constexpr uint8_t picCascadeBit = 0x04;  // IRQ 2 on the first controller

// ---------------------------------------------------------------------------------------------
// COM resources
// ---------------------------------------------------------------------------------------------

constexpr int comCount = 8;
// Indexed by the 0-based COM number; changeable at run time.
extern uint16_t comBase[comCount];
extern uint8_t comIrq[comCount];
extern uint8_t comVector[comCount];

// COM3/COM4 mode: which resource set an open of COM3 or COM4 copies into the tables.
constexpr uint8_t com34Ps2 = 0, com34At = 1, com34Auto = 2, com34Keep = 3;
extern uint8_t com34Mode;  // initially com34Auto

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

constexpr uint8_t uartNone = 0, uart8250B = 1, uart16450 = 2, uart16550 = 3, uart16550A = 4;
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
constexpr int uartEntryCount = 8;
extern bool uartEntryInUse[uartEntryCount + 1];  // index 0 unused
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
void UartGetLine(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware);
void UartReadChar(CommPort* p, uint8_t& c);
void UartWriteChar(CommPort* p, uint8_t c);
bool UartCharAvailable(CommPort* p);
bool UartCanSend(CommPort* p);

}  // namespace comm
