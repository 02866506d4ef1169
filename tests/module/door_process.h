// The real door binary as a BBS starts it, on the real clock: a game directory of its own (one
// player record, INFO.1 at 38400, the news file), the caller on a loopback TCP socket handed over
// as descriptor 5, and the port driven through one of the four device kinds. Shared by the
// real-clock end-to-end tests and benchmarks; no test framework in here. Below it, the pieces
// every real-binary test shares: a started child, fork + exec, a loopback TCP pair.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostlink/player.h"

namespace doorproc {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Kind { Uart, Fossil, Bios, Digiboard };
inline const char* Name(Kind k) {
    static const char* const DeviceNames[4] = {"uart", "fossil", "bios", "digiboard"};
    return DeviceNames[int(k)];
}

// What the caller's terminal shows as text: ANSI sequences (ESC [ ... final letter) taken out.
inline std::string Visible(std::string_view sent) {
    std::string out;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
            size_t j = i + 2;
            while (j < sent.size() &&
                   !((sent[j] >= 'A' && sent[j] <= 'Z') || (sent[j] >= 'a' && sent[j] <= 'z')))
                ++j;
            i = j;
            continue;
        }
        out += sent[i];
    }
    return out;
}

inline int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

inline int PidFd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// A started child: its pid, and its wait status once Wait saw it end. A plain value: whoever
// started it kills it (Kill) when a test leaves early.
struct Process {
    pid_t pid = -1;
    int pidfd = -1;  // opened at the first Wait when the starter did not
    std::optional<int> status;

    // Waits for the end up to ms (0: a look); true when it ended. The status is kept.
    bool Wait(int ms) {
        if (status) return true;
        if (pid <= 0) return false;
        if (pidfd < 0) pidfd = PidFd(pid);
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return false;
        }
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) return false;
        status = st;
        if (pidfd >= 0) close(pidfd);
        pidfd = -1;
        return true;
    }
    bool Ended() const { return status.has_value(); }
    int ExitCode() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }
    int Signal() const { return status && WIFSIGNALED(*status) ? WTERMSIG(*status) : 0; }
    void Kill(int guardMs = 30000) {
        if (!status && pid > 0) {
            kill(pid, SIGKILL);
            Wait(guardMs);
        }
    }
};

// The caller's line for binary: CP437 said outright where the build knows the charset option (a
// caller that is a program answers no charset question); a build from before the option neither
// asks nor accepts it. A build that takes the option holds its text; a program run through an
// emulator is a script that names it (a path on its exec line).
inline bool HoldsText(const std::string& file, std::string_view text, bool followScript = true) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) return true;
    if (!followScript || bytes.rfind("#!", 0) != 0) return false;
    std::istringstream words(bytes.substr(bytes.find('\n') + 1));
    for (std::string w; words >> w;)
        if (w.front() == '/' && HoldsText(w, text, false)) return true;
    return false;
}
inline std::string LineSetting(const std::string& binary) {
    return HoldsText(binary, "charset=cp437") ? "fd:5,charset=cp437" : "fd:5";
}

// argv or envp as exec takes them (pointing into v, which must outlive the call).

inline std::vector<char*> CStrings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// This process's environment with changes applied ("KEY=VALUE" sets KEY).
inline std::vector<std::string> Environ(const std::vector<std::string>& changes = {}) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
    for (const auto& c : changes) {
        const std::string key = c.substr(0, c.find('=') + 1);
        auto same = std::find_if(env.begin(), env.end(),
                                 [&](const std::string& v) { return v.rfind(key, 0) == 0; });
        if (same != env.end())
            *same = c;
        else
            env.push_back(c);
    }
    return env;
}

// fork + exec with exactly env, plus the test process's own console directory (DOOR_CONSOLE_DIR,
// set by the test main) unless env names one. setup runs in the child first (dup2 and the like);
// then it changes to cwd unless that is empty.
inline Process Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::function<void()>& setup, const fs::path& cwd = {}) {
    std::vector<std::string> full = env;
    const char* consoles = getenv("DOOR_CONSOLE_DIR");
    if (consoles && std::none_of(env.begin(), env.end(), [](const std::string& v) {
            return v.rfind("DOOR_CONSOLE_DIR=", 0) == 0;
        }))
        full.push_back(std::string("DOOR_CONSOLE_DIR=") + consoles);
    std::vector<char*> a = CStrings(argv), e = CStrings(full);
    Process p;
    p.pid = fork();
    if (p.pid == 0) {
        if (setup) setup();
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    p.pidfd = PidFd(p.pid);
    return p;
}

// One read of what fd has, waiting up to ms for it, appended to got; false on end of file, an
// error or nothing in time.
inline bool ReadSome(int fd, std::string& got, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, ms) <= 0) return false;
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, size_t(n));
    return true;
}

// Reads fd into got until found() holds, ms at most; stops early at end of file or an error.
// Returns found() as it is at the end.
inline bool ReadUntil(int fd, std::string& got, const std::function<bool()>& found, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!found()) {
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        if (!ReadSome(fd, got, 0)) return found();
    }
    return true;
}

// A connected loopback TCP pair: [0] handed to the door, [1] the caller's side.
inline bool TcpPair(int fds[2]) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 1) == 0 &&
              getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    fds[1] = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
    ok = ok && connect(fds[1], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    fds[0] = ok ? accept(l, nullptr, nullptr) : -1;
    close(l);
    return ok && fds[0] >= 0;
}

// The player the game starts with: 12 forest fights, 1000 experience.
inline hostlink::PlayerRecord StartingPlayer() {
    hostlink::PlayerRecord r;
    r.forestFights(12);
    r.charm(20);
    r.expMultiplier(1);
    r.experience(1000);
    return r;
}

