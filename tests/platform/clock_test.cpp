// The machine clock: tick arithmetic at and around midnight, the virtual clock, DOS date and time.
#include "platform/machine/clock.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t Sec = 1000000000;

void StartVirtual(int64_t nsOfDay, int32_t days = 0) {
    pc::ClockConfig c;
    c.mode = pc::ClockMode::Virtual;
    c.startNsOfDay = nsOfDay;
    c.startDaysSince1980 = days;
    pc::ClockStart(c);
}

TEST(Clock, TicksFollowTheFormulaAndWrapAtMidnight) {
    struct Case {
        int64_t ns;
        uint32_t ticks;
    } cases[] = {
        {0, 0},
        {Sec, 18},                  // 18.2065 ticks a second
        {3600 * Sec, 65543},        // 1573040 / 24 = 65543.33
        {12 * 3600 * Sec, 786520},  // noon: half the day exactly
        {pc::NsPerDay - 1, pc::TicksPerDay - 1},
        {pc::NsPerDay, 0},  // the next midnight
        {pc::NsPerDay + Sec, 18},
    };
    for (const Case& c : cases) {
        StartVirtual(0);
        pc::ClockAdvanceTo(c.ns);
        EXPECT_EQ(pc::ClockTicksOfDay(), c.ticks) << c.ns;
    }
}

TEST(Clock, NextTickIsTheFirstNanosecondOfTheNextCount) {
    for (int64_t start : {int64_t(0), 5 * Sec + 123, pc::NsPerDay - 1000}) {
        StartVirtual(start);
        uint32_t now = pc::ClockTicksOfDay();
        int64_t next = pc::ClockNextTickNs();
        ASSERT_GT(next, start);
        pc::ClockAdvanceTo(next - 1);
        EXPECT_EQ(pc::ClockTicksOfDay(), now) << start;
        pc::ClockAdvanceTo(next);
        EXPECT_EQ(pc::ClockTicksOfDay(), (now + 1) % pc::TicksPerDay) << start;
    }
}

TEST(Clock, VirtualTimeMovesOnlyForwardAndOnlyWhenAdvanced) {
    StartVirtual(10 * Sec);
    EXPECT_EQ(pc::ClockNowNs(), 10 * Sec);
    pc::ClockAdvanceTo(20 * Sec);
    pc::ClockAdvanceTo(15 * Sec);
    EXPECT_EQ(pc::ClockNowNs(), 20 * Sec);
    EXPECT_EQ(pc::ClockHostDelayUntil(30 * Sec), 0);  // nothing to sleep: the wait advances it
}

TEST(Clock, MidnightIsReportedOncePerDay) {
    StartVirtual(pc::NsPerDay - Sec);
    EXPECT_FALSE(pc::ClockTakeMidnight());
    pc::ClockAdvanceTo(pc::NsPerDay + Sec);
    EXPECT_TRUE(pc::ClockTakeMidnight());
    EXPECT_FALSE(pc::ClockTakeMidnight());
}

TEST(Clock, DateAndTimeCrossMidnightWithTheWeekday) {
    // 2000-02-28 23:59:59.50 was a Monday; the next day is the leap day.
    StartVirtual((23 * 3600 + 59 * 60 + 59) * Sec + Sec / 2, pc::DaysSince1980(2000, 2, 28));
    pc::DateTime d = pc::ClockDateTime();
    EXPECT_EQ(d.year, 2000);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 28);
    EXPECT_EQ(d.dayOfWeek, 1);
    EXPECT_EQ(d.hour, 23);
    EXPECT_EQ(d.minute, 59);
    EXPECT_EQ(d.second, 59);
    EXPECT_EQ(d.hundredths, 50);
    pc::ClockAdvanceTo(pc::ClockNowNs() + Sec);
    d = pc::ClockDateTime();
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    EXPECT_EQ(d.dayOfWeek, 2);
    EXPECT_EQ(d.hour, 0);
    EXPECT_EQ(d.second, 0);

    StartVirtual(0, pc::DaysSince1980(1980, 1, 1));
    EXPECT_EQ(pc::ClockDateTime().dayOfWeek, 2);  // a Tuesday
    StartVirtual(0, pc::DaysSince1980(1999, 12, 31) + 1);
    d = pc::ClockDateTime();
    EXPECT_EQ(d.year, 2000);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.dayOfWeek, 6);  // a Saturday
}

TEST(Clock, ScaledTimeRunsFasterThanTheHost) {
    pc::ClockConfig c;
    c.mode = pc::ClockMode::Scaled;
    c.scale = 1000;
    c.startNsOfDay = 0;
    pc::ClockStart(c);
    // An hour on the machine is at most 3.6 s of host time (unscaled it would be the hour).
    int64_t delay = pc::ClockHostDelayUntil(pc::ClockNowNs() + 3600 * Sec);
    EXPECT_GT(delay, 0);
    EXPECT_LE(delay, 3600 * Sec / 1000 + 1);
    StartVirtual(0);
}

}  // namespace
