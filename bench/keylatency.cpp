// Key latency and the per-character cost of the session's housekeeping, on the real clock with
// the caller on a socketpair line (COM1 = fd:N, a 16550A UART under the door's UART driver).
//
//   BM_KeyEcho/baud        a caller's key written to the line -> its echo read back: the door
//                          sits in GetKey (idle wait, interrupt, receive ring, watchdogs, status
//                          line) and echoes with Print, as ReadLine does. Manual time per key.
//                          The BBS leaves the port at the given rate; the door's FIFO trigger
//                          of 8 bytes means a lone key waits for the 16550A's receive time-out
//                          of four character times (4.2 ms at 9600, 1 ms at 38400, 0.35 ms at
//                          115200) before it interrupts. Target: a millisecond or two.
//   BM_KeyEchoKind/kind    the same on a loopback TCP socket for each device kind (0 UART,
//                          1 FOSSIL, 2 BIOS INT 14h, 3 Digiboard), the port as the machine
//                          boots it; counters median_us and p99_us.
//   BM_PlainEcho           a thread that reads a byte and writes it back on the same kind of
//                          socket: the floor the door's echo is held against (median_us, p99_us).
//   BM_RefreshStatusLine   the refresh every character written and every key wait runs, with
//                          the status line on and nothing to redraw (clock every eleventh).
//   BM_WatchdogChecks      CheckTimeLimit + CheckCarrier, run for every character written.
//   BM_SysopPageChange     a page change: the full status line drawn on row 25.
//   BM_IdleKeyWait         CPU the door's thread uses while GetKey waits two seconds for a key
//                          (status line, watchdogs, time slices, the machine's idle wait), as
//                          the counter cpu_percent. Target: well under 1% of a core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comm/drivers.h"
#include "door/chat.h"
#include "door/codes.h"
#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "door/watchdog.h"
#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/machine/cpu.h"
#include "port/port.h"
#include "support/doorsupport.h"
#include "support/helpers.h"
#include "tests/module/door_process.h"
#include "tests/start/inprocess.h"

namespace {

namespace fs = std::filesystem;

constexpr char Stop = 4;  // the caller's byte that ends the door's echo loop

// One door run on the real clock: a fresh machine with the caller on doorFd, the program's unit
// starts up to the door layer (tests/start/inprocess.h), and an open session on COM1.
class DoorRun {
public:
    // baud: the rate the BBS left COM1 at (0 keeps the machine's own setting); kind: the
    // session's device kind (comm::DeviceUart .. comm::DeviceDigi14).
    explicit DoorRun(int doorFd, int32_t baud = 0, uint8_t kind = comm::DeviceUart) {
        dir_ = fs::temp_directory_path() / ("keylatency-" + std::to_string(::getpid()));
        fs::create_directories(dir_);

        host::Settings s = inproc::HeadlessSettings(dir_, "");
        s.clock = host::ClockSetting{};  // the real clock, from the host's time of day
        s.com[0].line = "fd:" + std::to_string(doorFd);
        if (baud > 0) s.com[0].baud = baud;  // what the BBS does before it starts the door
        if (kind == comm::DeviceFossil)
            s.driver = host::Driver::Fossil;  // INT 14h: the BIOS on the UART
        if (kind == comm::DeviceDigi14) s.driver = host::Driver::Digiboard;

        inproc::BootMachine(s);
        inproc::StartDoorUnits();
        door::SetUserFirstName("Bench");
        door::SetLocal(false);
        door::session.deviceKind = kind;
        door::OpenPort();
        if (door::doorPort == nullptr) throw std::runtime_error("the port did not open");
        door::session.keyTimeout = 3600;
    }

    ~DoorRun() {
        inproc::HaltRun();
        inproc::ShutdownMachine();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

private:
    fs::path dir_;
};

struct SocketPair {
    int door = -1, caller = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
        door = fds[0];
        caller = fds[1];
    }
    ~SocketPair() {
        if (caller >= 0) close(caller);
    }
};

// Reads from fd until the byte c has come (the banner and colour sequences come first).
bool ReadUntil(int fd, char c) {
    char buf[512];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == c) return true;
    }
}

// A connected loopback TCP pair: door is handed to the door, caller is the caller's end.
struct TcpPair {
    int door = -1, caller = -1;
    TcpPair() {
        int fds[2];
        if (!doorproc::TcpPair(fds)) throw std::runtime_error("loopback connection");
        door = fds[0];
        caller = fds[1];
    }
    ~TcpPair() {
        if (caller >= 0) close(caller);
    }
};

