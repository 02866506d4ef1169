// A fresh emulated PC for the fuzz targets that need one: virtual clock, headless sysop screen,
// COM1 on an in-memory line, and drive C: mapped to a private temporary directory (so a file
// name made up by the fuzzer can only reach files inside it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The machine is left up when the fuzzer exits: the process's static destructors must cope with
// open lines (a program that exits without the runtime's final exit does the same).
//
// Builds the machine and, with startLayers, starts door support, the comm drivers and the door
// layer. args are the program's command-line arguments. Any earlier machine is taken down first.
void BootMachine(const std::vector<std::string>& args = {}, bool startLayers = true);
// Runs the exit chain if the program has not ended and takes the machine down.
void EndMachine();
// Call after catching rt::ProgramEnded: the exit chain has run, so only the shutdown is left.
void MachineEnded();

// The host directory behind C:\ (the program lies in it as SPLOSH.EXE).
const std::filesystem::path& ProgramDir();
void WriteFile(const std::string& name, std::string_view content);
// Removes every file in the program directory but the program itself.
void ClearProgramDir();

}  // namespace fuzz
