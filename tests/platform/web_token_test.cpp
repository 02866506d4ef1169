// The web console's token: made new, read from the sysop's file, compared.
#include "platform/web/token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(WebToken, NewTokensAre128RandomBitsInHex) {
    std::string a = web::NewToken(), b = web::NewToken();
    for (const std::string& t : {a, b}) {
        ASSERT_EQ(t.size(), 32u) << t;
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    }
    EXPECT_NE(a, b);
}

class WebTokenFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("web-token-test-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Make(const std::string& name, const std::string& content, mode_t mode) {
        std::string path = (dir / name).string();
        std::ofstream(path) << content;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    fs::path dir;
};

const std::string Good32 = "0123456789abcdefABCDEF-_01234567";

TEST_F(WebTokenFile, OnlyAPrivateRegularFileWithOneTokenLineIsRead) {
    struct Case {
        const char* what;
        std::string content;
        mode_t mode;
        bool ok;
        const char* why;  // a part of the reason given
    } cases[] = {
        {"32 characters", Good32, 0600, true, ""},
        {"with its newline", Good32 + "\n", 0600, true, ""},
        {"read-only", Good32, 0400, true, ""},
        {"128 characters", std::string(128, 'x'), 0600, true, ""},
        {"group may read", Good32, 0640, false, "mode 0640"},
        {"others may read", Good32, 0604, false, "make it 0600"},
        {"group may write", Good32, 0620, false, "make it 0600"},
        {"others may run", Good32, 0601, false, "make it 0600"},
        {"31 characters", Good32.substr(1), 0600, false, "31 characters"},
        {"129 characters", std::string(129, 'x'), 0600, false, "129 characters"},
        {"much longer", std::string(5000, 'x'), 0600, false, "more than 128"},
        {"empty", "", 0600, false, "0 characters"},
        {"a dot", Good32 + ".", 0600, false, "letters, digits"},
        {"CR LF", Good32 + "\r\n", 0600, false, "letters, digits"},
        {"two lines", Good32 + "\n" + Good32 + "\n", 0600, false, "one line"},
        {"a space", "0123456789abcdef 0123456789abcdef", 0600, false, "letters, digits"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Make("token" + std::to_string(n++), c.content, c.mode);
        std::string token = "unchanged", why;
        EXPECT_EQ(web::ReadTokenFile(path, token, why), c.ok) << why;
        if (c.ok) {
            std::string expected = c.content;
            if (!expected.empty() && expected.back() == '\n') expected.pop_back();
            EXPECT_EQ(token, expected);
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(token, "unchanged");
            EXPECT_NE(why.find(path), std::string::npos) << why;
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

TEST_F(WebTokenFile, LinksDirectoriesAndMissingFilesAreRefused) {
    std::string target = Make("real", Good32, 0600);
    fs::create_symlink(target, dir / "link");
    fs::create_directory(dir / "sub");
    chmod((dir / "sub").c_str(), 0700);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {(dir / "link").string(), "symbolic link"},
        {(dir / "sub").string(), "not a regular file"},
        {(dir / "fifo").string(), "not a regular file"},  // and no wait for a writer
        {(dir / "missing").string(), "No such file"},
    };
    for (const auto& c : cases) {
        std::string token, why;
        EXPECT_FALSE(web::ReadTokenFile(c.path, token, why)) << c.path;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(token, "");
    }
    std::string token, why;
    EXPECT_TRUE(web::ReadTokenFile(target, token, why)) << why;
}

TEST_F(WebTokenFile, AFileOfAnotherUserIsRefused) {
    std::string path;
    if (geteuid() == 0) {
        path = Make("theirs", Good32, 0600);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    } else {
        path = "/etc/passwd";  // root's, and this test is not root
    }
    std::string token, why;
    EXPECT_FALSE(web::ReadTokenFile(path, token, why));
    EXPECT_NE(why.find("belongs to uid"), std::string::npos) << why;
    EXPECT_NE(why.find("make it 0600"), std::string::npos) << why;
}

TEST(WebToken, TokensMatchOnlyWhenEqual) {
    const std::string expected = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string given;
        bool match;
    } cases[] = {
        {expected, true},
        {"0123456789abcdef0123456789abcdee", false},
        {"1123456789abcdef0123456789abcdef", false},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {expected.substr(0, 31), false},
        {expected + "0", false},
        {"", false},
        {std::string(expected.data(), 16) + std::string(1, '\0') + expected.substr(17), false},
    };
    for (const auto& c : cases) EXPECT_EQ(web::TokenMatches(c.given, expected), c.match) << c.given;
    EXPECT_FALSE(web::TokenMatches("", ""));  // no token set lets nobody in
}

}  // namespace
