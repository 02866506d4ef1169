// hostgame and the real door together: doors on many nodes sharing PLAYER.DAT with hostgame
// adding new callers' characters, the guest node script under an inetd-style launcher, and the
// drop file's names on the sysop's screen. The BBS start scripts are run in cookbook_test.cpp.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbs_standin.h"
#include "game_fixture.h"
#include "hostlink/player.h"
#include "tests/door/referee.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using hostlink::PlayerRecord;

constexpr int GuardSeconds = 60;  // a session that takes longer than this has hung

using bbs::GoodPie;
using bbs::NameOf;
using bbs::Step;
using bbs::WriteLines;
// No help on stage: the show ends in a mishap, which goes into the news.
constexpr const auto& Mishap = bbs::Refusal;

// One caller's side of a connection, played through its steps (GoodPie unless told) until the
// door closes it.
struct Session {
    int in = -1, out = -1;  // read the door's output, type (the same descriptor for a socket)
    pid_t pid = -1;         // what was started for this caller; -1: the connection only
    const Step* steps = GoodPie;
    size_t stepCount = std::size(GoodPie);
    std::string received;
    size_t step = 0, seen = 0;
    int status = -1;

    bool Done() const { return step == stepCount; }
};

// Plays every session until each door has closed its side and its process has ended.
void Play(std::vector<Session*> sessions) {
    const auto guard = Clock::now() + std::chrono::seconds(GuardSeconds);
    size_t running = sessions.size();
    while (running > 0 && Clock::now() < guard) {
        std::vector<pollfd> polls;
        for (Session* s : sessions) polls.push_back({s->in, POLLIN, 0});
        poll(polls.data(), polls.size(), 200);
        for (size_t i = 0; i < sessions.size(); ++i) {
            Session& s = *sessions[i];
            if (s.in < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(s.in, buf, sizeof buf);
            if (n <= 0) {  // EOF, or EIO from a pty whose other side has gone
                close(s.in);
                if (s.out != s.in) close(s.out);
                s.in = s.out = -1;
                if (s.pid > 0) waitpid(s.pid, &s.status, 0);
                --running;
                continue;
            }
            s.received.append(buf, size_t(n));
            for (std::string shown = gametest::Visible(s.received); !s.Done();) {
                size_t at = shown.find(s.steps[s.step].prompt, s.seen);
                if (at == std::string::npos) break;
                s.seen = at + std::strlen(s.steps[s.step].prompt);
                const std::string keys = s.steps[s.step++].keys;
                ASSERT_EQ(write(s.out, keys.data(), keys.size()), ssize_t(keys.size()));
            }
        }
    }
    for (Session* s : sessions) {
        if (s->in < 0) continue;
        if (s->pid > 0) kill(s->pid, SIGKILL), waitpid(s->pid, &s->status, 0);
        close(s->in);
        if (s->out != s->in) close(s->out);
        s->in = s->out = -1;
    }
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// fork + exec; setup runs in the child first (descriptors). env is added to the test's own.
// The caller waits with waitpid.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::function<void()>& setup) {
    doorproc::Process p = doorproc::Spawn(argv, doorproc::Environ(env), setup);
    if (p.pidfd >= 0) close(p.pidfd);
    return p.pid;
}

// Runs hostgame with args and returns its exit code.
int Hostgame(const std::vector<std::string>& args) {
    std::string cmd = HOSTGAME_BINARY;
    for (const auto& a : args) cmd += " '" + a + "'";
    return ExitCode(std::system((cmd + " >/dev/null 2>&1").c_str()));
}

// A connected loopback TCP pair: [0] the BBS's side handed to the door, [1] the caller's.
void TcpPair(int fds[2]) { ASSERT_TRUE(doorproc::TcpPair(fds)); }

// In a child about to exec: the BBS's side of the pair becomes descriptor target, the caller's
// side is closed (either may be target already).
void HandOver(const int fds[2], int target) {
    int high = fcntl(fds[0], F_DUPFD, 20);
    close(fds[0]);
    close(fds[1]);
    dup2(high, target);
    close(high);
}

// A game directory made by hostgame, with the door copied in (its directory is the game's).
class GameDir : public ::testing::Test {
protected:
    fs::path dir;
    std::vector<std::string> env;  // the environment of the start scripts and the doors

    void SetUp() override {
        static int n = 0;
        dir = fs::temp_directory_path() /
              ("hostgame-e2e-" + std::to_string(getpid()) + "-" + std::to_string(n++));
        fs::remove_all(dir);
        ASSERT_EQ(Hostgame({"create", dir.string()}), 0);
        fs::copy_file(SPLOSHNER_BINARY, dir / "sploshner");
        env = {"GAME=" + dir.string(), "HOSTGAME=" HOSTGAME_BINARY, "DOOR_CLOCK=scaled:20"};
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(dir);
        else
            std::cerr << "kept " << dir << "\n";
    }
    static std::string Example(const char* name) {
        return std::string(DOOR_EXAMPLES_DIR) + "/" + name;
    }
    PlayerRecord Record(size_t n) {
        auto recs = bbs::Records(dir / "PLAYER.DAT");
        EXPECT_LT(n, recs.size());
        return n < recs.size() ? recs[n] : PlayerRecord{};
    }
    void ExpectGoodPie(const Session& s, size_t record, const std::string& name) {
        EXPECT_TRUE(s.Done()) << gametest::Visible(s.received);
        EXPECT_EQ(ExitCode(s.status), 0) << s.status;
        const PlayerRecord r = Record(record);
        EXPECT_EQ(NameOf(r), name);
        EXPECT_EQ(r.forestFights(), 7);  // a new character's 10, less the ticket
        EXPECT_EQ(r.experience(), 1681);
        EXPECT_EQ(s.received.find("hostgame"), std::string::npos)
            << "a diagnostic reached the caller";
    }
};

TEST_F(GameDir, DoorsAndNewCharactersLoseNothing) {
    constexpr int Nodes = 16;
    constexpr int Arrivals = 3;  // hostgame loops running at once
    // One caller a node, each a new character of its own (records 4 .. 4+Nodes-1).
    for (int node = 1; node <= Nodes; ++node) {
        WriteLines(dir / "DOOR.SYS", bbs::DoorSys(node, "Player " + std::to_string(node)));
        ASSERT_EQ(Hostgame({"info", dir.string(), "--doorsys", (dir / "DOOR.SYS").string()}), 0);
    }
    std::vector<Session> sessions(Nodes);
    for (int i = 0; i < Nodes; ++i) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        sessions[size_t(i)].pid = Start(
            {(dir / "sploshner").string(), "/N" + std::to_string(i + 1)},
            {"DOOR_CLOCK=scaled:20", "DOOR_SYSOP_SCREEN=headless", "DOOR_COM1_LINE=stdio"}, [&] {
                dup2(in[0], 0);
                dup2(out[1], 1);
                if (chdir(dir.c_str()) != 0) _exit(126);
            });
        close(in[0]);
        close(out[1]);
        sessions[size_t(i)].out = in[1];
        sessions[size_t(i)].in = out[0];
    }

    // New callers arrive on other nodes while the shows run; each loop has names of its own.
    std::atomic<bool> stop{false};
    std::vector<int> added(Arrivals, 0), failures(Arrivals, 0);
    std::vector<std::thread> arrivals;
    for (int t = 0; t < Arrivals; ++t)
        arrivals.emplace_back([&, t] {
            const fs::path drop = dir / ("DOOR32." + std::to_string(t));
            for (int& k = added[size_t(t)]; !stop; ++k) {
                WriteLines(drop, {"0", "0", "0", "BBS", "1",
                                  "Newcomer " + std::to_string(t) + "." + std::to_string(k), "",
                                  "10", "60", "1", std::to_string(100 + t * 50 + k % 50)});
                if (Hostgame({"info", dir.string(), "--door32", drop.string()}) != 0)
                    ++failures[size_t(t)];
            }
        });
    std::vector<Session*> all;
    for (auto& s : sessions) all.push_back(&s);
    Play(all);
    stop = true;
    for (auto& t : arrivals) t.join();

    const auto recs = bbs::Records(dir / "PLAYER.DAT");
    const size_t size = fs::file_size(dir / "PLAYER.DAT");
    size_t newcomers = 0;
    for (int t = 0; t < Arrivals; ++t) {
        EXPECT_EQ(failures[size_t(t)], 0);
        EXPECT_GT(added[size_t(t)], 0);
        newcomers += size_t(added[size_t(t)]);
    }
    EXPECT_EQ(size, (4 + size_t(Nodes) + newcomers) * 236) << "a torn or lost record";
    for (int i = 0; i < Nodes; ++i) {
        SCOPED_TRACE("node " + std::to_string(i + 1));
        ExpectGoodPie(sessions[size_t(i)], size_t(4 + i), "Player " + std::to_string(i + 1));
    }
    // Each loop's names in its own order, each once.
    std::vector<int> next(Arrivals, 0);
    for (size_t i = 4 + size_t(Nodes); i < recs.size(); ++i) {
        const std::string name = NameOf(recs[i]);
        bool expected = false;
        for (int t = 0; t < Arrivals; ++t)
            if (name == "Newcomer " + std::to_string(t) + "." + std::to_string(next[size_t(t)])) {
                ++next[size_t(t)];
                expected = true;
            }
        EXPECT_TRUE(expected) << "record " << i << ": " << name;
    }
    EXPECT_EQ(next, added);
}

