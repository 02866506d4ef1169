// The node's console socket, in process: a headless machine on the virtual clock with the test
// as the console on the other end of the socket, and the sysop terminal's key path on a pty.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "headless_boot.h"
#include "platform/boot/boot.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/video.h"
#include "platform/sysop/console_server.h"
#include "platform/sysop/screen.h"
#include "platform/sysop/sysop_keys.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Boots a machine, waits for its console socket, then plays the console through Peer: text put in
// video memory comes back as terminal output, and framed messages sent to the socket come out as
// BIOS keys. The tests wait through RunUntil, which keeps the machine running between looks at a
// condition. nodeKnown and TestNode decide whether the node has a number yet, and the fixture
// installs them before each boot. The last tests do without the fixture and cover the handshake
// line, the choice of directory and the sysop key queue.
bool nodeKnown = true;
// Answers the node-info hook. The handshake test expects exactly these values back, and the 7 must
// match the node number SetUp uses for the socket path.
bool TestNode(sysop::NodeInfo& info) {
    if (!nodeKnown) return false;
    info.node = 7;
    info.caller = "Pat van Dyke";
    info.device = "FOSSIL";
    info.secondsLeft = 1234;
    return true;
}

// Runs the machine (real time passes too: frames and the node look are timed on the host clock)
// until cond holds or 10 s have gone.
bool RunUntil(const std::function<bool()>& cond) {
    // The limit is on the host clock, because virtual time moves by waiting and says nothing about
    // a hang.
    auto end = Clock::now() + std::chrono::seconds(10);
    // The condition is run again on each pass, so callers may let it do work such as draining a
    // socket or taking keys.
    while (!cond()) {
        if (Clock::now() > end) return false;
        pc::IdleWait();
        usleep(1000);
    }
    return true;
}

// Waits as a program that reported a deadline 3 s away would, until cond holds (at most 5 s).
bool SleepUntil(const std::function<bool()>& cond) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!cond() && Clock::now() < end) {
        pc::NoteDeadlineNs(pc::ClockNowNs() + 3000000000LL);
        pc::IdleWait();
    }
    return cond();
}

// Writes character and attribute pairs straight into video memory, 80 cells to a row: row 2 starts
// at byte 320, and a full row 24 ends at byte 3999. Text longer than a row runs on into the next
// one.
void PutText(int row, const std::string& text, uint8_t attr = 0x1F) {
    uint8_t* v = pc::VideoMemory();
    for (size_t i = 0; i < text.size(); ++i) {
        v[(row * 80 + int(i)) * 2] = uint8_t(text[i]);
        v[(row * 80 + int(i)) * 2 + 1] = attr;
    }
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is left alone, so the path stays terminated.
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// The test's end of a console connection.
struct Peer {
    int fd = -1;
    std::string got;
    bool closed = false;

    // Leaves fd at -1 when the connection fails, which tests check before going on.
    explicit Peer(const std::string& path, int rcvbuf = 0) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_un a = AddressOf(path);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        // Set only after connect has finished. Later reads must not block, since the same thread
        // has to run the machine that produces the data.
        if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Peer() {
        if (fd >= 0) close(fd);
    }
    // Reads until nothing is waiting. Only an end of file sets closed; a read that fails for lack
    // of data just ends the loop.
    void Take() {
        char buf[65536];
        for (;;) {
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                got.append(buf, size_t(r));
                continue;
            }
            if (r == 0) closed = true;
            return;
        }
    }
    // A message is a type byte, the payload length as 16 bits with the low byte first, then the
    // payload. The 106-byte paste further down goes out as 'K', 0x6A, 0x00 and the bytes.
    void Send(char type, const std::string& payload) {
        std::string m{type, char(payload.size() & 0xFF), char(payload.size() >> 8)};
        m += payload;
        ASSERT_EQ(write(fd, m.data(), m.size()), ssize_t(m.size()));
    }
    // Searches everything received since connecting, so text split over several reads is found,
    // and text seen once is found ever after. A test that wants only newer output notes got.size()
    // first and searches from there.
    bool Sees(const std::string& text) {
        Take();
        return got.find(text) != std::string::npos;
    }
};

