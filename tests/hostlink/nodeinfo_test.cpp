/*
 * Runs the reading and rewriting of the INFO.<node> hand-over file against real files in the
 * program directory. A test boots the game, puts an INFO file there, reads it through a fresh host
 * link and checks the globals it filled in session and hostlink; the writing tests then call
 * WriteNodeInfo and compare the file on disk. Reading has to come first, because the writer builds
 * its lines from those same globals. The later tests make the file stale, unwritable, unreadable
 * or absent, and check what is left on disk and how the program ends.
 */
#include "hostlink/nodeinfo.h"
#include "platform/runtime/error.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "../module/game_fixture.h"
#include "door/session.h"
#include "hostlink/hooks.h"
#include "hostlink/player.h"

namespace {

using door::session;
using gametest::DefaultInfo;
using gametest::GameFixture;
using gametest::ScreenAtExit;

// The helpers return what RunToEnd gives: doortest::NotEnded when the code under test came back
// normally, otherwise the exit code. Tests assert NotEnded before looking at the globals, since
// after an early end these may hold values of an earlier read.
class NodeInfo : public GameFixture {
protected:
    // Reads INFO.<node> as the start sequence does, from a fresh host link.
    int Read(int node = 1) {
        // Set before the run because the node number picks the file name: node 12 reads INFO.12.
        // It is held in one byte, so a test can use 0 to 255.
        session.nodeNumber = uint8_t(node);
        return RunToEnd([] {
            hostlink::StartHostLink();
            hostlink::ReadNodeInfo();
        });
    }
    int ReadLines(std::vector<std::string> lines) {
        WriteInfo(lines);
        return Read();
    }
    static std::vector<std::string> With(size_t line, const std::string& value) {
        auto l = DefaultInfo();
        l[line - 1] = value;
        return l;
    }
};

// The line is taken as a number, so "03" and "3 " count as 3, and everything else gives Ascii,
// even the 4 that WriteNodeInfo puts there for a Rip session.
TEST_F(NodeInfo, GraphicsCodeOfLine2) {
    Boot();
    struct {
        const char* text;
        uint8_t emulation;
    } cases[] = {{"3", door::Ansi},  {"03", door::Ansi}, {"3 ", door::Ansi},   {"1", door::Ascii},
                 {"4", door::Ascii}, {"", door::Ascii},  {"ANSI", door::Ascii}};
    for (const auto& c : cases) {
        ASSERT_EQ(ReadLines(With(2, c.text)), doortest::NotEnded);
        EXPECT_EQ(session.emulation, c.emulation) << '"' << c.text << '"';
    }
}

TEST_F(NodeInfo, WordsOfLines3To14) {
    Boot();
    struct {
        size_t line;
        const char* text;
        bool* flag;
        bool expected;
    } cases[] = {
        {3, "rip yes", &hostlink::ripFlag, true},
        {3, "YESTERDAY", &hostlink::ripFlag, true},
        {3, "RIP NO", &hostlink::ripFlag, false},
        {4, "fairy yes", &hostlink::fairyFlag, true},
        {12, "internal", &hostlink::fossilFlag, false},
        {12, "INTERNAL ", &hostlink::fossilFlag, true},
        {12, "FOSSIL", &hostlink::fossilFlag, true},
        {13, "active", &hostlink::statusFlag, true},
        {13, "ACTIVE NOW", &hostlink::statusFlag, false},
        {14, "Clean Mode Off", &hostlink::cleanMode, false},
        {14, "Clean Mode Off.", &hostlink::cleanMode, true},
    };
    for (const auto& c : cases) {
        // Put back for each case, because "internal" changes it to 1 and the FOSSIL cases expect a
        // 2 that was left alone.
        session.deviceKind = 2;
        ASSERT_EQ(ReadLines(With(c.line, c.text)), doortest::NotEnded);
        EXPECT_EQ(*c.flag, c.expected) << "line " << c.line << " \"" << c.text << '"';
        if (c.line == 12) {
            EXPECT_EQ(session.deviceKind, c.expected ? 2 : 1) << c.text;
        }
    }
}

TEST_F(NodeInfo, NamesNumbersAndPaths) {
    Boot();
    std::filesystem::create_directories(ProgramDir() / "GAME");
    WriteFile(
        "GAME/INFO.12",
        "65537\r\n3\r\n\r\n\r\n45\r\nJOHN SMITH\r\njOHN\r\nsMITH\r\n300\r\n2400\r\n57600\r\n");
    // The path is put straight in front of the file names, so it has to bring its own trailing
    // backslash. PLAYER.DAT is looked for in the same directory as INFO.
    session.dropFilePath = "GAME\\";
    session.maxTimeOn = 120;
    ASSERT_EQ(Read(12), doortest::NotEnded);
    EXPECT_EQ(hostlink::nodeInfoPath.str(), "GAME\\INFO.12");
    EXPECT_EQ(hostlink::playerFilePath.str(), "GAME\\PLAYER.DAT");
    EXPECT_TRUE(hostlink::nodeInfoRead);
    EXPECT_EQ(hostlink::recordNumber, 1);  // the low 16 bits
    // Only the first letter of the whole alias is raised and the rest lowered, hence the small s;
    // first and last name are separate lines and each get their own capital.
    EXPECT_EQ(door::GetAlias().str(), "John smith");
    EXPECT_EQ(door::GetUserFirstName().str(), "John");
    EXPECT_EQ(door::GetUserLastName().str(), "Smith");
    EXPECT_EQ(session.minutesLeft, 45);
    EXPECT_EQ(session.comPort, 44);  // the low byte of 300
    EXPECT_EQ(session.baudRate, 2400);
    EXPECT_EQ(session.lockedBaud, 57600);
    EXPECT_EQ(hostlink::HostMinutesLeft(), 45);
}

TEST_F(NodeInfo, NodeZeroIsLocalAndReadsInfo0) {
    Boot();
    WriteInfo(DefaultInfo(), 0);
    // Starts from the opposite value, so that IsLocal can be true afterwards only if reading as
    // node 0 made it so.
    door::SetLocal(false);
    ASSERT_EQ(Read(0), doortest::NotEnded);
    EXPECT_TRUE(door::IsLocal());
    EXPECT_EQ(hostlink::nodeInfoPath.str(), "INFO.0");
    EXPECT_EQ(door::GetAlias().str(), "Mab quill");
}

// Lines the file does not have leave the start values in place: empty names, zero numbers, FOSSIL,
// INACTIVE and clean mode on. Writing then fills the file up to its full 14 lines from those
// values.
TEST_F(NodeInfo, ShortFileKeepsStartValuesAndIsWrittenWhole) {
    Boot();
    WriteFile("INFO.1", "2\r\n1\r\nRIP YES\r\nFAIRY NO\r\n30\r\n");
    ASSERT_EQ(Read(), doortest::NotEnded);
    EXPECT_EQ(door::GetAlias().str(), "");
    EXPECT_EQ(session.comPort, 0);
    EXPECT_EQ(session.baudRate, 0);
    EXPECT_EQ(session.lockedBaud, 0);
    EXPECT_TRUE(hostlink::fossilFlag);
    EXPECT_TRUE(hostlink::cleanMode);
    ASSERT_EQ(RunToEnd(hostlink::WriteNodeInfo), doortest::NotEnded);
    EXPECT_EQ(InfoLines(),
              (std::vector<std::string>{"2", "1", "RIP YES", "FAIRY NO", "30", "", "", "", "0", "0",
                                        "0", "FOSSIL", "INACTIVE", "CLEAN MODE ON"}));
}

TEST_F(NodeInfo, WrittenBackLineByLine) {
    Boot();
    auto lines = DefaultInfo();
    lines[1] = "1";
    lines[2] = "rip yes";
    lines[4] = "45";
    lines[12] = "ACTIVE";
    lines[13] = "CLEAN MODE OFF";
    for (int i = 0; i < 6; ++i) lines.push_back("extra line " + std::to_string(i));  // 20 lines
    WriteInfo(lines);
    ASSERT_EQ(Read(), doortest::NotEnded);
    AdvanceSeconds(10 * 60 + 5);
    ASSERT_EQ(RunToEnd(hostlink::WriteNodeInfo), doortest::NotEnded);
    // The flag lines are built anew from the flags, which is why "rip yes" returns in capitals.
    // The six extra lines are not carried over.
    EXPECT_EQ(InfoLines(), (std::vector<std::string>{
                               "1", "1", "RIP YES", "FAIRY NO", "34", "Mab quill", "Mab", "Quill",
                               "1", "38400", "38400", "INTERNAL", "ACTIVE", "CLEAN MODE OFF"}));
    EXPECT_FALSE(FileExists("INFO1.$$$"));

    // Line 2 follows the emulation the session ends with.
    struct {
        uint8_t emulation;
        const char* code;
    } codes[] = {{door::Ascii, "1"}, {door::Ansi, "3"}, {door::Rip, "4"}, {door::Max, "3"}};
    for (const auto& c : codes) {
        session.emulation = c.emulation;
        ASSERT_EQ(RunToEnd(hostlink::WriteNodeInfo), doortest::NotEnded);
        auto back = InfoLines();
        ASSERT_EQ(back.size(), 14u);
        EXPECT_EQ(back[1], c.code) << int(c.emulation);
    }
}

// Both spellings are counted, so a writer that created INFO.1 beside info.1 on a case-sensitive
// file system would give two files and fail here.
TEST_F(NodeInfo, RewrittenUnderTheNameItHasOnDisk) {
    Boot();
    WriteFile("info.1", "1\r\n3\r\n");
    ASSERT_EQ(Read(), doortest::NotEnded);
    ASSERT_EQ(RunToEnd(hostlink::WriteNodeInfo), doortest::NotEnded);
    int infos = 0;
    for (const auto& e : std::filesystem::directory_iterator(ProgramDir()))
        if (e.path().filename().string().rfind("INFO", 0) == 0 ||
            e.path().filename().string().rfind("info", 0) == 0) {
            ++infos;
            EXPECT_EQ(e.path().filename().string(), "info.1");
        }
    EXPECT_EQ(infos, 1);
    EXPECT_EQ(InfoLines().size(), 14u);
}

TEST_F(NodeInfo, FailedWriteLeavesTheOldFileWhole) {
    Boot();
    WriteInfo(DefaultInfo());
    const std::string before = ReadFile("INFO.1");
    ASSERT_EQ(Read(), doortest::NotEnded);
    // The new file cannot be created: its name is taken by a directory.
    std::filesystem::create_directory(ProgramDir() / "INFO1.$$$");
    int code = RunToEnd(hostlink::WriteNodeInfo);
    EXPECT_NE(code, doortest::NotEnded);
    EXPECT_NE(code, 0);
    EXPECT_EQ(ReadFile("INFO.1"), before);
}

// A node killed between writing its new INFO and the rename leaves the new file behind; the
// next start on that node removes it before anything else, and the old INFO is what is read.
TEST_F(NodeInfo, StaleNewFileIsRemovedAtStart) {
    Boot();
    WriteInfo(DefaultInfo());
    WriteFile("INFO1.$$$", "1\r\n3\r\nRIP NO");
    // The temporary name carries the node number. Another node may be in the middle of writing its
    // own, so the clean-up must not reach beyond INFO1.$$$.
    WriteFile("INFO2.$$$", "another node's");
    ASSERT_EQ(Read(), doortest::NotEnded);
    EXPECT_FALSE(FileExists("INFO1.$$$"));
    EXPECT_EQ(ReadFile("INFO2.$$$"), "another node's");
    EXPECT_EQ(session.minutesLeft, 60);
}

TEST_F(NodeInfo, ReplacedByOneRenameWithoutAMomentWithoutIt) {
    Boot();
    WriteInfo(DefaultInfo());
    ASSERT_EQ(Read(), doortest::NotEnded);
    // Every way a name leaves the directory shows as a delete or a move away.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        inotify_add_watch(watch, ProgramDir().c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
    ASSERT_EQ(RunToEnd(hostlink::WriteNodeInfo), doortest::NotEnded);
    std::vector<std::string> events;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            std::string what = (e->mask & IN_DELETE)       ? "delete "
                               : (e->mask & IN_MOVED_FROM) ? "from "
                                                           : "to ";
            events.push_back(what + (e->len ? e->name : ""));
            // Records vary in length: len counts the name with its zero padding, so it is the step
            // to the next record, while the name itself is read up to its first zero.
            p += sizeof(inotify_event) + e->len;
        }
    close(watch);
    // The exact list matters. A "delete INFO.1" or "from INFO.1" would mean a moment in which
    // another program finds no hand-over file.
    EXPECT_EQ(events, (std::vector<std::string>{"from INFO1.$$$", "to INFO.1"}));
    EXPECT_EQ(InfoLines().size(), 14u);
    EXPECT_FALSE(FileExists("INFO1.$$$"));
}

