// What the host's signals do to the machine: the event source that serves them at the machine's
// interrupt points, Ctrl-Break for a SIGINT, and the forced halt through the runtime's exit chain
// (host/signals.h says when each is due).
#pragma once

namespace sysop {

// Sets the host's signal hooks to the machine and the runtime. Boot calls it before it installs
// the handlers; calling it again changes nothing.
void WireSignals();

}  // namespace sysop
