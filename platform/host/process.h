// The process's own stderr and its end, for the runtime's error report and final exit.
#pragma once

#include <string_view>

namespace host {

// True when stderr is a terminal (where the sysop screen may be drawn over a report).
bool StderrIsTerminal();
// Writes line and a newline to stderr, stdout flushed first so the two keep their order.
void WriteStderrLine(std::string_view line);
// Flushes the C streams and ends the process at once with code & 0xFF: no atexit handlers or
// static destructors run, since the exit chain has already done the program's clean-up.
[[noreturn]] void EndProcess(int code);

}  // namespace host
