// Signals: SIGTERM drops carriers and, if the program lingers, halts it; SIGINT is Ctrl-Break;
// a crash restores the sysop's terminal and still dies of its signal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/boot/boot.h"
#include "platform/host/line.h"
#include "platform/host/memory_line.h"
#include "platform/host/settings.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/exit.h"

namespace {

struct HeadlessMachine {
    HeadlessMachine() {
        host::Settings s;
        s.sysopScreen = host::SysopScreen::Headless;
        std::string error;
        EXPECT_TRUE(pc::Boot(s, error)) << error;
        host::InstallSignalHandlers();
    }
    ~HeadlessMachine() { pc::Shutdown(); }
};

// Runs in a child process: the halt unwinds through the machine's interrupt point (the test's
// final exit throws), which must not leave the test program's machine half-polled.
int SigtermChild() {
    HeadlessMachine m;
    host::MemoryLine line;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 20;
    std::string error;
    auto sock = host::OpenLine("fd:" + std::to_string(sv[0]), error);
    if (!sock) return 21;
    static int exitRoutineRan = 0;
    rt::exitProc = [] { ++exitRoutineRan; };
    rt::SetFinalExit(rt::ThrowOnExit);

    host::SetTermHaltDelayNs(int64_t(3600) * 1000000000);  // first: the door still has time
    raise(SIGTERM);
    if (line.Carrier() || sock->Carrier()) return 22;  // at once, for every line
    if (!host::TermHaltPending()) return 23;
    pc::InterruptPoint();
    if (exitRoutineRan != 0) return 24;

    host::SetTermHaltDelayNs(0);  // the grace time is over
    // ... but a program already in its exit chain is left to finish it.
    static bool routineFinished = false;
    rt::exitProc = [] {
        pc::InterruptPoint();
        routineFinished = true;
    };
    try {
        rt::Halt(0);
    } catch (const rt::ProgramEnded&) {}
    if (!routineFinished || !host::TermHaltPending()) return 29;
    rt::exitProc = [] { ++exitRoutineRan; };
    try {
        pc::InterruptPoint();
    } catch (const rt::ProgramEnded& e) {
        // through the exit chain, so the door's files are written
        if (e.code != 0) return 25;
        if (exitRoutineRan != 1) return 27;
        if (host::TermHaltPending()) return 28;
        return 0;
    }
    return 26;
}

TEST(Signals, SigtermDropsCarrierThenHaltsALingeringProgram) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(SigtermChild());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A node with no line at all (a local node 0, headless): booting installs the handlers, and a
// hang-up signal, with no carrier to drop, halts at the next interrupt point through the exit
// chain instead of after the grace time or by the default action.
int NoLineChild(int sig) {
    host::RemoveSignalHandlers();
    host::Settings s;
    s.sysopScreen = host::SysopScreen::Headless;
    std::string error;
    if (!pc::Boot(s, error)) return 30;
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    if (now.sa_handler == SIG_DFL) return 31;
    static int exitRoutineRan = 0;
    rt::exitProc = [] { ++exitRoutineRan; };
    rt::SetFinalExit(rt::ThrowOnExit);
    host::SetTermHaltDelayNs(int64_t(3600) * 1000000000);
    raise(sig);
    try {
        pc::InterruptPoint();
    } catch (const rt::ProgramEnded& e) {
        return e.code == 0 && exitRoutineRan == 1 ? 0 : 32;
    }
    return 33;
}

TEST(Signals, WithoutALineAHangUpSignalHaltsAtOnce) {
    for (int sig : {SIGHUP, SIGTERM}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(NoLineChild(sig));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << strsignal(sig);
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(sig);
    }
}

TEST(Signals, SigintIsCtrlBreakAtTheNextInterruptPoint) {
    HeadlessMachine m;
    static int breaks = 0;
    breaks = 0;
    pc::SetIntVec(0x1B, [](pc::Registers&) { ++breaks; });
    int before = host::BreakSignals();
    raise(SIGINT);
    EXPECT_EQ(host::BreakSignals(), before + 1);
    EXPECT_EQ(breaks, 0);  // nothing runs inside the signal handler
    pc::InterruptPoint();
    EXPECT_EQ(breaks, 1);
    pc::InterruptPoint();
    EXPECT_EQ(breaks, 1);
}

TEST(Signals, CrashRestoresTheSysopTerminalAndDiesOfTheSignal) {
    int master;
    winsize ws{25, 80, 0, 0};
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        host::Settings s;
        s.sysopScreen = host::SysopScreen::Terminal;
        std::string error;
        if (!pc::Boot(s, error)) _exit(10);
        pc::InterruptPoint();  // draws a frame
        raise(SIGABRT);
        _exit(11);
    }
    std::string all;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t r = read(master, buf, sizeof buf);
        if (r <= 0) break;  // the child is gone
        all.append(buf, size_t(r));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGABRT);
    }
    size_t drew = all.find("\x1b[?1049h");
    size_t restored = all.rfind("\x1b[?1049l");
    ASSERT_NE(drew, std::string::npos);
    ASSERT_NE(restored, std::string::npos);
    EXPECT_GT(restored, drew);
    EXPECT_NE(all.find("\x1b[?25h", restored - 12), std::string::npos);
    close(master);
}

}  // namespace
