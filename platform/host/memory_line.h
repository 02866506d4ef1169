// An in-memory caller line for tests: the door side is an ordinary Line, the test side pushes
// what the caller types, takes what the door sent, and plays the modem (carrier, ring) and a
// peer that stops reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/polled_line.h"

namespace host {

class MemoryLine : public PolledLine {
public:
    // name: the name FindMemoryLine knows it by ("" for a plain "memory" setting).
    explicit MemoryLine(std::string name = "");
    ~MemoryLine() override;

    // ---- door side (Line) ----
    size_t Read(uint8_t* buf, size_t max) override;
    size_t Available() override;
    size_t Write(const uint8_t* buf, size_t n) override;
    size_t WriteRoom() override;
    size_t Pending() override;
    void Flush() override;
    void Purge() override;
    void PurgeInput() override;
    bool Carrier() override;
    void SetModemControl(bool dtr, bool rts) override;
    bool Ring() override { return ring_; }
    void SendBreak(bool on) override;
    int PollFd() override { return wakeFd_; }
    bool WantsWrite() override { return false; }  // nothing to poll for: the peer is the test
    std::string Describe() override;

    void AddPollFds(std::vector<pollfd>& fds) override;
    void OnReady(const pollfd& p) override;
    void FlushNow() override { Flush(); }

    // ---- test side ----
    // What the caller types. Enter is folded to one CR as on every line (see SetFoldEnter);
    // the wait wakes at once.
    void PushFromCaller(const std::string& bytes);
    void PushFromCaller(const uint8_t* bytes, size_t n);
    // Everything the door has sent so far (queued output counts as sent while the peer reads),
    // removed from the line.
    std::string TakeSent();
    // Sent bytes not yet taken, left in place.
    const std::string& PeekSent() const { return sent_; }

    void DropCarrier() { SetCarrier(false); }
    void SetCarrier(bool up);
    void SetRing(bool on) {
        ring_ = on;
        NoteLineEvent();
    }

    // Room of the output queue (default 64 KiB).
    void SetOutputLimit(size_t bytes) {
        outputLimit_ = bytes;
        NoteLineEvent();
    }
    // A peer that stops reading: Flush moves nothing, the queue fills and Write takes fewer.
    void SetPeerReading(bool reading) {
        peerReading_ = reading;
        NoteLineEvent();
    }
    // Fold CR LF, CR NUL and LF to one CR on input (default on, as real lines do).
    void SetFoldEnter(bool fold) { foldEnter_ = fold; }

    // The modem-control outputs the door set last (both start low), every change in order, and
    // whether a break is on.
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    const std::vector<std::pair<bool, bool>>& ModemControlLog() const { return modemLog_; }
    bool BreakOn() const { return break_; }
    // Number of Flush calls that had something to hand over (to check that output is batched).
    size_t FlushCount() const { return flushCount_; }

private:
    void Wake();

    std::string name_;
    std::deque<uint8_t> in_;
    std::string queue_;
    std::string sent_;
    size_t outputLimit_ = 64 * 1024;
    bool peerReading_ = true;
    bool foldEnter_ = true;
    bool afterCr_ = false;
    bool carrier_ = true;
    bool ring_ = false;
    bool dtr_ = false, rts_ = false, break_ = false;
    std::vector<std::pair<bool, bool>> modemLog_;
    size_t flushCount_ = 0;
    int wakeFd_ = -1;
};

// The open memory line opened as "memory" (name "") or "memory:NAME", or nullptr. The newest one
// wins when several share a name.
MemoryLine* FindMemoryLine(const std::string& name = "");

}  // namespace host
