// The web console end to end: real nodes run headless with their callers on sockets, the real
// `sploshner --web` serves them, and a real headless chromium (steered through
// tests/browser/puppet.mjs) opens the page as the sysop would. What the page's terminals show is
// read from their buffers and must equal the node's screen as libvterm renders it from a console
// connection of the test's own; the sysop's keys, the chat and throwing a caller out must reach
// the node; a recording must play to the caller's last screen.
//
// Needs node, npm's playwright-core in tests/browser (npm ci) and chromium; without them the
// tests fail and say what is missing, unless DOOR_NO_BROWSER=1 asks to skip them.
// DOOR_WEB_SCREENSHOTS=DIR keeps the screenshots the guide shows (PNG).
//
// The nodes run on the real clock: the status line's time left then changes once a second, so
// the page and the test's own view of a screen agree most of the time, and no keyboard time-out
// ends a node while a test runs.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"
#include "platform/host/cp437.h"
#include "platform/sysop/console_server.h"
#include "terminal_screen.h"
#include "web_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using doorproc::Process;
using screentest::GuardMs;
using screentest::Pump;
using screentest::Screen;
using webtest::Json;
using webtest::Quote;

// A program on PATH, empty when there is none.
std::string OnPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const fs::path p = fs::path(dirs.substr(at, end - at)) / name;
        if (access(p.c_str(), X_OK) == 0) return p.string();
        at = end + 1;
    }
    return "";
}

// What the browser tests lack on this machine; empty when they can run.
std::string BrowserMissing() {
    std::string missing;
    if (OnPath("node").empty()) missing += " node";
    if (!fs::exists(fs::path(BROWSER_DIR) / "node_modules" / "playwright-core"))
        missing += " playwright-core (npm ci in tests/browser)";
    const char* chromium = getenv("CHROMIUM");
    if (chromium ? access(chromium, X_OK) != 0 : OnPath("chromium").empty()) missing += " chromium";
    return missing;
}

// A row of a page's terminal as the CP437 it shows, trailing blanks removed (as Screen::Row).
std::string PageRow(const std::string& utf8) {
    std::string row = host::Utf8ToCp437(utf8);
    for (char& c : row)
        if (c == '\xff') c = ' ';  // a no-break space, as the player draws blanks
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

// The browser: one puppet process, one JSON line each way per command.
class Puppet {
public:
    ~Puppet() {
        if (in >= 0) {
            Send("{\"cmd\":\"quit\"}", 10000);
            close(in);
        }
        proc.Kill(10000);
        if (out >= 0) close(out);
    }
    ::testing::AssertionResult Start() {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return ::testing::AssertionFailure() << "pipe";
        const std::string err =
            (fs::temp_directory_path() / ("sploshner-puppet-" + std::to_string(getpid()) + ".err"))
                .string();
        errPath = err;
        proc = doorproc::Spawn(
            {OnPath("node"), (fs::path(BROWSER_DIR) / "puppet.mjs").string()},
            doorproc::Environ({"PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1"}),
            [&] {
                int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(toChild[0], 0);
                dup2(fromChild[1], 1);
                dup2(errFd, 2);
            },
            BROWSER_DIR);
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        Json v;
        return Do("{\"cmd\":\"launch\"}", &v, 60000);
    }
    // Runs one command; its value in value when given.
    ::testing::AssertionResult Do(const std::string& command, Json* value = nullptr,
                                  int ms = GuardMs + 5000) {
        Json answer;
        if (!Send(command, ms, &answer))
            return ::testing::AssertionFailure() << "the puppet did not answer " << command << "\n"
                                                 << doorproc::ReadAll(errPath);
        if (!answer["ok"].boolean)
            return ::testing::AssertionFailure() << command << ": " << answer["error"].string;
        if (value) *value = answer["value"];
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Eval(const std::string& expr, Json& value) {
        return Do("{\"cmd\":\"eval\",\"expr\":" + Quote(expr) + "}", &value);
    }
    // Until the JS condition holds in the page (the guard is the puppet's).
    ::testing::AssertionResult Until(const std::string& expr, int ms = GuardMs) {
        return Do("{\"cmd\":\"waitUntil\",\"expr\":" + Quote(expr) +
                      ",\"timeout\":" + std::to_string(ms) + "}",
                  nullptr, ms + 10000);
    }
    ::testing::AssertionResult Click(const std::string& selector) {
        return Do("{\"cmd\":\"click\",\"selector\":" + Quote(selector) + "}");
    }
    ::testing::AssertionResult Press(const std::string& key) {
        return Do("{\"cmd\":\"press\",\"key\":" + Quote(key) + "}");
    }
    ::testing::AssertionResult Type(const std::string& text) {
        return Do("{\"cmd\":\"type\",\"text\":" + Quote(text) + "}");
    }
    ::testing::AssertionResult Goto(const std::string& url) {
        Json status;
        auto r = Do("{\"cmd\":\"goto\",\"url\":" + Quote(url) + "}", &status);
        if (r && status.number != 200)
            return ::testing::AssertionFailure() << url << " answered " << status.number;
        return r;
    }
    // A screenshot of the selector's element (the page when empty), kept at path.
    ::testing::AssertionResult Screenshot(const fs::path& path, const std::string& selector = "") {
        return Do("{\"cmd\":\"screenshot\",\"path\":" + Quote(path.string()) +
                  (selector.empty() ? "" : ",\"selector\":" + Quote(selector)) + "}");
    }
    // The rows of the page's terminal that expr gives, as CP437 text.
    ::testing::AssertionResult Rows(const std::string& terminal, std::vector<std::string>& rows) {
        Json v;
        auto r = Eval("(() => { const t = " + terminal +
                          "; if (!t) return null; const b = t.buffer.active; const rows = [];"
                          " for (let r = 0; r < t.rows; ++r) { const l = b.getLine(b.baseY + r);"
                          " rows.push(l ? l.translateToString(true) : ''); } return rows; })()",
                      v);
        if (!r) return r;
        if (v.type != Json::Array) return ::testing::AssertionFailure() << terminal << " is null";
        rows.clear();
        for (const Json& row : v.items) rows.push_back(PageRow(row.string));
        return ::testing::AssertionSuccess();
    }
    // What the page logged since the last look: console messages, errors, CSP violations.
    Json Messages() {
        Json v;
        EXPECT_TRUE(Do("{\"cmd\":\"messages\"}", &v));
        return v;
    }

private:
    bool Send(const std::string& line, int ms, Json* answer = nullptr) {
        const std::string l = line + "\n";
        if (write(in, l.data(), l.size()) != ssize_t(l.size())) return false;
        size_t nl;
        if (!doorproc::ReadUntil(
                out, buf, [&] { return buf.find('\n') != std::string::npos; }, ms))
            return false;
        nl = buf.find('\n');
        const std::string reply = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        Json parsed;
        if (!Json::Parse(reply, parsed)) return false;
        if (answer) *answer = parsed;
        return true;
    }

    Process proc;
    int in = -1, out = -1;
    std::string buf, errPath;
};

// One node: the door in a game directory of its own, its caller on a socket, and a console
// connection of the test's own that renders the node's screen (80x25) into libvterm. That
// connection is read all the time by a thread of its own: a console that stops reading for 3 s
// is dropped by the node, and its view would then stand still.
struct Node {
    int number = 0;
    fs::path dir;
    Process proc;
    int caller = -1;
    std::string callerGot;
    Screen callerScreen;
    Screen view;

    ~Node() {
        proc.Kill();
        StopWatching();
        if (caller >= 0) close(caller);
    }
    bool CallerSees(const std::string& text) {
        return Pump(
            caller, callerGot, callerScreen, [&] { return callerScreen.Shows(text); }, true);
    }
    // Whatever the caller has been sent by now, taken in.
    void CallerCatchesUp() {
        Pump(
            caller, callerGot, callerScreen, [] { return false; }, true, 300);
    }
    bool CallerTypes(const std::string& keys) {
        return write(caller, keys.data(), keys.size()) == ssize_t(keys.size());
    }
    void HangUp() {
        if (caller >= 0) close(caller);
        caller = -1;
    }
    // Watches the node through console (a connected console socket), which it then owns.
    void Watch(int console) {
        consoleFd = console;
        reader = std::thread([this] {
            pollfd p{consoleFd, POLLIN, 0};
            char buf[8192];
            while (!stopping) {
                if (poll(&p, 1, 100) <= 0) continue;
                const ssize_t n = read(consoleFd, buf, sizeof buf);
                std::lock_guard<std::mutex> hold(lock);
                if (n <= 0) {
                    dropped = true;
                    return;
                }
                pending.append(buf, size_t(n));
            }
        });
    }
    // Until the test's own view of the node's screen satisfies cond; false also when the node
    // dropped the view.
    bool ViewUntil(const std::function<bool()>& cond, int ms = GuardMs) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms);; usleep(10000)) {
            bool gone;
            {
                std::lock_guard<std::mutex> hold(lock);
                view.Feed(pending);
                pending.clear();
                gone = dropped;
            }
            if (cond()) return true;
            if (gone || Clock::now() > end) return false;
        }
    }
    // The view is still attached (the node has not dropped it).
    bool Watching() {
        std::lock_guard<std::mutex> hold(lock);
        return consoleFd >= 0 && !dropped;
    }

