// Telnet: the parser's split of a byte stream, and the session's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/telnet.h"

namespace {

using host::TelnetEvent;
using host::TelnetParser;
using host::TelnetSession;
using namespace host::telnet;

// Taking the array by reference keeps its length, so NUL bytes inside a literal survive. N counts
// the closing NUL as well: the two bytes of "\r\x00" arrive with N = 3 and give a string of length
// 2.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

struct Parsed {
    std::string data;
    std::vector<TelnetEvent> events;
};

// One parser takes both pieces, so whatever it remembers at the break has to carry over, and both
// calls add to the same output. splitAt must not exceed in.size(), or the second length would wrap
// round.
Parsed Parse(const std::string& in, size_t splitAt) {
    TelnetParser p;
    Parsed out;
    auto* b = reinterpret_cast<const uint8_t*>(in.data());
    p.Feed(b, splitAt, out.data, out.events);
    p.Feed(b + splitAt, in.size() - splitAt, out.data, out.events);
    return out;
}

// Expected results are the same for each split of an input. The literals are cut before a letter
// such as b because a hex escape would otherwise take it as another digit.
TEST(TelnetParser, SplitsDataAndEventsWhereverTheReadBreaks) {
    struct Case {
        const char* what;
        std::string in;
        std::string data;
        std::vector<TelnetEvent> events;
    } cases[] = {
        // clang-format off
        {"plain", "abc", "abc", {}},
        {"escaped FF", Bytes("a\xff\xff" "b"), "a\xff" "b", {}},
        {"negotiation", Bytes("\xff\xfb\x01x\xff\xfd\x03"), "x", {{TelnetEvent::Will, 1}, {TelnetEvent::Do, 3}}},
        {"wont dont", Bytes("\xff\xfc\x18\xff\xfe\x1f"), "", {{TelnetEvent::Wont, 24}, {TelnetEvent::Dont, 31}}},
        {"commands", Bytes("\xff\xf1q\xff\xf9\xff\xf6"), "q",
         {{TelnetEvent::Command, NOP}, {TelnetEvent::Command, GA}, {TelnetEvent::Command, AYT}}},
        {"subnegotiation with escaped FF", Bytes("\xff\xfa\x1f\x00\xff\xff\x00\x18\xff\xf0z"), "z",
         {{TelnetEvent::Subnegotiation, 31}}},
        {"subnegotiation broken off by a command", Bytes("\xff\xfa\x18\x01\xff\xfd\x01k"), "k",
         {{TelnetEvent::Do, 1}}},
        {"CR NUL is left to the Enter folding", Bytes("\r\x00"), Bytes("\r\x00"), {}},
        // clang-format on
    };
    for (const Case& c : cases) {
        // Splits 0 and in.size() hand one Feed an empty piece, which must change nothing. The four
        // bytes of the escaped FF case are thus run five times, once with the break between the
        // two FFs.
        for (size_t split = 0; split <= c.in.size(); ++split) {
            Parsed p = Parse(c.in, split);
            EXPECT_EQ(p.data, c.data) << c.what << " split at " << split;
            EXPECT_EQ(p.events, c.events) << c.what << " split at " << split;
        }
    }
}

TEST(TelnetParser, EndlessSubnegotiationGivesTheLineBack) {
    TelnetParser p;
    std::string data;
    std::vector<TelnetEvent> events;
    // One byte more than the limit and no closing IAC SE, so only the parser's own limit can end
    // this subnegotiation.
    std::string in = Bytes("\xff\xfa\x18") + std::string(TelnetParser::MaxSubnegotiation + 1, 'x');
    p.Feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), data, events);
    // The swallowed bytes are thrown away, not handed on late as typing, and the event list is not
    // what this test looks at.
    EXPECT_EQ(data, "");
    EXPECT_FALSE(p.InSequence());
    const uint8_t typed[] = {'o', 'k'};
    p.Feed(typed, 2, data, events);
    EXPECT_EQ(data, "ok");
}

TEST(TelnetParser, GarbageNeverSwallowsTheLineForGood) {
    // Whatever state random bytes leave the parser in, plain typing comes through again within
    // one subnegotiation's length.
    uint32_t x = 12345;
    for (int trial = 0; trial < 50; ++trial) {
        TelnetParser p;
        std::string data;
        std::vector<TelnetEvent> events;
        for (int i = 0; i < 5000; ++i) {
            // A generator with a fixed start value and unsigned wraparound gives the same bytes on
            // each run, so a failing trial can be repeated.
            x = x * 1103515245 + 12345;
            // About one byte in five is forced to IAC. With evenly spread bytes it would be one in
            // 256, and the parser would seldom leave plain data.
            uint8_t b = (x >> 8) % 5 == 0 ? IAC : uint8_t(x >> 16);
            p.Feed(&b, 1, data, events);
        }
        // Only what arrives after the noise counts, while the parser keeps the state the noise
        // left it in.
        data.clear();
        // Twice the limit, so that even if a subnegotiation is open and eats a full length of
        // typing, about as much again must come out. The check leaves room for two more lost
        // bytes.
        std::string typing(2 * TelnetParser::MaxSubnegotiation, 'x');
        p.Feed(reinterpret_cast<const uint8_t*>(typing.data()), typing.size(), data, events);
        EXPECT_GE(data.size(), TelnetParser::MaxSubnegotiation - 2) << "trial " << trial;
    }
}

