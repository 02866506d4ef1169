// The runtime's text console on a booted machine with the virtual clock: window, cursor,
// attribute, output through the text device, keys, delay and Ctrl-Break.
#include "platform/runtime/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/runtime/exit.h"
#include "tests/platform/headless_boot.h"

namespace {

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platformtest::BootInForce(platformtest::HeadlessVirtual(10)));
        rt::exitProc = nullptr;
        rt::SetFinalExit(rt::ThrowOnExit);
        rt::StartConsole();
        rt::textAttr = 0x07;
        rt::ClrScr();
    }

    static std::string Row(int y) {
        std::string s;
        for (int x = 0; x < 80; ++x) s += char(pc::Mem(0xB800, uint16_t(((y - 1) * 80 + x) * 2)));
        return s;
    }
    static uint8_t Attr(int x, int y) {
        return pc::Mem(0xB800, uint16_t(((y - 1) * 80 + (x - 1)) * 2 + 1));
    }
    static void FillScreen(char c) {
        for (int i = 0; i < 2000; ++i)
            pc::SetMemW(0xB800, uint16_t(i * 2), uint16_t(0x1E00 | uint8_t(c)));
    }
    // The BIOS cursor, 1-based screen coordinates.
    static std::pair<int, int> BiosCursor() {
        return {pc::Mem(0x40, 0x50) + 1, pc::Mem(0x40, 0x51) + 1};
    }
};

TEST_F(Console, StartTakesTheAttributeUnderTheCursor) {
    pc::SetMemW(0xB800, uint16_t((2 * 80 + 4) * 2), 0x4E41);  // 'A' yellow on red at (5, 3)
    rt::GotoXY(5, 3);
    rt::StartConsole();
    EXPECT_EQ(int(rt::textAttr), 0x4E);
    EXPECT_TRUE(rt::checkBreak);
    EXPECT_TRUE(rt::directVideo);
    EXPECT_EQ(rt::lastMode, 3);
    EXPECT_EQ(rt::WindowRight(), 80);
    EXPECT_EQ(rt::WindowBottom(), 25);
}

