// The exit chain, Halt, the runtime error report and the random generator.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/random.h"

namespace {

// Exercises the end of a program and the random generator. Exit routines form a chain linked by
// hand: rt::exitProc holds the newest, and a routine puts its saved predecessor back there so that
// the runtime finds the next one. With ThrowOnExit as the final exit, the end of the program
// becomes a ProgramEnded exception, so a test can go on and check the code. The routines and the
// error sink leave their traces in calls and reports, which the fixture empties before each of its
// tests.
std::vector<std::string> calls;
std::vector<std::string> reports;

// Makes a string of its own from the view, whose characters need not outlive the call.
void CollectReport(std::string_view line) { reports.emplace_back(line); }

// The predecessor that each routine restores, filled in by Chain. savedA is null after SetUp,
// which ends the chain after ExitA.
rt::ExitProc savedA, savedB, savedC;
// Records the exit code as this routine sees it, so "A7" means that ExitA ran while exitCode was
// 7.
void ExitA() {
    rt::exitProc = savedA;
    calls.push_back("A" + std::to_string(rt::exitCode));
}
void ExitB() {
    rt::exitProc = savedB;
    calls.push_back("B" + std::to_string(rt::exitCode));
}
void ExitC() {
    rt::exitProc = savedC;
    calls.push_back("C" + std::to_string(rt::exitCode));
}
// Routines that end the program again from inside the chain.
void ExitBHalts() {
    // Must come before Halt, which does not return here: without it ExitA would no longer be
    // reachable.
    rt::exitProc = savedB;
    calls.push_back("B");
    rt::Halt(7);
    calls.push_back("B after Halt");  // never reached
}
void ExitBFails() {
    rt::exitProc = savedB;
    calls.push_back("B");
    rt::RunError(5, "C:\\LOCKED.DAT");
}
// A routine that forgets its predecessor: the chain ends with it.
void ExitForgets() { calls.push_back("F"); }

class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        reports.clear();
        rt::exitProc = nullptr;
        // Without this the first Halt would end the whole test program.
        rt::SetFinalExit(rt::ThrowOnExit);
        rt::SetErrorSink(CollectReport);
    }
    void TearDown() override {
        rt::exitProc = nullptr;
        rt::exitCode = 0;
        rt::SetErrorSink(nullptr);
    }
    // Installs routines in order (the first is the oldest).
    static void Chain(void (*a)(), void (*b)(), void (*c)()) {
        // Each save must precede its install. After Chain(ExitA, ExitB, ExitC), savedC is ExitB
        // and savedB is ExitA.
        savedA = rt::exitProc;
        rt::exitProc = a;
        savedB = rt::exitProc;
        rt::exitProc = b;
        savedC = rt::exitProc;
        rt::exitProc = c;
    }
    // Returns the code the program ended with; if Halt comes back at all, the test is marked as
    // failed and the result is -1.
    static int HaltWith(int code) {
        try {
            rt::Halt(code);
        } catch (const rt::ProgramEnded& e) {
            return e.code;
        }
        ADD_FAILURE() << "Halt returned";
        return -1;
    }
};

TEST_F(Runtime, ChainRunsNewestFirstWithTheExitCode) {
    Chain(ExitA, ExitB, ExitC);
    EXPECT_EQ(HaltWith(3), 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"C3", "B3", "A3"}));
    EXPECT_EQ(rt::exitProc, nullptr);
}

TEST_F(Runtime, HaltInsideARoutineLetsTheRestRunAndItsCodeWins) {
    Chain(ExitA, ExitBHalts, ExitC);
    EXPECT_EQ(HaltWith(0), 7);
    // ExitC still sees 0; ExitBHalts then calls Halt(7), so ExitA sees 7, and the line after that
    // Halt leaves no entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"C0", "B", "A7"}));
}

