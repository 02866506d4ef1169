// A caller line over file descriptors: a socket, a pipe pair, a tty or a pty master. The one
// transport behind every real backend: non-blocking reads through the line's layers (telnet,
// the caller's charset: line_layers.h) into a bounded receive buffer (Enter folded), a bounded
// output queue written in batches.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/enter.h"
#include "platform/host/line_layers.h"
#include "platform/host/polled_line.h"
#include "platform/host/telnet.h"

namespace host {

struct LineOptions {
    bool telnet = false;  // speak telnet (negotiate at once, strip, escape)
    bool utf8 = false;    // the caller's terminal is UTF-8: translate both ways
    // charset=auto: find out before the door starts whether the caller's terminal speaks UTF-8
    // (FdLine::ProbeCharset); utf8 then says what was found.
    bool probeCharset = false;
};

// Takes the first cursor position report (ESC [ row ; col R) at or after from out of bytes and
// returns its column, or -1 when there is none.
int TakeCursorReport(std::string& bytes, size_t from = 0);
// The longest report TakeCursorReport takes, ESC to R.
constexpr size_t MaxCursorReport = 17;

class FdLine : public PolledLine {
public:
    static constexpr size_t OutputLimit = 64 * 1024;
    static constexpr size_t InputLimit = 64 * 1024;
    // Output waits in the queue between interrupt points until this much is queued or the
    // oldest byte has waited FlushDelayNs; the idle wait writes everything before it sleeps.
    static constexpr size_t FlushBatch = 2048;
    static constexpr int64_t FlushDelayNs = 1000000;

    // Takes the fds (made non-blocking; at the end they get the file status flags they came
    // with, on a crash signal too, and are closed unless they are 0, 1 or 2). readFd and
    // writeFd may be the same.
    FdLine(int readFd, int writeFd, LineOptions options, std::string name);
    ~FdLine() override;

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
    bool Ring() override;
    void SendBreak(bool on) override;
    int PollFd() override;
    int WriteFd() override { return writeFd_; }
    std::string Describe() override { return name_; }

    void AddPollFds(std::vector<pollfd>& fds) override;
    void OnReady(const pollfd& p) override;
    void OnQuiet(const pollfd& p) override;
    void FlushNow() override;

    // Puts a tty fd into raw mode (restored at the end, also from a crash handler). modemLines:
    // a serial device whose DCD is the carrier and whose DTR/RTS follow SetModemControl, where
    // the device has modem-control lines (a pty does not).
    bool MakeRaw(int fd, bool modemLines, std::string& error);
    // The telnet negotiation of a connect; queued at once (with the charset question when the
    // line probes its charset).
    void StartTelnet();
    // Finds out whether the caller's terminal speaks UTF-8 and turns the translation on if so:
    // what a telnet client says (CHARSET, else its terminal type), waited for up to telnetMs;
    // failing that, the column the cursor ends in after one two-byte UTF-8 character (2 on a
    // UTF-8 terminal, 3 where each byte is a character of its own), waited for up to cursorMs.
    // No answer means CP437. What the caller typed meanwhile is kept; a cursor position report
    // that comes later, at any time, is dropped from the input (it is the terminal's late
    // answer, never a key). Returns how it was found.
    std::string ProbeCharset(int telnetMs = ProbeTelnetMs, int cursorMs = ProbeCursorMs);
    static constexpr int ProbeTelnetMs = 1000;
    static constexpr int ProbeCursorMs = 1000;
    bool Utf8() const { return charset_.Utf8(); }
    bool ProbesCharset() const { return options_.probeCharset; }
    const TelnetSession& Telnet() const { return telnet_.Session(); }

protected:
    void DropCarrier();

private:
    bool Up();
    bool WaitAndPump(int64_t deadlineNs);
    void Pump();
    void PumpSoon();
    void Take(const uint8_t* raw, size_t n);
    void TakeBytes(const uint8_t* raw, size_t n);
    std::string Unread() const;
    void SetUnread(const std::string& bytes);
    void DropCursorReports(size_t kept);
    void PushReceived(uint8_t b);
    void WriteOut();
    void QueueControl(const std::string& bytes);
    size_t MaxEncoded() const;
    bool ModemDcd();

    int readFd_, writeFd_;
    LineOptions options_;  // as opened; whether the caller speaks UTF-8 now is charset_'s
    std::string name_;
    int savedFlags_[2] = {-1, -1};
    int flagsSlot_[2] = {-1, -1};
    int noDelayFd_ = -1;  // a TCP socket whose Nagle delay this line turned off
    bool carrier_ = true;

    // receive ring
    std::vector<uint8_t> in_;
    size_t inHead_ = 0, inSize_ = 0;
    // output queue: bytes [outHead_, out_.size()) are still to be written
    std::string out_;
    size_t outHead_ = 0;
    int64_t oldestQueuedNs_ = 0;
    // The last write found the peer's side full (EAGAIN): output waits for the idle wait's
    // POLLOUT instead of being tried again at every interrupt point.
    bool writeBlocked_ = false;
    // The charset question asked for the cursor position: reports are taken out of the input.
    bool dropCursorReports_ = false;
    // When a read last found nothing; Available/Read ask the kernel again only after
    // ReadRetryNs, so an interrupt point costs a clock read instead of a system call. The idle
    // wait reads at once whenever poll() says there is something.
    int64_t lastEmptyReadNs_ = -1;
    static constexpr int64_t ReadRetryNs = 50000;

    // The layers, telnet (when the line speaks it) under the charset (when it may be UTF-8).
    TelnetLayer telnet_;
    CharsetLayer charset_;
    LineChain layers_;
    std::vector<std::string> answers_;  // what the layers owe the peer after a read
    std::string encoded_;               // one door byte as it goes out
    EnterFold fold_;

    // tty state
    int ttyFd_ = -1;
    termios savedTermios_{};
    int restoreSlot_ = -1;
    bool modemLines_ = false;
    int64_t lastDcdCheckNs_ = 0;
    bool lastDcd_ = true;
};

}  // namespace host
