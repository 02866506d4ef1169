// The 8259 pair through its ports: masks, priorities, in-service blocking, the cascade, EOI,
// OCW3 reads, re-initialisation and edge triggering.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/pic.h"

namespace {

using namespace pc;

// Drives the interrupt controller model through port writes and line changes, then reads back the
// pending vector, the in-service bits and the port registers. SetUp gives each test a reset CPU, a
// virtual clock and an empty order list. Tests that start with Cli() step through request,
// acknowledge and EOI by hand. The cascade test leaves interrupts enabled, so installed handlers
// run and append their vector to order.
std::vector<int> order;
// The vector is a template argument because a handler receives only the registers; each
// instantiation is a separate function that SetIntVec can take.
template <int V>
void Record(Registers&) {
    order.push_back(V);
}

class PicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCpu();
        ClockStart(ClockConfig{ClockMode::Virtual, 1.0, 0, 10000});
        order.clear();
    }
};

TEST_F(PicTest, MaskedLinesWaitAndLowerNumbersWin) {
    Cli();
    OutPort(0x21, 0x08);  // IRQ 3 masked
    SetIrqLine(4, true);
    SetIrqLine(3, true);
    // Vector is base 0x08 plus the line: IRQ 4 gives 0x0C. IRQ 3 would win, but mask bit 3 holds
    // it back.
    EXPECT_EQ(PicPendingVector(), 0x0C);
    OutPort(0x21, 0x00);
    // The masked request was kept, so clearing the mask brings it out without a new edge.
    EXPECT_EQ(PicPendingVector(), 0x0B);
    EXPECT_EQ(InPort(0x21), 0x00);
}

TEST_F(PicTest, InServiceBlocksItselfAndLowerButNotHigher) {
    Cli();
    SetIrqLine(4, true);
    EXPECT_EQ(PicAcknowledge(), 0x0C);
    SetIrqLine(5, true);
    EXPECT_EQ(PicPendingVector(), -1) << "IRQ 5 is below IRQ 4 in service";
    SetIrqLine(3, true);
    EXPECT_EQ(PicPendingVector(), 0x0B) << "IRQ 3 nests";
    EXPECT_EQ(PicAcknowledge(), 0x0B);
    EXPECT_EQ(PicIsr(0), 0x18);
    OutPort(0x20, 0x20);  // non-specific EOI ends the highest: IRQ 3
    EXPECT_EQ(PicIsr(0), 0x10);
    // IRQ 4 is still in service (bit 4, 0x10), so the waiting IRQ 5 stays blocked until the second
    // EOI.
    EXPECT_EQ(PicPendingVector(), -1);
    OutPort(0x20, 0x20);
    EXPECT_EQ(PicPendingVector(), 0x0D);
}

TEST_F(PicTest, Ocw3SelectsIrrOrIsr) {
    Cli();
    SetIrqLine(6, true);
    SetIrqLine(7, true);
    PicAcknowledge();
    OutPort(0x20, 0x0A);
    EXPECT_EQ(InPort(0x20), 0x80);
    OutPort(0x20, 0x0B);
    EXPECT_EQ(InPort(0x20), 0x40);
    OutPort(0x20, 0x66);  // specific EOI for line 6
    EXPECT_EQ(InPort(0x20), 0x00);
}

TEST_F(PicTest, SlaveLinesCascadeThroughIrq2AndNeedBothEois) {
    SetIntVec(0x72, Record<0x72>);
    SetIntVec(0x0B, Record<0x0B>);
    // IRQ 10 is slave input 2, so 0xFB clears mask bit 2 and the vector is 0x70 + 2 = 0x72.
    OutPort(0xA1, 0xFB);  // only IRQ 10 open on the slave
    SetIrqLine(10, true);
    InterruptPoint();
    EXPECT_EQ(order, std::vector<int>{0x72});
    EXPECT_EQ(PicIsr(0), 0x04);
    EXPECT_EQ(PicIsr(1), 0x04);
    SetIrqLine(3, true);
    InterruptPoint();
    EXPECT_EQ(order.size(), 1u) << "IRQ 3 is below the cascade in service";
    // The slave's EOI leaves master bit 2 set; only the master's EOI lets IRQ 3 in. No
    // InterruptPoint call follows, so the port write itself must lead to the delivery.
    OutPort(0xA0, 0x20);
    OutPort(0x20, 0x20);
    EXPECT_EQ(order, (std::vector<int>{0x72, 0x0B}));
    // Record sends no EOI, so IRQ 3 is still in service, but cascade input 2 outranks it: only the
    // mask holds IRQ 10 back.
    OutPort(0x21, 0x04);
    SetIrqLine(10, false);
    SetIrqLine(10, true);
    InterruptPoint();
    EXPECT_EQ(order.size(), 2u) << "masking IRQ 2 masks the whole slave";
}

TEST_F(PicTest, InitialisationSequenceMovesTheVectorBase) {
    Cli();
    OutPort(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
    OutPort(0x21, 0x50);  // ICW2
    OutPort(0x21, 0x04);  // ICW3
    OutPort(0x21, 0x01);  // ICW4
    EXPECT_EQ(InPort(0x21), 0x00) << "initialisation clears the mask";
    OutPort(0x21, 0xFE);
    EXPECT_EQ(InPort(0x21), 0xFE) << "writes after ICW4 are masks again";
    SetIrqLine(0, true);
    EXPECT_EQ(PicPendingVector(), 0x50);
}

TEST_F(PicTest, EdgeTriggeredLineNeedsANewEdge) {
    Cli();
    SetIrqLine(4, true);
    EXPECT_EQ(PicAcknowledge(), 0x0C);
    OutPort(0x20, 0x20);
    EXPECT_EQ(PicPendingVector(), -1) << "the line stayed high: no new request";
    SetIrqLine(4, false);
    SetIrqLine(4, true);
    EXPECT_EQ(PicPendingVector(), 0x0C);
    SetIrqLine(4, false);
    EXPECT_EQ(PicPendingVector(), -1) << "withdrawn before it was acknowledged";
}

}  // namespace