class ConsoleServer : public ::testing::Test {
protected:
    fs::path dir;
    std::string sock;
    host::Settings settings = platformtest::HeadlessVirtual(10);

    void SetUp() override {
        static int counter = 0;
        // Process id and counter keep tests, and test programs running side by side, out of each
        // other's directories.
        dir = fs::temp_directory_path() /
              ("console-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir);
        settings.consoleDir = (dir / "run").string();
        sock = sysop::ConsoleSocketPath(settings.consoleDir, 7);
        nodeKnown = true;
        sysop::SetNodeInfoHook(TestNode);
    }
    void TearDown() override {
        // The machine goes down first, so the hook and the directory outlive everything that may
        // use them.
        pc::Shutdown();
        sysop::SetNodeInfoHook(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A failed ASSERT in a helper returns from the helper only; the test that called it carries
    // on.
    void Boot() { ASSERT_TRUE(platformtest::BootInForce(settings)); }
    void Listening() {
        ASSERT_TRUE(RunUntil([] { return !sysop::ConsoleSocketInUse().empty(); })) << "no socket";
    }
};

TEST_F(ConsoleServer, SocketAppearsOnceTheNodeIsKnownAndGoesAtTheEnd) {
    nodeKnown = false;
    Boot();
    // An absence cannot be waited for, so the machine gets a fixed number of waits in which a
    // socket could have appeared.
    for (int i = 0; i < 50; ++i) pc::IdleWait();
    EXPECT_FALSE(fs::exists(sock)) << "no node number yet";
    nodeKnown = true;
    Listening();
    EXPECT_EQ(sysop::ConsoleSocketInUse(), sock);
    struct stat st {};
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(settings.consoleDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    pc::Shutdown();
    EXPECT_FALSE(fs::exists(sock));

    settings.console = false;
    Boot();
    for (int i = 0; i < 50; ++i) pc::IdleWait();
    EXPECT_FALSE(fs::exists(sock)) << "console = no";
}

// An armed console with nobody attached has nothing to do between waits: interrupt points must
// stay quiet (no look at every source) while the program works, however long it runs.
TEST_F(ConsoleServer, NobodyAttachedKeepsInterruptPointsQuiet) {
    Boot();
    Listening();
    struct Counting : pc::EventSource {
        int polls = 0;
        void Poll() override { ++polls; }
        // Asks for no poll at a time of its own, so the count shows how often the sources are
        // looked at for other reasons.
        int64_t NextPollNs() override { return -1; }
    } counting;
    pc::AddEventSource(&counting);
    pc::IdleWait();
    // Polls made while settling do not count; only those during the port reads below do.
    counting.polls = 0;
    for (int i = 0; i < 1000; ++i) pc::InPort(0x3FF);  // nothing mapped there: a bare point
    // The machine was given a pointer to a local, so the source has to be taken out before the
    // test returns.
    pc::RemoveEventSource(&counting);
    EXPECT_LE(counting.polls, 2);
}

// A node asleep in a wait for something seconds away (on the real clock): a console that
// attaches gets its screen at once, and so does a change of the screen, with a wake-up or two.
TEST_F(ConsoleServer, ASleepingNodeAnswersAnAttachAndDrawsAChangeAtOnce) {
    settings.clock.mode = host::ClockMode::Real;
    Boot();
    Listening();
    const uint64_t waits = host::sleepingWaits;
    const auto t0 = Clock::now();
    Peer p(sock);
    ASSERT_GE(p.fd, 0);
    PutText(0, "before");
    ASSERT_TRUE(SleepUntil([&] { return p.Sees("before"); })) << p.got;
    PutText(1, "after");
    ASSERT_TRUE(SleepUntil([&] { return p.Sees("after"); })) << p.got;
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_LE(host::sleepingWaits - waits, 8u);
}

// The frame of a wake-up finds nothing new; a change the program makes right after it goes out
// before the node sleeps again, not at a wake-up of its own a frame later.
TEST_F(ConsoleServer, AChangeRightAfterAWakeUpIsSentWithoutAnotherOne) {
    settings.clock.mode = host::ClockMode::Real;
    Boot();
    Listening();
    Peer p(sock);
    ASSERT_GE(p.fd, 0);
    PutText(0, "first");
    ASSERT_TRUE(SleepUntil([&] { return p.Sees("first"); })) << p.got;
    pc::NoteDeadlineNs(pc::ClockNowNs() + 100000000);
    pc::IdleWait();
    PutText(1, "second");
    const uint64_t waits = host::sleepingWaits;
    ASSERT_TRUE(SleepUntil([&] { return p.Sees("second"); })) << p.got;
    EXPECT_EQ(host::sleepingWaits - waits, 0u);
}

TEST_F(ConsoleServer, StaleSocketIsReplacedLiveOneIsLeftAlone) {
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "stale");
        fs::create_directories(settings.consoleDir);
        int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = AddressOf(sock);
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(other, 4), 0);
        // Closing does not remove the name bind made, so the path exists but refuses connections.
        if (!live) close(other);  // a killed node leaves its socket file behind
        Boot();
        if (!live) {
            Listening();
            Peer p(sock);
            ASSERT_GE(p.fd, 0);
            EXPECT_TRUE(RunUntil([&] { return p.Sees("sploshner-console 1 node=7"); }));
        } else {
            for (int i = 0; i < 200; ++i) pc::IdleWait();
            EXPECT_EQ(sysop::ConsoleSocketInUse(), "") << "a live socket is not taken";
            Peer p(sock);
            ASSERT_GE(p.fd, 0);
            // Peer's connection is already queued on this listener, so accept returns without
            // blocking.
            int taken = accept(other, nullptr, nullptr);
            EXPECT_GE(taken, 0) << "the other node still owns the socket";
            close(taken);
            close(other);
        }
        pc::Shutdown();
        // bind fails on a path that exists, so the second pass needs the directory gone.
        fs::remove_all(settings.consoleDir);
    }
}

TEST_F(ConsoleServer, DirectoryOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
    fs::create_directories(settings.consoleDir);
    ASSERT_EQ(chown(settings.consoleDir.c_str(), 65534, 65534), 0);
    Boot();
    for (int i = 0; i < 200; ++i) pc::IdleWait();
    EXPECT_EQ(sysop::ConsoleSocketInUse(), "");
    EXPECT_FALSE(fs::exists(sock));
}

TEST_F(ConsoleServer, ConsoleSeesTheScreenAndItsKeysReachTheBiosInOrder) {
    Boot();
    // Bytes 0x01 and 0xDB are glyphs in the PC character set; the console must get them as the
    // UTF-8 smiling face and full block.
    PutText(0, "Hello \x01\xdb");
    Listening();
    Peer p(sock);
    ASSERT_GE(p.fd, 0);
    ASSERT_TRUE(RunUntil([&] { return p.Sees("Hello \u263A\u2588"); })) << p.got;
    // The handshake is the first line and the drawing comes after it, so once the screen text has
    // arrived this line is complete.
    std::string line = p.got.substr(0, p.got.find('\n'));
    sysop::NodeInfo info;
    int32_t idle = -1;
    ASSERT_TRUE(sysop::ParseHandshake(line, info, idle)) << line;
    EXPECT_EQ(info.node, 7);
    EXPECT_EQ(info.caller, "Pat van Dyke");
    EXPECT_EQ(info.device, "FOSSIL");
    EXPECT_EQ(info.secondsLeft, 1234);
    EXPECT_GE(idle, 0);

    // Only changed cells follow.
    size_t before = p.got.size();
    PutText(2, "second");
    ASSERT_TRUE(RunUntil([&] { return p.Sees("second"); }));
    EXPECT_EQ(p.got.find("Hello", before), std::string::npos);

    // A paste far beyond the BIOS buffer's 15 keys, and F7 as the terminal sends it.
    std::string paste;
    for (int i = 0; i < 100; ++i) paste += char('a' + i % 26);
    p.Send('K', paste + "\x1b[18~\r");
    std::vector<uint16_t> keys;
    // Keys are taken inside the condition because the BIOS buffer has to empty before more of the
    // queue can move in. The total of 102 is 100 letters, F7 and Enter.
    ASSERT_TRUE(RunUntil([&] {
        while (pc::KeyAvailable()) keys.push_back(pc::ReadKeyWord());
        return keys.size() >= 102;
    })) << keys.size()
        << " keys";
    // Only the low byte, the character, is compared; the high byte is the scan code.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(keys[size_t(i)] & 0xFF, uint16_t('a' + i % 26)) << i;
    EXPECT_EQ(keys[100], 0x4100) << "F7";
    EXPECT_EQ(keys[101], 0x1C0D) << "Enter";
    EXPECT_EQ(sysop::QueuedSysopKeys(), 0u);
}

// A console typing far faster than the door takes keys: what it sends waits in its own socket
// (the node reads no more while the sysop's keys pile up), nothing is lost or reordered, and the
// keys all arrive as the door takes them.
TEST_F(ConsoleServer, KeyFloodWaitsInTheConsolesSocketAndArrivesWhole) {
    Boot();
    Listening();
    Peer p(sock);
    ASSERT_GE(p.fd, 0);
    int sndbuf = 4096;
    setsockopt(p.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    ASSERT_TRUE(RunUntil([&] { return p.Sees("node=7"); }));
    constexpr size_t Total = 40000;  // far beyond the key queue and the sockets' buffers
    std::string flood;
    for (size_t i = 0; i < Total; i += 1000) {
        std::string keys;
        for (size_t k = i; k < i + 1000; ++k) keys += char('a' + k % 26);
        flood += std::string{'K', char(1000 & 0xFF), char(1000 >> 8)} + keys;
    }
    size_t sent = 0;
    auto push = [&] {
        while (sent < flood.size()) {
            ssize_t w = send(p.fd, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT);
            if (w <= 0) return;
            sent += size_t(w);
        }
    };
    // The door takes no keys for a while: the node must stop reading, not queue or drop.
    for (int i = 0; i < 300; ++i) {
        push();
        pc::IdleWait();
        p.Take();
    }
    EXPECT_LE(sysop::QueuedSysopKeys(), sysop::SysopKeyQueueLimit / 2);
    EXPECT_LT(sent, flood.size() / 2) << "the node kept reading a console nobody takes keys from";
    std::string got;
    ASSERT_TRUE(RunUntil([&] {
        push();
        p.Take();
        while (pc::KeyAvailable()) got += char(pc::ReadKeyWord() & 0xFF);
        return got.size() >= Total;
    })) << got.size()
        << " keys of " << Total;
    for (size_t k = 0; k < Total; ++k) ASSERT_EQ(got[k], char('a' + k % 26)) << "key " << k;
    EXPECT_EQ(sysop::ConsoleCount(), 1);
}

// Connections opened and closed as fast as one process can: the node takes a few and then one
// every so often (the rest wait in the backlog), and a console still attaches afterwards.
TEST_F(ConsoleServer, ConnectStormIsTakenAtABoundedRate) {
    Boot();
    Listening();
    std::atomic<bool> storming{true};
    std::atomic<int> connects{0};
    std::thread storm([&] {
        sockaddr_un a = AddressOf(sock);
        while (storming) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++connects;
            close(fd);
        }
    });
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(1000)) {
        pc::IdleWait();
        usleep(100);
    }
    storming = false;
    storm.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(connects, 2 * sysop::MaxConsoles) << "the storm never got going";
    EXPECT_LE(sysop::ConsolesTaken(), sysop::MaxConsoles + int(seconds * 20) + 2)
        << connects << " connects";
    // The backlog the storm left is taken at the node's pace; then a console gets in at once.
    start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(1000)) {
        pc::IdleWait();
        usleep(1000);
    }
    Peer p(sock);
    ASSERT_GE(p.fd, 0);
    EXPECT_TRUE(RunUntil([&] { return p.Sees("sploshner-console 1 node=7"); })) << p.got;
}

