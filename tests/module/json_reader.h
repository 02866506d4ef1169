// A small JSON reader for the tests: what the web console and the browser puppet answer, and
// the strings of a recording's events. No test framework in here.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testjson {

// A JSON value, read whole. Numbers are doubles; an object keeps its members in order.
struct Json {
    // A default Json is the null value, and parsing fills only the field that fits type. The
    // others keep their defaults, so reading .number of a string gives 0 and .items of a number is
    // empty.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // A member (a null value when there is none or this is no object).
    const Json& operator[](const std::string& key) const {
        // One shared null for every miss, so lookups chain without checks: v["a"]["b"][0] is null
        // when "a" is absent. A hit refers into this value and lives no longer than it does.
        static const Json none;
        // Members are searched in order, so of duplicate keys the first wins, though all are kept
        // in members.
        for (const auto& m : members)
            if (m.first == key) return m.second;
        return none;
    }
    const Json& operator[](size_t i) const {
        static const Json none;
        return i < items.size() ? items[i] : none;
    }
    // Tells a member that is present but null from an absent one, which operator[] cannot.
    bool Has(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return true;
        return false;
    }

    // The value text holds; false (out untouched) when it is not exactly one JSON value.
    static bool Parse(const std::string& text, Json& out) {
        size_t at = 0;
        // Read into a local, since a failing Value may leave it half filled; out is assigned only
        // after the whole text has passed.
        Json v;
        if (!Value(text, at, v, 0)) return false;
        Blank(text, at);
        // Anything but blanks after the value fails: "1 2" stops with at on the 2.
        if (at != text.size()) return false;
        out = std::move(v);
        return true;
    }

    // A JSON string literal at s[at] (at on the opening quote) decoded into out; at moves past
    // it. A backslash-u escape of a character at or above escapeBelow fails (for a writer that
    // escapes only controls: 0x80).
    static bool ReadString(const std::string& s, size_t& at, std::string& out,
                           unsigned escapeBelow = 0x110000) {
        // out is appended to, not cleared. On failure both out and at may already have moved on.
        if (at >= s.size() || s[at] != '"') return false;
        for (++at; at < s.size(); ++at) {
            const char c = s[at];
            if (c == '"') {
                ++at;
                return true;
            }
            // Without the cast a UTF-8 byte from 0x80 up would be negative where char is signed,
            // and be refused as a control.
            if (uint8_t(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++at >= s.size()) return false;
            switch (s[at]) {
                case '"':
                case '\\':
                case '/': out += s[at]; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned v;
                    if (!Hex4(s, at + 1, v)) return false;
                    // From the u to the last hex digit; the loop's ++at then steps past it.
                    at += 4;
                    // A high surrogate followed by another escape must form a pair: D83D DE00
                    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (v >= 0xD800 && v < 0xDC00 && s.compare(at + 1, 2, "\\u") == 0) {
                        unsigned low;
                        if (!Hex4(s, at + 3, low) || low < 0xDC00 || low >= 0xE000) return false;
                        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                        at += 6;
                    }
                    // Checked after a pair is joined, so the limit applies to the full code point.
                    // The default lies one above the highest, 0x10FFFF.
                    if (v >= escapeBelow) return false;
                    Utf8(out, v);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

private:
    static void Blank(const std::string& s, size_t& at) {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    static void Utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            // For example 0xE9: the top bits 3 give C3, the low six bits 0x29 give A9.
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    static bool Hex4(const std::string& s, size_t at, unsigned& v) {
        // Checked first, so the loop below can't index past the end on a cut-off escape.
        if (at + 4 > s.size()) return false;
        v = 0;
        for (size_t i = at; i < at + 4; ++i) {
            if (!std::isxdigit(uint8_t(s[i]))) return false;
            v = v * 16 +
                unsigned(std::isdigit(uint8_t(s[i])) ? s[i] - '0' : std::tolower(s[i]) - 'a' + 10);
        }
        return true;
    }
    static bool Value(const std::string& s, size_t& at, Json& v, int depth) {
        // Bounds the recursion, and so the stack, on deeply nested input; the outermost value has
        // depth 0.
        if (depth > 64) return false;
        Blank(s, at);
        if (at >= s.size()) return false;
        const char c = s[at];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            v.type = c == '{' ? Object : Array;
            ++at;
            Blank(s, at);
            // An empty container ends here because the loop wants an item each time round, which
            // is also why "[1,]" fails.
            if (at < s.size() && s[at] == close) return ++at, true;
            for (;;) {
                Json item;
                std::string key;
                if (v.type == Object) {
                    Blank(s, at);
                    if (!ReadString(s, at, key)) return false;
                    Blank(s, at);
                    if (at >= s.size() || s[at++] != ':') return false;
                }
                if (!Value(s, at, item, depth + 1)) return false;
                if (v.type == Object)
                    v.members.emplace_back(std::move(key), std::move(item));
                else
                    v.items.push_back(std::move(item));
                Blank(s, at);
                if (at >= s.size()) return false;
                if (s[at] == close) return ++at, true;
                if (s[at++] != ',') return false;
            }
        }
        if (c == '"') return v.type = String, ReadString(s, at, v.string);
        // Only the word's own length is compared, so "truex" reads as true here and the leftover x
        // fails in the caller.
        for (const char* word : {"true", "false", "null"})
            if (s.compare(at, strlen(word), word) == 0) {
                v.type = *word == 'n' ? Null : Bool;
                v.boolean = *word == 't';
                at += strlen(word);
                return true;
            }
        const char* begin = s.c_str() + at;
        char* end = nullptr;
        v.number = std::strtod(begin, &end);
        // Nothing consumed means no value starts here; a stray ']' or ',' ends up here too.
        if (end == begin) return false;
        v.type = Number;
        at += size_t(end - begin);
        return true;
    }
};

}  // namespace testjson
