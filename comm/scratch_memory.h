// The real-mode scratch memory the interrupt 14h sets hand to their drivers by ES:DI / ES:BX:
// segment 9000h (the top of conventional memory, which nothing of the machine uses).
// 9000:0000..6FFF holds the Digiboard local rings (1 KiB per port table slot 9..36),
// 9000:7000 the 21-byte FOSSIL information block.
#pragma once

#include <cstdint>

namespace comm {

constexpr uint16_t ScratchSegment = 0x9000;
constexpr uint16_t DigiRingSize = 1024;
constexpr uint16_t FossilInfoOffset = 0x7000;

}  // namespace comm