// A caller whose alias is longer than a record's name and carries an OSC title sequence calls
// three times through hostgame run: one character, found again with its progress each time,
// and the news every player reads gets the name without a control byte.
TEST_F(GameDir, LongAliasWithControlBytesOverThreeCalls) {
    const std::string alias = "\x1b]0;owned\aBartholomew Fitzwilliam Smythe-Ravensworth";
    std::vector<std::string> doorSys = bbs::DoorSys(2, "Bart Smythe");
    doorSys[35] = alias;
    WriteLines(dir / "DOOR.SYS", doorSys);
    const fs::path log = dir / "door.log";
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        Session s;
        if (call == 3) s.steps = Mishap, s.stepCount = std::size(Mishap);
        std::vector<std::string> callEnv = env;
        callEnv.push_back("DOOR_SYSOP_SCREEN=headless");
        s.pid =
            Start({HOSTGAME_BINARY, "run", dir.string(), "--doorsys", (dir / "DOOR.SYS").string()},
                  callEnv, [&] {
                      dup2(in[0], 0);
                      dup2(out[1], 1);
                      dup2(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 2);
                  });
        close(in[0]);
        close(out[1]);
        s.out = in[1];
        s.in = out[0];
        Play({&s});
        EXPECT_TRUE(s.Done()) << gametest::Visible(s.received);
        EXPECT_EQ(ExitCode(s.status), 0);
        EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 5u * 236)
            << "a new character on call " << call;
        EXPECT_EQ(Record(4).experience(), 1681 * (call < 3 ? call : 2));
        EXPECT_EQ(Record(4).forestFights(), 10 - 3 * call);
    }
    EXPECT_EQ(NameOf(Record(4)), "]0;owned Bartholomew Fitzwilliam Smythe-");
    const std::string news = doorproc::ReadAll(dir / "lognow.txt");
    EXPECT_NE(news.find("`0]0;Owned bartholomew fitzwilliam smythe- `0"), std::string::npos)
        << news;
    EXPECT_EQ(gametest::ControlBytes(news), 0u) << news;
    const std::string messages = doorproc::ReadAll(log);
    EXPECT_EQ(gametest::ControlBytes(messages), 0u) << messages;
    EXPECT_NE(messages.find("(record 4)"), std::string::npos) << messages;
}

