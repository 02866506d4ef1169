// A caller who floods a prompt: thousands of bytes typed at once, before or after the answer,
// at every prompt of the show and on every device kind. The port takes them at its own rate, so
// none is lost: the session ends with the same PLAYER.DAT, INFO.1, lognow.txt and exit code as
// when the caller typed the answer alone, and never with a port error.
#include <gtest/gtest.h>

#include <string>

#include "door/portopen.h"
#include "game_fixture.h"
#include "platform/machine/clock.h"

namespace {

using doorproc::Kind;

// n copies of piece.
std::string Times(int n, std::string_view piece) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

struct FloodCase {
    const char* name;
    std::string alone;    // the session's keys as a calm caller types them
    std::string flooded;  // the same answers with a flood before or after one of them
    bool typedAhead;      // the flooded keys arrive before the door opens the port
    bool mishap;          // the stage invitation is refused: the mishap path
};

const std::string GoodPie = "Y\rY\r 1\r1\r13\r ";

// Every flood here is neutral only if every byte arrives: a lost backspace leaves a stray
// character in the line, a lost character lets a backspace eat part of the answer, a lost Enter
// leaves the door waiting.
const FloodCase Cases[] = {
    {"TicketBackspaceThenQs", "N\r", "\b" + std::string(8000, 'q') + "\r", false, false},
    {"TicketYesBuriedInPairs", GoodPie, "Y" + Times(4000, "q\b") + "\rY\r 1\r1\r13\r ", false,
     false},
    {"StageControlCodeThenWs", GoodPie, "Y\r\x10#\r" + std::string(4772, 'W') + "\rY\r 1\r1\r13\r ",
     false, false},
    {"PauseBeforeTheMenu", GoodPie, "Y\rY\r " + Times(3000, "k\b") + "1\r1\r13\r ", false, false},
    {"FirstChoice", GoodPie, "Y\rY\r 1" + Times(3000, "9\b") + "\r1\r13\r ", false, false},
    {"SecondChoice", GoodPie, "Y\rY\r 1\r" + std::string(6000, '\b') + "1\r13\r ", false, false},
    {"ThirdChoice", GoodPie, "Y\rY\r 1\r1\r13" + Times(3000, " \b") + "\r ", false, false},
    {"LastKeyThenQs", GoodPie, GoodPie + std::string(8000, 'q'), false, false},
    {"MishapKeyThenQs", "Y\rN\r ", "Y\rN\r " + std::string(8000, 'q'), false, true},
    {"TypedAheadOfThePortOpen", GoodPie, "Y" + Times(9000, "q\b") + "\rY\r 1\r1\r13\r ", true,
     false},
};

struct Param {
    Kind kind;
    const FloodCase* c;
};

void PrintTo(const Param& p, std::ostream* os) {
    *os << doorproc::Name(p.kind) << " " << p.c->name;
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    std::string kind = doorproc::Name(info.param.kind);
    kind[0] = char(kind[0] - 'a' + 'A');
    return kind + info.param.c->name;
}

std::vector<Param> AllParams() {
    std::vector<Param> out;
    for (Kind k : {Kind::Uart, Kind::Fossil, Kind::Bios, Kind::Digiboard})
        for (const FloodCase& c : Cases) out.push_back({k, &c});
    return out;
}

// What a session leaves behind.
struct Outcome {
    int code;
    std::string player, info, news;
    bool asyncError;
    double seconds;  // on the machine's clock, from the start to the end
};

class Flood : public gametest::GameFixture, public ::testing::WithParamInterface<Param> {
protected:
    Outcome Run(const std::string& keys, bool typedAhead) {
        MakeGame();
        WriteFile("lognow.txt", "  earlier news\r\n");
        const Kind kind = GetParam().kind;
        auto info = gametest::DefaultInfo();
        info[11] = kind == Kind::Uart ? "INTERNAL" : "FOSSIL";
        WriteInfo(info);
        Settings().driver = kind == Kind::Fossil      ? host::Driver::Fossil
                            : kind == Kind::Digiboard ? host::Driver::Digiboard
                                                      : host::Driver::None;
        std::vector<std::string> args = {"/N1"};
        if (kind == Kind::Bios) args.push_back("/D3");
        if (kind == Kind::Digiboard) args.push_back("/D4");
        auto typeBeforeTheOpen = [this, &keys] {
            ASSERT_EQ(door::doorPort, nullptr) << "the port is open already";
            CallerTypes(keys);
        };
        int code = typedAhead ? Play("", 1, args, typeBeforeTheOpen) : Play(keys, 1, args);
        return {code,
                ReadFile("PLAYER.DAT"),
                ReadFile("INFO.1"),
                ReadFile("lognow.txt"),
                sent.find("Async Error") != std::string::npos,
                double(pc::ClockNowNs() - Settings().clock.startNsOfDay) / 1e9};
    }
};

TEST_P(Flood, EndsAsTheAnswerAlone) {
    const FloodCase& c = *GetParam().c;
    const Outcome calm = Run(c.alone, false);
    ASSERT_EQ(calm.code, 0);
    ASSERT_EQ(calm.news != "  earlier news\r\n", c.mishap) << calm.news;
    const Outcome flooded = Run(c.flooded, c.typedAhead);
    EXPECT_FALSE(flooded.asyncError);
    EXPECT_EQ(flooded.code, calm.code);
    EXPECT_EQ(flooded.player, calm.player);
    EXPECT_EQ(flooded.info, calm.info);
    EXPECT_EQ(flooded.news, calm.news);
    // Late, but not much later than the line could bring the flood: a door that took the
    // backlog at a fraction of the line's rate would hold the node for minutes.
    const double lineSeconds = double(c.flooded.size() - c.alone.size()) * 10 / 38400;
    EXPECT_LE(flooded.seconds, calm.seconds + 3 * lineSeconds + 1)
        << "the calm run took " << calm.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Prompts, Flood, ::testing::ValuesIn(AllParams()), ParamName);

}  // namespace
