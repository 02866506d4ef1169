// The FOSSIL driver model through INT 14h, as a door's FOSSIL driver calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/drivers/fossil.h"
#include "platform/host/memory_line.h"
#include "platform/machine/bios.h"
#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "tests/platform/driver_machine.h"

namespace {

using namespace pc;

class FossilTest : public ::testing::Test {
protected:
    void SetUp() override {
        drivers::RemoveFossil();
        line = platformtest::StartBoardWithCom1Line();
        auto l2 = std::make_unique<host::MemoryLine>();
        com2 = l2.get();
        BoardInstallUart(1, UartModel::U16550A, 0x2F8, 3, std::move(l2));
        platformtest::ServeCom1With(settings, host::Driver::Fossil, 64, 32);
        platformtest::InstallBios(settings);
        biosVector = GetIntVec(0x14);
        drivers::InstallFossil(settings);
    }
    void TearDown() override {
        drivers::RemoveFossil();
        BoardReset();
    }
    Registers Call(uint8_t fn, uint8_t al = 0, uint16_t dx = 0) {
        return platformtest::CallInt14(fn, al, 0, 0, dx);
    }
    Registers Init() { return Call(0x04); }

    host::Settings settings;
    host::MemoryLine* line = nullptr;
    host::MemoryLine* com2 = nullptr;
    FarPtr biosVector;
};

TEST_F(FossilTest, SignatureInCodeAndFromInitialise) {
    FarPtr v = GetIntVec(0x14);
    EXPECT_NE(v, biosVector);
    EXPECT_EQ(MemW(v.segment, uint16_t(v.offset + 6)), 0x1954);
    Registers r = Init();
    EXPECT_EQ(r.ax, 0x1954);
    EXPECT_EQ(r.bh(), 5);
    EXPECT_EQ(r.bl(), 0x1B);
    EXPECT_TRUE(line->Dtr()) << "initialise raises DTR";
    EXPECT_EQ(Call(0x04, 0, 0x00FF).ax, 0x1954) << "the no-port number still answers 04h";
}

TEST_F(FossilTest, StatusWordBits) {
    Init();
    Registers r = Call(0x03);
    EXPECT_EQ(r.ah() & 0x61, 0x60) << "output empty with room, no input";
    EXPECT_EQ(r.al() & 0x88, 0x88) << "DCD and the always-set bit";
    line->PushFromCaller("hi");
    EXPECT_EQ(Call(0x03).ah() & 0x01, 0x01);
    line->DropCarrier();
    EXPECT_EQ(Call(0x03).al() & 0x80, 0);
}

TEST_F(FossilTest, TransmitAndReceive) {
    Init();
    Call(0x01, 'o');
    Registers r = Call(0x0B, 'k');
    EXPECT_EQ(r.ax, 1);
    InterruptPoint();
    EXPECT_EQ(line->TakeSent(), "ok");
    line->PushFromCaller("xy");
    EXPECT_EQ(Call(0x0C).ax, 'x') << "peek leaves the byte";
    EXPECT_EQ(Call(0x02).ax, 'x');
    EXPECT_EQ(Call(0x02).ax, 'y');
    EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
}

TEST_F(FossilTest, FullTransmitBufferRefusesWithoutWaiting) {
    Init();
    line->SetPeerReading(false);
    line->SetOutputLimit(0);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Call(0x0B, 'a').ax, 1) << i;
    EXPECT_EQ(Call(0x0B, 'b').ax, 0);
    EXPECT_EQ(Call(0x03).ah() & 0x60, 0) << "neither empty nor room";
    Call(0x09);  // purge output
    EXPECT_EQ(Call(0x03).ah() & 0x60, 0x60);
}

TEST_F(FossilTest, BlockReadAndWriteUseEsDi) {
    Init();
    line->PushFromCaller("block");
    Registers r;
    r.ah(0x18);
    r.cx = 3;
    r.es = 0x2000;
    r.di = 0x0100;
    Intr(0x14, r);
    EXPECT_EQ(r.ax, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(RealPtr(0x2000, 0x100)), 3), "blo");
    std::memcpy(RealPtr(0x2000, 0x200), "written", 7);
    r = Registers{};
    r.ah(0x19);
    r.cx = 7;
    r.es = 0x2000;
    r.di = 0x0200;
    Intr(0x14, r);
    EXPECT_EQ(r.ax, 7);
    InterruptPoint();
    EXPECT_EQ(line->TakeSent(), "written");
}

TEST_F(FossilTest, InformationBlockCarriesSizesAndSpeed) {
    Init();
    Call(0x00, 0xA3);  // 2400 8N1
    line->PushFromCaller("abc");
    InterruptPoint();
    Registers r;
    r.ah(0x1B);
    r.cx = 21;
    r.es = 0x3000;
    r.di = 0;
    std::memset(RealPtr(0x3000, 0), 0xFF, 21);
    Intr(0x14, r);
    EXPECT_EQ(r.ax, 19);
    EXPECT_EQ(MemW(0x3000, 0x00), 19);
    EXPECT_EQ(Mem(0x3000, 0x02), 5);
    EXPECT_EQ(MemW(0x3000, 0x08), 64);
    EXPECT_EQ(MemW(0x3000, 0x0A), 61);
    EXPECT_EQ(MemW(0x3000, 0x0C), 32);
    EXPECT_EQ(MemW(0x3000, 0x0E), 32);
    EXPECT_EQ(Mem(0x3000, 0x12) >> 5, 5) << "speed bits as set by 00h";
    EXPECT_EQ(Mem(0x3000, 0x13), 0xFF) << "nothing past the block";
    FarPtr ident{MemW(0x3000, 0x06), MemW(0x3000, 0x04)};
    EXPECT_NE(Mem(ident.segment, ident.offset), 0);
}

