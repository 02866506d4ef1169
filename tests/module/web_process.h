// The real `sploshner --web` as the tests start it, and what they need to talk to it: its
// address and token (from the one line it prints), its log (stderr, in a file), a raw HTTP
// exchange over a loopback socket, and JSON for the browser puppet. No test framework in here.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door_process.h"
#include "json_reader.h"

namespace webtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int GuardMs = 30000;  // a step that takes longer than this has hung
// A WebSocket handshake key and the accept value a server must answer it with.
constexpr const char* WsKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* WsAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";  // of WsKey
constexpr const char* TokenCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

using testjson::Json;

// A JSON string literal of text (for commands to the puppet).
inline std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", unsigned(uint8_t(c)));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// `sploshner --web HOST:PORT` started from binary in dir with env; its stdout is read for the
// address line, its stderr goes to dir/web.err.
struct WebServer {
    doorproc::Process proc;
    fs::path log;
    std::string url;    // the line it printed: http://HOST:PORT/#token=...
    std::string host;   // HOST:PORT as bound
    std::string token;  // what follows #token=
    int port = 0;
    std::string out;                 // everything read from its stdout
    std::vector<std::string> runAs;  // a command it runs under (setpriv ... as another user)

    ~WebServer() { proc.Kill(); }

    // Starts it and reads its address line; false (with out holding what came) when none came.
    // token is empty when the line gives none.
    bool Start(const std::string& binary, const fs::path& dir, const std::vector<std::string>& env,
               const std::vector<std::string>& extraArgs = {},
               const std::string& address = "127.0.0.1:0") {
        log = dir / "web.err";
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> args = runAs;
        args.insert(args.end(), {binary, "--web", address});
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        const std::string err = log.string();
        proc = doorproc::Spawn(
            args, env,
            [&] {
                int null = open("/dev/null", O_RDONLY);
                int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(null, 0);
                dup2(pipeFds[1], 1);
                dup2(errFd, 2);
            },
            dir);
        close(pipeFds[1]);
        stdoutFd = pipeFds[0];
        const bool got = doorproc::ReadUntil(
            stdoutFd, out, [&] { return out.find('\n', out.find("http://")) != std::string::npos; },
            GuardMs);
        if (!got) return false;
        const size_t at = out.find("http://");
        url = out.substr(at, out.find('\n', at) - at);
        const size_t hostEnd = url.find('/', 7);
        host = url.substr(7, hostEnd - 7);
        port = std::atoi(host.c_str() + host.rfind(':') + 1);
        // A token file's token is not printed: the line then names the file instead.
        const size_t t = url.find("#token=");
        if (t != std::string::npos)
            token = url.substr(t + 7, url.find_first_not_of(TokenCharacters, t + 7) - t - 7);
        return port > 0;
    }
    // The WebSocket upgrade the page sends: its Origin, the subprotocol and the token.
    std::string UpgradeRequest() const {
        return "GET /ws HTTP/1.1\r\nHost: " + host +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + WsKey +
               "\r\nSec-WebSocket-Version: 13\r\nOrigin: http://" + host +
               "\r\nSec-WebSocket-Protocol: sploshner-web-1, token." + token + "\r\n\r\n";
    }
    // The whole log as it is now.
    std::string Log() const { return doorproc::ReadAll(log); }
    // Waits (guard ms) until the log past from has text in it; the log's size is then in from.
    bool LogSays(const std::string& text, size_t& from, int ms = GuardMs) const {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms);; usleep(10000)) {
            const std::string all = Log();
            const size_t at = all.find(text, std::min(from, all.size()));
            if (at != std::string::npos) {
                from = all.size();
                return true;
            }
            if (Clock::now() > end) return false;
        }
    }
    // Stdout read so far and whatever is waiting there now.
    const std::string& Stdout() {
        while (doorproc::ReadSome(stdoutFd, out, 0)) {}
        return out;
    }

private:
    int stdoutFd = -1;
};

// A TCP connection to the server on the loopback.
inline int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// An HTTP response as it came: the status, the headers (names in lower case, in order), the body
// and whether the server closed the connection.
struct Response {
    int status = 0;
    std::string raw;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool closed = false;

