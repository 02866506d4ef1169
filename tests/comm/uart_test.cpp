// The UART driver against the machine's UART and interrupt controller models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/drivers.h"
#include "platform/machine/pic.h"
#include "tests/comm/comm_machine.h"

using namespace comm;

namespace {

// Tests the interrupt-driven UART driver on modelled serial and interrupt controller chips.
// Received bytes go from the line through the interrupt handler into a receive ring that ReadChar
// and PeekChar take from; WriteChar fills a transmit ring that the handler empties. Pump gives the
// machine time to deliver those interrupts, so counts and sent text are checked after it. Many
// tests compare the port record with the chip's registers, because the two can differ. Refused
// calls are expected to leave both as they were.
class UartDriver : public commtest::CommMachine {
protected:
    CommPort* port = nullptr;

    void OpenCom1(uint16_t in = 4096, uint16_t out = 4096) {
        portOps.OpenAsIs(port, 0, in, out);
        ASSERT_EQ(asyncStatus, 0);
        ASSERT_NE(port, nullptr);
    }

    // Divisor latch and LCR as the chip holds them.
    static uint16_t Divisor(uint16_t base) {
        // Bit 7 of the line control register swaps the divisor latch in at the base address and
        // the one after it. The saved value must go back, or data and interrupt enable accesses
        // would hit the latch instead.
        uint8_t lcr = pc::InPort(uint16_t(base + 3));
        pc::OutPort(uint16_t(base + 3), uint8_t(lcr | 0x80));
        uint16_t d = uint16_t(pc::InPort(base) | (pc::InPort(uint16_t(base + 1)) << 8));
        pc::OutPort(uint16_t(base + 3), lcr);
        return d;
    }
    static void SetDivisor(uint16_t base, uint16_t d, uint8_t lcr) {
        // The latch is opened first, then written low byte and high byte. The final write of lcr
        // sets the line format and, with its bit 7 clear, closes the latch.
        pc::OutPort(uint16_t(base + 3), 0x80);
        pc::OutPort(base, uint8_t(d));
        pc::OutPort(uint16_t(base + 1), uint8_t(d >> 8));
        pc::OutPort(uint16_t(base + 3), lcr);
    }

