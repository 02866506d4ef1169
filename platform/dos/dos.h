// DOS services: file handles, attributes, delete, directory search, drives and directories,
// the program's own path, conventional memory blocks, date and time, version, and the INT 21h /
// INT 2Fh handlers.
//
// Every call that can fail returns 0 or a DOS error code (see the DOS error list: 2 file not
// found, 3 path not found, 4 too many open files, 5 access denied, 6 invalid handle, 12 invalid
// access code, 15 invalid drive, 18 no more files, 39 disk full, 80 file exists ...).
//
// Names: "\" and "/" both separate; a drive letter maps to a host directory (settings drive.X;
// C: is the host root "/" unless set otherwise); a name without a drive is on the current drive
// and, without a leading separator, relative to that drive's current directory. Each component
// that does not exist as written is looked up case-insensitively, so the upper-cased names DOS
// programs use find files on a case-sensitive host. A host path (one starting with "/") is
// therefore a path on C:. Going above a drive's root, an unmapped drive or a missing directory
// gives 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/settings.h"

namespace dos {

using Handle = uint16_t;

// Open mode: access in bits 0-2, sharing in bits 4-6, bit 7 = not inherited.
constexpr uint8_t AccessRead = 0x00;
constexpr uint8_t AccessWrite = 0x01;
constexpr uint8_t AccessReadWrite = 0x02;
constexpr uint8_t ShareCompat = 0x00;
constexpr uint8_t ShareDenyAll = 0x10;
constexpr uint8_t ShareDenyWrite = 0x20;
constexpr uint8_t ShareDenyRead = 0x30;
constexpr uint8_t ShareDenyNone = 0x40;

// File attributes.
constexpr uint8_t AttrReadOnly = 0x01;
constexpr uint8_t AttrHidden = 0x02;
constexpr uint8_t AttrSystem = 0x04;
constexpr uint8_t AttrVolume = 0x08;
constexpr uint8_t AttrDirectory = 0x10;
constexpr uint8_t AttrArchive = 0x20;
constexpr uint8_t AttrAny = 0x3F;

// Seek origin.
constexpr uint8_t SeekSet = 0, SeekCur = 1, SeekEnd = 2;

// DOS error codes used here.
constexpr uint16_t ErrInvalidFunction = 1;
constexpr uint16_t ErrFileNotFound = 2;
constexpr uint16_t ErrPathNotFound = 3;
constexpr uint16_t ErrTooManyFiles = 4;
constexpr uint16_t ErrAccessDenied = 5;
constexpr uint16_t ErrInvalidHandle = 6;
constexpr uint16_t ErrInsufficientMemory = 8;
constexpr uint16_t ErrInvalidBlock = 9;
constexpr uint16_t ErrInvalidAccess = 12;
constexpr uint16_t ErrInvalidDrive = 15;
constexpr uint16_t ErrRemoveCurrentDir = 16;
constexpr uint16_t ErrNoMoreFiles = 18;
constexpr uint16_t ErrReadFault = 30;
constexpr uint16_t ErrGeneralFailure = 31;
constexpr uint16_t ErrSharing = 32;
constexpr uint16_t ErrDiskFull = 39;
constexpr uint16_t ErrNotSameDevice = 17;
constexpr uint16_t ErrFileExists = 80;

// ---- Files ------------------------------------------------------------------------------------
uint16_t Open(std::string_view name, uint8_t mode, Handle& h);    // 3Dh
uint16_t Create(std::string_view name, uint8_t attr, Handle& h);  // 3Ch: create or truncate
// 3Fh. got < count only at the end of the file.
uint16_t Read(Handle h, void* buf, size_t count, size_t& got);
// 40h. As on DOS a full disk is not an error: written comes back short. count 0 truncates the
// file at the present position.
uint16_t Write(Handle h, const void* buf, size_t count, size_t& written);
uint16_t Seek(Handle h, int64_t offset, uint8_t origin, uint32_t& position);  // 42h
uint16_t Close(Handle h);                                                     // 3Eh
// 68h: the file's data and size are on the disk when it returns (the host's fsync).
uint16_t Commit(Handle h);
uint16_t Delete(std::string_view name);                       // 41h (no wildcards)
uint16_t GetAttr(std::string_view name, uint8_t& attr);       // 4300h
uint16_t Rename(std::string_view from, std::string_view to);  // 56h
// Rename that takes the place of an existing plain file in one step (the host's rename), so a
// reader finds the old file or the new one and never neither. Same drive only (17 otherwise);
// an existing target keeps its spelling on disk. 2/3 for a missing source or path, 5 when either
// name is a directory or the target is read-only. The directory is synced after the rename, so
// the new name survives a power loss; commit the file itself before.
uint16_t Replace(std::string_view from, std::string_view to);

// ---- Directory search (4Eh/4Fh): "*" and "?" in the last component -----------------------------
struct SearchRec {
    std::string name;  // found name as it is on the host (not upper-cased)
    uint8_t attr = 0;
    uint32_t size = 0;
    uint16_t time = 0, date = 0;  // DOS packed time and date
    // search state
    std::vector<std::string> pending;
    std::string hostDir;
    uint8_t wantAttr = 0;
};
// Entries are found when their attributes fall within wantAttr (hidden, system and directory
// only when asked for, as on DOS); "." and ".." are never returned. 18 when nothing (more) matches,
// 3 when the directory does not exist.
uint16_t FindFirst(std::string_view pattern, uint8_t wantAttr, SearchRec& r);
uint16_t FindNext(SearchRec& r);
// DOS wildcard match of one name against one pattern, case-insensitive ("*.*" matches all,
// "A*" matches names starting with A; the part after the last dot is the extension).
bool WildcardMatch(std::string_view pattern, std::string_view name);

// ---- Drives and directories ------------------------------------------------------------------------
uint8_t GetDrive();                // 19h: 0 = A
uint16_t SetDrive(uint8_t drive);  // 0Eh: 15 for an unmapped drive
// 47h: drive 0 = current, 1 = A; dir without drive and leading "\" ("SRV\BBS"; "" at the root).
uint16_t GetCurrentDir(uint8_t drive, std::string& dir);
uint16_t ChangeDir(std::string_view path);  // 3Bh (a drive letter in it changes that drive's dir)
// "C:\SRV\BBS": the current drive and directory in full.
std::string CurrentDirFull();

// ---- Mapping --------------------------------------------------------------------------------------
// DOS name -> host path. 0 and the host path, or 3 (a directory on the way is missing, the drive is
// not mapped, the path climbs above the root). The last component need not exist (it is then
// taken as written, for creating).
uint16_t HostPath(std::string_view dosName, std::string& hostPath);
// Host path -> DOS path ("C:\SRV\BBS\QUOR"), using the drive with the longest matching host
// directory; false when the path lies outside every mapped drive.
bool DosPath(std::string_view hostPath, std::string& dosPath);
// The program's own path as a DOS path (from settings programPath). A program directory too
// deep for DOS names gets a drive of its own (see ShortName).
std::string ProgramPath();
// The longest DOS form of a directory that stays a DOS name as it is (64, as DOS allows).
constexpr size_t MaxDosDirectory = 64;
// A host path (one starting with "/") whose DOS form would pass MaxDosDirectory: its directory
// (the whole path when it is one, else the part through the last "/") gets a drive letter of its
// own, the first free one from Z: down, and the name comes back on that drive ("Y:\" or
// "Y:\err.log", the file name spelled as given). The same directory keeps its letter until the
// machine is built again. Any other name, and a host path when no letter is free, comes back
// unchanged.
std::string ShortName(std::string_view name);

// ---- Conventional memory (48h/49h/4Ah) ---------------------------------------------------------------
// The arena runs from ArenaFirstSegment (its first control block; DOS, the resident drivers and
// the program's own image lie below) up to the memory size the BIOS reports (INT 12h, 0040:0013,
// at most 640 KB), read when the arena is first used after ResetState/Install. Each block has a
// one-paragraph control block before it, as on DOS; blocks are handed out first fit. Sizes and
// segments are in paragraphs (16 bytes); a segment is the block's first paragraph after its
// control block.
constexpr uint16_t ArenaFirstSegment = 0x2000;
// 48h: 0 and the segment, or 8 and largest = the biggest free block.
uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
// 49h: 0, or 9 when segment is not an allocated block.
uint16_t FreeMemory(uint16_t segment);
// 4Ah: 0, 9 for a segment that is not an allocated block, or 8 with largest = the most the block
// can grow to where it lies (it is then left as it was).
uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

// ---- Date, time, version -------------------------------------------------------------------------
struct Date {
    uint16_t year;
    uint8_t month, day, dayOfWeek;  // 0 = Sunday
};
struct Time {
    uint8_t hour, minute, second, hundredths;
};
Date GetDate();  // 2Ah
Time GetTime();  // 2Ch
// 30h: major in the low byte, minor in the high byte (AX as DOS returns it). 5.0 on DOS; 20.30
// when the settings say OS/2.
uint16_t Version();

// ---- Machine ------------------------------------------------------------------------------------
// False with a message naming the setting when a drive's host directory is missing or is not a
// directory (every name on that drive would otherwise fail with a bare "path not found").
bool CheckDrives(const host::Settings& settings, std::string& error);
// Takes drives, program path, multitasker and share answers from the settings, sets the current
// drive and directory from the host's working directory, closes every handle, and installs the
// INT 21h and INT 2Fh handlers. Boot calls it with its settings; until then (or ResetState) no
// drive is mapped and every name gives 3.
void Install(const host::Settings& settings);
// The same without touching the vectors (tests of the C++ API).
void ResetState(const host::Settings& settings);

}  // namespace dos
