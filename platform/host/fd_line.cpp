#include "platform/host/fd_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_restore.h"

namespace host {

namespace {

void MakeNonBlocking(int fd, int flags) {
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A TCP connection's Nagle delay is off while the line has it: the line batches its output
// itself, and Nagle would hold each echo back for the caller's acknowledgement (tens of
// milliseconds). A socket the BBS hands over is its own, so it gets back what it had. Returns
// the descriptor it turned the delay off on, or -1.
int NoNagleDelay(int fd) {
    int domain = 0, type = 0, delay = 1;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 ||
        (domain != AF_INET && domain != AF_INET6))
        return -1;
    len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return -1;
    len = sizeof delay;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &delay, &len) != 0 || delay) return -1;
    int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? fd : -1;
}

// How long closing a line may wait for the peer to take the last output (the goodbye screen).
constexpr int CloseDrainMs = 2000;

}  // namespace

FdLine::FdLine(int readFd, int writeFd, LineOptions options, std::string name)
    : readFd_(readFd),
      writeFd_(writeFd),
      options_(options),
      name_(std::move(name)),
      in_(InputLimit),
      charset_(options.utf8) {
    if (options_.telnet) layers_.Push(&telnet_);
    if (options_.utf8 || options_.probeCharset) layers_.Push(&charset_);
    InstallSignalHandlers();
    // Both before either changes: stdin and stdout are often one open file, sharing its flags.
    savedFlags_[0] = fcntl(readFd_, F_GETFL);
    if (writeFd_ != readFd_) savedFlags_[1] = fcntl(writeFd_, F_GETFL);
    // O_NONBLOCK belongs to the open file, which a handed descriptor shares with the BBS: the
    // flags found here go back on every end, from a crash handler too.
    int fds[2] = {readFd_, writeFd_};
    for (int i = 0; i < 2; ++i) {
        if (savedFlags_[i] < 0 || (savedFlags_[i] & O_NONBLOCK)) continue;
        flagsSlot_[i] = RegisterFlagsRestore(fds[i], savedFlags_[i]);
        MakeNonBlocking(fds[i], savedFlags_[i]);
    }
    noDelayFd_ = NoNagleDelay(writeFd_);
}

FdLine::~FdLine() {
    if (Up() && Pending() > 0) {
        int64_t end = MonotonicNs() + int64_t(CloseDrainMs) * 1000000;
        while (Up() && Pending() > 0) {
            WriteOut();
            int64_t left = (end - MonotonicNs()) / 1000000;
            if (Pending() == 0 || left <= 0) break;
            pollfd p{writeFd_, POLLOUT, 0};
            if (poll(&p, 1, int(left)) < 0 && errno != EINTR) break;
        }
    }
    if (noDelayFd_ >= 0) {
        int zero = 0;
        setsockopt(noDelayFd_, IPPROTO_TCP, TCP_NODELAY, &zero, sizeof zero);
    }
    if (ttyFd_ >= 0) {
        tcsetattr(ttyFd_, TCSAFLUSH, &savedTermios_);
        UnregisterTerminalRestore(restoreSlot_);
    }
    int fds[2] = {readFd_, writeFd_};
    for (int i = 1; i >= 0; --i) {
        if (savedFlags_[i] < 0) continue;
        fcntl(fds[i], F_SETFL, savedFlags_[i]);
        UnregisterTerminalRestore(flagsSlot_[i]);
    }
    // The standard streams stay open for whatever the program still prints on its way out.
    if (readFd_ > 2) close(readFd_);
    if (writeFd_ != readFd_ && writeFd_ > 2) close(writeFd_);
}

bool FdLine::MakeRaw(int fd, bool modemLines, std::string& error) {
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        error = name_ + ": not a terminal: " + strerror(errno);
        return false;
    }
    savedTermios_ = t;
    t.c_iflag &=
        ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8 | CREAD;
    if (modemLines) t.c_cflag |= CLOCAL;  // DCD is read through the modem-control ioctl instead
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = name_ + ": cannot set raw mode: " + strerror(errno);
        return false;
    }
    ttyFd_ = fd;
    restoreSlot_ = RegisterTerminalRestore(fd, savedTermios_, nullptr, 0);
    if (modemLines) {
        int bits;
        modemLines_ = ioctl(fd, TIOCMGET, &bits) == 0;
        lastDcd_ = !modemLines_ || (bits & TIOCM_CD);
        lastDcdCheckNs_ = MonotonicNs();
    }
    return true;
}

void FdLine::StartTelnet() {
    QueueControl(telnet_.Start(options_.probeCharset));
    FlushNow();
}