    std::string ReadAll() {
        std::string got;
        uint8_t c;
        while (portOps.CharAvailable(port)) {
            portOps.ReadChar(port, c);
            got += char(c);
        }
        return got;
    }
};

TEST_F(UartDriver, OpenAsIsHooksTheInterruptAndKeepsTheLine) {
    Boot();
    // Divisor 12 is 115200 / 12 = 9600 baud, and 0x1B means 8 data bits, even parity and one stop
    // bit. The record must show these values after the open.
    SetDivisor(0x3F8, 12, 0x1B);
    pc::FarPtr before = pc::GetIntVec(0x0C);
    OpenCom1();
    EXPECT_EQ(port->slot, 1);
    EXPECT_EQ(port->uartSlot, 1);
    EXPECT_EQ(portTable[1], port);
    EXPECT_EQ(port->base, 0x3F8);
    EXPECT_EQ(port->irq, 4);
    EXPECT_EQ(port->options, DefaultOptions);
    EXPECT_EQ(port->baud, 9600);
    EXPECT_EQ(port->parity, 2);
    EXPECT_EQ(port->dataBits, 8);
    // The record's lcr stays 0 although the chip holds 0x1B: this open decodes the line into the
    // other fields without storing the register.
    EXPECT_EQ(port->lcr, 0);
    EXPECT_EQ(port->savedUart.vector, before);
    EXPECT_EQ(pc::GetIntVec(0x0C), pc::CodeAddress(UartEntry(1)));
    EXPECT_EQ(pc::InPort(0x3F9), IerNoTransmit);
    // On a PC the OUT2 output gates the UART's interrupt onto the bus, so without it no received
    // byte would reach the handler.
    EXPECT_TRUE(pc::InPort(0x3FC) & pc::McrOut2);
    // A clear bit in the controller's mask lets the interrupt through; IRQ 4 is bit 4, 0x10.
    EXPECT_FALSE(pc::PicImr(0) & 0x10);
    EXPECT_TRUE(uartEntryInUse[1]);
}

TEST_F(UartDriver, ReceivesThroughTheInterruptAndSendsThroughTheRing) {
    Boot();
    OpenCom1();
    Line().PushFromCaller("hello\r");
    Pump();
    EXPECT_EQ(InputCount(port), 6);
    EXPECT_EQ(ReadAll(), "hello\r");
    EXPECT_EQ(asyncStatus, 0);

    for (char ch : std::string("screen text")) portOps.WriteChar(port, uint8_t(ch));
    EXPECT_EQ(asyncStatus, 0);
    Pump();
    EXPECT_EQ(Line().TakeSent(), "screen text");
    // An empty ring switches the transmit interrupt off again.
    EXPECT_EQ(port->outCount, 0);
    // With nothing left to send the transmit interrupt must be off and txIdle set, so the next
    // WriteChar has to start the sender again.
    EXPECT_EQ(port->thrIntOn, 0);
    EXPECT_EQ(port->txIdle, 1);
    EXPECT_EQ(pc::InPort(0x3F9), IerNoTransmit);
    // A kick with nothing queued sends nothing.
    portOps.StartSending(port);
    Pump();
    EXPECT_EQ(Line().TakeSent(), "");
    EXPECT_EQ(port->outCount, 0);
}

TEST_F(UartDriver, SetLineWritesTheDivisorOrRefusesTheBaud) {
    struct Case {
        int32_t baud;
        uint16_t status;
        uint16_t divisor;
    };
    // The divisor is 115200 / baud, so 10 baud gives 11520. The accepted range is 10 to 115200;
    // outside it the divisor stays at the 12 set before each row.
    const Case cases[] = {
        {38400, 0, 3},
        {115200, 0, 1},
        {9600, 0, 12},
        {300, 0, 384},
        {10, 0, 11520},
        {9, AsyncBaudRange, 12},
        {115201, AsyncBaudRange, 12},
        {-9600, AsyncBaudRange, 12},
    };
    Boot();
    OpenCom1();
    for (const Case& c : cases) {
        SetDivisor(0x3F8, 12, 0x03);
        // Every row starts from 9600 8N1, so a refused call can be seen to change neither the
        // speed nor the format, even though its parity, data and stop values are valid.
        portOps.SetLine(port, 9600, 0, 8, 1);
        portOps.SetLine(port, c.baud, 2, 7, 2);
        EXPECT_EQ(asyncStatus, c.status) << c.baud;
        EXPECT_EQ(Divisor(0x3F8), c.divisor) << c.baud;
        EXPECT_EQ(port->baud, c.status ? 9600 : c.baud);
        EXPECT_EQ(pc::InPort(0x3FB), c.status ? 0x03 : 0x1E) << c.baud;
    }
}

TEST_F(UartDriver, SetLineBuildsTheLineControlByteAndRefusesForeignValues) {
    struct Case {
        uint8_t parity, data, stop;
        uint16_t status;
        uint8_t lcr;
    };
    // The register holds data bits minus 5 in bits 0 and 1, the second stop bit in 0x04 and parity
    // in 0x38. Row four: 5 data bits give 0, two stop bits 0x04 and parity 3 gives 0x28, together
    // 0x2C.
    const Case cases[] = {
        {0, 8, 1, 0, 0x03},
        {1, 7, 1, 0, 0x0A},
        {2, 8, 1, 0, 0x1B},
        {3, 5, 2, 0, 0x2C},
        {4, 6, 1, 0, 0x39},
        {5, 8, 1, AsyncInvalid, 0x03},
        {0, 9, 1, AsyncInvalid, 0x03},
        {0, 4, 1, AsyncInvalid, 0x03},
        {0, 8, 3, AsyncInvalid, 0x03},
    };
    Boot();
    OpenCom1();
    for (const Case& c : cases) {
        // A baud of 0 keeps the current speed, so just the format changes. This call puts 0x03
        // back for the refused rows to be compared with.
        portOps.SetLine(port, 0, 0, 8, 1);
        portOps.SetLine(port, 0, c.parity, c.data, c.stop);
        EXPECT_EQ(asyncStatus, c.status) << int(c.parity) << int(c.data) << int(c.stop);
        EXPECT_EQ(pc::InPort(0x3FB), c.lcr) << int(c.parity) << int(c.data) << int(c.stop);
    }
}

TEST_F(UartDriver, GetLineDecodesTheChip) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        int32_t baud;
        uint8_t parity, data, stop;
    };
    // A divisor of 0 is read as 115200 baud instead of dividing by zero. 0x0417 is 1047, and
    // 115200 / 1047 comes out as 110. The row with LCR 0x10 has a parity type but no parity enable
    // bit, so parity is 0.
    const Case cases[] = {
        {0, 0x03, 115200, 0, 8, 1},   {12, 0x1B, 9600, 2, 8, 1}, {3, 0x0A, 38400, 1, 7, 1},
        {1, 0x2F, 115200, 3, 8, 2},   {96, 0x38, 1200, 4, 5, 1}, {2, 0x10, 57600, 0, 5, 1},
        {0x0417, 0x05, 110, 0, 6, 2},
    };
    Boot();
    OpenCom1();
    for (const Case& c : cases) {
        SetDivisor(0x3F8, c.divisor, c.lcr);
        int32_t baud = -1;
        uint8_t parity = 99, data = 99, stop = 99;
        portOps.GetLine(port, baud, parity, data, stop, true);
        EXPECT_EQ(asyncStatus, 0);
        EXPECT_EQ(baud, c.baud) << c.divisor;
        EXPECT_EQ(parity, c.parity) << int(c.lcr);
        EXPECT_EQ(data, c.data) << int(c.lcr);
        EXPECT_EQ(stop, c.stop) << int(c.lcr);
        EXPECT_EQ(pc::InPort(0x3FB), c.lcr);  // the chip's LCR is put back
        // Without the hardware flag the stored values come back.
        SetDivisor(0x3F8, 1, 0x03);
        // The chip was just switched to 115200 8N1, so getting the row's values back shows that
        // they come from the record, where the hardware read stored them.
        portOps.GetLine(port, baud, parity, data, stop, false);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(parity, c.parity);
    }
}

