// The CPU side: memory and the vector table, code addresses, software and hardware interrupt
// dispatch with the interrupt flag, the port bus, the tick counter and the idle wait on a
// virtual clock.
#include <gtest/gtest.h>

#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/pic.h"

namespace {

using namespace pc;

// Nanoseconds in a second, the unit of the clock calls here.
constexpr int64_t Sec = 1000000000;

// Handlers are plain functions without captured state, so they report through these globals, which
// SetUp resets for each test.
int hits = 0;
// Starts as true so that EXPECT_FALSE cannot pass when the handler never ran.
bool ifInHandler = true;
// Sends no end of interrupt, so a hardware IRQ that runs it stays in service until the test writes
// one. The AX value shows that a handler's register changes reach the caller of Intr.
void Counting(Registers& r) {
    ++hits;
    ifInHandler = InterruptsEnabled();
    r.ax = 0x1234;
}
// Writing 20h to port 20h is the end of interrupt for the first PIC, so the same line can be
// served again.
void CountingEoi(Registers&) {
    ++hits;
    OutPort(0x20, 0x20);
}
void Other(Registers&) {}

class CpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCpu();
        ClockStart(ClockConfig{ClockMode::Virtual, 1.0, 10 * 3600 * Sec, 10000});
        hits = 0;
        ifInHandler = true;
    }
};

// Vector n lies at 4 * n with the offset word first: 21h gives 0x84 for the offset and 0x86 for
// the segment, and 10h gives 0x40.
TEST_F(CpuTest, VectorsAreFarPointersInLowMemory) {
    SetIntVec(0x21, FarPtr{0x1234, 0x5678});
    EXPECT_EQ(MemW(0, 0x84), 0x5678);
    EXPECT_EQ(MemW(0, 0x86), 0x1234);
    SetMemL(0, 0x40, 0xF000ABCD);
    EXPECT_EQ(GetIntVec(0x10), (FarPtr{0xF000, 0xABCD}));
    EXPECT_EQ(Mem(0x0040, 0x0000), *RealPtr(0, 0x400)) << "segment:offset aliasing";
}

TEST_F(CpuTest, CodeAddressesAreStableAndSurviveReset) {
    FarPtr a = CodeAddress(Counting);
    FarPtr b = CodeAddress(Other);
    FarPtr r = ResidentCodeAddress(CountingEoi);
    EXPECT_EQ(CodeAddress(Counting), a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.segment, 0xF000);
    EXPECT_NE(r.segment, 0xF000);
    EXPECT_EQ(HandlerAt(a), &Counting);
    EXPECT_EQ(HandlerAt(r), &CountingEoi);
    // Only the exact address finds a handler; one byte further on there is none.
    EXPECT_EQ(HandlerAt(FarPtr{a.segment, uint16_t(a.offset + 1)}), nullptr);
    ResetCpu();
    EXPECT_EQ(CodeAddress(Counting), a);
    EXPECT_EQ(HandlerAt(a), &Counting);
}

TEST_F(CpuTest, SoftwareInterruptRunsHandlerWithIfClearAndUnregisteredIsIret) {
    Registers r;
    r.ax = 0x4C00;
    Intr(0x60, r);  // vector 0000:0000 points at nothing
    EXPECT_EQ(r.ax, 0x4C00);
    SetIntVec(0x60, Counting);
    Intr(0x60, r);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(r.ax, 0x1234);
    EXPECT_FALSE(ifInHandler);
    EXPECT_TRUE(InterruptsEnabled()) << "IRET restores IF";
}

// An exception that leaves a poll or a handler must not leave polling blocked or IF clear behind
// it, since the machine is used again afterwards.
TEST_F(CpuTest, AHandlerThatEndsTheProgramLeavesTheMachineUsable) {
    struct Thrower : EventSource {
        bool armed = true;
        int polls = 0;
        void Poll() override {
            ++polls;
            if (armed) {
                // Cleared before the throw, so the second poll returns normally.
                armed = false;
                throw 7;  // as the in-process final exit does
            }
        }
    } src;
    AddEventSource(&src);
    EXPECT_THROW(InterruptPoint(), int);
    InterruptPoint();
    EXPECT_EQ(src.polls, 2) << "polling goes on after the throw";
    // The source lives on this test's stack and must be taken off the list before it goes out of
    // scope.
    RemoveEventSource(&src);
    struct Halt {
        static void H(Registers&) { throw 8; }
    };
    SetIntVec(0x62, Halt::H);
    Registers r;
    EXPECT_THROW(Intr(0x62, r), int);
    EXPECT_TRUE(InterruptsEnabled());
}

// A device sees offsets from the base it was mapped at, so reading 0x302 passes 2 and gives 0x42.
// Four ports from 0x300 end at 0x303, which leaves 0x304 unmapped.
TEST_F(CpuTest, UnmappedPortsFloatHigh) {
    struct Dev : IoDevice {
        uint16_t lastOffset = 0xFFFF;
        uint8_t lastValue = 0;
        uint8_t Read(uint16_t o) override { return uint8_t(0x40 + o); }
        void Write(uint16_t o, uint8_t v) override { lastOffset = o, lastValue = v; }
    } dev;
    EXPECT_EQ(InPort(0x300), 0xFF);
    MapPorts(0x300, 4, &dev);
    EXPECT_EQ(InPort(0x302), 0x42);
    OutPort(0x303, 9);
    EXPECT_EQ(dev.lastOffset, 3);
    EXPECT_EQ(InPort(0x304), 0xFF);
    MapPorts(0x300, 4, nullptr);
    EXPECT_EQ(InPort(0x302), 0xFF);
}

