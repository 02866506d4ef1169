// Sysop chat and screen snapshots: whole chats on the virtual clock with both sides typing,
// the screen a chat interrupted coming back, and a restored snapshot painted for the caller
// as a real terminal shows it.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "comm/drivers.h"
#include "door/chat.h"
#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "platform/host/cp437.h"
#include "platform/host/memory_line.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/video.h"
#include "platform/runtime/exit.h"
#include "port/port.h"
#include "support/doorsupport.h"
#include "support/localscreen.h"
#include "support/multitasker.h"
#include "tests/door/fixture.h"
#include "tests/door/referee.h"
#include "tests/door/timeline.h"
#include "tests/start/inprocess.h"

namespace {

using doortest::NotEnded;
using doortest::Referee;
using doortest::Timeline;

// What the local screen showed at one moment.
struct Shot {
    std::vector<std::string> rows;  // rows[1..25]
    std::vector<uint8_t> attrs;     // 4000 bytes of video memory
    int column = 0, row = 0;
    uint8_t border = 0;
    std::string callerBytes;  // everything the caller had been sent by then
    std::string Row(int r) const { return rows[size_t(r)]; }
    uint8_t Attr(int column, int row) const {
        return attrs[size_t(((row - 1) * 80 + column - 1) * 2 + 1)];
    }
};

std::string Trimmed(std::string row) {
    while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
    return row;
}

class ChatTest : public doortest::DoorFixture {
protected:
    // A caller Bob on COM1 and the sysop Ann; the screen holds a line the chat will interrupt.
    // Boots with the BBS's prompt on the sysop's screen, starts the door and opens the session;
    // returns the screen as it was before the door.
    std::vector<uint8_t> OpenOverTheBbsScreen() {
        Boot({}, false);
        uint8_t* video = pc::VideoMemory();
        const std::string prompt = "C:\\BBS>door";
        for (size_t i = 0; i < prompt.size(); ++i) {
            video[i * 2] = uint8_t(prompt[i]);
            video[i * 2 + 1] = 0x07;
        }
        std::vector<uint8_t> before(video, video + 4000);
        inproc::StartDoorUnits();
        door::SetLocal(false);
        door::OpenPort();
        return before;
    }
    void OpenRemote() {
        Boot();
        door::SetSysopFirstName("ann");
        door::SetUserFirstName("BOB");
        door::SetLocal(false);
        door::OpenPort();
        ASSERT_NE(door::doorPort, nullptr);
        door::ClearScreen();
        door::GotoXY(1, 3);
        door::Print("Before the chat");
        sent_ = TakeSent();
        timeline.Start();
    }

    // Schedules a snapshot of the local screen.
    void ShotAt(double seconds, Shot& shot) {
        timeline.At(seconds, [this, &shot] {
            shot.rows.assign(1, "");
            for (int r = 1; r <= 25; ++r) shot.rows.push_back(Trimmed(ScreenRow(r)));
            shot.attrs.assign(pc::VideoMemory(), pc::VideoMemory() + 4000);
            shot.column = CursorColumn();
            shot.row = CursorRow();
            shot.border = pc::BorderColour();
            shot.callerBytes = sent_ + Line().PeekSent();
        });
    }

    // Runs the program's wait for a key, in which the scripted chat takes place; the caller's
    // "q" at the end is the key that wait returns.
    void RunChat(double endAt) {
        timeline.At(endAt, [this] { CallerTypes("q"); });
        char key = 0;
        ASSERT_EQ(RunToEnd([&] { key = door::GetKey(); }), NotEnded);
        EXPECT_EQ(key, 'q');
        sent_ += TakeSent();
    }

    void SysopEscape() { SysopPresses(0x011B); }
    void SysopCtrlW() { SysopPresses(0x1117); }

