// Extras of the exit chain for the machine's boot and for tests.
#pragma once

#include "platform/runtime/exit.h"

namespace rt {

// What the default final exit calls before the process ends (the machine's shutdown: lines
// flushed, the sysop's terminal restored). Boot sets it; unset, nothing is called.
using ShutdownHook = void (*)();
void SetShutdownHook(ShutdownHook hook);

// Writes the error reports that the default sink held back while stderr is a terminal (the
// default final exit calls it after the shutdown hook; a crash handler may call it after
// restoring the terminal).
void FlushErrorReports();

// True while Halt is running the exit chain.
bool InExitChain();

}  // namespace rt
