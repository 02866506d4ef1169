// The end line: where it may go, its text, and the log file's name.
#include "platform/host/endline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// Descriptor 2 is pointed at a file of the test's choice and put back afterwards.
struct StderrAs {
    int saved = dup(STDERR_FILENO);
    explicit StderrAs(int fd) { dup2(fd, STDERR_FILENO); }
    ~StderrAs() {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

host::Settings WithLine(const std::string& line) {
    host::Settings s;
    s.com[1].line = line;
    return s;
}

TEST(EndLine, StderrIsTheCallersLineOnlyWhenItIsTheSameFile) {
    int pair[2], pipeFds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(pipe(pipeFds), 0);
    const int caller = fcntl(pair[0], F_DUPFD, 20);
    const std::string fd = std::to_string(caller);
    int savedOut = dup(STDOUT_FILENO);
    {
        StderrAs err(caller);
        dup2(caller, STDOUT_FILENO);  // stdio: the BBS gave the same socket as stdout and stderr
        EXPECT_TRUE(host::StderrIsCallerLine(WithLine("stdio")));
        EXPECT_TRUE(host::StderrIsCallerLine(WithLine("fd:" + fd + ",telnet")));
        EXPECT_TRUE(
            host::StderrIsCallerLine(WithLine("fd:" + std::to_string(pipeFds[0]) + ":" + fd)));
        EXPECT_FALSE(host::StderrIsCallerLine(WithLine("fd:" + std::to_string(pair[1]))));
        EXPECT_FALSE(host::StderrIsCallerLine(WithLine("listen:127.0.0.1:2323")));
        EXPECT_FALSE(host::StderrIsCallerLine(WithLine("")));
        dup2(savedOut, STDOUT_FILENO);
        EXPECT_FALSE(host::StderrIsCallerLine(WithLine("stdio")));
    }
    {
        int tty = open("/dev/null", O_WRONLY);
        StderrAs err(tty);
        // A device is the same line whatever descriptor or name reaches it.
        EXPECT_TRUE(host::StderrIsCallerLine(WithLine("tty:/dev/null")));
        EXPECT_FALSE(host::StderrIsCallerLine(WithLine("tty:/dev/zero")));
        close(tty);
    }
    close(savedOut);
    for (int f : {caller, pair[0], pair[1], pipeFds[0], pipeFds[1]}) close(f);
}

// What can be read from fd now.
std::string ReadyText(int fd) {
    std::string text;
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    return text;
}

// A note goes out at once where nothing draws over it; on a terminal it waits for the end line,
// which comes after the sysop screen is gone. Its control bytes never reach the terminal.
TEST(EndLine, NotesWaitOnATerminalForTheEndLine) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios raw{};
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    {
        StderrAs err(terminal);
        host::StartEndLine(host::Settings{}, "door");
        host::WriteSysopNote("/Nabc: not a number", 1);
        EXPECT_EQ(ReadyText(master), "");
        host::WriteEndLine({"ended", 0, 1}, 0);
    }
    EXPECT_EQ(ReadyText(master), "door: /Nabc: not a number\ndoor: ended (node 1, exit 0)\n");

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    {
        StderrAs err(pipeFds[1]);
        host::StartEndLine(host::Settings{}, "door");
        host::WriteSysopNote("/Y\x1b]0;t\x07 \xc2\x9b\x7f \xc3\xa9", 1);
        EXPECT_EQ(ReadyText(pipeFds[0]), "door: /Y?]0;t? ?? \xc3\xa9\n");
    }
    for (int f : {master, terminal, pipeFds[0], pipeFds[1]}) close(f);
    host::StartEndLine(host::Settings{}, "sploshner");
}

TEST(EndLine, TextNamesCauseNodeAndCode) {
    host::Settings s;
    s.com[0].line = "stdio";
    struct Case {
        host::EndReport report;
        int code;
        const char* line;
    } cases[] = {
        {{"carrier lost", 0, 2}, 0, "sploshner: carrier lost (node 2, exit 0)"},
        {{"", 0, 1}, 3, "sploshner: ended (node 1, exit 3)"},
        {{"platform settings: bad", 0, -1}, 1, "sploshner: platform settings: bad (exit 1)"},
        {{"COM1 could not be opened (x)", 1, 1},
         0,
         "sploshner: COM1 could not be opened (x) (node 1, exit 0)"},
        {{"COM2 could not be opened (x)", 2, 1},
         0,
         "sploshner: COM2 has no line (set com2.line) (node 1, exit 0)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::EndLineText("sploshner", c.report, c.code, s), c.line);
}

TEST(EndLine, LogFileTakesTheNodeAndTheProgramsDirectory) {
    host::Settings s;
    s.programPath = "/srv/quor/sploshner";
    struct Case {
        const char* setting;
        int node;
        const char* file;
    } cases[] = {
        {"/var/log/door-{node}.log", 3, "/var/log/door-3.log"},
        {"/var/log/{node}/{node}.log", 12, "/var/log/12/12.log"},
        {"end.log", 1, "/srv/quor/end.log"},
        {"logs/n{node}", 0, "/srv/quor/logs/n0"},
    };
    for (const Case& c : cases) {
        s.logPath = c.setting;
        EXPECT_EQ(host::LogFileFor(s, c.node), c.file) << c.setting;
    }
}

}  // namespace
