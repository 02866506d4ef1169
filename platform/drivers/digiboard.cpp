// The Digiboard driver model. One switch on AH. The driver's own functions are answered for the
// ports it serves; for the others the basic BIOS functions 00h..03h go to the previous INT 14h
// handler and everything else is refused (AH = FFh), as the board's driver knows only its own
// ports. Where the driver's documentation leaves things open the model decides:
//   06h      AL = 01h opens (CX comes back 0), AL = 00h closes; a port not served: AH = FFh
//   20h      a per-port mode switch whose meaning the model does not need: AL (0 or 1) is kept
//            and AH = 0 answered
//   1Eh      BL the hardware flow bits (01h DTR and 02h RTS hold the remote, 10h CTS and 20h DSR
//            gate our transmitter), BH the software flow bits (01h obey XON/XOFF from the
//            remote, 02h send XON/XOFF); with CL different from CH they become the XON and XOFF
//            characters; BX = 0 turns all flow control off
//   07h      the break lasts one character time at the port's speed
//   other functions on an open port, and every function but 06h on a closed one: AH = FFh
//            (DH too). The functions it does carry out are the ones the door's Digiboard set
//            calls, each a case of its own; for the board driver's others nothing we go by says
//            what it answers, and the model keeps to the refusal it gives an unknown number.
#include "platform/drivers/digiboard.h"

#include <array>
#include <memory>

#include "platform/drivers/buffered_port.h"
#include "platform/machine/board.h"
#include "platform/machine/int14_functions.h"
#include "platform/machine/uart_regs.h"