    Timeline timeline;
    std::string sent_;
};

TEST_F(ChatTest, BothSidesTypeIntoTheirOwnWindowsAndTheScreenComesBack) {
    OpenRemote();
    SysopFunctionKey(9);
    SysopTypes("Hi");
    timeline.At(1, [this] { CallerTypes("Yo"); });
    timeline.At(2, [this] { SysopTypes("!"); });
    Shot during;
    ShotAt(3, during);
    timeline.At(4, [this] { CallerTypes("\x1b"); });
    RunChat(6);

    EXPECT_EQ(during.Row(3), " Hi!");
    EXPECT_EQ(during.Row(14), " Yo");
    EXPECT_EQ(during.Attr(2, 3), 0x0F);   // the sysop's keys in bright white
    EXPECT_EQ(during.Attr(2, 14), 0x0D);  // the caller's in light magenta
    // Each header: the name between a right and a left half block, the blocks light blue on
    // blue and the name on black; the caller's header also carries the clock from column 65.
    EXPECT_EQ(Trimmed(during.Row(1)), "  \xDE Ann \xDD");
    EXPECT_EQ(during.Attr(3, 1), 0x19);
    EXPECT_EQ(during.Attr(5, 1), 0x0E);
    EXPECT_EQ(during.Attr(9, 1), 0x19);
    EXPECT_EQ(during.Row(12).substr(0, 9), "  \xDE Bob \xDD");
    EXPECT_EQ(during.Attr(5, 12), 0x05);
    EXPECT_TRUE(std::regex_match(Trimmed(during.Row(12)).substr(9),
                                 std::regex(" {55}Time  {1,3}[0-9]{1,3}:[0-9]{2}")))
        << during.Row(12);
    EXPECT_EQ(during.Attr(65, 12), 0x1B);
    EXPECT_EQ(Trimmed(during.Row(23)), "  (Ctl+W = Clear Window)");
    EXPECT_EQ(during.Row(23).find("ESC = Exit"), std::string::npos);  // told to the caller only
    EXPECT_NE(during.Row(25).find("Bob"), std::string::npos);         // the status line stays
    EXPECT_EQ(during.border, 1);
    EXPECT_EQ(during.column, 5);
    EXPECT_EQ(during.row, 3);

    // Each switch of window moves the cursor to the other window's place first.
    EXPECT_NE(sent_.find("\x1b[14;2HYo"), std::string::npos);
    EXPECT_NE(sent_.find("\x1b[3;4H!"), std::string::npos);
    EXPECT_NE(sent_.find("- (ESC = Exit)"), std::string::npos);

    // Both parties see the same screen; only the caller is told how to leave.
    Referee caller;
    caller.Feed(during.callerBytes);
    for (int r = 1; r <= 24; ++r) {
        if (r == 23) continue;
        EXPECT_EQ(caller.Row(r), during.Row(r)) << "row " << r;
    }
    EXPECT_EQ(caller.Row(23), "  (Ctl+W = Clear Window) - (ESC = Exit)");

    EXPECT_EQ(Trimmed(ScreenRow(3)), "Before the chat");
    EXPECT_EQ(pc::BorderColour(), 0);
    EXPECT_FALSE(door::chatActive);
}

// A session that ends during a chat says why on the screen the chat interrupted, not inside the
// sysop's window.
TEST_F(ChatTest, AnEndDuringTheChatIsToldOutsideItsWindows) {
    OpenRemote();
    SysopFunctionKey(9);
    SysopTypes("Hi");
    timeline.At(1, [this] { CallerHangsUp(); });
    Shot ending;
    ShotAt(1.5, ending);  // in the second the failure exit leaves for reading
    EXPECT_EQ(RunToEnd([] { door::GetKey(); }), 0);

    ASSERT_FALSE(ending.rows.empty());
    EXPECT_EQ(ending.Row(3), "Before the chat");
    EXPECT_EQ(ending.Row(4), "Carrier Dropped, returning to BBS.");
    for (int r = 1; r <= 24; ++r)
        EXPECT_EQ(ending.Row(r).find("Clear Window"), std::string::npos) << "row " << r;
}

TEST_F(ChatTest, FullLinesWrapTheUnfinishedWord) {
    OpenRemote();
    SysopFunctionKey(9);
    const std::string words = std::string(73, 'x') + " abc";  // 77 characters
    timeline.At(0.5, [this, words] { CallerTypes(words + "de"); });
    Shot wrapped;
    ShotAt(1, wrapped);
    timeline.At(1.5, [this] { CallerTypes("\r" + std::string(77, 'y') + "z"); });
    Shot unbroken;
    ShotAt(2, unbroken);
    timeline.At(3, [this] { CallerTypes("\x1b"); });
    RunChat(5);

    EXPECT_EQ(wrapped.Row(14), " " + std::string(73, 'x'));
    EXPECT_EQ(wrapped.Row(15), " abcde");
    EXPECT_EQ(wrapped.column, 7);
    EXPECT_NE(sent_.find("abc\b \b\b \b\b \b\x1b[15;2Habcd"), std::string::npos);

    // Without a space nothing moves: the key starts the next line alone.
    EXPECT_EQ(unbroken.Row(16), " " + std::string(77, 'y'));
    EXPECT_EQ(unbroken.Row(17), " z");
}

TEST_F(ChatTest, EnterOnTheEighthLineClearsTheWindow) {
    OpenRemote();
    SysopFunctionKey(9);
    timeline.At(0.5, [this] { SysopTypes("1\r2\r3\r4\r"); });
    timeline.At(1, [this] { SysopTypes("5\r6\r7\r8"); });
    Shot full;
    ShotAt(1.5, full);
    timeline.At(2, [this] { SysopTypes("\r9"); });
    Shot cleared;
    ShotAt(2.5, cleared);
    timeline.At(3, [this] { SysopEscape(); });
    RunChat(4);

    for (int r = 1; r <= 8; ++r) EXPECT_EQ(full.Row(2 + r), " " + std::to_string(r)) << r;
    EXPECT_EQ(cleared.Row(3), " 9");
    for (int r = 4; r <= 10; ++r) EXPECT_EQ(cleared.Row(r), "") << r;
    EXPECT_EQ(cleared.column, 3);
    EXPECT_EQ(cleared.row, 3);
}

TEST_F(ChatTest, CtrlWClearsOnlyThePressersWindow) {
    OpenRemote();
    SysopFunctionKey(9);
    SysopTypes("abc");
    timeline.At(0.5, [this] { CallerTypes("xyz"); });
    timeline.At(1, [this] { SysopCtrlW(); });
    Shot sysopCleared;
    ShotAt(1.5, sysopCleared);
    timeline.At(2, [this] { SysopTypes("d"); });
    timeline.At(2.5, [this] { CallerTypes("\x17"); });
    Shot callerCleared;
    ShotAt(3, callerCleared);
    timeline.At(3.5, [this] { CallerTypes("\x1b"); });
    RunChat(5);

    EXPECT_EQ(sysopCleared.Row(3), "");
    EXPECT_EQ(sysopCleared.Row(14), " xyz");
    EXPECT_EQ(sysopCleared.column, 2);
    EXPECT_EQ(sysopCleared.row, 3);

    EXPECT_EQ(callerCleared.Row(3), " d");
    EXPECT_EQ(callerCleared.Row(14), "");
    EXPECT_EQ(callerCleared.column, 2);
    EXPECT_EQ(callerCleared.row, 14);
}

TEST_F(ChatTest, EditingKeysAndIgnoredKeys) {
    OpenRemote();
    SysopFunctionKey(9);
    // Backspace, a tab and an ignored control key, then Ctrl-Y starting the line over.
    // clang-format off
    timeline.At(0.5, [this] { CallerTypes("abx\b\t\x01" "c"); });
    Shot edited;
    ShotAt(1, edited);
    timeline.At(1.5, [this] { CallerTypes("\x19" "new"); });
    // clang-format on
    Shot restarted;
    ShotAt(2, restarted);
    timeline.At(2.5, [this] { CallerTypes("\x1b[A"); });  // a cursor key is dropped whole
    Shot afterCursorKey;
    ShotAt(3, afterCursorKey);
    timeline.At(3.5, [this] { CallerTypes("\x1b"); });
    RunChat(5);

    EXPECT_EQ(edited.Row(14), " abc");
    EXPECT_EQ(restarted.Row(14), " new");
    EXPECT_EQ(afterCursorKey.Row(14), " new");
    EXPECT_EQ(afterCursorKey.column, 5);
}

TEST_F(ChatTest, F9DuringAChatStartsNoSecondOneAndOtherKeysStillWork) {
    OpenRemote();
    door::SetSecondsLeft(600);
    int32_t before = door::SecondsLeft();
    SysopFunctionKey(9);
    timeline.At(0.5, [this] { SysopFunctionKey(9); });
    timeline.At(1, [this] { SysopFunctionKey(7); });
    timeline.At(1.5, [this] { SysopTypes("ok"); });
    Shot during;
    ShotAt(2, during);
    timeline.At(2.5, [this] { SysopEscape(); });
    RunChat(4);

    EXPECT_EQ(during.Row(3), " ok");
    EXPECT_NEAR(door::SecondsLeft(), before + 60, 5);
    // One chat, one restore: the screen from before it is back.
    EXPECT_EQ(Trimmed(ScreenRow(3)), "Before the chat");
}

// ---- Snapshots -----------------------------------------------------------------------------

constexpr int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

TEST_F(ChatTest, RestoredSnapshotIsPaintedForTheCallerWithItsColours) {
    OpenRemote();
    uint8_t* video = pc::VideoMemory();
    for (int r = 1; r <= 24; ++r) {
        for (int c = 1; c <= 80; ++c) {
            uint8_t* cell = video + ((r - 1) * 80 + (c - 1)) * 2;
            cell[0] = uint8_t('A' + (r * 7 + c) % 26);
            cell[1] = uint8_t((r * 37 + c * 11) & 0xFF);  // every colour, blinking and not
        }
    }
    // Bytes a terminal would act on: painted as blanks, so the rest of the row stays in place.
    const int controls[] = {0, 7, 8, 10, 13, 27};
    for (int i = 0; i < 6; ++i) video[((4) * 80 + 10 + i) * 2] = uint8_t(controls[i]);
    std::vector<uint8_t> saved(video, video + 4000);
    door::SaveScreen(7);
    door::ClearScreen();
    door::Print("something else");
    door::RestoreScreen(7);
    sent_ += TakeSent();

    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), video));

    Referee caller;
    caller.Feed(sent_);
    int mismatches = 0;
    for (int r = 1; r <= 24; ++r) {
        for (int c = 1; c <= 80; ++c) {
            uint8_t ch = saved[size_t(((r - 1) * 80 + (c - 1)) * 2)];
            uint8_t attr = saved[size_t(((r - 1) * 80 + (c - 1)) * 2 + 1)];
            bool control =
                std::find(std::begin(controls), std::end(controls), ch) != std::end(controls);
            VTermScreenCell cell = caller.Cell(c, r);
            uint32_t shown = cell.chars[0] ? host::UnicodeToCp437(char32_t(cell.chars[0])) : ' ';
            int fg = PcToAnsi[attr & 7], bg = PcToAnsi[(attr >> 4) & 7];
            bool bright = (attr & 8) != 0, blink = (attr & 0x80) != 0;
            bool fgOk = VTERM_COLOR_IS_INDEXED(&cell.fg) &&
                        (cell.fg.indexed.idx == fg || (bright && cell.fg.indexed.idx == fg + 8));
            bool bgOk = VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == bg;
            bool ok = shown == (control ? ' ' : ch) && fgOk && bgOk &&
                      bool(cell.attrs.bold) == bright && bool(cell.attrs.blink) == blink;
            if (!ok && ++mismatches <= 5)
                ADD_FAILURE() << "cell " << c << "," << r << " attr " << int(attr) << " shows '"
                              << char(shown) << "' bold " << cell.attrs.bold << " blink "
                              << cell.attrs.blink;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Row 24 is painted whole and then the cursor goes to row 25, column 1, before it is put back.
    const size_t row24 = sent_.rfind("\x1b[24;1H"), row25 = sent_.find("\x1b[25;1H", row24);
    ASSERT_NE(row25, std::string::npos);
    std::string between = sent_.substr(row24 + 7, row25 - row24 - 7), text;
    for (size_t i = 0; i < between.size(); ++i) {
        if (between[i] != '\x1b') {
            text += between[i];
            continue;
        }
        while (i < between.size() && !std::isalpha(static_cast<unsigned char>(between[i]))) ++i;
    }
    EXPECT_EQ(text.size(), 80u) << text;
}

TEST_F(ChatTest, SavingUnderAKnownKeyReplacesThatSnapshot) {
    OpenRemote();
    door::SaveScreen(9);
    ASSERT_NE(door::snapshotList, nullptr);
    door::ScreenSnapshot* first = door::snapshotList;
    door::GotoXY(1, 5);
    door::Print("second");
    door::SaveScreen(9);
    EXPECT_EQ(door::snapshotList, first);
    int withKey = 0;
    for (door::ScreenSnapshot* s = door::snapshotList; s; s = s->next) withKey += s->key == 9;
    EXPECT_EQ(withKey, 1);
    door::ClearScreen();
    door::RestoreScreen(9);
    EXPECT_EQ(Trimmed(ScreenRow(5)), "second");
}

TEST_F(ChatTest, TheEndOfTheSessionBringsBackTheScreenFromBeforeTheDoor) {
    const std::vector<uint8_t> before = OpenOverTheBbsScreen();
    const uint8_t* video = pc::VideoMemory();
    timeline.Start();
    SysopFunctionKey(9);
    SysopTypes("bye");
    timeline.At(1, [this] { SysopEscape(); });
    timeline.At(2, [this] { CallerTypes("q"); });
    EXPECT_EQ(RunToEnd([] {
                  door::GetKey();
                  rt::Halt(0);
              }),
              0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), video));
}

