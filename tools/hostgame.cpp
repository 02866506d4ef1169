// hostgame: a small stand-in for the host game, for sysops and tests.
//
//   hostgame create DIR [--node N] [--record R] [--minutes M] [--com C]
//       makes a sample game directory: PLAYER.DAT with a few characters, INFO.<node> for the
//       caller in record R, an empty lognow.txt and an empty 3rdparty.dat.
//   hostgame show PLAYERFILE RECORD
//       prints the fields of one record that the module uses.
//   hostgame set PLAYERFILE RECORD FIELD=VALUE...
//       changes fields of one record (name, fights, charm, multiplier, experience, flaga, flagb).
//   hostgame info DIR DROPFILE-OPTION [--node N] [--record R] [--line SETTING] [--fossil]
//       writes DIR/INFO.<node> from a BBS drop file, so a BBS that knows only the common drop
//       files can start the module directly. DROPFILE-OPTION is one of
//         --door32 FILE     DOOR32.SYS (the line is the handed socket: fd:N,telnet or fd:N;
//                           a handle of -1 needs --line)
//         --doorsys FILE    DOOR.SYS (52-line form; the older 31-line form lacks the names)
//         --dorinfo FILE    DORINFO<n>.DEF (the node is the digit in the name unless --node)
//         --chain FILE      CHAIN.TXT, either layout (has no node number: --node is required)
//         --local           the caller at the console (record --record, else "Sysop")
//       The caller's record is found by alias in DIR/PLAYER.DAT (a new character is appended
//       when there is none) unless --record is given; an alias is cut to the record's 40
//       characters, and control bytes in names become blanks. For a remote caller the line is exported
//       as DOOR_COM<n>_LINE: stdio for DOOR.SYS, DORINFO and CHAIN.TXT, the socket for
//       DOOR32.SYS; --line SETTING replaces it. Prints shell lines for a start script to eval:
//         export DOOR_COM1_LINE='stdio'        the line, when the caller is remote
//         export DOOR_DRIVER='fossil'          with --fossil
//         export SPLOSHNER_ARGS='/N3 /P/dir'   node and path (for older scripts)
//         set -- '/N3' '/P/dir' '/SJohn_Smith' '/XSome BBS'   the door's whole argument list,
//                                              the sysop's (/S) and BBS's (/X) names included
//   hostgame run DIR DROPFILE-OPTION [info options] [--door PROGRAM] [-- DOOR-ARGS...]
//       the same, then starts the door (default DIR/sploshner) with those settings in its
//       environment and that argument list, DOOR-ARGS behind it.
//   hostgame --help | --version
//
// A bad or missing drop file, an unreadable PLAYER.DAT, a failed write, or an option that is
// unknown, repeated or lacks its value ends with one line on stderr and exit code 2; nothing
// half-done is left behind. The line for the sysop that names the INFO written is left out
// when stderr is the caller's line.
//
// PLAYER.DAT is shared with doors running on other nodes, which write their callers' records in
// place at any time. So it is never rewritten: a new character is one write of the whole record
// at the end of the file (O_APPEND; on a short write the file is cut back to its old size), and
// `set` writes only the record it changes. Concurrent hostgame runs take turns through an
// advisory lock on the file, so one alias never becomes two characters.
//
// The module uses only a few bytes of a record (see hostlink/player.h); this stand-in keeps the
// character's name at offset 0 as a length byte and up to 40 characters.
//
// This is a host-side tool: host file I/O, no emulated PC (the platform's settings type only
// says which descriptors the caller's line uses).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "hostlink/nodeinfo.h"
#include "hostlink/player.h"
#include "module/entry.h"
#include "platform/host/endline.h"
#include "platform/host/settings.h"

namespace fs = std::filesystem;
using hostlink::PlayerRecord;
using hostlink::PlayerRecordSize;

