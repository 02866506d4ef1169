// The door options: command-line letters, the configuration file's keywords, file-name
// completion, name splitting and the INSTALL switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/options.h"
#include "door/session.h"
#include "platform/runtime/error.h"
#include "support/helpers.h"
#include "tests/door/fixture.h"

namespace {

using door::session;

// The notes for the sysop, as the door program would write them after "sploshner: ".
std::vector<std::string> notes;
void KeepNote(std::string_view line) { notes.emplace_back(line); }

class OptionsTest : public doortest::DoorFixture {
protected:
    void SetUp() override { rt::SetNoteSink(KeepNote); }
    void TearDown() override {
        rt::SetNoteSink(nullptr);
        notes.clear();
        doortest::DoorFixture::TearDown();
    }

    // The program's directory as DOS names it, with a backslash.
    std::string ProgDir() { return support::AddBackslash(support::ProgramDirectory()).str(); }
    void Parse(const std::vector<std::string>& args) {
        Boot(args);
        door::ParseCommandLine();
    }
};

TEST_F(OptionsTest, CommandLineLetters) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool()> holds;
        const char* what;
    };
    const Case cases[] = {
        {{"/C0"}, [] { return session.comPort == 0; }, "port 0"},
        {{"/C300"}, [] { return session.comPort == 44; }, "low byte of 300"},
        {{"-c2"}, [] { return session.comPort == 2; }, "minus and lower case"},
        {{"/C$10"}, [] { return session.comPort == 16; }, "hexadecimal"},
        {{"/C2X"}, [] { return session.comPort == 0; }, "malformed number stores 0"},
        {{"/D9"}, [] { return session.deviceKind == 4; }, "device above 4"},
        {{"/D0"}, [] { return session.deviceKind == 1; }, "device 0"},
        {{"/DX"}, [] { return session.deviceKind == 1; }, "device not a number"},
        {{"/W2000"}, [] { return session.maxTimeOn == 1440; }, "max time above a day"},
        {{"/W-5"}, [] { return session.maxTimeOn == 1; }, "max time below 1"},
        {{"/B38400"}, [] { return session.lockedBaud == 38400; }, "locked baud"},
        {{"/I5"}, [] { return session.irqNumber == 5; }, "irq"},
        {{"/K60"}, [] { return session.keyTimeout == 60; }, "key timeout"},
        {{"/N3"}, [] { return session.nodeNumber == 3; }, "node"},
        {{"/M1"}, [] { return session.emulation == door::Max; }, "max graphics"},
        {{"/RX"}, [] { return session.emulation == door::Rip; }, "rip"},
        {{"/Q"}, [] { return session.statusLineEnabled; }, "a switch needs a character"},
        {{"/Q1"}, [] { return !session.statusLineEnabled; }, "status line off"},
        {{"/Pc:\\drop"}, [] { return session.dropFilePath == "C:\\DROP\\"; }, "drop path"},
        {{"/FC:\\DFL\\"}, [] { return session.dflFile == "C:\\DFL\\DIDUDI.DFL"; }, "dfl file"},
        {{"/JC:\\R"}, [] { return session.routeCfgFile == "C:\\R\\ROUTE.CFG"; }, "route file"},
        {{"/OC:"}, [] { return session.kibbsCfgFile == "C:KIBBS.CFG"; }, "kibbs file"},
        {{"/Hc:\\host"}, [] { return session.hostCfgPath == "C:\\HOST"; }, "host path"},
        {{"/ZC:\\ZIP"},
         [] { return session.zipPath == "C:\\ZIP\\" && !session.internalZip; },
         "zip"},
        {{"/Tpcboard"}, [] { return session.bbsType == "PCBOARD"; }, "bbs type"},
        {{"/X" + std::string(60, 'n')},
         [] { return session.bbsName == std::string(50, 'N'); },
         "bbs name"},
        {{"/Ssmith_john"},
         [] {
             return session.sysopFirstName == "SMITH" && session.sysopLastName == "John" &&
                    session.sysopFullName == "Smith John";
         },
         "sysop name"},
        {{"/SMARY_ANN_LEE"},
         [] { return session.sysopFirstName == "MARY" && session.sysopLastName == "Annlee"; },
         "further delimiters dropped"},
        {{"/L"}, [] { return session.logFile.empty(); }, "log without a value"},
        {{"/LC:\\LOGS\\"},
         [] { return session.logFile == "C:\\LOGS\\NODE1.LOG"; },
         "log directory"},
        {{"/N2", "/LC:\\LOGS\\"},
         [] { return session.logFile == "C:\\LOGS\\NODE2.LOG"; },
         "log node"},
        {{"/LC:\\LOGS\\ERR.TXT"},
         [] { return session.logFile == "C:\\LOGS\\ERR.TXT"; },
         "log name"},
        {{"/A1", "/Y2", "/92", "junk", "/"},
         [] { return session.comPort == 1; },
         "ignored arguments"},
    };
    for (const Case& c : cases) {
        Parse(c.args);
        EXPECT_TRUE(c.holds()) << c.what;
    }
}

