// The door options: command-line letters, the configuration file's keywords, file-name
// completion, name splitting and the INSTALL switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/options.h"
#include "door/session.h"
#include "support/helpers.h"
#include "tests/door/fixture.h"

namespace {

using door::session;

class OptionsTest : public doortest::DoorFixture {
protected:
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
