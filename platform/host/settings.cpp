// Platform settings: defaults, the settings file, the environment.
#include "platform/host/settings.h"

#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/host/line_kinds.h"

namespace host {
namespace {

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ParseBool(const std::string& v, bool& out) {
    std::string l = Lower(v);
    if (l == "yes" || l == "true" || l == "on" || l == "1") {
        out = true;
        return true;
    }
    if (l == "no" || l == "false" || l == "off" || l == "0") {
        out = false;
        return true;
    }
    return false;
}

// Whole-text unsigned number in the given base, at most max.
bool ParseUnsigned(const std::string& v, int base, unsigned long max, unsigned long& out) {
    if (v.empty()) return false;
    for (char c : v)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c))
                         : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    errno = 0;
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || n > max) return false;
    out = n;
    return true;
}

// Port addresses are hex as sysops write them: 3F8, 3F8h, 0x3F8 or $3F8.
bool ParseHex(std::string v, unsigned long max, unsigned long& out) {
    std::string l = Lower(v);
    if (l.rfind("0x", 0) == 0)
        l = l.substr(2);
    else if (!l.empty() && l[0] == '$')
        l = l.substr(1);
    else if (!l.empty() && l.back() == 'h')
        l.pop_back();
    return ParseUnsigned(l, 16, max, out);
}

// Decimal, or hex with 0x / $ / h.
bool ParseNumber(const std::string& v, unsigned long max, unsigned long& out) {
    std::string l = Lower(v);
    if (l.rfind("0x", 0) == 0 || (!l.empty() && (l[0] == '$' || l.back() == 'h')))
        return ParseHex(l, max, out);
    return ParseUnsigned(l, 10, max, out);
}

