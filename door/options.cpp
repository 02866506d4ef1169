#include "door/options.h"

#include <string>

#include "comm/device_kinds.h"
#include "door/session.h"
#include "door/watchdog.h"
#include "platform/dos/dos.h"
#include "platform/runtime/console.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "support/helpers.h"
#include "support/multitasker.h"

namespace door {

namespace {

// Where a value comes from decides how its numbers are read and whether an empty value counts.
enum class Source { CommandLine, ConfigFile };

// How each setting takes its value.
enum class Kind {
    Number,
    ByteNumber,
    DeviceNumber,
    MaxTimeNumber,
    Directory,
    Text,
    Switch,
    Name,
    LogName,
    ConfigName
};

struct Setting {
    char letter;               // command-line option letter; 0 for none
    std::string_view keyword;  // configuration keyword; empty for none
    Kind kind;
};

constexpr Setting Settings[] = {
    {'B', "LOCKEDBAUD", Kind::Number},
    {'C', "COMPORT", Kind::ByteNumber},
    {'D', "DEVICE", Kind::DeviceNumber},
    {'F', "DFLPATH", Kind::Directory},
    {'G', "", Kind::ConfigName},
    {'H', "HOSTCFG", Kind::Text},
    {'I', "IRQNUM", Kind::ByteNumber},
    {'J', "ROUTECFG", Kind::Directory},
    {'K', "KEYTIME", Kind::Number},
    {'L', "LOG", Kind::LogName},
    {'M', "MAX", Kind::Switch},
    {'N', "NODE", Kind::ByteNumber},
    {'O', "KIBBSCFG", Kind::Directory},
    {'P', "DROPFILEPATH", Kind::Directory},
    {'Q', "STATOFF", Kind::Switch},
    {'R', "RIP", Kind::Switch},
    {'S', "SYSOPNAME", Kind::Name},
    {'T', "BBSTYPE", Kind::Text},
    {'W', "MAXTIMEON", Kind::MaxTimeNumber},
    {'X', "BBSNAME", Kind::Text},
    {'Z', "ZIPPATH", Kind::Directory},
};

int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    return v < low ? low : (v > high ? high : v);
}

const Setting* SettingOf(char letter) {
    for (const Setting& s : Settings)
        if (s.letter == letter) return &s;
    return nullptr;
}

// ---- Notes for the sysop ----
// An argument or a configuration line that is not taken as written keeps the meaning the rules
// give it, and the sysop is told in one line: where, and what it was taken as.

void Tell(std::string_view where, std::string_view what) {
    std::string line(where);
    line += ": ";
    line += what;
    rt::NoteForSysop(line);
}

// A DOS name as the sysop knows the file: its host path where the name maps to one.
std::string HostName(std::string_view dosName) {
    std::string host;
    return dos::HostPath(dosName, host) == 0 ? host : std::string(dosName);
}

// What a number setting stores for the number read: a byte, or the value held to its range.
int32_t Stored(Kind k, int32_t n) {
    switch (k) {
        case Kind::ByteNumber: return uint8_t(n);
        case Kind::DeviceNumber: return Clamp(n, comm::FirstDeviceKind(), comm::LastDeviceKind());
        case Kind::MaxTimeNumber: return Clamp(n, 1, 1440);
        default: return n;
    }
}

std::string RangeOf(Kind k) {
    switch (k) {
        case Kind::ByteNumber: return "0 to 255";
        case Kind::DeviceNumber:
            return std::to_string(comm::FirstDeviceKind()) + " to " +
                   std::to_string(comm::LastDeviceKind());
        default: return "1 to 1440";
    }
}

void TellNumberTaken(std::string_view where, const Setting& s, bool malformed, int32_t read,
                     int32_t stored) {
    std::string what = malformed ? std::string("not a number")
                                 : std::to_string(read) + " is outside " + RangeOf(s.kind);
    what += "; taken as ";
    if (s.letter == 'N') what += "node ";
    what += std::to_string(stored);
    if (s.letter == 'N' && stored == 0) what += " (a local session)";
    Tell(where, what);
}

// Whether the text starts with a number as TextToInt reads one (blanks, a sign, "$" for hex).
bool StartsWithNumber(std::string_view text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    if (text[i] == '+' || text[i] == '-') ++i;
    if (i < text.size() && text[i] == '$')
        return i + 1 < text.size() && support::HexDigitValue(text[i + 1]) != 255;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// The failure log is appended to only when the session fails, at its end: whether that can
// work is found out at the start. 0, or the DOS error of opening (or creating) it for writing.
// A log that did not exist is left there empty: deleting it again could take a line another
// node appended in between. (Between the open and the create another node may make the file
// too; the create then empties it, the same window the failure exit's own append has.)
uint16_t LogWriteError(std::string_view name) {
    dos::Handle h = 0;
    uint16_t e = dos::Open(name, dos::AccessWrite, h);
    if (e == dos::ErrFileNotFound) e = dos::Create(name, 0, h);
    if (e == 0) dos::Close(h);
    return e;
}

rt::String ProgramDirWithBackslash() { return support::AddBackslash(support::ProgramDirectory()); }

// A value that names a host file or directory keeps its spelling: on the host, err.log and
// ERR.LOG are two files. A name in DOS form (a drive letter, a backslash) is upper-cased as DOS
// has it.
bool KeepsSpelling(Kind k, std::string_view value) {
    const bool dosForm =
        (value.size() >= 2 && value[1] == ':') || value.find('\\') != std::string_view::npos;
    return !dosForm && (k == Kind::Directory || k == Kind::LogName || k == Kind::ConfigName);
}

bool IsDirectory(std::string_view name) {
    uint8_t attr = 0;
    return !name.empty() && dos::GetAttr(name, attr) == 0 && (attr & dos::AttrDirectory) != 0;
}

// A host directory as deep as the host allows, in a form the door's DOS-sized names hold.
rt::String DirectoryValue(std::string_view value) {
    return support::AddBackslash(dos::ShortName(value));
}

bool EndsInSeparator(std::string_view s) {
    return !s.empty() && (s.back() == '/' || s.back() == '\\' || s.back() == ':');
}

// /L: an existing directory gets NODE<n>.LOG inside it, a host file name is taken whole (8.3 is
// for DOS names), and the rest is completed as DOS completes it.
rt::ShortString<79> LogFileValue(std::string_view value, std::string_view nodeName) {
    std::string given = dos::ShortName(value);
    if (IsDirectory(given) && !EndsInSeparator(given)) given += given[0] == '/' ? '/' : '\\';
    if (!value.empty() && value[0] == '/' && !EndsInSeparator(given))
        return rt::ShortString<79>(given);
    return CompleteFileName(given, ProgramDirWithBackslash(), nodeName, ".LOG");
}

rt::String NodeName() {
    rt::String s = "NODE";
    s += support::IntToText(session.nodeNumber).view();
    return s;
}

// A number as the source reads it; malformed when it is no number (the 0 then stands). false:
// the file gave an empty value (setting unchanged).
bool ReadNumber(Source src, std::string_view value, int32_t& out, bool& malformed) {
    if (src == Source::ConfigFile) {
        if (value.empty()) return false;
        out = support::TextToInt(value);
        malformed = !StartsWithNumber(value);
        return true;
    }
    uint16_t errorPos = 0;
    out = support::TextToIntStrict(value, errorPos);
    malformed = errorPos != 0;
    if (errorPos != 0) {
        std::string msg = "Invalid parameter! ";
        msg += value;
        msg += " Code = ";
        msg += support::IntToText(errorPos).view();
        // Before the session is open this is ignored and the 0 of the failed conversion stands.
        FatalExit(msg, FailSession);
    }
    return true;
}

// where: the argument or the file's line, for a note when the value is not taken as written;
// empty for none.
void Apply(const Setting& s, Source src, std::string_view value, std::string_view where) {
    int32_t n = 0;
    switch (s.kind) {
        case Kind::Number:
        case Kind::ByteNumber:
        case Kind::DeviceNumber:
        case Kind::MaxTimeNumber: {
            bool malformed = false;
            if (!ReadNumber(src, value, n, malformed)) return;
            const int32_t stored = Stored(s.kind, n);
            if (!where.empty() && (malformed || stored != n))
                TellNumberTaken(where, s, malformed, n, stored);
            n = stored;
            break;
        }
        default: break;
    }
    switch (s.letter) {
        case 'B': session.lockedBaud = n; break;
        case 'C': session.comPort = uint8_t(n); break;
        case 'D': session.deviceKind = uint8_t(n); break;
        case 'F':
            session.dflFile = DirectoryValue(value);
            session.dflFile += "DIDUDI.DFL";
            break;
        case 'G': ReadConfigFile(value); break;
        case 'H': session.hostCfgPath = value; break;
        case 'I': session.irqNumber = uint8_t(n); break;
        case 'J':
            session.routeCfgFile = DirectoryValue(value);
            session.routeCfgFile += "ROUTE.CFG";
            break;
        case 'K': session.keyTimeout = n; break;
        case 'L': session.logFile = LogFileValue(value, NodeName().view()); break;
        case 'M': session.emulation = Max; break;
        case 'N': session.nodeNumber = uint8_t(n); break;
        case 'O':
            session.kibbsCfgFile = DirectoryValue(value);
            session.kibbsCfgFile += "KIBBS.CFG";
            break;
        case 'P': session.dropFilePath = DirectoryValue(value); break;
        case 'Q': session.statusLineEnabled = false; break;
        case 'R': session.emulation = Rip; break;
        case 'S': SetNamesFromText(value, src == Source::CommandLine ? '_' : ' ', 'S'); break;
        case 'T': SetBbsType(value); break;
        case 'W': session.maxTimeOn = n; break;
        case 'X': session.bbsName = value; break;
        case 'Z':
            session.zipPath = DirectoryValue(value);
            session.internalZip = false;
            break;
        default: break;
    }
}

// Splits a name into directory (through the last separator), name and extension (from the
// last dot of what is left, the dot included).
void SplitName(std::string_view full, std::string_view& dir, std::string_view& name,
               std::string_view& ext) {
    const size_t sep = full.find_last_of("\\/:");
    const size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
    dir = full.substr(0, nameStart);
    std::string_view rest = full.substr(nameStart);
    const size_t dot = rest.find_last_of('.');
    if (dot == std::string_view::npos) {
        name = rest;
        ext = {};
    } else {
        name = rest.substr(0, dot);
        ext = rest.substr(dot);
    }
}

}  // namespace

rt::ShortString<79> CompleteFileName(std::string_view given, std::string_view defaultDir,
                                     std::string_view defaultName, std::string_view defaultExt) {
    std::string_view dir, name, ext;
    SplitName(given, dir, name, ext);
    if (dir.empty()) dir = defaultDir;
    if (name.empty()) name = defaultName;
    if (ext.empty()) ext = defaultExt;
    std::string result(dir.substr(0, 67));
    result += name.substr(0, 8);
    result += ext.substr(0, 4);
    return rt::ShortString<79>(result);
}

void SetNamesFromText(std::string_view text, char delimiter, char who) {
    std::string first, last;
    const size_t at = text.find(delimiter);
    if (at == std::string_view::npos) {
        first = text;
    } else {
        first = text.substr(0, at);
        for (char c : text.substr(at + 1))
            if (c != delimiter) last += c;
    }
    first = support::UpperCase(first).str();
    last = support::UpperCase(last).str();
    if (who == 'S' || who == 's') {
        SetSysopFirstName(first);
        SetSysopLastName(last);
    } else if (who == 'U' || who == 'u') {
        SetUserFirstName(first);
        SetUserLastName(last);
    }
}

void ApplyCommandOption(char letter, std::string_view value) {
    if (const Setting* s = SettingOf(letter)) Apply(*s, Source::CommandLine, value, {});
}

namespace {

bool ApplyLine(std::string_view line, std::string_view where) {
    const rt::String upper = support::UpperCase(line);
    for (const Setting& s : Settings) {
        if (s.keyword.empty()) continue;
        const size_t k = s.keyword.size();
        if (upper.view().substr(0, k) != s.keyword) continue;
        // 'MAXTIMEON 60' must not be taken for MAX: the keyword ends at a blank or the line end.
        if (upper.size() > k && upper[k] != ' ') continue;
        const std::string_view given = line.size() > k ? line.substr(k + 1) : std::string_view{};
        const std::string_view shouted =
            upper.size() > k ? upper.view().substr(k + 1) : std::string_view{};
        const std::string_view value = KeepsSpelling(s.kind, given) ? given : shouted;
        Apply(s, Source::ConfigFile, value, where);
        return true;
    }
    return false;
}

}  // namespace

bool ApplyConfigLine(std::string_view line) { return ApplyLine(line, {}); }

int NodeFromArguments(int argc, const char* const* argv) {
    int node = DoorSession{}.nodeNumber;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 3 || (arg[0] != '/' && arg[0] != '-') || (arg[1] != 'N' && arg[1] != 'n'))
            continue;
        uint16_t errorPos = 0;
        // As the option reads it: a byte, and the 0 of a failed conversion.
        const int32_t n = support::TextToIntStrict(arg.substr(2), errorPos);
        node = errorPos != 0 ? 0 : uint8_t(n);
    }
    return node;
}

