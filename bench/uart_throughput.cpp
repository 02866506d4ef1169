// Bytes per second from the port bus through a UART model and a socket line to a reader, as a
// polled driver sends (wait for THR empty, write THR) and as an interrupt-driven one does
// (a FIFO's worth per THR-empty interrupt), against writing the same bytes to the socket.
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/socket_reader.h"
#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/machine/cpu.h"
#include "platform/machine/uart.h"

namespace {

using bench::Reader;

constexpr uint16_t Base = 0x3F8;

// Boots a machine with COM1 on fd:N (the door end of the socket pair).
bool BootOn(int fd, benchmark::State& state) {
    host::Settings s;
    s.sysopScreen = host::SysopScreen::Headless;
    s.com[0].line = "fd:" + std::to_string(fd);
    std::string error;
    if (!pc::Boot(s, error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    pc::OutPort(Base + pc::UartFcr, 0x07);  // FIFO on, both cleared
    return true;
}

void RawSocket(benchmark::State& state) {
    Reader reader;
    std::vector<char> data(size_t(state.range(0)), 'x');
    for (auto _ : state) bench::WriteAll(reader.door, data.data(), data.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(RawSocket)->Arg(1)->Arg(4096);

// A polled sender: one byte, one LSR wait.
void UartPolled(benchmark::State& state) {
    Reader reader;
    if (!BootOn(dup(reader.door), state)) return;
    const int n = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            while (!(pc::InPort(Base + pc::UartLsr) & pc::LsrThre)) {}
            pc::OutPort(Base + pc::UartThr, 'x');
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
    pc::Shutdown();
}
BENCHMARK(UartPolled)->Arg(4096);

// An interrupt-driven sender: the THR-empty handler refills the 16-byte FIFO.
int toSend = 0;
void ThreHandler(pc::Registers&) {
    for (;;) {
        uint8_t iir = pc::InPort(Base + pc::UartIir);
        if (iir & 0x01) break;
        if ((iir & 0x06) == 0x02) {
            int k = 0;
            for (; k < 16 && toSend > 0; ++k, --toSend) pc::OutPort(Base + pc::UartThr, 'y');
            if (toSend == 0) pc::OutPort(Base + pc::UartIer, 0);
        }
    }
    pc::OutPort(0x20, 0x20);
}

void UartInterruptDriven(benchmark::State& state) {
    Reader reader;
    if (!BootOn(dup(reader.door), state)) return;
    pc::SetIntVec(0x0C, ThreHandler);
    pc::OutPort(Base + pc::UartMcr, pc::McrDtr | pc::McrRts | pc::McrOut2);
    pc::OutPort(0x21, uint8_t(pc::InPort(0x21) & ~0x10));
    const int n = int(state.range(0));
    for (auto _ : state) {
        toSend = n;
        pc::OutPort(Base + pc::UartIer, pc::IerThre);  // 0 -> 1 with THR empty: the first interrupt
        while (toSend > 0) pc::IdleWait(0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
    pc::Shutdown();
}
BENCHMARK(UartInterruptDriven)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
