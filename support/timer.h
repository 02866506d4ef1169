// EventTimer: a deadline in BIOS clock ticks, correct across one midnight wrap.
#pragma once

#include <cstdint>

namespace support {

constexpr int32_t TicksPerDay = 1573040;

// Start (the tick count when set) and end (start plus the duration), in this order.
struct EventTimer {
    int32_t start = 0;
    int32_t end = 0;
};

// 1675/92 ticks per second. Results beyond 32 bits saturate.
int32_t SecondsToTicks(int32_t seconds);
int32_t TicksToSeconds(int32_t ticks);

// Durations above one day are held at TicksPerDay.
void TimerStartTicks(EventTimer& t, int32_t ticks);
void TimerStartSeconds(EventTimer& t, int32_t seconds);
bool TimerExpired(const EventTimer& t);
int32_t TimerTicksLeft(const EventTimer& t);  // never negative
int32_t TimerSecondsLeft(const EventTimer& t);
// The checks above tell the machine when their answer next changes (pc::NoteDeadlineTicks), so
// a wait that polls them sleeps until then. This one gives that moment for TimerSecondsLeft to a
// caller that keeps it: machine-clock nanoseconds, -1 when the answer stays 0.
int64_t TimerSecondsChangeNs(const EventTimer& t);

// The BIOS tick count at 0040:006C, read after an interrupt point so it is current. A caller
// that compares it itself keeps the next idle wait to one tick (pc::NoteTimeRead).
int32_t TicksNow();

}  // namespace support
