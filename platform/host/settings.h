// The platform's settings: how the emulated PC is built and wired to the host.
//
// Read once at start: defaults, then the settings file, then environment overrides. The
// settings file is "door.ini" beside the program (or the file named by DOOR_SETTINGS, which must
// then exist); each line is "key = value", "#" or ";" starts a comment (at the start of a line,
// or after a blank behind the value). Every key can be overridden by the environment variable
// DOOR_<KEY> with the key upper-cased and dots turned into underscores (com1.line ->
// DOOR_COM1_LINE). A bad line or value stops the start with a message naming the file, the line
// and the key. Keys are case-insensitive; yes/no values also take true/false, on/off, 1/0.
//
// Every key, its values, its default and what it sets is one row of the key table
// (SettingKeys(), in settings.cpp): ApplySetting finds the row and reads the value by its type and
// range, a bad value's message says what the row expects, and the environment overrides are the
// rows' keys. docs/sysop.md's table (section 4) names every row; a test holds the two together.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace host {

// clock = ...: the machine's clock (platform/machine/clock.h) is started with this at boot.
enum class ClockMode { Real, Scaled, Virtual };
struct ClockSetting {
    ClockMode mode = ClockMode::Real;
    double scale = 1.0;         // Scaled: machine seconds per host second
    int64_t startNsOfDay = -1;  // Virtual/Scaled: time of day at boot; -1 = the host's local time
    int32_t startDaysSince1980 = -1;  // date at boot; -1 = the host's local date
    bool operator==(const ClockSetting&) const = default;
};

enum class UartKind { None, U8250, U16450, U16550, U16550A };

struct ComSetting {
    std::string line;  // line setting (see line.h); empty = nothing attached
    UartKind uart = UartKind::U16550A;
    uint16_t base = 0;      // 0 = the standard address for COM1..COM4
    uint8_t irq = 0;        // 0 = the standard IRQ for COM1..COM4
    bool paced = false;     // transmit at the programmed baud rate instead of at once
    int32_t baud = 115200;  // the rate the port is left at when the door starts
    bool operator==(const ComSetting&) const = default;
};

// The rates comN.baud takes: those a 115200 Hz UART clock divides exactly and a DOS BBS locks
// a port at.
bool IsPortRate(int32_t baud);

enum class Driver { None, Fossil, Digiboard };
enum class Multitasker { None, Os2, Windows, DesqView };
enum class Adapter { Color, Mono };
enum class SysopScreen { Auto, Terminal, Headless };

struct Settings {
    ClockSetting clock;                              // clock = real | scaled:F | virtual[@HH:MM:SS]
    std::map<char, std::string> drives{{'C', "/"}};  // drive.C = /  (letter -> host directory)
    std::array<ComSetting, 8> com;                   // com1.line, .uart, .base, .irq, .paced, .baud
    Driver driver = Driver::None;                    // driver = none | fossil | digiboard
    uint16_t driverPorts = 0x000F;                   // driver.ports = 1,2  (bit n: port n, 0-based)
    uint16_t driverRxSize = 4096;                    // driver.rxsize
    uint16_t driverTxSize = 4096;                    // driver.txsize
    Multitasker multitasker = Multitasker::None;  // multitasker = none | os2 | windows | desqview
    Adapter adapter = Adapter::Color;             // video = color | mono
    SysopScreen sysopScreen = SysopScreen::Auto;  // sysop.screen = auto | terminal | headless
    std::string sysopScreenPath;  // sysop.screen = terminal:PATH (empty: stdin/stdout)
    bool shareLoaded = false;     // dos.share = yes | no
    bool ps2 = false;             // bios.ps2 = yes | no: the PS/2 configuration answers
    bool console = true;          // console = yes | no
    std::string consoleDir;       // console.dir; empty = the default directory
    std::string recordDir;        // record.dir; empty = no recordings
    std::string webTokenFile;     // web.token_file; empty = a new token at each start
    std::string programPath;      // the program's own host path (argv[0] resolved)
    std::string logPath;          // log = PATH: the end lines; "{node}" = the node
    bool operator==(const Settings&) const = default;
};

// What a key's value is, for the parser: yes/no (also true/false, on/off, 1/0), one of the row's
// choices, a number in the row's range (Decimal; Number also takes hex as Hex does: 3F8h, 0x3F8,
// $3F8), an absolute host path or nothing (HostPath), any text; Special keys read their own.
enum class SettingType { YesNo, Choice, Decimal, Number, Hex, HostPath, Text, Special };

struct SettingChoice {
    const char* name;  // lower case
    int value;         // the enum's value
};

// A value as its key's type read it.
struct SettingValue {
    std::string text;     // the value, trimmed
    bool yes = false;     // YesNo
    unsigned long n = 0;  // Choice (the choice's value), Decimal, Number, Hex
};

// One row of the key table. A family of keys is one row: its key's one capital letter stands for
// each member from first to last ("drive.X", a..z: drive.a .. drive.z; "comN.baud", 1..8).
struct SettingKey {
    const char* key;
    char first = 0, last = 0;  // a family's members; 0 = a single key
    SettingType type = SettingType::Special;
    std::span<const SettingChoice> choices = {};  // Choice
    unsigned long min = 0, max = 0;               // Decimal, Number, Hex
    const char* expected = "";                    // what a bad value's message says was expected
    const char* byDefault = "";  // the default as a value of the key; nullptr: see text
    const char* text = "";       // what the key sets, in a line or two
    // Stores a value the type has read; member counts from 0 (drive.a, com1). False: the value
    // is refused after all (a Special key's own reading, a rate no port takes).
    bool (*store)(Settings& s, size_t member, const SettingValue& value) = nullptr;
};

// The key table, in the order the environment overrides are applied.
std::span<const SettingKey> SettingKeys();
// The row of a lower-case key ("com2.baud"), member set to its place in the family; nullptr for
// a key the settings do not know.
const SettingKey* FindSettingKey(std::string_view key, size_t& member);

// Every key of the table as --help lists them: the rows' keys in order, wrapped at width
// columns behind indent, ending with what each family's capital letter stands for.
std::string SettingKeyList(std::string_view indent, size_t width);

// The settings in force. LoadSettings fills them once at start.
Settings& CurrentSettings();
// Reads defaults, the settings file and the environment. On a bad line or value, error gets a
// clear message naming the file, line and key, and false is returned.
bool LoadSettings(const std::string& programPath, std::string& error);
// Reads one settings file into s. A missing file is fine unless mustExist.
bool LoadSettingsFile(Settings& s, const std::string& fileName, bool mustExist, std::string& error);
// Applies one "key = value" pair (also used by tests).
bool ApplySetting(Settings& s, const std::string& key, const std::string& value,
                  std::string& error);

}  // namespace host
