// The host side of the idle wait: one poll() over everything that can wake the machine.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

namespace host {

// Blocks until one of the machine's inputs is ready (a caller line readable or hung up, or
// writable while it has output queued; the sysop terminal's keyboard; a signal) or until
// hostTimeoutNs host nanoseconds have passed (0: just look, never block; negative: no limit).
// Returns true when something is ready.
bool WaitForInput(int64_t hostTimeoutNs);
// The calls of WaitForInput that could sleep (a time-out other than 0): the wake-ups of an idle
// program, for tests and benchmarks.
inline uint64_t sleepingWaits = 0;

// Registers a file descriptor with the wait (the sysop terminal, a signal pipe). Lines are
// polled through their PollFd() without registering.
void WatchFd(int fd);
void UnwatchFd(int fd);

// As WatchFd, and the wait runs onReady(fd, revents, context) when poll() reports the fd, before
// it returns (the sysop terminal takes its key bytes this way, so a level-triggered fd does not
// keep waking the wait).
// onQuiet, when given, runs when a poll() covered the fd and found nothing on it (the owner
// need not look at the fd itself until something comes).
using ReadyCallback = void (*)(int fd, short revents, void* context);
void WatchFd(int fd, ReadyCallback onReady, void* context, ReadyCallback onQuiet = nullptr);

// A wait outside the machine (for a caller, before the machine runs): polls fds, every watched
// fd (their callbacks run as in WaitForInput) and the signal pipe (drained), for up to timeoutMs
// (negative: no limit). The lines are left alone. Returns poll()'s count, or -1 on an error
// other than EINTR; fds' revents say what is ready.
int WaitOutsideMachine(pollfd* fds, size_t n, int timeoutMs);

}  // namespace host
