// End to end: the real door binary started as a BBS starts it, in a game directory of its own
// made by the hostgame tool, with the caller on stdio, on an inherited telnet socket or on the
// TCP listener reached with the system's telnet client, and the port driven through each of the
// four device kinds. The clock runs 20 times fast so the show's pauses cost little.
//
// Waits here are guards against a hung door (generous limits, then the test fails); the one
// deliberate bound is that a door whose caller has gone must be gone within five seconds.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "hostlink/player.h"
#include "module/adventure.h"
#include "platform/host/settings.h"
#include "tests/door/referee.h"

#ifndef SPLOSHNER_BINARY
#error "SPLOSHNER_BINARY must name the built door program"
#endif
#ifndef HOSTGAME_BINARY
#error "HOSTGAME_BINARY must name the built hostgame tool"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using gametest::PlayerRecord;

constexpr int GuardMs = 30000;      // a step that takes longer than this has hung
constexpr int GoneWithinMs = 5000;  // after a hang-up the door must be gone by then

// Telnet commands taken out of what a telnet peer sends (IAC IAC is a literal 255).
std::string StripTelnet(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t c = uint8_t(in[i]);
        if (c != 255) {
            out += char(c);
            continue;
        }
        if (i + 1 >= in.size()) break;
        uint8_t cmd = uint8_t(in[i + 1]);
        if (cmd == 255) {
            out += char(255);
            ++i;
        } else if (cmd >= 251 && cmd <= 254) {
            i += 2;
        } else if (cmd == 250) {  // SB ... IAC SE
            size_t se = in.find("\xff\xf0", i + 2);
            i = se == std::string_view::npos ? in.size() : se + 1;
        } else {
            ++i;
        }
    }
    return out;
}

using doorproc::Process;
using doorproc::Spawn;

// One side of the caller's connection: what the door sent, and keys to type.
struct Caller {
    int in = -1;   // read the door's output here
    int out = -1;  // type here
    bool telnet = false;
    std::string received;

    ~Caller() { Close(); }
    void Close() {
        if (in >= 0) close(in);
        if (out >= 0 && out != in) close(out);
        in = out = -1;
    }
    std::string Shown() const {
        return gametest::Visible(telnet ? StripTelnet(received) : received);
    }
    // Reads until text is in what the caller sees after `from`, or the guard runs out.
    bool Expect(const std::string& text, size_t* from = nullptr) {
        size_t at = std::string::npos;
        auto found = [&] {
            return (at = Shown().find(text, from ? *from : 0)) != std::string::npos;
        };
        if (!doorproc::ReadUntil(in, received, found, GuardMs)) return false;
        if (from) *from = at + text.size();
        return true;
    }
    // Everything until the door closes its side (or the guard runs out).
    void Drain() {
        auto deadline = Clock::now() + std::chrono::milliseconds(GuardMs);
        while (in >= 0 && Clock::now() < deadline) {
            pollfd p{in, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            if (!doorproc::ReadSome(in, received, 0)) return;
        }
    }
    void Type(std::string_view keys) {
        ASSERT_EQ(write(out, keys.data(), keys.size()), ssize_t(keys.size()));
    }
};

int FreeTcpPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A connected loopback TCP pair: [0] the BBS side handed to the door, [1] the caller's side.
void TcpPair(int fds[2]) { ASSERT_TRUE(doorproc::TcpPair(fds)); }

// True once something listens on the loopback port (read from /proc, so no caller is taken).
bool Listening(int port) {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(f, line))
        if (line.find(std::string("0100007F") + want + " 00000000:0000 0A") != std::string::npos)
            return true;
    return false;
}

using doorproc::Kind;
using doorproc::Name;

class E2e : public ::testing::Test {
protected:
    fs::path dir;
    fs::path door;
    Process proc;
    Caller caller;
    std::vector<PlayerRecord> before;

