// The end line: one line for the sysop on every end of the program, naming the cause, the node
// and the exit code ("sploshner: carrier lost (node 1, exit 0)").
//
// It goes to stderr unless stderr is one of the caller's lines (the BBS ran the door with its
// stdio, or the caller's tty, as stderr too: nothing meant for the sysop may reach the caller),
// and it is appended, with the date and time in front, to the platform log when the settings
// name one (log = PATH, "{node}" replaced). It is written after the machine's shutdown, so the
// sysop's terminal has its normal screen back.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/end_report.h"
#include "platform/host/settings.h"

namespace host {

// Where the end lines of this run go, from the settings in force (the lines the machine was
// built with). program names the line's first word.
void StartEndLine(const Settings& s, std::string_view program);
// Writes the end line for report and exit code code, with the settings given to StartEndLine.
// The final exit calls it with the runtime's report (rt::SetEndLineWriter); an end that came
// before the machine was built calls it directly.
void WriteEndLine(const EndReport& report, int code);

// A line for the sysop during the run, "program: text", where the end line goes: on stderr
// unless stderr is the caller's line, and appended to the platform log for node. The text's
// control bytes are shown as '?'. On a terminal (where the sysop screen may be drawn over it)
// the line waits for the end line and comes just before it.
void WriteSysopNote(std::string_view text, int node);

// ---- pieces, exposed for tests ----

// True when descriptor 2 is the same terminal, socket or pipe as a descriptor or tty one of the
// settings' caller lines uses (stdio: 0 and 1; fd:N or fd:R:W; tty:PATH).
bool StderrIsCallerLine(const Settings& s);
// "program: cause (node n, exit c)"; a cause about a COM port without a line says so and names
// the setting; no cause reads "ended".
std::string EndLineText(std::string_view program, const EndReport& report, int code,
                        const Settings& s);
// The log file for a node: "{node}" replaced, a relative path put under the program's directory.
std::string LogFileFor(const Settings& s, int node);

}  // namespace host
