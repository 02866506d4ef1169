// Waiting for one TCP caller, connecting out to a BBS's socket server, and a new pty for the
// sysop to attach a terminal program to. OpenLine uses them; tests use them directly to learn
// the port or pty name before the caller arrives.
#pragma once

#include <memory>
#include <string>

#include "platform/host/fd_line.h"

namespace host {

class Listener {
public:
    // Binds host:port (port 0: any free port) and listens. host "" or "localhost" is loopback;
    // any other address (0.0.0.0, ::, a host name) must be given explicitly.
    bool Open(const std::string& host, int port, std::string& error);
    ~Listener();
    int Port() const { return port_; }
    int Fd() const { return fd_; }
    // Waits for one caller: up to timeoutMs (negative: no limit), and gives up at once when a
    // hang-up or interrupt signal arrives. Returns nullptr with a message when none came.
    std::unique_ptr<FdLine> Accept(LineOptions options, int timeoutMs, std::string& error);

private:
    int fd_ = -1;
    int port_ = 0;
};

// Connects to host:port (a BBS's socket server for this node), waiting up to timeoutMs. The
// line speaks telnet when options say so. Returns nullptr with a message naming the address
// and the reason when no connection could be made.
std::unique_ptr<FdLine> Connect(const std::string& host, int port, LineOptions options,
                                int timeoutMs, std::string& error);
constexpr int ConnectTimeoutMs = 10000;

class PtyLine : public FdLine {
public:
    // A new pty in raw mode; the slave's name is printed by OpenLine for the sysop.
    static std::unique_ptr<PtyLine> Create(LineOptions options, std::string& error);
    const std::string& SlaveName() const { return slave_; }
    // Waits until a program has the slave open (the sysop attached): up to timeoutMs (negative:
    // no limit), giving up when a hang-up or interrupt signal arrives. Carrier is up from then
    // until the last program closes the slave.
    bool WaitForPeer(int timeoutMs, std::string& error);

private:
    PtyLine(int master, std::string slave, LineOptions options);
    std::string slave_;
};

// Waits for fd to show any of events, or for a hang-up/interrupt signal; true when the fd is
// ready, false on timeout or signal (error then says which).
bool WaitReadyOrSignal(int fd, short events, int timeoutMs, std::string& error);

}  // namespace host