private:
    void StopWatching() {
        stopping = true;
        if (reader.joinable()) reader.join();
        if (consoleFd >= 0) close(consoleFd);
        consoleFd = -1;
    }

    int consoleFd = -1;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::string pending;
    bool dropped = false;
};

class WebE2e : public ::testing::Test {
protected:
    fs::path dir, door, runDir, recDir, shots;
    webtest::WebServer web;
    std::unique_ptr<Puppet> browser;
    std::vector<std::unique_ptr<Node>> nodes;
    std::string clock = "real";  // the nodes' clock

    // The tests of the page need the browser; those of the protocol alone do not.
    virtual bool NeedsBrowser() const { return true; }

    void SetUp() override {
        const std::string missing = NeedsBrowser() ? BrowserMissing() : "";
        if (!missing.empty()) {
            const char* skip = getenv("DOOR_NO_BROWSER");
            if (skip && std::string(skip) == "1") GTEST_SKIP() << "no browser:" << missing;
            FAIL() << "the browser tests need" << missing
                   << " (scripts/test.sh installs them; DOOR_NO_BROWSER=1 skips these tests)";
        }
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("sploshner-web-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms(0755));
        runDir = dir / "run";
        recDir = dir / "rec";
        fs::create_directories(recDir);
        door = dir / "sploshner";
        fs::copy_file(SPLOSHNER_BINARY, door);
        const char* keep = getenv("DOOR_WEB_SCREENSHOTS");
        shots = keep && *keep ? fs::path(keep) : dir / "shots";
        fs::create_directories(shots);
    }
    void TearDown() override {
        browser.reset();
        nodes.clear();
        web.proc.Kill();
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(dir, ec);
        else
            std::cerr << "kept " << dir << " (node<N>/door.err, web.err, shots/)\n";
    }
    std::vector<std::string> Env() const {
        return screentest::HeadlessEnv(dir, runDir, recDir, clock);
    }

    // Starts node n, its caller the sample game's record (0: Mab Quill; 2: Ferra Lune, who
    // also has the fights for a ticket), and waits for its first question and its console
    // socket, which the test then watches.
    Node& StartNode(int n, int record = 0,
                    const std::function<void(const fs::path&)>& prepare = nullptr) {
        auto node = std::make_unique<Node>();
        node->number = n;
        node->dir = dir / ("node" + std::to_string(n));
        fs::create_directories(node->dir);
        fs::copy_file(door, node->dir / "sploshner");
        std::vector<std::string> create = {HOSTGAME_BINARY,
                                           "create",
                                           node->dir.string(),
                                           "--node",
                                           std::to_string(n),
                                           "--record",
                                           std::to_string(record),
                                           "--com",
                                           "1"};
        Process hg = doorproc::Spawn(create, doorproc::Environ(), [] {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        });
        EXPECT_TRUE(hg.Wait(GuardMs));
        EXPECT_EQ(hg.ExitCode(), 0) << "hostgame create";
        if (prepare) prepare(node->dir);
        node->proc = screentest::StartHeadless(
            {(node->dir / "sploshner").string(), "/N" + std::to_string(n)}, Env(), node->dir,
            node->dir / "door.err", node->caller);
        EXPECT_GE(node->caller, 0);
        EXPECT_TRUE(node->CallerSees("Buy it?")) << node->callerScreen.Text();
        for (auto end = Clock::now() + std::chrono::milliseconds(GuardMs);
             Handshake(n).node != n && Clock::now() < end; usleep(10000)) {}
        const int console = ConnectConsole(n);
        EXPECT_GE(console, 0) << "node " << n << " has no console socket";
        if (console >= 0) node->Watch(console);
        EXPECT_TRUE(node->ViewUntil([&] { return node->view.Shows("Buy it?"); }))
            << node->view.Text();
        nodes.push_back(std::move(node));
        return *nodes.back();
    }
    std::string Socket(int n) const { return sysop::ConsoleSocketPath(runDir.string(), n); }
    sysop::NodeInfo Handshake(int n) const { return screentest::ReadHandshake(Socket(n)); }
    // A console connection to node n, its handshake read and its size said (80x25).
    int ConnectConsole(int n) const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, Socket(n).c_str(), sizeof a.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        char c = 0;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, GuardMs) > 0 && read(fd, &c, 1) == 1 && c != '\n') {}
        const char size[7] = {'W', 4, 0, 25, 0, 80, 0};
        if (c != '\n' || write(fd, size, sizeof size) != ssize_t(sizeof size)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // The server, and the page open in the browser with its node list received.
    void OpenPage() {
        ASSERT_TRUE(web.Start(door.string(), dir, Env())) << "no address line: " << web.out << "\n"
                                                          << web.Log();
        browser = std::make_unique<Puppet>();
        ASSERT_TRUE(browser->Start());
        ASSERT_TRUE(browser->Goto(web.url));
        ASSERT_TRUE(browser->Until("window.sploshnerWeb && window.sploshnerWeb.connected()"));
    }
    // The node list's rows as the page shows them (cells joined by '|').
    std::vector<std::string> ListRows() {
        Json v;
        EXPECT_TRUE(
            browser->Eval("[...document.querySelectorAll('#node-rows tr')].map(tr =>"
                          " [...tr.cells].map(c => c.textContent).join('|'))",
                          v));
        std::vector<std::string> rows;
        for (const Json& r : v.items) rows.push_back(r.string);
        return rows;
    }
    std::string ListText() {
        std::string all;
        for (const auto& r : ListRows()) all += r + "\n";
        return all;
    }
    // Until the page's terminal shows what the node's screen does, every row; the rows of the
    // last comparison are checked (read again, the status line's clock may have moved on).
    void ExpectTerminalIsTheNodes(const std::string& terminal, Node& node, int rows = 25) {
        std::vector<std::string> page;
        bool read = false;
        auto same = [&] {
            node.ViewUntil([] { return false; }, 50);
            read = browser->Rows(terminal, page);
            if (!read || int(page.size()) < rows) return false;
            for (int r = 0; r < rows; ++r)
                if (page[size_t(r)] != node.view.Row(r)) return false;
            return true;
        };
        for (auto end = Clock::now() + std::chrono::milliseconds(GuardMs);
             !same() && Clock::now() < end;) {}
        ASSERT_TRUE(node.Watching()) << "node " << node.number << " dropped the test's view";
        ASSERT_TRUE(read) << terminal;
        ASSERT_GE(int(page.size()), rows) << terminal;
        for (int r = 0; r < rows; ++r)
            EXPECT_EQ(page[size_t(r)], node.view.Row(r)) << terminal << " row " << r + 1;
    }
    // A screenshot (kept under shots as name) whose pixels are not all one colour: something
    // was drawn, so no policy or missing file left the view blank. A node's terminal must also
    // show its status line in the page's magenta (#aa00aa) over most of a row's pixels (a row
    // is 4 % of the terminal): the screen is drawn in its colours.
    void ExpectDrawn(const std::string& name, const std::string& selector,
                     bool statusLine = false) {
        const fs::path png = shots / name;
        ASSERT_TRUE(browser->Screenshot(png, selector));
        Json stats;
        ASSERT_TRUE(browser->Do("{\"cmd\":\"pngStats\",\"path\":" + Quote(png.string()) +
                                    ",\"colours\":[\"aa00aaff\"]}",
                                &stats));
        const double all = stats["width"].number * stats["height"].number;
        ASSERT_GT(all, 0) << name;
        const double background = stats["top"][0][1].number;
        // A terminal's text covers only a part of its cells' pixels: a few percent is plenty.
        EXPECT_LT(background / all, 0.98)
            << name << ": " << stats["top"][0][0].string << " nearly everywhere";
        EXPECT_GT(stats["distinct"].number, 2) << name;
        if (statusLine) {
            EXPECT_GT(stats["count"]["aa00aaff"].number, 0.02 * all)
                << name << ": the status line is not drawn in its colour";
        }
    }
    // No policy violation, page error or console error in the page since the last look.
    void ExpectCleanPage() {
        Json m = browser->Messages();
        EXPECT_TRUE(m["csp"].items.empty())
            << "a CSP violation: " << m["csp"][0]["directive"].string << " "
            << m["csp"][0]["blocked"].string;
        EXPECT_TRUE(m["errors"].items.empty()) << m["errors"][0].string;
        for (const Json& c : m["console"].items)
            EXPECT_NE(c["type"].string, "error") << c["text"].string;
    }
    // Until node n's time left, as its handshake says, satisfies cond; the last seen is returned.
    int LeftUntil(int n, const std::function<bool(int)>& cond) {
        int left = 0;
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end; usleep(50000))
            if (cond(left = Handshake(n).secondsLeft)) break;
        return left;
    }
    std::string LargeText() {
        std::vector<std::string> rows;
        std::string all;
        if (browser->Rows("sploshnerWeb.largeTerminal()", rows))
            for (const auto& r : rows) all += r + "\n";
        return all;
    }
    bool LargeShows(const std::string& text) {
        return bool(browser->Until(
            "(() => { const t = sploshnerWeb.largeTerminal(); if (!t) return false;"
            " const b = t.buffer.active; for (let r = 0; r < t.rows; ++r) {"
            " const l = b.getLine(b.baseY + r); if (l && l.translateToString(true).includes(" +
            Quote(text) + ")) return true; } return false; })()"));
    }
};

