// Terminals and descriptors to put back from a signal handler. Whoever changes a terminal's
// mode (the sysop screen, a stdio or tty line in raw mode) registers the saved termios and the
// bytes that undo its drawing, precomputed, so a crash handler can restore it with
// async-signal-safe calls only. A line on a descriptor the BBS handed over registers the file
// status flags it found (O_NONBLOCK is shared with the BBS's own copy of the open file).
#pragma once

#include <termios.h>

#include <cstddef>

namespace host {

// Returns a slot number, or -1 when all slots are taken. bytes (may be empty) are copied.
int RegisterTerminalRestore(int fd, const termios& saved, const char* bytes, size_t n);
// The file status flags (F_GETFL) to set on fd again; a slot number or -1.
int RegisterFlagsRestore(int fd, int flags);
void UnregisterTerminalRestore(int slot);
// Writes the bytes and sets the termios and flags of every registered slot. Async-signal-safe.
void RestoreTerminalFromSignal();

}  // namespace host
