#include "platform/host/line_kinds.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/listen_line.h"
#include "platform/host/memory_line.h"

namespace host {

namespace {

bool ParseFd(const std::string& text, int& fd) {
    if (text.empty() || text.size() > 6) return false;
    fd = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        fd = fd * 10 + (c - '0');
    }
    return true;
}

// A TCP connection: a caller from the network. A Unix socket is a relay on this machine (the
// BBS's own), which passes the door's bytes on as they are.
bool IsNetworkSocket(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int domain = 0;
    socklen_t len = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
           (domain == AF_INET || domain == AF_INET6);
}

// Asks the caller's terminal when the charset is auto, and says what was found where the sysop
// looks while a caller connects (only lines the door opened itself print anything).
std::unique_ptr<Line> Resolved(std::unique_ptr<FdLine> line, bool verbose) {
    if (!line || !line->ProbesCharset()) return line;
    std::string how = line->ProbeCharset();
    if (verbose) {
        fprintf(stderr, "Caller's charset: %s\n", how.c_str());
        fflush(stderr);
    }
    return line;
}

std::unique_ptr<Line> OpenMemory(const LineRequest& r, std::string& error) {
    if (r.anyOption) {
        error = r.Error("a memory line takes no options");
        return nullptr;
    }
    return std::make_unique<MemoryLine>(r.arg);
}

std::unique_ptr<Line> OpenStdio(const LineRequest& r, std::string& error) {
    LineOptions options = r.Decided(IsNetworkSocket(STDIN_FILENO));
    auto line = std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, options, "stdio");
    // BBS software that runs doors under a pty hands over a terminal in cooked mode; the
    // caller's keys must arrive one by one and unechoed.
    if (isatty(STDIN_FILENO) && !line->MakeRaw(STDIN_FILENO, false, error)) return nullptr;
    if (options.telnet) line->StartTelnet();
    return Resolved(std::move(line), false);
}

std::unique_ptr<Line> OpenFd(const LineRequest& r, std::string& error) {
    // fd:N is one descriptor both ways (a socket, a tty); fd:R:W a pair (two pipes).
    std::string readText = r.arg, writeText = r.arg;
    if (size_t colon = r.arg.find(':'); colon != std::string::npos) {
        readText = r.arg.substr(0, colon);
        writeText = r.arg.substr(colon + 1);
    }
    int rfd, wfd;
    if (!ParseFd(readText, rfd) || !ParseFd(writeText, wfd)) {
        error = r.Error("fd:N needs a descriptor number");
        return nullptr;
    }
    for (int fd : {rfd, wfd}) {
        if (fcntl(fd, F_GETFD) < 0) {
            error = r.Error("descriptor " + std::to_string(fd) + " is not open");
            return nullptr;
        }
    }
    LineOptions options = r.Decided(IsNetworkSocket(rfd));
    auto line = std::make_unique<FdLine>(rfd, wfd, options, "fd " + r.arg);
    if (isatty(rfd) && !line->MakeRaw(rfd, rfd == wfd, error)) return nullptr;
    if (options.telnet) line->StartTelnet();
    return Resolved(std::move(line), false);
}

// HOST:PORT of listen and connect; connect needs a real port, listen takes 0 for any free one.
bool ParseHostPort(const LineRequest& r, std::string& hostName, int& port, std::string& error) {
    const bool connect = r.kind == "connect";
    size_t colon = r.arg.rfind(':');
    const std::string portText = colon == std::string::npos ? "" : r.arg.substr(colon + 1);
    if (portText.empty() || portText.find_first_not_of("0123456789") != std::string::npos) {
        error = r.Error(r.kind + ":HOST:PORT needs a port");
        return false;
    }
    port = 0;
    if (!ParseFd(portText, port)) port = 1000000;  // more digits than any port has
    if (port > 65535 || (connect && port == 0)) {
        error = r.Error("port " + portText + " is out of range (" +
                        (connect ? "1 to 65535" : "1 to 65535, or 0 for any free port") + ")");
        return false;
    }
    hostName = r.arg.substr(0, colon);
    return true;
}

