// The sysop's guide's start scripts (docs/examples, shown in the guide as they are) run by a BBS
// stand-in the way Linux BBSes run doors: a drop file in the node's directory, the door entry's
// command through /bin/sh -c with the BBS's own environment, the caller on a pty, on a handed
// socket or on the node's socket server. The caller plays through a terminal emulator; the game
// directory's files and the logs are checked afterwards.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bbs_standin.h"

namespace {

namespace fs = std::filesystem;
using bbs::Hand;

// The drop file the BBS writes for the call.
enum class Drop { DoorSys, Door32Handle, Door32NoHandle };

// A door entry of the BBS: how it hands the caller over, what it writes, the command line the
// sysop gave it ({ex} is docs/examples, {game} the game directory, {hostgame} the tool), and the
// BBS name the door gets.
struct Recipe {
    const char* name;
    Hand hand;
    Drop drop;
    const char* command;
    const char* bbsName;
};
void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }

const char* const Entry = "GAME={game} HOSTGAME={hostgame} ";
const Recipe Recipes[] = {
    {"DoorSysOnThePty", Hand::Pty, Drop::DoorSys,
     "BBSNAME='The Pie Shop' {ex}/doorsys-pty.sh {dropfile}", "The Pie Shop"},
    {"Door32OnTheHandedSocket", Hand::Socket, Drop::Door32Handle,
     "{ex}/door32-wrapper.sh {dropfile}", "Test Board 1.0"},
    {"DoorSysOnTheSocketServer", Hand::Server, Drop::DoorSys,
     "BBSNAME='The Pie Shop' {ex}/door-connect.sh {port} --doorsys {dropfile}", "The Pie Shop"},
    {"Door32WithoutHandleOnTheSocketServer", Hand::Server, Drop::Door32NoHandle,
     "{ex}/door-connect.sh {port} --door32 {dropfile}", "Test Board 1.0"},
};

constexpr int Node = 3;
const std::string Alias = "Cook Caller";

class Cookbook : public ::testing::TestWithParam<Recipe> {
protected:
    fs::path root, game;
    bbs::StandIn bbs{Root()};