// An argument not taken as written keeps the meaning the rules give it, and the sysop is told
// in one line what it was taken as; arguments taken as written are not mentioned.
TEST_F(OptionsTest, ArgumentsNotTakenAsWrittenAreToldInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> notes;
    } cases[] = {
        {{"/N1x"}, {"/N1x: not a number; taken as node 0 (a local session)"}},
        {{"-nabc"}, {"-nabc: not a number; taken as node 0 (a local session)"}},
        {{"/N300"}, {"/N300: 300 is outside 0 to 255; taken as node 44"}},
        {{"/Kabc"}, {"/Kabc: not a number; taken as 0"}},
        {{"-d9"}, {"-d9: 9 is outside 1 to 4; taken as 4"}},
        {{"/W0"}, {"/W0: 0 is outside 1 to 1440; taken as 1"}},
        {{"/Y2"}, {"/Y2: no such door option; ignored"}},
        {{"/Q"}, {"/Q: a switch needs a character after its letter (/Q1); ignored"}},
        {{"/N"}, {"/N: no value after the letter; ignored"}},
        {{"junk", ""},
         {"junk: not a door option (a slash or a minus, a letter, its value); ignored",
          "\"\": not a door option (a slash or a minus, a letter, its value); ignored"}},
        {{"/N2", "-c1", "/Q1", "/Mx", "/Ssmith_john", "/W1440", "/D4", "/C$10"}, {}},
    };
    for (const Case& c : cases) {
        notes.clear();
        Parse(c.args);
        EXPECT_EQ(notes, c.notes) << c.args.front();
    }
}

TEST_F(OptionsTest, ConfigurationLinesNotTakenAsWrittenAreToldWithTheirNumber) {
    WriteFile("NOTES.CFG",
              "NODE abc\r\n"
              "COMPORT 2 ; second port\r\n"
              "Node=3\r\n"
              "\r\n"
              "; DEVICE 9\r\n"
              "DEVICE 7\r\n"
              "KEYTIME\r\n"
              "KEYTIME 90 seconds\r\n");
    Parse({"/GNOTES"});
    const std::string file = (ProgramDir() / "NOTES.CFG").string();
    const std::vector<std::string> expected = {
        file + " line 1: not a number; taken as node 0 (a local session)",
        file + " line 3: \"Node=3\" starts with no keyword; ignored",
        file + " line 6: 7 is outside 1 to 4; taken as 4",
    };
    EXPECT_EQ(notes, expected);

    notes.clear();
    Parse({"/GNOPE"});
    EXPECT_EQ(notes, std::vector<std::string>{"the configuration file " +
                                              (ProgramDir() / "NOPE.CFG").string() +
                                              ": missing; nothing is read from it"});
}