int TakeCursorReport(std::string& bytes, size_t from) {
    for (size_t at = bytes.find("\x1b[", from); at != std::string::npos;
         at = bytes.find("\x1b[", at + 1)) {
        size_t i = at + 2;
        int numbers[2] = {0, 0};
        int which = 0;
        bool digits = false;
        for (; i < bytes.size() && i < at + 16; ++i) {
            char c = bytes[i];
            if (c >= '0' && c <= '9') {
                if (numbers[which] < 100000) numbers[which] = numbers[which] * 10 + (c - '0');
                digits = true;
            } else if (c == ';' && which == 0 && digits) {
                which = 1;
                digits = false;
            } else {
                break;
            }
        }
        if (i < bytes.size() && bytes[i] == 'R' && which == 1 && digits) {
            bytes.erase(at, i + 1 - at);
            return numbers[1];
        }
    }
    return -1;
}

bool FdLine::WaitAndPump(int64_t deadlineNs) {
    WriteOut();  // this wait polls for input only: try the output on every pass
    int64_t left = deadlineNs - MonotonicNs();
    if (!Up() || left <= 0) return false;
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, int((left + 999999) / 1000000));
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && (fds[1].revents & POLLIN)) {
        char junk[16];
        while (read(fds[1].fd, junk, sizeof junk) > 0) {}
    }
    lastEmptyReadNs_ = -1;
    Pump();
    return Up();
}

std::string FdLine::ProbeCharset(int telnetMs, int cursorMs) {
    charset_.SetUtf8(false);
    if (options_.telnet) {
        int64_t end = MonotonicNs() + int64_t(telnetMs) * 1000000;
        Pump();
        while (Telnet().Asking() && WaitAndPump(end)) {}
        CharsetHeard heard = Telnet().Charset();
        if (heard != CharsetHeard::Nothing) {
            charset_.SetUtf8(heard == CharsetHeard::Utf8);
            const auto& types = Telnet().TerminalTypes();
            return std::string("telnet: ") + (Utf8() ? "utf8" : "cp437") +
                   (types.empty() ? "" : " (terminal " + types.back() + ")");
        }
    }
    if (!Up()) return "no carrier: cp437";
    // CR, e-acute in UTF-8, where is the cursor?
    QueueControl("\r\xc3\xa9\x1b[6n");
    int64_t end = MonotonicNs() + int64_t(cursorMs) * 1000000;
    int column = -1;
    for (;;) {
        std::string pending = Unread();
        column = TakeCursorReport(pending);
        if (column >= 0) {
            SetUnread(pending);
            break;
        }
        if (!WaitAndPump(end)) break;
    }
    // An answer may still come, seconds late (a terminal in line mode sends it with the next
    // Enter): whenever it comes, it is not something the caller typed.
    dropCursorReports_ = true;
    // Spaces, not an erase sequence: a terminal that did not answer may not know one.
    QueueControl("\r      \r");
    FlushNow();
    charset_.SetUtf8(column == 2);
    if (column < 0) return "cursor: no answer: cp437";
    return "cursor: column " + std::to_string(column) + ": " + (Utf8() ? "utf8" : "cp437");
}

bool FdLine::ModemDcd() {
    if (!modemLines_) return true;
    // DCD has no fd event; it is read at most every few milliseconds, which the idle wait's
    // tick deadline covers when nothing else happens.
    int64_t now = MonotonicNs();
    if (now - lastDcdCheckNs_ >= 5000000) {
        lastDcdCheckNs_ = now;
        int bits;
        if (ioctl(ttyFd_, TIOCMGET, &bits) == 0) {
            lastDcd_ = (bits & TIOCM_CD) != 0;
        } else {
            lastDcd_ = false;  // the device went away (a USB adapter pulled out)
        }
    }
    return lastDcd_;
}

bool FdLine::Up() {
    if (carrier_ && HungUpBySignal()) DropCarrier();
    return carrier_;
}

void FdLine::DropCarrier() {
    NoteLineEvent();
    carrier_ = false;
    out_.clear();
    outHead_ = 0;
    writeBlocked_ = false;
}

bool FdLine::Carrier() {
    if (!Up()) return false;
    // A serial device keeps its fd after the modem lost the caller: DCD is the carrier. A lost
    // DCD is not final (the modem may answer again), so the fd stays as it is.
    return ModemDcd();
}

size_t FdLine::MaxEncoded() const {
    // UTF-8 has no 0xFF, so telnet doubles none of its bytes.
    if (Utf8()) return 3;
    return options_.telnet ? 2 : 1;
}

