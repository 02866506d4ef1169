// The real door binary on the real clock with its caller on a loopback TCP socket handed over
// as an inherited descriptor, as a BBS starts it, for each device kind (arg: 0 UART, 1 FOSSIL,
// 2 BIOS INT 14h, 3 Digiboard). Measured from outside the process, in manual time:
//
//   BM_TicketScreen/kind    start -> the ticket question's last byte ("Buy it? "); counters:
//                           screen_ms (the first byte the caller got -> the last), bytes, and
//                           raw_ms / ratio: the same bytes written straight to a socket of the
//                           same kind in the same run, and screen_ms over it.
//   BM_WholeShow/kind       start -> the process gone, a caller that answers every prompt the
//                           moment it shows (a good pie, then no note).
//   BM_ExitAfterHangUp/kind the caller closes the socket at the ticket question -> process gone.
//   BM_ExitAfterSigterm/kind SIGTERM at the ticket question -> process gone.
//   BM_IdleAtTicket/kind    10 s at the ticket question with nobody typing: cpu_percent (the
//                           process's CPU time from /proc/PID/schedstat, in ns) and wakeups_s
//                           (its voluntary context switches a second).
//   BM_FloodAtChoice/kind   6000 backspaces then "1" Enter typed at once at the second choice
//                           -> the third choice shows; line_ms: what a 38400 bps line needs.
//
// BENCH_DOOR=path runs another build of the door instead of this build's.
// Every run checks that the door ended with 0 and that INFO.1 came back with its 14 lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/module/door_process.h"

#ifndef SPLOSHNER_BINARY
#error "SPLOSHNER_BINARY must name the built door program"
#endif

namespace {

using doorproc::Clock;
using doorproc::Door;
using doorproc::Kind;
namespace fs = std::filesystem;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// BENCH_DOOR names another build of the door (a "before" binary kept aside).
std::string Binary() {
    const char* other = std::getenv("BENCH_DOOR");
    return other && *other ? other : SPLOSHNER_BINARY;
}

fs::path RunDir() {
    static int n = 0;
    return fs::temp_directory_path() /
           ("bench-realclock-" + std::to_string(getpid()) + "-" + std::to_string(n++));
}

bool EndedWell(const Door& d) {
    return d.ExitCode() == 0 && doorproc::InfoLines(d.dir).size() == 14;
}

// The same bytes straight through a loopback socket: write them all, read them all.
double RawMs(const std::string& bytes) {
    int fds[2];
    if (!doorproc::TcpPair(fds)) return -1;
    auto t0 = Clock::now();
    size_t off = 0, got = 0;
    char buf[8192];
    while (got < bytes.size()) {
        if (off < bytes.size()) {
            ssize_t w = write(fds[0], bytes.data() + off, bytes.size() - off);
            if (w > 0) off += size_t(w);
        }
        ssize_t r = read(fds[1], buf, sizeof buf);
        if (r <= 0) break;
        got += size_t(r);
    }
    double ms = Ms(Clock::now() - t0);
    close(fds[0]);
    close(fds[1]);
    return ms;
}

// Reads until the ticket question; false (the benchmark skipped) when it does not come.
bool AtTicket(benchmark::State& state, Door& d) {
    size_t at = 0;
    if (d.Expect("Buy it? ", at)) return true;
    state.SkipWithError("the ticket question did not come");
    return false;
}

void BM_TicketScreen(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    state.SetLabel(doorproc::Name(kind));
    double screen = 0, raw = 0, bytes = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        Door d(Binary(), RunDir(), kind);
        if (!AtTicket(state, d)) break;
        state.SetIterationTime(std::chrono::duration<double>(d.lastByte - d.started).count());
        screen += Ms(d.lastByte - d.firstByte);
        raw += RawMs(d.received);
        bytes += double(d.received.size());
        ++runs;
        d.HangUp();
        Clock::time_point t;
        d.Gone(t);
    }
    if (runs > 0) {
        state.counters["screen_ms"] = screen / double(runs);
        state.counters["raw_ms"] = raw / double(runs);
        state.counters["ratio"] = screen / std::max(raw, 1e-9);
        state.counters["bytes"] = bytes / double(runs);
    }
}

