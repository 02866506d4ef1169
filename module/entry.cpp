#include "module/entry.h"

#include "comm/drivers.h"
#include "door/output.h"
#include "door/session.h"
#include "hostlink/hooks.h"
#include "hostlink/player.h"
#include "module/adventure.h"
#include "module/crc32.h"
#include "module/installer.h"
#include "platform/runtime/console.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/random.h"
#include "port/port.h"
#include "support/doorsupport.h"
#include "support/multitasker.h"

namespace module {

namespace {

const char* const UsageLines[] = {
    "QUOR IGM:  Sploshner's Performance 1.5",
    "",
    "   SPLOS-15 USAGE:",
    "",
    "",
    "   /I          Installs to 3rdparty.dat file",
    "   /?          Displays this help screen.",
    "",
    "",
    "Version: 1.5",
    "",
    "Free for every QUOR sysop.  Last changed 22 Dec 2026.",
};

const char* const ClosingHeading = "`2Questions, ideas or a pie recipe for Sploshner?";
const char* const ClosingContact = "`0Leave a note for your sysop, who passes it on to the author.";

// Door support's start descrambles the door layer's built-in name; the door layer's own start
// runs later, so the slot is filled here, before either.
void StartDoorSupportWithName() {
    support::descrambleNameHook = door::DescrambleDefaultName;
    support::StartDoorSupport();
}

constexpr UnitStart UnitStartOrder[] = {
    rt::StartConsole, StartDoorSupportWithName, comm::StartCommDrivers,
    StartCrc32,       door::StartDoorLayer,     hostlink::StartHostLink,
};

}  // namespace

std::span<const UnitStart> UnitStarts() { return UnitStartOrder; }

void StartUnits(int argc, char** argv) {
    door::SetArguments(argc, argv);
    for (UnitStart start : UnitStartOrder) start();
}

void ProgramEntry(int argc, char** argv) {
    StartUnits(argc, argv);
    rt::Randomize();
    rt::String first = door::ParamStr(1);
    if (first == "/i" || first == "/I") {
        rt::SetEndCause("installer ended");
        RunInstaller();
    }
    if (first == "/?") ShowUsage();
    RunAdventure();
}

void ShowUsage() {
    for (const char* line : UsageLines) rt::WriteLn(line);
    support::DelayMs(UsageWaitMs);
    rt::SetEndCause("usage shown");
    rt::Halt(0);
}

void ShowClosingScreen() {
    door::ClearScreen();
    hostlink::SavePlayer();
    door::PrintLine("");
    door::PrintLine(ClosingHeading);
    door::PrintLine("");
    door::PrintLine(ClosingContact);
    door::PrintLine("");
    door::PrintLine("");
    support::DelayMs(ClosingWaitMs);
    rt::SetEndCause("ended normally");
    rt::Halt(0);
}

}  // namespace module
