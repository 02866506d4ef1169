// Checked file I/O over the DOS services.
#include "platform/runtime/files.h"

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/runtime/error.h"

namespace rt {

uint8_t fileMode = dos::AccessReadWrite;
bool ioChecks = true;

namespace {

int inOutRes = 0;

constexpr char CtrlZ = 0x1A;

// A failure: halts with the report while checks are on, else is kept for IOResult.
void IoFailure(int code, const std::string& name) {
    if (ioChecks) RunError(code, name);
    if (inOutRes == 0) inOutRes = code;
}

// One write of the whole block, or none of it: a short write (a full disk) that made the file
// longer cuts it back to its old size, so an appended line is there whole or not at all. The
// result is a DOS error, ErrDiskWrite for the short write, or 0.
int WriteWhole(uint16_t handle, const void* data, size_t count) {
    uint32_t pos = 0, end = 0, back = 0;
    if (uint16_t e = dos::Seek(handle, 0, dos::SeekCur, pos)) return e;
    if (uint16_t e = dos::Seek(handle, 0, dos::SeekEnd, end)) return e;
    if (uint16_t e = dos::Seek(handle, pos, dos::SeekSet, back)) return e;
    size_t put = 0;
    uint16_t e = dos::Write(handle, data, count, put);
    if (e == 0 && put == count) return 0;
    if (put > 0 && pos + put > end) {
        size_t none = 0;
        dos::Seek(handle, end, dos::SeekSet, back);
        dos::Write(handle, nullptr, 0, none);
        dos::Seek(handle, pos, dos::SeekSet, back);
    }
    return e != 0 ? e : ErrDiskWrite;
}

}  // namespace

int IOResult() {
    int r = inOutRes;
    inOutRes = 0;
    return r;
}

// ---- TextFile ----------------------------------------------------------------------------------------

TextFile::~TextFile() {
    if (mode_ != Mode::Closed) dos::Close(handle_);
}

void TextFile::Fail(int code) { IoFailure(code, name_); }

void TextFile::Assign(std::string_view dosName) {
    if (mode_ != Mode::Closed) {
        dos::Close(handle_);
        mode_ = Mode::Closed;
    }
    name_ = std::string(dosName);
    assigned_ = true;
}

void TextFile::Reset() {
    if (!assigned_) return Fail(ErrNotAssigned);
    if (mode_ != Mode::Closed) {
        dos::Close(handle_);
        mode_ = Mode::Closed;
    }
    if (uint16_t e = dos::Open(name_, dos::AccessRead, handle_)) return Fail(e);
    mode_ = Mode::Input;
    oldTail_.clear();
    bufPos_ = bufLen_ = 0;
    atEnd_ = false;
}

void TextFile::Rewrite() {
    if (!assigned_) return Fail(ErrNotAssigned);
    if (mode_ != Mode::Closed) {
        dos::Close(handle_);
        mode_ = Mode::Closed;
    }
    if (uint16_t e = dos::Create(name_, 0, handle_)) return Fail(e);
    mode_ = Mode::Output;
    oldTail_.clear();
}

void TextFile::Append() {
    if (!assigned_) return Fail(ErrNotAssigned);
    if (mode_ != Mode::Closed) {
        dos::Close(handle_);
        mode_ = Mode::Closed;
    }
    if (uint16_t e = dos::Open(name_, dos::AccessReadWrite, handle_)) return Fail(e);
    mode_ = Mode::Output;
    oldTail_.clear();
    // A ^Z in the last 128 bytes marks the old end of the text; new lines go in its place.
    uint32_t size = 0, pos = 0;
    if (uint16_t e = dos::Seek(handle_, 0, dos::SeekEnd, size)) return Fail(e);
    uint32_t tailStart = size > 128 ? size - 128 : 0;
    char tail[128];
    size_t got = 0;
    if (uint16_t e = dos::Seek(handle_, tailStart, dos::SeekSet, pos)) return Fail(e);
    if (uint16_t e = dos::Read(handle_, tail, size - tailStart, got)) return Fail(e);
    uint32_t end = size;
    for (size_t i = 0; i < got; ++i)
        if (tail[i] == CtrlZ) {
            end = tailStart + uint32_t(i);
            break;
        }
    if (uint16_t e = dos::Seek(handle_, end, dos::SeekSet, pos)) return Fail(e);
    // The marker and what follows it stay until the first line has been written whole, so a
    // write that fails leaves the file as it was.
    oldTail_.assign(tail + (end - tailStart), size - end);
}

void TextFile::Close() {
    if (mode_ == Mode::Closed) return Fail(ErrNotOpen);
    mode_ = Mode::Closed;
    oldTail_.clear();
    if (uint16_t e = dos::Close(handle_)) return Fail(e);
}

bool TextFile::Check(Mode wanted) {
    if (mode_ == Mode::Closed) {
        Fail(ErrNotOpen);
        return false;
    }
    if (mode_ != wanted) {
        Fail(wanted == Mode::Input ? ErrNotOpenInput : ErrNotOpenOutput);
        return false;
    }
    return true;
}

bool TextFile::Fill() {
    if (bufPos_ < bufLen_) return true;
    if (atEnd_) return false;
    size_t got = 0;
    if (uint16_t e = dos::Read(handle_, buf_, sizeof buf_, got)) {
        Fail(e);
        atEnd_ = true;
        return false;
    }
    bufPos_ = 0;
    bufLen_ = got;
    if (got == 0) atEnd_ = true;
    return got > 0;
}

void TextFile::ReadLine(std::string& out, size_t capacity) {
    out.clear();
    if (!Check(Mode::Input)) return;
    while (Fill()) {
        char c = buf_[bufPos_];
        if (c == CtrlZ) return;  // the end of the text: stays there, so Eof holds
        ++bufPos_;
        if (c == '\n') return;
        if (c == '\r') {
            if (Fill() && buf_[bufPos_] == '\n') ++bufPos_;
            return;
        }
        if (out.size() < capacity) out += c;
    }
}

bool TextFile::Eof() {
    if (!Check(Mode::Input)) return true;
    if (!Fill()) return true;
    return buf_[bufPos_] == CtrlZ;
}

void TextFile::Write(std::string_view text) {
    if (!Check(Mode::Output)) return;
    if (oldTail_.empty()) {
        if (int e = WriteWhole(handle_, text.data(), text.size())) Fail(e);
        return;
    }
    // The first write after Append found a ^Z: it goes over the marker. Whole, it ends the text
    // (what is left of the old tail is cut); short, the marker and its tail are put back.
    const std::string tail = std::move(oldTail_);
    oldTail_.clear();
    uint32_t at = 0, pos = 0;
    size_t put = 0;
    if (uint16_t e = dos::Seek(handle_, 0, dos::SeekCur, at)) return Fail(e);
    if (int e = WriteWhole(handle_, text.data(), text.size())) {
        dos::Seek(handle_, at, dos::SeekSet, pos);
        dos::Write(handle_, tail.data(), tail.size(), put);
        dos::Write(handle_, nullptr, 0, put);
        dos::Seek(handle_, at, dos::SeekSet, pos);
        oldTail_ = tail;
        return Fail(e);
    }
    if (uint16_t e = dos::Write(handle_, nullptr, 0, put)) Fail(e);
}

void TextFile::Commit() {
    if (!Check(Mode::Output)) return;
    if (uint16_t e = dos::Commit(handle_)) Fail(e);
}

void TextFile::WriteLn(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    Write(line);
}

// ---- RecordFile ------------------------------------------------------------------------------------------

RecordFile::~RecordFile() {
    if (open_) dos::Close(handle_);
}

void RecordFile::Fail(int code) { IoFailure(code, name_); }

void RecordFile::Assign(std::string_view dosName) {
    if (open_) {
        dos::Close(handle_);
        open_ = false;
    }
    name_ = std::string(dosName);
    assigned_ = true;
}

void RecordFile::Assign(std::string_view dosName, uint16_t recordSize) {
    Assign(dosName);
    recordSize_ = recordSize;
}

void RecordFile::Reset() {
    if (!assigned_) return Fail(ErrNotAssigned);
    if (open_) {
        dos::Close(handle_);
        open_ = false;
    }
    if (uint16_t e = dos::Open(name_, fileMode, handle_)) return Fail(e);
    open_ = true;
}

void RecordFile::Rewrite() {
    if (!assigned_) return Fail(ErrNotAssigned);
    if (open_) {
        dos::Close(handle_);
        open_ = false;
    }
    if (uint16_t e = dos::Create(name_, 0, handle_)) return Fail(e);
    open_ = true;
}

void RecordFile::Close() {
    if (!open_) return Fail(ErrNotOpen);
    open_ = false;
    if (uint16_t e = dos::Close(handle_)) return Fail(e);
}

bool RecordFile::Check() {
    if (!open_) {
        Fail(ErrNotOpen);
        return false;
    }
    return true;
}

void RecordFile::Seek(uint32_t record) {
    if (!Check()) return;
    uint32_t pos = 0;
    if (uint16_t e = dos::Seek(handle_, int64_t(record) * recordSize_, dos::SeekSet, pos)) Fail(e);
}

void RecordFile::Read(void* record) {
    if (!Check()) return;
    size_t got = 0;
    if (uint16_t e = dos::Read(handle_, record, recordSize_, got)) return Fail(e);
    if (got != recordSize_) Fail(ErrDiskRead);
}

void RecordFile::Write(const void* record) {
    if (!Check()) return;
    if (int e = WriteWhole(handle_, record, recordSize_)) Fail(e);
}

void RecordFile::Commit() {
    if (!Check()) return;
    if (uint16_t e = dos::Commit(handle_)) Fail(e);
}

uint32_t RecordFile::FilePos() {
    if (!Check()) return 0;
    uint32_t pos = 0;
    if (uint16_t e = dos::Seek(handle_, 0, dos::SeekCur, pos)) {
        Fail(e);
        return 0;
    }
    return recordSize_ ? pos / recordSize_ : 0;
}

uint32_t RecordFile::FileSize() {
    if (!Check()) return 0;
    uint32_t here = 0, size = 0, back = 0;
    if (uint16_t e = dos::Seek(handle_, 0, dos::SeekCur, here)) {
        Fail(e);
        return 0;
    }
    if (uint16_t e = dos::Seek(handle_, 0, dos::SeekEnd, size)) {
        Fail(e);
        return 0;
    }
    if (uint16_t e = dos::Seek(handle_, here, dos::SeekSet, back)) Fail(e);
    return recordSize_ ? size / recordSize_ : 0;
}

bool RecordFile::Eof() {
    if (!Check()) return true;
    return FilePos() >= FileSize();
}

// ---- Erase -------------------------------------------------------------------------------------------------

void Erase(std::string_view dosName) {
    if (uint16_t e = dos::Delete(dosName)) IoFailure(e, std::string(dosName));
}

}  // namespace rt
