// The runtime's exit chain and Halt.
//
// Each unit that needs clean-up remembers the current exit routine (exitProc) and installs its
// own; its routine first puts the remembered one back, then does its work. Halt runs the chain:
// it calls exitProc, newest first, for as long as a routine leaves another one in exitProc. An
// error report or a Halt inside a routine does not stop the chain: the rest still runs, and the
// first exit code stands unless a later Halt names a new one (as on DOS, the last one wins).
#pragma once

#include <string>
#include <string_view>

#include "platform/host/end_report.h"

namespace rt {

using ExitProc = void (*)();

// The current exit routine; nullptr when the chain is empty.
extern ExitProc exitProc;
// The code the program will end with; readable by exit routines.
extern int exitCode;

// Ends the program: runs the exit chain, then the final exit with exitCode.
[[noreturn]] void Halt(int code = 0);

// The final exit. By default it flushes and calls _exit-like process termination. In-process
// tests replace it with one that throws ProgramEnded, so a program path can be run to its end
// and its files, screens and exit code inspected.
using FinalExit = void (*)(int code);
void SetFinalExit(FinalExit f);

// Why the program ends, for the one line every end leaves for the sysop. The last cause named
// before the final exit stands, as the last exit code does (a file error while the exit chain
// writes the files replaces "carrier lost"). comPort: the COM port (1..8) the cause is about, 0
// for none; the platform then says what its settings lack for that port.
using EndReport = host::EndReport;
void SetEndCause(std::string_view cause, int comPort = 0);
void SetEndNode(int node);
const EndReport& CurrentEndReport();
void ClearEndReport();
// What the default final exit calls last, after the machine's shutdown, with the exit code:
// the platform's writer of the end line. Unset, nothing is written.
using EndLineWriter = void (*)(int code);
void SetEndLineWriter(EndLineWriter w);

struct ProgramEnded {
    int code;
};
// A FinalExit that throws ProgramEnded{code}.
void ThrowOnExit(int code);

}  // namespace rt
