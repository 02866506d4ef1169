// The recordings the web console lists and serves: what is listed, what can be opened.
#include "platform/web/recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Header(int64_t stamp) {
    return "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": " +
           std::to_string(stamp) + ", \"env\": {\"TERM\": \"ansi\"}, \"title\": \"node 1\"}\n";
}

// The local time as the list gives it, worked out here with the C library.
std::string Local(int64_t stamp) {
    time_t t = time_t(stamp);
    struct tm tm;
    // The expected text follows the time zone of the machine, so the dates below are not tied to
    // one zone.
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

class WebRecordings : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("web-recordings-test-" + std::to_string(getpid()));
        fs::remove_all(root);
        dir = root / "record";
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(root); }

    void Write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    void SetMtime(const fs::path& path, int64_t stamp) {
        struct timespec times[2] = {{time_t(stamp), 0}, {time_t(stamp), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // The functions under test are given dir; root, one level up, lets a test put a file outside
    // the directory being served.
    fs::path root, dir;
};

constexpr int64_t T1 = 1830460500;  // 2028-01-02 (UTC)
constexpr int64_t T2 = T1 + 60;

TEST_F(WebRecordings, OnlyTheRecordersRegularFilesAreListedNewestFirst) {
    const std::string one = Header(T1) + "[0.5, \"o\", \"Hi\"]\n[62.5, \"o\", \"\\u001b[2J\"]\n";
    Write(dir / "node1-20280102-211500.cast", one);
    Write(dir / "node12-20280102-211600-2.cast", Header(T2));  // no event yet
    Write(dir / "node3-20270101-000000.cast", "not a header\n[5.0, \"o\", \"x\"]\n");
    // This file's header is unreadable, so its date comes from the file time. Set to a day before
    // T1, it gives a fixed date and the last place; left alone it would be the time of the run.
    SetMtime(dir / "node3-20270101-000000.cast", T1 - 86400);
    // None of these is listed.
    fs::create_symlink(dir / "node1-20280102-211500.cast", dir / "node4-20280102-211700.cast");
    // The link, the directory and the fifo all have names of the listed form, so their type must
    // keep them out. A blocking open of the fifo for reading would hang, as no writer ever comes.
    fs::create_directory(dir / "node5-20280102-211800.cast");
    ASSERT_EQ(mkfifo((dir / "node6-20280102-211900.cast").c_str(), 0600), 0);
    // These hold a good header, so the name alone must rule them out: a zero before the 9, a time
    // of four digits, a dash with nothing after it.
    for (const char* name :
         {"notes.txt", "node7-20280102-211500.txt", ".node8-20280102-211500.cast",
          "node9-2028.cast", "node09-20280102-211500.cast", "node1-20280102-2115.cast",
          "node1-20280102-211500-.cast", "node-20280102-211500.cast",
          "node1-20280102-211500.cast.part", "x%2fnode1-20280102-211500.cast"})
        Write(dir / name, Header(T2));

    std::vector<web::Recording> list = web::ListRecordings(dir.string());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "node12-20280102-211600-2.cast");
    EXPECT_EQ(list[0].node, 12);
    EXPECT_EQ(list[0].date, Local(T2));
    EXPECT_EQ(list[0].seconds, 0);
    EXPECT_EQ(list[1].name, "node1-20280102-211500.cast");
    EXPECT_EQ(list[1].node, 1);
    EXPECT_EQ(list[1].date, Local(T1));
    EXPECT_EQ(list[1].bytes, int64_t(one.size()));
    EXPECT_EQ(list[1].seconds, 62.5);
    // A header that cannot be read: the file's time, no length.
    EXPECT_EQ(list[2].name, "node3-20270101-000000.cast");
    EXPECT_EQ(list[2].date, Local(T1 - 86400));
    EXPECT_EQ(list[2].seconds, 0);

    EXPECT_TRUE(web::ListRecordings((root / "missing").string()).empty());
}

TEST_F(WebRecordings, TheLengthComesFromTheLastWholeEventOfALongFile) {
    struct Case {
        const char* what;
        std::string content;
        double seconds;
    } cases[] = {
        {"events far past the window",
         [] {
             // The last event's text contains "[9.0," as well; the length must come from the
             // number that starts the line, 1234.5.
             std::string s = Header(T1);
             for (int i = 0; i < 20000; ++i)
                 s += "[" + std::to_string(i) + ".250000, \"o\", \"\\u001b[0m line\"]\n";
             return s + "[1234.500000, \"o\", \"[9.0, \\\"o\\\"\"]\n";
         }(),
         1234.5},
        {"a last event longer than the window",
         [] {
             // Only the tail of this event fits the window, so no event starts in it and the
             // length is 0: neither the 4.0 of that event nor the 3.0 before it is reported.
             return Header(T1) + "[3.000000, \"o\", \"x\"]\n[4.0, \"o\", \"" +
                    std::string(web::RecordingTailBytes + 100, 'y') + "\"]\n";
         }(),
         0},
        {"a window starting inside a string that looks like an event",
         [] {
             // The 6 bytes of lookalike, the 'y's after it and the 3 closing bytes add up to
             // RecordingTailBytes, so the window begins exactly at "[9.5, ". That is the middle of
             // a line, and 9.5 must not be taken for a time.
             const std::string lookalike = "[9.5, ";
             return Header(T1) + "[3.000000, \"o\", \"x\"]\n[4.0, \"o\", \"" +
                    std::string(10, 'y') + lookalike +
                    std::string(web::RecordingTailBytes - lookalike.size() - 3, 'y') + "\"]\n";
         }(),
         0},
        {"a cut last line", Header(T1) + "[7.0, \"o\", \"x\"]\n[8.5", 7.0},
        {"no line end at all", Header(T1) + "[7.0, \"o\", \"x\"]", 7.0},
        {"a timestamp inside the title",
         "{\"title\": \"\\\"timestamp\\\": 5\", \"x\": [1, {\"a\": \"]\"}], "
         "\"timestamp\": " +
             std::to_string(T1) + "}\n[2.5, \"o\", \"\"]\n",
         2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        Write(dir / "node2-20280102-211500.cast", c.content);
        std::vector<web::Recording> list = web::ListRecordings(dir.string());
        ASSERT_EQ(list.size(), 1u);
        // The date comes from the header whatever the end of the file holds; in the last case the
        // escaped "timestamp" inside the title must not be taken for the key.
        EXPECT_EQ(list[0].date, Local(T1));
        // A cut "[8.5" is passed over for the 7.0 before it, but a closed event without a line end
        // counts. The expected values are exact in binary, so they can be compared with ==.
        EXPECT_EQ(list[0].seconds, c.seconds);
        EXPECT_EQ(list[0].bytes, int64_t(c.content.size()));
    }
}

TEST_F(WebRecordings, OnlyARegularFileInTheDirectoryOpensByName) {
    Write(dir / "node1-20280102-211500.cast", Header(T1));
    Write(dir / "other.cast", "x");
    Write(root / "outside.cast", Header(T1));
    Write(dir / "notes.txt", "x");
    fs::create_symlink(root / "outside.cast", dir / "link.cast");
    fs::create_directory(dir / "sub.cast");
    ASSERT_EQ(mkfifo((dir / "fifo.cast").c_str(), 0600), 0);

    int64_t size = -1;
    int fd = web::OpenRecording(dir.string(), "node1-20280102-211500.cast", size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, int64_t(Header(T1).size()));
    char first = 0;
    EXPECT_EQ(read(fd, &first, 1), 1);
    EXPECT_EQ(first, '{');
    close(fd);
    fd = web::OpenRecording(dir.string(), "other.cast", size);  // any allowed name will do
    EXPECT_GE(fd, 0);
    EXPECT_EQ(size, 1);
    if (fd >= 0) close(fd);

    // EINVAL covers both a name that is not allowed and a thing that is not a regular file; ELOOP
    // is what a symlink gives, and ENOENT an allowed name with nothing behind it.
    struct Case {
        const char* name;
        int error;
    } refused[] = {
        {"../outside.cast", EINVAL}, {"link.cast", ELOOP},
        {"sub.cast", EINVAL},        {"fifo.cast", EINVAL},
        {"notes.txt", EINVAL},       {"missing.cast", ENOENT},
        {"a%2fb.cast", EINVAL},      {".hidden.cast", EINVAL},
        {"sub.cast/x.cast", EINVAL}, {"", EINVAL},
        {".cast", EINVAL},           {"a\\b.cast", EINVAL},
    };
    for (const auto& c : refused) {
        // Both are reset so that an errno or a size left by an earlier call cannot decide the
        // checks; size must still be -1 afterwards, so a refusal leaves it alone.
        errno = 0;
        size = -1;
        EXPECT_EQ(web::OpenRecording(dir.string(), c.name, size), -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        EXPECT_EQ(size, -1) << c.name;
    }
}

TEST(WebRecordingName, TheServedNames) {
    // Opening asks less of a name than listing does: no node number or date, but a stem before
    // ".cast" that does not begin with a dot. Dots inside the stem pass, as in "x..cast".
    for (const char* ok : {"node1-20270102-211500.cast", "a.cast", "A_b-c.1.cast", "x..cast"})
        EXPECT_TRUE(web::RecordingName(ok)) << ok;
    for (const char* bad : {"", ".cast", ".a.cast", "a.cas", "a.CAST", "a.cast.txt", "a/b.cast",
                            "../a.cast", "a b.cast", "a%2e.cast", "caf\xc3\xa9.cast", "a\n.cast"})
        EXPECT_FALSE(web::RecordingName(bad)) << bad;
}

}  // namespace
