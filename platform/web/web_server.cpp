#include "platform/web/web_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/listen_line.h"
#include "platform/host/settings.h"
#include "platform/sysop/client_signals.h"
#include "platform/sysop/console_server.h"
#include "platform/sysop/console_trust.h"
#include "platform/web/assets.h"
#include "platform/web/http.h"
#include "platform/web/page_protocol.h"
#include "platform/web/recordings.h"
#include "platform/web/token.h"
#include "platform/web/websocket.h"

namespace web {

namespace {

using sysop::ConsolePlace;
using sysop::NodeInfo;
using sysop::SendSome;

constexpr int MaxConnections = 32;          // browsers' connections at once, HTTP and WebSocket
constexpr int64_t RequestNs = 10000000000;  // a request must be whole within this
constexpr size_t MaxPageMessage = 4096;     // the longest message a page may send
constexpr size_t MaxPendingPerNode =
    256 * 1024;                              // a slow page's backlog of one node; then a redraw
constexpr size_t MaxToNode = 16 * 1024;      // keys waiting for a node that reads slowly
constexpr size_t NodeReadBytes = 64 * 1024;  // one read of a node's screen bytes
constexpr int64_t ScanNs = 2000000000;       // how often the places are looked at, and the times
constexpr int64_t ProbeAfterKeysNs = 300000000;  // the times again soon after keys (F7, F8)
constexpr int64_t RedrawGapNs = 250000000;       // at most this often a node is asked for a redraw
constexpr int64_t DrainNs = 2000000000;       // how long an answered connection waits for the close
constexpr int64_t HandshakeNs = 5000000000;   // a node that says nothing this long is not one
constexpr int PageSendBuffer = 65536;         // a few whole screens
constexpr int64_t StuckPageNs = 30000000000;  // a page that takes nothing this long is let go
constexpr int64_t AcceptRetryNs = 100000000;  // out of descriptors, accept() is tried this often
constexpr int64_t LeaveNs = 1000000000;       // how long keys for a node outlive the last page
constexpr const char* Subprotocol = "sploshner-web-1";
constexpr const char* ClearScreen = "\x1b[0m\x1b[2J";

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Log(const std::string& line) {
    std::string l = "sploshner: web: " + line + "\n";
    ssize_t w = write(STDERR_FILENO, l.data(), l.size());
    (void)w;
}

// Outside text for the log: printable and short.
std::string Shown(std::string_view text) {
    std::string s = host::PrintableText(text.substr(0, 80));
    return text.size() > 80 ? s + "..." : s;
}

// Where the program listens.
struct Address {
    sockaddr_storage addr{};
    socklen_t len = 0;
    std::string literal;  // the address as a Host header names it: 127.0.0.1, [::1]
    int port = 0;
    bool loopback = false;
    bool wildcard = false;
};

bool ParseIp(const std::string& text, sockaddr_storage& out, socklen_t& len, bool& v6) {
    std::string host = text;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&out);
        a6->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1) return false;
        len = sizeof(sockaddr_in6);
        v6 = true;
        return true;
    }
    auto* a4 = reinterpret_cast<sockaddr_in*>(&out);
    a4->sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) return false;
    len = sizeof(sockaddr_in);
    v6 = false;
    return true;
}

bool ParsePort(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int p = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        p = p * 10 + (c - '0');
    }
    if (p > 65535) return false;
    port = p;
    return true;
}

void SetPort(Address& a, int port) {
    if (a.addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_port = htons(uint16_t(port));
    else
        reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port = htons(uint16_t(port));
}

bool ParseAddress(const std::string& text, Address& a, std::string& why) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || (text.find(':') != colon && text.front() != '[')) {
        why = "\"" + Shown(text) + "\" is not HOST:PORT";
        return false;
    }
    std::string host = text.substr(0, colon);
    if (host == "localhost") host = "127.0.0.1";
    if (!ParsePort(std::string_view(text).substr(colon + 1), a.port)) {
        why = "\"" + Shown(text.substr(colon + 1)) + "\" is not a port (0 to 65535)";
        return false;
    }
    bool v6 = false;
    if (!ParseIp(host, a.addr, a.len, v6)) {
        why = "\"" + Shown(host) + "\" is not an IP address (use 127.0.0.1, [::1], 0.0.0.0)";
        return false;
    }
    if (v6) {
        const in6_addr& ip = reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_addr;
        a.loopback = IN6_IS_ADDR_LOOPBACK(&ip);
        a.wildcard = IN6_IS_ADDR_UNSPECIFIED(&ip);
        char buf[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &ip, buf, sizeof buf);
        a.literal = "[" + std::string(buf) + "]";
    } else {
        const in_addr& ip = reinterpret_cast<sockaddr_in*>(&a.addr)->sin_addr;
        a.loopback = (ntohl(ip.s_addr) >> 24) == 127;
        a.wildcard = ip.s_addr == htonl(INADDR_ANY);
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &ip, buf, sizeof buf);
        a.literal = buf;
    }
    SetPort(a, a.port);
    return true;
}