bool ParseTimeOfDay(const std::string& t, int64_t& ns) {
    int h = 0, m = 0, s = 0;
    char c1 = 0, c2 = 0, extra = 0;
    if (std::sscanf(t.c_str(), "%2d%c%2d%c%2d%c", &h, &c1, &m, &c2, &s, &extra) != 5) return false;
    if (c1 != ':' || c2 != ':' || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    ns = (int64_t(h) * 3600 + m * 60 + s) * 1000000000LL;
    return true;
}

bool ParseDate(const std::string& t, int32_t& days) {
    int y = 0, mo = 0, d = 0;
    char c1 = 0, c2 = 0, extra = 0;
    if (std::sscanf(t.c_str(), "%4d%c%2d%c%2d%c", &y, &c1, &mo, &c2, &d, &extra) != 5) return false;
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (c1 != '-' || c2 != '-' || y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 ||
        d > mdays[mo - 1])
        return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return false;
    using namespace std::chrono;
    const sys_days date{year{y} / month{unsigned(mo)} / day{unsigned(d)}};
    days = int32_t((date - sys_days{year{1980} / January / 1}).count());
    return true;
}

// real | scaled:F | virtual, each optionally followed by @HH:MM:SS or @YYYY-MM-DD HH:MM:SS.
bool ParseClock(const std::string& v, ClockSetting& c) {
    std::string l = Lower(Trim(v));
    std::string start;
    size_t at = l.find('@');
    if (at != std::string::npos) {
        start = Trim(l.substr(at + 1));
        l = Trim(l.substr(0, at));
    }
    ClockSetting out;
    if (l == "real") {
        out.mode = ClockMode::Real;
    } else if (l == "virtual") {
        out.mode = ClockMode::Virtual;
    } else if (l.rfind("scaled:", 0) == 0) {
        out.mode = ClockMode::Scaled;
        std::string f = l.substr(7);
        char* end = nullptr;
        errno = 0;
        double scale = std::strtod(f.c_str(), &end);
        if (f.empty() || *end != '\0' || errno != 0 || !(scale > 0) || scale > 1e6) return false;
        out.scale = scale;
    } else {
        return false;
    }
    if (at != std::string::npos) {
        if (out.mode == ClockMode::Real) return false;  // the real clock always starts now
        size_t sp = start.find(' ');
        if (sp != std::string::npos) {
            if (!ParseDate(start.substr(0, sp), out.startDaysSince1980)) return false;
            start = Trim(start.substr(sp + 1));
        }
        if (!ParseTimeOfDay(start, out.startNsOfDay)) return false;
    }
    c = out;
    return true;
}

template <typename E>
bool ParseChoice(const std::string& v, std::initializer_list<std::pair<const char*, E>> choices,
                 E& out) {
    std::string l = Lower(v);
    for (auto& [name, value] : choices)
        if (l == name) {
            out = value;
            return true;
        }
    return false;
}

// A value or line as a message shows it: a long one is cut, so a stray megabyte in the
// environment gives a message, not a megabyte.
constexpr size_t ShownLimit = 60;
std::string Shown(const std::string& text) {
    return text.size() <= ShownLimit ? text : text.substr(0, ShownLimit) + "...";
}

bool Bad(std::string& error, const std::string& key, const std::string& value,
         const char* expected) {
    error = "bad value \"" + Shown(value) + "\" for " + key + " (expected " + expected + ")";
    return false;
}

// Every key the settings know, for the environment overrides.
std::vector<std::string> AllKeys() {
    std::vector<std::string> keys = {
        "clock",         "driver",      "driver.ports", "driver.rxsize",
        "driver.txsize", "multitasker", "video",        "sysop.screen",
        "dos.share",     "bios.ps2",    "log"};
    for (const char* k : {"console", "console.dir", "record.dir", "web.token_file"}) keys.push_back(k);
    for (char d = 'a'; d <= 'z'; ++d) keys.push_back(std::string("drive.") + d);
    for (int n = 1; n <= 8; ++n)
        for (const char* f : {"line", "uart", "base", "irq", "paced", "baud"})
            keys.push_back("com" + std::to_string(n) + "." + f);
    return keys;
}

std::string EnvName(const std::string& key) {
    std::string e = "DOOR_";
    for (char c : key) e += c == '.' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    return e;
}

std::string DirOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool IsPortRate(int32_t baud) {
    for (int32_t r : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        if (baud == r) return true;
    return false;
}

Settings& CurrentSettings() {
    static Settings s = [] {
        Settings d;
        d.drives['C'] = "/";
        return d;
    }();
    return s;
}

bool ApplySetting(Settings& s, const std::string& rawKey, const std::string& rawValue,
                  std::string& error) {
    const std::string key = Lower(Trim(rawKey));
    const std::string value = Trim(rawValue);
    unsigned long n = 0;

    if (key == "clock") {
        if (!ParseClock(value, s.clock))
            return Bad(error, key, value,
                       "real, scaled:F, virtual or virtual@[YYYY-MM-DD ]HH:MM:SS");
        return true;
    }
    if (key.size() == 7 && key.rfind("drive.", 0) == 0 && key[6] >= 'a' && key[6] <= 'z') {
        char letter = char(std::toupper(static_cast<unsigned char>(key[6])));
        if (value.empty()) {
            s.drives.erase(letter);
            return true;
        }
        if (value[0] != '/') return Bad(error, key, value, "an absolute host directory");
        std::string dir = value;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        s.drives[letter] = dir;
        return true;
    }
    if (key.size() > 5 && key.rfind("com", 0) == 0 && key[3] >= '1' && key[3] <= '8' &&
        key[4] == '.') {
        ComSetting& c = s.com[size_t(key[3] - '1')];
        std::string field = key.substr(5);
        if (field == "line") {
            // The in-memory line belongs to the tests, which put it on the settings themselves:
            // no caller could ever reach it, so a sysop's setting may not name it.
            const LineKind* kind = FindLineKind(value.substr(0, value.find_first_of(":,")));
            if (kind && !kind->forms[0])
                return Bad(error, key, value, LineKindForms(", ", " or ").c_str());
            c.line = value;
            return true;
        }
        if (field == "uart") {
            if (!ParseChoice<UartKind>(value,
                                       {{"none", UartKind::None},
                                        {"8250", UartKind::U8250},
                                        {"16450", UartKind::U16450},
                                        {"16550", UartKind::U16550},
                                        {"16550a", UartKind::U16550A}},
                                       c.uart))
                return Bad(error, key, value, "none, 8250, 16450, 16550 or 16550a");
            return true;
        }
        if (field == "base") {
            if (!ParseHex(value, 0xFFF8, n))
                return Bad(error, key, value, "a hex port address such as 3F8");
            c.base = uint16_t(n);
            return true;
        }
        if (field == "irq") {
            if (!ParseUnsigned(value, 10, 15, n)) return Bad(error, key, value, "an IRQ 0 to 15");
            c.irq = uint8_t(n);
            return true;
        }
        if (field == "paced") {
            if (!ParseBool(value, c.paced)) return Bad(error, key, value, "yes or no");
            return true;
        }
        if (field == "baud") {
            if (!ParseUnsigned(value, 10, 115200, n) || !IsPortRate(int32_t(n)))
                return Bad(error, key, value,
                           "300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200");
            c.baud = int32_t(n);
            return true;
        }
    }
    if (key == "driver") {
        if (!ParseChoice<Driver>(value,
                                 {{"none", Driver::None},
                                  {"fossil", Driver::Fossil},
                                  {"digiboard", Driver::Digiboard}},
                                 s.driver))
            return Bad(error, key, value, "none, fossil or digiboard");
        return true;
    }
    if (key == "driver.ports") {
        // A list of 0-based driver port numbers ("0,1"), or a mask ("0x000F").
        std::string l = Lower(value);
        if (l.rfind("0x", 0) == 0) {
            if (!ParseHex(l, 0xFFFF, n))
                return Bad(error, key, value, "port numbers 0 to 15 or a mask 0xNNNN");
            s.driverPorts = uint16_t(n);
            return true;
        }
        uint16_t mask = 0;
        size_t pos = 0;
        while (pos <= l.size()) {
            size_t comma = l.find(',', pos);
            std::string item =
                Trim(l.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
            if (!ParseUnsigned(item, 10, 15, n))
                return Bad(error, key, value, "port numbers 0 to 15 or a mask 0xNNNN");
            mask = uint16_t(mask | (1u << n));
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        s.driverPorts = mask;
        return true;
    }
    if (key == "driver.rxsize" || key == "driver.txsize") {
        if (!ParseNumber(value, 65535, n) || n < 64)
            return Bad(error, key, value, "a buffer size 64 to 65535");
        (key == "driver.rxsize" ? s.driverRxSize : s.driverTxSize) = uint16_t(n);
        return true;
    }
    if (key == "multitasker") {
        if (!ParseChoice<Multitasker>(value,
                                      {{"none", Multitasker::None},
                                       {"os2", Multitasker::Os2},
                                       {"windows", Multitasker::Windows},
                                       {"desqview", Multitasker::DesqView}},
                                      s.multitasker))
            return Bad(error, key, value, "none, os2, windows or desqview");
        return true;
    }
    if (key == "video") {
        if (!ParseChoice<Adapter>(
                value,
                {{"color", Adapter::Color}, {"colour", Adapter::Color}, {"mono", Adapter::Mono}},
                s.adapter))
            return Bad(error, key, value, "color or mono");
        return true;
    }
    if (key == "sysop.screen") {
        s.sysopScreenPath.clear();
        if (Lower(value).rfind("terminal:", 0) == 0 && value.size() > 9) {
            s.sysopScreen = SysopScreen::Terminal;
            s.sysopScreenPath = value.substr(9);
            return true;
        }
        if (!ParseChoice<SysopScreen>(value,
                                      {{"auto", SysopScreen::Auto},
                                       {"terminal", SysopScreen::Terminal},
                                       {"headless", SysopScreen::Headless}},
                                      s.sysopScreen))
            return Bad(error, key, value, "auto, terminal, terminal:PATH or headless");
        return true;
    }
    // The sysop console and the session recordings.
    if (key == "console") {
        if (!ParseBool(value, s.console)) return Bad(error, key, value, "yes or no");
        return true;
    }
    if (key == "console.dir" || key == "record.dir") {
        if (!value.empty() && value[0] != '/')
            return Bad(error, key, value, "an absolute host directory or nothing");
        (key == "console.dir" ? s.consoleDir : s.recordDir) = value;
        return true;
    }
    if (key == "web.token_file") {
        if (!value.empty() && value[0] != '/')
            return Bad(error, key, value, "an absolute host path or nothing");
        s.webTokenFile = value;
        return true;
    }
    if (key == "dos.share") {
        if (!ParseBool(value, s.shareLoaded)) return Bad(error, key, value, "yes or no");
        return true;
    }
    if (key == "bios.ps2") {
        if (!ParseBool(value, s.ps2)) return Bad(error, key, value, "yes or no");
        return true;
    }
    if (key == "log") {
        s.logPath = value;
        return true;
    }
    error = "unknown setting \"" + Shown(Trim(rawKey)) + "\"";
    return false;
}

bool LoadSettingsFile(Settings& s, const std::string& fileName, bool mustExist,
                      std::string& error) {
    std::ifstream in(fileName);
    if (!in) {
        if (!mustExist) return true;
        error = fileName + ": cannot be read";
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            error = fileName + ":" + std::to_string(lineNo) +
                    ": expected \"key = value\", found \"" + Shown(t) + "\"";
            return false;
        }
        std::string key = Trim(t.substr(0, eq));
        std::string value = t.substr(eq + 1);
        // A comment may follow the value when set off by a blank.
        for (const char* mark : {" #", " ;", "\t#", "\t;"}) {
            size_t c = value.find(mark);
            if (c != std::string::npos) value = value.substr(0, c);
        }
        std::string why;
        if (!ApplySetting(s, key, value, why)) {
            error = fileName + ":" + std::to_string(lineNo) + ": " + Shown(key) + ": " + why;
            return false;
        }
    }
    return true;
}

// argv[0] as an absolute host path: resolved when it names the file, else the running image.
std::string ResolveProgramPath(const std::string& argv0) {
    char buf[PATH_MAX];
    if (argv0.find('/') != std::string::npos) {
        if (realpath(argv0.c_str(), buf)) return buf;
        if (argv0[0] == '/') return argv0;
        if (getcwd(buf, sizeof buf)) return std::string(buf) + "/" + argv0;
        return argv0;
    }
    // A bare name was found through PATH: the running image tells where.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, size_t(n));
    return argv0;
}

bool LoadSettings(const std::string& programPath, std::string& error) {
    Settings s;
    s.drives['C'] = "/";
    s.programPath = ResolveProgramPath(programPath);

    const char* named = std::getenv("DOOR_SETTINGS");
    bool ok = named && *named
                  ? LoadSettingsFile(s, named, true, error)
                  : LoadSettingsFile(s, DirOf(s.programPath) + "/door.ini", false, error);
    if (!ok) return false;

    for (const std::string& key : AllKeys()) {
        std::string env = EnvName(key);
        const char* v = std::getenv(env.c_str());
        if (!v) continue;
        std::string why;
        if (!ApplySetting(s, key, v, why)) {
            error = "environment " + env + ": " + key + ": " + why;
            return false;
        }
    }
    CurrentSettings() = s;
    return true;
}

}  // namespace host
