// Bytes the caller is sent, drawn by the local ANSI emulator: whatever arrives, the cursor stays
// on the 80 x 25 screen and the emulator's state stays within its bounds (AddressSanitizer
// watches the writes into video memory).
#include <cstdint>
#include <cstdlib>

#include "fuzz/machine.h"
#include "platform/machine/video.h"
#include "platform/runtime/console.h"
#include "support/localscreen.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckState() {
    const int col = pc::CursorColumn() + 1, row = pc::CursorRow() + 1;
    Check(col >= 1 && col <= 80 && row >= 1 && row <= 25);
    const auto& a = support::ansi;
    Check(a.state <= support::AnsiNumber);
    Check(a.paramCount >= 1 && a.paramCount <= support::AnsiMaxParams);
    Check(a.replay.size() <= support::AnsiReplayMax);
    Check(a.savedColumn >= 1 && a.savedColumn <= 80 && a.savedRow >= 1 && a.savedRow <= 25);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::BootMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    support::ResetLocalEmulator();
    rt::Window(1, 1, 80, 25);
    rt::textAttr = 7;
    rt::ClrScr();
    // Drawing never ends the program: an rt::ProgramEnded escaping from here is a finding too.
    for (size_t i = 0; i < size; ++i) {
        support::LocalPutChar(char(data[i]));
        CheckState();
    }
    return 0;
}
