// The three interrupt 14h sets as tables: built on one base set, each must still fill every
// slot the selector installs.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "comm/drivers.h"

using namespace comm;

namespace {

using AnyProc = void (*)();
constexpr size_t SlotCount = sizeof(PortOps) / sizeof(AnyProc);
static_assert(SlotCount * sizeof(AnyProc) == sizeof(PortOps), "PortOps holds only procedures");

// A slot neither the base set nor a set's own list fills would be a call through nothing. Only
// StartSending stays empty: the selector keeps the one in force (UseKeepingStartSending).
TEST(Int14Sets, EverySlotButStartSendingIsFilled) {
    const size_t startSending = offsetof(PortOps, StartSending) / sizeof(AnyProc);
    struct Set {
        const PortOps* ops;
        const char* name;
    };
    for (const Set& set :
         {Set{&int14Ops, "BIOS"}, Set{&fossilOps, "FOSSIL"}, Set{&digi14Ops, "Digiboard"}}) {
        std::array<uintptr_t, SlotCount> slots;
        std::memcpy(slots.data(), set.ops, sizeof(PortOps));
        for (size_t i = 0; i < SlotCount; ++i)
            EXPECT_EQ(slots[i] == 0, i == startSending) << set.name << ", slot " << i + 1;
    }
}

}  // namespace
