// Platform settings: values, the settings file and its errors, environment overrides.
#include "platform/host/settings.h"
#include "platform/machine/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int64_t Sec = 1000000000;

TEST(Settings, DefaultsMapDriveCToTheHostRoot) {
    std::string error;
    unsetenv("DOOR_SETTINGS");
    ASSERT_TRUE(host::LoadSettings("/nonexistent-dir/door", error)) << error;
    const host::Settings& s = host::CurrentSettings();
    EXPECT_EQ(s.drives.at('C'), "/");
    EXPECT_EQ(s.clock.mode, host::ClockMode::Real);
    EXPECT_EQ(s.driverPorts, 0x000F);
}

TEST(Settings, ValuesAreParsed) {
    host::Settings s;
    std::string error;
    auto apply = [&](const char* k, const char* v) {
        bool ok = host::ApplySetting(s, k, v, error);
        EXPECT_TRUE(ok) << k << " = " << v << ": " << error;
    };
    apply("log", " /var/log/door-{node}.log ");
    EXPECT_EQ(s.logPath, "/var/log/door-{node}.log");
    apply("clock", "virtual@23:59:58");
    EXPECT_EQ(s.clock.mode, host::ClockMode::Virtual);
    EXPECT_EQ(s.clock.startNsOfDay, (23 * 3600 + 59 * 60 + 58) * Sec);
    EXPECT_EQ(s.clock.startDaysSince1980, -1);
    apply("clock", "virtual@1994-07-01 08:00:00");
    EXPECT_EQ(s.clock.startDaysSince1980, pc::DaysSince1980(1994, 7, 1));
    EXPECT_EQ(s.clock.startNsOfDay, 8 * 3600 * Sec);
    apply("Clock", "Scaled:2.5");
    EXPECT_EQ(s.clock.mode, host::ClockMode::Scaled);
    EXPECT_DOUBLE_EQ(s.clock.scale, 2.5);
    EXPECT_EQ(s.clock.startNsOfDay, -1);
    apply("drive.d", "/srv/bbs/");
    EXPECT_EQ(s.drives.at('D'), "/srv/bbs");
    apply("com2.line", "listen:127.0.0.1:2323");
    apply("com2.uart", "16450");
    apply("com2.base", "2F8h");
    apply("com2.irq", "3");
    apply("com2.paced", "yes");
    EXPECT_EQ(s.com[1].baud, 115200);
    apply("com2.baud", "57600");
    EXPECT_EQ(s.com[1].baud, 57600);
    EXPECT_EQ(s.com[1].line, "listen:127.0.0.1:2323");
    EXPECT_EQ(s.com[1].uart, host::UartKind::U16450);
    EXPECT_EQ(s.com[1].base, 0x2F8);
    EXPECT_EQ(s.com[1].irq, 3);
    EXPECT_TRUE(s.com[1].paced);
    apply("driver", "FOSSIL");
    apply("driver.ports", "0, 2");
    EXPECT_EQ(s.driver, host::Driver::Fossil);
    EXPECT_EQ(s.driverPorts, 0x0005);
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
    apply("drive.d", "");
    EXPECT_EQ(s.drives.count('D'), 0u);
    apply("sysop.screen", "Terminal:/dev/pts/7");
    EXPECT_EQ(s.sysopScreen, host::SysopScreen::Terminal);
    EXPECT_EQ(s.sysopScreenPath, "/dev/pts/7");
    apply("sysop.screen", "terminal");
    EXPECT_EQ(s.sysopScreenPath, "");
}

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
    EXPECT_EQ(s.clock.startDaysSince1980, pc::DaysSince1980(2000, 3, 1) - 1);
}

// A huge value (a stray megabyte in the environment) gives a message of a line, its start shown.
TEST(Settings, LongValuesAreCutInMessages) {
    const std::string huge(1 << 20, 'x');
    struct Case {
        std::string key, value;
    } cases[] = {
        {"clock", huge}, {"com1.uart", "16551" + huge}, {"drive.c", huge}, {"nosuch" + huge, "1"}};
    for (const Case& c : cases) {
        host::Settings s;
        std::string error;
        EXPECT_FALSE(host::ApplySetting(s, c.key, c.value, error));
        EXPECT_LT(error.size(), 200u) << c.key.substr(0, 10);
        EXPECT_NE(error.find(std::string(50, 'x') + "...\""), std::string::npos)
            << error.substr(0, 200);
    }
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/settingsTestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        unsetenv("DOOR_SETTINGS");
        unsetenv("DOOR_COM1_LINE");
        unsetenv("DOOR_CLOCK");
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
        std::ofstream(dir + "/" + name) << content;
    }

    std::string dir;
    host::Settings saved;
};

TEST_F(SettingsFile, FileBesideTheProgramThenTheEnvironment) {
    Write("door.ini",
          "# comment\n; another\n\nclock = virtual@12:00:00\r\ncom1.line = stdio   # the caller\n"
          "drive.d = /srv\n");
    setenv("DOOR_COM1_LINE", "fd:5", 1);
    std::string error;
    ASSERT_TRUE(host::LoadSettings(dir + "/door", error)) << error;
    const host::Settings& s = host::CurrentSettings();
    EXPECT_EQ(s.clock.mode, host::ClockMode::Virtual);
    EXPECT_EQ(s.clock.startNsOfDay, 12 * 3600 * Sec);
    EXPECT_EQ(s.com[0].line, "fd:5");
    EXPECT_EQ(s.drives.at('D'), "/srv");
    EXPECT_EQ(s.drives.at('C'), "/");
    EXPECT_EQ(s.programPath, dir + "/door");  // resolved only when it exists; the name stays
}

TEST_F(SettingsFile, ErrorsNameFileLineAndKey) {
    Write("door.ini", "clock = real\n\ncom1.uart = 8251\n");
    std::string error;
    EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
    EXPECT_EQ(error.find(dir + "/door.ini:3: com1.uart:"), 0u) << error;

    Write("other.ini", "just words\n");
    setenv("DOOR_SETTINGS", (dir + "/other.ini").c_str(), 1);
    EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
    EXPECT_EQ(error.find(dir + "/other.ini:1:"), 0u) << error;

    setenv("DOOR_SETTINGS", (dir + "/missing.ini").c_str(), 1);
    EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
    EXPECT_NE(error.find("missing.ini"), std::string::npos) << error;

    unsetenv("DOOR_SETTINGS");
    Write("door.ini", "clock = real\n");
    setenv("DOOR_CLOCK", "sometimes", 1);
    EXPECT_FALSE(host::LoadSettings(dir + "/door", error));
    EXPECT_NE(error.find("DOOR_CLOCK"), std::string::npos) << error;
}

}  // namespace
