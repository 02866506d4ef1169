// The host's clocks: the monotonic one for intervals and deadlines, and the local wall-clock time
// the machine's clock starts from. The one place that reads them (the idle wait's poll() aside).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Nanoseconds on the host's monotonic clock (CLOCK_MONOTONIC); async-signal-safe.
int64_t MonotonicNs();

// The host's local date and time now, as the time zone has it.
struct LocalTime {
    int year = 1980;
    unsigned month = 1, day = 1;  // 1-based
    int64_t nsOfDay = 0;          // since local midnight
};
LocalTime LocalNow();

// Seconds since the epoch on the host's real-time clock, for stamps.
int64_t RealTimeSeconds();
// An instant (seconds since the epoch) in local time as strftime's format has it; empty when the
// time zone cannot place it.
std::string LocalStamp(int64_t epochSeconds, const char* format);

}  // namespace host
