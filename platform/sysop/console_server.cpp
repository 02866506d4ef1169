#include "platform/sysop/console_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/cp437.h"
#include "platform/host/polled_line.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/video.h"
#include "platform/sysop/console_trust.h"
#include "platform/sysop/sysop_keys.h"

namespace sysop {

// The host side this unit drives.
using host::KeyBreak;
using host::KeyDecoder;
using host::MonotonicNs;
using host::OpenLines;
using host::PolledLine;
using host::ScreenRenderer;
using host::Settings;
using host::UnwatchFd;
using host::WatchFd;

namespace {

constexpr int64_t FrameNs = 33000000;     // as the sysop terminal: about 30 frames a second
constexpr int64_t EscPauseNs = 50000000;  // a lone ESC is Esc after this
constexpr int64_t NodeLookNs = 20000000;  // how often an armed console asks for the node
constexpr int ConsoleSendBuffer = 32768;  // a few whole frames
// What a console may cost the node. Each wake-up reads at most ReadPerWake bytes from a console,
// the consoles together at most ConsoleBytesPerSecond (far beyond typing; a 4 KiB paste takes a
// quarter of a second), and none while PausedKeys of the sysop's keys wait for the door: the
// console's socket fills and the console waits. So a flood of keys neither grows the node nor
// crowds the caller out (the door serves the sysop's keys first), and nothing typed is lost (a
// byte makes at most one key, so the queue never overflows). Connections are taken at most AcceptBurst at once and then one per
// AcceptGapNs: a storm of connects waits in the kernel's backlog instead of costing a core.
constexpr size_t ReadPerWake = 256;
constexpr size_t PausedKeys = SysopKeyQueueLimit / 4;
static_assert(PausedKeys + ReadPerWake <= SysopKeyQueueLimit);
constexpr int64_t ConsoleBytesPerSecond = 16384;
constexpr int64_t NsPerConsoleByte = 1000000000 / ConsoleBytesPerSecond;
constexpr int64_t PauseLookNs = 5000000;  // how often a paused console is looked at again
constexpr int AcceptBurst = MaxConsoles;
constexpr int64_t AcceptGapNs = 50000000;

// StartConsoleServer does nothing while this is null, so the hook has to be set first.
NodeInfoHook infoHook = nullptr;

struct Console {
    int fd = -1;
    ScreenRenderer renderer;
    KeyDecoder decoder;
    ConsoleMessages in;
    std::string unwritten;  // the frame in flight
    int64_t behindSince = 0, lastKeyByte = 0;
    bool gone = false;
    bool paused = false;  // not read for now (unwatched)
};

struct Server : pc::EventSource {
    bool armed = false;
    std::string dir, path;
    int listenFd = -1;
    bool gaveUp = false;  // the socket could not be made: do not try again for this machine
    int acceptCredit = AcceptBurst;
    int taken = 0;
    int64_t acceptRefill = 0;          // when the credit last grew
    bool acceptPaused = false;         // out of credit: the listening socket is not watched
    int64_t readCredit = ReadPerWake;  // bytes the consoles may send now
    int64_t readRefill = 0;
    std::vector<std::unique_ptr<Console>> consoles;
    int64_t lastLook = 0, lastFrame = 0, lastCallerInput = 0;
    int64_t lastDrawn = 0;  // the last frame that sent anything: frames with bytes keep its pace
    int resizes = 0;

    // Nothing to do between waits: the socket is up, nobody is attached, connections are taken.
    bool Quiet() const { return listenFd >= 0 && consoles.empty() && !acceptPaused; }

    void Poll() override {
        if (Quiet() || !armed) return;  // nobody watching: nothing to do
        int64_t now = MonotonicNs();
        if (listenFd < 0) {
            if (!gaveUp && now - lastLook >= NodeLookNs) {
                lastLook = now;
                Listen();
            }
            return;
        }
        Resume(now);
        for (auto& c : consoles) {
            if (c->decoder.Pending() && now - c->lastKeyByte >= EscPauseNs) {
                std::vector<uint16_t> keys;
                c->decoder.Timeout(keys);
                Keys(*c, keys);
            }
        }
        // A frame that found nothing to send does not hold up the next one: a change right after
        // the frame of a wake-up is sent before the node sleeps again, not at a wake-up of its own.
        if (now - lastFrame >= FrameNs || (now - lastDrawn >= FrameNs && AnyChanged())) {
            lastFrame = now;
            for (auto& c : consoles)
                if (Frame(*c, now)) lastDrawn = now;
        }
        Sweep();
    }

