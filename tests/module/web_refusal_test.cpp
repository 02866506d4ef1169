// The real `sploshner --web` from raw sockets, as a hostile page, a rebinding DNS name or a
// careless client would talk to it: every request it must refuse gets its status, one line in
// the log that names the refusal and holds neither the token nor a raw header value, and the
// same security headers as every other answer.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door_process.h"
#include "web_process.h"

namespace {

namespace fs = std::filesystem;
using webtest::Exchange;
using webtest::GuardMs;
using webtest::Response;

// The policy every answer carries, for the address the server is bound to.
std::string Policy(const std::string& host) {
    return "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
           "'unsafe-inline'; connect-src 'self' ws://" +
           host +
           "; img-src 'self' data: blob:; font-src 'self' data:; media-src 'none'; base-uri "
           "'none'; form-action 'none'; frame-ancestors 'none'";
}

// The headers every response must have, whatever it answers.
::testing::AssertionResult Guarded(const Response& r, const std::string& host) {
    // Status 0 means that ReadResponse found no status line. It is reported first, with the raw
    // bytes, because otherwise the failure would look like a missing header.
    if (r.status == 0) return ::testing::AssertionFailure() << "no response: " << r.raw;
    struct {
        const char* name;
        std::string value;
    } want[] = {{"content-security-policy", Policy(host)},
                {"x-content-type-options", "nosniff"},
                {"referrer-policy", "no-referrer"},
                {"cache-control", "no-store"},
                {"x-frame-options", "DENY"}};
    // Header gives an empty string for an absent header and joins repeated ones with a newline, so
    // a missing header and a doubled one both fail this comparison.
    for (const auto& w : want)
        if (r.Header(w.name) != w.value)
            return ::testing::AssertionFailure()
                   << r.status << ": " << w.name << " is \"" << r.Header(w.name) << "\"";
    return ::testing::AssertionSuccess();
}

// The CPU time a process has used so far (user and system), in milliseconds; -1 when unknown.
long CpuMs(pid_t pid) {
    // If the process is gone the file cannot be read, stat stays empty, and the search for the
    // bracket below ends in -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');  // the command's name may hold spaces
    if (close == std::string::npos) return -1;
    // Skipping the bracket and the space after it puts the stream at field 3 of the line, which is
    // why the count below starts at 3 and not at 1.
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        // Fields 14 and 15 of /proc/PID/stat are the user and system time, both in clock ticks.
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    // With 100 ticks to the second, 12 ticks of user and 3 of system time give 15 * 1000 / 100 =
    // 150 ms.
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// Gives each test its own server, on a port the kernel picks, with its own directories. Tests may
// therefore fill the connection limit, lower the descriptor limit or add recordings without
// touching one another.
class WebRefusal : public ::testing::Test {
protected:
    fs::path dir, runDir, recDir;
    webtest::WebServer web;
    // The name carries the node and the start time that the list must report: node 1 and
    // 2027-01-02 21:15:00. Change it together with the timestamp below and the checks on the list.
    const std::string castName = "node1-20270102-211500.cast";
    // The timestamp is the same moment as in the name, read as UTC. The single event at 0.5 is
    // what makes the expected length of the recording half a second.
    const std::string cast =
        "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1798924500}\n"
        "[0.5, \"o\", \"hello\"]\n";
    // Written into the files that must stay unserved, so finding it in a response body proves a
    // leak whatever the status says.
    const std::string secret = "SECRET-OUTSIDE-THE-RECORDINGS";

    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for the tests within one program.
        static int counter = 0;
        dir = fs::temp_directory_path() / ("sploshner-web-refusal-" + std::to_string(getpid()) +
                                           "-" + std::to_string(counter++));
        // A failed run keeps its directory, and process ids come round again, so an old directory
        // of the same name may still be here.
        fs::remove_all(dir);
        fs::create_directories(dir);
        runDir = dir / "run";
        recDir = dir / "rec";
        fs::create_directories(runDir);
        fs::permissions(runDir, fs::perms(0700));
        fs::create_directories(recDir);
        fs::copy_file(SPLOSHNER_BINARY, dir / "sploshner");
        // One real recording; beside it what must never be served: a link out of the directory,
        // a hidden file, a file that is no recording, a directory with a recording's name.
        std::ofstream(recDir / castName, std::ios::binary) << cast;
        // This file lies one level above the recordings. Both links below lead to it, one by an
        // absolute path and one by a relative path, which resolves from the directory the link is
        // in.
        std::ofstream(dir / "secret.cast") << secret << "\n";
        fs::create_symlink(dir / "secret.cast", recDir / "node1-20270102-211501.cast");
        fs::create_symlink("../secret.cast", recDir / "node2-20270102-211502.cast");
        std::ofstream(recDir / ".hidden.cast") << secret << "\n";
        std::ofstream(recDir / "notes.txt") << secret << "\n";
        // The name has the form of a real recording, so the name alone cannot be the reason for
        // refusing it.
        fs::create_directories(recDir / "node3-20270102-211503.cast");
        // A fatal failure here skips the test body, but TearDown still runs and keeps the
        // directory with the log.
        ASSERT_TRUE(web.Start(
            (dir / "sploshner").string(), dir,
            {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "DOOR_CONSOLE_DIR=" + runDir.string(),
             "DOOR_RECORD_DIR=" + recDir.string()}))
            << "no address line from sploshner --web: " << web.out << "\nlog: " << web.Log();
        // Start also succeeds when the address line gives no token. The tests need one: an empty
        // string is found in any text, so the search of the log for the token would then fail for
        // the wrong reason.
        ASSERT_FALSE(web.token.empty()) << web.url;
    }
    void TearDown() override {
        // The server has to go before its directory does, since it has its log open there and runs
        // from the copy of the binary in it.
        web.proc.Kill();
        // With an error code, remove_all reports a failure instead of throwing, so a leftover file
        // does not fail a test that passed.
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(dir, ec);
        else
            std::cerr << "kept " << dir << " (the server's log in web.err)\n";
    }

    // A request's text with {host}, {port} and {token} filled in.
    std::string Fill(std::string text) const {
        // Each key is replaced wherever it occurs, searching from the start again after every
        // replacement. This ends because no value contains a key. With port 40123,
        // "evil.example:{port}" becomes "evil.example:40123".
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::string>>{{"{host}", web.host},
                                                              {"{port}", std::to_string(web.port)},
                                                              {"{token}", web.token}})
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    }
    // extra is zero or more whole header lines, each with its own CRLF; the CRLF added after it
    // ends the head. Host, key and version are already right, so what extra says about Origin and
    // subprotocol decides the answer.
    std::string WsRequest(const std::string& extra) const {
        return Fill(std::string("GET /ws HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: ") +
                    webtest::WsKey + "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n");
    }
    std::string WsGood() const { return web.UpgradeRequest(); }
    // The log's refusal lines past from.
    std::vector<std::string> RefusalLines(size_t from) const {
        std::vector<std::string> lines;
        // from is held to the log's size because substr throws when it starts past the end.
        std::istringstream in(web.Log().substr(std::min(from, web.Log().size())));
        for (std::string l; std::getline(in, l);)
            if (l.find("sploshner: web: refused ") != std::string::npos) lines.push_back(l);
        return lines;
    }
    // Waits for the refusal line of status past from; from moves past the log as it is then.
    ::testing::AssertionResult Logged(int status, size_t& from) const {
        // LogSays moves from to the end of the log, so the old position is kept to count the lines
        // that came since then.
        const size_t was = from;
        // The space after the number makes the whole status match, not just its first digits. The
        // wait is needed because the client may see its answer before the line is in the file.
        if (!web.LogSays("sploshner: web: refused " + std::to_string(status) + " ", from))
            return ::testing::AssertionFailure() << "no refusal line for " << status << " in\n"
                                                 << web.Log().substr(std::min(was, from));
        const auto lines = RefusalLines(was);
        // A second line written after this read lies past from, so the next call counts it and
        // fails there instead.
        if (lines.size() != 1)
            return ::testing::AssertionFailure() << lines.size() << " refusal lines, not one:\n"
                                                 << web.Log().substr(was);
        if (lines[0].find(" from 127.0.0.1") == std::string::npos)
            return ::testing::AssertionFailure() << "the peer is not named: " << lines[0];
        return ::testing::AssertionSuccess();
    }
};

