// The control-code interpreter: codes carried out on both screens, strip mode, malformed codes,
// codes spanning two printed texts, cursor codes, output targets, the pause and the text filter.
#include <gtest/gtest.h>

#include <string>

#include "door/codes.h"
#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "tests/door/fixture.h"

namespace {

using door::session;

// Kept apart from the code letters because a hex escape takes every hex digit after it: "\x10C0F"
// would be read as one oversized character.
const std::string P = "\x10";  // ^P

class CodesTest : public doortest::DoorFixture {
protected:
    // The machine must exist before session is filled in and the port opened. The closing TakeSent
    // throws away what opening the port and setting the colours sent, so a test compares just its
    // own bytes.
    void SetUp() override {
        Boot();
        session.comPort = 1;
        session.deviceKind = 1;
        session.bannerEnabled = false;
        door::SetLocal(false);
        door::OpenPort();
        door::SetColors(0, 7);
        TakeSent();
    }
};

TEST_F(CodesTest, ColourCodeThenText) {
    door::Print(P + "C0FHi");
    // Background 0, foreground F. 15 is 8 + 7, so the caller gets a reset, bold for the 8, then 40
    // and 37.
    EXPECT_EQ(TakeSent(), "\x1b[0m\x1b[1m\x1b[40m\x1b[37mHi");
    EXPECT_EQ(CellChar(1, 1), 'H');
    EXPECT_EQ(CellAttr(2, 1), 0x0F);
    EXPECT_EQ(door::StripCodes(P + "C0FHi"), "Hi");
    EXPECT_EQ(
        door::StripCodes(P + "B0" + P + "C40" + P + "W" + P + "Z" + P + "X65" + P + "x01" + P +
                         "Y23" + P + "+12" + P + "!" + P + "#" + P + "\"" + P + "f1" + "ok"),
        "ok");
}

// A bad code loses its ^P and comes out as text, up to and including the character that broke it:
// ^P X9a gives X9A. The full stop added for StripCodes shows that text after it passes unchanged.
TEST_F(CodesTest, MalformedCodesShowWhatWasTypedUpperCased) {
    const std::pair<std::string, std::string> cases[] = {
        {P + "k", "K"},     {P + "C0G", "C0G"}, {P + "X9a", "X9A"}, {P + "B" + "z", "BZ"},
        {P + "Y+x", "Y+X"}, {P + "+1q", "+1Q"}, {P + "Pq", "PQ"},   {P + "F-", "F-"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(door::StripCodes(text + "."), shown + ".") << shown;
        door::GotoXY(1, 10);
        door::ClearToEol();
        TakeSent();
        door::Print(text);
        EXPECT_EQ(TakeSent(), shown);
        EXPECT_EQ(ScreenRow(10).substr(0, shown.size()), shown);
    }
}

// An unfinished code stays pending between calls. E is 14, or 8 + 6: bold plus ANSI 33, because PC
// colour 6 is ANSI's yellow.
TEST_F(CodesTest, CodeSpanningTwoTextsIsCarriedOut) {
    door::Print(P + "C0");
    door::Print("E");
    EXPECT_EQ(door::currentForeground, 14);
    EXPECT_EQ(door::currentBackground, 0);
    EXPECT_EQ(TakeSent(), "\x1b[0m\x1b[1m\x1b[40m\x1b[33m");
    door::Print("x");
    EXPECT_EQ(CellAttr(1, 1), 0x0E);
    // The same holds for strip calls: the pending code eats the next text's first character.
    EXPECT_EQ(door::StripCodes(P), "");
    EXPECT_EQ(door::StripCodes("Wabc"), "abc");
}

TEST_F(CodesTest, CursorCodes) {
    struct Case {
        int column;  // where the cursor stands first
        std::string code;
        std::string sent;
    };
    const Case cases[] = {
        {3, P + "X-05", "\x1b[6;1H"},    // more than the column: column 1
        {5, P + "X-05", "\x1b[6;0H"},    // exactly the column: 0 is asked for
        {20, P + "X+90", "\x1b[6;80H"},  // beyond the limit: the limit
        {20, P + "X+05", "\x1b[6;25H"}, {20, P + "x07", "\x1b[6;7H"},
        {75, P + "+12", "\x1b[6;80H"},  {10, P + "+12", "\x1b[6;22H"},
        {10, P + "Y+03", "\x1b[9;10H"}, {10, P + "Y-09", "\x1b[1;10H"},
        {10, P + "y23", "\x1b[23;10H"},
    };
    for (const Case& c : cases) {
        // Starting in row 6 fixes the expected numbers: Y+03 gives 9, while Y-09 would fall below
        // the top and gives 1. The sequence names the row first, then the column.
        door::GotoXY(uint8_t(c.column), 6);
        TakeSent();
        door::Print(c.code);
        EXPECT_EQ(TakeSent(), c.sent) << c.code.substr(1) << " from column " << c.column;
    }
    // A plain 0 is not raised to 1 either.
    EXPECT_EQ(door::MoveCoordinate(30, 80, ' ', 0), 0);
}

TEST_F(CodesTest, ClearCodes) {
    door::Print(P + "W");
    EXPECT_EQ(TakeSent(), "\x1b[2J\x1b[H");
    door::Print(P + "z");
    EXPECT_EQ(TakeSent(), "\x1b[0K");
}

TEST_F(CodesTest, TargetCodesChooseTheScreens) {
    door::Print(P + "#secret" + P + "!");
    EXPECT_EQ(TakeSent(), "");
    EXPECT_EQ(ScreenRow(1).substr(0, 6), "secret");
    EXPECT_EQ(session.outputTarget, door::TargetBoth);

    door::GotoXY(1, 3);
    TakeSent();
    // The text for the caller alone leaves the local cursor in column 1, so "both" lands there on
    // the sysop's screen but follows "caller" on the line.
    door::Print(P + "\"caller" + P + "!both");
    EXPECT_EQ(TakeSent(), "callerboth");
    EXPECT_EQ(ScreenRow(3).substr(0, 10), "both      ");
}

TEST_F(CodesTest, PauseWithPromptWaitsForAKeyAndErasesIt) {
    door::GotoXY(5, 4);
    TakeSent();
    // The key is queued beforehand because Print does not return until the pause has taken one.
    CallerTypes("x");
    door::Print(P + "P5");
    const std::string sent = TakeSent();
    EXPECT_NE(sent.find("<PAUSE>"), std::string::npos);
    EXPECT_TRUE(door::pendingKeys.empty());
    EXPECT_FALSE(door::KeyAvailable());  // the key was taken by the pause
    // The prompt's seven characters filled columns 5 to 11, so twenty blanks cover all of it.
    EXPECT_EQ(ScreenRow(4).substr(0, 20), std::string(20, ' '));
    EXPECT_EQ(CursorColumn(), 5);
    EXPECT_EQ(door::currentForeground, 7);  // colours put back

    EXPECT_EQ(door::StripCodes(P + "P5"), "<PAUSE>");
    EXPECT_EQ(door::StripCodes(P + "P1" + P + "P2" + P + "P "), "");
}

// With no character left to choose a prompt, the code pauses at once instead of staying pending as
// an unfinished colour code does.
TEST_F(CodesTest, PauseCodeAtTheEndOfATextPausesWithoutPrompt) {
    CallerTypes("y");
    door::Print("abc" + P + "p");
    EXPECT_FALSE(door::KeyAvailable());
    const std::string sent = TakeSent();
    EXPECT_EQ(sent.substr(0, 3), "abc");
    EXPECT_EQ(sent.find("PAUSE"), std::string::npos);
    EXPECT_EQ(door::StripCodes("abc" + P + "P"), "abc");
}

// Log shared by the filter and its test, one bracketed entry per call.
rt::String filterCalls;
rt::String CountingFilter(const rt::String& text) {
    filterCalls += '[';
    filterCalls += text.view();
    filterCalls += ']';
    rt::String out;
    // Turning ~ into ^P shows that the filter runs before codes are interpreted.
    for (char c : text.view()) out += (c == '~') ? P : std::string(1, c);
    return out;
}

TEST_F(CodesTest, FilterSeesEachWholeTextOnceInBothModes) {
    filterCalls.clear();
    session.textFilterHook = CountingFilter;
    door::PrintLine("~C0Ea");
    // PrintLine hands over the line end as a text of its own, hence two entries.
    EXPECT_EQ(filterCalls, "[~C0Ea][\r\n]");
    EXPECT_EQ(door::currentForeground, 14);
    EXPECT_EQ(door::StripCodes("~F1b"), "b");
    EXPECT_EQ(filterCalls, "[~C0Ea][\r\n][~F1b]");
    session.textFilterHook = nullptr;  // an empty slot is skipped
    EXPECT_EQ(door::StripCodes("~x"), "~x");
}

}  // namespace