TEST_F(UartDriver, SetUartResourcesDerivesTheOtherHalf) {
    struct Case {
        uint8_t com;
        uint16_t base;
        uint8_t irq, vector;
        uint16_t status;
        uint16_t wantBase;
        uint8_t wantIrq, wantVector;
    };
    // A zero argument means it is to be derived or left at its default. IRQs 0 to 7 map to vectors
    // from 08h and 8 to 15 to those from 70h: IRQ 10 gives 70h + 2 = 72h, and vector 0Dh gives IRQ
    // 5. When both are given they are kept as they are, as with IRQ 5 on vector 20h.
    const Case cases[] = {
        {0, 0, 10, 0, 0, 0x3F8, 10, 0x72},
        {1, 0, 0, 0x0D, 0, 0x2F8, 5, 0x0D},
        {0, 0, 7, 0, 0, 0x3F8, 7, 0x0F},
        {0, 0, 0, 0x77, 0, 0x3F8, 15, 0x77},
        {4, 0x4000, 0, 0, 0, 0x4000, 3, 0x0B},
        {0, 0, 5, 0x20, 0, 0x3F8, 5, 0x20},
        // Refused whole: no ninth table entry, no IRQ 16, no IRQ behind vector 40h or 05h.
        {8, 0x100, 5, 0, AsyncInvalid, 0, 0, 0},
        {255, 0, 3, 0, AsyncInvalid, 0, 0, 0},
        {0, 0x100, 16, 0, AsyncInvalid, 0x3F8, 4, 0x0C},
        {0, 0x100, 0, 0x40, AsyncInvalid, 0x3F8, 4, 0x0C},
        {0, 0x100, 0, 0x05, AsyncInvalid, 0x3F8, 4, 0x0C},
    };
    Boot();
    for (const Case& c : cases) {
        // Starting from the defaults lets the refused rows show that not even their valid base of
        // 0x100 was stored.
        ResetUartResources();
        SetUartResources(c.com, c.base, c.irq, c.vector);
        // clang-format off
        EXPECT_EQ(asyncStatus, c.status) << int(c.com) << " " << int(c.irq) << " " << int(c.vector);
        // clang-format on
        if (c.com < ComCount) {
            // Numbers 8 and 255 lie past the end of these arrays, so their rows skip the reads and
            // their expected zeros are not used.
            EXPECT_EQ(comBase[c.com], c.wantBase);
            EXPECT_EQ(comIrq[c.com], c.wantIrq);
            EXPECT_EQ(comVector[c.com], c.wantVector);
        }
    }
    ResetUartResources();
    SetUartResources(1, 0, 5, 0);
    EXPECT_EQ(com34Mode, Com34Auto);
    // Setting COM3 or COM4 by hand must turn the automatic choice off, or the next open could
    // replace the values. COM2 has no such choice to protect, so the mode stays automatic above.
    SetUartResources(3, 0, 5, 0);
    EXPECT_EQ(com34Mode, Com34Keep);
}

TEST_F(UartDriver, Com3FollowsTheModeAndItsOverride) {
    // AttachMemory counts COM ports from 1, while the opens count from 0: this is the port opened
    // as 2.
    AttachMemory(3);
    Boot();
    EXPECT_FALSE(IsPs2Machine());
    portOps.OpenAsIs(port, 2, 4096, 4096);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(port->base, 0x3E8);
    EXPECT_EQ(port->irq, 4);
    EXPECT_EQ(port->vector, 0x0C);
    UartClose(port);

    SetUartResources(2, 0, 5, 0);
    portOps.OpenAsIs(port, 2, 4096, 4096);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(port->base, 0x3E8);
    EXPECT_EQ(port->irq, 5);
    EXPECT_EQ(port->vector, 0x0D);
    UartClose(port);

    // Forced PS/2 set: COM3 moves to 3220h, where nothing answers.
    ResetUartResources();
    com34Mode = Com34Ps2;
    portOps.OpenAsIs(port, 2, 4096, 4096);
    EXPECT_EQ(asyncStatus, AsyncNoUart);
    EXPECT_EQ(port, nullptr);
    // The open stores the address and IRQ it chose for the mode before it looks for a chip, so
    // they remain after the failure.
    EXPECT_EQ(comBase[2], 0x3220);
    EXPECT_EQ(comIrq[2], 3);
}

TEST_F(UartDriver, Ps2TestFollowsTheConfigurationTable) {
    settings.ps2 = true;
    AttachMemory(4);
    settings.com[3].base = 0x3228;
    settings.com[3].irq = 3;
    Boot();
    // Model FCh, submodel 04h.
    EXPECT_TRUE(IsPs2Machine());
    portOps.OpenAsIs(port, 3, 4096, 4096);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(port->base, 0x3228);
    EXPECT_EQ(port->vector, 0x0B);

    struct Case {
        uint8_t modelByte, model, submodel;
        bool ps2;
    };
    // The byte at F000:FFFE is checked as well as the table: with 0xFD there the answer is no. For
    // model 0xFC the submodel decides, with 0x04 and 0x05 accepted and 0x03 not.
    const Case cases[] = {
        {0xFC, 0xFC, 0x04, true},  {0xFC, 0xFC, 0x03, false}, {0xFC, 0xFA, 0x00, true},
        {0xFC, 0xF8, 0x80, false}, {0xFD, 0xF8, 0x00, false}, {0xF8, 0xFC, 0x05, true},
    };
    pc::Registers r;
    // Interrupt 15h with AH = C0h returns the address of the BIOS configuration table in ES:BX.
    // Model and submodel stand at offsets 2 and 3, where the loop overwrites them between calls.
    r.ax = 0xC000;
    pc::Intr(0x15, r);
    ASSERT_FALSE(r.carry());
    for (const Case& c : cases) {
        pc::SetMem(0xF000, 0xFFFE, c.modelByte);
        pc::SetMem(r.es, uint16_t(r.bx + 2), c.model);
        pc::SetMem(r.es, uint16_t(r.bx + 3), c.submodel);
        EXPECT_EQ(IsPs2Machine(), c.ps2)
            << std::hex << int(c.modelByte) << " " << int(c.model) << " " << int(c.submodel);
    }
}

