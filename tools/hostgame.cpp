// hostgame: a small stand-in for the host game, for sysops and tests.
//
//   hostgame create DIR [--node N] [--record R] [--minutes M] [--com C]
//       makes a sample game directory: PLAYER.DAT with a few characters, INFO.<node> for the
//       caller in record R, an empty lognow.txt and an empty 3rdparty.dat.
//   hostgame show PLAYERFILE RECORD
//       prints the fields of one record that the module uses.
//   hostgame set PLAYERFILE RECORD FIELD=VALUE...
//       changes fields of one record (name, fights, charm, multiplier, experience, flaga, flagb).
//   hostgame info DIR (--door32 FILE | --doorsys FILE | --local) [--node N] [--record R]
//                 [--fossil]
//       writes DIR/INFO.<node> from a BBS drop file, so a BBS that knows only DOOR32.SYS or
//       DOOR.SYS can start the module directly. The caller's record is found by alias in
//       DIR/PLAYER.DAT (a new character is added when there is none) unless --record is given.
//       Prints the platform settings the door needs for that caller as shell lines
//       (export DOOR_COM1_LINE=...), so a start script can eval them.
//
// The module uses only a few bytes of a record (see hostlink/player.h); this stand-in keeps the
// character's name at offset 0 as a length byte and up to 40 characters.
//
// This is a host-side tool: plain C++ file I/O, no emulated PC.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostlink/player.h"
#include "hostlink/nodeinfo.h"

namespace fs = std::filesystem;
using hostlink::PlayerRecord;

namespace {

constexpr size_t NameMax = 40;

[[noreturn]] void Die(const std::string& msg) {
    std::cerr << "hostgame: " << msg << "\n";
    std::exit(2);
}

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

std::vector<PlayerRecord> ReadPlayers(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Die("cannot open " + file.string());
    std::vector<PlayerRecord> out;
    PlayerRecord r;
    while (in.read(reinterpret_cast<char*>(r.raw), sizeof r.raw)) out.push_back(r);
    return out;
}

void WritePlayers(const fs::path& file, const std::vector<PlayerRecord>& recs) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) Die("cannot write " + file.string());
    for (const auto& r : recs) out.write(reinterpret_cast<const char*>(r.raw), sizeof r.raw);
    if (!out) Die("write failed: " + file.string());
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
    int minutes = 60;
    std::string alias, first, last;
    int com = 0;
    long baud = 0, locked = 0;
    bool fossil = false;
    int node = 0;
};

// A drop-file field as one INFO line: a CR, LF or ^Z inside it would end the line (or the file)
// for the door's reader, and every line after it would be read as the wrong field.
std::string OneLine(std::string s) {
    for (char& ch : s)
        if (ch == '\r' || ch == '\n' || ch == '\x1A') ch = ' ';
    return s;
}

void WriteInfo(const fs::path& dir, const Caller& c) {
    fs::path file = dir / ("INFO." + std::to_string(c.node));
    fs::path tmp = dir / ("INFO." + std::to_string(c.node) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) Die("cannot write " + tmp.string());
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
        for (const auto& l : lines) out << OneLine(l) << "\r\n";
        if (!out) Die("write failed: " + tmp.string());
    }
    fs::rename(tmp, file);
}

void SplitName(const std::string& full, std::string& first, std::string& last) {
    size_t sp = full.find(' ');
    first = full.substr(0, sp);
    last = sp == std::string::npos ? "" : full.substr(sp + 1);
}

