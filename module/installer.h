// The sysop's "/I": appends the module's two-line entry to the host game's 3rdparty.dat, on the
// local console only.
#pragma once

#include <string>

namespace module {

inline constexpr const char* ThirdPartyFile = "3rdparty.dat";

// The two entry lines for a directory typed by the sysop (used unchanged).
std::string InstallEntryLine1(const std::string& dir);
inline constexpr const char* InstallEntryLine2 = "`0Go to a `$Sploshner `0performance!";

// Each answer is a line ended by Enter. No key for InstallerKeyTimeoutMs ends the installer with
// exit code 0 and nothing written; without the sysop's terminal it ends at once with exit code 1
// and NoTerminalCause in the end line.
inline constexpr int InstallerKeyTimeoutMs = 180000;
inline constexpr const char* NoTerminalCause =
    "the installer needs the sysop's terminal: run sploshner /I there, in the game directory";
[[noreturn]] void RunInstaller();

}  // namespace module
