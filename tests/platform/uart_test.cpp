// The UART models as a driver sees them: registers through the port bus, a stepped virtual
// clock, the interrupt line observed at the 8259 (IRR) and a memory line as the caller.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "platform/host/memory_line.h"
#include "platform/host/wait.h"
#include "platform/machine/board.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/pic.h"
#include "platform/machine/uart.h"

namespace {

using namespace pc;

constexpr uint16_t Base = 0x3F8;
constexpr int64_t Ms = 1000000;

class UartTest : public ::testing::Test {
protected:
    void Build(UartModel model, bool paced = false) {
        BoardReset();
        ResetCpu();
        ClockStart(ClockConfig{ClockMode::Virtual, 1.0, 12LL * 3600 * 1000000000, 10000});
        Cli();  // interrupts are watched at the controller, not delivered
        auto l = std::make_unique<host::MemoryLine>();
        line = l.get();
        line->SetFoldEnter(false);
        BoardInstallUart(0, model, Base, 4, std::move(l), paced);
    }
    void SetUp() override { Build(UartModel::U16550A); }
    void TearDown() override { BoardReset(); }

    uint8_t In(uint16_t reg) { return InPort(uint16_t(Base + reg)); }
    void Out(uint16_t reg, uint8_t v) { OutPort(uint16_t(Base + reg), v); }
    bool Irq() { return (PicIrr(0) & 0x10) != 0; }
    void Advance(int64_t ns) {
        ClockAdvanceTo(ClockNowNs() + ns);
        InterruptPoint();
    }
    void Divisor(uint16_t d, uint8_t lcr = 0x03) {
        Out(UartLcr, LcrDlab);
        Out(UartDll, uint8_t(d));
        Out(UartDlm, uint8_t(d >> 8));
        Out(UartLcr, lcr);
    }
    void Caller(const std::string& s) { line->PushFromCaller(s); }
    // The caller's bytes come in one a character time: runs the clock to each arrival while
    // the receiver takes them (and no further, so no time-out runs out meanwhile).
    void CallerArrives(const std::string& s) {
        Caller(s);
        InterruptPoint();
        while (line->Available() > 0) {
            int64_t t = BoardUart(0)->NextEventNs();
            if (t < 0) break;
            ClockAdvanceTo(t);
            InterruptPoint();
        }
    }

    host::MemoryLine* line = nullptr;
};

TEST_F(UartTest, ScratchAndFifoBitsTellTheFamilyApart) {
    struct Case {
        UartModel model;
        bool scratch;
        uint8_t fifoBits;
    } cases[] = {{UartModel::U8250, false, 0x00},
                 {UartModel::U16450, true, 0x00},
                 {UartModel::U16550, true, 0x80},
                 {UartModel::U16550A, true, 0xC0}};
    for (const Case& c : cases) {
        Build(c.model);
        Out(UartScr, 0xF0);
        EXPECT_EQ(In(UartScr) == 0xF0, c.scratch) << int(c.model);
        EXPECT_EQ(In(UartIir), 0x01) << "no FIFO before FCR";
        Out(UartFcr, 0xC1);
        EXPECT_EQ(In(UartIir) & 0xC0, c.fifoBits) << int(c.model);
        CallerArrives("xyz");
        // Only the 16550A's FIFO holds data; the others keep one byte in RBR.
        EXPECT_EQ(line->Available(), c.model == UartModel::U16550A ? 0u : 2u) << int(c.model);
        Out(UartFcr, 0x00);
        EXPECT_EQ(In(UartIir) & 0xC0, 0) << int(c.model);
    }
}

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOne) {
    Out(UartIer, 0x05);
    Divisor(0x0180);
    EXPECT_EQ(In(UartIer), 0x05) << "IER back after DLAB cleared";
    Out(UartLcr, 0x83);
    EXPECT_EQ(In(UartDll), 0x80);
    EXPECT_EQ(In(UartDlm), 0x01);
    Out(UartLcr, 0x03);
    Out(UartIer, 0xFF);
    EXPECT_EQ(In(UartIer), 0x0F) << "IER bits 4..7 read 0";
    EXPECT_EQ(In(UartIir) & 0x30, 0);
}

TEST_F(UartTest, ReceivedByteRaisesTheLineOnlyWithOut2) {
    Out(UartIer, IerRxData);
    CallerArrives("A");
    EXPECT_EQ(In(UartLsr) & LsrDr, LsrDr);
    EXPECT_EQ(In(UartIir), IirRxData);
    EXPECT_FALSE(Irq()) << "OUT2 off gates the IRQ";
    Out(UartMcr, McrOut2);
    EXPECT_TRUE(Irq());
    EXPECT_EQ(In(UartRbr), 'A');
    EXPECT_EQ(In(UartIir), IirNone);
    EXPECT_FALSE(Irq()) << "reading RBR withdraws the request";
    EXPECT_EQ(In(UartLsr) & LsrDr, 0);
}

