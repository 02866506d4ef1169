// Door support's start and the exit routine it chains.
#include "support/doorsupport.h"

#include <string>

#include "platform/dos/dos.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "port/port.h"
#include "support/helpers.h"
#include "support/localscreen.h"
#include "support/timer.h"

namespace support {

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
    // 9: the timers read the BIOS tick counter through the machine's memory reader
    // (support/timer.cpp), so there is nothing to point at it.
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
