// The FOSSIL set against the machine's FOSSIL driver.
#include <gtest/gtest.h>

#include <string>

#include "comm/drivers.h"
#include "tests/comm/comm_machine.h"

using namespace comm;
using commtest::Int14Spy;

namespace {

// Drives the FOSSIL driver set through portOps on COM1 and checks the status, the port record, the
// memory line and the INT 14h calls. The set keeps no receive ring of its own, so reads, peeks and
// counts are answered by the driver. BootAndOpen leaves the spy out; tests that count calls
// install it afterwards, so the open's own calls are not among them. The last test needs no
// machine, as it checks only the functions that encode speed and line format.
class FossilSet : public commtest::DriverSetMachine {
protected:
    FossilSet() {
        settings.driver = host::Driver::Fossil;
        settings.driverPorts = 0x0001;
    }
    void BootAndOpen() { BootAndOpenWith(UseFossilDriver); }
};

TEST_F(FossilSet, OpenWithoutDriverAllocatesNothing) {
    settings.driver = host::Driver::None;
    Boot();
    UseFossilDriver();
    // A non-null start value shows that the failed open itself clears the pointer. It is never
    // dereferenced.
    port = reinterpret_cast<CommPort*>(&port);
    portOps.OpenAsIs(port, 0, 4096, 4096);
    EXPECT_EQ(asyncStatus, AsyncNoFossil);
    EXPECT_EQ(port, nullptr);
    for (int k = 1; k <= PortTableSize; ++k) EXPECT_EQ(portTable[k], nullptr);
}

TEST_F(FossilSet, OpenTakesADriverSlotAndTheDriversLine) {
    BootAndOpen();
    EXPECT_EQ(port->slot, 9);
    EXPECT_EQ(portTable[9], port);
    EXPECT_EQ(port->options, 0xA077);
    // The requested 4096 is ignored; with no local ring, both sizes are recorded as 65535.
    EXPECT_EQ(port->inSize, 65535);
    EXPECT_EQ(port->outSize, 65535);
    EXPECT_EQ(port->rxRing, 0);
    EXPECT_EQ(port->txIdle, 1);
    EXPECT_EQ(port->closeOp, &FossilClose);
    EXPECT_EQ(port->baud, 38400);  // the driver's line until something sets it
    EXPECT_EQ(port->dataBits, 8);
    EXPECT_EQ(port->stopBits, 1);
    // The slot is not the UART's: the UART slots stay free.
    EXPECT_EQ(FindFreeSlot(1, 8), 1);
    CommPort* second = nullptr;
    // Opening the same COM port again is accepted and simply takes the next driver slot.
    portOps.OpenAsIs(second, 0, 10, 10);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(second->slot, 10);
}

TEST_F(FossilSet, SetLineSendsTheInitialisationByte) {
    struct Case {
        int32_t baud;
        uint8_t parity, data, stop;
        uint16_t status;
        uint8_t al;
    };
    // The byte holds the baud code's low three bits in 7..5, parity in 4..3, two stop bits in bit
    // 2 and data bits minus 5 in 1..0. For 9600, parity 2, 7 data, 1 stop: code 7 gives E0h,
    // parity 2 is sent as 3 and gives 18h, data gives 02h, together FAh.
    const Case cases[] = {
        {19200, 0, 8, 1, 0, 0x03},
        {38400, 0, 8, 1, 0, 0x23},
        {2400, 0, 8, 1, 0, 0xA3},
        {9600, 2, 7, 1, 0, 0xFA},
        {1200, 1, 8, 2, 0, 0x8F},
        {300, 0, 5, 1, 0, 0x40},
        // 115200 has code 12: only its low three bits (100b) reach the byte.
        {115200, 0, 8, 1, 0, 0x83},
        {57600, 0, 8, 1, 0, 0x43},
        {1234, 0, 8, 1, AsyncBadBaud, 0},
        {9600, 3, 8, 1, AsyncBadParity, 0},
        {9600, 0, 9, 1, AsyncInvalid, 0},
    };
    BootAndOpen();
    Int14Spy::Install();
    for (const Case& c : cases) {
        Int14Spy::calls.clear();
        portOps.SetLine(port, c.baud, c.parity, c.data, c.stop);
        EXPECT_EQ(asyncStatus, c.status) << c.baud;
        auto calls = Int14Spy::Of(0x00);
        if (c.status != 0) {
            // Bad settings must be caught before the driver is called, or it would already have
            // changed the line.
            EXPECT_TRUE(calls.empty()) << c.baud;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].in.al(), c.al) << c.baud;
        EXPECT_EQ(calls[0].in.dx, 0);
        EXPECT_EQ(port->baud, c.baud);
    }
    // The driver keeps the byte: its information block reads back the speed.
    portOps.SetLine(port, 2400, 0, 8, 1);
    int32_t baud = 0;
    // 9 is no valid parity, so reading back 0 proves that GetLine wrote it.
    uint8_t parity = 9, data = 0, stop = 0;
    portOps.GetLine(port, baud, parity, data, stop, true);
    EXPECT_EQ(baud, 2400);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stop, 1);
    // A baud of 0 keeps the present one.
    portOps.SetLine(port, 0, 0, 7, 1);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(port->baud, 2400);
    EXPECT_EQ(port->dataBits, 7);
}