TEST_F(Runtime, IoErrorInsideARoutineIsReportedAndTheRestRuns) {
    Chain(ExitA, ExitBFails, ExitC);
    EXPECT_EQ(HaltWith(0), 5);
    // RunError(5) replaces the code before the chain goes on, so ExitA records 5.
    EXPECT_EQ(calls, (std::vector<std::string>{"C0", "B", "A5"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Runtime error 5: file access denied: C:\\LOCKED.DAT");
}

TEST_F(Runtime, RoutineThatDropsItsPredecessorEndsTheChain) {
    Chain(ExitA, ExitB, ExitForgets);
    EXPECT_EQ(HaltWith(1), 1);
    // ExitForgets does not touch exitProc, yet a single "F" is expected: the pointer must already
    // be cleared when a routine is called, or it would run again.
    EXPECT_EQ(calls, (std::vector<std::string>{"F"}));
}

TEST_F(Runtime, RunErrorReportsOnceThenEndsWithTheNumber) {
    try {
        rt::RunError(100, "PLAYER.DAT");
        FAIL() << "RunError returned";
    } catch (const rt::ProgramEnded& e) {
        EXPECT_EQ(e.code, 100);
    }
    EXPECT_EQ(reports,
              (std::vector<std::string>{"Runtime error 100: disk read error: PLAYER.DAT"}));
}

TEST_F(Runtime, ReportLineWithoutAFileAndForUnknownNumbers) {
    EXPECT_EQ(rt::ErrorReportLine(2), "Runtime error 2: file not found");
    EXPECT_EQ(rt::ErrorReportLine(77, "X"), "Runtime error 77: unknown error: X");
}

TEST(RuntimeDeathTest, DefaultFinalExitEndsTheProcessWithTheErrorNumber) {
    // The statement runs in a child process, so its changes to the runtime do not reach this one.
    // In the pattern, the plain dots stand for the backslashes of the path.
    EXPECT_EXIT(
        {
            rt::exitProc = nullptr;
            rt::SetFinalExit(nullptr);
            rt::SetErrorSink(nullptr);
            rt::RunError(3, "C:\\QUOR\\INFO.1");
        },
        testing::ExitedWithCode(3), "Runtime error 3: path not found: C:.QUOR.INFO\\.1");
}

TEST(Random, StaysInRangeAndCoversItEvenly) {
    rt::RandSeed = 12345;
    std::map<int, int> counts;
    const int n = 7, draws = 70000;
    for (int i = 0; i < draws; ++i) {
        int v = rt::Random(n);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, n);
        ++counts[v];
    }
    // A value that never came up has no entry and would escape the loop below. Each of the 7
    // values should come up about 10000 times, give or take 1000.
    ASSERT_EQ(counts.size(), size_t(n));
    for (auto& [v, c] : counts) EXPECT_NEAR(c, draws / n, draws / n / 10) << "value " << v;
}

TEST(Random, LargeRangesUseTheHighBitsAndNonPositiveGivesZero) {
    rt::RandSeed = 1;
    // 2^32 = 2.5 n: a plain modulo of 32 random bits would put 60% of the results in the lower
    // half of the range.
    const int32_t n = 0x66666666;
    int low = 0;
    for (int i = 0; i < 3000; ++i) low += rt::Random(n) < n / 2;
    // An even spread gives about 1500 of 3000 in the lower half; the 60% of a plain modulo would
    // give about 1800, well outside the tolerance.
    EXPECT_NEAR(low, 1500, 100);
    EXPECT_EQ(rt::Random(0), 0);
    EXPECT_EQ(rt::Random(-5), 0);
    // The results lie below n, so a range of 1 leaves only 0.
    EXPECT_EQ(rt::Random(1), 0);
}

TEST(Random, SameSeedSameSequence) {
    rt::RandSeed = 99;
    std::vector<int> a, b;
    for (int i = 0; i < 20; ++i) a.push_back(rt::Random(1000));
    rt::RandSeed = 99;
    for (int i = 0; i < 20; ++i) b.push_back(rt::Random(1000));
    EXPECT_EQ(a, b);
}

TEST(Random, RandomizeTakesTheDosTimeOfDay) {
    pc::ClockConfig c;
    c.mode = pc::ClockMode::Virtual;
    c.startNsOfDay = ((13LL * 60 + 45) * 60 + 30) * 1000000000 + 120000000;  // 13:45:30.12
    c.startDaysSince1980 = 0;
    pc::ClockStart(c);
    rt::Randomize();
    // One byte each for hour, minute, second and hundredths, highest first: 13:45:30.12 gives
    // 0x0D2D1E0C.
    EXPECT_EQ(rt::RandSeed, (uint32_t(13) << 24) | (45u << 16) | (30u << 8) | 12u);
}

}  // namespace
