// A Linux BBS as far as a door sees one, for running the sysop's guide's recipes: a node
// directory for the drop file, the door command run through /bin/sh -c with the BBS's own small
// environment (never the test's), and the caller handed over the three ways such BBSes do it:
// on the door's stdio under a pty (the BBS relays its telnet caller to the pty master), as a
// socket descriptor the door inherits (DOOR32.SYS line 2), or on a socket server of the node's
// own that the door connects to. When the caller hangs up the BBS closes its side, sends SIGHUP
// to the door's process group, waits 5 s and kills it.
//
// The stand-in plays the caller too: what arrives is fed to a real terminal emulator (the
// referee), a prompt counts once that terminal shows it, and the answers are typed then.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "door_process.h"
#include "hostlink/player.h"
#include "tests/door/referee.h"

// The tests that use the stand-in run the built programs and the guide's examples.
#if !defined(SPLOSHNER_BINARY) || !defined(HOSTGAME_BINARY) || !defined(DOOR_EXAMPLES_DIR)
#error \
    "SPLOSHNER_BINARY, HOSTGAME_BINARY and DOOR_EXAMPLES_DIR must name the door, hostgame and docs/examples"
#endif

namespace bbs {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int GuardMs = 60000;       // a call that takes longer than this has hung
constexpr int HangUpGraceMs = 5000;  // between the BBS's SIGHUP and its SIGKILL

// ---- drop files and the game's files ----

inline void WriteLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream f(file, std::ios::binary);
    for (const auto& l : lines) f << l << "\r\n";
}

// A DOOR.SYS for a caller on COM1 with 60 minutes left (52 lines).
inline std::vector<std::string> DoorSys(int node, const std::string& name) {
    std::vector<std::string> d(52, "");
    d[0] = "COM1:";
    d[1] = d[4] = "38400";
    d[3] = std::to_string(node);
    d[9] = name;
    d[18] = "60";
    d[19] = "GR";
    d[34] = "Sam Sysop";
    return d;
}

// A DOOR32.SYS for a telnet caller (comm type 2) on handle, with 45 minutes left.
inline std::vector<std::string> Door32Sys(int node, int handle, const std::string& alias) {
    return {"2",
            std::to_string(handle),
            "38400",
            "Test Board 1.0",
            "1",
            "New Caller",
            alias,
            "10",
            "45",
            "1",
            std::to_string(node)};
}

inline std::vector<hostlink::PlayerRecord> Records(const fs::path& file) {
    const std::string bytes = doorproc::ReadAll(file);
    std::vector<hostlink::PlayerRecord> out(bytes.size() / sizeof(hostlink::PlayerRecord::raw));
    for (size_t i = 0; i < out.size(); ++i)
        std::memcpy(out[i].raw, bytes.data() + i * sizeof out[i].raw, sizeof out[i].raw);
    return out;
}

inline std::string NameOf(const hostlink::PlayerRecord& r) {
    return std::string(reinterpret_cast<const char*>(r.raw + 1), r.raw[0]);
}

// ---- the caller ----

// What the caller waits to see, then types.
struct Step {
    const char* prompt;
    const char* keys;
};

// The caller's answers for a good pie, and for a caller who will not go up on stage.
inline constexpr Step GoodPie[] = {
    // clang-format off
    {"Buy it? ", "Y\r"},          {"Help him out?", "Y\r"}, {"Press any key to begin... ", " "},
    {"first choice? ", "1\r"},    {"second choice? ", "1\r"}, {"third choice? ", "13\r"},
    {"You recieve 1681 EXP.", ""}, {"Press any key...", " "},
    // clang-format on
};
inline constexpr Step Refusal[] = {
    {"Buy it? ", "Y\r"},
    {"Help him out?", "N\r"},
    {"The show is over for you.", ""},
    {"Press any key...", " "},
};

// How the BBS hands the caller to the door.
enum class Hand { Pty, Socket, Server };

