// The runtime's random generator: a 32-bit linear congruential generator behind RandSeed.
#pragma once

#include <cstdint>

namespace rt {

// The generator's state; tests set it for a repeatable sequence.
extern uint32_t RandSeed;

// Seeds from the DOS time of day: hours, minutes, seconds and hundredths.
void Randomize();

// Uniform in 0..n-1 (no modulo bias); 0 when n <= 0.
int32_t Random(int32_t n);
// Uniform in [0, 1).
double RandomReal();

}  // namespace rt
