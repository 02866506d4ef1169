// The door options: the command line (/B../Z or -B..-Z, and INSTALL) and the configuration file
// whose lines carry the same settings under keywords. Everything lands in door::session.
#pragma once

#include <string_view>

#include "platform/runtime/shortstring.h"

namespace door {

// Examines every command-line argument (door::ParamStr) from left to right.
void ParseCommandLine();
// Reads one configuration file, completed to the program's directory and NODE<n>.CFG.
void ReadConfigFile(std::string_view fileName);
// Directory, name and extension of the given name, each empty part taken from its default;
// the parts are held to 67, 8 and 4 characters.
rt::ShortString<79> CompleteFileName(std::string_view given, std::string_view defaultDir,
                                     std::string_view defaultName, std::string_view defaultExt);
// Splits at the first delimiter into first and last name (further delimiters dropped), both
// upper-cased; who 'S' stores the sysop's names, 'U' the user's; any other letter nothing.
void SetNamesFromText(std::string_view text, char delimiter, char who);
// The failure log is written only when a session fails, at its end: whether it can be is found
// out at the start. A log that cannot be opened for appending (nor created) is dropped, and the
// sysop told so: the session goes on without a log rather than fail at its end.
void CheckFailureLog();
// The setup step: session closed, installHook (the setup notice when empty), exit code 0.
[[noreturn]] void RunInstallSwitch();
// What an empty install slot falls back on: a local notice that no setup is available here.
void DoorSetupUtility();

// Applies one option letter with its value as the command line gives it (upper-cased already,
// except a file or directory name, which keeps its spelling).
void ApplyCommandOption(char letter, std::string_view value);
// Applies one configuration line (at most 80 characters; keywords in any case, values
// upper-cased except file and directory names); false when no keyword.
bool ApplyConfigLine(std::string_view line);
// The node the command line names (/N or -N, the last one), read as the option reads it, or the
// default node; for the platform, before anything has started.
int NodeFromArguments(int argc, const char* const* argv);

}  // namespace door
