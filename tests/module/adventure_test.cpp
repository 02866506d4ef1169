// The adventure played in-process on the virtual clock by a scripted caller on COM1 (UART),
// with the caller's bytes, every byte of PLAYER.DAT, INFO.1 and lognow.txt checked afterwards.
#include "module/adventure.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "door/session.h"
#include "game_fixture.h"
#include "hostlink/nodeinfo.h"
#include "hostlink/player.h"
#include "platform/host/memory_line.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/runtime/error.h"
#include "platform/runtime/random.h"
#include "support/helpers.h"
#include "tests/support/file_size_limit.h"

namespace {

using gametest::Count;
using gametest::GameFixture;
using gametest::PlayerRecord;
using gametest::Visible;

const char* const ShowLine =
    "You enter the giant room where you are going to see the World's greatest";
const char* const TicketPrompt = "This ticket will cost you 3 forest fights.  Buy it? ";

class Adventure : public GameFixture {
protected:
    void SetUp() override { MakeGame(); }

    // INFO.1 after the run: every line as handed over, the minutes less the time played, the
    // port rate as the port reported it.
    void ExpectInfoWritten(const std::string& minutes = "59") {
        EXPECT_EQ(InfoLines(),
                  (std::vector<std::string>{"1", "3", "RIP NO", "FAIRY NO", minutes, "Mab quill",
                                            "Mab", "Quill", "1", "38400",
                                            support::IntToText(door::session.lockedBaud).str(),
                                            "INTERNAL", "INACTIVE", "CLEAN MODE ON"}));
    }
    // Record 1 as expected after the run; records 0 and 2 untouched.
    void ExpectRecord(const PlayerRecord& r1) {
        auto expected = players;
        expected[1] = r1;
        ExpectPlayersOnDisk(expected);
    }
    std::string Shown() const { return Visible(sent); }
    static uint32_t SeedFor(int item) {
        for (uint32_t s = 1;; ++s) {
            rt::RandSeed = s;
            if (rt::Random(3) == item - 1) return s;
        }
    }
};

TEST_F(Adventure, TicketScreenAndTheTranslatedColours) {
    ASSERT_EQ(Play("N\r"), 0);
    std::string shown = Shown();
    EXPECT_NE(
        shown.find(
            "   WARNING:  You are about to be seated in a SPLATTER ZONE!  By the purchase\r\n"
            "of a Sploshner performance you are voluntarily placing yourself in an area\r\n"
            "subject to a variety of sloppy, flying debris.\r\n\r\n"
            "   Be advised that at anytime you could find yourself in the path of airborne\r\n"
            "watermelon chunks, lettuce leaves, olives, etc.\r\n\r\n\r\n"
            "FYI: You have 12 forest fights left.\r\n\r\n"),
        std::string::npos)
        << shown;
    // `@ is bright red, `0 bright green: each a full attribute reset with the background.
    EXPECT_NE(
        sent.find(
            "   \x1b[0m\x1b[1m\x1b[40m\x1b[31mWARNING:  \x1b[0m\x1b[1m\x1b[40m\x1b[32mYou are"),
        std::string::npos);
    // The ticket screen starts at row 5.
    EXPECT_NE(sent.find("\x1b[2J\x1b[H\x1b[5;1H"), std::string::npos);
    EXPECT_EQ(sent.find("\x60"), std::string::npos) << "a host colour code reached the caller";
    EXPECT_NE(shown.find(TicketPrompt + std::string("N\r\n")), std::string::npos)
        << "the answer is echoed: " << shown.substr(shown.find("Buy it?"));
}

struct TicketCase {
    const char* answer;
    int16_t fights;
    bool buys;
};

void PrintTo(const TicketCase& c, std::ostream* os) {
    *os << "answer '" << c.answer << "' with " << c.fights << " fights";
}

class Ticket : public Adventure, public ::testing::WithParamInterface<TicketCase> {};

TEST_P(Ticket, OnlyYWithThreeFightsBuys) {
    const TicketCase& c = GetParam();
    players[1].forestFights(c.fights);
    ASSERT_EQ(Play(std::string(c.answer) + "\rN\r "), 0);
    std::string shown = Shown();
    EXPECT_NE(shown.find("FYI: You have " + std::to_string(c.fights) + " forest fights left."),
              std::string::npos);
    EXPECT_EQ(shown.find(ShowLine) != std::string::npos, c.buys) << shown;
    PlayerRecord r = players[1];
    if (c.buys) r.forestFights(int16_t(c.fights - 3));
    ExpectRecord(r);
    ExpectInfoWritten();
    // Every path ends in the closing screen.
    EXPECT_NE(shown.find("Leave a note for your sysop"), std::string::npos);
    if (!c.buys) {
        EXPECT_EQ(ReadFile("lognow.txt"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Ticket,
                         ::testing::Values(TicketCase{"N", 12, false}, TicketCase{"", 12, false},
                                           TicketCase{"x", 12, false}, TicketCase{"Y", 2, false},
                                           TicketCase{"y", 3, true}, TicketCase{"yes", 12, true},
                                           TicketCase{"Y", -5, false}));

TEST_F(Adventure, ShowRepeatsUntilYesThenAGoodPie) {
    ASSERT_EQ(Play("Y\rmaybe\r\rY\r 1\r1\r13\r "), 0);
    std::string shown = Shown();
    EXPECT_EQ(Count(shown, ShowLine), 3u);
    EXPECT_NE(
        shown.find(
            "You can't help but notice that this room has been \"prepared\" for his show\r\n"),
        std::string::npos);
    EXPECT_NE(shown.find("\"You BETTER have your plastic up!\"\r\n"), std::string::npos);
    EXPECT_NE(shown.find("Help him out?  Y/N? maybe\r\n"), std::string::npos);
    EXPECT_NE(shown.find("GREAT!  You climb the stairs and aproach Sploshner."), std::string::npos);
    EXPECT_NE(shown.find("Press any key to begin... "), std::string::npos);
    EXPECT_NE(shown.find("      1: Diaper Cotton       8: Eggs\r\n"), std::string::npos);
    EXPECT_NE(shown.find("      7: Peanut Butter      14: Grape Jelly\r\n"), std::string::npos);
    EXPECT_NE(shown.find("What is your first choice? 1\r\n\r\nWhat is your second choice? 1\r\n\r\n"
                         "What is your third choice? 13\r\n"),
              std::string::npos);
    EXPECT_NE(shown.find("\r\n\r\nOne moment while I create the pie.\r\n\r\nDone.\r\n"),
              std::string::npos);
    EXPECT_NE(
        shown.find("SLEDGE O' Matic!\r\n\r\nSmack.. there goes the food.\r\n\r\n"
                   "Good, it went OUT & UP.  Great smackability.\r\n\r\nYou recieve 1681 EXP.\r\n"),
        std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Press any key..."), std::string::npos);
    EXPECT_EQ(shown.find("charm"), std::string::npos);
    PlayerRecord r = players[1];
    r.forestFights(9);
    r.experience(1000 + 1681);
    r.clearedFlagA(0);
    r.clearedFlagB(0);
    ExpectRecord(r);
    ExpectInfoWritten();
}

// The caller hangs up the moment the door has put `at` bytes on the line (the caller stops
// reading there, so the door can write no further); atCut runs once, as the carrier drops.
struct HangUpAtByte : pc::EventSource {
    host::MemoryLine* line = nullptr;
    size_t at = 0;
    std::function<void()> atCut;
    bool cut = false;
    void Poll() override {
        if (cut || line->Pending() < at) return;
        cut = true;
        if (atCut) atCut();
        line->DropCarrier();
    }
};

// A hang-up at any byte once "You recieve" is on the line finds the reward saved. The BIOS port
// set on an 8250 holds no more than a byte or two beyond what the line took, so the door stops
// within reach of each cut. PLAYER.DAT is read at the cut, before the exit chain writes the
// record back: the reward must be on the disk by then, not only in the buffer.
TEST_F(Adventure, RewardIsSavedBeforeItsLineGoesOut) {
    const std::string keys = "Y\rY\r 1\r1\r13\r ";
    Settings().com[0].uart = host::UartKind::U8250;
    auto info = gametest::DefaultInfo();
    info[11] = "FOSSIL";
    WriteInfo(info);
    ASSERT_EQ(Play(keys, 1, {"/D3"}), 0);
    const std::string whole = sent;
    const size_t line = whole.find("You recieve");
    ASSERT_NE(line, std::string::npos);
    for (size_t cut = line; cut <= line + 40; ++cut) {
        MakeGame();
        WriteInfo(info);
        HangUpAtByte hangUp;
        std::vector<PlayerRecord> atCut;
        Play(keys, 1, {"/D3"}, [&] {
            Line().SetPeerReading(false);
            Line().SetOutputLimit(cut);
            hangUp.line = &Line();
            hangUp.at = cut;
            hangUp.atCut = [&] { atCut = PlayersOnDisk(); };
            pc::AddEventSource(&hangUp);
        });
        pc::RemoveEventSource(&hangUp);
        SCOPED_TRACE("cut " + std::to_string(cut) + " after " + whole.substr(line, cut - line));
        ASSERT_EQ(atCut.size(), players.size());
        // At the first cut nothing of the line is out yet: the save may still be to come.
        if (cut > line) {
            EXPECT_EQ(atCut[1].experience(), 1000 + 1681);
        }
        EXPECT_EQ(PlayersOnDisk()[1].experience(), 1000 + 1681);
    }
}

struct RewardCase {
    int16_t multiplier;
    int32_t experience;
    const char *c1, *c2, *c3;
    const char* printed;
    int32_t after;
};

void PrintTo(const RewardCase& c, std::ostream* os) {
    *os << "x" << c.multiplier << " choices '" << c.c1 << "' '" << c.c2 << "' '" << c.c3 << "'";
}

class Reward : public Adventure, public ::testing::WithParamInterface<RewardCase> {};

// The reward is the true product, added with saturation: a good pie never costs experience.
TEST_P(Reward, TrueProductPrintedAndAdded) {
    const RewardCase& c = GetParam();
    players[1].expMultiplier(c.multiplier);
    players[1].experience(c.experience);
    ASSERT_EQ(Play(std::string("Y\rY\r ") + c.c1 + "\r" + c.c2 + "\r" + c.c3 + "\r "), 0);
    EXPECT_NE(Shown().find(std::string("You recieve ") + c.printed + " EXP.\r\n"),
              std::string::npos)
        << Shown();
    PlayerRecord r = players[1];
    r.forestFights(9);
    r.experience(c.after);
    r.clearedFlagA(0);
    r.clearedFlagB(0);
    ExpectRecord(r);
}

INSTANTIATE_TEST_SUITE_P(
    Pies, Reward,
    ::testing::Values(RewardCase{1, 1000, "4821", "1", "1", "16384", 17384},  // bonus: 128 points
                      RewardCase{2, 1000, "4821", "1", "1", "32768", 33768},  // 16 bits gave -32768
                      RewardCase{12, 0, "1", "1", "13", "20172", 20172},
                      RewardCase{20, 0, "1", "1", "13", "33620", 33620},  // 16 bits gave -31916
                      RewardCase{32767, 2147483600, "4821", "1", "1", "536854528", 2147483647},
                      RewardCase{1, 5, "abc", "", "99", "0", 5},
                      RewardCase{1, 0, "3x", " 5", "+2", "961", 961},    // 3, 5 and 2: 31 points
                      RewardCase{1, 0, "65539", "1", "2", "1296", 1296}  // 65539 is choice 3
                      ));

struct FailCase {
    int16_t charm;
    const char *c1, *c2, *c3;
    int16_t after;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << "charm " << c.charm << " choices '" << c.c1 << "' '" << c.c2 << "' '" << c.c3 << "'";
}

class FailedPie : public Adventure, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedPie, CostsThreeCharmHeldAtTheLowerLimit) {
    const FailCase& c = GetParam();
    players[1].charm(c.charm);
    ASSERT_EQ(Play(std::string("Y\rY\r ") + c.c1 + "\r" + c.c2 + "\r" + c.c3 + "\r "), 0);
    std::string shown = Shown();
    EXPECT_NE(
        shown.find("According to your mixture, your pie just didn't work.  Most likely too\r\n"
                   "much of 1 ingredient most likely.\r\n\r\nYou lose 3 charm.\r\n"),
        std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("You recieve"), std::string::npos);
    PlayerRecord r = players[1];
    r.forestFights(9);
    r.charm(c.after);  // the flag bytes stay: no reward save on this path
    ExpectRecord(r);
    ExpectInfoWritten();
}

INSTANTIATE_TEST_SUITE_P(
    Pies, FailedPie,
    ::testing::Values(FailCase{20, "1", "1", "1", 17}, FailCase{1, "12", "0", "0", -2},
                      FailCase{5, "12", "abc", "", 2}, FailCase{9, "7", "7", "7", 6},
                      FailCase{-32767, "1", "1", "1", -32768},  // wrapped to 32766
                      FailCase{-32768, "12", "12", "12", -32768}));

class Mishap : public Adventure, public ::testing::WithParamInterface<int> {};

TEST_P(Mishap, ShownAndWrittenToTheNews) {
    const int item = GetParam();
    WriteFile("lognow.txt", "  earlier news\r\n");
    ASSERT_EQ(Play("Y\rN\r ", SeedFor(item)), 0);
    std::string shown = Shown();
    EXPECT_NE(
        shown.find(
            "Oh No.... You shouldn't ought to have done that.\r\n\r\nHe gets upset and pulls out " +
            std::string(module::MishapItemText(item)) +
            ".\r\n\r\nThe show is over for you.\r\n\r\n\r\n\r\nPress any key...\r\n"),
        std::string::npos)
        << shown;
    EXPECT_EQ(ReadFile("lognow.txt"),
              "  earlier news\r\n  `0Mab quill" + std::string(module::MishapNewsText(item)) +
                  "\r\n`.                                `2-`0=`2-`0=`2-`0=`2-\r\n");
    PlayerRecord r = players[1];
    r.forestFights(9);
    ExpectRecord(r);
    ExpectInfoWritten();
}

INSTANTIATE_TEST_SUITE_P(Items, Mishap, ::testing::Values(1, 2, 3));

// The news is read by every player on a terminal: a name with control bytes in it (INFO as
// the host game wrote it) goes in with blanks in their place. Colour codes in it stay: they are
// the host game's own.
TEST_F(Adventure, NewsNamesTheCallerWithoutControlBytes) {
    auto info = gametest::DefaultInfo();
    info[5] = "mab\x1b]0;owned\a `4quill\x7f";
    WriteInfo(info);
    ASSERT_EQ(Play("Y\rN\r ", SeedFor(2)), 0);
    EXPECT_EQ(ReadFile("lognow.txt"),
              "  `0Mab ]0;owned  `4quill " + std::string(module::MishapNewsText(2)) +
                  "\r\n`.                                `2-`0=`2-`0=`2-`0=`2-\r\n");
}

// The disk fills while the news entry is written: lognow.txt stays byte for byte as it was (no
// part of a line), the program ends with the write error, and the record and INFO are written.
TEST_F(Adventure, MishapOnAFullDiskLeavesTheNewsAsItWas) {
    std::string before;
    while (before.size() < 2000) before += "  `0Someone got DRENCHED with water.\r\n";
    WriteFile("lognow.txt", before);
    int code = 0;
    {
        // More than PLAYER.DAT and INFO need, 6 bytes more than the news has.
        testsupport::FileSizeLimit full(before.size() + 6);
        code = Play("Y\rN\r ", SeedFor(1));
    }
    EXPECT_EQ(code, rt::ErrDiskWrite);
    EXPECT_EQ(ReadFile("lognow.txt"), before);
    PlayerRecord r = players[1];
    r.forestFights(9);
    ExpectRecord(r);
    ExpectInfoWritten("60");  // ended by the failure before a minute has gone
}

TEST(MishapTexts, NewsLinesOfTheThreeItems) {
    EXPECT_STREQ(module::MishapItemText(1), "a Baby Pudwick doll with diarreah");
    EXPECT_STREQ(module::MishapNewsText(2), " `0got DRENCHED with water in `$Sploshner's `0show.");
    EXPECT_STREQ(module::MishapNewsText(3),
                 " `0got Cottage Cheese dumped over their head by `$Sploshner.");
}

TEST_F(Adventure, MissingNewsFileIsAnIoErrorAfterTheKey) {
    std::filesystem::remove(ProgramDir() / "lognow.txt");
    int code = Play("Y\rN\r ");
    EXPECT_EQ(code, 2);
    EXPECT_NE(Shown().find("The show is over for you."), std::string::npos);
    EXPECT_FALSE(FileExists("lognow.txt"));
    PlayerRecord r = players[1];
    r.forestFights(9);
    ExpectRecord(r);
    ExpectInfoWritten("60");  // no closing screen: under a minute played
}

TEST_F(Adventure, RecordPastTheEndStopsBeforeTheTicket) {
    auto info = gametest::DefaultInfo();
    info[0] = "3";  // three records: 0..2
    WriteInfo(info);
    int code = Play("Y\r");
    EXPECT_EQ(code, rt::ErrDiskRead);
    EXPECT_EQ(Shown().find(TicketPrompt), std::string::npos);
    ExpectPlayersOnDisk(players);
    auto back = InfoLines();
    ASSERT_EQ(back.size(), 14u);
    EXPECT_EQ(back[0], "3");
}

// The host game's change to the record between load and the closing screen is overwritten: the
// closing screen writes the buffer even when nothing in it changed.
TEST_F(Adventure, ClosingScreenWritesTheRecordBack) {
    static GameFixture* self;
    self = this;
    static bool tampered;
    tampered = false;
    // At the ticket question the host game changes the record on disk; then the caller refuses.
    onIdle = [] {
        if (tampered || self->Line().PeekSent().find("Buy it?") == std::string::npos) return;
        tampered = true;
        std::string bytes = self->ReadFile("PLAYER.DAT");
        bytes[236 + 40] = char(bytes[236 + 40] ^ 0x55);
        self->WriteFile("PLAYER.DAT", bytes);
        self->CallerTypes("N\r");
    };
    ASSERT_EQ(Play(""), 0);
    ASSERT_TRUE(tampered);
    ExpectPlayersOnDisk(players);
}

// A record that cannot be written ends the program with the I/O error; the exit routine stops at
// the record, so INFO.1 is left as the host game wrote it, and the rest of the exit chain (the
// door layer closing the session) still runs.
TEST_F(Adventure, RecordWriteErrorLeavesInfoAndStillClosesTheSession) {
    static GameFixture* self;
    static bool typed;
    self = this;
    typed = false;
    const std::string infoBefore = ReadFile("INFO.1");
    onIdle = [] {
        // Once: the caller answers the question, not every idle pass after it.
        if (!typed && self->Line().PeekSent().find("Buy it?") != std::string::npos) {
            typed = true;
            std::filesystem::remove(self->ProgramDir() / "PLAYER.DAT");
            std::filesystem::create_directory(self->ProgramDir() / "PLAYER.DAT");
            self->CallerTypes("N\r");
        }
    };
    int code = Play("");
    EXPECT_NE(code, doortest::NotEnded);
    EXPECT_NE(code, 0);
    EXPECT_EQ(ReadFile("INFO.1"), infoBefore);
    EXPECT_FALSE(door::IsSessionOpen());
}

// Ctrl-Break on the sysop's keyboard ends the door with 255; the exit chain still writes back.
TEST_F(Adventure, CtrlBreakEndsWith255AndStillWritesBack) {
    static bool pressed;
    pressed = false;
    onIdle = [] {
        if (!pressed && current->Line().PeekSent().find("Help him out?") != std::string::npos) {
            pressed = true;
            pc::RaiseCtrlBreak();
        }
    };
    ASSERT_EQ(Play("Y\r"), 255);
    ASSERT_TRUE(pressed);
    PlayerRecord r = players[1];
    r.forestFights(9);
    ExpectRecord(r);
    // The break is acted on at the door's next console write, so the minutes played vary.
    ExpectInfoWritten(support::IntToText(hostlink::HostMinutesLeft()).str());
}

// The module's own 15 minutes end the session; line 5 goes back to the host game with the
// 15 minutes taken off its 60.
TEST_F(Adventure, TimeLimitEndsTheShowAndHandsBackTheMinutesLeft) {
    ASSERT_EQ(Play("Y\r", 1, {"/K3600"}), 0);
    PlayerRecord r = players[1];
    r.forestFights(9);
    ExpectRecord(r);
    ExpectInfoWritten("44");
}

struct HangUpCase {
    const char* keys;
    const char* seenLast;  // the caller hangs up once this has reached them
    int16_t fights;
    int32_t experience;
    bool rewarded;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << "keys '" << gametest::Keys(c.keys) << "' then gone at '" << c.seenLast << "'";
}

class HangUp : public Adventure, public ::testing::WithParamInterface<HangUpCase> {
protected:
    static inline HangUp* self = nullptr;
    static inline bool hungUp = false;
    static void Watch() {
        if (!hungUp && self->Line().PeekSent().find(GetParam().seenLast) != std::string::npos) {
            hungUp = true;
            self->CallerHangsUp();
        }
    }
};

// However the caller leaves, the record keeps what was changed so far and INFO is written whole.
TEST_P(HangUp, RecordAndHandOverFileStillWritten) {
    const HangUpCase& c = GetParam();
    self = this;
    hungUp = false;
    onIdle = Watch;
    ASSERT_EQ(Play(c.keys), 0);
    ASSERT_TRUE(hungUp);
    EXPECT_EQ(Shown().find("Leave a note for your sysop"), std::string::npos)
        << "the closing screen ran";
    PlayerRecord r = players[1];
    r.forestFights(c.fights);
    r.experience(c.experience);
    if (c.rewarded) {
        r.clearedFlagA(0);
        r.clearedFlagB(0);
    }
    ExpectRecord(r);
    ExpectInfoWritten();
    EXPECT_EQ(ReadFile("lognow.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Points, HangUp,
    ::testing::Values(HangUpCase{"", "Buy it?", 12, 1000, false},
                      HangUpCase{"Y\r", "Help him out?", 9, 1000, false},
                      HangUpCase{"Y\rY\r", "Press any key to begin", 9, 1000, false},
                      HangUpCase{"Y\rY\r 1\r", "second", 9, 1000, false},
                      HangUpCase{"Y\rY\r 1\r1\r13\r", "EXP.", 9, 2681, true},
                      HangUpCase{"Y\rN\r", "The show is over", 9, 1000, false}));

}  // namespace
