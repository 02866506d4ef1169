// The BIOS services as programs call them: INT 11h, 15h, 16h, 1Ah and the INT 14h serial
// functions driving a UART model, on a bare machine with a virtual clock.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host/memory_line.h"
#include "platform/machine/bios.h"
#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/pic.h"
#include "platform/machine/uart.h"
#include "platform/machine/video.h"

namespace {

using namespace pc;

constexpr int64_t Sec = 1000000000;

// Each test starts on the machine SetUp builds, a colour AT at 09:00. One that needs another
// model, adapter or time calls Build again, which resets the board and the clock.
class BiosTest : public ::testing::Test {
protected:
    void Build(bool ps2 = false, bool mono = false, int64_t startNs = 9 * 3600 * Sec) {
        BoardReset();
        ResetCpu();
        ClockStart(ClockConfig{ClockMode::Virtual, 1.0, startNs, 10000});
        settings = host::Settings{};
        settings.ps2 = ps2;
        settings.adapter = mono ? host::Adapter::Mono : host::Adapter::Color;
        auto l = std::make_unique<host::MemoryLine>();
        // The board takes the line over with the move below, which leaves l empty, so the bare
        // pointer has to be taken first. Each Build replaces it.
        line = l.get();
        line->SetFoldEnter(false);
        BoardInstallUart(1, UartModel::U16550A, 0x2F8, 3, std::move(l));  // COM2
        InitBiosDataArea(settings);
        InitVideo(mono);
        InstallBios(settings);
        InitKeyboard();
        InstallBiosSerial(settings);
    }
    void SetUp() override { Build(); }
    void TearDown() override { BoardReset(); }

    // Passes AX and DX alone and returns the registers as the service left them. Tests that need
    // BX, CX or ES fill a Registers and call Intr themselves.
    Registers Call(uint8_t vector, uint16_t ax, uint16_t dx = 0) {
        Registers r;
        r.ax = ax;
        r.dx = dx;
        Intr(vector, r);
        return r;
    }

    host::Settings settings;
    host::MemoryLine* line = nullptr;
};

TEST_F(BiosTest, EquipmentWordNamesAdapterAndSerialPorts) {
    // Bits 4-5 give the startup video mode: 20h is 80-column colour, 30h is mono.
    EXPECT_EQ(Call(0x11, 0).ax & 0x30, 0x20);
    EXPECT_EQ((Call(0x11, 0).ax >> 9) & 7, 1) << "one UART fitted";
    // The port table at 40:00 has a word for each COM port. COM2 keeps the second slot though COM1
    // is absent, so the count above is 1, not 2.
    EXPECT_EQ(MemW(0x40, 0x02), 0x2F8);
    EXPECT_EQ(MemW(0x40, 0x00), 0) << "no COM1";
    Build(false, true);
    EXPECT_EQ(Call(0x11, 0).ax & 0x30, 0x30);
    EXPECT_EQ(VideoSegment(), 0xB000);
}

TEST_F(BiosTest, SystemConfigurationOnlyOnPs2) {
    EXPECT_EQ(Mem(0xF000, 0xFFFE), 0xFC);
    Registers r = Call(0x15, 0xC000);
    EXPECT_TRUE(r.carry());
    Build(true);
    r = Call(0x15, 0xC000);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.ah(), 0);
    // ES:BX points at the configuration table: model at offset 2, submodel at 3. The cast keeps
    // the offset within 16 bits.
    EXPECT_EQ(Mem(r.es, uint16_t(r.bx + 2)), 0xFC);
    EXPECT_GT(Mem(r.es, uint16_t(r.bx + 3)), 3) << "a PS/2 submodel";
    EXPECT_EQ(Mem(r.es, uint16_t(r.bx + 3)) & 0x80, 0);
}

TEST_F(BiosTest, TimeSliceAndWaitMoveTheVirtualClock) {
    // Taken before the call, because giving up the time slice moves the clock to exactly this
    // tick.
    int64_t next = ClockNextTickNs();
    Call(0x15, 0x1000);
    EXPECT_EQ(ClockNowNs(), next);
    Registers r;
    r.ah(0x86);
    r.cx = 0x0007;
    // CX:DX is one 32-bit count: 0007A120h = 7 * 65536 + 41248 = 500000.
    r.dx = 0xA120;  // 500000 us
    int64_t t = ClockNowNs();
    Intr(0x15, r);
    EXPECT_GE(ClockNowNs(), t + Sec / 2);
    EXPECT_LT(ClockNowNs(), t + Sec / 2 + Sec / 10);
}

