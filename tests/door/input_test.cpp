// Input: the merged key stream, the caller's cursor keys, line input and the prompts, run on
// the emulated PC with a scripted caller (COM1's memory line) and sysop (the BIOS keyboard).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "port/port.h"
#include "tests/door/fixture.h"

namespace {

using doortest::NotEnded;

// The caller's bytes without the ANSI sequences: what a terminal would show as text.
std::string Visible(const std::string& sent) {
    std::string out;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
            i += 2;
            while (i < sent.size() &&
                   !((sent[i] >= 'A' && sent[i] <= 'Z') || (sent[i] >= 'a' && sent[i] <= 'z')))
                ++i;
            continue;
        }
        out += sent[i];
    }
    return out;
}

std::string Trimmed(std::string row) {
    while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
    return row;
}

class InputTest : public doortest::DoorFixture {
protected:
    // A caller on COM1, the session open and the banner taken off the line.
    void OpenRemote() {
        Boot();
        door::SetLocal(false);
        door::OpenPort();
        ASSERT_NE(door::doorPort, nullptr);
        TakeSent();
    }

    std::string Keys(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += door::GetKey();
        return s;
    }
};

TEST_F(InputTest, CallerEscapeSequencesBecomeKeys) {
    struct Case {
        std::string bytes;
        std::string keys;
    };
    const std::vector<Case> cases = {
        {"\x1b[A", std::string("\0H", 2)},
        {"\x1b[B", std::string("\0P", 2)},
        {"\x1b[C", std::string("\0M", 2)},
        {"\x1b[D", std::string("\0K", 2)},
        {"\x1b[a", std::string("\0H", 2)},  // the final letter counts in either case
        {"\x1b", "\x1b"},                   // a lone ESC, after the short wait
        {"\x1b[", "\x1b"},                  // ESC [ and then nothing
        {"\x1bx", "x"},                     // not a sequence: the ESC is dropped
        {"\x1b[Z", "Z"},                    // an unknown final comes alone
    };
    OpenRemote();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::string got;
        int code = RunToEnd([&] {
            CallerTypes(c.bytes);
            got = Keys(c.keys.size());
            // The next key is read normally, and no time-out is left behind as a port error.
            CallerTypes("!");
            got += door::GetKey();
        });
        ASSERT_EQ(code, NotEnded);
        EXPECT_EQ(got, c.keys + "!");
        EXPECT_EQ(comm::asyncStatus, 0);
    }
}

TEST_F(InputTest, ReadLineEditsEchoesAndKeepsEverythingButEditingKeys) {
    struct Case {
        std::string typed;
        std::string line;
        std::string echo;
    };
    const std::vector<Case> cases = {
        {"ab\bc\r", "ac", "ab\b \bc\r\n"},
        {"\bx\r", "x", "x\r\n"},  // backspace on an empty line echoes nothing
        {"\x1b[Aq\t\r", std::string("\0Hq\t", 4), ".Hq.\r\n"},  // control bytes kept, shown as dots
        {"\r", "", "\r\n"},
    };
    OpenRemote();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        CallerTypes(c.typed);
        rt::String line = door::ReadLine();
        EXPECT_EQ(line.str(), c.line);
        EXPECT_EQ(TakeSent(), c.echo);
    }
}

TEST_F(InputTest, ReadLineKeepsAtMost255CharactersButEchoesAll) {
    OpenRemote();
    CallerTypes(std::string(300, 'k') + "\r");
    rt::String line = door::ReadLine();
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(TakeSent(), std::string(300, 'k') + "\r\n");
}

// Whatever a caller types, it is the caller's text and never a command: every ^P code, the host
// game's colour codes and a typed escape sequence are kept in the line and shown as plain text,
// and neither the output target nor the sysop's screen changes.
TEST_F(InputTest, TypedCodesAreShownNeverCarriedOut) {
    struct Case {
        std::string typed;  // Enter follows
        std::string shown;
    };
    const std::vector<Case> cases = {
        // clang-format off
        {"\x10\"", ".\""},   {"\x10#", ".#"},     {"\x10!", ".!"},      {"\x10W", ".W"},
        {"\x10Z", ".Z"},      {"\x10" "C4E", ".C4E"}, {"\x10" "B1", ".B1"}, {"\x10" "F9", ".F9"},
        {"\x10P1", ".P1"},    {"\x10X05", ".X05"}, {"\x10Y+03", ".Y+03"}, {"\x10+10", ".+10"},
        {"\x10Q\"", ".Q\""}, {"\x10-#", ".-#"},   {"`4`@`!", "`4`@`!"},
        {"\f", "."},           {"\x07", "."},       {"\x0b\x1a", ".."},
        // clang-format on
    };
    OpenRemote();
    // A host colour filter as the game installs one: `4 becomes ^PF4.
    door::session.textFilterHook = [](const rt::String& text) {
        rt::String out;
        // clang-format off
        for (char ch : text.view()) ch == '`' ? (out += "\x10" "F") : (out += ch);
        // clang-format on
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        door::ClearScreen();
        door::Print("junk on the screen\r\n");
        TakeSent();
        const int row = CursorRow();
        // Each byte on its own as well as all at once: a code split over keys is still a code.
        for (const std::string& keys : {c.typed, std::string()}) {
            if (keys.empty())
                for (char k : c.typed) CallerTypes(std::string(1, k));
            else
                CallerTypes(keys);
            CallerTypes("\r");
            rt::String line = door::ReadLine();
            EXPECT_EQ(line.str(), c.typed);
            EXPECT_EQ(door::session.outputTarget, door::TargetBoth);
            EXPECT_EQ(TakeSent(), c.shown + "\r\n");
        }
        EXPECT_EQ(Trimmed(ScreenRow(row)), c.shown);
        EXPECT_EQ(Trimmed(ScreenRow(row + 1)), c.shown);
        EXPECT_EQ(Trimmed(ScreenRow(1)), "junk on the screen") << ScreenText();
    }
    // The door's own texts still carry their codes out, the host's colour codes too.
    door::Print("`C");
    EXPECT_EQ(door::currentForeground, 12);
    door::Print("\x10#");
    EXPECT_EQ(door::session.outputTarget, door::TargetLocal);
}