TEST_F(UartTest, FifoTriggerLevelAndCharacterTimeout) {
    Divisor(12);         // 9600 bps, 8N1: about 1.04 ms a character
    Out(UartFcr, 0x81);  // FIFO on, trigger 8
    Out(UartIer, IerRxData);
    Out(UartMcr, McrOut2);
    CallerArrives("12345");
    EXPECT_EQ(In(UartIir), 0xC1) << "5 bytes stay below the trigger";
    Advance(3 * Ms);
    EXPECT_EQ(In(UartIir), 0xC1) << "3 ms is less than four character times";
    Advance(2 * Ms);
    EXPECT_EQ(In(UartIir), 0xC0 | IirTimeout);
    EXPECT_TRUE(Irq());
    EXPECT_EQ(In(UartRbr), '1');
    EXPECT_EQ(In(UartIir), 0xC1) << "a read restarts the time-out";
    CallerArrives("6789");
    EXPECT_EQ(In(UartIir), 0xC0 | IirRxData) << "8 waiting: trigger reached";
    std::string got;
    while (In(UartLsr) & LsrDr) got += char(In(UartRbr));
    EXPECT_EQ(got, "23456789");
    EXPECT_EQ(In(UartIir), 0xC1);
}

TEST_F(UartTest, TriggerLevelsFollowFcrBits) {
    const std::pair<uint8_t, size_t> levels[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (auto [fcr, level] : levels) {
        Build(UartModel::U16550A);
        Out(UartFcr, fcr);
        Out(UartIer, IerRxData);
        CallerArrives(std::string(level - 1, 'x'));
        EXPECT_EQ(In(UartIir) & 0x0F, IirNone) << int(fcr);
        CallerArrives("y");
        EXPECT_EQ(In(UartIir) & 0x0F, IirRxData) << int(fcr);
    }
}

TEST_F(UartTest, InterruptIdentificationPriorityAndClearing) {
    Build(UartModel::U16450, true);  // wire timing, so an unread byte can be overrun
    Out(UartIer, 0x0F);
    Out(UartMcr, McrOut2);
    // THR empty comes first on enabling; then make every other source pending too.
    line->DropCarrier();
    InterruptPoint();
    Caller("a");
    line->SetCarrier(true);
    InterruptPoint();
    Caller("b");
    Advance(2 * Ms);  // the second byte overruns the first, which nobody read
    EXPECT_EQ(In(UartIir), IirLineStatus);
    EXPECT_EQ(In(UartLsr) & LsrOe, LsrOe);
    EXPECT_EQ(In(UartIir), IirRxData) << "reading LSR clears the line status source";
    EXPECT_EQ(In(UartRbr), 'a');
    EXPECT_EQ(In(UartIir), IirThre);
    EXPECT_EQ(In(UartIir), IirModemStatus) << "reading IIR cleared THR empty";
    EXPECT_EQ(In(UartMsr) & MsrDdcd, MsrDdcd);
    EXPECT_EQ(In(UartIir), IirNone);
    EXPECT_FALSE(Irq());
}

TEST_F(UartTest, ThreInterruptOnEnableEdgeAndAfterEachByte) {
    Out(UartMcr, McrOut2);
    Out(UartIer, IerThre);
    EXPECT_TRUE(Irq()) << "enable goes 0 -> 1 with THR empty";
    EXPECT_EQ(In(UartIir) & 0x0F, IirThre);
    EXPECT_FALSE(Irq());
    Out(UartIer, IerThre);
    EXPECT_FALSE(Irq()) << "rewriting the same enable does not raise it again";
    Out(UartThr, 'Q');
    EXPECT_TRUE(Irq()) << "after the byte moved on";
    EXPECT_EQ(line->TakeSent(), "Q");
    Out(UartThr, 'R');
    Out(UartIer, 0);
    EXPECT_FALSE(Irq());
    Out(UartIer, IerThre);
    EXPECT_TRUE(Irq()) << "the IER 0/restore trick re-raises a pending source";
}

TEST_F(UartTest, FullLineKeepsTheByteInThr) {
    line->SetOutputLimit(3);
    line->SetPeerReading(false);
    const std::string text = "abcdef";
    size_t next = 0;
    // A driver's send loop: wait for THR empty, write the next byte.
    auto pump = [&] {
        for (int spins = 0; spins < 20 && next < text.size(); ++spins)
            if (In(UartLsr) & LsrThre) Out(UartThr, uint8_t(text[next++]));
    };
    pump();
    EXPECT_EQ(next, 4u) << "three in the line's queue, the fourth held in THR";
    EXPECT_EQ(In(UartLsr) & LsrThre, 0);
    line->SetPeerReading(true);
    line->Flush();
    pump();
    InterruptPoint();
    line->Flush();
    EXPECT_EQ(line->TakeSent(), text) << "nothing lost, nothing doubled";
}

TEST_F(UartTest, PacedTransmitTakesACharacterTime) {
    Build(UartModel::U16450, true);
    Divisor(12);
    Out(UartThr, 'x');
    EXPECT_EQ(In(UartLsr) & (LsrThre | LsrTemt), LsrThre) << "in the shift register";
    EXPECT_EQ(line->PeekSent(), "");
    int64_t next = BoardUart(0)->NextEventNs();
    EXPECT_GT(next, ClockNowNs());
    IdleWait(ClockNowNs() + 10 * Ms);  // the wait must stop when the byte is out
    EXPECT_EQ(ClockNowNs(), next);
    EXPECT_EQ(In(UartLsr) & LsrTemt, LsrTemt);
    EXPECT_EQ(line->TakeSent(), "x");
}

TEST_F(UartTest, DrainHandsOverWhatTheTransmitterHolds) {
    Build(UartModel::U16550A, true);
    Out(UartFcr, 0x01);
    for (char c : std::string("bye")) Out(UartThr, uint8_t(c));
    EXPECT_EQ(line->PeekSent(), "") << "paced: still on the wire";
    BoardUart(0)->DrainToLine();
    EXPECT_EQ(line->TakeSent(), "bye");
    EXPECT_EQ(In(UartLsr) & LsrTemt, LsrTemt);
}

TEST_F(UartTest, UnpacedReceiveWaitsInTheLineInsteadOfOverrunning) {
    Build(UartModel::U16450);
    Caller("abcdef");
    Advance(50 * Ms);  // a program that does not read for a long time
    std::string got;
    for (int i = 0; i < 20 && got.size() < 6; ++i) {
        if (In(UartLsr) & LsrDr) got += char(In(UartRbr));
        Advance(10 * Ms);
    }
    EXPECT_EQ(got, "abcdef");
    EXPECT_EQ(BoardUart(0)->OverrunCount(), 0u);
}

TEST_F(UartTest, CallerBytesComeInOneACharacterTimeAtTheProgrammedFrame) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        int64_t charNs;  // start + data + parity + stop bits at 115200 / divisor
    } cases[] = {{3, 0x03, 260416}, {12, 0x03, 1041666}, {3, 0x1F, 312500}, {1, 0x02, 78125}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor * 1000 + c.lcr);
        Build(UartModel::U16550A);
        Divisor(c.divisor, c.lcr);
        Out(UartFcr, 0x01);
        Caller("0123456789");
        InterruptPoint();
        int64_t start = ClockNowNs();
        for (int k = 1; k <= 3; ++k) {
            ClockAdvanceTo(start + k * c.charNs - 1);
            InterruptPoint();
            EXPECT_EQ(line->Available(), size_t(10 - (k - 1)));
            ClockAdvanceTo(start + k * c.charNs);
            InterruptPoint();
            EXPECT_EQ(line->Available(), size_t(10 - k));
        }
    }
}