// One message to a node, as a console frames it.
std::string NodeMessage(char type, std::string_view payload) {
    std::string m{type, char(payload.size() & 0xFF), char(payload.size() >> 8)};
    m.append(payload);
    return m;
}

const std::string ScreenSize = NodeMessage('W', std::string{char(25), 0, char(80), 0});

// The one connection to a running node that every page watching it shares.
struct NodeLink {
    int node = 0;
    ConsolePlace place;
    int fd = -1;
    bool live = false;  // the handshake is read: screen bytes follow
    // The pages know the node (a handshake was read on this link or one before it): they are told
    // when it goes, even if it goes while the link is being made again.
    bool known = false;
    std::string line;   // the handshake until its newline
    int64_t since = 0;  // when the connection was made
    NodeInfo info;
    int32_t idle = 0;
    std::string toNode;  // keys and sizes not yet taken by the node
    bool redrawWanted = false;
    int64_t lastRedraw = 0;
    bool gone = false;
    int64_t leaveBy = 0;  // no page is left: closed once the keys are out, or at this time
    // A handshake-only connection that brings the node's times up to date.
    int probeFd = -1;
    std::string probeLine;
    int64_t probeSince = 0, probeDue = 0;
};

struct Browser {
    int fd = -1;
    std::string peer;
    int64_t since = 0;
    HttpReader reader;
    std::string out;       // plain HTTP bytes to write, then the connection closes
    int fileFd = -1;       // a recording being sent after out
    int64_t fileLeft = 0;  // its bytes still to send: the length its head gave
    bool closeAfterOut = false;
    // The answer is out and the sending side shut: what the browser still sends is read and
    // dropped until it closes, so closing does not reset the connection under the answer.
    bool draining = false;
    int64_t drainSince = 0;
    int64_t progress = 0;  // when the browser last took bytes of an answer
    std::unique_ptr<WebSocketSession> ws;
    std::map<int, std::string> pending;  // screen bytes a slow page has not been sent yet
    std::set<int> needsRedraw;           // nodes whose bytes were dropped for this page
    bool gone = false;
    // Nothing of this page's is waiting: a node's bytes go out at once.
    bool Ready() const { return ws && ws->QueuedMessages() == 0 && ws->Output().empty(); }
};

class WebConsole {
public:
    WebConsole(const host::Settings& s, Address a, std::string token, int signals)
        : settings_(s), address_(std::move(a)), token_(std::move(token)), signals_(signals) {}

    bool Start(int& listenPort, std::string& why) {
        for (const std::string& dir : sysop::ConsoleDirectories(settings_)) {
            places_.push_back(sysop::CheckConsolePlace(dir, !settings_.consoleDir.empty()));
            if (places_.back().state == ConsolePlace::Refused)
                Log("not looked in: " + places_.back().why);
        }
        listenFd_ = socket(address_.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        if (listenFd_ >= 0) setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listenFd_ < 0 ||
            bind(listenFd_, reinterpret_cast<sockaddr*>(&address_.addr), address_.len) != 0 ||
            listen(listenFd_, 64) != 0) {
            why = "cannot listen on " + address_.literal + ":" + std::to_string(address_.port) +
                  ": " + strerror(errno);
            return false;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
        address_.port =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(bound).sin_port);
        listenPort = address_.port;
        return true;
    }

    void Run() {
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<std::pair<int, void*>>
                who;  // 0 listen, 1 signal, 2 browser, 3 link, 4 probe
            auto add = [&](int fd, short ev, int kind, void* p) {
                fds.push_back({fd, ev, 0});
                who.push_back({kind, p});
            };
            add(signals_, POLLIN, 1, nullptr);
            if (!acceptAfter_) add(listenFd_, POLLIN, 0, nullptr);
            const bool anyPage = PagesConnected() > 0;
            for (auto& b : browsers_) {
                short ev = POLLIN;
                if (!b->out.empty() || (b->ws && !b->ws->Output().empty())) ev |= POLLOUT;
                add(b->fd, ev, 2, b.get());
            }
            for (auto& l : links_) {
                if (l->fd >= 0) {
                    short ev = 0;
                    // The node is read only while some page takes what it sends.
                    if (!l->live || AnyReady()) ev |= POLLIN;
                    if (!l->toNode.empty()) ev |= POLLOUT;
                    add(l->fd, ev, 3, l.get());
                }
                if (l->probeFd >= 0) add(l->probeFd, POLLIN, 4, l.get());
            }
            int timeout = Timeout(anyPage);
            int n = poll(fds.data(), nfds_t(fds.size()), timeout);
            if (n < 0 && errno != EINTR) {
                Log(std::string("poll: ") + strerror(errno));
                return;
            }
            const int64_t now = NowNs();
            for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                switch (who[i].first) {
                    case 0: Accept(now); break;
                    case 1: {
                        char sig[16];
                        if (read(signals_, sig, sizeof sig) > 0) return;
                        break;
                    }
                    case 2:
                        BrowserReady(*static_cast<Browser*>(who[i].second), fds[i].revents, now);
                        break;
                    case 3:
                        LinkReady(*static_cast<NodeLink*>(who[i].second), fds[i].revents, now);
                        break;
                    case 4: ProbeReady(*static_cast<NodeLink*>(who[i].second), now); break;
                }
            }
            Timers(now);
            Sweep();
        }
    }

    ~WebConsole() {
        for (auto& b : browsers_) Drop(*b);
        for (auto& l : links_) CloseLink(*l);
        if (listenFd_ >= 0) close(listenFd_);
    }

