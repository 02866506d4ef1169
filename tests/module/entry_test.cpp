// The program entry's dispatch, the usage screen, the installer and the INSTALL switch, run
// in-process from the real start-up.
#include "module/entry.h"

#include <gtest/gtest.h>

#include "game_fixture.h"
#include "module/installer.h"
#include "platform/boot/boot.h"
#include "platform/machine/clock.h"
#include "platform/runtime/console.h"
#include "platform/runtime/exit.h"

namespace {

using gametest::GameFixture;
using gametest::ScreenAtExit;

// The second line the installer adds, straight after the command entry. It carries its own CR LF,
// so the expected file text can be built by plain joining.
const char* const Entry2 = "`0Go to a `$Sploshner `0performance!\r\n";

class Entry : public GameFixture {
protected:
    void SetUp() override {
        MakeGame();
        WritePlayers();
        WriteFile("3rdparty.dat", "OLD ENTRY\r\n");
        // Taken only after the players and 3rdparty.dat are written, so any later difference comes
        // from the program run and not from the setup.
        before = Snapshot();
        playerBefore = ReadFile("PLAYER.DAT");
        infoBefore = ReadFile("INFO.1");
    }
    // The game directory's files, to see that a path read or wrote none of them.
    std::string Snapshot() const {
        // The bars keep the four texts apart: bytes moved from the end of one file to the start of
        // the next still change the result.
        return ReadFile("PLAYER.DAT") + "|" + ReadFile("INFO.1") + "|" + ReadFile("lognow.txt") +
               "|" + ReadFile("3rdparty.dat");
    }
    // Runs one path after the real unit starts, taking the local screen as the program ends.
    int RunAfterStart(void (*path)(), std::string_view sysopKeys = {}) {
        Boot({}, false);
        if (!sysopKeys.empty()) SysopTypes(sysopKeys);
        return RunToEnd([this, path] {
            // The arguments live in writable arrays because argv takes char*, and the closing
            // nullptr is not counted in the 1 passed to StartUnits.
            char name[] = "SPLOSH.EXE";
            char* argv[] = {name, nullptr};
            module::StartUnits(1, argv);
            ScreenAtExit::Install(*this);
            path();
        });
    }
    std::string before, playerBefore, infoBefore;
};

TEST_F(Entry, UsageScreen) {
    EXPECT_EQ(RunAfterStart(module::ShowUsage), 0);
    std::string screen = ScreenAtExit::text;
    // Compares only the text before the "Free" line. If that line were missing, find would give
    // npos and the whole screen would be compared, so the check below looks for the line itself.
    EXPECT_EQ(screen.substr(0, screen.find("\nFree")),
              "QUOR IGM:  Sploshner's Performance 1.5\n\n   SPLOS-15 USAGE:\n\n\n"
              "   /I          Installs to 3rdparty.dat file\n"
              "   /?          Displays this help screen.\n\n\nVersion: 1.5\n")
        << screen;
    EXPECT_NE(screen.find("\nFree for every QUOR sysop.  Last changed"), std::string::npos);
}

TEST_F(Entry, UsageFromTheCommandLineTouchesNothing) {
    EXPECT_EQ(RunProgram({"/?"}), 0);
    EXPECT_EQ(sent, "");
    EXPECT_EQ(Snapshot(), before);
}

// Arguments that are not exactly /i, /I or /? start the adventure, whose door layer reads them as
// its own options; INSTALL there ends at once without reading or writing a file.
TEST_F(Entry, DispatchOnTheFirstArgument) {
    // INSTALL counts in upper or lower case, with or without a slash, and as first or second
    // argument; "-I", "/h" and "?" reach the sale prompt like an empty command line.
    struct {
        std::vector<std::string> args;
        bool adventure;
    } cases[] = {{{"-I"}, true},
                 {{"/h"}, true},
                 {{"?"}, true},
                 {{}, true},
                 {{"/install"}, false},
                 {{"/N1", "INSTALL"}, false},
                 {{"install", "/C9"}, false}};
    for (const auto& c : cases) {
        // Rebuilds the game for each case, since an adventure run changes INFO.1 and would spoil
        // the snapshot the next case compares with.
        SetUp();
        Boot(c.args, false);
        SysopTypes("N\r");  // the caller's port is not open yet; the local keyboard keeps keys
        // Owns the argument text while the program runs. Nothing is added once argv points into
        // it, so the pointers stay valid; {"/N1", "INSTALL"} gives an argc of 3 and an argv of 4
        // with the nullptr.
        std::vector<std::string> storage = {"SPLOSH.EXE"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        int code = RunToEnd([&storage] {
            std::vector<char*> argv;
            for (auto& s : storage) argv.push_back(s.data());
            argv.push_back(nullptr);
            module::ProgramEntry(int(storage.size()), argv.data());
        });
        std::string shown = gametest::Visible(TakeSent());
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(code, 0) << what;
        EXPECT_EQ(shown.find("Buy it?") != std::string::npos, c.adventure) << what;
        if (c.adventure) {
            EXPECT_NE(Snapshot(), before) << what << ": INFO.1 comes back with the time used";
        } else {
            EXPECT_EQ(Snapshot(), before) << what;
        }
        End();
    }
}

struct InstallCase {
    std::vector<std::string> args;
    const char* keys;
    const char* entry;  // nullptr: "Too Bad." and nothing written
};

// GoogleTest calls this to describe a failing case. It reads args[0], so every case needs at least
// one argument.
void PrintTo(const InstallCase& c, std::ostream* os) {
    *os << c.args[0] << " keys '" << gametest::Keys(c.keys) << "'";
}

class Installer : public Entry, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(Installer, AnswersAndEntryLines) {
    const InstallCase& c = GetParam();
    EXPECT_EQ(RunProgram(c.args, c.keys), 0);
    EXPECT_EQ(sent, "");
    // Starting with the old line proves that the installer appends. The first case expects OLD
    // ENTRY, then "c:\quor\splos-15.exe * c:\quor", then Entry2; a refusal leaves OLD ENTRY alone.
    std::string expected =
        std::string("OLD ENTRY\r\n") + (c.entry ? std::string(c.entry) + "\r\n" + Entry2 : "");
    EXPECT_EQ(ReadFile("3rdparty.dat"), expected);
    EXPECT_EQ(ReadFile("PLAYER.DAT"), playerBefore);
    EXPECT_EQ(ReadFile("INFO.1"), infoBefore);
}

// The directory goes into the entry twice exactly as typed, so an empty answer leaves only
// "\splos-15.exe * ". Of the scripts, "Yes", Enter, "c:\quor\", Enter is the longest: 4 + 8 + 1 =
// 13 keys.
INSTANTIATE_TEST_SUITE_P(
    Answers, Installer,
    ::testing::Values(InstallCase{{"/I"}, "y\rc:\\quor\r", "c:\\quor\\splos-15.exe * c:\\quor"},
                      InstallCase{
                          {"/i"}, "Yes\rc:\\quor\\\r", "c:\\quor\\\\splos-15.exe * c:\\quor\\"},
                      InstallCase{{"/I", "/N3", "extra"}, "Y\r\r", "\\splos-15.exe * "},
                      // The BIOS keyboard buffer holds 15 keys: keep each script shorter.
                      InstallCase{{"/I"}, "yes\rD:\\Q Q\r", "D:\\Q Q\\splos-15.exe * D:\\Q Q"},
                      InstallCase{{"/I"}, "N\r", nullptr}, InstallCase{{"/I"}, "n\r", nullptr},
                      InstallCase{{"/I"}, "\r", nullptr}, InstallCase{{"/i"}, "x\r", nullptr}));

TEST_F(Entry, InstallerScreenInBrightWhiteOnBlue) {
    // A lambda without captures converts to the plain function pointer RunAfterStart takes.
    EXPECT_EQ(RunAfterStart([] { module::RunInstaller(); }, "y\rc:\\quor\r"), 0);
    std::string screen = ScreenAtExit::text;
    EXPECT_NE(screen.find("Do you want to install SPLOSHNER in your quor game?  Y/N? y\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Good... What is the DIR of your QUOR files?\n     No trailing "
                          "backslash.  ex: c:\\quor\n"
                          "\n?> c:\\quor\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Please wait while I install it.\n\nDone.\n"), std::string::npos)
        << screen;
    // In a text attribute the high digit is the background, 1 for blue, and the low digit the
    // foreground, F for bright white.
    EXPECT_EQ(ScreenAtExit::attr, 0x1F);
}

TEST_F(Entry, InstallerRefusedSaysTooBad) {
    EXPECT_EQ(RunAfterStart([] { module::RunInstaller(); }, "n\r"), 0);
    EXPECT_NE(ScreenAtExit::text.find("Too Bad."), std::string::npos) << ScreenAtExit::text;
    // "Good..." opens the directory question, so its absence shows that a refusal ends before
    // asking.
    EXPECT_EQ(ScreenAtExit::text.find("Good..."), std::string::npos);
}

// A sysop who stops answering, at either question or halfway through a line, ends the installer
// after the keyboard time-out with nothing written. The wait is on the machine clock, so it is
// counted there.
TEST_F(Entry, InstallerGivesUpWhenNobodyAnswers) {
    static int64_t startedNs;
    for (const char* keys : {"", "y\r", "y\rc:\\qu"}) {
        SCOPED_TRACE(gametest::Keys(keys));
        SetUp();
        int code = RunAfterStart(
            [] {
                startedNs = pc::ClockNowNs();
                module::RunInstaller();
            },
            keys);
        const double waited = double(pc::ClockNowNs() - startedNs) / 1e9;
        EXPECT_EQ(code, 0);
        EXPECT_GE(waited, module::InstallerKeyTimeoutMs / 1000.0);
        EXPECT_LT(waited, module::InstallerKeyTimeoutMs / 1000.0 + 1);
        EXPECT_EQ(ReadFile("3rdparty.dat"), "OLD ENTRY\r\n");
        EXPECT_NE(ScreenAtExit::text.find("No answer: nothing installed."), std::string::npos)
            << ScreenAtExit::text;
        EXPECT_EQ(rt::CurrentEndReport().cause, "installer: keyboard time-out, nothing installed");
        End();
    }
}

// Without the sysop's terminal nobody can answer: the installer says so and ends at once.
TEST_F(Entry, InstallerWithoutTheSysopsTerminalSaysSo) {
    Boot({"/I"}, false);
    pc::SetSysopPresent(false);
    SysopTypes("y\rc:\\quor\r");  // keys that no terminal could have typed
    int code = RunToEnd([] {
        char name[] = "SPLOSH.EXE", install[] = "/I";
        char* argv[] = {name, install, nullptr};
        module::ProgramEntry(2, argv);
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(rt::CurrentEndReport().cause, module::NoTerminalCause);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(Entry, InstallerWithoutThirdPartyFileWritesNothing) {
    // Removed after SetUp wrote it. Both questions are still answered, and the run must end with
    // code 2 instead of creating the file.
    std::filesystem::remove(ProgramDir() / "3rdparty.dat");
    int code = RunProgram({"/I"}, "y\rc:\\quor\r");
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(FileExists("3rdparty.dat"));
}

}  // namespace
