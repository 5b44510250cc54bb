// Code generation for hot loops: a function attribute that compiles one
// function for AVX2, and the run-time check that tells whether the CPU has
// it. Loops are written once with the compiler's portable vector types and
// compiled twice (plain and with RP_TARGET_AVX2); callers pick the AVX2
// copy only when simd::hasAvx2() says so.
//
// On processors other than x86 the attribute is empty and hasAvx2() is
// false, so the "AVX2" copy is just a second plain copy that is never used.
// No ifunc or target_clones: MinGW has neither.
#pragma once

namespace simd {

#if defined(__x86_64__) || defined(__i386__)
#define RP_TARGET_AVX2 __attribute__((target("avx2")))
inline bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#else
#define RP_TARGET_AVX2
inline bool hasAvx2() { return false; }
#endif

}  // namespace simd
