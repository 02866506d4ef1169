// Door support: multitasker detection, time slices, the DOS keyboard and the support start.
#include "support/multitasker.h"

#include <algorithm>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "port/port.h"
#include "support/helpers.h"
#include "support/localscreen.h"
#include "support/timer.h"

namespace support {

MultitaskerKind multitasker = NoMultitasker;
MultitaskerVersion multitaskerVersion{};
rt::String localPending;
Proc descrambleNameHook = nullptr;
uint8_t startVideoMode = 3;

namespace {

rt::ExitProc savedExitProc = nullptr;

uint8_t CurrentVideoMode() {
    pc::Registers r;
    r.ah(0x0F);
    pc::Intr(0x10, r);
    return r.al() & 0x7F;
}

// Back to the directory and video mode the program started with. The mode is set only when
// it differs: a mode set clears the screen, and the door layer's exit routine, which ran just
// before, has put the sysop's own screen back.
void SupportExit() {
    rt::exitProc = savedExitProc;
    DirName start = StartDirectory();
    if (start.size() >= 2 && start[1] == ':') dos::SetDrive(uint8_t((start[0] & ~0x20) - 'A'));
    dos::ChangeDir(start.view());
    if (CurrentVideoMode() != startVideoMode) {
        pc::Registers r;
        r.ah(0x00);
        r.al(startVideoMode);
        pc::Intr(0x10, r);
    }
}

void MakeProgramDirectoryCurrent() {
    DirName dir = ProgramDirectory();
    if (dir.size() >= 2 && dir[1] == ':') {
        uint8_t drive = uint8_t((dir[0] & ~0x20) - 'A');
        uint16_t err = dos::SetDrive(drive);
        if (err != 0) rt::RunError(err, dir.view());
    }
    // "C:" alone is the root of that drive.
    std::string path(dir.view());
    if (path.size() == 2 && path[1] == ':') path += '\\';
    uint16_t err = dos::ChangeDir(path);
    if (err != 0) rt::RunError(err, dir.view());
}

}  // namespace

// ---- Multitasker ---------------------------------------------------------------------------

void DetectMultitasker() {
    multitasker = NoMultitasker;
    pc::Registers r;
    r.ax = 0x3001;
    pc::MsDos(r);
    multitaskerVersion = {r.al(), r.ah()};
    // An OS/2 2.x DOS box reports 20; OS/2 1.x (10) is taken for plain DOS.
    if (r.al() == 20) {
        multitasker = Os2;
        multitaskerVersion = {uint8_t(r.al() / 10), r.ah()};
        return;
    }
    r = {};
    r.ax = 0x160A;
    pc::Intr(0x2F, r);
    if (r.ax == 0) {
        multitasker = Windows;
        multitaskerVersion = {r.bh(), r.bl()};
        return;
    }
    // The DESQview test is a "set date" with an impossible date: plain DOS refuses it (AL FFh).
    r = {};
    r.ax = 0x2B01;
    r.cx = 0x4445;  // 'DE'
    r.dx = 0x5351;  // 'SQ'
    pc::MsDos(r);
    if (r.al() != 0xFF) {
        multitasker = DesqView;
        multitaskerVersion = {r.bh(), r.bl()};
    }
}

void GiveTimeSlice() {
    pc::Registers r;
    switch (multitasker) {
        case Os2:
        case Windows:
            r.ax = 0x1680;
            pc::Intr(0x2F, r);
            break;
        case DesqView:
            r.ax = 0x1000;
            pc::Intr(0x15, r);
            break;
        default:
            break;
    }
}

std::string_view MultitaskerName() {
    switch (multitasker) {
        case Os2: return "OS/2";
        case DesqView: return "DV";
        case Windows: return "WIN";
        default: return "";
    }
}

void DelayMs(uint16_t n) {
    // Waited against a schedule fixed at the start, so a time slice that sleeps longer, or a
    // late wake-up, does not stretch the whole pause. Nothing happens between the slices, so
    // the milliseconds up to the next one are slept in one wait instead of fifty.
    int64_t start = pc::ClockNowNs();
    for (uint32_t done = 0; done < n;) {
        uint32_t next = std::min<uint32_t>(n, (done / 50 + 1) * 50);
        rt::DelayUntil(start + int64_t(next) * 1000000);
        done = next;
        if (done % 50 == 0) GiveTimeSlice();
    }
}

// ---- The PC keyboard through DOS -----------------------------------------------------------

bool LocalKeyAvailable() {
    if (!localPending.empty()) return true;
    pc::Registers r;
    r.ah(0x0B);
    pc::MsDos(r);
    return r.al() == 0xFF;
}

char ReadLocalKey() {
    if (!localPending.empty()) {
        char c = localPending[0];
        localPending = localPending.view().substr(1);
        return c;
    }
    while (!LocalKeyAvailable()) pc::IdleWait();
    pc::Registers r;
    r.ah(0x07);
    pc::MsDos(r);
    if (r.al() != 0) return char(r.al());
    r = {};
    r.ah(0x07);
    pc::MsDos(r);
    localPending += char(r.al());
    return 0;
}

// ---- Door support start --------------------------------------------------------------------

void DescrambleText(char* buf, size_t len) {
    for (size_t i = 0; i < len; ++i) buf[i] = char(uint8_t(buf[i]) ^ uint8_t(0xA5 + i * 3));
}

void StartDoorSupport() {
    // 1, 2: the console, with its Ctrl-Break hook; its Write is standard output.
    rt::StartConsole();
    // 3: back to the start directory and video mode at the end.
    savedExitProc = rt::exitProc;
    rt::exitProc = SupportExit;
    // 4
    startVideoMode = rt::lastMode;
    // 5
    CallIfSet(descrambleNameHook);
    // 6
    StartDirectory();
    MakeProgramDirectoryCurrent();
    // 7
    ChooseVideoSegment();
    // 8
    rt::StartConsole();
    // 9
    PointTimersAtBiosTicks();
    // 10: AllocateBlock already answers a shortage with an empty reference; there is no
    // allocator switch to throw on this platform.
    // 11
    comm::InitPortInterface();
    // 12
    ResetLocalEmulator();
    clearScreenHook = rt::ClrScr;
    bellHook = LocalBell;
}

}  // namespace support
