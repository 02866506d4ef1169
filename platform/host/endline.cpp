#include "platform/host/endline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/cp437.h"
#include "platform/host/signals.h"

namespace host {

namespace {

Settings endSettings;
std::string programName = "sploshner";
bool stderrForSysop = true;

bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ParseFd(const std::string& text, int& fd) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    fd = std::stoi(text);
    return true;
}

// The descriptors and device paths a line setting reads and writes.
void LineFiles(const std::string& setting, std::vector<int>& fds, std::vector<std::string>& paths) {
    std::string kind = setting.substr(0, setting.find(','));
    std::string arg;
    if (size_t colon = kind.find(':'); colon != std::string::npos) {
        arg = kind.substr(colon + 1);
        kind = kind.substr(0, colon);
    }
    if (kind == "stdio") {
        fds.push_back(STDIN_FILENO);
        fds.push_back(STDOUT_FILENO);
    } else if (kind == "fd") {
        int fd = 0;
        size_t colon = arg.find(':');
        if (ParseFd(arg.substr(0, colon), fd)) fds.push_back(fd);
        if (colon != std::string::npos && ParseFd(arg.substr(colon + 1), fd)) fds.push_back(fd);
    } else if (kind == "tty") {
        paths.push_back(arg);
    }
}

std::string ReplaceNode(std::string path, int node) {
    const std::string mark = "{node}";
    const std::string number = std::to_string(node < 0 ? 0 : node);
    for (size_t at = path.find(mark); at != std::string::npos;
         at = path.find(mark, at + number.size()))
        path.replace(at, mark.size(), number);
    return path;
}

void WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Notes that wait for the end line (stderr is a terminal the sysop screen may draw on).
std::vector<std::string> heldNotes;

void Emit(const std::string& line, int node, bool mayWait = false) {
    if (stderrForSysop) {
        if (mayWait && isatty(STDERR_FILENO)) {
            heldNotes.push_back(line);
        } else {
            for (const std::string& held : heldNotes) WriteAll(STDERR_FILENO, held + "\n");
            heldNotes.clear();
            WriteAll(STDERR_FILENO, line + "\n");
        }
    }
    if (endSettings.logPath.empty()) return;
    const std::string file = LogFileFor(endSettings, node);
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (stderrForSysop)
            WriteAll(STDERR_FILENO, programName + ": cannot append to the log " + file + ": " +
                                        std::strerror(errno) + "\n");
        return;
    }
    WriteAll(fd, LocalStamp(RealTimeSeconds(), "%Y-%m-%d %H:%M:%S ") + line + "\n");
    close(fd);
}

}  // namespace

bool StderrIsCallerLine(const Settings& s) {
    struct stat err {};
    if (fstat(STDERR_FILENO, &err) != 0) return false;
    for (const ComSetting& c : s.com) {
        if (c.line.empty()) continue;
        std::vector<int> fds;
        std::vector<std::string> paths;
        LineFiles(c.line, fds, paths);
        struct stat st {};
        for (int fd : fds)
            if (fstat(fd, &st) == 0 && SameFile(st, err)) return true;
        for (const std::string& p : paths)
            if (stat(p.c_str(), &st) == 0 && SameFile(st, err)) return true;
    }
    return false;
}

std::string EndLineText(std::string_view program, const EndReport& report, int code,
                        const Settings& s) {
    std::string cause = report.cause.empty() ? "ended" : report.cause;
    if (report.comPort >= 1 && report.comPort <= int(s.com.size()) &&
        s.com[size_t(report.comPort - 1)].line.empty()) {
        const std::string n = std::to_string(report.comPort);
        cause = "COM" + n + " has no line (set com" + n + ".line)";
    }
    std::string line(program);
    line += ": " + cause + " (";
    if (report.node >= 0) line += "node " + std::to_string(report.node) + ", ";
    line += "exit " + std::to_string(code) + ")";
    return line;
}

std::string LogFileFor(const Settings& s, int node) {
    std::string file = ReplaceNode(s.logPath, node);
    if (!file.empty() && file[0] != '/') {
        size_t slash = s.programPath.find_last_of('/');
        std::string dir = slash == std::string::npos ? "." : s.programPath.substr(0, slash);
        file = dir + "/" + file;
    }
    return file;
}

void StartEndLine(const Settings& s, std::string_view program) {
    endSettings = s;
    programName = program;
    stderrForSysop = !StderrIsCallerLine(s);
}

void WriteSysopNote(std::string_view text, int node) {
    Emit(programName + ": " + PrintableText(text), node, true);
}

void WriteEndLine(const EndReport& report, int code) {
    EndReport r = report;
    // The carrier a BBS's signal dropped: say who dropped it; a program the signal's grace time
    // ran out on was halted by it.
    if (HangUpSignals() > 0) {
        if (r.cause == "carrier lost") r.cause += " (SIGHUP or SIGTERM)";
        if (r.cause.empty()) r.cause = "halted after SIGHUP or SIGTERM";
    }
    Emit(EndLineText(programName, r, code, endSettings), r.node);
}

}  // namespace host