// Sends each bad request on a connection of its own and checks the answer first, then the log. The
// searches for leaked text come at the end, over the log of all the cases together.
TEST_F(WebRefusal, RefusedRequestsGetTheirStatusAndOneLogLine) {
    // This has the length and the alphabet of a real token, so it must be refused for its value
    // and not for its form.
    const std::string wrongToken(32, '0');
    const std::string longHost(2000, 'h');
    const std::set<int> badPath = {400, 404};  // 404 where the target names no route
    // One long line passes the size limit with few headers, while the 101 short lines below come
    // to 1405 bytes. The two cases thus reach different limits, though both are answered 431.
    const std::string oversized = "X-Filler: " + std::string(9000, 'x') + "\r\n";
    std::string manyLines;
    for (int i = 0; i < 101; ++i) manyLines += "X-Line-" + std::to_string(i) + ": 1\r\n";
    // Still holds the placeholder: a request built with this text has to pass through Fill, as get
    // does, or the server sees the literal {token}.
    const std::string auth = "Authorization: Bearer {token}\r\n";
    // Target and headers are both filled in, so a placeholder also works inside a path or query.
    // headers must be whole lines ending in CRLF.
    auto get = [&](const std::string& target, const std::string& headers = "") {
        return Fill("GET " + target + " HTTP/1.1\r\nHost: {host}\r\n" + headers + "\r\n");
    };
    // status is a set because some requests are wrong in a way that more than one answer fits; any
    // member passes.
    struct Case {
        const char* what;
        std::string request;
        std::set<int> status;
    };
    // Each request is meant to be wrong in just the way its name says. Where auth is sent the
    // token is valid, so the refusal has to come from the Origin, Host, path, method or body. A
    // new case should keep to this, or it may pass for another reason.
    const std::vector<Case> cases = {
        {"no token", get("/api/recordings"), {403}},
        {"a wrong token",
         get("/api/recordings", "Authorization: Bearer " + wrongToken + "\r\n"),
         {403}},
        {"the token cut short",
         get("/api/recordings", "Authorization: Bearer " + web.token.substr(1) + "\r\n"),
         {403}},
        {"the token not as a bearer", get("/api/recordings", "Authorization: {token}\r\n"), {403}},
        {"a wrong token for a recording",
         get("/api/recordings/" + castName, "Authorization: Bearer " + wrongToken + "\r\n"),
         {403}},
        {"a foreign Origin",
         get("/api/recordings", auth + "Origin: http://evil.example\r\n"),
         {403}},
        {"an Origin on another port", get("/", "Origin: http://127.0.0.1:1\r\n"), {403}},
        {"an https Origin", get("/", "Origin: https://{host}\r\n"), {403}},
        {"a WebSocket with no Origin",
         WsRequest("Sec-WebSocket-Protocol: sploshner-web-1, token.{token}\r\n"),
         {403}},
        {"a WebSocket from a foreign Origin",
         WsRequest("Origin: http://evil.example\r\n"
                   "Sec-WebSocket-Protocol: sploshner-web-1, token.{token}\r\n"),
         {403}},
        {"a WebSocket without the token",
         WsRequest("Origin: http://{host}\r\nSec-WebSocket-Protocol: sploshner-web-1\r\n"),
         {403}},
        {"a WebSocket with a wrong token",
         WsRequest("Origin: http://{host}\r\nSec-WebSocket-Protocol: sploshner-web-1, token." +
                   wrongToken + "\r\n"),
         {403}},
        {"a rebinding Host", Fill("GET / HTTP/1.1\r\nHost: evil.example:{port}\r\n\r\n"), {421}},
        {"a rebinding Host on the API",
         Fill("GET /api/recordings HTTP/1.1\r\nHost: evil.example:{port}\r\n" + auth + "\r\n"),
         {421}},
        {"two Host headers, the second rebinding",
         Fill("GET / HTTP/1.1\r\nHost: {host}\r\nHost: evil.example:{port}\r\n\r\n"),
         {400, 421}},
        {"the Origin null", get("/api/recordings", auth + "Origin: null\r\n"), {403}},
        {"an Origin with a path", get("/", "Origin: http://{host}/\r\n"), {403}},
        {"a WebSocket from the Origin null",
         WsRequest("Origin: null\r\nSec-WebSocket-Protocol: sploshner-web-1, token.{token}\r\n"),
         {403}},
        {"the token in the query", get("/api/recordings?token={token}"), {400, 403, 404}},
        {"a Host on another port", Fill("GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"), {421}},
        {"a Host without the port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {421}},
        {"a Host with a terminal sequence",
         Fill("GET / HTTP/1.1\r\nHost: \x1b]0;pwned\x07\x1b[2J{host}\r\n\r\n"),
         {400, 421}},
        {"a Host of 2000 characters", "GET / HTTP/1.1\r\nHost: " + longHost + "\r\n\r\n", {421}},
        {"dot-dot", get("/vendor/../app.js"), badPath},
        {"dot-dot out of the root", get("/../../etc/passwd"), badPath},
        {"encoded dots", get("/%2e%2e/%2e%2e/etc/passwd"), badPath},
        {"an encoded name", get("/app%2ejs"), badPath},
        {"a double slash", get("//app.js"), badPath},
        {"a backslash", get("/vendor\\xterm.js"), badPath},
        {"a control byte", get("/app\x01.js"), badPath},
        {"a recording by dot-dot", get("/api/recordings/../../secret.cast", auth), badPath},
        {"a recording by an encoded slash", get("/api/recordings/..%2fsecret.cast", auth), badPath},
        {"a recording not in the directory",
         get("/api/recordings/node7-20270101-000000.cast", auth),
         {404}},
        {"a link in the directory pointing out",
         get("/api/recordings/node1-20270102-211501.cast", auth),
         {404}},
        {"a relative link in the directory pointing out",
         get("/api/recordings/node2-20270102-211502.cast", auth),
         {404}},
        {"a hidden recording", get("/api/recordings/.hidden.cast", auth), {404}},
        {"a file that is no recording", get("/api/recordings/notes.txt", auth), {404}},
        {"a directory with a recording's name",
         get("/api/recordings/node3-20270102-211503.cast", auth),
         {404}},
        {"oversized headers", get("/", oversized), {431}},
        {"101 header lines", get("/", manyLines), {431}},
        {"a body", Fill("GET / HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\n\r\nhello"), {400}},
        {"a chunked body",
         Fill("GET / HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
         {400}},
        {"POST", Fill("POST / HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n"), {405}},
        {"POST to the API",
         Fill("POST /api/recordings HTTP/1.1\r\nHost: {host}\r\n" + auth +
              "Content-Length: 0\r\n\r\n"),
         {405}},
        {"HEAD", Fill("HEAD / HTTP/1.1\r\nHost: {host}\r\n\r\n"), {405}},
        {"OPTIONS", Fill("OPTIONS /api/recordings HTTP/1.1\r\nHost: {host}\r\n\r\n"), {405}},
        {"DELETE a recording",
         Fill("DELETE /api/recordings/" + castName + " HTTP/1.1\r\nHost: {host}\r\n" + auth +
              "\r\n"),
         {405}},
    };
    // One position serves the whole loop: each call of Logged moves it past the line of its case,
    // so the next case cannot match an older line.
    size_t logAt = web.Log().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Response r = Exchange(web.port, c.request);
        EXPECT_TRUE(c.status.count(r.status)) << r.raw.substr(0, 400);
        EXPECT_TRUE(Guarded(r, web.host));
        // ReadResponse waits up to 5 seconds after the body for the server to close; a connection
        // kept open longer fails here.
        EXPECT_TRUE(r.closed) << "a refused connection stays open";
        EXPECT_EQ(r.body.find(secret), std::string::npos) << "a file outside was served";
        EXPECT_EQ(r.raw.find("{\"recordings\""), std::string::npos) << "the list was served";
        // Looks for the status that was really sent, not one of those allowed, so the log and the
        // answer have to agree.
        EXPECT_TRUE(Logged(r.status, logAt));
    }
    const std::string log = web.Log();
    // Many of the cases sent the real token, in a header, a subprotocol or the query, so each of
    // those ways into the log is covered by this one search.
    EXPECT_EQ(log.find(web.token), std::string::npos) << "the token is in the log:\n" << log;
    EXPECT_EQ(log.find(wrongToken), std::string::npos) << "a raw header is in the log:\n" << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "a terminal sequence reached the log";
    EXPECT_EQ(log.find('\x01'), std::string::npos) << "a control byte reached the log";
    // A shortened Host may appear in the log: fewer than 100 of its 2000 characters pass, 100 in a
    // row fail.
    EXPECT_EQ(log.find(longHost.substr(0, 100)), std::string::npos) << "a header not cut short";
    EXPECT_FALSE(web.proc.Wait(0)) << "the server ended";
}

// What the page itself asks for: answered, with the same headers, and no refusal logged.
TEST_F(WebRefusal, ThePagesOwnRequestsAreAnswered) {
    const std::string auth = "Authorization: Bearer {token}\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* type;  // the start of the Content-Type
    };
    const Case cases[] = {
        {"the page", "GET / HTTP/1.1\r\nHost: {host}\r\n\r\n", "text/html"},
        {"the page by localhost", "GET / HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n", "text/html"},
        {"the page over HTTP/1.0", "GET / HTTP/1.0\r\nHost: {host}\r\n\r\n", "text/html"},
        {"header names in any case", "GET / HTTP/1.1\r\nhOST: {host}\r\n\r\n", "text/html"},
        {"the page from its own Origin",
         "GET / HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\n\r\n", "text/html"},
        {"the script", "GET /app.js HTTP/1.1\r\nHost: {host}\r\n\r\n", "text/javascript"},
        {"the style", "GET /app.css HTTP/1.1\r\nHost: {host}\r\n\r\n", "text/css"},
        {"the terminal", "GET /vendor/xterm.js HTTP/1.1\r\nHost: {host}\r\n\r\n",
         "text/javascript"},
        {"the terminal's style", "GET /vendor/xterm.css HTTP/1.1\r\nHost: {host}\r\n\r\n",
         "text/css"},
        {"the player", "GET /vendor/asciinema-player.js HTTP/1.1\r\nHost: {host}\r\n\r\n",
         "text/javascript"},
        {"the player's style", "GET /vendor/asciinema-player.css HTTP/1.1\r\nHost: {host}\r\n\r\n",
         "text/css"},
        {"the recordings",
         "GET /api/recordings HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\n" + auth +
             "\r\n",
         "application/json"},
        {"a recording",
         "GET /api/recordings/" + castName + " HTTP/1.1\r\nHost: {host}\r\n" + auth + "\r\n",
         "application/x-asciicast"},
    };
    // This position never moves, because none of the requests below may add a refusal line.
    const size_t logAt = web.Log().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string request = Fill(c.request);
        const Response r = Exchange(web.port, request);
        // Fatal, since the checks on type, policy and body say nothing useful about an answer that
        // is not 200.
        ASSERT_EQ(r.status, 200) << r.raw.substr(0, 400);
        // The page connects back to the address it was loaded from.
        std::string lower = request;
        // The lower-case copy serves only to find the Host line, which one case spells hOST.
        // Lowering keeps the length, so offsets found in the copy hold in the request itself.
        for (char& ch : lower) ch = char(std::tolower(uint8_t(ch)));
        // The 8 is the length of the CRLF and "host: " together, which puts host at the first
        // character of the value.
        const size_t host = lower.find("\r\nhost: ") + 8;
        EXPECT_TRUE(Guarded(r, request.substr(host, request.find('\r', host) - host)));
        // Finding the type at position 0 tests for a prefix, so a parameter such as a charset may
        // follow it.
        EXPECT_EQ(r.Header("content-type").rfind(c.type, 0), 0u) << r.Header("content-type");
        EXPECT_FALSE(r.body.empty());
        EXPECT_EQ(r.body.find(secret), std::string::npos);
    }
    // The list names the one recording, not what lies beside it.
    webtest::Json list;
    const Response r = Exchange(
        web.port, Fill("GET /api/recordings HTTP/1.1\r\nHost: {host}\r\n" + auth + "\r\n"));
    ASSERT_TRUE(webtest::Json::Parse(r.body, list)) << r.body;
    // The directory holds six entries: the recording, two links, a hidden file, a text file and a
    // directory. Only the first may be listed, and the size is checked before the item is taken.
    ASSERT_EQ(list["recordings"].items.size(), 1u) << r.body;
    const webtest::Json& one = list["recordings"][0];
    EXPECT_EQ(one["name"].string, castName);
    EXPECT_EQ(one["node"].number, 1);
    EXPECT_EQ(one["date"].string, "2027-01-02 21:15:00");
    EXPECT_EQ(one["bytes"].number, double(cast.size()));
    EXPECT_DOUBLE_EQ(one["seconds"].number, 0.5);
    // The file itself, to be saved under its own name.
    const Response file = Exchange(web.port, Fill("GET /api/recordings/" + castName +
                                                  " HTTP/1.1\r\nHost: {host}\r\n" + auth + "\r\n"));
    EXPECT_EQ(file.body, cast);
    EXPECT_EQ(file.Header("content-disposition"), "attachment; filename=\"" + castName + "\"");
    // Covers the table's requests and also the two made after it, the list and the file.
    EXPECT_TRUE(RefusalLines(logAt).empty()) << web.Log().substr(logAt);
    // The token the address gives: 128 random bits as 32 lower-case hex digits.
    EXPECT_EQ(web.token.size(), 32u) << web.url;
    EXPECT_EQ(web.token.find_first_not_of("0123456789abcdef"), std::string::npos) << web.url;
    // Compares the whole address, so anything printed after the token on that line fails too;
    // Start cuts the token off at the first character that cannot belong to one.
    EXPECT_EQ(web.url, "http://" + web.host + "/#token=" + web.token);
}

