// The hostgame tool's drop-file conversion: what a BBS's DOOR32.SYS or DOOR.SYS becomes in
// INFO.<node>, and the line settings it hands to the start script.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game_fixture.h"

#ifndef HOSTGAME_BINARY
#error "HOSTGAME_BINARY must name the built hostgame tool"
#endif

namespace {

namespace fs = std::filesystem;

class Hostgame : public ::testing::Test {
protected:
    fs::path dir;
    std::string out;

    void SetUp() override {
        static int n = 0;
        dir = fs::temp_directory_path() /
              ("hostgame-test-" + std::to_string(getpid()) + "-" + std::to_string(n++));
        fs::remove_all(dir);
        ASSERT_EQ(Run("create '" + dir.string() + "' --node 0"), 0);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string err;

    // Runs hostgame with args through sh; prefix goes in front of the command (limits, traps).
    int Run(const std::string& args, const std::string& prefix = "") {
        const fs::path o = fs::temp_directory_path() / ("hostgame-out-" + std::to_string(getpid()));
        const fs::path e = fs::temp_directory_path() / ("hostgame-err-" + std::to_string(getpid()));
        int rc = std::system((prefix + std::string(HOSTGAME_BINARY) + " " + args + " > '" +
                              o.string() + "' 2> '" + e.string() + "'")
                                 .c_str());
        out = Read(o);
        err = Read(e);
        fs::remove(o);
        fs::remove(e);
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string Quoted(const std::string& name) const { return "'" + (dir / name).string() + "'"; }
    static std::string Upper(std::string s) {
        for (char& ch : s) ch = char(std::toupper(uint8_t(ch)));
        return s;
    }
    static std::string Read(const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Write(const std::string& name, const std::vector<std::string>& lines) {
        std::ofstream f(dir / name, std::ios::binary);
        for (const auto& l : lines) f << l << "\r\n";
    }
    std::vector<std::string> Info(int node) {
        std::string text = Read(dir / ("INFO." + std::to_string(node)));
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }
};

TEST_F(Hostgame, Door32SysTelnetCaller) {
    Write("DOOR32.SYS",
          {"2", "7", "38400", "Some BBS 1.0", "5", "John Smith", "JSmith", "100", "42", "1", "3"});
    ASSERT_EQ(Run("info '" + dir.string() + "' --door32 '" + (dir / "DOOR32.SYS").string() + "'"),
              0);
    // A new caller becomes a new character after the four sample ones.
    EXPECT_EQ(Info(3), (std::vector<std::string>{"4", "3", "RIP NO", "FAIRY NO", "42", "JSmith",
                                                 "John", "Smith", "1", "38400", "38400", "INTERNAL",
                                                 "INACTIVE", "CLEAN MODE ON"}));
    EXPECT_NE(out.find("export DOOR_COM1_LINE='fd:7,telnet'"), std::string::npos) << out;
    EXPECT_NE(out.find("export SPLOSHNER_ARGS='/N3 /P" + dir.string() + "'"), std::string::npos)
        << out;
    // DOOR32.SYS has no sysop's name; its BBS line names the BBS.
    EXPECT_NE(out.find("set -- '/N3' '/P" + dir.string() + "' '/XSome BBS 1.0'\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 5u * 236);
    // The same caller again is found by alias, whatever the case.
    Write("DOOR32.SYS",
          {"0", "0", "0", "Some BBS 1.0", "5", "John Smith", "jsmith", "100", "30", "3", "3"});
    ASSERT_EQ(Run("info '" + dir.string() + "' --door32 '" + (dir / "DOOR32.SYS").string() + "'"),
              0);
    auto info = Info(3);
    ASSERT_EQ(info.size(), 14u);
    EXPECT_EQ(info[0], "4");
    EXPECT_EQ(info[1], "4");  // RIP
    EXPECT_EQ(info[2], "RIP YES");
    EXPECT_EQ(info[8], "0");  // local
    EXPECT_EQ(out.find("DOOR_COM1_LINE"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 5u * 236);
}

// Control bytes in a drop file's names become blanks in everything hostgame writes: INFO, the
// new character in PLAYER.DAT, its shell lines and its own message. A CR, LF or ^Z would end an
// INFO line for the door's reader; ESC and BEL would drive the terminal the name is shown on.
TEST_F(Hostgame, ControlBytesInNamesBecomeBlanks) {
    // A bare CR inside a line is not a line end for the drop-file reader; in INFO it would be.
    Write("DOOR32.SYS", {"2", "7", "38400", "Some\x1b[5mBBS", "5", "John\x1aSmith", "J\rS", "100",
                         "42", "1", "3"});
    ASSERT_EQ(Run("info '" + dir.string() + "' --door32 " + Quoted("DOOR32.SYS")), 0) << err;
    EXPECT_EQ(Info(3), (std::vector<std::string>{"4", "3", "RIP NO", "FAIRY NO", "42", "J S",
                                                 "John", "Smith", "1", "38400", "38400", "INTERNAL",
                                                 "INACTIVE", "CLEAN MODE ON"}));
    EXPECT_NE(out.find("'/XSome [5mBBS'"), std::string::npos) << out;

    std::vector<std::string> d(52, "");
    d[0] = "COM1:";
    d[1] = "38400";
    d[3] = "2";
    d[9] = "Eve \x1b[2J\x7fIll";
    d[18] = "30";
    d[19] = "GR";
    d[34] = "Sam\x1b[31m Sysop";
    d[35] = "\x1b]0;owned\aEve";  // BEL
    Write("DOOR.SYS", d);
    ASSERT_EQ(Run("info '" + dir.string() + "' --doorsys " + Quoted("DOOR.SYS")), 0) << err;
    const auto info = Info(2);
    ASSERT_EQ(info.size(), 14u);
    EXPECT_EQ(info[5], "]0;owned Eve");
    const std::string players = Read(dir / "PLAYER.DAT");
    ASSERT_EQ(players.size(), 6u * 236);
    EXPECT_EQ(players.substr(5 * 236, 13), "\x0c]0;owned Eve");
    EXPECT_NE(err.find("for ]0;owned Eve (record 5)"), std::string::npos) << err;
    for (const std::string& text : {Read(dir / "INFO.2"), Read(dir / "INFO.3"), out, err})
        EXPECT_EQ(gametest::ControlBytes(text), 0u) << text;

    // A name that came into PLAYER.DAT with a control byte is found as it is shown, and shown
    // without it.
    std::string patched = players;
    patched[3 * 236 + 4] = '\x1b';  // "Old Gus" becomes "Old\x1bGus"
    std::ofstream(dir / "PLAYER.DAT", std::ios::binary | std::ios::trunc) << patched;
    d[35] = "old gus";
    Write("DOOR.SYS", d);
    ASSERT_EQ(Run("info '" + dir.string() + "' --doorsys " + Quoted("DOOR.SYS")), 0) << err;
    EXPECT_EQ(Info(2)[0], "3");
    ASSERT_EQ(Run("show " + Quoted("PLAYER.DAT") + " 3"), 0);
    EXPECT_NE(out.find("name Old Gus\n"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 6u * 236);
}

// A record holds 40 characters of a name: a longer alias is the same character on every call,
// found by the name as the record holds it, whatever the case, with the progress made since.
TEST_F(Hostgame, LongAliasIsTheSameCharacterOnEveryCall) {
    const std::string alias = "Bartholomew Fitzwilliam Smythe-Ravensworth III";  // 46
    ASSERT_GT(alias.size(), 40u);
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        Write("DOOR32.SYS", {"2", "7", "38400", "BBS", "5", "Bart",
                             call == 2 ? Upper(alias) : alias, "100", "42", "1", "3"});
        ASSERT_EQ(Run("info '" + dir.string() + "' --door32 " + Quoted("DOOR32.SYS")), 0) << err;
        const auto info = Info(3);
        ASSERT_EQ(info.size(), 14u);
        EXPECT_EQ(info[0], "4");
        EXPECT_EQ(Upper(info[5]), Upper(alias.substr(0, 40)));
        EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 5u * 236);
        if (call == 0) {
            ASSERT_EQ(Run("set " + Quoted("PLAYER.DAT") + " 4 experience=777"), 0) << err;
        }
    }
    ASSERT_EQ(Run("show " + Quoted("PLAYER.DAT") + " 4"), 0);
    EXPECT_NE(out.find("name " + alias.substr(0, 40) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("experience 777\n"), std::string::npos) << out;
}

// A BBS that cannot share its socket writes the handle -1: the line then comes from --line, and
// without it hostgame stops and says so before anything is written.
TEST_F(Hostgame, Door32WithoutAHandleTakesTheLineFromTheCommandLine) {
    const std::string players = Read(dir / "PLAYER.DAT");
    struct Case {
        const char* type;
        std::string extra;
        int rc;
        std::string expected;  // in stdout for rc 0, in stderr otherwise
    };
    const std::vector<Case> cases = {
        {"2", "--line connect:127.0.0.1:2323", 0, "export DOOR_COM1_LINE='connect:127.0.0.1:2323'"},
        {"1", "--line tty:/dev/ttyS1", 0, "export DOOR_COM1_LINE='tty:/dev/ttyS1'"},
        {"2", "", 2,
         "line 2 (handle): -1, the BBS keeps the caller's socket: name the caller's "
         "line with --line"},
        {"1", "", 2, "line 2 (handle): -1"},
        {"0", "", 0, "set -- '/N3'"},  // a local caller needs no line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.extra);
        fs::remove(dir / "INFO.3");
        Write("DOOR32.SYS",
              {c.type, "-1", "38400", "BBS", "1", "Mab Quill", "", "100", "42", "1", "3"});
        ASSERT_EQ(
            Run("info '" + dir.string() + "' --door32 " + Quoted("DOOR32.SYS") + " " + c.extra),
            c.rc)
            << err;
        EXPECT_NE((c.rc == 0 ? out : err).find(c.expected), std::string::npos) << out << err;
        EXPECT_EQ(fs::exists(dir / "INFO.3"), c.rc == 0);
        if (c.rc != 0) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
    EXPECT_EQ(Read(dir / "PLAYER.DAT"), players);  // Mab Quill is record 0
}

TEST_F(Hostgame, DoorSysSerialCaller) {
    std::vector<std::string> d(52, "");
    d[0] = "COM2:";
    d[1] = "19200";
    d[3] = "2";
    d[4] = "57600";
    d[9] = "Mab Quill";
    d[18] = "25";
    d[19] = "NG";
    d[34] = "Sam Sysop";
    d[35] = "";
    Write("DOOR.SYS", d);
    ASSERT_EQ(
        Run("info '" + dir.string() + "' --doorsys '" + (dir / "DOOR.SYS").string() + "' --fossil"),
        0);
    EXPECT_EQ(Info(2), (std::vector<std::string>{"0", "1", "RIP NO", "FAIRY NO", "25", "Mab Quill",
                                                 "Mab", "Quill", "2", "19200", "57600", "FOSSIL",
                                                 "INACTIVE", "CLEAN MODE ON"}));
    EXPECT_NE(out.find("export DOOR_DRIVER='fossil'"), std::string::npos) << out;
    EXPECT_NE(out.find("export DOOR_COM2_LINE='stdio'"), std::string::npos) << out;
    EXPECT_NE(out.find("set -- '/N2' '/P" + dir.string() + "' '/SSam_Sysop'\n"), std::string::npos)
        << out;
    // Line 20, the graphics: INFO's graphics code and RIP word.
    struct Graphics {
        const char* line20;
        const char* code;
        const char* rip;
    };
    for (const Graphics& g : {Graphics{"GR", "3", "RIP NO"}, Graphics{"rip", "4", "RIP YES"},
                              Graphics{"7E", "1", "RIP NO"}}) {
        SCOPED_TRACE(g.line20);
        d[19] = g.line20;
        Write("DOOR.SYS", d);
        ASSERT_EQ(Run("info '" + dir.string() + "' --doorsys " + Quoted("DOOR.SYS")), 0) << err;
        const auto info = Info(2);
        ASSERT_EQ(info.size(), 14u);
        EXPECT_EQ(info[1], g.code);
        EXPECT_EQ(info[2], g.rip);
    }
}

// DORINFO<n>.DEF and CHAIN.TXT: what INFO.<node> holds, the line exported for the caller and
// the door's argument list with the names.
TEST_F(Hostgame, DorinfoAndChainCallers) {
    std::vector<std::string> chain(32, "0");
    chain[1] = "Pie Man";
    chain[2] = "Peter Pan";
    chain[13] = "0";     // no ANSI
    chain[14] = "1";     // remote
    chain[15] = "1830";  // seconds left
    chain[19] = "57600";
    chain[20] = "1";
    chain[21] = "Crumb Board";
    chain[22] = "Sam Sysop";
    chain[30] = "115200";
    std::vector<std::string> chainLocal = chain;
    chainLocal[14] = "0";
    chainLocal[19] = "KB";
    // The other layout: a second log file on line 20 moves the rate and all after it one down;
    // line 15 means nothing there, and line 31 is the data format.
    std::vector<std::string> chainLog = chain;
    chainLog.insert(chainLog.begin() + 19, "BBS.LOG");
    chainLog[14] = "0";
    chainLog[30] = "8N1";
    std::vector<std::string> chainLogLocal = chainLog;
    chainLogLocal[14] = "1";
    chainLogLocal[20] = "KB";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string args;
        int node;
        std::vector<std::string> info;   // INFO.<node> as written
        std::vector<std::string> shell;  // lines expected in the output
    };
    const std::string p = "'/P" + dir.string() + "'";
    const std::vector<Case> cases = {
        {"DORINFO2.DEF",
         {"The Pie Shop BBS", "SAM", "SYSOP", "COM2", "19200 BAUD,N,8,1", " 0", "MAB", "QUILL",
          "Town", "1", "100", "45", "-1"},
         "",
         2,
         {"0", "3", "RIP NO", "FAIRY NO", "45", "MAB QUILL", "MAB", "QUILL", "2", "19200", "19200",
          "INTERNAL"},
         {"export DOOR_COM2_LINE='stdio'",
          "set -- '/N2' " + p + " '/SSAM_SYSOP' '/XThe Pie Shop BBS'"}},
        {"dorinfo.def",
         {"Board", "Sam", "", "COM1", "2400 BAUD,N,8,1", "0", "tobin", "rusk", "Town", "0", "10",
          "20"},
         "--node 7 --line 'tty:/dev/ttyS1'",
         7,
         {"1", "1", "RIP NO", "FAIRY NO", "20", "tobin rusk", "tobin", "rusk", "1", "2400", "2400",
          "INTERNAL"},
         {"export DOOR_COM1_LINE='tty:/dev/ttyS1'", "set -- '/N7' " + p + " '/SSam' '/XBoard'"}},
        {"CHAIN.TXT",
         chain,
         "--node 5",
         5,
         {"4", "1", "RIP NO", "FAIRY NO", "30", "Pie Man", "Peter", "Pan", "1", "57600", "115200",
          "INTERNAL"},
         {"export DOOR_COM1_LINE='stdio'", "set -- '/N5' " + p + " '/SSam_Sysop' '/XCrumb Board'"}},
        {"chain.txt",
         chainLocal,
         "--node 6 --record 1",
         6,
         {"1", "1", "RIP NO", "FAIRY NO", "30", "Pie Man", "Peter", "Pan", "0", "0", "115200",
          "INTERNAL"},
         {"set -- '/N6' " + p + " '/SSam_Sysop' '/XCrumb Board'"}},
        {"chain-log.txt",
         chainLog,
         "--node 5",
         5,
         {"4", "1", "RIP NO", "FAIRY NO", "30", "Pie Man", "Peter", "Pan", "1", "57600", "57600",
          "INTERNAL"},
         {"export DOOR_COM1_LINE='stdio'", "set -- '/N5' " + p + " '/SSam_Sysop' '/XCrumb Board'"}},
        {"chain-log-local.txt",
         chainLogLocal,
         "--node 6",
         6,
         {"4", "1", "RIP NO", "FAIRY NO", "30", "Pie Man", "Peter", "Pan", "0", "0", "0",
          "INTERNAL"},
         {"set -- '/N6' " + p + " '/SSam_Sysop' '/XCrumb Board'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.lines);
        const bool chainFile = Upper(c.name).rfind("CHAIN", 0) == 0;
        // clang-format off
        ASSERT_EQ(Run("info '" + dir.string() + "' " + (chainFile ? "--chain " : "--dorinfo ") + Quoted(c.name) + " " +
                      // clang-format on
                      c.args),
                  0)
            << err;
        auto info = Info(c.node);
        ASSERT_EQ(info.size(), 14u);
        EXPECT_EQ(std::vector<std::string>(info.begin(), info.begin() + 12), c.info);
        for (const auto& l : c.shell)
            EXPECT_NE(out.find(l + "\n"), std::string::npos) << l << "\n" << out;
        if (c.info[8] == "0") {
            EXPECT_EQ(out.find("_LINE="), std::string::npos) << out;
        }
    }
    // Tobin found again, Pie Man added once: one new record.
    EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 5u * 236);
}

// A drop file that is missing or not what it claims to be stops with a message that names the
// fault and exit code 2, before PLAYER.DAT or any INFO file is touched.
TEST_F(Hostgame, BadDropFilesStopWithTheirFault) {
    std::vector<std::string> door32 = {"2",      "7",   "38400", "BBS", "5", "John Smith",
                                       "JSmith", "100", "42",    "1",   "3"};
    std::vector<std::string> doorsys(52, "");
    doorsys[0] = "COM1:";
    doorsys[1] = "38400";
    doorsys[3] = "1";
    doorsys[9] = "Jane Doe";
    doorsys[18] = "30";
    auto with = [](std::vector<std::string> v, size_t line, const std::string& text) {
        v[line - 1] = text;
        return v;
    };
    struct Case {
        const char* option;
        std::vector<std::string> lines;  // empty: no file at all
        std::string extra;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"--doorsys", {}, "", "cannot open the DOOR.SYS drop file"},
        {"--door32",
         {"2", "7", "38400"},
         "",
         "is not a DOOR32.SYS drop file: 3 lines, at least 11 expected"},
        {"--door32", with(door32, 1, "x"), "",
         "line 1 (comm type): 'x' is not a number from 0 to 2"},
        {"--door32", with(door32, 11, "300"), "", "line 11 (node): '300' is not a number"},
        {"--door32", with(with(door32, 6, ""), 7, ""), "", "the drop file names no caller"},
        {"--doorsys", with(doorsys, 1, "LPT1:"), "",
         "line 1 (the COM port): 'LPT1:' is not COM0: to COM8:"},
        {"--doorsys", with(doorsys, 19, "lots"), "",
         "line 19 (minutes left): 'lots' is not a number"},
        {"--doorsys", doorsys, "--node x", "--node needs a number, not 'x'"},
        {"--chain", std::vector<std::string>(32, "1"), "",
         "the drop file gives no node number: add --node N"},
        {"--dorinfo", std::vector<std::string>(13, "1"), "", "the drop file gives no node number"},
        {"--chain", with(with(std::vector<std::string>(32, "1"), 20, "A.LOG"), 21, "B.LOG"),
         "--node 1",
         "line 20 (the caller's rate): neither it ('A.LOG') nor line 21 ('B.LOG') is a rate or KB"},
    };
    const fs::path drop = dir / "DROP.SYS";
    const std::string players = Read(dir / "PLAYER.DAT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove(drop);
        if (!c.lines.empty()) Write(drop.filename().string(), c.lines);
        EXPECT_EQ(
            Run("info '" + dir.string() + "' " + c.option + " '" + drop.string() + "' " + c.extra),
            2);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(Run("info '" + dir.string() + "'"), 2);
    EXPECT_NE(err.find("info needs one of --door32 FILE"), std::string::npos) << err;
    EXPECT_EQ(Read(dir / "PLAYER.DAT"), players);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path().filename() == "INFO.0" ||
                    e.path().filename().string().rfind("INFO", 0) != 0)
            << e.path();
}

// PLAYER.DAT is appended to, never rewritten: a write the disk cuts short leaves the file as it
// was (the size limit stands in for a full disk), and a file that is not whole records is not
// appended to at all. INFO.<node> is whole or not there.
TEST_F(Hostgame, NewCharacterIsWholeOrNotThere) {
    Write("DOOR32.SYS", {"0", "0", "0", "BBS", "1", "New Face", "", "100", "42", "1", "3"});
    const std::string players = Read(dir / "PLAYER.DAT");
    ASSERT_EQ(players.size(), 4u * 236);
    const std::string info = "info '" + dir.string() + "' --door32 " + Quoted("DOOR32.SYS");
    // bash counts ulimit -f in KiB: the fifth record would end at 1180 bytes, past 1024.
    EXPECT_EQ(Run(info, "bash -c 'trap \"\" XFSZ; ulimit -f 1; exec \"$0\" \"$@\"' "), 2);
    EXPECT_NE(err.find("cannot add New Face to"), std::string::npos) << err;
    EXPECT_EQ(Read(dir / "PLAYER.DAT"), players);
    EXPECT_FALSE(fs::exists(dir / "INFO.3"));

    std::ofstream(dir / "PLAYER.DAT", std::ios::binary | std::ios::app) << "torn";
    EXPECT_EQ(Run(info), 2);
    EXPECT_NE(err.find("is 948 bytes, not whole 236-byte records"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 948u);

    fs::resize_file(dir / "PLAYER.DAT", 944);
    // INFO.<node> goes through a file beside it; one that cannot be written is not left behind.
    // (The limit also holds for a file on stderr, so the message comes through a pipe.)
    EXPECT_EQ(
        Run(info + " --record 1",
            "bash -c 'set -o pipefail; trap \"\" XFSZ; (ulimit -f 0; exec \"$0\" \"$@\") 2>&1 | "
            "cat >&2' "),
        2);
    EXPECT_NE(err.find("cannot write " + (dir / "INFO.3").string() + ": File too large"),
              std::string::npos)
        << err;
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind("INFO.3", 0), std::string::npos) << e.path();

    ASSERT_EQ(Run(info), 0) << err;
    EXPECT_EQ(Read(dir / "PLAYER.DAT").substr(0, 944), players);
    EXPECT_EQ(Info(3)[0], "4");
}

// hostgame run starts the door with the settings in its environment and the argument list as
// separate words: blanks in the BBS's name or the path survive, door arguments follow.
TEST_F(Hostgame, RunStartsTheDoorWithItsArguments) {
    const fs::path door = dir / "fake door";
    {
        std::ofstream f(door);
        f << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\necho "
             "\"line=$DOOR_COM1_LINE\"\nexit 7\n";
    }
    fs::permissions(door, fs::perms::owner_all);
    Write("DORINFO1.DEF", {"My  Board", "Sam", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "Mab",
                           "Quill", "X", "1", "5", "30"});
    EXPECT_EQ(Run("run '" + dir.string() + "' --dorinfo " + Quoted("DORINFO1.DEF") + " --door " +
                  Quoted("fake door") + " -- /K60 '/Q x'"),
              7);
    EXPECT_EQ(out, "[/N1]\n[/P" + dir.string() +
                       "]\n[/SSam_Sysop]\n[/XMy  Board]\n[/K60]\n[/Q x]\nline=stdio\n");
    EXPECT_EQ(Run("run '" + dir.string() + "' --dorinfo " + Quoted("DORINFO1.DEF")), 2);
    EXPECT_NE(err.find("cannot start the door " + (dir / "sploshner").string()), std::string::npos)
        << err;
}

// A mistyped, unknown or repeated option, or an argument out of place, stops hostgame with one
// line and exit code 2 before it writes anything: a typo must not quietly become a default.
TEST_F(Hostgame, OptionErrorsStopWithOneLine) {
    std::vector<std::string> d(52, "");
    d[0] = "COM1:";
    d[1] = "38400";
    d[3] = "1";
    d[9] = "Jane Doe";
    d[18] = "30";
    Write("DOOR.SYS", d);
    const std::string game = "'" + dir.string() + "' ", drop = " --doorsys " + Quoted("DOOR.SYS");
    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"info " + game + "--lien tty:/dev/ttyS0" + drop, "unknown option --lien for info"},
        {"info " + game + "--line stdio --line tty:/dev/ttyS0" + drop, "--line is given twice"},
        {"info " + game + drop + " --dorinfo " + Quoted("DOOR.SYS"),
         "--doorsys and --dorinfo are both given: name one drop file (or --local)"},
        {"info " + game + "--doorsys", "--doorsys needs a value"},
        {"info " + game + "--doorsys --fossil", "--doorsys needs a value"},
        {"info " + game + "extra" + drop, "info takes one game directory, and 'extra' is one more"},
        {"run " + game + drop + " /K60", "(the door's own arguments go after --)"},
        {"info " + game + drop + " -- /K60", "-- is for run only"},
        {"info " + game + drop + " --door /bin/true", "unknown option --door for info"},
        {"create " + game + "--fossil", "unknown option --fossil for create"},
        {"show " + Quoted("PLAYER.DAT") + " 1 --record 1", "unknown option --record for show"},
        {"--Version", "unknown command --Version"},
    };
    const std::string players = Read(dir / "PLAYER.DAT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_EQ(err.rfind("hostgame: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(out, "");
        EXPECT_FALSE(fs::exists(dir / "INFO.1"));
    }
    EXPECT_EQ(Read(dir / "PLAYER.DAT"), players);

    ASSERT_EQ(Run("--version"), 0);
    EXPECT_EQ(out.rfind("hostgame ", 0), 0u) << out;
    EXPECT_GT(out.size(), std::string("hostgame \n").size()) << out;
    EXPECT_EQ(err, "");
}

// hostgame run's message for the sysop stays off the caller's line: under a pty that is the
// caller's stdin, stdout and stderr alike the caller sees the door and nothing of hostgame's;
// with stderr on a log the message is there.
TEST_F(Hostgame, RunKeepsItsMessageOffTheCallersLine) {
    const fs::path door = dir / "door";
    std::ofstream(door) << "#!/bin/sh\necho door here\n";
    fs::permissions(door, fs::perms::owner_all);
    std::vector<std::string> d(52, "");
    d[0] = "COM1:";
    d[1] = "38400";
    d[3] = "2";
    d[9] = "Pty Caller";
    d[18] = "30";
    Write("DOOR.SYS", d);
    const fs::path log = dir / "door.log";
    for (bool toLog : {false, true}) {
        SCOPED_TRACE(toLog ? "stderr on a log" : "stderr on the pty");
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (toLog) dup2(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 2);
            const std::string drop = (dir / "DOOR.SYS").string();
            execl(HOSTGAME_BINARY, HOSTGAME_BINARY, "run", dir.c_str(), "--doorsys", drop.c_str(),
                  "--door", door.c_str(), nullptr);
            _exit(127);
        }
        std::string shown;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO: the door and hostgame have gone
            shown.append(buf, size_t(n));
        }
        close(master);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        EXPECT_NE(shown.find("door here"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("hostgame"), std::string::npos) << shown;
        EXPECT_EQ(fs::exists(log) && Read(log).find("hostgame: wrote ") != std::string::npos,
                  toLog);
    }
}

TEST_F(Hostgame, ShowAndSetFields) {
    const std::string file = "'" + (dir / "PLAYER.DAT").string() + "'";
    ASSERT_EQ(Run("set " + file + " 2 fights=-7 charm=3 multiplier=20 experience=-5 flaga=0"), 0);
    ASSERT_EQ(Run("show " + file + " 2"), 0);
    EXPECT_EQ(out,
              "record 2\nname Ferra Lune\nfights -7\ncharm 3\nmultiplier 20\nexperience -5\nflaga "
              "0\nflagb 1\n");
    EXPECT_NE(Run("show " + file + " 9"), 0);
    EXPECT_NE(Run("set " + file + " 0 colour=3"), 0);
}

}  // namespace
