#include "hostlink/hooks.h"

#include "comm/device_kinds.h"
#include "door/options.h"
#include "door/portopen.h"
#include "door/session.h"
#include "hostlink/colorcodes.h"
#include "hostlink/nodeinfo.h"
#include "hostlink/player.h"
#include "platform/runtime/exit.h"
#include "support/helpers.h"

namespace hostlink {

namespace {

rt::ExitProc savedExitProc = nullptr;

rt::String FilterSlot(const rt::String& text) { return TranslateColorCodes(text); }

// The host link's install file: nothing names one in this system, so AppendLine skips both
// lines. Kept as the host game's other modules have it.
rt::ShortString<79> installFile;
rt::String installLine1, installLine2;

}  // namespace

void StartHostLink() {
    ResetNodeInfo();
    ResetPlayer();
    savedExitProc = nullptr;
    door::session.dropFileReaderHook = ReadNodeInfo;
    door::session.installHook = HostInstallHook;
    door::session.textFilterHook = FilterSlot;
}

void HostInstallHook() {
    support::AppendLine(installFile, installLine1, false);
    support::AppendLine(installFile, installLine2, false);
}

void StartSession() {
    savedExitProc = rt::exitProc;
    rt::exitProc = HostExitRoutine;
    door::session.comPort = 0;
    // The host game's FOSSIL on INFO line 12 is its default: the host link's kind until /D names
    // another.
    door::session.deviceKind = comm::KindOfInfoWord(comm::InfoWord::Fossil);
    door::ParseCommandLine();
    door::CheckFailureLog();
    door::SetLocal(false);
    support::CallIfSet(door::session.dropFileReaderHook);
    door::OpenPort();
    if (door::session.minutesLeft > door::session.maxTimeOn)
        door::session.minutesLeft = door::session.maxTimeOn;
}

void HostExitRoutine() {
    // Restored first, so an error in either write finds the earlier routine in the slot, not this
    // one.
    rt::exitProc = savedExitProc;
    if (playerLoaded) SavePlayer();
    if (nodeInfoRead) WriteNodeInfo();
}

}  // namespace hostlink