// The WebSocket the page opens: the subprotocol answered, the node list first, messages it does
// not understand ignored, and one longer than the limit closes it with 1009.
TEST_F(WebRefusal, WebSocketSpeaksOnlyWithinItsLimits) {
    webtest::WsClient ws;
    // Open keeps bytes that arrived together with the 101 head in the client's buffer, so a node
    // list sent at once is not lost to the first Next.
    const Response r = ws.Open(web.port, WsGood());
    ASSERT_EQ(r.status, 101) << r.raw;
    EXPECT_TRUE(Guarded(r, web.host));
    EXPECT_EQ(r.Header("sec-websocket-accept"), webtest::WsAccept);
    EXPECT_EQ(r.Header("sec-websocket-protocol"), "sploshner-web-1");
    uint8_t op = 0;
    std::string payload;
    ASSERT_TRUE(ws.Next(op, payload)) << "no node list";
    // Opcode 1 is a text frame. The list is empty because this test's console directory is new and
    // no node has been started in it.
    EXPECT_EQ(op, 1);
    EXPECT_EQ(payload, "{\"nodes\":[]}");

    // Nonsense and keys for nodes that are not there are dropped; a ping still gets its pong.
    for (const std::string& m :
         {std::string("keys"), std::string("keys 1 abc"), std::string("redraw 300"),
          std::string("keys x \x1b[21~"), std::string("{\"nodes\":[]}"), std::string(1024, 'k')})
        ASSERT_TRUE(ws.Send(1, m));
    // Opcode 2 is a binary frame, while the six messages before it were text.
    ASSERT_TRUE(ws.Send(2, "binary"));
    // Opcode 9 is a ping, and its pong (10) must carry the same payload. Frames are answered in
    // order, so a pong as the very next frame shows that none of the seven messages before it drew
    // a reply or a close.
    ASSERT_TRUE(ws.Send(9, "alive"));
    ASSERT_TRUE(ws.Next(op, payload)) << "the connection closed on a message it should ignore";
    EXPECT_EQ(op, 10);
    EXPECT_EQ(payload, "alive");

    // The message is 4104 bytes, 7 for "keys 1 " and 4097 of data. ClientFrame writes that in its
    // two-byte length as 0x10 0x08; it has no longer form, so a test message must stay below 65536
    // bytes.
    ASSERT_TRUE(ws.Send(1, "keys 1 " + std::string(4097, 'a')));
    ASSERT_TRUE(ws.Next(op, payload)) << "no close for a message past the limit";
    EXPECT_EQ(op, 8);
    // Fatal, because the next check reads two bytes and a close frame may come without a code.
    ASSERT_GE(payload.size(), 2u);
    // The close code is two bytes, high one first: 0x03 and 0xF1 give 768 + 241 = 1009.
    EXPECT_EQ(uint8_t(payload[0]) << 8 | uint8_t(payload[1]), 1009);

    EXPECT_FALSE(web.proc.Wait(0)) << "the server ended";
}

