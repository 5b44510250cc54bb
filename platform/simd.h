// Code generation for hot loops: a function attribute that compiles one
// function for AVX2, the run-time check that tells whether the CPU has it,
// and the few AVX2 operations the compiler's portable vector types lack.
//
// Loops are written with the portable vector types and compiled twice
// (plain and with RP_TARGET_AVX2); callers pick the AVX2 copy only when
// simd::hasAvx2() says so. No ifunc or target_clones: MinGW has neither.
//
// On processors other than x86 the attribute is empty, hasAvx2() is false
// and the gathers are plain loops, so the "AVX2" copy compiles everywhere
// and is never chosen.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RP_SIMD_X86 1
#define RP_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define RP_SIMD_X86 0
#define RP_TARGET_AVX2
#endif

namespace simd {

typedef std::int32_t i32x4 __attribute__((vector_size(16)));
typedef std::int32_t i32x8 __attribute__((vector_size(32)));
typedef std::int64_t i64x4 __attribute__((vector_size(32)));

inline bool hasAvx2() {
#if RP_SIMD_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// out[i] = the 32-bit word at base + 4 * index[i] where mask[i] is all
// ones; out[i] is left as it is, and nothing is read, where mask[i] is 0.
// AVX2 callers only.
RP_TARGET_AVX2 inline void gather32x8Masked(i32x8& out, const void* base, const i32x8& index,
                                            const i32x8& mask) {
#if RP_SIMD_X86
  out = (i32x8)_mm256_mask_i32gather_epi32((__m256i)out, static_cast<const int*>(base),
                                           (__m256i)index, (__m256i)mask, 4);
#else
  for (int i = 0; i < 8; ++i)
    if (mask[i])
      std::memcpy(&out[i], static_cast<const char*>(base) + 4 * std::intptr_t(index[i]), 4);
#endif
}

// out[i] = the 64-bit word at base + 4 * index[i]. AVX2 callers only.
RP_TARGET_AVX2 inline void gather64x4(i64x4& out, const void* base, const i32x4& index) {
#if RP_SIMD_X86
  out = (i64x4)_mm256_i32gather_epi64(reinterpret_cast<const long long*>(base), (__m128i)index, 4);
#else
  for (int i = 0; i < 4; ++i)
    std::memcpy(&out[i], static_cast<const char*>(base) + 4 * std::intptr_t(index[i]), 8);
#endif
}

}  // namespace simd
