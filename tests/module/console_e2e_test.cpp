// The sysop console end to end: the real door runs headless with its caller on a socket, and the
// real `sploshner --console` attaches through a pty, as a sysop would from another terminal.
// Both screens are rendered by libvterm: the console's must show what the caller's shows, and a
// session recording replayed into libvterm must end on the caller's last screen.
//
// The clock runs 20 times fast, so the caller's time left moves 20 seconds per real second; the
// checks on F7 and F8 allow for that.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game_fixture.h"
#include "platform/host/cp437.h"
#include "platform/sysop/console_server.h"
#include "terminal_screen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using doorproc::Process;
using screentest::GuardMs;
using screentest::Pump;
using screentest::ReadCast;
using screentest::Screen;

// `sploshner --console` on a pty of its own.
struct Console {
    Process proc;
    int master = -1;
    std::string all;
    Screen screen;
    ~Console() {
        proc.Kill();
        if (master >= 0) close(master);
    }
    bool Until(const std::function<bool()>& cond, int ms = GuardMs) {
        return Pump(master, all, screen, cond, false, ms);
    }
    bool Shows(const std::string& text) {
        return Until([&] { return screen.Shows(text); });
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // Until the program ends (its last words are read).
    bool Ends() {
        auto end = Clock::now() + std::chrono::milliseconds(GuardMs);
        while (!proc.Wait(0)) {
            if (Clock::now() > end) return false;
            Until([] { return false; }, 50);
        }
        Until([] { return false; }, 100);
        return true;
    }
};

class ConsoleE2e : public ::testing::Test {
protected:
    fs::path dir, door, runDir, recDir;
    Process node;
    int caller = -1;
    std::string callerGot;
    Screen callerScreen;