TEST_F(UartDriver, ClassifiesEveryModel) {
    AttachMemory(1, host::UartKind::U8250);
    AttachMemory(2, host::UartKind::U16450);
    AttachMemory(3, host::UartKind::U16550);
    AttachMemory(4, host::UartKind::U16550A);
    Boot();
    EXPECT_EQ(ClassifyUart(0x3F8, true), Uart8250B);
    EXPECT_EQ(ClassifyUart(0x2F8, true), Uart16450);
    EXPECT_EQ(ClassifyUart(0x3E8, true), Uart16550);
    EXPECT_EQ(ClassifyUart(0x2E8, true), Uart16550A);
    EXPECT_EQ(ClassifyUart(0x4220, true), UartNone);
    EXPECT_STREQ(UartClassName(Uart16450), "8250A/16450");
    EXPECT_STREQ(UartClassName(UartNone), "No UART");
    // A FIFO that was off is off again after the test; one that was on stays on.
    EXPECT_EQ(pc::InPort(0x2EA) & 0xC0, 0);
    SetFifo(0x2E8, true, 8);
    EXPECT_EQ(ClassifyUart(0x2E8, false), Uart16550A);
    // The top two bits of the interrupt identification register read as 0xC0 while a 16550A has
    // its FIFO on, so this shows that the test left the FIFO running.
    EXPECT_EQ(pc::InPort(0x2EA) & 0xC0, 0xC0);

    portOps.OpenAsIs(port, 0, 4096, 4096);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(port->oldUart, 1);
}

// Records what is written to its ports, and reads back a chosen value.
struct PortRecorder : pc::IoDevice {
    // Offsets count from the start of the mapped range, so the FIFO control register at 0x6002 is
    // recorded as 2. The order is kept, since it is part of what is checked.
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    uint8_t Read(uint16_t) override { return 0; }
    void Write(uint16_t offset, uint8_t v) override { writes.push_back({offset, v}); }
};

TEST_F(UartDriver, SetFifoWritesTheTriggerLevel) {
    struct Case {
        bool enable;
        uint8_t level;
        uint8_t second;
    };
    // The level is rounded down to a trigger the chip has: 1, 4, 8 or 14 bytes, coded in the top
    // two bits, with bit 0 as the enable. So 13 becomes 8 and gives 0x81, 20 becomes 14 and gives
    // 0xC1, and 0 is raised to 1.
    const Case cases[] = {{true, 8, 0x81},  {true, 3, 0x01},  {true, 0, 0x01},  {true, 4, 0x41},
                          {true, 13, 0x81}, {true, 14, 0xC1}, {true, 20, 0xC1}, {false, 8, 0x00}};
    Boot();
    PortRecorder rec;
    pc::MapPorts(0x6000, 8, &rec);
    for (const Case& c : cases) {
        rec.writes.clear();
        SetFifo(0x6000, c.enable, c.level);
        ASSERT_EQ(rec.writes.size(), 2u);
        EXPECT_EQ(rec.writes[0], (std::pair<uint16_t, uint8_t>{2, 0x01}));
        EXPECT_EQ(rec.writes[1], (std::pair<uint16_t, uint8_t>{2, c.second})) << int(c.level);
    }
    // The recorder lives on the stack, so it is unmapped before the test returns and the machine
    // would be left with a dangling pointer.
    pc::MapPorts(0x6000, 8, nullptr);
}

TEST_F(UartDriver, OpenRefusals) {
    Boot();
    struct Case {
        uint8_t com;
        uint16_t in, out;
        uint16_t status;
    };
    // The first two rows name COM1, where a chip exists, so the buffer size alone causes the
    // refusal. Numbers 8 and 200 must be rejected before they index the resource table.
    const Case cases[] = {
        {0, 9, 4096, AsyncBadSizes},    {0, 4096, 65522, AsyncBadSizes},
        {1, 4096, 4096, AsyncNoUart},  // nothing at 2F8h
        {8, 4096, 4096, AsyncNoUart},  // no ninth resource entry
        {200, 4096, 4096, AsyncNoUart},
    };
    for (const Case& c : cases) {
        port = reinterpret_cast<CommPort*>(&port);  // a stale value the open must clear
        portOps.OpenAsIs(port, c.com, c.in, c.out);
        EXPECT_EQ(asyncStatus, c.status) << int(c.com);
        EXPECT_EQ(port, nullptr);
    }
    // A failed open must hand back whatever it had reserved, or repeated failures would use up the
    // slots.
    for (int k = 1; k <= PortTableSize; ++k) EXPECT_EQ(portTable[k], nullptr);
    for (int k = 1; k <= UartEntryCount; ++k) EXPECT_FALSE(uartEntryInUse[k]);
    EXPECT_EQ(pc::InPort(0x3F9), 0);  // COM1 was never touched
}

