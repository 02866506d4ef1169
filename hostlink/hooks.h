// Where the host link plugs into the door layer: its three procedure slots at start, the
// session's start sequence, and the exit routine that writes the record and the hand-over file
// back however the program ends.
#pragma once

namespace hostlink {

// The host link's unit start: fills the door session's drop-file reader, install and
// text-filter slots. Runs last of the unit starts.
void StartHostLink();

// The adventure's start: installs HostExitRoutine, parses the command line, reads the hand-over
// file through the reader slot and opens the port.
void StartSession();

// Exit routine: puts the previous routine back, then writes the record (when loaded) and the
// hand-over file (when read).
void HostExitRoutine();

// The install slot's routine. Appends two empty lines to a file with an empty name, i.e. does
// nothing; kept so INSTALL behaves as the host game expects (ends with exit code 0).
void HostInstallHook();

}  // namespace hostlink