void FdLine::PushReceived(uint8_t b) {
    uint8_t kept;
    if (!fold_.Feed(b, kept)) return;
    // Room was checked before the read: every raw byte gives at most one received byte, plus a
    // '?' for a UTF-8 sequence broken off across the read.
    if (inSize_ == in_.size()) return;
    in_[(inHead_ + inSize_) % in_.size()] = kept;
    ++inSize_;
}

std::string FdLine::Unread() const {
    std::string bytes(inSize_, '\0');
    for (size_t i = 0; i < inSize_; ++i) bytes[i] = char(in_[(inHead_ + i) % in_.size()]);
    return bytes;
}

void FdLine::SetUnread(const std::string& bytes) {
    inHead_ = 0;
    inSize_ = std::min(bytes.size(), in_.size());
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(inSize_), in_.begin());
}

void FdLine::DropCursorReports(size_t kept) {
    // A report ending in the new bytes starts at most a report's length before them; the
    // unread bytes are copied out only when an ESC is there at all.
    size_t from = kept > MaxCursorReport ? kept - MaxCursorReport : 0;
    bool escape = false;
    for (size_t i = from; i < inSize_ && !escape; ++i)
        escape = in_[(inHead_ + i) % in_.size()] == 0x1b;
    if (!escape) return;
    std::string pending = Unread();
    bool dropped = false;
    while (TakeCursorReport(pending, from) >= 0) dropped = true;
    if (dropped) SetUnread(pending);
}

void FdLine::Take(const uint8_t* raw, size_t n) {
    const size_t kept = inSize_;
    TakeBytes(raw, n);
    if (dropCursorReports_) DropCursorReports(kept);
}

void FdLine::TakeBytes(const uint8_t* raw, size_t n) {
    answers_.clear();
    std::string_view data = layers_.Receive(raw, n, answers_);
    for (const std::string& answer : answers_) QueueControl(answer);
    for (char c : data) PushReceived(uint8_t(c));
}

void FdLine::Pump() {
    if (!Up()) return;
    uint8_t buf[4096];
    for (;;) {
        // Keep a few bytes in reserve for a UTF-8 sequence broken across reads (see PushReceived).
        size_t room = in_.size() - inSize_;
        if (room <= 4) return;  // full: the kernel keeps the rest until the door reads
        size_t want = std::min(sizeof buf, room - 4);
        ssize_t r = read(readFd_, buf, want);
        if (r > 0) {
            NoteLineEvent();
            Take(buf, size_t(r));
            if (size_t(r) < want) return;
            continue;
        }
        if (r == 0) {
            DropCarrier();  // EOF: the caller closed the connection
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            lastEmptyReadNs_ = MonotonicNs();
        } else {
            DropCarrier();  // reset, EIO from a pty
        }
        return;
    }
}

void FdLine::PumpSoon() {
    if (lastEmptyReadNs_ >= 0 && MonotonicNs() - lastEmptyReadNs_ < ReadRetryNs) return;
    Pump();
}

size_t FdLine::Available() {
    PumpSoon();
    return inSize_;
}

size_t FdLine::Read(uint8_t* buf, size_t max) {
    PumpSoon();
    size_t n = std::min(max, inSize_);
    for (size_t i = 0; i < n; ++i) buf[i] = in_[(inHead_ + i) % in_.size()];
    inHead_ = (inHead_ + n) % in_.size();
    inSize_ -= n;
    return n;
}

void FdLine::PurgeInput() {
    Pump();
    inHead_ = inSize_ = 0;
}

size_t FdLine::Pending() { return out_.size() - outHead_; }

size_t FdLine::WriteRoom() {
    if (!Up()) return OutputLimit;
    size_t used = Pending();
    return used >= OutputLimit ? 0 : (OutputLimit - used) / MaxEncoded();
}

void FdLine::QueueControl(const std::string& bytes) {
    // Protocol answers may go past the limit by a little (they are short and bounded by what the
    // peer sends); a peer that floods requests while not reading gets no more answers.
    if (bytes.empty() || Pending() + bytes.size() > OutputLimit + 4096) return;
    if (Pending() == 0) oldestQueuedNs_ = MonotonicNs();
    out_ += bytes;
}

size_t FdLine::Write(const uint8_t* buf, size_t n) {
    if (!Up()) return n;
    if (Pending() == 0) {
        out_.clear();
        outHead_ = 0;
        oldestQueuedNs_ = MonotonicNs();
    } else if (outHead_ > 0 && outHead_ >= out_.size() / 2) {
        out_.erase(0, outHead_);
        outHead_ = 0;
    }
    if (layers_.Transparent()) {
        size_t taken = std::min(n, OutputLimit - std::min(OutputLimit, Pending()));
        out_.append(reinterpret_cast<const char*>(buf), taken);
        return taken;
    }
    // Room for the most it can all become: in one go. Near the limit, byte by byte: a byte is
    // taken only when all it becomes fits.
    if (Pending() + n * MaxEncoded() <= OutputLimit) {
        layers_.Send(buf, n, out_);
        return n;
    }
    size_t taken = 0;
    for (; taken < n; ++taken) {
        encoded_.clear();
        layers_.Send(buf + taken, 1, encoded_);
        if (Pending() + encoded_.size() > OutputLimit) break;
        out_ += encoded_;
    }
    return taken;
}