TEST_F(WebE2e, ListAndWallFollowTheNodesAndShowTheirScreens) {
    Node& one = StartNode(1);
    OpenPage();
    ASSERT_TRUE(browser->Until("document.querySelectorAll('#node-rows tr').length === 1"))
        << ListText();
    const std::string row1 = ListRows().at(0);
    EXPECT_EQ(row1.rfind("1|Mab Quill|UART|", 0), 0u) << row1;

    // A node that starts while the page is open joins the list and the wall.
    Node& two = StartNode(2, 2);
    const std::string caller2 = Handshake(2).caller;
    ASSERT_FALSE(caller2.empty());
    ASSERT_TRUE(browser->Until("document.querySelectorAll('#node-rows tr').length === 2"))
        << ListText();
    EXPECT_EQ(ListRows().at(1).rfind("2|" + caller2 + "|UART|", 0), 0u) << ListText();
    ASSERT_TRUE(browser->Until("sploshnerWeb.terminal(1) && sploshnerWeb.terminal(2)"));
    ExpectTerminalIsTheNodes("sploshnerWeb.terminal(1)", one);
    ExpectTerminalIsTheNodes("sploshnerWeb.terminal(2)", two);
    ExpectDrawn("web-wall.png", "");
    ExpectDrawn("web-tile-1.png", ".tile[data-node=\"1\"] .tile-screen", true);
    ExpectCleanPage();

    // What the caller does shows on the wall.
    ASSERT_TRUE(two.CallerTypes("Y\r"));
    ASSERT_TRUE(two.CallerSees("Help him out?"));
    ExpectTerminalIsTheNodes("sploshnerWeb.terminal(2)", two);

    // A node whose caller hangs up leaves the list and the wall; the other stays.
    two.HangUp();
    ASSERT_TRUE(two.proc.Wait(GuardMs)) << "the hang-up did not end node 2";
    ASSERT_TRUE(browser->Until("document.querySelectorAll('#node-rows tr').length === 1"))
        << ListText();
    EXPECT_EQ(ListRows().at(0).rfind("1|Mab Quill|", 0), 0u) << ListText();
    EXPECT_TRUE(browser->Until("sploshnerWeb.terminal(2) === null"));
    ExpectTerminalIsTheNodes("sploshnerWeb.terminal(1)", one);
    ExpectCleanPage();
}

