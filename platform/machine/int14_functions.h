// Interrupt 14h, the serial services: the function numbers (AH) of the three sets spoken on it,
// the BIOS's, a FOSSIL driver's (revision 5) and the Digiboard driver's extended set, with the
// sub-functions and answer values their callers and their models share. One set of names for
// the comm drivers that call them and the BIOS and resident driver models that answer.
//
// The three sets agree on 00h..03h (initialise, send, receive, status) and part ways above.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint8_t SerialVector = 0x14;

// The BIOS (DX = port 0..3).
namespace bios14 {
constexpr uint8_t Init = 0x00;     // AL: speed, parity, stop and data bits; AH LSR, AL MSR
constexpr uint8_t Send = 0x01;     // AL; AH line status
constexpr uint8_t Receive = 0x02;  // AL the byte, AH line status
constexpr uint8_t Status = 0x03;   // AH line status, AL modem status
// PS/2 only; other BIOSes do not have them.
constexpr uint8_t ExtendedInit = 0x04;     // AL break, BH parity, BL stop, CH data, CL speed
constexpr uint8_t ExtendedControl = 0x05;  // AL ControlReadMcr into BL, ControlWriteMcr from BL
constexpr uint8_t ControlReadMcr = 0x00, ControlWriteMcr = 0x01;

constexpr uint8_t TimedOut = 0x80;             // AH bit 7 of Send and Receive: the wait ran out
constexpr uint8_t ExtendedInitRefused = 0x80;  // AH of ExtendedInit with a value out of range
}  // namespace bios14

// A FOSSIL driver, revision 5 (DX = port, 0-based).
namespace fossil14 {
constexpr uint8_t SetLine = 0x00;     // AL the line byte; answers the status word
constexpr uint8_t Transmit = 0x01;    // waits for room; answers the status word
constexpr uint8_t Receive = 0x02;     // waits for a byte
constexpr uint8_t Status = 0x03;      // the status word
constexpr uint8_t Initialise = 0x04;  // AX = Signature, BL = HighestFunction, BH = Revision
constexpr uint8_t Deinitialise = 0x05;
constexpr uint8_t Dtr = 0x06;  // AL 1 raise, 0 lower
constexpr uint8_t TimerData = 0x07;
constexpr uint8_t FlushOutput = 0x08;  // waits until everything is sent
constexpr uint8_t PurgeOutput = 0x09;
constexpr uint8_t PurgeInput = 0x0A;
constexpr uint8_t TransmitNoWait = 0x0B;  // AX 1 queued, 0 buffer full
constexpr uint8_t Peek = 0x0C;            // AX 00xxh the next byte, PeekEmpty when none
constexpr uint8_t KeyboardPeek = 0x0D;
constexpr uint8_t KeyboardRead = 0x0E;
constexpr uint8_t FlowControl = 0x0F;   // AL the Flow bits below
constexpr uint8_t ControlCheck = 0x10;  // ^C/^K checking and transmitter stop/start
constexpr uint8_t SetCursor = 0x11;
constexpr uint8_t GetCursor = 0x12;
constexpr uint8_t DisplayAnsi = 0x13;
constexpr uint8_t Watchdog = 0x14;
constexpr uint8_t DisplayBios = 0x15;
constexpr uint8_t TickChain = 0x16;
constexpr uint8_t Reboot = 0x17;
constexpr uint8_t BlockRead = 0x18;   // CX bytes to ES:DI, no wait; AX bytes moved
constexpr uint8_t BlockWrite = 0x19;  // CX bytes from ES:DI, no wait; AX bytes taken
constexpr uint8_t Break = 0x1A;       // AL 1 on, 0 off
constexpr uint8_t DriverInfo = 0x1B;  // CX bytes of the information block to ES:DI
constexpr uint8_t HighestFunction = DriverInfo;
// Not in revision 5; some drivers take them as extensions.
constexpr uint8_t Extension1C = 0x1C, Extension1D = 0x1D;
constexpr uint8_t ExtendedLineControl = 0x1E, ExtendedModemControl = 0x1F;

constexpr uint16_t Signature = 0x1954;  // AX of Initialise; also at offset 6 of the handler
constexpr uint8_t Revision = 5;
constexpr uint16_t NoPort = 0x00FF;  // DX for "no port": only Initialise answers
constexpr uint16_t PeekEmpty = 0xFFFF;

// The status word: AH bits (at the places of the UART's LSR bits of the same sense) ...
constexpr uint8_t StatusInput = 0x01, StatusOverrun = 0x02, StatusOutputRoom = 0x20,
                  StatusOutputEmpty = 0x40;
// ... and AL bits.
constexpr uint8_t StatusAlways = 0x08, StatusDcd = 0x80;

// FlowControl's AL.
constexpr uint8_t FlowObeyXoff = 0x01, FlowCtsRts = 0x02, FlowSendXoff = 0x08;
}  // namespace fossil14

