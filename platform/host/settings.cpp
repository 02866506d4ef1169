// Platform settings: defaults, the settings file, the environment.
#include "platform/host/settings.h"

#include <unistd.h>
#include <algorithm>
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

// The value of the choice the text names (any case).
bool FindChoice(std::span<const SettingChoice> choices, const std::string& text, int& value) {
    const std::string l = Lower(text);
    for (const SettingChoice& c : choices)
        if (l == c.name) {
            value = c.value;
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

constexpr SettingChoice UartChoices[] = {{"none", int(UartKind::None)},
                                         {"8250", int(UartKind::U8250)},
                                         {"16450", int(UartKind::U16450)},
                                         {"16550", int(UartKind::U16550)},
                                         {"16550a", int(UartKind::U16550A)}};
constexpr SettingChoice DriverChoices[] = {{"none", int(Driver::None)},
                                           {"fossil", int(Driver::Fossil)},
                                           {"digiboard", int(Driver::Digiboard)}};
constexpr SettingChoice MultitaskerChoices[] = {{"none", int(Multitasker::None)},
                                                {"os2", int(Multitasker::Os2)},
                                                {"windows", int(Multitasker::Windows)},
                                                {"desqview", int(Multitasker::DesqView)}};
constexpr SettingChoice VideoChoices[] = {
    {"color", int(Adapter::Color)}, {"colour", int(Adapter::Color)}, {"mono", int(Adapter::Mono)}};
constexpr SettingChoice ScreenChoices[] = {{"auto", int(SysopScreen::Auto)},
                                           {"terminal", int(SysopScreen::Terminal)},
                                           {"headless", int(SysopScreen::Headless)}};

constexpr char YesOrNo[] = "yes or no";
constexpr char PortRates[] = "300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200";

// A driver port list ("0,1", 0-based) or mask ("0x000F").
bool StorePorts(Settings& s, size_t, const SettingValue& v) {
    std::string l = Lower(v.text);
    unsigned long n = 0;
    if (l.rfind("0x", 0) == 0) {
        if (!ParseHex(l, 0xFFFF, n)) return false;
        s.driverPorts = uint16_t(n);
        return true;
    }
    uint16_t mask = 0;
    size_t pos = 0;
    while (pos <= l.size()) {
        size_t comma = l.find(',', pos);
        std::string item =
            Trim(l.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (!ParseUnsigned(item, 10, 15, n)) return false;
        mask = uint16_t(mask | (1u << n));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    s.driverPorts = mask;
    return true;
}

bool StoreScreen(Settings& s, size_t, const SettingValue& v) {
    s.sysopScreenPath.clear();
    if (Lower(v.text).rfind("terminal:", 0) == 0 && v.text.size() > 9) {
        s.sysopScreen = SysopScreen::Terminal;
        s.sysopScreenPath = v.text.substr(9);
        return true;
    }
    int choice = 0;
    if (!FindChoice(ScreenChoices, v.text, choice)) return false;
    s.sysopScreen = SysopScreen(choice);
    return true;
}

// The keys, one row each; a family's capital letter stands for its members (settings.h). The
// environment overrides go in this order, a family's members one after another (com1.line ..
// com1.baud, then com2.line ...).
const SettingKey Keys[] = {
    {.key = "clock",
     .expected = "real, scaled:F, virtual or virtual@[YYYY-MM-DD ]HH:MM:SS",
     .byDefault = "real",
     .text = "the machine's clock: real (the host's, from its local time), scaled:F (real times "
             "F > 0), virtual (moves only when the program waits); scaled and virtual take "
             "@HH:MM:SS or @YYYY-MM-DD HH:MM:SS (1980 to 2099) to start at",
     .store = [](Settings& s, size_t,
                 const SettingValue& v) { return ParseClock(v.text, s.clock); }},
    {.key = "driver",
     .type = SettingType::Choice,
     .choices = DriverChoices,
     .expected = "none, fossil or digiboard",
     .byDefault = "none",
     .text = "the resident INT 14h driver",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.driver = Driver(v.n);
             return true;
         }},
    {.key = "driver.ports",
     .expected = "port numbers 0 to 15 or a mask 0xNNNN",
     .byDefault = "0x000F",
     .text = "the driver's ports, 0-based (0 = COM1): a list 0,1 or a mask 0xNNNN (bit n = port n)",
     .store = StorePorts},
    {.key = "driver.rxsize",
     .type = SettingType::Number,
     .min = 64,
     .max = 65535,
     .expected = "a buffer size 64 to 65535",
     .byDefault = "4096",
     .text = "the driver's receive buffer in bytes",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.driverRxSize = uint16_t(v.n);
             return true;
         }},
    {.key = "driver.txsize",
     .type = SettingType::Number,
     .min = 64,
     .max = 65535,
     .expected = "a buffer size 64 to 65535",
     .byDefault = "4096",
     .text = "the driver's transmit buffer in bytes",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.driverTxSize = uint16_t(v.n);
             return true;
         }},
    {.key = "multitasker",
     .type = SettingType::Choice,
     .choices = MultitaskerChoices,
     .expected = "none, os2, windows or desqview",
     .byDefault = "none",
     .text = "what DOS and the multiplex calls report the door runs under",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.multitasker = Multitasker(v.n);
             return true;
         }},
    {.key = "video",
     .type = SettingType::Choice,
     .choices = VideoChoices,
     .expected = "color or mono",
     .byDefault = "color",
     .text = "the display adapter (mono: B000h and equipment bits 11)",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.adapter = Adapter(v.n);
             return true;
         }},
    {.key = "sysop.screen",
     .expected = "auto, terminal, terminal:PATH or headless",
     .byDefault = "auto",
     .text = "where the local screen is drawn: auto on stdin/stdout when both are a terminal that "
             "is not the caller's line, else headless; terminal the same but failing when there "
             "is none; terminal:PATH on that terminal device. The controlling terminal is never "
             "opened behind redirected streams",
     .store = StoreScreen},
    {.key = "dos.share",
     .type = SettingType::YesNo,
     .expected = YesOrNo,
     .byDefault = "no",
     .text = "file sharing reported as loaded (INT 2Fh 1000h)",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.shareLoaded = v.yes;
             return true;
         }},
    {.key = "bios.ps2",
     .type = SettingType::YesNo,
     .expected = YesOrNo,
     .byDefault = "no",
     .text = "the PS/2 system configuration answers (INT 15h C0h)",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.ps2 = v.yes;
             return true;
         }},
    {.key = "log",
     .type = SettingType::Text,
     .text = "the platform log: every end of the program appends its end line there; {node} "
             "becomes the node number, a relative path is the program's directory's; empty = none",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.logPath = v.text;
             return true;
         }},
    // The sysop console and the session recordings.
    {.key = "console",
     .type = SettingType::YesNo,
     .expected = YesOrNo,
     .byDefault = "yes",
     .text = "offer the node's sysop screen and keys on a Unix socket for sploshner --console",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.console = v.yes;
             return true;
         }},
    {.key = "console.dir",
     .type = SettingType::HostPath,
     .expected = "an absolute host directory or nothing",
     .text = "where the sockets live, one node<N>.sock per node (created 0700 when missing); "
             "empty = $XDG_RUNTIME_DIR/sploshner, or /tmp/sploshner-<uid> without "
             "XDG_RUNTIME_DIR (the console looks in both). It must belong to the door's user",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.consoleDir = v.text;
             return true;
         }},
    {.key = "record.dir",
     .type = SettingType::HostPath,
     .expected = "an absolute host directory or nothing",
     .text = "record what each caller receives as an asciicast v2 file "
             "node<N>-YYYYMMDD-HHMMSS.cast in that directory; empty = off",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.recordDir = v.text;
             return true;
         }},
    {.key = "web.token_file",
     .type = SettingType::HostPath,
     .expected = "an absolute host path or nothing",
     .text = "sploshner --web takes its token from this file (one line of 32 to 128 characters "
             "A-Z a-z 0-9 _ -, the user's own, mode 0600); empty = a new token at each start",
     .store =
         [](Settings& s, size_t, const SettingValue& v) {
             s.webTokenFile = v.text;
             return true;
         }},
    {.key = "drive.X",
     .first = 'a',
     .last = 'z',
     .type = SettingType::HostPath,
     .expected = "an absolute host directory",
     .byDefault = nullptr,
     .text = "the host directory of drive letter X; empty = unmapped. Default: drive.c = /, the "
             "others unmapped. The directory must exist (checked at boot)",
     .store =
         [](Settings& s, size_t member, const SettingValue& v) {
             const char letter = char('A' + member);
             if (v.text.empty()) {
                 s.drives.erase(letter);
                 return true;
             }
             std::string dir = v.text;
             while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
             s.drives[letter] = dir;
             return true;
         }},
    {.key = "comN.line",
     .first = '1',
     .last = '8',
     .expected = "stdio, fd:N, fd:R:W, listen:HOST:PORT, connect:HOST:PORT, pty or tty:PATH",
     .text = "the caller's line on that port (line.h); empty = nothing attached. Kinds stdio, "
             "fd:N, fd:R:W, listen:HOST:PORT, connect:HOST:PORT, pty, tty:PATH; options telnet, "
             "raw, charset=auto|cp437|utf8 (utf8 = charset=utf8; default auto on TCP lines, "
             "cp437 on the others)",
     .store =
         [](Settings& s, size_t member, const SettingValue& v) {
             // The in-memory line belongs to the tests, which put it on the settings themselves: no
             // caller could ever reach it, so a sysop's setting may not name it.
             const LineKind* kind = FindLineKind(v.text.substr(0, v.text.find_first_of(":,")));
             if (kind && !kind->forms[0]) return false;
             s.com[member].line = v.text;
             return true;
         }},
    {.key = "comN.uart",
     .first = '1',
     .last = '8',
     .type = SettingType::Choice,
     .choices = UartChoices,
     .expected = "none, 8250, 16450, 16550 or 16550a",
     .byDefault = "16550a",
     .text = "the UART model",
     .store =
         [](Settings& s, size_t member, const SettingValue& v) {
             s.com[member].uart = UartKind(v.n);
             return true;
         }},
    {.key = "comN.base",
     .first = '1',
     .last = '8',
     .type = SettingType::Hex,
     .max = 0xFFF8,
     .expected = "a hex port address such as 3F8",
     .byDefault = "0",
     .text = "the port address in hex (3F8, 3F8h, 0x3F8, $3F8); 0 = the standard one of COM1..4",
     .store =
         [](Settings& s, size_t member, const SettingValue& v) {
             s.com[member].base = uint16_t(v.n);
             return true;
         }},
    {.key = "comN.irq",
     .first = '1',
     .last = '8',
     .type = SettingType::Decimal,
     .max = 15,
     .expected = "an IRQ 0 to 15",
     .byDefault = "0",
     .text = "the IRQ; 0 = the standard one of COM1..4",
     .store =
         [](Settings& s, size_t member, const SettingValue& v) {
             s.com[member].irq = uint8_t(v.n);
             return true;
         }},
    {.key = "comN.paced",
     .first = '1',
     .last = '8',
     .type = SettingType::YesNo,
     .expected = YesOrNo,
     .byDefault = "no",
     .text = "transmit at the programmed baud rate (no: at once); yes also lets a byte that finds "
             "the receiver full be lost, as on a wire. Received bytes come in at the programmed "
             "rate either way; with no they wait in the line instead",
     .store =
         [](Settings& s, size_t member, const SettingValue& v) {
             s.com[member].paced = v.yes;
             return true;
         }},
    {.key = "comN.baud",
     .first = '1',
     .last = '8',
     .type = SettingType::Decimal,
     .max = 115200,
     .expected = PortRates,
     .byDefault = "115200",
     .text = "the locked rate the BBS leaves the port at before the door starts (8N1, DTR up), "
             "on the UART and the resident drivers; 115200 is the usual lock of a node whose "
             "callers come over the network. A hand-over file that names a rate (INFO line 11) "
             "sets the port to that one instead",
     .store =
         [](Settings& s, size_t member, const SettingValue& v) {
             if (!IsPortRate(int32_t(v.n))) return false;
             s.com[member].baud = int32_t(v.n);
             return true;
         }},
};