TEST_F(WebE2e, OpenedNodeTakesTheSysopsKeysChatsAndThrowsTheCallerOut) {
    Node& one = StartNode(1);
    OpenPage();
    ASSERT_TRUE(browser->Until("sploshnerWeb.terminal(1) !== null"));
    ASSERT_TRUE(browser->Click(".tile[data-node=\"1\"]"));
    ASSERT_TRUE(browser->Until("sploshnerWeb.largeNode() === 1 && sploshnerWeb.largeTerminal()"));
    ASSERT_TRUE(LargeShows("Buy it?")) << LargeText();
    ExpectTerminalIsTheNodes("sploshnerWeb.largeTerminal()", one);
    // The node's local screen is the caller's above its status line.
    one.CallerCatchesUp();
    std::vector<std::string> rows;
    ASSERT_TRUE(browser->Rows("sploshnerWeb.largeTerminal()", rows));
    for (int r = 0; r < 24; ++r)
        EXPECT_EQ(rows.at(size_t(r)), one.callerScreen.Row(r)) << "row " << r + 1;
    EXPECT_EQ(rows.at(24).find("Mab Quill"), 0u) << "the status line on row 25: " << rows.at(24);
    ExpectDrawn("web-large.png", "#large-term", true);

    // F7 twice typed, F8 once from its button: a minute more in all.
    const int before = Handshake(1).secondsLeft;
    ASSERT_TRUE(browser->Press("F7"));
    ASSERT_TRUE(browser->Press("F7"));
    const int up = LeftUntil(1, [&](int left) { return left > before + 60; });
    EXPECT_GT(up, before + 60) << "F7 twice";
    EXPECT_LE(up, before + 120);
    ASSERT_TRUE(browser->Click("#large-keys button[data-key=\"F8\"]"));
    const int down = LeftUntil(1, [&](int left) { return left < up - 45; });
    EXPECT_LT(down, up - 45) << "F8";

    // F9 opens the chat; both sides type.
    ASSERT_TRUE(browser->Click("#large-keys button[data-key=\"F9\"]"));
    ASSERT_TRUE(LargeShows("Clear Window")) << LargeText();
    ASSERT_TRUE(browser->Type("hello caller"));
    ASSERT_TRUE(one.CallerSees("hello caller")) << one.callerScreen.Text();
    ASSERT_TRUE(one.CallerTypes("hi sysop"));
    ASSERT_TRUE(LargeShows("hi sysop")) << LargeText();
    ASSERT_TRUE(one.ViewUntil([&] { return one.view.Shows("hi sysop"); })) << one.view.Text();
    ExpectDrawn("web-chat.png", "#large");
    ExpectCleanPage();

    // Esc, and the tab closed at once: the Esc still ends the chat.
    ASSERT_TRUE(browser->Press("Escape"));
    ASSERT_TRUE(browser->Do("{\"cmd\":\"closePage\"}"));
    EXPECT_TRUE(one.ViewUntil([&] {
        return !one.view.Shows("Clear Window") && one.view.Shows("Buy it?");
    })) << "the chat goes on after Esc and a closed tab:\n"
        << one.view.Text();
    EXPECT_FALSE(one.proc.Wait(0)) << "closing the tab ended the node";

    // A new tab: F10 typed asks first, and No leaves the caller be.
    ASSERT_TRUE(browser->Do("{\"cmd\":\"newPage\"}"));
    ASSERT_TRUE(browser->Goto(web.url));
    ASSERT_TRUE(browser->Until("window.sploshnerWeb && sploshnerWeb.terminal(1) !== null"));
    ASSERT_TRUE(browser->Click("#node-rows tr[data-node=\"1\"]"));
    ASSERT_TRUE(LargeShows("Buy it?")) << LargeText();
    ASSERT_TRUE(browser->Press("F10"));
    ASSERT_TRUE(browser->Until("document.getElementById('confirm').open"));
    Json text;
    ASSERT_TRUE(browser->Eval("document.getElementById('confirm-text').textContent", text));
    EXPECT_EQ(text.string, "Throw the caller out of node 1?");
    ASSERT_TRUE(browser->Click("#confirm-no"));
    ASSERT_TRUE(browser->Until("!document.getElementById('confirm').open"));
    one.CallerTypes("Y\r");  // the caller goes on: the node took no F10
    ASSERT_TRUE(one.CallerSees("Help him out?")) << one.callerScreen.Text();
    EXPECT_FALSE(one.proc.Wait(0)) << "No threw the caller out";

    // The button asks too, and Yes ends the session through the door's exit.
    const auto infoBefore = fs::last_write_time(one.dir / "INFO.1");
    const auto recordBefore = fs::last_write_time(one.dir / "PLAYER.DAT");
    ASSERT_TRUE(browser->Click("#large-keys button[data-key=\"F10\"]"));
    ASSERT_TRUE(browser->Until("document.getElementById('confirm').open"));
    ASSERT_TRUE(browser->Click("#confirm-yes"));
    ASSERT_TRUE(one.proc.Wait(GuardMs)) << "F10 did not end the session";
    EXPECT_EQ(one.proc.ExitCode(), 0);
    EXPECT_GT(fs::last_write_time(one.dir / "INFO.1"), infoBefore) << "INFO.1 written back";
    EXPECT_GT(fs::last_write_time(one.dir / "PLAYER.DAT"), recordBefore)
        << "the player record written back";
    EXPECT_TRUE(browser->Until("document.querySelectorAll('#node-rows tr').length === 0"))
        << ListText();
    ExpectCleanPage();
}