    // When Poll has something to do without being asked: the next look for the node number,
    // the next frame, a lone ESC's pause running out. Nothing while nobody is attached: a
    // connect or a console's bytes wake the idle wait, which polls every source anyway. (The
    // default, every interrupt point, made each point poll every source while output ran.)
    int64_t NextPollNs() override {
        if (!armed || Quiet() || (listenFd < 0 && gaveUp)) return -1;
        int64_t now = MonotonicNs();
        int64_t due = listenFd < 0       ? lastLook + NodeLookNs
                      : consoles.empty() ? acceptRefill + AcceptGapNs
                                         : lastFrame + FrameNs;
        if (acceptPaused) due = std::min(due, acceptRefill + AcceptGapNs);
        for (auto& c : consoles) {
            if (c->decoder.Pending()) due = std::min(due, c->lastKeyByte + EscPauseNs);
            if (c->paused) due = std::min(due, now + PauseLookNs);
        }
        return pc::ClockNowNs() + std::max<int64_t>(due - now, 0);
    }

    // The idle wait does not sleep past what Poll must do by itself: the look for the node, a
    // lone ESC's pause, a frame with something to draw for a console.
    int64_t NextEventNs() override {
        if (!armed || (listenFd < 0 && gaveUp)) return -1;
        int64_t due = -1;
        auto consider = [&due](int64_t t) {
            if (due < 0 || t < due) due = t;
        };
        if (listenFd < 0) {
            // Until the node is known there is nothing to listen for (a local session never
            // knows one); once it is, the socket is made at the next look.
            NodeInfo info;
            if (!infoHook || !infoHook(info) || info.node <= 0) return -1;
            consider(lastLook + NodeLookNs);
        }
        // Out of accept credit, the listening socket is not watched until the refill; a paused
        // console is not watched until the sysop's keys drain.
        if (acceptPaused) consider(acceptRefill + AcceptGapNs);
        for (auto& c : consoles) {
            if (c->decoder.Pending()) consider(c->lastKeyByte + EscPauseNs);
            if (c->paused) consider(MonotonicNs() + PauseLookNs);
        }
        if (AnyChanged()) consider(lastDrawn + FrameNs);
        if (due < 0) return -1;
        return pc::ClockNowNs() + std::max<int64_t>(due - MonotonicNs(), 0);
    }

    // Whether a frame would send anything to some console.
    bool AnyChanged() const {
        for (auto& c : consoles)
            if (!c->gone && (!c->unwritten.empty() ||
                             c->renderer.Stale(pc::VideoMemory(), pc::CursorRow(),
                                               pc::CursorColumn(), !pc::CursorVisible())))
                return true;
        return false;
    }

    // Sends c its frame; true when there was anything to send.
    bool Frame(Console& c, int64_t now) {
        if (c.gone) return false;
        if (!c.unwritten.empty()) {
            if (!SendSome(c.fd, c.unwritten)) {
                c.gone = true;
                return true;
            }
            if (!c.unwritten.empty()) {
                // Still behind: skip this frame. The renderer keeps what was last sent, so the
                // next frame after the catch-up brings the console up to date.
                if (now - c.behindSince >= ConsoleStuckNs) c.gone = true;
                return true;
            }
        }
        c.behindSince = 0;
        c.renderer.SetMono(pc::VideoIsMono());
        c.unwritten = c.renderer.Render(pc::VideoMemory(), pc::CursorRow(), pc::CursorColumn(),
                                        !pc::CursorVisible());
        const bool any = !c.unwritten.empty();
        if (!SendSome(c.fd, c.unwritten)) c.gone = true;
        if (!c.unwritten.empty()) c.behindSince = now;
        return any;
    }

