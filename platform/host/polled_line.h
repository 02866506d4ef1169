// Lines the idle wait knows about. Every line this platform opens registers itself here while it
// is open, so that one poll() can cover all of them, and so that a hang-up signal reaches every
// line at once.
#pragma once

#include <poll.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "platform/host/line.h"

namespace host {

class PolledLine : public Line {
public:
    PolledLine();
    ~PolledLine() override;
    PolledLine(const PolledLine&) = delete;
    PolledLine& operator=(const PolledLine&) = delete;

    // Appends the fds and events the wait should poll now. A line whose receive buffer is full
    // asks for no POLLIN (it would wake the wait again and again) but still hears hang-ups; a
    // line that hung up adds nothing.
    virtual void AddPollFds(std::vector<pollfd>& fds) = 0;
    // The wait saw p.revents on one of the fds the line added: take what is there (read, write
    // queued output, note the hang-up).
    virtual void OnReady(const pollfd& p) = 0;
    // The wait's poll() covered p and found nothing on it: as good as a read that came back
    // empty, so the line need not ask the kernel again right away.
    virtual void OnQuiet(const pollfd& p) { (void)p; }
    // Hands all queued output to the peer as far as it takes it now, without the batching that
    // Flush applies between interrupt points. The wait calls it before it blocks.
    virtual void FlushNow() = 0;
    // The descriptor output goes to (PollFd when the line has one both ways), or -1.
    virtual int WriteFd() { return PollFd(); }

protected:
    // True once a hang-up signal arrived after this line was opened.
    bool HungUpBySignal() const;

private:
    long openedAtHangUp_;
};

// The open lines, oldest first.
const std::vector<PolledLine*>& OpenLines();

// Counts hang-up signals (SIGHUP, SIGTERM). Written only by the signal handler; a line's carrier
// drops when the count moves past the value it saw when it was opened.
extern volatile std::sig_atomic_t hangUpCount;

}  // namespace host
