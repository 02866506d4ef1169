/*
 * Makes, loads and compares the token a browser has to show. NewToken draws one from the kernel,
 * while ReadTokenFile takes one kept in a file, judging the file's status first and its content
 * after. TokenMatches then compares what was given with the expected token. On failure NewToken
 * leaves its reason in errno; ReadTokenFile puts it in why and leaves token as it was.
 */
#include "platform/web/token.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace web {

namespace {

constexpr size_t TokenBytes = 16;
// The lower bound equals what NewToken makes: 16 bytes as two hex digits each.
constexpr size_t MinTokenLength = 32, MaxTokenLength = 128;
constexpr const char* Advice =
    "it must be a regular file of yours that only you can read: "
    "make it 0600";

bool TokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Why the file's status rules it out; empty when it is fine.
std::string StatusFault(const struct stat& st) {
    // A link is not a regular file either; testing for it first gives the more exact reason.
    if (S_ISLNK(st.st_mode)) return "is a symbolic link; " + std::string(Advice);
    if (!S_ISREG(st.st_mode)) return "is not a regular file; " + std::string(Advice);
    if (st.st_uid != geteuid())
        return "belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
               std::to_string(geteuid()) + "; " + Advice;
    // The mask keeps the bits of the group and others: 0640 leaves 040 and is refused, 0600 leaves
    // 0.
    if (st.st_mode & 077) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return "has mode " + std::string(mode) + ": the group or others may use it; " + Advice;
    }
    return {};
}

}  // namespace

std::string NewToken() {
    uint8_t bytes[TokenBytes];
    size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so it is called until the
    // array is full.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, and the caller reports errno when the token is empty.
            if (n == 0) errno = EIO;
            return {};
        }
        got += size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (uint8_t b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool ReadTokenFile(const std::string& path, std::string& token, std::string& why) {
    // Returns false, so that each check can fill why and leave in one statement.
    auto fail = [&](const std::string& what) {
        why = path + ": " + what;
        return false;
    };
    struct stat st;
    // lstat describes a link itself, not its target, which is what lets StatusFault see one.
    if (lstat(path.c_str(), &st) != 0) return fail(strerror(errno));
    std::string fault = StatusFault(st);
    if (!fault.empty()) return fail(fault);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(strerror(errno));
    // The file opened is the one looked at: not swapped for another in between.
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        int e = errno;
        close(fd);
        return fail(strerror(e));
    }
    // Device and inode together identify a file, so a difference means the path led to another one
    // by the time of the open.
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        close(fd);
        return fail("changed while it was read");
    }
    // Room for the longest token, its newline and two bytes more. A full buffer holds at least 130
    // characters even without a final newline, which is already too long, so reading can stop
    // there.
    char buf[MaxTokenLength + 3];
    size_t len = 0;
    for (;;) {
        ssize_t n = read(fd, buf + len, sizeof buf - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            return fail(strerror(e));
        }
        len += size_t(n);
        if (n == 0 || len == sizeof buf) break;
    }
    close(fd);
    std::string_view text(buf, len);
    // Only one newline is taken off; a second one, or the '\r' of a "\r\n" ending, stays and is
    // refused as a character.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const std::string shape = "must hold one line of " + std::to_string(MinTokenLength) + " to " +
                              std::to_string(MaxTokenLength) + " letters, digits, '_' or '-'";
    if (text.size() < MinTokenLength || text.size() > MaxTokenLength)
        return fail("holds " +
                    (len == sizeof buf ? "more than " + std::to_string(MaxTokenLength)
                                       : std::to_string(text.size())) +
                    " characters; it " + shape);
    for (char c : text)
        if (!TokenChar(c))
            return fail("holds a character other than those of a token; it " + shape);
    token = text;
    why.clear();
    return true;
}

bool TokenMatches(std::string_view given, std::string_view expected) {
    if (expected.empty()) return false;
    // Of a given token of another length, expected is compared with itself: the same work.
    bool sameLength = given.size() == expected.size();
    const char* compared = sameLength ? given.data() : expected.data();
    // CRYPTO_memcmp takes a time that depends on the length and not on where the bytes differ.
    int differ = CRYPTO_memcmp(compared, expected.data(), expected.size());
    // For a token of another length differ is 0, so sameLength is what makes the result false. The
    // single & evaluates both sides, where && could skip the second.
    return sameLength & (differ == 0);
}

}  // namespace web
