#include "platform/sysop/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/cp437.h"
#include "platform/host/fd_line.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/sysop/console_server.h"

namespace sysop {

// The host side this unit drives.
using host::AppendUtf8;
using host::Controls;
using host::CurrentSettings;
using host::Line;
using host::LocalStamp;
using host::MonotonicNs;
using host::RealTimeSeconds;

namespace {

void AppendJsonString(std::string& out, const std::string& utf8) {
    out += '"';
    for (char ch : utf8) {
        uint8_t b = uint8_t(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Output leaves the UART a FIFO load at a time; bytes are gathered for this long (machine
// clock) into one event, so a file holds a line per burst rather than per byte.
constexpr int64_t BatchNs = 5000000;
constexpr size_t BatchBytes = 4096;

struct Recorder;

// The machine's event source that ends the recorders' bursts. It and its list are never
// destroyed: a line (and its recorder) held in a static may go after the machine's own statics
// when the process exits.
struct RecordingPump : pc::EventSource {
    std::vector<Recorder*> recorders;
    void Poll() override;
    int64_t NextEventNs() override;
    // Only a batch's end needs a look; bytes recorded start a batch inside the line's own calls.
    int64_t NextPollNs() override { return NextEventNs(); }
};
RecordingPump& Pump() {
    static RecordingPump* pump = new RecordingPump;
    return *pump;
}

struct Recorder {
    std::string dir;
    int64_t startNs = MonotonicNs();
    int64_t startTime = RealTimeSeconds();
    int fd = -1;
    bool failed = false;
    std::string batch;
    int64_t batchHostNs = 0, batchMachineNs = 0;

    Recorder() {
        Pump().recorders.push_back(this);
        pc::AddEventSource(&Pump());
    }
    ~Recorder() {
        auto& list = Pump().recorders;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        Emit();
        if (fd >= 0) close(fd);
    }

    void Poll() {
        if (!batch.empty() && pc::ClockNowNs() - batchMachineNs >= BatchNs) Emit();
    }
    // The idle wait must not sleep on a batch: a node killed during the wait keeps it.
    int64_t NextEventNs() const { return batch.empty() ? -1 : batchMachineNs + BatchNs; }

    bool Open() {
        const std::string stamp = LocalStamp(startTime, "%Y%m%d-%H%M%S");
        int node = CurrentNodeNumber();
        std::string base = dir + "/node" + std::to_string(node) + "-" + stamp;
        std::string name = base + ".cast";
        for (int n = 2; (fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC,
                                   0640)) < 0 &&
                        errno == EEXIST && n < 100;
             ++n)
            name =
                base + "-" + std::to_string(n) + ".cast";  // two sessions of one node in one second
        if (fd < 0) {
            failed = true;
            TellSysop("recording: cannot make " + name + ": " + strerror(errno));
            return false;
        }
        return Put(CastHeader(startTime, "node " + std::to_string(node)) + "\n", name);
    }

    bool Put(const std::string& line, const std::string& name = "the recording") {
        // One write per event: a killed node leaves whole lines only.
        if (write(fd, line.data(), line.size()) == ssize_t(line.size())) return true;
        TellSysop("recording stopped: " + name + ": " + (errno ? strerror(errno) : "short write"));
        close(fd);
        fd = -1;
        failed = true;
        return false;
    }

    void Record(const uint8_t* bytes, size_t n) {
        if (n == 0 || failed) return;
        if (batch.empty()) {
            batchHostNs = MonotonicNs();
            batchMachineNs = pc::ClockNowNs();
        }
        batch.append(reinterpret_cast<const char*>(bytes), n);
        if (batch.size() >= BatchBytes) Emit();
    }

    void Emit() {
        if (batch.empty() || failed) return;
        std::string bytes;
        bytes.swap(batch);
        if (fd < 0 && !Open()) return;
        Put(CastEvent(double(batchHostNs - startNs) / 1e9,
                      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) +
            "\n");
    }
};

void RecordingPump::Poll() {
    for (Recorder* r : recorders) r->Poll();
}

int64_t RecordingPump::NextEventNs() {
    int64_t next = -1;
    for (Recorder* r : recorders) {
        int64_t t = r->NextEventNs();
        if (t >= 0 && (next < 0 || t < next)) next = t;
    }
    return next;
}

struct TappedLine : Line {
    std::unique_ptr<Line> line;
    std::unique_ptr<Recorder> recorder;

    size_t Read(uint8_t* buf, size_t max) override {
        size_t n = line->Read(buf, max);
        if (n) NoteCallerInput();
        return n;
    }
    size_t Available() override { return line->Available(); }
    size_t Write(const uint8_t* buf, size_t n) override {
        size_t taken = line->Write(buf, n);
        if (recorder && line->Carrier()) recorder->Record(buf, taken);
        return taken;
    }
    size_t WriteRoom() override { return line->WriteRoom(); }
    size_t Pending() override { return line->Pending(); }
    void Flush() override { line->Flush(); }
    void Purge() override { line->Purge(); }
    void PurgeInput() override { line->PurgeInput(); }
    bool Carrier() override { return line->Carrier(); }
    void SetModemControl(bool dtr, bool rts) override { line->SetModemControl(dtr, rts); }
    bool Ring() override { return line->Ring(); }
    void SendBreak(bool on) override { line->SendBreak(on); }
    int PollFd() override { return line->PollFd(); }
    bool WantsWrite() override { return line->WantsWrite(); }
    std::string Describe() override { return line->Describe(); }
};

}  // namespace

std::string CastHeader(int64_t unixTime, const std::string& title) {
    std::string out = "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": " +
                      std::to_string(unixTime) + ", \"env\": {\"TERM\": \"ansi\"}, \"title\": ";
    AppendJsonString(out, title);
    return out + "}";
}

std::string CastEvent(double seconds, const uint8_t* cp437, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) AppendUtf8(text, cp437[i], Controls::Pass);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%.6f, \"o\", ", seconds);
    std::string out = stamp;
    AppendJsonString(out, text);
    return out + "]";
}

std::unique_ptr<Line> TapCallerLine(std::unique_ptr<Line> line) {
    const std::string& dir = CurrentSettings().recordDir;
    if (!line || (dir.empty() && !ConsoleServerArmed())) return line;
    auto tap = std::make_unique<TappedLine>();
    tap->line = std::move(line);
    if (!dir.empty()) {
        tap->recorder = std::make_unique<Recorder>();
        tap->recorder->dir = dir;
    }
    return tap;
}

}  // namespace sysop
