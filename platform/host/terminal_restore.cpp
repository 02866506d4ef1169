#include "platform/host/terminal_restore.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace host {

namespace {

struct Slot {
    volatile std::sig_atomic_t active = 0;
    int fd = -1;
    termios saved{};
    char bytes[64] = {};
    size_t n = 0;
};
Slot slots[8];

}  // namespace

int RegisterTerminalRestore(int fd, const termios& saved, const char* bytes, size_t n) {
    for (int i = 0; i < 8; ++i) {
        Slot& s = slots[i];
        if (s.active) continue;
        s.fd = fd;
        s.saved = saved;
        s.n = n < sizeof s.bytes ? n : sizeof s.bytes;
        if (s.n) memcpy(s.bytes, bytes, s.n);
        s.active = 1;  // last, so a handler never sees a half-filled slot
        return i;
    }
    return -1;
}

void UnregisterTerminalRestore(int slot) {
    if (slot >= 0 && slot < 8) slots[slot].active = 0;
}

void RestoreTerminalFromSignal() {
    for (Slot& s : slots) {
        if (!s.active) continue;
        if (s.n) {
            ssize_t r = write(s.fd, s.bytes, s.n);
            (void)r;
        }
        tcsetattr(s.fd, TCSAFLUSH, &s.saved);
        s.active = 0;
    }
}

}  // namespace host