TEST_F(BiosTest, TickCountAndMidnightFlagThroughInt1A) {
    // Two seconds before midnight is about 36 ticks short of the day's count, hence the margin of
    // 40. Three seconds later the clock is one second into the new day, at about 18 ticks.
    Build(false, false, 86400 * Sec - 2 * Sec);
    Registers r = Call(0x1A, 0x0000);
    EXPECT_EQ(r.al(), 0);
    uint32_t ticks = uint32_t(r.cx) << 16 | r.dx;
    EXPECT_GT(ticks, TicksPerDay - 40);
    ClockAdvanceTo(ClockNowNs() + 3 * Sec);
    // ReadTicks leaves the midnight flag alone; the INT 1Ah call after it still has to find it
    // set.
    EXPECT_LT(ReadTicks(), 40u);
    r = Call(0x1A, 0x0000);
    EXPECT_EQ(r.al(), 1) << "midnight passed";
    EXPECT_EQ(Call(0x1A, 0x0000).al(), 0) << "reading clears the flag";
}

TEST_F(BiosTest, KeyboardBufferHoldsFifteenKeysInOrder) {
    EXPECT_TRUE(Call(0x16, 0x0100).flags & FlagZero);
    // Twenty keys, 'a' to 't', go into a ring of 16 words. Equal head and tail mean empty, so one
    // slot stays free and 'o' is the last key kept.
    for (int i = 0; i < 20; ++i) PushKey(uint16_t(0x1E00 + 'a' + i));
    Registers r = Call(0x16, 0x0100);
    EXPECT_FALSE(r.flags & FlagZero);
    EXPECT_EQ(r.ax, 0x1E00 + 'a') << "01h peeks";
    std::string got;
    while (KeyAvailable()) got += char(Call(0x16, 0x0000).al());
    EXPECT_EQ(got, "abcdefghijklmno") << "the 16th and later keys are dropped";
    EXPECT_EQ(MemW(0x40, 0x1A), MemW(0x40, 0x1C));
    SetShiftFlags(0x04);
    EXPECT_EQ(Call(0x16, 0x0200).al(), 0x04);
}

TEST_F(BiosTest, BlockingKeyReadWaitsOnTheClock) {
    // NextEventNs tells the blocked read how far the virtual clock may jump, and Poll then
    // delivers the key. After that -1 says nothing more is due.
    struct Typist : EventSource {
        int64_t at = 0;
        bool done = false;
        void Poll() override {
            if (!done && ClockNowNs() >= at) {
                PushKey(0x011B);
                done = true;
            }
        }
        int64_t NextEventNs() override { return done ? -1 : at; }
    } typist;
    typist.at = ClockNowNs() + 3 * Sec;
    AddEventSource(&typist);
    EXPECT_EQ(Call(0x16, 0x0000).ax, 0x011B);
    EXPECT_EQ(ClockNowNs(), typist.at);
    // typist lives on this stack frame, so it must be unregistered before the test returns.
    RemoveEventSource(&typist);
}

// The handler is a plain function without captures, so its count lives outside the test and is
// reset there.
int breaks = 0;
void CountBreak(Registers&) { ++breaks; }

TEST_F(BiosTest, CtrlBreakRunsInt1BAtTheNextInterruptPoint) {
    breaks = 0;
    SetIntVec(0x1B, CountBreak);
    PushKey(0x1E61);
    Cli();
    RaiseCtrlBreak();
    InterruptPoint();
    EXPECT_EQ(breaks, 0) << "comes through the keyboard IRQ: needs IF";
    // Sti itself delivers the pending interrupt; no InterruptPoint is needed before the count is
    // checked.
    Sti();
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(Mem(0x40, 0x71) & 0x80, 0x80);
    EXPECT_EQ(ReadKeyWord(), 0x0000) << "the buffer was emptied and holds 0000h";
    EXPECT_FALSE(KeyAvailable());
}

TEST_F(BiosTest, CtrlBreakThatEndsTheProgramLeavesNoLineInService) {
    // The runtime's break handler may end the program (in-process its Halt throws); the exit
    // chain then still needs the COM ports' IRQs, which rank below the keyboard's.
    struct Ended {};
    // Throwing skips the normal return from the interrupt, so the checks below ask that the
    // keyboard's line is neither in service nor requested and that interrupts are on again.
    SetIntVec(
        0x1B, +[](Registers&) { throw Ended{}; });
    Sti();
    RaiseCtrlBreak();
    EXPECT_THROW(InterruptPoint(), Ended);
    EXPECT_EQ(PicIsr(0), 0);
    EXPECT_EQ(PicIrr(0) & 0x02, 0);
    EXPECT_TRUE(InterruptsEnabled());
}

