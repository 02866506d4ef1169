// Idle cost: CPU time used while the door waits for a key that does not come, on the real clock.
// Three waits, each for the given number of seconds (default 10):
//   console  - the console's key wait (KeyPressed, then the idle wait until the next tick, as
//              ReadKey waits);
//   delay    - DelayMs, one millisecond at a time with a slice every 50 (multitasker Windows,
//              so the slice call reaches the machine's idle wait);
//   dos-poll - a DOS keyboard poll (21h 0Bh) in a tight loop with a slice every 50 polls, the
//              way the door's key wait polls; the machine's polling detector has to idle it.
// Prints user+system CPU seconds and the share of one core for each. Target: well under 1%.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "support/keyboard.h"
#include "support/multitasker.h"

namespace {

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

template <class Wait>
void Measure(const char* name, double seconds, Wait wait) {
    int64_t t0 = pc::ClockNowNs();
    double c0 = CpuSeconds();
    wait(t0 + int64_t(seconds * 1e9));
    double cpu = CpuSeconds() - c0;
    double wall = double(pc::ClockNowNs() - t0) / 1e9;
    std::printf("%-9s waited %6.2f s, cpu %.4f s = %.3f%% of a core\n", name, wall, cpu,
                100.0 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (seconds <= 0) seconds = 10.0;
    host::Settings s;
    s.clock.mode = host::ClockMode::Real;
    s.sysopScreen = host::SysopScreen::Headless;
    s.multitasker = host::Multitasker::Windows;
    std::string error;
    if (!pc::Boot(s, error)) {
        std::fprintf(stderr, "bench_idle: %s\n", error.c_str());
        return 1;
    }
    rt::StartConsole();
    support::DetectMultitasker();

    Measure("console", seconds, [](int64_t deadline) {
        while (!rt::KeyPressed() && pc::ClockNowNs() < deadline) pc::IdleWait();
    });
    Measure("delay", seconds, [seconds](int64_t) {
        support::DelayMs(uint16_t(seconds * 1000 > 65535 ? 65535 : seconds * 1000));
    });
    Measure("dos-poll", seconds, [](int64_t deadline) {
        for (unsigned n = 1; pc::ClockNowNs() < deadline; ++n) {
            if (support::LocalKeyAvailable()) break;
            if (n % 50 == 0) support::GiveTimeSlice();
        }
    });
    pc::Shutdown();
    return 0;
}