// The new file fails after it was begun: the old one is left whole and the half-made one removed.
struct LateFailure {
    const char* name;
    std::function<void(const std::filesystem::path&dir)> arrange, undo;
};

class NodeInfoLateFailure : public NodeInfo, public ::testing::WithParamInterface<LateFailure> {};

TEST_P(NodeInfoLateFailure, LeavesTheOldFileWhole) {
    Boot();
    WriteInfo(DefaultInfo());
    const std::string before = ReadFile("INFO.1");
    ASSERT_EQ(Read(), doortest::NotEnded);
    GetParam().arrange(ProgramDir());
    int code = RunToEnd(hostlink::WriteNodeInfo);
    // Undone before the checks, since the file size limit holds for the whole process and a failed
    // assertion must not leave it in force for later tests.
    GetParam().undo(ProgramDir());
    EXPECT_NE(code, doortest::NotEnded);
    EXPECT_NE(code, 0);
    EXPECT_EQ(ReadFile("INFO.1"), before);
    EXPECT_FALSE(FileExists("INFO1.$$$"));
}

// Kept outside the lambdas because arrange stores the old limit and signal handler here and undo,
// a separate function, puts them back.
rlimit savedFileSize{};
void (*savedXfsz)(int) = SIG_DFL;

// In the second case a rename alone would succeed, as it goes by the directory's permissions and
// not by the mode of the file it replaces. The refusal therefore has to come from the writer
// looking at the old file first.
INSTANTIATE_TEST_SUITE_P(
    NodeInfo, NodeInfoLateFailure,
    ::testing::Values(
        // The disk fills up after the first few lines.
        LateFailure{"DiskFullMidway",
                    [](const std::filesystem::path&) {
                        getrlimit(RLIMIT_FSIZE, &savedFileSize);
                        rlimit small = savedFileSize;
                        // The first three lines take 3 + 3 + 8 = 14 bytes, so the limit falls
                        // inside the fourth. Only the soft limit is lowered, which lets undo raise
                        // it again.
                        small.rlim_cur = 20;
                        // Crossing the limit raises SIGXFSZ, which by default kills the process;
                        // ignored, the write fails with an error the code can handle.
                        savedXfsz = std::signal(SIGXFSZ, SIG_IGN);
                        setrlimit(RLIMIT_FSIZE, &small);
                    },
                    [](const std::filesystem::path&) {
                        setrlimit(RLIMIT_FSIZE, &savedFileSize);
                        std::signal(SIGXFSZ, savedXfsz);
                    }},
        // The new file is complete but may not take the old one's place.
        LateFailure{
            "OldFileReadOnly",
            [](const std::filesystem::path& dir) { chmod((dir / "INFO.1").c_str(), 0444); },
            [](const std::filesystem::path& dir) { chmod((dir / "INFO.1").c_str(), 0644); }}),
    [](const ::testing::TestParamInfo<LateFailure>& info) { return std::string(info.param.name); });

