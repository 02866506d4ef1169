// The watchdogs and the failure exit: each way a session ends on its own, with its message on
// the local screen, its log line, and the time it took on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "door/input.h"
#include "door/options.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/watchdog.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "port/port.h"
#include "tests/door/fixture.h"
#include "tests/door/timeline.h"

namespace {

using doortest::NotEnded;
using doortest::Timeline;

// The local screen as the failure exit left it, taken by an exit routine that runs before the
// door layer's own one puts the screen from before the start back.
doortest::DoorScenario* captureFrom = nullptr;
rt::ExitProc capturePrevious = nullptr;
std::string capturedScreen;
void CaptureScreen() {
    rt::exitProc = capturePrevious;
    capturedScreen = captureFrom->ScreenText();
}

class WatchdogTest : public doortest::DoorFixture {
protected:
    void OpenRemote() {
        Boot();
        door::SetAlias("bob");
        door::SetLocal(false);
        door::OpenPort();
        ASSERT_NE(door::doorPort, nullptr);
        TakeSent();
        timeline.Start();
        captureFrom = this;
        capturedScreen.clear();
        capturePrevious = rt::exitProc;
        rt::exitProc = CaptureScreen;
    }

    double Seconds() const { return double(pc::ClockNowNs()) / 1e9; }

public:
    Timeline timeline;
};

TEST_F(WatchdogTest, EachFailureShowsItsMessageLogsOneLineAndEndsWithCodeZero) {
    struct Case {
        const char* name;
        std::function<void(WatchdogTest&)> setup;
        std::string message;
        // How long the session lasted, the pause of about a second (18 ticks) included.
        double minSeconds, maxSeconds;
        std::string cause;  // as the platform's end line names it
    };
    const std::vector<Case> cases = {
        {"hang-up before the wait", [](WatchdogTest& t) { t.CallerHangsUp(); },
         "Carrier Dropped, returning to BBS.", 1, 2, "carrier lost"},
        {"hang-up during the wait",
         [](WatchdogTest& t) { t.timeline.At(5, [&t] { t.CallerHangsUp(); }); }, "Aborted Port!", 6,
         7, "carrier lost"},
        {"caller stops typing", [](WatchdogTest&) {}, "Keyboard Timeout!", 181, 182,
         "keyboard time-out"},
        {"no time allowed for typing", [](WatchdogTest&) { door::session.keyTimeout = 0; },
         "Keyboard Timeout!", 1, 2, "keyboard time-out"},
        {"time used up", [](WatchdogTest&) { door::SetSecondsLeft(5); },
         "(*** Time limit exceeded ***)", 6, 7, "time limit"},
        // The wait itself watches the time: no status line refresh does it for the wait.
        {"time used up, no status line",
         [](WatchdogTest&) {
             door::session.statusLineEnabled = false;
             door::SetSecondsLeft(5);
         },
         "(*** Time limit exceeded ***)", 6, 7, "time limit"},
        {"sysop takes more minutes than are left",
         [](WatchdogTest& t) {
             door::SetSecondsLeft(30);
             t.SysopFunctionKey(8);
         },
         "(*** Time limit exceeded ***)", 1, 2, "time limit"},
        {"sysop throws the caller out",
         [](WatchdogTest& t) { t.timeline.At(3, [&t] { t.SysopFunctionKey(10); }); },
         "**** Kicked off by Sysop ****!", 4, 5, "kicked by the sysop"},
        // Option errors are only reported once the session is open; their texts name the value
        // and the place of the first character that does not fit.
        {"malformed number in an option",
         [](WatchdogTest& t) { t.timeline.At(1, [] { door::ApplyCommandOption('N', "12x"); }); },
         "Invalid parameter! 12x Code = 3", 2, 3, "Invalid parameter! 12x Code = 3"},
        {"missing configuration file",
         [](WatchdogTest& t) { t.timeline.At(1, [] { door::ReadConfigFile("C:\\NOSUCH.CFG"); }); },
         "Configuration file, C:\\NOSUCH.CFG, is missing!", 2, 3,
         "Configuration file, C:\\NOSUCH.CFG, is missing!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRemote();
        door::session.logFile = "NODE1.LOG";
        c.setup(*this);
        double start = Seconds();
        int code = RunToEnd([] { door::GetKey(); });
        EXPECT_EQ(code, 0);
        EXPECT_GE(Seconds() - start, c.minSeconds - 0.1);
        EXPECT_LT(Seconds() - start, c.maxSeconds);
        EXPECT_NE(capturedScreen.find(c.message), std::string::npos) << capturedScreen;
        EXPECT_EQ(rt::CurrentEndReport().cause, c.cause);
        std::string log = ReadFile("NODE1.LOG");
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(c.message + "\r\n"), std::string::npos) << log;
        // The caller is told nothing.
        EXPECT_EQ(TakeSent().find(c.message), std::string::npos);
        End();
        std::remove((ProgramDir() / "NODE1.LOG").c_str());
    }
}

std::vector<std::string> notes;
void KeepNote(std::string_view line) { notes.emplace_back(line); }

// A log whose directory went away during the session loses its line, not the exit code.
TEST_F(WatchdogTest, ALogThatCannotBeWrittenCostsItsLineNotTheExitCode) {
    OpenRemote();
    const std::string log = (ProgramDir() / "gone" / "x.log").string();
    ASSERT_LT(log.size(), 79u);
    door::session.logFile = log;
    rt::SetNoteSink(KeepNote);
    CallerHangsUp();
    EXPECT_EQ(RunToEnd([] { door::GetKey(); }), 0);
    rt::SetNoteSink(nullptr);
    EXPECT_EQ(rt::CurrentEndReport().cause, "carrier lost");
    EXPECT_EQ(notes, std::vector<std::string>{"the failure log " + log +
                                              ": cannot be written (path not found)"});
}

TEST_F(WatchdogTest, LogLineNamesDateTimeProgramNodeAndAliasWithoutCodes) {
    OpenRemote();
    door::session.nodeNumber = 2;
    // clang-format off
    door::SetProgramName("\x10" "C0ESploshner");
    // clang-format on
    door::session.logFile = "NODE2.LOG";
    door::session.keyTimeout = 0;
    // The alias comes from the drop file: its control bytes would reach whoever reads the log.
    door::SetAlias("bob\x1b[2J\a");
    ASSERT_EQ(RunToEnd([] { door::GetKey(); }), 0);

    static const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    dos::Date d = dos::GetDate();
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "> %02d-%s ", d.day, Months[d.month - 1]);
    std::string log = ReadFile("NODE2.LOG");
    ASSERT_EQ(log.rfind(prefix, 0), 0u) << log;
    // The fixture's clock starts at 10:00:00.
    EXPECT_TRUE(std::regex_match(
        log.substr(strlen(prefix)),
        std::regex("10:00:0[0-2] Sploshner Node 2 Bob \\[2j  Keyboard Timeout!\r\n")))
        << log;
}