// The end of a session puts the screen from before the door back on the sysop's side at once, on
// every device kind, whether the caller is still there or has gone: no per-cell painting whose
// status calls would add up to idle waits.
struct EndCase {
    uint8_t kind;
    host::Driver driver;
    bool hungUp;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << "device kind " << int(c.kind) << (c.hungUp ? ", caller gone" : ", caller there");
}

class ChatEnd : public ChatTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ChatEnd, TheScreenComesBackAtOnce) {
    const EndCase& c = GetParam();
    Settings().driver = c.driver;
    Boot();
    const uint8_t* video = pc::VideoMemory();
    const std::vector<uint8_t> before(video, video + 4000);  // as the door layer found it
    door::session.comPort = 1;
    door::session.deviceKind = c.kind;
    door::SetLocal(false);
    door::OpenPort();
    ASSERT_NE(door::doorPort, nullptr);
    door::Print("In the door");
    TakeSent();
    if (c.hungUp) CallerHangsUp();
    const int64_t start = pc::ClockNowNs();
    EXPECT_EQ(RunToEnd([] { rt::Halt(0); }), 0);
    EXPECT_LT(pc::ClockNowNs() - start, 500000000) << "the end took that long on the clock";
    EXPECT_TRUE(std::equal(before.begin(), before.end(), video));
}
INSTANTIATE_TEST_SUITE_P(
    Kinds, ChatEnd,
    ::testing::Values(EndCase{comm::DeviceUart, host::Driver::None, false},
                      EndCase{comm::DeviceFossil, host::Driver::Fossil, false},
                      EndCase{comm::DeviceFossil, host::Driver::Fossil, true},
                      EndCase{comm::DeviceInt14, host::Driver::None, false},
                      EndCase{comm::DeviceInt14, host::Driver::None, true},
                      EndCase{comm::DeviceDigi14, host::Driver::Digiboard, false},
                      EndCase{comm::DeviceDigi14, host::Driver::Digiboard, true}),
    [](const auto& info) {
        return "Kind" + std::to_string(info.param.kind) +
               (info.param.hungUp ? "CallerGone" : "CallerThere");
    });

TEST_F(ChatTest, QueuedOutputReachesTheCallerBeforeThePortIsGivenBack) {
    Settings().com[0].paced = true;
    OpenRemote();
    // Printed texts are held to 255 characters each.
    const std::string text(3000, 'p');
    for (int i = 0; i < 20; ++i) door::Print(std::string(150, 'p'));
    EXPECT_EQ(RunToEnd([] { rt::Halt(0); }), 0);
    std::string sent = TakeSent();
    EXPECT_NE(sent.find(text), std::string::npos) << std::count(sent.begin(), sent.end(), 'p');
}

TEST_F(ChatTest, AfterAHangUpQueuedOutputIsDroppedAtOnce) {
    Settings().com[0].paced = true;
    OpenRemote();
    for (int i = 0; i < 20; ++i) door::Print(std::string(150, 'p'));
    CallerHangsUp();
    int64_t start = pc::ClockNowNs();
    EXPECT_EQ(RunToEnd([] { rt::Halt(0); }), 0);
    EXPECT_LT(pc::ClockNowNs() - start, 100000000);
}

}  // namespace