TEST_F(FossilSet, GetLineFromADriverThatFillsNothingIs9600) {
    BootAndOpen();
    Int14Spy::Install();
    // Has to follow Install, which sets swallow back to -1.
    Int14Spy::swallow = 0x1B;
    int32_t baud = 0;
    uint8_t parity = 9, data = 0, stop = 0;
    portOps.GetLine(port, baud, parity, data, stop, true);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(baud, 9600);
    ASSERT_EQ(Int14Spy::Of(0x1B).size(), 1u);
    EXPECT_EQ(Int14Spy::Of(0x1B)[0].in.cx, 21);
    // Only returned: the record keeps the open's values.
    EXPECT_EQ(port->baud, 38400);
}

TEST_F(FossilSet, ReadsPeeksAndWritesThroughTheDriver) {
    BootAndOpen();
    EXPECT_FALSE(portOps.CharAvailable(port));
    uint8_t c = 'u';
    portOps.ReadChar(port, c);
    EXPECT_EQ(asyncStatus, AsyncNothing);
    // A read that finds nothing leaves the caller's variable alone.
    EXPECT_EQ(c, 'u');
    Line().PushFromCaller("ok");
    Pump();
    // Only the next character can be peeked, so any position but 1 is refused, even with two bytes
    // waiting.
    portOps.PeekChar(port, c, 2);
    EXPECT_EQ(asyncStatus, AsyncInvalid);
    portOps.PeekChar(port, c, 1);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(c, 'o');
    EXPECT_TRUE(portOps.CharAvailable(port));
    EXPECT_EQ(InputCount(port), 2);
    portOps.ReadChar(port, c);
    EXPECT_EQ(c, 'o');
    portOps.ReadChar(port, c);
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(asyncStatus, 0);

    EXPECT_TRUE(portOps.CanSend(port));
    // The status check after the loop covers only the last write; TakeSent below vouches for the
    // rest.
    for (char ch : std::string("screen")) portOps.WriteChar(port, uint8_t(ch));
    EXPECT_EQ(asyncStatus, 0);
    Pump();
    EXPECT_EQ(Line().TakeSent(), "screen");
    // The 01h path, chosen by clearing the bit, returns the status word.
    ClearOption(port, optFossilNoWait);
    portOps.WriteChar(port, '!');
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_TRUE(port->msr & 0x80);
    Pump();
    EXPECT_EQ(Line().TakeSent(), "!");
}

