// Waiting for one TCP caller, connecting out to a BBS's socket server, and a new pty for the
// sysop to attach a terminal program to. OpenLine uses them; tests use them directly to learn
// the port or pty name before the caller arrives.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/host/fd_line.h"

namespace host {

// A TCP peer as the log names it: 127.0.0.1:5000, [::1]:5000.
std::string PeerName(const sockaddr_storage& peer);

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
//
// This wait and WaitForPeer's are the door's waits for its caller, before the machine runs.
// Meanwhile the sysop's terminal (stdin, when it is a terminal and the door runs in its
// foreground) neither echoes nor keeps what is typed there: the keys are read and dropped, and
// the terminal's mode comes back when the wait ends. Ctrl-C still raises SIGINT, and the wait
// hook runs on every pass (the console socket is served meanwhile).
bool WaitReadyOrSignal(int fd, short events, int timeoutMs, std::string& error);

// What ended the last wait for a caller, when a signal did: the sysop's Ctrl-C (SIGINT) or the
// BBS's SIGHUP or SIGTERM. None after a wait that ended otherwise.
enum class WaitInterrupt { None, Break, HangUp };
WaitInterrupt CallerWaitInterrupted();
// True while a wait for a caller runs.
bool WaitingForCaller();
// Runs at the start of every wait for a caller and after each of its passes (set by the rooms
// above: the console server); it answers the milliseconds until it must run again by itself,
// -1 when only an event can give it something to do. nullptr: nothing.
void SetCallerWaitHook(int (*hook)());

}  // namespace host