// The drawing tests run twice: writing video memory directly and through the BIOS.
class ConsoleDrawing : public Console, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Console::SetUp();
        rt::directVideo = GetParam();
    }
};
INSTANTIATE_TEST_SUITE_P(Video, ConsoleDrawing, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Bios"; });

TEST_F(Console, WindowPositionsAreRelativeAndOutsideIsIgnored) {
    rt::Window(11, 6, 40, 15);
    EXPECT_EQ(rt::WhereX(), 1);
    EXPECT_EQ(rt::WhereY(), 1);
    EXPECT_EQ(BiosCursor(), std::make_pair(11, 6));
    rt::GotoXY(30, 10);
    EXPECT_EQ(BiosCursor(), std::make_pair(40, 15));
    rt::GotoXY(31, 1);  // one past the right edge
    rt::GotoXY(1, 11);  // one below the bottom
    rt::GotoXY(0, 5);
    EXPECT_EQ(rt::WhereX(), 30);
    EXPECT_EQ(rt::WhereY(), 10);
    // An invalid window is ignored.
    rt::Window(5, 5, 4, 10);
    rt::Window(1, 1, 81, 25);
    EXPECT_EQ(rt::WindowLeft(), 11);
    EXPECT_EQ(rt::WindowBottom(), 15);
}

TEST_P(ConsoleDrawing, ClearScreenAndClearToEndOfLineStayInTheWindow) {
    FillScreen('X');
    rt::Window(11, 6, 40, 15);
    rt::textAttr = 0x1F;
    rt::ClrScr();
    EXPECT_EQ(Row(6).substr(9, 32), "X" + std::string(30, ' ') + "X");
    EXPECT_EQ(Attr(11, 6), 0x1F);
    EXPECT_EQ(Row(5), std::string(80, 'X'));
    EXPECT_EQ(Row(16), std::string(80, 'X'));
    rt::Window(1, 1, 80, 25);
    FillScreen('X');
    rt::Window(11, 6, 40, 15);
    rt::GotoXY(26, 3);
    rt::ClrEol();
    EXPECT_EQ(Row(8).substr(34, 8), "X     XX");
    EXPECT_EQ(rt::WhereX(), 26);
}

TEST_P(ConsoleDrawing, TextDeviceControlCharacters) {
    rt::Write("hello\rJ\bK");
    EXPECT_EQ(Row(1).substr(0, 6), "Kello ");
    rt::Write("\b\b");  // at the left edge backspace stops
    EXPECT_EQ(rt::WhereX(), 1);
    rt::GotoXY(4, 1);
    rt::Write("\nz");  // LF keeps the column
    EXPECT_EQ(Row(2).substr(0, 5), "   z ");
    rt::WriteLn("ab");
    EXPECT_EQ(rt::WhereX(), 1);
    EXPECT_EQ(rt::WhereY(), 3);
    rt::Write(std::string_view("\x01\x1b\xdb", 3));  // other control bytes are glyphs
    EXPECT_EQ(Row(3).substr(0, 3), std::string("\x01\x1b\xdb"));
}

TEST_P(ConsoleDrawing, WrapAndScrollInsideTheWindow) {
    FillScreen('X');
    rt::Window(11, 6, 20, 8);
    rt::textAttr = 0x2A;
    rt::ClrScr();
    rt::Write("0123456789abcdefghij");  // two full rows, cursor wraps onto row 3
    rt::Write("KLMNOPQRST!");           // third row, then wrap at the bottom scrolls
    EXPECT_EQ(Row(6).substr(10, 10), "abcdefghij");
    EXPECT_EQ(Row(7).substr(10, 10), "KLMNOPQRST");
    EXPECT_EQ(Row(8).substr(10, 10), "!         ");
    EXPECT_EQ(Attr(12, 8), 0x2A);
    EXPECT_EQ(Row(8).substr(8, 2), "XX");
    EXPECT_EQ(Row(8).substr(20, 2), "XX");
    EXPECT_EQ(Row(9), std::string(80, 'X'));
    EXPECT_EQ(Row(5), std::string(80, 'X'));
    EXPECT_EQ(rt::WhereX(), 2);
    EXPECT_EQ(rt::WhereY(), 3);
}

// What a program can see of the console after a write call: the screen, the cursor in the
// BIOS data area, as INT 10h 03h reports it and as WhereX/WhereY do.
struct ConsoleView {
    std::string cells;
    int biosX, biosY, int10X, int10Y, whereX, whereY, windowLeft, windowTop;
    bool operator==(const ConsoleView&) const = default;
};

ConsoleView Look() {
    ConsoleView v;
    v.cells.assign(reinterpret_cast<const char*>(pc::RealPtr(0xB800, 0)), 4000);
    v.biosX = pc::Mem(0x40, 0x50);
    v.biosY = pc::Mem(0x40, 0x51);
    pc::Registers r;
    r.ah(0x03);
    r.bh(0);
    pc::Intr(0x10, r);
    v.int10X = r.dl();
    v.int10Y = r.dh();
    v.whereX = rt::WhereX();
    v.whereY = rt::WhereY();
    v.windowLeft = rt::WindowLeft();
    v.windowTop = rt::WindowTop();
    return v;
}

// One step of a script: a window, a move or a write, in either order of the fields.
struct Step {
    int wx1, wy1, wx2, wy2;  // window when wx1 > 0
    int gx, gy;              // GotoXY when gx > 0
    uint8_t attr;
    const char* text;
};

// Plain characters one call at a time (as the local screen writes them), wraps at the window's
// edge and at its bottom right corner, CR/LF/BS, a bell in the middle of a string, a cursor
// moved between writes by someone else through the BIOS.
constexpr Step Script[] = {
    {0, 0, 0, 0, 0, 0, 0x1E, "a"},
    {0, 0, 0, 0, 0, 0, 0x1E, "b"},
    {0, 0, 0, 0, 0, 0, 0x4F, "cd\r\nef\b\bg"},
    {11, 6, 20, 8, 0, 0, 0x2A, "0123456789abcdefghijKLMNOPQRST"},
    {0, 0, 0, 0, 0, 0, 0x2A, "!"},
    {0, 0, 0, 0, 10, 3, 0x71, "Z"},
    {0, 0, 0, 0, 0, 0, 0x71, "\n\n\nq\a r\b\bs"},
    {0, 0, 0, 0, 9, 1, 0x13, "\r"},
    {1, 1, 80, 25, 80, 25, 0x07, "y"},
    {0, 0, 0, 0, 0, 0, 0x07, "end"},
};

std::vector<ConsoleView> RunScript(bool direct) {
    rt::directVideo = direct;
    rt::Window(1, 1, 80, 25);
    rt::textAttr = 0x07;
    rt::ClrScr();
    std::vector<ConsoleView> views;
    for (const Step& s : Script) {
        if (s.wx1 > 0) rt::Window(s.wx1, s.wy1, s.wx2, s.wy2);
        if (s.gx > 0) rt::GotoXY(s.gx, s.gy);
        rt::textAttr = s.attr;
        rt::Write(s.text);
        views.push_back(Look());
    }
    // Someone else moves the cursor through the BIOS (into the window, row 2 column 14): the
    // next write starts there.
    pc::Registers r;
    r.ah(0x02);
    r.bh(0);
    r.dh(1);
    r.dl(13);
    pc::Intr(0x10, r);
    rt::Write("moved");
    views.push_back(Look());
    return views;
}

TEST_F(Console, DirectAndBiosWritesLeaveTheSameScreenAndCursorAfterEveryCall) {
    const auto bios = RunScript(false);
    const auto direct = RunScript(true);
    ASSERT_EQ(bios.size(), direct.size());
    for (size_t i = 0; i < bios.size(); ++i) {
        const ConsoleView& v = direct[i];
        EXPECT_TRUE(bios[i] == v) << "after call " << i;
        // Every reader sees the position the call left.
        EXPECT_EQ(v.int10X, v.biosX) << i;
        EXPECT_EQ(v.int10Y, v.biosY) << i;
        EXPECT_EQ(v.whereX, v.biosX - v.windowLeft + 2) << i;
        EXPECT_EQ(v.whereY, v.biosY - v.windowTop + 2) << i;
    }
    // Spot checks that the script did what it says: the wrap at the screen's bottom right
    // scrolled, the bell's string carried on, the moved cursor was honoured.
    const std::string& last = direct.back().cells;
    EXPECT_EQ(last[(1 * 80 + 13) * 2], 'm');
    EXPECT_EQ(last[(23 * 80 + 79) * 2], 'y');
    // clang-format off
    EXPECT_EQ(last.substr(24 * 160, 6), std::string("e\x07" "n\x07" "d\x07"));
    // clang-format on
    EXPECT_EQ(direct.back().biosX, 18);
    EXPECT_EQ(direct.back().biosY, 1);
}

// Without direct video the cells are drawn by whoever owns INT 10h; with it, in video memory.
pc::FarPtr savedVideo;
void StarringVideo(pc::Registers& r) {
    if (r.ah() == 0x09) r.al('*');
    pc::CallHandler(savedVideo, r);
}

TEST_F(Console, OnlyTheBiosPathDrawsThroughTheVideoInterrupt) {
    savedVideo = pc::GetIntVec(0x10);
    pc::SetIntVec(0x10, StarringVideo);
    for (bool direct : {false, true}) {
        rt::directVideo = direct;
        rt::GotoXY(1, 1);
        rt::Write("ab");
        EXPECT_EQ(Row(1).substr(0, 3), direct ? "ab " : "** ") << direct;
        EXPECT_EQ(BiosCursor(), std::make_pair(3, 1)) << direct;
    }
    pc::SetIntVec(0x10, savedVideo);
}

struct ColourCase {
    uint8_t start;
    bool foreground;
    uint8_t value;
    uint8_t attr;
};

TEST_F(Console, TextColorAndBackground) {
    const ColourCase cases[] = {
        {0x17, true, 14, 0x1E}, {0x17, true, 16 + 4, 0x94}, {0x97, true, 3, 0x13},
        {0x17, true, 31, 0x9F}, {0x9F, false, 9, 0x9F},     {0x0F, false, 6, 0x6F},
        {0x7F, false, 0, 0x0F}, {0x80, false, 7, 0xF0},
    };
    for (const auto& c : cases) {
        rt::textAttr = c.start;
        if (c.foreground)
            rt::TextColor(c.value);
        else
            rt::TextBackground(c.value);
        EXPECT_EQ(int(rt::textAttr), int(c.attr))
            << int(c.start) << (c.foreground ? " fg " : " bg ") << int(c.value);
    }
}

TEST_F(Console, ExtendedKeysComeAsZeroThenScanCode) {
    EXPECT_FALSE(rt::KeyPressed());
    pc::PushKey(0x3B00);  // F1
    pc::PushKey(0x1E61);  // a
    EXPECT_TRUE(rt::KeyPressed());
    EXPECT_EQ(rt::ReadKey(), 0);
    EXPECT_TRUE(rt::KeyPressed());
    EXPECT_EQ(rt::ReadKey(), 0x3B);
    EXPECT_EQ(rt::ReadKey(), 'a');
    EXPECT_FALSE(rt::KeyPressed());
}

TEST_F(Console, ReadLnEditsAndEchoes) {
    for (uint16_t k : {0x1E61, 0x3062, 0x0E08, 0x2E63, 0x4800, 0x011B, 0x1C0D}) pc::PushKey(k);
    // a, b, backspace, c, Up (ignored), Esc (ignored), Enter
    EXPECT_EQ(rt::ReadLn(), "ac");
    EXPECT_EQ(Row(1).substr(0, 3), "ac ");
    EXPECT_EQ(rt::WhereY(), 2);
    EXPECT_EQ(rt::WhereX(), 1);
}

TEST_F(Console, DelaySleepsOnTheMachineClock) {
    int64_t t0 = pc::ClockNowNs();
    rt::Delay(0);
    EXPECT_EQ(pc::ClockNowNs(), t0);
    rt::Delay(250);
    int64_t t1 = pc::ClockNowNs();
    EXPECT_GE(t1 - t0, 250LL * 1000000);
    EXPECT_LT(t1 - t0, 251LL * 1000000);  // the virtual clock stops at the deadline
}

TEST_F(Console, SoundProgramsTheTimerAndNoSoundSilences) {
    rt::Sound(220);
    EXPECT_EQ(rt::soundFrequency, 220);
    rt::NoSound();
    EXPECT_EQ(rt::soundFrequency, 0);
}

int chainRuns = 0;
rt::ExitProc chainSaved = nullptr;
void ChainExit() {
    rt::exitProc = chainSaved;
    ++chainRuns;
}

TEST_F(Console, CtrlBreakEndsWith255AtTheNextWriteAndRunsTheChain) {
    chainRuns = 0;
    chainSaved = rt::exitProc;
    rt::exitProc = ChainExit;
    pc::PushKey(0x1E61);
    pc::Sti();
    pc::RaiseCtrlBreak();
    pc::InterruptPoint();
    ASSERT_TRUE(rt::breakFlag);
    int code = -1;
    try {
        rt::Write("x");
    } catch (const rt::ProgramEnded& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 255);
    EXPECT_EQ(chainRuns, 1);
    EXPECT_EQ(Row(1).substr(0, 3), "^C ");  // the pending write never happened
    EXPECT_EQ(rt::WhereY(), 2);
    EXPECT_FALSE(pc::KeyAvailable());
    EXPECT_FALSE(rt::breakFlag);
}

TEST_F(Console, CtrlBreakWhileWaitingForAKey) {
    pc::Sti();
    pc::RaiseCtrlBreak();
    int code = -1;
    try {
        rt::ReadKey();
    } catch (const rt::ProgramEnded& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 255);
    EXPECT_EQ(Row(1).substr(0, 2), "^C");
}

TEST_F(Console, CtrlBreakIgnoredWithCheckBreakOff) {
    rt::checkBreak = false;
    pc::Sti();
    pc::RaiseCtrlBreak();
    pc::InterruptPoint();
    rt::Write("ok");
    EXPECT_EQ(Row(1).substr(0, 2), "ok");
    rt::checkBreak = true;
    rt::breakFlag = false;
}

}  // namespace
