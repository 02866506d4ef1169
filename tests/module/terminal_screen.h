// What the real-binary console tests see, as a terminal would show it: an 80x25 libvterm screen
// fed from a descriptor, a recording read back as asciicast v2, and a node's handshake read over
// its console socket as a console's listing reads it; and the headless node they watch, its
// caller on a socket. Shared by the console and web tests.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door_process.h"
#include "json_reader.h"
#include "platform/host/cp437.h"
#include "platform/sysop/console_server.h"

namespace screentest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int GuardMs = 30000;  // a step that takes longer than this has hung

// An 80x25 Unicode terminal.
struct Screen {
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt{vterm_new(25, 80), vterm_free};
    VTermScreen* screen = nullptr;
    Screen() {
        vterm_set_utf8(vt.get(), 1);
        screen = vterm_obtain_screen(vt.get());
        vterm_screen_reset(screen, 1);
    }
    void Feed(const std::string& utf8) { vterm_input_write(vt.get(), utf8.data(), utf8.size()); }
    // Row r (0-based) as the CP437 bytes it shows, trailing blanks removed.
    std::string Row(int r) const {
        std::string out;
        for (int c = 0; c < 80; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            out += cell.chars[0] ? char(host::UnicodeToCp437(char32_t(cell.chars[0]))) : ' ';
        }
        return out.substr(0, out.find_last_not_of(' ') + 1);
    }
    bool Shows(const std::string& text) const {
        for (int r = 0; r < 25; ++r)
            if (Row(r).find(text) != std::string::npos) return true;
        return false;
    }
    std::string Text() const {
        std::string t;
        for (int r = 0; r < 25; ++r) t += Row(r) + "\n";
        return t;
    }
};

// Reads what fd has into out (and the screen), until cond or the guard.
inline bool Pump(int fd, std::string& out, Screen& screen, const std::function<bool()>& cond,
                 bool cp437, int ms = GuardMs) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, std::min(left, 100)) <= 0) continue;
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return cond();
        std::string got(buf, size_t(n));
        out += got;
        screen.Feed(cp437 ? host::Cp437ToUtf8(got, host::Controls::Pass) : got);
    }
    return true;
}

// A recording read as asciicast v2: the header's fields, and every event's text in order. Any
// line that is not an output event with rising times fails.
inline ::testing::AssertionResult ReadCast(const fs::path& file, std::string& output) {
    std::ifstream f(file);
    std::string line;
    if (!std::getline(f, line)) return ::testing::AssertionFailure() << "empty";
    for (const char* field :
         {"\"version\": 2", "\"width\": 80", "\"height\": 25", "\"timestamp\": "})
        if (line.find(field) == std::string::npos)
            return ::testing::AssertionFailure() << "header " << line;
    if (line.front() != '{' || line.back() != '}')
        return ::testing::AssertionFailure() << "header " << line;
    double last = 0;
    int events = 0;
    while (std::getline(f, line)) {
        size_t comma = line.find(", \"o\", ");
        if (line.size() < 2 || line[0] != '[' || line.back() != ']' || comma == std::string::npos)
            return ::testing::AssertionFailure() << "event " << events << ": " << line;
        double t = std::stod(line.substr(1, comma - 1));
        if (t < last) return ::testing::AssertionFailure() << "time goes back at " << line;
        last = t;
        size_t at = comma + 7;
        std::string text;
        // The recorder writes only controls as escapes.
        if (!testjson::Json::ReadString(line, at, text, 0x80) || at != line.size() - 1)
            return ::testing::AssertionFailure() << "string in " << line;
        output += text;
        ++events;
    }
    if (events == 0) return ::testing::AssertionFailure() << "no events";
    return ::testing::AssertionSuccess();
}

// The handshake of the node listening on socket, read as a console's listing does (node 0 when
// nobody answers).
inline sysop::NodeInfo ReadHandshake(const std::string& socketPath) {
    sysop::NodeInfo info;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string got;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, GuardMs) > 0 && read(fd, &c, 1) == 1 && c != '\n') got += c;
        int32_t idle = 0;
        sysop::ParseHandshake(got, info, idle);
    }
    close(fd);
    return info;
}

// The environment of a headless node on clock (by default 20 times fast), its caller on
// descriptor 5, its console socket in consoles and its recordings in records.
inline std::vector<std::string> HeadlessEnv(const fs::path& home, const fs::path& consoles,
                                            const fs::path& records,
                                            const std::string& clock = "scaled:20") {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + home.string(),
            "DOOR_CLOCK=" + clock,
            "DOOR_SYSOP_SCREEN=headless",
            "DOOR_COM1_LINE=fd:5",
            "DOOR_CONSOLE_DIR=" + consoles.string(),
            "DOOR_RECORD_DIR=" + records.string()};
}

// Starts the door (args[0]) in cwd with its caller on a socket pair handed over as descriptor
// 5 and its stderr in errFile; caller gets the caller's end.
inline doorproc::Process StartHeadless(const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, const fs::path& cwd,
                                       const fs::path& errFile, int& caller) {
    int fds[2];
    caller = -1;
    // Close-on-exec: the door must not hold the caller's end (a hang-up would never reach it),
    // nor another node's caller; its descriptor 5 is a copy without the flag.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    doorproc::Process p = doorproc::Spawn(
        args, env,
        [&] {
            int sock = fcntl(fds[0], F_DUPFD, 10);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            dup2(sock, 5);
        },
        cwd);
    close(fds[0]);
    close(err);
    caller = fds[1];
    return p;
}

// A node served by another local user (uid 65534) in place, which it makes itself (0755) before
// the sysop's program looks there: every connection is answered with bait, and heard (a pipe)
// gets "c" for the connection and then whatever was sent on it. Killed when it goes.
struct ForeignFakeNode {
    pid_t pid = -1;
    int ready[2] = {-1, -1}, heard[2] = {-1, -1};
    fs::path place;

    // False when it could not be started (the test needs root).
    bool Start(const fs::path& where, const std::string& bait) {
        place = where;
        fs::remove_all(place);
        if (pipe(ready) != 0 || pipe2(heard, O_NONBLOCK) != 0) return false;
        pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(3);
            umask(0);
            if (mkdir(place.c_str(), 0755) != 0) _exit(4);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, (place / "node1.sock").c_str(), sizeof a.sun_path - 1);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0)
                _exit(5);
            if (write(ready[1], "r", 1) != 1) _exit(6);
            for (;;) {
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                if (write(heard[1], "c", 1) < 0 || write(c, bait.data(), bait.size()) < 0) {}
                char buf[256];
                ssize_t r;
                pollfd p{c, POLLIN, 0};
                while (poll(&p, 1, 2000) > 0 && (r = read(c, buf, sizeof buf)) > 0)
                    if (write(heard[1], buf, size_t(r)) < 0) {}
                close(c);
            }
        }
        char r;
        return pid > 0 && read(ready[0], &r, 1) == 1;
    }
    // Nothing reached it: no connection, no byte.
    bool HeardNothing() {
        char got[256];
        return read(heard[0], got, sizeof got) <= 0;
    }
    ~ForeignFakeNode() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {ready[0], ready[1], heard[0], heard[1]})
            if (fd >= 0) close(fd);
        std::error_code ec;
        if (!place.empty()) fs::remove_all(place, ec);
    }
};

}  // namespace screentest
