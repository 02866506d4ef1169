// Sysop chat on an open remote session: the sysop starts it with F9 while the door waits for a
// key, then the caller's bytes and the sysop's keys (letters, editing keys, function keys,
// extended keys, more F9s) arrive in turns until an Esc ends it. However the two typed, the
// screen the chat interrupted comes back cell for cell with its cursor, and the wait goes on to
// hand out the next ordinary key. F10 (the sysop kicks the caller off) may end the program.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "fuzz/machine.h"
#include "platform/host/memory_line.h"
#include "platform/machine/video.h"
#include "platform/runtime/exit.h"
#include "port/port.h"

namespace {

using fuzz::Check;

constexpr uint16_t KeyF9 = 0x4300, KeyEsc = 0x011B;
constexpr size_t PaintedBytes = 24 * 80 * 2;  // row 25 is the status line's

fuzz::Typist typist;
int inputsOnMachine = 0;

void Boot() {
    fuzz::BootRemote(typist);
    inputsOnMachine = 0;
}

// The screen the chat interrupts: text in several colours, the cursor in mid-row.
void PaintScreen(uint8_t seed) {
    door::ClearScreen();
    for (int row = 1; row <= 24; row += 3) {
        door::GotoXY(uint8_t(1 + (seed + row) % 40), uint8_t(row));
        door::SetColors(uint8_t((seed + row) & 7), uint8_t(1 + (seed * row) % 15));
        door::Print("The pie sails over row " + std::to_string(row));
    }
    door::GotoXY(uint8_t(1 + seed % 79), uint8_t(1 + seed % 24));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (++inputsOnMachine > 200) Boot();
    FuzzedDataProvider fdp(data, size);
    door::SetMinutesLeft(120);
    PaintScreen(fdp.ConsumeIntegral<uint8_t>());
    (void)fuzz::CallerLine().TakeSent();

    uint8_t before[PaintedBytes];
    std::memcpy(before, pc::VideoMemory(), PaintedBytes);
    const int column = pc::CursorColumn(), row = pc::CursorRow();

    typist.Clear();
    typist.Sysop(KeyF9);
    int chats = 1;
    while (fdp.remaining_bytes() > 0) {
        if (fdp.ConsumeBool()) {
            std::string bytes = fdp.ConsumeRandomLengthString(32);
            if (!bytes.empty()) typist.Caller(bytes);
        } else {
            const uint16_t key = fdp.ConsumeIntegral<uint16_t>();
            if (key == KeyF9) ++chats;
            typist.Sysop(key);
        }
    }
    for (int i = 0; i < chats + 1; ++i) typist.Sysop(KeyEsc);

    try {
        (void)door::GetKey();
    } catch (const rt::ProgramEnded&) {
        fuzz::MachineEnded();
        Boot();
        return 0;
    }
    Check(std::memcmp(before, pc::VideoMemory(), PaintedBytes) == 0);
    Check(pc::CursorColumn() == column && pc::CursorRow() == row);
    Check(door::session.idleHook == nullptr);

    fuzz::DropTyped(typist);
    return 0;
}