TEST_F(UartDriver, NinthOpenFindsNoEntry) {
    for (int n = 1; n <= 8; ++n) AttachMemory(n);
    Boot();
    CommPort* ports[8] = {};
    for (int n = 0; n < 8; ++n) {
        portOps.OpenAsIs(ports[n], uint8_t(n), 64, 64);
        ASSERT_EQ(asyncStatus, 0) << n;
        EXPECT_EQ(ports[n]->slot, n + 1);
    }
    CommPort* ninth = nullptr;
    // All eight UART slots are taken at this point, so the open fails for lack of a slot although
    // COM1 has a working chip.
    portOps.OpenAsIs(ninth, 0, 64, 64);
    EXPECT_EQ(asyncStatus, AsyncNoSlot);
    EXPECT_EQ(ninth, nullptr);
    // The slot freed by a close is the next one taken.
    UartClose(ports[4]);
    EXPECT_EQ(ports[4], nullptr);
    // The other seven ports are still open, which leaves slot 5, index 4 in the array, as the only
    // one to be found.
    portOps.OpenAsIs(ninth, 4, 64, 64);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(ninth->slot, 5);
}

TEST_F(UartDriver, FullReceiveRingDropsAndReportsTheLoss) {
    Boot();
    OpenCom1();
    std::string bytes;
    // One byte more than the ring holds. The repeating alphabet makes each position checkable:
    // index i holds 'A' + i % 26.
    for (int i = 0; i < 4097; ++i) bytes += char('A' + i % 26);
    Line().SetFoldEnter(false);
    Line().PushFromCaller(bytes);
    // The pass limit keeps a stalled line from hanging the test. The extra Pump afterwards lets
    // bytes already taken off the line pass through the chip into the ring.
    for (int i = 0; i < 200 && Line().Available() > 0; ++i) Pump();
    Pump();
    EXPECT_EQ(port->inCount, 4096);
    EXPECT_EQ(port->lostCount, 1);
    uint8_t c = 0;
    portOps.ReadChar(port, c);
    EXPECT_EQ(c, 'A');
    // The loss is reported once, along with a character that is itself good, and reporting it
    // clears the count. A caller must not discard the character because of this status.
    EXPECT_EQ(asyncStatus, AsyncNotAccepted);
    EXPECT_EQ(port->lostCount, 0);
    portOps.ReadChar(port, c);
    EXPECT_EQ(c, 'B');
    EXPECT_EQ(asyncStatus, 0);
    // The byte that was dropped is the last one: the ring holds bytes 2..4096.
    portOps.PeekChar(port, c, 4094);
    EXPECT_EQ(asyncStatus, 0);
    // Two reads left 4094 bytes, so the last one is index 4095, and 4095 % 26 = 13 gives 'N'. The
    // dropped byte, index 4096, would have been 'O'.
    EXPECT_EQ(c, uint8_t('A' + 4095 % 26));
}

TEST_F(UartDriver, ReadCharReportsLineErrorsInOrder) {
    struct Case {
        uint8_t lsr;
        uint16_t lost;
        uint16_t status;
        uint16_t lostAfter;
    };
    // One status is reported per read, in the order overrun, parity, framing, lost bytes. A line
    // error hides a pending loss but leaves its count, as in the first row where 3 stays 3, so a
    // later read can still report it.
    const Case cases[] = {
        {pc::LsrOe | pc::LsrPe | pc::LsrFe, 3, AsyncOverrun, 3},
        {pc::LsrPe | pc::LsrFe, 0, AsyncParityError, 0},
        {pc::LsrFe, 1, AsyncFramingError, 1},
        {0, 2, AsyncNotAccepted, 0},
        {pc::LsrThre, 0, 0, 0},
    };
    Boot();
    OpenCom1();
    for (const Case& c : cases) {
        Line().PushFromCaller("x");
        Pump();
        ASSERT_EQ(port->inCount, 1);
        // Set in the record by hand after Pump, because a receive interrupt handled later could
        // store the chip's own status over it.
        port->lsr = uint8_t(c.lsr | pc::LsrThre);
        port->lostCount = c.lost;
        uint8_t ch = 0;
        portOps.ReadChar(port, ch);
        EXPECT_EQ(ch, 'x');
        EXPECT_EQ(asyncStatus, c.status) << int(c.lsr);
        EXPECT_EQ(port->lsr & pc::LsrErrors, 0);
        EXPECT_EQ(port->lostCount, c.lostAfter);
    }
}