TEST_F(InputTest, PauseErasesItsPromptAndPutsColoursBack) {
    OpenRemote();
    door::SetColors(1, 14);
    door::GotoXY(10, 5);
    TakeSent();
    CallerTypes("k");
    // clang-format off
    door::Pause(false, "\x10" "C0F<PAUSE>");
    // clang-format on
    EXPECT_EQ(door::currentBackground, 1);
    EXPECT_EQ(door::currentForeground, 14);
    EXPECT_EQ(CursorColumn(), 10);
    EXPECT_EQ(CursorRow(), 5);
    EXPECT_EQ(Trimmed(ScreenRow(5)), "");
    std::string sent = TakeSent();
    EXPECT_NE(sent.find("<PAUSE>\b\b\b\b\b\b\b\x1b[0K"), std::string::npos);
}

TEST_F(InputTest, PauseWithoutPromptOnlyClearsTheLine) {
    OpenRemote();
    CallerTypes("k");
    door::Pause(false, "");
    EXPECT_EQ(TakeSent(), "\x1b[0K");
}

TEST_F(InputTest, MorePromptEndsInColumnOne) {
    OpenRemote();
    door::GotoXY(20, 3);
    CallerTypes(" ");
    door::MorePrompt();
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_NE(Visible(TakeSent()).find("<PAUSE>"), std::string::npos);
}

TEST_F(InputTest, YesNoTakesOnlyItsKeysAndErasesThePrompt) {
    struct Case {
        std::string typed;
        bool defaultYes;
        bool answer;
    };
    const std::vector<Case> cases = {
        {"Y", false, true}, {"y", false, true},   {"N", true, false},         {"n", true, false},
        {"\r", true, true}, {"\r", false, false}, {"x?\x1b[An", true, false},
    };
    OpenRemote();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        door::GotoXY(5, 10);
        TakeSent();
        CallerTypes(c.typed);
        EXPECT_EQ(door::YesNo(c.defaultYes, true, "Sure?"), c.answer);
        EXPECT_EQ(Trimmed(ScreenRow(10)), "");
        EXPECT_EQ(CursorColumn(), 5);
        EXPECT_EQ(CursorRow(), 10);
        std::string shown = Visible(TakeSent());
        EXPECT_NE(shown.find(c.defaultYes ? "Sure? [Y/n] " : "Sure? [N/y] "), std::string::npos);
    }
}

// The choices carry their own colours: white brackets, the default letter in brown, the other in
// grey; the caller gets each change as a full SGR reset followed by the colours.
TEST_F(InputTest, YesNoChoicesGoOutInTheirColours) {
    OpenRemote();
    door::SetColors(0, 7);
    TakeSent();
    CallerTypes("y");
    EXPECT_TRUE(door::YesNo(false, true, "Sure?"));
    const std::string sent = TakeSent();
    const std::string prompt =
        "Sure? \x1b[0m\x1b[1m\x1b[40m\x1b[37m[\x1b[0m\x1b[40m\x1b[33mN"
        "\x1b[0m\x1b[40m\x1b[37m/y\x1b[0m\x1b[1m\x1b[40m\x1b[37m] ";
    EXPECT_EQ(sent.substr(0, prompt.size()), prompt) << testing::PrintToString(sent);
}

TEST_F(InputTest, GetKeyInSetTakesEnterOnlyWithADefault) {
    OpenRemote();
    CallerTypes("\rqb");
    EXPECT_EQ(door::GetKeyInSet(' ', "AB", ""), 'B');
    CallerTypes("q\r");
    EXPECT_EQ(door::GetKeyInSet('A', "AB", ""), 'A');
    CallerTypes("\r");
    EXPECT_EQ(door::GetKeyInSet(' ', "A\r", ""), '\r');
    EXPECT_EQ(TakeSent(), "");  // nothing is echoed
}

TEST_F(InputTest, SysopKeyWinsOverACallersKeyArrivingTogether) {
    OpenRemote();
    CallerTypes("c");
    SysopTypes("s");
    EXPECT_EQ(Keys(2), "sc");
}

TEST_F(InputTest, SysopFunctionKeyIsCarriedOutAndTheWaitGoesOn) {
    OpenRemote();
    int32_t before = door::SecondsLeft();
    SysopFunctionKey(7);
    CallerTypes("z");
    EXPECT_EQ(door::GetKey(), 'z');
    EXPECT_NEAR(door::SecondsLeft(), before + 60, 1);
}

TEST_F(InputTest, OtherExtendedLocalKeysAreDeliveredAsTwoKeys) {
    OpenRemote();
    SysopPresses(0x4800);  // cursor up
    EXPECT_EQ(Keys(2), std::string("\0H", 2));
}

TEST_F(InputTest, BeforeTheSessionOpensFunctionKeysAreOrdinaryKeys) {
    Boot();
    SysopFunctionKey(1);
    SysopFunctionKey(10);
    EXPECT_EQ(Keys(4), std::string("\0;\0D", 4));
    EXPECT_EQ(door::session.statusPage, 0);
}

}  // namespace