TEST_F(UartTest, AnInterruptDrivenReceiverTakesALoneKeyAtOnce) {
    Divisor(3);  // 38400 8N1: 260 us a character
    Out(UartFcr, 0x01);
    Out(UartIer, IerRxData);
    Advance(5 * Ms);
    Caller("k");
    InterruptPoint();
    EXPECT_EQ(line->Available(), 0u) << "no character time added to a key";
    Caller("lm");
    InterruptPoint();
    EXPECT_EQ(line->Available(), 2u) << "the next one a character time after it";
    Advance(260416);
    EXPECT_EQ(line->Available(), 1u);
}

// A byte the receiver would take at the next look is an event the idle wait does not sleep
// past, however far away the program's own deadline is: the line has it already, so nothing on
// the host side will wake the wait for it.
TEST_F(UartTest, AnIdleWaitTakesAByteThatIsDueWithoutSleeping) {
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        Build(UartModel::U16550A, paced);
        Divisor(3);  // 38400 8N1: 260 us a character
        Out(UartFcr, 0x01);
        Out(UartIer, IerRxData);
        Advance(5 * Ms);
        Caller("k");
        host::WaitForInput(0);  // the host side has seen it come, as a line that read its fd
        const int64_t from = ClockNowNs();
        NoteDeadlineNs(from + 10000 * Ms);
        IdleWait();
        EXPECT_LT(ClockNowNs() - from, Ms);
        EXPECT_TRUE(In(UartLsr) & LsrDr);
    }
}

