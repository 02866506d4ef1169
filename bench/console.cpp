// The sysop console's cost to the node and to its caller, with the real door binary on the real
// clock, its caller on a socket (an inherited descriptor, as a BBS hands it over) and the console
// socket in a directory of the benchmark's own (SPLOSHNER_BINARY and HOSTGAME_BINARY come from
// the build).
//
//   BM_IdleAtTicket/console:N  CPU the door uses in 10 s of nobody typing at the ticket question,
//                              with the console socket off (0) or open and nobody attached (1),
//                              as the counter cpu_percent. Goal: within 0.1% of a core of each
//                              other, and well under 1%.
//   BM_ChatEcho/watch:N        the caller types in the sysop's chat (F9, opened from a console):
//                              a key written to the caller's socket -> its echo read back, per
//                              key (manual time, p50/p99 as counters), and a 300-key paste -> its
//                              last echo (paste_ms). watch: 0 no console attached, 1 a console
//                              that reads everything, 2 a console that never reads (a stuck
//                              terminal; the node must not slow down for it), 3 a console that
//                              reads everything and sends keys as fast as it can (Up, which
//                              the chat drops; the sysop's own user). peak_mb: the node's peak
//                              memory (VmHWM) at the end.
//   BM_ConnectStorm            CPU the door uses in 10 s at the ticket question while another
//                              process connects to its console socket and closes, as fast as it
//                              can (cpu_percent; connects_per_s: how many connects got through).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// CPU time of the process in nanoseconds (the scheduler's count, finer than the clock ticks of
// /proc/<pid>/stat: an idle door uses a few milliseconds in ten seconds).
double ProcessCpuSeconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", int(pid));
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    unsigned long long ns = 0;
    int got = fscanf(f, "%llu", &ns);
    fclose(f);
    return got == 1 ? double(ns) / 1e9 : -1;
}

// The peak memory of a process (VmHWM), in MiB.
double PeakMb(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld", &kb) == 1) break;
    fclose(f);
    return double(kb) / 1024;
}

// One door with its game, caller and console directory.
struct Node {
    fs::path dir;
    pid_t pid = -1;
    int caller = -1;
    std::string seen;

