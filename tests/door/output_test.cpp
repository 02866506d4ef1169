// Output on both roads: the colour cache and its ANSI sequences, cursor and clears, the output
// target, centring, and a port that cannot take a character at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/watchdog.h"
#include "platform/host/memory_line.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "port/port.h"
#include "tests/door/fixture.h"

namespace {

using door::session;

// Opens COM1 on the UART driver without the banner, and forgets what the opening sent.
void OpenQuietly(doortest::DoorScenario& s) {
    session.comPort = 1;
    session.deviceKind = 1;
    session.bannerEnabled = false;
    door::SetLocal(false);
    door::OpenPort();
    s.TakeSent();
}

class OutputTest : public doortest::DoorFixture {
protected:
    void SetUp() override {
        Boot();
        OpenQuietly(*this);
    }
    // What one action sends, starting from light grey on black.
    std::string SentBy(const std::function<void()>& action) {
        door::SetColors(0, 7);
        TakeSent();
        action();
        return TakeSent();
    }
};

TEST_F(OutputTest, ColourChangesSendTheirSequences) {
    struct Case {
        const char* what;
        std::function<void()> action;
        std::string expected;
    };
    const Case cases[] = {
        {"bright white on black", [] { door::SetForeground(15); },
         "\x1b[0m\x1b[1m\x1b[40m\x1b[37m"},
        {"the same colour again", [] { door::SetForeground(7); }, ""},
        {"blinking bright red on blue",
         [] {
             door::SetBackground(1);
             door::SetForeground(140);
         },
         "\x1b[44m\x1b[0m\x1b[1m\x1b[5m\x1b[44m\x1b[31m"},
        {"attribute 9E: blinking yellow on blue", [] { door::SetColors(9, 14); },
         "\x1b[0m\x1b[1m\x1b[5m\x1b[40m\x1b[33m\x1b[44m"},
        {"hex 1B: bright cyan on blue", [] { door::SetColorsHex("1b"); },
         "\x1b[0m\x1b[1m\x1b[40m\x1b[36m\x1b[44m"},
        {"plain green", [] { door::SetForeground(2); }, "\x1b[0m\x1b[40m\x1b[32m"},
        // The cache is compared with the value passed in, before 12 becomes red (4).
        {"bright background twice",
         [] {
             door::SetBackground(12);
             door::SetBackground(4);
             door::SetBackground(12);
         },
         "\x1b[41m\x1b[41m"},
        {"out of range after the reductions is black", [] { door::SetForeground(20); },
         "\x1b[0m\x1b[1m\x1b[40m\x1b[30m"},
    };
    for (const Case& c : cases) EXPECT_EQ(SentBy(c.action), c.expected) << c.what;
}

TEST_F(OutputTest, ColoursReachTheLocalScreenToo) {
    door::SetColors(1, 14);
    door::Print("Hi");
    EXPECT_EQ(CellChar(1, 1), 'H');
    EXPECT_EQ(CellAttr(1, 1), 0x1E);
    uint8_t b = 0, f = 0;
    door::GetColors(b, f);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(f, 14);
}

TEST_F(OutputTest, AsciiCallerGetsCursorAndClearsButNoColours) {
    session.emulation = door::Ascii;
    EXPECT_EQ(SentBy([] { door::SetColors(4, 15); }), "");
    EXPECT_EQ(rt::textAttr, 0x4F);  // the local colours still change
    EXPECT_EQ(SentBy([] { door::GotoXY(5, 12); }), "\x1b[12;5H");
    EXPECT_EQ(SentBy([] { door::ClearScreen(); }), "\x1b[2J\x1b[H");
    EXPECT_EQ(SentBy([] { door::ClearToEol(); }), "\x1b[0K");
}

TEST_F(OutputTest, GotoXYPutsTheRowFirstOnBothScreens) {
    EXPECT_EQ(SentBy([] { door::GotoXY(5, 12); }), "\x1b[12;5H");
    EXPECT_EQ(CursorColumn(), 5);
    EXPECT_EQ(CursorRow(), 12);
}

TEST_F(OutputTest, PrintLineOfNothingIsCrLf) {
    EXPECT_EQ(SentBy([] { door::PrintLine(""); }), "\r\n");
}

TEST_F(OutputTest, OutputTargetChoosesTheScreens) {
    session.outputTarget = door::TargetLocal;
    EXPECT_EQ(SentBy([] { door::Print("mine"); }), "");
    EXPECT_EQ(ScreenRow(1).substr(0, 4), "mine");

    door::GotoXY(1, 5);
    session.outputTarget = door::TargetRemote;
    EXPECT_EQ(SentBy([] { door::Print("yours"); }), "yours");
    EXPECT_EQ(ScreenRow(5).substr(0, 5), std::string(5, ' '));
}

TEST_F(OutputTest, CentreCursor) {
    door::GotoXY(10, 7);
    TakeSent();
    door::CentreCursor(40, std::string(80, 'x'));  // nothing to centre: no move
    EXPECT_EQ(TakeSent(), "");
    door::CentreCursor(40, std::string(79, 'x'));
    EXPECT_EQ(TakeSent(), "\x1b[7;1H");
    // The visible length counts, not the codes.
    // clang-format off
    door::CentreCursor(40, "\x10" "C0F" "abcd");
    // clang-format on
    EXPECT_EQ(TakeSent(), "\x1b[7;38H");

    door::PrintCentred("middle");
    EXPECT_EQ(ScreenRow(7).substr(35, 8), " middle ");
    EXPECT_EQ(CursorRow(), 8);
}

TEST_F(OutputTest, ClearLinesClearsABandAndPutsTheCursorBack) {
    for (int r = 1; r <= 5; ++r) {
        door::GotoXY(1, uint8_t(r));
        door::Print("0123456789");
    }
    door::GotoXY(4, 1);
    TakeSent();
    door::ClearLines(3, 2, 4);
    EXPECT_EQ(TakeSent(), "\x1b[2;3H\x1b[0K\x1b[3;3H\x1b[0K\x1b[4;3H\x1b[0K\x1b[1;4H");
    EXPECT_EQ(ScreenText(1, 5), "0123456789\n01\n01\n01\n0123456789");
    EXPECT_EQ(CursorColumn(), 4);
    EXPECT_EQ(CursorRow(), 1);

    door::ClearLines(1, 3, 2);  // nothing to clear, the cursor still goes back
    EXPECT_EQ(TakeSent(), "\x1b[1;4H");
}

TEST_F(OutputTest, LocalModeSendsNothing) {
    door::SetLocal(true);
    EXPECT_EQ(SentBy([] {
                  door::SetColors(1, 15);
                  door::PrintLine("local only");
                  door::GotoXY(1, 1);
              }),
              "");
    EXPECT_EQ(ScreenRow(1).substr(0, 10), "local only");
}

// A peer that stops reading: the door's transmit path fills up and the port cannot take more.
// Polled at every interrupt point, so it acts while the door waits for room.
struct Peer : pc::EventSource {
    host::MemoryLine& line;
    long polls = 0;
    long resumeAfter;  // start reading again after this many polls (-1: never)
    long hangUpAfter;  // drop carrier after this many polls (-1: never)
    Peer(host::MemoryLine& l, long resume, long hangUp)
        : line(l), resumeAfter(resume), hangUpAfter(hangUp) {
        line.SetOutputLimit(64);
        line.SetPeerReading(false);
        pc::AddEventSource(this);
    }
    ~Peer() override { pc::RemoveEventSource(this); }
    void Poll() override {
        ++polls;
        if (polls == resumeAfter) line.SetPeerReading(true);
        if (polls == hangUpAfter) line.DropCarrier();
    }
};

std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
    return s;
}