    void SetUp() override {
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("sploshner-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The door's own directory is the game directory (the host game's files live beside it).
        door = dir / "sploshner";
        fs::copy_file(SPLOSHNER_BINARY, door);
        Process hg = Spawn(
            {HOSTGAME_BINARY, "create", dir.string(), "--node", "1", "--record", "0", "--com", "1"},
            {"PATH=/usr/bin:/bin"}, nullptr, dir);
        ASSERT_TRUE(hg.Wait(GuardMs));
        ASSERT_EQ(hg.ExitCode(), 0);
        before = Records();
    }
    void TearDown() override {
        proc.Kill();
        caller.Close();
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(dir, ec);
        else
            std::cerr << "kept " << dir << " (door stderr in door.err)\n";
    }

    std::vector<PlayerRecord> Records() const {
        std::ifstream f(dir / "PLAYER.DAT", std::ios::binary);
        std::vector<PlayerRecord> out;
        PlayerRecord r;
        while (f.read(reinterpret_cast<char*>(r.raw), sizeof r.raw)) out.push_back(r);
        return out;
    }
    std::vector<std::string> InfoLines() const { return doorproc::InfoLines(dir); }
    // Line 12 of INFO.1: the port driver word.
    void SetDriverWord(const std::string& word) {
        auto lines = InfoLines();
        lines[11] = word;
        std::ofstream f(dir / "INFO.1", std::ios::binary | std::ios::trunc);
        for (const auto& l : lines) f << l << "\r\n";
    }

    // Changes to the door's environment: "KEY=VALUE" sets, a bare "KEY" removes.
    std::vector<std::string> envChanges;
    // The BBS gives the door the caller's pipe as stderr too.
    bool stderrToCaller = false;
    // Where the BBS starts the door on stdio; empty: the game directory.
    fs::path startDir;

    std::vector<std::string> DoorEnv(const std::string& line, Kind kind) const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                        "DOOR_CLOCK=scaled:20", "DOOR_SYSOP_SCREEN=headless",
                                        "DOOR_COM1_LINE=" + line};
        if (kind == Kind::Fossil) env.push_back("DOOR_DRIVER=fossil");
        if (kind == Kind::Digiboard) env.push_back("DOOR_DRIVER=digiboard");
        for (const std::string& change : envChanges) {
            const std::string key = change.substr(0, change.find('=')) + "=";
            std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
            if (change.find('=') != std::string::npos) env.push_back(change);
        }
        return env;
    }
    std::string FileText(const fs::path& file) const {
        std::ifstream f(file, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::vector<std::string> DoorArgs(Kind kind, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {door.string(), "/N1"};
        if (kind == Kind::Bios) args.push_back("/D3");
        if (kind == Kind::Digiboard) args.push_back("/D4");
        if (fs::exists(dir / "INFO.1")) SetDriverWord(kind == Kind::Uart ? "INTERNAL" : "FOSSIL");
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    int ErrFd() const {
        return open((dir / "door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    // The BBS runs the door with the caller on its stdin and stdout.
    // wrapper: a program the door runs under (its arguments before the door's).
    void StartOnStdio(Kind kind, std::vector<std::string> extra = {},
                      std::vector<std::string> wrapper = {}) {
        int toDoor[2], fromDoor[2];
        ASSERT_EQ(pipe(toDoor), 0);
        ASSERT_EQ(pipe(fromDoor), 0);
        int err = ErrFd();
        std::vector<std::string> argv = DoorArgs(kind, extra);
        argv.insert(argv.begin(), wrapper.begin(), wrapper.end());
        proc = Spawn(
            argv, DoorEnv("stdio", kind),
            [&] {
                dup2(toDoor[0], 0);
                dup2(fromDoor[1], 1);
                dup2(stderrToCaller ? fromDoor[1] : err, 2);
                for (int fd : {toDoor[0], toDoor[1], fromDoor[0], fromDoor[1], err}) close(fd);
            },
            startDir.empty() ? dir : startDir);
        close(toDoor[0]);
        close(fromDoor[1]);
        close(err);
        caller.in = fromDoor[0];
        caller.out = toDoor[1];
    }
    // The BBS hands the door the caller's telnet socket as an inherited handle. terminal (in the
    // child) gives the door its stdin and stdout; without it they are /dev/null.
    void StartOnSocket(Kind kind, std::vector<std::string> env = {},
                       const std::function<void()>& terminal = nullptr) {
        int fds[2];
        TcpPair(fds);
        int err = ErrFd();
        if (env.empty()) env = DoorEnv("fd:5,telnet", kind);
        proc = Spawn(
            DoorArgs(kind), env,
            [&] {
                // Any of these may already be 5: move the socket out of the way first.
                dup2(err, 2);
                int sock = fcntl(fds[0], F_DUPFD, 10);
                close(fds[0]);
                close(fds[1]);
                close(err);
                if (terminal) {
                    terminal();
                } else {
                    int null = open("/dev/null", O_RDWR);
                    dup2(null, 0);
                    dup2(null, 1);
                }
                dup2(sock, 5);
                close(sock);
            },
            dir);
        close(fds[0]);
        close(err);
        caller.in = caller.out = fds[1];
        caller.telnet = true;
    }

    // The caller on an inherited telnet socket, the sysop's screen on a new 80x25 pty that is the
    // door's stdin, stdout and controlling terminal. Returns the pty's master side (-1: none).
    int StartWithSysopPty() {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
        const std::string slaveName = ptsname(master);
        winsize size{25, 80, 0, 0};
        if (ioctl(master, TIOCSWINSZ, &size) != 0) return -1;
        envChanges.push_back("DOOR_SYSOP_SCREEN=terminal");
        envChanges.push_back("TERM=xterm");
        StartOnSocket(Kind::Uart, DoorEnv("fd:5,telnet", Kind::Uart), [&] {
            setsid();
            int slave = open(slaveName.c_str(), O_RDWR);
            ioctl(slave, TIOCSCTTY, 0);
            close(master);
            dup2(slave, 0);
            dup2(slave, 1);
            if (slave > 2) close(slave);
        });
        return master;
    }

    // The whole show with a good pie; keys as the caller types them once the prompt is there.
    // clang-format off
    void PlayGoodPie(const std::string& enter = "\r", const std::string& anyKey = " ") {
        // clang-format on
        size_t at = 0;
        ASSERT_TRUE(caller.Expect("Buy it? ", &at)) << caller.Shown();
        caller.Type("Y" + enter);
        ASSERT_TRUE(caller.Expect("Help him out?", &at)) << caller.Shown();
        caller.Type("Y" + enter);
        ASSERT_TRUE(caller.Expect("Press any key to begin... ", &at)) << caller.Shown();
        caller.Type(anyKey);
        for (const char* which : {"first", "second", "third"}) {
            ASSERT_TRUE(caller.Expect(std::string(which) + " choice? ", &at)) << caller.Shown();
            caller.Type(std::string(which == std::string("third") ? "13" : "1") + enter);
        }
        ASSERT_TRUE(caller.Expect("You recieve 1681 EXP.", &at)) << caller.Shown();
        ASSERT_TRUE(caller.Expect("Press any key...", &at)) << caller.Shown();
        caller.Type(anyKey);
        ASSERT_TRUE(caller.Expect("Leave a note for your sysop", &at)) << caller.Shown();
    }

    // Record 0 (the caller's) changed as given, the others untouched, every byte.
    void ExpectRecord(const std::function<void(PlayerRecord&)>& change) {
        auto expected = before;
        change(expected[0]);
        auto now = Records();
        ASSERT_EQ(now.size(), expected.size());
        for (size_t r = 0; r < now.size(); ++r)
            EXPECT_EQ(std::memcmp(now[r].raw, expected[r].raw, 236), 0) << "record " << r;
    }
    void ExpectInfoWhole(const std::string& driverWord) {
        auto lines = InfoLines();
        ASSERT_EQ(lines.size(), 14u);
        EXPECT_EQ(lines[0], "0");
        EXPECT_EQ(lines[5], "Mab quill");  // proper-cased by the door
        EXPECT_EQ(lines[8], "1");
        EXPECT_EQ(lines[11], driverWord);
        int minutes = std::atoi(lines[4].c_str());
        EXPECT_GE(minutes, 50);
        EXPECT_LE(minutes, 60);
        EXPECT_FALSE(fs::exists(dir / "INFO1.$$$"));
    }
    void ExpectEndedWithin(int ms, int code = 0) {
        ASSERT_TRUE(proc.Wait(ms)) << "the door is still running";
        EXPECT_EQ(proc.ExitCode(), code);
    }
    static void GoodPie(PlayerRecord& r) {
        r.forestFights(int16_t(r.forestFights() - 3));
        r.experience(r.experience() + 1 * 41 * 41);
        r.clearedFlagA(0);
        r.clearedFlagB(0);
    }
};

class E2eKinds : public E2e, public ::testing::WithParamInterface<Kind> {};

TEST_P(E2eKinds, WholeShowOnStdio) {
    StartOnStdio(GetParam());
    PlayGoodPie();
    ExpectEndedWithin(GuardMs);
    ExpectRecord(GoodPie);
    ExpectInfoWhole(GetParam() == Kind::Uart ? "INTERNAL" : "FOSSIL");
}

INSTANTIATE_TEST_SUITE_P(Kinds, E2eKinds,
                         ::testing::Values(Kind::Uart, Kind::Fossil, Kind::Bios, Kind::Digiboard),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST_F(E2e, InheritedTelnetSocket) {
    StartOnSocket(Kind::Uart);
    // A telnet client ends lines with CR LF (or CR NUL); both are one Enter.
    // clang-format off
    PlayGoodPie("\r\n", " ");
    // clang-format on
    ExpectEndedWithin(GuardMs);
    caller.Drain();
    ExpectRecord(GoodPie);
    ExpectInfoWhole("INTERNAL");
}

TEST_F(E2e, ListenerWithTheTelnetClient) {
    if (!fs::exists("/usr/bin/telnet")) GTEST_SKIP() << "no /usr/bin/telnet";
    const int port = FreeTcpPort();
    int err = ErrFd();
    proc = Spawn(
        DoorArgs(Kind::Fossil), DoorEnv("listen:127.0.0.1:" + std::to_string(port), Kind::Fossil),
        [&] {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            close(err);
        },
        dir);
    close(err);
    auto deadline = Clock::now() + std::chrono::milliseconds(GuardMs);
    while (!Listening(port) && Clock::now() < deadline && !proc.Wait(50)) {}
    ASSERT_TRUE(Listening(port)) << "the door does not listen on " << port;

    int toTelnet[2], fromTelnet[2];
    ASSERT_EQ(pipe(toTelnet), 0);
    ASSERT_EQ(pipe(fromTelnet), 0);
    Process telnet = Spawn(
        {"/usr/bin/telnet", "127.0.0.1", std::to_string(port)}, {"PATH=/usr/bin:/bin", "TERM=ansi"},
        [&] {
            dup2(toTelnet[0], 0);
            dup2(fromTelnet[1], 1);
            dup2(fromTelnet[1], 2);
            for (int fd : {toTelnet[0], toTelnet[1], fromTelnet[0], fromTelnet[1]}) close(fd);
        },
        dir);
    close(toTelnet[0]);
    close(fromTelnet[1]);
    caller.in = fromTelnet[0];
    caller.out = toTelnet[1];
    // The client sends a line at a time and ends it with CR LF; a lone Enter is the "any key".
    PlayGoodPie("\n", "\n");
    ExpectEndedWithin(GuardMs);
    EXPECT_TRUE(telnet.Wait(GuardMs)) << "the telnet client did not see the door hang up";
    telnet.Kill();
    ExpectRecord(GoodPie);
    ExpectInfoWhole("FOSSIL");
}

// A hang-up anywhere in the show: the record keeps what the caller had done so far, INFO is
// written whole, and the door is gone quickly.
struct HangUpCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> steps;  // wait for, then type
    const char* hangUpAt;                                    // hang up once this is shown
    int how;         // 0: the caller's line closes (EOF), else the signal sent to the door
    int16_t fights;  // change to forest fights
    bool rewarded;
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class E2eHangUp : public E2e, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(E2eHangUp, RecordAndInfoWrittenAndTheDoorGone) {
    const HangUpCase& c = GetParam();
    StartOnStdio(Kind::Uart);
    size_t at = 0;
    for (const auto& [prompt, keys] : c.steps) {
        ASSERT_TRUE(caller.Expect(prompt, &at)) << caller.Shown();
        caller.Type(keys);
    }
    ASSERT_TRUE(caller.Expect(c.hangUpAt, &at)) << caller.Shown();
    if (c.how == 0) {
        close(caller.out);
        caller.out = -1;
    } else {
        kill(proc.pid, c.how);
    }
    ExpectEndedWithin(GoneWithinMs);
    caller.Drain();
    EXPECT_EQ(caller.Shown().find("Leave a note for your sysop"), std::string::npos);
    EXPECT_EQ(FileText(dir / "door.err"), std::string("sploshner: carrier lost") +
                                              (c.how ? " (SIGHUP or SIGTERM)" : "") +
                                              " (node 1, exit 0)\n");
    const int16_t fights = c.fights;
    const bool rewarded = c.rewarded;
    ExpectRecord([fights, rewarded](PlayerRecord& r) {
        r.forestFights(int16_t(r.forestFights() + fights));
        if (rewarded) {
            r.experience(r.experience() + 1 * 41 * 41);
            r.clearedFlagA(0);
            r.clearedFlagB(0);
        }
    });
    ExpectInfoWhole("INTERNAL");
}

INSTANTIATE_TEST_SUITE_P(
    Points, E2eHangUp,
    ::testing::Values(
        // clang-format off
        HangUpCase{"AtTheTicket", {}, "Buy it? ", 0, 0, false},
        HangUpCase{"AtTheStage", {{"Buy it? ", "Y\r"}}, "Help him out?", 0, -3, false},
        HangUpCase{"AtTheSecondChoice", {{"Buy it? ", "Y\r"}, {"Help him out?", "Y\r"}, {"to begin... ", " "},
                                         {"first choice? ", "1\r"}},
                   "second choice? ", 0, -3, false},
        HangUpCase{"AfterTheReward", {{"Buy it? ", "Y\r"}, {"Help him out?", "Y\r"}, {"to begin... ", " "},
                                      {"first choice? ", "1\r"}, {"second choice? ", "1\r"}, {"third choice? ", "13\r"}},
                   "Press any key...", 0, -3, true},
        // The reward is saved before its line is shown: a caller who has seen it has it.
        HangUpCase{"AtTheRewardLine", {{"Buy it? ", "Y\r"}, {"Help him out?", "Y\r"}, {"to begin... ", " "},
                                       {"first choice? ", "1\r"}, {"second choice? ", "1\r"}, {"third choice? ", "13\r"}},
                   "You recieve", 0, -3, true},
        HangUpCase{"SighupAtTheStage", {{"Buy it? ", "Y\r"}}, "Help him out?", SIGHUP, -3, false},
        HangUpCase{"SigtermAtTheMishapKey", {{"Buy it? ", "Y\r"}, {"Help him out?", "N\r"}}, "The show is over",
                   SIGTERM, -3, false}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// The record and the new INFO are on the disk before anything depends on them: PLAYER.DAT is
// synced after its record is written, the new INFO before its rename and the directory after.
TEST_F(E2e, RecordAndInfoAreSyncedBeforeTheirNamesCount) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no /usr/bin/strace";
    const std::string trace = (dir / "sync.trace").string();
    StartOnStdio(Kind::Uart, {},
                 {"/usr/bin/strace", "-f", "-qq", "-y", "-e",
                  "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", trace});
    PlayGoodPie();
    ExpectEndedWithin(GuardMs);
    ExpectRecord(GoodPie);
    std::vector<std::string> calls;
    std::ifstream f(trace);
    for (std::string line; std::getline(f, line);) calls.push_back(line);
    auto first = [&](const std::function<bool(const std::string&)>& match, size_t from = 0) {
        for (size_t i = from; i < calls.size(); ++i)
            if (match(calls[i])) return i;
        return calls.size();
    };
    auto has = [](const std::string& l, const char* a, const std::string& b) {
        return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
    };
    const std::string d = fs::canonical(dir).string();
    size_t player =
        first([&](const std::string& l) { return has(l, "fsync(", d + "/PLAYER.DAT>"); });
    size_t info = first([&](const std::string& l) { return has(l, "fsync(", "INFO1.$$$>"); });
    size_t rename = first([&](const std::string& l) { return has(l, "rename", "INFO1.$$$"); });
    size_t dirSync =
        first([&](const std::string& l) { return has(l, "fsync(", "<" + d + ">"); }, rename);
    std::string all;
    for (const auto& l : calls) all += l + "\n";
    EXPECT_LT(player, calls.size()) << all;
    EXPECT_LT(info, rename) << all;
    EXPECT_LT(rename, calls.size()) << all;
    EXPECT_LT(dirSync, calls.size()) << all;
}

// ---- The hang-up sweep ---------------------------------------------------------------------
//
// The caller reads the first `cut` bytes of the door's output, typing each answer when its prompt
// has come, then hangs up (both directions closed). Whatever the moment: the door is gone within
// the bound, PLAYER.DAT is whole and holds one of the states the path passes through (the
// reward there as soon as its line has been seen), INFO is whole, and lognow.txt holds whole
// lines only. HANGUP_SWEEP="first:last:step" replaces the sample of cut points (scripts/
// hangup_sweep.sh runs every byte that way).
enum class Path { Good, FailedPie, Mishap };
const char* Name(Path p) {
    switch (p) {
        case Path::Good: return "good";
        case Path::FailedPie: return "failedpie";
        case Path::Mishap: return "mishap";
    }
    return "?";
}

struct SweepCase {
    Kind kind;
    Path path;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << Name(c.kind) << "_" << Name(c.path); }

std::vector<size_t> SweepCuts(Path path) {
    if (const char* range = std::getenv("HANGUP_SWEEP")) {
        size_t first = 0, last = 0, step = 1;
        if (std::sscanf(range, "%zu:%zu:%zu", &first, &last, &step) == 3 && step > 0) {
            std::vector<size_t> cuts;
            for (size_t n = first; n <= last; n += step) cuts.push_back(n);
            return cuts;
        }
    }
    // Spread over the path (the pie paths are about 4.2 KB on the line, the mishap 2 KB), the
    // last past its end.
    if (path == Path::Mishap) return {0, 613, 1777, 1 << 20};
    return {0, 1201, 2351, 3960, 1 << 20};
}

class HangUpSweep : public E2e, public ::testing::WithParamInterface<SweepCase> {
protected:
    std::map<std::string, std::string> start;  // the game files as every cut begins with them

    static std::string Slurp(const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Keep() {
        std::ofstream(dir / "lognow.txt", std::ios::binary)
            << "  `0Someone got DRENCHED earlier.\r\n";
        for (const char* f : {"PLAYER.DAT", "INFO.1", "lognow.txt"}) start[f] = Slurp(dir / f);
    }
    void PutBack() {
        for (const auto& [name, bytes] : start)
            std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
        fs::remove(dir / "INFO1.$$$");
    }

    static std::vector<std::pair<const char*, const char*>> Steps(Path p) {
        switch (p) {
            case Path::Good:
                // clang-format off
                return {{"Buy it? ", "Y\r"}, {"Help him out?", "Y\r"}, {"to begin... ", " "}, {"first choice? ", "1\r"},
                        {"second choice? ", "1\r"}, {"third choice? ", "13\r"}, {"Press any key...", " "}};
            case Path::FailedPie:
                return {{"Buy it? ", "Y\r"}, {"Help him out?", "Y\r"}, {"to begin... ", " "}, {"first choice? ", "1\r"},
                        {"second choice? ", "1\r"}, {"third choice? ", "1\r"}, {"Press any key...", " "}};
            case Path::Mishap:
                return {{"Buy it? ", "Y\r"}, {"Help him out?", "N\r"}, {"Press any key...", " "}};
                // clang-format on
        }
        return {};
    }
    // The states record 0 passes through on the path, in order.
    std::vector<PlayerRecord> States(Path p) const {
        PlayerRecord r = before[0];
        std::vector<PlayerRecord> states = {r};
        r.forestFights(int16_t(r.forestFights() - 3));
        states.push_back(r);
        if (p == Path::Good) {
            PlayerRecord rewarded = before[0];
            GoodPie(rewarded);
            states.push_back(rewarded);
        }
        if (p == Path::FailedPie) {
            r.charm(module::CharmAfterFailedPie(r.charm()));
            states.push_back(r);
        }
        return states;
    }

    // One cut: play, hang up after `cut` bytes, check the files. Returns what the caller saw.
    std::string PlayAndCut(size_t cut) {
        const SweepCase c = GetParam();
        PutBack();
        StartOnStdio(c.kind);
        const auto steps = Steps(c.path);
        size_t step = 0, at = 0;
        auto deadline = Clock::now() + std::chrono::milliseconds(GuardMs);
        while (caller.received.size() < cut && Clock::now() < deadline) {
            std::string shown = caller.Shown();
            if (step < steps.size()) {
                size_t found = shown.find(steps[step].first, at);
                if (found != std::string::npos) {
                    at = found + std::strlen(steps[step].first);
                    caller.Type(steps[step].second);
                    ++step;
                    continue;
                }
            }
            pollfd p{caller.in, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            ssize_t n = read(caller.in, buf, std::min(sizeof buf, cut - caller.received.size()));
            if (n <= 0) break;  // the door has ended (the whole path was shorter than the cut)
            caller.received.append(buf, size_t(n));
        }
        caller.Close();
        auto hungUp = Clock::now();
        EXPECT_TRUE(proc.Wait(GoneWithinMs))
            << "cut " << cut << ": still running after the hang-up";
        proc.Kill();
        const auto goneMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hungUp).count();
        EXPECT_LE(goneMs, GoneWithinMs) << "cut " << cut;
        EXPECT_EQ(proc.ExitCode(), 0) << "cut " << cut;
        std::string shown = caller.Shown();
        // For the sweep script: one line a cut (the path's length is the received count of a cut
        // past its end).
        if (std::getenv("HANGUP_SWEEP"))
            std::printf("sweep %s_%s cut %zu received %zu gone-ms %lld\n", Name(c.kind),
                        Name(c.path), cut, caller.received.size(), static_cast<long long>(goneMs));
        caller.received.clear();
        proc = Process{};
        return shown;
    }

    void ExpectFilesWhole(size_t cut, const std::string& shown) {
        const Path path = GetParam().path;
        SCOPED_TRACE("cut " + std::to_string(cut));
        // PLAYER.DAT: every record whole, the others untouched, the caller's in a state of the path.
        auto now = Records();
        ASSERT_EQ(fs::file_size(dir / "PLAYER.DAT"), before.size() * 236);
        for (size_t r = 1; r < now.size(); ++r)
            EXPECT_EQ(std::memcmp(now[r].raw, before[r].raw, 236), 0) << "record " << r;
        auto states = States(path);
        size_t state = states.size();
        for (size_t i = 0; i < states.size(); ++i)
            if (std::memcmp(now[0].raw, states[i].raw, 236) == 0) state = i;
        ASSERT_LT(state, states.size()) << "record 0 is in no state of the path";
        if (shown.find("Help him out?") != std::string::npos) {
            EXPECT_GE(state, 1u) << "the ticket was shown bought but not taken";
        }
        if (shown.find("You recieve") != std::string::npos) {
            EXPECT_EQ(state, 2u) << "a reward seen and not saved";
        }
        // INFO: whole, for the record PLAYER.DAT was written for.
        auto lines = InfoLines();
        ASSERT_EQ(lines.size(), 14u);
        EXPECT_EQ(lines[0], "0");
        EXPECT_EQ(lines[5], "Mab quill");
        EXPECT_FALSE(fs::exists(dir / "INFO1.$$$"));
        // lognow.txt: as it was, or (a mishap) with its whole two-line entry.
        const std::string news = Slurp(dir / "lognow.txt"), old = start["lognow.txt"];
        if (news != old) {
            ASSERT_EQ(path, Path::Mishap) << news;
            ASSERT_EQ(news.rfind(old, 0), 0u) << news;
            std::string entry = news.substr(old.size());
            EXPECT_EQ(gametest::Count(entry, "\r\n"), 2u) << entry;
            EXPECT_EQ(entry.size() >= 2 ? entry.substr(entry.size() - 2) : entry, "\r\n") << entry;
            EXPECT_NE(entry.find(module::NewsSeparator), std::string::npos) << entry;
        }
    }
};

TEST_P(HangUpSweep, NoTornFilesAtAnyCut) {
    Keep();
    for (size_t cut : SweepCuts(GetParam().path)) {
        std::string shown = PlayAndCut(cut);
        ExpectFilesWhole(cut, shown);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, HangUpSweep, ::testing::ValuesIn([] {
                             std::vector<SweepCase> all;
                             for (Kind k : {Kind::Uart, Kind::Fossil, Kind::Bios, Kind::Digiboard})
                                 for (Path p : {Path::Good, Path::FailedPie, Path::Mishap})
                                     all.push_back({k, p});
                             return all;
                         }()),
                         [](const auto& info) {
                             return std::string(Name(info.param.kind)) + "_" +
                                    Name(info.param.path);
                         });

// True once the process has a handler for the signal (SigCgt in /proc), or the guard runs out.
bool Catches(pid_t pid, int sig) {
    auto deadline = Clock::now() + std::chrono::milliseconds(GuardMs);
    while (Clock::now() < deadline) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind("SigCgt:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1)
                return true;
        usleep(2000);
    }
    return false;
}

// A local node nobody can play (headless, no caller line): it ends at once by itself, and a
// hang-up signal at any moment ends it through its exit chain, INFO whole, well inside the time
// a BBS gives.
TEST_F(E2e, HeadlessLocalNodeEndsPromptlyWithInfoWhole) {
    struct Case {
        const char* what;
        int sig;  // 0: none, the node ends by itself
    } cases[] = {{"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}, {"no signal", 0}};
    fs::copy_file(dir / "INFO.1", dir / "INFO.0", fs::copy_options::overwrite_existing);
    for (const Case& c : cases) {
        int err = ErrFd();
        auto started = Clock::now();
        Process p = Spawn(
            {door.string(), "/N0"},
            {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "DOOR_CLOCK=scaled:20",
             "DOOR_SYSOP_SCREEN=headless"},
            [&] {
                int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(err, 2);
            },
            dir);
        close(err);
        if (c.sig != 0) {
            ASSERT_TRUE(Catches(p.pid, c.sig)) << c.what << ": no handler installed";
            started = Clock::now();
            kill(p.pid, c.sig);
        }
        ASSERT_TRUE(p.Wait(1500)) << c.what << ": still running 1.5 s later";
        EXPECT_LE(Clock::now() - started, std::chrono::milliseconds(1500)) << c.what;
        // A local node with no sysop screen ends at once by itself, so the signal may come after
        // its shutdown has put the default handlers back: the end is then the signal's, with
        // every file already written. Before that (Catches saw the handler) it must be caught.
        bool lateSignal = c.sig != 0 && WIFSIGNALED(*p.status) && WTERMSIG(*p.status) == c.sig;
        EXPECT_TRUE(WIFEXITED(*p.status) || lateSignal) << c.what << ": ended by a signal";
        std::ifstream f(dir / "INFO.0", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        EXPECT_EQ(gametest::Count(ss.str(), "\r\n"), 14u) << c.what << ": " << ss.str();
        EXPECT_FALSE(fs::exists(dir / "INFO0.$$$")) << c.what;
    }
}

// Settings or a line the machine cannot be built from: a message for the sysop, exit code 1,
// and no game file touched.
TEST_F(E2e, PlatformFailuresStopBeforeTheGame) {
    const std::string info = [this] {
        std::ifstream f(dir / "INFO.1", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }();
    struct {
        std::vector<std::string> env;
        const char* message;
    } cases[] = {
        {{"DOOR_CLOCK=sideways"}, "sploshner: platform settings: "},
        {{"DOOR_COM1_LINE=fd:99"}, "sploshner: cannot start the machine: "},
        {{"DOOR_DRIVE_C=/nonexistent"},
         "sploshner: cannot start the machine: drive.c (DOOR_DRIVE_C): /nonexistent"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DOOR_SYSOP_SCREEN=headless"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        int err = ErrFd();
        Process p = Spawn(
            {door.string(), "/N1"}, env, [&] { dup2(err, 2); }, dir);
        close(err);
        ASSERT_TRUE(p.Wait(GuardMs));
        EXPECT_EQ(p.ExitCode(), 1) << c.env[0];
        std::ifstream e(dir / "door.err");
        std::string line;
        std::getline(e, line);
        EXPECT_EQ(line.rfind(c.message, 0), 0u) << line;
        ExpectRecord([](PlayerRecord&) {});
        std::ifstream f(dir / "INFO.1", std::ios::binary);
        std::stringstream now;
        now << f.rdbuf();
        EXPECT_EQ(now.str(), info);
    }
}

TEST_F(E2e, MissingInfoFileEndsWithoutTouchingTheGame) {
    fs::remove(dir / "INFO.1");
    StartOnStdio(Kind::Uart, {"/LDOOR.LOG"});
    ExpectEndedWithin(GuardMs);
    caller.Drain();
    EXPECT_FALSE(fs::exists(dir / "INFO.1"));
    ExpectRecord([](PlayerRecord&) {});
    std::ifstream log(dir / "DOOR.LOG");
    std::string line;
    std::getline(log, line);
    EXPECT_NE(line.find("Error opening INFO.* File! "), std::string::npos) << line;
}

// The caller's terminal (a VT100-family emulator that does not home on ESC[2J) and the sysop's
// screen (drawn on a pty of 80x25) show the same 24 rows at every stop of the show.
TEST_F(E2e, CallerAndSysopScreensAgreeOnEveryScreen) {
    const int master = StartWithSysopPty();
    ASSERT_GE(master, 0);
    std::string sysopBytes;
    auto pumpSysop = [&] {
        char buf[8192];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return;
            sysopBytes.append(buf, size_t(n));
        }
    };
    // The rest of a line whose start the caller has seen may still be on its way.
    auto pumpCaller = [&] {
        char buf[8192];
        for (;;) {
            pollfd p{caller.in, POLLIN, 0};
            if (caller.in < 0 || poll(&p, 1, 0) <= 0) return;
            ssize_t n = read(caller.in, buf, sizeof buf);
            if (n <= 0) return;
            caller.received.append(buf, size_t(n));
        }
    };
    // Both screens settle within the guard: the sysop's is drawn a frame at a time.
    auto differences = [&] {
        std::string diff;
        auto deadline = Clock::now() + std::chrono::milliseconds(5000);
        do {
            pumpSysop();
            pumpCaller();
            doortest::Referee remote(24), local(25);
            remote.Feed(StripTelnet(caller.received));
            local.FeedUtf8(sysopBytes);
            diff.clear();
            for (int row = 1; row <= 24; ++row)
                if (remote.Row(row) != local.Row(row))
                    diff += "row " + std::to_string(row) + "\n  sysop:  " + local.Row(row) +
                            "\n  caller: " + remote.Row(row) + "\n";
            if (diff.empty()) return diff;
            pollfd p[2] = {{master, POLLIN, 0}, {caller.in, POLLIN, 0}};
            poll(p, 2, 50);
        } while (Clock::now() < deadline);
        return diff;
    };
    size_t at = 0;
    const std::pair<const char*, const char*> stops[] = {
        // clang-format off
        {"Buy it? ", "Y\r\n"},           {"Help him out?", "Y\r\n"}, {"Press any key to begin... ", " "},
        {"first choice? ", "1\r\n"},     {"second choice? ", "1\r\n"}, {"third choice? ", "13\r\n"},
        {"Press any key...", " "}, {"Leave a note for your sysop", ""},
        // clang-format on
    };
    for (const auto& [prompt, keys] : stops) {
        ASSERT_TRUE(caller.Expect(prompt, &at)) << caller.Shown();
        EXPECT_EQ(differences(), "") << "at " << prompt;
        caller.Type(keys);
    }
    ExpectEndedWithin(GuardMs);
    close(master);
}

// Every end leaves one line for the sysop, "sploshner: CAUSE (node N, exit C)": on stderr, and
// with the date and time in front in the platform log.
struct EndCase {
    const char* name;
    std::vector<std::string> env;   // changes to the door's environment
    std::vector<std::string> args;  // more door options
    enum { None, RemoveInfo, BlockInfoWrite } files;
    enum { Wait, HangUp, Play, TypeLate } caller;
    const char* line;  // the end line after "sploshner: "
    int code;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class E2eEnds : public E2e, public ::testing::WithParamInterface<EndCase> {};

TEST_P(E2eEnds, OneLineOnStderrAndInTheLog) {
    const EndCase& c = GetParam();
    envChanges = c.env;
    envChanges.push_back("DOOR_LOG=" + (dir / "end-{node}.log").string());
    if (c.files == EndCase::RemoveInfo) fs::remove(dir / "INFO.1");
    // The new INFO is written beside the old one first: a directory in its place fails the write.
    if (c.files == EndCase::BlockInfoWrite) fs::create_directory(dir / "INFO1.$$$");
    StartOnStdio(Kind::Uart, c.args);
    if (c.caller == EndCase::Play) PlayGoodPie();
    if (c.caller == EndCase::TypeLate) {
        // The wait for the answer ends the show when its 15 minutes (0.9 s at this clock) are
        // over; a key typed after that finds the door gone or going.
        ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.Shown();
        usleep(1500 * 1000);
        // The door may have ended on its own output's look at the clock already.
        signal(SIGPIPE, SIG_IGN);
        (void)!write(caller.out, "Y\r", 2);
    }
    if (c.caller == EndCase::HangUp) {
        ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.Shown();
        close(caller.out);
        caller.out = -1;
    }
    ExpectEndedWithin(GuardMs, c.code);
    caller.Drain();
    std::string want = "sploshner: " + std::string(c.line);
    if (size_t at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.string());
    EXPECT_EQ(FileText(dir / "door.err"), want + "\n");
    const std::string log = FileText(dir / "end-1.log");
    // "YYYY-MM-DD HH:MM:SS " and the same line.
    ASSERT_EQ(log.size(), 20 + want.size() + 1) << log;
    EXPECT_EQ(log.substr(4, 1) + log.substr(7, 1) + log.substr(13, 1) + log.substr(16, 1), "--::")
        << log;
    EXPECT_EQ(log.substr(20), want + "\n");
    EXPECT_EQ(caller.Shown().find("sploshner:"), std::string::npos)
        << "a diagnostic reached the caller";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, E2eEnds,
    ::testing::Values(
        // clang-format off
        EndCase{"Normal", {}, {}, EndCase::None, EndCase::Play, "ended normally (node 1, exit 0)", 0},
        EndCase{"HangUp", {}, {}, EndCase::None, EndCase::HangUp, "carrier lost (node 1, exit 0)", 0},
        EndCase{"KeyboardTimeout", {}, {"/K5"}, EndCase::None, EndCase::Wait, "keyboard time-out (node 1, exit 0)", 0},
        EndCase{"TimeLimit", {"DOOR_CLOCK=scaled:1000"}, {"/K20000"}, EndCase::None, EndCase::TypeLate,
                "time limit (node 1, exit 0)", 0},
        EndCase{"NoLineForTheCallersPort", {"DOOR_COM1_LINE"}, {}, EndCase::None, EndCase::Wait,
                "COM1 has no line (set com1.line) (node 1, exit 0)", 0},
        EndCase{"MissingInfo", {}, {}, EndCase::RemoveInfo, EndCase::Wait, "INFO.1 not found in {dir} (node 1, exit 0)", 0},
        EndCase{"MissingDropDirectory", {}, {"/Pnowhere"}, EndCase::None, EndCase::Wait,
                "INFO.1 not found: no directory nowhere\\ (node 1, exit 0)", 0},
        EndCase{"FileErrorAfterTheHangUp", {}, {}, EndCase::BlockInfoWrite, EndCase::HangUp,
                "Runtime error 5: file access denied: INFO1.$$$ (node 1, exit 5)", 5},
        EndCase{"MachineCannotStart", {"DOOR_COM1_LINE=fd:99"}, {}, EndCase::None, EndCase::Wait,
                "cannot start the machine: COM1: line \"fd:99\": descriptor 99 is not open (node 1, exit 1)", 1}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// Under a BBS that gives the door the caller's pipe as stderr too, the end line and the notes
// before it stay off the caller's line and are found in the log (a note's control bytes
// replaced).
TEST_F(E2e, EndLineNeverReachesTheCallersLine) {
    envChanges = {"DOOR_LOG=" + (dir / "end.log").string()};
    stderrToCaller = true;
    StartOnStdio(Kind::Uart, {"/Y\x1b]0;title\x07"});
    ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.Shown();
    close(caller.out);
    caller.out = -1;
    ExpectEndedWithin(GoneWithinMs);
    caller.Drain();
    EXPECT_EQ(caller.received.find("sploshner:"), std::string::npos) << caller.Shown();
    const std::string log = FileText(dir / "end.log");
    EXPECT_NE(log.find(" sploshner: carrier lost (node 1, exit 0)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" sploshner: /Y?]0;title?: no such door option; ignored\n"),
              std::string::npos)
        << log;
}

// Keys on the sysop's keyboard that end the door; the sysop's terminal is a pty.
struct SysopKeyCase {
    const char* name;
    const char* keys;
    const char* callerKeys;  // typed a moment later (may find the door gone)
    const char* line;
    int code;
};

void PrintTo(const SysopKeyCase& c, std::ostream* os) { *os << c.name; }

class E2eSysopKeys : public E2e, public ::testing::WithParamInterface<SysopKeyCase> {};

TEST_P(E2eSysopKeys, EndTheDoorWithTheirLine) {
    const SysopKeyCase& c = GetParam();
    envChanges = {"DOOR_LOG=" + (dir / "end.log").string()};
    const int master = StartWithSysopPty();
    ASSERT_GE(master, 0);
    ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.Shown();
    ASSERT_EQ(write(master, c.keys, strlen(c.keys)), ssize_t(strlen(c.keys)));
    if (*c.callerKeys) {
        usleep(200 * 1000);
        (void)!send(caller.out, c.callerKeys, strlen(c.callerKeys), MSG_NOSIGNAL);
    }
    // The sysop's terminal is read until the door is gone, so its output never blocks.
    auto deadline = Clock::now() + std::chrono::milliseconds(GuardMs);
    char buf[4096];
    while (!proc.Wait(20) && Clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) (void)!read(master, buf, sizeof buf);
    }
    ExpectEndedWithin(0, c.code);
    close(master);
    const std::string want = "sploshner: " + std::string(c.line) + "\n";
    EXPECT_EQ(FileText(dir / "door.err"), want);
    const std::string log = FileText(dir / "end.log");
    EXPECT_EQ(log.size() > 20 ? log.substr(20) : log, want);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, E2eSysopKeys,
    ::testing::Values(SysopKeyCase{"F10", "\x1b[21~", "", "kicked by the sysop (node 1, exit 0)",
                                   0},
                      // Ctrl-Break is acted on at the next write to the screen: the caller's echo.
                      SysopKeyCase{"CtrlC", "\x03", "Y",
                                   "Ctrl-Break on the sysop's keyboard (node 1, exit 255)", 255}),
    [](const auto& info) { return std::string(info.param.name); });

// Help and the version come on stdout before anything starts: no settings read, no file touched.
TEST_F(E2e, HelpAndVersion) {
    const std::string info = FileText(dir / "INFO.1");
    struct {
        const char* arg;
        const char* starts;
    } cases[] = {{"--help", "Usage: sploshner "},
                 {"-h", "Usage: sploshner "},
                 {"--version", "sploshner 1.5\n"}};
    for (const auto& c : cases) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        int err = ErrFd();
        // A broken setting would stop any start: the answer comes before the settings are read.
        Process p = Spawn(
            {door.string(), c.arg}, {"PATH=/usr/bin:/bin", "DOOR_CLOCK=sideways"},
            [&] {
                dup2(out[1], 1);
                dup2(err, 2);
                close(out[0]);
                close(out[1]);
            },
            dir);
        close(out[1]);
        close(err);
        Caller reader;
        reader.in = out[0];
        reader.Drain();
        ASSERT_TRUE(p.Wait(GuardMs));
        EXPECT_EQ(p.ExitCode(), 0) << c.arg;
        EXPECT_EQ(reader.received.rfind(c.starts, 0), 0u) << c.arg << ": " << reader.received;
        EXPECT_EQ(FileText(dir / "door.err"), "") << c.arg;
    }
    EXPECT_EQ(FileText(dir / "INFO.1"), info);
    ExpectRecord([](PlayerRecord&) {});
}

// A mistyped long option stops the door before anything starts, with exit code 2 and a hint.
TEST_F(E2e, UnknownLongOptionsStartNothing) {
    const std::string info = FileText(dir / "INFO.1");
    struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--Version"},
         "sploshner: --Version: no such option (sploshner --help lists the options)\n"},
        {{"/N1", "--help"},
         "sploshner: --help: only as the first argument (sploshner --help lists the options)\n"},
    };
    for (const auto& c : cases) {
        int err = ErrFd();
        std::vector<std::string> argv = {door.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process p = Spawn(
            argv, DoorEnv("stdio", Kind::Uart), [&] { dup2(err, 2); }, dir);
        close(err);
        ASSERT_TRUE(p.Wait(GuardMs));
        EXPECT_EQ(p.ExitCode(), 2) << c.args.back();
        EXPECT_EQ(FileText(dir / "door.err"), c.err);
    }
    EXPECT_EQ(FileText(dir / "INFO.1"), info);
    ExpectRecord([](PlayerRecord&) {});
}

// What the door does not take as written it tells in a line of its own before the end line,
// on stderr and in the platform log; a failure log it cannot write is found at the start and
// leaves the hang-up's exit code as it is.
TEST_F(E2e, OptionsNotTakenAsWrittenAreToldBeforeTheEndLine) {
    struct {
        std::vector<std::string> args;
        bool hangUp;
        std::vector<std::string> lines;  // after "sploshner: "; {dir} is the game directory
    } cases[] = {
        {{"/N1x"},
         false,
         {"/N1x: not a number; taken as node 0 (a local session)",
          "INFO.0 not found in {dir} (node 0, exit 0)"}},
        {{"/L/nonexistent-dir/x.log", "/Y"},
         true,
         {"/Y: no such door option; ignored",
          "the failure log /nonexistent-dir/x.log: cannot be written (path not found); the door "
          "goes on without one",
          "carrier lost (node 1, exit 0)"}},
    };
    for (const auto& c : cases) {
        envChanges = {"DOOR_LOG=" + (dir / "end.log").string()};
        fs::remove(dir / "end.log");
        StartOnStdio(Kind::Uart, c.args);
        if (c.hangUp) {
            ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.Shown();
            close(caller.out);
            caller.out = -1;
        }
        ExpectEndedWithin(GuardMs, 0);
        caller.Drain();
        std::string want, logged;
        for (std::string line : c.lines) {
            if (size_t at = line.find("{dir}"); at != std::string::npos)
                line.replace(at, 5, dir.string());
            want += "sploshner: " + line + "\n";
        }
        EXPECT_EQ(FileText(dir / "door.err"), want);
        std::istringstream log(FileText(dir / "end.log"));
        for (std::string l; std::getline(log, l);)
            logged += (l.size() > 20 ? l.substr(20) : l) + "\n";
        EXPECT_EQ(logged, want);
        caller.Close();
        caller.received.clear();
    }
}

// The words between backquotes in a guide's text.
std::vector<std::string> Quoted(const std::string& text) {
    std::vector<std::string> words;
    for (size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at)) {
        const size_t end = text.find('`', at + 1);
        if (end == std::string::npos) break;
        words.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return words;
}

// The rows of the guide's table that follows heading, as their cells.
std::vector<std::vector<std::string>> TableAfter(const std::string& guide,
                                                 const std::string& heading) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(guide.substr(guide.find(heading)));
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("|", 0) != 0) {
            if (inTable) break;
            continue;
        }
        inTable = true;
        if (line.rfind("|---", 0) == 0) continue;
        std::vector<std::string> cells;
        for (size_t at = 1, bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2)
            cells.push_back(line.substr(at + 1, bar - at - 1));
        rows.push_back(cells);
    }
    if (!rows.empty()) rows.erase(rows.begin());  // the head row
    return rows;
}

// A manual page's text roughly as it reads: the alternating-font macros (.BR a b) joined, font
// changes and escapes gone, one line a line.
std::string AsItReads(const std::string& page) {
    std::istringstream in(page);
    std::string text, line;
    while (std::getline(in, line)) {
        static const std::regex macro(R"(^\.([BI]|[BIR][BIR]) (.*)$)");
        std::smatch m;
        if (std::regex_match(line, m, macro)) {
            std::string joined, rest = m[2];
            const bool alternating = m[1].length() == 2;
            static const std::regex arg(R"re("([^"]*)"|(\S+))re");
            for (std::sregex_iterator it(rest.begin(), rest.end(), arg), end; it != end; ++it)
                joined +=
                    ((*it)[1].matched ? (*it)[1].str() : (*it)[2].str()) + (alternating ? "" : " ");
            line = joined;
        }
        text += line + "\n";
    }
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return std::regex_replace(text, std::regex(R"(\\\(dq)"), "\"");
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// --help and the manual page name what the sysop's guide documents: every line kind, every
// platform setting, the console and the sysop keys.
TEST_F(E2e, HelpAndManualPageNameWhatTheGuideDocuments) {
    const std::string guide = FileText(fs::path(DOCS_DIR) / "sysop.md");
    std::string manual = FileText(fs::path(DOCS_DIR) / "man" / "sploshner.6");
    ASSERT_FALSE(guide.empty());
    ASSERT_FALSE(manual.empty());
    manual = Lower(AsItReads(manual));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Process p = Spawn(
        {door.string(), "--help"}, {"PATH=/usr/bin:/bin"},
        [&] {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
        },
        dir);
    close(out[1]);
    Caller reader;
    reader.in = out[0];
    reader.Drain();
    ASSERT_TRUE(p.Wait(GuardMs));
    const std::string help = reader.received;

    const auto settings = TableAfter(guide, "## 4. Platform settings");
    ASSERT_GT(settings.size(), 15u);
    for (const auto& row : settings) {
        for (const std::string& key : Quoted(row[0]))
            EXPECT_NE(manual.find(Lower(key)), std::string::npos) << "the manual lacks " << key;
        if (row[0].find("com1.line") == std::string::npos) continue;
        // The line kinds: "stdio[,telnet]" is the kind stdio; ",utf8" and the like are options.
        int kinds = 0;
        for (std::string kind : Quoted(row[1])) {
            if (kind[0] == ',') continue;
            kind = kind.substr(0, kind.find('['));
            ++kinds;
            EXPECT_NE(help.find(kind), std::string::npos) << "--help lacks " << kind;
            EXPECT_NE(manual.find(Lower(kind)), std::string::npos) << "the manual lacks " << kind;
        }
        EXPECT_GE(kinds, 7);  // the table was read
    }
    for (const host::SettingKey& k : host::SettingKeys())
        EXPECT_NE(help.find(k.key), std::string::npos) << "--help lacks " << k.key;
    const auto keys = TableAfter(guide, "## 5. Sysop keys");
    ASSERT_GT(keys.size(), 8u);
    for (const auto& row : keys)
        for (const std::string& key : {row[0].substr(0, row[0].find(" / ")), row[0]})
            EXPECT_NE(manual.find(Lower(key)), std::string::npos) << "the manual lacks " << key;
    EXPECT_NE(manual.find("--console"), std::string::npos);
}

// Node 0 is the sysop's own session: a line that could not be opened is not even tried (the
// door goes on to look for INFO.0, which this game directory does not have).
TEST_F(E2e, NodeZeroOpensNoLine) {
    envChanges = {"DOOR_COM1_LINE=fd:99"};
    int err = ErrFd();
    proc = Spawn(
        {door.string(), "/N0"}, DoorEnv("fd:99", Kind::Uart), [&] { dup2(err, 2); }, dir);
    close(err);
    ExpectEndedWithin(GuardMs, 0);
    EXPECT_EQ(FileText(dir / "door.err"),
              "sploshner: INFO.0 not found in " + dir.string() + " (node 0, exit 0)\n");
}

// INFO line 5 beyond a day (32767, "unlimited") comes back as the minutes less those used.
TEST_F(E2e, MinutesAboveADayComeBackLessTheMinutesUsed) {
    auto lines = InfoLines();
    lines[4] = "32767";
    {
        std::ofstream f(dir / "INFO.1", std::ios::binary | std::ios::trunc);
        for (const auto& l : lines) f << l << "\r\n";
    }
    StartOnStdio(Kind::Uart);
    PlayGoodPie();
    ExpectEndedWithin(GuardMs);
    const int minutes = std::atoi(InfoLines()[4].c_str());
    // The show takes a few virtual minutes at this clock.
    EXPECT_LT(minutes, 32767);
    EXPECT_GE(minutes, 32767 - 15);
}

// The door's directory, /P and /L as deep as the host allows: each gets a short DOS name.
TEST_F(E2e, DirectoriesOfMoreThan200Characters) {
    const fs::path top = dir;
    fs::path deep = dir;
    for (char c : {'a', 'b', 'c', 'd'}) deep /= std::string(50, c);
    fs::create_directories(deep);
    ASSERT_GT(deep.string().size(), 200u);
    Process hg = Spawn(
        {HOSTGAME_BINARY, "create", deep.string(), "--node", "1", "--record", "0", "--com", "1"},
        {"PATH=/usr/bin:/bin"}, nullptr, deep);
    ASSERT_TRUE(hg.Wait(GuardMs));
    ASSERT_EQ(hg.ExitCode(), 0);
    fs::copy_file(SPLOSHNER_BINARY, deep / "sploshner");
    dir = deep;
    door = deep / "sploshner";
    before = Records();
    // Started from elsewhere, so the drop path and the log directory must be found by name.
    startDir = top;
    StartOnStdio(Kind::Uart, {"/P" + deep.string(), "/L" + deep.string()});
    PlayGoodPie();
    ExpectEndedWithin(GuardMs);
    ExpectRecord(GoodPie);
    ExpectInfoWhole("INTERNAL");
    // A hang-up is a failure the log is for: NODE1.LOG inside the directory given.
    caller.Close();
    before = Records();
    StartOnStdio(Kind::Uart, {"/P" + deep.string(), "/L" + deep.string()});
    ASSERT_TRUE(caller.Expect("Buy it? ")) << caller.Shown();
    close(caller.out);
    caller.out = -1;
    ExpectEndedWithin(GoneWithinMs);
    EXPECT_NE(FileText(deep / "NODE1.LOG").find("Carrier Dropped"), std::string::npos);
    EXPECT_EQ(FileText(dir / "door.err"), "sploshner: carrier lost (node 1, exit 0)\n");
    dir = top;
}

}  // namespace