TEST_F(UartDriver, PeekAndReadOnAnEmptyOrShortRing) {
    Boot();
    OpenCom1(16, 16);
    uint8_t c = 0;
    portOps.ReadChar(port, c);
    EXPECT_EQ(c, 255);
    EXPECT_EQ(asyncStatus, AsyncBareNothing);
    Line().PushFromCaller("q");
    Pump();
    struct Case {
        uint16_t n;
        uint8_t c;
        uint16_t status;
    };
    // Positions count from 1, the oldest byte. Position 2 is valid for a 16-byte ring but holds
    // nothing yet, while 0 and 17 can never exist and get a different status.
    const Case cases[] = {
        {1, 'q', 0}, {2, 255, AsyncBareNothing}, {0, 255, AsyncInvalid}, {17, 255, AsyncInvalid}};
    for (const Case& k : cases) {
        c = 0;
        portOps.PeekChar(port, c, k.n);
        EXPECT_EQ(c, k.c) << k.n;
        EXPECT_EQ(asyncStatus, k.status) << k.n;
    }
    EXPECT_EQ(port->inCount, 1);
    // Peeking across the wrap of the ring.
    portOps.ReadChar(port, c);
    Line().PushFromCaller("0123456789abcdefXY");  // fills the 16-byte ring from offset 1
    Pump();
    // The ring started at offset 1, so its sixteenth byte lies at offset 0 and the last peek has
    // to wrap. The surplus "XY" found no room and must not have replaced older bytes.
    for (uint16_t n = 1; n <= 16; ++n) {
        portOps.PeekChar(port, c, n);
        EXPECT_EQ(c, uint8_t("0123456789abcdef"[n - 1]));
    }
}

TEST_F(UartDriver, FullTransmitRingRefusesTheCharacter) {
    Boot();
    OpenCom1(16, 10);
    // A caller who does not read, with no room for output, stalls the line, so the transmit ring
    // fills up.
    Line().SetPeerReading(false);
    Line().SetOutputLimit(0);
    int taken = 0;
    for (int i = 0; i < 40 && portOps.CanSend(port); ++i) {
        portOps.WriteChar(port, uint8_t('a' + i));
        ASSERT_EQ(asyncStatus, 0);
        ++taken;
        Pump(4);
    }
    EXPECT_FALSE(portOps.CanSend(port));
    EXPECT_EQ(port->outCount, 10);
    portOps.WriteChar(port, 'z');
    EXPECT_EQ(asyncStatus, AsyncNotAccepted);
    // A transmit flush discards the queue; nothing of it is sent afterwards.
    FlushOutput(port);
    EXPECT_EQ(port->outCount, 0);
    EXPECT_TRUE(portOps.CanSend(port));
    Line().SetOutputLimit(64 * 1024);
    Line().SetPeerReading(true);
    Pump();
    std::string sent = Line().TakeSent();
    // taken also counts the ten bytes that the flush threw away. Those already passed on to the
    // chip and the line may still arrive, so fewer are expected, not none.
    EXPECT_LT(sent.size(), size_t(taken));
    EXPECT_EQ(sent.find('z'), std::string::npos);
}

TEST_F(UartDriver, ObeysXoffFromTheCaller) {
    Boot();
    OpenCom1();
    // Option 0x02 makes the driver obey the caller's XOFF and 0x01 makes it send its own. The
    // counts matter for 0x01 alone, so zeros are accepted here.
    portOps.SetSoftwareFlow(port, true, 0, 0, 0x02);
    ASSERT_EQ(asyncStatus, 0);
    Line().PushFromCaller("\x13");
    Pump();
    EXPECT_EQ(port->xoffReceived, 1);
    EXPECT_EQ(port->inCount, 0);  // flow characters are not stored
    for (char ch : std::string("held")) portOps.WriteChar(port, uint8_t(ch));
    Pump();
    EXPECT_EQ(Line().TakeSent(), "");
    // 0 means flow control is off, 1 that it is on and running, and 2 that sending is held by the
    // caller.
    EXPECT_EQ(portOps.SoftwareFlowState(port), 2);
    Line().PushFromCaller("\x11");
    Pump();
    EXPECT_EQ(Line().TakeSent(), "held");
    EXPECT_EQ(portOps.SoftwareFlowState(port), 1);
}

TEST_F(UartDriver, SendsXoffAtTheStopCountAndXonWhenDrained) {
    Boot();
    OpenCom1(64, 64);
    portOps.SetSoftwareFlow(port, true, 20, 10, 0x01);
    ASSERT_EQ(asyncStatus, 0);
    Line().PushFromCaller(std::string(25, 'k'));
    Pump();
    EXPECT_EQ(port->xoffSent, 1);
    // The count passes 20 and goes on to 25, yet a single XOFF goes out: xoffSent keeps it from
    // being repeated for each further byte.
    EXPECT_EQ(Line().TakeSent(), "\x13");
    // The drain below stops with 9 bytes left, under the resume count of 10, so the XON must be
    // due by then.
    uint8_t c;
    while (port->inCount >= 10) portOps.ReadChar(port, c);
    Pump();
    EXPECT_EQ(port->xoffSent, 0);
    EXPECT_EQ(Line().TakeSent(), "\x11");
}

