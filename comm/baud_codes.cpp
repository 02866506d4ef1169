// The baud code table and the function 00h line byte.
#include "comm/baud_codes.h"

namespace comm {

namespace {

// baud div 10 for each code of the table.
constexpr int32_t BaudTenths[18] = {11,   15,   30,   60,    120, 240, 480, 960, 1920,
                                    3840, 5760, 7680, 11520, 5,   7,   13,  20,  180};

}  // namespace

int BaudCode(int32_t baud) {
    int32_t tenth = baud / 10;
    for (int code = 0; code < 18; ++code)
        if (BaudTenths[code] == tenth) return code;
    return -1;
}

uint8_t LineInitByte(int code, uint8_t parityBits, uint8_t dataBits, uint8_t stopBits) {
    unsigned sum = unsigned(code & 7) << 5;
    sum += unsigned(parityBits & 3) << 3;
    sum += unsigned((stopBits - 1) & 1) << 2;
    sum += unsigned((dataBits - 5) & 3);
    return uint8_t(sum);
}

}  // namespace comm
