// The real door binary as a BBS starts it, on the real clock: a game directory of its own (one
// player record, INFO.1 at 38400, the news file), the caller on a loopback TCP socket handed over
// as descriptor 5, and the port driven through one of the four device kinds. Shared by the
// real-clock end-to-end tests and benchmarks; no test framework in here.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
    static const char* const names[4] = {"uart", "fossil", "bios", "digiboard"};
    return names[int(k)];
}

// What the caller's terminal shows as text: ANSI sequences (ESC [ ... final letter) taken out.
inline std::string Visible(std::string_view sent) {
    std::string out;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
            size_t j = i + 2;
            while (j < sent.size() && !((sent[j] >= 'A' && sent[j] <= 'Z') || (sent[j] >= 'a' && sent[j] <= 'z'))) ++j;
            i = j;
            continue;
        }
        out += sent[i];
    }
    return out;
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
        std::ofstream(dir / "PLAYER.DAT", std::ios::binary).write(reinterpret_cast<const char*>(r.raw), sizeof r.raw);
        std::ofstream info(dir / "INFO.1", std::ios::binary);
        for (const char* l : {"0", "3", "RIP NO", "FAIRY NO", "60", "Bench Caller", "Bench", "Caller", "1", "38400",
                              "38400", kind == Kind::Uart ? "INTERNAL" : "FOSSIL", "INACTIVE", "CLEAN MODE ON"})
            info << l << "\r\n";
        info.close();
        std::ofstream(dir / "lognow.txt");

        // The peer is a program, not a terminal: it answers no charset question, so the line says
        // CP437 instead of waiting out the question on a TCP socket. The console socket goes in
        // the game directory, away from the sysop's own nodes and other tests'.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DOOR_CLOCK=real", "DOOR_SYSOP_SCREEN=headless",
                                        "DOOR_COM1_LINE=fd:5,charset=cp437",
                                        "DOOR_CONSOLE_DIR=" + (dir / "consoles").string()};
        // The BIOS kind is the BIOS's own INT 14h on the UART, no resident driver in front.
        if (kind == Kind::Fossil) env.push_back("DOOR_DRIVER=fossil");
        if (kind == Kind::Digiboard) env.push_back("DOOR_DRIVER=digiboard");
        std::vector<std::string> args = {(dir / "sploshner").string(), "/N1"};
        if (kind == Kind::Bios) args.push_back("/D3");
        if (kind == Kind::Digiboard) args.push_back("/D4");
        std::vector<char*> a, e;
        for (auto& x : args) a.push_back(x.data());
        a.push_back(nullptr);
        for (auto& x : env) e.push_back(x.data());
        e.push_back(nullptr);
        const std::string err = (dir / "door.err").string();

        int fds[2];
        if (!TcpPair(fds)) return;
        started = Clock::now();
        pid = fork();
        if (pid == 0) {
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
            if (chdir(dir.c_str()) != 0) _exit(126);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        close(fds[0]);
        sock = fds[1];
        pidfd = int(syscall(SYS_pidfd_open, pid, 0));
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
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0 || sock < 0) return false;
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[8192];
            ssize_t n = read(sock, buf, sizeof buf);
            if (n <= 0) return false;
            lastByte = Clock::now();
            if (received.empty()) firstByte = lastByte;
            received.append(buf, size_t(n));
        }
    }
    bool Type(const std::string& keys) { return write(sock, keys.data(), keys.size()) == ssize_t(keys.size()); }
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
    static const std::vector<std::pair<std::string, std::string>> steps = {
        {"Buy it? ", "Y\r"},       {"Help him out?", "Y\r"},   {"to begin... ", " "},
        {"first choice? ", "1\r"}, {"second choice? ", "1\r"}, {"third choice? ", "13\r"},
        {"Press any key...", " "}, {"Leave a note for your sysop", "N\r"},
    };
    return steps;
}

}  // namespace doorproc
