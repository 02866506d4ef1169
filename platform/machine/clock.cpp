// The machine clock, on the host's clocks (platform/host/clock.h).
#include "platform/machine/clock.h"

#include <algorithm>

#include "platform/host/clock.h"

namespace pc {
namespace {

struct ClockState {
    ClockMode mode = ClockMode::Real;
    double scale = 1.0;
    int64_t startNsOfDay = 0;     // machine time of day at ClockStart
    int32_t startDays = 0;        // days since 1980-01-01 at ClockStart
    int64_t hostStart = 0;        // host monotonic ns at ClockStart
    int64_t virtualNow = 0;       // Virtual: ns since midnight of the boot day
    int64_t lastMidnightDay = 0;  // day index (from boot day) seen by ClockTakeMidnight
    bool started = false;
    // The tick count holds for a whole 55 ms: keep the span [tickFrom, tickUntil) of the last
    // count worked out, so most readings cost a comparison instead of a 128-bit division.
    int64_t tickFrom = 0, tickUntil = -1;
    uint32_t tick = 0;
    // While held, every reading returns heldNs (see ClockHold).
    int held = 0;
    int64_t heldNs = 0;
};
ClockState g;

// Days from 1980-01-01 to y-m-d (proleptic Gregorian).
int32_t DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return int32_t(era * 146097 + int(doe) - 719468) - 3652;  // 1970 -> 1980
}

void CivilFromDays(int32_t days1980, int& y, unsigned& m, unsigned& d) {
    int32_t z = days1980 + 3652 + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

void HostLocalNow(int64_t& nsOfDay, int32_t& days1980) {
    const host::LocalTime t = host::LocalNow();
    nsOfDay = t.nsOfDay;
    days1980 = DaysFromCivil(t.year, t.month, t.day);
}

void EnsureStarted() {
    if (!g.started) ClockStart(ClockConfig{});
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void ClockStart(const ClockConfig& cfg) {
    int64_t hostNs = 0;
    int32_t hostDays = 0;
    if (cfg.startNsOfDay < 0 || cfg.startDaysSince1980 < 0) HostLocalNow(hostNs, hostDays);
    int held = g.held;
    g = ClockState{};
    g.held = held;
    ++clockStarts;
    ++clockMoves;
    g.mode = cfg.mode;
    g.scale = cfg.scale > 0 ? cfg.scale : 1.0;
    g.startNsOfDay = cfg.startNsOfDay >= 0 ? cfg.startNsOfDay % NsPerDay : hostNs;
    g.startDays = cfg.startDaysSince1980 >= 0 ? cfg.startDaysSince1980 : hostDays;
    g.hostStart = host::MonotonicNs();
    g.virtualNow = g.startNsOfDay;
    g.heldNs = g.virtualNow;
    g.started = true;
}

ClockMode GetClockMode() { return g.mode; }

int64_t ClockNowNs() {
    EnsureStarted();
    if (g.held) return g.heldNs;
    switch (g.mode) {
        case ClockMode::Virtual: return g.virtualNow;
        case ClockMode::Scaled:
            return g.startNsOfDay + int64_t(double(host::MonotonicNs() - g.hostStart) * g.scale);
        case ClockMode::Real:
        default: return g.startNsOfDay + (host::MonotonicNs() - g.hostStart);
    }
}

void ClockAdvanceTo(int64_t ns) {
    EnsureStarted();
    if (g.mode == ClockMode::Virtual && ns > g.virtualNow) {
        g.virtualNow = ns;
        if (g.held) g.heldNs = ns;
        ++clockMoves;
    }
}

ClockHold::ClockHold() {
    if (g.held == 0) g.heldNs = ClockNowNs();
    ++g.held;
}
ClockHold::~ClockHold() { --g.held; }

int64_t ClockHostDelayUntil(int64_t ns) {
    EnsureStarted();
    // The virtual clock does not move by itself: the idle wait advances it instead of sleeping.
    if (g.mode == ClockMode::Virtual) return 0;
    int64_t d = ns - ClockNowNs();
    if (d <= 0) return 0;
    if (g.mode == ClockMode::Scaled) return int64_t(double(d) / g.scale) + 1;
    return d;
}

// First nanosecond of the day at which the count reaches tick: ceil(tick * D / T). A tick past
// the day's last counts on into the next day.
static int64_t TickStartOfDay(int64_t tick) {
    __int128 num = __int128(tick) * NsPerDay;
    return int64_t((num + TicksPerDay - 1) / TicksPerDay);
}

static uint32_t TicksAt(int64_t ns) {
    if (ns >= g.tickFrom && ns < g.tickUntil) return g.tick;
    int64_t day = FloorDiv(ns, NsPerDay);
    int64_t ofDay = ns - day * NsPerDay;
    uint32_t tick = uint32_t((__int128(ofDay) * TicksPerDay) / NsPerDay);
    g.tick = tick;
    g.tickFrom = day * NsPerDay + TickStartOfDay(tick);
    g.tickUntil = day * NsPerDay + TickStartOfDay(tick + 1);
    return tick;
}

uint32_t ClockTicksOfDay() { return TicksAt(ClockNowNs()); }

bool ClockTakeMidnight() {
    int64_t day = FloorDiv(ClockNowNs(), NsPerDay);
    if (day > g.lastMidnightDay) {
        ++g.lastMidnightDay;
        return true;
    }
    return false;
}

int64_t ClockNextTickNs() {
    TicksAt(ClockNowNs());
    return g.tickUntil;
}

int64_t ClockTickStartNs(int64_t ahead) {
    int64_t now = ClockNowNs();
    TicksAt(now);
    if (ahead == 1) return g.tickUntil;
    if (ahead <= 0) return g.tickFrom;
    int64_t day = FloorDiv(now, NsPerDay);
    return day * NsPerDay + TickStartOfDay(int64_t(g.tick) + ahead);
}

DateTime ClockDateTime() {
    int64_t now = ClockNowNs();
    int64_t day = FloorDiv(now, NsPerDay);
    int64_t ofDay = now - day * NsPerDay;
    int32_t days = int32_t(g.startDays + day);
    int y = 1980;
    unsigned m = 1, d = 1;
    CivilFromDays(days, y, m, d);
    DateTime dt{};
    dt.year = uint16_t(y);
    dt.month = uint8_t(m);
    dt.day = uint8_t(d);
    // 1980-01-01 was a Tuesday.
    dt.dayOfWeek = uint8_t(((days % 7) + 7 + 2) % 7);
    int64_t secs = ofDay / 1000000000;
    dt.hour = uint8_t(secs / 3600);
    dt.minute = uint8_t(secs / 60 % 60);
    dt.second = uint8_t(secs % 60);
    dt.hundredths = uint8_t(ofDay % 1000000000 / 10000000);
    return dt;
}

int32_t DaysSince1980(int year, int month, int day) {
    return DaysFromCivil(year, unsigned(month), unsigned(day));
}

}  // namespace pc
