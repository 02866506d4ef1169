// Runtime errors: the one-line report the sysop sees and the halt with the error number.
//
// Checked I/O (files.h) ends the program through RunError: the report names the number, its
// meaning and the file, then Halt(code) runs the exit chain. The report never goes to the
// caller's line; by default it goes to stderr (held back until the final exit, after the
// machine's shutdown has restored the terminal, when stderr is a terminal), and the host can
// send it elsewhere (its sysop terminal, a log) with SetErrorSink; the door program makes it the
// cause its end line names.
#pragma once

#include <string>
#include <string_view>

namespace rt {

// Runtime I/O error numbers of our own (DOS codes are used unchanged).
constexpr int ErrDiskRead = 100;   // reading past the end of a record file
constexpr int ErrDiskWrite = 101;  // short write (disk full)
constexpr int ErrNotAssigned = 102;
constexpr int ErrNotOpen = 103;
constexpr int ErrNotOpenInput = 104;
constexpr int ErrNotOpenOutput = 105;
constexpr int ErrBadNumber = 106;

// The meaning of an error number in a few words ("file not found"); "unknown error" otherwise.
const char* ErrorMeaning(int code);

// The report line: "Runtime error 2: file not found: C:\QUOR\INFO.1" (the file part only when
// a name is given). No line end.
std::string ErrorReportLine(int code, std::string_view fileName = {});

// Where reports go. nullptr restores the default (stderr, one line with a line end).
using ErrorSink = void (*)(std::string_view line);
void SetErrorSink(ErrorSink sink);

// A line for the sysop that ends nothing: an option taken otherwise than it was written, a log
// that cannot be kept. It goes through the note sink; by default to stderr as a report does
// (held back until the final exit while stderr is a terminal). The door program sends it where
// its end line goes. nullptr restores the default.
void NoteForSysop(std::string_view line);
void SetNoteSink(ErrorSink sink);

// Writes the report through the sink and does not halt.
void ReportError(int code, std::string_view fileName = {});

// Writes the report, then Halt(code).
[[noreturn]] void RunError(int code, std::string_view fileName = {});

}  // namespace rt
