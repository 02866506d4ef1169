// The sysop's "/I": appends the module's two-line entry to the host game's 3rdparty.dat, on the
// local console only.
#pragma once

#include <string>

namespace module {

inline constexpr const char* ThirdPartyFile = "3rdparty.dat";

// The two entry lines for a directory typed by the sysop (used unchanged).
std::string InstallEntryLine1(const std::string& dir);
inline constexpr const char* InstallEntryLine2 = "`0Go to a `$Sploshner `0performance!";

[[noreturn]] void RunInstaller();

}  // namespace module