// The guest node script under an inetd stand-in: each connection is a caller on stdin and
// stdout, on the first free node; with every node taken the caller is told so.
TEST_F(GameDir, GuestNodesUnderInetd) {
    const char* activate = "/usr/bin/systemd-socket-activate";
    if (!fs::exists(activate)) GTEST_SKIP() << "no " << activate;
    int port = 0;
    {  // a port free a moment ago
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        close(probe);
    }
    std::vector<std::string> args;
    // As the systemd unit runs it: as a user of its own that owns the game directory, the way
    // the guide makes one (here nobody, when the tests run as root).
    if (geteuid() == 0) {
        constexpr uid_t Nobody = 65534;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            ASSERT_EQ(lchown(e.path().c_str(), Nobody, Nobody), 0) << e.path();
        ASSERT_EQ(chown(dir.c_str(), Nobody, Nobody), 0);
        args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        env.push_back("DOOR_CONSOLE_DIR=" + (dir / "consoles").string());
    }
    args.insert(args.end(), {activate, "-l", "127.0.0.1:" + std::to_string(port), "--inetd", "-a"});
    for (const auto& e : env) args.insert(args.end(), {"-E", e});
    args.insert(args.end(), {"-E", "NODES=2", Example("guest-node.sh")});
    struct Server {
        pid_t pid;
        ~Server() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } server{Start(args, {}, [] {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 2);
    })};
    auto connectTo = [&] {
        for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return c;
            close(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    };
    Session first, second, busy;
    for (Session* s : {&first, &second}) {
        s->in = s->out = connectTo();
        ASSERT_GE(s->in, 0);
        // The script takes its node before the next caller comes.
        pollfd p{s->in, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, GuardSeconds * 1000), 1);
    }
    busy.in = busy.out = connectTo();
    ASSERT_GE(busy.in, 0);
    Play({&first, &second, &busy});

    EXPECT_NE(busy.received.find("Every node is busy. Please call again later."), std::string::npos)
        << busy.received;
    for (Session* s : {&first, &second}) {
        EXPECT_TRUE(s->Done()) << gametest::Visible(s->received);
        EXPECT_EQ(s->received.find("hostgame"), std::string::npos);
    }
    EXPECT_EQ(NameOf(Record(4)), "Guest 1");
    EXPECT_EQ(NameOf(Record(5)), "Guest 2");
    for (size_t r : {4u, 5u}) EXPECT_EQ(Record(r).experience(), 1681);
}

