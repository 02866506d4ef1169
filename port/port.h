// The port interface: the open port record, the operation table, the port table, the status
// word, the reply sender and the None device.
//
// Every port call of the door layer goes through `portOps`, which holds the operations of one
// device kind at a time (UART, FOSSIL, BIOS INT 14h or Digiboard; the kinds' table is
// comm/device_kinds.h). A port is a CommPort record allocated by the open and released by its
// own close operation; the record is referred to by a plain pointer, and an open or close takes
// a reference to that pointer so it can fill or empty it.
//
// This unit sits below door support (support's start empties the port table and installs the
// None device; the local screen answers cursor reports through replySender), so it uses the
// platform only. The drivers themselves live above support, in comm/ (comm/drivers.h).
#pragma once

#include <cstdint>

#include "platform/machine/cpu.h"

namespace comm {

// ---------------------------------------------------------------------------------------------
// Status word
// ---------------------------------------------------------------------------------------------

// The result of the last port operation; 0 after success. Conditions reported through an
// operation's ReportError are stored as 10000 plus their code.
extern uint16_t asyncStatus;

constexpr uint16_t AsyncErrorBase = 10000;  // added by ReportError callers to a bare code

constexpr uint16_t AsyncOk = 0;
constexpr uint16_t AsyncNoMemory = 8;        // record or ring allocation failed (opens)
constexpr uint16_t AsyncNoSlot = 2900;       // no free portTable slot / UART entry (opens)
constexpr uint16_t AsyncBareOverrun = 2901;  // bare forms of 12901..12903, 12921..12923
constexpr uint16_t AsyncBareParity = 2902;
constexpr uint16_t AsyncBareFraming = 2903;
constexpr uint16_t AsyncBareLost = 2921;
constexpr uint16_t AsyncBareNothing = 2922;  // left by UART ReadChar / PeekChar after 12922
constexpr uint16_t AsyncBareTimeout = 2923;  // the timer ran out (TimedOut)
constexpr uint16_t AsyncBareIncomplete = 2924;
constexpr uint16_t AsyncNoFossil = 2950;      // no FOSSIL driver answered (FOSSIL open)
constexpr uint16_t AsyncDigiRefused = 2960;   // the Digiboard driver refused the port
constexpr uint16_t AsyncNotServed = 8900;     // port not served / driver did not answer
constexpr uint16_t AsyncBadSizes = 8901;      // ring size outside 10..65521 (UART open)
constexpr uint16_t AsyncBadBaud = 8903;       // baud not supported (FOSSIL, Int14, Digi14)
constexpr uint16_t AsyncBadArgument = 8904;   // invalid argument (FOSSIL flow, Digi14 parity)
constexpr uint16_t AsyncNoDevice = 8905;      // the None set, and any call on an empty port
constexpr uint16_t AsyncNoUart = 8906;        // no UART answers at the port's address
constexpr uint16_t AsyncBadParity = 8907;     // parity not supported (FOSSIL, Int14)
constexpr uint16_t AsyncOverrun = 12901;      // line errors on received data; the character
constexpr uint16_t AsyncParityError = 12902;  // is still delivered
constexpr uint16_t AsyncFramingError = 12903;
constexpr uint16_t AsyncTxTimeout = 12910;    // Int14 WriteChar
constexpr uint16_t AsyncRxLineError = 12911;  // Int14 ReadChar
constexpr uint16_t AsyncNotAccepted = 12921;  // not taken for sending; UART read: bytes lost
constexpr uint16_t AsyncNothing = 12922;      // nothing received
constexpr uint16_t AsyncTimeout = 12923;      // timed read ran out; driver time-out
constexpr uint16_t AsyncIncomplete = 12924;   // string incomplete
constexpr uint16_t AsyncTooLong = 12925;      // 255 characters without an end
constexpr uint16_t AsyncDigiFailed = 12960;   // a Digiboard call answered AH = FFh
constexpr uint16_t AsyncFlowCounts = 18901;   // flow-control counts out of range (UART)
constexpr uint16_t AsyncBaudRange = 18903;    // baud outside 10..115200 (UART SetLine)
constexpr uint16_t AsyncInvalid = 18904;      // invalid argument
constexpr uint16_t AsyncNoRing = 18910;       // string check on a port without receive ring
constexpr uint16_t AsyncUnsupported = 18911;  // not supported by this device

// ---------------------------------------------------------------------------------------------
// Option bits and constant settings
// ---------------------------------------------------------------------------------------------

constexpr uint16_t optPartialRead = 0x0001;     // ReadString takes whatever has arrived
constexpr uint16_t optKeepTerminator = 0x0002;  // the terminator stays in the string
constexpr uint16_t optUnused0004 = 0x0004;      // part of the default word; no effect
constexpr uint16_t optRestoreOnClose = 0x0010;  // UART close restores savedUart completely
constexpr uint16_t optDropOnClose = 0x0020;     // UART close writes 0 to MCR
constexpr uint16_t optRaiseOnOpen = 0x0040;     // Open raises DTR and RTS (else lowers both)
constexpr uint16_t optSecondPic = 0x1000;       // UART: IRQ 8..15; Digi14: local receive ring
// Driver-specific bits of the FOSSIL and Digiboard ports (see comm/fossil.h, comm/digi14.h).
constexpr uint16_t optFossilNoWait = 0x2000;     // FOSSIL WriteChar uses 0Bh instead of 01h
constexpr uint16_t optFossilExactFree = 0x4000;  // FOSSIL BufferCounts: report exact tx free
constexpr uint16_t optFossilTxFix = 0x8000;      // FOSSIL BufferCounts: a tx used of 1 reads 0
constexpr uint16_t optDigiClearFlow = 0x4000;    // Digi14 Open: function 1Eh with BX = 0
constexpr uint16_t optDigiFlag20 = 0x8000;       // Digi14 OpenAsIs: AL of function 20h

// SetHardwareFlow's line options: the lines that take part, and those that work inverted.
constexpr uint16_t HwFlowDtr = 0x01, HwFlowRts = 0x02, HwFlowDsr = 0x04, HwFlowCts = 0x08;
constexpr uint16_t HwFlowDtrLow = 0x10, HwFlowRtsLow = 0x20, HwFlowDsrLow = 0x40,
                   HwFlowCtsLow = 0x80;
// SetSoftwareFlow's options, kept in swFlow: send XOFF/XON for the receive ring, obey the
// remote's XOFF/XON.
constexpr uint8_t SwFlowSend = 0x01, SwFlowObey = 0x02;

constexpr uint16_t DefaultOptions = 0x0077;    // every open starts from this word
constexpr uint16_t ProtectedOptions = 0x1000;  // SetOption / ClearOption never touch these
constexpr uint8_t XonDefault = 17;
constexpr uint8_t XoffDefault = 19;

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// A UART's registers and vector, as saved before an open (savedUart) or by the door layer.
struct UartState {
    uint8_t ier = 0;
    uint8_t mcr = 0;
    uint8_t lcr = 0;
    uint8_t dll = 0;
    uint8_t dlm = 0;
    uint8_t fifo = 0;     // IIR read at save time; kept only on a 16550A
    pc::FarPtr vector{};  // the previous handler of the port's IRQ vector
};

struct CommPort;

// Operation shapes shared by the table and its users.
using CloseProc = void (*)(CommPort*& p);
using WriteCharProc = void (*)(CommPort* p, uint8_t c);

// One open port. The ring references point into memory owned by the port's driver (host memory
// for the UART rings, real-mode memory for the Digiboard's local ring, so the driver can be
// handed its address).
struct CommPort {
    uint16_t base = 0;       // UART base I/O address (UART only)
    uint16_t options = 0;    // option bits
    uint16_t inSize = 0;     // receive ring size (65535 for the drivers without a ring)
    uint16_t inCount = 0;    // characters waiting in the receive ring
    uint16_t outSize = 0;    // transmit ring size
    uint16_t outCount = 0;   // characters waiting in the transmit ring
    uint16_t lostCount = 0;  // received characters dropped on a full ring since last report
    uint16_t swStopAt = 0, swResumeAt = 0;  // receive counts for XOFF / XON
    uint16_t hwStopAt = 0, hwResumeAt = 0;  // receive counts for dropping / raising flow lines
    int32_t baud = 0;                       // bits per second
    uint8_t* inBuf = nullptr;  // receive ring: start, next write, next read, one past the end
    uint8_t* inHead = nullptr;
    uint8_t* inTail = nullptr;
    uint8_t* inEnd = nullptr;
    uint8_t* outBuf = nullptr;  // transmit ring, the same meaning
    uint8_t* outHead = nullptr;
    uint8_t* outTail = nullptr;
    uint8_t* outEnd = nullptr;
    uint8_t portNumber = 0;    // 0-based COM number (0 = COM1); the driver's port number
    uint8_t vector = 0;        // interrupt vector of the UART's IRQ
    uint8_t irq = 0;           // IRQ line 0..15
    uint8_t slot = 0;          // this port's slot in portTable (1..36)
    uint8_t uartSlot = 0;      // UART interrupt entry 1..8
    uint8_t msr = 0;           // modem status copy: 7 DCD, 6 RI, 5 DSR, 4 CTS, 3..0 changes
    uint8_t mcr = 0;           // modem control copy: 0 DTR, 1 RTS, 3 OUT2
    uint8_t lsr = 0;           // line status copy
    uint8_t lcr = 0;           // line control copy
    uint8_t swFlow = 0;        // software flow options: 01h send XON/XOFF, 02h obey them
    uint8_t xoffReceived = 0;  // the remote sent XOFF
    uint8_t xoffSent = 0;      // this side sent XOFF
    uint8_t xonChar = XonDefault;
    uint8_t xoffChar = XoffDefault;
    uint8_t txIdle = 0;                    // the transmitter needs a kick to start
    uint8_t txRing = 0;                    // characters go through the transmit ring
    uint8_t thrIntOn = 0;                  // the transmit interrupt is enabled
    uint8_t rxRing = 0;                    // the string routines may inspect the receive ring
    uint8_t oldUart = 0;                   // no scratch register (class "8250B")
    uint8_t parity = 0;                    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t dataBits = 0;                  // 5..8
    uint8_t stopBits = 0;                  // 1 or 2
    uint8_t lastByte = 0;                  // last received byte; Int14: the look-ahead character
    uint8_t txBlocked = 0;                 // 0 free, 1 held by hardware flow, 2 held by XOFF
    uint8_t hwTxLevels = 0, hwTxMask = 0;  // MSR bits that must have these levels for sending
    uint8_t hwRxLevels = 0, hwRxMask = 0;  // MCR bits used for receive flow, normal levels
    uint8_t hwRxBlocked = 0;               // receive flow lines are dropped
    uint8_t lookaheadValid = 0;            // Int14: lastByte holds a character already taken
    CloseProc closeOp = nullptr;           // this device's close, set by the open
    UartState savedUart{};                 // UART registers and vector before the open
};

// ---------------------------------------------------------------------------------------------
// The operation table
// ---------------------------------------------------------------------------------------------

// The 29 port operations, in slot order. P is the open port; the opens and the close take a
// reference to the caller's port pointer, which the open fills (or leaves empty on failure)
// and the close empties.
struct PortOps {
    void (*Open)(CommPort*& p, uint8_t com, int32_t baud, uint8_t parity, uint8_t dataBits,
                 uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options);
    void (*OpenAsIs)(CommPort*& p, uint8_t com, uint16_t inSize, uint16_t outSize);
    void (*Close)(CommPort*& p);
    // baud 0 keeps the present baud
    void (*SetLine)(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
    void (*GetLine)(CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                    uint8_t& stopBits, bool fromHardware);
    void (*SetModemLines)(CommPort* p, bool dtr, bool rts);
    void (*GetModemLines)(CommPort* p, bool& dtr, bool& rts);
    void (*ReadChar)(CommPort* p, uint8_t& c);
    // n = 1 is the oldest waiting character
    void (*PeekChar)(CommPort* p, uint8_t& c, uint16_t n);
    void (*WriteChar)(CommPort* p, uint8_t c);
    // Kicks a transmitter that went idle. The interrupt 14h sets have none to kick: their
    // tables leave the slot empty and their selectors keep the one in force.
    void (*StartSending)(CommPort* p);
    bool (*CharAvailable)(CommPort* p);
    bool (*CanSend)(CommPort* p);
    void (*SendBreak)(CommPort* p);
    void (*Activate)(CommPort* p, bool setVector);
    void (*Deactivate)(CommPort* p, bool restoreVector);
    void (*SaveState)(CommPort* p, UartState& s);
    void (*RestoreState)(CommPort* p, const UartState& s);
    void (*ReportError)(CommPort* p, uint16_t code);
    uint8_t (*LineStatus)(CommPort* p);
    uint8_t (*ModemStatus)(CommPort* p);
    void (*SetHardwareFlow)(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                            uint16_t lineOptions);
    // 0..4
    uint8_t (*HardwareFlowState)(CommPort* p);
    void (*SetSoftwareFlow)(CommPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                            uint16_t options);
    // 0..4
    uint8_t (*SoftwareFlowState)(CommPort* p);
    void (*SoftwareFlowControl)(CommPort* p, uint8_t xon, uint8_t xoff, bool resume);
    void (*BufferCounts)(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                         uint16_t& txUsed);
    void (*FlushBuffers)(CommPort* p, bool rx, bool tx);
    void (*SetUartResources)(uint8_t com, uint16_t base, uint8_t irq, uint8_t vector);
};

// The operations in force. Replaced whole by the Use...Driver selectors.
extern PortOps portOps;

// The None device: every operation sets asyncStatus to 8905; boolean results are false,
// byte results 0, a read character 255; the opens leave the reference empty.
extern const PortOps noneOps;
void UseNoneDriver();
void NoneWriteChar(CommPort* p, uint8_t c);

// ---------------------------------------------------------------------------------------------
// Port table and reply sender
// ---------------------------------------------------------------------------------------------

// Slots 1..36; index 0 is never used. UART ports take 1..8 (slot k = interrupt entry k),
// the interrupt 14h kinds 9..36.
constexpr int PortTableSize = 36;
constexpr int FirstUartSlot = 1, LastUartSlot = 8;
constexpr int FirstDriverSlot = 9, LastDriverSlot = 36;
extern CommPort* portTable[PortTableSize + 1];

// Lowest empty slot in first..last, or 0 when every one is taken.
int FindFreeSlot(int first, int last);

// True when p is a port that is open now (entered in portTable). Operations refuse a port that
// is not, with 8905, instead of touching a released record.
bool PortIsOpen(const CommPort* p);
// PortIsOpen for an operation: on a record that is not an open port (never opened, or released
// by its close) it sets asyncStatus to 8905, so the operation refuses instead of reading freed
// memory.
bool PortUsable(const CommPort* p);
// How most operations start: PortUsable, and asyncStatus := 0 when it is.
bool OperationStarts(const CommPort* p);

// Answers for the local terminal emulator (cursor reports), shaped like WriteChar.
extern WriteCharProc replySender;

// Door support's start: empties portTable, installs the None set, replySender := the None
// write, and chains the comm exit procedure (closes every port in portTable, slot 1 to 36).
void InitPortInterface();

}  // namespace comm
