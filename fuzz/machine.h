// A fresh emulated PC for the fuzz targets that need one: virtual clock, headless sysop screen,
// COM1 on an in-memory line, and drive C: mapped to a private temporary directory (so a file
// name made up by the fuzzer can only reach files inside it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/cpu.h"

namespace host {
class MemoryLine;
struct Settings;
}  // namespace host

namespace fuzz {

// A broken invariant is a finding: say where, and abort, so libFuzzer keeps the input.
inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken at %s:%d\n", file, line);
    std::abort();
}

// The machine is left up when the fuzzer exits: the process's static destructors must cope with
// open lines (a program that exits without the runtime's final exit does the same).
//
// Builds the machine (tests/start/inprocess.h) and, with startLayers, runs the program's unit
// starts up to the door layer. args are the program's command-line arguments. Any earlier
// machine is taken down first.
void BootMachine(const std::vector<std::string>& args = {}, bool startLayers = true);
// The same with the settings changed by tweak before the machine is built.
void BootMachine(const std::vector<std::string>& args, bool startLayers,
                 const std::function<void(host::Settings&)>& tweak);
// Runs the exit chain if the program has not ended and takes the machine down.
void EndMachine();
// Call after catching rt::ProgramEnded: the exit chain has run, so only the shutdown is left.
void MachineEnded();

// A new empty directory of this process under the temporary directory, removed at exit.
std::filesystem::path PrivateDir(const std::string& name);

// The host directory behind C:\ (the program lies in it as SPLOSH.EXE).
const std::filesystem::path& ProgramDir();
void WriteFile(const std::string& name, std::string_view content);
// Removes every file in the program directory but the program itself.
void ClearProgramDir();

// COM1's in-memory line (the caller's end).
host::MemoryLine& CallerLine();

// The caller and the sysop typing in turns: each piece is delivered once the machine has taken
// everything before it (the BIOS keyboard buffer empty, the line read out), so a script longer
// than the keyboard buffer loses nothing and the two sources keep the script's order as far as
// the program reads them in turn. Start it after every boot.
class Typist : public pc::EventSource {
public:
    void Start();
    void Clear() { script_.clear(); }
    void Caller(std::string bytes) { script_.push_back({std::move(bytes), 0, false}); }
    void Sysop(uint16_t key) { script_.push_back({std::string(), key, false}); }
    // The caller hangs up (carrier drops) once everything before has been read.
    void HangUp() { script_.push_back({std::string(), 0, true}); }
    bool Done() const { return script_.empty(); }
    // Holds the caller's next piece back while this says no (the receive ring is full enough).
    void SetCallerRoom(std::function<bool()> room) { callerRoom_ = std::move(room); }
    void Poll() override;

private:
    struct Piece {
        std::string caller;  // bytes the caller types, or empty for a sysop key
        uint16_t key;
        bool hangUp;
    };
    std::deque<Piece> script_;
    std::function<bool()> callerRoom_;
    host::MemoryLine* line_ = nullptr;  // COM1's, found at Start
};

// A remote session on COM1 (UART driver), as the input and chat targets use it: the machine
// booted, local mode off, the port open, and the typist started with the receive ring kept
// below a quarter full (a flood is the line's business, not theirs).
void BootRemote(Typist& typist);
// Drops everything typed and not read (script, pending keys, keyboard buffer, line, UART FIFO,
// receive ring) and an unfinished control code, so the next input starts clean.
void DropTyped(Typist& typist);

}  // namespace fuzz
