// Bytes per second from the door through a caller line to a socket reader, against writing the
// same bytes to the socket directly. The door's UART writes one byte at a time with an interrupt
// point (and so a Flush) after each; the line must batch those into few system calls.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/socket_reader.h"
#include "platform/host/line.h"
#include "platform/host/wait.h"

namespace {

using bench::Reader;

void RawSocketWrite(benchmark::State& state) {
    Reader reader;
    const size_t chunk = size_t(state.range(0));
    std::vector<char> data(chunk, 'x');
    for (auto _ : state) bench::WriteAll(reader.door, data.data(), chunk);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
}
BENCHMARK(RawSocketWrite)->Arg(1)->Arg(4096);

// range(0): bytes per Write call (1 = as the UART model writes); range(1): 0 raw, 1 telnet, 2 utf8
void LineWrite(benchmark::State& state) {
    Reader reader;
    const size_t chunk = size_t(state.range(0));
    const char* options[] = {"", ",telnet", ",utf8"};
    std::string error;
    auto line =
        host::OpenLine("fd:" + std::to_string(dup(reader.door)) + options[state.range(1)], error);
    if (!line) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<uint8_t> data(chunk);
    for (size_t i = 0; i < chunk; ++i)
        data[i] = uint8_t(0x20 + i % 200);  // box drawing and 0xFF too
    for (auto _ : state) {
        size_t off = 0;
        while (off < chunk) {
            size_t took = line->Write(data.data() + off, chunk - off);
            off += took;
            line->Flush();  // the interrupt point after the port write
            if (took == 0)
                host::WaitForInput(1000000);  // queue full: the idle wait until it drains
        }
    }
    host::WaitForInput(0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
    line.reset();
}
BENCHMARK(LineWrite)->Args({1, 0})->Args({4096, 0})->Args({1, 1})->Args({1, 2});

// What an interrupt point costs a line with nothing arriving: the UART model asks for input and
// hands over output at every port access.
void IdleLinePoll(benchmark::State& state) {
    Reader reader;
    std::string error;
    auto line = host::OpenLine("fd:" + std::to_string(dup(reader.door)), error);
    for (auto _ : state) {
        benchmark::DoNotOptimize(line->Available());
        benchmark::DoNotOptimize(line->Carrier());
        line->Flush();
    }
}
BENCHMARK(IdleLinePoll);

}  // namespace

BENCHMARK_MAIN();
