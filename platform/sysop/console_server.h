// The node's sysop console: its local screen and keyboard offered on a Unix-domain socket, so the
// sysop can watch and act on a node that runs headless under a BBS (`sploshner --console`).
//
// One socket per node, <console.dir>/node<N>.sock, made 0600 in a 0700 directory and removed on
// every end that runs exit handlers (a normal end, a runtime error, Ctrl-Break, SIGTERM, SIGHUP);
// a socket left by a node that was killed is found stale (nobody answers) and replaced, while a
// live one, another node with the same number, is left alone and this node runs without a
// console. Only the door's own user and root may connect (the peer's credentials are checked).
// The directory must be the door's user's, a real directory nobody else may write in
// (console_trust.h); otherwise the node says why and runs without a console.
//
// The socket exists once the door knows its node number: the layers above give the node's
// information through the info hook, which reports no node until the door has read its options
// (or, while a listen or pty line waits for its caller, the node its arguments name).
//
// Protocol. The node speaks first with one line:
//   sploshner-console 1 node=N left=SECONDS idle=SECONDS device=KIND caller=NAME\n
// or "refused: REASON\n" and closes. NAME and KIND are UTF-8 with their control characters
// replaced (Printable, console_trust.h). After the line the node sends terminal bytes: its local
// screen drawn by ScreenRenderer for the console's size (a whole frame first, then only changed
// cells). The console sends frames of one type byte, a 16-bit little-endian length and the
// payload: 'K' terminal key bytes, as typed; 'W' the terminal's rows and columns (16 bits each).
// A console that closes its side is detached.
//
// Keys from any console are the sysop's local keys (they go through the key queue, as the node's
// own terminal's do), except Ctrl-C, which detaches the console that sent it and never breaks
// the door. A console is read a bounded amount at a time and not at all while the sysop's keys
// pile up (its own socket holds the rest), and connections are taken at a bounded rate, so
// neither a flood of keys nor a storm of connects costs the caller. A console that does not take
// its output never slows the node: each has at most one frame in flight, frames are skipped
// while it is behind, and one that stays behind for ConsoleStuckNs is dropped (it redraws whole
// when it reconnects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/settings.h"

namespace sysop {

// What the handshake tells about the node.
struct NodeInfo {
    int node = 0;             // 0: not known yet
    std::string caller;       // the caller's name
    std::string device;       // how the port is driven: UART, FOSSIL, BIOS, Digiboard, local
    int32_t secondsLeft = 0;  // the caller's time left
};
// Fills info and returns true once the door knows its node. Set by the program above the
// platform; without a hook the node offers no console.
using NodeInfoHook = bool (*)(NodeInfo& info);
void SetNodeInfoHook(NodeInfoHook hook);
// The node number the hook reports now, 0 when unknown or no hook.
int CurrentNodeNumber();

constexpr int64_t ConsoleStuckNs = 3000000000;  // a console behind this long is dropped
constexpr int MaxConsoles = 8;
constexpr size_t MaxConsoleMessage = 4096;  // the longest payload a console may send

// A console's messages as its bytes come in (a message may arrive in pieces, several in one).
class ConsoleMessages {
public:
    void Feed(const char* bytes, size_t n) { in_.append(bytes, n); }
    // The next whole message; false when none is complete yet or the stream is broken.
    bool Next(char& type, std::string& payload);
    // A message claimed more than MaxConsoleMessage bytes: nothing more is taken.
    bool Broken() const { return broken_; }
    // Bytes held for a message not complete yet.
    size_t Buffered() const { return in_.size() - at_; }

private:
    std::string in_;
    size_t at_ = 0;  // in_ before this is taken
    bool broken_ = false;
};

// The directory of the sockets: console.dir, or the default (settings.h).
std::string ConsoleDirectory(const host::Settings& s);
// Where a console looks: console.dir, or both defaults (a BBS started without XDG_RUNTIME_DIR
// puts its nodes' sockets under /tmp while the sysop's login has it set).
std::vector<std::string> ConsoleDirectories(const host::Settings& s);
std::string ConsoleSocketPath(const std::string& dir, int node);

// Arms the console for this machine (Boot): the socket is made at an interrupt point once the
// node is known. Nothing happens when console = no or no hook is set.
void StartConsoleServer(const host::Settings& s);
// Drops every console, closes and removes the socket. Safe to call twice.
void StopConsoleServer();
// While the door waits for its caller, before the machine runs (the host's caller-wait hook):
// makes the socket once the node is known and sends attached consoles their handshake. Frames
// and keys begin when the machine runs. Connections and consoles that the bounds stopped
// watching are watched again when they allow it: the answer is the milliseconds until then, -1
// when only an event can bring something to do.
int ServeConsoleWhileWaiting();
// True when the console is armed (a tap on the caller's line is then worth its cost).
bool ConsoleServerArmed();
// The socket the node listens on, empty when none (yet).
const std::string& ConsoleSocketInUse();
// Consoles attached now.
int ConsoleCount();
// Connections taken from the socket since it was made (attached or refused).
int ConsolesTaken();

// The caller's line took input (the caller is not idle). Called by the line tap.
void NoteCallerInput();

// The handshake line (without the newline) and its reading; tests and the console client.
std::string FormatHandshake(const NodeInfo& info, int32_t idleSeconds);
bool ParseHandshake(const std::string& line, NodeInfo& info, int32_t& idleSeconds);

// Sends what a non-blocking socket takes now of bytes (what went is erased); false when the peer
// is gone. A socket that is full is no failure: the rest waits in bytes.
bool SendSome(int fd, std::string& bytes);

// One message for the sysop about the console or the recording: on stderr unless stderr is the
// caller's line (then it would reach the caller).
void TellSysop(const std::string& message);

}  // namespace sysop
