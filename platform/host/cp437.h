// The PC's character set, code page 437, and UTF-8.
//
// The door and the caller speak CP437. Terminals that are not CP437 get UTF-8 on lines with the
// utf8 option, and the sysop's screen is always drawn in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The Unicode character each CP437 byte shows on a PC screen (0..31 and 127 as the graphics the
// video adapter draws for them; 0 as a blank).
extern const char16_t cp437Glyph[256];

// How the control bytes 0..31 and DEL go out: on a line they stay controls (ANSI sequences start
// with ESC, and CR, LF, BS, BEL mean what they say); on a screen they are drawn as their glyphs.
enum class Controls { Pass, Glyphs };

// Appends the UTF-8 of one CP437 byte.
void AppendUtf8(std::string& out, uint8_t b, Controls controls);
// The UTF-8 length AppendUtf8 produces: 1 to 3.
size_t Utf8Length(uint8_t b, Controls controls);
std::string Cp437ToUtf8(const std::string& cp437, Controls controls);

// The CP437 byte for a Unicode character: controls below 32 and DEL pass through, characters
// CP437 cannot show become '?', and so do the glyphs of the control bytes (typed, they would
// arrive as controls).
uint8_t UnicodeToCp437(char32_t cp);

// Decodes UTF-8 a byte at a time (sequences may be split across reads) into CP437. A malformed
// or overlong sequence becomes one '?'; the byte that broke it starts afresh.
struct Utf8Decoder {
    // Returns the number of CP437 bytes written to out (0 to 2: a broken sequence followed by a
    // byte that is complete on its own gives '?' and that byte).
    size_t Feed(uint8_t b, uint8_t out[2]);
    bool Pending() const { return need_ > 0; }

private:
    char32_t cp_ = 0;
    char32_t min_ = 0;
    int need_ = 0;
};
std::string Utf8ToCp437(const std::string& utf8);

// Outside text (names, chat, handshakes, arguments) as a terminal may show it: UTF-8 kept,
// every control character (C0, DEL, C1) and every byte that is not part of well-formed UTF-8
// replaced by '?' (a raw 0x9B is CSI on an 8-bit terminal).
std::string PrintableText(std::string_view text);

}  // namespace host
