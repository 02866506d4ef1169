// The real door binary as a Linux BBS runs it, seen from the BBS's side: the descriptors it
// hands over come back as they were, the terminal the BBS runs in is left alone, Ctrl-C on the
// sysop's own terminal ends the door at once, and a door told to connect out finds the BBS's
// socket server.
//
// Waits are guards against a hung door; the bounds asserted are generous.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "game_fixture.h"

#ifndef SPLOSHNER_BINARY
#error "SPLOSHNER_BINARY must name the built door program"
#endif
#ifndef HOSTGAME_BINARY
#error "HOSTGAME_BINARY must name the built hostgame tool"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int GuardMs = 30000;

using doorproc::MsSince;

// A started door, killed if the test leaves it running.
struct Door : doorproc::Process {
    Door(const doorproc::Process& p) : Process(p) {}
    Door(const Door&) = default;
    ~Door() { Kill(GuardMs); }
};

// Collects what arrives on fd.
struct Reader {
    explicit Reader(int f) : fd(f) {}
    int fd;
    std::string got;

    // Reads until text shows up (ANSI sequences left out) or the guard runs out.
    bool Expect(const std::string& text, int ms = GuardMs) {
        return doorproc::ReadUntil(
            fd, got, [&] { return gametest::Visible(got).find(text) != std::string::npos; }, ms);
    }
    // One read, waiting up to ms; false on EOF, an error or nothing in time.
    bool ReadSome(int ms) { return doorproc::ReadSome(fd, got, ms); }
    void Drain(int ms) {
        auto start = Clock::now();
        while (MsSince(start) < ms && ReadSome(100)) {}
    }
};

void NullStdio() {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (null > 2) close(null);
}

// Two pipes for a child's stdin and stdout: the child's ends go to 0 and 1, the parent keeps
// writer (the child's input) and reader (its output).
struct StdioPipes {
    int to[2] = {-1, -1}, from[2] = {-1, -1};
    int writer = -1, reader = -1;
    StdioPipes() {
        if (pipe(to) != 0 || pipe(from) != 0) return;
        writer = to[1];
        reader = from[0];
    }
    ~StdioPipes() {
        for (int fd : {writer, reader}) close(fd);
    }
    void InChild() const {
        dup2(to[0], 0);
        dup2(from[1], 1);
        for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
    }
    void InParent() const {
        close(to[0]);
        close(from[1]);
    }
};

void Put(int fd, std::string_view s) {
    ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size()));
}

class BbsSide : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("sploshner-bbs-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(SPLOSHNER_BINARY, dir / "sploshner");
        Door hg = Start(
            {HOSTGAME_BINARY, "create", dir.string(), "--node", "1", "--record", "0", "--com", "1"},
            {}, NullStdio);
        ASSERT_TRUE(hg.Wait(GuardMs));
        ASSERT_EQ(hg.ExitCode(), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(dir, ec);
        else
            std::cerr << "kept " << dir << " (door stderr in door.err)\n";
    }

    // fork + exec in the game directory; setup runs in the child first (descriptors). stderr
    // goes to door.err unless setup says otherwise.
    Door Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               const std::function<void()>& setup) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                        "DOOR_CLOCK=scaled:20",
                                        "DOOR_CONSOLE_DIR=" + (dir / "consoles").string()};
        for (const std::string& e : extraEnv) {  // a setting given replaces the default
            const std::string key = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string& v) { return v.rfind(key, 0) == 0; });
            env.push_back(e);
        }
        int err = open((dir / "door.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        Door d = doorproc::Spawn(
            argv, env,
            [&] {
                dup2(err, 2);
                if (setup) setup();
            },
            dir);
        close(err);
        return d;
    }
    Door StartDoor(const std::vector<std::string>& env, const std::function<void()>& setup) {
        return Start({(dir / "sploshner").string(), "/N1"}, env, setup);
    }
};