inline std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// INFO.1's lines (CR LF ends each; a last line without one comes back marked).
inline std::vector<std::string> InfoLines(const fs::path& dir) {
    std::string t = ReadAll(dir / "INFO.1");
    std::vector<std::string> lines;
    for (size_t at = 0; at < t.size();) {
        size_t end = t.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back("(no CR LF) " + t.substr(at));
            break;
        }
        lines.push_back(t.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class Door {
public:
    // Starts binary (copied into a fresh game directory dir) for kind on the real clock.
    Door(const std::string& binary, const fs::path& gameDir, Kind kind) : dir(gameDir) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(binary, dir / "sploshner");
        hostlink::PlayerRecord r = StartingPlayer();
        std::ofstream(dir / "PLAYER.DAT", std::ios::binary)
            .write(reinterpret_cast<const char*>(r.raw), sizeof r.raw);
        std::ofstream info(dir / "INFO.1", std::ios::binary);
        for (const char* l :
             {"0", "3", "RIP NO", "FAIRY NO", "60", "Bench Caller", "Bench", "Caller", "1", "38400",
              "38400", kind == Kind::Uart ? "INTERNAL" : "FOSSIL", "INACTIVE", "CLEAN MODE ON"})
            info << l << "\r\n";
        info.close();
        std::ofstream(dir / "lognow.txt");

        // The peer is a program, not a terminal: it answers no charset question, so the line says
        // CP437 instead of waiting out the question on a TCP socket (LineSetting). The console
        // socket goes in the game directory, away from the sysop's own nodes and other tests'.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DOOR_CLOCK=real",
                                        "DOOR_SYSOP_SCREEN=headless",
                                        "DOOR_COM1_LINE=" + LineSetting(binary),
                                        "DOOR_CONSOLE_DIR=" + (dir / "consoles").string()};
        // The BIOS kind is the BIOS's own INT 14h on the UART, no resident driver in front.
        if (kind == Kind::Fossil) env.push_back("DOOR_DRIVER=fossil");
        if (kind == Kind::Digiboard) env.push_back("DOOR_DRIVER=digiboard");
        std::vector<std::string> args = {(dir / "sploshner").string(), "/N1"};
        if (kind == Kind::Bios) args.push_back("/D3");
        if (kind == Kind::Digiboard) args.push_back("/D4");
        const std::string err = (dir / "door.err").string();

        int fds[2];
        if (!TcpPair(fds)) return;
        started = Clock::now();
        Process p = Spawn(
            args, env,
            [&] {
                int s = fcntl(fds[0], F_DUPFD, 10);
                close(fds[0]);
                close(fds[1]);
                int null = open("/dev/null", O_RDWR);
                int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(null, 0);
                dup2(null, 1);
                dup2(errFd, 2);
                dup2(s, 5);
                close(s);
            },
            dir);
        close(fds[0]);
        sock = fds[1];
        pid = p.pid;
        pidfd = p.pidfd;
    }
    ~Door() {
        if (status < 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        HangUp();
        if (pidfd >= 0) close(pidfd);
        if (removeDir) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    // Reads until text shows after from (moved past it), guardMs at most.
    bool Expect(const std::string& text, size_t& from, int guardMs = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(guardMs);
        for (;;) {
            size_t at = Visible(received).find(text, from);
            if (at != std::string::npos) {
                from = at + text.size();
                return true;
            }
            int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                        .count());
            if (left <= 0 || sock < 0) return false;
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            const bool first = received.empty();
            if (!ReadSome(sock, received, 0)) return false;
            lastByte = Clock::now();
            if (first) firstByte = lastByte;
        }
    }
    bool Type(const std::string& keys) {
        return write(sock, keys.data(), keys.size()) == ssize_t(keys.size());
    }
    // The caller hangs up: the socket closes.
    void HangUp() {
        if (sock >= 0) close(sock);
        sock = -1;
    }
    // Waits up to ms for the process to end; at is when it was seen gone.
    bool Gone(Clock::time_point& at, int ms = 20000) {
        pollfd p{pidfd, POLLIN, 0};
        if (pidfd < 0 || poll(&p, 1, ms) <= 0) return false;
        at = Clock::now();
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000;
        return true;
    }
    int ExitCode() const { return status; }
    hostlink::PlayerRecord Player() const {
        hostlink::PlayerRecord r;
        std::string bytes = ReadAll(dir / "PLAYER.DAT");
        if (bytes.size() == sizeof r.raw) std::copy(bytes.begin(), bytes.end(), r.raw);
        return r;
    }
    size_t PlayerFileSize() const { return ReadAll(dir / "PLAYER.DAT").size(); }

    const fs::path dir;
    pid_t pid = -1;
    int pidfd = -1;
    int sock = -1;  // the caller's end
    int status = -1;
    bool removeDir = true;
    Clock::time_point started, firstByte{}, lastByte{};
    std::string received;
};

// The keys of a good pie, each typed once its prompt shows, and the note declined.
inline const std::vector<std::pair<std::string, std::string>>& GoodPieSteps() {
    static const std::vector<std::pair<std::string, std::string>> Steps = {
        // clang-format off
        {"Buy it? ", "Y\r"},       {"Help him out?", "Y\r"},   {"to begin... ", " "},
        {"first choice? ", "1\r"}, {"second choice? ", "1\r"}, {"third choice? ", "13\r"},
        {"Press any key...", " "}, {"Leave a note for your sysop", "N\r"},
        // clang-format on
    };
    return Steps;
}

}  // namespace doorproc