namespace drivers {

namespace {

namespace fn = pc::digi14;

constexpr int MaxPorts = pc::MaxComPorts;
constexpr int32_t BaudOfCode[18] = {110,   150,   300,   600,    1200, 2400, 4800, 9600, 19200,
                                    38400, 57600, 76800, 115200, 50,   75,   134,  200,  1800};

struct DigiPort {
    std::unique_ptr<BufferedPort> io;
    bool open = false;
    uint8_t parity = 0, stopBits = 0, dataBits = 3, baudCode = 9;  // 38400 8N1
    uint8_t mcr = 0;
    uint8_t modeFlag = 0;  // function 20h
    uint8_t hwFlow = 0, swFlow = 0;
    bool lastCarrier = false;
    uint8_t msrDelta = 0;
};

struct Driver {
    std::array<DigiPort, MaxPorts> ports;
    bool installed = false;
    pc::FarPtr previous;  // the INT 14h before ours, for the ports it does not serve
};
Driver g;

void Refuse(pc::Registers& r) {
    r.ah(fn::Refused);
    r.dh(fn::Refused);
}

uint8_t LineStatus(DigiPort& p) {
    uint8_t v = 0;
    if (!p.io->rx.empty()) v |= pc::LsrDr;
    if (p.io->overrun) v |= pc::LsrOe;
    p.io->overrun = false;
    if (p.io->TxFree() > 0) v |= pc::LsrThre;
    if (p.io->tx.empty()) v |= pc::LsrTemt;  // the driver's buffer is empty: the last byte has gone
    return v;
}

uint8_t ModemStatus(DigiPort& p) {
    bool dcd = p.io->Carrier();
    // DCD, DSR and CTS all follow the connection.
    if (dcd != p.lastCarrier) p.msrDelta |= pc::MsrDdcd | pc::MsrDdsr | pc::MsrDcts;
    p.lastCarrier = dcd;
    uint8_t v = uint8_t(p.msrDelta | (dcd ? pc::MsrDcd | pc::MsrDsr | pc::MsrCts : 0x00));
    p.msrDelta = 0;
    return v;
}

void Status(DigiPort& p, pc::Registers& r) {
    pc::InterruptPoint();
    r.ah(LineStatus(p));
    r.al(ModemStatus(p));
}

void ApplyFlow(DigiPort& p) {
    BufferedPort& io = *p.io;
    io.holdRemote = (p.hwFlow & fn::FlowHoldRemote) != 0;
    io.obeyXon = (p.swFlow & fn::FlowObeyXoff) != 0;
    io.sendXon = (p.swFlow & fn::FlowSendXoff) != 0;
    if (!io.obeyXon) io.xoffReceived = false;
}

}  // namespace

int32_t DigiBaudOfCode(uint8_t code) { return code < 18 ? BaudOfCode[code] : 0; }

void DigiInt14(pc::Registers& r) {
    uint8_t function = r.ah();
    bool served = r.dx < MaxPorts && g.ports[r.dx].io;
    if (!served) {
        if (function <= fn::Status)  // the BIOS's own functions 00h..03h
            pc::CallHandler(g.previous, r);
        else
            Refuse(r);
        return;
    }
    DigiPort& p = g.ports[r.dx];
    BufferedPort& io = *p.io;
    if (function == fn::OpenClose) {
        if (r.al() == fn::PortOpen) {
            p.open = true;
            io.active = true;
            p.lastCarrier = io.Carrier();
            r.cx = 0;
            r.ah(0);
        } else if (r.al() == fn::PortClose) {
            io.Drain();
            p.open = false;
            io.active = false;
            r.ah(0);
        } else {
            Refuse(r);
        }
        return;
    }
    if (!p.open) {
        Refuse(r);
        return;
    }
    switch (function) {
        case fn::Init: {  // BIOS-style: speeds 110..9600
            static constexpr uint8_t Codes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            p.baudCode = Codes[r.al() >> 5];
            p.parity = (r.al() & pc::LcrParity) ? ((r.al() & pc::LcrEven) ? 2 : 1) : 0;
            p.stopBits = (r.al() >> 2) & 1;
            p.dataBits = r.al() & 3;
            io.baud = BaudOfCode[p.baudCode];
            Status(p, r);
            break;
        }
        case fn::Send:
            if (io.Send(r.al())) {
                pc::InterruptPoint();
                r.ah(LineStatus(p));
            } else {
                r.ah(uint8_t(fn::SendNotQueued | LineStatus(p)));
            }
            break;
        case fn::Receive:  // with wait
            pc::Sti();
            while (io.rx.empty() && io.Carrier()) pc::IdleWait(0);
            if (io.rx.empty()) {
                r.ah(fn::TimedOut);
                break;
            }
            r.al(io.TakeReceived());
            r.ah(0);
            break;
        case fn::Status:
            Status(p, r);
            // Sending and receiving note activity themselves; bytes still queued now wait for room
            // on the line, which the idle wait watches.
            if (!(r.ah() & pc::LsrDr)) pc::NoteIdlePoll();
            break;
        case fn::ExtendedInit:
            if (r.bh() > 4 || r.bl() > 1 || r.ch() > 3 || r.cl() >= 18 || r.al() > 1) {
                Refuse(r);
                break;
            }
            p.parity = r.bh();
            p.stopBits = r.bl();
            p.dataBits = r.ch();
            p.baudCode = r.cl();
            io.baud = BaudOfCode[p.baudCode];
            if (io.line) io.line->SendBreak(r.al() == 1);
            Status(p, r);
            break;
        case fn::ModemControl:
            if (r.al() == fn::ModemRead) {
                r.bl(p.mcr);
            } else if (r.al() == fn::ModemWrite) {
                p.mcr = uint8_t(r.bl() & (fn::ModemDtr | fn::ModemRts));
                io.SetModem(p.mcr & fn::ModemDtr, p.mcr & fn::ModemRts);
            } else {
                Refuse(r);
                break;
            }
            Status(p, r);
            break;
        case fn::SendBreak:
            if (io.line) {
                io.line->SendBreak(true);
                io.line->SendBreak(false);
            }
            r.ah(0);
            break;
        case fn::ReceiveCount:
            pc::InterruptPoint();
            r.ax = uint16_t(io.rx.size());
            break;
        case fn::LineSettings:
            r.bh(p.parity);
            r.bl(p.stopBits);
            r.ch(p.dataBits);
            r.cl(p.baudCode);
            r.ah(0);
            break;
        case fn::BlockRead: {  // into ES:BX
            pc::InterruptPoint();
            uint16_t n = 0;
            while (n < r.cx && !io.rx.empty()) {
                pc::SetMem(r.es, uint16_t(r.bx + n), io.TakeReceived());
                ++n;
            }
            r.ax = n;
            break;
        }
        case fn::PurgeInput:
            io.PurgeInput();
            r.ah(0);
            break;
        case fn::PurgeOutput:
            io.PurgeOutput();
            r.ah(0);
            break;
        case fn::TransmitFree:
            pc::InterruptPoint();
            r.ax = uint16_t(io.TxFree() > 0xFFFF ? 0xFFFF : io.TxFree());
            break;
        case fn::ResumeTransmit:  // a transmitter held by XOFF
            if (r.al() == fn::ResumeNow) io.xoffReceived = false;
            r.ah(0);
            break;
        case fn::BufferSize:
            if (r.al() == fn::SizeTransmit)
                r.bx = uint16_t(io.txSize > 0xFFFF ? 0xFFFF : io.txSize);
            else if (r.al() == fn::SizeReceive)
                r.bx = uint16_t(io.rxSize > 0xFFFF ? 0xFFFF : io.rxSize);
            else {
                Refuse(r);
                break;
            }
            r.ah(0);
            break;
        case fn::FlowLevels:
            if (r.al() == fn::LevelResume)
                io.resumeAt = r.bx;
            else if (r.al() == fn::LevelStop)
                io.stopAt = r.bx;
            else {
                Refuse(r);
                break;
            }
            r.ah(0);
            break;
        case fn::FlowControl:
            p.hwFlow = r.bl();
            p.swFlow = r.bh();
            if (r.cl() != r.ch()) {
                io.xonChar = r.cl();
                io.xoffChar = r.ch();
            }
            ApplyFlow(p);
            r.ah(0);
            break;
        case fn::ModeFlag:
            if (r.al() > 1) {
                Refuse(r);
                break;
            }
            p.modeFlag = r.al();
            r.ah(0);
            break;
        default: Refuse(r); break;  // not one of the driver's functions we carry out
    }
}

void DigiboardLeavePortAt(int n, int32_t baud) {
    if (n < 0 || n >= MaxPorts || !g.ports[size_t(n)].io) return;
    DigiPort& p = g.ports[size_t(n)];
    for (uint8_t c = 0; c < 18; ++c)
        if (BaudOfCode[c] == baud) p.baudCode = c;
    p.parity = 0;
    p.stopBits = 0;
    p.dataBits = 3;
    p.io->baud = BaudOfCode[p.baudCode];
    p.mcr = fn::ModemDtr | fn::ModemRts;
    p.io->SetModem(true, true);
}

void InstallDigiboard(const host::Settings& s) {
    RemoveDigiboard();
    for (int n = 0; n < MaxPorts; ++n) {
        if (!(s.driverPorts & (1u << n))) continue;
        DigiPort& p = g.ports[size_t(n)];
        p.io = std::make_unique<BufferedPort>(pc::BoardLine(n), s.driverRxSize, s.driverTxSize,
                                              s.com[size_t(n)].paced);
        p.io->baud = BaudOfCode[p.baudCode];
    }
    g.previous = pc::GetIntVec(pc::SerialVector);
    pc::SetIntVec(pc::SerialVector, pc::ResidentCodeAddress(DigiInt14));
    g.installed = true;
}

void RemoveDigiboard() {
    if (g.installed && pc::GetIntVec(pc::SerialVector) == pc::ResidentCodeAddress(DigiInt14))
        pc::SetIntVec(pc::SerialVector, g.previous);
    for (DigiPort& p : g.ports)
        if (p.io && p.io->active) p.io->Drain();  // what was queued still goes out
    g = {};
}

bool DigiboardInstalled() { return g.installed; }

}  // namespace drivers