private:
    const host::Settings& settings_;
    Address address_;
    std::string token_;
    int signals_ = -1;  // the pipe the signals that end the program come through
    int listenFd_ = -1;
    std::vector<ConsolePlace> places_;
    std::vector<std::unique_ptr<Browser>> browsers_;
    std::vector<std::unique_ptr<NodeLink>> links_;
    int64_t nextScan_ = 0;
    bool listChanged_ = false;
    std::string lastList_;
    int64_t last503_ = 0;
    int64_t acceptAfter_ = 0;  // out of descriptors: the listening socket is left until then
    int unlogged503_ = 0;
    std::map<int, std::string> refusedBy_;  // what a node last refused the link with, told once

    int PagesConnected() const {
        int n = 0;
        for (auto& b : browsers_)
            if (b->ws && !b->gone) ++n;
        return n;
    }
    bool AnyReady() const {
        for (auto& b : browsers_)
            if (!b->gone && b->Ready()) return true;
        return false;
    }

    // Milliseconds until the next thing to do by itself; -1 when only an event can bring one.
    int Timeout(bool anyPage) const {
        const int64_t now = NowNs();
        int64_t due = -1;
        auto consider = [&](int64_t t) {
            if (due < 0 || t < due) due = t;
        };
        for (auto& b : browsers_) {
            if (b->ws && !b->gone && !b->Ready()) consider(b->progress + StuckPageNs);
            if (!b->ws && !b->gone)
                consider(b->draining        ? b->drainSince + DrainNs
                         : b->closeAfterOut ? b->progress + RequestNs
                                            : b->since + RequestNs);
        }
        if (anyPage) consider(nextScan_);
        if (acceptAfter_) consider(acceptAfter_);
        for (auto& l : links_) {
            if (!l->live && l->fd >= 0) consider(l->since + HandshakeNs);
            if (l->probeFd >= 0)
                consider(l->probeSince + HandshakeNs);
            else if (anyPage && l->live && l->probeDue)
                consider(l->probeDue);
            // A redraw is asked for only of a live node while a page watches (Timers).
            if (l->redrawWanted && l->live && anyPage) consider(l->lastRedraw + RedrawGapNs);
            if (l->leaveBy) consider(l->leaveBy);
        }
        if (due < 0) return -1;
        return int(std::max<int64_t>(0, (due - now + 999999) / 1000000));
    }

    // ------------------------------------------------------------------ browsers, HTTP

    void Accept(int64_t now) {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors the connection stays in the backlog and the socket stays
                // readable: polled again at once, it would wake the loop again and again. It is
                // left alone for a while, or until a connection closes.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    acceptAfter_ = now + AcceptRetryNs;
                return;
            }
            auto b = std::make_unique<Browser>();
            b->fd = fd;
            b->peer = host::PeerName(peer);
            b->since = now;
            // Past the bound a connection is answered 503 and closed; those answers, drained as
            // every answer is, are bounded too.
            const int open = int(std::count_if(browsers_.begin(), browsers_.end(),
                                               [](auto& o) { return !o->closeAfterOut; }));
            if (open >= MaxConnections) {
                Refuse(*b, 503, "too many connections");
                if (int(browsers_.size()) >= 2 * MaxConnections) {
                    SendSome(fd, b->out);
                    close(fd);
                    continue;
                }
            }
            browsers_.push_back(std::move(b));
        }
    }

    std::string Csp(const std::string& host) const {
        return "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
               "'unsafe-inline'; connect-src 'self' ws://" +
               host +
               "; img-src 'self' data: blob:; font-src 'self' data:; media-src 'none'; base-uri "
               "'none'; form-action 'none'; frame-ancestors 'none'";
    }
    // What every answer carries, the 101 too. host: the checked Host, else the bound address.
    std::vector<std::pair<std::string, std::string>> SecurityHeaders(std::string host) const {
        if (host.empty()) host = address_.literal + ":" + std::to_string(address_.port);
        return {{"Content-Security-Policy", Csp(host)},
                {"X-Content-Type-Options", "nosniff"},
                {"Referrer-Policy", "no-referrer"},
                {"Cache-Control", "no-store"},
                {"X-Frame-Options", "DENY"}};
    }

    // The head of a plain answer, one to a connection: its body (length bytes) follows and then
    // the connection closes.
    void AnswerHead(Browser& b, int status, std::string_view type, size_t length,
                    const std::string& host,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
        auto h = SecurityHeaders(host);
        h.push_back({"Connection", "close"});
        h.insert(h.end(), extra.begin(), extra.end());
        b.out += HttpHead(status, type, length, h);
        b.closeAfterOut = true;
        b.progress = NowNs();
    }
    void Respond(Browser& b, int status, std::string_view type, std::string_view body,
                 const std::string& host = "",
                 std::vector<std::pair<std::string, std::string>> extra = {}) {
        AnswerHead(b, status, type, body.size(), host, std::move(extra));
        b.out += body;
    }
    void Refuse(Browser& b, int status, const std::string& why, const std::string& host = "") {
        // A storm of connections past the bound is one line a second, with its count.
        const int64_t now = NowNs();
        if (status != 503 || now - last503_ >= 1000000000) {
            std::string more = status == 503 && unlogged503_
                                   ? " (and " + std::to_string(unlogged503_) + " more before)"
                                   : "";
            Log("refused " + std::to_string(status) + " " + why + " from " + b.peer + more);
            if (status == 503) last503_ = now, unlogged503_ = 0;
        } else {
            ++unlogged503_;
        }
        Respond(b, status, "text/plain; charset=utf-8", why + "\n", host);
    }

    // The Host header names this program's address: an IP literal it is bound to (any one on a
    // wildcard bind) or localhost on a loopback bind, with its port. A DNS name is refused: a
    // page of another site reaches a loopback port through a name that was rebound to it.
    bool HostAllowed(const std::string& host) const {
        size_t colon = host.rfind(':');
        if (colon == std::string::npos) return false;
        int port = -1;
        if (!ParsePort(std::string_view(host).substr(colon + 1), port) || port != address_.port)
            return false;
        const std::string name = host.substr(0, colon);
        if (SameIgnoringCase(name, address_.literal)) return true;
        if (address_.loopback && SameIgnoringCase(name, "localhost")) return true;
        if (!address_.wildcard) return false;
        sockaddr_storage ss{};
        socklen_t len = 0;
        bool v6 = false;
        return ParseIp(name, ss, len, v6) && (v6 == (address_.addr.ss_family == AF_INET6));
    }

    bool TokenGiven(const HttpRequest& r) const {
        const std::string_view auth = r.Header("authorization"), bearer = "bearer ";
        return auth.size() > bearer.size() &&
               SameIgnoringCase(auth.substr(0, bearer.size()), bearer) &&
               TokenMatches(auth.substr(bearer.size()), token_);
    }

    void Request(Browser& b, const HttpRequest& r) {
        if (r.method != "GET") return Refuse(b, 405, "only GET is served");
        const std::string host(r.Header("host"));
        if (r.Repeated("host")) return Refuse(b, 400, "Host given twice");
        if (!HostAllowed(host))
            return Refuse(b, 421, "Host \"" + Shown(host) + "\" is not this address");
        const std::string origin(r.Header("origin"));
        if (r.Repeated("origin")) return Refuse(b, 403, "Origin given twice", host);
        if (!origin.empty() && origin != "http://" + host)
            return Refuse(b, 403, "Origin \"" + Shown(origin) + "\" is not this page's", host);
        if (!SafeTarget(r.target))
            return Refuse(b, 400, "target \"" + Shown(r.target) + "\" refused", host);
        const std::string& path = r.path;
        if (path == "/ws") return Upgrade(b, r, host, origin);
        if (path == "/api/recordings" || path.rfind("/api/recordings/", 0) == 0) {
            if (!TokenGiven(r)) return Refuse(b, 403, "no or wrong token", host);
            if (path == "/api/recordings") {
                std::vector<Recording> list;
                if (!settings_.recordDir.empty()) list = ListRecordings(settings_.recordDir);
                return Respond(b, 200, "application/json", RecordingsJson(list), host);
            }
            return SendRecording(b, path.substr(strlen("/api/recordings/")), host);
        }
        if (const Asset* a = FindAsset(path)) return Respond(b, 200, a->contentType, a->body, host);
        Refuse(b, 404, "nothing at \"" + Shown(path) + "\"", host);
    }

    void SendRecording(Browser& b, const std::string& name, const std::string& host) {
        int64_t size = 0;
        int fd = settings_.recordDir.empty() ? -1 : OpenRecording(settings_.recordDir, name, size);
        if (fd < 0) return Refuse(b, 404, "no recording \"" + Shown(name) + "\"", host);
        AnswerHead(b, 200, "application/x-asciicast", size_t(size), host,
                   {{"Content-Disposition", "attachment; filename=\"" + name + "\""}});
        b.fileFd = fd;
        b.fileLeft = size;
    }

    void Upgrade(Browser& b, const HttpRequest& r, const std::string& host,
                 const std::string& origin) {
        if (origin.empty()) return Refuse(b, 403, "a WebSocket without Origin", host);
        bool upgrade = false, connection = false, protocol = false, token = false;
        for (std::string_view i : HeaderItems(r.Header("upgrade")))
            upgrade |= SameIgnoringCase(i, "websocket");
        for (std::string_view i : HeaderItems(r.Header("connection")))
            connection |= SameIgnoringCase(i, "upgrade");
        if (!upgrade || !connection) return Refuse(b, 426, "not a WebSocket upgrade", host);
        if (r.Header("sec-websocket-version") != "13") {
            Log("refused 426 WebSocket version \"" + Shown(r.Header("sec-websocket-version")) +
                "\" from " + b.peer);
            return Respond(b, 426, "text/plain; charset=utf-8", "WebSocket version 13 only\n", host,
                           {{"Sec-WebSocket-Version", "13"}});
        }
        const std::string key(r.Header("sec-websocket-key"));
        if (!ValidWebSocketKey(key)) return Refuse(b, 400, "a bad Sec-WebSocket-Key", host);
        for (std::string_view p : HeaderItems(r.Header("sec-websocket-protocol"))) {
            if (p == Subprotocol)
                protocol = true;
            else if (p.substr(0, 6) == "token.")
                token |= TokenMatches(p.substr(6), token_);
        }
        if (!token) return Refuse(b, 403, "no or wrong token", host);
        if (!protocol) return Refuse(b, 400, std::string("no subprotocol ") + Subprotocol, host);
        auto h = SecurityHeaders(host);
        h.insert(h.begin(), {{"Upgrade", "websocket"},
                             {"Connection", "Upgrade"},
                             {"Sec-WebSocket-Accept", WebSocketAccept(key)},
                             {"Sec-WebSocket-Protocol", Subprotocol}});
        b.out += HttpHead(101, "", 0, h);
        // What the kernel holds for a page that does not read is bounded too: a stuck page is
        // seen as one once this and its backlog are full.
        int sndbuf = PageSendBuffer;
        setsockopt(b.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        b.ws = std::make_unique<WebSocketSession>(MaxPageMessage);
        b.progress = NowNs();
        Log("a page connected from " + b.peer);
        if (PagesConnected() == 1) nextScan_ = 0;  // the first page: look for the nodes now
        Scan(NowNs());
        b.ws->Send(false, NodeListJson(Entries()));
        lastList_.clear();  // the next list goes to every page, this one too
        for (auto& l : links_)
            if (l->live) {
                b.needsRedraw.insert(l->node);
                l->redrawWanted = true;
            }
        const std::string& rest = b.reader.Rest();
        if (!rest.empty()) b.ws->Feed(rest.data(), rest.size());
    }

    void BrowserReady(Browser& b, short revents, int64_t now) {
        if (b.gone) return;
        if (revents & POLLIN) {
            char buf[16384];
            ssize_t r = recv(b.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                b.gone = true;
                return;
            }
            if (r > 0) {
                if (b.ws) {
                    b.ws->Feed(buf, size_t(r));
                    bool binary = false;
                    std::string data;
                    while (b.ws->NextMessage(binary, data)) PageSays(b, binary, data, now);
                } else if (!b.closeAfterOut) {
                    switch (b.reader.Feed(std::string_view(buf, size_t(r)))) {
                        case HttpReader::Incomplete: break;
                        case HttpReader::Failed:
                            Refuse(b, b.reader.Status(), b.reader.Reason());
                            break;
                        case HttpReader::Complete: Request(b, b.reader.Request()); break;
                    }
                }
            }
        }
        if (revents & (POLLERR | POLLHUP) && !(revents & POLLIN)) b.gone = true;
        Flush(b);
    }

    // Writes what the browser can take now; a page that has caught up is sent what waited.
    void Flush(Browser& b) {
        if (b.gone) return;
        for (;;) {
            if (b.draining) return;
            if (!b.out.empty()) {
                const size_t before = b.out.size();
                if (!SendSome(b.fd, b.out)) return void(b.gone = true);
                if (b.out.size() != before) b.progress = NowNs();
                if (!b.out.empty()) return;
            }
            if (b.fileFd >= 0) {
                // A recording still being written grows as it is sent: what went past the
                // length the head gave would be taken for the start of another answer.
                char buf[65536];
                const size_t want = size_t(std::min<int64_t>(b.fileLeft, int64_t(sizeof buf)));
                ssize_t r = want ? read(b.fileFd, buf, want) : 0;
                if (r > 0) {
                    b.fileLeft -= r;
                    b.out.assign(buf, size_t(r));
                    continue;
                }
                close(b.fileFd);
                b.fileFd = -1;
            }
            if (b.ws) {
                // Output() stages more frames each time it is called: the bytes written are
                // told by the one string it gives.
                if (std::string& out = b.ws->Output(); !out.empty()) {
                    const size_t before = out.size();
                    if (!SendSome(b.fd, out)) return void(b.gone = true);
                    if (out.size() != before) b.progress = NowNs();
                    if (!out.empty()) return;
                    continue;  // the session may have more staged
                }
                if (b.ws->Finished()) return void(b.gone = true);
                if (b.Ready() && CatchUp(b)) continue;
                return;
            }
            if (b.closeAfterOut) {
                shutdown(b.fd, SHUT_WR);
                b.draining = true;
                b.drainSince = NowNs();
            }
            return;
        }
    }

    // A page that was behind has taken everything: what waited for it goes as one message per
    // node, and what had to be dropped is asked for again whole. True when anything was queued.
    bool CatchUp(Browser& b) {
        bool any = false;
        for (auto& [node, bytes] : b.pending) {
            if (bytes.empty()) continue;
            b.ws->Send(true, std::string(1, char(node)) + bytes);
            bytes.clear();
            any = true;
        }
        for (int node : b.needsRedraw)
            if (NodeLink* l = Link(node)) l->redrawWanted = true;
        b.needsRedraw.clear();
        return any;
    }

    void PageSays(Browser& b, bool binary, const std::string& data, int64_t now) {
        if (binary) return;
        PageMessage m = ParsePageMessage(data);
        NodeLink* l = m.kind == PageMessage::Invalid ? nullptr : Link(m.node);
        if (!l || !l->live) return;
        if (m.kind == PageMessage::Redraw) {
            l->redrawWanted = true;
            b.pending.erase(m.node);
            return;
        }
        std::string keys = KeysForNode(m.data);
        if (keys.empty()) return;
        std::string frame = NodeMessage('K', keys);
        // Keys go whole or not at all: a node that takes nothing is not sent half a key.
        if (l->toNode.size() + frame.size() > MaxToNode) {
            Log("keys for node " + std::to_string(m.node) + " dropped: the node takes none");
            return;
        }
        l->toNode += frame;
        WriteLink(*l);
        l->probeDue = now + ProbeAfterKeysNs;
    }

    // ------------------------------------------------------------------ nodes

    NodeLink* Link(int node) {
        for (auto& l : links_)
            if (l->node == node && !l->gone) return l.get();
        return nullptr;
    }

    std::vector<NodeListEntry> Entries() const {
        std::vector<NodeListEntry> list;
        for (auto& l : links_)
            if (l->known && !l->gone) list.push_back({l->info, l->idle});
        std::sort(list.begin(), list.end(), [](const NodeListEntry& a, const NodeListEntry& b) {
            return a.info.node < b.info.node;
        });
        return list;
    }

    // Connects without waiting: a node whose backlog is full is tried again at the next scan.
    static int Connect(const ConsolePlace& place, int node) {
        std::string path = sysop::ConsoleSocketPath(place.dir, node);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) return -1;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        std::string why;
        if (!sysop::NodeIsTrusted(fd, place, why)) {
            static std::set<std::string> told;
            if (told.insert(path).second) Log("not listed: " + path + ": " + why);
            close(fd);
            return -1;
        }
        return fd;
    }

    // Looks for nodes that have started; each found gets its link.
    void Scan(int64_t now) {
        nextScan_ = now + ScanNs;
        for (const ConsolePlace& place : places_) {
            if (place.state != ConsolePlace::Usable) continue;
            DIR* d = opendir(place.dir.c_str());
            if (!d) continue;
            while (dirent* e = readdir(d)) {
                int n = 0;
                char tail[8] = {};
                if (sscanf(e->d_name, "node%d.%7s", &n, tail) != 2 || strcmp(tail, "sock") != 0 ||
                    n <= 0 || n > 255 || Link(n))
                    continue;
                int fd = Connect(place, n);
                if (fd < 0) continue;
                auto l = std::make_unique<NodeLink>();
                l->node = n;
                l->place = place;
                l->fd = fd;
                l->since = now;
                l->toNode = ScreenSize;
                links_.push_back(std::move(l));
            }
            closedir(d);
        }
        // The times of every node, once a scan.
        for (auto& l : links_)
            if (l->live && l->probeFd < 0 && (!l->probeDue || l->probeDue > now)) l->probeDue = now;
    }

    void LinkReady(NodeLink& l, short revents, int64_t now) {
        if (l.gone) return;
        if (revents & POLLOUT) WriteLink(l);
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
        std::string buf(NodeReadBytes, '\0');
        ssize_t r = recv(l.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (r <= 0) return LinkLost(l, now);
        buf.resize(size_t(r));
        if (!l.live) {
            l.line += buf;
            size_t nl = l.line.find('\n');
            if (nl == std::string::npos) {
                if (l.line.size() > 4096) LinkLost(l, now);
                return;
            }
            NodeInfo info;
            int32_t idle = 0;
            if (!sysop::ParseHandshake(l.line.substr(0, nl), info, idle) || info.node != l.node) {
                std::string said = Shown(l.line.substr(0, nl));
                if (refusedBy_[l.node] != said) Log("node " + std::to_string(l.node) + ": " + said);
                refusedBy_[l.node] = said;
                l.gone = true;
                return;
            }
            l.info = info;
            l.idle = idle;
            l.live = true;
            l.known = true;
            refusedBy_.erase(l.node);
            SendList();  // a page knows the node before its screen comes
            buf = ClearScreen + l.line.substr(nl + 1);
            l.line.clear();
            for (auto& b : browsers_)
                if (b->ws) b->pending.erase(l.node);
        }
        Screen(l, buf);
    }

    // The node's screen bytes to every page: at once to a page that has nothing in flight,
    // kept for one that is behind, dropped (and redrawn later) past its bound.
    void Screen(NodeLink& l, const std::string& bytes) {
        if (bytes.empty()) return;
        for (auto& b : browsers_) {
            if (!b->ws || b->gone || b->needsRedraw.count(l.node)) continue;
            if (b->Ready()) {
                b->ws->Send(true, std::string(1, char(l.node)) + bytes);
                Flush(*b);
                continue;
            }
            std::string& p = b->pending[l.node];
            if (p.size() + bytes.size() > MaxPendingPerNode) {
                p.clear();
                b->needsRedraw.insert(l.node);
            } else {
                p += bytes;
            }
        }
    }

    void WriteLink(NodeLink& l) {
        if (l.fd >= 0 && !SendSome(l.fd, l.toNode)) LinkLost(l, NowNs());
    }

    // The node closed the link: it has ended, or it dropped this console as too slow (then it
    // still answers and the link is made again, redrawn whole).
    void LinkLost(NodeLink& l, int64_t now) {
        close(l.fd);
        l.fd = -1;
        int fd = l.live ? Connect(l.place, l.node) : -1;
        if (fd >= 0) {
            l.fd = fd;
            l.since = now;
            l.live = false;
            l.toNode = ScreenSize;
            l.line.clear();
            for (auto& b : browsers_) b->pending.erase(l.node);
            return;
        }
        l.gone = true;
    }

    void ProbeReady(NodeLink& l, int64_t now) {
        char buf[1024];
        ssize_t r = recv(l.probeFd, buf, sizeof buf, MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (r > 0) l.probeLine.append(buf, size_t(r));
        size_t nl = l.probeLine.find('\n');
        if (nl == std::string::npos && r > 0 && l.probeLine.size() < 4096) return;
        NodeInfo info;
        int32_t idle = 0;
        if (nl != std::string::npos &&
            sysop::ParseHandshake(l.probeLine.substr(0, nl), info, idle) && info.node == l.node) {
            l.info = info;
            l.idle = idle;
            listChanged_ = true;
        }
        close(l.probeFd);
        l.probeFd = -1;
        l.probeLine.clear();
        l.probeDue = 0;
        (void)now;
    }

    void CloseLink(NodeLink& l) {
        if (l.fd >= 0) close(l.fd);
        if (l.probeFd >= 0) close(l.probeFd);
        l.fd = l.probeFd = -1;
    }

    // ------------------------------------------------------------------ timers and the sweep

    void Timers(int64_t now) {
        if (acceptAfter_ && now >= acceptAfter_) acceptAfter_ = 0;
        for (auto& b : browsers_) {
            if (b->ws && !b->gone && !b->Ready() && now - b->progress >= StuckPageNs) {
                // It holds a connection and its backlog: it reconnects if it is only asleep.
                Log("a page that took nothing for 30 s was let go: " + b->peer);
                b->gone = true;
            }
            if (b->ws || b->gone) continue;
            if (!b->closeAfterOut && now - b->since >= RequestNs) {
                Refuse(*b, 408, "the request was not whole within 10 s");
                b->progress = now;
                Flush(*b);
            } else if (b->draining ? now - b->drainSince >= DrainNs
                                   : b->closeAfterOut && now - b->progress >= RequestNs) {
                b->gone = true;  // closed, or took nothing of its answer for 10 s
            }
        }
        const bool anyPage = PagesConnected() > 0;
        if (!anyPage) {
            // Nobody watches: no node is held. Keys a page sent just before it went (Esc, then
            // the tab closed) go to the node first, for up to a second.
            for (auto& l : links_) {
                if (l->gone) continue;
                if (l->toNode.empty() || l->fd < 0 || (l->leaveBy && now >= l->leaveBy)) {
                    CloseLink(*l);
                    l->gone = true;
                } else if (!l->leaveBy) {
                    l->leaveBy = now + LeaveNs;
                }
            }
            return;
        }
        if (now >= nextScan_) Scan(now);
        for (auto& l : links_) {
            if (l->gone) continue;
            l->leaveBy = 0;
            if (!l->live && l->fd >= 0 && now - l->since >= HandshakeNs) l->gone = true;
            if (l->probeFd >= 0 && now - l->probeSince >= HandshakeNs) {
                close(l->probeFd);
                l->probeFd = -1;
                l->probeDue = 0;
            }
            if (l->live && l->probeFd < 0 && l->probeDue && now >= l->probeDue) {
                l->probeFd = Connect(l->place, l->node);
                l->probeSince = now;
                l->probeDue = 0;
            }
            if (l->live && l->redrawWanted && now - l->lastRedraw >= RedrawGapNs) {
                l->redrawWanted = false;
                l->lastRedraw = now;
                if (l->toNode.size() + ScreenSize.size() <= MaxToNode) l->toNode += ScreenSize;
                WriteLink(*l);
            }
        }
    }

    void Drop(Browser& b) {
        if (b.fileFd >= 0) close(b.fileFd);
        if (b.fd >= 0) close(b.fd);
        b.fd = b.fileFd = -1;
    }

    // The node list to every page when it has changed.
    void SendList() {
        listChanged_ = false;
        std::string list = NodeListJson(Entries());
        if (list == lastList_) return;
        lastList_ = list;
        for (auto& b : browsers_)
            if (b->ws && !b->gone) b->ws->Send(false, list);
    }

    void Sweep() {
        for (auto it = links_.begin(); it != links_.end();) {
            if ((*it)->gone) {
                int node = (*it)->node;
                const bool known = (*it)->known;
                CloseLink(**it);
                it = links_.erase(it);
                if (known) {
                    listChanged_ = true;
                    for (auto& b : browsers_)
                        if (b->ws && !b->gone) {
                            b->pending.erase(node);
                            b->needsRedraw.erase(node);
                            b->ws->Send(false, GoneJson(node));
                        }
                }
            } else {
                ++it;
            }
        }
        if (listChanged_) SendList();
        for (auto& b : browsers_) Flush(*b);
        for (auto it = browsers_.begin(); it != browsers_.end();) {
            if ((*it)->gone) {
                if ((*it)->ws) Log("a page left from " + (*it)->peer);
                Drop(**it);
                acceptAfter_ = 0;  // a descriptor is free
                it = browsers_.erase(it);
            } else {
                ++it;
            }
        }
    }
};

const char* const Usage =
    "usage: sploshner --web [HOST:PORT] [--allow-remote]   (default 127.0.0.1:8080)\n";

}  // namespace

