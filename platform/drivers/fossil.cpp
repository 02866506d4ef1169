// The FOSSIL driver model. One switch on AH, one case per function. Functions the model does not
// carry out as a real driver would:
//   13h/15h  display output goes through the BIOS teletype; no ANSI interpretation
//   14h      the watchdog is recorded; carrier loss cannot reboot this machine
//   16h      tick-chain functions are refused (AX = FFFFh): there is no timer interrupt to chain
//   17h      reboot is ignored
//   1Ch..1Fh not in revision 5 (some drivers' extensions), which sets down no answer for them:
//            each has its case, and the registers come back as they were handed in, as from any
//            function above them
#include "platform/drivers/fossil.h"

#include <array>
#include <cstring>
#include <memory>

#include "platform/drivers/buffered_port.h"
#include "platform/machine/board.h"
#include "platform/machine/keyboard.h"

namespace drivers {

namespace {

namespace fn = pc::fossil14;

constexpr int MaxPorts = pc::MaxComPorts;
constexpr char IdentText[] = "Resident FOSSIL driver, revision 5";

struct FossilPort {
    std::unique_ptr<BufferedPort> io;
    uint8_t lineByte = 0x23;  // 38400 bps, no parity, 8 data bits, 1 stop bit until set
    bool dtr = false;
    bool watchdog = false;
};

struct Driver {
    std::array<FossilPort, MaxPorts> ports;
    bool installed = false;
    pc::FarPtr previous;  // the INT 14h before ours, for the ports it does not serve
    pc::FarPtr ident;
};
Driver g;

constexpr int32_t SpeedOfBits[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

uint16_t StatusWord(FossilPort& p) {
    BufferedPort& io = *p.io;
    uint8_t ah = 0, al = fn::StatusAlways;
    if (io.tx.empty()) ah |= fn::StatusOutputEmpty;
    if (io.TxFree() > 0) ah |= fn::StatusOutputRoom;
    if (io.overrun) ah |= fn::StatusOverrun;
    io.overrun = false;
    if (!io.rx.empty()) ah |= fn::StatusInput;
    if (io.Carrier()) al |= fn::StatusDcd;
    return uint16_t(ah << 8 | al);
}

void ApplyLineByte(FossilPort& p, uint8_t al) {
    p.lineByte = al;
    p.io->baud = SpeedOfBits[al >> 5];
}

void Initialise(FossilPort& p) {
    BufferedPort& io = *p.io;
    io.rx.clear();
    io.tx.clear();
    io.obeyXon = io.sendXon = io.holdRemote = false;
    io.xoffReceived = io.xoffSent = false;
    io.overrun = false;
    io.ctrlCheck = io.ctrlSeen = false;
    io.active = true;
    p.dtr = true;
    io.SetModem(true, true);
}

// Waits at the machine's idle wait until done() or the carrier is gone.
template <class F>
void WaitUntil(FossilPort& p, F done) {
    pc::Sti();
    while (!done() && p.io->Carrier()) pc::IdleWait(0);
}

}  // namespace

void FossilInt14(pc::Registers& r) {
    uint8_t function = r.ah();
    if (r.dx == fn::NoPort) {
        // Only the presence check answers.
        if (function == fn::Initialise) {
            r.ax = FossilSignature;
            r.bl(FossilHighestFunction);
            r.bh(FossilRevision);
        }
        return;
    }
    if (r.dx >= MaxPorts || !g.ports[r.dx].io) {
        pc::CallHandler(g.previous, r);
        return;
    }
    FossilPort& p = g.ports[r.dx];
    BufferedPort& io = *p.io;
    switch (function) {
        case fn::SetLine:  // speed, parity, stop bits, data bits
            ApplyLineByte(p, r.al());
            r.ax = StatusWord(p);
            break;
        case fn::Transmit:  // waiting for room
            WaitUntil(p, [&] { return io.TxFree() > 0; });
            io.Send(r.al());
            pc::InterruptPoint();
            r.ax = StatusWord(p);
            break;
        case fn::Receive:  // waiting for a byte
            WaitUntil(p, [&] { return !io.rx.empty(); });
            if (io.rx.empty()) {
                // Carrier gone with nothing left: answer with the time-out pattern rather than hang.
                r.ax = 0xFFFF;
                break;
            }
            r.ax = io.TakeReceived();
            break;
        case fn::Status:
            pc::InterruptPoint();
            r.ax = StatusWord(p);
            // Sending and receiving note activity themselves (the port's Send and its moves to and
            // from the line). Bytes still queued after the interrupt point cannot leave now (the
            // line is full, or paced): the idle wait watches the line for room, so sleeping is right.
            if (!(r.ah() & fn::StatusInput)) pc::NoteIdlePoll();
            break;
        case fn::Initialise:
            Initialise(p);
            r.ax = FossilSignature;
            r.bl(FossilHighestFunction);
            r.bh(FossilRevision);
            break;
        case fn::Deinitialise:  // DTR stays as it is
            io.Drain();
            io.active = false;
            break;
        case fn::Dtr:
            p.dtr = r.al() == 1;
            io.SetModem(p.dtr, true);
            break;
        case fn::TimerData:  // INT 1Ch, 18 ticks a second, 55 ms a tick
            r.al(0x1C);
            r.ah(18);
            r.dx = 55;
            break;
        case fn::FlushOutput:  // wait until everything is sent
            WaitUntil(p, [&] { return io.AllSent(); });
            break;
        case fn::PurgeOutput: io.PurgeOutput(); break;
        case fn::PurgeInput: io.PurgeInput(); break;
        case fn::TransmitNoWait:
            r.ax = io.Send(r.al()) ? 1 : 0;
            pc::InterruptPoint();
            break;
        case fn::Peek:
            pc::InterruptPoint();
            r.ax = io.rx.empty() ? fn::PeekEmpty : io.rx.front();
            if (io.rx.empty()) pc::NoteIdlePoll();
            break;
        case fn::KeyboardPeek: r.ax = pc::KeyAvailable() ? pc::PeekKeyWord() : 0xFFFF; break;
        case fn::KeyboardRead:  // with wait
            r.ax = pc::ReadKeyWord();
            break;
        case fn::FlowControl:
            io.obeyXon = (r.al() & fn::FlowObeyXoff) != 0;
            io.holdRemote = (r.al() & fn::FlowCtsRts) != 0;
            io.sendXon = (r.al() & fn::FlowSendXoff) != 0;
            if (!io.obeyXon) io.xoffReceived = false;
            break;
        case fn::ControlCheck:  // ^C/^K checking and transmitter stop/start
            r.ax = io.ctrlSeen ? 1 : 0;
            io.ctrlSeen = false;
            io.ctrlCheck = (r.al() & 0x01) != 0;
            io.xoffReceived = (r.al() & 0x02) != 0;
            break;
        case fn::SetCursor: {
            pc::Registers v;
            v.ah(0x02);
            v.dx = r.dx;
            pc::Intr(0x10, v);
            break;
        }
        case fn::GetCursor: {
            pc::Registers v;
            v.ah(0x03);
            pc::Intr(0x10, v);
            r.dx = v.dx;
            break;
        }
        case fn::DisplayAnsi:
        case fn::DisplayBios: {  // display a character
            pc::Registers v;
            v.ah(0x0E);
            v.al(r.al());
            pc::Intr(0x10, v);
            break;
        }
        case fn::Watchdog: p.watchdog = r.al() == 1; break;
        case fn::TickChain: r.ax = 0xFFFF; break;
        case fn::Reboot: break;
        case fn::BlockRead: {  // no wait
            pc::InterruptPoint();
            uint16_t n = 0;
            while (n < r.cx && !io.rx.empty()) {
                pc::SetMem(r.es, uint16_t(r.di + n), io.TakeReceived());
                ++n;
            }
            r.ax = n;
            break;
        }
        case fn::BlockWrite: {  // no wait
            uint16_t n = 0;
            while (n < r.cx && io.Send(pc::Mem(r.es, uint16_t(r.di + n)))) ++n;
            r.ax = n;
            pc::InterruptPoint();
            break;
        }
        case fn::Break:  // on / off
            if (io.line) io.line->SendBreak(r.al() == 1);
            break;
        case fn::DriverInfo: {
            uint8_t info[19] = {};
            auto put16 = [&info](int at, uint32_t v) {
                info[at] = uint8_t(v);
                info[at + 1] = uint8_t(v >> 8);
            };
            put16(0x00, sizeof info);
            info[0x02] = FossilRevision;
            info[0x03] = 1;  // driver revision
            put16(0x04, g.ident.offset);
            put16(0x06, g.ident.segment);
            put16(0x08, uint32_t(io.rxSize > 0xFFFF ? 0xFFFF : io.rxSize));
            put16(0x0A, uint32_t(io.rxSize - io.rx.size()));
            put16(0x0C, uint32_t(io.txSize > 0xFFFF ? 0xFFFF : io.txSize));
            put16(0x0E, uint32_t(io.TxFree()));
            info[0x10] = 80;
            info[0x11] = 25;
            info[0x12] = p.lineByte;
            uint16_t n = r.cx < sizeof info ? r.cx : uint16_t(sizeof info);
            for (uint16_t i = 0; i < n; ++i) pc::SetMem(r.es, uint16_t(r.di + i), info[i]);
            r.ax = n;
            break;
        }
        case fn::Extension1C:
        case fn::Extension1D:
        case fn::ExtendedLineControl:
        case fn::ExtendedModemControl:
        default: break;  // not in revision 5: the registers as they were handed in
    }
}

void FossilLeavePortAt(int n, int32_t baud) {
    if (n < 0 || n >= MaxPorts || !g.ports[size_t(n)].io) return;
    FossilPort& p = g.ports[size_t(n)];
    // 8 data bits, no parity, 1 stop bit; a rate above what the line byte can say (57600,
    // 115200) reads back as its highest, 38400, while the port itself runs at the rate.
    uint8_t code = 1;
    for (uint8_t c = 0; c < 8; ++c)
        if (SpeedOfBits[c] == baud) code = c;
    ApplyLineByte(p, uint8_t(code << 5 | 0x03));
    p.io->baud = baud;
    p.dtr = true;
    p.io->SetModem(true, true);
}

void InstallFossil(const host::Settings& s) {
    RemoveFossil();
    for (int n = 0; n < MaxPorts; ++n) {
        if (!(s.driverPorts & (1u << n))) continue;
        FossilPort& p = g.ports[size_t(n)];
        p.io = std::make_unique<BufferedPort>(pc::BoardLine(n), s.driverRxSize, s.driverTxSize,
                                              s.com[size_t(n)].paced);
        ApplyLineByte(p, p.lineByte);
    }
    g.ident = pc::ResidentBlock("fossil.ident", sizeof IdentText);
    std::memcpy(pc::RealPtr(g.ident.segment, g.ident.offset), IdentText, sizeof IdentText);
    g.previous = pc::GetIntVec(pc::SerialVector);
    pc::FarPtr entry = pc::ResidentCodeAddress(FossilInt14);
    // The handler's first bytes: a short jump over the signature word at offset 6 and the
    // highest function number after it, as applications expect of an installed driver.
    uint8_t* code = pc::RealPtr(entry.segment, entry.offset);
    code[0] = 0xEB;
    code[1] = 0x08;
    code[6] = uint8_t(FossilSignature);
    code[7] = uint8_t(FossilSignature >> 8);
    code[8] = FossilHighestFunction;
    pc::SetIntVec(pc::SerialVector, entry);
    g.installed = true;
}

void RemoveFossil() {
    if (g.installed && pc::GetIntVec(pc::SerialVector) == pc::ResidentCodeAddress(FossilInt14))
        pc::SetIntVec(pc::SerialVector, g.previous);
    for (FossilPort& p : g.ports)
        if (p.io && p.io->active) p.io->Drain();  // what was queued still goes out
    g = {};
}

bool FossilInstalled() { return g.installed; }

}  // namespace drivers
