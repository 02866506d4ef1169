// The Digiboard driver model through INT 14h, with the register use of the door's Digi driver.
#include <gtest/gtest.h>

#include <memory>

#include "platform/drivers/digiboard.h"
#include "platform/host/memory_line.h"
#include "platform/machine/bios.h"
#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "tests/platform/driver_machine.h"

namespace {

using namespace pc;

class DigiboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        drivers::RemoveDigiboard();
        line = platformtest::StartBoardWithCom1Line();
        platformtest::ServeCom1With(settings, host::Driver::Digiboard, 2048, 1024);
        platformtest::InstallBios(settings);
        drivers::InstallDigiboard(settings);
    }
    void TearDown() override {
        drivers::RemoveDigiboard();
        BoardReset();
    }
    Registers Call(uint8_t fn, uint8_t al = 0, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        return platformtest::CallInt14(fn, al, bx, cx, dx);
    }
    void Open() {
        Registers r = Call(0x06, 0x01, 0, 0x00FF);
        ASSERT_NE(r.cx, 0x00FF);
        ASSERT_NE(r.ah(), 0xFF);
    }

    host::Settings settings;
    host::MemoryLine* line = nullptr;
};

TEST_F(DigiboardTest, OpenAnswersForServedPortsAndRefusesOthers) {
    Registers r = Call(0x03);
    EXPECT_EQ(r.ah(), 0xFF) << "not open yet";
    Open();
    r = Call(0x06, 0x01, 0, 0x00FF, 1);
    EXPECT_EQ(r.ah(), 0xFF) << "port 1 is not on the board";
    EXPECT_EQ(Call(0x0A, 0, 0, 0, 1).dh(), 0xFF);
    drivers::RemoveDigiboard();
    r = Call(0x06, 0x01, 0, 0x00FF);
    EXPECT_EQ(r.cx, 0x00FF) << "no driver: nobody touches CX";
}

TEST_F(DigiboardTest, BufferSizesAndCounts) {
    Open();
    EXPECT_EQ(Call(0x1B, 0x00).bx, 1024);
    EXPECT_EQ(Call(0x1B, 0x01).bx, 2048);
    line->PushFromCaller("abcde");
    EXPECT_EQ(Call(0x0A).ax, 5);
    EXPECT_EQ(Call(0x12).ax, 1024);
    line->SetPeerReading(false);
    line->SetOutputLimit(0);
    Call(0x01, 'x');
    Call(0x01, 'y');
    EXPECT_EQ(Call(0x12).ax, 1022);
    Call(0x11);
    EXPECT_EQ(Call(0x12).ax, 1024) << "transmit flush";
    Call(0x10);
    EXPECT_EQ(Call(0x0A).ax, 0) << "receive flush";
}

TEST_F(DigiboardTest, ExtendedInitialiseAndLineSettings) {
    Open();
    struct Case {
        uint8_t code;
        int32_t baud;
    } cases[] = {{0, 110},    {7, 9600},    {8, 19200}, {9, 38400}, {10, 57600},
                 {11, 76800}, {12, 115200}, {13, 50},   {15, 134},  {17, 1800}};
    for (const Case& c : cases) EXPECT_EQ(drivers::DigiBaudOfCode(c.code), c.baud);
    EXPECT_EQ(drivers::DigiBaudOfCode(18), 0);
    Registers r;
    r.ah(0x04);
    r.al(0x00);
    r.bh(2);
    r.bl(1);
    r.ch(2);
    r.cl(10);
    Intr(0x14, r);
    EXPECT_NE(r.ah(), 0xFF);
    EXPECT_EQ(r.al() & 0x80, 0x80) << "modem status in AL";
    r = Call(0x0C);
    EXPECT_EQ(r.ah(), 0);
    EXPECT_EQ(r.bh(), 2);
    EXPECT_EQ(r.bl(), 1);
    EXPECT_EQ(r.ch(), 2);
    EXPECT_EQ(r.cl(), 10);
    r = Registers{};
    r.ah(0x04);
    r.cl(18);
    r.ch(3);
    Intr(0x14, r);
    EXPECT_EQ(r.ah(), 0xFF) << "unknown baud code";
}

TEST_F(DigiboardTest, ModemControlAndStatus) {
    Open();
    Call(0x05, 0x01, 0x0003);
    EXPECT_TRUE(line->Dtr());
    EXPECT_TRUE(line->Rts());
    EXPECT_EQ(Call(0x05, 0x00).bl(), 0x03);
    Call(0x05, 0x01, 0x0001);
    EXPECT_FALSE(line->Rts());
    Registers r = Call(0x03);
    EXPECT_EQ(r.ah() & 0x61, 0x60);
    EXPECT_EQ(r.al() & 0xB0, 0xB0);
    line->DropCarrier();
    r = Call(0x03);
    EXPECT_EQ(r.al() & 0x88, 0x08) << "DCD gone, delta set";
}

