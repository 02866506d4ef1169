// The runtime's exit chain and Halt.
//
// Each unit that needs clean-up remembers the current exit routine (exitProc) and installs its
// own; its routine first puts the remembered one back, then does its work. Halt runs the chain:
// it calls exitProc, newest first, for as long as a routine leaves another one in exitProc. An
// error report or a Halt inside a routine does not stop the chain: the rest still runs, and the
// first exit code stands unless a later Halt names a new one (as on DOS, the last one wins).
#pragma once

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

struct ProgramEnded {
    int code;
};
// A FinalExit that throws ProgramEnded{code}.
void ThrowOnExit(int code);

}  // namespace rt