TEST_F(UartDriver, FlowControlArgumentChecks) {
    struct Case {
        bool hardware;
        uint16_t stopAt, resumeAt, opts;
        uint16_t status;
    };
    // When the receive side is controlled, the stop count must fit the ring, must not be too
    // small, and must not lie below the resume count. Row one fails because it names no signal at
    // all. Option 0x0C covers sending only.
    const Case cases[] = {
        {true, 100, 50, 0x00, AsyncInvalid},
        {true, 9, 5, 0x01, AsyncFlowCounts},
        {true, 5000, 50, 0x02, AsyncFlowCounts},
        {true, 100, 101, 0x01, AsyncFlowCounts},
        {true, 100, 50, 0x0C, 0},
        {true, 4096, 10, 0x03, 0},
        {false, 5000, 50, 0x01, AsyncFlowCounts},
        {false, 100, 50, 0x02, 0},
    };
    Boot();
    OpenCom1();
    for (const Case& c : cases) {
        if (c.hardware)
            portOps.SetHardwareFlow(port, true, c.stopAt, c.resumeAt, c.opts);
        else
            portOps.SetSoftwareFlow(port, true, c.stopAt, c.resumeAt, c.opts);
        EXPECT_EQ(asyncStatus, c.status) << c.stopAt << " " << c.opts;
    }
    portOps.SetHardwareFlow(port, true, 100, 50, 0x04 | 0x08 | 0x80 | 0x01 | 0x10);
    // The masks name the signals in use and the levels are a subset of them. CTS and DTR are
    // missing from the levels because 0x80 and 0x10 reverse their sense.
    EXPECT_EQ(port->hwTxMask, pc::MsrDsr | pc::MsrCts);
    EXPECT_EQ(port->hwTxLevels, pc::MsrDsr);
    EXPECT_EQ(port->hwRxMask, pc::McrDtr);
    EXPECT_EQ(port->hwRxLevels, 0);
    EXPECT_EQ(portOps.HardwareFlowState(port), 1);
    portOps.SetHardwareFlow(port, false, 0, 0, 0);
    EXPECT_EQ(portOps.HardwareFlowState(port), 0);
}

TEST_F(UartDriver, HardwareFlowDropsRtsAtTheStopCount) {
    Boot();
    OpenCom1(64, 64);
    // RTS has to be up before flow control starts, or its drop at the stop count could not be
    // seen.
    portOps.SetModemLines(port, true, true);
    portOps.SetHardwareFlow(port, true, 20, 10, 0x02);
    ASSERT_EQ(asyncStatus, 0);
    Line().PushFromCaller(std::string(25, 'r'));
    Pump();
    EXPECT_EQ(port->hwRxBlocked, 1);
    EXPECT_FALSE(Line().Rts());
    EXPECT_EQ(portOps.HardwareFlowState(port), 3);
    uint8_t c;
    while (port->inCount >= 10) portOps.ReadChar(port, c);
    // Checked before Pump: reading below the resume count lifts the block by itself, without
    // waiting for another interrupt.
    EXPECT_EQ(port->hwRxBlocked, 0);
    Pump();
    EXPECT_TRUE(Line().Rts());
}

TEST_F(UartDriver, SecondControllerPort) {
    settings.com[0].irq = 9;
    Boot();
    // The machine's wiring and the driver's resource table are separate, so both must be told
    // about IRQ 9. Its vector follows as 70h + (9 - 8) = 71h.
    SetUartResources(0, 0, 9, 0);
    // Masks everything on the first controller, so the open itself must unmask IRQ 2, through
    // which the second controller's requests pass.
    pc::OutPort(0x21, 0xFF);
    OpenCom1();
    EXPECT_TRUE(port->options & optSecondPic);
    EXPECT_EQ(port->vector, 0x71);
    EXPECT_EQ(pc::GetIntVec(0x71), pc::CodeAddress(UartEntry(1)));
    EXPECT_FALSE(pc::PicImr(1) & 0x02);
    EXPECT_FALSE(pc::PicImr(0) & 0x04);  // the cascade
    Line().PushFromCaller("9");
    Pump();
    EXPECT_EQ(port->inCount, 1);
    // Both controllers got their end of interrupt: nothing is left in service.
    EXPECT_EQ(pc::PicIsr(0), 0);
    EXPECT_EQ(pc::PicIsr(1), 0);
    // SetOption cannot change the controller bit.
    ClearOption(port, 0xFFFF);
    // The controller bit tells the driver which chips need an end of interrupt. Clearing all
    // options therefore leaves exactly this one set.
    EXPECT_EQ(port->options, optSecondPic);
    SetOption(port, 0xFFFF);
    EXPECT_EQ(port->options, 0xFFFF);
    ClearOption(port, optSecondPic);
    EXPECT_EQ(port->options, 0xFFFF);
}

