// DOS file handles and the calls on files: open, create, read, write, seek, close, commit,
// delete, attributes, rename and replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace dos {
namespace detail {

uint16_t FromErrno(int e, uint16_t notFound) {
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

// DOS's read-only attribute is a file nobody may write (the mode bits, so that it holds for
// root as well) or that we may not write.
bool HostReadOnly(const std::string& host, const struct stat& st) {
    return S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || access(host.c_str(), W_OK) != 0);
}

uint8_t AttrOf(const std::string& host, const std::string& name, const struct stat& st) {
    uint8_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= AttrDirectory;
    else
        a |= AttrArchive;
    if (HostReadOnly(host, st)) a |= AttrReadOnly;
    if (!name.empty() && name[0] == '.') a |= AttrHidden;
    return a;
}

}  // namespace detail

using namespace detail;

namespace {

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
    struct stat st {};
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
    struct stat st {};
    if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || HostReadOnly(host, st)))
        return ErrAccessDenied;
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
    struct stat st {};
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
    struct stat st {};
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
    if (::rename(a.c_str(), b.c_str()) != 0)
        return errno == EXDEV ? ErrNotSameDevice : FromErrno(errno);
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
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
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
    struct stat st {};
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
    if (::rename(a.c_str(), b.c_str()) != 0)
        return errno == EXDEV ? ErrNotSameDevice : FromErrno(errno);
    if (a != b) RememberGone(a);
    return SyncDirectoryOf(b);
}

}  // namespace dos
