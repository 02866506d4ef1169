// EventTimer on the BIOS tick counter, driven by the virtual clock across midnight.
#include "support/timer.h"

#include <gtest/gtest.h>

#include "platform/host/settings.h"
#include "platform/machine/bios.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"

namespace {

// The first nanosecond of the day at which the BIOS count reaches tick.
int64_t NsAtTick(int64_t tick) {
    __int128 num = __int128(tick) * pc::NsPerDay;
    return int64_t((num + pc::TicksPerDay - 1) / pc::TicksPerDay);
}

class Timer : public ::testing::Test {
protected:
    // Starts the virtual clock at tick (of the first day) and brings the counter up to date.
    static void StartAt(int64_t tick) {
        pc::ClockConfig c;
        c.mode = pc::ClockMode::Virtual;
        c.startNsOfDay = NsAtTick(tick);
        c.startDaysSince1980 = 0;
        pc::ClockStart(c);
        pc::InterruptPoint();
    }
    // Moves the clock to tick, counted from midnight of the first day (may pass midnight).
    static void AdvanceTo(int64_t tick) {
        int64_t day = tick / pc::TicksPerDay;
        pc::ClockAdvanceTo(day * pc::NsPerDay + NsAtTick(tick % pc::TicksPerDay));
    }
};

TEST(TimerConversions, SecondsAndTicks) {
    EXPECT_EQ(support::SecondsToTicks(60), 1092);
    EXPECT_EQ(support::SecondsToTicks(900), 16385);
    EXPECT_EQ(support::TicksToSeconds(16385), 900);
    EXPECT_EQ(support::TicksToSeconds(0), 0);
    EXPECT_EQ(support::SecondsToTicks(-10), -182);
    // Beyond 32 bits: held at the limits instead of wrapping.
    EXPECT_EQ(support::SecondsToTicks(INT32_MAX), INT32_MAX);
    EXPECT_EQ(support::SecondsToTicks(INT32_MIN), INT32_MIN);
    EXPECT_EQ(support::TicksToSeconds(INT32_MAX), int32_t((int64_t(INT32_MAX) + 9) * 92 / 1675));
}

TEST_F(Timer, StartsNowAndRunsOut) {
    StartAt(1000);
    support::EventTimer t;
    support::TimerStartSeconds(t, 60);
    EXPECT_EQ(t.start, 1000);
    EXPECT_EQ(t.end, 1000 + 1092);
    EXPECT_FALSE(support::TimerExpired(t));
    EXPECT_EQ(support::TimerTicksLeft(t), 1092);
    EXPECT_EQ(support::TimerSecondsLeft(t), 60);
    AdvanceTo(1000 + 1092);
    EXPECT_FALSE(support::TimerExpired(t));  // expired only once the count is past the end
    EXPECT_EQ(support::TimerTicksLeft(t), 0);
    AdvanceTo(1000 + 1093);
    EXPECT_TRUE(support::TimerExpired(t));
    EXPECT_EQ(support::TimerTicksLeft(t), 0);
}

TEST_F(Timer, DurationsAreHeldAtOneDay) {
    StartAt(500);
    support::EventTimer t;
    support::TimerStartTicks(t, 2000000);
    EXPECT_EQ(t.end - t.start, support::TicksPerDay);
    support::TimerStartTicks(t, -5);  // negative durations are left as they are
    EXPECT_EQ(t.end - t.start, -5);
    EXPECT_TRUE(support::TimerExpired(t));
}

TEST_F(Timer, AcrossMidnight) {
    // 100 ticks set 40 ticks before midnight.
    StartAt(support::TicksPerDay - 40);
    support::EventTimer t;
    support::TimerStartTicks(t, 100);
    EXPECT_EQ(t.start, support::TicksPerDay - 40);
    AdvanceTo(support::TicksPerDay + 50);
    EXPECT_EQ(support::TicksNow(), 50);  // the counter wrapped
    EXPECT_FALSE(support::TimerExpired(t));
    EXPECT_EQ(support::TimerTicksLeft(t), 10);
    AdvanceTo(support::TicksPerDay + 60);
    EXPECT_FALSE(support::TimerExpired(t));
    EXPECT_EQ(support::TimerTicksLeft(t), 0);
    AdvanceTo(support::TicksPerDay + 70);
    EXPECT_TRUE(support::TimerExpired(t));
    EXPECT_EQ(support::TimerTicksLeft(t), 0);
}

TEST_F(Timer, ShortTimerSetBeforeMidnightExpiresAfterIt) {
    StartAt(support::TicksPerDay - 10);
    support::EventTimer t;
    support::TimerStartTicks(t, 5);
    AdvanceTo(support::TicksPerDay + 1);
    EXPECT_TRUE(support::TimerExpired(t));
    EXPECT_EQ(support::TimerTicksLeft(t), 0);
}

// A wait that polls a check sleeps straight to the tick at which the check's answer changes:
// one idle wait, and the clock lands on that tick (found here by stepping tick by tick).
TEST_F(Timer, AWaitOnACheckJumpsToTheTickItsAnswerChanges) {
    struct Case {
        const char* name;
        int64_t startTick;  // of the first day
        int32_t ticks;
        bool seconds;  // wait for TimerSecondsLeft to change, else for TimerExpired
    };
    const int64_t day = support::TicksPerDay;
    const Case cases[] = {
        {"expiry", 1000, 91, false},
        {"expiry across midnight", day - 40, 100, false},
        {"expiry just past midnight", day - 10, 9, false},
        {"the next second", 1000, 5 * 1675 / 92, true},
        {"the next second across midnight", day - 3, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ResetCpu();  // nothing reported by the last case
        StartAt(c.startTick);
        support::EventTimer t;
        support::TimerStartTicks(t, c.ticks);
        // (Only asked when waited for: an answer asked before the wait is a report of its own.)
        const int32_t seconds = c.seconds ? support::TimerSecondsLeft(t) : 0;
        auto changed = [&] {
            return c.seconds ? support::TimerSecondsLeft(t) != seconds : support::TimerExpired(t);
        };
        // The oracle: the first tick at which the answer differs, stepping one tick at a time.
        int64_t expected = c.startTick;
        for (;;) {
            const int64_t left =
                expected >= day ? t.end - (expected - day) - day : t.end - expected;
            const bool expired = left < 0;
            const int32_t s = support::TicksToSeconds(int32_t(left < 0 ? 0 : left));
            if (c.seconds ? s != seconds : expired) break;
            ++expected;
        }
        int waits = 0;
        while (!changed()) {
            pc::IdleWait();
            ASSERT_LT(++waits, 100) << "the wait stepped instead of jumping";
        }
        EXPECT_EQ(waits, 1);
        const int64_t dayOf = expected / day;
        EXPECT_EQ(pc::ClockNowNs(), dayOf * pc::NsPerDay + NsAtTick(expected % day));
    }
}

// A loop that compares tick counts itself cannot say when it is due: every reading keeps the
// next wait to one tick, even with a far deadline reported in the same pass.
TEST_F(Timer, ALoopReadingTheTimeItselfWakesEveryTick) {
    struct Reader {
        const char* name;
        int64_t (*ticks)();
    };
    const Reader readers[] = {
        {"TicksNow", [] { return int64_t(support::TicksNow()); }},
        {"INT 1Ah 00h",
         [] {
             pc::Registers r;
             r.ah(0x00);
             pc::Intr(0x1A, r);
             return int64_t(uint32_t(r.cx) << 16 | r.dx);
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        pc::ResetCpu();
        pc::InstallBios(host::Settings{});
        StartAt(5000);
        support::EventTimer far;
        support::TimerStartSeconds(far, 600);
        const int64_t from = reader.ticks();
        int waits = 0;
        while (!support::TimerExpired(far) && reader.ticks() - from < 18) {
            pc::IdleWait();
            ++waits;
        }
        EXPECT_EQ(waits, 18);
        EXPECT_EQ(pc::ClockNowNs(), NsAtTick(5018));
    }
}

}  // namespace
