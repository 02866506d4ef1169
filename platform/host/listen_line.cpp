#include "platform/host/listen_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_restore.h"
#include "platform/host/wait.h"

namespace host {

std::string PeerName(const sockaddr_storage& peer) {
    char addr[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET6) {
        auto* in = reinterpret_cast<const sockaddr_in6*>(&peer);
        inet_ntop(AF_INET6, &in->sin6_addr, addr, sizeof addr);
        return "[" + std::string(addr) + "]:" + std::to_string(ntohs(in->sin6_port));
    }
    int port = 0;
    if (peer.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        inet_ntop(AF_INET, &in->sin_addr, addr, sizeof addr);
        port = ntohs(in->sin_port);
    }
    return std::string(addr) + ":" + std::to_string(port);
}

namespace {

int (*callerWaitHook)() = nullptr;
bool waitingForCaller = false;
WaitInterrupt lastInterrupt = WaitInterrupt::None;

// One wait for a caller (see WaitReadyOrSignal): the sysop's terminal quieted for its length.
// A wait made while another runs is part of it (an accept that tries again, the addresses of one
// connect): a signal that came between two of its passes still ends it.
class CallerWait {
public:
    CallerWait() {
        if (active_) {
            outer_ = active_;
            return;
        }
        active_ = this;
        InstallSignalHandlers();
        hangUps_ = HangUpSignals();
        breaks_ = BreakSignals();
        waitingForCaller = true;
        lastInterrupt = WaitInterrupt::None;
        if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp() &&
            tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios t = saved_;
            t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON);  // ISIG stays: Ctrl-C is SIGINT
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) {
                quieted_ = drain_ = true;
                slot_ = RegisterTerminalRestore(STDIN_FILENO, saved_, nullptr, 0);
            }
        }
        if (callerWaitHook) hookDueMs_ = callerWaitHook();
    }
    ~CallerWait() {
        if (outer_) return;
        active_ = nullptr;
        if (quieted_) {
            tcflush(STDIN_FILENO, TCIFLUSH);  // typed for a call that had not begun
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
            UnregisterTerminalRestore(slot_);
        }
        waitingForCaller = false;
    }
    CallerWait(const CallerWait&) = delete;
    CallerWait& operator=(const CallerWait&) = delete;

    // One pass of up to timeoutMs for events on fd (-1: none). Returns fd's revents (0: nothing
    // yet), or -1 when a signal ended the wait or poll() failed (error says which).
    int Pass(int fd, short events, int timeoutMs, std::string& error) {
        if (outer_) return outer_->Pass(fd, events, timeoutMs, error);
        pollfd fds[2] = {{fd, events, 0}, {drain_ ? STDIN_FILENO : -1, POLLIN, 0}};
        if (hookDueMs_ >= 0 && (timeoutMs < 0 || hookDueMs_ < timeoutMs)) timeoutMs = hookDueMs_;
        int n = WaitOutsideMachine(fds, 2, timeoutMs);
        if (HangUpSignals() != hangUps_ || BreakSignals() != breaks_) {
            lastInterrupt =
                BreakSignals() != breaks_ ? WaitInterrupt::Break : WaitInterrupt::HangUp;
            error = "interrupted by a signal";
            return -1;
        }
        if (n < 0) {
            error = strerror(errno);
            return -1;
        }
        if (fds[1].revents & POLLIN) {
            char junk[256];  // one read: the terminal's descriptor may be blocking
            ssize_t r = read(STDIN_FILENO, junk, sizeof junk);
            if (r <= 0) drain_ = false;
        } else if (fds[1].revents) {
            drain_ = false;  // the terminal went away: nothing more to drop
        }
        if (callerWaitHook) hookDueMs_ = callerWaitHook();
        return fd >= 0 ? fds[0].revents : 0;
    }

private:
    int hangUps_ = 0, breaks_ = 0;
    termios saved_{};
    bool quieted_ = false, drain_ = false;
    int slot_ = -1;
    int hookDueMs_ = -1;  // when the hook must run again by itself
    CallerWait* outer_ = nullptr;
    static inline CallerWait* active_ = nullptr;
};

}  // namespace

WaitInterrupt CallerWaitInterrupted() { return lastInterrupt; }
bool WaitingForCaller() { return waitingForCaller; }
void SetCallerWaitHook(int (*hook)()) { callerWaitHook = hook; }

bool WaitReadyOrSignal(int fd, short events, int timeoutMs, std::string& error) {
    CallerWait wait;
    int64_t end = timeoutMs < 0 ? 0 : MonotonicNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        int slice = -1;
        if (timeoutMs >= 0) {
            int64_t left = end - MonotonicNs();
            slice = left <= 0 ? 0 : int((left + 999999) / 1000000);
        }
        int rev = wait.Pass(fd, events, slice, error);
        if (rev < 0) return false;
        if (rev & (events | POLLERR | POLLHUP | POLLNVAL)) return true;
        if (timeoutMs >= 0 && MonotonicNs() >= end) {
            error = "timed out";
            return false;
        }
    }
}

