// The shared pseudo-random generator: 32-bit linear congruential.
#include <chrono>

#include "platform/random.h"

namespace plat {

namespace {
std::uint32_t g_seed = 0;
}

void randomize() {
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  const auto bits = static_cast<std::uint64_t>(ticks);
  g_seed = static_cast<std::uint32_t>(bits ^ (bits >> 32));
}

void randSeed(std::uint32_t seed) { g_seed = seed; }

std::uint32_t randSeed() { return g_seed; }

std::int32_t random(std::int32_t n) {
  g_seed = g_seed * 134775813u + 1u;  // wraps in 32 bits
  // The seed has already advanced, so a call with n of zero or less still uses up one step of the
  // sequence.
  if (n <= 0) return 0;
  // Keeps the high half of the 64-bit product, which lies in 0 to n - 1: a seed of 0x80000000 with
  // n = 6 gives 3.
  return static_cast<std::int32_t>((std::uint64_t{g_seed} * static_cast<std::uint32_t>(n)) >> 32);
}

}  // namespace plat