// A request that never ends is answered 408 once its time is up, and the connection closed:
// also one that trickles in a byte every half second, which must not buy it more time.
TEST_F(WebRefusal, ARequestThatNeverEndsGets408) {
    size_t logAt = web.Log().size();
    std::vector<std::pair<const char*, int>> quiet;
    // The first client sends nothing at all. The second sends whole header lines but not the empty
    // line that ends a head, so the server has to go on waiting.
    for (const char* partial : {"", "GET / HTTP/1.1\r\nHost: {host}\r\n"}) {
        int fd = webtest::Connect(web.port);
        ASSERT_GE(fd, 0);
        // These two are left alone while the slow client runs. Their time passes meanwhile, and
        // their answers wait in the socket until they are read further down.
        ASSERT_TRUE(webtest::SendAll(fd, Fill(partial)));
        quiet.emplace_back(*partial ? "headers never end" : "nothing sent", fd);
    }
    // The limit is 10 s; the guards allow for a slow machine.
    int slow = webtest::Connect(web.port);
    ASSERT_GE(slow, 0);
    const std::string trickle = Fill("GET / HTTP/1.1\r\nHost: {host}\r\nX-Slow: ");
    Response r;
    size_t sent = 0;
    // The loop ends by itself after 40 seconds; r then still has status 0 and the check for 408
    // fails instead of the test hanging.
    for (auto end = webtest::Clock::now() + std::chrono::milliseconds(10000 + GuardMs);
         webtest::Clock::now() < end;) {
        // Once the text is used up the header value goes on as an endless row of a's, so the head
        // never completes. At two bytes a second about 20 bytes are out after 10 seconds, which is
        // still inside the Host line.
        const char byte = sent < trickle.size() ? trickle[sent] : 'a';
        // MSG_NOSIGNAL matters here: the server may have closed already, and a plain send would
        // then end the test program with SIGPIPE.
        if (send(slow, &byte, 1, MSG_NOSIGNAL) == 1) ++sent;
        pollfd p{slow, POLLIN, 0};
        // This wait both sets the pace of the trickle and notices the answer as soon as it comes.
        if (poll(&p, 1, 500) > 0) {
            r = webtest::ReadResponse(slow);
            break;
        }
    }
    close(slow);
    {
        SCOPED_TRACE("a byte every half second");
        EXPECT_EQ(r.status, 408) << r.raw;
        EXPECT_TRUE(Guarded(r, web.host));
        EXPECT_TRUE(r.closed);
    }
    for (const auto& [what, fd] : quiet) {
        SCOPED_TRACE(what);
        const Response q = webtest::ReadResponse(fd, GuardMs);
        close(fd);
        EXPECT_EQ(q.status, 408) << q.raw;
        EXPECT_TRUE(Guarded(q, web.host));
        EXPECT_TRUE(q.closed);
    }
    // One refusal line for each.
    for (auto end = webtest::Clock::now() + std::chrono::milliseconds(GuardMs);
         RefusalLines(logAt).size() < 3 && webtest::Clock::now() < end; usleep(10000)) {}
    // The wait above stops at three lines or more, so the exact count below also catches a
    // connection that was logged twice.
    const auto refusals = RefusalLines(logAt);
    EXPECT_EQ(refusals.size(), 3u) << web.Log().substr(logAt);
    for (const auto& l : refusals) EXPECT_NE(l.find("refused 408 "), std::string::npos) << l;
}