std::vector<std::string> ReadDropFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Die("cannot open " + file.string());
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) {
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

std::string Line(const std::vector<std::string>& v, size_t n) { return n <= v.size() ? v[n - 1] : ""; }
long Num(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

// The record of the alias in PLAYER.DAT, added as a fresh character when missing.
int FindOrAddCharacter(const fs::path& dir, const std::string& alias) {
    fs::path file = dir / "PLAYER.DAT";
    std::vector<PlayerRecord> recs;
    if (fs::exists(file)) recs = ReadPlayers(file);
    for (size_t i = 0; i < recs.size(); ++i)
        if (Upper(RecordName(recs[i])) == Upper(alias)) return int(i);
    recs.push_back(NewCharacter(alias, 10, 5, 1, 0, recs.size()));
    WritePlayers(file, recs);
    return int(recs.size() - 1);
}

struct Args {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opts;
    std::optional<std::string> Get(const std::string& k) const {
        for (const auto& [key, v] : opts)
            if (key == k) return v;
        return std::nullopt;
    }
    bool Has(const std::string& k) const { return Get(k).has_value(); }
};

Args Parse(int argc, char** argv, int from) {
    Args a;
    for (int i = from; i < argc; ++i) {
        std::string s = argv[i];
        if (s.rfind("--", 0) == 0) {
            std::string key = s.substr(2);
            bool flag = key == "fossil" || key == "local";
            std::string val;
            if (!flag) {
                if (i + 1 >= argc) Die("--" + key + " needs a value");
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
    WritePlayers(dir / "PLAYER.DAT", recs);
    for (const char* f : {"lognow.txt", "3rdparty.dat"}) std::ofstream(dir / f, std::ios::app);
    Caller c;
    c.node = int(Num(a.Get("node").value_or("0")));
    c.record = int(Num(a.Get("record").value_or("0")));
    if (c.record < 0 || size_t(c.record) >= recs.size()) Die("no such record");
    c.minutes = int(Num(a.Get("minutes").value_or("60")));
    c.com = int(Num(a.Get("com").value_or(c.node == 0 ? "0" : "1")));
    c.baud = c.locked = c.com ? 38400 : 0;
    c.alias = RecordName(recs[size_t(c.record)]);
    SplitName(c.alias, c.first, c.last);
    WriteInfo(dir, c);
    std::cout << "created " << dir.string() << ": PLAYER.DAT (" << recs.size() << " characters), INFO."
              << c.node << " for record " << c.record << " (" << c.alias << "), lognow.txt, 3rdparty.dat\n";
    return 0;
}

int Show(const Args& a) {
    if (a.pos.size() != 2) Die("show needs a player file and a record number");
    auto recs = ReadPlayers(a.pos[0]);
    long n = Num(a.pos[1]);
    if (n < 0 || size_t(n) >= recs.size()) Die("no record " + a.pos[1]);
    const PlayerRecord& r = recs[size_t(n)];
    std::cout << "record " << n << "\n"
              << "name " << RecordName(r) << "\n"
              << "fights " << r.forestFights() << "\n"
              << "charm " << r.charm() << "\n"
              << "multiplier " << r.expMultiplier() << "\n"
              << "experience " << r.experience() << "\n"
              << "flaga " << int(r.clearedFlagA()) << "\n"
              << "flagb " << int(r.clearedFlagB()) << "\n";
    return 0;
}

int Set(const Args& a) {
    if (a.pos.size() < 3) Die("set needs a player file, a record number and FIELD=VALUE");
    auto recs = ReadPlayers(a.pos[0]);
    long n = Num(a.pos[1]);
    if (n < 0 || size_t(n) >= recs.size()) Die("no record " + a.pos[1]);
    PlayerRecord& r = recs[size_t(n)];
    for (size_t i = 2; i < a.pos.size(); ++i) {
        const std::string& kv = a.pos[i];
        size_t eq = kv.find('=');
        if (eq == std::string::npos) Die("expected FIELD=VALUE: " + kv);
        std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        if (k == "name") SetRecordName(r, v);
        else if (k == "fights") r.forestFights(int16_t(Num(v)));
        else if (k == "charm") r.charm(int16_t(Num(v)));
        else if (k == "multiplier") r.expMultiplier(int16_t(Num(v)));
        else if (k == "experience") r.experience(int32_t(std::strtoll(v.c_str(), nullptr, 10)));
        else if (k == "flaga") r.clearedFlagA(uint8_t(Num(v)));
        else if (k == "flagb") r.clearedFlagB(uint8_t(Num(v)));
        else Die("unknown field " + k);
    }
    WritePlayers(a.pos[0], recs);
    return 0;
}

// Prints a shell assignment, quoted for sh.
void Export(const std::string& key, const std::string& value) {
    std::string q;
    for (char ch : value) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    std::cout << "export " << key << "='" << q << "'\n";
}

int Info(const Args& a) {
    if (a.pos.size() != 1) Die("info needs the game directory");
    fs::path dir = a.pos[0];
    Caller c;
    c.fossil = a.Has("fossil");
    std::string lineSetting;  // how the door reaches this caller
    if (auto f = a.Get("door32")) {
        // DOOR32.SYS: comm type (0 local, 1 serial, 2 telnet), handle, baud, BBS, record,
        // real name, alias, security, minutes left, emulation (0 ASCII 1 ANSI 2 AVATAR 3 RIP
        // 4 Max), node.
        auto d = ReadDropFile(*f);
        long type = Num(Line(d, 1));
        long handle = Num(Line(d, 2));
        c.baud = c.locked = Num(Line(d, 3));
        SplitName(Line(d, 6), c.first, c.last);
        c.alias = Line(d, 7).empty() ? Line(d, 6) : Line(d, 7);
        c.minutes = int(Num(Line(d, 9)));
        long emu = Num(Line(d, 10));
        c.graphics = emu == 0 ? "1" : emu == 3 ? "4" : "3";
        c.rip = emu == 3;
        c.node = int(Num(Line(d, 11)));
        c.com = type == 0 ? 0 : 1;
        if (type == 2) lineSetting = "fd:" + std::to_string(handle) + ",telnet";
        else if (type == 1) lineSetting = "fd:" + std::to_string(handle);
    } else if (auto f = a.Get("doorsys")) {
        // DOOR.SYS: COMn: (COM0: local), baud, parity, node, locked rate, ..., 10 name, ...,
        // 19 minutes left, 20 graphics (GR, NG, 7E), ..., 36 alias.
        auto d = ReadDropFile(*f);
        std::string port = Upper(Line(d, 1));
        if (port.rfind("COM", 0) == 0) port = port.substr(3);
        c.com = int(Num(port));
        c.baud = Num(Line(d, 2));
        c.node = int(Num(Line(d, 4)));
        c.locked = Num(Line(d, 5));
        if (c.locked == 0) c.locked = c.baud;
        SplitName(Line(d, 10), c.first, c.last);
        c.alias = Line(d, 36).empty() ? Line(d, 10) : Line(d, 36);
        c.minutes = int(Num(Line(d, 19)));
        c.graphics = Upper(Line(d, 20)) == "GR" ? "3" : "1";
    } else if (a.Has("local")) {
        // The caller at the console: the character of --record when there is one, else a sysop.
        c.alias = "Sysop";
        c.minutes = 60;
        if (auto r = a.Get("record"); r && fs::exists(dir / "PLAYER.DAT")) {
            auto recs = ReadPlayers(dir / "PLAYER.DAT");
            long n = Num(*r);
            if (n >= 0 && size_t(n) < recs.size()) c.alias = RecordName(recs[size_t(n)]);
        }
        SplitName(c.alias, c.first, c.last);
    } else {
        Die("info needs --door32 FILE, --doorsys FILE or --local");
    }
    if (auto n = a.Get("node")) c.node = int(Num(*n));
    if (c.alias.empty()) Die("the drop file names no caller");
    if (auto r = a.Get("record")) c.record = int(Num(*r));
    else c.record = FindOrAddCharacter(dir, c.alias);
    WriteInfo(dir, c);
    std::cerr << "hostgame: wrote " << (dir / ("INFO." + std::to_string(c.node))).string() << " for "
              << c.alias << " (record " << c.record << ")\n";
    // The door arguments and line wiring for this caller.
    Export("SPLOSHNER_ARGS", "/N" + std::to_string(c.node) + " /P" + fs::absolute(dir).string());
    if (!lineSetting.empty()) Export("DOOR_COM" + std::to_string(c.com) + "_LINE", lineSetting);
    if (c.fossil) Export("DOOR_DRIVER", "fossil");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: hostgame create DIR [--node N] [--record R] [--minutes M] [--com C]\n"
                     "       hostgame show PLAYERFILE RECORD\n"
                     "       hostgame set PLAYERFILE RECORD FIELD=VALUE...\n"
                     "       hostgame info DIR (--door32 FILE | --doorsys FILE | --local) [--node N]"
                     " [--record R] [--fossil]\n";
        return 2;
    }
    std::string cmd = argv[1];
    Args a = Parse(argc, argv, 2);
    try {
        if (cmd == "create") return Create(a);
        if (cmd == "show") return Show(a);
        if (cmd == "set") return Set(a);
        if (cmd == "info") return Info(a);
    } catch (const std::exception& e) {
        Die(e.what());
    }
    Die("unknown command " + cmd);
}
