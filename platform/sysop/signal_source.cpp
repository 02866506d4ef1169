#include "platform/sysop/signal_source.h"

#include <cstdint>

#include "platform/host/signals.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/exit_hooks.h"

namespace sysop {

// The host side this unit drives.
using host::ServiceSignals;
using host::SetSignalHooks;
using host::TermHaltPending;

namespace {

struct SignalSource : pc::EventSource {
    void Poll() override { ServiceSignals(); }
    // A signal wakes the idle wait, and a busy program's next interrupt point scans the sources
    // (signalEvents). An armed halt is watched at every point.
    int64_t NextPollNs() override { return TermHaltPending() ? 0 : -1; }
};
SignalSource signalSource;

void Watch(bool on) {
    if (on)
        pc::AddEventSource(&signalSource);
    else
        pc::RemoveEventSource(&signalSource);
}

void Halt() { rt::Halt(rt::exitCode); }

}  // namespace

void WireSignals() { SetSignalHooks({Watch, pc::RaiseCtrlBreak, rt::InExitChain, Halt}); }

}  // namespace sysop
