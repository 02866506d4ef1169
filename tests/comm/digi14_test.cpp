// The Digiboard set against the machine's Digiboard driver.
#include <gtest/gtest.h>

#include <string>

#include "comm/drivers.h"
#include "tests/comm/comm_machine.h"

using namespace comm;
using commtest::Int14Spy;

namespace {

// Drives the Digiboard driver set through portOps on COM1 and checks the outcome from several
// sides: asyncStatus and the port record, the far end of the memory line, and the registers the
// INT 14h spy recorded. Received bytes go from the line into the driver's buffer and from there,
// in blocks, into a 1024-byte ring of the port, so the receive tests have two stores to account
// for. asyncStatus is shared and overwritten by later operations, so it has to be checked before
// the next one. Settings can be changed only until Boot hands them to the machine.
class Digi14Set : public commtest::DriverSetMachine {
protected:
    Digi14Set() {
        settings.driver = host::Driver::Digiboard;
        settings.driverPorts = 0x0001;
        // Both sizes differ from the 4096 that OpenAsIs is given, so a test can tell the driver's
        // own figures from the caller's request.
        settings.driverRxSize = 2048;
        settings.driverTxSize = 1024;
    }
    // With the spy in place before the open, call counts in these tests include whatever the open
    // itself asked of the driver.
    void BootAndOpen() { BootAndOpenWith(UseDigi14Driver, /*spy=*/true); }
};

TEST_F(Digi14Set, OpenWithoutDriverOrForAnotherPort) {
    settings.driver = host::Driver::None;
    Boot();
    UseDigi14Driver();
    // The failed open must leave no trace: port stays null and slot 9, the one a successful open
    // takes, stays empty.
    portOps.OpenAsIs(port, 0, 4096, 4096);
    EXPECT_EQ(asyncStatus, AsyncNotServed);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(portTable[9], nullptr);
}

TEST_F(Digi14Set, OpenTakesTheDriversSizesAndLeavesTheModeSwitchOff) {
    BootAndOpen();
    EXPECT_EQ(port->slot, 9);
    EXPECT_EQ(port->options, 0x1077);
    EXPECT_EQ(port->inSize, 2048);
    EXPECT_EQ(port->outSize, 1024);
    // The ring in memory is smaller than inSize says: inSize mirrors the driver's 2048-byte
    // buffer, not the local allocation.
    EXPECT_EQ(port->inEnd - port->inBuf, 1024);
    auto mode = Int14Spy::Of(0x20);
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0].in.al(), 0);
    // The option bit is protected: SetOption cannot take the ring away.
    ClearOption(port, optSecondPic);
    EXPECT_TRUE(port->options & optSecondPic);
}

TEST_F(Digi14Set, ReceiveFlushEmptiesTheLocalRingToo) {
    BootAndOpen();
    Line().PushFromCaller("abcdef");
    Pump();
    uint8_t c = 0;
    portOps.ReadChar(port, c);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(port->inCount, 5);  // the rest came over in one block read
    uint16_t rxFree, txFree, rxUsed, txUsed;
    portOps.BufferCounts(port, rxFree, txFree, rxUsed, txUsed);
    EXPECT_EQ(rxUsed, 5);
    // Bytes already moved into the ring still count as used against the driver's size: 2048 - 5 =
    // 2043.
    EXPECT_EQ(rxFree, 2043);
    EXPECT_EQ(txFree, 1024);
    EXPECT_EQ(txUsed, 0);
    // Flushing only the driver's buffer would leave "bcdef" in the ring, and the next ReadChar
    // would return 'b'.
    FlushInput(port);
    EXPECT_EQ(asyncStatus, 0);
    portOps.ReadChar(port, c);
    EXPECT_EQ(asyncStatus, AsyncNothing);
    EXPECT_FALSE(portOps.CharAvailable(port));
}