// One call: the door command's shell (leader of a process group of its own) and the caller's
// end. The shell runs the start script, which execs hostgame, which execs the door: the door is
// the group's process named sploshner.
struct Call {
    doorproc::Process door;
    std::map<pid_t, int> ends;  // wait status of each process of the group this process reaped
    int caller = -1;            // the pty master or the BBS's socket to the caller
    std::string bytes;          // everything the caller received
    doortest::Referee screen{24};
    size_t seen = 0;  // how far into the visible text the steps have got

    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        if (caller >= 0) close(caller);
        if (door.pid > 0 && !WaitForGroup(0)) {
            kill(-door.pid, SIGKILL);
            WaitForGroup(GuardMs);
        }
    }

    // The first process of the door's group that match() takes (given its stat line and its
    // /proc directory), or 0.
    template <class Match>
    pid_t GroupMember(Match match) const {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string stat = doorproc::ReadAll(e.path() / "stat");
            // pid (comm) state ppid pgrp ...
            const size_t close = stat.rfind(')');
            int ppid = 0, pgrp = 0;
            char state = 0;
            if (close != std::string::npos &&
                sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
                pgrp == door.pid && match(stat, e.path()))
                return pid_t(std::stoi(stat));
        }
        return 0;
    }
    // The door's process, while it runs: 0 when the group has none.
    pid_t DoorPid() const { return GroupMember(IsDoor); }
    // The door by its name, or (run through an emulator, whose name the process has) by a
    // word of its command line that names the door.
    static bool IsDoor(const std::string& stat, const fs::path& proc) {
        if (stat.find("(sploshner)") != std::string::npos) return true;
        const std::string cmdline = doorproc::ReadAll(proc / "cmdline");
        for (size_t at = 0; at < cmdline.size();) {
            const size_t end = std::min(cmdline.find('\0', at), cmdline.size());
            if (fs::path(cmdline.substr(at, end - at)).filename() == "sploshner") return true;
            at = end + 1;
        }
        return false;
    }
    // The door's arguments as the running process has them, blank-separated.
    std::string DoorArguments() const {
        const pid_t pid = DoorPid();
        std::string args =
            pid ? doorproc::ReadAll("/proc/" + std::to_string(pid) + "/cmdline") : "";
        for (char& c : args)
            if (c == '\0') c = ' ';
        return args;
    }
    // Waits up to ms until every process of the group has ended: the shell, and whatever it
    // left behind when a signal ended it first (this process is their subreaper).
    bool WaitForGroup(int ms) {
        const auto start = Clock::now();
        for (;;) {
            int st = 0;
            const pid_t p = waitpid(-door.pid, &st, WNOHANG);
            if (p > 0) {
                ends[p] = st;
                if (p == door.pid) {
                    door.status = st;
                    if (door.pidfd >= 0) close(std::exchange(door.pidfd, -1));
                }
                continue;
            }
            // A process of the group whose parent has just ended is not yet this one's child.
            if (p < 0 && errno == ECHILD && !GroupMember([](auto&, auto&) { return true; }))
                return true;
            if (doorproc::MsSince(start) >= ms) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Whether this process reaped pid (an emulator that cannot make it the subreaper leaves
    // the orphans of the group to init).
    bool Reaped(pid_t pid) const { return ends.count(pid) != 0; }
    // The door's own exit code when this process reaped it, else the shell's.
    int ExitCode(pid_t doorPid) const {
        auto it = ends.find(doorPid);
        if (it == ends.end()) return door.ExitCode();
        return WIFEXITED(it->second) ? WEXITSTATUS(it->second) : -1;
    }

    // The caller's screen as text, one line a row.
    std::string Screen() const {
        std::string rows;
        for (int r = 1; r <= 24; ++r) rows += screen.Row(r) + "\n";
        return rows;
    }
    // Whether a row shows text (its trailing blanks are not told apart from an empty cell).
    bool OnScreen(std::string text) const {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        for (int r = 1; r <= 24; ++r)
            if (screen.Row(r).find(text) != std::string::npos) return true;
        return false;
    }
    // One read of what the door sent, waiting up to ms; ended is set at the end of the line
    // (EOF, or EIO from a pty whose door side has closed).
    void Receive(int ms) {
        pollfd p{caller, POLLIN, 0};
        if (ended || poll(&p, 1, ms) <= 0) return;
        char buf[8192];
        const ssize_t n = read(caller, buf, sizeof buf);
        if (n <= 0) {
            ended = true;
            return;
        }
        bytes.append(buf, size_t(n));
        screen.Feed(std::string(buf, size_t(n)));
    }
    // Each step's prompt, once it came after the last one and the caller's terminal shows it, is
    // answered with the step's keys. False when the line ended or the guard ran out first.
    bool Play(std::span<const Step> steps) {
        const auto guard = Clock::now() + std::chrono::milliseconds(GuardMs);
        for (const Step& s : steps) {
            for (;;) {
                const size_t at = doorproc::Visible(bytes).find(s.prompt, seen);
                if (at != std::string::npos && OnScreen(s.prompt)) {
                    seen = at + std::strlen(s.prompt);
                    break;
                }
                if (ended || Clock::now() > guard) return false;
                Receive(200);
            }
            const size_t n = std::strlen(s.keys);
            if (write(caller, s.keys, n) != ssize_t(n)) return false;
        }
        return true;
    }
    // Reads until the door closes the line and its command ends; false when the guard ran out.
    bool PlayToEnd() {
        const auto start = Clock::now();
        while (!ended && doorproc::MsSince(start) < GuardMs) Receive(200);
        return WaitForGroup(int(std::max<int64_t>(0, GuardMs - doorproc::MsSince(start))));
    }

    // The caller hangs up: the BBS closes its side, sends SIGHUP, waits 5 s and kills. Returns
    // the milliseconds the door took to end by itself, or -1 when it had to be killed.
    int64_t HangUp() {
        close(std::exchange(caller, -1));
        const auto start = Clock::now();
        kill(-door.pid, SIGHUP);
        if (WaitForGroup(HangUpGraceMs)) return doorproc::MsSince(start);
        kill(-door.pid, SIGKILL);
        WaitForGroup(GuardMs);
        return -1;
    }

    bool ended = false;  // the door's side of the line has closed
};

// The BBS: a home with a directory per node, and the door entry's command line.
class StandIn {
public:
    explicit StandIn(fs::path home) : home_(std::move(home)) {
        fs::create_directories(home_);
        // A door that outlives its shell is reaped here, as the BBS's own service manager would.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    fs::path NodeDir(int node) const {
        fs::path d = home_ / ("node" + std::to_string(node));
        fs::create_directories(d);
        return d;
    }
    // The door's whole environment, as a BBS sets it: a plain PATH, its home, the caller's
    // terminal type and its own variables. extra adds to it (the test's clock, say).
    std::vector<std::string> Environment(int node) const {
        std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                        "HOME=" + home_.string(), "TERM=ansi", "LANG=C",
                                        "BBS_NODE=" + std::to_string(node)};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Runs command through /bin/sh -c for a caller handed over as hand (on descriptor fd for
    // Hand::Socket), in the node's directory, with {dropfile} in it replaced by the path of
    // dropFile there and {port} by the node's socket server's port. With Hand::Server the door is
    // given the guard time to connect; the call's caller is -1 when it did not.
    void Launch(Call& call, int node, Hand hand, std::string command, const std::string& dropFile,
                int fd = 5) {
        int listener = -1, port = 0, pair[2] = {-1, -1}, master = -1, slave = -1;
        if (hand == Hand::Server) {
            listener = Listener(port);
        } else if (hand == Hand::Socket) {
            doorproc::TcpPair(pair);
        } else {
            winsize size{24, 80, 0, 0};
            openpty(&master, &slave, nullptr, nullptr, &size);
            fcntl(master, F_SETFD, FD_CLOEXEC);
        }
        Substitute(command, "{dropfile}", (NodeDir(node) / dropFile).string());
        Substitute(command, "{port}", std::to_string(port));
        call.door = doorproc::Spawn(
            {"/bin/sh", "-c", command}, Environment(node),
            [&] {
                setsid();  // a process group to signal, and a session for the pty
                int stdio = hand == Hand::Pty ? slave : open("/dev/null", O_RDWR);
                if (hand == Hand::Pty) ioctl(slave, TIOCSCTTY, 0);
                for (int i = 0; i < 3; ++i) dup2(stdio, i);
                if (stdio > 2) close(stdio);
                if (hand == Hand::Socket) {
                    int high = fcntl(pair[0], F_DUPFD, 20);
                    close(pair[0]);
                    close(pair[1]);
                    dup2(high, fd);
                    close(high);
                }
            },
            NodeDir(node));
        if (hand == Hand::Pty) {
            close(slave);
            call.caller = master;
        } else if (hand == Hand::Socket) {
            close(pair[0]);
            call.caller = pair[1];
        } else {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, GuardMs) == 1) call.caller = accept(listener, nullptr, nullptr);
            close(listener);
        }
    }

    std::vector<std::string> extra;

private:
    static void Substitute(std::string& s, const std::string& key, const std::string& value) {
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    }
    static int Listener(int& port) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return -1;
        port = ntohs(a.sin_port);
        return s;
    }

    fs::path home_;
};

}  // namespace bbs
