// DOS names and drives: the DOS name to host path mapping, drives and current directories, the
// program's own path.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace dos {
namespace detail {

// Starts with no drive mapped: the default C: entry in drives counts only once LoadDrives has
// copied it into root.
State g;

// ASCII only and independent of the locale, so the bytes of accented or UTF-8 names pass through
// unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::string Join(const std::string& dir, const std::string& name) {
    // A directory of "/" must not give "//srv": the remembered names are looked up by exact path
    // text.
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool IsDir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// lstat does not follow links, so a dangling link still counts as a name that is taken.
bool Exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // readdir has no fixed order; sorting makes a case-insensitive search choose the same file
    // each time. A directory that cannot be opened gives an empty list.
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
    // Bounds the table. Dropping it loses only remembered spellings; files created later then keep
    // the name as the caller wrote it.
    if (g.goneNames.size() >= 256) g.goneNames.clear();
    std::string name = hostPath.substr(slash + 1);
    // "/srv/Door.cfg" is stored as key "/srv/DOOR.CFG" with value "Door.cfg". Resolve builds the
    // same key, including the slash after the directory.
    g.goneNames[hostPath.substr(0, slash + 1) + UpperOf(name)] = name;
}

namespace {

// The drive whose host directory holds hp (the longest such root, as written or resolved), and
// the rest of the path after it ("/srv/bbs" -> "/srv/bbs" on C: = "/"); -1 when none does.
int HostToDrive(std::string hp, std::string& rest) {
    if (hp.empty() || hp[0] != '/') return -1;
    while (hp.size() > 1 && hp.back() == '/') hp.pop_back();
    int best = -1;
    size_t bestLen = 0;
    for (int d = 0; d < DriveCount; ++d) {
        if (g.root[size_t(d)].empty()) continue;
        // Both spellings are tried because getcwd reports a path with links resolved, while the
        // settings may name the drive through a link.
        for (std::string r : {g.root[size_t(d)], g.realRoot[size_t(d)]}) {
            if (r.empty()) continue;
            while (r.size() > 1 && r.back() == '/') r.pop_back();
            // The character after the root must be a slash, or "/srv/bbs2" would be taken as lying
            // on a drive mapped to "/srv/bbs".
            bool under =
                r == "/" || hp == r ||
                (hp.size() > r.size() && hp.compare(0, r.size(), r) == 0 && hp[r.size()] == '/');
            // The root "/" counts as length 0, so the rest keeps its leading slash as it does for
            // other roots: "/srv/bbs" gives "/srv/bbs" under "/" and "/bbs" under "/srv".
            size_t len = r == "/" ? 0 : r.size();
            // On equal lengths the lower drive letter stays chosen.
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

}  // namespace

namespace {

// Rebuilds the drive tables from g.drives alone, so letters handed out by ShortName are dropped
// here.
void LoadDrives() {
    for (auto& r : g.root) r.clear();
    for (auto& r : g.realRoot) r.clear();
    for (auto& c : g.curDir) c.clear();
    for (const auto& [letter, dir] : g.drives) {
        char l = Upper(letter);
        if (l >= 'A' && l <= 'Z' && !dir.empty()) {
            g.root[size_t(l - 'A')] = dir;
            char real[PATH_MAX];
            // Left empty when the directory cannot be resolved; HostToDrive then compares only the
            // spelling from the settings.
            g.realRoot[size_t(l - 'A')] = realpath(dir.c_str(), real) ? real : "";
        }
    }
    // C: is the default, else the lowest mapped letter. With nothing mapped it stays 2, and
    // ParseName refuses names on it.
    g.drive = 2;
    if (g.root[2].empty()) {
        for (int d = 0; d < DriveCount; ++d)
            if (!g.root[size_t(d)].empty()) {
                g.drive = uint8_t(d);
                break;
            }
    }
    // The start directory: the host's working directory, where a mapped drive holds it.
    char buf[PATH_MAX];
    std::string rest;
    int d = getcwd(buf, sizeof buf) ? HostToDrive(buf, rest) : -1;
    if (d >= 0) {
        g.drive = uint8_t(d);
        // The components as the host spells them, so a sibling differing only in case is not
        // taken instead.
        std::vector<std::string> comps;
        // Skips the leading slash: "/srv/bbs" gives "srv" and "bbs". An empty rest, the drive's
        // root, leaves no components.
        size_t pos = 1;
        while (pos < rest.size()) {
            size_t slash = rest.find('/', pos);
            comps.push_back(
                rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
            if (slash == std::string::npos) break;
            pos = slash + 1;
        }
        g.curDir[size_t(d)] = comps;
    }
}

}  // namespace

// Open handles, remembered names and the memory arena are not touched here.
void LoadSettings(const host::Settings& s) {
    g.drives = s.drives;
    g.multitasker = s.multitasker;
    g.shareLoaded = s.shareLoaded;
    g.programPath = s.programPath;
    LoadDrives();
}

// Splits a DOS name into drive and components (".", ".." and repeated separators resolved).
uint16_t ParseName(std::string_view name, Parsed& p) {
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
    // An unmapped drive is refused before its current directory is used.
    if (g.root[size_t(p.drive)].empty()) return ErrPathNotFound;
    p.comps.clear();
    // "D:FILE" has no leading separator after the drive is cut off, so it starts from D:'s own
    // current directory, not the current drive's.
    if (s.empty() || s[0] != '\\') p.comps = g.curDir[size_t(p.drive)];
    size_t pos = 0;
    // The <= lets an empty rest, as from "C:", make one pass that adds nothing, leaving the
    // current directory as the result.
    while (pos <= s.size()) {
        size_t sep = s.find('\\', pos);
        std::string c = s.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
        if (c.empty() || c == ".") {
        } else if (c == "..") {
            if (p.comps.empty()) return ErrPathNotFound;  // above the drive's root
            // ".." is resolved on the text alone, without looking at the disk: from SRV\BBS,
            // "..\A.TXT" gives SRV and A.TXT.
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
uint16_t Resolve(const Parsed& p, std::string& host, std::vector<std::string>* hostComps,
                 bool* lastExists) {
    std::string path = g.root[size_t(p.drive)];
    if (!IsDir(path)) return ErrPathNotFound;
    if (hostComps) hostComps->clear();
    // Stays true when there are no components, since the drive's root was just checked.
    if (lastExists) *lastExists = true;
    for (size_t i = 0; i < p.comps.size(); ++i) {
        const std::string& c = p.comps[i];
        bool last = i + 1 == p.comps.size();
        std::string name = c;
        // An exact spelling wins, so of two names differing only in case the one as written is
        // taken; the directory is listed only when it is missing.
        if (!Exists(Join(path, c))) {
            name.clear();
            // A pattern is never matched here; as the last component it passes through as written.
            if (!HasWildcards(c)) {
                for (const std::string& n : ListDir(path))
                    if (EqualNoCase(n, c)) {
                        name = n;
                        break;
                    }
            }
            if (name.empty()) {
                if (!last) return ErrPathNotFound;
                name = c;
                std::string dirKey = path.back() == '/' ? path : path + "/";
                auto gone = g.goneNames.find(dirKey + UpperOf(c));
                // After "Door.cfg" was deleted, creating "DOOR.CFG" in the same directory yields
                // "Door.cfg" again.
                if (gone != g.goneNames.end()) name = gone->second;
                if (lastExists) *lastExists = false;
            }
        }
        path = Join(path, name);
        if (!last && !IsDir(path)) return ErrPathNotFound;
        // The host spelling is collected, which ChangeDir stores so that later relative names hit
        // the exact match first.
        if (hostComps) hostComps->push_back(name);
    }
    host = path;
    return 0;
}

uint16_t Lookup(std::string_view name, std::string& host, bool* lastExists) {
    Parsed p;
    if (uint16_t e = ParseName(name, p)) return e;
    return Resolve(p, host, nullptr, lastExists);
}

}  // namespace detail

using namespace detail;

// ---- Drives and directories ---------------------------------------------------------------------------

uint8_t GetDrive() { return g.drive; }

uint16_t SetDrive(uint8_t drive) {
    if (drive >= DriveCount || g.root[drive].empty()) return ErrInvalidDrive;
    g.drive = drive;
    return 0;
}

uint16_t GetCurrentDir(uint8_t drive, std::string& dir) {
    dir.clear();
    // 0 means the current drive, otherwise 1 is A:, while SetDrive and GetDrive count from 0.
    int d = drive == 0 ? g.drive : drive - 1;
    if (d < 0 || d >= DriveCount || g.root[size_t(d)].empty()) return ErrInvalidDrive;
    for (const std::string& c : g.curDir[size_t(d)]) {
        if (!dir.empty()) dir += '\\';
        // Upper-cased only in the answer; curDir keeps the host spelling that Resolve needs.
        for (char ch : c) dir += Upper(ch);
    }
    return 0;
}

uint16_t ChangeDir(std::string_view path) {
    // Without this an empty path would parse as the current directory and succeed.
    if (path.empty()) return ErrPathNotFound;
    Parsed p;
    if (uint16_t e = ParseName(path, p)) return e;
    std::string host;
    std::vector<std::string> comps;
    bool exists = true;
    if (uint16_t e = Resolve(p, host, &comps, &exists)) return e;
    if (!exists || !IsDir(host)) return ErrPathNotFound;
    // Set only after all checks, so a failed call leaves the old directory. The current drive does
    // not change.
    g.curDir[size_t(p.drive)] = comps;
    return 0;
}

std::string CurrentDirFull() {
    std::string dir;
    GetCurrentDir(0, dir);
    return std::string(1, char('A' + GetDrive())) + ":\\" + dir;
}

// ---- Mapping ----------------------------------------------------------------------------------------------

uint16_t HostPath(std::string_view dosName, std::string& hostPath) {
    return Lookup(dosName, hostPath);
}

// Works on the text alone: the path need not exist, but it must be absolute. With C: at "/",
// "/srv/bbs" becomes "C:\SRV\BBS".
bool DosPath(std::string_view hostPathIn, std::string& dosPath) {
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
    std::string given(name);
    // "C:" and the host path: short enough, it stays a path on C:.
    if (given.empty() || given[0] != '/' || given.size() + 2 <= MaxDosDirectory) return given;
    std::string dir = given, file;
    // A file, or a path that does not exist, is split at its last slash; only the directory part
    // gets the drive.
    if (!IsDir(given)) {
        const size_t slash = given.find_last_of('/');
        dir = given.substr(0, slash == 0 ? 1 : slash);
        file = given.substr(slash + 1);
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    char real[PATH_MAX];
    const std::string resolved = realpath(dir.c_str(), real) ? real : "";
    int letter = -1;
    // First pass: a letter already mapped to this directory, by either spelling, is used again, so
    // repeated calls do not use up the letters.
    for (int d = DriveCount - 1; d >= 0 && letter < 0; --d)
        if (g.root[size_t(d)] == dir || (!resolved.empty() && g.realRoot[size_t(d)] == resolved))
            letter = d;
    for (int d = DriveCount - 1; d >= 0 && letter < 0; --d)
        if (g.root[size_t(d)].empty()) letter = d;
    if (letter < 0) return given;
    // Only the tables change, not g.drives, so from here on ParseName and HostToDrive accept the
    // letter like a configured one.
    g.root[size_t(letter)] = dir;
    g.realRoot[size_t(letter)] = resolved;
    g.curDir[size_t(letter)].clear();
    return std::string(1, char('A' + letter)) + ":\\" + file;
}

std::string ProgramPath() {
    std::string dp;
    std::string p = g.programPath;
    if (p.empty()) {
        // Settings made without a program path (in-process runs): the running image.
        char buf[PATH_MAX];
        // readlink adds no terminator, so the length it returns sets the string's end.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) p.assign(buf, size_t(n));
    }
    if (p.empty()) return std::string();
    // The door keeps its directory in a DOS-sized string: a deep one is put on a drive of its own.
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    // The DOS form is measured, not the host path: a deep directory that is itself mapped to a
    // drive is already short.
    if (DosPath(dir, dp) && dp.size() > MaxDosDirectory) {
        std::string shortDir = ShortName(dir);
        // An unchanged name means no drive was assigned; the long DOS path below is then returned.
        if (shortDir != dir) return shortDir + UpperOf(p.substr(slash + 1));
    }
    if (DosPath(p, dp)) return dp;
    return std::string();
}

bool CheckDrives(const host::Settings& settings, std::string& error) {
    for (const auto& [letter, dir] : settings.drives) {
        struct stat st {};
        // stat follows links, so a link to a directory is accepted.
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        const char lower = char(std::tolower(static_cast<unsigned char>(letter)));
        // Only the first bad drive in letter order is reported; error is left alone when all are
        // good.
        error = std::string("drive.") + lower + " (DOOR_DRIVE_" + letter + "): " + dir +
                " is not a directory";
        return false;
    }
    return true;
}

}  // namespace dos
