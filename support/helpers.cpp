// Text, number, path and file-line helpers.
#include "support/helpers.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "platform/dos/dos.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "platform/runtime/files.h"

namespace support {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The shared parse of TextToInt and TextToIntStrict. Returns the value; pos is the index of the
// first character not taken, digits whether any digit was found. Beyond 32 bits the value is
// held at the nearest limit (the digits are still consumed).
int32_t Parse(std::string_view s, size_t& pos, bool& digits) {
    pos = 0;
    digits = false;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    int64_t v = 0;
    if (pos < s.size() && s[pos] == '$') {
        ++pos;
        while (pos < s.size() && HexDigitValue(s[pos]) != 255) {
            v = v * 16 + HexDigitValue(s[pos++]);
            if (v > limit) v = limit + 1;  // keep it bounded; clamped below
            digits = true;
        }
    } else {
        while (pos < s.size() && IsDigit(s[pos])) {
            v = v * 10 + (s[pos++] - '0');
            if (v > limit) v = limit + 1;
            digits = true;
        }
    }
    if (v > limit) v = limit;
    return int32_t(negative ? -v : v);
}

// The two directories, each found once and then kept.
struct DirectoryCache {
    DirName programDir;
    bool programDirCached = false;
    DirName startDir;
    bool startDirCached = false;
};
DirectoryCache directories;

}  // namespace

// ---- Numbers and text -----------------------------------------------------------------------------

String IntToText(int32_t value) {
    char buf[16];
    char* p = buf + sizeof buf;
    int64_t v = value;
    bool negative = v < 0;
    if (negative) v = -v;
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) *--p = '-';
    return String(std::string_view(p, size_t(buf + sizeof buf - p)));
}

int32_t TextToInt(std::string_view text) {
    size_t pos = 0;
    bool digits = false;
    int32_t v = Parse(text, pos, digits);
    return digits ? v : 0;
}

int32_t TextToIntStrict(std::string_view text, uint16_t& errorPos) {
    size_t pos = 0;
    bool digits = false;
    int32_t v = Parse(text, pos, digits);
    if (digits && pos == text.size()) {
        errorPos = 0;
        return v;
    }
    // Stopped on a character that does not fit, or ran out before a digit: both point at pos.
    errorPos = uint16_t(pos + 1);
    return 0;
}

int32_t DigitsToInt(std::string_view text) {
    String digits;
    for (char c : text)
        if (IsDigit(c)) digits += c;
    return TextToInt(digits);
}

uint8_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return 255;
}

String UpperCase(std::string_view text) {
    String r(text);
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i] >= 'a' && r[i] <= 'z') r[i] = char(r[i] - 32);
    return r;
}

String LowerCase(std::string_view text) {
    String r(text);
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i] >= 'A' && r[i] <= 'Z') r[i] = char(r[i] + 32);
    return r;
}

String ProperCase(std::string_view text) {
    String r = LowerCase(text);
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i] >= 'a' && r[i] <= 'z') {
            r[i] = char(r[i] - 32);
            break;
        }
    return r;
}

String PlainText(std::string_view text) {
    String r(text);
    for (size_t i = 0; i < r.size(); ++i)
        if (uint8_t(r[i]) < 32 || r[i] == '\x7F') r[i] = ' ';
    return r;
}

String PadLeft(std::string_view text, char pad, uint8_t width) {
    String r(text);
    if (pad == 0 || r.size() >= width) return r;
    String out;
    for (size_t n = r.size(); n < width; ++n) out += pad;
    out += r.view();
    return out;
}

String YesNoText(int flag) { return flag != 0 ? "yes" : "no"; }
char YesNoLetter(int flag) { return flag != 0 ? 'Y' : 'N'; }
bool IsZero(uint8_t flag) { return flag == 0; }
bool BitIsSet(uint16_t value, uint8_t bit) { return bit < 16 && ((value >> bit) & 1) != 0; }
bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }

int16_t SaturatingAdd16(int16_t a, int16_t b) {
    int32_t s = int32_t(a) + b;
    if (s > 32767) return 32767;
    if (s < -32768) return -32768;
    return int16_t(s);
}

int32_t SaturatingAdd32(int32_t a, int32_t b) {
    int64_t s = int64_t(a) + b;
    if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(s);
}

// ---- Files and paths ----------------------------------------------------------------------------------

bool FileExists(std::string_view name) {
    if (name.empty()) return false;
    if (name.find_first_of("*?") != std::string_view::npos) return false;
    uint8_t attr = 0;
    if (dos::GetAttr(name, attr) != 0) return false;
    return (attr & (dos::AttrDirectory | dos::AttrVolume)) == 0;
}

String AddBackslash(std::string_view path) {
    String r(path);
    if (r.empty()) return r;
    char last = r[r.size() - 1];
    if (last != ':' && last != '\\') r += '\\';
    return r;
}

