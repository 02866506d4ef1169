// The local screen: scripted bytes into the ANSI emulator, then rows, attributes and the cursor
// read back from video memory; direct cells, cursor shape and border through the BIOS.
#include "support/localscreen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "port/port.h"
#include "tests/platform/headless_boot.h"

namespace {

// Feeds scripted bytes through support::LocalPutChar and checks what they did to the cells at
// segment B800h, the console cursor and rt::textAttr. The fixture boots a headless machine for a
// test, installs the hooks defined here and resets the counters they share, so a test reads only
// its own clears, bells and replies. Table-driven tests reset the emulator between cases, because
// its state lives outside the fixture. Later tests leave the emulator aside and use the direct
// cell, cursor shape and border calls; the last one boots its own machine, once per adapter.
int clears = 0;
int bells = 0;
std::string replies;
int failAfter = -1;  // reply sender: report an error after this many characters (-1: never)

// Counts the call and still clears the screen, so a test can check both that the hook ran and that
// the text is gone.
void CountClear() {
    ++clears;
    rt::ClrScr();
}
void CountBell() { ++bells; }

// The character is stored before the limit is checked, so the one that raises the error is still
// in replies: with failAfter = 2, ESC passes, then '[' makes the size 2 and sets asyncStatus.
void CaptureReply(comm::CommPort*, uint8_t c) {
    replies += char(c);
    if (failAfter >= 0 && int(replies.size()) >= failAfter) comm::asyncStatus = 12921;
}

void BootMachine(host::Adapter adapter = host::Adapter::Color) {
    host::Settings s = platformtest::HeadlessVirtual(12);
    s.adapter = adapter;
    ASSERT_TRUE(platformtest::BootInForce(s));
}

class LocalScreen : public ::testing::Test {
protected:
    // Its address serves as the report port where a test needs one. It goes away with the fixture,
    // so SetUp sets reportPort back to null before the next test.
    comm::CommPort port{};

    // The machine must be up before the console starts and the video segment is chosen. Attribute
    // and window are set ahead of ClrScr, so the blank screen has the attribute and size the tests
    // count on.
    void SetUp() override {
        BootMachine();
        rt::StartConsole();
        support::ChooseVideoSegment();
        support::ResetLocalEmulator();
        support::clearScreenHook = CountClear;
        support::bellHook = CountBell;
        support::reportPort = nullptr;
        comm::replySender = CaptureReply;
        clears = bells = 0;
        replies.clear();
        failAfter = -1;
        rt::textAttr = 0x07;
        rt::Window(1, 1, 80, 25);
        rt::ClrScr();
    }

