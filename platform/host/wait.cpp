#include "platform/host/wait.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/host/polled_line.h"
#include "platform/host/signals.h"

namespace host {

namespace {

struct Watched {
    int fd;
    ReadyCallback onReady;
    void* context;
    ReadyCallback onQuiet;
};

std::vector<Watched>& WatchList() {
    static std::vector<Watched> list;
    return list;
}

void DrainSignalPipe(int fd) {
    uint8_t junk[64];
    while (read(fd, junk, sizeof junk) > 0) {}
}

}  // namespace

void WatchFd(int fd) { WatchFd(fd, nullptr, nullptr); }

void WatchFd(int fd, ReadyCallback onReady, void* context, ReadyCallback onQuiet) {
    if (fd < 0) return;
    auto& list = WatchList();
    for (auto& w : list) {
        if (w.fd == fd) {
            w.onReady = onReady;
            w.context = context;
            w.onQuiet = onQuiet;
            return;
        }
    }
    list.push_back({fd, onReady, context, onQuiet});
}

void UnwatchFd(int fd) {
    auto& list = WatchList();
    list.erase(
        std::remove_if(list.begin(), list.end(), [fd](const Watched& w) { return w.fd == fd; }),
        list.end());
}

bool WaitForInput(int64_t hostTimeoutNs) {
    RefreshSignalSource();
    // Output queued between interrupt points is batched; before sleeping it must all go out, or
    // an echo could sit in the queue for the whole wait.
    for (PolledLine* line : OpenLines()) line->FlushNow();

    // Kept from call to call: a wait at every tick need not allocate.
    static std::vector<pollfd> fds;
    static std::vector<PolledLine*> lineAt;  // parallel to fds; nullptr for other fds
    static std::vector<Watched> watched;
    fds.clear();
    lineAt.clear();
    for (PolledLine* line : OpenLines()) {
        line->AddPollFds(fds);
        lineAt.resize(fds.size(), line);
    }
    // A copy: a callback may unwatch its fd.
    watched = WatchList();
    size_t firstWatched = fds.size();
    for (const Watched& w : watched) {
        fds.push_back({w.fd, POLLIN, 0});
        lineAt.push_back(nullptr);
    }
    int sigFd = SignalWakeFd();
    if (sigFd >= 0) {
        fds.push_back({sigFd, POLLIN, 0});
        lineAt.push_back(nullptr);
    }

    timespec ts{};
    timespec* tsp = nullptr;
    if (hostTimeoutNs >= 0) {
        ts.tv_sec = time_t(hostTimeoutNs / 1000000000);
        ts.tv_nsec = long(hostTimeoutNs % 1000000000);
        tsp = &ts;
    }
    if (hostTimeoutNs != 0) ++sleepingWaits;
    int n = ppoll(fds.data(), fds.size(), tsp, nullptr);
    if (n < 0) return errno == EINTR;  // a signal is an event: its handler has done its part

    for (size_t i = 0; i < fds.size(); ++i) {
        short rev = fds[i].revents;
        if (lineAt[i]) {
            // The line may have been closed by a callback that ran earlier in this loop.
            const auto& open = OpenLines();
            if (std::find(open.begin(), open.end(), lineAt[i]) == open.end()) continue;
            if (rev)
                lineAt[i]->OnReady(fds[i]);
            else
                lineAt[i]->OnQuiet(fds[i]);
        } else if (i >= firstWatched && i < firstWatched + watched.size()) {
            const Watched& w = watched[i - firstWatched];
            if (rev && w.onReady) w.onReady(w.fd, rev, w.context);
            if (!rev && w.onQuiet) w.onQuiet(w.fd, 0, w.context);
        } else if (!rev) {
            continue;
        } else if (fds[i].fd == sigFd) {
            DrainSignalPipe(sigFd);
        }
    }
    return n > 0;
}

int WaitOutsideMachine(pollfd* extra, size_t n, int timeoutMs) {
    static std::vector<pollfd> fds;
    static std::vector<Watched> watched;
    fds.assign(extra, extra + n);
    watched = WatchList();  // a copy: a callback may unwatch its fd
    for (const Watched& w : watched) fds.push_back({w.fd, POLLIN, 0});
    int sigFd = SignalWakeFd();
    if (sigFd >= 0) fds.push_back({sigFd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < n; ++i) extra[i].revents = fds[i].revents;
    for (size_t i = 0; i < watched.size(); ++i) {
        short rev = fds[n + i].revents;
        if (rev && watched[i].onReady) watched[i].onReady(watched[i].fd, rev, watched[i].context);
    }
    if (sigFd >= 0 && fds.back().revents) DrainSignalPipe(sigFd);
    return ready;
}

}  // namespace host