// Out of descriptors, a waiting connection keeps the listening socket readable: the node must
// not wake for it again and again, and takes it once a descriptor is free.
TEST_F(ConsoleServer, ConnectionsWaitWhileTheNodeHasNoDescriptorLeft) {
    settings.clock.mode = host::ClockMode::Real;
    Boot();
    Listening();
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit none = before;
    none.rlim_cur = rlim_t(lowestFree);  // accept() finds no descriptor
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    sockaddr_un a = AddressOf(sock);
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int waits = 0;
    const auto start = Clock::now();
    while (connected && Clock::now() - start < std::chrono::milliseconds(500)) {
        pc::NoteDeadlineNs(pc::ClockNowNs() + 3000000000LL);
        pc::IdleWait();
        ++waits;
    }
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(connected) << strerror(errno);
    // A few at once, then one each 50 ms: tens at most, where a wait that woke at once for the
    // readable socket made hundreds of thousands.
    EXPECT_LT(waits, 100);
    std::string got;
    EXPECT_TRUE(RunUntil([&] {
        char buf[256];
        const ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
        return got.find("sploshner-console 1 node=7") != std::string::npos;
    })) << got;
    close(client);
}

TEST_F(ConsoleServer, ResizeRedrawsForTheConsolesSize) {
    Boot();
    PutText(0, "top row");
    PutText(24, "status row");
    Listening();
    Peer p(sock);
    ASSERT_TRUE(RunUntil([&] { return p.Sees("status row"); }));
    size_t before = p.got.size();
    // Rows and columns are two 16-bit numbers, low byte first. The braces build the string byte by
    // byte, so the zeros are kept.
    p.Send('W', std::string{char(10), 0, char(40), 0});  // 10 rows, 40 columns
    ASSERT_TRUE(RunUntil([&] {
        return p.Sees("\x1b[2J") && p.got.find("status row", before) != std::string::npos;
    }));
    std::string redraw = p.got.substr(before);
    EXPECT_EQ(redraw.find("top row"), std::string::npos) << "the top rows are out of a 10-row view";
    // Screen row 24, counted from 0, lands on terminal row 10, counted from 1: the short view
    // shows the bottom of the screen.
    EXPECT_NE(redraw.find("\x1b[10;1H"), std::string::npos)
        << "the status row on the view's last row";
}

