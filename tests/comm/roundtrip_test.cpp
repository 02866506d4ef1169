// One caller on a real socket per device kind: the port is opened the way the door opens it,
// a line typed by the caller is read, a screen goes back, the caller hangs up, and the close
// leaves the port as it was found.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "comm/drivers.h"
#include "tests/comm/comm_machine.h"

using namespace comm;

namespace {

struct KindCase {
    DeviceKind kind;
    host::Driver driver;
    int32_t lockedBaud;  // what GetLine finds on the line
};

class CommRoundTrip : public commtest::CommMachine, public ::testing::WithParamInterface<KindCase> {
protected:
    int client = -1;
    CommPort* port = nullptr;
    UartState doorState;

    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client = sv[0];
        fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
        settings.com[0].line = "fd:" + std::to_string(sv[1]);
        settings.com[0].uart = host::UartKind::U16550A;
        settings.com[0].baud = 38400;  // the rate LeaveLineAsTheBbsDoes programs
        settings.driver = GetParam().driver;
        settings.driverPorts = 0x0001;
    }
    void TearDown() override {
        if (client >= 0) close(client);
        CommMachine::TearDown();
    }

    // The registers the BBS left on COM1: 38400 bps 8N1, DTR and RTS up, no interrupts.
    static void LeaveLineAsTheBbsDoes() {
        pc::OutPort(0x3FB, 0x80);
        pc::OutPort(0x3F8, 3);
        pc::OutPort(0x3F9, 0);
        pc::OutPort(0x3FB, 0x03);
        pc::OutPort(0x3FC, 0x03);
        pc::OutPort(0x3F9, 0x00);
    }
    static UartState Snapshot() {
        UartState s;
        s.ier = pc::InPort(0x3F9);
        s.mcr = pc::InPort(0x3FC);
        s.lcr = pc::InPort(0x3FB);
        pc::OutPort(0x3FB, uint8_t(s.lcr | 0x80));
        s.dll = pc::InPort(0x3F8);
        s.dlm = pc::InPort(0x3F9);
        pc::OutPort(0x3FB, s.lcr);
        s.fifo = uint8_t(pc::InPort(0x3FA) & 0xC0);
        s.vector = pc::GetIntVec(0x0C);
        return s;
    }

    // The door's side of opening (its port-opening steps, in order).
    void OpenAsTheDoorDoes() {
        UseDriver(GetParam().kind);
        portOps.OpenAsIs(port, 0, 4096, 4096);
        ASSERT_EQ(asyncStatus, 0);
        ASSERT_NE(port, nullptr);
        int32_t baud = -1;
        uint8_t parity = 0, data = 0, stop = 0;
        portOps.GetLine(port, baud, parity, data, stop, true);
        EXPECT_EQ(baud, GetParam().lockedBaud);
        SetOption(port, optRestoreOnClose);
        ClearOption(port, optDropOnClose);
        portOps.SaveState(port, doorState);
        portOps.SetModemLines(port, true, true);
        if (GetParam().kind == DeviceUart && ClassifyUart(BaseAddress(port), false) == Uart16550A)
            SetFifo(BaseAddress(port), true, 8);
    }

    static std::string Pattern(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += char('!' + i % 90);
        return s;
    }
    // What the driver hands the program, read as a door reads: whatever is waiting, then a
    // wait of a millisecond.
    std::string DriverReads(size_t want) {
        std::string got;
        int64_t until = pc::ClockNowNs() + 30LL * 1000000000;
        while (got.size() < want && pc::ClockNowNs() < until) {
            while (portOps.CharAvailable(port)) {
                uint8_t b = 0;
                portOps.ReadChar(port, b);
                EXPECT_EQ(asyncStatus, 0) << "after " << got.size() << " bytes";
                got += char(b);
            }
            pc::IdleWait(pc::ClockNowNs() + 1000000);
        }
        return got;
    }
    void ClientSends(const std::string& s) {
        ASSERT_EQ(write(client, s.data(), s.size()), ssize_t(s.size()));
    }
    // What the client has received, waiting on the machine until want bytes came.
    std::string ClientReceives(size_t want) {
        std::string got;
        for (int round = 0; round < 2000 && got.size() < want; ++round) {
            char buf[512];
            ssize_t n = read(client, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, size_t(n));
                continue;
            }
            pc::IdleWait(pc::ClockNowNs() + 1000000);
        }
        return got;
    }
    void SendScreen(const std::string& screen) {
        for (char ch : screen) {
            for (int round = 0; round < 1000 && !portOps.CanSend(port); ++round)
                pc::IdleWait(pc::ClockNowNs() + 1000000);
            portOps.WriteChar(port, uint8_t(ch));
            ASSERT_EQ(asyncStatus, 0);
        }
    }
};