// A family member's key: "comN.baud" and '2' give "com2.baud".
std::string MemberKey(const SettingKey& k, char member) {
    std::string key = k.key;
    for (char& c : key)
        if (std::isupper(static_cast<unsigned char>(c))) c = member;
    return key;
}

// Reads the value as the row's type says; false when it is none of that type.
bool ReadValue(const SettingKey& k, SettingValue& v) {
    switch (k.type) {
        case SettingType::YesNo: return ParseBool(v.text, v.yes);
        case SettingType::Choice: {
            int choice = 0;
            if (!FindChoice(k.choices, v.text, choice)) return false;
            v.n = static_cast<unsigned long>(choice);
            return true;
        }
        case SettingType::Decimal: return ParseUnsigned(v.text, 10, k.max, v.n) && v.n >= k.min;
        case SettingType::Number: return ParseNumber(v.text, k.max, v.n) && v.n >= k.min;
        case SettingType::Hex: return ParseHex(v.text, k.max, v.n) && v.n >= k.min;
        case SettingType::HostPath: return v.text.empty() || v.text[0] == '/';
        case SettingType::Text:
        case SettingType::Special: return true;
    }
    return false;
}

// Every key the settings know, for the environment overrides: the rows in order, the rows of one
// family member by member.
std::vector<std::string> AllKeys() {
    std::vector<std::string> keys;
    const std::span<const SettingKey> rows = Keys;
    for (size_t i = 0; i < rows.size();) {
        size_t end = i + 1;
        while (end < rows.size() && rows[i].first != 0 && rows[end].first == rows[i].first &&
               rows[end].last == rows[i].last)
            ++end;
        for (char m = rows[i].first; m <= rows[i].last; ++m)
            for (size_t k = i; k < end; ++k)
                keys.push_back(rows[k].first ? MemberKey(rows[k], m) : rows[k].key);
        i = end;
    }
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

std::span<const SettingKey> SettingKeys() { return Keys; }

std::string SettingKeyList(std::string_view indent, size_t width) {
    std::vector<std::string> words;
    std::string families;
    const std::span<const SettingKey> rows = Keys;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SettingKey& k = rows[i];
        words.push_back(k.key + std::string(i + 1 < rows.size() ? "," : ""));
        if (!k.first) continue;
        // A family's letter stands for its members; each letter is said once.
        const std::string_view key = k.key;
        const char letter = *std::find_if(key.begin(), key.end(), [](char c) {
            return std::isupper(static_cast<unsigned char>(c));
        });
        if (families.find(std::string(1, letter) + ":") != std::string::npos) continue;
        auto shown = [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); };
        families += std::string(families.empty() ? "(" : ", ") + letter + ": " + shown(k.first) +
                    " to " + shown(k.last);
    }
    if (!families.empty()) words.push_back(families + ")");

    std::string out, line(indent);
    for (const std::string& w : words) {
        if (line.size() > indent.size() && line.size() + 1 + w.size() > width) {
            out += line + "\n";
            line = indent;
        }
        if (line.size() > indent.size()) line += ' ';
        line += w;
    }
    return out + line + "\n";
}

