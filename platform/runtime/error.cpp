// Runtime error report.
#include "platform/runtime/error.h"

#include <vector>

#include "platform/host/process.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/exit_hooks.h"

namespace rt {
namespace {

std::vector<std::string> deferred;

// On a terminal the sysop screen may be drawn over it (on the alternate screen, which is
// dropped when the terminal is restored), so the report waits for the final exit to come after
// the restore. Redirected stderr (a log) gets it at once.
void StderrSink(std::string_view line) {
    if (host::StderrIsTerminal())
        deferred.emplace_back(line);
    else
        host::WriteStderrLine(line);
}

ErrorSink sink = StderrSink;
ErrorSink noteSink = StderrSink;

}  // namespace

const char* ErrorMeaning(int code) {
    switch (code) {
        case 1: return "invalid function";
        case 2: return "file not found";
        case 3: return "path not found";
        case 4: return "too many open files";
        case 5: return "file access denied";
        case 6: return "invalid file handle";
        case 8: return "insufficient memory";
        case 12: return "invalid file access code";
        case 15: return "invalid drive number";
        case 16: return "cannot remove current directory";
        case 17: return "cannot rename across drives";
        case 18: return "no more files";
        case 19: return "disk is write-protected";
        case 21: return "drive not ready";
        case 25: return "disk seek error";
        case 29: return "write fault";
        case 30: return "read fault";
        case 31: return "general failure";
        case 32: return "sharing violation";
        case 33: return "lock violation";
        case 39: return "disk full";
        case 80: return "file exists";
        case 100: return "disk read error";
        case 101: return "disk write error";
        case 102: return "file not assigned";
        case 103: return "file not open";
        case 104: return "file not open for input";
        case 105: return "file not open for output";
        case 106: return "invalid numeric format";
        default: return "unknown error";
    }
}

std::string ErrorReportLine(int code, std::string_view fileName) {
    std::string line = "Runtime error " + std::to_string(code) + ": " + ErrorMeaning(code);
    if (!fileName.empty()) {
        line += ": ";
        line += fileName;
    }
    return line;
}

void SetErrorSink(ErrorSink s) { sink = s ? s : StderrSink; }

void NoteForSysop(std::string_view line) { noteSink(line); }
void SetNoteSink(ErrorSink s) { noteSink = s ? s : StderrSink; }

void FlushErrorReports() {
    for (const std::string& line : deferred) host::WriteStderrLine(line);
    deferred.clear();
}

void ReportError(int code, std::string_view fileName) { sink(ErrorReportLine(code, fileName)); }

void RunError(int code, std::string_view fileName) {
    ReportError(code, fileName);
    Halt(code);
}

}  // namespace rt