TEST_F(WebE2e, RecordingPlaysToTheCallersLastScreen) {
    Node& one = StartNode(1);
    ASSERT_TRUE(one.CallerTypes("Y\r"));
    ASSERT_TRUE(one.CallerSees("Help him out?"));
    one.CallerCatchesUp();
    one.proc.Kill();  // the recording ends where the caller's screen did
    one.CallerCatchesUp();
    std::vector<fs::path> casts(fs::directory_iterator(recDir), fs::directory_iterator{});
    ASSERT_EQ(casts.size(), 1u);
    const std::string name = casts[0].filename().string();

    OpenPage();
    const std::string row = "#recording-rows tr[title=" + Quote(name) + "]";
    ASSERT_TRUE(browser->Until("document.querySelector(" + Quote(row) + ") !== null"));
    ASSERT_TRUE(browser->Click(row + " button:has-text(\"Play\")"));
    ASSERT_TRUE(browser->Until("document.querySelectorAll('#player-view .ap-row').length >= 25"));
    // Until it has played out: its rows are the caller's last screen and stay so.
    const std::string playerRows =
        "[...document.querySelectorAll('#player-view .ap-row')].map(r => r.textContent)";
    std::vector<std::string> want;
    for (int r = 0; r < 25; ++r) want.push_back(one.callerScreen.Row(r));
    std::vector<std::string> shown;
    auto played = [&] {
        Json v;
        if (!browser->Eval(playerRows, v)) return false;
        shown.clear();
        for (const Json& r : v.items) shown.push_back(PageRow(r.string));
        return shown == want;
    };
    for (auto end = Clock::now() + std::chrono::milliseconds(2 * GuardMs);
         !played() && Clock::now() < end; usleep(100000)) {}
    ASSERT_EQ(shown.size(), 25u);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(shown[size_t(r)], want[size_t(r)]) << "row " << r + 1;
    ExpectDrawn("web-player.png", "#player");

    // Download saves the file under its own name, byte for byte.
    ASSERT_TRUE(browser->Click("#player-close"));
    ASSERT_TRUE(browser->Click(row + " button:has-text(\"Download\")"));
    Json saved;
    for (auto end = Clock::now() + std::chrono::milliseconds(GuardMs);
         saved.items.empty() && Clock::now() < end; usleep(100000))
        ASSERT_TRUE(browser->Do("{\"cmd\":\"downloads\"}", &saved));
    ASSERT_EQ(saved.items.size(), 1u) << "nothing was saved";
    EXPECT_EQ(saved[0]["name"].string, name);
    EXPECT_EQ(doorproc::ReadAll(saved[0]["path"].string), doorproc::ReadAll(casts[0]));
    ExpectCleanPage();
}

// INFO.1 in dir with its first name (line 7) replaced, as a BBS's drop file might give it.
void SetFirstName(const fs::path& dir, const std::string& name) {
    std::vector<std::string> lines;
    {
        std::ifstream in(dir / "INFO.1");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 14u);
    lines[6] = name + "\r";
    std::ofstream out(dir / "INFO.1", std::ios::binary);
    for (const std::string& l : lines) out << l << "\n";
}

// A caller's name that is markup and terminal sequences reaches the list and the wall as text:
// no element is made of it, nothing runs, no sequence is passed on.
TEST_F(WebE2e, CallerNamesAreShownAsTextOnly) {
    const std::string name = "<img/src=x/onerror=alert(1)>\x1b]0;pwned\x07";
    StartNode(1, 0, [&](const fs::path& d) { SetFirstName(d, name); });
    const std::string caller = Handshake(1).caller;  // as the node makes it printable
    ASSERT_NE(caller.find("/onerror=alert(1)>"), std::string::npos) << caller;
    ASSERT_EQ(caller.find('\x1b'), std::string::npos) << caller;
    OpenPage();
    ASSERT_TRUE(browser->Until("document.querySelectorAll('#node-rows tr').length === 1"));
    EXPECT_EQ(ListRows().at(0).rfind("1|" + caller + "|UART|", 0), 0u) << ListText();
    Json tile;
    ASSERT_TRUE(
        browser->Eval("document.querySelector('.tile[data-node=\"1\"] .tile-caller')"
                      ".textContent",
                      tile));
    EXPECT_EQ(tile.string, caller);
    ASSERT_TRUE(browser->Click("#node-rows tr[data-node=\"1\"]"));
    ASSERT_TRUE(LargeShows("Buy it?"));
    Json made;
    ASSERT_TRUE(
        browser->Eval("document.querySelectorAll('main img, main b, #large img, #large b')"
                      ".length",
                      made));
    EXPECT_EQ(made.number, 0) << "the name became markup";
    Json title;
    ASSERT_TRUE(browser->Eval("document.title", title));
    EXPECT_EQ(title.string.find("pwned"), std::string::npos);
    ExpectCleanPage();
}

