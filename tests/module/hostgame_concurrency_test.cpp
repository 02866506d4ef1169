// Doors on several nodes share PLAYER.DAT with hostgame adding new callers' characters: the
// real door binary plays a whole show on each node at once while hostgame info adds one new
// alias after another. Every session's result must be in its record afterwards, every new
// alias there exactly once, and the file whole records.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game_fixture.h"
#include "hostlink/player.h"

#ifndef SPLOSHNER_BINARY
#error "SPLOSHNER_BINARY must name the built door program"
#endif
#ifndef HOSTGAME_BINARY
#error "HOSTGAME_BINARY must name the built hostgame tool"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using hostlink::PlayerRecord;

// Each node owns one record: create is expected to leave records 0 to 3, so node n plays record 3
// + n and the newcomers start at record 4 + 16 = 20.
constexpr int Nodes = 16;
constexpr int Arrivals = 3;  // hostgame loops running at once

// What the caller waits for and then types, in order: a good pie.
struct Step {
    const char* prompt;
    // An empty string makes the step a pure wait: the write of zero bytes returns 0 and the play
    // moves on.
    const char* keys;
};
constexpr Step GoodPie[] = {
    {"Buy it? ", "Y\r"},          {"Help him out?", "Y\r"}, {"Press any key to begin... ", " "},
    {"first choice? ", "1\r"},    {"second choice? ", "1\r"}, {"third choice? ", "13\r"},
    {"You recieve 1681 EXP.", ""}, {"Press any key...", " "},
};

// One door on stdio, driven through GoodPie.
struct Session {
    pid_t pid = -1;
    // The test's ends of the two pipes. fromDoor goes back to -1 once the door has closed its
    // output, and that value marks the session as finished.
    int toDoor = -1, fromDoor = -1;
    std::string received;
    // seen is an offset into the visible text, not into received, which still holds the ANSI
    // sequences.
    size_t step = 0, seen = 0;
    int status = -1;
};

void StartDoor(Session& s, const fs::path& dir, int node) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    s.pid = fork();
    if (s.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child keeps only descriptors 0 and 1; a leftover copy of in[1] would keep its own
        // stdin from ever reaching end of file.
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        // A failed chdir or exec shows up later as exit code 126 or 127, which the status check at
        // the end of the test reports.
        if (chdir(dir.c_str()) != 0) _exit(126);
        const std::string door = (dir / "sploshner").string(), n = "/N" + std::to_string(node);
        char* argv[] = {const_cast<char*>(door.c_str()), const_cast<char*>(n.c_str()), nullptr};
        // This list replaces the whole environment, so the door sees nothing of the test's own
        // variables.
        char* env[] = {const_cast<char*>("DOOR_CLOCK=scaled:20"), const_cast<char*>("DOOR_SYSOP_SCREEN=headless"),
                       const_cast<char*>("DOOR_COM1_LINE=stdio"), nullptr};
        execve(argv[0], argv, env);
        _exit(127);
    }
    close(in[0]);
    // The parent must drop its copy of the write end before the next fork. Otherwise this process
    // or a later door would hold it open, and the read from this door would not report end of
    // file.
    close(out[1]);
    s.toDoor = in[1];
    s.fromDoor = out[0];
}

// Runs hostgame with argv and returns its exit code.
int Hostgame(const std::vector<std::string>& args) {
    // The single quotes keep spaces inside one argument, so an argument must not contain a single
    // quote itself. Death by a signal gives -1.
    std::string cmd = HOSTGAME_BINARY;
    for (const auto& a : args) cmd += " '" + a + "'";
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void WriteLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream f(file, std::ios::binary);
    for (const auto& l : lines) f << l << "\r\n";
}

