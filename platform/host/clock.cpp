#include "platform/host/clock.h"

#include <time.h>

namespace host {

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

LocalTime LocalNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    tm lt{};
    localtime_r(&secs, &lt);
    LocalTime t;
    t.year = lt.tm_year + 1900;
    t.month = unsigned(lt.tm_mon + 1);
    t.day = unsigned(lt.tm_mday);
    t.nsOfDay = (int64_t(lt.tm_hour) * 3600 + lt.tm_min * 60 + lt.tm_sec) * 1000000000 + ts.tv_nsec;
    return t;
}

int64_t RealTimeSeconds() { return int64_t(time(nullptr)); }

std::string LocalStamp(int64_t epochSeconds, const char* format) {
    const time_t secs = time_t(epochSeconds);
    tm local{};
    char stamp[64];
    if (!localtime_r(&secs, &local) || strftime(stamp, sizeof stamp, format, &local) == 0)
        return "";
    return stamp;
}

}  // namespace host
