// Print throughput for a typical coloured screen: every byte passes the text filter, the
// control-code interpreter, the colour cache, the local ANSI emulator and the status-line
// refresh, then the UART driver's transmit ring and the UART to the caller's line. The limit
// beside it writes the same caller bytes to the line directly.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/drivers.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "platform/boot/boot.h"
#include "platform/host/memory_line.h"
#include "platform/host/settings.h"
#include "platform/machine/cpu.h"
#include "port/port.h"
#include "support/doorsupport.h"
#include "tests/start/inprocess.h"

namespace {

namespace fs = std::filesystem;

const std::string P = "\x10";

// A menu screen as the adventure draws them: clear, a heading, coloured lines with cursor codes.
std::vector<std::string> TypicalScreen() {
    std::vector<std::string> lines;
    lines.push_back(P + "W" + P + "C1E" + P + "X20 Sploshner's Comedy Club " + P + "C07");
    for (int i = 0; i < 18; ++i)
        lines.push_back(P + "C07  (" + P + "C0F" + char('A' + i) + P + "C07) " + P +
                        "C0BIngredient number " + std::to_string(i + 1) + P + "C07 costs " + P +
                        "C0E" + std::to_string(i * 7) + P + "C07 gold and tastes " + P +
                        "C0Dof something");
    lines.push_back(P + "C0APick three, or " + P + "C0FQ" + P + "C0A to leave: " + P + "C07");
    return lines;
}

class Door {
public:
    Door() {
        dir_ = fs::temp_directory_path() / ("doorbench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        try {
            inproc::BootMachine(inproc::HeadlessSettings(dir_, "bench"));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(1);
        }
        inproc::StartDoorUnits();
        door::session.comPort = 1;
        door::session.deviceKind = 1;
        door::session.bannerEnabled = false;
        door::session.maxTimeOn = 1440;
        door::session.minutesLeft = 1440;
        door::SetLocal(false);
        door::OpenPort();
        line_ = host::FindMemoryLine("bench");
        Drain();
        line_->TakeSent();
    }
    ~Door() {
        inproc::HaltRun();
        inproc::ShutdownMachine();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs interrupt points until the transmit ring is empty and the line has sent its queue
    // (which it does at its next look or the idle wait; here, as soon as the ring is empty).
    void Drain() {
        for (int n = 0; n < 1000000; ++n) {
            if (door::doorPort->outCount == 0) {
                line_->Flush();
                if (line_->Pending() == 0) break;
            }
            pc::InterruptPoint();
        }
    }
    host::MemoryLine& Line() { return *line_; }

private:
    fs::path dir_;
    host::MemoryLine* line_ = nullptr;
};

Door& TheDoor() {
    static Door door;
    return door;
}

// Nanoseconds one write of the bytes to the line takes, over enough writes to time.
double RawWriteNs(host::MemoryLine& line, const std::string& bytes) {
    constexpr int Writes = 2000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Writes; ++i) {
        line.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        line.Flush();
        benchmark::DoNotOptimize(line.TakeSent());
    }
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / Writes;
}

void BM_PrintColouredScreen(benchmark::State& state) {
    Door& d = TheDoor();
    const std::vector<std::string> screen = TypicalScreen();
    size_t bytes = 0;
    std::string sent;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const std::string& line : screen) door::PrintLine(line);
        d.Drain();
        sent = d.Line().TakeSent();
        bytes += sent.size();
    }
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(int64_t(bytes));
    // The same screen's bytes written straight to the line, timed in the same run: how many
    // times the door's whole path costs what the line itself does.
    if (state.iterations() > 0 && !sent.empty())
        state.counters["x_raw"] =
            took.count() / double(state.iterations()) / RawWriteNs(d.Line(), sent);
}
BENCHMARK(BM_PrintColouredScreen);

void BM_LineDirect(benchmark::State& state) {
    Door& d = TheDoor();
    // The exact bytes the caller receives for the screen above.
    for (const std::string& line : TypicalScreen()) door::PrintLine(line);
    d.Drain();
    const std::string received = d.Line().TakeSent();
    size_t bytes = 0;
    for (auto _ : state) {
        d.Line().Write(reinterpret_cast<const uint8_t*>(received.data()), received.size());
        d.Line().Flush();
        bytes += d.Line().TakeSent().size();
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_LineDirect);

// The same screen on the local screen only: the share of the cost that is not the port.
void BM_PrintLocalOnly(benchmark::State& state) {
    Door& d = TheDoor();
    const std::vector<std::string> screen = TypicalScreen();
    door::session.outputTarget = door::TargetLocal;
    for (auto _ : state)
        for (const std::string& line : screen) door::PrintLine(line);
    door::session.outputTarget = door::TargetBoth;
    d.Line().TakeSent();
}
BENCHMARK(BM_PrintLocalOnly);

}  // namespace

BENCHMARK_MAIN();