// The page without its token asks for it; the token pasted, it connects.
TEST_F(WebE2e, APageWithoutTheTokenAsksForIt) {
    StartNode(1);
    ASSERT_TRUE(web.Start(door.string(), dir, Env())) << web.out << web.Log();
    browser = std::make_unique<Puppet>();
    ASSERT_TRUE(browser->Start());
    ASSERT_TRUE(browser->Goto("http://" + web.host + "/"));
    ASSERT_TRUE(browser->Until("!document.getElementById('token-panel').hidden"));
    Json connected;
    ASSERT_TRUE(browser->Eval("sploshnerWeb.connected()", connected));
    EXPECT_FALSE(connected.boolean);
    ASSERT_TRUE(browser->Click("#token-input"));
    ASSERT_TRUE(browser->Type(web.token));
    ASSERT_TRUE(browser->Click("#token-connect"));
    ASSERT_TRUE(browser->Until("sploshnerWeb.connected()"));
    ASSERT_TRUE(browser->Until("document.querySelectorAll('#node-rows tr').length === 1"));
    EXPECT_TRUE(browser->Until("document.getElementById('token-panel').hidden"));
    ExpectCleanPage();
}

// The server goes away and comes back on the same address (a token file keeps the token): the
// page connects again by itself and shows the nodes.
TEST_F(WebE2e, ThePageReconnectsWhenTheServerComesBack) {
    StartNode(1);
    const fs::path tokenFile = dir / "web.token";
    std::ofstream(tokenFile) << "0123456789abcdef0123456789abcdef\n";
    fs::permissions(tokenFile, fs::perms(0600));
    auto env = Env();
    env.push_back("DOOR_WEB_TOKEN_FILE=" + tokenFile.string());
    ASSERT_TRUE(web.Start(door.string(), dir, env)) << web.out << web.Log();
    const std::string url = "http://" + web.host + "/#token=0123456789abcdef0123456789abcdef";
    browser = std::make_unique<Puppet>();
    ASSERT_TRUE(browser->Start());
    ASSERT_TRUE(browser->Goto(url));
    ASSERT_TRUE(browser->Until("sploshnerWeb.connected()"));
    ASSERT_TRUE(browser->Until("document.querySelectorAll('#node-rows tr').length === 1"));

    const int port = web.port;
    kill(web.proc.pid, SIGTERM);
    ASSERT_TRUE(web.proc.Wait(GuardMs));
    EXPECT_EQ(web.proc.ExitCode(), 0);
    ASSERT_TRUE(browser->Until("!sploshnerWeb.connected()"));
    webtest::WebServer again;
    ASSERT_TRUE(again.Start(door.string(), dir, env, {}, "127.0.0.1:" + std::to_string(port)))
        << again.out << again.Log();
    ASSERT_TRUE(browser->Until("sploshnerWeb.connected()", 2 * GuardMs))
        << "the page did not come back";
    ASSERT_TRUE(browser->Until("document.querySelectorAll('#node-rows tr').length === 1"));
    ASSERT_TRUE(browser->Until("sploshnerWeb.terminal(1) !== null"));
    ExpectTerminalIsTheNodes("sploshnerWeb.terminal(1)", *nodes[0]);
    // The failed connections while it was away are the page's own business, not errors of it.
    browser->Messages();
}

// The protocol alone, on a raw WebSocket: no browser needed.
class WebProtocol : public WebE2e {
protected:
    bool NeedsBrowser() const override { return false; }
};

