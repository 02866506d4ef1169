// DOS names and paths against a small tree on two mapped drives (C: and D:), with a directory
// and a file beside the drives that no DOS name may reach. Fuzzed names and patterns go through
// the name-to-host mapping, the way back, directory searches, directory changes and the file
// calls (create, write, open, read, attributes, delete, rename, replace). Whatever the names:
//   - a mapped name lies inside its drive's directory and has no "." or ".." left in it;
//   - an existing host path maps to a DOS path that maps back to it;
//   - a search finds only entries of the searched directory that match the pattern's last
//     component, never "." or "..", and directories only when asked for;
//   - the current directory stays inside a drive;
//   - nothing outside the drives is created, changed or removed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/machine.h"
#include "platform/dos/dos.h"
#include "platform/host/settings.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Check;

fs::path root, driveC, driveD, outside;
host::Settings settings;

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Everything under dir, relative, with file contents: a fingerprint of a tree.
std::string Listing(const fs::path& dir) {
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        out += it->path().lexically_relative(dir).string();
        if (it->is_regular_file()) out += "=" + ReadText(it->path());
        out += '\n';
    }
    return out;
}

std::string outsideBefore;

void FreshDrives() {
    std::error_code ec;
    fs::remove_all(driveC, ec);
    fs::remove_all(driveD, ec);
    fs::create_directories(driveC / "srv" / "bbs" / "Quor");
    fs::create_directories(driveC / "empty");
    fs::create_directories(driveD / "data");
    WriteText(driveC / "srv" / "bbs" / "Quor" / "PLAYER.DAT", "player");
    WriteText(driveC / "srv" / "bbs" / "Quor" / "Info.1", "info");
    WriteText(driveC / "srv" / "bbs" / "lognow.txt", "news");
    WriteText(driveC / "READ.ME", "readme");
    WriteText(driveC / ".hidden", "h");
    WriteText(driveD / "data" / "score.bin", "score");
    dos::ResetState(settings);
}

bool Inside(const std::string& host) {
    const fs::path p(host);
    if (p.lexically_normal() != p) return false;
    for (const fs::path& drive : {driveC, driveD}) {
        const std::string d = drive.string();
        if (host.compare(0, d.size(), d) == 0 && (host.size() == d.size() || host[d.size()] == '/'))
            return true;
    }
    return false;
}

// A name as a DOS program passes it: ASCIIZ, so it ends at the first NUL.
std::string Name(FuzzedDataProvider& fdp) {
    std::string s = fdp.ConsumeRandomLengthString(48);
    return s.substr(0, s.find('\0'));
}

// The same host path, with or without a separator at the end.
bool Same(std::string a, std::string b) {
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    return a == b;
}

std::string LastComponent(std::string_view pattern) {
    if (pattern.size() >= 2 && pattern[1] == ':') pattern.remove_prefix(2);
    const size_t sep = pattern.find_last_of("\\/");
    return std::string(sep == std::string_view::npos ? pattern : pattern.substr(sep + 1));
}

void CheckMapped(const std::string& name) {
    std::string host;
    if (dos::HostPath(name, host) != 0) return;
    Check(Inside(host));
    std::error_code ec;
    if (!fs::exists(host, ec)) return;
    std::string back, again;
    Check(dos::DosPath(host, back));
    Check(dos::HostPath(back, again) == 0 && Same(again, host));
}

void CheckSearch(const std::string& pattern, uint8_t attr) {
    dos::SearchRec r;
    uint16_t e = dos::FindFirst(pattern, attr, r);
    const std::string last = LastComponent(pattern);
    for (int found = 0; e == 0; ++found) {
        Check(found < 64);
        Check(!r.name.empty() && r.name != "." && r.name != "..");
        Check(dos::WildcardMatch(last, r.name));
        Check(Inside(r.hostDir));
        Check(!(r.attr & dos::AttrDirectory) || (attr & dos::AttrDirectory));
        e = dos::FindNext(r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = fuzz::PrivateDir("dos");
    driveC = root / "c";
    driveD = root / "d";
    outside = root / "outside";
    fs::create_directories(outside);
    WriteText(outside / "secret", "not for DOS");
    WriteText(root / "beside.txt", "nor this");
    settings.drives = {{'C', driveC.string()}, {'D', driveD.string()}};
    settings.programPath = (driveC / "srv" / "bbs" / "Quor" / "SPLOSH.EXE").string();
    FreshDrives();
    outsideBefore = Listing(outside);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    bool changed = false;
    while (fdp.remaining_bytes() > 0) {
        const int op = fdp.ConsumeIntegralInRange<int>(0, 9);
        const std::string name = Name(fdp);
        switch (op) {
            case 0: CheckMapped(name); break;
            case 1: CheckSearch(name, fdp.ConsumeIntegral<uint8_t>()); break;
            case 2:
                (void)dos::ChangeDir(name);
                CheckMapped(dos::CurrentDirFull());
                break;
            case 3: (void)dos::SetDrive(fdp.ConsumeIntegralInRange<uint8_t>(0, 5)); break;
            case 4: {
                dos::Handle h = 0;
                if (dos::Create(name, fdp.ConsumeIntegral<uint8_t>() & 0x27, h) == 0) {
                    const std::string text = fdp.ConsumeRandomLengthString(16);
                    size_t written = 0;
                    (void)dos::Write(h, text.data(), text.size(), written);
                    Check(written <= text.size());
                    dos::Close(h);
                }
                changed = true;
                break;
            }
            case 5: {
                dos::Handle h = 0;
                if (dos::Open(name, fdp.ConsumeIntegral<uint8_t>(), h) == 0) {
                    char buf[64];
                    size_t got = 0;
                    (void)dos::Read(h, buf, sizeof buf, got);
                    Check(got <= sizeof buf);
                    dos::Close(h);
                }
                changed = true;  // an open for writing may leave nothing changed, or not
                break;
            }
            case 6: {
                uint8_t attr = 0;
                (void)dos::GetAttr(name, attr);
                break;
            }
            case 7:
                (void)dos::Delete(name);
                changed = true;
                break;
            case 8:
                (void)dos::Rename(name, Name(fdp));
                changed = true;
                break;
            case 9:
                (void)dos::Replace(name, Name(fdp));
                changed = true;
                break;
        }
    }
    std::string dir;
    Check(dos::GetCurrentDir(0, dir) == 0);
    CheckMapped(dos::CurrentDirFull());

    // Nothing beside the drives was touched.
    Check(Listing(outside) == outsideBefore);
    Check(ReadText(root / "beside.txt") == "nor this");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root)) {
        (void)e;
        ++entries;
    }
    Check(entries == 4);  // c, d, outside, beside.txt
    if (changed)
        FreshDrives();
    else
        dos::ResetState(settings);
    return 0;
}