    void SetUp() override {
        static int counter = 0;
        dir = fs::temp_directory_path() / ("sploshner-console-e2e-" + std::to_string(getpid()) +
                                           "-" + std::to_string(counter++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms(0755));
        runDir = dir / "run";
        recDir = dir / "rec";
        fs::create_directories(recDir);
        door = dir / "sploshner";
        fs::copy_file(SPLOSHNER_BINARY, door);
        std::vector<std::string> args = {HOSTGAME_BINARY, "create", dir.string(), "--node", "1",
                                         "--record",      "0",      "--com",      "1"};
        Process hg = doorproc::Spawn(args, doorproc::Environ(), [] {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        });
        ASSERT_TRUE(hg.Wait(GuardMs));
        ASSERT_EQ(hg.ExitCode(), 0);
    }
    void TearDown() override {
        node.Kill();
        if (caller >= 0) close(caller);
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(dir, ec);
        else
            std::cerr << "kept " << dir << " (door stderr in door.err)\n";
    }
    std::vector<std::string> Env() const { return screentest::HeadlessEnv(dir, runDir, recDir); }
    std::string Socket() const { return sysop::ConsoleSocketPath(runDir.string(), 1); }

    void StartNode() {
        if (caller >= 0) close(caller);
        node =
            screentest::StartHeadless({door.string(), "/N1"}, Env(), dir, dir / "door.err", caller);
        ASSERT_GE(caller, 0);
        callerGot.clear();
        callerScreen = Screen{};
    }
    // The node answers on its socket (it makes it once it knows its node number).
    bool NodeAnswers() {
        for (auto end = Clock::now() + std::chrono::milliseconds(GuardMs); Clock::now() < end;
             usleep(10000))
            if (Handshake().node == 1) return true;
        return false;
    }
    bool CallerSees(const std::string& text) {
        return Pump(
            caller, callerGot, callerScreen, [&] { return callerScreen.Shows(text); }, true);
    }
    void CallerTypes(const std::string& keys) {
        ASSERT_EQ(write(caller, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // The node's handshake, read over the socket as a console's listing does.
    sysop::NodeInfo Handshake() { return screentest::ReadHandshake(Socket()); }
    // `sploshner --console [node]` on a pty; uid -1 runs it as ourselves.
    void Attach(Console& c, const std::string& nodeArg, const std::vector<std::string>& prefix = {},
                const std::vector<std::string>& environment = {}) {
        winsize ws{25, 80, 0, 0};
        std::vector<std::string> args = prefix;
        args.push_back(door.string());
        args.push_back("--console");
        if (!nodeArg.empty()) args.push_back(nodeArg);
        auto env = environment.empty() ? Env() : environment;
        c.proc.pid = forkpty(&c.master, nullptr, nullptr, &ws);
        ASSERT_GE(c.proc.pid, 0);
        if (c.proc.pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            execve(args[0].c_str(), doorproc::CStrings(args).data(),
                   doorproc::CStrings(env).data());
            _exit(127);
        }
    }
    // The door's stderr has a line with text in it (the door writes it as it runs).
    bool DoorSays(const std::string& text) {
        for (auto end = Clock::now() + std::chrono::milliseconds(GuardMs); Clock::now() < end;
             usleep(10000)) {
            std::ifstream in(dir / "door.err");
            std::stringstream all;
            all << in.rdbuf();
            if (all.str().find(text) != std::string::npos) return true;
        }
        return false;
    }
    fs::path Recording() const {
        std::vector<fs::path> files(fs::directory_iterator(recDir), fs::directory_iterator{});
        return files.size() == 1 ? files[0] : fs::path();
    }
    // The recording replayed into a fresh terminal shows what the caller's shows now.
    void ExpectReplayMatchesCaller() {
        fs::path cast = Recording();
        ASSERT_FALSE(cast.empty()) << "one recording expected in " << recDir;
        EXPECT_EQ(cast.filename().string().rfind("node1-", 0), 0u) << cast;
        std::string output;
        ASSERT_TRUE(ReadCast(cast, output));
        Screen replay;
        replay.Feed(output);
        EXPECT_EQ(replay.Text(), callerScreen.Text());
    }
};

TEST_F(ConsoleE2e, ConsoleWatchesChatsAdjustsTimeAndKicks) {
    StartNode();
    ASSERT_TRUE(CallerSees("Buy it?")) << callerScreen.Text();
    ASSERT_TRUE(NodeAnswers());

    Console a;
    Attach(a, "1");
    ASSERT_TRUE(a.Shows("Buy it?")) << a.screen.Text();
    // The console draws the node's local screen: the caller's rows above the status line.
    for (int r = 0; r < 24; ++r) EXPECT_EQ(a.screen.Row(r), callerScreen.Row(r)) << "row " << r + 1;

    // F7 twice and F8 once, as the terminal sends them: a minute more in all.
    int before = Handshake().secondsLeft;
    a.Type("\x1b[18~\x1b[18~");
    int up = 0;
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end; usleep(50000))
        if ((up = Handshake().secondsLeft) > before + 60) break;
    EXPECT_GT(up, before + 60) << "F7 twice";
    EXPECT_LE(up, before + 120);
    a.Type("\x1b[19~");
    int down = up;
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end; usleep(50000))
        if ((down = Handshake().secondsLeft) < up - 45) break;
    EXPECT_LT(down, up - 45) << "F8";

    // A second console at the same time; its keys count as much. F9: the chat, both typing.
    Console b;
    Attach(b, "1");
    ASSERT_TRUE(b.Shows("Buy it?"));
    b.Type("\x1b[20~");
    ASSERT_TRUE(a.Shows("Clear Window")) << a.screen.Text();
    a.Type("hello caller");
    ASSERT_TRUE(CallerSees("hello caller")) << callerScreen.Text();
    // A 100-key paste at the console reaches the caller whole, far past the BIOS's 15 keys.
    std::string paste;
    for (int i = 0; i < 25; ++i) paste += " p" + std::string(1, char('a' + i)) + char('0' + i % 10);
    a.Type(paste);
    ASSERT_TRUE(CallerSees("py4")) << callerScreen.Text();
    for (int i = 0; i < 25; ++i) {
        std::string word = "p" + std::string(1, char('a' + i)) + char('0' + i % 10);
        EXPECT_TRUE(callerScreen.Shows(word)) << word << " lost:\n" << callerScreen.Text();
    }
    CallerTypes("hi sysop");
    ASSERT_TRUE(a.Shows("hi sysop")) << a.screen.Text();
    ASSERT_TRUE(b.Shows("hi sysop")) << b.screen.Text();
    a.Type("\x1b");
    ASSERT_TRUE(a.Shows("Buy it?")) << "the chat ends on Esc: " << a.screen.Text();
    EXPECT_NE(a.screen.Row(24).find("Mab Quill"), std::string::npos) << "the status line on row 25";

    // Ctrl-C detaches that console only: the node and the other console go on.
    b.Type("\x03");
    ASSERT_TRUE(b.Ends());
    EXPECT_EQ(b.proc.ExitCode(), 0);
    EXPECT_NE(b.all.find("detached from node 1"), std::string::npos) << b.all;
    EXPECT_FALSE(node.Wait(0)) << "Ctrl-C at a console must not end the door";

    // Re-attached through the listing: it redraws the whole screen.
    Console c;
    Attach(c, "");
    ASSERT_TRUE(c.Until([&] { return c.all.find("Node to watch [1]:") != std::string::npos; }))
        << c.all;
    EXPECT_NE(c.all.find("Mab Quill"), std::string::npos) << c.all;
    EXPECT_NE(c.all.find("UART"), std::string::npos) << c.all;
    c.Type("\r");
    ASSERT_TRUE(c.Until([&] {
        return c.screen.Shows("Buy it?") && c.screen.Row(24).find("Mab Quill") == 0;
    })) << c.screen.Text();
    // The first console may still have frames to read: the two agree once it has.
    auto same = [&] {
        for (int r = 0; r < 24; ++r)
            if (c.screen.Row(r) != a.screen.Row(r)) return false;
        return true;
    };
    a.Until(same, 5000);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(c.screen.Row(r), a.screen.Row(r)) << "row " << r + 1;

    // The sysop's window shrinks to 24 rows: the console redraws the bottom 24, the status line
    // on its last row.
    winsize small{24, 80, 0, 0};
    ASSERT_EQ(ioctl(c.master, TIOCSWINSZ, &small), 0);
    vterm_set_size(c.screen.vt.get(), 24, 80);
    ASSERT_TRUE(c.Until([&] {
        return c.screen.Row(23).find("Mab Quill") == 0 && c.screen.Shows("Buy it?");
    })) << c.screen.Text();
    for (int r = 0; r < 23; ++r)
        EXPECT_EQ(c.screen.Row(r), a.screen.Row(r + 1)) << "row " << r + 2 << " of the screen";

    // F10 kicks the caller: the session ends through the door's exit, files written back.
    auto infoBefore = fs::last_write_time(dir / "INFO.1");
    auto recordBefore = fs::last_write_time(dir / "PLAYER.DAT");
    c.Type("\x1b[21~");
    ASSERT_TRUE(node.Wait(GuardMs)) << "F10 did not end the session";
    EXPECT_EQ(node.ExitCode(), 0);
    EXPECT_GT(fs::last_write_time(dir / "INFO.1"), infoBefore) << "INFO.1 written back";
    EXPECT_GT(fs::last_write_time(dir / "PLAYER.DAT"), recordBefore)
        << "the player record written back";
    for (Console* con : {&a, &c}) {
        ASSERT_TRUE(con->Ends());
        EXPECT_EQ(con->proc.ExitCode(), 0);
    }
    EXPECT_FALSE(fs::exists(Socket())) << "the socket is removed at the end";
    Pump(
        caller, callerGot, callerScreen, [] { return false; }, true, 300);
    ExpectReplayMatchesCaller();
}

TEST_F(ConsoleE2e, KilledNodeLeavesAPlayableRecordingAndAStaleSocketTheNextOneReplaces) {
    StartNode();
    ASSERT_TRUE(CallerSees("Buy it?"));
    CallerTypes("Y\r");
    ASSERT_TRUE(CallerSees("Help him out?"));
    Pump(
        caller, callerGot, callerScreen, [] { return false; }, true, 200);
    node.Kill();
    ExpectReplayMatchesCaller();
    EXPECT_TRUE(fs::exists(Socket())) << "a killed node cannot remove its socket";

    fs::remove_all(recDir);
    fs::create_directories(recDir);
    StartNode();
    ASSERT_TRUE(CallerSees("Buy it?"));
    ASSERT_TRUE(NodeAnswers());
    Console a;
    Attach(a, "1");
    ASSERT_TRUE(a.Shows("Buy it?")) << "the stale socket was not replaced: " << a.all;
}

TEST_F(ConsoleE2e, OtherUsersAndMissingNodesGetAClearNo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the console as another user";
    StartNode();
    ASSERT_TRUE(CallerSees("Buy it?"));
    ASSERT_TRUE(NodeAnswers());
    struct {
        std::vector<std::string> prefix;
        const char* node;
        const char* message;
    } cases[] = {
        {{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         "1",
         "Permission denied"},
        {{}, "2", "node 2 has no console"},
        {{}, "x", "takes a node number"},
    };
    for (const auto& k : cases) {
        Console c;
        Attach(c, k.node, k.prefix);
        ASSERT_TRUE(c.Ends()) << k.node;
        EXPECT_EQ(c.proc.ExitCode(), 1) << c.all;
        EXPECT_NE(c.all.find(k.message), std::string::npos) << c.all;
    }
    // With the socket opened to everybody, the node itself refuses by the peer's credentials.
    fs::permissions(runDir, fs::perms(0755));
    fs::permissions(Socket(), fs::perms(0666));
    Console c;
    Attach(c, "1", cases[0].prefix);
    ASSERT_TRUE(c.Ends());
    EXPECT_EQ(c.proc.ExitCode(), 1) << c.all;
    EXPECT_NE(c.all.find("refused: uid 65534 is not the door's user"), std::string::npos) << c.all;
    EXPECT_FALSE(node.Wait(0));
}

// A place others may write in, or a link planted where the place should be: the node says why
// it has no console and runs on without one.
TEST_F(ConsoleE2e, NodeRefusesAPlaceOthersCouldTakeAndRunsWithoutAConsole) {
    fs::path shared = dir / "shared";  // as /tmp: anybody may write, the sticky bit set
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    struct {
        const char* what;
        std::function<void()> make;
        std::string line;
        fs::path socket;
    } cases[] = {
        {"open to all",
         [&] {
             fs::create_directories(runDir);
             fs::permissions(runDir, fs::perms(0777));
         },
         runDir.string() + " may be written by others (mode 0777, make it 0700); this node has "
                           "no console",
         runDir / "node1.sock"},
        {"a planted link", [&] { fs::create_directory_symlink(shared, runDir); },
         runDir.string() + " is a symbolic link; this node has no console", shared / "node1.sock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runDir);
        c.make();
        StartNode();
        ASSERT_TRUE(CallerSees("Buy it?")) << callerScreen.Text();
        EXPECT_TRUE(DoorSays("sploshner: console: " + c.line));
        EXPECT_FALSE(fs::exists(c.socket));
        CallerTypes("Y\r");
        EXPECT_TRUE(CallerSees("Help him out?")) << "the show goes on without a console";
        node.Kill();
    }
}

// A drop file's name with a terminal title sequence in it: the node list shows it harmless.
TEST_F(ConsoleE2e, NameWithControlsReachesTheListHarmless) {
    std::vector<std::string> lines;
    {
        std::ifstream in(dir / "INFO.1");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 14u);
    lines[6] = "Evil\x1b]0;pwned\x07\x1b[2J\r";  // the first name, as a BBS's drop file gave it
    {
        std::ofstream out(dir / "INFO.1", std::ios::binary);
        for (const std::string& l : lines) out << l << "\n";
    }
    StartNode();
    ASSERT_TRUE(CallerSees("Buy it?"));
    ASSERT_TRUE(NodeAnswers());
    Console c;
    Attach(c, "");
    ASSERT_TRUE(c.Until([&] { return c.all.find("Node to watch") != std::string::npos; })) << c.all;
    EXPECT_NE(c.all.find("Evil?]0;pwned??[2j Quill"), std::string::npos) << c.all;  // proper-cased
    EXPECT_EQ(c.all.find("\x1b]0;"), std::string::npos) << "the title sequence reached the list";
    EXPECT_EQ(c.all.find("\x1b[2J"), std::string::npos) << c.all;
    c.Type("q\r");  // no node chosen
    ASSERT_TRUE(c.Ends());
}

// Another local user makes the sysop's fallback place (/tmp/sploshner-<uid>) first and serves a
// fake node there that writes to the clipboard and asks for a password. The console neither
// lists nor attaches to it, says why, and sends it nothing that was typed.
TEST_F(ConsoleE2e, FakeNodeInAPlaceAnotherUserMadeFirstIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the sysop and the other user apart";
    const int sysopUid = 64000 + int(getpid() % 1000);  // its /tmp place is this test's alone
    const fs::path place = "/tmp/sploshner-" + std::to_string(sysopUid);
    fs::path xdg = dir / "xdg";  // the sysop's own runtime directory, with no node in it
    fs::create_directories(xdg);
    ASSERT_EQ(chown(xdg.c_str(), uid_t(sysopUid), gid_t(sysopUid)), 0);
    fs::permissions(xdg, fs::perms(0700));

    screentest::ForeignFakeNode fake;
    ASSERT_TRUE(fake.Start(
        place,
        "sploshner-console 1 node=1 left=900 idle=0 device=UART caller=\x1b]52;c;ZXZpbA==\x07\n"
        "\x1b]52;c;ZXZpbA==\x07\x1b[2JPassword: "));
    const std::vector<std::string> sysop = {
        "/usr/bin/setpriv", "--reuid=" + std::to_string(sysopUid),
        "--regid=" + std::to_string(sysopUid), "--clear-groups"};
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                          "XDG_RUNTIME_DIR=" + xdg.string()};
    const std::string why = "sploshner: not looked in: " + place.string() +
                            " belongs to uid 65534, not to uid " + std::to_string(sysopUid) +
                            " or root";
    for (const char* nodeArg : {"1", ""}) {
        SCOPED_TRACE(*nodeArg ? "attach" : "list");
        Console c;
        Attach(c, nodeArg, sysop, env);
        c.Type("secret\r");
        ASSERT_TRUE(c.Ends()) << c.all;
        EXPECT_EQ(c.proc.ExitCode(), 1) << c.all;
        EXPECT_NE(c.all.find(why), std::string::npos) << c.all;
        EXPECT_NE(c.all.find(*nodeArg ? "node 1 has no console" : "no node is running"),
                  std::string::npos)
            << c.all;
        EXPECT_EQ(c.all.find("\x1b]52"), std::string::npos) << "the clipboard write got through";
        EXPECT_EQ(c.all.find("Password"), std::string::npos) << c.all;
    }
    EXPECT_TRUE(fake.HeardNothing()) << "the fake node heard from the console";
}

// The peak memory of a process (VmHWM), in KiB.
long PeakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A console sending keys as fast as it can for two seconds (the sysop's own user): the node's
// memory stays put and its caller is still answered.
TEST_F(ConsoleE2e, KeyFloodFromAConsoleKeepsTheNodesMemory) {
    StartNode();
    ASSERT_TRUE(CallerSees("Buy it?"));
    ASSERT_TRUE(NodeAnswers());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, Socket().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::atomic<bool> going{true};
    std::thread drain([&] {
        char buf[65536];
        while (going && read(fd, buf, sizeof buf) > 0) {}
    });
    // Backspace on the ticket question's empty answer: keys the door takes and that change nothing.
    std::string m = {'K', char(4096 & 0xFF), char(4096 >> 8)};
    m += std::string(4096, '\b');
    long before = PeakKb(node.pid);
    ASSERT_GT(before, 0);
    size_t sent = 0;
    std::thread flood([&] {
        pollfd p{fd, POLLOUT, 0};
        while (going && poll(&p, 1, 100) >= 0)
            if (p.revents & POLLOUT) {
                ssize_t w = send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) sent += size_t(w);
                if (w < 0 && errno != EAGAIN) break;
            }
    });
    usleep(2000000);
    long after = PeakKb(node.pid);
    going = false;
    shutdown(fd, SHUT_RDWR);
    flood.join();
    drain.join();
    close(fd);
    EXPECT_LT(after - before, 2048)
        << before << " KiB -> " << after << " KiB, " << sent << " bytes sent";
    CallerTypes("Y\r");
    EXPECT_TRUE(CallerSees("Help him out?"));
}

}  // namespace
