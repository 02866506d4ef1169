// Signals, as a door under BBS software meets them.
//
//   SIGHUP, SIGTERM  the BBS lost the caller (or wants the node back): the carrier of every open
//                    line drops at once, so the UART and driver models show DCD low at the next
//                    interrupt point and the door's own carrier watchdog ends the session through
//                    its normal exit chain, writing the player's files. The BBS kills the door a
//                    few seconds after SIGHUP, so nothing may wait for anything first. If the
//                    program is still running a few seconds after either, it is halted from the
//                    next interrupt point. With no line open (a local node) there is no
//                    carrier to drop: the program is halted at the next interrupt point.
//                    Boot installs the handlers first thing.
//   SIGINT           Ctrl-Break (INT 1Bh at the next interrupt point).
//   SIGPIPE          ignored: a write to a closed socket is a hang-up, seen as EPIPE.
//   SIGXFSZ          ignored: a write past a file-size limit (ulimit -f, a quota) fails with
//                    EFBIG and takes the disk-error path, as a full disk does.
//   SIGWINCH         the sysop's terminal changed size (and may have mangled the screen): the
//                    sysop screen draws everything again.
//   SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL
//                    the sysop's terminal is restored, then the signal is raised again with its
//                    default action so the crash is reported as usual.
#pragma once

#include <csignal>
#include <cstdint>

namespace host {

// Counts every signal handled (SIGHUP, SIGTERM, SIGINT, SIGWINCH), so that the next interrupt
// point looks at the sources even when the machine thought nothing could be due.
extern volatile std::sig_atomic_t signalEvents;

// Installs the handlers and the self-pipe the idle wait listens to. Idempotent; opening a line
// and starting the sysop screen install them too.
void InstallSignalHandlers();
// Puts the previous handlers back and closes the self-pipe (tests, Shutdown).
void RemoveSignalHandlers();

// Asks for the signals to be watched again if the handlers are installed (the machine drops its
// event sources when it is rebuilt). The idle wait calls it.
void RefreshSignalSource();

// The read end of the self-pipe (a byte arrives with every handled signal), or -1.
int SignalWakeFd();

// Time between SIGTERM or SIGHUP and the forced halt: 3 seconds, inside the five seconds a BBS
// gives a door after SIGHUP, and changeable for tests.
constexpr int TermHaltSeconds = 3;
void SetTermHaltDelayNs(int64_t ns);

// What the signals asked for so far; tests and diagnostics read them.
int HangUpSignals();     // SIGHUP and SIGTERM together
int BreakSignals();      // SIGINT
int ResizeSignals();     // SIGWINCH
bool TermHaltPending();  // a SIGTERM or SIGHUP arrived and the forced halt is armed
// Disarms the forced halt (tests that raise a hang-up signal and go on in the same process).
void DisarmTermHalt();

// What the signals do to the program above the host. The host only counts what arrived; the
// start-up code that owns the machine sets these (Boot, through WireSignals in
// platform/sysop/signal_source.h) before it installs the handlers. Unset, a signal still drops
// the carriers and wakes the wait, and nothing else happens.
struct SignalHooks {
    void (*watch)(bool on) = nullptr;  // have ServiceSignals called at interrupt points, or stop
    void (*ctrlBreak)() = nullptr;     // a SIGINT: Ctrl-Break
    bool (*ending)() = nullptr;        // true while the program runs its exit chain
    void (*halt)() = nullptr;          // the forced halt, through the exit chain
};
void SetSignalHooks(const SignalHooks& hooks);

// Called from the machine's interrupt points (SignalHooks::watch): raises Ctrl-Break for a
// SIGINT and halts when the grace time after SIGTERM or SIGHUP is over.
void ServiceSignals();

}  // namespace host