// The list first, then each node's screen as binary messages (byte 0 the node) that begin
// whole and draw the node's screen; "redraw" sends it whole again; keys reach the caller
// without Ctrl-C; the node's end is told ("gone") and the list follows.
TEST_F(WebProtocol, EachNodesScreenKeysAndEnd) {
    Node& one = StartNode(1);
    ASSERT_TRUE(web.Start(door.string(), dir, Env())) << web.out << web.Log();
    webtest::WsClient ws;
    ASSERT_EQ(ws.Open(web.port, web.UpgradeRequest()).status, 101);
    uint8_t op = 0;
    std::string payload;

    // Messages as they come: lists (the first may come before the server has heard from the
    // node; one with it follows), and node 1's screen, drawn from the first message that
    // begins whole. A page draws a node's screen only once a list has named the node.
    const std::string whole = "\x1b[0m\x1b[2J";
    Json list;
    bool listed = false, early = false;
    auto take = [&](Screen& s, bool& sawWhole) {
        if (op == 1) {
            Json m;
            EXPECT_TRUE(Json::Parse(payload, m)) << payload;
            if (m.Has("nodes")) list = m;
            listed = listed || !list["nodes"].items.empty();
            return;
        }
        if (op != 2) return;
        EXPECT_FALSE(payload.empty());
        if (payload.empty()) return;
        EXPECT_EQ(uint8_t(payload[0]), 1) << "a message for another node";
        early = early || !listed;
        const std::string bytes = payload.substr(1);
        if (!sawWhole && bytes.rfind(whole, 0) != 0) return;
        sawWhole = true;
        s.Feed(bytes);
    };
    auto sameAsView = [&](Screen& s) {
        one.ViewUntil([] { return false; }, 20);
        for (int r = 0; r < 25; ++r)
            if (s.Row(r) != one.view.Row(r)) return false;
        return true;
    };
    // Until the list names the node and s, drawn from a whole frame on, is the node's screen.
    auto drawn = [&](Screen& s) {
        bool sawWhole = false;
        for (auto end = Clock::now() + std::chrono::milliseconds(GuardMs); Clock::now() < end;) {
            if (ws.Next(op, payload, 200)) take(s, sawWhole);
            if (listed && sawWhole && sameAsView(s)) return true;
        }
        return false;
    };
    Screen first;
    ASSERT_TRUE(drawn(first)) << first.Text() << "\n---\n" << one.view.Text();
    EXPECT_FALSE(early) << "node 1's screen came before any list that named it (a page drops it)";
    ASSERT_EQ(list["nodes"].items.size(), 1u) << payload;
    const Json& entry = list["nodes"][0];
    std::vector<std::string> keys;
    for (const auto& m : entry.members) keys.push_back(m.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"node", "caller", "device", "left", "idle"}));
    EXPECT_EQ(entry["node"].number, 1);
    EXPECT_EQ(entry["caller"].string, "Mab Quill");
    EXPECT_EQ(entry["device"].string, "UART");
    EXPECT_GT(entry["left"].number, 0);
    EXPECT_GE(entry["idle"].number, 0);

    // A redraw: the node's screen whole again, from a message that begins so.
    ASSERT_TRUE(ws.Send(1, "redraw 1"));
    Screen again;
    ASSERT_TRUE(drawn(again)) << again.Text();

    // Keys: Ctrl-C is dropped (it would detach the link), the rest reach the node.
    ASSERT_TRUE(ws.Send(1, "keys 1 \x03"));
    ASSERT_TRUE(ws.Send(1, "keys 1 Y\r"));
    ASSERT_TRUE(one.CallerSees("Help him out?")) << one.callerScreen.Text();
    EXPECT_TRUE(one.Watching());
    EXPECT_FALSE(one.proc.Wait(0));
    // Had the Ctrl-C reached the node, it would have detached the server's link to it.
    while (ws.Next(op, payload, 500))
        EXPECT_FALSE(op == 1 && payload == "{\"gone\":1}") << "the link to node 1 ended";

    // The caller hangs up: the page is told the node is gone, and the list is empty.
    one.HangUp();
    ASSERT_TRUE(one.proc.Wait(GuardMs));
    bool gone = false, emptyList = false;
    for (auto end = Clock::now() + std::chrono::milliseconds(GuardMs);
         !(gone && emptyList) && Clock::now() < end;) {
        if (!ws.Next(op, payload, 1000) || op != 1) continue;
        if (payload == "{\"gone\":1}") gone = true;
        if (gone && payload == "{\"nodes\":[]}") emptyList = true;
    }
    EXPECT_TRUE(gone) << "no {\"gone\":1}";
    EXPECT_TRUE(emptyList) << "no empty list after the node went";
}

// The VmHWM (peak memory) of a process, in KiB.
long PeakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A node that ends while the server makes its link again. The node closes the link (as a door
// on its way out does, or one that dropped a slow console), the server connects again, and the
// node's listening socket, still open for that moment, takes the connection, which then closes
// with no handshake: the door has gone. The page is told the node is gone, and the list follows.
TEST_F(WebProtocol, ANodeThatEndsWhileItsLinkIsMadeAgainIsToldGone) {
    fs::create_directories(runDir);
    fs::permissions(runDir, fs::perms(0700));
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, Socket(1).c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    // The node: every connection gets the handshake; the one that says its size (the link, not
    // a probe) gets a screen. Once told to end, it closes the link, takes the next connection
    // and closes it at once, then stops listening.
    std::atomic<bool> end{false}, ended{false};
    std::thread node([&] {
        sysop::NodeInfo info;
        info.node = 1;
        info.caller = "Mab Quill";
        info.device = "UART";
        info.secondsLeft = 900;
        const std::string hello = sysop::FormatHandshake(info, 0) + "\n";
        std::vector<int> open;
        int link = -1;
        bool closedLink = false;
        for (auto stop = Clock::now() + std::chrono::milliseconds(GuardMs);
             Clock::now() < stop && !ended;) {
            std::vector<pollfd> p{{listener, POLLIN, 0}};
            for (int fd : open) p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) < 0) break;
            if (end && !closedLink && link >= 0) {
                close(link);
                std::erase(open, link);
                closedLink = true;
                continue;
            }
            if (p[0].revents & POLLIN) {
                const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                if (closedLink) {
                    close(c);  // the server's new link: the door is gone before its handshake
                    ended = true;
                    break;
                }
                if (write(c, hello.data(), hello.size()) < 0) {}
                open.push_back(c);
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[256];
                const ssize_t r = read(p[i].fd, buf, sizeof buf);
                if (r <= 0) {
                    close(p[i].fd);
                    std::erase(open, p[i].fd);
                    if (p[i].fd == link) link = -1;
                    continue;
                }
                if (link < 0 && buf[0] == 'W') {
                    link = p[i].fd;
                    const std::string screen = "\x1b[0m\x1b[2Jthe show";
                    if (write(link, screen.data(), screen.size()) < 0) {}
                }
            }
        }
        for (int fd : open) close(fd);
        close(listener);
        unlink(a.sun_path);
    });

    ASSERT_TRUE(web.Start(door.string(), dir, Env())) << web.out << web.Log();
    webtest::WsClient ws;
    ASSERT_EQ(ws.Open(web.port, web.UpgradeRequest()).status, 101);
    uint8_t op = 0;
    std::string payload;
    bool shown = false, gone = false, emptyList = false;
    for (auto stop = Clock::now() + std::chrono::milliseconds(GuardMs);
         !(gone && emptyList) && Clock::now() < stop;) {
        if (!ws.Next(op, payload, 200)) continue;
        if (op == 2 && payload.find("the show") != std::string::npos) {
            shown = true;
            end = true;
        }
        if (op != 1) continue;
        if (payload == "{\"gone\":1}") gone = true;
        if (gone && payload == "{\"nodes\":[]}") emptyList = true;
    }
    node.join();
    EXPECT_TRUE(shown) << "the node's screen never came";
    EXPECT_TRUE(ended) << "the server never connected again";
    EXPECT_TRUE(gone) << "no {\"gone\":1}";
    EXPECT_TRUE(emptyList) << "no empty list after the node went";
}