// The failure log is written at the end of a failed session only: one that cannot be written
// is found at the start and dropped, with a note; one that can is kept (made empty when new:
// removing it again could take a line another node appended meanwhile).
TEST_F(OptionsTest, AFailureLogThatCannotBeWrittenIsDroppedAtTheStart) {
    namespace fs = std::filesystem;
    const fs::path readOnly = ProgramDir() / "ro.log";
    const fs::path existing = ProgramDir() / "old.log";
    const fs::path fresh = ProgramDir() / "new.log";
    const fs::path gone = ProgramDir() / "gone" / "x.log";
    struct Case {
        fs::path log;
        const char* reason;  // nullptr: kept
    } cases[] = {
        {gone, "path not found"}, {readOnly, "file access denied"},
        {ProgramDir(), nullptr},  // a directory gets NODE1.LOG inside
        {existing, nullptr},      {fresh, nullptr},
    };
    WriteFile("ro.log", "kept\r\n");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    WriteFile("old.log", "kept\r\n");
    for (const Case& c : cases) {
        notes.clear();
        Parse({"/L" + c.log.string()});
        const std::string before = session.logFile.str();
        door::CheckFailureLog();
        if (c.reason) {
            EXPECT_EQ(session.logFile, "") << c.log;
            EXPECT_EQ(notes, std::vector<std::string>{"the failure log " + c.log.string() +
                                                      ": cannot be written (" + c.reason +
                                                      "); the door goes on without one"});
        } else {
            EXPECT_EQ(session.logFile, before) << c.log;
            EXPECT_EQ(notes, std::vector<std::string>{}) << c.log;
        }
    }
    EXPECT_EQ(ReadFile("old.log"), "kept\r\n");
    EXPECT_EQ(ReadFile("ro.log"), "kept\r\n");
    EXPECT_EQ(ReadFile("new.log"), "");
    EXPECT_EQ(ReadFile("NODE1.LOG"), "");
}

TEST_F(OptionsTest, LogNameWithoutDirectoryLandsInTheProgramDirectory) {
    Parse({"/LERRORS"});
    EXPECT_EQ(session.logFile, ProgDir() + "ERRORS.LOG");
}

// Host names keep their spelling, a directory (with or without a slash) gets NODE<n>.LOG inside,
// DOS names are completed and upper-cased as before.
TEST_F(OptionsTest, LogAndDropPathsOnTheHost) {
    const std::filesystem::path logs = ProgramDir() / "Logs";
    std::filesystem::create_directory(logs);
    const std::string host = logs.string();
    struct Case {
        std::vector<std::string> args;
        std::string logFile;  // after the program's directory when relative
    } cases[] = {
        {{"/L" + host + "/err.log"}, host + "/err.log"},
        {{"/L" + host + "/sploshner-node.log"}, host + "/sploshner-node.log"},
        {{"/L" + host}, host + "/NODE1.LOG"},
        {{"/N3", "/L" + host + "/"}, host + "/NODE3.LOG"},
        {{"-lerr.log"}, "err.log"},
        {{"/Llogs"}, "logs\\NODE1.LOG"},
        {{"/Lc:\\logs\\err.log"}, "C:\\LOGS\\ERR.LOG"},
    };
    for (const Case& c : cases) {
        Parse(c.args);
        const bool whole = c.logFile[0] == '/' || c.logFile.find('\\') != std::string::npos;
        EXPECT_EQ(session.logFile, (whole ? "" : ProgDir()) + c.logFile) << c.args.back();
    }
    Parse({"/P" + host});
    EXPECT_EQ(session.dropFilePath, host + "\\");
    // The configuration file's keywords in any case; its host names keep their spelling too.
    WriteFile("HOST.CFG",
              "log " + host + "/Door.Log\r\nDropFilePath " + host + "\r\nBBSNAME Quiet\r\n");
    Parse({"/GHOST"});
    EXPECT_EQ(session.dropFilePath, host + "\\");
    EXPECT_EQ(session.bbsName, "QUIET");
    EXPECT_EQ(session.logFile, host + "/Door.Log");
}

