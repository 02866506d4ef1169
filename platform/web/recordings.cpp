/*
 * Lists the session recordings of a directory with their start and length, and opens one by name.
 * ListRecordings takes the names that pass both RecordingName and RecorderName, opens each through
 * OpenIn and reads only a window at the start and the tail, so the cost does not grow with a
 * recording's length. HeaderTimestamp and LastEventSeconds pick their values straight out of the
 * JSON text with the Skip helpers, without building a parsed tree. OpenRecording goes through
 * OpenIn too, so the same file checks apply, but it accepts names that the list leaves out.
 */
#include "platform/web/recordings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "platform/host/clock.h"

namespace web {

namespace {

constexpr size_t HeaderWindow = 4096;  // the header line is read from this much of the start

// Looks at the first count characters only; what follows them is the caller's to check.
bool Digits(std::string_view s, size_t count) {
    if (s.size() < count) return false;
    for (size_t i = 0; i < count; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

size_t LeadingDigits(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return n;
}

// node<N>-<YYYYMMDD>-<HHMMSS>[-<n>].cast, as the recorder names its files.
bool RecorderName(std::string_view name, int& node) {
    // Each step cuts what it matched off the front. For "node12-20250102-030405-2.cast" the rest
    // shrinks to "-20250102-030405-2.cast", "-030405-2.cast", "-2.cast" and ".cast", and node is
    // 12. The date and time are checked for digits, not for being a real date.
    if (name.substr(0, 4) != "node") return false;
    name.remove_prefix(4);
    size_t n = LeadingDigits(name);
    // Five digits always fit an int. A lone "0" passes, "07" does not.
    if (n == 0 || n > 5 || (n > 1 && name[0] == '0')) return false;
    node = 0;
    std::from_chars(name.data(), name.data() + n, node);
    name.remove_prefix(n);
    if (name.empty() || name[0] != '-' || !Digits(name.substr(1), 8)) return false;
    name.remove_prefix(9);
    if (name.empty() || name[0] != '-' || !Digits(name.substr(1), 6)) return false;
    name.remove_prefix(7);
    if (!name.empty() && name[0] == '-') {
        size_t k = LeadingDigits(name.substr(1));
        if (k == 0) return false;
        name.remove_prefix(1 + k);
    }
    return name == ".cast";
}

// Opens name in the directory dfd: no link followed, a regular file only.
int OpenIn(int dfd, std::string_view name, struct stat& st) {
    // An allowed name holds no '/' and does not start with '.', so openat cannot leave the
    // directory.
    if (!RecordingName(name)) {
        errno = EINVAL;
        return -1;
    }
    std::string path(name);
    // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK keeps a FIFO of that name from blocking
    // the open until a writer comes.
    int fd = openat(dfd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // The status is taken from the descriptor, so it describes the very file that was opened, even
    // if the name now leads elsewhere.
    int e = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (e == 0) return fd;
    close(fd);
    // close() may overwrite errno, so the reason is put back after it.
    errno = e;
    return -1;
}

// May return less than length: the end of the file and a read error both just end the loop. pread
// leaves the descriptor's own position where it was.
std::string ReadAt(int fd, int64_t offset, size_t length) {
    std::string out(length, '\0');
    size_t got = 0;
    while (got < length) {
        ssize_t n = pread(fd, out.data() + got, length - got, offset + int64_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    out.resize(got);
    return out;
}

size_t SkipBlank(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    return i;
}

// Past the JSON string starting at s[i] ('"'); npos when it does not end.
size_t SkipString(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // string.
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// Past the JSON value starting at s[i]: a string, an object or array (with what it holds) or a
// scalar up to the next ',', '}' or ']'; npos when it does not end.
size_t SkipValue(std::string_view s, size_t i) {
    int depth = 0;
    // Commas count only at depth 0: from the start of {"a":[1,2]},"b" the scan passes the inner
    // comma and stops just after the '}'.
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            i = SkipString(s, i);
            if (i == std::string_view::npos) return i;
            if (depth == 0) return i;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            // A closing bracket at depth 0 belongs to the enclosing object, so it ends a scalar
            // and is left for the caller.
            if (depth == 0) return i;
            if (--depth == 0) return i + 1;
        } else if (c == ',' && depth == 0) {
            return i;
        }
        ++i;
    }
    return std::string_view::npos;
}

// The "timestamp" member of the header line's object.
bool HeaderTimestamp(std::string_view line, int64_t& stamp) {
    size_t i = SkipBlank(line, 0);
    if (i >= line.size() || line[i] != '{') return false;
    ++i;
    for (;;) {
        i = SkipBlank(line, i);
        if (i >= line.size() || line[i] != '"') return false;
        size_t end = SkipString(line, i);
        if (end == std::string_view::npos) return false;
        // end lies past the closing quote, so two is taken off for both quotes: for "ab" at i = 0,
        // end is 4 and the key has length 2.
        std::string_view key = line.substr(i + 1, end - i - 2);
        i = SkipBlank(line, end);
        if (i >= line.size() || line[i] != ':') return false;
        i = SkipBlank(line, i + 1);
        if (key == "timestamp") {
            // Parsing stops at the first character that is not part of an integer, so 12.7 is read
            // as 12.
            auto [at, ec] = std::from_chars(line.data() + i, line.data() + line.size(), stamp);
            return ec == std::errc() && at != line.data() + i;
        }
        i = SkipValue(line, i);
        if (i == std::string_view::npos) return false;
        i = SkipBlank(line, i);
        if (i >= line.size() || line[i] != ',') return false;
        ++i;
    }
}

// The time of the last whole event line ("[seconds, ...") in the tail of the file.
double LastEventSeconds(int fd, int64_t size) {
    int64_t from = std::max<int64_t>(0, size - int64_t(RecordingTailBytes));
    std::string tail = ReadAt(fd, from, size_t(size - from));
    std::string_view rest(tail);
    if (from > 0) {  // the window's first line is cut
        // Without a newline in the window no line start is known, so nothing is left to search and
        // the result is 0.
        size_t lf = rest.find('\n');
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    // Goes through the lines from the last one back, until one gives a time.
    while (!rest.empty()) {
        if (rest.back() == '\n') {
            rest.remove_suffix(1);
            continue;
        }
        size_t lf = rest.rfind('\n');
        std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(0, lf);
        size_t i = SkipBlank(line, 0);
        if (i >= line.size() || line[i] != '[') continue;
        i = SkipBlank(line, i + 1);
        double seconds = 0;
        auto [at, ec] = std::from_chars(line.data() + i, line.data() + line.size(), seconds);
        size_t after = SkipBlank(line, size_t(at - line.data()));
        // The comma shows that the number is complete. If a file ends in "[2.0" after a line
        // starting "[1.5,", the cut line is passed over and 1.5 is returned.
        if (ec == std::errc() && std::isfinite(seconds) && seconds >= 0 && after < line.size() &&
            line[after] == ',')
            return seconds;
    }
    return 0;
}

}  // namespace

bool RecordingName(std::string_view name) {
    // The length is tested before the substr, whose start would wrap around for a name under five
    // characters and make it throw.
    if (name.empty() || name[0] == '.' || name.size() <= 5 ||
        name.substr(name.size() - 5) != ".cast")
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

int OpenRecording(const std::string& dir, std::string_view name, int64_t& size) {
    // Tested before the directory is opened, so a bad name gives EINVAL even when dir does not
    // exist.
    if (!RecordingName(name)) {
        errno = EINVAL;
        return -1;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    struct stat st;
    int fd = OpenIn(dfd, name, st);
    int e = errno;
    // The file's descriptor stays valid without the directory's. size is written only on success.
    close(dfd);
    errno = e;
    if (fd >= 0) size = st.st_size;
    return fd;
}

std::vector<Recording> ListRecordings(const std::string& dir) {
    std::vector<std::pair<int64_t, Recording>> found;  // with the instant it is sorted by
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return {};
    // On success the stream owns dfd: openat may use it until closedir, which closes it. Only the
    // failure path closes it by hand.
    DIR* d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return {};
    }
    while (dirent* e = readdir(d)) {
        Recording r;
        r.name = e->d_name;
        if (!RecordingName(r.name) || !RecorderName(r.name, r.node)) continue;
        struct stat st;
        int fd = OpenIn(dfd, r.name, st);
        if (fd < 0) continue;
        r.bytes = st.st_size;
        std::string head = ReadAt(fd, 0, size_t(std::min<int64_t>(st.st_size, HeaderWindow)));
        int64_t when = 0;
        // With no newline in the window, as in an empty file or one with a longer header, the date
        // falls back to the mtime and the seconds stay 0.
        size_t lf = head.find('\n');
        if (lf != std::string::npos && HeaderTimestamp(std::string_view(head).substr(0, lf), when))
            r.seconds = LastEventSeconds(fd, st.st_size);
        else
            when = st.st_mtime;
        close(fd);
        r.date = host::LocalStamp(when, "%Y-%m-%d %H:%M:%S");
        found.emplace_back(when, std::move(r));
    }
    closedir(d);
    // Names within a directory are unique, so breaking ties by name gives the same order whatever
    // order readdir used.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second.name > b.second.name;
    });
    std::vector<Recording> list;
    for (auto& f : found) list.push_back(std::move(f.second));
    return list;
}

}  // namespace web
