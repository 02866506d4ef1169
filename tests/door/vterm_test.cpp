// The caller's screen and the sysop's screen agree: everything the caller received is fed to a
// real terminal emulator, and its rows and colours are compared with video memory rows 1..24
// (row 25 is the sysop's status line, which the caller never sees).
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <sstream>
#include <string>

#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "platform/host/cp437.h"
#include "tests/door/fixture.h"
#include "tests/door/referee.h"

namespace {

using door::session;
using doortest::Referee;

const std::string P = "\x10";

// PC colour number -> ANSI colour index, and back.
constexpr int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Look {
    char32_t ch;
    int fg;  // ANSI index 0..7
    bool bright;
    int bg;
    bool blink;
};

Look FromVideo(char c, uint8_t attr) {
    char32_t ch = host::cp437Glyph[static_cast<unsigned char>(c)];
    if (ch == 0) ch = U' ';
    return {ch, PcToAnsi[attr & 7], (attr & 8) != 0, PcToAnsi[(attr >> 4) & 7], (attr & 0x80) != 0};
}

Look FromVterm(const VTermScreenCell& cell) {
    Look l{cell.chars[0] ? char32_t(cell.chars[0]) : U' ', 7, cell.attrs.bold != 0, 0,
           cell.attrs.blink != 0};
    if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
        l.fg = cell.fg.indexed.idx & 7;
        l.bright = l.bright || cell.fg.indexed.idx >= 8;
    }
    if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
        l.bg = cell.bg.indexed.idx & 7;
    return l;
}

class VtermTest : public doortest::DoorFixture {
protected:
    Referee referee;

    void SetUp() override {
        Boot();
        session.comPort = 1;
        session.deviceKind = 1;
        door::SetLocal(false);
        door::OpenPort();
    }

    // Differences between the two screens, at most a few, as text.
    std::string Differences() {
        referee.Feed(TakeSent());
        std::ostringstream out;
        int shown = 0;
        for (int row = 1; row <= 24; ++row)
            for (int col = 1; col <= 80; ++col) {
                const Look local = FromVideo(CellChar(col, row), CellAttr(col, row));
                const Look remote = FromVterm(referee.Cell(col, row));
                const bool blank = local.ch == U' ' && remote.ch == U' ';
                const bool same =
                    local.ch == remote.ch && local.bg == remote.bg &&
                    (blank || (local.fg == remote.fg && local.bright == remote.bright &&
                               local.blink == remote.blink));
                if (!same && shown++ < 5)
                    out << "col " << col << " row " << row << ": local U+" << std::hex
                        << uint32_t(local.ch) << " fg " << local.fg << (local.bright ? "+" : "")
                        << " bg " << local.bg << (local.blink ? " blink" : "") << " / caller U+"
                        << uint32_t(remote.ch) << " fg " << remote.fg << (remote.bright ? "+" : "")
                        << " bg " << remote.bg << (remote.blink ? " blink" : "") << std::dec
                        << "\n";
            }
        return out.str();
    }
};

TEST_F(VtermTest, Banner) { EXPECT_EQ(Differences(), ""); }

TEST_F(VtermTest, ColouredMenuWithCursorCodes) {
    door::Print(P + "W" + P + "C1E" + P + "Y02" + P + "X10 The Comedy Club " + P + "Z");
    door::Print(P + "C07" + P + "Y05" + P + "X05(" + P + "C0FT" + P + "C07)icket " + P +
                "C0E30 fights");
    door::Print(P + "Y06" + P + "X05(" + P + "C0FL" + P + "C07)eave");
    door::Print(P + "C9C" + P + "y08" + P + "x20 blinking red on blue " + P + "C07");
    door::GotoXY(1, 10);
    door::Print(P + "C4F" + "white on red" + P + "+05" + "moved right" + P + "C07");
    door::GotoXY(1, 12);
    door::PrintCentred(P + "C0ACentred green");
    EXPECT_EQ(Differences(), "");
}

TEST_F(VtermTest, WrappingAndScrolling) {
    door::ClearScreen();
    door::SetColors(0, 11);
    // Longer than a row: both terminals wrap at column 80.
    std::string longLine;
    for (int i = 0; i < 130; ++i) longLine += char('A' + i % 26);
    door::PrintLine(longLine);
    // Scrolled with a black background: a row scrolled in locally is always black, while the
    // caller's terminal fills it with the background in force, so under another background the
    // two screens differ in the new row's blanks.
    for (int i = 1; i <= 30; ++i) {
        door::SetColors(i % 2 ? 2 : 0, 15);
        door::Print("line " + std::to_string(i));
        door::SetColors(0, 7);
        door::PrintLine("");
    }
    door::SetColors(0, 7);
    door::Print("last");
    EXPECT_EQ(Differences(), "");
}

TEST_F(VtermTest, ClearLinesAndClearToEnd) {
    door::SetColors(1, 15);
    door::ClearScreen();
    for (int r = 1; r <= 8; ++r) {
        door::GotoXY(1, uint8_t(r));
        door::Print(std::string(60, char('a' + r)));
    }
    door::SetColors(0, 7);
    door::ClearLines(10, 3, 5);
    door::GotoXY(30, 7);
    door::ClearToEol();
    EXPECT_EQ(Differences(), "");
}

TEST_F(VtermTest, ErasedPromptAndEditedLine) {
    door::ClearScreen();
    door::GotoXY(1, 3);
    door::Print(P + "C0EName: " + P + "C07");
    CallerTypes("ab\bc\r");
    EXPECT_EQ(door::ReadLine(), "ac");
    door::Print(P + "C02Before the pause ");
    CallerTypes(" ");
    door::Print(P + "P5");  // shown, waited on and erased again
    door::Print("after");
    EXPECT_EQ(ScreenRow(4).substr(0, 23), "Before the pause after ");
    EXPECT_EQ(Differences(), "");
}

}  // namespace
