#include "module/crc32.h"

#include <gtest/gtest.h>

TEST(Crc32, StandardCheckValueAndSlot) {
    module::StartCrc32();
    ASSERT_EQ(module::crc32Update, &module::UpdateCrc32);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(module::Crc32(check, sizeof check), 0xCBF43926u);
    // Fed in two pieces through the slot the result is the same.
    uint32_t c = module::crc32Update(0xFFFFFFFFu, check, 4);
    c = module::crc32Update(c, check + 4, 5);
    EXPECT_EQ(~c, 0xCBF43926u);
}
