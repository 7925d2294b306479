#pragma once
// Which vector instruction sets a build may use, and the few wide helpers the
// files with vector paths share. The build itself targets the plain x86-64
// baseline (SSE2); a function that needs more names its set with
// QUERN_TARGET and runs only where cpuHas() says the processor has it. Every
// vector path has a plain path beside it that gives the same results, taken
// on other processors and where QUERN_SIMD_X86 is 0. The one exception is
// reciprocalSquareRoot below, which gives an estimate: its two paths agree to
// about 23 bits, not bit for bit, so no result that must match across
// builds (a checksum, a replay) may depend on it.

#include "quern/Types.h"

#include <cmath>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define QUERN_SIMD_X86 1
#include <immintrin.h>
// The instruction sets one function may use beyond the baseline, e.g. "avx2".
#define QUERN_TARGET(sets) __attribute__((target(sets)))
#else
#define QUERN_SIMD_X86 0
#endif

namespace quern::simd {

enum class InstructionSet : u8 {
    Ssse3, // byte shuffles
    Avx2, // eight-lane integer and float arithmetic, gathers
    Avx512F, // sixteen-lane arithmetic with masks
    Avx512Bw, // byte and 16-bit lanes in 512-bit vectors, with masks
    CarrylessMultiply, // 64-bit carry-less multiplies on 128-bit vectors
};

// Whether this processor runs the set; asked once per set and kept.
inline bool cpuHas(InstructionSet set)
{
#if QUERN_SIMD_X86
    static const bool supported[] = {
        (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0),
        __builtin_cpu_supports("avx2") != 0,
        __builtin_cpu_supports("avx512f") != 0,
        __builtin_cpu_supports("avx512bw") != 0,
        __builtin_cpu_supports("pclmul") != 0,
    };
    return supported[static_cast<u8>(set)];
#else
    (void)set;
    return false;
#endif
}

// 1 / sqrt(x) to about 23 bits: the processor's estimate refined by one
// Newton step. Elsewhere the division, which is at least as close.
inline f32 reciprocalSquareRoot(f32 x)
{
#if QUERN_SIMD_X86
    const f32 estimate = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return estimate * (1.5f - 0.5f * x * estimate * estimate);
#else
    return 1.0f / std::sqrt(x);
#endif
}

} // namespace quern::simd
