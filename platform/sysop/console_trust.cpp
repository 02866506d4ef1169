#include "platform/sysop/console_trust.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/cp437.h"

namespace sysop {

namespace {

std::string Mode(mode_t m) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04o", unsigned(m & 07777));
    return buf;
}

}  // namespace

std::string PlaceRefusal(const std::string& dir, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return dir + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return dir + " may be written by others (mode " + Mode(st.st_mode) + ", make it 0700)";
    return "";
}

ConsolePlace CheckConsolePlace(const std::string& dir, bool named) {
    ConsolePlace place;
    place.dir = dir;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        place.state = errno == ENOENT ? ConsolePlace::Missing : ConsolePlace::Refused;
        place.why = dir + ": " + strerror(errno);
        return place;
    }
    place.why = PlaceRefusal(dir, st);
    uid_t me = geteuid();
    if (place.why.empty() && st.st_uid != me && st.st_uid != 0 && !(me == 0 && named))
        place.why = dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                    std::to_string(me) + " or root";
    place.state = place.why.empty() ? ConsolePlace::Usable : ConsolePlace::Refused;
    place.owner = st.st_uid;
    return place;
}

bool NodeIsTrusted(int fd, const ConsolePlace& place, std::string& why) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        why = "the node's user cannot be told: " + std::string(strerror(errno));
        return false;
    }
    if (cred.uid == geteuid() || cred.uid == 0 || cred.uid == place.owner) return true;
    why = "the socket is served by uid " + std::to_string(cred.uid) + ", not by uid " +
          std::to_string(geteuid()) + " or root";
    return false;
}

int ConnectToNode(const ConsolePlace& place, int node, std::string& why) {
    std::string path = ConsoleSocketPath(place.dir, node);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (place.state != ConsolePlace::Usable) {
        why = place.why;
        errno = EPERM;
        return -1;
    }
    if (path.size() >= sizeof addr.sun_path) {
        why = path + ": " + strerror(ENAMETOOLONG);
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        why =
            path + ": " + (e == ECONNREFUSED ? "nobody answers (the node has ended)" : strerror(e));
        if (fd >= 0) close(fd);
        errno = e;
        return -1;
    }
    if (!NodeIsTrusted(fd, place, why)) {
        why = path + ": " + why;
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool ReadHandshakeLine(int fd, int timeoutMs, std::string& line, std::string& rest) {
    constexpr size_t MaxLine = 4096;  // a node's line is short; anything longer is no node
    std::string got;
    for (;;) {
        size_t nl = got.find('\n');
        if (nl != std::string::npos) {
            line = got.substr(0, nl);
            rest = got.substr(nl + 1);
            return true;
        }
        if (got.size() > MaxLine) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[512];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got.append(buf, size_t(r));
    }
}

}  // namespace sysop
