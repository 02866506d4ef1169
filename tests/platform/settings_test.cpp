// Platform settings: values, the settings file and its errors, environment overrides.
#include "platform/host/settings.h"
#include "platform/machine/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exercises the platform settings at three levels: single key and value pairs applied to a local
// Settings object, whole loads from a file and the environment into the shared current settings,
// and the key table that describes the keys. Loads change process-wide state, so the fixture for
// files saves the current settings and clears the variables around each of its tests. For the
// sysop's guide, one helper reads the text, the next picks the key names out of its table, and a
// third compares them with the key table in both directions. Another helper expands a family of
// keys into its members for the default and environment tests.
constexpr int64_t Sec = 1000000000;

// The program's directory does not exist, so there is no door.ini to read and the load must
// succeed on defaults alone. DOOR_SETTINGS is cleared first because a file it names has to exist,
// as ErrorsNameFileLineAndKey shows.
TEST(Settings, DefaultsMapDriveCToTheHostRoot) {
    std::string error;
    unsetenv("DOOR_SETTINGS");
    ASSERT_TRUE(host::LoadSettings("/nonexistent-dir/door", error)) << error;
    const host::Settings& s = host::CurrentSettings();
    EXPECT_EQ(s.drives.at('C'), "/");
    EXPECT_EQ(s.clock.mode, host::ClockMode::Real);
    // One bit for each port: 0x000F is bits 0 to 3, so the driver serves ports 0 to 3 unless told
    // otherwise.
    EXPECT_EQ(s.driverPorts, 0x000F);
}

// All values go into one Settings object in sequence, so several checks depend on what an earlier
// line left behind. Moving a line can change what a later check proves.
TEST(Settings, ValuesAreParsed) {
    host::Settings s;
    std::string error;
    // Uses EXPECT, not ASSERT, so a refused value is reported with its key and the rest of the
    // sequence still runs.
    auto apply = [&](const char* k, const char* v) {
        bool ok = host::ApplySetting(s, k, v, error);
        EXPECT_TRUE(ok) << k << " = " << v << ": " << error;
    };
    // The blanks around the value are trimmed, while {node} is kept as plain text in the stored
    // path.
    apply("log", " /var/log/door-{node}.log ");
    EXPECT_EQ(s.logPath, "/var/log/door-{node}.log");
    apply("clock", "virtual@23:59:58");
    EXPECT_EQ(s.clock.mode, host::ClockMode::Virtual);
    EXPECT_EQ(s.clock.startNsOfDay, (23 * 3600 + 59 * 60 + 58) * Sec);
    // A start time without a date leaves the day at -1, the mark for "not given". The next value
    // gives a date too, and the day is then counted from 1980.
    EXPECT_EQ(s.clock.startDaysSince1980, -1);
    apply("clock", "virtual@1994-07-01 08:00:00");
    EXPECT_EQ(s.clock.startDaysSince1980, pc::DaysSince1980(1994, 7, 1));
    EXPECT_EQ(s.clock.startNsOfDay, 8 * 3600 * Sec);
    // Key and mode word are taken in any letter case. The start time falls back to -1 although the
    // line before set 08:00:00, so a new clock value replaces the whole clock setting and does not
    // merge with the old one.
    apply("Clock", "Scaled:2.5");
    EXPECT_EQ(s.clock.mode, host::ClockMode::Scaled);
    EXPECT_DOUBLE_EQ(s.clock.scale, 2.5);
    EXPECT_EQ(s.clock.startNsOfDay, -1);
    // The slash at the end is dropped on storing, so the path reads /srv/bbs.
    apply("drive.d", "/srv/bbs/");
    EXPECT_EQ(s.drives.at('D'), "/srv/bbs");
    apply("com2.line", "listen:127.0.0.1:2323");
    apply("com2.uart", "16450");
    // The address is hex, and the assembler style h at its end is accepted: 2F8h is stored as
    // 0x2F8.
    apply("com2.base", "2F8h");
    apply("com2.irq", "3");
    apply("com2.paced", "yes");
    // Checked before com2.baud is applied, so this is the default rate. Keys count ports from 1
    // and the array from 0, which makes com2 element 1.
    EXPECT_EQ(s.com[1].baud, 115200);
    apply("com2.baud", "57600");
    EXPECT_EQ(s.com[1].baud, 57600);
    EXPECT_EQ(s.com[1].line, "listen:127.0.0.1:2323");
    EXPECT_EQ(s.com[1].uart, host::UartKind::U16450);
    EXPECT_EQ(s.com[1].base, 0x2F8);
    EXPECT_EQ(s.com[1].irq, 3);
    EXPECT_TRUE(s.com[1].paced);
    apply("driver", "FOSSIL");
    // A list sets one bit for each port number: 0 and 2 give 1 + 4 = 0x0005.
    apply("driver.ports", "0, 2");
    EXPECT_EQ(s.driver, host::Driver::Fossil);
    EXPECT_EQ(s.driverPorts, 0x0005);
    // A value with 0x is taken as the mask itself. It replaces the earlier list: the result is
    // 0x0010, not 0x0015.
    apply("driver.ports", "0x0010");
    EXPECT_EQ(s.driverPorts, 0x0010);
    apply("driver.rxsize", "1024");
    EXPECT_EQ(s.driverRxSize, 1024);
    apply("multitasker", "os2");
    apply("video", "mono");
    apply("sysop.screen", "headless");
    apply("dos.share", "on");
    apply("bios.ps2", "true");
    EXPECT_EQ(s.multitasker, host::Multitasker::Os2);
    EXPECT_EQ(s.adapter, host::Adapter::Mono);
    EXPECT_EQ(s.sysopScreen, host::SysopScreen::Headless);
    EXPECT_TRUE(s.shareLoaded);
    EXPECT_TRUE(s.ps2);
    // An empty value removes the drive from the map, which is why the count is checked and not an
    // empty path.
    apply("drive.d", "");
    EXPECT_EQ(s.drives.count('D'), 0u);
    apply("sysop.screen", "Terminal:/dev/pts/7");
    EXPECT_EQ(s.sysopScreen, host::SysopScreen::Terminal);
    EXPECT_EQ(s.sysopScreenPath, "/dev/pts/7");
    // Plain "terminal" must also clear the path that the value before it stored, or the old device
    // would stay in use.
    apply("sysop.screen", "terminal");
    EXPECT_EQ(s.sysopScreenPath, "");
}

