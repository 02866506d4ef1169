/*
 * Input and output are held in plain containers, so a test can drive a line without a device.
 * Pushed bytes pass through Enter folding into in_, which Read empties from the front. Output
 * takes two steps: Write appends to queue_ up to the limit, and Flush moves that queue into sent_,
 * where TakeSent collects it. Pushes and carrier changes also signal an eventfd that the wait
 * polls and OnReady drains. Losing the carrier discards queued output but leaves unread input and
 * sent_ alone.
 */
#include "platform/host/memory_line.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/enter.h"

namespace host {

MemoryLine::MemoryLine(std::string name) : name_(std::move(name)) {
    // The eventfd is how the idle wait learns that the test pushed something: it is readable
    // from a push or a carrier change until the wait has seen it.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

MemoryLine::~MemoryLine() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void MemoryLine::Wake() {
    NoteLineEvent();
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    // The result can be ignored: a full counter refuses the write, but it is then readable
    // already, so the wait still wakes.
    ssize_t r = write(wakeFd_, &one, sizeof one);
    (void)r;
}

void MemoryLine::AddPollFds(std::vector<pollfd>& fds) {
    if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});
}

void MemoryLine::OnReady(const pollfd& p) {
    if (p.revents & POLLIN) {
        uint64_t count;
        // One read resets the eventfd counter to zero, however many wakes were added to it.
        ssize_t r = read(wakeFd_, &count, sizeof count);
        (void)r;
    }
}

size_t MemoryLine::Read(uint8_t* buf, size_t max) {
    size_t n = std::min(max, in_.size());
    std::copy_n(in_.begin(), n, buf);
    in_.erase(in_.begin(), in_.begin() + n);
    return n;
}

size_t MemoryLine::Available() { return in_.size(); }

bool MemoryLine::Carrier() { return carrier_ && !HungUpBySignal(); }

size_t MemoryLine::Write(const uint8_t* buf, size_t n) {
    // Without a carrier the bytes are dropped but reported as taken, so a caller looping until
    // everything is written still finishes.
    if (!Carrier()) return n;
    size_t take = std::min(n, WriteRoom());
    queue_.append(reinterpret_cast<const char*>(buf), take);
    return take;
}

size_t MemoryLine::WriteRoom() {
    // SetOutputLimit may put the limit below what is already queued; the comparison keeps the
    // unsigned subtraction from wrapping.
    return queue_.size() >= outputLimit_ ? 0 : outputLimit_ - queue_.size();
}

size_t MemoryLine::Pending() { return queue_.size(); }

void MemoryLine::Flush() {
    if (!peerReading_ || queue_.empty()) return;
    if (!Carrier()) {
        queue_.clear();
        return;
    }
    sent_ += queue_;
    queue_.clear();
    ++flushCount_;
}

void MemoryLine::Purge() { queue_.clear(); }
void MemoryLine::PurgeInput() { in_.clear(); }

void MemoryLine::SetModemControl(bool dtr, bool rts) {
    if (dtr == dtr_ && rts == rts_) return;
    dtr_ = dtr;
    rts_ = rts;
    modemLog_.emplace_back(dtr, rts);
}

void MemoryLine::SendBreak(bool on) { break_ = on; }

std::string MemoryLine::Describe() { return name_.empty() ? "memory" : "memory:" + name_; }

void MemoryLine::PushFromCaller(const uint8_t* bytes, size_t n) {
    EnterFold fold{afterCr_};
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        if (!foldEnter_) {
            in_.push_back(b);
        } else if (fold.Feed(b, b)) {
            in_.push_back(b);
        }
    }
    // Kept between calls, so a CR ending one push and an LF starting the next still fold to one
    // Enter.
    afterCr_ = fold.afterCr;
    if (n) Wake();
}

void MemoryLine::PushFromCaller(const std::string& bytes) {
    PushFromCaller(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string MemoryLine::TakeSent() {
    Flush();
    std::string out;
    out.swap(sent_);
    return out;
}

void MemoryLine::SetCarrier(bool up) {
    if (up == carrier_) return;
    carrier_ = up;
    if (!up) queue_.clear();
    Wake();
}

MemoryLine* FindMemoryLine(const std::string& name) {
    const auto& lines = OpenLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (auto* m = dynamic_cast<MemoryLine*>(*it)) {
            if (m->Describe() == (name.empty() ? "memory" : "memory:" + name)) return m;
        }
    }
    return nullptr;
}

}  // namespace host