    // The one header of that name (lower case); empty when absent. A repeated header gives all
    // its values joined with "\n", so a test can see the repetition.
    std::string Header(const std::string& name) const {
        std::string v;
        for (const auto& h : headers)
            if (h.first == name) v += (v.empty() ? "" : "\n") + h.second;
        return v;
    }
    bool HasHeader(const std::string& name) const {
        for (const auto& h : headers)
            if (h.first == name) return true;
        return false;
    }
};

// Reads fd (appending to got) until the peer closes (true) or ms pass (false).
inline bool PeerCloses(int fd, std::string& got, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = int(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                   .count()));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        char buf[8192];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return true;  // the end, or a reset
        got.append(buf, size_t(n));
    }
}

// Reads a response from fd: the head, then (for a status other than 101) the body to the end of
// the connection or Content-Length. ms guards the whole read.
inline Response ReadResponse(int fd, int ms = GuardMs) {
    Response r;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    auto left = [&] {
        return int(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                   .count()));
    };
    size_t headEnd = std::string::npos;
    while ((headEnd = r.raw.find("\r\n\r\n")) == std::string::npos) {
        if (!doorproc::ReadSome(fd, r.raw, left())) {
            r.closed = PeerCloses(fd, r.raw, 0);
            return r;
        }
    }
    std::istringstream head(r.raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    if (line.rfind("HTTP/1.", 0) == 0 && line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = char(std::tolower(uint8_t(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of(' ') + 1);
        r.headers.emplace_back(name, value);
    }
    r.body = r.raw.substr(headEnd + 4);
    if (r.status == 101) return r;
    const std::string length = r.Header("content-length");
    const size_t want = length.empty() ? std::string::npos : size_t(std::atol(length.c_str()));
    while (r.body.size() < want && left() > 0)
        if (!doorproc::ReadSome(fd, r.body, left())) break;
    // With Connection: close the end follows the body.
    r.closed = PeerCloses(fd, r.body, std::min(left(), 5000));
    return r;
}

// One request on a fresh connection and its response.
inline Response Exchange(int port, const std::string& request, int ms = GuardMs) {
    int fd = Connect(port);
    if (fd < 0) return {};
    // A server that answers before the request is all sent (431) may close early: its answer
    // is read all the same.
    SendAll(fd, request);
    Response r = ReadResponse(fd, ms);
    close(fd);
    return r;
}

// A WebSocket frame from the client (masked, as a browser must), opcode op.
inline std::string ClientFrame(uint8_t op, const std::string& payload) {
    std::string f(1, char(0x80 | op));
    if (payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else {
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
    return f;
}

// One frame from the server out of buf (unmasked); false while it is not whole.
inline bool ServerFrame(std::string& buf, uint8_t& op, std::string& payload) {
    if (buf.size() < 2) return false;
    size_t len = uint8_t(buf[1]) & 0x7F, at = 2;
    if (len == 126) {
        if (buf.size() < 4) return false;
        len = size_t(uint8_t(buf[2])) << 8 | uint8_t(buf[3]);
        at = 4;
    } else if (len == 127) {
        if (buf.size() < 10) return false;
        len = 0;
        for (int i = 2; i < 10; ++i) len = len << 8 | uint8_t(buf[size_t(i)]);
        at = 10;
    }
    if (buf.size() < at + len) return false;
    op = uint8_t(buf[0]) & 0x0F;
    payload = buf.substr(at, len);
    buf.erase(0, at + len);
    return true;
}

// A WebSocket client on a raw connection: the handshake sent as given, then frames.
struct WsClient {
    int fd = -1;
    std::string buf;  // bytes read and not yet taken as frames

    ~WsClient() {
        if (fd >= 0) close(fd);
    }
    // Connects and sends the handshake request; the server's answer (101 when it took it).
    Response Open(int port, const std::string& request) {
        fd = Connect(port);
        if (fd < 0 || !SendAll(fd, request)) return {};
        Response r = ReadResponse(fd);
        buf = r.body;
        return r;
    }
    bool Send(uint8_t op, const std::string& payload) {
        return SendAll(fd, ClientFrame(op, payload));
    }
    // The next frame from the server, ms at most.
    bool Next(uint8_t& op, std::string& payload, int ms = GuardMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!ServerFrame(buf, op, payload)) {
            const int left = int(std::max<int64_t>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
            if (left == 0 || !doorproc::ReadSome(fd, buf, left)) return false;
        }
        return true;
    }
};

}  // namespace webtest
