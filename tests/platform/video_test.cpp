// INT 10h and the adapter state the local screen relies on.
#include <gtest/gtest.h>

#include "platform/machine/bios.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/video.h"

namespace {

using namespace pc;

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCpu();
        ClockStart(ClockConfig{ClockMode::Virtual, 1.0, 0, 10000});
        InitVideo(false);
    }
    // Issues INT 10h with the given registers and returns them as the BIOS left them, so one
    // helper serves both the calls that set something and those that report.
    Registers Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        Registers r;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        Intr(0x10, r);
        return r;
    }
};

TEST_F(VideoTest, CursorShapeAndVisibility) {
    EXPECT_EQ(Call(0x0300).cx, 0x0607);
    struct Case {
        uint16_t shape;
        bool visible;
    } cases[] = {{0x0607, true}, {0xFFFF, false}, {0x2000, false}, {0x2607, false}, {0x000D, true}};
    // Bit 5 of the start line in CH hides the cursor: 0x26 in 0x2607 has it, 0x06 in 0x0607 does
    // not. The shape must read back unchanged even when hidden.
    for (const Case& c : cases) {
        Call(0x0100, 0, c.shape);
        EXPECT_EQ(MemW(0x40, 0x60), c.shape);
        EXPECT_EQ(Call(0x0300).cx, c.shape);
        EXPECT_EQ(CursorVisible(), c.visible) << std::hex << c.shape;
    }
}

TEST_F(VideoTest, CursorPositionLivesInTheDataArea) {
    Call(0x0200, 0, 0, 0x1742);  // row 23, column 66
    EXPECT_EQ(Mem(0x40, 0x50), 0x42);
    EXPECT_EQ(Mem(0x40, 0x51), 0x17);
    EXPECT_EQ(Call(0x0300).dx, 0x1742);
    EXPECT_EQ(CursorRow(), 23);
    EXPECT_EQ(CursorColumn(), 66);
}

TEST_F(VideoTest, SetModeClearsAndReportsTheMode) {
    VideoMemory()[0] = 'X';
    VideoMemory()[1] = 0x4F;
    Call(0x0200, 0, 0, 0x0505);
    Call(0x0003);
    EXPECT_EQ(VideoMemory()[0], ' ');
    EXPECT_EQ(VideoMemory()[1], 0x07);
    EXPECT_EQ(Call(0x0300).dx, 0);
    Registers r = Call(0x0F00);
    EXPECT_EQ(r.al(), 3);
    EXPECT_EQ(r.ah(), 80);
    VideoMemory()[0] = 'Y';
    // 0x83 is mode 3 with bit 7 set.
    Call(0x0083);
    EXPECT_EQ(VideoMemory()[0], 'Y') << "bit 7 keeps video memory";
}

TEST_F(VideoTest, BorderColourSetAndRead) {
    EXPECT_EQ(Call(0x1008).bh(), 0);
    // The colour travels in BH, so 0x0500 sets border colour 5.
    Call(0x1001, 0x0500);
    EXPECT_EQ(Call(0x1008).bh(), 5);
    EXPECT_EQ(BorderColour(), 5);
}

TEST_F(VideoTest, TeletypeWrapsAndScrollsAtTheBottom) {
    // 0x184F is row 24, column 79. Writing 'A' there wraps and scrolls within the same call, so
    // 'A' ends up in row 23 and the cursor at 0x1800.
    Call(0x0200, 0, 0, 0x184F);   // last cell of the screen
    VideoMemory()[80 * 2] = 'K';  // row 1, will move to row 0
    Call(0x0E41);
    EXPECT_EQ(VideoMemory()[(24 * 80 + 79) * 2], ' ') << "row 24 scrolled up, blank";
    EXPECT_EQ(VideoMemory()[(23 * 80 + 79) * 2], 'A');
    EXPECT_EQ(VideoMemory()[0], 'K');
    EXPECT_EQ(Call(0x0300).dx, 0x1800);
    // A carriage return in column 0 moves nothing, so 'B' goes to the start of row 24.
    Call(0x0E0D);
    Call(0x0E42);
    EXPECT_EQ(VideoMemory()[24 * 80 * 2], 'B');
}

TEST_F(VideoTest, MonochromeAdapterUsesSegmentB000) {
    // Replaces the colour adapter that SetUp installed.
    InitVideo(true);
    EXPECT_EQ(VideoSegment(), 0xB000);
    EXPECT_EQ(VideoMemory(), RealPtr(0xB000, 0));
    EXPECT_EQ(Call(0x0F00).al(), 7);
    EXPECT_EQ(Call(0x0300).cx, 0x0B0C);
}

}  // namespace
