#include "platform/host/line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host/fd_line.h"
#include "platform/host/listen_line.h"
#include "platform/host/memory_line.h"

namespace host {

uint32_t lineEvents = 0;

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return parts;
        start = p + 1;
    }
}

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

enum class Charset { Default, Auto, Cp437, Utf8 };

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

}  // namespace

std::unique_ptr<Line> OpenLine(const std::string& setting, std::string& error) {
    std::vector<std::string> parts = Split(setting, ',');
    std::string kind = parts[0];
    std::string arg;
    if (size_t colon = kind.find(':'); colon != std::string::npos) {
        arg = kind.substr(colon + 1);
        kind = kind.substr(0, colon);
    }
    LineOptions options;
    options.telnet = kind == "listen";
    Charset charset = Charset::Default;
    bool anyOption = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        anyOption = true;
        if (parts[i] == "utf8" || parts[i] == "charset=utf8") {
            charset = Charset::Utf8;
        } else if (parts[i] == "charset=cp437") {
            charset = Charset::Cp437;
        } else if (parts[i] == "charset=auto") {
            charset = Charset::Auto;
        } else if (parts[i] == "telnet") {
            options.telnet = true;
        } else if (parts[i] == "raw") {
            options.telnet = false;
        } else {
            error = "line \"" + setting + "\": unknown option \"" + parts[i] +
                    "\" (telnet, raw, utf8, charset=auto|cp437|utf8)";
            return nullptr;
        }
    }
    // Without a charset option: ask a caller on a TCP connection (a telnet client or bridge,
    // most likely in a UTF-8 terminal today, and one that answers at once); CP437 on a serial
    // line (a modem caller with a BBS terminal), a pty, pipes and Unix sockets (the BBS sits
    // between and passes the door's CP437 on).
    auto decide = [&](bool socket) {
        if (charset == Charset::Default) charset = socket ? Charset::Auto : Charset::Cp437;
        options.utf8 = charset == Charset::Utf8;
        options.probeCharset = charset == Charset::Auto;
    };

    if (kind == "memory") {
        if (anyOption) {
            error = "line \"" + setting + "\": a memory line takes no options";
            return nullptr;
        }
        return std::make_unique<MemoryLine>(arg);
    }

    if (kind == "stdio" && arg.empty()) {
        decide(IsNetworkSocket(STDIN_FILENO));
        auto line = std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, options, "stdio");
        // BBS software that runs doors under a pty hands over a terminal in cooked mode; the
        // caller's keys must arrive one by one and unechoed.
        if (isatty(STDIN_FILENO) && !line->MakeRaw(STDIN_FILENO, false, error)) return nullptr;
        if (options.telnet) line->StartTelnet();
        return Resolved(std::move(line), false);
    }

    if (kind == "fd") {
        // fd:N is one descriptor both ways (a socket, a tty); fd:R:W a pair (two pipes).
        std::string readText = arg, writeText = arg;
        if (size_t colon = arg.find(':'); colon != std::string::npos) {
            readText = arg.substr(0, colon);
            writeText = arg.substr(colon + 1);
        }
        int rfd, wfd;
        if (!ParseFd(readText, rfd) || !ParseFd(writeText, wfd)) {
            error = "line \"" + setting + "\": fd:N needs a descriptor number";
            return nullptr;
        }
        for (int fd : {rfd, wfd}) {
            if (fcntl(fd, F_GETFD) < 0) {
                error =
                    "line \"" + setting + "\": descriptor " + std::to_string(fd) + " is not open";
                return nullptr;
            }
        }
        decide(IsNetworkSocket(rfd));
        auto line = std::make_unique<FdLine>(rfd, wfd, options, "fd " + arg);
        if (isatty(rfd) && !line->MakeRaw(rfd, rfd == wfd, error)) return nullptr;
        if (options.telnet) line->StartTelnet();
        return Resolved(std::move(line), false);
    }

    if (kind == "listen" || kind == "connect") {
        size_t colon = arg.rfind(':');
        const std::string portText = colon == std::string::npos ? "" : arg.substr(colon + 1);
        if (portText.empty() || portText.find_first_not_of("0123456789") != std::string::npos) {
            error = "line \"" + setting + "\": " + kind + ":HOST:PORT needs a port";
            return nullptr;
        }
        int port = 0;
        if (!ParseFd(portText, port)) port = 1000000;  // more digits than any port has
        if (port > 65535 || (kind == "connect" && port == 0)) {
            error = "line \"" + setting + "\": port " + portText + " is out of range (" +
                    (kind == "connect" ? "1 to 65535" : "1 to 65535, or 0 for any free port") + ")";
            return nullptr;
        }
        std::string hostName = arg.substr(0, colon);
        decide(true);
        if (kind == "connect") {
            std::string connectError;
            auto line = Connect(hostName, port, options, ConnectTimeoutMs, connectError);
            if (!line) {
                error = "line \"" + setting +
                        "\": cannot reach the BBS's socket server: " + connectError;
                return nullptr;
            }
            return Resolved(std::move(line), false);
        }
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

    if (kind == "pty" && arg.empty()) {
        decide(false);
        auto line = PtyLine::Create(options, error);
        if (!line) return nullptr;
        fprintf(stderr, "Caller line on %s: waiting for a terminal program to open it\n",
                line->SlaveName().c_str());
        fflush(stderr);
        if (!line->WaitForPeer(-1, error)) return nullptr;
        if (options.telnet) line->StartTelnet();
        return Resolved(std::move(line), true);
    }

    if (kind == "tty" && !arg.empty()) {
        decide(false);
        int fd = open(arg.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = "line \"" + setting + "\": " + arg + ": " + strerror(errno);
            return nullptr;
        }
        auto line = std::make_unique<FdLine>(fd, fd, options, arg);
        if (!line->MakeRaw(fd, true, error)) return nullptr;
        if (options.telnet) line->StartTelnet();
        return Resolved(std::move(line), false);
    }

    error = "line \"" + setting +
            "\": unknown kind (stdio, fd:N, fd:R:W, listen:HOST:PORT, connect:HOST:PORT, pty, "
            "tty:PATH)";
    return nullptr;
}

}  // namespace host