TEST_F(ConsoleServer, CtrlCDetachesThatConsoleAndNeverBreaksTheDoor) {
    // The handler below is a lambda without captures, so what it sets must be static, and is reset
    // here in case the test is repeated.
    static bool broke = false;
    broke = false;
    Boot();
    // INT 1Bh is the BIOS Ctrl-Break interrupt, so this notices if a console's Ctrl-C is passed on
    // as a break.
    pc::SetIntVec(0x1B, [](pc::Registers&) { broke = true; });
    Listening();
    Peer a(sock), b(sock);
    ASSERT_TRUE(RunUntil([&] { return a.Sees("\x1b[") && b.Sees("\x1b["); }));
    a.Send('K', "x\x03y");
    ASSERT_TRUE(RunUntil([&] { return a.Take(), a.closed; })) << "Ctrl-C did not detach";
    std::vector<uint16_t> keys;
    while (pc::KeyAvailable()) keys.push_back(pc::ReadKeyWord());
    // 0x2D78 is scan code 0x2D with 'x'. The 'y' behind Ctrl-C in the same message must be gone.
    EXPECT_EQ(keys, std::vector<uint16_t>{0x2D78}) << "what came before Ctrl-C counts";
    EXPECT_FALSE(broke);
    EXPECT_EQ(sysop::ConsoleCount(), 1);
    b.Send('K', "z");
    ASSERT_TRUE(RunUntil([] { return pc::KeyAvailable(); }));
    EXPECT_EQ(pc::ReadKeyWord(), 0x2C7A) << "the other console's keys still count";
    b.Take();
    EXPECT_FALSE(b.closed);
}