TEST_F(BiosTest, Int14InitialiseProgramsTheUart) {
    // DX counts ports from 0, so 1 is COM2.
    Registers r = Call(0x14, 0x00E3, 1);  // 9600, no parity, 1 stop, 8 bits
    EXPECT_EQ(r.ah() & 0x60, 0x60);
    EXPECT_EQ(r.al() & 0xB0, 0xB0) << "DCD, DSR, CTS";
    EXPECT_EQ(InPort(0x2FB), 0x03);
    // Bit 7 of the line control register puts the divisor latch at 2F8h and 2F9h: 115200 / 9600 =
    // 12, and for 300 bps below 384. It must be cleared again before those ports carry data.
    OutPort(0x2FB, 0x83);
    EXPECT_EQ(InPort(0x2F8) | InPort(0x2F9) << 8, 12);
    OutPort(0x2FB, 0x03);
    Call(0x14, 0x005E, 1);  // 300 bps, even parity, 2 stop bits, 7 data bits
    // 1Eh = 02h (7 bits) + 04h (2 stop bits) + 08h (parity on) + 10h (even).
    EXPECT_EQ(InPort(0x2FB), 0x1E);
    OutPort(0x2FB, 0x9E);
    EXPECT_EQ(InPort(0x2F8) | InPort(0x2F9) << 8, 384);
}

TEST_F(BiosTest, Int14SendReceiveAndStatus) {
    OutPort(0x2FC, McrOut2);  // an interrupt-driven driver owns the port too
    Registers r = Call(0x14, 0x0141, 1);
    EXPECT_EQ(InPort(0x2FC), McrOut2 | McrDtr | McrRts) << "DTR and RTS raised, OUT2 kept";
    EXPECT_EQ(r.ah() & 0x80, 0);
    EXPECT_TRUE(line->Dtr() && line->Rts());
    InterruptPoint();
    EXPECT_EQ(line->TakeSent(), "A");
    EXPECT_EQ(Call(0x14, 0x0300, 1).ah() & 0x01, 0);
    line->PushFromCaller("z");
    // A byte takes a character time to come in.
    for (int64_t until = ClockNowNs() + 2000000; ClockNowNs() < until;) IdleWait(until);
    EXPECT_EQ(Call(0x14, 0x0300, 1).ah() & 0x01, 0x01);
    r = Call(0x14, 0x0200, 1);
    EXPECT_EQ(r.ah() & 0x80, 0);
    EXPECT_EQ(r.al(), 'z');
}

TEST_F(BiosTest, Int14TimesOutWithoutCarrierOrData) {
    int64_t t = ClockNowNs();
    // The time-out runs on the virtual clock, so it is measured there and not in host time.
    Registers r = Call(0x14, 0x0200, 1);
    EXPECT_EQ(r.ah() & 0x80, 0x80) << "no byte within the time-out";
    EXPECT_GE(ClockNowNs(), t + Sec);
    line->DropCarrier();
    r = Call(0x14, 0x0141, 1);
    EXPECT_EQ(r.ah() & 0x80, 0x80) << "no DSR/CTS";
    EXPECT_EQ(line->PeekSent(), "");
    r = Call(0x14, 0x0300, 0);
    EXPECT_EQ(r.ax, 0x0300) << "a port the BIOS does not know: nothing changes";
}

TEST_F(BiosTest, Int14Ps2ExtendedFunctions) {
    Registers r;
    r.ah(0x04);
    // The codes in BH, BL, CH and CL ask for even parity, 1 stop bit, 8 data bits and 19200 bps.
    // On the PS/2 that gives 03h + 08h + 10h = 1Bh and a divisor of 115200 / 19200 = 6.
    r.dx = 1;
    r.bh(2);
    r.bl(0);
    r.ch(3);
    r.cl(8);
    uint8_t lcr = InPort(0x2FB);
    Intr(0x14, r);
    EXPECT_EQ(InPort(0x2FB), lcr) << "without PS/2 the call does nothing";
    Build(true);
    r = Registers{};
    r.ah(0x04);
    r.dx = 1;
    r.bh(2);
    r.bl(0);
    r.ch(3);
    r.cl(8);
    Intr(0x14, r);
    EXPECT_EQ(InPort(0x2FB), 0x1B);
    OutPort(0x2FB, 0x9B);
    EXPECT_EQ(InPort(0x2F8), 6) << "19200 bps";
    OutPort(0x2FB, 0x1B);
    r = Registers{};
    // AL = 1 writes BL to the modem control register and AL = 0 reads it back. The registers are
    // cleared in between, so the 0Bh at the end must come from the port.
    r.ah(0x05);
    r.al(0x01);
    r.bl(0x0B);
    r.dx = 1;
    Intr(0x14, r);
    r = Registers{};
    r.ah(0x05);
    r.dx = 1;
    Intr(0x14, r);
    EXPECT_EQ(r.bl(), 0x0B);
}