// A list of chars rather than a C string, so an option number of zero would stay in the result
// instead of ending it.
std::string Cmd(uint8_t verb, uint8_t opt) { return {char(IAC), char(verb), char(opt)}; }

// All steps run on one session, so each answer depends on the steps before it. Inserting or
// reordering steps changes what the later ones should expect.
TEST(TelnetSession, AnswersAsTheQMethodSays) {
    TelnetSession s;
    // Start puts our offers on record as open questions. That is why the client's matching DO or
    // WILL below is taken as a reply and gets no answer, where a fresh request would get one.
    std::string start = s.Start();
    EXPECT_EQ(start, Cmd(WILL, OptEcho) + Cmd(WILL, OptSuppressGoAhead) +
                         Cmd(DO, OptSuppressGoAhead) + Cmd(WILL, OptBinary) + Cmd(DO, OptBinary));
    struct Step {
        const char* what;
        TelnetEvent in;
        std::string answer;
    } steps[] = {
        {"our WILL ECHO accepted: no answer", {TelnetEvent::Do, OptEcho}, ""},
        {"a second DO ECHO changes nothing", {TelnetEvent::Do, OptEcho}, ""},
        {"our DO SGA accepted", {TelnetEvent::Will, OptSuppressGoAhead}, ""},
        {"binary refused by the client", {TelnetEvent::Dont, OptBinary}, ""},
        {"the client asks again for binary", {TelnetEvent::Do, OptBinary}, Cmd(WILL, OptBinary)},
        {"terminal type we do not do", {TelnetEvent::Do, 24}, Cmd(WONT, 24)},
        {"the client offers window size: no thanks", {TelnetEvent::Will, 31}, Cmd(DONT, 31)},
        {"the client stops echo it never did", {TelnetEvent::Wont, OptEcho}, ""},
        {"the client turns off SGA",
         {TelnetEvent::Wont, OptSuppressGoAhead},
         Cmd(DONT, OptSuppressGoAhead)},
        {"... and we stop echoing when told", {TelnetEvent::Dont, OptEcho}, Cmd(WONT, OptEcho)},
        {"a subnegotiation is dropped", {TelnetEvent::Subnegotiation, 24}, ""},
        {"are you there", {TelnetEvent::Command, AYT}, ""},
    };
    for (const Step& st : steps) EXPECT_EQ(s.Answer(st.in), st.answer) << st.what;
    // Binary was offered, refused by DONT, then asked for by the client and answered with WILL, so
    // it ends up on.
    EXPECT_TRUE(s.Us(OptBinary));
    // Echo was on after the first DO and went off with the later DONT, which we confirmed with
    // WONT.
    EXPECT_FALSE(s.Us(OptEcho));
    EXPECT_FALSE(s.Him(OptSuppressGoAhead));
}

TEST(TelnetSession, RepeatedRequestsNeverLoop) {
    // Two sessions wired back to back agree and fall silent.
    TelnetSession a, b;
    std::string toB = a.Start(), toA = b.Start();
    int rounds = 0;
    // The bound of ten rounds turns an endless exchange into a failed check instead of a hanging
    // test.
    while ((!toA.empty() || !toB.empty()) && rounds < 10) {
        std::string nextA, nextB;
        // A new parser for each delivery is enough, because a batch holds whole commands only and
        // nothing is left over between rounds.
        auto deliver = [](TelnetSession& s, const std::string& in, std::string& out) {
            TelnetParser p;
            std::string data;
            std::vector<TelnetEvent> ev;
            p.Feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), data, ev);
            for (auto& e : ev) out += s.Answer(e);
        };
        // Both sides are served from the previous round's bytes before either string is replaced,
        // so the messages cross on the line as they do when both ends start talking at once.
        deliver(b, toB, nextA);
        deliver(a, toA, nextB);
        toA = nextA;
        toB = nextB;
        ++rounds;
    }
    EXPECT_LT(rounds, 10);
    EXPECT_TRUE(a.Us(OptSuppressGoAhead) && a.Him(OptSuppressGoAhead) && a.Us(OptBinary));

    // A peer that asks for the same refused option for ever is refused only a few times.
    TelnetSession s;
    int answers = 0;
    // Adds one for each request that gets a reply. The session must refuse at least once, yet fall
    // silent long before the thousandth request.
    for (int i = 0; i < 1000; ++i) answers += !s.Answer({TelnetEvent::Do, 39}).empty();
    EXPECT_GT(answers, 0);
    EXPECT_LE(answers, 3);
}

