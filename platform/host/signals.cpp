#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/clock.h"
#include "platform/host/polled_line.h"
#include "platform/host/terminal_restore.h"

namespace host {

volatile std::sig_atomic_t signalEvents = 0;

namespace {

volatile std::sig_atomic_t breakCount = 0;
volatile std::sig_atomic_t breaksServed = 0;
volatile std::sig_atomic_t termArmed = 0;
volatile std::sig_atomic_t resizeCount = 0;
int64_t termAtNs = 0;
int64_t termHaltDelayNs = int64_t(TermHaltSeconds) * 1000000000;
bool installed = false;
int wakePipe[2] = {-1, -1};

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};

struct sigaction oldHup, oldTerm, oldInt, oldPipe, oldWinch, oldXfsz;
struct sigaction oldCrash[5];

void WakeFromHandler() {
    signalEvents = signalEvents + 1;
    if (wakePipe[1] >= 0) {
        int saved = errno;
        char b = 1;
        ssize_t r = write(wakePipe[1], &b, 1);
        (void)r;
        errno = saved;
    }
}

void OnHangUp(int sig) {
    hangUpCount = hangUpCount + 1;
    // SIGHUP arms the halt too: the BBS kills the door five seconds after it, and a door that
    // has not ended by then (one with no carrier watchdog running, say) is better ended by us,
    // through its exit chain, than killed with the terminal raw and the files unwritten.
    (void)sig;
    if (!termArmed) {
        termAtNs = MonotonicNs();  // async-signal-safe
        termArmed = 1;
    }
    // The caller is gone; the sysop's terminal stays with the program, which now ends through
    // its exit chain and restores the terminal there. A SIGHUP may also mean the sysop's own
    // terminal went away, and then drawing on it is pointless but harmless (writes fail).
    WakeFromHandler();
}

// Ctrl-Break is served at an interrupt point; a program stuck where there is none would never
// end on Ctrl-C. The third unserved SIGINT ends it the hard way, terminal restored.
constexpr int UnservedBreakLimit = 3;

void OnInterrupt(int sig) {
    breakCount = breakCount + 1;
    if (breakCount - breaksServed >= UnservedBreakLimit) {
        RestoreTerminalFromSignal();
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    WakeFromHandler();
}

void OnResize(int) {
    resizeCount = resizeCount + 1;
    WakeFromHandler();
}

void OnCrash(int sig) {
    RestoreTerminalFromSignal();
    // Default action and raise again: the crash is reported (core, shell message) as usual.
    signal(sig, SIG_DFL);
    raise(sig);
}

SignalHooks hooks;

void Watch(bool on) {
    if (hooks.watch) hooks.watch(on);
}

bool Ending() { return hooks.ending && hooks.ending(); }

}  // namespace

void InstallSignalHandlers() {
    if (installed) {
        // The machine forgets its event sources when it is rebuilt; adding again is harmless.
        Watch(true);
        return;
    }
    installed = true;
    if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnHangUp;
    sigaction(SIGHUP, &sa, &oldHup);
    sigaction(SIGTERM, &sa, &oldTerm);
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, &oldInt);
    sa.sa_handler = OnResize;
    sigaction(SIGWINCH, &sa, &oldWinch);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, &oldPipe);
    sigaction(SIGXFSZ, &sa, &oldXfsz);
    sa.sa_handler = OnCrash;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int i = 0; i < 5; ++i) sigaction(CrashSignals[i], &sa, &oldCrash[i]);

    breaksServed = breakCount;
    Watch(true);
}

void RemoveSignalHandlers() {
    if (!installed) return;
    installed = false;
    Watch(false);
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGXFSZ, &oldXfsz, nullptr);
    sigaction(SIGWINCH, &oldWinch, nullptr);
    for (int i = 0; i < 5; ++i) sigaction(CrashSignals[i], &oldCrash[i], nullptr);
    for (int& fd : wakePipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    termArmed = 0;
}

int SignalWakeFd() { return wakePipe[0]; }

void SetSignalHooks(const SignalHooks& h) { hooks = h; }

void SetTermHaltDelayNs(int64_t ns) { termHaltDelayNs = ns; }

void RefreshSignalSource() {
    if (installed) Watch(true);
}

int HangUpSignals() { return hangUpCount; }
int BreakSignals() { return breakCount; }
int ResizeSignals() { return resizeCount; }
bool TermHaltPending() { return termArmed != 0; }
void DisarmTermHalt() { termArmed = 0; }

void ServiceSignals() {
    if (breaksServed != breakCount) {
        breaksServed = breakCount;
        if (hooks.ctrlBreak) hooks.ctrlBreak();
    }
    // With no line open the carrier drop reaches nobody and no watchdog would end the program:
    // end it now, through its exit chain.
    if (termArmed && OpenLines().empty() && hooks.halt && !Ending()) {
        termArmed = 0;
        hooks.halt();
    }
    if (termArmed) {
        int64_t since = MonotonicNs() - termAtNs;
        // A program already running its exit chain is ending as it should; a Halt now would cut
        // short the routine that writes the player's files.
        if (since >= termHaltDelayNs && hooks.halt && !Ending()) {
            termArmed = 0;
            // The door did not end on its own after losing the carrier: end it the ordinary way,
            // so its exit routines still write what they can.
            hooks.halt();
        }
    }
}

}  // namespace host
