#include "door/portopen.h"

#include <string>

#include "comm/drivers.h"
#include "comm/routines.h"
#include "comm/uart.h"
#include "door/codes.h"
#include "door/output.h"
#include "door/session.h"
#include "door/watchdog.h"
#include "platform/boot/boot.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "port/port.h"
#include "support/helpers.h"
#include "support/localscreen.h"
#include "support/multitasker.h"
#include "support/timer.h"

namespace door {

PortState portState;

void ResetPortState() { portState = {}; }

namespace {

void ApplyIrqOverride() {
    if (session.deviceKind == comm::DeviceUart && session.irqNumber != 0)
        comm::SetUartResources(portIndex, 0, session.irqNumber, 0);
}

// Waits up to the given seconds for the caller's first character; true when one came.
bool AwaitFirstChar(int32_t seconds) {
    support::EventTimer t;
    support::TimerStartSeconds(t, seconds);
    while (!comm::portOps.CharAvailable(doorPort)) {
        if (support::TimerExpired(t)) return false;
        TimeSlice();
        pc::NoteIdlePoll();
    }
    return true;
}

// Sends a detection query in black on black, so a terminal that does not understand it shows
// nothing, and puts the colours back.
void SendInvisible(std::string_view query) {
    uint8_t b = 0, f = 0;
    GetColors(b, f);
    SetColors(0, 0);
    SendRaw(query);
    SetColors(b, f);
}

rt::String Reply(uint16_t ticks) {
    rt::String reply;
    comm::ReadStringTimed(doorPort, reply, 25, comm::CharSet{}, ticks);
    return reply;
}

void LocalLine(std::string_view text) { rt::WriteLn(text); }

}  // namespace

void OpenPort() {
    SetSessionOpen(true);
    ClearScreen();
    ApplyDirectVideo();

    if (session.maxTimeOn < session.minutesLeft) session.minutesLeft = session.maxTimeOn;
    SetMinutesLeft(session.minutesLeft);

    if (session.comPort == 0)
        SetLocal(true);
    else
        portIndex = uint8_t(session.comPort - 1);
    // A local session is played at the PC's own keyboard; with nobody there it would only sit
    // until its time ran out.
    if (session.localMode && !pc::SysopPresent())
        FatalExit("Local session without a sysop screen: nobody can play it.", FailSession);

    ApplyIrqOverride();

    if (session.localMode)
        session.emulation = Ansi;
    else
        OpenDevice(portIndex, session.baudRate, 0, 8, 1);

    if (session.detectRip && DetectRip()) session.emulation = Rip;
    if (session.detectMax && DetectMax()) session.emulation = Max;

    ShowBanner();
}

void OpenDevice(uint8_t index, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    ApplyIrqOverride();
    comm::UseDriver(session.deviceKind);  // a kind without a row keeps the set in force

    comm::asyncStatus = 0;
    comm::portOps.OpenAsIs(doorPort, index, DoorReceiveSize, DoorTransmitSize);
    if (comm::asyncStatus != 0 || doorPort == nullptr) {
        FatalExit("Async Structure was NOT initialized properly!", FailPort);
        return;
    }

    // The port keeps the line settings the BBS left it with; the door only learns them. The
    // rate the hand-over named stands (a FOSSIL's line byte cannot say 57600, the BIOS cannot
    // tell its rate at all); the port's own fills in where none was handed over.
    comm::portOps.GetLine(doorPort, baud, parity, dataBits, stopBits, true);
    if (session.lockedBaud <= 0 && comm::asyncStatus == 0) session.lockedBaud = baud;

    comm::SetOption(doorPort, comm::optRestoreOnClose);
    comm::ClearOption(doorPort, comm::optDropOnClose);
    comm::portOps.SaveState(doorPort, savedPortState);
    comm::portOps.SetModemLines(doorPort, true, true);

    if (session.deviceKind == comm::DeviceUart) {
        const uint16_t base = comm::BaseAddress(doorPort);
        if (comm::ClassifyUart(base, false) == comm::Uart16550A) comm::SetFifo(base, true, 8);
    }

    support::SetReportPort(doorPort);
}

bool DetectRip() {
    if (session.localMode) return false;
    PrintLine("");
    PrintLine("Checking for RIP");
    comm::FlushInput(doorPort);
    SendInvisible("\x1b[!");
    if (!AwaitFirstChar(2)) return false;

    const rt::String reply = Reply(40);
    const rt::String upper = support::UpperCase(reply);
    if (upper.view().find("RIP") == std::string_view::npos ||
        upper.view().find('.') != std::string_view::npos)
        return false;

    std::string line = "Rip Detected : ";
    line += reply.view();
    PrintLine(line);
    ripVersion = (reply.size() >= 10 && reply[9] >= '0' && reply[9] <= '9') ? reply[9] - '0' : 0;
    line = "Rip version :";
    line += support::IntToText(ripVersion).view();
    PrintLine(line);
    return true;
}

bool DetectMax() {
    if (session.localMode) return false;
    LocalLine("");
    LocalLine("Checking for Max Graphics");
    comm::FlushInput(doorPort);
    SendInvisible(std::string_view("\x1b[!\xff\x7e\x7f\xff", 7));
    if (!AwaitFirstChar(1)) return false;

    const rt::String reply = Reply(20);
    if (reply.view().find('.') == std::string_view::npos) return false;

    std::string line = "Max Detected : ";
    line += reply.view();
    LocalLine(line);
    maxVersion = support::DigitsToInt(reply);
    line = "Max version :";
    line += support::IntToText(maxVersion).view();
    LocalLine(line);
    return true;
}

namespace {

// Centres a text in the 33 characters between the frame characters.
std::string BoxLine(std::string_view text) {
    constexpr size_t InnerWidth = 33;
    const size_t left = (InnerWidth - text.size()) / 2;
    std::string line(1, char(179));
    line += std::string(left, ' ');
    line += text;
    line += std::string(InnerWidth - left - text.size(), ' ');
    line += char(179);
    return line;
}

std::string Framed(std::string_view inner) { return char(179) + std::string(inner) + char(179); }

constexpr std::string_view Credits[4] = {
    "DIdudi door layer 7.2",
    "UART, FOSSIL, BIOS and Digiboard",
    "ANSI to the caller, mirrored here",
    "Sysop keys: F1 on the status line",
};

}  // namespace

void ShowBanner() {
    ClearScreen();
    if (!session.bannerEnabled) return;
    // clang-format off
    Print("\x10" "B0" "\x10" "C40");
    // clang-format on

    const std::string rule(33, char(196));
    PrintCentred(std::string(1, char(218)) + rule + char(191));
    for (std::string_view credit : Credits) PrintCentred(BoxLine(credit));
    switch (support::multitasker) {
        case support::Os2: PrintCentred(Framed("  Running in an OS/2 Dos Window  ")); break;
        case support::DesqView: PrintCentred(Framed("   Using Time Slicing Routines   ")); break;
        case support::Windows: PrintCentred(Framed("      Running under Windows      ")); break;
        default: break;
    }
    PrintCentred(std::string(1, char(192)) + rule + char(217));

    // clang-format off
    Print("\x10" "C0F");
    // clang-format on
}

}  // namespace door
