// The far end of a caller line for the throughput benchmarks: a socket pair whose peer end a
// thread reads as fast as bytes come, so only the door's side is measured.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace bench {

struct Reader {
    int door = -1, peer = -1;
    std::atomic<uint64_t> received{0};
    std::thread thread;
    Reader() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        door = sv[0];
        peer = sv[1];
        thread = std::thread([this] {
            char buf[65536];
            ssize_t r;
            while ((r = read(peer, buf, sizeof buf)) > 0) received += uint64_t(r);
        });
    }
    ~Reader() {
        shutdown(door, SHUT_RDWR);  // the reader sees the end
        shutdown(peer, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        close(door);
        close(peer);
    }
};

// All of size bytes to fd straight, the baseline the door's way is held against.
inline void WriteAll(int fd, const char* data, size_t size) {
    size_t off = 0;
    while (off < size) {
        ssize_t w = write(fd, data + off, size - off);
        if (w > 0) off += size_t(w);
    }
}

}  // namespace bench