std::unique_ptr<Line> OpenListen(const LineRequest& r, std::string& error) {
    std::string hostName;
    int port;
    if (!ParseHostPort(r, hostName, port, error)) return nullptr;
    LineOptions options = r.Decided(true);
    Listener listener;
    if (!listener.Open(hostName, port, error)) return nullptr;
    std::string shown = hostName.empty() ? "127.0.0.1" : hostName;
    fprintf(stderr, "Waiting for a caller on %s port %d (%s)\n", shown.c_str(), listener.Port(),
            options.telnet ? "telnet" : "raw TCP");
    fflush(stderr);
    auto line = listener.Accept(options, -1, error);
    if (!line) return nullptr;
    fprintf(stderr, "Caller connected: %s\n", line->Describe().c_str());
    return Resolved(std::move(line), true);
}

std::unique_ptr<Line> OpenConnect(const LineRequest& r, std::string& error) {
    std::string hostName;
    int port;
    if (!ParseHostPort(r, hostName, port, error)) return nullptr;
    LineOptions options = r.Decided(true);
    std::string connectError;
    auto line = Connect(hostName, port, options, ConnectTimeoutMs, connectError);
    if (!line) {
        error = r.Error("cannot reach the BBS's socket server: " + connectError);
        return nullptr;
    }
    return Resolved(std::move(line), false);
}

std::unique_ptr<Line> OpenPty(const LineRequest& r, std::string& error) {
    LineOptions options = r.Decided(false);
    auto line = PtyLine::Create(options, error);
    if (!line) return nullptr;
    fprintf(stderr, "Caller line on %s: waiting for a terminal program to open it\n",
            line->SlaveName().c_str());
    fflush(stderr);
    if (!line->WaitForPeer(-1, error)) return nullptr;
    if (options.telnet) line->StartTelnet();
    return Resolved(std::move(line), true);
}

std::unique_ptr<Line> OpenTty(const LineRequest& r, std::string& error) {
    LineOptions options = r.Decided(false);
    int fd = open(r.arg.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = r.Error(r.arg + ": " + strerror(errno));
        return nullptr;
    }
    auto line = std::make_unique<FdLine>(fd, fd, options, r.arg);
    if (!line->MakeRaw(fd, true, error)) return nullptr;
    if (options.telnet) line->StartTelnet();
    return Resolved(std::move(line), false);
}

}  // namespace

LineOptions LineRequest::Decided(bool tcp) const {
    LineCharset decided = charset;
    if (decided == LineCharset::Default) decided = tcp ? LineCharset::Auto : LineCharset::Cp437;
    LineOptions o = options;
    o.utf8 = decided == LineCharset::Utf8;
    o.probeCharset = decided == LineCharset::Auto;
    return o;
}

std::string LineRequest::Error(const std::string& what) const {
    return "line \"" + setting + "\": " + what;
}

const std::vector<LineKind>& LineKinds() {
    static const std::vector<LineKind> kinds = {
        {"stdio", {"stdio"}, LineArg::None, false, OpenStdio},
        {"fd", {"fd:N", "fd:R:W"}, LineArg::Any, false, OpenFd},
        {"listen", {"listen:HOST:PORT"}, LineArg::Any, true, OpenListen},
        {"connect", {"connect:HOST:PORT"}, LineArg::Any, false, OpenConnect},
        {"pty", {"pty"}, LineArg::None, false, OpenPty},
        {"tty", {"tty:PATH"}, LineArg::Required, false, OpenTty},
        {"memory", {}, LineArg::Any, false, OpenMemory},
    };
    return kinds;
}

const LineKind* FindLineKind(std::string_view name) {
    for (const LineKind& k : LineKinds())
        if (name == k.name) return &k;
    return nullptr;
}

std::string LineKindForms(std::string_view sep, std::string_view last) {
    std::vector<std::string_view> forms;
    for (const LineKind& k : LineKinds())
        for (const char* form : k.forms)
            if (form) forms.push_back(form);
    std::string joined;
    for (size_t i = 0; i < forms.size(); ++i) {
        if (i > 0) joined += i + 1 == forms.size() ? last : sep;
        joined += forms[i];
    }
    return joined;
}

}  // namespace host
