// Exit chain, Halt and the final exit.
#include "platform/runtime/exit.h"

#include "platform/host/process.h"
#include "platform/runtime/exit_hooks.h"

namespace rt {

ExitProc exitProc = nullptr;
int exitCode = 0;

namespace {

// Thrown by a Halt inside an exit routine: it leaves that routine, and the chain goes on.
struct NestedHalt {};

bool inExitChain = false;
ShutdownHook shutdownHook = nullptr;
EndReport endReport;
EndLineWriter endLineWriter = nullptr;

void DefaultFinalExit(int code) {
    if (shutdownHook) shutdownHook();
    FlushErrorReports();
    if (endLineWriter) endLineWriter(code & 0xFF);
    host::EndProcess(code);
}

FinalExit finalExit = DefaultFinalExit;

}  // namespace

void SetShutdownHook(ShutdownHook hook) { shutdownHook = hook; }

void SetEndCause(std::string_view cause, int comPort) {
    endReport.cause = cause;
    endReport.comPort = comPort;
}
void SetEndNode(int node) { endReport.node = node; }
const EndReport& CurrentEndReport() { return endReport; }
void ClearEndReport() { endReport = EndReport{}; }
void SetEndLineWriter(EndLineWriter w) { endLineWriter = w; }

void SetFinalExit(FinalExit f) { finalExit = f ? f : DefaultFinalExit; }

void ThrowOnExit(int code) { throw ProgramEnded{code}; }

bool InExitChain() { return inExitChain; }

void Halt(int code) {
    exitCode = code;
    if (inExitChain) throw NestedHalt{};

    inExitChain = true;
    struct Leave {
        ~Leave() { inExitChain = false; }
    } leave;
    // Each routine is taken out of exitProc before it runs; it puts its predecessor back itself.
    while (exitProc) {
        ExitProc p = exitProc;
        exitProc = nullptr;
        try {
            p();
        } catch (const NestedHalt&) {
            // The routine ended the program a second time; the routines still chained run.
        }
    }
    inExitChain = false;
    finalExit(exitCode);
    // A final exit must not return; if a replacement does, end here all the same.
    host::EndProcess(exitCode);
}

}  // namespace rt