// What the BIOS does not have comes back with the registers as they were and leaves the UART
// alone: 06h and above, and 04h and 05h but on a PS/2.
TEST_F(BiosTest, Int14FunctionsItDoesNotHaveChangeNothing) {
    // Runs one function on a copy of distinct register values, so a register that is changed or
    // swapped shows up, and compares the UART's line, modem and interrupt enable registers with
    // their state before the call.
    auto expectUntouched = [](uint8_t fn, const char* bios) {
        uint8_t lcr = InPort(0x2FB), mcr = InPort(0x2FC), ier = InPort(0x2F9);
        Registers in;
        in.ah(fn);
        in.al(0x01);
        in.bx = 0x020B;  // BL: an MCR for 05h, BH: a parity for 04h
        in.cx = 0x0803;
        in.dx = 1;
        in.si = 0x1111;
        in.di = 0x2222;
        in.es = 0x3000;
        Registers out = in;
        Intr(0x14, out);
        SCOPED_TRACE(testing::Message() << bios << ", function " << std::hex << int(fn));
        EXPECT_EQ(out.ax, in.ax);
        EXPECT_EQ(out.bx, in.bx);
        EXPECT_EQ(out.cx, in.cx);
        EXPECT_EQ(out.dx, in.dx);
        EXPECT_EQ(out.si, in.si);
        EXPECT_EQ(out.di, in.di);
        EXPECT_EQ(out.es, in.es);
        EXPECT_EQ(InPort(0x2FB), lcr);
        EXPECT_EQ(InPort(0x2FC), mcr);
        EXPECT_EQ(InPort(0x2F9), ier);
    };
    for (uint8_t fn : {0x04, 0x05, 0x06, 0x0C, 0x1B, 0xFF}) expectUntouched(fn, "AT");
    Build(true);
    for (uint8_t fn : {0x06, 0x0C, 0x1B, 0xFF}) expectUntouched(fn, "PS/2");
}

// An interrupt nobody claimed: the BIOS masks its line so it cannot come again and ends it at
// each controller it went through, so the lines below it still run; the cascade stays open.
TEST_F(BiosTest, UnclaimedIrqIsMaskedAndEnded) {
    // Static, so that the handler lambda can count without a capture and still convert to a
    // function pointer.
    static int irq7Calls;
    struct Case {
        int irq, controller;
        uint8_t bit;
    };
    for (Case c : {Case{5, 0, 0x20}, Case{3, 0, 0x08}, Case{10, 1, 0x04}, Case{15, 1, 0x80}}) {
        // A fresh machine for each case, or the mask left by the previous one would show in
        // PicImr.
        Build();
        SCOPED_TRACE(testing::Message() << "IRQ " << c.irq);
        irq7Calls = 0;
        SetIntVec(
            0x0F, +[](Registers&) {
                ++irq7Calls;
                // IRQ 7 arrives at vector 08h + 7 = 0Fh, and its handler must send the end of
                // interrupt itself.
                OutPort(0x20, 0x20);
            });
        Sti();
        SetIrqLine(c.irq, true);
        InterruptPoint();
        EXPECT_EQ(PicImr(c.controller), c.bit);
        EXPECT_EQ(PicImr(1 - c.controller), 0) << "the other controller's mask, and the cascade";
        EXPECT_EQ(PicIsr(0), 0);
        EXPECT_EQ(PicIsr(1), 0);
        // IRQ 7 has the lowest priority on the first controller, so a line left in service there,
        // the cascade included, would hold it back.
        SetIrqLine(7, true);
        InterruptPoint();
        EXPECT_EQ(irq7Calls, 1) << "IRQ 7, below every line here, still runs";
        // The line is still high from before; only dropping and raising it makes the new edge.
        SetIrqLine(c.irq, false);
        SetIrqLine(c.irq, true);
        InterruptPoint();
        EXPECT_EQ(PicIrr(c.controller) & c.bit, c.bit) << "a new edge waits behind the mask";
        EXPECT_EQ(PicIsr(0) | PicIsr(1), 0);
    }
}

}  // namespace
