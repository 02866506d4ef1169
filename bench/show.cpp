// A whole show as a whole process: the door started for a caller on stdio (FOSSIL driver,
// virtual clock, so the show's pauses cost nothing), the caller's keys for a good pie already
// waiting, to the end of the closing screen. Measured from outside the process: wall time
// (manual time), CPU time and peak resident memory of the child (wait4's rusage). The floor is
// the same process doing nothing but start the machine and the units and stop.
//
// The child is this program itself, re-run with --child: it does what the door's main does, with
// the program's path put into the game directory (the door's directory is its game directory).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostlink/player.h"
#include "module/entry.h"
#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/runtime/exit.h"

namespace {

namespace fs = std::filesystem;

std::string selfPath;

// ---- the child --------------------------------------------------------------------------------

[[noreturn]] void Child(const std::string& what, const std::string& dir) {
    std::string error;
    if (!host::LoadSettings(selfPath, error)) {
        std::fprintf(stderr, "settings: %s\n", error.c_str());
        _exit(90);
    }
    host::CurrentSettings().programPath = dir + "/SPLOSH.EXE";
    if (!pc::Boot(host::CurrentSettings(), error)) {
        std::fprintf(stderr, "boot: %s\n", error.c_str());
        _exit(91);
    }
    char prog[] = "SPLOSH.EXE", node[] = "/N1";
    char* argv[] = {prog, node, nullptr};
    if (what == "floor") {
        module::StartUnits(2, argv);
        rt::Halt(0);
    }
    module::ProgramEntry(2, argv);
}

// ---- the parent -------------------------------------------------------------------------------

void MakeGame(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "SPLOSH.EXE");
    hostlink::PlayerRecord r;
    r.forestFights(12);
    r.charm(20);
    r.expMultiplier(1);
    r.experience(1000);
    std::ofstream p(dir / "PLAYER.DAT", std::ios::binary);
    p.write(reinterpret_cast<const char*>(r.raw), sizeof r.raw);
    std::ofstream info(dir / "INFO.1", std::ios::binary);
    for (const char* l : {"0", "3", "RIP NO", "FAIRY NO", "60", "Bench Caller", "Bench", "Caller",
                          "1", "38400", "38400", "FOSSIL", "INACTIVE", "CLEAN MODE ON"})
        info << l << "\r\n";
    std::ofstream(dir / "lognow.txt");
}

struct Run {
    double wallS = 0, cpuS = 0;
    long maxRssKb = 0;
    int code = -1;
};

Run RunChild(const std::string& what, const fs::path& dir, const std::string& keys) {
    int in[2];
    if (pipe(in) != 0) return {};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("DOOR_CLOCK", "virtual", 1);
        setenv("DOOR_COM1_LINE", "stdio", 1);
        setenv("DOOR_DRIVER", "fossil", 1);
        setenv("DOOR_SYSOP_SCREEN", "headless", 1);
        unsetenv("DOOR_SETTINGS");
        execl(selfPath.c_str(), selfPath.c_str(), "--child", what.c_str(), dir.c_str(), nullptr);
        _exit(127);
    }
    close(in[0]);
    // The keys wait in the pipe; it stays open (an end of input is a hang-up) until the door ends.
    if (!keys.empty() && write(in[1], keys.data(), keys.size()) != ssize_t(keys.size())) {
        close(in[1]);
        return {};
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    auto t1 = std::chrono::steady_clock::now();
    close(in[1]);
    Run r;
    r.wallS = std::chrono::duration<double>(t1 - t0).count();
    r.cpuS = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
             double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.maxRssKb = ru.ru_maxrss;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void Measure(benchmark::State& state, const std::string& what, const std::string& keys) {
    const fs::path dir = fs::temp_directory_path() / ("bench-show-" + std::to_string(getpid()));
    double cpu = 0;
    long rss = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        MakeGame(dir);
        Run r = RunChild(what, dir, keys);
        if (r.code != 0) {
            state.SkipWithError(("the door ended with " + std::to_string(r.code)).c_str());
            break;
        }
        if (what == "show") {
            std::ifstream p(dir / "PLAYER.DAT", std::ios::binary);
            hostlink::PlayerRecord rec;
            p.read(reinterpret_cast<char*>(rec.raw), sizeof rec.raw);
            if (rec.experience() != 1000 + 41 * 41) {
                state.SkipWithError("the show did not reach its reward");
                break;
            }
        }
        state.SetIterationTime(r.wallS);
        cpu += r.cpuS;
        rss = std::max(rss, r.maxRssKb);
        ++runs;
    }
    fs::remove_all(dir);
    if (runs > 0) {
        state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000 / double(runs));
        state.counters["peak_rss_kb"] = benchmark::Counter(double(rss));
    }
}

// CPU time of a process from /proc (user + system, in seconds).
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= stat.size(); ++i) {
        if (i == stat.size() || stat[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += stat[i];
        }
    }
    // Fields after the name start at state (3); utime and stime are fields 14 and 15.
    if (fields.size() < 13) return -1;
    return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// The door waiting at the ticket question, real clock, the caller on a socket (an inherited
// descriptor, as a BBS hands it over): the CPU the door uses in 10 seconds of nobody typing.
void BM_IdleAtTicket(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("bench-idle-" + std::to_string(getpid()));
    for (auto _ : state) {
        MakeGame(dir);
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
            state.SkipWithError("socketpair");
            break;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(sv[0]);
            dup2(sv[1], 3);
            if (sv[1] != 3) close(sv[1]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            setenv("DOOR_CLOCK", "real", 1);
            setenv("DOOR_COM1_LINE", "fd:3", 1);
            setenv("DOOR_DRIVER", "fossil", 1);
            setenv("DOOR_SYSOP_SCREEN", "headless", 1);
            unsetenv("DOOR_SETTINGS");
            execl(selfPath.c_str(), selfPath.c_str(), "--child", "show", dir.c_str(), nullptr);
            _exit(127);
        }
        close(sv[1]);
        // Read what the caller is sent until the ticket question is on the screen.
        std::string seen;
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.find("Buy it?") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            ssize_t n = read(sv[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, size_t(n));
        }
        bool atTicket = seen.find("Buy it?") != std::string::npos;
        double cpu0 = ProcessCpuSeconds(pid);
        auto t0 = std::chrono::steady_clock::now();
        if (atTicket) sleep(10);
        double cpu1 = ProcessCpuSeconds(pid);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        close(sv[0]);  // the caller hangs up
        int status = 0;
        waitpid(pid, &status, 0);
        if (!atTicket || cpu0 < 0 || cpu1 < 0) {
            state.SkipWithError("the door did not reach the ticket question");
            break;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = benchmark::Counter(100.0 * (cpu1 - cpu0) / wall);
    }
    fs::remove_all(dir);
}

void BM_StartAndStop(benchmark::State& state) { Measure(state, "floor", ""); }
void BM_WholeShow(benchmark::State& state) { Measure(state, "show", "Y\rY\r 1\r1\r13\r "); }

BENCHMARK(BM_StartAndStop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeShow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleAtTicket)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    selfPath = n > 0 ? std::string(buf, size_t(n)) : argv[0];
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) Child(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
