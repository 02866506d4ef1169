// Throughput of the local ANSI emulator: a typical door screen (clear, cursor moves, colour
// changes, text lines, a boxed menu) fed byte by byte through LocalPutChar, against a plain
// memcpy of the same bytes as the upper limit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/runtime/console.h"
#include "support/localscreen.h"

namespace {

std::string TypicalScreen() {
    std::string s = "\x1b[0m\x1b[2J\x1b[H";
    s += "\x1b[1;33;44m  Sploshner's Performance  \x1b[0m\r\n\r\n";
    const char* colours[] = {"\x1b[0;32m", "\x1b[1;36m", "\x1b[0;37m", "\x1b[1;35m"};
    for (int i = 0; i < 16; ++i) {
        s += colours[i % 4];
        s += "The comedian steps up to the microphone and the crowd goes quiet, line ";
        s += std::to_string(i);
        s += "\r\n";
    }
    for (int row = 5; row < 12; ++row) {
        s += "\x1b[" + std::to_string(row) + ";50H\x1b[1;37;41m";
        s += std::string(20, char(0xB0));
        s += "\x1b[0m";
    }
    s += "\x1b[22;1H\x1b[K\x1b[1;32m(\x1b[0mB\x1b[1;32m)\x1b[0muy a ticket  ";
    s += "\x1b[1;32m(\x1b[0mL\x1b[1;32m)\x1b[0meave\x1b[s\x1b[6n\x1b[u\x1b[0J";
    return s;
}

void Boot() {
    static bool booted = false;
    if (booted) return;
    host::Settings s;
    s.clock.mode = host::ClockMode::Virtual;
    s.sysopScreen = host::SysopScreen::Headless;
    std::string error;
    if (!pc::Boot(s, error)) std::abort();
    rt::StartConsole();
    support::ResetLocalEmulator();
    support::clearScreenHook = rt::ClrScr;
    rt::Window(1, 1, 80, 24);
    booted = true;
}

// Argument 1: direct video; 0: through the BIOS video services (the door's default).
void BM_LocalPutChar(benchmark::State& state) {
    Boot();
    rt::directVideo = state.range(0) != 0;
    const std::string screen = TypicalScreen();
    for (auto _ : state) {
        for (char c : screen) support::LocalPutChar(c);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(screen.size()));
}
BENCHMARK(BM_LocalPutChar)->Arg(1)->Arg(0);

void BM_MemcpyLimit(benchmark::State& state) {
    const std::string screen = TypicalScreen();
    std::vector<char> out(screen.size());
    for (auto _ : state) {
        std::memcpy(out.data(), screen.data(), screen.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(screen.size()));
}
BENCHMARK(BM_MemcpyLimit);

}  // namespace

BENCHMARK_MAIN();
