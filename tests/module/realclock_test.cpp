// The real door binary on the real clock, its caller on a loopback socket, through each device
// kind: a whole screen arrives well inside a second, and after a hang-up, SIGHUP or SIGTERM the
// process is gone promptly with the player record and INFO whole. The bounds are generous; the
// figures themselves come from bench/realclock.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/module/door_process.h"

#ifndef SPLOSHNER_BINARY
#error "SPLOSHNER_BINARY must name the built door program"
#endif

namespace {

using doorproc::Clock;
using doorproc::Door;
using doorproc::Kind;
namespace fs = std::filesystem;

// Both bounds are in milliseconds. The first is compared with Ms() results, the second is handed
// to Door::Gone as its limit.
constexpr int ScreenWithinMs = 1000;
constexpr int GoneWithinMs = 5000;

// The process id keeps test programs that run side by side apart. Within one program only the name
// does, so each test case has to pass a different one.
fs::path GameDir(const std::string& name) {
    return fs::temp_directory_path() /
           ("sploshner-realclock-" + std::to_string(getpid()) + "-" + name);
}

// A floating-point duration keeps fractions and needs no duration_cast: 1500 microseconds become
// 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Call it only once the door is gone and before anything has been played, since the record must
// still equal StartingPlayer() byte for byte. The check on 14 lines is an ASSERT because the
// indexes below depend on it; it leaves only this helper, not the calling test.
void ExpectFilesWhole(const Door& d, Kind kind) {
    EXPECT_EQ(d.PlayerFileSize(), 236u);
    hostlink::PlayerRecord start = doorproc::StartingPlayer(), now = d.Player();
    EXPECT_EQ(std::memcmp(start.raw, now.raw, sizeof start.raw), 0) << "nothing was played yet";
    auto lines = doorproc::InfoLines(d.dir);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[5], "Bench caller");
    EXPECT_EQ(lines[10], "38400") << "the rate that was handed over";
    // Only the Uart kind expects INTERNAL; Fossil, Bios and Digiboard all expect FOSSIL.
    EXPECT_EQ(lines[11], kind == Kind::Uart ? "INTERNAL" : "FOSSIL");
    EXPECT_FALSE(fs::exists(d.dir / "INFO1.$$$"));
}

class RealClockScreen : public ::testing::TestWithParam<Kind> {};

TEST_P(RealClockScreen, TicketScreenArrivesWellInsideASecond) {
    Door d(SPLOSHNER_BINARY, GameDir(std::string("screen-") + doorproc::Name(GetParam())),
           GetParam());
    size_t at = 0;
    ASSERT_TRUE(d.Expect("Buy it? ", at)) << doorproc::Visible(d.received);
    // The first bound covers only the transfer, from first to last byte; the second also includes
    // starting the process. Both are taken before HangUp(), so the ending cannot affect them.
    EXPECT_LT(Ms(d.lastByte - d.firstByte), ScreenWithinMs) << d.received.size() << " bytes";
    EXPECT_LT(Ms(d.lastByte - d.started), ScreenWithinMs) << "from the start";
    d.HangUp();
    Clock::time_point end;
    EXPECT_TRUE(d.Gone(end, GoneWithinMs));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealClockScreen,
                         ::testing::Values(Kind::Uart, Kind::Fossil, Kind::Bios, Kind::Digiboard),
                         [](const auto& info) { return std::string(doorproc::Name(info.param)); });

struct EndCase {
    Kind kind;
    int how;  // 0: the caller's socket closes; else the signal the BBS sends
};

class RealClockEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RealClockEnd, GoneQuicklyWithRecordAndInfoWhole) {
    const EndCase& c = GetParam();
    Door d(SPLOSHNER_BINARY,
           GameDir(std::string("end-") + doorproc::Name(c.kind) + "-" + std::to_string(c.how)),
           c.kind);
    size_t at = 0;
    ASSERT_TRUE(d.Expect("Buy it? ", at)) << doorproc::Visible(d.received);
    // Taken before the hang-up or signal, so exit_ms includes the time the door needs to notice
    // it.
    auto t0 = Clock::now();
    if (c.how == 0)
        d.HangUp();
    else
        kill(d.pid, c.how);
    Clock::time_point end;
    // The exit code and the files are checked only after this, since a running door could still be
    // writing.
    ASSERT_TRUE(d.Gone(end, GoneWithinMs))
        << "still running " << GoneWithinMs << " ms after the end began";
    RecordProperty("exit_ms", int(Ms(end - t0)));
    EXPECT_EQ(d.ExitCode(), 0);
    ExpectFilesWhole(d, c.kind);
    // HasFailure() also sees failures raised inside ExpectFilesWhole, so the game directory is
    // kept for inspection then.
    if (HasFailure()) d.removeDir = false;
}

// Every value other than 0 and SIGHUP is named Sigterm, so a case with another signal needs a
// branch of its own here; test names must also be unique within the suite.
std::string EndName(const ::testing::TestParamInfo<EndCase>& info) {
    const char* how = info.param.how == 0        ? "HangUp"
                      : info.param.how == SIGHUP ? "Sighup"
                                                 : "Sigterm";
    return std::string(doorproc::Name(info.param.kind)) + how;
}

// Not the full cross product: each kind gets a hang-up, but only Fossil gets both signals as well.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RealClockEnd,
    ::testing::Values(EndCase{Kind::Uart, 0}, EndCase{Kind::Fossil, 0}, EndCase{Kind::Bios, 0},
                      EndCase{Kind::Digiboard, 0}, EndCase{Kind::Uart, SIGHUP},
                      EndCase{Kind::Fossil, SIGHUP}, EndCase{Kind::Bios, SIGTERM},
                      EndCase{Kind::Digiboard, SIGTERM}, EndCase{Kind::Fossil, SIGTERM}),
    EndName);

}  // namespace