// ---- Listener ----

bool Listener::Open(const std::string& hostName, int port, std::string& error) {
    // An empty host means loopback, not all interfaces; listening on those takes an explicit
    // address such as 0.0.0.0.
    std::string h = hostName.empty() || hostName == "localhost" ? "127.0.0.1" : hostName;
    // getaddrinfo wants a bare IPv6 address: "[::1]" becomes "::1".
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(h.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
        error = "listen " + h + ":" + service + ": " + gai_strerror(rc);
        return false;
    }
    std::string lastError = "no address";
    for (addrinfo* a = res; a; a = a->ai_next) {
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = strerror(errno);
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0) {
            lastError = strerror(errno);
            close(fd);
            continue;
        }
        // Reads the port back from the socket, because with port 0 the kernel picks one.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        port_ = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        fd_ = fd;
        break;
    }
    freeaddrinfo(res);
    if (fd_ < 0) {
        error = "listen " + h + ":" + service + ": " + lastError;
        return false;
    }
    return true;
}

Listener::~Listener() {
    if (fd_ >= 0) close(fd_);
}

std::unique_ptr<FdLine> Listener::Accept(LineOptions options, int timeoutMs, std::string& error) {
    CallerWait whole;  // a signal between two tries is not lost
    for (;;) {
        if (!WaitReadyOrSignal(fd_, POLLIN, timeoutMs, error)) {
            error = "waiting for a caller: " + error;
            return nullptr;
        }
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd =
            accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;  // the caller left already
            error = std::string("accept: ") + strerror(errno);
            return nullptr;
        }
        int one = 1;
        // Output is batched by the line already; Nagle would only add delay to echoes.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto line = std::make_unique<FdLine>(fd, fd, options, "tcp " + PeerName(peer));
        if (options.telnet) line->StartTelnet();
        return line;
    }
}

// ---- Connect ----

std::unique_ptr<FdLine> Connect(const std::string& hostName, int port, LineOptions options,
                                int timeoutMs, std::string& error) {
    std::string h = hostName.empty() || hostName == "localhost" ? "127.0.0.1" : hostName;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    std::string where = "connect " + h + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) {
        error = where + ": " + gai_strerror(rc);
        return nullptr;
    }
    CallerWait whole;  // one wait over every address
    std::string lastError = "no address";
    int fd = -1;
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            lastError = strerror(errno);
            continue;
        }
        if (connect(s, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastError = strerror(errno);
            close(s);
            continue;
        }
        std::string waitError;
        if (!WaitReadyOrSignal(s, POLLOUT, timeoutMs, waitError)) {
            lastError = waitError;
            close(s);
            // A signal ends the whole wait, not the try of one address.
            if (CallerWaitInterrupted() != WaitInterrupt::None) break;
            continue;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            lastError = strerror(soError);
            close(s);
            continue;
        }
        fd = s;
    }
    freeaddrinfo(res);
    if (fd < 0) {
        error = where + ": " + lastError;
        return nullptr;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    auto line = std::make_unique<FdLine>(fd, fd, options, "tcp " + PeerName(peer));
    if (options.telnet) line->StartTelnet();
    return line;
}

// ---- PtyLine ----

PtyLine::PtyLine(int master, std::string slave, LineOptions options)
    : FdLine(master, master, options, slave), slave_(std::move(slave)) {}

// The master belongs to the returned line; until then each failure path closes it here.
std::unique_ptr<PtyLine> PtyLine::Create(LineOptions options, std::string& error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = std::string("pty: ") + strerror(errno);
        if (master >= 0) close(master);
        return nullptr;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("pty: ") + strerror(errno);
        close(master);
        return nullptr;
    }
    // The slave's mode is what a terminal program attaching to it finds: raw, so the door's
    // bytes arrive untouched. Opening and closing it here also makes the master report a
    // hang-up until somebody opens it again, which is how WaitForPeer sees the sysop arrive.
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("pty ") + name + ": " + strerror(errno);
        close(master);
        return nullptr;
    }
    // If the mode cannot be read, the slave keeps the one it has and creation goes on.
    termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    close(slave);
    return std::unique_ptr<PtyLine>(new PtyLine(master, name, options));
}

bool PtyLine::WaitForPeer(int timeoutMs, std::string& error) {
    // The master shows POLLHUP while no program has the slave open; there is no event for the
    // open itself, so the wait looks again every 50 ms.
    CallerWait wait;
    int64_t end = timeoutMs < 0 ? 0 : MonotonicNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        pollfd p{PollFd(), 0, 0};
        if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) return true;
        int slice = 50;
        if (timeoutMs >= 0) {
            int64_t left = (end - MonotonicNs()) / 1000000;
            if (left <= 0) {
                error = "waiting for " + slave_ + ": timed out";
                return false;
            }
            slice = int(std::min<int64_t>(slice, left));
        }
        std::string why;
        if (wait.Pass(-1, 0, slice, why) < 0) {
            error = "waiting for " + slave_ + ": " + why;
            return false;
        }
    }
}

}  // namespace host
