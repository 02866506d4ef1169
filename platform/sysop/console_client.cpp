#include "platform/sysop/console_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/settings.h"
#include "platform/sysop/client_signals.h"
#include "platform/sysop/console_server.h"
#include "platform/sysop/console_trust.h"

namespace sysop {

// The host side this unit drives.
using host::CurrentSettings;
using host::LoadSettings;

namespace {

constexpr int HandshakeMs = 5000;
constexpr char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

bool SendMessage(int fd, char type, const std::string& payload) {
    std::string m;
    m += type;
    m += char(payload.size() & 0xFF);
    m += char(payload.size() >> 8);
    m += payload;
    return send(fd, m.data(), m.size(), MSG_NOSIGNAL) == ssize_t(m.size());
}

std::string Clock(int32_t seconds) {
    char buf[32];
    snprintf(buf, sizeof buf, "%d:%02d", seconds / 60, seconds % 60);
    return buf;
}

struct Found {
    NodeInfo info;
    int32_t idle = 0;
};

// The running nodes a place holds, those this user may believe.
void AddRunningNodes(const ConsolePlace& place, std::vector<Found>& nodes) {
    if (place.state != ConsolePlace::Usable) return;
    DIR* d = opendir(place.dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        int n = 0;
        char tail[8] = {};
        if (sscanf(e->d_name, "node%d.%7s", &n, tail) != 2 || strcmp(tail, "sock") != 0) continue;
        if (std::any_of(nodes.begin(), nodes.end(),
                        [n](const Found& f) { return f.info.node == n; }))
            continue;
        std::string why;
        int fd = ConnectToNode(place, n, why);
        if (fd < 0) {
            // A stale socket (that node is not running) is no news; a node not believed is.
            if (errno == EPERM) fprintf(stderr, "sploshner: not listed: %s\n", why.c_str());
            continue;
        }
        std::string line, rest;
        Found f;
        if (ReadHandshakeLine(fd, HandshakeMs, line, rest) && ParseHandshake(line, f.info, f.idle))
            nodes.push_back(f);
        close(fd);
    }
    closedir(d);
}

// Lists the nodes and asks for one; 0 when the sysop chose none.
int PickNode(const std::vector<ConsolePlace>& places) {
    std::vector<Found> nodes;
    for (const ConsolePlace& place : places) AddRunningNodes(place, nodes);
    std::sort(nodes.begin(), nodes.end(),
              [](const Found& a, const Found& b) { return a.info.node < b.info.node; });
    if (nodes.empty()) {
        std::string where;
        for (const ConsolePlace& place : places) where += (where.empty() ? "" : " or ") + place.dir;
        fprintf(stderr, "sploshner: no node is running (no console socket answers in %s)\n",
                where.c_str());
        return 0;
    }
    printf(" node  %-24s %-10s %8s %7s\n", "caller", "device", "left", "idle");
    for (const Found& f : nodes) fputs(NodeListingRow(f.info, f.idle).c_str(), stdout);
    printf("Node to watch [%d]: ", nodes[0].info.node);
    fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return 0;
    answer.erase(0, answer.find_first_not_of(" \t"));
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    if (answer.empty()) return nodes[0].info.node;
    char* end = nullptr;
    long n = strtol(answer.c_str(), &end, 10);
    if (*end || n <= 0) return 0;
    return int(n);
}

struct RawTerminal {
    bool active = false;
    termios saved{};
    void Start() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
        termios t = saved;
        t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
        active = true;
        WriteAll(STDOUT_FILENO, "\x1b[?1049h", 8);
    }
    void Stop() {
        if (!active) return;
        active = false;
        WriteAll(STDOUT_FILENO, LeaveScreen, sizeof LeaveScreen - 1);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
};

void SendSize(int fd) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) ws = {25, 80, 0, 0};
    std::string p = {char(ws.ws_row & 0xFF), char(ws.ws_row >> 8), char(ws.ws_col & 0xFF),
                     char(ws.ws_col >> 8)};
    SendMessage(fd, 'W', p);
}