// Besides being refused, each value must give a message that contains the key, since that is how a
// sysop finds the entry to change. The values cover unknown words, numbers out of range, a date
// that does not exist (29 February 2001), a start time on a clock mode that takes none, and keys
// that do not exist.
TEST(Settings, BadValuesAreRefusedWithTheKey) {
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        // clang-format off
        {"clock", "fast"},          {"clock", "scaled:0"},       {"clock", "scaled:x"},
        {"clock", "virtual@25:00:00"}, {"clock", "virtual@2001-02-29 00:00:00"}, {"clock", "real@10:00:00"},
        {"drive.c", "relative/dir"}, {"com1.uart", "16551"},     {"com1.base", "xyz"},
        {"com1.irq", "16"},         {"com9.line", "stdio"},      {"com1.paced", "maybe"},
        {"com1.baud", "14400"},     {"com1.baud", "230400"},     {"com1.baud", "fast"},
        {"driver.ports", "16"},     {"driver.rxsize", "70000"},  {"video", "cga"},
        {"nosuch.key", "1"},
        // clang-format on
    };
    for (const Case& c : cases) {
        host::Settings s;
        std::string error;
        EXPECT_FALSE(host::ApplySetting(s, c.key, c.value, error)) << c.key << " = " << c.value;
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
    }
}