TEST_F(UartTest, RtsLowHoldsTheCallerOnceTheProgramRaisedIt) {
    Build(UartModel::U16550A);
    Divisor(3);
    Out(UartFcr, 0x01);
    CallerArrives("ab");
    EXPECT_EQ(line->Available(), 0u) << "a program that never uses RTS still receives";
    Out(UartMcr, McrDtr | McrRts | McrOut2);
    Out(UartMcr, McrDtr | McrOut2);  // the driver's ring is nearly full
    Caller("cdef");
    Advance(50 * Ms);
    EXPECT_EQ(line->Available(), 4u) << "held at the caller's end while RTS is low";
    Out(UartMcr, McrDtr | McrRts | McrOut2);
    CallerArrives("");
    std::string got;
    while (In(UartLsr) & LsrDr) got += char(In(UartRbr));
    EXPECT_EQ(got, "abcdef");
    EXPECT_EQ(BoardUart(0)->OverrunCount(), 0u);
}

TEST_F(UartTest, PacedReceiveOverrunsAsTheWireWould) {
    Build(UartModel::U16450, true);
    Divisor(12);      // about 1.04 ms a character
    Advance(5 * Ms);  // the wire has been idle
    Caller("abc");
    InterruptPoint();
    EXPECT_EQ(line->Available(), 2u) << "one byte a character time";
    EXPECT_EQ(In(UartLsr) & LsrOe, 0);
    Advance(1500000);  // the second byte completes while RBR still holds the first
    EXPECT_EQ(line->Available(), 1u);
    EXPECT_EQ(In(UartLsr) & (LsrOe | LsrDr), LsrOe | LsrDr);
    EXPECT_EQ(In(UartLsr) & LsrOe, 0) << "cleared by the read";
    EXPECT_EQ(In(UartRbr), 'a') << "the byte in RBR survives";
    Advance(1 * Ms);
    EXPECT_EQ(In(UartRbr), 'c');

    Build(UartModel::U16550A, true);
    Divisor(12);
    Out(UartFcr, 0x01);
    Caller(std::string(17, 'z'));
    Advance(30 * Ms);
    EXPECT_EQ(In(UartLsr) & LsrOe, LsrOe) << "the 17th byte found the FIFO full";
    int n = 0;
    while (In(UartLsr) & LsrDr) {
        In(UartRbr);
        ++n;
    }
    EXPECT_EQ(n, 16);
}

TEST_F(UartTest, LoopbackFeedsTheReceiverAndMirrorsOutputs) {
    Out(UartMcr, McrLoop | McrDtr | McrOut2);
    EXPECT_EQ(In(UartMsr) & 0xF0, MsrDsr | MsrDcd);
    Out(UartThr, 0x55);
    EXPECT_EQ(In(UartLsr) & LsrDr, LsrDr);
    EXPECT_EQ(In(UartRbr), 0x55);
    EXPECT_EQ(line->PeekSent(), "") << "nothing reaches the wire in loopback";
    EXPECT_FALSE(line->Dtr()) << "outputs are disconnected in loopback";
    Out(UartMcr, McrDtr | McrRts);
    EXPECT_TRUE(line->Dtr());
    EXPECT_TRUE(line->Rts());
}

TEST_F(UartTest, CarrierChangesShowAsDeltas) {
    Out(UartIer, IerModemStatus);
    Out(UartMcr, McrOut2);
    EXPECT_EQ(In(UartMsr), MsrDcd | MsrDsr | MsrCts);
    line->DropCarrier();
    InterruptPoint();
    EXPECT_TRUE(Irq());
    EXPECT_EQ(In(UartMsr), MsrDdcd | MsrDdsr | MsrDcts);
    EXPECT_EQ(In(UartMsr), 0) << "deltas clear on read";
    EXPECT_FALSE(Irq());
}

TEST_F(UartTest, RandomRegisterWritesBreakNothing) {
    std::mt19937 rng(1234);
    for (UartModel m :
         {UartModel::U8250, UartModel::U16450, UartModel::U16550, UartModel::U16550A}) {
        Build(m);
        for (int i = 0; i < 3000; ++i) {
            uint16_t reg = uint16_t(rng() % 8);
            if (rng() % 3 == 0) Caller(std::string(1, char(rng())));
            if (rng() % 2)
                Out(reg, uint8_t(rng()));
            else
                In(reg);
            if (rng() % 50 == 0) Advance(int64_t(rng() % 5000000));
            uint8_t iir = In(UartIir);
            ASSERT_EQ(iir & 0x30, 0);
        }
    }
}

}  // namespace
