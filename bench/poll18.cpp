// The floor for an idle door: a program that does nothing but poll() one socket 18.2 times a
// second, as the door's idle wait does at a prompt (one wake-up a BIOS tick). bench/idle_process.py
// runs it beside the door in the same run so the two costs are compared on the same machine.
//
//   bench_poll18 FD   polls FD (a connected socket) until it hangs up or this process is killed.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_poll18 FD\n");
        return 2;
    }
    int fd = std::atoi(argv[1]);
    // 65536 ticks an hour: 54.9254 ms a tick.
    const timespec tick{0, 54925400};
    char buf[256];
    for (;;) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        int n = ppoll(&p, 1, &tick, nullptr);
        if (n > 0) {
            if (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) return 0;
            if (read(fd, buf, sizeof buf) <= 0) return 0;
        }
    }
}