// In the child: fd becomes descriptor `at`, whatever it is now; the others named are closed.
void MoveTo(int fd, int at, std::initializer_list<int> close_) {
    int moved = fcntl(fd, F_DUPFD, 20);
    for (int c : close_) close(c);
    close(fd);
    dup2(moved, at);
    close(moved);
}

// ---- handed descriptors ----

enum class End { Normal, HangUp, Term, Segv, Abrt };
// Socket, Pty: the caller's line; SysopTerminal: a pty as the door's stdin/stdout (the sysop's
// screen), the caller on a socket.
enum class Handed { Socket, Pty, SysopTerminal };

struct HandOverCase {
    const char* name;
    Handed handed;
    End end;
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandedBack : public BbsSide, public ::testing::WithParamInterface<HandOverCase> {};

bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_P(HandedBack, FlagsAndModeAsTheyCame) {
    const HandOverCase& c = GetParam();
    // bbs: the descriptor the BBS hands over and keeps a copy of; caller: the other end.
    int bbs, caller, ptyMaster = -1, lineFd = -1;
    const bool isTty = c.handed != Handed::Socket;
    if (c.handed == Handed::Pty) {
        ASSERT_EQ(openpty(&caller, &bbs, nullptr, nullptr, nullptr), 0);
    } else {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        bbs = lineFd = sv[0];
        caller = sv[1];
    }
    if (c.handed == Handed::SysopTerminal) {
        winsize ws{25, 80, 0, 0};
        ASSERT_EQ(openpty(&ptyMaster, &bbs, nullptr, nullptr, &ws), 0);
    }
    const int flagsBefore = fcntl(bbs, F_GETFL);
    ASSERT_EQ(flagsBefore & O_NONBLOCK, 0);
    termios modeBefore{};
    if (isTty) {
        ASSERT_EQ(tcgetattr(bbs, &modeBefore), 0);
    }

    const bool sysop = c.handed == Handed::SysopTerminal;
    Door door = StartDoor(
        {sysop ? "DOOR_SYSOP_SCREEN=auto" : "DOOR_SYSOP_SCREEN=headless", "DOOR_COM1_LINE=fd:5"},
        [&] {
            if (sysop) {
                close(ptyMaster);
                dup2(bbs, 0);
                dup2(bbs, 1);
                close(bbs);
                MoveTo(lineFd, 5, {caller});
            } else {
                NullStdio();
                MoveTo(bbs, 5, {caller});
            }
        });
    if (sysop) close(lineFd);
    Reader screen(ptyMaster);
    Reader r(caller);
    ASSERT_TRUE(r.Expect("Buy it? ")) << r.got;
    // The door has the line non-blocking meanwhile: what it must undo.
    EXPECT_NE(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0);

    switch (c.end) {
        case End::Normal: Put(caller, "N\r"); break;
        case End::HangUp:
            if (c.handed == Handed::Socket) {
                shutdown(caller, SHUT_RDWR);
            } else {
                // A pty's caller hangs up by closing the master; the BBS's slave stays open.
                close(caller);
                caller = -1;
            }
            break;
        case End::Term: kill(door.pid, SIGTERM); break;
        case End::Segv: kill(door.pid, SIGSEGV); break;
        case End::Abrt: kill(door.pid, SIGABRT); break;
    }
    if (caller >= 0) {
        Reader drain(caller);
        auto start = Clock::now();
        while (!door.Wait(0) && MsSince(start) < GuardMs) {
            drain.ReadSome(50);
            if (sysop) screen.ReadSome(50);
        }
    }
    ASSERT_TRUE(door.Wait(GuardMs));
    const int killedBy = c.end == End::Segv ? SIGSEGV : c.end == End::Abrt ? SIGABRT : 0;
    if (c.end != End::HangUp) {
        EXPECT_EQ(door.Signal(), killedBy);
    }

    EXPECT_EQ(fcntl(bbs, F_GETFL), flagsBefore);
    if (isTty && !(c.handed == Handed::Pty &&
                   c.end == End::HangUp)) {  // a pty whose master closed has no mode
        termios modeAfter{};
        ASSERT_EQ(tcgetattr(bbs, &modeAfter), 0);
        EXPECT_TRUE(SameTermios(modeBefore, modeAfter)) << "termios of the handed pty changed";
    }
    close(bbs);
    if (caller >= 0) close(caller);
    if (ptyMaster >= 0) close(ptyMaster);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HandedBack,
    ::testing::Values(HandOverCase{"SocketNormalEnd", Handed::Socket, End::Normal},
                      HandOverCase{"SocketHangUp", Handed::Socket, End::HangUp},
                      HandOverCase{"SocketSigterm", Handed::Socket, End::Term},
                      HandOverCase{"SocketSigsegv", Handed::Socket, End::Segv},
                      HandOverCase{"SocketSigabrt", Handed::Socket, End::Abrt},
                      HandOverCase{"PtyNormalEnd", Handed::Pty, End::Normal},
                      HandOverCase{"PtyHangUp", Handed::Pty, End::HangUp},
                      HandOverCase{"PtySigterm", Handed::Pty, End::Term},
                      HandOverCase{"PtySigsegv", Handed::Pty, End::Segv},
                      HandOverCase{"SysopTerminalNormalEnd", Handed::SysopTerminal, End::Normal},
                      HandOverCase{"SysopTerminalSigsegv", Handed::SysopTerminal, End::Segv},
                      HandOverCase{"SysopTerminalSigabrt", Handed::SysopTerminal, End::Abrt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the terminal the BBS runs in ----

// In the child: a session of its own with the pty slave as controlling terminal, as a door of a
// BBS that runs in that terminal has.
void TakeControllingTerminal(const std::string& slave) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);  // the first terminal a session leader opens is its own
    if (fd >= 0) ioctl(fd, TIOCSCTTY, 0);
    if (fd > 2) close(fd);
}

struct ScreenCase {
    const char* name;
    const char* setting;  // "PTY" stands for the pty's name
    bool drawn;           // drawn on the pty
    int exitCode;         // -1: the show runs, the caller leaves at the ticket
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class ControllingTerminal : public BbsSide, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ControllingTerminal, DrawnOnlyWhereTheSettingSays) {
    const ScreenCase& c = GetParam();
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    std::string setting = c.setting;
    if (setting == "PTY") setting = std::string("terminal:") + name;
    StdioPipes stdio;
    ASSERT_GE(stdio.reader, 0);
    Door door = StartDoor({"DOOR_SYSOP_SCREEN=" + setting, "DOOR_COM1_LINE=stdio"}, [&] {
        close(master);
        TakeControllingTerminal(name);
        stdio.InChild();
    });
    stdio.InParent();
    Reader caller(stdio.reader);
    Reader pty(master);
    if (c.exitCode < 0) {
        ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.got;
        Put(stdio.writer, "N\r");
    }
    auto start = Clock::now();
    while (!door.Wait(0) && MsSince(start) < GuardMs) {
        caller.ReadSome(20);
        pty.ReadSome(20);
    }
    ASSERT_TRUE(door.Wait(0));
    pty.Drain(200);
    if (c.exitCode >= 0) {
        EXPECT_EQ(door.ExitCode(), c.exitCode);
    }
    EXPECT_EQ(pty.got.find("\x1b[?1049h") != std::string::npos, c.drawn)
        << "on the pty: " << pty.got.size() << " bytes";
    if (!c.drawn) {
        EXPECT_EQ(pty.got, "");
    }
    close(master);
}

INSTANTIATE_TEST_SUITE_P(Settings, ControllingTerminal,
                         ::testing::Values(ScreenCase{"AutoIsHeadless", "auto", false, -1},
                                           ScreenCase{"NamedTerminalIsDrawn", "PTY", true, -1},
                                           ScreenCase{"TerminalWithoutOneFails", "terminal", false,
                                                      1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sysop's terminal is the door's stdin/stdout, the caller on a socket: Ctrl-C there at an
// idle prompt ends the door with 255 at its next key poll.
TEST_F(BbsSide, CtrlCOnTheSysopsTerminalEndsAtTheNextPoll) {
    int master, slave;
    char name[128];
    winsize ws{25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Door door = StartDoor({"DOOR_SYSOP_SCREEN=auto", "DOOR_COM1_LINE=fd:5"}, [&] {
        close(master);
        TakeControllingTerminal(name);
        dup2(slave, 0);
        dup2(slave, 1);
        close(slave);
        MoveTo(sv[0], 5, {sv[1]});
    });
    close(slave);
    close(sv[0]);
    Reader caller(sv[1]);
    Reader pty(master);
    ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.got;
    ASSERT_TRUE(pty.Expect("Buy it?")) << "no sysop screen on the pty";
    pty.Drain(300);  // idle at the prompt
    auto pressed = Clock::now();
    Put(master, "\x03");
    while (!door.Wait(0) && MsSince(pressed) < GuardMs) pty.ReadSome(20);
    const int64_t tookMs = MsSince(pressed);
    ASSERT_TRUE(door.Wait(0));
    EXPECT_EQ(door.ExitCode(), 255);
    EXPECT_LT(tookMs, 3000) << "Ctrl-C waited for something else";
    close(sv[1]);
    close(master);
}

// ---- connecting out, and the caller's charset over the system's telnet client ----

// A loopback listener standing in for the BBS's socket server (or taking a free port).
int LoopbackListener(int& port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

TEST_F(BbsSide, ConnectsOutToTheBbsSocketServer) {
    int port = 0;
    int server = LoopbackListener(port);
    ASSERT_GE(server, 0);
    Door door = StartDoor(
        {"DOOR_SYSOP_SCREEN=headless", "DOOR_COM1_LINE=connect:127.0.0.1:" + std::to_string(port)},
        [&] { NullStdio(); });
    pollfd p{server, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, GuardMs), 1) << "the door did not connect";
    int bbs = accept(server, nullptr, nullptr);
    ASSERT_GE(bbs, 0);
    Reader caller(bbs);
    ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.got;
    Put(bbs, "N\r");
    ASSERT_TRUE(door.Wait(GuardMs));
    EXPECT_EQ(door.ExitCode(), 0);
    close(bbs);

    // Nobody listens any more: the door stops before the game, saying where it tried.
    close(server);
    fs::remove(dir / "door.err");
    Door refused = StartDoor(
        {"DOOR_SYSOP_SCREEN=headless", "DOOR_COM1_LINE=connect:127.0.0.1:" + std::to_string(port)},
        [&] { NullStdio(); });
    ASSERT_TRUE(refused.Wait(GuardMs));
    EXPECT_EQ(refused.ExitCode(), 1);
    std::ifstream err(dir / "door.err");
    std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << message;
    EXPECT_NE(message.find("refused"), std::string::npos) << message;
}

struct TermCase {
    const char* term;
    bool utf8;
};
void PrintTo(const TermCase& c, std::ostream* os) { *os << c.term; }

class TelnetClientCharset : public BbsSide, public ::testing::WithParamInterface<TermCase> {};

// The system's telnet client names the terminal it runs in ($TERM); the door's frames come out
// in that terminal's character set.
TEST_P(TelnetClientCharset, FramesInTheTerminalsCharset) {
    if (!fs::exists("/usr/bin/telnet")) GTEST_SKIP() << "no /usr/bin/telnet";
    int port = 0;
    close(LoopbackListener(port));  // a free port
    Door door = StartDoor(
        {"DOOR_SYSOP_SCREEN=headless", "DOOR_COM1_LINE=listen:127.0.0.1:" + std::to_string(port)},
        [&] { NullStdio(); });
    auto start = Clock::now();
    for (;;) {
        std::ifstream err(dir / "door.err");
        std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        if (text.find("Waiting for a caller") != std::string::npos) break;
        ASSERT_LT(MsSince(start), GuardMs) << "the door does not listen: " << text;
        ASSERT_FALSE(door.Wait(20)) << text;
    }
    StdioPipes stdio;
    ASSERT_GE(stdio.reader, 0);
    Door telnet = Start({"/usr/bin/telnet", "127.0.0.1", std::to_string(port)},
                        {std::string("TERM=") + GetParam().term}, [&] { stdio.InChild(); });
    stdio.InParent();
    Reader caller(stdio.reader);
    ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.got;
    Put(stdio.writer, "N\n");
    ASSERT_TRUE(door.Wait(GuardMs));
    caller.Drain(1000);
    const std::string corner = GetParam().utf8 ? "\u250c" : "\xda";  // the frame's top left corner
    EXPECT_NE(caller.got.find(corner), std::string::npos) << caller.got;
    if (GetParam().utf8) {
        EXPECT_EQ(caller.got.find("\xda"), std::string::npos) << "CP437 bytes in a UTF-8 terminal";
    }
    close(std::exchange(stdio.writer, -1));
    telnet.Wait(GuardMs);
}

INSTANTIATE_TEST_SUITE_P(Terms, TelnetClientCharset,
                         ::testing::Values(TermCase{"xterm-256color", true},
                                           TermCase{"ansi", false}),
                         [](const auto& info) {
                             return std::string(info.param.utf8 ? "Utf8" : "Cp437");
                         });

// ---- the seams of the caller's line: waiting for the caller, late answers, limits ----

std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Waits until door.err says text; false when the door ended or the guard ran out first.
bool ErrSays(const fs::path& dir, Door& door, const std::string& text, std::string& err) {
    auto start = Clock::now();
    for (;;) {
        err = ReadText(dir / "door.err");
        if (err.find(text) != std::string::npos) return true;
        if (MsSince(start) > GuardMs || door.Wait(20)) return false;
    }
}

int ConnectLoopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A terminal in line mode (netcat in a cooked terminal) holds the answer to the charset
// question until Enter: it comes 3 s late, in front of the caller's first answer. The answer
// still counts.
TEST_F(BbsSide, LateCursorReportIsNotTheCallersAnswer) {
    int port = 0;
    close(LoopbackListener(port));
    Door door = StartDoor({"DOOR_CLOCK=real", "DOOR_SYSOP_SCREEN=headless",
                           "DOOR_COM1_LINE=listen:127.0.0.1:" + std::to_string(port) + ",raw"},
                          [&] { NullStdio(); });
    std::string err;
    ASSERT_TRUE(ErrSays(dir, door, "Waiting for a caller", err)) << err;
    int sock = ConnectLoopback(port);
    ASSERT_GE(sock, 0);
    Reader caller(sock);
    ASSERT_TRUE(doorproc::ReadUntil(
        sock, caller.got, [&] { return caller.got.find("\x1b[6n") != std::string::npos; }, GuardMs))
        << caller.got;
    auto asked = Clock::now();
    ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.got;  // the question gave up waiting
    while (MsSince(asked) < 3000) caller.ReadSome(50);
    Put(sock, "\x1b[1;2Ry\n");
    EXPECT_TRUE(caller.Expect("Help him out?")) << caller.got;
    close(sock);
    ASSERT_TRUE(door.Wait(GuardMs));
    EXPECT_EQ(door.ExitCode(), 0);
}

enum class WaitEnd { CtrlC, Sigterm, CallerComes };
struct WaitCase {
    const char* name;
    const char* line;  // "listen" or "pty"
    WaitEnd end;
    int exitCode;
    const char* cause;  // in the end line
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitingForTheCaller : public BbsSide, public ::testing::WithParamInterface<WaitCase> {};

// A listen or pty line waits for its caller with the sysop's terminal (a pty here) in front:
// the console socket is there from the start, keys typed at the terminal are neither echoed nor
// kept for the call, and Ctrl-C and SIGTERM end the door as they do during a call.
TEST_P(WaitingForTheCaller, SysopsTerminalQuietConsoleOfferedEndsAsDocumented) {
    const WaitCase& c = GetParam();
    int master, slave;
    char name[128];
    winsize ws{25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
    int port = 0;
    close(LoopbackListener(port));
    const std::string line =
        std::string(c.line) == "pty" ? "pty" : "listen:127.0.0.1:" + std::to_string(port) + ",raw";
    Door door =
        StartDoor({"DOOR_SYSOP_SCREEN=auto", "DOOR_COM1_LINE=" + line + ",charset=cp437"}, [&] {
            close(master);
            TakeControllingTerminal(name);
            dup2(slave, 0);
            dup2(slave, 1);
            close(slave);
        });
    close(slave);
    Reader pty(master);
    std::string err;
    ASSERT_TRUE(
        ErrSays(dir, door, std::string(c.line) == "pty" ? "Caller line on" : "Waiting for", err))
        << err;

    // The console answers while nobody has called yet, also after more connections than the
    // node takes at once (they are then taken at the node's pace, during the wait too).
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (dir / "consoles" / "node1.sock").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    for (int attach = 0; attach < 12; ++attach) {
        int console = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The message comes just before the wait, which makes the socket as it begins.
        auto asked = Clock::now();
        while (connect(console, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ASSERT_LT(MsSince(asked), GuardMs) << sockPath << ": " << strerror(errno);
            ASSERT_FALSE(door.Wait(20)) << ReadText(dir / "door.err");
        }
        std::string hello;
        doorproc::ReadUntil(
            console, hello, [&] { return hello.find('\n') != std::string::npos; }, GuardMs);
        EXPECT_NE(hello.find("node=1 "), std::string::npos) << "attach " << attach << ": " << hello;
        EXPECT_NE(hello.find("caller=waiting for a caller"), std::string::npos) << hello;
        close(console);
        if (hello.empty()) break;
    }

    Put(master, "hello\x1b[20~");  // F9 would open the chat
    pty.Drain(500);
    EXPECT_EQ(pty.got.find("hello"), std::string::npos) << "echoed: " << pty.got;

    if (c.end == WaitEnd::CtrlC) Put(master, "\x03");
    if (c.end == WaitEnd::Sigterm) kill(door.pid, SIGTERM);
    if (c.end == WaitEnd::CallerComes) {
        int sock = ConnectLoopback(port);
        ASSERT_GE(sock, 0);
        Reader caller(sock);
        ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.got;
        caller.Drain(500);
        EXPECT_EQ(caller.got.find("Clear Window"), std::string::npos) << "the keys opened a chat";
        Put(sock, "N\r");
        caller.Drain(300);
        close(sock);
    }
    auto start = Clock::now();
    while (!door.Wait(0) && MsSince(start) < GuardMs) pty.ReadSome(20);
    ASSERT_TRUE(door.Wait(0));
    EXPECT_EQ(door.ExitCode(), c.exitCode);
    err = ReadText(dir / "door.err");
    EXPECT_NE(err.find(std::string("sploshner: ") + c.cause + " (node 1, exit " +
                       std::to_string(c.exitCode) + ")"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(sockPath)) << "the console socket outlived the node";
    close(master);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WaitingForTheCaller,
    ::testing::Values(WaitCase{"ListenCtrlC", "listen", WaitEnd::CtrlC, 255,
                               "Ctrl-Break on the sysop's keyboard while waiting for a caller"},
                      WaitCase{"ListenSigterm", "listen", WaitEnd::Sigterm, 0,
                               "SIGHUP or SIGTERM while waiting for a caller"},
                      WaitCase{"PtyCtrlC", "pty", WaitEnd::CtrlC, 255,
                               "Ctrl-Break on the sysop's keyboard while waiting for a caller"},
                      WaitCase{"PtySigterm", "pty", WaitEnd::Sigterm, 0,
                               "SIGHUP or SIGTERM while waiting for a caller"},
                      WaitCase{"ListenCallerComes", "listen", WaitEnd::CallerComes, 0,
                               "ended normally"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stdio line with stderr a log of its own: a console or recording directory that cannot be
// used is said there. With stderr the caller's own pipe it is said nowhere.
TEST_F(BbsSide, UnusableDirectoriesAreToldBesideAStdioLine) {
    for (bool stderrIsCaller : {false, true}) {
        fs::remove(dir / "door.err");
        StdioPipes stdio;
        ASSERT_GE(stdio.reader, 0);
        Door door = StartDoor(
            {"DOOR_SYSOP_SCREEN=headless", "DOOR_COM1_LINE=stdio",
             "DOOR_CONSOLE_DIR=/dev/null/consoles", "DOOR_RECORD_DIR=/dev/null/recordings"},
            [&] {
                stdio.InChild();
                if (stderrIsCaller) dup2(1, 2);
            });
        stdio.InParent();
        Reader caller(stdio.reader);
        ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.got;
        caller.Drain(300);
        Put(stdio.writer, "N\r");
        ASSERT_TRUE(door.Wait(GuardMs));
        caller.Drain(300);
        const std::string err = ReadText(dir / "door.err");
        for (const char* what : {"sploshner: console: ", "sploshner: recording: "}) {
            EXPECT_EQ(err.find(what) != std::string::npos, !stderrIsCaller)
                << what << " stderr " << (stderrIsCaller ? "the caller's" : "a log") << ": " << err;
            EXPECT_EQ(caller.got.find(what), std::string::npos) << caller.got;
        }
    }
}

// A file-size limit (ulimit -f, a quota) makes the news file's append fail: the door ends
// through its disk-error path, with its end line, the record and INFO written back, instead of
// dying of SIGXFSZ.
TEST_F(BbsSide, FileSizeLimitIsADiskError) {
    const std::string news(400, 'n');  // past the limit already: the mishap's line cannot go on
    std::ofstream(dir / "lognow.txt", std::ios::binary) << news;
    const auto infoBefore = fs::last_write_time(dir / "INFO.1");
    fs::remove(dir / "door.err");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The record (the first), INFO and the end line stay below the limit.
    Door door = StartDoor({"DOOR_SYSOP_SCREEN=headless", "DOOR_COM1_LINE=fd:5"}, [&] {
        NullStdio();
        MoveTo(sv[0], 5, {sv[1]});
        rlimit r{300, 300};
        setrlimit(RLIMIT_FSIZE, &r);
    });
    close(sv[0]);
    Reader caller(sv[1]);
    for (auto [prompt, keys] : {std::pair{"Buy it? ", "Y\r"}, std::pair{"Help him out?", "N\r"},
                                std::pair{"Press any key...", " "}}) {
        ASSERT_TRUE(caller.Expect(prompt)) << caller.got;
        Put(sv[1], keys);
    }
    auto start = Clock::now();
    while (!door.Wait(0) && MsSince(start) < GuardMs) caller.ReadSome(20);
    ASSERT_TRUE(door.Wait(0));
    EXPECT_EQ(door.Signal(), 0) << "killed by signal " << door.Signal();
    EXPECT_NE(door.ExitCode(), 0);
    const std::string err = ReadText(dir / "door.err");
    EXPECT_NE(err.find("sploshner: Runtime error "), std::string::npos) << err;
    EXPECT_NE(err.find("lognow.txt (node 1, exit " + std::to_string(door.ExitCode()) + ")"),
              std::string::npos)
        << err;
    EXPECT_GT(fs::last_write_time(dir / "INFO.1"), infoBefore) << "INFO not written back";
    EXPECT_FALSE(fs::exists(dir / "INFO1.$$$"));
    EXPECT_EQ(ReadText(dir / "lognow.txt"), news);
    close(sv[1]);
}

}  // namespace