// Directories deeper than DOS names reach get a drive of their own; the name in them stays.
TEST_F(OptionsTest, DeepHostDirectoriesGetADriveOfTheirOwn) {
    std::filesystem::path deep = ProgramDir();
    for (char c : {'p', 'q', 'r', 's', 't'}) deep /= std::string(60, c);
    std::filesystem::create_directories(deep);
    const std::string host = deep.string();
    Parse({"/P" + host, "/L" + host + "/Err.Log", "/F" + host});
    ASSERT_EQ(session.dropFilePath.size(), 3u) << session.dropFilePath.str();
    const char drive = session.dropFilePath[0];
    EXPECT_EQ(session.dropFilePath, std::string(1, drive) + ":\\");
    EXPECT_EQ(session.logFile, std::string(1, drive) + ":\\Err.Log");
    EXPECT_EQ(session.dflFile, std::string(1, drive) + ":\\DIDUDI.DFL");
    WriteFile(host.substr(ProgramDir().string().size() + 1) + "/INFO.1", "x\r\n");
    EXPECT_TRUE(support::FileExists(session.dropFilePath.str() + "INFO.1"));
}

TEST_F(OptionsTest, NodeFromArguments) {
    struct Case {
        std::vector<const char*> argv;
        int node;
    } cases[] = {
        {{"prog"}, 1},          {{"prog", "/N3"}, 3},
        {{"prog", "-n0"}, 0},   {{"prog", "/N2", "/N7"}, 7},
        {{"prog", "/N256"}, 0}, {{"prog", "/Nx"}, 0},
        {{"prog", "/N"}, 1},    {{"prog", "/C2"}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(door::NodeFromArguments(int(c.argv.size()), c.argv.data()), c.node)
            << c.argv.back();
}

TEST_F(OptionsTest, ConfigurationFileLines) {
    WriteFile("TEST.CFG",
              "; a comment line: COMPORT 4\r\n"
              "comport 2 ; second port\r\n"
              "COMPORT\r\n"
              "NODE 7\r\n"
              "LOG\r\n"
              "STATOFFX\r\n"
              "MAXTIMEON 60\r\n"
              "BBSNAME THE LOG CABIN\r\n"
              "SYSOPNAME john smith\r\n"
              "DEVICE 0\r\n"
              "KEYTIME 90 seconds\r\n"
              "DROPFILEPATH C:\\DROP\r\n"
              "BBSTYPE\r\n"
              "HOSTCFG " +
                  std::string(100, 'h') + "\r\n");
    Parse({"/GTEST"});
    EXPECT_EQ(session.configFile, ProgDir() + "TEST.CFG");
    EXPECT_EQ(session.comPort, 2);
    EXPECT_EQ(session.nodeNumber, 7);
    EXPECT_EQ(session.logFile, ProgDir() + "NODE7.LOG");
    EXPECT_TRUE(session.statusLineEnabled);
    EXPECT_EQ(session.maxTimeOn, 60);
    EXPECT_EQ(session.emulation, door::Ansi);  // MAXTIMEON is not MAX
    EXPECT_EQ(session.bbsName, "THE LOG CABIN");
    EXPECT_EQ(session.sysopFullName, "John Smith");
    EXPECT_EQ(session.deviceKind, 1);
    EXPECT_EQ(session.keyTimeout, 90);
    EXPECT_EQ(session.dropFilePath, "C:\\DROP\\");
    EXPECT_TRUE(session.bbsType.empty());
    // Lines are cut to 80 characters before they are examined.
    EXPECT_EQ(session.hostCfgPath, std::string(72, 'H'));
}

TEST_F(OptionsTest, ConfigurationSwitches) {
    WriteFile("SW.CFG", "STATOFF\r\nRIP\r\n");
    Parse({"/GSW"});
    EXPECT_FALSE(session.statusLineEnabled);
    EXPECT_EQ(session.emulation, door::Rip);
    WriteFile("SW.CFG", "RIP\r\nMAX\r\n");
    Parse({"/GSW"});
    EXPECT_EQ(session.emulation, door::Max);
}

TEST_F(OptionsTest, ArgumentsActFromLeftToRight) {
    WriteFile("TEST.CFG", "COMPORT 4\r\n");
    Parse({"/GTEST", "/C3"});
    EXPECT_EQ(session.comPort, 3);
    Parse({"/C3", "/GTEST"});
    EXPECT_EQ(session.comPort, 4);
}

TEST_F(OptionsTest, DefaultConfigurationNameFollowsTheNode) {
    WriteFile("NODE5.CFG", "BBSNAME FIVE\r\n");
    Boot();
    const std::string dir = ProgDir();
    Parse({"/N5", "/G" + dir});
    EXPECT_EQ(session.configFile, ProgDir() + "NODE5.CFG");
    EXPECT_EQ(session.bbsName, "FIVE");
}

TEST_F(OptionsTest, MissingConfigurationFileIsIgnoredBeforeTheSessionOpens) {
    Parse({"/GNOPE", "/C2"});
    EXPECT_EQ(session.configFile, ProgDir() + "NOPE.CFG");
    EXPECT_EQ(session.comPort, 2);
    EXPECT_FALSE(Ended());
}

TEST_F(OptionsTest, CompleteFileName) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"", "C:\\D\\NODE1.LOG"},
        {"X", "C:\\D\\X.LOG"},
        {"X.TXT", "C:\\D\\X.TXT"},
        {"E:\\LOGS\\", "E:\\LOGS\\NODE1.LOG"},
        {"E:LOG", "E:LOG.LOG"},
        {"A.B\\C", "A.B\\C.LOG"},
        {"TOOLONGNAME.EXTENSION", "C:\\D\\TOOLONGN.EXT"},
    };
    Boot();
    for (const Case& c : cases)
        EXPECT_EQ(door::CompleteFileName(c.given, "C:\\D\\", "NODE1", ".LOG"), c.expected)
            << c.given;
    const std::string longDir = "C:\\" + std::string(70, 'D') + "\\";
    EXPECT_EQ(door::CompleteFileName(longDir, "", "N", ".E"), longDir.substr(0, 67) + "N.E");
}

