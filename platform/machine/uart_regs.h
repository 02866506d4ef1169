// The 8250 family's registers and bits: one set of names for the chip model, the BIOS that
// programs it, the interrupt-driven driver and anything else that talks to a UART directly.
// Offsets are from the port's base address; bits are as the chips define them.
#pragma once

#include <cstdint>

namespace pc {

// Register offsets.
constexpr uint16_t UartRbr = 0, UartThr = 0, UartDll = 0;  // DLAB 0: RBR (r) THR (w); DLAB 1: DLL
constexpr uint16_t UartIer = 1, UartDlm = 1;               // DLAB 0: IER (rw); DLAB 1: DLM
constexpr uint16_t UartIir = 2, UartFcr = 2;               // IIR (r), FCR (w, 16550 family)
constexpr uint16_t UartLcr = 3, UartMcr = 4, UartLsr = 5, UartMsr = 6, UartScr = 7;

// IER bits.
constexpr uint8_t IerRxData = 0x01, IerThre = 0x02, IerLineStatus = 0x04, IerModemStatus = 0x08;
constexpr uint8_t IerAll = IerRxData | IerThre | IerLineStatus | IerModemStatus;
constexpr uint8_t IerUnused = 0xF0;  // read as 0 on every chip of the family
// IIR values (bit 0 = 0: pending) and FIFO bits.
constexpr uint8_t IirNone = 0x01, IirLineStatus = 0x06, IirRxData = 0x04, IirTimeout = 0x0C,
                  IirThre = 0x02, IirModemStatus = 0x00;
// Bits 2..1 name the cause on every chip; the 16550's time-out adds bit 3 to "received data".
constexpr uint8_t IirCauseMask = 0x06;
constexpr uint8_t IirUnused = 0x30;  // read as 0 on every chip of the family
constexpr uint8_t IirFifoUnusable = 0x80, IirFifoOn = 0xC0;
constexpr uint8_t IirFifoMask = 0xC0;  // bits 7..6: 00 no FIFO, 10 unusable (16550), 11 working
// FCR bits.
constexpr uint8_t FcrEnable = 0x01, FcrClearRx = 0x02, FcrClearTx = 0x04, FcrDma = 0x08;
// The receive trigger level in bits 7..6: 1, 4, 8 or 14 bytes.
constexpr uint8_t FcrTrigger1 = 0x00, FcrTrigger4 = 0x40, FcrTrigger8 = 0x80, FcrTrigger14 = 0xC0;
constexpr int FcrTriggerShift = 6;
// LCR bits.
constexpr uint8_t LcrWordMask = 0x03, LcrStop2 = 0x04, LcrParity = 0x08, LcrEven = 0x10,
                  LcrStick = 0x20, LcrBreak = 0x40, LcrDlab = 0x80;
constexpr uint8_t LcrParityMask = LcrParity | LcrEven | LcrStick;
// MCR bits.
constexpr uint8_t McrDtr = 0x01, McrRts = 0x02, McrOut1 = 0x04, McrOut2 = 0x08, McrLoop = 0x10;
constexpr uint8_t McrAll = McrDtr | McrRts | McrOut1 | McrOut2 | McrLoop;
constexpr uint8_t McrUnused = 0xE0;  // read as 0 on every chip of the family
// LSR bits.
constexpr uint8_t LsrDr = 0x01, LsrOe = 0x02, LsrPe = 0x04, LsrFe = 0x08, LsrBi = 0x10,
                  LsrThre = 0x20, LsrTemt = 0x40, LsrFifoErr = 0x80;
constexpr uint8_t LsrErrors = LsrOe | LsrPe | LsrFe;  // errors of received data
// The conditions behind the line status interrupt, cleared by reading LSR.
constexpr uint8_t LsrLineStatus = LsrErrors | LsrBi;
// MSR bits.
constexpr uint8_t MsrDcts = 0x01, MsrDdsr = 0x02, MsrTeri = 0x04, MsrDdcd = 0x08, MsrCts = 0x10,
                  MsrDsr = 0x20, MsrRi = 0x40, MsrDcd = 0x80;

}  // namespace pc