TEST_F(UartDriver, CloseRestoresWhatTheOpenFound) {
    Boot();
    // The starting state is unlike anything the test sets later: divisor 6, format 0x1A, DTR alone
    // and a FIFO already on. A register that was not restored would therefore show.
    SetDivisor(0x3F8, 6, 0x1A);
    pc::OutPort(0x3FC, 0x01);
    pc::OutPort(0x3F9, 0x00);
    SetFifo(0x3F8, true, 14);
    pc::FarPtr vector = pc::GetIntVec(0x0C);
    OpenCom1();
    // The option may be set after the open, because the chip's state was already saved when the
    // port was opened. Dropping the lines is switched off, since it would conflict with restoring
    // DTR.
    SetOption(port, optRestoreOnClose);
    ClearOption(port, optDropOnClose);
    portOps.SetModemLines(port, true, true);
    portOps.SetLine(port, 38400, 0, 8, 1);
    UartClose(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(portTable[1], nullptr);
    EXPECT_FALSE(uartEntryInUse[1]);
    EXPECT_EQ(pc::GetIntVec(0x0C), vector);
    EXPECT_EQ(Divisor(0x3F8), 6);
    EXPECT_EQ(pc::InPort(0x3FB), 0x1A);
    EXPECT_EQ(pc::InPort(0x3FC), 0x01);
    EXPECT_EQ(pc::InPort(0x3F9), 0x00);
    EXPECT_EQ(pc::InPort(0x3FA) & 0xC0, 0xC0);  // FIFO back on
}

TEST_F(UartDriver, DefaultCloseDropsTheLinesAndHandsTheVectorBack) {
    Boot();
    pc::FarPtr vector = pc::GetIntVec(0x0C);
    OpenCom1();
    portOps.SetModemLines(port, true, true);
    UartClose(port);
    // The default options lower DTR and RTS on closing, and OUT2 goes with them, so the whole
    // register reads 0.
    EXPECT_EQ(pc::InPort(0x3FC), 0x00);
    EXPECT_EQ(pc::GetIntVec(0x0C), vector);
    // A close of a record that is no longer open does nothing to it.
    CommPort* stale = reinterpret_cast<CommPort*>(0x1000);
    // This address is no record, so the close has to compare it with the port table before reading
    // anything through it. The reference is cleared even so.
    UartClose(stale);
    EXPECT_EQ(stale, nullptr);
    EXPECT_EQ(asyncStatus, AsyncNoDevice);
}

TEST_F(UartDriver, OpenSetsTheLineAndTheModemLines) {
    Boot();
    // 2400 baud is divisor 48. Seven data bits (0x02), two stop bits (0x04) and odd parity (0x08)
    // add up to 0x0E.
    uartOps.Open(port, 0, 2400, 1, 7, 2, 256, 256, 0x1003);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(Divisor(0x3F8), 48);
    EXPECT_EQ(pc::InPort(0x3FB), 0x0E);
    EXPECT_EQ(port->options, 0x0003);        // 1000h is the driver's, not the caller's
    EXPECT_EQ(pc::InPort(0x3FC) & 0x03, 0);  // optRaiseOnOpen clear: lines lowered
    UartClose(port);

    pc::FarPtr vector = pc::GetIntVec(0x0C);
    // 5 baud is below the lowest speed allowed, so the whole open fails. The record, table slot,
    // interrupt entry and vector must all be as they were before the call.
    uartOps.Open(port, 0, 5, 0, 8, 1, 256, 256, DefaultOptions);
    EXPECT_EQ(asyncStatus, AsyncBaudRange);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(portTable[1], nullptr);
    EXPECT_FALSE(uartEntryInUse[1]);
    EXPECT_EQ(pc::GetIntVec(0x0C), vector);
}

TEST_F(UartDriver, BufferCountsAndReceiveFlush) {
    Boot();
    OpenCom1(100, 50);
    Line().PushFromCaller("abc");
    Pump();
    uint16_t rxFree, txFree, rxUsed, txUsed;
    portOps.BufferCounts(port, rxFree, txFree, rxUsed, txUsed);
    EXPECT_EQ(rxFree, 97);
    EXPECT_EQ(rxUsed, 3);
    EXPECT_EQ(txFree, 50);
    EXPECT_EQ(txUsed, 0);
    // Set by hand, as nothing was really lost. A flush empties the ring but must not hide an
    // earlier loss from the next read.
    port->lostCount = 2;
    FlushInput(port);
    EXPECT_EQ(InputCount(port), 0);
    EXPECT_FALSE(portOps.CharAvailable(port));
    EXPECT_EQ(port->lostCount, 2);  // survives the flush
}

TEST_F(UartDriver, ModemStatusFollowsTheCarrier) {
    Boot();
    OpenCom1();
    EXPECT_TRUE(CarrierDetect(port));
    Line().DropCarrier();
    Pump();
    EXPECT_FALSE(CarrierDetect(port));
    // The change flag is in the returned value, while the mask of 0xF0 has already cleared the low
    // four bits in the record.
    uint8_t before = ModemStatusMasked(port, 0xF0);
    EXPECT_TRUE(before & pc::MsrDdcd);
    EXPECT_EQ(port->msr & 0x0F, 0);
}

TEST_F(UartDriver, StaleAndEmptyPortsAreRefused) {
    Boot();
    OpenCom1();
    CommPort* stale = port;
    UartClose(port);
    uint8_t c = 0;
    // The record has been closed, so its memory must not be relied on. The driver has to look the
    // pointer up among the open ports first, and null takes the same way out.
    portOps.ReadChar(stale, c);
    EXPECT_EQ(asyncStatus, AsyncNoDevice);
    EXPECT_FALSE(portOps.CharAvailable(stale));
    portOps.WriteChar(nullptr, 'x');
    EXPECT_EQ(asyncStatus, AsyncNoDevice);
    EXPECT_EQ(BaseAddress(stale), 0);
}

TEST_F(UartDriver, SendBreakPutsTheLineBack) {
    Boot();
    OpenCom1();
    portOps.SetLine(port, 9600, 0, 8, 1);
    portOps.SendBreak(port);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(pc::InPort(0x3FB), 0x03);  // the break bit is off again
    EXPECT_FALSE(Line().BreakOn());
    Pump();
    // The line model passes a break on as one zero byte. The length is given explicitly because a
    // plain literal would end at the zero and compare as empty.
    EXPECT_EQ(Line().TakeSent(), std::string(1, '\0'));
}

}  // namespace
