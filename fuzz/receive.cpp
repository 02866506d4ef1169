// The receive path of every device kind: bytes the caller sends on COM1's memory line go
// through the emulated UART (and, for the FOSSIL and Digiboard kinds, the resident driver's
// buffered port) into the driver set, and come back out of the comm routines: timed character
// and string reads, peeks, counts and the string test, in an order the fuzzer picks, with the
// caller sending in pieces between them and the clock moving on. The reader keeps up (never
// more than half a ring outstanding), so every byte must come out once, in order: what was
// read is always a prefix of what was sent, a peek shows the next byte, the count never
// exceeds what is outstanding, and at the end a drain returns the rest.
//
// The first byte picks the device kind, whether the line is paced at the port's rate, and
// whether the port's hardware flow control is on.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "comm/drivers.h"
#include "comm/routines.h"
#include "fuzz/machine.h"
#include "platform/host/memory_line.h"
#include "platform/host/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "port/port.h"

namespace {

using fuzz::Check;

constexpr uint16_t RingSize = 4096;
constexpr size_t MostOutstanding = RingSize / 2;
constexpr uint16_t Timeout = 12923;

struct Machine {
    comm::DeviceKind kind = 0;
    bool paced = false;
    bool flow = false;
    comm::CommPort* port = nullptr;
} machine;

void Boot(comm::DeviceKind kind, bool paced, bool flow) {
    fuzz::BootMachine({}, false, [&](host::Settings& s) {
        s.com[0].paced = paced;
        s.driver = kind == comm::DeviceFossil   ? host::Driver::Fossil
                   : kind == comm::DeviceDigi14 ? host::Driver::Digiboard
                                                : host::Driver::None;
        s.driverPorts = 0x0001;
        s.driverRxSize = RingSize;
        s.driverTxSize = RingSize;
    });
    fuzz::CallerLine().SetFoldEnter(false);  // the bytes exactly as sent
    comm::InitPortInterface();
    comm::StartCommDrivers();
    comm::UseDriver(kind);
    machine = {kind, paced, flow, nullptr};
    comm::portOps.OpenAsIs(machine.port, 0, RingSize, RingSize);
    Check(comm::asyncStatus == 0 && machine.port != nullptr);
    comm::portOps.SetModemLines(machine.port, true, true);
    if (flow) comm::portOps.SetHardwareFlow(machine.port, true, RingSize * 3 / 4, RingSize / 4, 0);
    comm::asyncStatus = 0;
}

// Reads are either a byte or a time-out (or, for a string read with no length, 255 characters
// without its end); nothing else may go wrong on a line that keeps up.
bool ReadOk(bool tooLongAllowed = false) {
    const uint16_t status = comm::asyncStatus;
    comm::asyncStatus = 0;
    Check(status == 0 || status == Timeout || (tooLongAllowed && status == comm::AsyncTooLong));
    return status == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const comm::DeviceKind kind = comm::DeviceKind(1 + data[0] % 4);
    const bool paced = data[0] & 4, flow = data[0] & 8;
    if (kind != machine.kind || paced != machine.paced || flow != machine.flow)
        Boot(kind, paced, flow);
    comm::CommPort* port = machine.port;
    host::MemoryLine& line = fuzz::CallerLine();
    FuzzedDataProvider fdp(data + 1, size - 1);

    std::string sent, got;
    auto outstanding = [&] { return sent.size() - got.size(); };
    while (fdp.remaining_bytes() > 0) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: {
                std::string bytes = fdp.ConsumeRandomLengthString(64);
                if (outstanding() + bytes.size() > MostOutstanding) break;
                sent += bytes;
                line.PushFromCaller(bytes);
                break;
            }
            case 1: {
                uint8_t c = 0;
                comm::ReadCharTimed(port, c, fdp.ConsumeIntegralInRange<uint16_t>(0, 3));
                if (ReadOk()) got += char(c);
                break;
            }
            case 2: {
                const uint8_t max = fdp.ConsumeIntegral<uint8_t>();
                const uint8_t end = fdp.ConsumeIntegral<uint8_t>();
                rt::String s;
                comm::ReadStringTimed(port, s, max, comm::CharSetOf({end}),
                                      fdp.ConsumeIntegralInRange<uint16_t>(0, 3));
                const uint16_t status = comm::asyncStatus;
                ReadOk(max == 0);
                if (status == comm::AsyncTooLong) Check(s.size() == 255);  // all of them kept
                got += s.str();
                // The string stops at its terminator or its length, whichever comes first.
                Check(s.size() <= (max ? max : 255u));
                const size_t endAt = s.view().find(char(end));
                Check(endAt == std::string_view::npos || endAt == s.size() - 1);
                break;
            }
            case 3:
                // The BIOS kind has no ring to count and always answers 1.
                if (kind != comm::DeviceInt14) Check(comm::InputCount(port) <= outstanding());
                ReadOk();
                break;
            case 4:
                if (comm::portOps.CharAvailable(port)) {
                    Check(outstanding() > 0);
                    if (kind != comm::DeviceInt14) {  // the BIOS kind has no look-ahead to peek at
                        uint8_t peeked = 0;
                        comm::portOps.PeekChar(port, peeked, 1);
                        Check(comm::asyncStatus == 0 && char(peeked) == sent[got.size()]);
                    }
                    uint8_t c = 0;
                    comm::portOps.ReadChar(port, c);
                    if (ReadOk()) got += char(c);
                }
                comm::asyncStatus = 0;
                break;
            case 5: {
                // The BIOS kind has no ring: on a paced line, a reader that waits without
                // polling lets the UART overrun as the real chip would, so it does not wait.
                const int64_t ns = fdp.ConsumeIntegralInRange<int64_t>(0, 20000000);
                if (!(kind == comm::DeviceInt14 && paced)) pc::IdleWait(pc::ClockNowNs() + ns);
                break;
            }
            case 6:
                for (int i = fdp.ConsumeIntegralInRange<int>(1, 64); i > 0; --i)
                    pc::InterruptPoint();
                break;
        }
        Check(sent.compare(0, got.size(), got) == 0);
    }

    // The rest, however slowly it arrives.
    for (int quiet = 0; quiet < 3 && got.size() < sent.size();) {
        uint8_t c = 0;
        comm::ReadCharTimed(port, c, 18);
        if (ReadOk()) {
            got += char(c);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    Check(got == sent);
    Check(port->lostCount == 0);
    return 0;
}
