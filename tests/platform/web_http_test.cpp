// The web console's HTTP request reader, its responses and the targets it looks at.
#include "platform/web/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using web::HttpReader;
using namespace std::string_literals;

// What a reader made of a request: equal for any two readers that agree.
struct Outcome {
    HttpReader::State state = HttpReader::Incomplete;
    int status = 0;
    std::string method, target, path, query, rest;
    int minor = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    // Compares every member, headers with their order and spelling. A member added here takes part
    // at once, but tells nothing until OutcomeOf fills it.
    bool operator==(const Outcome&) const = default;
};

// Copies only what the state gives meaning to: the status after a failure, the parts after
// completion. Everything else keeps its default, which is why the case tables give status 0 for
// whatever did not fail.
Outcome OutcomeOf(const HttpReader& r) {
    Outcome o;
    o.state = r.state();
    if (o.state == HttpReader::Failed) o.status = r.Status();
    if (o.state == HttpReader::Complete) {
        const web::HttpRequest& q = r.Request();
        o.method = q.method;
        o.target = q.target;
        o.path = q.path;
        o.query = q.query;
        o.minor = q.minorVersion;
        o.headers = q.headers;
        o.rest = r.Rest();
    }
    return o;
}

Outcome Whole(const std::string& bytes) {
    HttpReader r;
    r.Feed(bytes);
    return OutcomeOf(r);
}

// gtest finds this operator by argument-dependent lookup and prints mismatches with it. Outcomes
// that differ just in headers or rest print alike, as only the state (a number), status and target
// are shown.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "state " << o.state << " status " << o.status << " target " << o.target;
}

// The request fed in two pieces cut at every place, and a byte at a time, reads as it does in one.
void ExpectSameWhateverTheCuts(const std::string& bytes) {
    const Outcome whole = Whole(bytes);
    // Both ends are included: cut 0 feeds an empty piece first and cut size() feeds one last, so
    // an empty Feed must change nothing. The 16 bytes of "GET / HTTP/1.1\r\n" give 17 cuts.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        HttpReader r;
        r.Feed(std::string_view(bytes).substr(0, cut));
        r.Feed(std::string_view(bytes).substr(cut));
        ASSERT_EQ(OutcomeOf(r), whole) << "cut at " << cut;
    }
    HttpReader r;
    // The view covers the loop's own c, which is gone at the next step, so the reader must have
    // kept what it needs by the time Feed returns. The length of 1 is spelled out because c has no
    // terminator and may itself be NUL.
    for (char c : bytes) r.Feed(std::string_view(&c, 1));
    EXPECT_EQ(OutcomeOf(r), whole) << "a byte at a time";
}

// The request ends in this state and status, and so it does however it is cut.
void ExpectRead(const std::string& what, const std::string& bytes, HttpReader::State state,
                int status) {
    SCOPED_TRACE(what);
    Outcome o = Whole(bytes);
    EXPECT_EQ(o.state, state);
    EXPECT_EQ(o.status, status);
    ExpectSameWhateverTheCuts(bytes);
}

TEST(WebHttp, RequestsReadTheSameHoweverTheyAreCut) {
    struct Case {
        // A std::string carries its own length: the case with a NUL in a header value uses the s
        // suffix, since a plain literal would end at the NUL and lose the rest of the request.
        std::string bytes;
        HttpReader::State state;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", HttpReader::Complete, 0},
        {"GET /app.js?v=2 HTTP/1.0\n\n", HttpReader::Complete, 0},  // bare LF; 1.0 needs no Host
        {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", HttpReader::Complete, 0},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\nafter", HttpReader::Complete, 0},
        {"GET / HTTP/1.1\r\nHost: h\r\n", HttpReader::Incomplete, 0},
        {"GET / HTTP/1.1\r\n", HttpReader::Incomplete, 0},
        {"GET / HTTP/1.1\r\n\r\n", HttpReader::Failed, 400},  // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", HttpReader::Failed,
         400},
        {"\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", HttpReader::Failed, 400},
        {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", HttpReader::Failed, 400},
        {"GET /\x01 HTTP/1.1\r\nHost: h\r\n\r\n", HttpReader::Failed, 400},
        {"GET /\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n", HttpReader::Failed, 400},
        {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", HttpReader::Failed, 400},
        {"GET / http/1.1\r\nHost: h\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.10\r\nHost: h\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", HttpReader::Failed, 505},
        {"GET / HTTP/1.2\r\nHost: h\r\n\r\n", HttpReader::Failed, 505},
        {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", HttpReader::Failed, 505},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n", HttpReader::Failed, 400},  // folded
        {"GET / HTTP/1.1\r\nHost: h\r\n\tX: 1\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX(A): 1\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\n: 1\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nno colon\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", HttpReader::Failed, 400},  // a bare CR
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x7f\r\n\r\n", HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"s, HttpReader::Failed, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: \tcaf\xc3\xa9\tau lait \t\r\n\r\n", HttpReader::Complete,
         0},
    };
    for (const auto& c : cases) ExpectRead(c.bytes, c.bytes, c.state, c.status);
}