// Connections past the limit (32 at once, page loads and WebSockets alike) get 503 and are
// closed; once one goes, the next is served again.
TEST_F(WebRefusal, TheConnectionPastTheLimitGets503) {
    std::vector<int> held;
    for (int i = 0; i < 16; ++i) {
        int fd = webtest::Connect(web.port);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        ASSERT_TRUE(webtest::SendAll(fd, WsGood()));
        // Reading the 101 shows that the server has taken this connection, so it surely holds a
        // place before the next one is opened.
        ASSERT_EQ(webtest::ReadResponse(fd).status, 101) << "WebSocket " << i;
    }
    for (int i = 0; i < 16; ++i) {
        int fd = webtest::Connect(web.port);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        // Without the empty line the request stays unfinished and holds its place unanswered. That
        // lasts only until the request's time is up and it gets 408, so nothing slow should come
        // between here and the 503 check.
        ASSERT_TRUE(webtest::SendAll(fd, Fill("GET / HTTP/1.1\r\nHost: {host}\r\n")));
    }
    size_t logAt = web.Log().size();
    // This is the 33rd connection. Its request is complete and would get 200 otherwise, so the
    // limit alone explains the refusal.
    const Response r = Exchange(web.port, Fill("GET / HTTP/1.1\r\nHost: {host}\r\n\r\n"));
    EXPECT_EQ(r.status, 503) << r.raw;
    EXPECT_TRUE(Guarded(r, web.host));
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(Logged(503, logAt));

    close(held.front());  // a WebSocket goes
    // The closed descriptor leaves the list because its number can be given to a later connection,
    // which the loop at the end would then close by mistake.
    held.erase(held.begin());
    int status = 0;
    // The server notices the closed WebSocket only after a moment, and tries made before that may
    // still get 503, so the request is repeated until it is served.
    for (auto end = webtest::Clock::now() + std::chrono::milliseconds(GuardMs);
         status != 200 && webtest::Clock::now() < end; usleep(20000))
        status = Exchange(web.port, Fill("GET / HTTP/1.1\r\nHost: {host}\r\n\r\n")).status;
    EXPECT_EQ(status, 200) << "no place again after a connection closed";
    for (int fd : held) close(fd);
}