    // Queues the keys up to a KeyBreak and drops it and what follows: from A, B, KeyBreak, C the
    // node gets A and B, and the console is marked gone.
    void Keys(Console& c, std::vector<uint16_t>& keys) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == KeyBreak) {  // Ctrl-C at a console: that console leaves
                keys.resize(i);
                c.gone = true;
                break;
            }
        }
        QueueSysopKeys(keys);
    }

    // Acts on one complete message. Unknown types, and a W whose payload is not four bytes, are
    // ignored without closing the console.
    void Message(Console& c, char type, const std::string& payload) {
        if (type == 'K') {
            std::vector<uint16_t> keys;
            // The decoder lives as long as the console, so a key sequence split over two messages
            // is still put together.
            c.decoder.Feed(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), keys);
            c.lastKeyByte = MonotonicNs();
            Keys(c, keys);
        } else if (type == 'W' && payload.size() == 4) {
            // The casts matter where char is signed: a low byte of C8h would otherwise count as
            // -56 instead of 200. The bytes 19 00 50 00 give 25 rows and 80 columns.
            int rows = uint8_t(payload[0]) | uint8_t(payload[1]) << 8;
            int cols = uint8_t(payload[2]) | uint8_t(payload[3]) << 8;
            c.renderer.SetViewport(rows, cols);
            c.renderer.Invalidate();
            // Appended rather than sent at once, so it follows whatever is left of a frame already
            // under way.
            c.unwritten += "\x1b[0m\x1b[2J";  // a resized terminal may have mangled the screen
            // Makes a frame due at the next Poll instead of up to 33 ms later.
            lastFrame = 0;
        }
    }

    // One bounded read, the whole messages in it taken. A console that has sent its last bytes
    // and closed is gone once they are read.
    void Read(Console& c) {
        char buf[ReadPerWake];
        size_t n = size_t(std::min<int64_t>(ReadPerWake, ReadCredit(MonotonicNs())));
        ssize_t r = 0;
        if (n > 0) {
            do r = recv(c.fd, buf, n, MSG_DONTWAIT);
            while (r < 0 && errno == EINTR);
            if (r > 0) {
                c.in.Feed(buf, size_t(r));
                readCredit -= r;
            } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                // Nothing more can follow what the console sent last: a lone ESC in the decoder
                // is the Esc key now, not after a pause the console is no longer there for.
                std::vector<uint16_t> keys;
                c.decoder.Timeout(keys);
                Keys(c, keys);
                c.gone = true;
            }
        }
        char type;
        std::string payload;
        while (!c.gone && c.in.Next(type, payload)) Message(c, type, payload);
        if (c.in.Broken()) c.gone = true;
        if (!c.gone && !c.paused && (QueuedSysopKeys() >= PausedKeys || readCredit == 0)) {
            c.paused = true;
            UnwatchFd(c.fd);
        }
    }

    void Sweep() {
        for (auto it = consoles.begin(); it != consoles.end();) {
            if ((*it)->gone) {
                // Unwatch before close: the number may be reused by the next descriptor opened,
                // and the old watch would then point to a freed Console.
                UnwatchFd((*it)->fd);
                close((*it)->fd);
                it = consoles.erase(it);
            } else {
                ++it;
            }
        }
    }

    int32_t IdleSeconds() const { return int32_t((MonotonicNs() - lastCallerInput) / 1000000000); }

    // The bytes the consoles may send now, ConsoleBytesPerSecond more as time passes.
    int64_t ReadCredit(int64_t now) {
        if (readCredit >= int64_t(ReadPerWake)) {
            readRefill = now;
        } else if (int64_t gained = (now - readRefill) / NsPerConsoleByte; gained > 0) {
            readCredit = std::min<int64_t>(ReadPerWake, readCredit + gained);
            readRefill += gained * NsPerConsoleByte;
        }
        return readCredit;
    }

    // Watches again what the bounds stopped watching once they allow it: the listening socket
    // when the accept credit has grown, paused consoles when the sysop's keys have drained and
    // the read credit has grown.
    void Resume(int64_t now) {
        if (acceptPaused && Refill(now) > 0) {
            acceptPaused = false;
            WatchFd(listenFd, OnListenReady, this);
        }
        if (QueuedSysopKeys() < PausedKeys / 4 && ReadCredit(now) > 0)
            for (auto& c : consoles)
                if (c->paused && !c->gone) {
                    c->paused = false;
                    WatchFd(c->fd, OnConsoleReady, c.get());
                    Read(*c);  // what waited in its socket, without waiting for the next poll
                }
    }

    // Host nanoseconds until Resume may have something to do, -1 when nothing is stopped.
    int64_t ResumeDueNs(int64_t now) const {
        int64_t due = -1;
        if (acceptPaused) due = std::max<int64_t>(acceptRefill + AcceptGapNs - now, 0);
        for (auto& c : consoles)
            if (c->paused && (due < 0 || PauseLookNs < due)) due = PauseLookNs;
        return due;
    }

    // The accept credit now, one more for each AcceptGapNs since the last refill.
    int Refill(int64_t now) {
        if (acceptCredit >= AcceptBurst) {
            acceptRefill = now;
        } else if (int64_t gained = (now - acceptRefill) / AcceptGapNs; gained > 0) {
            acceptCredit = int(std::min<int64_t>(AcceptBurst, acceptCredit + gained));
            acceptRefill += gained * AcceptGapNs;
        }
        return acceptCredit;
    }

    void Accept() {
        for (;;) {
            if (Refill(MonotonicNs()) == 0) {
                acceptPaused = true;  // Poll watches the socket again once there is credit
                UnwatchFd(listenFd);
                return;
            }
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors the connection stays in the backlog and the socket stays
                // readable: take credit for the try, or the wait would wake at once, again and
                // again, until a descriptor is free.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    --acceptCredit;
                return;
            }
            --acceptCredit;
            ++taken;
            ucred cred{};
            socklen_t len = sizeof cred;
            std::string refusal;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                refusal = "refused: the console's user cannot be told\n";
            } else if (cred.uid != geteuid() && cred.uid != 0) {
                refusal = "refused: uid " + std::to_string(cred.uid) + " is not the door's user\n";
            } else if (int(consoles.size()) >= MaxConsoles) {
                refusal =
                    "refused: " + std::to_string(MaxConsoles) + " consoles are attached already\n";
            }
            if (!refusal.empty()) {
                SendSome(fd, refusal);
                close(fd);
                continue;
            }
            // What the kernel holds for a console that does not read is bounded too.
            int sndbuf = ConsoleSendBuffer;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
            NodeInfo info;
            if (infoHook) infoHook(info);
            auto c = std::make_unique<Console>();
            c->fd = fd;
            c->unwritten = FormatHandshake(info, IdleSeconds()) + "\n";
            Console* raw = c.get();
            consoles.push_back(std::move(c));
            WatchFd(fd, OnConsoleReady, raw);
            lastFrame = 0;  // the first frame at the next interrupt point
        }
    }

    static void OnListenReady(int, short, void* self) { static_cast<Server*>(self)->Accept(); }
    static void OnConsoleReady(int, short revents, void* console) {
        Console& c = *static_cast<Console*>(console);
        server().Read(c);  // after a hang-up, until its last bytes are read
        if (revents & (POLLERR | POLLNVAL)) c.gone = true;
        if (c.gone) server().Sweep();
    }
    static Server& server();

    bool MakeDirectory() {
        // Each missing part is made 0700: the sockets are the sysop's alone.
        for (size_t at = 1; at <= dir.size(); ++at) {
            if (at != dir.size() && dir[at] != '/') continue;
            std::string part = dir.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                TellSysop("console: cannot make " + part + ": " + strerror(errno));
                return false;
            }
        }
        // The place itself, not what a link there points to: a link or a directory others may
        // write in lets them take or block the socket.
        struct stat st {};
        std::string why;
        if (lstat(dir.c_str(), &st) != 0)
            why = dir + ": " + strerror(errno);
        else if (why = PlaceRefusal(dir, st); why.empty() && st.st_uid != geteuid())
            why = dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to the door's user";
        if (!why.empty()) {
            TellSysop("console: " + why + "; this node has no console");
            return false;
        }
        return true;
    }

    void Listen() {
        NodeInfo info;
        if (!infoHook || !infoHook(info) || info.node <= 0) return;
        gaveUp = true;  // one attempt per machine; reset below on success
        std::string p = ConsoleSocketPath(dir, info.node);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (p.size() >= sizeof addr.sun_path) {
            TellSysop("console: the socket path " + p + " is too long (set console.dir)");
            return;
        }
        if (!MakeDirectory()) return;
        memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        auto bindIt = [&] {
            mode_t old = umask(0177);  // created 0600, never briefly open to others
            int r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            umask(old);
            return r == 0;
        };
        if (!bindIt()) {
            struct stat st {};
            bool stale = errno == EADDRINUSE && lstat(p.c_str(), &st) == 0 &&
                         S_ISSOCK(st.st_mode) && !Answers(addr);
            if (!stale || unlink(p.c_str()) != 0 || !bindIt()) {
                TellSysop(errno == EADDRINUSE || stale
                              ? "console: node " + std::to_string(info.node) +
                                    " is running already (" + p +
                                    " answers); this node has no console"
                              : "console: cannot make " + p + ": " + strerror(errno));
                close(fd);
                return;
            }
        }
        if (listen(fd, MaxConsoles) != 0) {
            TellSysop("console: cannot listen on " + p + ": " + strerror(errno));
            close(fd);
            unlink(p.c_str());
            return;
        }
        gaveUp = false;
        acceptCredit = AcceptBurst;
        acceptPaused = false;
        taken = 0;
        listenFd = fd;
        path = p;
        WatchFd(fd, OnListenReady, this);
    }

    // Somebody accepts connections on the socket: a node with that number runs.
    static bool Answers(const sockaddr_un& addr) {
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return true;  // cannot tell: do not take it
        // EAGAIN means a listener whose queue is full, so it counts as running too. The result is
        // taken before close can change errno.
        bool up = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                  errno == EAGAIN;
        close(probe);
        return up;
    }

    void Stop() {
        for (auto& c : consoles) c->gone = true;
        Sweep();
        acceptPaused = false;
        if (listenFd >= 0) {
            UnwatchFd(listenFd);
            close(listenFd);
            listenFd = -1;
            unlink(path.c_str());
        }
        path.clear();
        pc::RemoveEventSource(this);
        armed = false;
    }
};

