// What a console believes: the places of node sockets, the node behind a socket, and the text a
// node sends on its way to the sysop's terminal.
#include "platform/sysop/console_trust.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/cp437.h"
#include "platform/sysop/console_client.h"
#include "platform/sysop/console_server.h"

namespace {

namespace fs = std::filesystem;

// No byte of s is a control a terminal would act on (C0, DEL, or the C1 range in UTF-8).
bool NoControls(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t b = uint8_t(s[i]);
        if (b < 0x20 || b == 0x7F) return false;
        if (b == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

TEST(ConsoleText, ControlsAndBrokenUtf8AreReplacedLettersKept) {
    struct {
        std::string in, out;
    } cases[] = {
        {"Mab Quill", "Mab Quill"},
        {"Jos\u00e9 \u263a \U0001F600", "Jos\u00e9 \u263a \U0001F600"},  // UTF-8 is kept whole
        {"\x1b]52;c;ZXZpbA==\x07x", "?]52;c;ZXZpbA==?x"},                // a clipboard write
        {"\x1b[2J\x1b]0;pwned\x07", "?[2J?]0;pwned?"},                   // clear, retitle
        {"a\rb\nc\td\x7f", "a?b?c?d?"},
        {"\xc2\x9b"
         "31m",
         "?31m"},  // CSI as a C1 character
        {"\x9b"
         "31m",
         "?31m"},                 // a lone 8-bit CSI
        {"\xc0\x9b", "??"},       // an overlong form
        {"\xed\xa0\x80", "???"},  // a surrogate
        {"\xe2\x98", "??"},       // cut short
        {std::string("a\0b", 3), "a?b"},
    };
    for (const auto& c : cases) {
        std::string got = host::PrintableText(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_TRUE(NoControls(got));
    }
}

// A drop file's alias with controls in it: neither the node's line nor the console's listing
// carries them, and a fake node's raw line is made printable by the console itself.
TEST(ConsoleText, HandshakeFieldsReachTheListingWithoutControls) {
    sysop::NodeInfo info{4, "Evil\x1b]52;c;ZXZpbA==\x07\x1b[2J", "UA\x07RT", 90};
    std::string line = sysop::FormatHandshake(info, 5);
    EXPECT_TRUE(NoControls(line)) << line;
    sysop::NodeInfo back;
    int32_t idle = 0;
    ASSERT_TRUE(sysop::ParseHandshake(line, back, idle));
    EXPECT_EQ(back.caller, "Evil?]52;c;ZXZpbA==??[2J");
    EXPECT_EQ(back.device, "UA?RT");

    const std::string fake =
        "sploshner-console 1 node=4 left=90 idle=5 device=\x1b[5n"
        " caller=\x1b]52;c;ZXZpbA==\x07Password: ";
    ASSERT_TRUE(sysop::ParseHandshake(fake, back, idle));
    std::string row = sysop::NodeListingRow(back, idle);
    ASSERT_EQ(row.back(), '\n');
    row.pop_back();
    EXPECT_TRUE(NoControls(row)) << row;
    EXPECT_NE(row.find("?]52;c;ZXZpbA==?Password:"), std::string::npos) << row;

    std::string longName;  // far wider than the column, in two-byte letters
    for (int i = 0; i < 400; ++i) longName += "\u00e9";
    row = sysop::NodeListingRow({2, longName, "UART", 60}, 0);
    EXPECT_NE(row.find(longName + " UART"), std::string::npos) << "the name is cut";
    EXPECT_EQ(host::PrintableText(row.substr(0, row.size() - 1)), row.substr(0, row.size() - 1));
}

class ConsolePlaces : public ::testing::Test {
protected:
    fs::path base;
    void SetUp() override {
        base = fs::temp_directory_path() / ("console-trust-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    std::string Dir(const char* name, mode_t mode) {
        std::string d = (base / name).string();
        EXPECT_EQ(mkdir(d.c_str(), 0700), 0);
        EXPECT_EQ(chmod(d.c_str(), mode), 0);
        return d;
    }
};

TEST_F(ConsolePlaces, OnlyARealDirectoryNobodyElseMayWriteIsBelieved) {
    std::string sticky = Dir("sticky", 01777);
    std::string link = (base / "link").string();
    ASSERT_EQ(symlink(sticky.c_str(), link.c_str()), 0);
    std::string file = (base / "file").string();
    ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);
    struct {
        std::string dir;
        sysop::ConsolePlace::State state;
        const char* why;
    } cases[] = {
        {Dir("own", 0700), sysop::ConsolePlace::Usable, ""},
        {Dir("readable", 0755), sysop::ConsolePlace::Usable, ""},
        {Dir("open", 0777), sysop::ConsolePlace::Refused, "may be written by others (mode 0777"},
        {Dir("group", 0770), sysop::ConsolePlace::Refused, "may be written by others (mode 0770"},
        {sticky, sysop::ConsolePlace::Refused, "may be written by others (mode 1777"},
        {link, sysop::ConsolePlace::Refused, "is a symbolic link"},
        {file, sysop::ConsolePlace::Refused, "is not a directory"},
        {(base / "none").string(), sysop::ConsolePlace::Missing, ""},
    };
    for (const auto& c : cases) {
        for (bool named : {false, true}) {
            sysop::ConsolePlace p = sysop::CheckConsolePlace(c.dir, named);
            EXPECT_EQ(p.state, c.state) << c.dir << " " << p.why;
            if (c.state == sysop::ConsolePlace::Refused) {
                EXPECT_NE(p.why.find(c.dir + " " + c.why), std::string::npos) << p.why;
            }
        }
    }
}

TEST_F(ConsolePlaces, AnotherUsersPlaceOnlyWhenRootNamesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    std::string theirs = Dir("theirs", 0700);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    sysop::ConsolePlace p = sysop::CheckConsolePlace(theirs, false);
    EXPECT_EQ(p.state, sysop::ConsolePlace::Refused);
    EXPECT_NE(p.why.find("belongs to uid 65534, not to uid 0 or root"), std::string::npos) << p.why;
    p = sysop::CheckConsolePlace(theirs, true);  // root's console.dir, the BBS user's place
    EXPECT_EQ(p.state, sysop::ConsolePlace::Usable) << p.why;
    EXPECT_EQ(p.owner, 65534u);
}

// A socket in a believed place served by somebody else (root made the place and let another
// user bind in it) is refused by its peer credentials, before a byte is read from it.
TEST_F(ConsolePlaces, NodeOfAnotherUserIsRefusedByItsCredentials) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    std::string dir = Dir("run", 0777);
    std::string path = sysop::ConsoleSocketPath(dir, 3);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
            _exit(4);
        chmod(path.c_str(), 0777);
        if (write(ready[1], "r", 1) != 1) _exit(5);
        int c = accept(fd, nullptr, nullptr);
        const char line[] = "sploshner-console 1 node=3 left=1 idle=0 device=x caller=x\n";
        if (write(c, line, sizeof line - 1) < 0) _exit(6);
        char b;
        while (read(c, &b, 1) > 0) {}
        _exit(0);
    }
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);  // the place as a console believes it
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    sysop::ConsolePlace place = sysop::CheckConsolePlace(dir, false);
    ASSERT_EQ(place.state, sysop::ConsolePlace::Usable) << place.why;
    std::string why;
    int fd = sysop::ConnectToNode(place, 3, why);
    int err = errno;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(err, EPERM);
    EXPECT_NE(why.find("served by uid 65534, not by uid 0 or root"), std::string::npos) << why;
    if (fd >= 0) close(fd);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
