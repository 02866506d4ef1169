// What the three interrupt 14h sets (BIOS, FOSSIL, Digiboard) do alike: the register call on
// the port's number, the status function, taking and giving back a driver slot of the port
// table, the open that sets the line afterwards, the line byte of function 00h, installing a
// set, the starts their operations share, and the slot entries whose answer does not depend
// on the driver behind the interrupt.
#pragma once

#include <cstdint>

#include "platform/machine/cpu.h"
#include "port/port.h"

namespace comm {

constexpr uint16_t NoRingSize = 65535;  // inSize / outSize of ports without a ring

// portOps := ops, but for StartSending, which stays as it was. A driver behind interrupt 14h is
// handed each character as it is written and has no transmitter to kick, so its sets leave that
// slot empty and the one in force (the UART's after the drivers' start) keeps serving it.
void UseKeepingStartSending(const PortOps& ops);

// BufferCounts: the four counts 0, then OperationStarts.
bool BufferCountsStart(CommPort* p, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                       uint16_t& txUsed);
// PeekChar of a driver that can only look at the next character: c := 255, OperationStarts,
// and any position but 1 refused with 18904.
bool PeekNextStart(CommPort* p, uint8_t& c, uint16_t n);

// Interrupt 14h with DX = the port's number; the answer registers are returned.
pc::Registers Int14Call(pc::Registers r, const CommPort* p);
// The same with AH = function and AL = al.
pc::Registers Int14Call(uint8_t function, const CommPort* p, uint8_t al = 0);
// Function 03h; the line and modem status are kept in the port's copies.
pc::Registers Int14Status(CommPort* p);

// A fresh record entered in a free driver slot (9..36) for port n, with no rings; nullptr with
// asyncStatus set (no memory, no slot) when none can be had.
CommPort* NewDriverPort(uint8_t n, uint16_t options, CloseProc closeOp);
// Empties the port's slot (when it is still its own) and frees the record; ref becomes nullptr.
void ReleaseDriverPort(CommPort*& ref);
// The checks every close starts with: true when ref is an open port the close must release.
// A nullptr is nothing to do; a record that is not open is refused with AsyncNoDevice.
bool DriverCloseWanted(CommPort*& ref);

using DriverOpenAsIsProc = void (*)(CommPort*& ref, uint8_t n, uint16_t inSize, uint16_t outSize);
using DriverSetLineProc = void (*)(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits,
                                   uint8_t stopBits);
// Opens as it is, then sets the line; a refused line gives the port back and keeps the status
// of the refusal. True when the port is open with the line set.
bool OpenThenSetLine(CommPort*& ref, DriverOpenAsIsProc openAsIs, DriverSetLineProc setLine,
                     uint8_t n, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                     uint16_t inSize, uint16_t outSize);

// The line settings the driver took, kept in the record; a baud of 0 keeps the present one.
void KeepLineSettings(CommPort* p, int32_t baud, uint8_t parity, uint8_t dataBits,
                      uint8_t stopBits);
// The line settings kept in the record.
void KeptLineSettings(const CommPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                      uint8_t& stopBits);
// The open's options in place of the record's, but for the protected bits the driver set.
void TakeOpenOptions(CommPort* p, uint16_t options);

// The function 00h line byte for a baud code already found (negative: none), or -1 with the
// refusal reported (bad baud, bad parity, data or stop bits out of range, in that order).
int LineByteFor(int code, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
// Function 00h with that byte on the port's number (COM1..COM8 only, as the BIOS takes DX).
pc::Registers LineInitCall(const CommPort* p, uint8_t lineByte);

// Kept by the drivers that can set hardware flow control as the CTS/RTS pair it stands for.
void SetHardwareFlowFlag(CommPort* p, bool on);
bool HardwareFlowFlagOn(const CommPort* p);

// Slot entries shared by the interrupt 14h sets, whatever driver answers the interrupt.
void DriverReportError(CommPort* p, uint16_t code);
void DriverUnsupported(CommPort* p);  // 18911 on an open port
void DriverSoftwareFlowControlUnsupported(CommPort* p, uint8_t xon, uint8_t xoff, bool resume);
void DriverNothingFlag(CommPort* p, bool flag);  // Activate, Deactivate
void DriverNothingSave(CommPort* p, UartState& s);
void DriverNothingRestore(CommPort* p, const UartState& s);
uint8_t DriverLineStatus(CommPort* p);   // AH of function 03h
uint8_t DriverModemStatus(CommPort* p);  // AL of function 03h
uint8_t DriverHardwareFlowState(CommPort* p);
uint8_t DriverSoftwareFlowState(CommPort* p);

// The set every interrupt 14h set starts from and then fills with its own: StartSending empty
// (see UseKeepingStartSending), nothing to activate, save or restore, errors kept as reported,
// the status of function 03h, no break, no XON/XOFF characters of the door's choosing, and the
// flow states of the record. The opens, reads, writes, line and flow settings, counts, flushes
// and resources are each set's own and stay empty here.
constexpr PortOps Int14BaseOps() {
    PortOps ops{};
    ops.StartSending = nullptr;  // never installed: the selector keeps the slot in force
    ops.SendBreak = DriverUnsupported;
    ops.Activate = DriverNothingFlag;
    ops.Deactivate = DriverNothingFlag;
    ops.SaveState = DriverNothingSave;
    ops.RestoreState = DriverNothingRestore;
    ops.ReportError = DriverReportError;
    ops.LineStatus = DriverLineStatus;
    ops.ModemStatus = DriverModemStatus;
    ops.HardwareFlowState = DriverHardwareFlowState;
    ops.SoftwareFlowState = DriverSoftwareFlowState;
    ops.SoftwareFlowControl = DriverSoftwareFlowControlUnsupported;
    return ops;
}

}  // namespace comm
