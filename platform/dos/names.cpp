// DOS services over the host file system.
#include "platform/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cerrno>
#include <climits>
#include <map>

#include "platform/host/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"

namespace dos {
namespace {

constexpr int DriveCount = 26;
constexpr Handle FirstHandle = 5;  // 0..4 are the standard devices
constexpr size_t MaxHandles = 250;

struct OpenFile {
    int fd = -1;
    uint8_t access = AccessRead;
};

struct State {
    bool ready = false;
    std::array<std::string, DriveCount> root;                  // host directory; empty = unmapped
    std::array<std::string, DriveCount> realRoot;              // the same with links resolved
    std::array<std::vector<std::string>, DriveCount> curDir;   // host names of the components
    uint8_t drive = 2;
    std::map<Handle, OpenFile> files;
    std::map<char, std::string> drives{{'C', "/"}};
    host::Multitasker multitasker = host::Multitasker::None;
    bool shareLoaded = false;
    std::string programPath;
    // Host names of files deleted or renamed away, by directory and upper-cased name: DOS code
    // replaces a file by deleting it and creating it again under the upper-cased name, and the
    // new file should keep the host name the old one had (the host game looks for its own case).
    std::map<std::string, std::string> goneNames;
    bool scanPending = false;  // INT 21h 07h: the scan code of an extended key comes next
    uint8_t pendingScan = 0;
    // The memory arena's control blocks, in address order, each followed directly by the next.
    // They are kept here, not written as MCBs into real-mode memory: nothing on this machine walks
    // the chain in memory, and a program that writes past its block then damages its own data
    // only, never the bookkeeping.
    struct MemBlock {
        uint16_t mcb;   // segment of the control block; the block itself starts one paragraph on
        uint16_t size;  // paragraphs, control block excluded
        bool used;
    };
    bool arenaReady = false;
    std::vector<MemBlock> arena;
};
State g;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::string Join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool IsDir(const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& p) {
    struct stat st{};
    return lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string UpperOf(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = Upper(c);
    return u;
}

void RememberGone(const std::string& hostPath) {
    size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return;
    if (g.goneNames.size() >= 256) g.goneNames.clear();
    std::string name = hostPath.substr(slash + 1);
    g.goneNames[hostPath.substr(0, slash + 1) + UpperOf(name)] = name;
}

uint16_t FromErrno(int e, uint16_t notFound = ErrFileNotFound) {
    switch (e) {
    case ENOENT: return notFound;
    case ENOTDIR: return ErrPathNotFound;
    case ENAMETOOLONG: return ErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ErrAccessDenied;
    case EMFILE:
    case ENFILE: return ErrTooManyFiles;
    case EEXIST: return ErrFileExists;
    case ENOSPC:
    case EDQUOT: return ErrDiskFull;
    case EBADF: return ErrInvalidHandle;
    case ENOMEM: return 8;
    case EBUSY: return ErrSharing;
    default: return ErrGeneralFailure;
    }
}

// The drive whose host directory holds hp (the longest such root, as written or resolved), and
// the rest of the path after it ("/srv/bbs" -> "/srv/bbs" on C: = "/"); -1 when none does.
int HostToDrive(std::string hp, std::string& rest) {
    if (hp.empty() || hp[0] != '/') return -1;
    while (hp.size() > 1 && hp.back() == '/') hp.pop_back();
    int best = -1;
    size_t bestLen = 0;
    for (int d = 0; d < DriveCount; ++d) {
        if (g.root[size_t(d)].empty()) continue;
        for (std::string r : {g.root[size_t(d)], g.realRoot[size_t(d)]}) {
            if (r.empty()) continue;
            while (r.size() > 1 && r.back() == '/') r.pop_back();
            bool under = r == "/" || hp == r ||
                         (hp.size() > r.size() && hp.compare(0, r.size(), r) == 0 && hp[r.size()] == '/');
            size_t len = r == "/" ? 0 : r.size();
            if (under && (best < 0 || len > bestLen)) {
                best = d;
                bestLen = len;
            }
        }
    }
    if (best >= 0) {
        rest = hp.substr(bestLen);
        if (rest == "/") rest.clear();
    }
    return best;
}

void LoadDrives() {
    for (auto& r : g.root) r.clear();
    for (auto& r : g.realRoot) r.clear();
    for (auto& c : g.curDir) c.clear();
    for (const auto& [letter, dir] : g.drives) {
        char l = Upper(letter);
        if (l >= 'A' && l <= 'Z' && !dir.empty()) {
            g.root[size_t(l - 'A')] = dir;
            char real[PATH_MAX];
            g.realRoot[size_t(l - 'A')] = realpath(dir.c_str(), real) ? real : "";
        }
    }
    g.drive = 2;
    if (g.root[2].empty()) {
        for (int d = 0; d < DriveCount; ++d)
            if (!g.root[size_t(d)].empty()) { g.drive = uint8_t(d); break; }
    }
    g.ready = true;
    // The start directory: the host's working directory, where a mapped drive holds it.
    char buf[PATH_MAX];
    std::string rest;
    int d = getcwd(buf, sizeof buf) ? HostToDrive(buf, rest) : -1;
    if (d >= 0) {
        g.drive = uint8_t(d);
        // The components as the host spells them, so a sibling differing only in case is not
        // taken instead.
        std::vector<std::string> comps;
        size_t pos = 1;
        while (pos < rest.size()) {
            size_t slash = rest.find('/', pos);
            comps.push_back(rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
            if (slash == std::string::npos) break;
            pos = slash + 1;
        }
        g.curDir[size_t(d)] = comps;
    }
}

void Take(const host::Settings& s) {
    g.drives = s.drives;
    g.multitasker = s.multitasker;
    g.shareLoaded = s.shareLoaded;
    g.programPath = s.programPath;
}

void Ready() {
    if (!g.ready) {
        Take(host::CurrentSettings());
        LoadDrives();
    }
}

struct Parsed {
    int drive = 0;
    std::vector<std::string> comps;  // normalised; host names for the part taken from curDir
};

// Splits a DOS name into drive and components (".", ".." and repeated separators resolved).
uint16_t ParseName(std::string_view name, Parsed& p) {
    Ready();
    std::string s(name);
    for (char& c : s)
        if (c == '/') c = '\\';
    p.drive = g.drive;
    if (s.size() >= 2 && s[1] == ':') {
        char l = Upper(s[0]);
        if (l < 'A' || l > 'Z') return ErrPathNotFound;
        p.drive = l - 'A';
        s.erase(0, 2);
    }
    if (g.root[size_t(p.drive)].empty()) return ErrPathNotFound;
    p.comps.clear();
    if (s.empty() || s[0] != '\\') p.comps = g.curDir[size_t(p.drive)];
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t sep = s.find('\\', pos);
        std::string c = s.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
        if (c.empty() || c == ".") {
        } else if (c == "..") {
            if (p.comps.empty()) return ErrPathNotFound;  // above the drive's root
            p.comps.pop_back();
        } else {
            p.comps.push_back(c);
        }
        if (sep == std::string::npos) break;
        pos = sep + 1;
    }
    return 0;
}

// Finds the host path for the components. The last one may be missing (kept as written);
// every one before it must be an existing directory.
uint16_t Resolve(const Parsed& p, std::string& host, std::vector<std::string>* hostComps = nullptr,
                 bool* lastExists = nullptr) {
    std::string path = g.root[size_t(p.drive)];
    if (!IsDir(path)) return ErrPathNotFound;
    if (hostComps) hostComps->clear();
    if (lastExists) *lastExists = true;
    for (size_t i = 0; i < p.comps.size(); ++i) {
        const std::string& c = p.comps[i];
        bool last = i + 1 == p.comps.size();
        std::string name = c;
        if (!Exists(Join(path, c))) {
            name.clear();
            if (!HasWildcards(c)) {
                for (const std::string& n : ListDir(path))
                    if (EqualNoCase(n, c)) { name = n; break; }
            }
            if (name.empty()) {
                if (!last) return ErrPathNotFound;
                name = c;
                std::string dirKey = path.back() == '/' ? path : path + "/";
                auto gone = g.goneNames.find(dirKey + UpperOf(c));
                if (gone != g.goneNames.end()) name = gone->second;
                if (lastExists) *lastExists = false;
            }
        }
        path = Join(path, name);
        if (!last && !IsDir(path)) return ErrPathNotFound;
        if (hostComps) hostComps->push_back(name);
    }
    host = path;
    return 0;
}

uint16_t Lookup(std::string_view name, std::string& host, bool* lastExists = nullptr) {
    Parsed p;
    if (uint16_t e = ParseName(name, p)) return e;
    return Resolve(p, host, nullptr, lastExists);
}

OpenFile* Find(Handle h) {
    auto it = g.files.find(h);
    return it == g.files.end() ? nullptr : &it->second;
}

uint16_t AddHandle(int fd, uint8_t access, Handle& h) {
    if (g.files.size() >= MaxHandles) {
        close(fd);
        return ErrTooManyFiles;
    }
    Handle n = FirstHandle;
    while (g.files.count(n)) ++n;
    g.files[n] = OpenFile{fd, access};
    h = n;
    return 0;
}

// Names ending in a separator or naming a drive alone do not name a file.
bool NamesNoFile(std::string_view name) {
    if (name.empty()) return true;
    char last = name.back();
    return last == '\\' || last == '/' || last == ':';
}

uint16_t PackTime(const tm& t) { return uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2)); }
uint16_t PackDate(const tm& t) {
    int y = std::max(0, t.tm_year + 1900 - 1980);
    return uint16_t((y << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

// DOS's read-only attribute is a file nobody may write (the mode bits, so that it holds for
// root as well) or that we may not write.
bool HostReadOnly(const std::string& host, const struct stat& st) {
    return S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || access(host.c_str(), W_OK) != 0);
}

uint8_t AttrOf(const std::string& host, const std::string& name, const struct stat& st) {
    uint8_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= AttrDirectory;
    else a |= AttrArchive;
    if (HostReadOnly(host, st)) a |= AttrReadOnly;
    if (!name.empty() && name[0] == '.') a |= AttrHidden;
    return a;
}

}  // namespace

// ---- Files ------------------------------------------------------------------------------------------

uint16_t Open(std::string_view name, uint8_t mode, Handle& h) {
    uint8_t acc = mode & 0x07, share = (mode >> 4) & 0x07;
    if (acc > AccessReadWrite || share > 4 || (mode & 0x08)) return ErrInvalidAccess;
    if (NamesNoFile(name)) return ErrFileNotFound;
    std::string host;
    bool exists = true;
    if (uint16_t e = Lookup(name, host, &exists)) return e;
    if (!exists) return ErrFileNotFound;
    struct stat st{};
    if (stat(host.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return ErrAccessDenied;
    if (acc != AccessRead && HostReadOnly(host, st)) return ErrAccessDenied;
    int flags = acc == AccessRead ? O_RDONLY : acc == AccessWrite ? O_WRONLY : O_RDWR;
    int fd = ::open(host.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    return AddHandle(fd, acc, h);
}

uint16_t Create(std::string_view name, uint8_t attr, Handle& h) {
    if (NamesNoFile(name) || HasWildcards(name)) return ErrPathNotFound;
    std::string host;
    if (uint16_t e = Lookup(name, host)) return e;
    struct stat st{};
    if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || HostReadOnly(host, st))) return ErrAccessDenied;
    mode_t perm = (attr & AttrReadOnly) ? 0444 : 0666;
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
    if (fd < 0) return FromErrno(errno, ErrPathNotFound);
    return AddHandle(fd, AccessReadWrite, h);
}

uint16_t Read(Handle h, void* buf, size_t count, size_t& got) {
    got = 0;
    OpenFile* f = Find(h);
    if (!f) return ErrInvalidHandle;
    if (f->access == AccessWrite) return ErrAccessDenied;
    char* p = static_cast<char*>(buf);
    while (got < count) {
        ssize_t n = ::read(f->fd, p + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EIO ? ErrReadFault : FromErrno(errno);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    return 0;
}

uint16_t Write(Handle h, const void* buf, size_t count, size_t& written) {
    written = 0;
    OpenFile* f = Find(h);
    if (!f) return ErrInvalidHandle;
    if (f->access == AccessRead) return ErrAccessDenied;
    if (count == 0) {
        off_t pos = lseek(f->fd, 0, SEEK_CUR);
        if (pos < 0 || ftruncate(f->fd, pos) != 0) return FromErrno(errno);
        return 0;
    }
    const char* p = static_cast<const char*>(buf);
    while (written < count) {
        ssize_t n = ::write(f->fd, p + written, count - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // DOS reports a full disk only through the short count.
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return 0;
            if (written > 0) return 0;
            return errno == EIO ? uint16_t(29) : FromErrno(errno);
        }
        written += size_t(n);
    }
    return 0;
}

uint16_t Seek(Handle h, int64_t offset, uint8_t origin, uint32_t& position) {
    OpenFile* f = Find(h);
    if (!f) return ErrInvalidHandle;
    if (origin > SeekEnd) return ErrInvalidFunction;
    int whence = origin == SeekSet ? SEEK_SET : origin == SeekCur ? SEEK_CUR : SEEK_END;
    off_t r = lseek(f->fd, off_t(offset), whence);
    if (r < 0) return errno == EINVAL ? uint16_t(25) : FromErrno(errno);
    if (r > off_t(UINT32_MAX)) return 25;
    position = uint32_t(r);
    return 0;
}

uint16_t Close(Handle h) {
    auto it = g.files.find(h);
    if (it == g.files.end()) return ErrInvalidHandle;
    int fd = it->second.fd;
    g.files.erase(it);
    if (::close(fd) != 0 && errno != EINTR) return FromErrno(errno);
    return 0;
}

uint16_t Commit(Handle h) {
    OpenFile* f = Find(h);
    if (!f) return ErrInvalidHandle;
    while (::fsync(f->fd) != 0) {
        if (errno == EINTR) continue;
        // A descriptor that cannot be synced (a pipe, a character device) has nothing to lose.
        if (errno == EINVAL || errno == EROFS) return 0;
        return errno == EIO ? uint16_t(29) : FromErrno(errno);
    }
    return 0;
}

uint16_t Delete(std::string_view name) {
    if (NamesNoFile(name)) return ErrFileNotFound;
    if (HasWildcards(name)) return ErrFileNotFound;
    std::string host;
    bool exists = true;
    if (uint16_t e = Lookup(name, host, &exists)) return e;
    if (!exists) return ErrFileNotFound;
    struct stat st{};
    if (lstat(host.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return ErrAccessDenied;
    // DOS refuses to delete a read-only file; the host's equivalent is a file we may not write.
    if (HostReadOnly(host, st)) return ErrAccessDenied;
    if (unlink(host.c_str()) != 0) return FromErrno(errno);
    RememberGone(host);
    return 0;
}

uint16_t GetAttr(std::string_view name, uint8_t& attr) {
    attr = 0;
    if (name.empty()) return ErrFileNotFound;
    if (HasWildcards(name)) return ErrFileNotFound;
    Parsed p;
    if (uint16_t e = ParseName(name, p)) return e;
    std::string host;
    bool exists = true;
    if (uint16_t e = Resolve(p, host, nullptr, &exists)) return e;
    if (!exists) return ErrFileNotFound;
    struct stat st{};
    if (stat(host.c_str(), &st) != 0) return FromErrno(errno);
    attr = AttrOf(host, p.comps.empty() ? std::string() : p.comps.back(), st);
    return 0;
}

uint16_t Rename(std::string_view from, std::string_view to) {
    Parsed pa, pb;
    if (uint16_t e = ParseName(from, pa)) return e;
    if (uint16_t e = ParseName(to, pb)) return e;
    // A drive's root is the directory the drive is mapped to: it has no name to change, and
    // nothing may take its place.
    if (pa.comps.empty() || pb.comps.empty()) return ErrAccessDenied;
    std::string a, b;
    bool exists = true;
    if (uint16_t e = Resolve(pa, a, nullptr, &exists)) return e;
    if (!exists) return ErrFileNotFound;
    if (uint16_t e = Resolve(pb, b, nullptr, &exists)) return e;
    // Two drives may be mapped to one host file system, where rename(2) would move between them.
    if (pa.drive != pb.drive) return ErrNotSameDevice;
    if (exists) return ErrAccessDenied;  // DOS does not replace an existing name
    if (::rename(a.c_str(), b.c_str()) != 0) return errno == EXDEV ? ErrNotSameDevice : FromErrno(errno);
    RememberGone(a);
    return 0;
}

namespace {

// The directory entry of a renamed file is only durable once its directory is synced.
uint16_t SyncDirectoryOf(const std::string& hostPath) {
    size_t cut = hostPath.rfind('/');
    std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : hostPath.substr(0, cut);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    int r;
    do r = ::fsync(fd); while (r != 0 && errno == EINTR);
    int e = errno;
    ::close(fd);
    if (r != 0 && e != EINVAL && e != EROFS) return e == EIO ? uint16_t(29) : FromErrno(e);
    return 0;
}

}  // namespace

uint16_t Replace(std::string_view from, std::string_view to) {
    if (NamesNoFile(from) || HasWildcards(from)) return ErrFileNotFound;
    if (HasWildcards(to)) return ErrPathNotFound;
    Parsed pa, pb;
    if (uint16_t e = ParseName(from, pa)) return e;
    if (uint16_t e = ParseName(to, pb)) return e;
    std::string a, b;
    bool exists = true;
    if (uint16_t e = Resolve(pa, a, nullptr, &exists)) return e;
    if (!exists) return ErrFileNotFound;
    struct stat st{};
    if (stat(a.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return ErrAccessDenied;
    // The existing target is found case-insensitively, so the new file takes its host spelling.
    if (uint16_t e = Resolve(pb, b, nullptr, &exists)) return e;
    if (pa.drive != pb.drive) return ErrNotSameDevice;
    if (exists) {
        if (stat(b.c_str(), &st) != 0) return FromErrno(errno);
        // rename(2) would refuse a directory anyway; a read-only file DOS would not delete either.
        if (S_ISDIR(st.st_mode) || HostReadOnly(b, st)) return ErrAccessDenied;
    }
    if (::rename(a.c_str(), b.c_str()) != 0) return errno == EXDEV ? ErrNotSameDevice : FromErrno(errno);
    if (a != b) RememberGone(a);
    return SyncDirectoryOf(b);
}

// ---- Directory search ---------------------------------------------------------------------------------

bool WildcardMatch(std::string_view pat, std::string_view name) {
    if (pat == "*.*" || pat == "*") return true;
    // A pattern ending in ".*" also matches a name without an extension, as on DOS.
    if (pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*" && name.find('.') == std::string_view::npos &&
        WildcardMatch(pat.substr(0, pat.size() - 2), name))
        return true;
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || Upper(pat[p]) == Upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

static uint16_t FillNext(SearchRec& r) {
    while (!r.pending.empty()) {
        std::string n = r.pending.front();
        r.pending.erase(r.pending.begin());
        std::string host = Join(r.hostDir, n);
        struct stat st{};
        if (stat(host.c_str(), &st) != 0) continue;  // gone since the search began, or dangling
        uint8_t a = AttrOf(host, n, st);
        // Hidden, system and directory entries only when asked for; plain files always.
        uint8_t special = a & (AttrHidden | AttrSystem | AttrDirectory);
        if ((special & ~r.wantAttr) != 0) continue;
        tm lt{};
        time_t mt = st.st_mtime;
        localtime_r(&mt, &lt);
        r.name = n;
        r.attr = a;
        r.size = st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
        r.time = PackTime(lt);
        r.date = PackDate(lt);
        return 0;
    }
    return ErrNoMoreFiles;
}

uint16_t FindFirst(std::string_view pattern, uint8_t wantAttr, SearchRec& r) {
    r = SearchRec{};
    std::string s(pattern);
    for (char& c : s)
        if (c == '/') c = '\\';
    size_t cut = s.find_last_of("\\:");
    std::string dirPart = cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
    std::string namePart = cut == std::string::npos ? s : s.substr(cut + 1);
    if (namePart.empty()) return ErrNoMoreFiles;
    if (dirPart.empty()) dirPart = ".";
    else if (dirPart.back() == ':') dirPart += ".";
    if (HasWildcards(dirPart)) return ErrPathNotFound;
    std::string hostDir;
    bool exists = true;
    if (uint16_t e = Lookup(dirPart, hostDir, &exists)) return e;
    if (!exists || !IsDir(hostDir)) return ErrPathNotFound;
    r.hostDir = hostDir;
    r.wantAttr = wantAttr;
    for (const std::string& n : ListDir(hostDir))
        if (HasWildcards(namePart) ? WildcardMatch(namePart, n) : EqualNoCase(namePart, n)) r.pending.push_back(n);
    return FillNext(r);
}

uint16_t FindNext(SearchRec& r) { return FillNext(r); }

// ---- Drives and directories ---------------------------------------------------------------------------

uint8_t GetDrive() {
    Ready();
    return g.drive;
}

uint16_t SetDrive(uint8_t drive) {
    Ready();
    if (drive >= DriveCount || g.root[drive].empty()) return ErrInvalidDrive;
    g.drive = drive;
    return 0;
}

uint16_t GetCurrentDir(uint8_t drive, std::string& dir) {
    Ready();
    dir.clear();
    int d = drive == 0 ? g.drive : drive - 1;
    if (d < 0 || d >= DriveCount || g.root[size_t(d)].empty()) return ErrInvalidDrive;
    for (const std::string& c : g.curDir[size_t(d)]) {
        if (!dir.empty()) dir += '\\';
        for (char ch : c) dir += Upper(ch);
    }
    return 0;
}

uint16_t ChangeDir(std::string_view path) {
    if (path.empty()) return ErrPathNotFound;
    Parsed p;
    if (uint16_t e = ParseName(path, p)) return e;
    std::string host;
    std::vector<std::string> comps;
    bool exists = true;
    if (uint16_t e = Resolve(p, host, &comps, &exists)) return e;
    if (!exists || !IsDir(host)) return ErrPathNotFound;
    g.curDir[size_t(p.drive)] = comps;
    return 0;
}

std::string CurrentDirFull() {
    std::string dir;
    GetCurrentDir(0, dir);
    return std::string(1, char('A' + GetDrive())) + ":\\" + dir;
}

// ---- Mapping ----------------------------------------------------------------------------------------------

uint16_t HostPath(std::string_view dosName, std::string& hostPath) { return Lookup(dosName, hostPath); }

bool DosPath(std::string_view hostPathIn, std::string& dosPath) {
    Ready();
    std::string rest;
    int drive = HostToDrive(std::string(hostPathIn), rest);
    if (drive < 0) return false;
    dosPath = std::string(1, char('A' + drive)) + ":";
    if (rest.empty()) {
        dosPath += "\\";
        return true;
    }
    for (char c : rest) dosPath += c == '/' ? '\\' : Upper(c);
    return true;
}

std::string ShortName(std::string_view name) {
    Ready();
    std::string given(name);
    // "C:" and the host path: short enough, it stays a path on C:.
    if (given.empty() || given[0] != '/' || given.size() + 2 <= MaxDosDirectory) return given;
    std::string dir = given, file;
    if (!IsDir(given)) {
        const size_t slash = given.find_last_of('/');
        dir = given.substr(0, slash == 0 ? 1 : slash);
        file = given.substr(slash + 1);
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    char real[PATH_MAX];
    const std::string resolved = realpath(dir.c_str(), real) ? real : "";
    int letter = -1;
    for (int d = DriveCount - 1; d >= 0 && letter < 0; --d)
        if (g.root[size_t(d)] == dir || (!resolved.empty() && g.realRoot[size_t(d)] == resolved)) letter = d;
    for (int d = DriveCount - 1; d >= 0 && letter < 0; --d)
        if (g.root[size_t(d)].empty()) letter = d;
    if (letter < 0) return given;
    g.root[size_t(letter)] = dir;
    g.realRoot[size_t(letter)] = resolved;
    g.curDir[size_t(letter)].clear();
    return std::string(1, char('A' + letter)) + ":\\" + file;
}

std::string ProgramPath() {
    std::string dp;
    Ready();
    std::string p = g.programPath;
    if (p.empty()) {
        // Settings made without a program path (in-process runs): the running image.
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) p.assign(buf, size_t(n));
    }
    if (p.empty()) return std::string();
    // The door keeps its directory in a DOS-sized string: a deep one is put on a drive of its own.
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    if (DosPath(dir, dp) && dp.size() > MaxDosDirectory) {
        std::string shortDir = ShortName(dir);
        if (shortDir != dir) return shortDir + UpperOf(p.substr(slash + 1));
    }
    if (DosPath(p, dp)) return dp;
    return std::string();
}

// ---- Conventional memory ---------------------------------------------------------------------------------

namespace {

using MemBlock = State::MemBlock;

std::vector<MemBlock>& Arena() {
    if (!g.arenaReady) {
        g.arenaReady = true;
        g.arena.clear();
        uint32_t top = std::min<uint32_t>(pc::MemW(0x40, 0x13), 640) * 64;  // KB -> paragraphs
        if (top > uint32_t(ArenaFirstSegment) + 1)
            g.arena.push_back(MemBlock{ArenaFirstSegment, uint16_t(top - ArenaFirstSegment - 1), false});
    }
    return g.arena;
}

uint16_t Largest() {
    uint16_t n = 0;
    for (const MemBlock& b : Arena())
        if (!b.used) n = std::max(n, b.size);
    return n;
}

// Joins block i with the free block after it, if there is one.
void JoinNext(size_t i) {
    auto& a = g.arena;
    if (i + 1 < a.size() && !a[i + 1].used) {
        a[i].size = uint16_t(a[i].size + 1 + a[i + 1].size);
        a.erase(a.begin() + ptrdiff_t(i) + 1);
    }
}

// Cuts block i down to paragraphs; the rest, past a new control block, becomes a free block.
void Split(size_t i, uint16_t paragraphs) {
    auto& a = g.arena;
    if (a[i].size <= paragraphs) return;
    uint16_t rest = uint16_t(a[i].size - paragraphs - 1);
    a[i].size = paragraphs;
    a.insert(a.begin() + ptrdiff_t(i) + 1, MemBlock{uint16_t(a[i].mcb + 1 + paragraphs), rest, false});
    JoinNext(i + 1);
}

// The allocated block whose memory starts at segment, or -1.
ptrdiff_t UsedBlock(uint16_t segment) {
    auto& a = Arena();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].used && uint16_t(a[i].mcb + 1) == segment) return ptrdiff_t(i);
    return -1;
}

}  // namespace

uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    auto& a = Arena();
    largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].used || a[i].size < paragraphs) continue;
        a[i].used = true;
        Split(i, paragraphs);
        segment = uint16_t(a[i].mcb + 1);
        return 0;
    }
    largest = Largest();
    return ErrInsufficientMemory;
}

uint16_t FreeMemory(uint16_t segment) {
    ptrdiff_t i = UsedBlock(segment);
    if (i < 0) return ErrInvalidBlock;
    g.arena[size_t(i)].used = false;
    JoinNext(size_t(i));
    if (i > 0 && !g.arena[size_t(i) - 1].used) JoinNext(size_t(i) - 1);
    return 0;
}

uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    largest = 0;
    ptrdiff_t found = UsedBlock(segment);
    if (found < 0) return ErrInvalidBlock;
    size_t i = size_t(found);
    auto& a = g.arena;
    if (paragraphs > a[i].size) {
        uint32_t room = a[i].size;
        if (i + 1 < a.size() && !a[i + 1].used) room += 1u + a[i + 1].size;
        if (paragraphs > room) {
            largest = uint16_t(room);
            return ErrInsufficientMemory;
        }
        JoinNext(i);
    }
    Split(i, paragraphs);
    return 0;
}

// ---- Date, time, version ------------------------------------------------------------------------------

Date GetDate() {
    pc::DateTime dt = pc::ClockDateTime();
    return Date{dt.year, dt.month, dt.day, dt.dayOfWeek};
}

Time GetTime() {
    pc::DateTime dt = pc::ClockDateTime();
    return Time{dt.hour, dt.minute, dt.second, dt.hundredths};
}

uint16_t Version() {
    Ready();
    if (g.multitasker == host::Multitasker::Os2) return uint16_t(20 | (30 << 8));
    return 5;
}

// ---- INT 21h and INT 2Fh ----------------------------------------------------------------------------------

namespace {

std::string ReadAsciiz(uint16_t seg, uint16_t off) {
    std::string s;
    for (int i = 0; i < 128; ++i) {
        char c = char(pc::Mem(seg, uint16_t(off + i)));
        if (c == 0) break;
        s += c;
    }
    return s;
}

void SetResult(pc::Registers& r, uint16_t err) {
    if (err) {
        r.flags |= pc::FlagCarry;
        r.ax = err;
    } else {
        r.flags &= uint16_t(~pc::FlagCarry);
    }
}

uint8_t LastDrive() {
    int last = 4;
    for (int d = 0; d < DriveCount; ++d)
        if (!g.root[size_t(d)].empty()) last = std::max(last, d);
    return uint8_t(last + 1);
}

void Int21(pc::Registers& r) {
    Ready();
    switch (r.ah()) {
    case 0x07: {  // character input without echo; an extended key comes as 0, then its scan code
        if (g.scanPending) {
            g.scanPending = false;
            r.al(g.pendingScan);
            break;
        }
        // DOS waits with interrupts on, so the clock and Ctrl-Break go on meanwhile.
        uint16_t flags = pc::PushFlags();
        pc::Sti();
        while (!pc::KeyAvailable()) pc::IdleWait();
        uint16_t w = pc::ReadKeyWord();
        pc::PopFlags(flags);
        uint8_t ch = uint8_t(w & 0xFF);
        if (ch == 0) {
            g.scanPending = true;
            g.pendingScan = uint8_t(w >> 8);
        }
        r.al(ch);
        break;
    }
    case 0x0B:  // input status
        // As DOS does: a Ctrl-C, or the empty word the keyboard handler leaves for Ctrl-Break,
        // waiting in the buffer is taken out and INT 23h runs, so a program that only polls
        // still ends on Ctrl-Break at its next poll. The handler echoes "^C" if it wants.
        if (!g.scanPending && pc::KeyAvailable() &&
            (pc::PeekKeyWord() == 0x0000 || (pc::PeekKeyWord() & 0xFF) == 0x03)) {
            pc::ReadKeyWord();
            pc::Registers b;
            pc::Intr(0x23, b);
        }
        if (g.scanPending || pc::KeyAvailable()) {
            r.al(0xFF);
        } else {
            r.al(0x00);
            pc::NoteIdlePoll();
        }
        break;
    case 0x0E:  // select drive
        SetDrive(r.dl());
        r.al(LastDrive());
        break;
    case 0x19:
        r.al(GetDrive());
        break;
    case 0x25:
        pc::SetIntVec(r.al(), pc::FarPtr{r.ds, r.dx});
        break;
    case 0x35: {
        pc::FarPtr v = pc::GetIntVec(r.al());
        r.es = v.segment;
        r.bx = v.offset;
        break;
    }
    case 0x2A: {
        Date d = GetDate();
        r.cx = d.year;
        r.dh(d.month);
        r.dl(d.day);
        r.al(d.dayOfWeek);
        break;
    }
    case 0x2B:  // set date; DESQview answers its installation check here
        if (g.multitasker == host::Multitasker::DesqView && r.cx == 0x4445 && r.dx == 0x5351 && r.al() == 0x01) {
            r.al(0x00);
            r.bx = 0x023C;  // 2.60
        } else {
            r.al(0xFF);  // the machine's date follows the clock and cannot be set
        }
        break;
    case 0x2C: {
        Time t = GetTime();
        r.ch(t.hour);
        r.cl(t.minute);
        r.dh(t.second);
        r.dl(t.hundredths);
        break;
    }
    case 0x30:
        r.ax = Version();
        r.bx = 0;
        r.cx = 0;
        break;
    case 0x3B:
        SetResult(r, ChangeDir(ReadAsciiz(r.ds, r.dx)));
        break;
    case 0x3C: {
        Handle h = 0;
        uint16_t e = Create(ReadAsciiz(r.ds, r.dx), uint8_t(r.cx), h);
        SetResult(r, e);
        if (!e) r.ax = h;
        break;
    }
    case 0x3D: {
        Handle h = 0;
        uint16_t e = Open(ReadAsciiz(r.ds, r.dx), r.al(), h);
        SetResult(r, e);
        if (!e) r.ax = h;
        break;
    }
    case 0x3E:
        SetResult(r, Close(r.bx));
        break;
    case 0x3F: {
        size_t got = 0;
        uint16_t e = Read(r.bx, pc::RealPtr(r.ds, r.dx), r.cx, got);
        SetResult(r, e);
        if (!e) r.ax = uint16_t(got);
        break;
    }
    case 0x40: {
        size_t put = 0;
        uint16_t e = Write(r.bx, pc::RealPtr(r.ds, r.dx), r.cx, put);
        SetResult(r, e);
        if (!e) r.ax = uint16_t(put);
        break;
    }
    case 0x41:
        SetResult(r, Delete(ReadAsciiz(r.ds, r.dx)));
        break;
    case 0x42: {
        uint32_t pos = 0;
        int64_t off = int32_t((uint32_t(r.cx) << 16) | r.dx);
        uint16_t e = Seek(r.bx, off, r.al(), pos);
        SetResult(r, e);
        if (!e) {
            r.dx = uint16_t(pos >> 16);
            r.ax = uint16_t(pos);
        }
        break;
    }
    case 0x43:
        if (r.al() == 0x00) {
            uint8_t a = 0;
            uint16_t e = GetAttr(ReadAsciiz(r.ds, r.dx), a);
            SetResult(r, e);
            if (!e) r.cx = a;
        } else {
            SetResult(r, ErrAccessDenied);  // attributes are the host's
        }
        break;
    case 0x47: {
        std::string dir;
        uint16_t e = GetCurrentDir(r.dl(), dir);
        SetResult(r, e);
        if (!e) {
            size_t n = std::min<size_t>(dir.size(), 63);
            for (size_t i = 0; i < n; ++i) pc::SetMem(r.ds, uint16_t(r.si + i), uint8_t(dir[i]));
            pc::SetMem(r.ds, uint16_t(r.si + n), 0);
            r.ax = 0x0100;
        }
        break;
    }
    case 0x48: {
        uint16_t seg = 0, largest = 0;
        uint16_t e = AllocateMemory(r.bx, seg, largest);
        SetResult(r, e);
        if (e) r.bx = largest;
        else r.ax = seg;
        break;
    }
    case 0x49:
        SetResult(r, FreeMemory(r.es));
        break;
    case 0x4A: {
        uint16_t largest = 0;
        uint16_t e = ResizeMemory(r.es, r.bx, largest);
        SetResult(r, e);
        if (e == ErrInsufficientMemory) r.bx = largest;
        break;
    }
    default:
        SetResult(r, ErrInvalidFunction);
        break;
    }
}

void Int2F(pc::Registers& r) {
    Ready();
    switch (r.ax) {
    case 0x1000:  // file sharing installed?
        r.al(g.shareLoaded ? 0xFF : 0x00);
        break;
    case 0x160A:  // Windows version
        if (g.multitasker == host::Multitasker::Windows) {
            r.ax = 0;
            r.bx = 0x030A;  // 3.10
            r.cx = 0x0003;  // enhanced mode
        }
        break;
    case 0x1680:  // give up the time slice
        pc::IdleWait();
        if (g.multitasker == host::Multitasker::Windows || g.multitasker == host::Multitasker::Os2) r.al(0x00);
        break;
    default:
        break;
    }
}

}  // namespace

void ResetState(const host::Settings& settings) {
    for (auto& [h, f] : g.files) ::close(f.fd);
    g = State{};
    Take(settings);
    g.ready = true;
    LoadDrives();
}

void ResetState() { ResetState(host::CurrentSettings()); }

void Install(const host::Settings& settings) {
    ResetState(settings);
    pc::SetIntVec(0x21, Int21);
    pc::SetIntVec(0x2F, Int2F);
}

void Install() { Install(host::CurrentSettings()); }

bool CheckDrives(const host::Settings& settings, std::string& error) {
    for (const auto& [letter, dir] : settings.drives) {
        struct stat st{};
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        const char lower = char(std::tolower(static_cast<unsigned char>(letter)));
        error = std::string("drive.") + lower + " (DOOR_DRIVE_" + letter + "): " + dir + " is not a directory";
        return false;
    }
    return true;
}

}  // namespace dos
