#include "platform/host/terminal_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace host {

namespace {

struct Slot {
    volatile std::sig_atomic_t active = 0;
    int fd = -1;
    bool hasTermios = false;
    termios saved{};
    int flags = -1;  // file status flags to put back, or -1
    char bytes[64] = {};
    size_t n = 0;
};
// Room for eight lines (two descriptors' flags and a termios each) and the sysop screen (three).
constexpr int SlotCount = 32;
Slot slots[SlotCount];

int Take(const Slot& filled) {
    for (int i = 0; i < SlotCount; ++i) {
        Slot& s = slots[i];
        if (s.active) continue;
        s.fd = filled.fd;
        s.hasTermios = filled.hasTermios;
        s.saved = filled.saved;
        s.flags = filled.flags;
        s.n = filled.n;
        if (s.n) memcpy(s.bytes, filled.bytes, s.n);
        s.active = 1;  // last, so a handler never sees a half-filled slot
        return i;
    }
    return -1;
}

}  // namespace

int RegisterTerminalRestore(int fd, const termios& saved, const char* bytes, size_t n) {
    Slot s;
    s.fd = fd;
    s.hasTermios = true;
    s.saved = saved;
    s.n = n < sizeof s.bytes ? n : sizeof s.bytes;
    if (s.n) memcpy(s.bytes, bytes, s.n);
    return Take(s);
}

int RegisterFlagsRestore(int fd, int flags) {
    Slot s;
    s.fd = fd;
    s.flags = flags;
    return Take(s);
}

void UnregisterTerminalRestore(int slot) {
    if (slot >= 0 && slot < SlotCount) slots[slot].active = 0;
}

void RestoreTerminalFromSignal() {
    for (Slot& s : slots) {
        if (!s.active) continue;
        if (s.n) {
            ssize_t r = write(s.fd, s.bytes, s.n);
            (void)r;
        }
        if (s.hasTermios) tcsetattr(s.fd, TCSAFLUSH, &s.saved);
        if (s.flags >= 0) fcntl(s.fd, F_SETFL, s.flags);
        s.active = 0;
    }
}

}  // namespace host