// The parameters go in as they are, so an FF among them would have to be doubled by the caller.
std::string Sb(uint8_t opt, const std::string& params) {
    return std::string{char(IAC), char(SB), char(opt)} + params + std::string{char(IAC), char(SE)};
}

// A terminal type subnegotiation's IS and the name.
std::string Is(const char* name) { return std::string(1, '\0') + name; }

// Each name goes through both lookups, since a name known as a terminal type must mean nothing as
// a charset and the other way round. The rows also pin that case is ignored and that "ansi-bbs"
// counts as ansi while "ansiterm" does not.
TEST(TelnetCharset, TerminalTypesAndCharsetNames) {
    using host::CharsetHeard;
    struct Case {
        const char* name;
        CharsetHeard type, charset;  // as a terminal type, as a charset name
    } cases[] = {
        {"XTERM-256COLOR", CharsetHeard::Utf8, CharsetHeard::Nothing},
        {"vt100", CharsetHeard::Utf8, CharsetHeard::Nothing},
        {"linux", CharsetHeard::Utf8, CharsetHeard::Nothing},
        {"screen.xterm-256color", CharsetHeard::Utf8, CharsetHeard::Nothing},
        {"tmux-256color", CharsetHeard::Utf8, CharsetHeard::Nothing},
        {"alacritty", CharsetHeard::Utf8, CharsetHeard::Nothing},
        {"xterm-kitty", CharsetHeard::Utf8, CharsetHeard::Nothing},
        {"foot", CharsetHeard::Utf8, CharsetHeard::Nothing},
        {"ANSI", CharsetHeard::Cp437, CharsetHeard::Nothing},
        {"ansi-bbs", CharsetHeard::Cp437, CharsetHeard::Nothing},
        {"PCANSI", CharsetHeard::Cp437, CharsetHeard::Nothing},
        {"syncterm", CharsetHeard::Cp437, CharsetHeard::Nothing},
        {"cterm", CharsetHeard::Cp437, CharsetHeard::Nothing},
        {"ansiterm", CharsetHeard::Nothing, CharsetHeard::Nothing},  // not of the ansi family
        {"dumb", CharsetHeard::Nothing, CharsetHeard::Nothing},
        {"", CharsetHeard::Nothing, CharsetHeard::Nothing},
        {"UTF-8", CharsetHeard::Nothing, CharsetHeard::Utf8},
        {"utf8", CharsetHeard::Nothing, CharsetHeard::Utf8},
        {"IBM437", CharsetHeard::Nothing, CharsetHeard::Cp437},
        {"cp437", CharsetHeard::Nothing, CharsetHeard::Cp437},
        {"ISO-8859-1", CharsetHeard::Nothing, CharsetHeard::Nothing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::CharsetOfTerminalType(c.name), c.type) << c.name;
        EXPECT_EQ(host::CharsetOfName(c.name), c.charset) << c.name;
    }
}

