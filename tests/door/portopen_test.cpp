// Port opening on each device kind, local sessions, the time allowance, the interrupt-line
// override, the start banner, the RIP and Max queries, and a port that cannot be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/uart.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "platform/host/memory_line.h"
#include "platform/machine/cpu.h"
#include "port/port.h"
#include "tests/door/fixture.h"

namespace {

using door::session;

// Puts the session on COM1 with the given device kind, leaves local mode and opens the port, which
// shows the banner and runs the detection queries that are switched on. OpenPort takes everything
// from session, so a test sets its other fields (time, interrupt line, banner, detection) between
// Boot and this call. Host settings such as the resident driver or the multitasker go in before
// Boot. The results are then read from session, doorPort, the local screen and the bytes the
// caller was sent.
void OpenOn(uint8_t kind) {
    session.comPort = 1;
    session.deviceKind = kind;
    door::SetLocal(false);
    door::OpenPort();
}

// The box is 35 columns wide: a corner, 33 line characters and a corner. The text rows below must
// therefore be padded to exactly 33 characters.
const std::string BoxTop = std::string(1, char(218)) + std::string(33, char(196)) + char(191);
const std::string BoxBottom = std::string(1, char(192)) + std::string(33, char(196)) + char(217);

// There is no SetUp that boots, because several tests have to change the settings first.
class PortOpenTest : public doortest::DoorFixture {};

TEST_F(PortOpenTest, OpensOnEveryDeviceKindAndShowsTheBanner) {
    struct Case {
        uint8_t kind;
        host::Driver driver;
    };
    // Kinds 2 and 4 work through a resident driver, which has to be present when the machine
    // boots; kinds 1 and 3 open without one.
    const Case cases[] = {{1, host::Driver::None},
                          {2, host::Driver::Fossil},
                          {3, host::Driver::None},
                          {4, host::Driver::Digiboard}};
    for (const Case& c : cases) {
        SCOPED_TRACE("device kind " + std::to_string(c.kind));
        Settings().driver = c.driver;
        Boot();
        OpenOn(c.kind);
        // The checks below read through this pointer, so a failed open must stop the test here.
        ASSERT_NE(door::doorPort, nullptr);
        EXPECT_TRUE(session.sessionOpen);
        EXPECT_FALSE(session.localMode);
        EXPECT_EQ(session.lockedBaud, door::doorPort->baud);

        // Both screens get the box, centred on column 40, in black on red.
        EXPECT_EQ(ScreenRow(1).substr(22, 35), BoxTop);
        // Index 22 is column 23, and a box of 35 columns from there ends at 57, which puts its
        // middle on column 40.
        EXPECT_EQ(ScreenRow(2).substr(22, 35),
                  char(179) + std::string("      DIdudi door layer 7.2      ") + char(179));
        EXPECT_EQ(ScreenRow(6).substr(22, 35), BoxBottom);
        // The high half of the attribute is the background, 4 for red, and the low half the
        // foreground, 0 for black.
        EXPECT_EQ(CellAttr(23, 1), 0x40);
        const std::string sent = TakeSent();
        EXPECT_NE(sent.find("\x1b[41m"), std::string::npos);
        EXPECT_NE(sent.find("\x1b[1;23H" + BoxTop), std::string::npos);
        EXPECT_NE(sent.find("DIdudi door layer 7.2"), std::string::npos);
        EXPECT_NE(sent.find(BoxBottom), std::string::npos);
        EXPECT_EQ(door::currentForeground, 15);  // left in bright white on black
        EXPECT_EQ(door::currentBackground, 0);

        // The port works both ways.
        door::Print("hello");
        EXPECT_EQ(TakeSent(), "hello");
        CallerTypes("k");
        uint8_t c2 = 0;
        // A FIFO with a trigger level above 1 hands a lone byte over after its time-out.
        for (int i = 0; i < 1000 && !comm::portOps.CharAvailable(door::doorPort); ++i)
            AdvanceSeconds(0.001);
        ASSERT_TRUE(comm::portOps.CharAvailable(door::doorPort));
        comm::portOps.ReadChar(door::doorPort, c2);
        EXPECT_EQ(c2, 'k');
    }
}

TEST_F(PortOpenTest, UartOpenRaisesDtrAndRtsAndKeepsThemAtClose) {
    Boot();
    OpenOn(1);
    EXPECT_TRUE(Line().Dtr());
    EXPECT_TRUE(Line().Rts());
    EXPECT_NE(door::doorPort->options & comm::optRestoreOnClose, 0);
    EXPECT_EQ(door::doorPort->options & comm::optDropOnClose, 0);
}

// Port 0 overrides the SetLocal(false) below. The session still opens and the banner still
// appears, but no port exists and nothing is sent. The emulation goes from Ascii to Ansi, as the
// local screen can show colours.
TEST_F(PortOpenTest, PortZeroRunsLocally) {
    Boot();
    session.comPort = 0;
    session.emulation = door::Ascii;
    door::SetLocal(false);
    door::OpenPort();
    EXPECT_TRUE(session.localMode);
    EXPECT_TRUE(session.sessionOpen);
    EXPECT_EQ(session.emulation, door::Ansi);
    EXPECT_EQ(door::doorPort, nullptr);
    EXPECT_EQ(ScreenRow(1).substr(22, 35), BoxTop);
    EXPECT_EQ(TakeSent(), "");
}

// The smaller of the time left and the maximum is kept: 200 minutes become 120, or 7200 seconds,
// while 30 stay 30, or 1800 seconds.
TEST_F(PortOpenTest, AllowanceIsClampedToTheMaximum) {
    const std::pair<int, int> cases[] = {{200, 120}, {30, 30}};
    for (auto [left, expected] : cases) {
        Boot();
        session.minutesLeft = left;
        session.maxTimeOn = 120;
        OpenOn(1);
        EXPECT_EQ(session.minutesLeft, expected);
        EXPECT_EQ(door::SecondsLeft(), expected * 60);
    }
}

TEST_F(PortOpenTest, InterruptLineOverride) {
    const std::pair<uint8_t, uint8_t> cases[] = {{5, 0x0D}, {10, 0x72}};
    for (auto [irq, vector] : cases) {
        SCOPED_TRACE("irq " + std::to_string(irq));
        Settings().com[0].irq = irq;  // the board wires the UART to that line
        Boot();
        session.irqNumber = irq;
        OpenOn(1);
        EXPECT_EQ(door::doorPort->irq, irq);
        EXPECT_EQ(door::doorPort->vector, vector);
        TakeSent();
        door::Print("irq");  // the transmit interrupt arrives on the moved line
        EXPECT_EQ(TakeSent(), "irq");
    }
    // The settings outlive a Boot, so the wiring left by the loop has to be taken back before the
    // next case.
    Settings().com[0].irq = 0;
    Settings().driver = host::Driver::Fossil;
    Boot();
    session.irqNumber = 5;
    OpenOn(2);
    EXPECT_EQ(comm::comIrq[0], 4);  // other kinds leave the UART tables alone
}

// The extra line takes row 6, where the box otherwise ends, and pushes the bottom edge to row 7.
TEST_F(PortOpenTest, BannerNamesTheMultitasker) {
    const struct {
        host::Multitasker kind;
        const char* line;
    } cases[] = {
        {host::Multitasker::Os2, "  Running in an OS/2 Dos Window  "},
        {host::Multitasker::DesqView, "   Using Time Slicing Routines   "},
        {host::Multitasker::Windows, "      Running under Windows      "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Settings().multitasker = c.kind;
        Boot();
        OpenOn(1);
        EXPECT_EQ(ScreenRow(6).substr(22, 35), char(179) + std::string(c.line) + char(179));
        EXPECT_EQ(ScreenRow(7).substr(22, 35), BoxBottom);
    }
}

TEST_F(PortOpenTest, BannerCanBeSwitchedOff) {
    Boot();
    session.bannerEnabled = false;
    OpenOn(1);
    EXPECT_EQ(TakeSent(), "\x1b[2J\x1b[H");
    // 24 empty rows joined by 23 line ends.
    EXPECT_EQ(ScreenText(1, 24), std::string(23, '\n'));
}

TEST_F(PortOpenTest, FailedOpenEndsTheProgram) {
    Boot();  // no FOSSIL driver resident
    session.logFile = "FAIL.LOG";
    // The exit code is 0 even though the open fails, so only the log tells this ending from a
    // normal one.
    const int code = RunToEnd([] { OpenOn(2); });
    EXPECT_EQ(code, 0);
    EXPECT_NE(ReadFile("FAIL.LOG").find("Async Structure was NOT initialized properly!"),
              std::string::npos);
    EXPECT_EQ(door::doorPort, nullptr);
}

// A caller's terminal that answers each detection query with the next of its replies.
struct Terminal : pc::EventSource {
    host::MemoryLine& line;
    std::vector<std::string> replies;
    // Index of the next reply, and at the same time the number of queries already served.
    size_t answered = 0;
    Terminal(host::MemoryLine& l, std::vector<std::string> r) : line(l), replies(std::move(r)) {
        // The object's own address is registered, so it has to stay in place until the destructor
        // takes it out again.
        pc::AddEventSource(this);
    }
    ~Terminal() override { pc::RemoveEventSource(this); }
    void Poll() override {
        size_t queries = 0;
        // The output is only looked at, not taken, and is counted afresh at each poll. After the
        // first query the count is 1 against 0 answered, so one reply goes out, and later polls
        // send nothing until a second query appears. Taking the sent bytes between two queries
        // would upset this count.
        for (size_t at = line.PeekSent().find("\x1b[!"); at != std::string::npos;
             at = line.PeekSent().find("\x1b[!", at + 1))
            ++queries;
        while (answered < queries && answered < replies.size())
            line.PushFromCaller(replies[answered++]);
    }
};

class DetectTest : public doortest::DoorFixture {
protected:
    // Booted here so that a Terminal built at the top of a test attaches to the line of the
    // running machine.
    void SetUp() override { Boot(); }
};

TEST_F(DetectTest, RipTerminalIsDetected) {
    Terminal t(Line(), {"RIPSCRIP015400"});
    session.detectRip = true;
    OpenOn(1);
    EXPECT_EQ(session.emulation, door::Rip);
    EXPECT_EQ(door::ripVersion, 1);
    const std::string sent = TakeSent();
    EXPECT_NE(sent.find("Checking for RIP"), std::string::npos);
    EXPECT_NE(sent.find("\x1b[30m\x1b[!"), std::string::npos);  // asked in black on black
    EXPECT_NE(sent.find("Rip Detected : RIPSCRIP015400"), std::string::npos);
    EXPECT_NE(sent.find("Rip version :1"), std::string::npos);
}

// The same reply as above but for the dot, which alone makes the difference.
TEST_F(DetectTest, RipReplyWithADotIsNoRipTerminal) {
    Terminal t(Line(), {"RIPSCRIP01.5400"});
    session.detectRip = true;
    OpenOn(1);
    EXPECT_EQ(session.emulation, door::Ansi);
    EXPECT_EQ(door::ripVersion, 0);
}

// No Terminal is attached, so both queries go unanswered. Starting from Ascii shows that a failed
// query leaves the emulation as it was.
TEST_F(DetectTest, SilentTerminalIsNotDetected) {
    session.detectRip = true;
    session.detectMax = true;
    session.emulation = door::Ascii;
    OpenOn(1);
    EXPECT_EQ(session.emulation, door::Ascii);
}

TEST_F(DetectTest, MaxWinsWhenBothAnswer) {
    // The replies are handed out in the order of the queries, so the RIP answer has to come first.
    // Max is asked second and replaces the RIP result, and its 1.25 is stored as 125, without the
    // dot.
    Terminal t(Line(), {"RIPSCRIP015400", "1.25"});
    session.detectRip = true;
    session.detectMax = true;
    OpenOn(1);
    EXPECT_EQ(session.emulation, door::Max);
    EXPECT_EQ(door::maxVersion, 125);
    const std::string sent = TakeSent();
    // The length covers all seven bytes of the query. It begins with the same three as the RIP
    // query, which is how Terminal recognises both.
    EXPECT_NE(sent.find(std::string("\x1b[!\xff\x7e\x7f\xff", 7)), std::string::npos);
    // The Max messages stay on the local screen.
    EXPECT_EQ(sent.find("Max Detected"), std::string::npos);
    EXPECT_EQ(sent.find("Checking for Max"), std::string::npos);
}

TEST_F(DetectTest, MaxMessagesAreLocal) {
    Terminal t(Line(), {"1.25"});
    session.detectMax = true;
    session.bannerEnabled = false;
    // OpenPort is bypassed: the session is marked open and the device opened by hand, so that
    // DetectMax can be called directly and its return value checked.
    door::SetSessionOpen(true);
    door::SetLocal(false);
    door::OpenDevice(0, 0, 0, 8, 1);
    EXPECT_TRUE(door::DetectMax());
    EXPECT_NE(ScreenText().find("Max Detected : 1.25"), std::string::npos);
    EXPECT_NE(ScreenText().find("Max version :125"), std::string::npos);
}

}  // namespace
