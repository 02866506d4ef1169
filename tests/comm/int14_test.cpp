// The BIOS serial set against the machine's INT 14h services on a UART.
#include <gtest/gtest.h>

#include <string>

#include "comm/drivers.h"
#include "tests/comm/comm_machine.h"

using namespace comm;
using commtest::Int14Spy;

namespace {

// Runs the BIOS serial driver set through the portOps table against an emulated machine. Bytes
// given to Line().PushFromCaller reach the port once Pump lets the machine run, and what the
// driver writes is collected with Line().TakeSent. Results are checked in the port record and, for
// line settings, in COM1's own registers. Outcomes arrive in the shared asyncStatus, so a test
// reads it before making the next driver call.
class Int14Set : public commtest::DriverSetMachine {
protected:
    void BootAndOpen() { BootAndOpenWith(UseInt14Driver); }
    // The divisor latch shares 3F8h and 3F9h with other registers and shows there only while bit 7
    // of the line control register is set. The old value is written back so that later register
    // checks see the real line settings.
    static uint16_t Divisor() {
        uint8_t lcr = pc::InPort(0x3FB);
        pc::OutPort(0x3FB, uint8_t(lcr | 0x80));
        uint16_t d = uint16_t(pc::InPort(0x3F8) | (pc::InPort(0x3F9) << 8));
        pc::OutPort(0x3FB, lcr);
        return d;
    }
};

TEST_F(Int14Set, OpenServesCom1ToCom4WithoutCallingTheBios) {
    Boot();
    UseInt14Driver();
    Int14Spy::Install();
    // The reference starts as a non-null address that is no port, so the null check proves that a
    // refused open clears it. Port numbers count from 0, which makes 4 the first one refused.
    port = reinterpret_cast<CommPort*>(&port);
    portOps.OpenAsIs(port, 4, 4096, 4096);
    EXPECT_EQ(asyncStatus, AsyncNotServed);
    EXPECT_EQ(port, nullptr);
    portOps.OpenAsIs(port, 3, 4096, 4096);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(port->slot, 9);
    EXPECT_EQ(port->portNumber, 3);
    EXPECT_EQ(port->options, DefaultOptions);
    // The 4096 asked for does not reach the record; this set ignores the requested receive size.
    EXPECT_EQ(port->inSize, 65535);
    EXPECT_EQ(port->mcr, 0);
    EXPECT_TRUE(Int14Spy::calls.empty());
}

TEST_F(Int14Set, LineSettingsCannotBeReadBack) {
    BootAndOpen();
    // The seeds differ from the values expected below, which tells a result that was written from
    // one left alone.
    int32_t baud = -1;
    uint8_t parity = 7, data = 0, stop = 0;
    portOps.GetLine(port, baud, parity, data, stop, true);
    EXPECT_EQ(asyncStatus, AsyncUnsupported);
    EXPECT_EQ(baud, 0);
    EXPECT_EQ(data, 5);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(parity, 7);  // untouched
    portOps.GetLine(port, baud, parity, data, stop, false);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(baud, 0);  // nothing known before a SetLine
    portOps.SetModemLines(port, true, true);
    EXPECT_EQ(asyncStatus, AsyncUnsupported);
}

TEST_F(Int14Set, SetLineProgramsTheUartThroughTheBios) {
    struct Case {
        int32_t baud;
        uint8_t parity, data, stop;
        uint16_t status;
        uint16_t divisor;
        uint8_t lcr;
    };
    // Rows run in order on one open port. A refused row must leave the chip as the 300 baud row
    // set it, hence 384 and 0x00 in the last three. Divisors are 115200 / baud rounded down:
    // 115200 / 110 gives 1047.
    const Case cases[] = {
        {2400, 2, 7, 1, 0, 48, 0x1A},
        {9600, 0, 8, 1, 0, 12, 0x03},
        {110, 1, 8, 2, 0, 1047, 0x0F},
        {300, 0, 5, 1, 0, 384, 0x00},
        {19200, 0, 8, 1, AsyncBadBaud, 384, 0x00},
        {75136, 0, 8, 1, AsyncBadBaud, 384, 0x00},  // 9600 + 65536 is no BIOS speed
        {1200, 4, 8, 1, AsyncBadParity, 384, 0x00},
    };
    BootAndOpen();
    for (const Case& c : cases) {
        portOps.SetLine(port, c.baud, c.parity, c.data, c.stop);
        EXPECT_EQ(asyncStatus, c.status) << c.baud;
        EXPECT_EQ(Divisor(), c.divisor) << c.baud;
        EXPECT_EQ(pc::InPort(0x3FB), c.lcr) << c.baud;
    }
    EXPECT_EQ(port->baud, 300);
    EXPECT_TRUE(port->msr & 0x80);      // AL of the answer
    portOps.SetLine(port, 0, 0, 8, 1);  // 0 keeps 300
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(port->baud, 300);
    EXPECT_EQ(Divisor(), 384);
}

TEST_F(Int14Set, ReadsWithALookAhead) {
    BootAndOpen();
    Line().PushFromCaller("z");
    Pump();
    uint8_t c = 0;
    // Just one character can be held ahead, so position 2 is refused.
    portOps.PeekChar(port, c, 2);
    EXPECT_EQ(asyncStatus, AsyncInvalid);
    portOps.PeekChar(port, c, 1);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(port->lookaheadValid, 1);
    portOps.PeekChar(port, c, 1);
    EXPECT_EQ(c, 'z');
    // The BIOS has nothing left; the character taken ahead still counts as waiting.
    EXPECT_TRUE(portOps.CharAvailable(port));
    // The held character must be handed out before the BIOS is asked again, or the input would be
    // lost or out of order.
    portOps.ReadChar(port, c);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(asyncStatus, 0);
    Line().PushFromCaller("q");
    Pump();
    portOps.ReadChar(port, c);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(InputCount(port), 1);  // the BIOS keeps no count; one is always claimed
    EXPECT_FALSE(portOps.CharAvailable(port));
}

TEST_F(Int14Set, CanSendWaitsForTheShiftRegister) {
    // Pacing makes a sent byte occupy the transmitter for a while; it has to be set before the
    // machine boots.
    settings.com[0].paced = true;
    BootAndOpen();
    EXPECT_TRUE(portOps.CanSend(port));
    portOps.WriteChar(port, 'A');
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_FALSE(portOps.CanSend(port));
    AdvanceTicks(1);
    EXPECT_TRUE(portOps.CanSend(port));
    EXPECT_EQ(Line().TakeSent(), "A");
}

TEST_F(Int14Set, WriteTimesOutWithoutTheModem) {
    BootAndOpen();
    Line().DropCarrier();
    Pump();
    EXPECT_FALSE(CarrierDetect(port));
    portOps.WriteChar(port, 'A');
    EXPECT_EQ(asyncStatus, AsyncTxTimeout);
}

TEST_F(Int14Set, ReplySenderWritesOnThePortsNumber) {
    BootAndOpen();
    ASSERT_EQ(replySender, &Int14WriteChar);
    for (char ch : std::string("\x1b[5;10R")) replySender(port, uint8_t(ch));
    EXPECT_EQ(asyncStatus, 0);
    Pump();
    EXPECT_EQ(Line().TakeSent(), "\x1b[5;10R");
    // A port closed since then is refused rather than read.
    CommPort* stale = port;
    // The close goes through the record's own closeOp; the copy in stale keeps the old address for
    // the call after it.
    port->closeOp(port);
    replySender(stale, 'x');
    EXPECT_EQ(asyncStatus, AsyncNoDevice);
}

}  // namespace