// The Digiboard driver's extended set (DX = port, 0-based). A refusal answers AH = Refused
// (and DH = Refused where the answer is in AX).
namespace digi14 {
constexpr uint8_t Init = 0x00;  // as the BIOS's, speeds 110..9600
constexpr uint8_t Send = 0x01;
constexpr uint8_t Receive = 0x02;
constexpr uint8_t Status = 0x03;
constexpr uint8_t ExtendedInit = 0x04;  // AL break, BH parity, BL stop, CH data, CL speed code
constexpr uint8_t ModemControl = 0x05;  // AL ModemRead into BL, ModemWrite from BL
constexpr uint8_t OpenClose = 0x06;     // AL PortOpen or PortClose
constexpr uint8_t SendBreak = 0x07;
constexpr uint8_t ReceiveCount = 0x0A;  // AX bytes waiting
constexpr uint8_t LineSettings = 0x0C;  // BH parity, BL stop, CH data, CL speed code
constexpr uint8_t BlockRead = 0x0F;     // CX bytes to ES:BX, no wait; AX bytes moved
constexpr uint8_t PurgeInput = 0x10;
constexpr uint8_t PurgeOutput = 0x11;
constexpr uint8_t TransmitFree = 0x12;    // AX room in the transmit buffer
constexpr uint8_t ResumeTransmit = 0x17;  // AL ResumeNow: a transmitter held by XOFF goes on
constexpr uint8_t BufferSize = 0x1B;      // AL SizeTransmit or SizeReceive; BX the size
constexpr uint8_t FlowLevels = 0x1C;      // AL LevelResume or LevelStop; BX the level
constexpr uint8_t FlowControl = 0x1E;     // BL hardware, BH software flow; CL XON, CH XOFF
constexpr uint8_t ModeFlag = 0x20;        // AL 0 or 1

constexpr uint8_t ModemRead = 0x00, ModemWrite = 0x01;
constexpr uint8_t ModemDtr = 0x01, ModemRts = 0x02;  // ModemControl's BL
constexpr uint8_t PortClose = 0x00, PortOpen = 0x01;
constexpr uint8_t SizeTransmit = 0x00, SizeReceive = 0x01;
constexpr uint8_t LevelResume = 0x01, LevelStop = 0x02;
constexpr uint8_t ResumeNow = 0x01;
// FlowControl's BL: the remote held by DTR or RTS; our transmitter gated by CTS or DSR.
constexpr uint8_t FlowHoldDtr = 0x01, FlowHoldRts = 0x02, FlowGateCts = 0x10, FlowGateDsr = 0x20;
constexpr uint8_t FlowHoldRemote = FlowHoldDtr | FlowHoldRts;
// FlowControl's BH: obey XON/XOFF from the remote, send XON/XOFF ourselves.
constexpr uint8_t FlowObeyXoff = 0x01, FlowSendXoff = 0x02;

constexpr uint8_t Refused = 0xFF;
constexpr uint8_t SendNotQueued = 0x80;  // AH bit 7 of Send: the buffer was full
constexpr uint8_t TimedOut = 0x80;       // AH of Receive: the carrier went with no byte
}  // namespace digi14

}  // namespace pc
