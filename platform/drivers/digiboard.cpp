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
#include "platform/drivers/digiboard.h"

#include <array>
#include <memory>

#include "platform/drivers/buffered_port.h"
#include "platform/machine/board.h"

namespace drivers {

namespace {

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
    r.ah(0xFF);
    r.dh(0xFF);
}

uint8_t LineStatus(DigiPort& p) {
    uint8_t v = 0;
    if (!p.io->rx.empty()) v |= 0x01;
    if (p.io->overrun) v |= 0x02;
    p.io->overrun = false;
    if (p.io->TxFree() > 0) v |= 0x20;
    if (p.io->tx.empty()) v |= 0x40;  // the driver's buffer is empty: the last byte has gone
    return v;
}

uint8_t ModemStatus(DigiPort& p) {
    bool dcd = p.io->Carrier();
    if (dcd != p.lastCarrier) p.msrDelta |= 0x0B;  // DCD, DSR and CTS all follow the connection
    p.lastCarrier = dcd;
    uint8_t v = uint8_t(p.msrDelta | (dcd ? 0xB0 : 0x00));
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
    io.holdRemote = (p.hwFlow & 0x03) != 0;
    io.obeyXon = (p.swFlow & 0x01) != 0;
    io.sendXon = (p.swFlow & 0x02) != 0;
    if (!io.obeyXon) io.xoffReceived = false;
}

}  // namespace

int32_t DigiBaudOfCode(uint8_t code) { return code < 18 ? BaudOfCode[code] : 0; }

void DigiInt14(pc::Registers& r) {
    uint8_t fn = r.ah();
    bool served = r.dx < MaxPorts && g.ports[r.dx].io;
    if (!served) {
        if (fn <= 0x03)
            pc::CallHandler(g.previous, r);
        else
            Refuse(r);
        return;
    }
    DigiPort& p = g.ports[r.dx];
    BufferedPort& io = *p.io;
    if (fn == 0x06) {
        if (r.al() == 0x01) {
            p.open = true;
            io.active = true;
            p.lastCarrier = io.Carrier();
            r.cx = 0;
            r.ah(0);
        } else if (r.al() == 0x00) {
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
    switch (fn) {
        case 0x00: {  // BIOS-style initialise: speeds 110..9600
            static constexpr uint8_t Codes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            p.baudCode = Codes[r.al() >> 5];
            p.parity = (r.al() & 0x08) ? ((r.al() & 0x10) ? 2 : 1) : 0;
            p.stopBits = (r.al() >> 2) & 1;
            p.dataBits = r.al() & 3;
            io.baud = BaudOfCode[p.baudCode];
            Status(p, r);
            break;
        }
        case 0x01:  // send
            if (io.Send(r.al())) {
                pc::InterruptPoint();
                r.ah(LineStatus(p));
            } else {
                r.ah(uint8_t(0x80 | LineStatus(p)));
            }
            break;
        case 0x02:  // receive with wait
            pc::Sti();
            while (io.rx.empty() && io.Carrier()) pc::IdleWait(0);
            if (io.rx.empty()) {
                r.ah(0x80);
                break;
            }
            r.al(io.TakeReceived());
            r.ah(0);
            break;
        case 0x03:
            Status(p, r);
            // Sending and receiving note activity themselves; bytes still queued now wait for room
            // on the line, which the idle wait watches.
            if (!(r.ah() & 0x01)) pc::NoteIdlePoll();
            break;
        case 0x04:  // extended initialise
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
        case 0x05:  // modem control
            if (r.al() == 0x00) {
                r.bl(p.mcr);
            } else if (r.al() == 0x01) {
                p.mcr = uint8_t(r.bl() & 0x03);
                io.SetModem(p.mcr & 0x01, p.mcr & 0x02);
            } else {
                Refuse(r);
                break;
            }
            Status(p, r);
            break;
        case 0x07:  // break
            if (io.line) {
                io.line->SendBreak(true);
                io.line->SendBreak(false);
            }
            r.ah(0);
            break;
        case 0x0A:  // receive count
            pc::InterruptPoint();
            r.ax = uint16_t(io.rx.size());
            break;
        case 0x0C:  // line settings
            r.bh(p.parity);
            r.bl(p.stopBits);
            r.ch(p.dataBits);
            r.cl(p.baudCode);
            r.ah(0);
            break;
        case 0x0F: {  // block read into ES:BX
            pc::InterruptPoint();
            uint16_t n = 0;
            while (n < r.cx && !io.rx.empty()) {
                pc::SetMem(r.es, uint16_t(r.bx + n), io.TakeReceived());
                ++n;
            }
            r.ax = n;
            break;
        }
        case 0x10:
            io.PurgeInput();
            r.ah(0);
            break;
        case 0x11:
            io.PurgeOutput();
            r.ah(0);
            break;
        case 0x12:  // transmit free
            pc::InterruptPoint();
            r.ax = uint16_t(io.TxFree() > 0xFFFF ? 0xFFFF : io.TxFree());
            break;
        case 0x17:  // resume a transmitter held by XOFF
            if (r.al() == 0x01) io.xoffReceived = false;
            r.ah(0);
            break;
        case 0x1B:  // buffer sizes: AL 0 transmit, 1 receive
            if (r.al() == 0x00)
                r.bx = uint16_t(io.txSize > 0xFFFF ? 0xFFFF : io.txSize);
            else if (r.al() == 0x01)
                r.bx = uint16_t(io.rxSize > 0xFFFF ? 0xFFFF : io.rxSize);
            else {
                Refuse(r);
                break;
            }
            r.ah(0);
            break;
        case 0x1C:  // flow levels: AL 1 resume at BX, 2 stop at BX
            if (r.al() == 0x01)
                io.resumeAt = r.bx;
            else if (r.al() == 0x02)
                io.stopAt = r.bx;
            else {
                Refuse(r);
                break;
            }
            r.ah(0);
            break;
        case 0x1E:  // flow control
            p.hwFlow = r.bl();
            p.swFlow = r.bh();
            if (r.cl() != r.ch()) {
                io.xonChar = r.cl();
                io.xoffChar = r.ch();
            }
            ApplyFlow(p);
            r.ah(0);
            break;
        case 0x20:
            if (r.al() > 1) {
                Refuse(r);
                break;
            }
            p.modeFlag = r.al();
            r.ah(0);
            break;
        default: Refuse(r); break;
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
    p.mcr = 0x03;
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
    g.previous = pc::GetIntVec(0x14);
    pc::SetIntVec(0x14, pc::ResidentCodeAddress(DigiInt14));
    g.installed = true;
}

void RemoveDigiboard() {
    if (g.installed && pc::GetIntVec(0x14) == pc::ResidentCodeAddress(DigiInt14))
        pc::SetIntVec(0x14, g.previous);
    for (DigiPort& p : g.ports)
        if (p.io && p.io->active) p.io->Drain();  // what was queued still goes out
    g = {};
}

bool DigiboardInstalled() { return g.installed; }

}  // namespace drivers