// A console that sends Esc and goes at once (a closed tab, a script) has sent the Esc key: it
// must not wait in the decoder for a pause that ends after the console has gone.
TEST_F(ConsoleServer, LoneEscJustBeforeTheConsoleGoesIsTheEscKey) {
    Boot();
    Listening();
    auto p = std::make_unique<Peer>(sock);
    ASSERT_TRUE(RunUntil([&] { return p->Sees("\x1b["); }));
    p->Send('K', "\x1b");
    p.reset();
    std::vector<uint16_t> keys;
    ASSERT_TRUE(RunUntil([&] {
        while (pc::KeyAvailable()) keys.push_back(pc::ReadKeyWord());
        return !keys.empty() && sysop::ConsoleCount() == 0;
    })) << keys.size() << " keys, " << sysop::ConsoleCount() << " consoles";
    EXPECT_EQ(keys, std::vector<uint16_t>{0x011B});
}

TEST_F(ConsoleServer, ConsoleThatNeverReadsIsDroppedAndNeverHoldsTheOthersBack) {
    Boot();
    Listening();
    Peer stuck(sock, 1024), reader(sock);
    // Both must be attached first, or the count of 1 awaited below could be true before anyone was
    // dropped.
    ASSERT_TRUE(RunUntil([] { return sysop::ConsoleCount() == 2; }));
    // Every frame differs in every cell, so a console that does not read falls behind at once.
    int frame = 0;
    // The letter moves on by one each frame and the attribute changes too: row 0 is all 'B' in
    // frame 1 and all 'C' in frame 2.
    auto changing = [&] {
        ++frame;
        for (int r = 0; r < 25; ++r)
            PutText(r, std::string(80, char('A' + (frame + r) % 26)), uint8_t(frame));
    };
    ASSERT_TRUE(RunUntil([&] {
        changing();
        reader.Take();
        return sysop::ConsoleCount() == 1;
    })) << "the stuck console is never dropped";
    // That is 20,000 bytes, at least one for each cell of ten full screens.
    EXPECT_GT(reader.got.size(), 10u * 25 * 80) << "the reading console got frames all along";
    PutText(0, "after the drop");
    ASSERT_TRUE(RunUntil([&] { return reader.Sees("after the drop"); }));
    // Bytes sent before the drop are still readable, so Take works through them before it meets
    // the end of file.
    stuck.Take();
    EXPECT_TRUE(stuck.closed);
}

