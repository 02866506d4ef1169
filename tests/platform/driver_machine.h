// The bare machine the driver model tests run on: a fresh board on the virtual clock, COM1 on
// an in-memory line, the BIOS data area and serial services, and a driver served on COM1 only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/host/memory_line.h"
#include "platform/host/settings.h"
#include "platform/machine/bios.h"
#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"

namespace platformtest {

// Resets board and CPU, starts the virtual clock and puts COM1 on a memory line that passes a
// caller's CR as it comes. The line is the board's; the pointer stays good until BoardReset.
inline host::MemoryLine* StartBoardWithCom1Line() {
    pc::BoardReset();
    pc::ResetCpu();
    pc::ClockStart(pc::ClockConfig{pc::ClockMode::Virtual, 1.0, 0, 10000});
    auto owned = std::make_unique<host::MemoryLine>();
    host::MemoryLine* line = owned.get();
    line->SetFoldEnter(false);
    pc::BoardAttachLine(0, std::move(owned));
    return line;
}

// The driver on COM1 only, with these ring sizes.
inline void ServeCom1With(host::Settings& settings, host::Driver driver, uint16_t rxSize,
                          uint16_t txSize) {
    settings.driver = driver;
    settings.driverPorts = 0x0001;
    settings.driverRxSize = rxSize;
    settings.driverTxSize = txSize;
}

// The BIOS data area and INT 14h services a driver installs itself in front of.
inline void InstallBios(const host::Settings& settings) {
    pc::InitBiosDataArea(settings);
    pc::InstallBiosSerial(settings);
}

// INT 14h with the registers a driver function takes.
inline pc::Registers CallInt14(uint8_t fn, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx) {
    pc::Registers r;
    r.ah(fn);
    r.al(al);
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    pc::Intr(0x14, r);
    return r;
}

// Function fn on port dx with every other register holding a value of its own, to see which
// ones a call changes. ES:DI and ES:BX point into segment 2000h.
inline pc::Registers MarkedRegisters(uint8_t fn, uint16_t dx) {
    pc::Registers r;
    r.ah(fn);
    r.al(0x01);  // a sub-function most calls accept
    r.bx = 0x1234;
    r.cx = 0x0003;
    r.dx = dx;
    r.si = 0x1111;
    r.di = 0x0100;
    r.bp = 0x2222;
    r.ds = 0x3000;
    r.es = 0x2000;
    return r;
}

}  // namespace platformtest