// The names in the drop file reach the door: F4 on the sysop's screen shows them.
TEST_F(GameDir, DropFileNamesOnTheSysopsScreen) {
    WriteLines(dir / "DORINFO1.DEF", {"The Pie Shop", "SAM", "SYSOP", "COM1", "38400 BAUD,N,8,1",
                                      "0", "Mab", "Quill", "Town", "1", "10", "30"});
    int fds[2];
    TcpPair(fds);
    int master = -1;
    winsize size{25, 80, 0, 0};
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        HandOver(fds, 5);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        const std::string hostgame = HOSTGAME_BINARY, drop = (dir / "DORINFO1.DEF").string();
        execl(hostgame.c_str(), hostgame.c_str(), "run", dir.c_str(), "--dorinfo", drop.c_str(),
              "--line", "fd:5,telnet", nullptr);
        _exit(127);
    }
    close(fds[0]);
    // The caller waits at the ticket question while the sysop presses F4.
    std::string caller, sysop;
    // The sysop's screen is drawn a changed cell at a time, so its text is looked for on the
    // screen a terminal shows, not in the bytes.
    auto onScreen = [](const std::string& bytes, const std::string& text) {
        doortest::Referee screen(25);
        screen.FeedUtf8(bytes);
        for (int row = 1; row <= 25; ++row)
            if (screen.Row(row).find(text) != std::string::npos) return true;
        return false;
    };
    auto readUntil = [&](int fd, std::string& into, const std::string& text, bool drawn = false) {
        return doorproc::ReadUntil(
            fd, into,
            [&] {
                return drawn ? onScreen(into, text)
                             : gametest::Visible(into).find(text) != std::string::npos;
            },
            GuardSeconds * 1000);
    };
    EXPECT_TRUE(readUntil(fds[1], caller, "Buy it? "));
    ASSERT_EQ(write(master, "\x1bOS", 3), 3);
    EXPECT_TRUE(readUntil(master, sysop, "Sam Sysop sysop of THE PIE SHOP", true))
        << gametest::Visible(sysop);
    close(fds[1]);  // the caller hangs up
    int status = -1;
    for (auto until = Clock::now() + std::chrono::seconds(GuardSeconds);
         waitpid(pid, &status, WNOHANG) == 0;) {
        readUntil(master, sysop, "\x01");  // keeps the pty drained
        if (Clock::now() > until) kill(pid, SIGKILL);
    }
    close(master);
    EXPECT_EQ(ExitCode(status), 0);
}

}  // namespace