// Run as another user: exits 0 when refused by the node, 2 when the socket could not even be
// reached, 1 otherwise.
[[noreturn]] void ForeignConsole(const std::string& path) {
    // The group ids go first, because the right to change them is lost with the root user id. The
    // child leaves by _exit, so it runs none of the parent's exit handlers or test reporting.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = AddressOf(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(errno == EACCES ? 2 : 4);
    char buf[256] = {};
    ssize_t n = 0, r;
    // Blocking reads are fine here, since the parent runs the machine in its own process. The loop
    // gathers a reply that comes in pieces and stops at end of file or a full buffer.
    while (n < ssize_t(sizeof buf - 1) && (r = read(fd, buf + n, sizeof buf - 1 - size_t(n))) > 0)
        n += r;
    _exit(strncmp(buf, "refused: uid 65534", 18) == 0 ? 0 : 1);
}

TEST_F(ConsoleServer, ForeignUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    Boot();
    Listening();
    // The order matters: the modes opened in the second pass are not put back.
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "socket opened to all: the credentials refuse"
                            : "as made: the permissions refuse");
        if (opened) {
            // Reaching a socket takes search permission on the directories above it as well as
            // write permission on the socket itself.
            chmod(dir.c_str(), 0755);
            chmod(settings.consoleDir.c_str(), 0755);
            chmod(sock.c_str(), 0666);
        }
        pid_t pid = fork();
        if (pid == 0) ForeignConsole(sock);
        int status = 0;
        // Polled with WNOHANG because the child waits for an answer that comes only while this
        // process keeps the machine running.
        ASSERT_TRUE(RunUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), opened ? 0 : 2);
        EXPECT_EQ(sysop::ConsoleCount(), 0);
    }
}

