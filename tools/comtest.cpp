// comtest: a hands-on check of the machine's serial path. Waits for one TCP caller on the given
// port, then prints every key the caller types as it arrives, and echoes it back.
//
//   comtest [PORT]            COM1 on the UART model; the keys come through the receive
//                             interrupt into a handler installed in the vector table
//   comtest --fossil [PORT]   the same port through the FOSSIL driver (INT 14h)
//   comtest --digi [PORT]     the same port through the Digiboard driver (INT 14h)
//
// Ends when the caller hangs up or types Ctrl-].
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/machine/cpu.h"
#include "platform/machine/int14_functions.h"
#include "platform/machine/pic_regs.h"
#include "platform/machine/uart.h"

namespace {

constexpr uint16_t Base = 0x3F8;
constexpr uint8_t QuitKey = 0x1D;  // Ctrl-]

bool quit = false;
uint8_t ring[256];
uint8_t ringHead = 0, ringTail = 0;

void Show(uint8_t b, const char* how) {
    if (b >= 0x20 && b < 0x7F)
        std::printf("%s key %02Xh '%c'\n", how, b, b);
    else
        std::printf("%s key %02Xh\n", how, b);
    std::fflush(stdout);
    if (b == QuitKey) quit = true;
}

// The COM1 interrupt handler: takes every byte the UART holds into a ring, as a driver would.
void Com1Handler(pc::Registers&) {
    for (;;) {
        uint8_t iir = pc::InPort(Base + pc::UartIir);
        if (iir & 0x01) break;
        switch (iir & 0x06) {
            case 0x04:  // received data or FIFO time-out
                while (pc::InPort(Base + pc::UartLsr) & pc::LsrDr)
                    ring[ringHead++] = pc::InPort(Base + pc::UartRbr);
                break;
            case 0x06: pc::InPort(Base + pc::UartLsr); break;
            case 0x00: pc::InPort(Base + pc::UartMsr); break;
            default: break;
        }
    }
    pc::OutPort(pc::PicMasterCommand, pc::PicEndOfInterrupt);
}

void Send(const char* text) {
    for (const char* p = text; *p; ++p) {
        while (!(pc::InPort(Base + pc::UartLsr) & pc::LsrThre)) pc::IdleWait(0);
        pc::OutPort(Base + pc::UartThr, uint8_t(*p));
    }
}

int RunUart() {
    pc::Cli();
    pc::OutPort(Base + pc::UartLcr, pc::LcrDlab);
    pc::OutPort(Base + pc::UartDll, 3);  // 38400 bps
    pc::OutPort(Base + pc::UartDlm, 0);
    pc::OutPort(Base + pc::UartLcr, 0x03);
    pc::OutPort(Base + pc::UartFcr, 0x81);  // FIFO, trigger at 8
    pc::SetIntVec(0x0C, Com1Handler);
    pc::OutPort(Base + pc::UartIer, pc::IerRxData | pc::IerLineStatus | pc::IerModemStatus);
    pc::OutPort(Base + pc::UartMcr, pc::McrDtr | pc::McrRts | pc::McrOut2);
    pc::OutPort(pc::PicMasterMask, uint8_t(pc::InPort(pc::PicMasterMask) & ~pc::PicLineBit(4)));
    pc::Sti();
    Send("comtest: UART on COM1, type away (Ctrl-] ends)\r\n");
    while (!quit && (pc::InPort(Base + pc::UartMsr) & pc::MsrDcd)) {
        pc::Cli();
        bool any = ringHead != ringTail;
        pc::Sti();
        if (!any) {
            pc::IdleWait(0);
            continue;
        }
        uint8_t b = ring[ringTail++];
        Show(b, "irq");
        char echo[2] = {char(b), 0};
        Send(echo);
    }
    pc::OutPort(Base + pc::UartMcr, 0);
    return 0;
}

pc::Registers Int14(uint8_t ah, uint8_t al = 0) {
    pc::Registers r;
    r.ah(ah);
    r.al(al);
    r.dx = 0;
    pc::Intr(pc::SerialVector, r);
    return r;
}

int RunFossil() {
    namespace fn = pc::fossil14;
    if (Int14(fn::Initialise).ax != fn::Signature) {
        std::fprintf(stderr, "comtest: no FOSSIL driver answered\n");
        return 1;
    }
    for (const char* p = "comtest: FOSSIL port 0, type away (Ctrl-] ends)\r\n"; *p; ++p)
        Int14(fn::Transmit, uint8_t(*p));
    for (;;) {
        pc::Registers s = Int14(fn::Status);
        if (quit || !(s.al() & fn::StatusDcd)) break;
        if (!(s.ah() & fn::StatusInput)) {
            pc::IdleWait(0);
            continue;
        }
        uint8_t b = Int14(fn::Receive).al();
        Show(b, "fossil");
        Int14(fn::Transmit, b);
    }
    Int14(fn::Deinitialise);
    return 0;
}

int RunDigi() {
    namespace fn = pc::digi14;
    pc::Registers r;
    r.ah(fn::OpenClose);
    r.al(fn::PortOpen);
    r.cx = 0x00FF;
    pc::Intr(pc::SerialVector, r);
    if (r.cx == 0x00FF || r.ah() == fn::Refused) {
        std::fprintf(stderr, "comtest: the Digiboard driver did not open port 0\n");
        return 1;
    }
    for (const char* p = "comtest: Digiboard port 0, type away (Ctrl-] ends)\r\n"; *p; ++p)
        Int14(fn::Send, uint8_t(*p));
    for (;;) {
        pc::Registers s = Int14(fn::Status);
        if (quit || !(s.al() & pc::MsrDcd)) break;
        if (!(s.ah() & pc::LsrDr)) {
            pc::IdleWait(0);
            continue;
        }
        // Block read into conventional memory, as the door's Digi driver fills its ring.
        pc::Registers b;
        b.ah(fn::BlockRead);
        b.cx = 64;
        b.es = 0x2000;
        b.bx = 0;
        b.dx = 0;
        pc::Intr(pc::SerialVector, b);
        for (uint16_t i = 0; i < b.ax; ++i) {
            uint8_t c = pc::Mem(0x2000, i);
            Show(c, "digi");
            Int14(fn::Send, c);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    enum { Uart, Fossil, Digi } mode = Uart;
    int port = 2323;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--fossil"))
            mode = Fossil;
        else if (!std::strcmp(argv[i], "--digi"))
            mode = Digi;
        else if (argv[i][0] >= '0' && argv[i][0] <= '9')
            port = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: comtest [--fossil|--digi] [PORT]\n");
            return 2;
        }
    }
    host::Settings s;
    s.sysopScreen = host::SysopScreen::Headless;
    s.com[0].line = "listen:127.0.0.1:" + std::to_string(port) + ",raw";
    s.driverPorts = 0x0001;
    if (mode == Fossil) s.driver = host::Driver::Fossil;
    if (mode == Digi) s.driver = host::Driver::Digiboard;
    std::printf("comtest: waiting for a caller on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    std::string error;
    if (!pc::Boot(s, error)) {
        std::fprintf(stderr, "comtest: %s\n", error.c_str());
        return 1;
    }
    int rc = mode == Uart ? RunUart() : mode == Fossil ? RunFossil() : RunDigi();
    std::printf("comtest: %s\n", quit ? "ended by Ctrl-]" : "caller gone");
    pc::Shutdown();
    return rc;
}