    static fs::path Root() {
        static int n = 0;
        return fs::temp_directory_path() /
               ("cookbook-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    }
    void SetUp() override {
        root = bbs.NodeDir(Node).parent_path();
        game = root / "quor";
        ASSERT_EQ(
            std::system((std::string(HOSTGAME_BINARY) + " create " + game.string() + " >/dev/null")
                            .c_str()),
            0);
        fs::copy_file(SPLOSHNER_BINARY, game / "sploshner");
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(root);
        else
            std::cerr << "kept " << root << "\n";
    }

    // Writes the recipe's drop file (unless told not to) and starts its door entry for one
    // caller.
    void Start(bbs::Call& call, const Recipe& r, bool writeDropFile = true) {
        const std::string dropFile = r.drop == Drop::DoorSys ? "DOOR.SYS" : "DOOR32.SYS";
        if (!writeDropFile)
            fs::remove(bbs.NodeDir(Node) / dropFile);
        else if (r.drop == Drop::DoorSys)
            bbs::WriteLines(bbs.NodeDir(Node) / dropFile, bbs::DoorSys(Node, Alias));
        else
            bbs::WriteLines(bbs.NodeDir(Node) / dropFile,
                            bbs::Door32Sys(Node, r.drop == Drop::Door32Handle ? 5 : -1, Alias));
        std::string command = std::string(Entry) + r.command;
        for (auto [key, value] : {std::pair<std::string, std::string>{"{ex}", DOOR_EXAMPLES_DIR},
                                  {"{game}", game.string()},
                                  {"{hostgame}", HOSTGAME_BINARY}})
            for (size_t at; (at = command.find(key)) != std::string::npos;)
                command.replace(at, key.size(), value);
        bbs.Launch(call, Node, r.hand, command, dropFile);
        ASSERT_GE(call.caller, 0) << "the door never connected: " << Log();
    }
    std::string Log() const { return doorproc::ReadAll(game / "door.log"); }
    ino_t InfoInode() const {
        struct stat st {};
        return stat((game / ("INFO." + std::to_string(Node))).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    hostlink::PlayerRecord Caller() const {
        const auto recs = bbs::Records(game / "PLAYER.DAT");
        EXPECT_EQ(recs.size(), 5u) << "one new character after the sample's four";
        return recs.size() == 5 ? recs[4] : hostlink::PlayerRecord{};
    }
    // What a call must leave whatever the recipe: no diagnostic on the caller's line, the
    // hand-over file written back (a new file took the place of hostgame's), the caller's
    // character, and hostgame's and the door's lines in the script's log.
    void ExpectHandedBack(const bbs::Call& call, ino_t infoAtStart, const std::string& endCause) {
        EXPECT_EQ(call.bytes.find("hostgame"), std::string::npos) << call.bytes;
        EXPECT_EQ(call.bytes.find("sploshner:"), std::string::npos) << call.bytes;
        EXPECT_NE(InfoInode(), 0u);
        EXPECT_NE(InfoInode(), infoAtStart) << "INFO was not written back";
        EXPECT_EQ(bbs::NameOf(Caller()), Alias);
        const std::string log = Log();
        EXPECT_NE(log.find("hostgame: wrote " + (game / ("INFO." + std::to_string(Node))).string() +
                           " for " + Alias),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("sploshner: " + endCause), std::string::npos) << log;
    }
};

// The whole show through the recipe: the pie's reward in the caller's record, the BBS's name
// on the door's command line, and a door that connects out never asks the caller's terminal
// anything (the BBS in between would show the question as two characters).
TEST_P(Cookbook, CallerPlaysTheShow) {
    const Recipe& r = GetParam();
    bbs.extra = {"DOOR_CLOCK=scaled:20"};
    bbs::Call call;
    Start(call, r);
    ASSERT_TRUE(call.Play(std::span(bbs::GoodPie).first(1))) << call.Screen() << Log();
    const ino_t infoAtStart = InfoInode();
    EXPECT_NE(call.DoorArguments().find(std::string("/X") + r.bbsName), std::string::npos)
        << call.DoorArguments();
    EXPECT_TRUE(call.Play(std::span(bbs::GoodPie).subspan(1))) << call.Screen() << Log();
    ASSERT_TRUE(call.PlayToEnd()) << call.Screen();
    EXPECT_EQ(call.door.ExitCode(), 0);
    EXPECT_EQ(Caller().experience(), 1681);
    EXPECT_EQ(Caller().forestFights(), 7);  // a new character's 10, less the ticket
    if (r.hand == Hand::Server) {
        EXPECT_EQ(call.bytes.find("\x1b[6n"), std::string::npos) << "the caller was asked";
    }
    ExpectHandedBack(call, infoAtStart, "ended normally");
}

// The caller hangs up after buying the ticket: the door ends by itself within the BBS's
// grace time, on the real clock, with the ticket paid for and everything written back.
TEST_P(Cookbook, HangUpEndsTheDoorBeforeTheBbsKillsIt) {
    bbs::Call call;
    Start(call, GetParam());
    constexpr bbs::Step ToTheStage[] = {{"Buy it? ", "Y\r"}, {"Help him out?", ""}};
    ASSERT_TRUE(call.Play(ToTheStage)) << call.Screen() << Log();
    const ino_t infoAtStart = InfoInode();
    const pid_t door = call.DoorPid();
    ASSERT_GT(door, 0);
    const int64_t tookMs = call.HangUp();
    EXPECT_GE(tookMs, 0) << "the BBS had to kill the door";
    if (call.Reaped(door)) {
        EXPECT_EQ(call.ExitCode(door), 0);
    }
    // The end line tells the code too, also where the door was not reaped here.
    const std::string log = Log();
    const size_t end = log.find("sploshner: carrier lost");
    ASSERT_NE(end, std::string::npos) << log;
    const std::string endLine = log.substr(end, log.find('\n', end) - end);
    EXPECT_NE(endLine.find(", exit 0)"), std::string::npos) << endLine;
    EXPECT_EQ(Caller().forestFights(), 7);
    ExpectHandedBack(call, infoAtStart, "carrier lost");
}

// A caller who refuses the stage is in the news every player reads, by the alias (proper-cased
// as the door writes it back).
TEST_F(Cookbook, RefusalGoesInTheNews) {
    bbs.extra = {"DOOR_CLOCK=scaled:20"};
    bbs::Call call;
    Start(call, Recipes[0]);
    ASSERT_TRUE(call.Play(std::span(bbs::Refusal).first(1))) << call.Screen() << Log();
    const ino_t infoAtStart = InfoInode();
    EXPECT_TRUE(call.Play(std::span(bbs::Refusal).subspan(1))) << call.Screen() << Log();
    ASSERT_TRUE(call.PlayToEnd()) << call.Screen();
    EXPECT_EQ(call.door.ExitCode(), 0);
    EXPECT_EQ(doorproc::ReadAll(game / "lognow.txt").rfind("  `0Cook caller ", 0), 0u)
        << doorproc::ReadAll(game / "lognow.txt");
    EXPECT_EQ(Caller().forestFights(), 7);
    ExpectHandedBack(call, infoAtStart, "ended normally");
}

// A drop file the script cannot use stops it before the door starts: exit code 2, hostgame's
// line in the log saying what to do, nothing on the caller's line and no INFO written.
TEST_F(Cookbook, FaultyDropFileStopsTheScript) {
    struct {
        const Recipe& recipe;
        bool written;  // false: the BBS wrote no drop file
        const char* logged;
    } cases[] = {
        {Recipes[0], false, "cannot open the DOOR.SYS drop file"},
        {Recipes[1], false, "cannot open the DOOR32.SYS drop file"},
        // The wrapper hands hostgame no line, and a BBS that keeps its socket gives none.
        {{"", Hand::Socket, Drop::Door32NoHandle, Recipes[1].command, ""}, true, "--line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe.command + std::string(c.written ? "" : ", no drop file"));
        fs::remove(game / "door.log");
        bbs::Call call;
        Start(call, c.recipe, c.written);
        ASSERT_TRUE(call.PlayToEnd());
        EXPECT_EQ(call.door.ExitCode(), 2);
        EXPECT_EQ(call.bytes, "");
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_FALSE(fs::exists(game / "INFO.3"));
    }
}

// The guide shows each example file as it is: an indented block of the file's lines, whole,
// with a blank line before and after.
TEST(CookbookGuide, ShowsEveryExampleAsItIs) {
    const fs::path examples = DOOR_EXAMPLES_DIR;
    const std::string guide = doorproc::ReadAll(examples.parent_path() / "sysop.md");
    ASSERT_FALSE(guide.empty());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(examples)) {
        std::istringstream text(doorproc::ReadAll(e.path()));
        std::string block;
        for (std::string line; std::getline(text, line);)
            block += (line.empty() ? "" : "    " + line) + "\n";
        EXPECT_NE(guide.find("\n\n" + block + "\n"), std::string::npos)
            << e.path().filename() << " is not in the guide as it is";
        ++files;
    }
    EXPECT_GT(files, 0u);
}

INSTANTIATE_TEST_SUITE_P(Recipes, Cookbook, ::testing::ValuesIn(Recipes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
