// Session recordings: the asciicast v2 lines, and the tap on a booted machine's caller line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless_boot.h"
#include "platform/boot/boot.h"
#include "platform/host/memory_line.h"
#include "platform/machine/board.h"
#include "platform/machine/cpu.h"
#include "platform/sysop/recording.h"

namespace {

namespace fs = std::filesystem;

// Checks session recording at two levels. CastEvent and CastHeader are called directly and their
// text is compared whole; then a headless machine with an in-memory caller line is booted and the
// file it writes is read back. There the order matters: bytes reach the file only after idle
// waits, so the test writes, finds the directory empty, waits, and then reads. Dropping the
// carrier afterwards must stop the file from growing.
TEST(Recording, EventsAreJsonWithTheCallersBytesAsUtf8) {
    struct {
        // Bytes in code page 437: 0xDB becomes U+2588 and 0x9B becomes U+00A2, while control bytes
        // and 0x7F come out as JSON escapes.
        std::string cp437;
        const char* json;
    } cases[] = {
        {"plain", R"([1.500000, "o", "plain"])"},
        {"\x1b[2J\r\n", R"([1.500000, "o", "\u001b[2J\u000d\u000a"])"},
        {"\"q\" \\", R"([1.500000, "o", "\"q\" \\"])"},
        {"\xdb\xb0\x01", "[1.500000, \"o\", \"\u2588\u2591\\u0001\"]"},  // controls stay controls
        {"\x7f\x9b", "[1.500000, \"o\", \"\\u007f\u00a2\"]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            sysop::CastEvent(1.5, reinterpret_cast<const uint8_t*>(c.cp437.data()), c.cp437.size()),
            c.json)
            << c.cp437;
    EXPECT_EQ(
        sysop::CastHeader(1700000000, "node \"2\""),
        R"({"version": 2, "width": 80, "height": 25, "timestamp": 1700000000, "env": {"TERM": "ansi"}, "title": "node \"2\""})");
}

TEST(Recording, WhatTheCallerGetsIsRecordedWhileItComes) {
    // The process id keeps parallel runs apart; remove_all clears what an earlier process with the
    // same id may have left.
    fs::path dir = fs::temp_directory_path() / ("recording-test-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    host::Settings s = platformtest::HeadlessVirtual(10);
    s.com[0].line = "memory";
    s.recordDir = dir.string();
    ASSERT_TRUE(platformtest::BootInForce(s));
    host::Line* line = pc::BoardLine(0);
    ASSERT_NE(line, nullptr);
    auto put = [&](const std::string& bytes) {
        line->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    // Two writes with no idle wait between them form one burst, so they must end up in a single
    // event.
    put("Hello ");
    put("\xdb!");
    EXPECT_TRUE(fs::is_empty(dir)) << "no file before the burst ends";
    for (int i = 0; i < 5; ++i) pc::IdleWait();  // the machine waits: the burst is written
    std::vector<fs::path> files(fs::directory_iterator(dir), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means the name has this
    // prefix.
    EXPECT_EQ(files[0].filename().string().rfind("node0-", 0), 0u) << files[0];
    EXPECT_EQ(files[0].extension(), ".cast");
    // Opens the file anew on each call, so the later count shows what is on disk at that time.
    auto lines = [&] {
        std::ifstream f(files[0]);
        std::vector<std::string> out;
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    };
    std::vector<std::string> now = lines();
    // The header and one event.
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].rfind("{\"version\": 2, \"width\": 80, \"height\": 25, ", 0), 0u) << now[0];
    EXPECT_NE(now[1].find("\"o\", \"Hello \u2588!\"]"), std::string::npos) << now[1];

    // After the caller hangs up nothing more is recorded.
    host::FindMemoryLine()->DropCarrier();
    put("lost");
    // The same number of waits that was enough to write the first burst, so an unchanged count
    // means the bytes were dropped and not merely delayed.
    for (int i = 0; i < 5; ++i) pc::IdleWait();
    EXPECT_EQ(lines().size(), 2u);
    pc::Shutdown();
    fs::remove_all(dir);
}

}  // namespace