    bool Start(bool console) {
        dir = fs::temp_directory_path() / ("bench-console-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(SPLOSHNER_BINARY, dir / "sploshner");
        std::string cmd = std::string(HOSTGAME_BINARY) + " create " + dir.string() +
                          " --node 1 --record 0 --com 1 >/dev/null";
        if (system(cmd.c_str()) != 0) return false;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(sv[0]);
            dup2(sv[1], 5);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("DOOR_CLOCK", "real", 1);
            setenv("DOOR_COM1_LINE", "fd:5", 1);
            setenv("DOOR_SYSOP_SCREEN", "headless", 1);
            setenv("DOOR_CONSOLE", console ? "yes" : "no", 1);
            setenv("DOOR_CONSOLE_DIR", (dir / "run").c_str(), 1);
            unsetenv("DOOR_SETTINGS");
            execl((dir / "sploshner").c_str(), "sploshner", "/N1", nullptr);
            _exit(127);
        }
        close(sv[1]);
        caller = sv[0];
        return true;
    }
    // Reads the caller's side until text was sent (or 20 s).
    bool Sees(const std::string& text, size_t from = 0) {
        auto end = Clock::now() + std::chrono::seconds(20);
        while (seen.find(text, from) == std::string::npos) {
            if (Clock::now() > end) return false;
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[8192];
            ssize_t n = read(caller, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, size_t(n));
        }
        return true;
    }
    // Reads until the caller's side is quiet for ms.
    void Settle(int ms) {
        for (;;) {
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return;
            char buf[8192];
            if (read(caller, buf, sizeof buf) <= 0) return;
        }
    }
    int Console(int rcvbuf = 0) const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = (dir / "run" / "node1.sock").string();
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        for (int tries = 0; tries < 200; ++tries, usleep(10000))
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        return -1;
    }
    ~Node() {
        if (caller >= 0) close(caller);  // the caller hangs up: the door ends
        if (pid > 0) {
            int status = 0;
            for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void SendKeys(int fd, const std::string& keys) {
    std::string m{'K', char(keys.size()), 0};
    m += keys;
    if (write(fd, m.data(), m.size()) != ssize_t(m.size())) perror("console");
}

void BM_IdleAtTicket(benchmark::State& state) {
    for (auto _ : state) {
        Node node;
        if (!node.Start(state.range(0) != 0) || !node.Sees("Buy it?")) {
            state.SkipWithError("the door did not reach the ticket question");
            break;
        }
        node.Settle(200);
        double cpu0 = ProcessCpuSeconds(node.pid);
        auto t0 = Clock::now();
        sleep(10);
        double cpu1 = ProcessCpuSeconds(node.pid);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = benchmark::Counter(100.0 * (cpu1 - cpu0) / wall);
    }
}

void BM_ChatEcho(benchmark::State& state) {
    const int watch = int(state.range(0));
    std::vector<double> keys;
    double pasteMs = 0;
    for (auto _ : state) {
        Node node;
        if (!node.Start(true) || !node.Sees("Buy it?")) {
            state.SkipWithError("the door did not reach the ticket question");
            break;
        }
        int console = node.Console(watch == 2 ? 1024 : 0);
        if (console < 0) {
            state.SkipWithError("no console socket");
            break;
        }
        std::atomic<bool> reading{watch == 1 || watch == 3};
        std::thread drain([&] {
            char buf[65536];
            while (reading && read(console, buf, sizeof buf) > 0) {}
        });
        SendKeys(console, "\x1b[20~");  // F9: the chat
        if (!node.Sees("Clear Window")) {
            state.SkipWithError("no chat");
            reading = false;
            shutdown(console, SHUT_RDWR);
            drain.join();
            break;
        }
        node.Settle(300);
        if (watch == 0) SendKeys(console, "\x03");  // detached: the chat goes on without a console
        if (watch == 2) {
            // Resizes make the node draw whole screens for it until its socket is full and the
            // node is behind on it (what waits to be read stops growing).
            for (int i = 0; i < 15; ++i) {
                std::string m{'W', 4, 0, char(i % 2 ? 25 : 24), 0, 80, 0};
                if (write(console, m.data(), m.size()) != ssize_t(m.size())) break;
                usleep(10000);
            }
            int queued = -1, was = -2;
            for (int i = 0; i < 10 && queued != was; ++i, usleep(20000)) {
                was = queued;
                ioctl(console, FIONREAD, &queued);
            }
            state.counters["stuck_kb"] = queued / 1024.0;
        }
        std::atomic<bool> flooding{watch == 3};
        std::thread flood([&] {
            std::string m = {'K', char(3000 & 0xFF), char(3000 >> 8)};
            for (int i = 0; i < 1000; ++i) m += "\x1b[A";
            while (flooding)
                if (send(console, m.data(), m.size(), MSG_NOSIGNAL) < 0) break;
        });
        node.Settle(100);
        for (int i = 0; i < 200; ++i) {
            char k = char('a' + i % 26);
            size_t from = node.seen.size();
            auto t0 = Clock::now();
            if (write(node.caller, &k, 1) != 1 || !node.Sees(std::string(1, k), from)) break;
            keys.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (i % 60 == 59) {
                if (write(node.caller, "\r", 1) != 1) break;
                node.Settle(20);
            }
        }
        size_t from = node.seen.size();
        std::string paste(300, 'x');
        for (int i = 50; i < 300; i += 51) paste[size_t(i)] = ' ';
        paste += 'Z';
        auto t0 = Clock::now();
        if (write(node.caller, paste.data(), paste.size()) == ssize_t(paste.size()) &&
            node.Sees("Z", from))
            pasteMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.counters["peak_mb"] = PeakMb(node.pid);
        flooding = false;
        reading = false;
        shutdown(console, SHUT_RDWR);
        flood.join();
        drain.join();
        close(console);
        double total = 0;
        for (double k : keys) total += k;
        state.SetIterationTime(keys.empty() ? 0 : total / double(keys.size()));
    }
    if (keys.empty()) return;
    std::sort(keys.begin(), keys.end());
    state.counters["p50_ms"] = keys[keys.size() / 2] * 1e3;
    state.counters["p99_ms"] = keys[keys.size() * 99 / 100] * 1e3;
    state.counters["paste_ms"] = pasteMs;
}

void BM_ConnectStorm(benchmark::State& state) {
    for (auto _ : state) {
        Node node;
        if (!node.Start(true) || !node.Sees("Buy it?")) {
            state.SkipWithError("the door did not reach the ticket question");
            break;
        }
        int first = node.Console();  // the socket is there
        if (first < 0) {
            state.SkipWithError("no console socket");
            break;
        }
        close(first);
        node.Settle(200);
        std::string path = (node.dir / "run" / "node1.sock").string();
        std::atomic<bool> storming{true};
        std::atomic<long> connects{0};
        std::thread storm([&] {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            while (storming) {
                int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++connects;
                close(fd);
            }
        });
        double cpu0 = ProcessCpuSeconds(node.pid);
        auto t0 = Clock::now();
        sleep(10);
        double cpu1 = ProcessCpuSeconds(node.pid);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        storming = false;
        storm.join();
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = benchmark::Counter(100.0 * (cpu1 - cpu0) / wall);
        state.counters["connects_per_s"] = benchmark::Counter(double(connects) / wall);
    }
}

BENCHMARK(BM_IdleAtTicket)
    ->ArgName("console")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatEcho)
    ->ArgName("watch")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectStorm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // the node drops a stuck console: writing to it is no failure
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
