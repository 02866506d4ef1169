// The reflected CRC-32 (polynomial EDB88320h). The start-up builds the table and installs the
// update routine in its slot; nothing in the program calls it, it is there for add-ons.
#pragma once

#include <cstddef>
#include <cstdint>

namespace module {

using Crc32UpdateProc = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t n);

extern uint32_t crc32Table[256];
extern Crc32UpdateProc crc32Update;  // empty until StartCrc32

void StartCrc32();
// Running update without the pre- and post-inversion: start with FFFFFFFFh, invert at the end.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t n);
// Whole CRC of a block (inversions included): "123456789" gives CBF43926h.
uint32_t Crc32(const uint8_t* data, size_t n);

}  // namespace module