int RunWebConsole(const std::string& programPath, const std::vector<std::string>& args) {
    std::string addressText = "127.0.0.1:8080";
    bool allowRemote = false, addressGiven = false;
    for (const std::string& a : args) {
        if (a == "--allow-remote") {
            allowRemote = true;
        } else if (!addressGiven && a.rfind("--", 0) != 0) {
            addressText = a;
            addressGiven = true;
        } else {
            fprintf(stderr, "sploshner: --web: \"%s\" is not taken\n%s", Shown(a).c_str(), Usage);
            return 2;
        }
    }
    Address address;
    std::string why;
    if (!ParseAddress(addressText, address, why)) {
        fprintf(stderr, "sploshner: --web: %s\n%s", why.c_str(), Usage);
        return 2;
    }
    if (!address.loopback) {
        if (!allowRemote) {
            fprintf(stderr,
                    "sploshner: --web: %s is not a loopback address; the page steers every node, "
                    "so it listens on loopback only unless --allow-remote is given (or reach it "
                    "with ssh -L 8080:127.0.0.1:8080 from the sysop's machine)\n",
                    address.literal.c_str());
            return 2;
        }
        fprintf(stderr,
                "sploshner: web: warning: listening on %s, reachable from other machines; anyone "
                "who has the token steers every node, over plain HTTP. ssh -L to a loopback "
                "address is the safe way to reach it remotely.\n",
                address.literal.c_str());
    }
    if (!host::LoadSettings(programPath, why)) {
        fprintf(stderr, "sploshner: platform settings: %s\n", why.c_str());
        return 1;
    }
    const host::Settings& settings = host::CurrentSettings();
    std::string token;
    if (!settings.webTokenFile.empty()) {
        if (!ReadTokenFile(settings.webTokenFile, token, why)) {
            fprintf(stderr, "sploshner: web.token_file: %s\n", why.c_str());
            return 1;
        }
    } else if (token = NewToken(); token.empty()) {
        fprintf(stderr, "sploshner: web: no random token could be made: %s\n", strerror(errno));
        return 1;
    }
    const int signals = sysop::SignalsToPipe({SIGTERM, SIGHUP, SIGINT});
    if (signals < 0) {
        fprintf(stderr, "sploshner: web: %s\n", strerror(errno));
        return 1;
    }

    WebConsole console(settings, address, token, signals);
    int port = 0;
    if (!console.Start(port, why)) {
        fprintf(stderr, "sploshner: web: %s\n", why.c_str());
        return 1;
    }
    const std::string base = "http://" + address.literal + ":" + std::to_string(port) + "/";
    if (settings.webTokenFile.empty())
        printf("%s#token=%s\n", base.c_str(), token.c_str());
    else
        printf("%s (the token is in %s: open %s#token=<token>)\n", base.c_str(),
               settings.webTokenFile.c_str(), base.c_str());
    fflush(stdout);
    console.Run();
    Log("ended");
    return 0;
}

}  // namespace web