// Each range's ends are taken and the values just beyond them refused.
TEST(Settings, RangesHoldAtBothEnds) {
    // For com1.base the last accepted address is FFF8, because a UART takes eight port addresses
    // and FFF8 + 7 = FFFF is the end of the 16-bit range; from FFF9 they would run past it. The
    // dates hold leap days both ways: 1996 and 2000 have a 29 February, 2001 has none.
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
    } cases[] = {
        // clang-format off
        {"com1.line", "stdio", true},       {"com8.line", "stdio", true},
        {"com8.irq", "15", true},           {"com9.irq", "4", false},       {"com0.line", "stdio", false},
        {"com1.irq", "0", true},            {"com1.base", "FFF8", true},    {"com1.base", "FFF9", false},
        {"com1.baud", "300", true},         {"com1.baud", "115200", true},  {"com1.baud", "150", false},
        {"driver.rxsize", "64", true},      {"driver.rxsize", "65535", true},
        {"driver.rxsize", "63", false},     {"driver.rxsize", "65536", false},
        {"driver.txsize", "64", true},      {"driver.txsize", "65535", true},
        {"driver.txsize", "63", false},     {"driver.txsize", "65536", false},
        {"driver.ports", "0, 15", true},    {"driver.ports", "0xFFFF", true},
        {"driver.ports", "0x10000", false},
        {"clock", "virtual@00:00:00", true}, {"clock", "virtual@23:59:59", true},
        {"clock", "virtual@24:00:00", false}, {"clock", "virtual@12:60:00", false},
        {"clock", "virtual@12:00:60", false},
        {"clock", "virtual@1980-01-01 00:00:00", true}, {"clock", "virtual@2099-12-31 23:59:59", true},
        {"clock", "virtual@1979-12-31 23:59:59", false}, {"clock", "virtual@2100-01-01 00:00:00", false},
        {"clock", "virtual@1996-02-29 08:00:00", true}, {"clock", "virtual@2000-02-29 08:00:00", true},
        {"clock", "virtual@2001-02-29 08:00:00", false}, {"clock", "virtual@1996-04-31 08:00:00", false},
        {"clock", "virtual@1996-12-31 08:00:00", true}, {"clock", "virtual@1996-13-01 08:00:00", false},
        {"clock", "scaled:1000000", true},  {"clock", "scaled:1000001", false},
        // clang-format on
    };
    for (const Case& c : cases) {
        // A fresh object for each case keeps an accepted value from one case out of the next.
        host::Settings s;
        std::string error;
        EXPECT_EQ(host::ApplySetting(s, c.key, c.value, error), c.accepted)
            << c.key << " = " << c.value << ": " << error;
    }
    // The last port's keys reach the last port.
    host::Settings s;
    std::string error;
    ASSERT_TRUE(host::ApplySetting(s, "com8.line", "tty:/dev/ttyS7", error)) << error;
    EXPECT_EQ(s.com[7].line, "tty:/dev/ttyS7");
    ASSERT_TRUE(host::ApplySetting(s, "clock", "virtual@2000-02-29 08:00:00", error)) << error;
    // The expected day is counted back from 1 March, so the leap day is checked without asking
    // DaysSince1980 about 29 February itself.
    EXPECT_EQ(s.clock.startDaysSince1980, pc::DaysSince1980(2000, 3, 1) - 1);
}

// A huge value (a stray megabyte in the environment) gives a message of a line, its start shown.
TEST(Settings, LongValuesAreCutInMessages) {
    // 1 << 20 is 1,048,576 characters, far more than any message should repeat.
    const std::string huge(1 << 20, 'x');
    struct Case {
        std::string key, value;
    } cases[] = {
        {"clock", huge}, {"com1.uart", "16551" + huge}, {"drive.c", huge}, {"nosuch" + huge, "1"}};
    for (const Case& c : cases) {
        host::Settings s;
        std::string error;
        EXPECT_FALSE(host::ApplySetting(s, c.key, c.value, error));
        // The key is cut to ten characters in the test's own output, because in the last case the
        // key is the huge part.
        EXPECT_LT(error.size(), 200u) << c.key.substr(0, 10);
        // Fifty x's, then the dots and the closing quote, must appear together. This shows that
        // the start of the text is kept and that the cut is marked, also where "16551" or "nosuch"
        // stands in front of the x's.
        EXPECT_NE(error.find(std::string(50, 'x') + "...\""), std::string::npos)
            << error.substr(0, 200);
    }
}

// Gives each test its own temporary directory to hold a door.ini, with the settings variables it
// uses cleared. Tests load with dir + "/door" as the program path; that program is never created,
// only its directory matters for finding the file.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/settingsTestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        unsetenv("DOOR_SETTINGS");
        unsetenv("DOOR_COM1_LINE");
        unsetenv("DOOR_CLOCK");
        // LoadSettings stores its result in the object CurrentSettings returns, shared by the
        // whole process, so a copy is kept for TearDown to put back.
        saved = host::CurrentSettings();
    }
    void TearDown() override {
        unsetenv("DOOR_SETTINGS");
        unsetenv("DOOR_COM1_LINE");
        unsetenv("DOOR_CLOCK");
        host::CurrentSettings() = saved;
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void Write(const std::string& name, const std::string& content) {
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before a following LoadSettings reads it. Writing the same name again replaces the
        // old content.
        std::ofstream(dir + "/" + name) << content;
    }

    std::string dir;
    host::Settings saved;
};

