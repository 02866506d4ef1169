#include "platform/sysop/client_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace sysop {

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    int saved = errno;
    char b = char(sig);
    ssize_t w = write(signalPipe[1], &b, 1);
    (void)w;
    errno = saved;
}

}  // namespace

int SignalsToPipe(std::initializer_list<int> signals) {
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : signals) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signalPipe[0];
}

}  // namespace sysop