TEST_F(CpuTest, HardwareInterruptWaitsForIfAndItsEndOfInterrupt) {
    SetIntVec(0x0C, Counting);  // IRQ 4; this handler sends no EOI
    Cli();
    SetIrqLine(4, true);
    InterruptPoint();
    EXPECT_EQ(hits, 0) << "IF clear";
    Sti();
    EXPECT_EQ(hits, 1) << "Sti is an interrupt point";
    EXPECT_FALSE(ifInHandler);
    EXPECT_EQ(PicIsr(0), 0x10);
    // Lowering and raising the line makes a new request. It stays pending because IRQ 4 is still
    // in service (bit 4, 0x10), until the end of interrupt below lets it through within the
    // OutPort call itself.
    SetIrqLine(4, false);
    SetIrqLine(4, true);
    InterruptPoint();
    EXPECT_EQ(hits, 1) << "in service blocks itself";
    OutPort(0x20, 0x20);
    EXPECT_EQ(hits, 2);
}

TEST_F(CpuTest, PopFlagsThatReEnablesDelivers) {
    SetIntVec(0x0B, CountingEoi);
    uint16_t f = PushFlags();
    EXPECT_EQ(f & FlagInterrupt, FlagInterrupt);
    Cli();
    SetIrqLine(3, true);
    // Flags without IF keep the request on IRQ 3 (vector 0Bh) waiting; only the saved flags, which
    // have IF set, let it in.
    PopFlags(0);
    EXPECT_EQ(hits, 0);
    PopFlags(f);
    EXPECT_EQ(hits, 1);
}

// The handler raises IRQ 3 while IF is clear, so the request has to wait for the return. No
// InterruptPoint follows: Intr itself must deliver it before it comes back.
TEST_F(CpuTest, SoftwareInterruptReturningWithIfSetTakesPendingIrq) {
    SetIntVec(0x0B, CountingEoi);
    struct Raise {
        static void H(Registers&) { SetIrqLine(3, true); }
    };
    SetIntVec(0x61, Raise::H);
    Registers r;
    Intr(0x61, r);
    EXPECT_EQ(hits, 1) << "taken right after the IRET";
}

TEST_F(CpuTest, TickCounterFollowsTheClockAndFlagsMidnight) {
    // Starts half a second before midnight. At about 18.2 ticks a second that is some 9 ticks
    // short of TicksPerDay, and one second later the count is about 9 again, hence the margins of
    // 20. Ten more seconds make 10.5 s, or about 191 ticks.
    ClockStart(ClockConfig{ClockMode::Virtual, 1.0, 86400 * Sec - Sec / 2, 10000});
    InterruptPoint();
    uint32_t before = MemL(0x40, 0x6C);
    EXPECT_GT(before, TicksPerDay - 20);
    EXPECT_EQ(Mem(0x40, 0x70), 0);
    ClockAdvanceTo(ClockNowNs() + Sec);
    InterruptPoint();
    EXPECT_LT(MemL(0x40, 0x6C), 20u);
    EXPECT_EQ(Mem(0x40, 0x70), 1);
    ClockAdvanceTo(ClockNowNs() + 10 * Sec);
    InterruptPoint();
    EXPECT_NEAR(double(MemL(0x40, 0x6C)), 10.5 * 18.2065, 1.0);
}

TEST_F(CpuTest, IdleWaitAdvancesTheVirtualClockToTheEarliestDeadline) {
    int64_t nextTick = ClockNextTickNs();
    IdleWait(0);
    EXPECT_EQ(ClockNowNs(), nextTick) << "0 means: until the next BIOS tick";

    struct Soon : EventSource {
        int64_t at;
        int polls = 0;
        void Poll() override { ++polls; }
        int64_t NextEventNs() override { return at; }
    } soon;
    // The time must be set before the source is added, as it has no initial value. The clock
    // stands on a tick here, so 3 ms comes well before the next one, about 55 ms away.
    soon.at = ClockNowNs() + 3000000;
    AddEventSource(&soon);
    IdleWait(ClockNowNs() + Sec);
    EXPECT_EQ(ClockNowNs(), soon.at) << "a source's own event ends the wait early";
    EXPECT_GT(soon.polls, 0);
    RemoveEventSource(&soon);
    int64_t t = ClockNowNs();
    // Some 18 ticks fall within this second, yet none of them ends a wait that was given its own
    // deadline.
    IdleWait(t + Sec);
    EXPECT_EQ(ClockNowNs(), t + Sec);
}

// The clock moves only at poll number IdlePollLimit in an unbroken row. Both loops stop one short
// of it, so the second would have crossed the limit had NoteActivity not cleared the count.
TEST_F(CpuTest, RepeatedEmptyPollsBecomeAnIdleWait) {
    int64_t start = ClockNowNs();
    for (int i = 0; i < IdlePollLimit - 1; ++i) NoteIdlePoll();
    EXPECT_EQ(ClockNowNs(), start);
    NoteActivity();
    for (int i = 0; i < IdlePollLimit - 1; ++i) NoteIdlePoll();
    EXPECT_EQ(ClockNowNs(), start) << "activity restarted the count";
    NoteIdlePoll();
    EXPECT_GT(ClockNowNs(), start);
}

}  // namespace