class SendToPortTest : public doortest::DoorFixture {};

TEST_F(SendToPortTest, FullPortWaitsInsteadOfDroppingCharacters) {
    const std::pair<uint8_t, host::Driver> kinds[] = {{1, host::Driver::None},
                                                      {2, host::Driver::Fossil},
                                                      {3, host::Driver::None},
                                                      {4, host::Driver::Digiboard}};
    for (auto [kind, driver] : kinds) {
        SCOPED_TRACE("device kind " + std::to_string(kind));
        Settings().driver = driver;
        Boot();
        session.keyTimeout = 3600;  // the peer's pause is minutes long on the clock: no time-out
        session.comPort = 1;
        session.deviceKind = kind;
        session.bannerEnabled = false;
        door::SetLocal(false);
        door::OpenPort();
        TakeSent();
        Peer peer(Line(), 200000, -1);
        const std::string text = Pattern(9000);  // well over any transmit buffer on the way
        for (size_t i = 0; i < text.size(); i += 200) door::Print(text.substr(i, 200));
        EXPECT_GE(peer.polls, peer.resumeAfter);  // the door really had to wait
        EXPECT_EQ(TakeSent(), text);
    }
}

// Counts the time slices given to the multitasker (INT 2Fh 1680h) and passes every call on.
pc::InterruptHandler previous2F = nullptr;
int slicesGiven = 0;
void Counting2F(pc::Registers& r) {
    if (r.ax == 0x1680) ++slicesGiven;
    if (previous2F) previous2F(r);
}
void CountSlices() {
    previous2F = pc::HandlerAt(pc::GetIntVec(0x2F));
    slicesGiven = 0;
    pc::SetIntVec(0x2F, Counting2F);
}

