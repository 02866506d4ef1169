// EventTimer on the BIOS tick counter.
#include "support/timer.h"

#include <limits>

#include "platform/machine/bios.h"

namespace support {
namespace {

int32_t Clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

}  // namespace

int32_t SecondsToTicks(int32_t seconds) { return Clamp32(int64_t(seconds) * 1675 / 92); }

int32_t TicksToSeconds(int32_t ticks) { return Clamp32((int64_t(ticks) + 9) * 92 / 1675); }

// The machine's reader: an interrupt point first (the clock's tick reaches the counter), then the
// counter as the BIOS keeps it, little-endian whatever the host's byte order.
int32_t TicksNow() { return int32_t(pc::ReadTicks()); }

void TimerStartTicks(EventTimer& t, int32_t ticks) {
    if (ticks > TicksPerDay) ticks = TicksPerDay;
    t.start = TicksNow();
    t.end = Clamp32(int64_t(t.start) + ticks);
}

void TimerStartSeconds(EventTimer& t, int32_t seconds) {
    TimerStartTicks(t, SecondsToTicks(seconds));
}

bool TimerExpired(const EventTimer& t) {
    int64_t now = TicksNow();
    if (now > t.end) return true;
    if (now >= t.start) return false;
    // The count is below the start: midnight has passed since the timer was set.
    return now + TicksPerDay > t.end;
}

int32_t TimerTicksLeft(const EventTimer& t) {
    int64_t now = TicksNow();
    int64_t left = now >= t.start ? int64_t(t.end) - now : int64_t(t.end) - TicksPerDay - now;
    return left < 0 ? 0 : Clamp32(left);
}

int32_t TimerSecondsLeft(const EventTimer& t) { return TicksToSeconds(TimerTicksLeft(t)); }

}  // namespace support