TEST(WebHttp, ACompleteRequestGivesItsPartsAndWhatCameAfter) {
    HttpReader r;
    ASSERT_EQ(r.Feed("GET /api/recordings?x=1?y HTTP/1.1\r\nHost:  127.0.0.1:8080 \r\n"
                     "Origin: http://127.0.0.1:8080\r\nX-Two: first\r\nx-two:\t second\t\r\n"
                     "Empty:\r\n\r\n\x81\x85"),
              HttpReader::Complete);
    const web::HttpRequest& q = r.Request();
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.target, "/api/recordings?x=1?y");
    // The first '?' ends the path; the second belongs to the query, so "x=1?y" comes through
    // whole.
    EXPECT_EQ(q.path, "/api/recordings");
    EXPECT_EQ(q.query, "x=1?y");
    EXPECT_EQ(q.minorVersion, 1);
    EXPECT_EQ(q.Header("host"), "127.0.0.1:8080");
    // Of the two X-Two lines Header gives the first, whatever the case of the name; Repeated is
    // how a caller learns that there was another.
    EXPECT_EQ(q.Header("X-TWO"), "first");
    EXPECT_TRUE(q.Repeated("X-Two"));
    EXPECT_FALSE(q.Repeated("Origin"));
    // Header gives "" both for an empty header and for an absent one, so Has is needed to tell
    // them apart.
    EXPECT_TRUE(q.Has("empty"));
    EXPECT_EQ(q.Header("Empty"), "");
    EXPECT_FALSE(q.Has("Authorization"));
    EXPECT_EQ(q.Header("Authorization"), "");
    EXPECT_EQ(r.Rest(), "\x81\x85");
    // What comes later belongs to the connection's next protocol: kept after the rest.
    EXPECT_EQ(r.Feed("more"), HttpReader::Complete);
    EXPECT_EQ(r.Rest(), "\x81\x85more");

    // The unsupported version fails at the end of the request line, before any header. Failure is
    // final: the well-formed bytes fed next neither revive the reader nor change its status.
    HttpReader failed;
    ASSERT_EQ(failed.Feed("GET / HTTP/3.0\r\n"), HttpReader::Failed);
    EXPECT_FALSE(failed.Reason().empty());
    EXPECT_EQ(failed.Feed("Host: h\r\n\r\n"), HttpReader::Failed);
    EXPECT_EQ(failed.Status(), 505);
}

// A request line of the given length (its line end not counted) with a target of 'a's.
std::string RequestLine(size_t length) {
    // head and tail take 14 bytes, so length must be at least 14 or the subtraction wraps around.
    // For 8190 the target gets 8176 'a's after its slash, and a CRLF then ends at byte 8192.
    const std::string head = "GET /", tail = " HTTP/1.1";
    return head + std::string(length - head.size() - tail.size(), 'a') + tail;
}

// A request whose line and headers, line ends and empty line included, are exactly total bytes.
std::string RequestOfBytes(size_t total) {
    // The 4 is the closing "\r\n\r\n". start is 33 bytes, so a total of 8192 takes 8155 'f's; a
    // total under 37 would wrap around.
    std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
    return start + std::string(total - start.size() - 4, 'f') + "\r\n\r\n";
}

