// Random generator.
#include "platform/runtime/random.h"

#include "platform/dos/dos.h"

namespace rt {

uint32_t RandSeed = 0;

namespace {
uint32_t Next() {
    RandSeed = RandSeed * 134775813u + 1u;
    return RandSeed;
}
}  // namespace

void Randomize() {
    dos::Time t = dos::GetTime();
    // CX = hours:minutes, DX = seconds:hundredths, as DOS 2Ch returns them.
    uint16_t cx = uint16_t((t.hour << 8) | t.minute);
    uint16_t dx = uint16_t((t.second << 8) | t.hundredths);
    RandSeed = (uint32_t(cx) << 16) | dx;
}

int32_t Random(int32_t n) {
    if (n <= 0) return 0;
    // Multiply-and-shift uses the generator's good high bits; rejecting the low products that
    // would make some results more likely removes the bias.
    const uint32_t range = uint32_t(n);
    const uint32_t threshold = uint32_t(-range) % range;
    for (;;) {
        uint64_t m = uint64_t(Next()) * range;
        if (uint32_t(m) >= threshold) return int32_t(m >> 32);
    }
}

double RandomReal() { return double(Next()) / 4294967296.0; }

}  // namespace rt