TEST_F(DigiboardTest, SendAndBlockRead) {
    Open();
    EXPECT_EQ(Call(0x01, 'G').ah() & 0x80, 0);
    InterruptPoint();
    EXPECT_EQ(line->TakeSent(), "G");
    line->PushFromCaller("0123456789");
    Registers r;
    r.ah(0x0F);
    r.cx = 4;
    r.es = 0x2000;
    r.bx = 0x10;
    Intr(0x14, r);
    EXPECT_EQ(r.ax, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(RealPtr(0x2000, 0x10)), 4), "0123");
    EXPECT_EQ(Call(0x0A).ax, 6);
}

TEST_F(DigiboardTest, FullTransmitBufferSetsTimeoutBit) {
    settings.driverTxSize = 2;
    drivers::InstallDigiboard(settings);
    Open();
    line->SetPeerReading(false);
    line->SetOutputLimit(0);
    EXPECT_EQ(Call(0x01, 'a').ah() & 0x80, 0);
    EXPECT_EQ(Call(0x01, 'b').ah() & 0x80, 0);
    EXPECT_EQ(Call(0x01, 'c').ah() & 0x80, 0x80);
    EXPECT_EQ(Call(0x03).ah() & 0x60, 0) << "no room, not empty";
}

TEST_F(DigiboardTest, FlowControlFunctions) {
    Open();
    EXPECT_EQ(Call(0x1C, 0x02, 1500).ah(), 0);
    EXPECT_EQ(Call(0x1C, 0x01, 500).ah(), 0);
    EXPECT_EQ(Call(0x1C, 0x05, 1).ah(), 0xFF);
    // Software flow: obey XON/XOFF from the remote.
    EXPECT_EQ(Call(0x1E, 0, 0x0100).ah(), 0);
    line->PushFromCaller("\x13");
    InterruptPoint();
    Call(0x01, 'h');
    InterruptPoint();
    EXPECT_EQ(line->PeekSent(), "");
    EXPECT_EQ(Call(0x17, 0x01).ah(), 0) << "resume";
    InterruptPoint();
    EXPECT_EQ(line->TakeSent(), "h");
    EXPECT_EQ(Call(0x1E, 0, 0x0000).ah(), 0);
    EXPECT_EQ(Call(0x20, 0x01).ah(), 0);
    EXPECT_EQ(Call(0x20, 0x02).ah(), 0xFF);
    EXPECT_EQ(Call(0x07, 0x00).ah(), 0);
    EXPECT_EQ(Call(0x33).ah(), 0xFF) << "unknown function";
}

// The driver refuses what the model does not carry out with AH = DH = FFh and leaves the other
// registers alone: on a port not yet open every function but 06h, the door's own ones too (all but
// 02h, which a driver that forgot the port is closed would wait in); on an open port every number
// the door's set does not call.
TEST_F(DigiboardTest, FunctionsItDoesNotCarryOutAreRefused) {
    line->PushFromCaller("x");
    auto expectRefused = [](uint8_t fn, const char* state) {
        Registers in = platformtest::MarkedRegisters(fn, 0);
        SetMem(0x2000, 0x1234, 0xEE);
        Registers out = in;
        Intr(0x14, out);
        SCOPED_TRACE(testing::Message() << state << ", function " << std::hex << int(fn));
        EXPECT_EQ(out.ah(), 0xFF);
        EXPECT_EQ(out.dh(), 0xFF);
        EXPECT_EQ(out.al(), in.al());
        EXPECT_EQ(out.bx, in.bx);
        EXPECT_EQ(out.cx, in.cx);
        EXPECT_EQ(out.dl(), in.dl());
        EXPECT_EQ(out.si, in.si);
        EXPECT_EQ(out.di, in.di);
        EXPECT_EQ(out.bp, in.bp);
        EXPECT_EQ(out.ds, in.ds);
        EXPECT_EQ(out.es, in.es);
        EXPECT_EQ(Mem(0x2000, 0x1234), 0xEE) << "nothing written at ES:BX";
    };
    for (uint8_t fn : {0x00, 0x01, 0x03, 0x04, 0x05, 0x07, 0x0A, 0x0C, 0x0F, 0x10, 0x11, 0x12, 0x17,
                       0x1B, 0x1C, 0x1E, 0x20})
        expectRefused(fn, "not open");
    EXPECT_EQ(line->PeekSent(), "") << "a refused send sends nothing";
    Open();
    for (uint8_t fn : {0x08, 0x09, 0x0B, 0x0D, 0x0E, 0x13, 0x14, 0x15, 0x16, 0x18, 0x19, 0x1A, 0x1D,
                       0x1F, 0x21, 0x80, 0xFF})
        expectRefused(fn, "open");
    InterruptPoint();
    EXPECT_EQ(Call(0x0A).ax, 1) << "the byte waiting is still there";
}

}  // namespace