String StripBackslash(std::string_view path) {
    String r(path);
    if (!r.empty() && r[r.size() - 1] == '\\') r.truncate(r.size() - 1);
    return r;
}

DirName ProgramDirectory() {
    if (!directories.programDirCached) {
        std::string p = dos::ProgramPath();
        size_t cut = p.find_last_of("\\:");
        std::string dir = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
        directories.programDir = UpperCase(StripBackslash(dir));
        directories.programDirCached = true;
    }
    return directories.programDir;
}

DirName StartDirectory() {
    if (!directories.startDirCached) {
        directories.startDir = UpperCase(dos::CurrentDirFull());
        directories.startDirCached = true;
    }
    return directories.startDir;
}

void ResetDirectoryCache() { directories = {}; }

String ReadLineN(int32_t n, std::string_view fileName) {
    if (fileName.empty() || n == 0 || !FileExists(fileName)) return String();
    rt::TextFile f;
    f.Assign(fileName);
    f.Reset();
    String line;
    int32_t count = 0;
    // A negative n never matches: the whole file is read and nothing returned.
    while (!f.Eof()) {
        f.ReadLn(line);
        ++count;
        if (count == n) break;
    }
    f.Close();
    return count == n ? line : String();
}

int32_t CountLines(std::string_view fileName) {
    if (fileName.empty() || !FileExists(fileName)) return 0;
    rt::TextFile f;
    f.Assign(fileName);
    f.Reset();
    String line;
    int32_t count = 0;
    do {
        f.ReadLn(line);
        ++count;
    } while (!f.Eof());
    f.Close();
    if (line.empty()) --count;
    return count;
}

void AppendLine(std::string_view fileNameIn, std::string_view line, bool fresh) {
    if (fileNameIn.empty()) return;
    String fileName(fileNameIn);
    if (fresh) {
        // The file comes back under the host name it had (info.1 stays info.1 when the units
        // write INFO.1), so the host game still finds it on a case-sensitive disk.
        dos::SearchRec r;
        if (fileName.view().find_first_of("*?") == std::string_view::npos &&
            dos::FindFirst(fileName, dos::AttrReadOnly | dos::AttrHidden | dos::AttrSystem, r) ==
                0) {
            size_t cut = fileName.view().find_last_of("\\:/");
            String found(cut == std::string_view::npos ? std::string_view()
                                                       : fileName.view().substr(0, cut + 1));
            found += r.name;
            fileName = found;
        }
        DeleteMatching(fileName);
    }
    rt::TextFile f;
    f.Assign(fileName);
    if (!FileExists(fileName)) {
        f.Rewrite();
        f.Close();
    }
    f.Append();
    f.WriteLn(line);
    f.Close();
}

void DeleteMatching(std::string_view patternIn) {
    String pattern(patternIn.substr(0, 79));
    std::string_view p = pattern.view();
    size_t cut = p.find_last_of("\\:/");
    std::string dir(cut == std::string_view::npos ? std::string_view() : p.substr(0, cut + 1));
    dos::SearchRec r;
    // Directories and volume labels are entries too, but deleting one is not possible: they
    // are passed over instead of ending the program.
    const uint8_t wanted = dos::AttrReadOnly | dos::AttrHidden | dos::AttrSystem | dos::AttrArchive;
    uint16_t e = dos::FindFirst(p, wanted, r);
    while (e == 0) {
        rt::Erase(dir + r.name);
        e = dos::FindNext(r);
    }
    // A search that finds nothing, even in a directory that does not exist, deletes nothing: only
    // the deletes themselves are checked.
}

// ---- Memory blocks ------------------------------------------------------------------------------------

bool AllocateBlock(void*& ref, size_t size) {
    ref = std::malloc(size ? size : 1);
    return ref != nullptr;
}

void ReleaseBlock(void*& ref, size_t) {
    if (!ref) return;
    std::free(ref);
    ref = nullptr;
}

// ---- Local console ------------------------------------------------------------------------------------

void SplitAttributeWith(uint8_t current, uint8_t attribute, uint8_t& foreground,
                        uint8_t& background) {
    uint8_t b = (current & 0x80) ? 128 : 0;
    uint8_t rest = uint8_t(attribute - b);
    foreground = uint8_t((rest & 15) + b);
    background = uint8_t(rest >> 4);
}

void SplitAttribute(uint8_t attribute, uint8_t& foreground, uint8_t& background) {
    SplitAttributeWith(rt::textAttr, attribute, foreground, background);
}

void CursorPosition(uint8_t& column, uint8_t& row) {
    uint16_t pos = pc::MemW(0x40, 0x50);  // page 0: column in the low byte, row in the high, from 0
    column = uint8_t((pos & 0xFF) + 1);
    row = uint8_t((pos >> 8) + 1);
}

}  // namespace support