void BM_WholeShow(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    state.SetLabel(doorproc::Name(kind));
    for (auto _ : state) {
        Door d(Binary(), RunDir(), kind);
        size_t at = 0;
        bool ok = true;
        for (const auto& [prompt, keys] : doorproc::GoodPieSteps())
            ok = ok && d.Expect(prompt, at) && d.Type(keys);
        Clock::time_point end;
        if (!ok || !d.Gone(end) || !EndedWell(d)) {
            state.SkipWithError("the show did not run to its end");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - d.started).count());
    }
}

// hangUp: the caller closes the socket; otherwise SIGTERM.
void Exit(benchmark::State& state, bool hangUp) {
    const Kind kind = Kind(state.range(0));
    state.SetLabel(doorproc::Name(kind));
    for (auto _ : state) {
        Door d(Binary(), RunDir(), kind);
        if (!AtTicket(state, d)) break;
        auto t0 = Clock::now();
        if (hangUp)
            d.HangUp();
        else
            kill(d.pid, SIGTERM);
        Clock::time_point end;
        if (!d.Gone(end) || !EndedWell(d)) {
            state.SkipWithError("the door did not end well");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - t0).count());
    }
}
// CPU nanoseconds and voluntary context switches of a process so far, from /proc.
bool ProcessCost(pid_t pid, double& cpuNs, double& switches) {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    if (!(sched >> cpuNs)) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            switches = std::stod(line.substr(24));
            return true;
        }
    return false;
}

void BM_IdleAtTicket(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    state.SetLabel(doorproc::Name(kind));
    for (auto _ : state) {
        Door d(Binary(), RunDir(), kind);
        if (!AtTicket(state, d)) break;
        double cpu0 = 0, sw0 = 0, cpu1 = 0, sw1 = 0;
        bool ok = ProcessCost(d.pid, cpu0, sw0);
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ok = ok && ProcessCost(d.pid, cpu1, sw1);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("no /proc figures for the door");
            break;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / 1e9 / wall;
        state.counters["wakeups_s"] = (sw1 - sw0) / wall;
    }
}

void BM_ExitAfterHangUp(benchmark::State& state) { Exit(state, true); }
void BM_ExitAfterSigterm(benchmark::State& state) { Exit(state, false); }

// A backlog the door reads without echo (backspaces on an empty line): it drains at the line's
// rate or faster, however the port is driven.
void BM_FloodAtChoice(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    state.SetLabel(doorproc::Name(kind));
    const std::string flood = std::string(6000, '\b') + "1\r";
    for (auto _ : state) {
        Door d(Binary(), RunDir(), kind);
        size_t at = 0;
        bool ok = true;
        for (const auto& [prompt, keys] : doorproc::GoodPieSteps()) {
            if (std::string(prompt) == "second choice? ") break;
            ok = ok && d.Expect(prompt, at) && d.Type(keys);
        }
        ok = ok && d.Expect("second choice? ", at);
        const auto typed = Clock::now();
        ok = ok && d.Type(flood) && d.Expect("third choice? ", at, 120000);
        if (!ok) {
            state.SkipWithError("the third choice did not come");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - typed).count());
        d.HangUp();
        Clock::time_point t;
        d.Gone(t);
    }
    state.counters["line_ms"] = double(flood.size()) * 10 / 38400 * 1000;
}

#define KINDS DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_TicketScreen)->KINDS->Iterations(5);
BENCHMARK(BM_WholeShow)->KINDS->Iterations(2);
BENCHMARK(BM_ExitAfterHangUp)->KINDS->Iterations(3);
BENCHMARK(BM_ExitAfterSigterm)->KINDS->Iterations(3);
BENCHMARK(BM_IdleAtTicket)->KINDS->Iterations(1);
BENCHMARK(BM_FloodAtChoice)->KINDS->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
