// Characters per second through WriteChar and ReadChar on each device kind, with the caller on
// a socket, against the platform's raw line backend on the same kind of socket as the limit.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "comm/drivers.h"
#include "platform/boot/boot.h"
#include "platform/host/line.h"
#include "platform/host/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/exit.h"

namespace {

// Each benchmark moves 1024-byte chunks between a port or line and the non-blocking peer end of a
// socket pair, all on one thread. Rig boots the machine, opens the port and takes both down again.
// Since nothing runs in the background, the loops must themselves alternate between letting the
// machine run and emptying or filling the peer. An iteration ends only when its whole chunk has
// crossed, so the next starts with nothing in flight.
constexpr int Chunk = 1024;

// Returns the machine's end and stores the caller's end in peer. On failure it returns -1 and
// leaves peer untouched. Only peer is made non-blocking.
int SocketPair(int& peer) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    peer = sv[0];
    fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
    return sv[1];
}

void Breathe() { pc::IdleWait(pc::ClockNowNs() + 100000); }

// A booted machine with COM1 on a socket and the port opened as the door opens it.
struct Rig {
    int peer = -1;
    comm::CommPort* port = nullptr;
    bool ok = false;

    // An early return leaves ok false, so callers must test ok before using port.
    explicit Rig(comm::DeviceKind kind) {
        host::Settings s;
        s.clock.mode = host::ClockMode::Virtual;
        // Noon: 12 * 3600 * 1000000000 is 43,200,000,000,000 ns, too large for 32 bits, hence the
        // LL.
        s.clock.startNsOfDay = 12LL * 3600 * 1000000000;
        s.sysopScreen = host::SysopScreen::Headless;
        s.drives['C'] = "/tmp";
        int fd = SocketPair(peer);
        if (fd < 0) return;
        s.com[0].line = "fd:" + std::to_string(fd);
        s.driverPorts = 0x0001;
        // Uart and Int14 keep the default driver setting.
        if (kind == comm::DeviceFossil) s.driver = host::Driver::Fossil;
        if (kind == comm::DeviceDigi14) s.driver = host::Driver::Digiboard;
        std::string error;
        if (!pc::Boot(s, error)) return;
        // Cleared after booting, so the destructor runs only exit procedures installed from here
        // on.
        rt::exitProc = nullptr;
        comm::InitPortInterface();
        comm::StartCommDrivers();
        comm::UseDriver(kind);
        comm::portOps.OpenAsIs(port, 0, 4096, 4096);
        if (comm::asyncStatus != 0) return;
        comm::portOps.SetModemLines(port, true, true);
        ok = true;
    }
    // The loop ends when exitProc reads null, so each procedure must replace the pointer itself.
    // They run before Shutdown, while the machine is still up.
    ~Rig() {
        while (rt::ExitProc proc = rt::exitProc) proc();
        pc::Shutdown();
        if (peer >= 0) close(peer);
    }
    // Relies on the non-blocking peer: an empty socket makes read return -1 and ends the loop,
    // where a blocking one would hang.
    size_t Drain() {
        char buf[8192];
        size_t total = 0;
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0) total += size_t(n);
        return total;
    }
};

void WriteChars(benchmark::State& state, comm::DeviceKind kind) {
    Rig rig(kind);
    if (!rig.ok) {
        state.SkipWithError("machine or port did not come up");
        return;
    }
    for (auto _ : state) {
        size_t received = 0;
        for (int i = 0; i < Chunk; ++i) {
            // When the port takes no more, the machine gets time to send and the peer is emptied
            // to make room.
            while (!comm::portOps.CanSend(rig.port)) {
                Breathe();
                received += rig.Drain();
            }
            comm::portOps.WriteChar(rig.port, uint8_t('a' + i % 26));
        }
        // Waits for the rest, so the timing covers delivery and not just queueing.
        while (received < size_t(Chunk)) {
            Breathe();
            received += rig.Drain();
        }
    }
    state.SetItemsProcessed(state.iterations() * Chunk);
}

void ReadChars(benchmark::State& state, comm::DeviceKind kind) {
    Rig rig(kind);
    if (!rig.ok) {
        state.SkipWithError("machine or port did not come up");
        return;
    }
    std::string block(Chunk, 'r');
    for (auto _ : state) {
        if (write(rig.peer, block.data(), block.size()) != ssize_t(block.size())) {
            state.SkipWithError("peer write failed");
            return;
        }
        int got = 0;
        uint8_t c;
        while (got < Chunk) {
            // Waiting only when nothing is available keeps the idle wait out of the per-character
            // cost.
            if (comm::portOps.CharAvailable(rig.port)) {
                comm::portOps.ReadChar(rig.port, c);
                ++got;
            } else {
                Breathe();
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * Chunk);
}

// The limit: the same socket through the line backend alone, no machine in between.
void RawLine(benchmark::State& state, bool writing) {
    int peer = -1;
    int fd = SocketPair(peer);
    std::string error;
    std::unique_ptr<host::Line> line = host::OpenLine("fd:" + std::to_string(fd), error);
    if (!line) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string block(Chunk, 'w');
    char buf[8192];
    uint8_t in[Chunk];
    for (auto _ : state) {
        if (writing) {
            size_t received = 0;
            // The index advances by what Write accepted; 0 means flush and retry the same byte.
            for (int i = 0; i < Chunk;) {
                size_t n = line->Write(reinterpret_cast<const uint8_t*>(block.data()) + i, 1);
                i += int(n);
                if (n == 0) line->Flush();
            }
            while (received < size_t(Chunk)) {
                line->Flush();
                ssize_t n = read(peer, buf, sizeof buf);
                // An empty peer gives -1, which must not be added to the unsigned total.
                if (n > 0) received += size_t(n);
            }
        } else {
            if (write(peer, block.data(), block.size()) != ssize_t(block.size())) break;
            int got = 0;
            while (got < Chunk) got += int(line->Read(in, 1));
        }
    }
    state.SetItemsProcessed(state.iterations() * Chunk);
    line.reset();
    close(peer);
}

}  // namespace

BENCHMARK_CAPTURE(WriteChars, Uart, comm::DeviceUart);
BENCHMARK_CAPTURE(WriteChars, Fossil, comm::DeviceFossil);
BENCHMARK_CAPTURE(WriteChars, Int14, comm::DeviceInt14);
BENCHMARK_CAPTURE(WriteChars, Digi14, comm::DeviceDigi14);
BENCHMARK_CAPTURE(ReadChars, Uart, comm::DeviceUart);
BENCHMARK_CAPTURE(ReadChars, Fossil, comm::DeviceFossil);
BENCHMARK_CAPTURE(ReadChars, Int14, comm::DeviceInt14);
BENCHMARK_CAPTURE(ReadChars, Digi14, comm::DeviceDigi14);
// The flag picks the direction: true times line to peer, false peer to line.
BENCHMARK_CAPTURE(RawLine, Write, true);
BENCHMARK_CAPTURE(RawLine, Read, false);

BENCHMARK_MAIN();
