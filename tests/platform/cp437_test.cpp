// CP437 and UTF-8: the full table both ways and a decoder that survives any input.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/host/cp437.h"

namespace {

using host::Controls;

// All 256 values take part, NUL included, so the string is built byte by byte and compared by its
// full length. Equality also shows that no two bytes share an encoding in Pass mode, or one of
// them would come back as the other.
TEST(Cp437, EveryByteRoundTripsThroughUtf8OnALine) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::string utf8 = host::Cp437ToUtf8(all, Controls::Pass);
    EXPECT_EQ(host::Utf8ToCp437(utf8), all);
    // Each byte's length matches what is written (the line's queue counts on it).
    for (int b = 0; b < 256; ++b) {
        // AppendUtf8 adds to what is there, so each byte needs an empty string for its size to be
        // its own length.
        std::string one;
        host::AppendUtf8(one, uint8_t(b), Controls::Pass);
        EXPECT_EQ(one.size(), host::Utf8Length(uint8_t(b), Controls::Pass)) << b;
    }
}

// Byte 0 is left out because it too is drawn as a space. When a glyph occurs twice, the message
// names the later byte.
TEST(Cp437, TableHas256DistinctGlyphsExceptTheBlanks) {
    std::set<char16_t> seen;
    for (int b = 1; b < 256; ++b) {
        if (b == 0x20 || b == 0xFF) continue;  // space and no-break space look alike, on purpose
        EXPECT_TRUE(seen.insert(host::cp437Glyph[b]).second) << "duplicate glyph at " << b;
    }
}

TEST(Cp437, KnownGlyphs) {
    struct Case {
        uint8_t b;
        Controls c;
        // The expected text ends at its first NUL, so this table cannot hold byte 0x00 under Pass,
        // whose output would be that NUL.
        const char* utf8;
    } cases[] = {
        {0x01, Controls::Glyphs, "\u263A"}, {0x01, Controls::Pass, "\x01"},
        {0x1B, Controls::Glyphs, "\u2190"}, {0x1B, Controls::Pass, "\x1b"},
        {0x7F, Controls::Glyphs, "\u2302"}, {0x80, Controls::Pass, "\u00C7"},
        {0x9E, Controls::Pass, "\u20A7"},   {0xB0, Controls::Pass, "\u2591"},
        {0xC9, Controls::Pass, "\u2554"},   {0xDB, Controls::Pass, "\u2588"},
        {0xE1, Controls::Pass, "\u00DF"},   {0xE3, Controls::Pass, "\u03C0"},
        {0xF9, Controls::Pass, "\u2219"},   {0xFE, Controls::Pass, "\u25A0"},
        {0x00, Controls::Glyphs, " "},
    };
    for (const Case& c : cases) {
        std::string out;
        host::AppendUtf8(out, c.b, c.c);
        EXPECT_EQ(out, c.utf8) << int(c.b);
    }
}

TEST(Cp437, Utf8InputTable) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ascii and controls", "a\x1b[A\r\x7f", "a\x1b[A\r\x7f"},
        {"accents", "\u00e9\u00c7\u00fc", "\x82\x80\x81"},
        {"look-alike sharp s and beta", "\u00df\u03b2", "\xe1\xe1"},
        {"not in CP437", "\u20ac\U0001F600", "??"},
        {"control glyph typed is not a control", "\u25ba\u263a", "??"},
        {"stray continuation", "\x80z", "?z"},
        {"broken sequence then ascii", "\xe2\x94z", "?z"},
        {"overlong slash", "\xc0\xaf", "?"},
        {"surrogate", "\xed\xa0\x80", "?"},
        {"bytes UTF-8 never uses", "\xff\xfe", "??"},
        {"cut at the end", "ok\xe2\x95", "ok?"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::Utf8ToCp437(c.in), c.out) << c.what;
}

TEST(Cp437, DecoderAcrossSplitReads) {
    host::Utf8Decoder d;
    std::string in = "\u2554\u2550x";
    std::string out;
    for (unsigned char c : in) {
        uint8_t buf[2];
        // Feed returns how many bytes of buf it filled, which is 0 in the middle of a sequence.
        // The seven input bytes (3 + 3 + 1) therefore yield three characters.
        size_t n = d.Feed(c, buf);
        out.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(out, "\xc9\xcdx");
}

}  // namespace