// Watches the node until the sysop detaches or the node closes; returns the exit code.
int Attach(const std::vector<ConsolePlace>& places, int node) {
    // The first place that has the node's socket; when none has it, the first place's reason.
    int fd = -1;
    std::string reason, path;
    for (const ConsolePlace& place : places) {
        if (place.state == ConsolePlace::Missing) continue;
        std::string whyHere;
        fd = ConnectToNode(place, node, whyHere);
        if (reason.empty()) reason = whyHere;
        if (fd >= 0) {
            path = ConsoleSocketPath(place.dir, node);
            break;
        }
    }
    if (fd < 0) {
        if (reason.empty()) reason = places[0].why;
        fprintf(stderr, "sploshner: node %d has no console: %s\n", node, reason.c_str());
        return 1;
    }
    std::string line, screen;
    if (!ReadHandshakeLine(fd, HandshakeMs, line, screen)) {
        fprintf(stderr, "sploshner: node %d did not answer on %s\n", node, path.c_str());
        close(fd);
        return 1;
    }
    NodeInfo info;
    int32_t idle = 0;
    if (!ParseHandshake(line, info, idle)) {
        fprintf(stderr, "sploshner: node %d: %s\n", node, host::PrintableText(line).c_str());
        close(fd);
        return 1;
    }
    const int signals = SignalsToPipe({SIGWINCH, SIGTERM, SIGHUP, SIGINT});
    if (signals < 0) {
        close(fd);
        return 1;
    }

    RawTerminal term;
    term.Start();
    SendSize(fd);
    WriteAll(STDOUT_FILENO, screen.data(), screen.size());
    const char* why = "detached from";
    bool stdinOpen = true;
    for (bool going = true; going;) {
        pollfd p[3] = {
            {fd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents) {
            char buf[8192];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) {
                why = "the console was closed by";
                break;
            }
            WriteAll(STDOUT_FILENO, buf, size_t(r));
        }
        if (p[1].revents) {
            char buf[1024];
            ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
            if (r <= 0) {
                stdinOpen = false;  // no keyboard (a script): keep watching
            } else {
                // Ctrl-C detaches; whatever was typed before it still goes.
                char* stop = static_cast<char*>(memchr(buf, 0x03, size_t(r)));
                size_t n = stop ? size_t(stop - buf) : size_t(r);
                if (n && !SendMessage(fd, 'K', std::string(buf, n))) break;
                if (stop) going = false;
            }
        }
        if (p[2].revents) {
            char sig[16];
            ssize_t r = read(signals, sig, sizeof sig);
            for (ssize_t i = 0; i < r; ++i) {
                if (sig[i] == SIGWINCH) {
                    SendSize(fd);
                } else {
                    going = false;
                }
            }
        }
    }
    term.Stop();
    close(fd);
    fprintf(stderr, "sploshner: %s node %d\n", why, node);
    return 0;
}

}  // namespace

std::string NodeListingRow(const NodeInfo& info, int32_t idleSeconds) {
    // Built whole: a fixed buffer would cut a long name inside a UTF-8 sequence.
    auto padded = [](std::string text, size_t width) {
        if (text.size() < width) text.append(width - text.size(), ' ');
        return text;
    };
    char node[16], times[64];
    snprintf(node, sizeof node, "%5d  ", info.node);
    snprintf(times, sizeof times, " %8s %7s\n", Clock(info.secondsLeft).c_str(),
             Clock(idleSeconds).c_str());
    return node + padded(info.caller.empty() ? "-" : host::PrintableText(info.caller), 24) + " " +
           padded(host::PrintableText(info.device), 10) + times;
}

int RunConsoleClient(const std::string& programPath, const std::string& nodeArg) {
    std::string error;
    if (!LoadSettings(programPath, error)) {
        fprintf(stderr, "sploshner: platform settings: %s\n", error.c_str());
        return 1;
    }
    const host::Settings& settings = CurrentSettings();
    std::vector<ConsolePlace> places;
    for (const std::string& dir : ConsoleDirectories(settings)) {
        places.push_back(CheckConsolePlace(dir, !settings.consoleDir.empty()));
        if (places.back().state == ConsolePlace::Refused)
            fprintf(stderr, "sploshner: not looked in: %s\n", places.back().why.c_str());
    }
    int node = 0;
    if (nodeArg.empty()) {
        node = PickNode(places);
        if (node == 0) return 1;
    } else {
        char* end = nullptr;
        long n = strtol(nodeArg.c_str(), &end, 10);
        if (*end || n <= 0 || n > 255) {
            fprintf(stderr, "sploshner: --console takes a node number 1 to 255, not \"%s\"\n",
                    nodeArg.c_str());
            return 1;
        }
        node = int(n);
    }
    return Attach(places, node);
}

}  // namespace sysop
