// The shared pseudo-random generator.
#pragma once

#include <cstdint>

namespace plat {

// The shared generator: 32-bit linear congruential, seedable. random(n) is
// uniform in 0 .. n-1 (0 for n <= 0). Main thread only.
void randomize();  // seed from the clock
void randSeed(std::uint32_t seed);
std::uint32_t randSeed();
std::int32_t random(std::int32_t n);

}  // namespace plat