TEST_F(WatchdogTest, WithoutALogFileNothingIsWritten) {
    OpenRemote();
    door::session.keyTimeout = 0;
    ASSERT_EQ(RunToEnd([] { door::GetKey(); }), 0);
    EXPECT_NE(capturedScreen.find("Keyboard Timeout!"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(ProgramDir()))
        EXPECT_NE(e.path().extension(), ".LOG") << e.path();
}

TEST_F(WatchdogTest, FailureBeforeTheSessionOpensHasNoEffect) {
    Boot();
    door::session.logFile = "NODE1.LOG";
    std::string screen = ScreenText();
    EXPECT_EQ(
        RunToEnd([] { door::FatalExit("Configuration file, X, is missing!", door::FailSession); }),
        NotEnded);
    EXPECT_EQ(ScreenText(), screen);
    EXPECT_FALSE(FileExists("NODE1.LOG"));
}

// An exit routine that still prints: the one failure exit already under way must not start
// another when the characters it writes meet the same hang-up.
void PrintWhileEnding() {
    rt::exitProc = capturePrevious;
    door::Print("Saving your character...");
}

TEST_F(WatchdogTest, ASecondFailureWhileTheProgramEndsIsNotReportedAgain) {
    OpenRemote();
    door::session.logFile = "NODE1.LOG";
    rt::exitProc = PrintWhileEnding;  // in place of the screen capture
    CallerHangsUp();
    EXPECT_EQ(RunToEnd([] { door::GetKey(); }), 0);
    std::string log = ReadFile("NODE1.LOG");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Carrier Dropped"), std::string::npos);
}

TEST_F(WatchdogTest, AsyncErrorNamesTheStatus) {
    OpenRemote();
    comm::asyncStatus = 12901;
    EXPECT_EQ(RunToEnd([] { door::CheckAsyncStatus(); }), 0);
    EXPECT_NE(capturedScreen.find("**** Async Error :12901"), std::string::npos);
}

TEST_F(WatchdogTest, LocalSessionHasNoInactivityLimit) {
    Boot();
    door::session.comPort = 0;
    door::OpenPort();
    timeline.Start();
    door::session.keyTimeout = 0;
    timeline.At(300, [this] { SysopTypes("a"); });
    char key = 0;
    EXPECT_EQ(RunToEnd([&] { key = door::GetKey(); }), NotEnded);
    EXPECT_EQ(key, 'a');
    EXPECT_GE(Seconds(), 300);
}

TEST_F(WatchdogTest, AConsumedSysopKeyRestartsTheInactivityCount) {
    struct Case {
        bool sysopKey;
        bool ended;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.sysopKey);
        OpenRemote();
        door::session.keyTimeout = 10;
        if (c.sysopKey) timeline.At(8, [this] { SysopFunctionKey(1); });
        timeline.At(15, [this] { CallerTypes("k"); });
        char key = 0;
        int code = RunToEnd([&] { key = door::GetKey(); });
        EXPECT_EQ(code != NotEnded, c.ended);
        if (!c.ended) {
            EXPECT_EQ(key, 'k');
        }
        End();
    }
}