TEST_F(SettingsFile, FileBesideTheProgramThenTheEnvironment) {
    // One file holds the forms the reader has to cope with: both comment signs, an empty line, a
    // line ending in CR LF, and a comment after a value. The CR and the trailing comment must not
    // become part of the values.
    Write("door.ini",
          "# comment\n; another\n\nclock = virtual@12:00:00\r\ncom1.line = stdio   # the caller\n"
          "drive.d = /srv\n");
    // The file gives com1.line as stdio, so finding fd:5 after the load proves that the
    // environment is applied over the file.
    setenv("DOOR_COM1_LINE", "fd:5", 1);
    std::string error;
    ASSERT_TRUE(host::LoadSettings(dir + "/door", error)) << error;
    const host::Settings& s = host::CurrentSettings();
    EXPECT_EQ(s.clock.mode, host::ClockMode::Virtual);
    EXPECT_EQ(s.clock.startNsOfDay, 12 * 3600 * Sec);
    EXPECT_EQ(s.com[0].line, "fd:5");
    EXPECT_EQ(s.drives.at('D'), "/srv");
    // Drive C is not in the file and keeps its default: the file adds to the drive map and does
    // not replace it.
    EXPECT_EQ(s.drives.at('C'), "/");
    EXPECT_EQ(s.programPath, dir + "/door");  // resolved only when it exists; the name stays
}

TEST_F(SettingsFile, ErrorsNameFileLineAndKey) {
    Write("door.ini", "clock = real\n\ncom1.uart = 8251\n");
    std::string error;
    EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
    EXPECT_EQ(error.find(dir + "/door.ini:3: com1.uart:"), 0u) << error;

    // A line without an equals sign has no key to name, so only file and line are checked. The
    // faulty door.ini is still there, yet the message names other.ini: the file in DOOR_SETTINGS
    // is read in its place.
    Write("other.ini", "just words\n");
    setenv("DOOR_SETTINGS", (dir + "/other.ini").c_str(), 1);
    EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
    EXPECT_EQ(error.find(dir + "/other.ini:1:"), 0u) << error;

    // A file asked for by name must exist, while a load without any door.ini succeeds on the
    // defaults.
    setenv("DOOR_SETTINGS", (dir + "/missing.ini").c_str(), 1);
    EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
    EXPECT_NE(error.find("missing.ini"), std::string::npos) << error;

    // The file is made good again, so the bad environment variable is the only thing left that can
    // stop the load.
    unsetenv("DOOR_SETTINGS");
    Write("door.ini", "clock = real\n");
    setenv("DOOR_CLOCK", "sometimes", 1);
    EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
    EXPECT_NE(error.find("DOOR_CLOCK"), std::string::npos) << error;
}

std::string Lower(std::string s) {
    // The cast is needed because tolower is undefined for negative values other than EOF, which a
    // plain char above 127 may be.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The key names a table row of the guide's section 4 gives in its first cell, between backquotes.
std::vector<std::vector<std::string>> GuideKeyRows(const std::string& guide) {
    std::vector<std::vector<std::string>> rows;
    const size_t section = guide.find("## 4. Platform settings");
    // An empty result stands for "no table found", which GuideFaults turns into a message of its
    // own.
    if (section == std::string::npos) return rows;
    // The section ends at the next heading of the same level. A "###" heading does not match,
    // because the pattern needs a space after two signs. If no heading follows, find gives npos
    // and the huge length left after the subtraction is clamped by substr to the end of the text.
    std::istringstream in(guide.substr(section, guide.find("\n## ", section + 1) - section));
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("| Key |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        // The first line that does not start with a bar ends the table, so a later table in the
        // section is not read.
        if (line.rfind("|", 0) != 0) break;
        // Takes the text between the first bar and the next " |". In "| `video` | ..." that is
        // found at 9, so 8 characters from position 1 give " `video`".
        const std::string cell = line.substr(1, line.find(" |", 1) - 1);
        std::vector<std::string> names;
        // Each round starts at an opening backquote, takes the text up to the closing one and
        // looks for the next opening one after it. What stands between the names, such as a comma
        // or dots, is skipped: "`driver.rxsize`, `driver.txsize`" gives two names.
        for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
            const size_t end = cell.find('`', at + 1);
            if (end == std::string::npos) break;
            names.push_back(cell.substr(at + 1, end - at - 1));
            at = end + 1;
        }
        // A row without names is kept as an empty list, so that GuideFaults can report it.
        rows.push_back(names);
    }
    return rows;
}

