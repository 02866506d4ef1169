/*
 * Checks that a backtick and a code character turn into byte 0x10, an F and a hex digit, that
 * backticks starting no known code stay as text, and that the result stops at 255 characters.
 */
#include "hostlink/colorcodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string T(std::string_view s) { return hostlink::TranslateColorCodes(s).str(); }
const std::string P = "\x10";

TEST(ColorCodes, EveryCodeOfTheTable) {
    // The two strings pair up by position: `0 is the tenth code and gives A, `@ the twelfth and
    // gives C.
    const char* chars = "1234567890!@#$%";
    const char* digits = "123456789ABCDEF";
    for (int i = 0; i < 15; ++i) {
        std::string in = std::string("`") + chars[i] + "x";
        EXPECT_EQ(T(in), P + "F" + digits[i] + "x") << in;
    }
}

TEST(ColorCodes, TextsAndOddBackticks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"`@Oh No.... `0You shouldn't ought to have done that.",
         P + "FCOh No.... " + P + "FAYou shouldn't ought to have done that."},
        {"a`bc`Bd", "acd"},
        {"`x", "`x"},
        {"``1", "`" + P + "F1"},
        {"end`", "end`"},
        {"`.  `2-", "`.  " + P + "F2-"},
        {"` 1", "` 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(T(c.in), c.out) << c.in;
}

TEST(ColorCodes, LongTextIsCutAt255) {
    std::string in;
    for (int i = 0; i < 40; ++i) in += "`1abc";  // 200 characters, 40 codes: 240 out
    EXPECT_EQ(T(in).size(), 240u);
    in.clear();
    for (int i = 0; i < 85; ++i) in += "`1a";  // 255 characters growing to 340
    // 63 whole groups of four fill 252 characters, so the 64th keeps its three-character code and
    // loses its letter.
    std::string out = T(in);
    ASSERT_EQ(out.size(), 255u);
    EXPECT_EQ(out.substr(0, 8), P + "F1a" + P + "F1a");
    EXPECT_EQ(out.substr(252), P + "F1");
}

}  // namespace