TEST(ConsoleHandshake, ReadsWhatItWritesAndRefusesOtherLines) {
    // The caller's name holds spaces, an equals sign and even "caller=", and must still come back
    // whole.
    sysop::NodeInfo info{3, "Jo = Smith caller=x", "BIOS", 59};
    sysop::NodeInfo back;
    int32_t idle = 0;
    ASSERT_TRUE(sysop::ParseHandshake(sysop::FormatHandshake(info, 42), back, idle));
    EXPECT_EQ(back.node, 3);
    EXPECT_EQ(back.caller, info.caller);
    EXPECT_EQ(back.device, "BIOS");
    EXPECT_EQ(back.secondsLeft, 59);
    EXPECT_EQ(idle, 42);
    // In turn: a refusal, another protocol version, a node that is no number, a missing idle field
    // and an empty line.
    for (const char* bad : {"refused: uid 1000 is not the door's user",
                            "sploshner-console 2 node=1 left=1 idle=1 device=x caller=",
                            "sploshner-console 1 node=x left=1 idle=1 device=x caller=",
                            "sploshner-console 1 node=1 left=1 device=x caller=", ""}) {
        EXPECT_FALSE(sysop::ParseHandshake(bad, back, idle)) << bad;
    }
}

// A console's messages come in pieces and several at a time; one that claims more than the
// limit ends the stream there (the node then drops the console), whatever follows.
TEST(ConsoleMessages, WholeMessagesHoweverTheyArriveAndNothingAfterAnOverlongOne) {
    auto frame = [](char type, size_t len, const std::string& payload) {
        return std::string{type, char(len & 0xFF), char(len >> 8)} + payload;
    };
    const std::string two = frame('K', 3, "ab\r") + frame('W', 4, std::string("\x18\0\x50\0", 4));
    const std::string overlong =
        frame('K', 1, "x") + frame('K', sysop::MaxConsoleMessage + 1, "") + frame('K', 1, "y");
    for (size_t piece : {size_t(1), size_t(2), size_t(5), two.size()}) {
        SCOPED_TRACE(piece);
        for (const std::string* stream : {&two, &overlong}) {
            sysop::ConsoleMessages in;
            std::vector<std::pair<char, std::string>> got;
            for (size_t at = 0; at < stream->size(); at += piece) {
                in.Feed(stream->data() + at, std::min(piece, stream->size() - at));
                char type;
                std::string payload;
                while (in.Next(type, payload)) got.emplace_back(type, payload);
            }
            if (stream == &two) {
                EXPECT_FALSE(in.Broken());
                EXPECT_EQ(in.Buffered(), 0u);
                ASSERT_EQ(got.size(), 2u);
                EXPECT_EQ(got[0], std::make_pair('K', std::string("ab\r")));
                EXPECT_EQ(got[1].first, 'W');
                EXPECT_EQ(got[1].second.size(), 4u);
            } else {
                EXPECT_TRUE(in.Broken());
                EXPECT_EQ(got, (std::vector<std::pair<char, std::string>>{{'K', "x"}}));
            }
        }
    }
}