// What keeps the guide's settings table from matching the key table: a key it leaves out, a row
// that names no key, a name that is no key. A family is named by its form (comN.uart) or by
// members (com1.line .. com8.line, drive.C .. drive.Z).
std::vector<std::string> GuideFaults(const std::string& guide) {
    std::vector<std::string> faults;
    const auto rows = GuideKeyRows(guide);
    // Stops here with one message; going on would list every key as left out.
    if (rows.empty()) return {"no settings table"};
    // Holds the key table's own names and not the guide's, so com1.line and com8.line both count
    // as naming their one family.
    std::set<std::string> named;
    for (const auto& names : rows) {
        if (names.empty()) faults.push_back("a row names no key");
        for (const std::string& name : names) {
            size_t member = 0;
            // Finds a key by a member's name such as com1.line. The name is lowered first because
            // the guide may write drive.C.
            const host::SettingKey* k = host::FindSettingKey(Lower(name), member);
            // The form of a family, such as comN.uart, is no member's name, so it is compared with
            // the table's keys directly, capitals included.
            for (const host::SettingKey& row : host::SettingKeys())
                if (name == row.key) k = &row;
            if (k)
                named.insert(k->key);
            else
                faults.push_back("no such key: " + name);
        }
    }
    // The other direction: keys that no row named. These come after the faults found in the rows,
    // in the key table's order, and the expected lists in the test below rely on that order.
    for (const host::SettingKey& k : host::SettingKeys())
        if (!named.count(k.key)) faults.push_back(std::string("not in the guide: ") + k.key);
    return faults;
}

// The keys of a row: its one key, or each member of its family ("com1.baud" .. "com8.baud").
std::vector<std::string> MemberKeys(const host::SettingKey& k) {
    std::vector<std::string> keys;
    // Runs through the family's members by character, '1' to '8' for the ports. A capital letter
    // in the key marks the place of the member, so comN.baud becomes com1.baud, com2.baud and so
    // on; a key without capitals comes out unchanged.
    for (char m = k.first; m <= k.last; ++m) {
        std::string key = k.key;
        for (char& c : key)
            if (std::isupper(static_cast<unsigned char>(c))) c = m;
        keys.push_back(key);
    }
    return keys;
}

