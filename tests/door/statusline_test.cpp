// The sysop's status line (row 25 of video memory): pages, page timer, clock and colours, and
// the sysop keys that change them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "platform/dos/dos.h"
#include "platform/machine/cpu.h"
#include "support/localscreen.h"
#include "tests/door/fixture.h"

namespace {

using doortest::NotEnded;

constexpr uint8_t NameAttr = 0x5F;   // white on magenta
constexpr uint8_t TextAttr = 0x5B;   // light cyan on magenta
constexpr uint8_t ClockAttr = 0x5E;  // yellow on magenta

class StatusLineTest : public doortest::DoorFixture {
protected:
    // A session for "Bob Smith" in a program called Sploshner 1.0, on COM1 or local.
    void Open(bool remote = true) {
        Boot();
        door::SetUserFirstName("bob");
        door::SetUserLastName("SMITH");
        door::SetProgramName("Sploshner");
        door::SetProgramVersion("1.0");
        if (remote)
            door::SetLocal(false);
        else
            door::session.comPort = 0;
        door::OpenPort();
        TakeSent();
    }

    static void Refresh(int times = 1) {
        for (int i = 0; i < times; ++i) door::RefreshStatusLine();
    }

    // The sysop presses F<n> while the program waits for the caller's next key.
    void FunctionKeyDuringWait(int n) {
        SysopFunctionKey(n);
        CallerTypes("k");
        EXPECT_EQ(door::GetKey(), 'k');
    }

