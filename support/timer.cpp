// EventTimer on the BIOS tick counter.
#include "support/timer.h"

#include <limits>

#include "platform/machine/cpu.h"

namespace support {
namespace {

int32_t Clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// The counter as it stands, with no interrupt point: the machine's reader, little-endian as the
// BIOS keeps it whatever the host's byte order.
int32_t CounterAsItStands() { return int32_t(pc::MemL(0x40, 0x6C)); }

// The counter as the timers read it: their checks tell the machine when they are next due
// themselves, so this is no reading of the time for the idle wait.
int32_t Counter() {
    pc::InterruptPoint();  // lets the clock's tick reach the counter first
    return CounterAsItStands();
}

int64_t TicksLeftAt(const EventTimer& t, int64_t now) {
    int64_t left = now >= t.start ? int64_t(t.end) - now : int64_t(t.end) - TicksPerDay - now;
    return left < 0 ? 0 : left;
}

// Ticks from now until TicksToSeconds(left) gives a smaller answer; 0 when it gives 0 already.
// The answer is s for left from ceil(s * 1675 / 92) - 9 on.
int64_t TicksToNextSecond(int64_t left) {
    int64_t s = TicksToSeconds(Clamp32(left));
    if (s <= 0) return 0;
    int64_t first = (s * 1675 + 91) / 92 - 9;
    return left - first + 1;
}

}  // namespace

int32_t SecondsToTicks(int32_t seconds) { return Clamp32(int64_t(seconds) * 1675 / 92); }

int32_t TicksToSeconds(int32_t ticks) { return Clamp32((int64_t(ticks) + 9) * 92 / 1675); }

int32_t TicksNow() {
    // A caller comparing tick counts itself: the machine cannot tell when it is next due.
    pc::NoteTimeRead();
    return Counter();
}

void TimerStartTicks(EventTimer& t, int32_t ticks) {
    if (ticks > TicksPerDay) ticks = TicksPerDay;
    t.start = Counter();
    t.end = Clamp32(int64_t(t.start) + ticks);
}

void TimerStartSeconds(EventTimer& t, int32_t seconds) {
    TimerStartTicks(t, SecondsToTicks(seconds));
}

bool TimerExpired(const EventTimer& t) {
    int64_t now = Counter();
    // Expired from the tick past the end on (across midnight: from the count that, a day on,
    // passes the end).
    int64_t end = now >= t.start ? int64_t(t.end) : int64_t(t.end) - TicksPerDay;
    if (now > end) return true;
    pc::NoteDeadlineTicks(end + 1 - now);
    return false;
}

int32_t TimerTicksLeft(const EventTimer& t) {
    int64_t left = TicksLeftAt(t, Counter());
    if (left > 0) pc::NoteDeadlineTicks(1);  // the answer changes with every tick
    return Clamp32(left);
}

int32_t TimerSecondsLeft(const EventTimer& t) {
    int64_t left = TicksLeftAt(t, Counter());
    if (int64_t ahead = TicksToNextSecond(left); ahead > 0) pc::NoteDeadlineTicks(ahead);
    return TicksToSeconds(Clamp32(left));
}

int64_t TimerSecondsChangeNs(const EventTimer& t) {
    // No interrupt point: the counter is as current as the caller's last reading of it.
    int64_t ahead = TicksToNextSecond(TicksLeftAt(t, CounterAsItStands()));
    return ahead > 0 ? pc::TickCounterNs(ahead) : -1;
}

}  // namespace support