    // The emulator keeps its place in a sequence between bytes, so a script may be split over
    // several calls. A literal ends at its first NUL, so byte 0 cannot be fed this way.
    static void Feed(std::string_view bytes) {
        for (char c : bytes) support::LocalPutChar(c);
    }
    // Row y (1-based) of the screen, trailing blanks kept.
    static std::string Row(int y) {
        std::string s;
        // A cell is two bytes, character first, attribute second. Column 5 of row 3 is at (2 * 80
        // + 4) * 2 = 328. The index into the result is 0-based: Row(3)[4] is column 5.
        for (int x = 0; x < 80; ++x) s += char(pc::Mem(0xB800, uint16_t(((y - 1) * 80 + x) * 2)));
        return s;
    }
    static std::string RowStart(int y, size_t n) { return Row(y).substr(0, n); }
    // Takes the column first, both values 1-based. Attr(5, 3) reads byte 329, just after the
    // character at 328.
    static uint8_t Attr(int x, int y) {
        return pc::Mem(0xB800, uint16_t(((y - 1) * 80 + (x - 1)) * 2 + 1));
    }
    // Every cell of the screen filled with 'X' in attribute 1Eh.
    static void FillScreen() {
        // Writes straight to memory, past the console: cursor, textAttr and window stay as they
        // are, and row 25 is filled even when the window ends at row 24.
        for (int i = 0; i < 2000; ++i) pc::SetMemW(0xB800, uint16_t(i * 2), 0x1E00 | 'X');
    }
};

// ---- Cursor movement -----------------------------------------------------------------------

struct MoveCase {
    const char* name;
    int startX, startY;
    const char* bytes;
    // Column, then row, the reverse of the order in the sequence: "\x1b[5;10H" expects 10, 5.
    int x, y;
};

// The edges differ by direction. Up and left are held at 1, so 4 - 9 gives row 1; down and right
// past the window are dropped whole, so 78 + 5 = 83 leaves column 78.
TEST_F(LocalScreen, CursorMovesFollowTheSequence) {
    const MoveCase cases[] = {
        {"home without parameters", 30, 10, "\x1b[H", 1, 1},
        {"row before column", 1, 1, "\x1b[5;10H", 10, 5},
        {"f is the same as H", 1, 1, "\x1b[7;3f", 3, 7},
        {"empty first parameter", 20, 20, "\x1b[;5H", 5, 1},
        {"two semicolons count as one", 1, 1, "\x1b[4;;9H", 9, 4},
        {"zero row raised to 1", 9, 9, "\x1b[0;0H", 1, 1},
        {"up", 10, 10, "\x1b[3A", 10, 7},
        {"up by zero is up by one", 10, 10, "\x1b[0A", 10, 9},
        {"up past the top stops at row 1", 10, 4, "\x1b[9A", 10, 1},
        {"down", 10, 10, "\x1b[2B", 10, 12},
        {"down out of the window is ignored", 10, 10, "\x1b[40B", 10, 10},
        {"right", 10, 10, "\x1b[5C", 15, 10},
        {"right beyond column 80 is ignored", 78, 10, "\x1b[5C", 78, 10},
        {"left past column 1 stops there", 3, 10, "\x1b[10D", 1, 10},
        {"left without parameter", 3, 10, "\x1b[D", 2, 10},
        {"save and restore", 12, 6, "\x1b[s\x1b[20;40H\x1b[u", 12, 6},
        {"private markers ignored", 5, 5, "\x1b[?7;2H", 2, 7},
        {"h and l do nothing", 5, 5, "\x1b[?25h\x1b[?25l", 5, 5},
    };
    for (const auto& c : cases) {
        support::ResetLocalEmulator();
        rt::GotoXY(c.startX, c.startY);
        Feed(c.bytes);
        EXPECT_EQ(rt::WhereX(), c.x) << c.name;
        EXPECT_EQ(rt::WhereY(), c.y) << c.name;
        EXPECT_FALSE(support::LocalInSequence()) << c.name;
        // A sequence taken for text would leave characters behind; the start of the row where the
        // cursor ended must still be blank.
        EXPECT_EQ(RowStart(c.y, 10).find_first_not_of(' '), std::string::npos) << c.name;
    }
}

TEST_F(LocalScreen, PositionsAreRelativeToTheConsoleWindow) {
    rt::Window(1, 1, 80, 24);
    Feed("\x1b[25;1H");  // row 25 is outside the window: ignored
    EXPECT_EQ(rt::WhereY(), 1);
    rt::Window(11, 6, 40, 15);
    Feed("\x1b[2;3HA");
    // Row 2, column 3 of a window whose corner is (11, 6) is screen row 6 + 2 - 1 = 7 and column
    // 11 + 3 - 1 = 13, which is index 12.
    EXPECT_EQ(Row(7)[12], 'A');
}

// ---- Rendition -----------------------------------------------------------------------------

struct SgrCase {
    const char* name;
    uint8_t start;
    const char* bytes;
    // Low four bits are the foreground (8 is bright), the next three the background, the top bit
    // blink. ANSI numbers its colours differently: red 31 becomes 4 here, blue 44 becomes
    // background 1.
    uint8_t attr;
};

// Reverse swaps the colours on show but not the ones later codes work on: 07h shows as 70h, red
// then shows as 40h, and code 27 brings out 04h. Brightness stays with the foreground and blink is
// dropped, so 9Fh turns into 79h.
TEST_F(LocalScreen, SelectGraphicRendition) {
    const SgrCase cases[] = {
        {"bold yellow keeps the background", 0x10, "\x1b[1;33m", 0x1E},
        {"no parameter resets to grey on black", 0x5E, "\x1b[m", 0x07},
        {"zero resets", 0x5E, "\x1b[0m", 0x07},
        {"background", 0x07, "\x1b[44m", 0x17},
        {"colour table: red, green, blue, cyan", 0x00, "\x1b[31m\x1b[42m", 0x24},
        {"magenta on cyan", 0x00, "\x1b[35;46m", 0x35},
        {"reverse", 0x07, "\x1b[7m", 0x70},
        {"reverse then red shows reversed", 0x07, "\x1b[7m\x1b[31m", 0x40},
        {"reverse undone", 0x07, "\x1b[7m\x1b[31m\x1b[27m", 0x04},
        {"reverse never blinks", 0x9F, "\x1b[7m", 0x79},
        {"blink", 0x07, "\x1b[5m", 0x87},
        {"underline counts as bold", 0x07, "\x1b[4m", 0x0F},
        {"concealed is black on black", 0x1F, "\x1b[8m", 0x00},
        {"bold stays through a colour change", 0x07, "\x1b[1m\x1b[32m", 0x0A},
        {"unknown value changes nothing", 0x1E, "\x1b[99m", 0x1E},
        {"a later absent parameter counts as 1", 0x07, "\x1b[0;m", 0x0F},
    };
    for (const auto& c : cases) {
        support::ResetLocalEmulator();
        // Set after the reset, so the case starts from this attribute whatever the reset leaves
        // there.
        rt::textAttr = c.start;
        Feed(c.bytes);
        EXPECT_EQ(int(rt::textAttr), int(c.attr)) << c.name;
    }
}

TEST_F(LocalScreen, TextIsDrawnInTheCurrentAttribute) {
    Feed("\x1b[1;31;44mHi\x1b[0m!");
    EXPECT_EQ(RowStart(1, 3), "Hi!");
    // Bold 8 plus red 4 on blue 1 gives 1Ch. The reset before '!' changes later text only, not
    // cells already drawn.
    EXPECT_EQ(Attr(1, 1), 0x1C);
    EXPECT_EQ(Attr(2, 1), 0x1C);
    EXPECT_EQ(Attr(3, 1), 0x07);
}

// ---- Sequences that turn out to be none ----------------------------------------------------

struct ReplayCase {
    const char* name;
    const char* bytes;
    // Text expected at the start of row 1. The ESC that opened the sequence is not written; only
    // what came after it is.
    const char* row;
    uint8_t attr;
};

// In the six-parameter case "[1;2;3;4;5" already fills the ten places, so the ';' that aborts the
// sequence is lost and "6m" follows as plain text. The literals with an 'A' after ESC are split
// because a hex escape takes in all hex digits that follow: "\x1bA" would be one character.
TEST_F(LocalScreen, NonSequencesAreWrittenAsText) {
    const ReplayCase cases[] = {
        // clang-format off
        {"ESC and a letter writes the letter", "\x1b" "x", "x", 0x07},
        {"unknown final writes what followed the ESC", "\x1b[5X", "[5X", 0x07},
        {"sixth parameter aborts, ten kept", "\x1b[1;2;3;4;5;6m", "[1;2;3;4;56m", 0x07},
        {"ESC ESC: the second ESC is text", "\x1b\x1b" "A", "\x1b" "A", 0x07},
        // clang-format on
        {"long number truncated but replay holds ten", "\x1b[1234567Z", "[1234567Z", 0x07},
        {"text after a sequence", "\x1b[1mA\x1b[2;3;Xb", "A[2;3;Xb", 0x0F},
    };
    for (const auto& c : cases) {
        support::ResetLocalEmulator();
        rt::ClrScr();
        rt::textAttr = 0x07;
        Feed(c.bytes);
        std::string want = c.row;
        // Two more columns than the text are compared, so a stray character after the replay fails
        // the case.
        EXPECT_EQ(RowStart(1, want.size() + 2), want + "  ") << c.name;
        EXPECT_FALSE(support::LocalInSequence()) << c.name;
        EXPECT_EQ(int(rt::textAttr), int(c.attr)) << c.name;
    }
}

TEST_F(LocalScreen, ReplayKeepsAtMostTenCharacters) {
    // Four parameters are within the limit, so it is the unknown final Q that ends this sequence,
    // not the parameter count.
    Feed("\x1b[11111;2222;3333;4Q");
    // "[11111;222" is kept (ten characters); the rest of the sequence is lost with the unknown final.
    EXPECT_EQ(RowStart(1, 12), "[11111;222  ");
}

TEST_F(LocalScreen, FormFeedAndBellInsideAnUnknownSequenceGoToTheHooks) {
    Feed("\x1b[\x07");
    EXPECT_EQ(bells, 1);
    // The blank in column 2 shows that the bell byte went to the hook and was not drawn as a
    // character.
    EXPECT_EQ(RowStart(1, 2), "[ ");
    Feed("\x1b[\x0c");
    EXPECT_EQ(clears, 1);
}

// ---- Plain characters ----------------------------------------------------------------------

TEST_F(LocalScreen, FormFeedAndBellGoToTheirHooks) {
    Feed("ab\x0c");
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(RowStart(1, 2), "  ");
    Feed("\x07");
    EXPECT_EQ(bells, 1);
}

TEST_F(LocalScreen, CarriageReturnBackspaceAndWrap) {
    // The return puts X over 'a', the backspace steps back onto X without erasing, and Y replaces
    // it.
    Feed("abc\rX\bY");
    EXPECT_EQ(RowStart(1, 3), "Ybc");
    rt::GotoXY(79, 2);
    // '1' and '2' take columns 79 and 80; '3' wraps to the start of row 3.
    Feed("123");
    EXPECT_EQ(Row(2).substr(78), "12");
    EXPECT_EQ(RowStart(3, 2), "3 ");
}

TEST_F(LocalScreen, LineFeedOnTheLastRowScrollsInABlackLine) {
    rt::Window(1, 1, 80, 24);
    FillScreen();
    rt::textAttr = 0x1F;
    Feed("\x1b[24;1H\n");
    EXPECT_EQ(int(rt::textAttr), 0x1F);
    EXPECT_EQ(Row(24), std::string(80, ' '));
    // The new line keeps the foreground of 1Fh but not its blue background: 0Fh. textAttr itself
    // is 1Fh again afterwards.
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(Attr(x, 24), 0x0F) << x;
    EXPECT_EQ(Row(23), std::string(80, 'X'));
    EXPECT_EQ(Row(25), std::string(80, 'X'));  // the status line stays
    EXPECT_EQ(Attr(1, 25), 0x1E);
}

// ---- Clearing ------------------------------------------------------------------------------

TEST_F(LocalScreen, EraseDisplayTwoOrDefaultUsesTheClearHook) {
    Feed("\x1b[2J");
    // An absent parameter acts as 2 here, not as 0: "\x1b[0J" erases only from the cursor down, as
    // the next test shows.
    Feed("\x1b[J");
    EXPECT_EQ(clears, 2);
    Feed("\x1b[3J");  // other values: nothing
    EXPECT_EQ(clears, 2);
}

TEST_F(LocalScreen, EraseBelowSparesTheStatusLine) {
    rt::Window(1, 1, 80, 24);
    FillScreen();
    rt::textAttr = 0x07;
    Feed("\x1b[3;5H\x1b[0J");
    EXPECT_EQ(RowStart(3, 6), "XXXX  ");
    EXPECT_EQ(Attr(4, 3), 0x1E);
    // The erase starts at the cursor cell itself: column 4 keeps 1Eh, column 5 takes the current
    // attribute.
    EXPECT_EQ(Attr(5, 3), 0x07);
    EXPECT_EQ(Row(2), std::string(80, 'X'));
    for (int y = 4; y <= 24; ++y) ASSERT_EQ(Row(y), std::string(80, ' ')) << y;
    EXPECT_EQ(Row(25), std::string(80, 'X'));
    EXPECT_EQ(rt::WhereX(), 5);
    EXPECT_EQ(rt::WhereY(), 3);
    // A partial erase must not go through the hook, which would wipe the whole screen.
    EXPECT_EQ(clears, 0);
}

TEST_F(LocalScreen, EraseAboveIncludesTheCursorCell) {
    FillScreen();
    Feed("\x1b[3;5H\x1b[1J");
    EXPECT_EQ(Row(1), std::string(80, ' '));
    EXPECT_EQ(Row(2), std::string(80, ' '));
    EXPECT_EQ(RowStart(3, 6), "     X");
    EXPECT_EQ(Row(4), std::string(80, 'X'));
    EXPECT_EQ(rt::WhereX(), 5);
    EXPECT_EQ(rt::WhereY(), 3);
}

// One erase run on a screen full of 'X'. The first columns and column 80 together tell which side
// of the cursor was cleared.
struct LineCase {
    const char* name;
    const char* bytes;
    const char* row;  // first 12 columns of row 2 after the erase, cursor at column 5
    bool tail;        // whether column 80 is cleared
};

TEST_F(LocalScreen, EraseInLine) {
    const LineCase cases[] = {
        // clang-format off
        {"no parameter: the whole line", "\x1b[K", "            ", true},
        {"to the end", "\x1b[0K", "XXXX        ", true},
        {"from the start through the cursor", "\x1b[1K", "     XXXXXXX", false},
        {"the whole line", "\x1b[2K", "            ", true},
        // clang-format on
        {"other values: nothing", "\x1b[5K", "XXXXXXXXXXXX", false},
    };
    for (const auto& c : cases) {
        support::ResetLocalEmulator();
        FillScreen();
        rt::GotoXY(5, 2);
        Feed(c.bytes);
        EXPECT_EQ(RowStart(2, 12), c.row) << c.name;
        EXPECT_EQ(Row(2)[79], c.tail ? ' ' : 'X') << c.name;
        // The rows above and below must stay full, so an erase that runs over either end of the
        // line is caught.
        EXPECT_EQ(Row(1), std::string(80, 'X')) << c.name;
        EXPECT_EQ(Row(3), std::string(80, 'X')) << c.name;
        EXPECT_EQ(rt::WhereX(), 5) << c.name;
        EXPECT_EQ(rt::WhereY(), 2) << c.name;
    }
}

TEST_F(LocalScreen, ClearingInReverseUsesTheSwappedAttribute) {
    rt::textAttr = 0x07;
    Feed("\x1b[7m\x1b[31m");  // shown: black on red (40h)
    ASSERT_EQ(int(rt::textAttr), 0x40);
    FillScreen();
    rt::GotoXY(1, 2);
    Feed("\x1b[2K");
    // The screen was filled with 1Eh, so 04h can only come from the erase: it uses red on black,
    // the shown 40h with its colours swapped back.
    EXPECT_EQ(Attr(1, 2), 0x04);
    EXPECT_EQ(Attr(80, 2), 0x04);
    Feed("\x1b[0K");
    EXPECT_EQ(Attr(1, 2), 0x04);
    // The swap is for the erase only; text written next still shows reversed.
    EXPECT_EQ(int(rt::textAttr), 0x40);
}

// ---- Cursor position report ----------------------------------------------------------------

TEST_F(LocalScreen, CursorReportGoesToTheReportPort) {
    support::SetReportPort(&port);
    rt::GotoXY(7, 3);
    Feed("\x1b[6n");
    // The report gives row before column, so GotoXY(7, 3) comes back as 3;7.
    EXPECT_EQ(replies, "\x1b[3;7R");
    EXPECT_EQ(comm::asyncStatus, 0);
    EXPECT_EQ(rt::WhereX(), 7);
}

// Three ways to get no reply: a sender but no port, a port but no sender, and both present with
// code 5 in place of 6.
TEST_F(LocalScreen, CursorReportNeedsAPortAndASender) {
    Feed("\x1b[6n");
    EXPECT_EQ(replies, "");
    support::SetReportPort(&port);
    comm::replySender = nullptr;
    Feed("\x1b[6n");
    EXPECT_EQ(replies, "");
    comm::replySender = CaptureReply;
    Feed("\x1b[5n");
    EXPECT_EQ(replies, "");
}

TEST_F(LocalScreen, CursorReportStopsAtTheFirstError) {
    support::SetReportPort(&port);
    failAfter = 2;
    rt::GotoXY(12, 20);
    Feed("\x1b[6n");
    // The full report would be the eight characters of "\x1b[20;12R"; sending ends with the one
    // that set the error.
    EXPECT_EQ(replies, "\x1b[");
    EXPECT_EQ(comm::asyncStatus, 12921);
}

// ---- Direct video, cursor and border -------------------------------------------------------

TEST_F(LocalScreen, PutCellWritesOneWordAndLeavesCursorAndAttribute) {
    rt::GotoXY(4, 4);
    rt::textAttr = 0x07;
    support::PutCell(80, 25, 'Z', 14, 1);
    support::PutCell(1, 1, 'A', 15, 17);  // (17 * 16 + 15) mod 256 = 1Fh
    // Column 80 of row 25 is word (24 * 80 + 79) = 1999, byte 3998; the attribute is 1 * 16 + 14 =
    // 1Eh.
    EXPECT_EQ(pc::MemW(0xB800, 3998), 0x1E00 | 'Z');
    EXPECT_EQ(pc::MemW(0xB800, 0), 0x1F00 | 'A');
    EXPECT_EQ(rt::WhereX(), 4);
    EXPECT_EQ(rt::WhereY(), 4);
    EXPECT_EQ(int(rt::textAttr), 0x07);
}

TEST_F(LocalScreen, CursorVisibilityChangesOnlyOnAChange) {
    support::RememberCursorShape();
    uint16_t normal = support::normalCursorShape;
    // FFFFh is the shape read back while the cursor is hidden. If the normal shape were the same,
    // the checks below could not tell the two states apart.
    ASSERT_NE(normal, 0xFFFF);
    // Forced to true so that the next call is a real change and reaches the BIOS.
    support::cursorVisible = true;
    support::SetCursorVisible(false);
    EXPECT_EQ(support::GetCursorShape(), 0xFFFF);
    support::SetCursorVisible(true);
    EXPECT_EQ(support::GetCursorShape(), normal);
    // Unchanged flag: the BIOS shape is left as it is.
    support::SetCursorShape(0x0D0E);
    support::SetCursorVisible(true);
    EXPECT_EQ(support::GetCursorShape(), 0x0D0E);
}

TEST_F(LocalScreen, BorderRoundTrip) {
    support::SetBorder(1);
    EXPECT_EQ(support::GetBorder(), 1);
    support::SetBorder(0);
    EXPECT_EQ(support::GetBorder(), 0);
}

// Does without the fixture, whose SetUp always boots the colour adapter. The second boot shows
// that the choice of segment follows the adapter back to B800h.
TEST(LocalScreenAdapter, MonochromeChoosesSegmentB000) {
    BootMachine(host::Adapter::Mono);
    EXPECT_TRUE(support::IsMonochrome());
    support::ChooseVideoSegment();
    EXPECT_EQ(support::videoSegment, 0xB000);
    support::PutCell(2, 1, 'M', 7, 0);
    EXPECT_EQ(pc::MemW(0xB000, 2), 0x0700 | 'M');
    BootMachine(host::Adapter::Color);
    EXPECT_FALSE(support::IsMonochrome());
    support::ChooseVideoSegment();
    EXPECT_EQ(support::videoSegment, 0xB800);
}

}  // namespace
