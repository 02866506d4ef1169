// DOS directory search (4Eh/4Fh) and the wildcard match.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <climits>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace dos {

using namespace detail;

namespace {

// Hours go in bits 11 to 15, minutes in bits 5 to 10 and two-second units in bits 0 to 4, so
// 13:45:30 packs to 6DAFh and an odd second is rounded down.
uint16_t PackTime(const tm& t) {
    return uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}
uint16_t PackDate(const tm& t) {
    // Years count from 1980 and an earlier one is clamped to 0, since a negative value would spill
    // over the year bits; month and day are kept as they are.
    int y = std::max(0, t.tm_year + 1900 - 1980);
    return uint16_t((y << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

}  // namespace

// ---- Directory search ---------------------------------------------------------------------------------

bool WildcardMatch(std::string_view pat, std::string_view name) {
    if (pat == "*.*" || pat == "*") return true;
    // A pattern ending in ".*" also matches a name without an extension, as on DOS.
    if (pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos &&
        WildcardMatch(pat.substr(0, pat.size() - 2), name))
        return true;
    // starP and starN remember the last star and where its match ended. On a mismatch the star
    // takes one more character and matching resumes after it: "A*C" against "ABCC" retries at B,
    // then at the last C.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || Upper(pat[p]) == Upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // The name is used up here, so any pattern left other than stars fails: "A?" does not match
    // "A".
    return p == pat.size();
}

static uint16_t FillNext(SearchRec& r) {
    while (!r.pending.empty()) {
        std::string n = r.pending.front();
        // The name is removed before any check, so a skipped entry is never tried again and the
        // loop ends.
        r.pending.erase(r.pending.begin());
        std::string host = Join(r.hostDir, n);
        struct stat st {};
        if (stat(host.c_str(), &st) != 0) continue;  // gone since the search began, or dangling
        uint8_t a = AttrOf(host, n, st);
        // Hidden, system and directory entries only when asked for; plain files always.
        uint8_t special = a & (AttrHidden | AttrSystem | AttrDirectory);
        // Every special bit must be requested: a hidden directory is skipped when only AttrHidden
        // is wanted.
        if ((special & ~r.wantAttr) != 0) continue;
        tm lt{};
        time_t mt = st.st_mtime;
        localtime_r(&mt, &lt);
        r.name = n;
        r.attr = a;
        r.size = st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
        r.time = PackTime(lt);
        r.date = PackDate(lt);
        return 0;
    }
    return ErrNoMoreFiles;
}

uint16_t FindFirst(std::string_view pattern, uint8_t wantAttr, SearchRec& r) {
    r = SearchRec{};
    std::string s(pattern);
    for (char& c : s)
        if (c == '/') c = '\\';
    // The separator stays with the directory: "C:*.TXT" splits into "C:", which becomes "C:."
    // below, and "*.TXT".
    size_t cut = s.find_last_of("\\:");
    std::string dirPart = cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
    std::string namePart = cut == std::string::npos ? s : s.substr(cut + 1);
    if (namePart.empty()) return ErrNoMoreFiles;
    if (dirPart.empty())
        dirPart = ".";
    else if (dirPart.back() == ':')
        dirPart += ".";
    if (HasWildcards(dirPart)) return ErrPathNotFound;
    std::string hostDir;
    bool exists = true;
    if (uint16_t e = Lookup(dirPart, hostDir, &exists)) return e;
    if (!exists || !IsDir(hostDir)) return ErrPathNotFound;
    r.hostDir = hostDir;
    r.wantAttr = wantAttr;
    // Matching names are collected once, so files created later are not found by FindNext, while
    // attributes, size and time are read as each entry is returned.
    for (const std::string& n : ListDir(hostDir))
        if (HasWildcards(namePart) ? WildcardMatch(namePart, n) : EqualNoCase(namePart, n))
            r.pending.push_back(n);
    return FillNext(r);
}

uint16_t FindNext(SearchRec& r) { return FillNext(r); }

}  // namespace dos
