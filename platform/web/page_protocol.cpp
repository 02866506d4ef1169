/*
 * Turns nodes and recordings into JSON text for the page, and the page's text messages into a
 * checked node number and key bytes. Names, callers and dates pass through JsonString, which walks
 * them one UTF-8 sequence at a time, so the result is well-formed whatever bytes came in.
 * ParsePageMessage leaves the kind Invalid unless its checks pass; KeysForNode is a separate step
 * for the caller to apply to the data. No state is kept between calls.
 */
#include "platform/web/page_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/host/cp437.h"

namespace web {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD

// Four hex digits reach only U+FFFF; the callers here pass nothing above U+2029. The six
// characters and the closing zero fit the buffer.
void AppendEscape(std::string& out, uint32_t cp) {
    char esc[8];
    snprintf(esc, sizeof esc, "\\u%04x", unsigned(cp));
    out += esc;
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point; 0 and the length of
// the ill-formed part to replace when it is not one (Unicode's "maximal subpart": a sequence cut
// short is replaced once, a byte that can start none alone).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp, size_t& bad) {
    uint8_t b = uint8_t(s[i]);
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall to the last branch, as
    // do stray continuation bytes and 0xF5 upwards.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // not overlong
        if (b == 0xED) hi = 0x9F;  // not a surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;  // not overlong
        if (b == 0xF4) hi = 0x8F;  // not above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < need; ++k, ++j) {
        if (j >= s.size() || uint8_t(s[j]) < lo || uint8_t(s[j]) > hi) {
            // The offending byte is not counted, so the caller looks at it afresh: E2 82 41 gives
            // bad = 2, and the 41 then comes out as 'A'.
            bad = j - i;
            return 0;
        }
        cp = cp << 6 | (uint8_t(s[j]) & 0x3F);
        // The narrowed range holds for the second byte alone; later ones may be any continuation
        // byte.
        lo = 0x80;
        hi = 0xBF;
    }
    return j - i;
}

// 1..255, decimal, no sign, no leading zero.
bool NodeNumber(std::string_view s, int& node) {
    if (s.empty() || s.size() > 3 || s[0] == '0') return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    // Three digits at most cannot overflow an int, so the result needs no error check.
    std::from_chars(s.data(), s.data() + s.size(), node);
    return node >= 1 && node <= 255;
}

// JSON has no NaN or infinity, so those become 0, as negative times do. Rounding to the
// millisecond makes 62.4996 into 62.5.
std::string Seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The cap bounds the whole part to 13 digits, which keeps the fixed notation within the buffer
    // below.
    seconds = std::min(std::round(seconds * 1000) / 1000, 1e12);
    char buf[32];
    // to_chars ignores the locale, so the decimal point is a '.' as JSON requires.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : "0";
}

}  // namespace

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        char c = utf8[i];
        uint8_t b = uint8_t(c);
        if (b < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (b < 0x20 || b == 0x7F) {
                AppendEscape(out, b);
            } else {
                out += c;
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t bad = 0;
        size_t len = DecodeUtf8(utf8, i, cp, bad);
        if (len == 0) {
            out += Replacement;
            // DecodeUtf8 sets bad to at least 1 when it returns 0, so the loop moves on.
            i += bad;
        } else {
            // These are valid UTF-8 and are escaped, not replaced: a JSON parser gives the same
            // characters back.
            if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
                AppendEscape(out, cp);
            else
                out.append(utf8.substr(i, len));
            i += len;
        }
    }
    return out + "\"";
}

// The list is taken by value because it is sorted in place; entries with the same node keep the
// order given.
std::string NodeListJson(std::vector<NodeListEntry> nodes) {
    std::stable_sort(
        nodes.begin(), nodes.end(),
        [](const NodeListEntry& a, const NodeListEntry& b) { return a.info.node < b.info.node; });
    std::string out = "{\"nodes\":[";
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeListEntry& n = nodes[i];
        if (i) out += ',';
        out += "{\"node\":" + std::to_string(n.info.node);
        out += ",\"caller\":" + JsonString(host::PrintableText(n.info.caller));
        out += ",\"device\":" + JsonString(host::PrintableText(n.info.device));
        out += ",\"left\":" + std::to_string(std::max<int32_t>(n.info.secondsLeft, 0));
        out += ",\"idle\":" + std::to_string(std::max<int64_t>(n.idleSeconds, 0)) + "}";
    }
    return out + "]}";
}

std::string RecordingsJson(const std::vector<Recording>& recordings) {
    std::string out = "{\"recordings\":[";
    for (size_t i = 0; i < recordings.size(); ++i) {
        const Recording& r = recordings[i];
        if (i) out += ',';
        out += "{\"name\":" + JsonString(r.name);
        out += ",\"node\":" + std::to_string(r.node);
        out += ",\"date\":" + JsonString(r.date);
        out += ",\"bytes\":" + std::to_string(r.bytes);
        out += ",\"seconds\":" + Seconds(r.seconds) + "}";
    }
    return out + "]}";
}

std::string GoneJson(int node) { return "{\"gone\":" + std::to_string(node) + "}"; }

PageMessage ParsePageMessage(std::string_view text) {
    PageMessage m;
    if (text.substr(0, 5) == "keys ") {
        text.remove_prefix(5);
        // Only the first space after the number separates: "keys 12 a b" gives node 12 and the
        // data "a b".
        size_t sp = text.find(' ');
        if (sp == std::string_view::npos) return m;
        std::string_view data = text.substr(sp + 1);
        // NodeNumber may have stored a number it then rejects, such as 999, so a failure returns a
        // fresh message and not m.
        if (!NodeNumber(text.substr(0, sp), m.node) || data.empty() || data.size() > MaxKeysData)
            return {};
        m.kind = PageMessage::Keys;
        m.data = data;
    } else if (text.substr(0, 7) == "redraw ") {
        if (!NodeNumber(text.substr(7), m.node)) return {};
        m.kind = PageMessage::Redraw;
    }
    return m;
}

// The result is empty when the data holds nothing but 0x03, so a caller must be ready for no keys.
std::string KeysForNode(std::string_view data) {
    std::string keys;
    for (char c : data)
        if (c != '\x03') keys += c;
    return keys;
}

}  // namespace web