TEST_P(CommRoundTrip, CallerSession) {
    Boot();
    LeaveLineAsTheBbsDoes();
    UartState before = Snapshot();
    OpenAsTheDoorDoes();

    ClientSends("Sploshner?\r");
    rt::String line;
    ReadStringTimed(port, line, 0, CharSetOf({13}), 91);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(line, "Sploshner?\r");

    std::string screen = "\x1b[2J\x1b[1;1HThe show is about to begin.\r\n";
    for (int i = 0; i < 12; ++i) screen += "Row " + std::to_string(i) + " of the stage\r\n";
    SendScreen(screen);
    EXPECT_EQ(ClientReceives(screen.size()), screen);

    EXPECT_TRUE(CarrierDetect(port));
    close(client);
    client = -1;
    bool carrier = true;
    for (int round = 0; round < 200 && carrier; ++round) {
        pc::IdleWait(pc::ClockNowNs() + 1000000);
        carrier = CarrierDetect(port);
    }
    EXPECT_FALSE(carrier);

    // The end of the session, then the exit procedure's close.
    FlushOutput(port);
    portOps.RestoreState(port, doorState);
    rt::ExitProc proc = rt::exitProc;
    ASSERT_NE(proc, nullptr);
    proc();
    for (int k = 1; k <= PortTableSize; ++k) EXPECT_EQ(portTable[k], nullptr);

    if (GetParam().kind == DeviceUart || GetParam().kind == DeviceInt14) {
        UartState after = Snapshot();
        EXPECT_EQ(after.vector, before.vector);
        EXPECT_EQ(after.dll, before.dll);
        EXPECT_EQ(after.dlm, before.dlm);
        EXPECT_EQ(after.lcr, before.lcr);
        EXPECT_EQ(after.fifo, before.fifo);
        if (GetParam().kind == DeviceUart) {
            EXPECT_EQ(after.ier, before.ier);
            EXPECT_EQ(after.mcr, before.mcr);
        }
    }
}

// A caller who typed while the door was still starting, and one who types far faster than the
// line runs (a paste, a stuck key): every byte reaches the driver, late but whole and in order.
TEST_P(CommRoundTrip, TypedAheadBytesSurviveTheOpen) {
    Boot();
    LeaveLineAsTheBbsDoes();
    const std::string sent = Pattern(36);
    ClientSends(sent);
    pc::IdleWait(pc::ClockNowNs() + 1);  // the machine has seen the bytes in the line
    OpenAsTheDoorDoes();
    EXPECT_TRUE(DriverReads(sent.size()) == sent);
}

TEST_P(CommRoundTrip, FloodArrivesWholeAndInOrder) {
    Boot();
    LeaveLineAsTheBbsDoes();
    OpenAsTheDoorDoes();
    const std::string sent = Pattern(8000);
    ClientSends(sent);
    std::string got = DriverReads(sent.size());
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost or out of order";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, CommRoundTrip,
                         ::testing::Values(KindCase{DeviceUart, host::Driver::None, 38400},
                                           KindCase{DeviceFossil, host::Driver::Fossil, 38400},
                                           KindCase{DeviceInt14, host::Driver::None, 0},
                                           KindCase{DeviceDigi14, host::Driver::Digiboard, 38400}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(DeviceKindName(info.param.kind));
                         });

}  // namespace