TEST_F(OptionsTest, SetNamesFromText) {
    Boot();
    door::SetNamesFromText("ann lee", ' ', 'u');
    EXPECT_EQ(session.userFullName, "Ann Lee");
    door::SetNamesFromText("solo", '_', 'S');
    EXPECT_EQ(session.sysopFirstName, "SOLO");
    EXPECT_EQ(session.sysopFullName, "Solo");
    door::SetNamesFromText("x_y", '_', 'Q');  // no one's names
    EXPECT_EQ(session.sysopFirstName, "SOLO");
    EXPECT_EQ(session.userFullName, "Ann Lee");
}

int installCalls = 0;
void CountInstall() { ++installCalls; }

TEST_F(OptionsTest, InstallEndsTheProgramAndStopsParsing) {
    installCalls = 0;
    Boot({"/C3", "install", "/C4"});
    session.installHook = CountInstall;
    door::SetSessionOpen(true);
    EXPECT_EQ(RunToEnd([] { door::ParseCommandLine(); }), 0);
    EXPECT_EQ(installCalls, 1);
    EXPECT_EQ(session.comPort, 3);
    EXPECT_FALSE(session.sessionOpen);
}

TEST_F(OptionsTest, InstallWithoutARoutineFallsBackOnTheSetupNotice) {
    Boot({"/INSTALL"});
    EXPECT_EQ(RunToEnd([] { door::ParseCommandLine(); }), 0);
    EXPECT_EQ(session.installHook, &door::DoorSetupUtility);

    Boot();
    door::DoorSetupUtility();
    EXPECT_NE(ScreenText().find("setup utility is not available"), std::string::npos);
}

}  // namespace
