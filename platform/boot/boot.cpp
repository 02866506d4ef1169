#include "platform/boot/boot.h"

#include "platform/dos/dos.h"
#include "platform/drivers/digiboard.h"
#include "platform/drivers/fossil.h"
#include "platform/host/listen_line.h"
#include "platform/host/signals.h"
#include "platform/machine/bios.h"
#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/pic.h"
#include "platform/machine/pic_regs.h"
#include "platform/machine/video.h"
#include "platform/runtime/exit_hooks.h"
#include "platform/sysop/console_server.h"
#include "platform/sysop/recording.h"
#include "platform/sysop/screen.h"
#include "platform/sysop/signal_source.h"
#include "platform/sysop/sysop_keys.h"

namespace pc {

namespace {

bool booted = false;

UartModel ModelOf(host::UartKind k) {
    switch (k) {
        case host::UartKind::U8250: return UartModel::U8250;
        case host::UartKind::U16450: return UartModel::U16450;
        case host::UartKind::U16550: return UartModel::U16550;
        default: return UartModel::U16550A;
    }
}

bool DriverOwns(const host::Settings& s, int n) {
    return s.driver != host::Driver::None && (s.driverPorts & (1u << n));
}

bool sysopPresent = false;

void TakeDown() {
    drivers::RemoveFossil();
    drivers::RemoveDigiboard();
    for (int n = 0; n < MaxComPorts; ++n) {
        if (Uart* u = BoardUart(n)) u->DrainToLine();
        if (host::Line* l = BoardLine(n)) l->Flush();
    }
    BoardReset();
    sysop::StopConsoleServer();
}

}  // namespace

bool Boot(const host::Settings& s, std::string& error) {
    error.clear();
    // First of all, whatever lines and screen the node has: a SIGHUP or SIGTERM from here on
    // ends the program through its exit chain (the hand-over file written) instead of killing it.
    sysop::WireSignals();
    host::InstallSignalHandlers();
    rt::SetShutdownHook(Shutdown);  // the final exit takes the machine down however it ends
    TakeDown();
    sysop::StopSysopScreen();
    if (!dos::CheckDrives(s, error)) return false;
    ResetCpu();
    host::RefreshSignalSource();  // the new CPU knows no event sources yet
    ClockStart(s.clock);
    // Before the lines: the caller's line is tapped for the console's idle time when it is armed,
    // and a listen or pty line's wait for its caller offers the console already.
    sysop::StartConsoleServer(s);
    host::SetCallerWaitHook(sysop::ServeConsoleWhileWaiting);

    // The masks as the BIOS leaves them: timer (0), keyboard (1), the cascade (2) and the
    // diskette (6) open on the master, everything on the slave closed. A driver opens its own line.
    constexpr uint8_t BiosOpenLines = PicLineBit(0) | PicLineBit(1) | PicCascadeBit | PicLineBit(6);
    OutPort(PicMasterMask, uint8_t(~BiosOpenLines));
    OutPort(PicSlaveMask, 0xFF);

    // A port has hardware only where a line is attached: a COM number with nothing behind it
    // reads as an empty slot on the bus, which is what the door's detection expects to find.
    for (int n = 0; n < MaxComPorts; ++n) {
        const host::ComSetting& c = s.com[size_t(n)];
        if (c.line.empty()) continue;
        std::string lineError;
        std::unique_ptr<host::Line> line = host::OpenLine(c.line, lineError);
        if (!line) {
            error = "COM" + std::to_string(n + 1) + ": " + lineError;
            TakeDown();
            return false;
        }
        line = sysop::TapCallerLine(std::move(line));  // recordings and the caller's idle time
        if (DriverOwns(s, n) || c.uart == host::UartKind::None) {
            BoardAttachLine(n, std::move(line));
            continue;
        }
        uint16_t base = c.base ? c.base : StandardComBase(n);
        uint8_t irq = c.irq ? c.irq : StandardComIrq(n);
        BoardInstallUart(n, ModelOf(c.uart), base, irq, std::move(line), c.paced);
    }
    // Keys a console sent while a line waited for its caller were meant for no call.
    sysop::ClearSysopKeys();

    InitBiosDataArea(s);
    InitVideo(s.adapter == host::Adapter::Mono);
    InstallBios(s);
    InitKeyboard();  // IRQ 1 on the vector InstallBios gave a stray-IRQ handler
    InstallBiosSerial(s);
    dos::Install(s);

    if (s.driver == host::Driver::Fossil) drivers::InstallFossil(s);
    if (s.driver == host::Driver::Digiboard) drivers::InstallDigiboard(s);
    for (int n = 0; n < MaxComPorts; ++n)
        if (!s.com[size_t(n)].line.empty()) LeavePortAsBbs(n, s.com[size_t(n)].baud);

    std::string screenError;
    if (!sysop::StartSysopScreen(s.sysopScreen, screenError, s.sysopScreenPath)) {
        error = screenError;
        TakeDown();
        return false;
    }
    sysopPresent = sysop::SysopScreenDrawing();
    booted = true;
    Sti();
    return true;
}

void LeavePortAsBbs(int n, int32_t baud) {
    if (!host::IsPortRate(baud)) return;
    if (Uart* u = BoardUart(n)) {
        // The registers as the BBS's last OUTs left them: the divisor latch, 8N1 with DLAB off,
        // DTR and RTS up, OUT2 (the IRQ gate) left to the door's driver.
        const uint16_t divisor = uint16_t(115200 / baud);
        u->Write(UartLcr, LcrDlab);
        u->Write(UartDll, uint8_t(divisor));
        u->Write(UartDlm, uint8_t(divisor >> 8));
        u->Write(UartLcr, 0x03);
        u->Write(UartMcr, McrDtr | McrRts);
    }
    if (drivers::FossilInstalled()) drivers::FossilLeavePortAt(n, baud);
    if (drivers::DigiboardInstalled()) drivers::DigiboardLeavePortAt(n, baud);
}

bool SysopPresent() { return sysopPresent; }
void SetSysopPresent(bool present) { sysopPresent = present; }

void Shutdown() {
    if (!booted) return;
    booted = false;
    TakeDown();
    sysop::StopSysopScreen();
}

}  // namespace pc