// size is the true byte count, because the division drops a partial record: 1044 bytes give 4
// records, and only size shows the 100 left over.
std::vector<PlayerRecord> Records(const fs::path& file, size_t& size) {
    std::ifstream f(file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string bytes = ss.str();
    size = bytes.size();
    std::vector<PlayerRecord> out(bytes.size() / sizeof(PlayerRecord));
    for (size_t i = 0; i < out.size(); ++i) std::memcpy(out[i].raw, bytes.data() + i * 236, 236);
    return out;
}

// Byte 0 holds the length of the name and the characters follow from byte 1, with no terminator.
std::string NameOf(const PlayerRecord& r) { return std::string(reinterpret_cast<const char*>(r.raw + 1), r.raw[0]); }

TEST(HostgameConcurrency, DoorsAndNewCharactersLoseNothing) {
    const fs::path dir = fs::temp_directory_path() / ("hostgame-concurrency-" + std::to_string(getpid()));
    fs::remove_all(dir);
    ASSERT_EQ(Hostgame({"create", dir.string()}), 0);
    fs::copy_file(SPLOSHNER_BINARY, dir / "sploshner");
    // One caller a node, each a new character of its own (records 4 .. 4+Nodes-1).
    for (int node = 1; node <= Nodes; ++node) {
        std::vector<std::string> doorsys(52, "");
        doorsys[0] = "COM1:";
        doorsys[1] = doorsys[4] = "38400";
        doorsys[3] = std::to_string(node);
        doorsys[9] = "Player " + std::to_string(node);
        doorsys[18] = "60";
        doorsys[19] = "GR";
        WriteLines(dir / "DOOR.SYS", doorsys);
        // One call at a time, so the order of the new records is fixed and the single DOOR.SYS can
        // be overwritten for the next node.
        ASSERT_EQ(Hostgame({"info", dir.string(), "--doorsys", (dir / "DOOR.SYS").string()}), 0);
    }

    std::vector<Session> sessions(Nodes);
    // All doors are forked before the first thread starts: the child builds strings before its
    // exec, and allocating there is not allowed by POSIX once the process has several threads.
    for (int i = 0; i < Nodes; ++i) StartDoor(sessions[size_t(i)], dir, i + 1);

    // New callers arrive on other nodes while the shows run; each loop has names of its own.
    std::atomic<bool> stop{false};
    // Each loop writes only its own element, and the test reads them after the join, so plain ints
    // need no lock.
    std::vector<int> added(Arrivals, 0), failures(Arrivals, 0);
    std::vector<std::thread> arrivals;
    for (int t = 0; t < Arrivals; ++t)
        arrivals.emplace_back([&, t] {
            const fs::path drop = dir / ("DOOR32." + std::to_string(t));
            // k is the counter in added itself. stop is tested only between calls, so a hostgame
            // run already under way finishes and is counted.
            for (int& k = added[size_t(t)]; !stop; ++k) {
                // The last line is the node, 50 for each loop: loop 2 at k = 53 uses 100 + 100 + 3
                // = 203. The ranges overlap neither each other nor the doors' nodes 1 to 16.
                WriteLines(drop, {"0", "0", "0", "BBS", "1", "Newcomer " + std::to_string(t) + "." + std::to_string(k),
                                  "", "10", "60", "1", std::to_string(100 + t * 50 + k % 50)});
                if (Hostgame({"info", dir.string(), "--door32", drop.string()}) != 0) ++failures[size_t(t)];
            }
        });

    // Every door through its show; a stuck one fails the test after the guard.
    const auto guard = Clock::now() + std::chrono::seconds(60);
    size_t running = sessions.size();
    while (running > 0 && Clock::now() < guard) {
        std::vector<pollfd> polls;
        // Finished sessions stay in the list with descriptor -1, which poll ignores, so polls[i]
        // keeps matching sessions[i].
        for (auto& s : sessions) polls.push_back({s.fromDoor, POLLIN, 0});
        poll(polls.data(), polls.size(), 200);
        for (size_t i = 0; i < sessions.size(); ++i) {
            Session& s = sessions[i];
            if (s.fromDoor < 0 || !(polls[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(s.fromDoor, buf, sizeof buf);
            if (n <= 0) {
                close(s.fromDoor);
                close(s.toDoor);
                s.fromDoor = -1;
                // Waiting for this pid alone leaves the hostgame children to the system() calls in
                // the other threads.
                waitpid(s.pid, &s.status, 0);
                --running;
                continue;
            }
            s.received.append(buf, size_t(n));
            // The whole output is filtered again after each read, since a prompt or an ANSI
            // sequence may be split between two reads. One read may also complete several steps.
            for (std::string shown = gametest::Visible(s.received); s.step < std::size(GoodPie);) {
                size_t at = shown.find(GoodPie[s.step].prompt, s.seen);
                if (at == std::string::npos) break;
                s.seen = at + std::strlen(GoodPie[s.step].prompt);
                const std::string keys = GoodPie[s.step++].keys;
                ASSERT_EQ(write(s.toDoor, keys.data(), keys.size()), ssize_t(keys.size()));
            }
        }
    }
    stop = true;
    for (auto& t : arrivals) t.join();
    // A door still open here outlasted the guard. Killing it lets waitpid return, and the signal
    // in its status fails the exit check below.
    for (auto& s : sessions)
        if (s.fromDoor >= 0) kill(s.pid, SIGKILL), waitpid(s.pid, &s.status, 0);

    size_t size = 0;
    const auto recs = Records(dir / "PLAYER.DAT", size);
    size_t newcomers = 0;
    for (int t = 0; t < Arrivals; ++t) {
        EXPECT_EQ(failures[size_t(t)], 0);
        EXPECT_GT(added[size_t(t)], 0);
        newcomers += size_t(added[size_t(t)]);
    }
    // With 30 newcomers this is 50 * 236 = 11800 bytes; a lost, doubled or partial record changes
    // the size.
    EXPECT_EQ(size, (4 + size_t(Nodes) + newcomers) * 236) << "a torn or lost record";
    for (int i = 0; i < Nodes; ++i) {
        const Session& s = sessions[size_t(i)];
        SCOPED_TRACE("node " + std::to_string(i + 1));
        EXPECT_EQ(s.step, std::size(GoodPie)) << gametest::Visible(s.received);
        EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << s.status;
        ASSERT_GT(recs.size(), size_t(4 + i));
        const PlayerRecord& r = recs[size_t(4 + i)];
        EXPECT_EQ(NameOf(r), "Player " + std::to_string(i + 1));
        EXPECT_EQ(r.forestFights(), 7);
        EXPECT_EQ(r.experience(), 1681);
    }
    // Each loop's names in its own order, each once.
    std::vector<int> next(Arrivals, 0);
    // The loops interleave freely, but each waits for one hostgame before the next. So 0.0, 1.0,
    // 0.1 passes, while a second 0.0 fails because next[0] is already 1.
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
    // Catches names missing from the end of a loop's sequence, which the walk over the records
    // cannot notice.
    EXPECT_EQ(next, added);
    // After a failure the directory stays for inspection.
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