// A global list, as CollectReport has no other place to put its lines. It outlives a test, so the
// user clears it first.
std::vector<std::string> errorReports;
void CollectReport(std::string_view line) { errorReports.emplace_back(line); }

// A file that is there but cannot be read (a read fault here) ends the program with one report,
// and is not then replaced by a file of empty values on the way out.
TEST_F(NodeInfo, UnreadableFileReportedOnceAndLeftAlone) {
    MakePlayers();
    WritePlayers();
    Boot();
    std::filesystem::remove(ProgramDir() / "INFO.1");
    // This file opens normally, but a read at address 0 fails, which gives a read fault without
    // special hardware or rights.
    std::filesystem::create_symlink("/proc/self/mem", ProgramDir() / "INFO.1");
    errorReports.clear();
    rt::SetErrorSink(CollectReport);
    int code = RunToEnd([] {
        hostlink::StartHostLink();
        hostlink::StartSession();
    });
    rt::SetErrorSink(nullptr);
    EXPECT_EQ(code, 30);
    EXPECT_EQ(errorReports.size(), 1u) << testing::PrintToString(errorReports);
    // A rename onto INFO.1 would replace the link with a regular file, so a link still there
    // proves nothing was written over it.
    EXPECT_TRUE(std::filesystem::is_symlink(ProgramDir() / "INFO.1"));
    EXPECT_FALSE(FileExists("INFO1.$$$"));
}