TEST_F(FossilTest, XonXoffFromTheRemoteHoldsOutput) {
    Init();
    Call(0x0F, 0xF1);
    line->PushFromCaller("\x13");
    InterruptPoint();
    Call(0x0B, 'a');
    InterruptPoint();
    EXPECT_EQ(line->PeekSent(), "");
    EXPECT_EQ(Call(0x0C).ax, 0xFFFF) << "flow characters are not data";
    line->PushFromCaller("\x11");
    InterruptPoint();
    InterruptPoint();
    EXPECT_EQ(line->TakeSent(), "a");
}

TEST_F(FossilTest, FullReceiveBufferOverrunsUnlessTheRemoteIsHeld) {
    settings.com[0].paced = true;  // wire timing: bytes keep coming whether or not there is room
    drivers::InstallFossil(settings);
    Init();
    Call(0x00, 0xE3);  // 9600
    line->PushFromCaller(std::string(70, 'r'));
    InterruptPoint();
    ClockAdvanceTo(ClockNowNs() + 100000000);
    InterruptPoint();
    EXPECT_EQ(Call(0x03).ah() & 0x03, 0x03) << "overrun and data";
    EXPECT_EQ(Call(0x03).ah() & 0x02, 0) << "reported once";
    Init();
    Call(0x0F, 0xF2);  // CTS/RTS
    line->PushFromCaller(std::string(70, 's'));
    ClockAdvanceTo(ClockNowNs() + 100000000);
    InterruptPoint();
    EXPECT_EQ(Call(0x03).ah() & 0x02, 0);
    EXPECT_GT(line->Available(), 0u) << "the rest waits at the remote";

    settings.com[0].paced = false;
    drivers::InstallFossil(settings);
    Init();
    line->PurgeInput();
    line->PushFromCaller(std::string(70, 't'));
    ClockAdvanceTo(ClockNowNs() + 100000000);
    InterruptPoint();
    EXPECT_EQ(Call(0x03).ah() & 0x02, 0) << "unpaced: the line holds what does not fit";
    EXPECT_EQ(line->Available(), 6u);
}

TEST_F(FossilTest, OtherPortsChainToTheBios) {
    Registers r = Call(0x03, 0, 1);  // COM2: the BIOS reads the UART
    EXPECT_EQ(r.ah() & 0x60, 0x60);
    EXPECT_EQ(r.al() & 0xB0, 0xB0);
    Call(0x01, 'B', 1);
    InterruptPoint();
    EXPECT_EQ(com2->TakeSent(), "B");
    drivers::RemoveFossil();
    EXPECT_EQ(GetIntVec(0x14), biosVector);
}

// What the model does not carry out comes back with every register as it was handed in: 1Ch..1Fh,
// which revision 5 leaves to drivers' extensions, any number above them, and every function but
// initialise on the "no port" number. Nothing is taken from the port either.
TEST_F(FossilTest, FunctionsItDoesNotCarryOutLeaveTheRegistersAsTheyWere) {
    Init();
    line->PushFromCaller("x");
    InterruptPoint();
    struct Case {
        uint8_t fn;
        uint16_t dx;
        const char* what;
    };
    const Case cases[] = {
        {0x1C, 0, "1Ch"},
        {0x1D, 0, "1Dh"},
        {0x1E, 0, "1Eh, an extended line control elsewhere"},
        {0x1F, 0, "1Fh, an extended modem control elsewhere"},
        {0x20, 0, "20h"},
        {0xFF, 0, "FFh"},
        {0x00, 0x00FF, "set line on no port"},
        {0x02, 0x00FF, "receive on no port"},
        {0x03, 0x00FF, "status on no port"},
        {0x18, 0x00FF, "block read on no port"},
        {0x1B, 0x00FF, "driver information on no port"},
    };
    for (const Case& c : cases) {
        Registers in = platformtest::MarkedRegisters(c.fn, c.dx);
        SetMem(0x2000, 0x0100, 0xEE);
        Registers out = in;
        Intr(0x14, out);
        EXPECT_EQ(out.ax, in.ax) << c.what;
        EXPECT_EQ(out.bx, in.bx) << c.what;
        EXPECT_EQ(out.cx, in.cx) << c.what;
        EXPECT_EQ(out.dx, in.dx) << c.what;
        EXPECT_EQ(out.si, in.si) << c.what;
        EXPECT_EQ(out.di, in.di) << c.what;
        EXPECT_EQ(out.bp, in.bp) << c.what;
        EXPECT_EQ(out.ds, in.ds) << c.what;
        EXPECT_EQ(out.es, in.es) << c.what;
        EXPECT_EQ(Mem(0x2000, 0x0100), 0xEE) << c.what << ": nothing written at ES:DI";
    }
    EXPECT_EQ(Call(0x0C).ax, 'x') << "the byte waiting is still there";
}

}  // namespace