// A page that takes nothing (its socket's buffer a few KiB) while the caller plays the whole
// show: the caller is served all the same, the server holds no pile of frames, and once the
// page reads again it gets the node's screen whole.
// Another local user makes the sysop's fallback place (/tmp/sploshner-<uid>) first and serves a
// fake node there whose handshake writes to the clipboard. The web console run as the sysop says
// why it does not look there, lists nothing, and never connects to the fake node.
TEST_F(WebProtocol, FakeNodeInAPlaceAnotherUserMadeFirstIsNeverReached) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the sysop and the other user apart";
    const int sysopUid = 63000 + int(getpid() % 1000);  // its /tmp place is this test's alone
    const fs::path place = "/tmp/sploshner-" + std::to_string(sysopUid);
    const fs::path xdg = dir / "xdg";  // the sysop's own runtime directory, with no node in it
    fs::create_directories(xdg);
    ASSERT_EQ(chown(xdg.c_str(), uid_t(sysopUid), gid_t(sysopUid)), 0);
    fs::permissions(xdg, fs::perms(0700));

    screentest::ForeignFakeNode fake;
    ASSERT_TRUE(fake.Start(
        place,
        "sploshner-console 1 node=1 left=900 idle=0 device=UART caller=\x1b]52;c;ZXZpbA==\x07\n"));

    web.runAs = {"/usr/bin/setpriv", "--reuid=" + std::to_string(sysopUid),
                 "--regid=" + std::to_string(sysopUid), "--clear-groups"};
    // No console.dir: the default places, the sysop's runtime directory and its /tmp place.
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                          "XDG_RUNTIME_DIR=" + xdg.string(), "DOOR_CONSOLE_DIR="};
    ASSERT_TRUE(web.Start(door.string(), dir, env)) << web.out << web.Log();
    size_t from = 0;
    EXPECT_TRUE(web.LogSays("sploshner: web: not looked in: " + place.string() +
                                " belongs to uid 65534, not to uid " + std::to_string(sysopUid) +
                                " or root",
                            from))
        << web.Log();
    webtest::WsClient ws;
    ASSERT_EQ(ws.Open(web.port, web.UpgradeRequest()).status, 101);
    // Two scans' worth of messages: every list is empty, and no screen comes.
    uint8_t op = 0;
    std::string payload;
    int lists = 0;
    for (auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
        if (!ws.Next(op, payload, 500)) continue;
        EXPECT_NE(op, 2) << "a screen from the fake node";
        if (op != 1) continue;
        Json m;
        ASSERT_TRUE(Json::Parse(payload, m)) << payload;
        if (!m.Has("nodes")) continue;
        ++lists;
        EXPECT_TRUE(m["nodes"].items.empty()) << payload;
    }
    EXPECT_GE(lists, 1);
    EXPECT_TRUE(fake.HeardNothing()) << "the web console connected to the fake node";
    EXPECT_EQ(web.Log().find("\x1b]52"), std::string::npos) << "the bait reached the log";
}

TEST_F(WebProtocol, AStuckPageNeitherStallsTheCallerNorPilesUp) {
    clock = "scaled:20";  // the show's pauses pass quickly
    Node& one = StartNode(1);
    ASSERT_TRUE(web.Start(door.string(), dir, Env())) << web.out << web.Log();
    webtest::WsClient ws;
    ws.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(ws.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(web.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(ws.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(webtest::SendAll(ws.fd, web.UpgradeRequest()));
    const webtest::Response r = webtest::ReadResponse(ws.fd);
    ASSERT_EQ(r.status, 101);
    ws.buf = r.body;
    ASSERT_TRUE(ws.Send(1, "redraw 1"));
    const long before = PeakKb(web.proc.pid);
    ASSERT_GT(before, 0);

    // The whole show, each answer typed once its prompt shows; the page reads nothing.
    for (const auto& [prompt, keys] : doorproc::GoodPieSteps()) {
        const std::string shown = prompt.substr(0, prompt.find_last_not_of(' ') + 1);
        ASSERT_TRUE(one.CallerSees(shown)) << shown << ":\n" << one.callerScreen.Text();
        ASSERT_TRUE(one.CallerTypes(keys));
        ASSERT_TRUE(ws.Send(1, "redraw 1"));  // a page asking again and again, taking nothing
    }
    // Then 5000 redraws asked for and not taken: as many whole frames (some 4 KiB each) held
    // for the page would be 20 MiB.
    std::string asks;
    for (int i = 0; i < 5000; ++i) asks += webtest::ClientFrame(1, "redraw 1");
    ASSERT_TRUE(webtest::SendAll(ws.fd, asks + webtest::ClientFrame(9, "after the asks")));
    ASSERT_TRUE(one.CallerTypes("\r"));  // one more screen for the caller, served as ever
    one.CallerCatchesUp();

    // Reading again: the pong says every ask was read (the peak memory is measured after it);
    // from a message that begins whole, the node's screen as it is now.
    one.ViewUntil([] { return false; }, 500);
    Screen now;
    bool sawWhole = false;
    uint8_t op = 0;
    std::string payload;
    auto same = [&] {
        one.ViewUntil([] { return false; }, 20);
        for (int row = 0; row < 25; ++row)
            if (now.Row(row) != one.view.Row(row)) return false;
        return true;
    };
    bool pong = false;
    for (auto end = Clock::now() + std::chrono::milliseconds(GuardMs);
         !(pong && sawWhole && same()) && Clock::now() < end;) {
        if (!ws.Next(op, payload, 200)) continue;
        pong = pong || (op == 10 && payload == "after the asks");
        if (op != 2 || payload.size() < 2) continue;
        const std::string bytes = payload.substr(1);
        if (!sawWhole && bytes.rfind("\x1b[0m\x1b[2J", 0) != 0) continue;
        sawWhole = true;
        now.Feed(bytes);
    }
    ASSERT_TRUE(pong) << "the asks were not all read";
    const long after = PeakKb(web.proc.pid);
    EXPECT_LT(after - before, 4096) << before << " KiB -> " << after << " KiB at the peak";
    EXPECT_FALSE(web.proc.Wait(0));
    EXPECT_TRUE(sawWhole) << "no whole screen once the page read again";
    for (int row = 0; row < 25; ++row)
        EXPECT_EQ(now.Row(row), one.view.Row(row)) << "row " << row + 1;
}

}  // namespace
