// Printed text with control codes, in a local session: the host game's colour codes turned into
// ^P codes, then interpreted for display and stripped to the visible text. The text arrives in
// pieces the fuzzer cuts, since a code may run from one print into the next.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/codes.h"
#include "door/session.h"
#include "fuzz/machine.h"
#include "hostlink/colorcodes.h"
#include "platform/machine/video.h"
#include "platform/runtime/console.h"
#include "support/keyboard.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

door::DoorSession started;

void Boot() {
    fuzz::BootMachine();
    door::SetLocal(true);
    started = door::session;
}

// A pause code waits for a key: the sysop has one ready for every pause a piece can hold (a
// pause takes three characters). An unanswered pause would wait out the inactivity watchdog.
void SysopKeysReady() { support::localPending = std::string(rt::String::capacity(), ' '); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    door::session = started;
    door::ResetInterpreter();
    door::ResetOutputWindow();
    rt::Window(1, 1, 80, 25);
    rt::textAttr = 7;
    rt::ClrScr();
    // Printing never ends the program: an rt::ProgramEnded escaping from here is a finding.
    while (fdp.remaining_bytes() > 0) {
        const uint8_t how = fdp.ConsumeIntegral<uint8_t>();
        const std::string piece = fdp.ConsumeRandomLengthString(300);
        const rt::String text =
            (how & 1) ? hostlink::TranslateColorCodes(piece) : rt::String(piece);
        SysopKeysReady();
        if (how & 2) {
            (void)door::StripCodes(text.view());
        } else {
            Check(door::Interpret(text.view(), door::InterpretMode::Display).size() == 0);
        }
        const int col = pc::CursorColumn() + 1, row = pc::CursorRow() + 1;
        Check(col >= 1 && col <= 80 && row >= 1 && row <= 25);
    }
    return 0;
}
