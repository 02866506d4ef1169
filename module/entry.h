// The program's entry: unit starts in their fixed order, the random seed, and the dispatch on
// the first argument ("/i" or "/I" installer, "/?" usage, anything else the adventure). Also the
// usage and closing screens, with which every path ends.
#pragma once

#include <span>

namespace module {

inline constexpr const char* ProgramName = "sploshner";
inline constexpr const char* ProgramVersion = "1.5";
inline constexpr int UsageWaitMs = 3000;
inline constexpr int ClosingWaitMs = 3000;

// Starts every unit, seeds the generator and dispatches; never returns (every path halts).
[[noreturn]] void ProgramEntry(int argc, char** argv);

// The unit starts alone (runtime and console, door support, comm drivers, CRC-32 table, door
// layer, host link), for tests that then call a path directly.
void StartUnits(int argc, char** argv);

// That order as a list, run by StartUnits after the arguments are set; the in-process start of
// the tests, fuzzers and benchmarks runs the same list, or the part of it up to a unit.
using UnitStart = void (*)();
std::span<const UnitStart> UnitStarts();

// Usage on the local console, a 3000 ms wait, exit code 0.
[[noreturn]] void ShowUsage();

// End of every adventure path: clear, write the record, the contact lines, 3000 ms, exit 0.
[[noreturn]] void ShowClosingScreen();

}  // namespace module
