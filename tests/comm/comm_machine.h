// A machine for the comm driver tests: virtual clock, headless sysop side, COM ports on
// in-memory lines named "c1".."c8", and the port interface started as the program starts it
// (door support's part, then the comm drivers').
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/drivers.h"
#include "platform/boot/boot.h"
#include "platform/host/memory_line.h"
#include "platform/host/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/exit.h"
#include "port/port.h"

namespace commtest {

constexpr int64_t NsPerTick = 54925494;  // 65536 / 1193180 s

class CommMachine : public ::testing::Test {
protected:
    host::Settings settings;

    CommMachine() {
        settings.clock.mode = host::ClockMode::Virtual;
        settings.clock.startNsOfDay = 12LL * 3600 * 1000000000;
        settings.clock.startDaysSince1980 = 10000;
        settings.sysopScreen = host::SysopScreen::Headless;
        settings.drives['C'] = "/tmp";
        AttachMemory(1);
    }

    // COM n (1-based) on the memory line "cN".
    void AttachMemory(int n, host::UartKind kind = host::UartKind::U16550A) {
        settings.com[size_t(n - 1)].line = "memory:c" + std::to_string(n);
        settings.com[size_t(n - 1)].uart = kind;
    }

    void Boot() {
        std::string error;
        ASSERT_TRUE(pc::Boot(settings, error)) << error;
        booted = true;
        rt::exitProc = nullptr;
        comm::InitPortInterface();
        comm::StartCommDrivers();
    }

    void TearDown() override {
        // The comm exit procedure closes whatever a test left open.
        // Bounded, so an exit routine that fails to unchain itself fails the test instead of
        // hanging it.
        for (int i = 0; i < 16 && rt::exitProc != nullptr; ++i) rt::exitProc();
        EXPECT_EQ(rt::exitProc, nullptr) << "an exit routine left itself in the chain";
        rt::exitProc = nullptr;
        if (booted) pc::Shutdown();
    }

    host::MemoryLine& Line(int n = 1) {
        host::MemoryLine* line = host::FindMemoryLine("c" + std::to_string(n));
        EXPECT_NE(line, nullptr);
        return *line;
    }

    // Lets the machine run its interrupt points so the lines, UARTs and handlers catch up, and
    // the clock run on while the caller's bytes are still coming in (one a character time).
    static void Pump(int rounds = 64) {
        for (int i = 0; i < rounds; ++i) pc::InterruptPoint();
        int64_t until = pc::ClockNowNs() + 2000000000LL;
        while (CallerBytesOnTheirWay() && pc::ClockNowNs() < until) pc::IdleWait(until);
    }
    static bool CallerBytesOnTheirWay() {
        for (int n = 1; n <= 8; ++n) {
            host::MemoryLine* line = host::FindMemoryLine("c" + std::to_string(n));
            if (line && line->Available() > 0) return true;
        }
        return false;
    }

    // Moves the virtual clock on by ticks BIOS ticks.
    static void AdvanceTicks(int ticks) {
        int64_t until = pc::ClockNowNs() + ticks * NsPerTick;
        while (pc::ClockNowNs() < until) pc::IdleWait(until);
    }

    bool booted = false;
};

}  // namespace commtest

namespace commtest {

// Sits in front of whatever answers INT 14h and records every call (the registers going in),
// so a test can see what a driver set was asked. It can also swallow chosen functions, as a
// driver that does not implement them would.
struct Int14Spy {
    struct Call {
        pc::Registers in;
        pc::Registers out;
    };
    static inline std::vector<Call> calls;
    static inline pc::FarPtr previous{};
    static inline int swallow = -1;  // a function to answer with nothing

    static void Handler(pc::Registers& r) {
        Call c{r, r};
        if (r.ah() != swallow) pc::CallHandler(previous, r);
        c.out = r;
        calls.push_back(c);
    }
    static void Install() {
        calls.clear();
        swallow = -1;
        previous = pc::GetIntVec(0x14);
        pc::SetIntVec(0x14, Handler);
    }
    static void Remove() { pc::SetIntVec(0x14, previous); }
    // The calls of function fn, in order.
    static std::vector<Call> Of(uint8_t fn) {
        std::vector<Call> v;
        for (const Call& c : calls)
            if (c.in.ah() == fn) v.push_back(c);
        return v;
    }
};

}  // namespace commtest

namespace commtest {

// A machine for one interrupt 14h driver set and the port it opens on COM1.
class DriverSetMachine : public CommMachine {
protected:
    comm::CommPort* port = nullptr;

    // Boots, puts the set in force (useSet) and opens COM1 as it is; with spy, the spy sees
    // the open and everything after it.
    void BootAndOpenWith(void (*useSet)(), bool spy = false) {
        Boot();
        useSet();
        if (spy) Int14Spy::Install();
        comm::portOps.OpenAsIs(port, 0, 4096, 4096);
        ASSERT_EQ(comm::asyncStatus, 0);
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override {
        Int14Spy::Remove();
        CommMachine::TearDown();
    }
};

}  // namespace commtest