// A client's answers to the charset question, fed in turn; what we send back to each, and what
// the session concludes.
TEST(TelnetCharset, NegotiationAsTheClientAnswers) {
    using host::CharsetHeard;
    // The request for the terminal type. It goes out with Start, and again after an unknown name,
    // to get the next one from the client's list.
    const std::string sendType = Sb(OptTerminalType, "\x01");
    // The byte after the 1 is the separator of the list. We send a semicolon, but the client picks
    // its own, as the KOI8-R case does with a space.
    const std::string request = Sb(OptCharset, "\x01;UTF-8;IBM437;CP437");
    struct Case {
        const char* what;
        // Order matters: an unknown type brings another request, but the same name twice running
        // means the list is at its end, so the second FANCY gets no answer and settles on Nothing.
        std::vector<std::pair<std::string, std::string>> exchange;  // client sends, we answer
        CharsetHeard heard;
    } cases[] = {
        {"terminal type xterm",
         {{Cmd(WILL, OptTerminalType), ""},
          {Sb(OptTerminalType, Is("XTERM")), ""},
          {Cmd(DONT, OptCharset), ""}},
         CharsetHeard::Utf8},
        {"terminal type ansi",
         {{Cmd(WILL, OptTerminalType), ""},
          {Cmd(DONT, OptCharset), ""},
          {Sb(OptTerminalType, Is("ANSI")), ""}},
         CharsetHeard::Cp437},
        {"charset accepted",
         {{Cmd(WONT, OptTerminalType), ""},
          {Cmd(DO, OptCharset), request},
          {Sb(OptCharset, "\x02UTF-8"), ""}},
         CharsetHeard::Utf8},
        {"charset outweighs the terminal type",
         {{Cmd(WILL, OptTerminalType), ""},
          {Sb(OptTerminalType, Is("ansi")), ""},
          {Cmd(DO, OptCharset), request},
          {Sb(OptCharset, "\x02IBM437"), ""}},
         CharsetHeard::Cp437},
        {"charset rejected, terminal type decides",
         {{Cmd(DO, OptCharset), request},
          {Sb(OptCharset, "\x03"), ""},
          {Cmd(WILL, OptTerminalType), ""},
          {Sb(OptTerminalType, Is("syncterm")), ""}},
         CharsetHeard::Cp437},
        {"an unknown type first, a known one next",
         {{Cmd(DONT, OptCharset), ""},
          {Cmd(WILL, OptTerminalType), ""},
          {Sb(OptTerminalType, Is("FANCYTERM")), sendType},
          {Sb(OptTerminalType, Is("vt220")), ""}},
         CharsetHeard::Utf8},
        {"the list ends on a repeat",
         {{Cmd(DONT, OptCharset), ""},
          {Cmd(WILL, OptTerminalType), ""},
          {Sb(OptTerminalType, Is("FANCY")), sendType},
          {Sb(OptTerminalType, Is("FANCY")), ""}},
         CharsetHeard::Nothing},
        {"the client's own request",
         {{Cmd(WONT, OptTerminalType), ""},
          {Cmd(WILL, OptCharset), Cmd(DO, OptCharset)},
          {Sb(OptCharset, "\x01;ISO-8859-1;IBM437;UTF-8"), Sb(OptCharset, "\x02UTF-8")},
          {Cmd(DONT, OptCharset), ""}},
         CharsetHeard::Utf8},
        {"the client's request without anything we speak",
         {{Cmd(WONT, OptTerminalType), ""},
          {Cmd(DONT, OptCharset), ""},
          {Sb(OptCharset, "\x01 KOI8-R"), Sb(OptCharset, "\x03")}},
         CharsetHeard::Nothing},
        {"both refused",
         {{Cmd(WONT, OptTerminalType), ""}, {Cmd(DONT, OptCharset), ""}},
         CharsetHeard::Nothing},
        {"terminal type agreed before (with the BBS): only the answer comes",
         {{Cmd(DONT, OptCharset), ""}, {Sb(OptTerminalType, Is("linux")), ""}},
         CharsetHeard::Utf8},
        {"a known type and no charset answer yet: no wait for it",
         {{Cmd(WILL, OptTerminalType), ""}, {Sb(OptTerminalType, Is("xterm")), ""}},
         CharsetHeard::Utf8},
    };
    for (const Case& c : cases) {
        TelnetSession s;
        std::string start = s.Start(true);
        // The request follows the DO at once, without waiting for a WILL. A client that agreed to
        // the option earlier may stay silent on the DO, and still answers the request.
        EXPECT_NE(start.find(Cmd(DO, OptTerminalType) + sendType), std::string::npos);
        EXPECT_NE(start.find(Cmd(WILL, OptCharset)), std::string::npos);
        EXPECT_TRUE(s.Asking()) << c.what;
        TelnetParser p;
        // The parser and session live through the whole exchange, while output and events are
        // collected anew for each message, so an answer given one message too late fails too.
        for (const auto& [in, answer] : c.exchange) {
            std::string data, out;
            std::vector<TelnetEvent> events;
            p.Feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), data, events);
            for (const TelnetEvent& e : events) out += s.Answer(e);
            EXPECT_EQ(out, answer) << c.what;
        }
        // Each exchange has to settle the question, whether by a known name, a refusal of both
        // options or the end of the list. A session still asking would leave its caller waiting.
        EXPECT_FALSE(s.Asking()) << c.what;
        EXPECT_EQ(s.Charset(), c.heard) << c.what;
    }
    // Without the question, the options stay refused as before.
    TelnetSession plain;
    // Start without the argument does not open the question, so the client's offer of its terminal
    // type is refused like an option we do not know.
    plain.Start();
    EXPECT_EQ(plain.Answer({TelnetEvent::Will, OptTerminalType}), Cmd(DONT, OptTerminalType));
    EXPECT_FALSE(plain.Asking());
}

TEST(TelnetSession, EscapesOnlyFF) {
    std::string out;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) TelnetSession::Escape(out, uint8_t(b));
    // 255 values take one byte and FF takes two: 255 + 2 = 257. From index 254 on, the string
    // therefore holds FE, FF, FF.
    EXPECT_EQ(out.size(), 257u);
    EXPECT_EQ(out.substr(254), "\xfe\xff\xff");
}

}  // namespace