const SettingKey* FindSettingKey(std::string_view key, size_t& member) {
    for (const SettingKey& k : Keys) {
        const std::string_view name = k.key;
        if (key.size() != name.size()) continue;
        size_t at = name.size();
        if (k.first != 0)
            for (at = 0; at < name.size(); ++at)
                if (std::isupper(static_cast<unsigned char>(name[at]))) break;
        if (key.substr(0, at) != name.substr(0, at)) continue;
        if (at == name.size()) {
            member = 0;
            return &k;
        }
        if (key[at] < k.first || key[at] > k.last || key.substr(at + 1) != name.substr(at + 1))
            continue;
        member = size_t(key[at] - k.first);
        return &k;
    }
    return nullptr;
}

bool ApplySetting(Settings& s, const std::string& rawKey, const std::string& rawValue,
                  std::string& error) {
    const std::string key = Lower(Trim(rawKey));
    SettingValue value;
    value.text = Trim(rawValue);
    size_t member = 0;
    const SettingKey* k = FindSettingKey(key, member);
    if (!k) {
        error = "unknown setting \"" + Shown(Trim(rawKey)) + "\"";
        return false;
    }
    if (!ReadValue(*k, value) || !k->store(s, member, value))
        return Bad(error, key, value.text, k->expected);
    return true;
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