TEST(ConsoleDirectory, TheSettingOrTheDefaultsAConsoleLooksInBoth) {
    const char* saved = getenv("XDG_RUNTIME_DIR");
    // Copied because the setenv calls below may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    const std::string tmp = "/tmp/sploshner-" + std::to_string(geteuid());
    struct {
        const char* setting;
        const char* xdg;  // nullptr: unset
        std::vector<std::string> dirs;
    } cases[] = {
        {"/srv/bbs/consoles", "/run/user/7", {"/srv/bbs/consoles"}},
        {"", "/run/user/7", {"/run/user/7/sploshner", tmp}},
        {"", nullptr, {tmp}},
        {"", "relative/dir", {tmp}},
    };
    for (const auto& c : cases) {
        if (c.xdg)
            setenv("XDG_RUNTIME_DIR", c.xdg, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        host::Settings s;
        s.consoleDir = c.setting;
        // A set directory stands alone. Otherwise an absolute XDG_RUNTIME_DIR comes before the
        // /tmp fallback, and a relative one is passed over.
        EXPECT_EQ(sysop::ConsoleDirectories(s), c.dirs)
            << c.setting << " " << (c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(sysop::ConsoleDirectory(s), c.dirs[0]) << "the node's own place comes first";
    }
    if (saved)
        setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

TEST(SysopKeys, PasteIntoTheSysopTerminalArrivesWhole) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    host::Settings s = platformtest::HeadlessVirtual(10);
    ASSERT_TRUE(platformtest::BootInForce(s));
    std::string error;
    ASSERT_TRUE(sysop::StartSysopScreenOn(slave, slave, error)) << error;
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string paste;
    // Repeats "012345678 " ten times, so a lost or swapped key shows up in the comparison; with
    // the Enter it makes 101 bytes.
    for (int i = 0; i < 100; ++i) paste += char(i % 10 == 9 ? ' ' : '0' + i % 10);
    paste += "\r";
    ASSERT_EQ(write(master, paste.data(), paste.size()), ssize_t(paste.size()));
    std::string got;
    char junk[4096];
    ASSERT_TRUE(RunUntil([&] {
        // The screen's output has to be drained, or the pty would fill up with nobody reading it.
        while (read(master, junk, sizeof junk) > 0) {}  // the screen's drawing
        while (pc::KeyAvailable()) got += char(pc::ReadKeyWord() & 0xFF);
        return got.size() >= paste.size();
    })) << got.size()
        << " of " << paste.size();
    EXPECT_EQ(got, paste);
    // The sysop screen uses the slave side, so the machine stops before the descriptors are
    // closed.
    pc::Shutdown();
    close(master);
    close(slave);
}

TEST(SysopKeys, CtrlBreakDropsWhatIsQueuedAndTheQueueIsBounded) {
    static int breaks = 0;
    breaks = 0;
    ASSERT_TRUE(platformtest::BootInForce(platformtest::HeadlessVirtual(10)));
    pc::SetIntVec(0x1B, [](pc::Registers&) { ++breaks; });
    // The limit covers the BIOS buffer and the queue together: of limit + 100 keys, 15 go to the
    // buffer, limit - 15 stay queued and 100 are dropped.
    std::vector<uint16_t> keys(sysop::SysopKeyQueueLimit + 100, 0x1E61);
    sysop::QueueSysopKeys(keys);
    EXPECT_EQ(sysop::QueuedSysopKeys(), sysop::SysopKeyQueueLimit - 15)
        << "15 in the BIOS buffer, the rest held to the limit";
    // One key on each side of the break: the 's' before it must vanish with the rest, and the 'd'
    // after it must survive.
    sysop::QueueSysopKeys({0x1F73, host::KeyBreak, 0x2064});
    // The break arrives as an interrupt, so interrupts must be on and a point reached before the
    // handler can count it.
    pc::Sti();
    pc::InterruptPoint();
    EXPECT_EQ(breaks, 1);
    std::vector<uint16_t> after;
    while (pc::KeyAvailable()) after.push_back(pc::ReadKeyWord());
    EXPECT_EQ(after, (std::vector<uint16_t>{0x0000, 0x2064}))
        << "the break word, then the key typed after it";
    pc::Shutdown();
}

}  // namespace
