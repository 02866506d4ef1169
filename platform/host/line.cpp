#include "platform/host/line.h"

#include <fcntl.h>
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
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "utf8") {
            options.utf8 = true;
        } else if (parts[i] == "telnet") {
            options.telnet = true;
        } else if (parts[i] == "raw") {
            options.telnet = false;
        } else {
            error = "line \"" + setting + "\": unknown option \"" + parts[i] + "\"";
            return nullptr;
        }
    }

    if (kind == "memory") {
        if (options.telnet || options.utf8) {
            error = "line \"" + setting + "\": a memory line takes no options";
            return nullptr;
        }
        return std::make_unique<MemoryLine>(arg);
    }

    if (kind == "stdio" && arg.empty()) {
        auto line = std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, options, "stdio");
        // BBS software that runs doors under a pty hands over a terminal in cooked mode; the
        // caller's keys must arrive one by one and unechoed.
        if (isatty(STDIN_FILENO) && !line->MakeRaw(STDIN_FILENO, false, error)) return nullptr;
        if (options.telnet) line->StartTelnet();
        return line;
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
                error = "line \"" + setting + "\": descriptor " + std::to_string(fd) + " is not open";
                return nullptr;
            }
        }
        auto line = std::make_unique<FdLine>(rfd, wfd, options, "fd " + arg);
        if (isatty(rfd) && !line->MakeRaw(rfd, rfd == wfd, error)) return nullptr;
        if (options.telnet) line->StartTelnet();
        return line;
    }

    if (kind == "listen") {
        size_t colon = arg.rfind(':');
        int port;
        if (colon == std::string::npos || !ParseFd(arg.substr(colon + 1), port) || port > 65535) {
            error = "line \"" + setting + "\": listen:HOST:PORT needs a port";
            return nullptr;
        }
        std::string hostName = arg.substr(0, colon);
        Listener listener;
        if (!listener.Open(hostName, port, error)) return nullptr;
        std::string shown = hostName.empty() ? "127.0.0.1" : hostName;
        fprintf(stderr, "Waiting for a caller on %s port %d (%s)\n", shown.c_str(), listener.Port(),
                options.telnet ? "telnet" : "raw TCP");
        fflush(stderr);
        auto line = listener.Accept(options, -1, error);
        if (!line) return nullptr;
        fprintf(stderr, "Caller connected: %s\n", line->Describe().c_str());
        return line;
    }

    if (kind == "pty" && arg.empty()) {
        auto line = PtyLine::Create(options, error);
        if (!line) return nullptr;
        fprintf(stderr, "Caller line on %s: waiting for a terminal program to open it\n", line->SlaveName().c_str());
        fflush(stderr);
        if (!line->WaitForPeer(-1, error)) return nullptr;
        if (options.telnet) line->StartTelnet();
        return line;
    }

    if (kind == "tty" && !arg.empty()) {
        int fd = open(arg.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = "line \"" + setting + "\": " + arg + ": " + strerror(errno);
            return nullptr;
        }
        auto line = std::make_unique<FdLine>(fd, fd, options, arg);
        if (!line->MakeRaw(fd, true, error)) return nullptr;
        if (options.telnet) line->StartTelnet();
        return line;
    }

    error = "line \"" + setting + "\": unknown kind (stdio, fd:N, listen:HOST:PORT, pty, tty:PATH, memory)";
    return nullptr;
}

}  // namespace host