TEST_F(Digi14Set, PeekFillsTheRingAsFarAsNeeded) {
    BootAndOpen();
    Line().PushFromCaller("xyz");
    Pump();
    struct Case {
        uint16_t n;
        uint8_t c;
        uint16_t status;
    };
    // n is the 1-based position to look at. Three bytes are waiting, so 4 is a valid position with
    // nothing there yet, while 0 and 1025 (one more than the ring holds) are refused outright.
    // Both kinds of failure set the character to 255.
    const Case cases[] = {{3, 'z', 0},
                          {1, 'x', 0},
                          {4, 255, AsyncNothing},
                          {0, 255, AsyncInvalid},
                          {1025, 255, AsyncInvalid}};
    for (const Case& k : cases) {
        uint8_t c = 0;
        portOps.PeekChar(port, c, k.n);
        EXPECT_EQ(c, k.c) << k.n;
        EXPECT_EQ(asyncStatus, k.status) << k.n;
    }
    // Peeking consumes nothing, so all three bytes must still come out, in order.
    std::string got;
    uint8_t c;
    while (portOps.CharAvailable(port)) {
        portOps.ReadChar(port, c);
        got += char(c);
    }
    EXPECT_EQ(got, "xyz");
}

TEST_F(Digi14Set, RingWrapsAcrossBlockReads) {
    BootAndOpen();
    std::string sent;
    // The pattern repeats every 75 characters, which divides neither the 700-byte pushes nor the
    // 1024-byte ring, so a lost or repeated block shows up as a mismatch.
    for (int i = 0; i < 3000; ++i) sent += char('0' + i % 75);
    Line().SetFoldEnter(false);
    std::string got;
    // Each full pass adds 700 bytes and reads at most 500, so 200 more stay behind each time. The
    // fourth pass starts with 600 and reaches 1300, more than the ring holds, so part has to wait
    // in the driver.
    for (size_t at = 0; at < sent.size(); at += 700) {
        Line().PushFromCaller(sent.substr(at, 700));
        Pump();
        // Read only part of it so the ring's head and tail wander round.
        for (int i = 0; i < 500 && portOps.CharAvailable(port); ++i) {
            uint8_t c;
            portOps.ReadChar(port, c);
            ASSERT_EQ(asyncStatus, 0);
            got += char(c);
        }
    }
    uint8_t c;
    while (portOps.CharAvailable(port)) {
        portOps.ReadChar(port, c);
        got += char(c);
    }
    EXPECT_EQ(got, sent);
}

TEST_F(Digi14Set, LineSettingsGoThroughTheExtendedFunctions) {
    struct Case {
        int32_t baud;
        uint8_t parity, data, stop;
        uint16_t status;
    };
    const Case cases[] = {{57600, 1, 7, 2, 0},
                          {115200, 0, 8, 1, 0},
                          {300, 2, 5, 1, 0},
                          {1234, 0, 8, 1, AsyncBadBaud},
                          {9600, 3, 8, 1, AsyncBadArgument}};
    BootAndOpen();
    for (const Case& c : cases) {
        portOps.SetLine(port, c.baud, c.parity, c.data, c.stop);
        EXPECT_EQ(asyncStatus, c.status) << c.baud;
        if (c.status) continue;
        int32_t baud = 0;
        uint8_t parity = 9, data = 0, stop = 0;
        // Cleared so that a GetLine that merely returned the record would give 0 instead of the
        // driver's speed.
        port->baud = 0;
        portOps.GetLine(port, baud, parity, data, stop, true);
        EXPECT_EQ(asyncStatus, 0);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(stop, c.stop);
    }
    auto calls = Int14Spy::Of(0x04);
    // One call for each accepted case: the two refused ones never reach the driver, and OpenAsIs
    // sets no line either.
    ASSERT_EQ(calls.size(), 3u);
    // First case, 57600 with parity 1, 7 data and 2 stop bits: stop bits go out as 2 - 1 = 1, data
    // bits as 7 - 5 = 2, and the speed as baud code 10.
    EXPECT_EQ(calls[0].in.bh(), 1);
    EXPECT_EQ(calls[0].in.bl(), 1);
    EXPECT_EQ(calls[0].in.ch(), 2);
    EXPECT_EQ(calls[0].in.cl(), 10);
    EXPECT_EQ(calls[0].in.al(), 0);
}

