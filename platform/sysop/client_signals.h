// The signals of a client program of the console sockets (`--console`, `--web`): each one asked
// for is written as a byte to a pipe that the program's poll() loop watches, so the loop ends or
// acts on it between two calls and no handler does anything else. SIGPIPE is ignored: a peer
// that has gone is seen in the call that wrote to it.
#pragma once

#include <initializer_list>

namespace sysop {

// The pipe's reading end (non-blocking; each byte read is a signal number), or -1 with errno
// set when no pipe could be made.
int SignalsToPipe(std::initializer_list<int> signals);

}  // namespace sysop