// Key -> echo times on the caller's end of fd: one key at a time, each echo awaited.
bool TimeEchoes(benchmark::State& state, int fd, std::vector<double>& us) {
    char key = 'a';
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (write(fd, &key, 1) != 1 || !ReadUntil(fd, key)) return false;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        us.push_back(s * 1e6);
        key = key == 'z' ? 'a' : char(key + 1);
    }
    return true;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The door's echo loop on its own thread (the machine is built, used and taken down there) on
// doorFd, keys timed from callerFd.
void EchoBench(benchmark::State& state, int doorFd, int callerFd, int32_t baud, uint8_t kind) {
    std::atomic<bool> ready{false}, failed{false};
    std::thread door([&] {
        try {
            DoorRun run(doorFd, baud, kind);
            door::Print("!");  // tells the caller the session is up
            ready = true;
            for (;;) {
                char k = door::GetKey();
                if (k == Stop) break;
                door::Print(std::string_view(&k, 1));
            }
        } catch (...) {
            failed = true;
            ready = true;
        }
    });
    while (!ready) std::this_thread::yield();
    std::vector<double> us;
    if (failed || !ReadUntil(callerFd, '!')) {
        state.SkipWithError("the door did not start");
    } else if (!TimeEchoes(state, callerFd, us)) {
        state.SkipWithError("the echo did not come");
    }
    char stop = Stop;
    (void)!write(callerFd, &stop, 1);
    door.join();
    ReportPercentiles(state, us);
}

void BM_KeyEcho(benchmark::State& state) {
    SocketPair pair;
    EchoBench(state, pair.door, pair.caller, int32_t(state.range(0)), comm::DeviceUart);
}
BENCHMARK(BM_KeyEcho)
    ->Arg(9600)
    ->Arg(38400)
    ->Arg(115200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000);

void BM_KeyEchoKind(benchmark::State& state) {
    TcpPair pair;
    EchoBench(state, pair.door, pair.caller, 0, uint8_t(comm::DeviceUart + state.range(0)));
}
BENCHMARK(BM_KeyEchoKind)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000);

void BM_PlainEcho(benchmark::State& state) {
    TcpPair pair;
    std::thread echo([&] {
        char c;
        while (read(pair.door, &c, 1) == 1 && c != Stop)
            if (write(pair.door, &c, 1) != 1) break;
        close(pair.door);
    });
    std::vector<double> us;
    if (!TimeEchoes(state, pair.caller, us)) state.SkipWithError("the echo did not come");
    char stop = Stop;
    (void)!write(pair.caller, &stop, 1);
    echo.join();
    ReportPercentiles(state, us);
}
BENCHMARK(BM_PlainEcho)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

// A session for the in-thread benchmarks, with a caller that keeps reading what it is sent.
struct SessionOnLine {
    SocketPair pair;
    DoorRun run{pair.door};
};

void BM_RefreshStatusLine(benchmark::State& state) {
    SessionOnLine s;
    door::RefreshStatusLine();  // the first refresh draws the line
    for (auto _ : state) door::RefreshStatusLine();
}
BENCHMARK(BM_RefreshStatusLine);

void BM_WatchdogChecks(benchmark::State& state) {
    SessionOnLine s;
    for (auto _ : state) {
        door::CheckTimeLimit();
        door::CheckCarrier();
    }
}
BENCHMARK(BM_WatchdogChecks);

void BM_SysopPageChange(benchmark::State& state) {
    SessionOnLine s;
    uint8_t page = 0;
    for (auto _ : state) {
        page = page == 4 ? 0 : uint8_t(page + 1);
        door::session.statusPage = page;
        door::RefreshStatusLine();
    }
}
BENCHMARK(BM_SysopPageChange);

double ThreadCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_IdleKeyWait(benchmark::State& state) {
    for (auto _ : state) {
        SocketPair pair;
        std::atomic<bool> ready{false};
        double cpu = -1, wall = 0;
        std::thread door([&] {
            try {
                DoorRun run(pair.door);
                ready = true;
                auto t0 = std::chrono::steady_clock::now();
                double c0 = ThreadCpuSeconds();
                door::GetKey();
                cpu = ThreadCpuSeconds() - c0;
                wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            } catch (...) {
                ready = true;
            }
        });
        while (!ready) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        char key = 'k';
        (void)!write(pair.caller, &key, 1);
        door.join();
        if (cpu < 0) {
            state.SkipWithError("the door did not start");
            break;
        }
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_IdleKeyWait)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