TEST_F(Digi14Set, ModemLinesAndFlowControl) {
    BootAndOpen();
    portOps.SetModemLines(port, true, true);
    EXPECT_EQ(port->mcr, 3);
    EXPECT_TRUE(Line().Dtr());
    EXPECT_TRUE(Line().Rts());
    bool dtr = false, rts = false;
    portOps.SetModemLines(port, true, false);
    portOps.GetModemLines(port, dtr, rts);
    EXPECT_TRUE(dtr);
    EXPECT_FALSE(rts);

    // Three refusals: an unaccepted option bit, a low mark not below the high one, and a high mark
    // as large as the driver's 2048-byte buffer. None may send a level to the driver.
    portOps.SetHardwareFlow(port, true, 100, 50, 0x10 | 0x02);
    EXPECT_EQ(asyncStatus, AsyncInvalid);
    portOps.SetHardwareFlow(port, true, 100, 100, 0x02);
    EXPECT_EQ(asyncStatus, AsyncInvalid);
    portOps.SetHardwareFlow(port, true, 2048, 10, 0x02);
    EXPECT_EQ(asyncStatus, AsyncInvalid);
    EXPECT_TRUE(Int14Spy::Of(0x1C).empty());
    portOps.SetHardwareFlow(port, true, 100, 50, 0x02 | 0x08);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(portOps.HardwareFlowState(port), 1);
    auto levels = Int14Spy::Of(0x1C);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].in.al(), 2);
    EXPECT_EQ(levels[0].in.bx, 100);
    EXPECT_EQ(levels[1].in.al(), 1);
    EXPECT_EQ(levels[1].in.bx, 50);
    auto control = Int14Spy::Of(0x1E);
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0].in.bx, 0x0012);

    portOps.SetSoftwareFlow(port, true, 100, 50, 0x03);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(portOps.SoftwareFlowState(port), 1);
    // Software flow control replaces hardware flow control here; the two are not combined.
    EXPECT_EQ(portOps.HardwareFlowState(port), 0);
    EXPECT_EQ(Int14Spy::Of(0x1E).back().in.bx, 0x0300);
    portOps.SoftwareFlowControl(port, 'a', 'b', true);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(Int14Spy::Of(0x17).size(), 1u);
    EXPECT_EQ(Int14Spy::Of(0x1E).back().in.cx, uint16_t('b' << 8 | 'a'));
    EXPECT_EQ(port->xonChar, 'a');
}

TEST_F(Digi14Set, CanSendWaitsUntilTheByteHasGone) {
    settings.com[0].paced = true;
    BootAndOpen();
    EXPECT_TRUE(portOps.CanSend(port));
    portOps.WriteChar(port, 'D');
    EXPECT_EQ(asyncStatus, 0);
    // Room in the buffer is not enough: CanSend stays false while the byte is still going out. The
    // virtual clock must move on before that changes.
    EXPECT_FALSE(portOps.CanSend(port));
    AdvanceTicks(1);
    EXPECT_TRUE(portOps.CanSend(port));
    EXPECT_EQ(Line().TakeSent(), "D");
}

TEST_F(Digi14Set, OpenWithClearFlowOption) {
    Boot();
    UseDigi14Driver();
    Int14Spy::Install();
    portOps.Open(port, 0, 19200, 0, 8, 1, 0, 0, DefaultOptions | optDigiClearFlow);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(port->options, DefaultOptions | optDigiClearFlow | optSecondPic);
    auto control = Int14Spy::Of(0x1E);
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0].in.bx, 0);
    CommPort* second = nullptr;
    // Parity 7 is invalid, so the open must fail without taking the next driver slot, 10.
    portOps.Open(second, 0, 19200, 7, 8, 1, 0, 0, DefaultOptions);
    EXPECT_EQ(asyncStatus, AsyncBadArgument);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(portTable[10], nullptr);
}

}  // namespace
