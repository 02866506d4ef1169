// EventTimer on the BIOS tick counter, driven by the virtual clock across midnight.
#include "support/timer.h"

#include <gtest/gtest.h>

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

}  // namespace