void FdLine::Flush() {
    size_t pending = Pending();
    if (pending == 0 || writeBlocked_) return;
    if (pending >= FlushBatch || MonotonicNs() - oldestQueuedNs_ >= FlushDelayNs) FlushNow();
}

void FdLine::FlushNow() {
    // A peer that stopped reading: the next try is when poll() says there is room. Trying at
    // every interrupt point instead costs a system call each, and a door waiting for room
    // passes many of them.
    if (!writeBlocked_) WriteOut();
}

void FdLine::WriteOut() {
    while (Up() && Pending() > 0) {
        ssize_t w = write(writeFd_, out_.data() + outHead_, Pending());
        if (w > 0) {
            outHead_ += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeBlocked_ = true;
            break;
        }
        DropCarrier();  // EPIPE, a reset, EIO: the caller is gone
        return;
    }
    if (Pending() == 0) {
        out_.clear();
        outHead_ = 0;
        writeBlocked_ = false;
    } else {
        oldestQueuedNs_ = MonotonicNs();
    }
}

void FdLine::Purge() {
    out_.clear();
    outHead_ = 0;
    writeBlocked_ = false;
}

void FdLine::SetModemControl(bool dtr, bool rts) {
    if (!modemLines_) return;
    // DTR is raised on the device but never lowered: the emulated UART starts with its outputs
    // low and a door puts back at exit whatever it found at start, and a real modem would hang
    // up the caller who is about to go back to the BBS. Ending the call is the BBS's business
    // (or closing the device). RTS, the flow-control line, follows the door both ways.
    int set = 0, clear = 0;
    if (dtr) set |= TIOCM_DTR;
    (rts ? set : clear) |= TIOCM_RTS;
    if (set) ioctl(ttyFd_, TIOCMBIS, &set);
    if (clear) ioctl(ttyFd_, TIOCMBIC, &clear);
}

bool FdLine::Ring() {
    if (!modemLines_) return false;
    int bits;
    return ioctl(ttyFd_, TIOCMGET, &bits) == 0 && (bits & TIOCM_RI);
}

void FdLine::SendBreak(bool on) {
    if (ttyFd_ >= 0) ioctl(ttyFd_, on ? TIOCSBRK : TIOCCBRK);
}

int FdLine::PollFd() { return readFd_; }

void FdLine::AddPollFds(std::vector<pollfd>& fds) {
    if (!Up()) return;
    // Asking for nothing still hears POLLHUP and POLLERR; POLLIN only while there is room, or a
    // caller who typed ahead would wake the wait on every pass.
    short ev = POLLRDHUP;
    if (in_.size() - inSize_ > 4) ev |= POLLIN;
    if (writeFd_ == readFd_) {
        if (Pending() > 0) ev |= POLLOUT;
        fds.push_back({readFd_, ev, 0});
    } else {
        fds.push_back({readFd_, ev, 0});
        if (Pending() > 0) fds.push_back({writeFd_, POLLOUT, 0});
    }
}

void FdLine::OnReady(const pollfd& p) {
    if (p.revents & POLLNVAL) {
        DropCarrier();  // somebody closed our descriptor: nothing more will come of it
        return;
    }
    if (p.fd == readFd_ && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) {
        Pump();
        // A hang-up with the receive buffer full: the bytes still in the kernel cannot be taken,
        // and the carrier must not wait for the door to read its way to them.
        if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) {
            if (Up() && in_.size() - inSize_ <= 4) DropCarrier();
        }
    }
    if (p.revents & (POLLOUT | POLLERR | POLLHUP)) {
        writeBlocked_ = false;
        if (p.revents & POLLOUT) WriteOut();
    }
    if (p.fd == writeFd_ && p.fd != readFd_ && (p.revents & (POLLERR | POLLHUP))) DropCarrier();
}

void FdLine::OnQuiet(const pollfd& p) {
    // No read() after a poll time-out: the kernel had nothing for us a moment ago.
    if (p.fd == readFd_ && (p.events & POLLIN)) lastEmptyReadNs_ = MonotonicNs();
}

}  // namespace host
