// The door program: reads the platform settings, builds the PC they describe and runs the
// module's entry on it. Everything after the boot ends through the runtime's Halt, so the exit
// code is the module's own (0, an I/O error number, or 255 after Ctrl-Break).
//
// `sploshner --console [NODE]` is the sysop's console instead: it attaches to a running node
// (or lists them) and starts no machine.
#include <cstdio>
#include <cstring>
#include <string>

#include "door/session.h"
#include "module/entry.h"
#include "platform/host/console_client.h"
#include "platform/host/console_server.h"
#include "platform/host/cp437.h"
#include "platform/host/settings.h"
#include "platform/machine/boot.h"

namespace {

// The machine could not be set up; nothing has run, so no file has been touched. Distinct from
// every code the module itself ends with.
constexpr int ExitPlatformFailure = 1;

// What a console's handshake shows, from the door's session once its options are read.
bool DoorNodeInfo(host::NodeInfo& info) {
    const door::DoorSession& s = door::session;
    if (!s.sessionOpen) return false;
    static const char* const kinds[] = {"UART", "FOSSIL", "BIOS", "Digiboard"};
    info.node = s.nodeNumber;
    info.caller = host::Cp437ToUtf8(std::string(s.userFullName.view()), host::Controls::Pass);
    info.device = s.localMode ? "local" : s.deviceKind >= 1 && s.deviceKind <= 4 ? kinds[s.deviceKind - 1] : "?";
    info.secondsLeft = door::SecondsLeft();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (argc > 1 && std::strcmp(argv[1], "--console") == 0)
        return host::RunConsoleClient(argv[0], argc > 2 ? argv[2] : "");
    if (!host::LoadSettings(argc > 0 ? argv[0] : "sploshner", error)) {
        std::fprintf(stderr, "sploshner: platform settings: %s\n", error.c_str());
        return ExitPlatformFailure;
    }
    host::SetNodeInfoHook(DoorNodeInfo);
    if (!pc::Boot(host::CurrentSettings(), error)) {
        std::fprintf(stderr, "sploshner: cannot start the machine: %s\n", error.c_str());
        return ExitPlatformFailure;
    }
    module::ProgramEntry(argc, argv);
}
