// Booting the whole machine from settings, as the program and the in-process scenarios do.
#include <gtest/gtest.h>

#include "platform/boot/boot.h"
#include "platform/host/memory_line.h"
#include "platform/host/settings.h"
#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"

namespace {

using namespace pc;

// Boots a machine from a settings object, then probes it from outside through I/O ports, BIOS
// calls, low memory and the error text. The tests start from Base(), change the fields they care
// about, and boot; TearDown shuts down whatever is still up. Two of them boot a second time with
// no Shutdown between, so Boot has to replace a running machine.
host::Settings Base() {
    host::Settings s;
    s.clock.mode = ClockMode::Virtual;
    s.clock.startNsOfDay = 8LL * 3600 * 1000000000;
    s.sysopScreen = host::SysopScreen::Headless;
    s.com[0].line = "memory";
    return s;
}

class BootTest : public ::testing::Test {
protected:
    void TearDown() override { Shutdown(); }
};

TEST_F(BootTest, BuildsUartBiosAndDos) {
    std::string error;
    ASSERT_TRUE(Boot(Base(), error)) << error;
    // Port 0x3FF is COM1's base 0x3F8 plus 7, the scratch register, which hands back whatever was
    // written.
    OutPort(0x3FF, 0x5A);
    EXPECT_EQ(InPort(0x3FF), 0x5A) << "a 16550A at COM1";
    EXPECT_EQ(InPort(0x2FF), 0xFF) << "nothing at COM2";
    EXPECT_EQ(MemW(0x40, 0x00), 0x3F8);
    EXPECT_EQ(InPort(0x21) & 0x10, 0x10) << "IRQ 4 masked until a driver opens it";
    for (uint8_t v : {0x10, 0x11, 0x14, 0x15, 0x16, 0x1A, 0x21, 0x2F})
        EXPECT_NE(HandlerAt(GetIntVec(v)), nullptr) << std::hex << int(v);
    EXPECT_TRUE(InterruptsEnabled());
    ASSERT_NE(host::FindMemoryLine(), nullptr);
    EXPECT_EQ(BoardLine(0), host::FindMemoryLine());
    // COM1 answers INT 14h through its UART.
    host::FindMemoryLine()->PushFromCaller("k");
    // A byte takes a character time to come in.
    for (int64_t until = ClockNowNs() + 2000000; ClockNowNs() < until;) IdleWait(until);
    Registers r;
    r.ah(0x03);
    Intr(0x14, r);
    EXPECT_EQ(r.ah() & 0x01, 0x01);
}

TEST_F(BootTest, BootAgainGivesAFreshMachine) {
    std::string error;
    ASSERT_TRUE(Boot(Base(), error)) << error;
    // Leaves a mark in memory that only a real reset can clear before the check after the second
    // Boot.
    SetMem(0x2000, 0, 0x77);
    host::Settings s = Base();
    s.adapter = host::Adapter::Mono;
    s.com[1].line = "memory:two";
    s.com[1].uart = host::UartKind::U8250;
    ASSERT_TRUE(Boot(s, error)) << error;
    EXPECT_EQ(Mem(0x2000, 0), 0);
    EXPECT_EQ(BoardLine(0), host::FindMemoryLine()) << "the new line";
    EXPECT_EQ(BoardLine(1), host::FindMemoryLine("two"));
    Registers r;
    Intr(0x11, r);
    // Bits 4 and 5 of the equipment word, both set, mean a mono adapter; bits 9 to 11 hold the
    // number of serial ports, here 2.
    EXPECT_EQ(r.ax & 0x30, 0x30);
    EXPECT_EQ((r.ax >> 9) & 7, 2);
    OutPort(0x2FF, 0x5A);
    EXPECT_EQ(InPort(0x2FF), 0xFF) << "an 8250 has no scratch register";
}

TEST_F(BootTest, ResidentDriverTakesItsPorts) {
    host::Settings s = Base();
    s.driver = host::Driver::Fossil;
    s.driverPorts = 0x0001;
    std::string error;
    ASSERT_TRUE(Boot(s, error)) << error;
    EXPECT_EQ(InPort(0x3FF), 0xFF) << "the driver owns the line; no UART under it";
    Registers r;
    r.ah(0x04);
    Intr(0x14, r);
    EXPECT_EQ(r.ax, 0x1954);
    s.driver = host::Driver::Digiboard;
    ASSERT_TRUE(Boot(s, error)) << error;
    r = Registers{};
    r.ah(0x06);
    r.al(0x01);
    // Starts CX at a nonzero value, so the zero below has to come from the driver.
    r.cx = 0x00FF;
    Intr(0x14, r);
    EXPECT_EQ(r.cx, 0);
}

TEST_F(BootTest, BadLineFailsWithTheComName) {
    host::Settings s = Base();
    s.com[2].line = "nonsense:line";
    std::string error;
    EXPECT_FALSE(Boot(s, error));
    EXPECT_NE(error.find("COM3"), std::string::npos) << error;
    // Shutdown must cope with a failed Boot and with being repeated; TearDown calls it a third
    // time.
    Shutdown();
    Shutdown();
}

}  // namespace
