// The one in-process start, shared by the test fixture, the fuzzers and the benchmarks: a fresh
// machine for each program run, then the program's own unit starts (module::UnitStarts) in the
// program's order, all of them or the part a test needs.
//
//   host::Settings s = inproc::HeadlessSettings(dir, "com1");
//   inproc::BootMachine(s, {"/N2"});
//   inproc::StartDoorUnits();             // or StartUnits() for every unit, host link too
//   ...
//   inproc::HaltRun();                    // unless the program ended by itself
//   inproc::ShutdownMachine();
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "module/entry.h"
#include "platform/host/settings.h"

namespace inproc {

// The program's file in its directory; DOS sees the program's path as <dir>\SPLOSH.EXE.
inline constexpr const char* ProgramFile = "SPLOSH.EXE";

// A run on the virtual clock that repeats exactly: the clock from 10:00:00 on day 16000 after
// 1 Jan 1980, the sysop screen headless, COM1 on the in-memory line com1Line, the program at
// programDir/SPLOSH.EXE and drive C: on driveC.
host::Settings HeadlessSettings(const std::filesystem::path& programDir,
                                const std::string& com1Line,
                                const std::filesystem::path& driveC = "/");

// Begins a new program run on a fresh machine built from s: the exit chain empty, the runtime's
// final exit throwing rt::ProgramEnded, s the settings in force, the program file present (an
// empty one is made), the arguments set (the program's path in front of args) and the door
// layer's state reset. No unit is started yet. Throws std::runtime_error when the machine
// cannot be built.
void BootMachine(const host::Settings& s, const std::vector<std::string>& args = {});

// Runs the unit starts from `from` through `through`, in the program's order; nullptr stands
// for the first and the last. A start that is not in the program's list is a std::logic_error.
void StartUnits(module::UnitStart from = nullptr, module::UnitStart through = nullptr);
// The unit starts that come before unit, for a test that puts something in between.
void StartUnitsBefore(module::UnitStart unit);
// Every unit up to the door layer, the host link left out: the door kit as a door of its own
// starts it, with no module's hooks in the session.
void StartDoorUnits();

// Ends the program as a Halt(0) would, so every exit routine of the run has run; returns the
// exit code the Halt ended with.
int HaltRun();
// Takes the machine down after the run has ended (the exit chain is left empty).
void ShutdownMachine();

}  // namespace inproc
