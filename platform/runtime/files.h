// Checked file I/O: DOS text files, files of fixed-size records, delete.
//
// Every failure ends the program: the runtime's error report (error.h) with the DOS code
// unchanged (2 file not found, 3 path not found, 5 access denied ...) or one of the runtime's own
// numbers (100 reading past the end, 101 short write, 102 not assigned, 103 not open, 104 not
// open for input, 105 not open for output), then Halt with that number as exit code.
//
// Code that must test a result instead turns checking off for a stretch (IoChecksOff, like the
// classic {$I-}): the failing call then does nothing more, and IOResult() returns and clears
// the first error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/shortstring.h"

namespace rt {

// DOS open mode for record files: 2 (read/write, compatibility) by default; the door layer sets
// 42h (read/write, deny none) when file sharing is loaded. Text files ignore it.
extern uint8_t fileMode;

// Checking on (the default): failures halt. Off: failures are kept for IOResult.
extern bool ioChecks;
// The pending error number (0 = none), cleared by the call.
int IOResult();

// Turns checking off for its lifetime and restores the previous setting.
class IoChecksOff {
public:
    IoChecksOff() : saved_(ioChecks) { ioChecks = false; }
    ~IoChecksOff() { ioChecks = saved_; }
    IoChecksOff(const IoChecksOff&) = delete;
    IoChecksOff& operator=(const IoChecksOff&) = delete;

private:
    bool saved_;
};

// A DOS text file. Lines written end in CR LF; on reading, CR LF, a lone LF or a lone CR end a
// line, and ^Z (1Ah) ends the text.
class TextFile {
public:
    TextFile() = default;
    ~TextFile();  // closes an open file without checks (no report from a destructor)
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    void Assign(std::string_view dosName);
    void Reset();    // open for reading (read-only, whatever fileMode says)
    void Rewrite();  // create or empty, open for writing
    void Append();   // open for writing at the end (a trailing ^Z is replaced by the first write)
    void Close();

    // Reads one line into s, cut to its capacity; the rest of a longer line is skipped. At the
    // end of the text s becomes empty.
    template <size_t N>
    void ReadLn(ShortString<N>& s) {
        std::string line;
        ReadLine(line, N);
        s = line;
    }
    String ReadLn() {
        String s;
        ReadLn(s);
        return s;
    }
    // True at the end of the file or at a ^Z.
    bool Eof();

    // One write: the text is in the file whole, or (a full disk: error 101) not at all.
    void Write(std::string_view text);
    void WriteLn(std::string_view text = {});
    // The text written so far is on the disk when it returns (before a rename, say).
    void Commit();

    bool IsOpen() const { return mode_ != Mode::Closed; }
    const std::string& Name() const { return name_; }

private:
    enum class Mode { Closed, Input, Output };
    bool Check(Mode wanted);
    bool Fill();
    void ReadLine(std::string& out, size_t capacity);
    void Fail(int code);

    std::string name_;
    bool assigned_ = false;
    Mode mode_ = Mode::Closed;
    uint16_t handle_ = 0;
    char buf_[512];
    size_t bufPos_ = 0, bufLen_ = 0;
    bool atEnd_ = false;  // the host file has no more bytes
    std::string
        oldTail_;  // after Append: the ^Z and the bytes after it, until a write replaces them
};

// A file of fixed-size records, numbered from 0.
class RecordFile {
public:
    explicit RecordFile(uint16_t recordSize = 128) : recordSize_(recordSize) {}
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    void Assign(std::string_view dosName);
    void Assign(std::string_view dosName, uint16_t recordSize);
    void Reset();    // open the existing file with fileMode
    void Rewrite();  // create or empty, read/write
    void Close();

    void Seek(uint32_t record);
    // One record; reading past the end is error 100, a short write 101 (a record that would
    // have made the file longer is then not there at all).
    void Read(void* record);
    void Write(const void* record);
    // The records written so far are on the disk when it returns.
    void Commit();
    uint32_t FileSize();  // whole records
    uint32_t FilePos();
    bool Eof();

    bool IsOpen() const { return open_; }
    uint16_t RecordSize() const { return recordSize_; }
    const std::string& Name() const { return name_; }

private:
    bool Check();
    void Fail(int code);

    std::string name_;
    bool assigned_ = false;
    bool open_ = false;
    uint16_t handle_ = 0;
    uint16_t recordSize_;
};

// Deletes a file (DOS 41h); failures as above.
void Erase(std::string_view dosName);

}  // namespace rt
