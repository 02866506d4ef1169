/*
 * Checks and writes the process's stderr and ends the process with _exit, which writes out no
 * stdio buffers by itself.
 */
#include "platform/host/process.h"

#include <unistd.h>

#include <cstdio>

namespace host {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void WriteStderrLine(std::string_view line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    std::fflush(stderr);
}

void EndProcess(int code) {
    std::fflush(nullptr);
    _exit(code & 0xFF);
}

}  // namespace host
