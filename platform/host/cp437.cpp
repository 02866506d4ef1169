#include "platform/host/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace host {

const char16_t cp437Glyph[256] = {
    // clang-format off
    // 00-1F: the glyphs the adapter shows for control bytes
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20-7F: ASCII, and the house for 7F
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 80-AF: accented letters, currency, punctuation
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0-DF: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // E0-FF: Greek and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    // clang-format on
};

namespace {

char16_t GlyphFor(uint8_t b, Controls controls) {
    if ((b < 0x20 || b == 0x7F) && controls == Controls::Pass) return b;
    return cp437Glyph[b];
}

// Unicode -> CP437 for everything from 0x80 up, sorted by code point. Besides the table's own
// glyphs it takes the look-alikes terminals send for the same letters (Greek beta and mu, the
// ohm sign, n-ary sum, the empty set), so a sysop's or caller's keyboard gets the PC letter.
struct Reverse {
    std::array<std::pair<char32_t, uint8_t>, 256> entries{};
    size_t count = 0;
    Reverse() {
        for (int b = 0x80; b < 256; ++b) entries[count++] = {cp437Glyph[b], uint8_t(b)};
        // The glyphs of 1..31 and 127 are left out on purpose: typed by a caller they would
        // arrive as control bytes (a typed U+25BA would be ^P, the door's control-code lead-in).
        const std::pair<char32_t, uint8_t> aliases[] = {
            {0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}, {0x2211, 0xE4},
            {0x2205, 0xED}, {0x03D5, 0xED}, {0x2208, 0xEE}, {0x220A, 0xEE},
        };
        for (auto a : aliases) entries[count++] = a;
        std::sort(entries.begin(), entries.begin() + count);
    }
};
const Reverse& ReverseTable() {
    static const Reverse r;
    return r;
}

void AppendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

void AppendUtf8(std::string& out, uint8_t b, Controls controls) {
    AppendCodePoint(out, GlyphFor(b, controls));
}

size_t Utf8Length(uint8_t b, Controls controls) {
    char16_t g = GlyphFor(b, controls);
    return g < 0x80 ? 1 : g < 0x800 ? 2 : 3;
}

std::string Cp437ToUtf8(const std::string& cp437, Controls controls) {
    std::string out;
    out.reserve(cp437.size());
    for (unsigned char c : cp437) AppendUtf8(out, c, controls);
    return out;
}

uint8_t UnicodeToCp437(char32_t cp) {
    if (cp < 0x80) return uint8_t(cp);
    const Reverse& r = ReverseTable();
    auto end = r.entries.begin() + r.count;
    auto it = std::lower_bound(r.entries.begin(), end, std::pair<char32_t, uint8_t>{cp, 0});
    // Several entries may share a code point (a glyph and an alias): the first one is the table's.
    if (it != end && it->first == cp) return it->second;
    return '?';
}

size_t Utf8Decoder::Feed(uint8_t b, uint8_t out[2]) {
    size_t n = 0;
    if (need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            if (--need_ > 0) return 0;
            bool bad = cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF);
            out[0] = bad ? '?' : UnicodeToCp437(cp_);
            return 1;
        }
        // The sequence broke off: it counts as one unknown character, and this byte is new.
        need_ = 0;
        out[n++] = '?';
    }
    if (b < 0x80) {
        out[n++] = b;
    } else if ((b & 0xE0) == 0xC0) {
        cp_ = b & 0x1F, min_ = 0x80, need_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
        cp_ = b & 0x0F, min_ = 0x800, need_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
        cp_ = b & 0x07, min_ = 0x10000, need_ = 3;
    } else {
        out[n++] = '?';  // a stray continuation byte or a byte UTF-8 never uses
    }
    return n;
}

std::string Utf8ToCp437(const std::string& utf8) {
    Utf8Decoder d;
    std::string out;
    uint8_t buf[2];
    for (unsigned char c : utf8) {
        size_t n = d.Feed(c, buf);
        out.append(reinterpret_cast<char*>(buf), n);
    }
    if (d.Pending()) out += '?';
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[at] and its code point; 0 when the byte
// there starts none (a stray continuation, an overlong form, a surrogate, beyond U+10FFFF).
size_t Utf8Sequence(std::string_view s, size_t at, char32_t& cp) {
    uint8_t b = uint8_t(s[at]);
    size_t n;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2, min = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, min = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, min = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        uint8_t c = uint8_t(s[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        size_t n = Utf8Sequence(text, at, cp);
        if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += '?';
            at += n ? n : 1;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    return out;
}

}  // namespace host
