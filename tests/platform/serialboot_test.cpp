// A serial port as the machine boots it (the way a BBS leaves a port before it starts a door)
// and the polling detector while a program sends, on the UART with the BIOS INT 14h services and
// on the FOSSIL and Digiboard driver models.
#include <gtest/gtest.h>

#include "platform/boot/boot.h"
#include "platform/drivers/digiboard.h"
#include "platform/drivers/fossil.h"
#include "platform/host/memory_line.h"
#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "tests/platform/driver_machine.h"
#include "tests/platform/headless_boot.h"

namespace {

using namespace pc;

constexpr uint16_t Com1 = 0x3F8;
constexpr uint16_t InfoSeg = 0x5000;

struct UartState {
    uint8_t lcr, mcr;
    uint16_t divisor;
};

UartState ReadUart() {
    UartState s{};
    s.lcr = InPort(Com1 + 3);
    s.mcr = InPort(Com1 + 4);
    OutPort(Com1 + 3, uint8_t(s.lcr | 0x80));
    s.divisor = uint16_t(InPort(Com1) | InPort(Com1 + 1) << 8);
    OutPort(Com1 + 3, s.lcr);
    return s;
}

class SerialBoot : public ::testing::Test {
protected:
    void BootWith(host::Driver driver, int32_t baud) {
        host::Settings s = platformtest::HeadlessVirtual(10);
        s.com[0].line = "memory";
        s.com[0].baud = baud;
        s.driver = driver;
        s.driverPorts = 0x0001;
        ASSERT_TRUE(platformtest::BootInForce(s));
        line = static_cast<host::MemoryLine*>(BoardLine(0));
        line->SetFoldEnter(false);
    }
    void TearDown() override { Shutdown(); }
    Registers Call(uint8_t fn, uint8_t al = 0, uint16_t bx = 0, uint16_t cx = 0) {
        return platformtest::CallInt14(fn, al, bx, cx, 0);
    }
    // The FOSSIL's line byte from its driver information (function 1Bh).
    uint8_t FossilLineByte() {
        Registers r;
        r.ah(0x1B);
        r.cx = 19;
        r.es = InfoSeg;
        r.di = 0;
        r.dx = 0;
        Intr(0x14, r);
        return Mem(InfoSeg, 0x12);
    }

    host::MemoryLine* line = nullptr;
};

TEST_F(SerialBoot, PortIsLeftAtTheLockedRate8N1WithDtrUp) {
    struct Case {
        host::Driver driver;
        int32_t baud;
        uint8_t code;  // the driver's own code for the rate (FOSSIL line byte bits 7..5, Digi CL)
    } cases[] = {
        {host::Driver::None, 38400, 0},      {host::Driver::None, 115200, 0},
        {host::Driver::None, 2400, 0},       {host::Driver::Fossil, 38400, 1},
        {host::Driver::Fossil, 9600, 7},     {host::Driver::Fossil, 115200, 1},
        {host::Driver::Digiboard, 38400, 9}, {host::Driver::Digiboard, 57600, 10},
        {host::Driver::Digiboard, 1200, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("driver " + std::to_string(int(c.driver)) + " at " + std::to_string(c.baud));
        BootWith(c.driver, c.baud);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(line->Dtr());
        switch (c.driver) {
            case host::Driver::None: {
                UartState u = ReadUart();
                EXPECT_EQ(u.lcr, 0x03);
                EXPECT_EQ(u.divisor, 115200 / c.baud);
                EXPECT_EQ(u.mcr, 0x03) << "DTR and RTS up, OUT2 left to the door's driver";
                break;
            }
            case host::Driver::Fossil:
                EXPECT_EQ(FossilLineByte(), uint8_t(c.code << 5 | 0x03));
                break;
            case host::Driver::Digiboard: {
                ASSERT_EQ(Call(0x06, 0x01).ah(), 0);  // open
                Registers r = Call(0x0C);
                EXPECT_EQ(r.cl(), c.code);
                EXPECT_EQ(drivers::DigiBaudOfCode(r.cl()), c.baud);
                EXPECT_EQ(r.ch(), 3) << "8 data bits";
                EXPECT_EQ(r.bh(), 0) << "no parity";
                EXPECT_EQ(r.bl(), 0) << "1 stop bit";
                EXPECT_EQ(Call(0x05, 0x00).bl(), 0x03) << "DTR and RTS";
                break;
            }
        }
        Shutdown();
    }
}

TEST_F(SerialBoot, RateThatNoPortCanBeLockedAtLeavesThePortAsItIs) {
    BootWith(host::Driver::None, 38400);
    LeavePortAsBbs(0, 12345);
    EXPECT_EQ(ReadUart().divisor, 3);
    LeavePortAsBbs(0, 19200);
    EXPECT_EQ(ReadUart().divisor, 6);
}

// A door writes a character as one send and a few status calls (the carrier check, the room
// check, the status line's): however many, they are not the empty polls of a program with nothing
// to do, so the clock does not move while a screen goes out. With nothing sent, a dozen empty
// status calls still end in the idle wait.
TEST_F(SerialBoot, StatusCallsBetweenSendsAreNoIdlePolls) {
    struct Case {
        const char* name;
        host::Driver driver;
        uint8_t open, openAl, send;
    } cases[] = {
        {"bios", host::Driver::None, 0x00, 0xE3, 0x01},
        {"fossil", host::Driver::Fossil, 0x04, 0x00, 0x01},
        {"fossil, no wait", host::Driver::Fossil, 0x04, 0x00, 0x0B},
        {"digiboard", host::Driver::Digiboard, 0x06, 0x01, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootWith(c.driver, 38400);
        if (HasFatalFailure()) return;
        Call(c.open, c.openAl);
        line->TakeSent();
        const int64_t t0 = ClockNowNs();
        std::string sent;
        for (int i = 0; i < 500; ++i) {
            char ch = char('a' + i % 26);
            Call(c.send, uint8_t(ch));
            sent += ch;
            for (int k = 0; k < 3; ++k) Call(0x03);
        }
        EXPECT_LT(ClockNowNs() - t0, 55000000) << "the program slept while it was sending";
        for (int i = 0; i < 4; ++i) InterruptPoint();
        EXPECT_EQ(line->TakeSent(), sent);

        const int64_t t1 = ClockNowNs();
        for (int k = 0; k < IdlePollLimit; ++k) Call(0x03);
        EXPECT_GT(ClockNowNs(), t1) << "a dozen empty status calls are an idle program";
        Shutdown();
    }
}

}  // namespace
