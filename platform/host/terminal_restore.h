// Terminals to put back from a signal handler. Whoever changes a terminal's mode (the sysop
// screen, a stdio or tty line in raw mode) registers the saved termios and the bytes that undo
// its drawing, precomputed, so a crash handler can restore it with async-signal-safe calls only.
#pragma once

#include <termios.h>

#include <cstddef>

namespace host {

// Returns a slot number, or -1 when all slots are taken. bytes (may be empty) are copied.
int RegisterTerminalRestore(int fd, const termios& saved, const char* bytes, size_t n);
void UnregisterTerminalRestore(int slot);
// Writes the bytes and sets the termios of every registered terminal. Async-signal-safe.
void RestoreTerminalFromSignal();

}  // namespace host
