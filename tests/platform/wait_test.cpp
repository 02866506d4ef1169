// The host wait: what wakes it, and what must not keep waking it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/host/fd_line.h"
#include "platform/host/line.h"
#include "platform/host/wait.h"

namespace {

TEST(Wait, WatchedFdRunsItsCallbackAndWakes) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    host::WaitForInput(0);
    EXPECT_FALSE(host::WaitForInput(1000000));  // nothing: the timeout ends it
    struct Seen {
        int fd = -1;
        std::string bytes;
    } seen;
    host::WatchFd(
        p[0],
        [](int fd, short, void* ctx) {
            auto* s = static_cast<Seen*>(ctx);
            s->fd = fd;
            char buf[16];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) s->bytes.append(buf, size_t(r));
        },
        &seen);
    ASSERT_EQ(write(p[1], "k", 1), 1);
    EXPECT_TRUE(host::WaitForInput(-1));
    EXPECT_EQ(seen.fd, p[0]);
    EXPECT_EQ(seen.bytes, "k");
    host::UnwatchFd(p[0]);
    ASSERT_EQ(write(p[1], "j", 1), 1);
    EXPECT_FALSE(host::WaitForInput(0));
    close(p[0]);
    close(p[1]);
}

TEST(Wait, ACallerWhoTypedAheadDoesNotKeepWakingTheWait) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string error;
    auto line = host::OpenLine("fd:" + std::to_string(sv[0]), error);
    ASSERT_TRUE(line) << error;
    // More than the receive buffer holds, while the door reads nothing (a long pause).
    std::string typed(host::FdLine::InputLimit + 10000, 'y');
    size_t off = 0;
    while (off < typed.size()) {
        ssize_t w = write(sv[1], typed.data() + off, typed.size() - off);
        ASSERT_GT(w, 0);
        off += size_t(w);
        host::WaitForInput(0);
    }
    for (int i = 0; i < 10 && host::WaitForInput(0); ++i) {}
    size_t held = line->Available();
    EXPECT_GE(held, host::FdLine::InputLimit - 4);
    // The buffer is full and the kernel holds the rest: the wait sleeps instead of spinning.
    EXPECT_FALSE(host::WaitForInput(0));
    uint8_t buf[8192];
    EXPECT_EQ(line->Read(buf, sizeof buf), sizeof buf);
    EXPECT_TRUE(host::WaitForInput(0));  // room again: the rest comes in
    EXPECT_TRUE(line->Carrier());
    close(sv[1]);
}

}  // namespace