void ParseCommandLine() {
    for (int i = 1; i <= ParamCount(); ++i) {
        const std::string_view raw = ParamText(i);
        const rt::String arg = support::UpperCase(ParamStr(i));
        if (arg == "INSTALL" || arg == "/INSTALL") RunInstallSwitch();
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) {
            Tell(raw.empty() ? "\"\"" : raw,
                 "not a door option (a slash or a minus, a letter, its value); ignored");
            continue;
        }
        const Setting* s = SettingOf(arg[1]);
        if (!s) {
            Tell(raw, "no such door option; ignored");
            continue;
        }
        const std::string_view value =
            KeepsSpelling(s->kind, raw.substr(2)) ? raw.substr(2) : arg.view().substr(2);
        // An option without a value does nothing, switches included (a lone /Q).
        if (value.empty()) {
            Tell(raw, s->kind == Kind::Switch
                          ? std::string("a switch needs a character after its letter (") + raw[0] +
                                s->letter + "1); ignored"
                          : std::string("no value after the letter; ignored"));
            continue;
        }
        Apply(*s, Source::CommandLine, value, raw);
    }
    rt::SetEndNode(session.nodeNumber);
}

void ReadConfigFile(std::string_view fileName) {
    const rt::ShortString<79> given(fileName);
    session.configFile = CompleteFileName(given, ProgramDirWithBackslash(), NodeName(), ".CFG");
    const rt::ShortString<79> name = session.configFile;
    const std::string shown = HostName(name);
    if (!support::FileExists(name)) {
        std::string msg = "Configuration file, ";
        msg += name.view();
        msg += ", is missing!";
        FatalExit(msg, FailSession);
        Tell("the configuration file " + shown, "missing; nothing is read from it");
    }
    const int32_t lines = support::CountLines(name);
    for (int32_t i = 1; i <= lines; ++i) {
        rt::String line = support::ReadLineN(i, name);
        line.truncate(80);
        if (!line.empty() && line[0] == ';') continue;
        const std::string where = shown + " line " + std::to_string(i);
        if (!ApplyLine(line, where) &&
            line.view().find_first_not_of(" \t\x1a") != std::string_view::npos)
            Tell(where, "\"" + line.str() + "\" starts with no keyword; ignored");
    }
    rt::SetEndNode(session.nodeNumber);
}

void CheckFailureLog() {
    if (session.logFile.empty()) return;
    const uint16_t e = LogWriteError(session.logFile);
    if (e == 0) return;
    const std::string what = std::string("cannot be written (") + rt::ErrorMeaning(e) +
                             "); the door goes on without one";
    Tell("the failure log " + HostName(session.logFile), what);
    session.logFile.clear();
}

void DoorSetupUtility() {
    rt::WriteLn();
    rt::WriteLn("The door setup utility is not available in this program.");
    rt::WriteLn();
    // The program ends next and the screen from before the start comes back: leave the sysop
    // time to read the notice.
    support::DelayMs(3000);
}

void RunInstallSwitch() {
    SetSessionOpen(false);
    if (!session.installHook) session.installHook = DoorSetupUtility;
    support::CallIfSet(session.installHook);
    rt::SetEndCause("setup ended");
    rt::Halt(0);
}

}  // namespace door
