// The door program: reads the platform settings, builds the PC they describe and runs the
// module's entry on it. Everything after the boot ends through the runtime's Halt, so the exit
// code is the module's own (0, an I/O error number, or 255 after Ctrl-Break).
#include <cstdio>
#include <string>

#include "module/entry.h"
#include "platform/host/settings.h"
#include "platform/machine/boot.h"

namespace {

// The machine could not be set up; nothing has run, so no file has been touched. Distinct from
// every code the module itself ends with.
constexpr int ExitPlatformFailure = 1;

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!host::LoadSettings(argc > 0 ? argv[0] : "sploshner", error)) {
        std::fprintf(stderr, "sploshner: platform settings: %s\n", error.c_str());
        return ExitPlatformFailure;
    }
    if (!pc::Boot(host::CurrentSettings(), error)) {
        std::fprintf(stderr, "sploshner: cannot start the machine: %s\n", error.c_str());
        return ExitPlatformFailure;
    }
    module::ProgramEntry(argc, argv);
}