TEST_F(FossilSet, NoWaitWriteReportsARefusal) {
    settings.driverTxSize = 16;
    BootAndOpen();
    // Nothing can leave the line now, so 64 writes must overrun the driver's 16-byte buffer.
    Line().SetPeerReading(false);
    Line().SetOutputLimit(0);
    int refused = 0;
    for (int i = 0; i < 64; ++i) {
        portOps.WriteChar(port, 'x');
        if (asyncStatus == AsyncNotAccepted) ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_FALSE(portOps.CanSend(port));
    uint16_t rxFree, txFree, rxUsed, txUsed;
    portOps.BufferCounts(port, rxFree, txFree, rxUsed, txUsed);
    EXPECT_EQ(txFree, 0);  // not more than 90 percent free
    EXPECT_EQ(txUsed, 16);
    FlushOutput(port);
    portOps.BufferCounts(port, rxFree, txFree, rxUsed, txUsed);
    // Without optFossilExactFree the free count is all or nothing: FFFFh when more than 90 percent
    // is free, otherwise 0. The used count is exact either way.
    EXPECT_EQ(txFree, 0xFFFF);
    EXPECT_EQ(txUsed, 0);
    SetOption(port, optFossilExactFree);
    portOps.BufferCounts(port, rxFree, txFree, rxUsed, txUsed);
    EXPECT_EQ(txFree, 16);
    EXPECT_EQ(rxFree, 4096);
    EXPECT_EQ(rxUsed, 0);
}

TEST_F(FossilSet, FlowControlBits) {
    BootAndOpen();
    Int14Spy::Install();
    portOps.SetHardwareFlow(port, true, 0, 0, 0x02);
    EXPECT_EQ(asyncStatus, AsyncBadArgument);
    EXPECT_TRUE(Int14Spy::Of(0x0F).empty());
    EXPECT_EQ(portOps.HardwareFlowState(port), 0);

    portOps.SetSoftwareFlow(port, true, 0, 0, 0x03);
    EXPECT_EQ(asyncStatus, 0);
    portOps.SetHardwareFlow(port, true, 0, 0, 0x0A);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(portOps.HardwareFlowState(port), 1);
    portOps.SetSoftwareFlow(port, false, 0, 0, 0);
    portOps.SetHardwareFlow(port, false, 0, 0, 0);
    auto calls = Int14Spy::Of(0x0F);
    // Function 0Fh sets the whole mask, so each change must carry the other kind's bits: software
    // on sends 09h, adding hardware 0Bh, software off leaves 02h, hardware off 00h. The refused
    // first request sends nothing.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].in.al(), 0x09);
    EXPECT_EQ(calls[1].in.al(), 0x0B);
    EXPECT_EQ(calls[2].in.al(), 0x02);
    EXPECT_EQ(calls[3].in.al(), 0x00);
    EXPECT_EQ(portOps.SoftwareFlowState(port), 0);
    EXPECT_EQ(portOps.HardwareFlowState(port), 0);
}

TEST_F(FossilSet, UnsupportedSlots) {
    BootAndOpen();
    bool dtr = false, rts = false;
    portOps.GetModemLines(port, dtr, rts);
    EXPECT_EQ(asyncStatus, AsyncUnsupported);
    // Though unsupported, the call still reports both lines as raised, overwriting the false
    // values.
    EXPECT_TRUE(dtr && rts);
    portOps.SendBreak(port);
    EXPECT_EQ(asyncStatus, AsyncUnsupported);
    portOps.SoftwareFlowControl(port, 17, 19, true);
    EXPECT_EQ(asyncStatus, AsyncUnsupported);
    portOps.SetUartResources(0, 0, 5, 0);
    EXPECT_EQ(asyncStatus, AsyncUnsupported);
}

TEST_F(FossilSet, CloseDeinitialisesAndFreesTheSlot) {
    BootAndOpen();
    Int14Spy::Install();
    portOps.SetModemLines(port, true, false);
    EXPECT_EQ(port->mcr & 0x03, 0x01);
    ASSERT_EQ(Int14Spy::Of(0x06).size(), 1u);
    // Only DTR goes to the driver, as AL 1; the lowered RTS shows just in the record's mcr.
    EXPECT_EQ(Int14Spy::Of(0x06)[0].in.al(), 1);
    // closeOp takes the pointer by reference and clears it, so port must not be used after this.
    port->closeOp(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(portTable[9], nullptr);
    EXPECT_EQ(Int14Spy::Of(0x05).size(), 1u);
}

TEST(FossilTables, BaudCodesAndLineBytes) {
    struct Case {
        int32_t baud;
        int code;
    };
    // 9609 still gets the code of 9600 but 9590 gets none. Zero, negative and huge rates give -1
    // as well.
    const Case cases[] = {{110, 0},   {150, 1},   {300, 2},    {9600, 7},       {9609, 7},
                          {19200, 8}, {38400, 9}, {57600, 10}, {76800, 11},     {115200, 12},
                          {50, 13},   {75, 14},   {134, 15},   {200, 16},       {1800, 17},
                          {9590, -1}, {0, -1},    {-300, -1},  {2147483647, -1}};
    for (const Case& c : cases) EXPECT_EQ(BaudCode(c.baud), c.code) << c.baud;
    // Parity is given here as the raw two-bit field, so 3 goes in unchanged: E0h + 18h + 03h =
    // FBh.
    EXPECT_EQ(LineInitByte(7, 3, 8, 1), 0xFB);
    EXPECT_EQ(LineInitByte(17, 0, 5, 2), 0x24);  // 17 = 10001b: bits 7..5 get 001
}

}  // namespace