    std::string ClockCells() const { return ScreenRow(25).substr(73, 7); }
};

TEST_F(StatusLineTest, ShowsNameAndCentredPageInStatusColours) {
    Open();
    Refresh();
    std::string row = ScreenRow(25);
    EXPECT_EQ(row.substr(0, 9), "Bob Smith");
    // "Sploshner 1.0" is 13 long: centred from column 40 - 6.
    EXPECT_EQ(row.substr(33, 13), "Sploshner 1.0");
    EXPECT_EQ(CellAttr(1, 25), NameAttr);
    EXPECT_EQ(CellAttr(34, 25), TextAttr);
    EXPECT_EQ(CellAttr(60, 25), TextAttr);  // the whole row takes the status background
    // The caller never sees it, and the cursor stays where the door left it.
    EXPECT_EQ(TakeSent().find("Sploshner"), std::string::npos);
    EXPECT_LE(CursorRow(), 24);
}

TEST_F(StatusLineTest, HelpPageGoesBackToPageZeroAfterTenSeconds) {
    Open();
    FunctionKeyDuringWait(1);
    EXPECT_NE(ScreenRow(25).find("F1 Help, F2 Node, F3 DIdudi, F7 +1, F8 -1, F9 Chat, F10 Bye"),
              std::string::npos);
    AdvanceSeconds(9);
    Refresh();
    EXPECT_NE(ScreenRow(25).find("F1 Help"), std::string::npos);
    AdvanceSeconds(2);
    Refresh();
    EXPECT_EQ(ScreenRow(25).find("F1 Help"), std::string::npos);
    EXPECT_NE(ScreenRow(25).find("Sploshner 1.0"), std::string::npos);
}

TEST_F(StatusLineTest, SamePageTwiceRedrawsOnceAndKeepsTheFirstTimer) {
    Open();
    FunctionKeyDuringWait(2);
    ASSERT_NE(ScreenRow(25).find("Node 1 0"), std::string::npos);
    // A redraw would clear this mark.
    support::PutCell(70, 25, '#', 15, 0);
    AdvanceSeconds(6);
    FunctionKeyDuringWait(2);
    EXPECT_EQ(CellChar(70, 25), '#');
    AdvanceSeconds(5);  // 11 s after the first press, 5 s after the second
    Refresh();
    EXPECT_NE(ScreenRow(25).find("Sploshner 1.0"), std::string::npos);
}

TEST_F(StatusLineTest, PageTexts) {
    Open();
    door::session.sysopFullName = "Ann Lee";
    door::session.bbsName = "The Log Cabin";
    door::session.baudRate = 38400;
    door::session.nodeNumber = 3;
    struct Case {
        uint8_t page;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "Sploshner 1.0"},
        {1, "F1 Help, F2 Node, F3 DIdudi, F7 +1, F8 -1, F9 Chat, F10 Bye"},
        {2, "Node 3 38400  ANS Uart"},
        {4, "Ann Lee sysop of The Log Cabin"},
        {6, "Sploshner 1.0"},
        {254, "Sploshner 1.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(door::StatusText(c.page).str(), c.text) << int(c.page);
    EXPECT_NE(door::StatusText(3).view().find("DIdudi"), std::string_view::npos);
    // Without a BBS name (no /X) the sysop line does not end in "of".
    door::session.bbsName = "";
    EXPECT_EQ(door::StatusText(4).str(), "Ann Lee, sysop");

    // The node text is held to 15 characters; the device and emulation names follow it.
    door::session.nodeNumber = 255;
    door::session.baudRate = 1152000;
    door::session.deviceKind = 2;
    door::session.emulation = 2;
    EXPECT_EQ(door::StatusText(2).str(), "Node 255 115200  None Fossil");
}

TEST_F(StatusLineTest, MemoryPageShowsTheLargestFreeBlockInBytes) {
    Open();
    // All of 640 KB above the arena's start is free, less its first control block.
    constexpr int WholeParagraphs = 0xA000 - dos::ArenaFirstSegment - 1;
    EXPECT_EQ(door::StatusText(door::PageMemory).str(), std::to_string(WholeParagraphs * 16));
    // A block the program takes is no longer free, nor is its control block.
    pc::Registers r;
    r.ah(0x48);
    r.bx = 0x1000;
    pc::MsDos(r);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(door::StatusText(door::PageMemory).str(),
              std::to_string((WholeParagraphs - 0x1001) * 16));
}

TEST_F(StatusLineTest, NodePageInLocalModeUnderWindows) {
    Settings().multitasker = host::Multitasker::Windows;
    Open(false);
    EXPECT_EQ(door::StatusText(2).str(), "Node 1 Local WIN ANS Uart");
}

TEST_F(StatusLineTest, TextsTooLongForTheRowAreCutAndNeverScrollTheScreen) {
    Boot();
    door::SetUserFirstName(std::string(40, 'n'));
    door::SetUserLastName(std::string(40, 'm'));
    door::SetLocal(false);
    door::OpenPort();
    door::ClearScreen();
    door::GotoXY(1, 1);
    door::Print("top line");
    door::session.sysopFullName = std::string(80, 's');
    door::session.bbsName = std::string(50, 'b');
    FunctionKeyDuringWait(4);
    EXPECT_EQ(ScreenRow(1).substr(0, 8), "top line");
    // The sysop page is 140 long: it starts at column 1 and runs to the clock.
    EXPECT_EQ(ScreenRow(25).substr(0, 73), std::string(73, 's'));
    EXPECT_EQ(ScreenRow(24).find('s'), std::string::npos);
}

TEST_F(StatusLineTest, ClockShowsMinutesAndSecondsLeftInColumns74To80) {
    struct Case {
        int32_t seconds;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {754, "  12:34"},
        {3599, "  59:59"},
        {0, "   0:00"},
        {86400, "1440:00"},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        door::SetSecondsLeft(c.seconds);
        ASSERT_EQ(RunToEnd([] { Refresh(11); }), NotEnded);
        EXPECT_EQ(ClockCells(), c.shown);
        EXPECT_EQ(door::clockText.str(), c.shown);
        EXPECT_EQ(CellAttr(74, 25), ClockAttr);
        EXPECT_EQ(CellAttr(80, 25), ClockAttr);
    }
}

TEST_F(StatusLineTest, ClockIsRedrawnOnlyEveryEleventhRefresh) {
    Open();
    door::SetSecondsLeft(600);
    // Find the refresh that draws the clock, then count to the next one.
    support::PutCell(80, 25, '#', 15, 0);
    int first = 0;
    while (CellChar(80, 25) == '#' && first < 20) {
        Refresh();
        ++first;
    }
    ASSERT_LT(first, 20);
    support::PutCell(80, 25, '#', 15, 0);
    int n = 0;
    while (CellChar(80, 25) == '#' && n < 20) {
        Refresh();
        ++n;
    }
    EXPECT_EQ(n, 11);
}

// Within one second the clock text stays the same, but what is on the screen may not: the next
// clock update must put back whatever no longer matches.
TEST_F(StatusLineTest, ClockUpdateRestoresItsCellsWithinTheSameSecond) {
    struct Case {
        const char* what;
        void (*disturb)();
        uint8_t attr;  // the clock's attribute afterwards
    };
    const std::vector<Case> cases = {
        {"a character", [] { support::PutCell(77, 25, '#', 14, 5); }, ClockAttr},
        {"an attribute", [] { support::PutCell(74, 25, ' ', 14, 1); }, ClockAttr},
        {"the clock colour", [] { door::session.statusColors[3] = 10; }, 0x5A},
    };
    Open();
    door::SetSecondsLeft(600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Refresh(11);
        ASSERT_EQ(ClockCells(), "  10:00");
        c.disturb();
        Refresh(11);
        EXPECT_EQ(ClockCells(), "  10:00");
        for (int col = 74; col <= 80; ++col) EXPECT_EQ(CellAttr(col, 25), c.attr) << col;
    }
}

TEST_F(StatusLineTest, F7AndF8MoveTheCallersTimeByAMinute) {
    Open();
    door::SetSecondsLeft(600);
    Refresh(11);
    EXPECT_EQ(ClockCells(), "  10:00");
    FunctionKeyDuringWait(7);
    Refresh(11);
    EXPECT_EQ(ClockCells(), "  11:00");
    FunctionKeyDuringWait(8);
    FunctionKeyDuringWait(8);
    Refresh(11);
    EXPECT_EQ(ClockCells(), "   9:00");
}

TEST_F(StatusLineTest, DisabledLineDrawsNothingButTheKeysStillAct) {
    Boot();
    door::session.statusLineEnabled = false;
    door::SetLocal(false);
    door::OpenPort();
    std::string before = ScreenRow(25);
    int32_t seconds = door::SecondsLeft();
    FunctionKeyDuringWait(1);
    FunctionKeyDuringWait(7);
    Refresh(11);
    EXPECT_EQ(door::session.statusPage, 1);
    EXPECT_NEAR(door::SecondsLeft(), seconds + 60, 1);
    EXPECT_EQ(ScreenRow(25), before);

    door::session.logFile = "NODE1.LOG";
    SysopFunctionKey(10);
    EXPECT_EQ(RunToEnd([] { door::GetKey(); }), 0);
    EXPECT_NE(ReadFile("NODE1.LOG").find("**** Kicked off by Sysop ****!"), std::string::npos);
}

}  // namespace