namespace {

constexpr size_t NameMax = 40;

// Text from outside (a drop file, PLAYER.DAT) with its control bytes as blanks: a name with
// ESC or BEL in it would drive the terminal it is shown on, and a CR, LF or ^Z inside an INFO
// line would end the line (or the file) for the door's reader.
std::string Plain(std::string s) {
    for (char& ch : s)
        if (uint8_t(ch) < 32 || ch == '\x7F') ch = ' ';
    return s;
}

[[noreturn]] void Die(const std::string& msg) {
    std::cerr << "hostgame: " << Plain(msg) << "\n";
    std::exit(2);
}

std::string Errno() { return std::strerror(errno); }

std::string RecordName(const PlayerRecord& r) {
    size_t n = r.raw[0] > NameMax ? NameMax : r.raw[0];
    return std::string(reinterpret_cast<const char*>(r.raw + 1), n);
}

void SetRecordName(PlayerRecord& r, const std::string& name) {
    size_t n = name.size() > NameMax ? NameMax : name.size();
    std::memset(r.raw, 0, NameMax + 1);
    r.raw[0] = uint8_t(n);
    std::memcpy(r.raw + 1, name.data(), n);
}

// An open file that is closed however the function that holds it ends.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Every record of an open player file. A size that is not whole records means the file is
// damaged; appending to it would shift every later record, so that stops here.
std::vector<PlayerRecord> ReadRecords(int fd, const fs::path& file) {
    struct stat st {};
    if (fstat(fd, &st) != 0) Die("cannot read " + file.string() + ": " + Errno());
    if (st.st_size % off_t(PlayerRecordSize) != 0)
        Die(file.string() + " is " + std::to_string(st.st_size) + " bytes, not whole " +
            std::to_string(PlayerRecordSize) + "-byte records");
    std::vector<PlayerRecord> out(size_t(st.st_size) / PlayerRecordSize);
    for (size_t i = 0; i < out.size(); ++i)
        if (pread(fd, out[i].raw, PlayerRecordSize, off_t(i * PlayerRecordSize)) !=
            ssize_t(PlayerRecordSize))
            Die("cannot read " + file.string() + ": " + (errno ? Errno() : "the file shrank"));
    return out;
}

std::vector<PlayerRecord> ReadPlayers(const fs::path& file) {
    Fd f(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) Die("cannot open " + file.string() + ": " + Errno());
    return ReadRecords(f.fd, file);
}

// Writes all of data to fd or fails; true when every byte went.
bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

void SyncDirectory(const fs::path& dir) {
    Fd d(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) fsync(d.fd);
}

// Replaces file with content: a new file beside it, synced, renamed over the old one, so a
// reader finds the old file or the new one, never part of one.
void ReplaceFile(const fs::path& file, const std::string& content) {
    std::string tmp = file.string() + ".XXXXXX";
    Fd f(mkostemp(tmp.data(), O_CLOEXEC));
    if (f.fd < 0) Die("cannot write " + file.string() + ": " + Errno());
    if (!WriteAll(f.fd, content.data(), content.size()) || fsync(f.fd) != 0 ||
        fchmod(f.fd, 0644) != 0 || rename(tmp.c_str(), file.c_str()) != 0) {
        std::string why = Errno();
        unlink(tmp.c_str());
        Die("cannot write " + file.string() + ": " + why);
    }
    SyncDirectory(file.parent_path());
}

PlayerRecord NewCharacter(const std::string& name, int16_t fights, int16_t charm, int16_t mult,
                          int32_t exp, size_t seed) {
    PlayerRecord r;
    // Bytes the module does not use still carry something, so tests can see they come back.
    for (size_t i = 0; i < sizeof r.raw; ++i) r.raw[i] = uint8_t((i * 7 + seed * 31 + 1) & 0xFF);
    SetRecordName(r, name);
    r.forestFights(fights);
    r.charm(charm);
    r.expMultiplier(mult);
    r.experience(exp);
    r.clearedFlagA(1);
    r.clearedFlagB(1);
    return r;
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

struct Caller {
    int record = 0;
    std::string graphics = "3";
    bool rip = false;
    long minutes = 60;
    std::string alias, first, last;
    long com = 0;
    long baud = 0, locked = 0;
    bool fossil = false;
    long node = 0;
    std::string sysop;    // the sysop's full name, when the drop file gives it
    std::string bbsName;  // the BBS's name, when the drop file gives it
    std::string line;     // how the door reaches a remote caller (a line setting)
    std::string noLine;   // why the drop file gives no line for a remote caller, if it does not
};

void WriteInfo(const fs::path& dir, const Caller& c) {
    const std::string lines[14] = {
        std::to_string(c.record),
        c.graphics,
        std::string("RIP ") + (c.rip ? "YES" : "NO"),
        "FAIRY NO",
        std::to_string(c.minutes),
        c.alias,
        c.first,
        c.last,
        std::to_string(c.com),
        std::to_string(c.baud),
        std::to_string(c.locked),
        c.fossil ? "FOSSIL" : "INTERNAL",
        hostlink::StatusWordClear,
        "CLEAN MODE ON",
    };
    std::string text;
    for (const auto& l : lines) text += Plain(l) + "\r\n";
    ReplaceFile(dir / ("INFO." + std::to_string(c.node)), text);
}

void SplitName(const std::string& full, std::string& first, std::string& last) {
    size_t sp = full.find(' ');
    first = full.substr(0, sp);
    last = sp == std::string::npos ? "" : full.substr(sp + 1);
}

// A number written in decimal, the whole text (blanks around it allowed); nullopt otherwise.
std::optional<long> ParseNumber(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    std::string t = s.substr(b, e - b + 1);
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(t.c_str(), &end, 10);
    if (errno != 0 || end == t.c_str() || *end != '\0') return std::nullopt;
    return v;
}

long Num(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

long OptionNumber(const std::string& option, const std::string& value) {
    auto n = ParseNumber(value);
    if (!n || *n < 0) Die("--" + option + " needs a number, not '" + value + "'");
    return *n;
}

// A drop file's lines, read whole; every error names the file and the line.
class DropFile {
public:
    DropFile(const fs::path& file, size_t minLines, const char* kind) : file_(file) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            Die("cannot open the " + std::string(kind) + " drop file " + file.string() + ": " +
                Errno());
        std::string l;
        while (std::getline(in, l)) {
            while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
            if (!l.empty() && l[0] == '\x1a') break;  // DOS end-of-file mark
            lines_.push_back(l);
        }
        if (lines_.size() < minLines)
            Die(file.string() + " is not a " + kind +
                " drop file: " + std::to_string(lines_.size()) + " lines, at least " +
                std::to_string(minLines) + " expected");
    }
    // Line n (1-based), blanks at either end dropped; empty past the end.
    std::string Text(size_t n) const {
        if (n > lines_.size()) return "";
        const std::string& s = lines_[n - 1];
        size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
        return b == std::string::npos ? "" : s.substr(b, e - b + 1);
    }
    // Line n as a name: its control bytes as blanks, then blanks at either end dropped.
    std::string Name(size_t n) const {
        if (n > lines_.size()) return "";
        const std::string s = Plain(lines_[n - 1]);
        size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
        return b == std::string::npos ? "" : s.substr(b, e - b + 1);
    }
    long Number(size_t n, const char* what, long low, long high) const {
        auto v = ParseNumber(Text(n));
        if (!v || *v < low || *v > high)
            Die(Where(n, what) + ": '" + Text(n) + "' is not a number from " + std::to_string(low) +
                " to " + std::to_string(high));
        return *v;
    }
    // "COM2", "COM2:" or a bare "2" (0 = local).
    long Port(size_t n) const {
        std::string s = Upper(Text(n));
        if (s.rfind("COM", 0) == 0) s = s.substr(3);
        if (!s.empty() && s.back() == ':') s.pop_back();
        auto v = ParseNumber(s);
        if (!v || *v < 0 || *v > 8)
            Die(Where(n, "the COM port") + ": '" + Text(n) + "' is not COM0: to COM8:");
        return *v;
    }
    // A rate at the start of the line ("38400 BAUD,N,8,1"); 0 for a local caller's words.
    long LeadingNumber(size_t n) const { return Num(Text(n)); }
    std::string Where(size_t n, const char* what) const {
        return file_.string() + " line " + std::to_string(n) + " (" + what + ")";
    }

private:
    fs::path file_;
    std::vector<std::string> lines_;
};

constexpr long MaxRate = 4000000;
constexpr long MaxMinutes = 1L << 30;

// DOOR32.SYS: 1 comm type (0 local, 1 serial, 2 telnet), 2 handle, 3 baud, 4 BBS software name
// and version, 5 user record (1-based), 6 real name, 7 alias, 8 security level, 9 minutes left,
// 10 emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 Max), 11 node. A BBS that cannot hand
// over its socket writes the handle -1: the caller's line must then come from --line.
void ReadDoor32(const fs::path& file, Caller& c) {
    DropFile d(file, 11, "DOOR32.SYS");
    long type = d.Number(1, "comm type", 0, 2);
    long handle = d.Number(2, "handle", -1, 1 << 20);
    c.baud = c.locked = d.Number(3, "baud rate", 0, MaxRate);
    c.bbsName = d.Name(4);
    SplitName(d.Name(6), c.first, c.last);
    c.alias = d.Name(7).empty() ? d.Name(6) : d.Name(7);
    c.minutes = d.Number(9, "minutes left", 0, MaxMinutes);
    long emu = d.Number(10, "emulation", 0, 4);
    c.graphics = emu == 0 ? "1" : emu == 3 ? "4" : "3";
    c.rip = emu == 3;
    c.node = d.Number(11, "node", 0, 255);
    c.com = type == 0 ? 0 : 1;
    if (type != 0 && handle < 0)
        c.noLine = d.Where(2, "handle") +
                   ": -1, the BBS keeps the caller's socket: name the caller's line with --line "
                   "(for example --line connect:HOST:PORT for a BBS that offers the caller on a "
                   "socket server)";
    else if (type == 2)
        c.line = "fd:" + std::to_string(handle) + ",telnet";
    else if (type == 1)
        c.line = "fd:" + std::to_string(handle);
}

// DOOR.SYS: 1 COMn: (COM0: local), 2 baud, 3 parity, 4 node, 5 locked rate, ..., 10 full
// name, ..., 19 minutes left, 20 graphics (GR, RIP, NG, 7E), ..., 35 the sysop's name, 36 alias.
void ReadDoorSys(const fs::path& file, Caller& c) {
    DropFile d(file, 20, "DOOR.SYS");
    c.com = d.Port(1);
    c.baud = d.Number(2, "baud rate", 0, MaxRate);
    c.node = d.Number(4, "node", 0, 255);
    c.locked = d.Text(5).empty() ? 0 : d.Number(5, "locked rate", 0, MaxRate);
    if (c.locked == 0) c.locked = c.baud;
    SplitName(d.Name(10), c.first, c.last);
    c.alias = d.Name(36).empty() ? d.Name(10) : d.Name(36);
    c.minutes = d.Number(19, "minutes left", 0, MaxMinutes);
    const std::string graphics = Upper(d.Text(20));
    c.rip = graphics == "RIP";
    c.graphics = graphics == "GR" ? "3" : c.rip ? "4" : "1";
    c.sysop = d.Name(35);
    if (c.com) c.line = "stdio";
}

// DORINFO<n>.DEF: 1 BBS name, 2 and 3 the sysop's first and last name, 4 COMn (COM0 local),
// 5 "38400 BAUD,N,8,1", 6 network flag, 7 and 8 the caller's first and last name, 9 city,
// 10 graphics (0 ASCII, 1 ANSI, 2 AVATAR), 11 security level, 12 minutes left, 13 (optional)
// the FOSSIL flag, which says nothing about the emulated PC and is not used.
void ReadDorinfo(const fs::path& file, Caller& c) {
    DropFile d(file, 12, "DORINFO");
    c.bbsName = d.Name(1);
    // clang-format off
    c.sysop = d.Name(2) + (d.Name(3).empty() ? "" : " " + d.Name(3));
    c.com = d.Port(4);
    c.baud = c.locked = d.LeadingNumber(5);
    c.first = d.Name(7);
    c.last = d.Name(8);
    c.alias = c.first + (c.last.empty() ? "" : " " + c.last);
    // clang-format on
    c.graphics = d.Number(10, "graphics", 0, 9) == 0 ? "1" : "3";
    c.minutes = d.Number(12, "minutes left", 0, MaxMinutes);
    // DORINFO1.DEF .. DORINFO9.DEF name the node; anything else needs --node.
    std::string name = Upper(file.filename().string());
    if (name.size() == 12 && name.rfind("DORINFO", 0) == 0 && name.substr(8) == ".DEF" &&
        name[7] >= '0' && name[7] <= '9')
        c.node = name[7] - '0';
    else
        c.node = -1;
    if (c.com) c.line = "stdio";
}

// A CHAIN.TXT rate line: the caller's rate, or "KB" for a local caller.
bool IsChainRate(const std::string& text) {
    return Upper(text) == "KB" || (!text.empty() && text[0] >= '0' && text[0] <= '9');
}

// CHAIN.TXT: 1 user number, 2 alias, 3 real name, ..., 14 ANSI (1/0), 15 remote (1/0),
// 16 seconds left, 17 and 18 directories, 19 the day's log file, then one of two layouts:
//   20 the caller's rate ("KB" for a local caller), 21 COM port, 22 the BBS's name, 23 the
//      sysop's name, ..., 31 the port's rate;
//   20 a second log file, 21 the rate ("KB" local), 22 COM port, 23 the BBS's name, 24 the
//      sysop's name, ..., 31 the data format ("8N1"). Line 15 means nothing there: the rate
//      line tells a local caller from a remote one.
// Line 20 tells them apart. The file holds no node number.
void ReadChain(const fs::path& file, Caller& c) {
    DropFile d(file, 23, "CHAIN.TXT");
    c.alias = d.Name(2).empty() ? d.Name(3) : d.Name(2);
    SplitName(d.Name(3).empty() ? c.alias : d.Name(3), c.first, c.last);
    c.graphics = d.Number(14, "ANSI flag", 0, 1) ? "3" : "1";
    c.minutes = d.Number(16, "seconds left", 0, MaxMinutes) / 60;
    const bool logOn20 = !IsChainRate(d.Text(20));
    const size_t rate = logOn20 ? 21 : 20;
    if (logOn20 && !IsChainRate(d.Text(21)))
        Die(d.Where(20, "the caller's rate") + ": neither it ('" + d.Text(20) +
            "') nor line 21 ('" + d.Text(21) + "') is a rate or KB");
    const bool remote =
        logOn20 ? Upper(d.Text(rate)) != "KB" : d.Number(15, "remote flag", 0, 1) == 1;
    c.com = remote ? d.Number(rate + 1, "COM port", 0, 8) : 0;
    c.baud = remote ? d.LeadingNumber(rate) : 0;
    c.locked = logOn20 || d.Text(31).empty() ? c.baud : d.LeadingNumber(31);
    c.bbsName = d.Name(rate + 2);
    c.sysop = d.Name(rate + 3);
    c.node = -1;
    if (c.com) c.line = "stdio";
}

// The record of the alias in PLAYER.DAT; a new character is appended when there is none. The
// alias is as a record holds it (see Prepare); a name written with control bytes in it (by an
// older stand-in or the host game) is compared as it is shown.
int FindOrAddCharacter(const fs::path& dir, const std::string& alias) {
    const fs::path file = dir / "PLAYER.DAT";
    Fd f(open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (f.fd < 0) Die("cannot open " + file.string() + ": " + Errno());
    // Other hostgame runs wait here; the doors do not lock and never change the file's size.
    while (flock(f.fd, LOCK_EX) != 0)
        if (errno != EINTR) Die("cannot lock " + file.string() + ": " + Errno());
    const std::vector<PlayerRecord> recs = ReadRecords(f.fd, file);
    for (size_t i = 0; i < recs.size(); ++i)
        if (Upper(Plain(RecordName(recs[i]))) == Upper(alias)) return int(i);
    const off_t oldSize = off_t(recs.size() * PlayerRecordSize);
    const PlayerRecord r = NewCharacter(alias, 10, 5, 1, 0, recs.size());
    errno = 0;
    ssize_t n = write(f.fd, r.raw, PlayerRecordSize);
    if (n != ssize_t(PlayerRecordSize) || fsync(f.fd) != 0) {
        std::string why = errno ? Errno() : "short write";
        if (ftruncate(f.fd, oldSize) != 0) why += "; cutting it back failed: " + Errno();
        Die("cannot add " + alias + " to " + file.string() + ": " + why);
    }
    return int(recs.size());
}

struct Args {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opts;
    std::vector<std::string> rest;  // behind "--": passed to the door as they are
    std::optional<std::string> Get(const std::string& k) const {
        for (const auto& [key, v] : opts)
            if (key == k) return v;
        return std::nullopt;
    }
    bool Has(const std::string& k) const { return Get(k).has_value(); }
};

// The options of each command: the name and whether a value follows it.
struct OptionSpec {
    const char* name;
    bool value;
};
constexpr OptionSpec CreateOptions[] = {
    {"node", true}, {"record", true}, {"minutes", true}, {"com", true}};
constexpr OptionSpec InfoOptions[] = {{"door32", true}, {"doorsys", true}, {"dorinfo", true},
                                      {"chain", true},  {"local", false},  {"node", true},
                                      {"record", true}, {"line", true},    {"fossil", false}};
constexpr OptionSpec RunOnlyOptions[] = {{"door", true}};

const OptionSpec* FindOption(const std::string& command, const std::string& name) {
    auto in = [&](const auto& specs) -> const OptionSpec* {
        for (const OptionSpec& o : specs)
            if (name == o.name) return &o;
        return nullptr;
    };
    if (command == "create") return in(CreateOptions);
    if (command != "info" && command != "run") return nullptr;
    if (const OptionSpec* o = in(InfoOptions)) return o;
    return command == "run" ? in(RunOnlyOptions) : nullptr;
}

// The arguments behind the command. An option the command does not know, one given twice or
// one without its value stops here: a mistyped option must not quietly become a default.
Args Parse(const std::string& command, int argc, char** argv, int from) {
    Args a;
    for (int i = from; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "--") {
            if (command != "run") Die("-- is for run only: what follows it goes to the door");
            a.rest.assign(argv + i + 1, argv + argc);
            break;
        }
        if (s.rfind("--", 0) == 0) {
            const std::string key = s.substr(2);
            const OptionSpec* o = FindOption(command, key);
            if (!o) Die("unknown option " + s + " for " + command + " (see hostgame --help)");
            if (a.Has(key)) Die(s + " is given twice");
            std::string val;
            if (o->value) {
                if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0)
                    Die(s + " needs a value");
                val = argv[++i];
            }
            a.opts.emplace_back(key, val);
        } else {
            a.pos.push_back(s);
        }
    }
    return a;
}

int Create(const Args& a) {
    if (a.pos.size() != 1) Die("create needs a directory");
    fs::path dir = a.pos[0];
    fs::create_directories(dir);
    std::vector<PlayerRecord> recs = {
        NewCharacter("Mab Quill", 12, 20, 1, 1500, 0),
        NewCharacter("Tobin Rusk", 2, 8, 3, 90210, 1),
        NewCharacter("Ferra Lune", 40, -32767, 12, 2147483600, 2),
        NewCharacter("Old Gus", 3, 1, 2, -40, 3),
    };
    std::string players;
    for (const auto& r : recs) players.append(reinterpret_cast<const char*>(r.raw), sizeof r.raw);
    ReplaceFile(dir / "PLAYER.DAT", players);
    for (const char* f : {"lognow.txt", "3rdparty.dat"}) std::ofstream(dir / f, std::ios::app);
    Caller c;
    c.node = OptionNumber("node", a.Get("node").value_or("0"));
    c.record = int(OptionNumber("record", a.Get("record").value_or("0")));
    if (size_t(c.record) >= recs.size()) Die("no such record");
    c.minutes = OptionNumber("minutes", a.Get("minutes").value_or("60"));
    c.com = OptionNumber("com", a.Get("com").value_or(c.node == 0 ? "0" : "1"));
    c.baud = c.locked = c.com ? 38400 : 0;
    c.alias = RecordName(recs[size_t(c.record)]);
    SplitName(c.alias, c.first, c.last);
    WriteInfo(dir, c);
    std::cout << "created " << dir.string() << ": PLAYER.DAT (" << recs.size()
              << " characters), INFO." << c.node << " for record " << c.record << " (" << c.alias
              << "), lognow.txt, 3rdparty.dat\n";
    return 0;
}

// The record number argument of show and set, checked against the file.
size_t RecordArg(const std::string& text, size_t count) {
    auto n = ParseNumber(text);
    if (!n || *n < 0 || size_t(*n) >= count) Die("no record " + text);
    return size_t(*n);
}

int Show(const Args& a) {
    if (a.pos.size() != 2) Die("show needs a player file and a record number");
    auto recs = ReadPlayers(a.pos[0]);
    size_t n = RecordArg(a.pos[1], recs.size());
    const PlayerRecord& r = recs[n];
    std::cout << "record " << n << "\n"
              << "name " << Plain(RecordName(r)) << "\n"
              << "fights " << r.forestFights() << "\n"
              << "charm " << r.charm() << "\n"
              << "multiplier " << r.expMultiplier() << "\n"
              << "experience " << r.experience() << "\n"
              << "flaga " << int(r.clearedFlagA()) << "\n"
              << "flagb " << int(r.clearedFlagB()) << "\n";
    return 0;
}

// Changes one record in place: the other records, which doors may be writing, are not touched.
int Set(const Args& a) {
    if (a.pos.size() < 3) Die("set needs a player file, a record number and FIELD=VALUE");
    const fs::path file = a.pos[0];
    Fd f(open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (f.fd < 0) Die("cannot open " + file.string() + ": " + Errno());
    auto recs = ReadRecords(f.fd, file);
    size_t n = RecordArg(a.pos[1], recs.size());
    PlayerRecord r = recs[n];
    for (size_t i = 2; i < a.pos.size(); ++i) {
        const std::string& kv = a.pos[i];
        size_t eq = kv.find('=');
        if (eq == std::string::npos) Die("expected FIELD=VALUE: " + kv);
        std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        if (k == "name")
            SetRecordName(r, Plain(v));
        else if (k == "fights")
            r.forestFights(int16_t(Num(v)));
        else if (k == "charm")
            r.charm(int16_t(Num(v)));
        else if (k == "multiplier")
            r.expMultiplier(int16_t(Num(v)));
        else if (k == "experience")
            r.experience(int32_t(std::strtoll(v.c_str(), nullptr, 10)));
        else if (k == "flaga")
            r.clearedFlagA(uint8_t(Num(v)));
        else if (k == "flagb")
            r.clearedFlagB(uint8_t(Num(v)));
        else
            Die("unknown field " + k);
    }
    const off_t at = off_t(n * PlayerRecordSize);
    if (pwrite(f.fd, r.raw, PlayerRecordSize, at) != ssize_t(PlayerRecordSize) ||
        fsync(f.fd) != 0) {
        std::string why = Errno();
        if (pwrite(f.fd, recs[n].raw, PlayerRecordSize, at) != ssize_t(PlayerRecordSize))
            why += "; record " + std::to_string(n) + " may be damaged";
        Die("cannot write " + file.string() + ": " + why);
    }
    return 0;
}

// True when stderr is the line the door will reach the caller on (stdio, fd:N, tty:PATH), the
// way the door decides it for its end line.
bool StderrIsTheCallersLine(const Caller& c) {
    if (c.com < 1 || c.com > 8 || c.line.empty()) return false;
    host::Settings s;
    s.com[size_t(c.com - 1)].line = c.line;
    return host::StderrIsCallerLine(s);
}

// A value quoted for sh.
std::string Quote(const std::string& value) {
    std::string q = "'";
    for (char ch : value) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// The settings and door arguments for one caller, after INFO.<node> is written.
struct Launch {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> doorArgs;
};

// The door takes the sysop's name as "/SFirst_Last": the blanks of the name become "_".
std::string SysopOption(const std::string& name) {
    std::string v;
    for (char ch : name) v += ch == ' ' ? '_' : ch;
    return "/S" + v;
}

Launch Prepare(const std::string& command, const Args& a) {
    if (a.pos.empty()) Die(command + " needs the game directory");
    if (a.pos.size() > 1)
        Die(command + " takes one game directory, and '" + a.pos[1] + "' is one more" +
            (command == "run" ? " (the door's own arguments go after --)" : ""));
    fs::path dir = a.pos[0];
    if (!fs::is_directory(dir)) Die("no game directory " + dir.string());
    Caller c;
    c.fossil = a.Has("fossil");
    std::vector<std::string> sources;
    for (const char* k : {"door32", "doorsys", "dorinfo", "chain", "local"})
        if (a.Has(k)) sources.push_back(std::string("--") + k);
    if (sources.empty())
        Die(command +
            " needs one of --door32 FILE, --doorsys FILE, --dorinfo FILE, --chain FILE, --local");
    if (sources.size() > 1)
        Die(sources[0] + " and " + sources[1] + " are both given: name one drop file (or --local)");
    if (auto f = a.Get("door32"))
        ReadDoor32(*f, c);
    else if (auto f = a.Get("doorsys"))
        ReadDoorSys(*f, c);
    else if (auto f = a.Get("dorinfo"))
        ReadDorinfo(*f, c);
    else if (auto f = a.Get("chain"))
        ReadChain(*f, c);
    else {
        // The caller at the console: the character of --record when there is one, else a sysop.
        c.alias = "Sysop";
        c.minutes = 60;
        if (auto r = a.Get("record"); r && fs::exists(dir / "PLAYER.DAT")) {
            auto recs = ReadPlayers(dir / "PLAYER.DAT");
            long n = OptionNumber("record", *r);
            if (size_t(n) < recs.size()) c.alias = Plain(RecordName(recs[size_t(n)]));
        }
        SplitName(c.alias, c.first, c.last);
    }
    if (auto n = a.Get("node")) c.node = OptionNumber("node", *n);
    if (c.node < 0) Die("the drop file gives no node number: add --node N");
    if (c.node > 255) Die("--node must be 0 to 255");
    if (c.alias.empty()) Die("the drop file names no caller");
    // A record holds 40 characters of a name: a longer alias is found, and handed to the door,
    // as the record holds it, so the caller's character is the same one on every call.
    c.alias = c.alias.substr(0, NameMax);
    if (auto l = a.Get("line")) c.line = *l;
    if (c.com && c.line.empty() && !c.noLine.empty()) Die(c.noLine);
    if (auto r = a.Get("record"))
        c.record = int(OptionNumber("record", *r));
    else
        c.record = FindOrAddCharacter(dir, c.alias);
    WriteInfo(dir, c);
    // For the sysop, never on the caller's screen: a BBS may run this with stderr on the
    // caller's pty or socket, as it runs the door.
    if (!StderrIsTheCallersLine(c))
        std::cerr << "hostgame: wrote "
                  << Plain((dir / ("INFO." + std::to_string(c.node))).string()) << " for "
                  << c.alias << " (record " << c.record << ")\n";

    Launch l;
    if (c.com && !c.line.empty())
        l.env.emplace_back("DOOR_COM" + std::to_string(c.com) + "_LINE", c.line);
    if (c.fossil) l.env.emplace_back("DOOR_DRIVER", "fossil");
    l.doorArgs = {"/N" + std::to_string(c.node), "/P" + fs::absolute(dir).string()};
    if (!c.sysop.empty()) l.doorArgs.push_back(SysopOption(c.sysop));
    if (!c.bbsName.empty()) l.doorArgs.push_back("/X" + c.bbsName);
    return l;
}

int Info(const Args& a) {
    Launch l = Prepare("info", a);
    for (const auto& [k, v] : l.env) std::cout << "export " << k << "=" << Quote(v) << "\n";
    // clang-format off
    std::cout << "export SPLOSHNER_ARGS=" << Quote(l.doorArgs[0] + " " + l.doorArgs[1]) << "\n";
    // clang-format on
    std::cout << "set --";
    for (const auto& arg : l.doorArgs) std::cout << " " << Quote(arg);
    std::cout << "\n";
    return 0;
}

int Run(const Args& a) {
    Launch l = Prepare("run", a);
    const std::string door = a.Get("door").value_or((fs::path(a.pos[0]) / "sploshner").string());
    for (const auto& [k, v] : l.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> args = {door};
    args.insert(args.end(), l.doorArgs.begin(), l.doorArgs.end());
    args.insert(args.end(), a.rest.begin(), a.rest.end());
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::cout.flush();
    execv(door.c_str(), argv.data());
    Die("cannot start the door " + door + ": " + Errno());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    const bool help = first == "--help" || first == "-h";
    if (first == "--version") {
        std::cout << "hostgame " << module::ProgramVersion << "\n";
        return 0;
    }
    if (argc < 2 || help) {
        (help ? std::cout : std::cerr)
            << "usage: hostgame create DIR [--node N] [--record R] [--minutes M] [--com C]\n"
               "       hostgame show PLAYERFILE RECORD\n"
               "       hostgame set PLAYERFILE RECORD FIELD=VALUE...\n"
               "       hostgame info DIR (--door32 FILE | --doorsys FILE | --dorinfo FILE | "
               "--chain FILE |\n"
               "                          --local) [--node N] [--record R] [--line SETTING] "
               "[--fossil]\n"
               "       hostgame run DIR (same as info) [--door PROGRAM] [-- DOOR-ARGS...]\n"
               "       hostgame --help | --version\n";
        return help ? 0 : 2;
    }
    const std::string cmd = argv[1];
    if (cmd != "create" && cmd != "show" && cmd != "set" && cmd != "info" && cmd != "run")
        Die("unknown command " + cmd + " (see hostgame --help)");
    try {
        const Args a = Parse(cmd, argc, argv, 2);
        if (cmd == "create") return Create(a);
        if (cmd == "show") return Show(a);
        if (cmd == "set") return Set(a);
        if (cmd == "info") return Info(a);
        return Run(a);
    } catch (const std::exception& e) {
        Die(e.what());
    }
}
