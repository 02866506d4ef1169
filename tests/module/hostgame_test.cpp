// The hostgame tool's drop-file conversion: what a BBS's DOOR32.SYS or DOOR.SYS becomes in
// INFO.<node>, and the line settings it hands to the start script.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
        dir = fs::temp_directory_path() / ("hostgame-test-" + std::to_string(getpid()) + "-" + std::to_string(n++));
        fs::remove_all(dir);
        ASSERT_EQ(Run("create '" + dir.string() + "' --node 0"), 0);
    }
    void TearDown() override { fs::remove_all(dir); }

    int Run(const std::string& args) {
        const fs::path o = fs::temp_directory_path() / ("hostgame-out-" + std::to_string(getpid()));
        int rc = std::system((std::string(HOSTGAME_BINARY) + " " + args + " > '" + o.string() + "' 2>/dev/null").c_str());
        out = Read(o);
        fs::remove(o);
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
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
    Write("DOOR32.SYS", {"2", "7", "38400", "Some BBS 1.0", "5", "John Smith", "JSmith", "100", "42", "1", "3"});
    ASSERT_EQ(Run("info '" + dir.string() + "' --door32 '" + (dir / "DOOR32.SYS").string() + "'"), 0);
    // A new caller becomes a new character after the four sample ones.
    EXPECT_EQ(Info(3), (std::vector<std::string>{"4", "3", "RIP NO", "FAIRY NO", "42", "JSmith", "John", "Smith", "1",
                                                 "38400", "38400", "INTERNAL", "INACTIVE", "CLEAN MODE ON"}));
    EXPECT_NE(out.find("export DOOR_COM1_LINE='fd:7,telnet'"), std::string::npos) << out;
    EXPECT_NE(out.find("export SPLOSHNER_ARGS='/N3 /P" + dir.string() + "'"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 5u * 236);
    // The same caller again is found by alias, whatever the case.
    Write("DOOR32.SYS", {"0", "0", "0", "Some BBS 1.0", "5", "John Smith", "jsmith", "100", "30", "3", "3"});
    ASSERT_EQ(Run("info '" + dir.string() + "' --door32 '" + (dir / "DOOR32.SYS").string() + "'"), 0);
    auto info = Info(3);
    ASSERT_EQ(info.size(), 14u);
    EXPECT_EQ(info[0], "4");
    EXPECT_EQ(info[1], "4");  // RIP
    EXPECT_EQ(info[2], "RIP YES");
    EXPECT_EQ(info[8], "0");  // local
    EXPECT_EQ(out.find("DOOR_COM1_LINE"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir / "PLAYER.DAT"), 5u * 236);
}

TEST_F(Hostgame, NamesWithLineBreaksStayOnTheirInfoLine) {
    // A bare CR inside a line is not a line end for the drop-file reader; in INFO it would be.
    Write("DOOR32.SYS", {"2", "7", "38400", "BBS", "5", "John\x1aSmith", "J\rS", "100", "42", "1", "3"});
    ASSERT_EQ(Run("info '" + dir.string() + "' --door32 '" + (dir / "DOOR32.SYS").string() + "'"), 0);
    EXPECT_EQ(Info(3), (std::vector<std::string>{"4", "3", "RIP NO", "FAIRY NO", "42", "J S", "John Smith", "", "1",
                                                 "38400", "38400", "INTERNAL", "INACTIVE", "CLEAN MODE ON"}));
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
    d[35] = "";
    Write("DOOR.SYS", d);
    ASSERT_EQ(Run("info '" + dir.string() + "' --doorsys '" + (dir / "DOOR.SYS").string() + "' --fossil"), 0);
    EXPECT_EQ(Info(2), (std::vector<std::string>{"0", "1", "RIP NO", "FAIRY NO", "25", "Mab Quill", "Mab", "Quill", "2",
                                                 "19200", "57600", "FOSSIL", "INACTIVE", "CLEAN MODE ON"}));
    EXPECT_NE(out.find("export DOOR_DRIVER='fossil'"), std::string::npos) << out;
}

TEST_F(Hostgame, ShowAndSetFields) {
    const std::string file = "'" + (dir / "PLAYER.DAT").string() + "'";
    ASSERT_EQ(Run("set " + file + " 2 fights=-7 charm=3 multiplier=20 experience=-5 flaga=0"), 0);
    ASSERT_EQ(Run("show " + file + " 2"), 0);
    EXPECT_EQ(out, "record 2\nname Ferra Lune\nfights -7\ncharm 3\nmultiplier 20\nexperience -5\nflaga 0\nflagb 1\n");
    EXPECT_NE(Run("show " + file + " 9"), 0);
    EXPECT_NE(Run("set " + file + " 0 colour=3"), 0);
}

}  // namespace