std::string Guide() {
    // DOOR_SOURCE_DIR comes from the build. A file that cannot be opened gives an empty string,
    // which the test's check for the section heading then catches.
    std::ifstream in(std::string(DOOR_SOURCE_DIR) + "/docs/sysop.md", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The guide's table is the sysop's list of the keys: each key there, each row a key. Edited
// guides show that the check sees each kind of fault.
TEST(SettingsTable, TheGuidesTableNamesEveryKeyAndOnlyKeys) {
    const std::string guide = Guide();
    ASSERT_NE(guide.find("## 4. Platform settings"), std::string::npos);
    // Guards the next check: a parser that stopped after a few rows should fail here with a plain
    // count.
    EXPECT_GE(GuideKeyRows(guide).size(), 15u);  // the table was read
    EXPECT_EQ(GuideFaults(guide), std::vector<std::string>{});

    // Returns a copy of the guide with the first occurrence of a text replaced. If the text is
    // gone because the guide was reworded, the EXPECT says so; otherwise the case would compare an
    // unedited guide and mislead.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string g = guide;
        const size_t at = g.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? g : g.replace(at, from.size(), to);
    };
    // Each edit must give exactly the listed faults. Replacing comN.base by com9.base gives two:
    // com9 is no member of the family, and the family is then named nowhere.
    struct Case {
        std::string guide;
        std::vector<std::string> faults;
    } cases[] = {
        {edited("| `bios.ps2` |", "| bios.ps2 |"),
         {"a row names no key", "not in the guide: bios.ps2"}},
        {edited("`driver.rxsize`, `driver.txsize`", "`driver.rxsize`"),
         {"not in the guide: driver.txsize"}},
        {edited("| `video` |", "| `video`, `video.mode` |"), {"no such key: video.mode"}},
        {edited("`comN.base`", "`com9.base`"),
         {"no such key: com9.base", "not in the guide: comN.base"}},
        {edited("## 4. Platform settings", "## 4. Settings"), {"no settings table"}},
    };
    for (const Case& c : cases) EXPECT_EQ(GuideFaults(c.guide), c.faults);
}

// A key's default, given as its value, leaves the settings as they start: the table says what
// the settings really default to.
TEST(SettingsTable, EachDefaultIsTheSettingsOwn) {
    const host::Settings fresh;
    for (const host::SettingKey& k : host::SettingKeys()) {
        // A key with no default text in the table has nothing to apply.
        if (!k.byDefault) continue;
        for (const std::string& key : MemberKeys(k)) {
            host::Settings s;
            std::string error;
            EXPECT_TRUE(host::ApplySetting(s, key, k.byDefault, error)) << key << ": " << error;
            // Whole objects are compared, so a default that also changed some other setting would
            // be noticed.
            EXPECT_TRUE(s == fresh) << key << " = " << k.byDefault << " is not the default";
        }
    }
}

// Each key's message for a value it does not take says what it does take, as it always has.
TEST(SettingsTable, BadValueMessagesSayWhatEachKeyTakes) {
    // The full text is compared, which also fixes how names and values are shown: a known key in
    // lower case (Drive.Q as drive.q), a value without its outer blanks, and an unknown key with
    // its letters as typed but trimmed.
    struct Case {
        const char* key;
        const char* value;
        const char* error;
    } cases[] = {
        {"clock", "soon",
         "bad value \"soon\" for clock (expected real, scaled:F, virtual or "
         "virtual@[YYYY-MM-DD ]HH:MM:SS)"},
        {"Drive.Q", "srv", "bad value \"srv\" for drive.q (expected an absolute host directory)"},
        {"com3.line", " memory ",
         "bad value \"memory\" for com3.line (expected stdio, fd:N, fd:R:W, listen:HOST:PORT, "
         "connect:HOST:PORT, pty or tty:PATH)"},
        {"com1.uart", "16551",
         "bad value \"16551\" for com1.uart (expected none, 8250, 16450, 16550 or 16550a)"},
        {"com1.base", "3G8",
         "bad value \"3G8\" for com1.base (expected a hex port address such as 3F8)"},
        {"com1.irq", "16", "bad value \"16\" for com1.irq (expected an IRQ 0 to 15)"},
        {"com1.paced", "maybe", "bad value \"maybe\" for com1.paced (expected yes or no)"},
        {"com8.baud", "14400",
         "bad value \"14400\" for com8.baud (expected 300, 600, 1200, 2400, 4800, 9600, 19200, "
         "38400, 57600 or 115200)"},
        {"driver", "x00", "bad value \"x00\" for driver (expected none, fossil or digiboard)"},
        {"driver.ports", "1,16",
         "bad value \"1,16\" for driver.ports (expected port numbers 0 to 15 or a mask 0xNNNN)"},
        {"driver.ports", "0x1G",
         "bad value \"0x1G\" for driver.ports (expected port numbers 0 to 15 or a mask 0xNNNN)"},
        {"driver.rxsize", "63",
         "bad value \"63\" for driver.rxsize (expected a buffer size 64 to 65535)"},
        {"driver.txsize", "0x10000",
         "bad value \"0x10000\" for driver.txsize (expected a buffer size 64 to 65535)"},
        {"multitasker", "dos",
         "bad value \"dos\" for multitasker (expected none, os2, windows or desqview)"},
        {"video", "cga", "bad value \"cga\" for video (expected color or mono)"},
        {"sysop.screen", "terminal:",
         "bad value \"terminal:\" for sysop.screen (expected auto, terminal, terminal:PATH or "
         "headless)"},
        {"dos.share", "2", "bad value \"2\" for dos.share (expected yes or no)"},
        {"bios.ps2", "y", "bad value \"y\" for bios.ps2 (expected yes or no)"},
        {"console", "none", "bad value \"none\" for console (expected yes or no)"},
        {"console.dir", "run",
         "bad value \"run\" for console.dir (expected an absolute host directory or nothing)"},
        {"record.dir", "./rec",
         "bad value \"./rec\" for record.dir (expected an absolute host directory or nothing)"},
        {"web.token_file", "token",
         "bad value \"token\" for web.token_file (expected an absolute host path or nothing)"},
        {" Com9.Line ", "stdio", "unknown setting \"Com9.Line\""},
        {"drive.", "/", "unknown setting \"drive.\""},
        {"com1.", "stdio", "unknown setting \"com1.\""},
    };
    for (const Case& c : cases) {
        host::Settings s;
        std::string error;
        EXPECT_FALSE(host::ApplySetting(s, c.key, c.value, error)) << c.key;
        EXPECT_EQ(error, c.error);
        // A refused value must leave nothing behind. With "1,16" the first port is valid before 16
        // is found to be too high, and the mask must still be the default.
        EXPECT_TRUE(s == host::Settings{}) << c.key << ": a refused value was kept";
    }
}

// Every member of every key is read from the environment: a value no key takes there stops the
// start, naming the variable and the key.
TEST_F(SettingsFile, EveryKeyHasItsEnvironmentVariable) {
    for (const host::SettingKey& k : host::SettingKeys()) {
        if (k.type == host::SettingType::Text) continue;  // takes any value
        for (const std::string& key : MemberKeys(k)) {
            // Builds the variable's name from the key: capitals, with dots turned into
            // underscores, so com1.baud is read from DOOR_COM1_BAUD.
            std::string env = "DOOR_";
            for (char c : key)
                env += c == '.' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
            setenv(env.c_str(), "memory:relative", 1);
            std::string error;
            EXPECT_FALSE(host::LoadSettings(dir + "/door", error)) << env;
            // rfind with position 0 tests only the start of the text, so the message must begin
            // with the variable and then the key.
            EXPECT_EQ(error.rfind("environment " + env + ": " + key + ": bad value", 0), 0u)
                << error;
            // Cleared before the next key, or the next load could stop at this variable again and
            // name the wrong one.
            unsetenv(env.c_str());
        }
    }
}

// The variables are read in one order, a port's keys together: of two bad ones the first is named.
TEST_F(SettingsFile, EnvironmentVariablesAreReadPortByPort) {
    // The pairs pin the order: clock and web.token_file come before the drives, the drives before
    // the ports, and even the baud rate of com1 before the line of com2.
    struct Case {
        const char* first;
        const char* later;
    } cases[] = {{"DOOR_COM1_BAUD", "DOOR_COM2_LINE"},
                 {"DOOR_CLOCK", "DOOR_DRIVE_A"},
                 {"DOOR_WEB_TOKEN_FILE", "DOOR_DRIVE_A"},
                 {"DOOR_DRIVE_Z", "DOOR_COM1_LINE"}};
    for (const Case& c : cases) {
        // Both variables are bad at once, so the one named in the message tells which was read
        // first.
        setenv(c.first, "memory:relative", 1);
        setenv(c.later, "memory:relative", 1);
        std::string error;
        EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
        EXPECT_EQ(error.rfind(std::string("environment ") + c.first + ": ", 0), 0u) << error;
        unsetenv(c.first);
        unsetenv(c.later);
    }
}

// --help's list: every key once, in the table's order, within the width, each family's letter
// explained.
TEST(SettingsTable, KeyListNamesEveryKeyOnceWithinTheWidth) {
    const std::string list = host::SettingKeyList("  ", 60);
    std::vector<std::string> words;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 60u) << line;
        EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
        std::istringstream in(line);
        for (std::string w; in >> w;) words.push_back(w);
    }
    // Index just past the last key found. Each search starts there, so a key listed earlier than
    // the table has it counts as missing.
    size_t at = 0;
    for (const host::SettingKey& k : host::SettingKeys()) {
        // Whole words are compared, with or without a comma after them, so "driver" is not taken
        // to be found in "driver.ports,".
        const auto found = std::find_if(
            words.begin() + long(at), words.end(),
            [&](const std::string& w) { return w == k.key || w == std::string(k.key) + ","; });
        // Has to be an ASSERT: the lines below dereference the iterator, which is not allowed at
        // the end of the list.
        ASSERT_NE(found, words.end()) << k.key << " missing or out of order: " << list;
        at = size_t(found - words.begin()) + 1;
        EXPECT_EQ(std::count(words.begin(), words.end(), *found), 1) << k.key;
    }
    EXPECT_NE(list.find("N: 1 to 8"), std::string::npos) << list;
    EXPECT_NE(list.find("X: A to Z"), std::string::npos) << list;
    EXPECT_EQ(list.back(), '\n');
}

}  // namespace