TEST_F(WatchdogTest, LoneEscapeAndAMuchLaterKeyAreBothRead) {
    OpenRemote();
    timeline.At(1, [this] { CallerTypes("\x1b"); });
    timeline.At(60, [this] { CallerTypes("x"); });
    std::string keys;
    EXPECT_EQ(RunToEnd([&] {
                  keys += door::GetKey();
                  keys += door::GetKey();
              }),
              NotEnded);
    EXPECT_EQ(keys, "\x1bx");
}

// Counts the time-slice calls (multiplex 1680h) and passes every call on.
pc::InterruptHandler previous2F = nullptr;
int slices = 0;
void Count2F(pc::Registers& r) {
    if (r.ax == 0x1680) ++slices;
    if (previous2F) previous2F(r);
}

TEST_F(WatchdogTest, TimeSliceIsGivenOnEveryFiftiethCall) {
    Settings().multitasker = host::Multitasker::Windows;
    Boot();
    previous2F = pc::HandlerAt(pc::GetIntVec(0x2F));
    pc::SetIntVec(0x2F, Count2F);
    slices = 0;
    for (int i = 0; i < 49; ++i) door::TimeSlice();
    EXPECT_EQ(slices, 0);
    door::TimeSlice();
    EXPECT_EQ(slices, 1);
    for (int i = 0; i < 200; ++i) door::TimeSlice();
    EXPECT_EQ(slices, 5);
    EXPECT_EQ(door::sliceCounter, 0);  // the count starts over after 250
}

}  // namespace