TEST_F(SendToPortTest, SlicesAreGivenOnlyWhileTheCallerDoesNotRead) {
    Settings().multitasker = host::Multitasker::Windows;
    Boot();
    session.keyTimeout = 3600;
    session.comPort = 1;
    session.deviceKind = 3;  // no transmit ring: every character asks the port
    session.bannerEnabled = false;
    door::SetLocal(false);
    door::OpenPort();
    TakeSent();
    CountSlices();
    door::Print(Pattern(250));
    EXPECT_EQ(TakeSent(), Pattern(250));
    EXPECT_EQ(slicesGiven, 0);

    Peer peer(Line(), 100000, -1);
    door::Print(Pattern(250));
    EXPECT_GT(slicesGiven, 0);
    EXPECT_EQ(TakeSent(), Pattern(250));
}

TEST_F(OutputTest, HangUpWhileWaitingForRoomEndsTheSession) {
    session.logFile = "FAIL.LOG";  // the local message is gone once the screen is restored
    Peer peer(Line(), -1, 50000);
    const int code = RunToEnd([] {
        for (int i = 0; i < 100; ++i) door::Print(Pattern(200));
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(ReadFile("FAIL.LOG").find("Carrier Dropped, returning to BBS."), std::string::npos);
}

TEST_F(OutputTest, TimeRunningOutWhileWaitingForRoomEndsTheSession) {
    door::SetSecondsLeft(20);
    session.logFile = "FAIL.LOG";
    Peer peer(Line(), -1, -1);
    const int code = RunToEnd([] {
        for (int i = 0; i < 100; ++i) door::Print(Pattern(200));
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(ReadFile("FAIL.LOG").find("(*** Time limit exceeded ***)"), std::string::npos);
}

// A caller who keeps the connection but reads nothing is timed out like one who types nothing:
// the keyboard time-out runs from the moment the output starts waiting, not from the last key.
TEST_F(OutputTest, CallerWhoStopsReadingIsTimedOut) {
    session.keyTimeout = 30;
    door::SetSecondsLeft(3600);
    session.logFile = "FAIL.LOG";
    Peer peer(Line(), -1, -1);
    int64_t waitStarted = 0;
    const int code = RunToEnd([&] {
        door::StartKeyboardTimer();  // as the last key wait left it, a minute ago
        pc::IdleWait(pc::ClockNowNs() + 60 * 1000000000LL);
        waitStarted = pc::ClockNowNs();
        for (int i = 0; i < 100; ++i) door::Print(Pattern(200));
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(ReadFile("FAIL.LOG").find("Keyboard Timeout!"), std::string::npos);
    const double waited = double(pc::ClockNowNs() - waitStarted) / 1e9;
    EXPECT_GE(waited, 30.0);
    EXPECT_LT(waited, 40.0);  // the time-out, the second for the sysop to read it, the exit
}

// A port that takes the character but reports an error is a failed write: the session ends with
// its own message rather than carrying on with a broken line.
TEST_F(OutputTest, FailedPortWriteEndsTheSession) {
    session.logFile = "FAIL.LOG";
    const comm::WriteCharProc saved = comm::portOps.WriteChar;
    comm::portOps.WriteChar = [](comm::CommPort*, uint8_t) {
        comm::asyncStatus = comm::AsyncTxTimeout;
    };
    const int code = RunToEnd([] { door::Print("x"); });
    comm::portOps.WriteChar = saved;
    EXPECT_EQ(code, 0);
    EXPECT_NE(ReadFile("FAIL.LOG").find(" Failed To PutChar!\r\n"), std::string::npos)
        << ReadFile("FAIL.LOG");
}

}  // namespace
