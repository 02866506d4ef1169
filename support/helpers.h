// Text, number, path and file-line helpers: the only way the units above convert numbers,
// change case and read or write text files by line.
//
// All texts are rt::ShortString values; every result is cut to its destination's capacity.
// File operations go through the runtime's checked I/O, so a failure ends the program with the
// I/O error report; only FileExists turns a missing file into a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/runtime/shortstring.h"

namespace support {

using rt::String;
using DirName = rt::ShortString<79>;

// ---- Numbers and text ------------------------------------------------------------------------
String IntToText(int32_t value);
// Lenient: leading blanks, optional sign, "$" hex or decimal digits, stops at the first
// character that does not fit; 0 without digits. Values beyond 32 bits saturate.
int32_t TextToInt(std::string_view text);
// Strict: the whole text (after leading blanks) must be a number. errorPos is 0 on success,
// otherwise the 1-based position of the first bad character (or just after the text when it ends
// too early, 1 for an empty text), and the value is then 0. Values beyond 32 bits saturate.
int32_t TextToIntStrict(std::string_view text, uint16_t& errorPos);
// Keeps only 0..9 and parses them with TextToInt.
int32_t DigitsToInt(std::string_view text);
// 0..15 for a hex digit, 255 otherwise.
uint8_t HexDigitValue(char c);

String UpperCase(std::string_view text);
String LowerCase(std::string_view text);
// Lower-cases everything and capitalises only the first letter: "JOHN SMITH" -> "John smith".
String ProperCase(std::string_view text);
// The text with each control byte (0..31 and DEL) as a blank: outside text, such as a caller's
// name from the drop file, on its way into a file that is shown on terminals (the news, a log).
String PlainText(std::string_view text);
// Puts pad in front up to width; unchanged when pad is 0 or the text is already that long.
String PadLeft(std::string_view text, char pad, uint8_t width);
String YesNoText(int flag);  // "yes" / "no"
char YesNoLetter(int flag);  // 'Y' / 'N'
bool IsZero(uint8_t flag);
bool BitIsSet(uint16_t value, uint8_t bit);
bool InRange(uint16_t value, uint16_t low, uint16_t high);
int16_t SaturatingAdd16(int16_t a, int16_t b);
int32_t SaturatingAdd32(int32_t a, int32_t b);

// ---- Files and paths --------------------------------------------------------------------------------
// True when the name is an existing file (not a directory or volume label); false for an empty
// name or one with wildcards.
bool FileExists(std::string_view name);
// Appends "\" unless the path is empty or ends in ":" or "\".
String AddBackslash(std::string_view path);
// Removes one trailing "\".
String StripBackslash(std::string_view path);
// The running program's directory, upper-cased, without trailing "\" ("C:\SRV\BBS\QUOR");
// cached on first use.
DirName ProgramDirectory();
// The current directory when first called (door support calls it at start), upper-cased
// ("C:\SRV\BBS"); cached.
DirName StartDirectory();
// Forgets both caches (tests).
void ResetDirectoryCache();

// Line n (1 = first) of a text file; empty when the name is empty, n <= 0, the file does not
// exist or has fewer lines.
String ReadLineN(int32_t n, std::string_view fileName);
// The number of lines, not counting an empty last line; 0 for a missing file.
int32_t CountLines(std::string_view fileName);
// Appends line + CR LF; fresh: delete the file first so the line becomes its first line.
void AppendLine(std::string_view fileName, std::string_view line, bool fresh);
// Deletes every entry matching the pattern ("*" and "?" in the name), whatever its attributes.
void DeleteMatching(std::string_view pattern);

// ---- Memory blocks ---------------------------------------------------------------------------------
// A block of size bytes in ref and true; when memory is short, ref = nullptr and false.
bool AllocateBlock(void*& ref, size_t size);
// Releases the block in ref (if any) and empties ref.
void ReleaseBlock(void*& ref, size_t size);

// ---- Local console ---------------------------------------------------------------------------------
// Splits a text attribute into foreground (with the blink bit 128 when the console's current
// attribute blinks) and background.
void SplitAttribute(uint8_t attribute, uint8_t& foreground, uint8_t& background);
// The same with the console's current attribute given (SplitAttribute reads rt::textAttr).
void SplitAttributeWith(uint8_t current, uint8_t attribute, uint8_t& foreground,
                        uint8_t& background);
// The local cursor's column and row, from 1 (page 0 cursor in the BIOS data area).
void CursorPosition(uint8_t& column, uint8_t& row);

// ---- Procedure slots -------------------------------------------------------------------------------
// Calls the routine in a procedure slot unless the slot is empty.
template <class Slot, class... Args>
inline void CallIfSet(Slot slot, Args&&... args) {
    if (slot) slot(std::forward<Args>(args)...);
}

}  // namespace support