TEST_F(NodeInfo, MissingFileEndsBeforeAnythingIsReadOrWritten) {
    MakePlayers();
    WritePlayers();
    const std::string playerBytes = ReadFile("PLAYER.DAT");
    Boot({"/LGAME.LOG"});
    ScreenAtExit::Install(*this);
    int code = RunToEnd([] {
        hostlink::StartHostLink();
        hostlink::StartSession();
        // Not reached when StartSession ends the program. PLAYER.DAT is present, so if control did
        // get here the load would succeed and playerLoaded would show it.
        hostlink::LoadPlayer();
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(hostlink::nodeInfoRead);
    EXPECT_FALSE(hostlink::playerLoaded);
    EXPECT_NE(ScreenAtExit::text.find("Error opening INFO.* File! INFO.1"), std::string::npos)
        << ScreenAtExit::text;
    EXPECT_FALSE(FileExists("INFO.1"));
    EXPECT_FALSE(FileExists("INFO1.$$$"));
    EXPECT_EQ(ReadFile("PLAYER.DAT"), playerBytes);
    std::string log = ReadFile("GAME.LOG");
    EXPECT_EQ(gametest::Count(log, "\r\n"), 1u) << log;
    EXPECT_NE(log.find("Node 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Error opening INFO.* File! INFO.1\r\n"), std::string::npos) << log;
    EXPECT_EQ(TakeSent(), "");
}

// Without the /L argument the same ending leaves no log, not even one named after the node.
TEST_F(NodeInfo, MissingFileWithoutLogWritesNoLog) {
    Boot();
    int code = RunToEnd([] {
        hostlink::StartHostLink();
        hostlink::StartSession();
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(FileExists("NODE1.LOG"));
    EXPECT_FALSE(FileExists("INFO.1"));
}

}  // namespace
