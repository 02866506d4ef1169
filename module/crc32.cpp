#include "module/crc32.h"

namespace module {

uint32_t crc32Table[256];
Crc32UpdateProc crc32Update = nullptr;

void StartCrc32() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc32Table[n] = c;
    }
    crc32Update = UpdateCrc32;
}

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = crc32Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Crc32(const uint8_t* data, size_t n) {
    if (crc32Update == nullptr) StartCrc32();
    return ~UpdateCrc32(0xFFFFFFFFu, data, n);
}

}  // namespace module