Server theServer;
Server& Server::server() { return theServer; }

void StopAtExit() { StopConsoleServer(); }

}  // namespace

bool ConsoleMessages::Next(char& type, std::string& payload) {
    size_t left = in_.size() - at_;
    size_t len = left >= 3 ? (uint8_t(in_[at_ + 1]) | size_t(uint8_t(in_[at_ + 2])) << 8) : 0;
    if (broken_ || left < 3 || left < 3 + len || len > MaxConsoleMessage) {
        broken_ = broken_ || len > MaxConsoleMessage;
        in_.erase(0, at_);  // keep only what is not taken
        at_ = 0;
        return false;
    }
    type = in_[at_];
    payload.assign(in_, at_ + 3, len);
    at_ += 3 + len;
    return true;
}

// Sends what the socket takes now and leaves the rest in bytes. True therefore means the
// connection still works, not that all was sent; callers check bytes for a remainder. False means
// the connection failed.
bool SendSome(int fd, std::string& bytes) {
    while (!bytes.empty()) {
        ssize_t w = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            bytes.erase(0, size_t(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        return w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void SetNodeInfoHook(NodeInfoHook hook) { infoHook = hook; }

// Gives 0 when no hook is set or the hook does not know the number yet.
int CurrentNodeNumber() {
    NodeInfo info;
    return infoHook && infoHook(info) ? info.node : 0;
}

// The configured directory wins, then XDG_RUNTIME_DIR if it is an absolute path, then a directory
// in /tmp named by uid, such as /tmp/sploshner-1000.
std::string ConsoleDirectory(const Settings& s) {
    if (!s.consoleDir.empty()) return s.consoleDir;
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/sploshner";
    return "/tmp/sploshner-" + std::to_string(geteuid());
}

// The places a client searches, the likeliest first. A node started without XDG_RUNTIME_DIR
// listens under /tmp even if the sysop's shell has the variable, so that place is added unless a
// directory is configured.
std::vector<std::string> ConsoleDirectories(const Settings& s) {
    std::vector<std::string> dirs = {ConsoleDirectory(s)};
    std::string fallback = "/tmp/sploshner-" + std::to_string(geteuid());
    if (s.consoleDir.empty() && dirs[0] != fallback) dirs.push_back(fallback);
    return dirs;
}

// The client scans directories for this same name pattern, so a change here needs one in
// AddRunningNodes.
std::string ConsoleSocketPath(const std::string& dir, int node) {
    return dir + "/node" + std::to_string(node) + ".sock";
}

// Ends any earlier run, then arms the server; the socket itself appears in a later Poll. Without
// the console setting or a hook, the server stays off.
void StartConsoleServer(const Settings& s) {
    StopConsoleServer();
    if (!s.console || !infoHook) return;
    theServer.armed = true;
    theServer.gaveUp = false;
    theServer.dir = ConsoleDirectory(s);
    theServer.lastLook = 0;
    // Idle time counts from the start until the caller's first input.
    theServer.lastCallerInput = MonotonicNs();
    pc::AddEventSource(&theServer);
    // The server may be started many times, but the exit handler is registered once.
    static bool atExit = false;
    if (!atExit) {
        atExit = true;
        // The wait's list of watched fds must outlive the handler, which unwatches: made now,
        // before the handler is registered, it is destroyed after the handler has run.
        UnwatchFd(-1);
        std::atexit(StopAtExit);  // an end through exit() without Shutdown still removes the socket
    }
}

void StopConsoleServer() { theServer.Stop(); }

int ServeConsoleWhileWaiting() {
    Server& s = theServer;
    if (!s.armed) return -1;
    if (s.listenFd < 0 && !s.gaveUp) s.Listen();
    const int64_t now = MonotonicNs();
    if (s.listenFd >= 0) s.Resume(now);
    for (auto& c : s.consoles)
        if (!c->unwritten.empty() && !SendSome(c->fd, c->unwritten)) c->gone = true;
    s.Sweep();
    const int64_t due = s.ResumeDueNs(now);
    return due < 0 ? -1 : int((due + 999999) / 1000000);
}

bool ConsoleServerArmed() { return theServer.armed; }
const std::string& ConsoleSocketInUse() { return theServer.path; }
int ConsoleCount() { return int(theServer.consoles.size()); }
int ConsolesTaken() { return theServer.taken; }

void NoteCallerInput() { theServer.lastCallerInput = MonotonicNs(); }

std::string FormatHandshake(const NodeInfo& info, int32_t idleSeconds) {
    // The caller's name comes from a drop file: whatever control bytes it holds are not sent.
    std::string device = info.device.empty() ? "-" : host::PrintableText(info.device);
    for (char& ch : device)
        if (ch == ' ') ch = '_';
    return "sploshner-console 1 node=" + std::to_string(info.node) +
           " left=" + std::to_string(info.secondsLeft) + " idle=" + std::to_string(idleSeconds) +
           " device=" + device + " caller=" + host::PrintableText(info.caller);
}

bool ParseHandshake(const std::string& line, NodeInfo& info, int32_t& idleSeconds) {
    const std::string magic = "sploshner-console 1 ";
    if (line.rfind(magic, 0) != 0) return false;
    size_t callerAt = line.find(" caller=");
    if (callerAt == std::string::npos) return false;
    info.caller = line.substr(callerAt + 8);
    std::string head = " " + line.substr(magic.size(), callerAt - magic.size()) + " ";
    auto field = [&](const char* name, std::string& out) {
        std::string key = " " + std::string(name) + "=";  // a whole word, not inside a value
        size_t at = head.find(key);
        if (at == std::string::npos) return false;
        size_t end = head.find(' ', at + 1);
        out = head.substr(at + key.size(), end - at - key.size());
        return true;
    };
    std::string node, left, idle, device;
    if (!field("node", node) || !field("left", left) || !field("idle", idle) ||
        !field("device", device))
        return false;
    char* end = nullptr;
    info.node = int(strtol(node.c_str(), &end, 10));
    if (*end || node.empty()) return false;
    info.secondsLeft = int32_t(strtol(left.c_str(), &end, 10));
    if (*end || left.empty()) return false;
    idleSeconds = int32_t(strtol(idle.c_str(), &end, 10));
    if (*end || idle.empty()) return false;
    info.device = device;
    return true;
}

void TellSysop(const std::string& message) {
    struct stat err {};
    if (fstat(STDERR_FILENO, &err) != 0) return;
    // stderr is the caller's line when it is the same file as one of a line's own descriptors
    // (a stdio line with stderr sent after stdout, a tty); a log file beside a stdio line is not.
    for (PolledLine* l : OpenLines()) {
        for (int fd : {l->PollFd(), l->WriteFd()}) {
            struct stat st {};
            if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == err.st_dev &&
                st.st_ino == err.st_ino)
                return;
        }
    }
    std::string line = "sploshner: " + message + "\n";
    ssize_t w = write(STDERR_FILENO, line.data(), line.size());
    (void)w;
}

}  // namespace sysop
