#include "platform/drivers/buffered_port.h"

#include <algorithm>

#include "platform/machine/clock.h"

namespace drivers {

BufferedPort::BufferedPort(host::Line* l, size_t rxs, size_t txs, bool p)
    : line(l), rxSize(rxs ? rxs : 1), txSize(txs ? txs : 1), paced(p) {
    lastTxNs_ = lastRxNs_ = pc::ClockNowNs();
    pc::AddEventSource(this);
}

BufferedPort::~BufferedPort() { pc::RemoveEventSource(this); }

int64_t BufferedPort::CharNs() const { return 10LL * 1000000000LL / std::max<int32_t>(baud, 50); }

bool BufferedPort::Send(uint8_t b) {
    if (tx.size() >= txSize) return false;
    // A program that is sending is working, however many status calls it makes per byte (the
    // carrier check, the room check): they must not add up to an idle wait of a whole tick.
    pc::NoteActivity();
    // Unpaced with nothing queued ahead, the byte moves on to the line now, as the next Poll
    // would move it: the machine need not poll every source for every byte sent.
    if (active && !paced && tx.empty() && line && !(obeyXon && xoffReceived) &&
        line->Write(&b, 1) == 1)
        return true;
    tx.push_back(b);
    pc::WantPoint();
    return true;
}

uint8_t BufferedPort::TakeReceived() {
    uint8_t b = rx.front();
    rx.pop_front();
    // A program taking a typed-ahead backlog is working too: the line was read in one batch, so
    // without this the keyboard checks between its reads add up to a tick's idle wait every few
    // bytes, and a flood drains at a fraction of the line's rate.
    pc::NoteActivity();
    return b;
}

// A flow character goes out ahead of the queue, as a driver writes it straight to the UART.
bool BufferedPort::SendNow(uint8_t b) { return line && line->Write(&b, 1) == 1; }

void BufferedPort::PurgeInput() {
    rx.clear();
    if (xoffSent && SendNow(xonChar)) xoffSent = false;
}

void BufferedPort::Drain() {
    if (!line) {
        tx.clear();
        return;
    }
    while (!tx.empty() && line->WriteRoom() > 0) {
        uint8_t b = tx.front();
        if (line->Write(&b, 1) != 1) break;
        tx.pop_front();
    }
    line->Flush();
}

void BufferedPort::Transmit(int64_t now) {
    if (!line || tx.empty() || (obeyXon && xoffReceived)) {
        if (tx.empty()) lastTxNs_ = std::max(lastTxNs_, now - CharNs());
        return;
    }
    size_t allowed = tx.size();
    if (paced) {
        int64_t due = (now - lastTxNs_) / CharNs();
        if (due <= 0) return;
        allowed = std::min(allowed, size_t(due));
    }
    uint8_t buf[256];
    while (allowed > 0) {
        size_t n = std::min({allowed, tx.size(), sizeof buf});
        std::copy_n(tx.begin(), n, buf);
        size_t taken = line->Write(buf, n);
        tx.erase(tx.begin(), tx.begin() + long(taken));
        if (taken > 0) pc::NoteActivity();  // output is moving: a status poll now is no idle one
        allowed -= taken;
        if (paced) lastTxNs_ += int64_t(taken) * CharNs();
        if (taken < n) break;  // the line's queue is full: the rest waits here
    }
}

void BufferedPort::Take(uint8_t b) {
    if (obeyXon && (b == xonChar || b == xoffChar)) {
        xoffReceived = (b == xoffChar);
        return;
    }
    if (ctrlCheck && (b == 0x03 || b == 0x0B)) ctrlSeen = true;
    rx.push_back(b);
    size_t stop = stopAt ? stopAt : rxSize * 3 / 4;
    if (sendXon && !xoffSent && rx.size() >= stop && SendNow(xoffChar)) xoffSent = true;
}

void BufferedPort::ReceiveFromLine(int64_t now) {
    if (!line) return;
    size_t avail = line->Available();
    if (avail == 0) {
        lastRxNs_ = std::max(lastRxNs_, now - CharNs());
        return;
    }
    uint8_t buf[256];
    size_t room = rx.size() < rxSize ? rxSize - rx.size() : 0;
    if (room > 0) {
        size_t n = line->Read(buf, std::min({room, avail, sizeof buf}));
        for (size_t i = 0; i < n; ++i) Take(buf[i]);
        lastRxNs_ = now;
        pc::NoteActivity();
        return;
    }
    // Full. Unpaced, or with the remote held (RTS or our XOFF), the bytes wait in the line; on a
    // paced port they keep arriving at the line's rate and each one is lost.
    if (!paced || holdRemote || xoffSent) return;
    int64_t due = (now - lastRxNs_) / CharNs();
    if (due <= 0) return;
    size_t n = line->Read(buf, std::min({size_t(due), avail, sizeof buf}));
    if (n > 0) overrun = true;
    lastRxNs_ = now;
}

void BufferedPort::Poll() {
    if (!active) return;
    int64_t now = pc::ClockNowNs();
    Transmit(now);
    ReceiveFromLine(now);
    size_t resume = resumeAt ? resumeAt : rxSize / 4;
    if (xoffSent && rx.size() <= resume && SendNow(xonChar)) xoffSent = false;
    if (line && line->Pending() > 0) line->Flush();
}

int64_t BufferedPort::NextEventNs() {
    if (!active) return -1;
    // Bytes in the line with room for them here: the next poll takes them, so no sleep before.
    if (line && rx.size() < rxSize && line->Available() > 0) return 0;
    if (!paced || tx.empty() || (obeyXon && xoffReceived)) return -1;
    int64_t t = lastTxNs_ + CharNs();
    return t > pc::ClockNowNs() ? t : -1;  // overdue means the line is full: the wait watches it
}

int64_t BufferedPort::NextPollNs() {
    // Output to move (or held by XOFF, which a driver call may lift at any moment).
    bool held = obeyXon && xoffReceived;
    if (!tx.empty() && (!paced || held)) return 0;
    // One look at the line a character time: nothing on it can change faster. (Output queued
    // in the line is flushed at that look; the idle wait flushes everything before it sleeps.)
    int64_t now = pc::ClockNowNs();
    int64_t next = now + CharNs();
    if (!held && !tx.empty()) next = std::min(next, lastTxNs_ + CharNs());
    return next;
}

}  // namespace drivers
