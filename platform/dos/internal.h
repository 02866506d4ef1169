// What the DOS services' files share: the one state of the DOS layer, the name helpers, and the
// host's answers turned into DOS ones. Private to platform/dos.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/settings.h"

namespace dos::detail {

constexpr int DriveCount = 26;
constexpr Handle FirstHandle = 5;  // 0..4 are the standard devices
constexpr size_t MaxHandles = 250;

struct OpenFile {
    int fd = -1;
    uint8_t access = AccessRead;
};

struct State {
    std::array<std::string, DriveCount> root;                 // host directory; empty = unmapped
    std::array<std::string, DriveCount> realRoot;             // the same with links resolved
    std::array<std::vector<std::string>, DriveCount> curDir;  // host names of the components
    uint8_t drive = 2;
    std::map<Handle, OpenFile> files;
    std::map<char, std::string> drives{{'C', "/"}};
    host::Multitasker multitasker = host::Multitasker::None;
    bool shareLoaded = false;
    std::string programPath;
    // Host names of files deleted or renamed away, by directory and upper-cased name: DOS code
    // replaces a file by deleting it and creating it again under the upper-cased name, and the
    // new file should keep the host name the old one had (the host game looks for its own case).
    std::map<std::string, std::string> goneNames;
    bool scanPending = false;  // INT 21h 07h: the scan code of an extended key comes next
    uint8_t pendingScan = 0;
    // The memory arena's control blocks, in address order, each followed directly by the next.
    // They are kept here, not written as MCBs into real-mode memory: nothing on this machine walks
    // the chain in memory, and a program that writes past its block then damages its own data
    // only, never the bookkeeping.
    struct MemBlock {
        uint16_t mcb;   // segment of the control block; the block itself starts one paragraph on
        uint16_t size;  // paragraphs, control block excluded
        bool used;
    };
    bool arenaReady = false;
    std::vector<MemBlock> arena;
};
extern State g;

char Upper(char c);
bool EqualNoCase(std::string_view a, std::string_view b);
bool HasWildcards(std::string_view s);
std::string Join(const std::string& dir, const std::string& name);
bool IsDir(const std::string& p);
std::vector<std::string> ListDir(const std::string& dir);
std::string UpperOf(std::string_view s);
// Remembers the host name of a file deleted or renamed away (see State::goneNames).
void RememberGone(const std::string& hostPath);
uint16_t FromErrno(int e, uint16_t notFound = ErrFileNotFound);

// Takes drives, program path, multitasker and share answers from the settings and maps the
// drives; the current drive and directory follow the host's working directory.
void LoadSettings(const host::Settings& s);

struct Parsed {
    int drive = 0;
    std::vector<std::string> comps;  // normalised; host names for the part taken from curDir
};
// Splits a DOS name into drive and components (".", ".." and repeated separators resolved).
uint16_t ParseName(std::string_view name, Parsed& p);
// Finds the host path for the components. The last one may be missing (kept as written);
// every one before it must be an existing directory.
uint16_t Resolve(const Parsed& p, std::string& host, std::vector<std::string>* hostComps = nullptr,
                 bool* lastExists = nullptr);
uint16_t Lookup(std::string_view name, std::string& host, bool* lastExists = nullptr);

// DOS's read-only attribute is a file nobody may write (the mode bits, so that it holds for
// root as well) or that we may not write.
bool HostReadOnly(const std::string& host, const struct stat& st);
uint8_t AttrOf(const std::string& host, const std::string& name, const struct stat& st);

}  // namespace dos::detail