// A token file (web.token_file) gives the address a token that lasts; one that others could
// read or swap is refused, and the server does not start.
TEST_F(WebRefusal, ATokenFileOthersCouldReadOrSwapIsRefused) {
    const std::string lasting = "Lasting_token-0123456789abcdefghijklmn";
    const fs::path good = dir / "token", readable = dir / "token-open", link = dir / "token-link";
    // The line break is not part of the token: the request below sends the text without it and
    // must be accepted.
    std::ofstream(good) << lasting << "\n";
    fs::permissions(good, fs::perms(0600));
    // The content is the same as in the good file, so the mode is the one difference. In the same
    // way the link leads to the good file, so only its being a link can count against it.
    std::ofstream(readable) << lasting << "\n";
    fs::permissions(readable, fs::perms(0644));
    fs::create_symlink(good, link);
    struct {
        const char* what;
        fs::path file;
        bool starts;
    } cases[] = {
        {"the user's own file, 0600", good, true},
        {"a file others may read", readable, false},
        {"a symbolic link", link, false},
        {"no file", dir / "missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        webtest::WebServer server;
        // Start empties web.err in the directory it is given. A directory of its own keeps this
        // server from wiping the fixture's log, and each case then reads only its own lines.
        const fs::path home = dir / "home";
        fs::create_directories(home);
        const bool started = server.Start(
            (dir / "sploshner").string(), home,
            {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "DOOR_CONSOLE_DIR=" + runDir.string(),
             "DOOR_RECORD_DIR=" + recDir.string(), "DOOR_WEB_TOKEN_FILE=" + c.file.string()});
        if (c.starts) {
            ASSERT_TRUE(started) << server.out << server.Log();
            // Stdout first takes in what is still waiting in the pipe, so lines printed after the
            // address line are searched as well.
            EXPECT_EQ(server.Stdout().find(lasting), std::string::npos)
                << "a lasting token went to stdout (a service's journal): " << server.out;
            EXPECT_NE(server.url.find(c.file.string()), std::string::npos) << server.url;
            // Built by hand, because Fill would put in the host and token of the fixture's server,
            // which is running beside this one.
            const Response r =
                Exchange(server.port, "GET /api/recordings HTTP/1.1\r\nHost: " + server.host +
                                          "\r\nAuthorization: Bearer " + lasting + "\r\n\r\n");
            EXPECT_EQ(r.status, 200) << r.raw;
            continue;
        }
        EXPECT_FALSE(started) << server.url;
        // The server has to be waited for before its exit code means anything.
        ASSERT_TRUE(server.proc.Wait(GuardMs)) << "a refused token file left the server running";
        EXPECT_EQ(server.proc.ExitCode(), 1);
        const std::string log = server.Log();
        EXPECT_NE(log.find(c.file.string()), std::string::npos) << "the file is not named: " << log;
        EXPECT_EQ(log.find(lasting), std::string::npos) << "the token is in the log: " << log;
    }
}

// A recording that grows while it is sent (its node is still recording) ends where its head
// said: the body is the file as it was when the answer began, and no byte more.
TEST_F(WebRefusal, ARecordingThatGrowsWhileSentEndsAtItsLength) {
    const std::string name = "node4-20270102-211504.cast";
    std::string body = "{\"version\": 2, \"width\": 80, \"height\": 25}\n";
    // Each event is 115 bytes, so the file ends just over 16 MiB. It must stay far larger than
    // what the socket buffers hold, or the server could finish sending before the file grows.
    const std::string event = "[1.0, \"o\", \"" + std::string(100, 'x') + "\"]\n";
    while (body.size() < 16 * 1024 * 1024) body += event;
    std::ofstream(recDir / name, std::ios::binary) << body;
    // The client takes little at a time, so the server is still reading the file as it grows.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    // The buffer is set before connecting, so that the connection starts with a small receive
    // window. That is why the socket is made here and not by webtest::Connect, which returns it
    // already connected.
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(web.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(webtest::SendAll(fd, Fill("GET /api/recordings/" + name +
                                          " HTTP/1.1\r\nHost: {host}\r\n"
                                          "Authorization: Bearer {token}\r\n\r\n")));
    // The answer has begun (the file is open, its length told): now the recorder writes more.
    pollfd p{fd, POLLIN, 0};
    // Waits for the first bytes without reading them. Left unread, they fill the small buffer and
    // hold the server up in the middle of the body.
    ASSERT_EQ(poll(&p, 1, GuardMs), 1);
    std::ofstream(recDir / name, std::ios::binary | std::ios::app) << std::string(1 << 20, 'y');
    const Response r = webtest::ReadResponse(fd);
    close(fd);
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 400);
    EXPECT_EQ(r.Header("content-length"), std::to_string(body.size()));
    // ReadResponse goes on reading until the connection closes and adds whatever comes to the
    // body, so bytes sent past the promised length show up here.
    EXPECT_EQ(r.body.size(), body.size()) << "the body is not the length its head gave";
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both 16 MiB strings on
    // failure.
    EXPECT_TRUE(r.body.substr(0, body.size()) == body) << "the body is not the file";
    EXPECT_TRUE(r.closed);
}

// Out of descriptors, a connection waits in the backlog and the listening socket stays
// readable: the server must not wake for it again and again, and it takes the connection once
// a descriptor is free.
TEST_F(WebRefusal, ConnectionsWaitWhileTheServerHasNoDescriptorLeft) {
    const pid_t pid = web.proc.pid;
    std::set<int> open;
    // The entries of /proc/PID/fd are named by descriptor number, so this gathers the numbers the
    // server has in use.
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        open.insert(std::stoi(e.path().filename().string()));
    // A new descriptor gets the lowest free number. If 0, 1, 2, 3 and 5 are open, this finds 4.
    int lowestFree = 0;
    while (open.count(lowestFree)) ++lowestFree;
    rlimit before{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit none = before;
    // The limit is one more than the highest number that may be given out, so a limit of 4 rules
    // out 4 and everything above it, while 5, already open, goes on working. The hard limit stays
    // as it was, so the soft one can be raised again without privileges.
    none.rlim_cur = rlim_t(lowestFree);  // accept() finds no descriptor
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);
    // This succeeds although the server cannot accept: the kernel completes the connection and
    // queues it.
    const int waiting = webtest::Connect(web.port);
    ASSERT_GE(waiting, 0);
    const long cpuBefore = CpuMs(pid);
    usleep(1500000);
    const long cpuAfter = CpuMs(pid);
    // The old limit is put back before the measurements are judged, so the server can work
    // normally again whatever they show.
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
    ASSERT_GE(cpuBefore, 0);
    // An idle server uses next to nothing of the second and a half; one that woke at once for
    // the readable socket, again and again, all of it.
    EXPECT_LT(cpuAfter - cpuBefore, 300) << "the server spun while out of descriptors";
    // This connection queues behind the waiting one, and accept takes them in order, so an answer
    // here means the waiting one was taken too.
    const Response r = Exchange(web.port, Fill("GET / HTTP/1.1\r\nHost: {host}\r\n\r\n"));
    EXPECT_EQ(r.status, 200) << "no answer once descriptors were free again: " << r.raw;
    close(waiting);
    EXPECT_FALSE(web.proc.Wait(0)) << "the server ended";
}

}  // namespace