TEST(WebHttp, SizeAndLineLimitsHoldAtTheirBoundAndFailOnePast) {
    struct Case {
        const char* what;
        std::string bytes;
        // The status depends on where the bound is crossed: 414 while the request line is still
        // being read, 431 once it has ended in time. Reaching the bound exactly without an end
        // stays Incomplete; one more byte decides it.
        HttpReader::State state;
        int status;
    } cases[] = {
        {"8192 bytes", RequestOfBytes(web::MaxRequestBytes), HttpReader::Complete, 0},
        {"8193 bytes", RequestOfBytes(web::MaxRequestBytes + 1), HttpReader::Failed, 431},
        {"8192 bytes with bare LFs",
         [] {
             // The request has 4 CRs: three lines and the empty one. Built 4 bytes too long and
             // then stripped of them, it sits exactly at the bound again, which shows that the
             // limit counts the bytes received, not a CRLF for each line.
             std::string s = RequestOfBytes(web::MaxRequestBytes + 4);
             for (size_t at; (at = s.find('\r')) != std::string::npos;) s.erase(at, 1);
             return s;
         }(),
         HttpReader::Complete, 0},
        {"request line ending at byte 8192", RequestLine(web::MaxRequestBytes - 2) + "\r\n",
         HttpReader::Incomplete, 0},
        {"then a header", RequestLine(web::MaxRequestBytes - 2) + "\r\nH", HttpReader::Failed, 431},
        {"request line ending at byte 8193", RequestLine(web::MaxRequestBytes - 1) + "\r\n",
         HttpReader::Failed, 414},
        {"8193 bytes of request line", RequestLine(web::MaxRequestBytes + 1), HttpReader::Failed,
         414},
        {"8192 bytes, no line end", RequestLine(web::MaxRequestBytes), HttpReader::Incomplete, 0},
    };
    // Each case is read once per cut, so the cost grows with the square of its size: 8192 bytes
    // make 8193 cuts, some 67 million bytes fed.
    for (const auto& c : cases) ExpectRead(c.what, c.bytes, c.state, c.status);

    auto withHeaders = [](size_t n) {
        std::string s = "GET / HTTP/1.1\r\nHost: h\r\n";
        // Starts at 1 because Host is the first header line: n = 3 gives Host, "X: 1" and "X: 2".
        for (size_t i = 1; i < n; ++i) s += "X: " + std::to_string(i) + "\r\n";
        return s + "\r\n";
    };
    Outcome hundred = Whole(withHeaders(web::MaxHeaderLines));
    EXPECT_EQ(hundred.state, HttpReader::Complete);
    EXPECT_EQ(hundred.headers.size(), web::MaxHeaderLines);
    Outcome more = Whole(withHeaders(web::MaxHeaderLines + 1));
    EXPECT_EQ(more.state, HttpReader::Failed);
    EXPECT_EQ(more.status, 431);
    ExpectSameWhateverTheCuts(withHeaders(web::MaxHeaderLines + 1));
}

TEST(WebHttp, ResponsesCarryTheirStatusLengthAndHeaders) {
    EXPECT_EQ(web::HttpResponse(200, "text/plain; charset=utf-8", "hello",
                                {{"Cache-Control", "no-store"}, {"X-Frame-Options", "DENY"}}),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n"
              "Cache-Control: no-store\r\nX-Frame-Options: DENY\r\n\r\nhello");
    // An empty content type leaves its header out, and a 101 has no Content-Length, unlike the 431
    // below, which states 0 for its empty body.
    EXPECT_EQ(web::HttpResponse(101, "", "", {{"Upgrade", "websocket"}}),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
    EXPECT_EQ(web::HttpResponse(431, "", ""),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n\r\n");
    // A line break in a header cannot start a header of its own.
    EXPECT_EQ(web::HttpResponse(404, "", "", {{"X-Name", "a\r\nSet-Cookie: b"}}),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nX-Name: aSet-Cookie: b\r\n\r\n");

    // Every status the console answers with has its reason phrase.
    for (int status : {101, 200, 400, 403, 404, 405, 408, 414, 421, 426, 431, 503, 505}) {
        std::string r = web::HttpResponse(status, "", "");
        std::string line = r.substr(0, r.find("\r\n"));
        // "HTTP/1.1 " is 9 bytes, the status 3 and the space 1, so 13 bytes precede the reason
        // phrase and a longer line has one.
        EXPECT_EQ(line.substr(0, 13), "HTTP/1.1 " + std::to_string(status) + " ") << line;
        EXPECT_GT(line.size(), 13u) << line;
    }
}

TEST(WebHttp, OnlyPlainTargetsAreSafe) {
    for (const char* ok : {"/", "/app.js", "/vendor/xterm.css", "/api/recordings?x=1",
                           "/api/recordings/node1-20270102-211500.cast", "/a.b/c-d_e~"})
        EXPECT_TRUE(web::SafeTarget(ok)) << ok;
    // Refused here are percent escapes, even %20, backslashes, spaces, control and non-ASCII
    // bytes, empty segments, segments made of dots, and whatever does not start with '/'. Dots
    // inside a name pass, as in "/a.b/c-d_e~" above.
    for (const char* bad :
         {"",      "app.js",         "*",     "http://h/", "/%2e%2e/", "/a%20b",       "/a\\b",
          "/..",   "/../etc/passwd", "/a/..", "/a/../b",   "/.../",    "//",           "//etc",
          "/a//b", "/a b",           "/a\tb", "/\x7f",     "/\x80",    "/caf\xc3\xa9", "/a\x01"})
        EXPECT_FALSE(web::SafeTarget(bad)) << bad;
}

}  // namespace
