#include "quern/visuals/IndexBounds.h"

#include "quern/platform/Simd.h"

#include <cstring>
#include <limits>

namespace quern::visuals {
namespace {

template <class Index> Index indexAt(const u8* data, u64 i)
{
    Index value;
    std::memcpy(&value, data + i * sizeof(Index), sizeof(Index));
    return value;
}

// Positions [first, count). An OR of comparisons ties no element to the one
// before it, so the compiler runs it at the width of the baseline vector unit;
// only a buffer that holds a bad index is searched again for the first one.
template <class Index> u64 firstAtOrAbovePlain(const u8* data, u64 first, u64 count, Index bound)
{
    Index over = 0;
    for (u64 i = first; i < count; ++i)
        over |= static_cast<Index>(indexAt<Index>(data, i) >= bound);
    if (over == 0)
        return count;
    for (u64 i = first;; ++i)
        if (indexAt<Index>(data, i) >= bound)
            return i;
}

#if QUERN_SIMD_X86

template <class Index> QUERN_TARGET("avx2") inline __m256i wideMax(__m256i a, __m256i b)
{
    if constexpr (sizeof(Index) == 1)
        return _mm256_max_epu8(a, b);
    else if constexpr (sizeof(Index) == 2)
        return _mm256_max_epu16(a, b);
    else
        return _mm256_max_epu32(a, b);
}

template <class Index> QUERN_TARGET("avx2") inline __m256i wideEqual(__m256i a, __m256i b)
{
    if constexpr (sizeof(Index) == 1)
        return _mm256_cmpeq_epi8(a, b);
    else if constexpr (sizeof(Index) == 2)
        return _mm256_cmpeq_epi16(a, b);
    else
        return _mm256_cmpeq_epi32(a, b);
}

template <class Index> QUERN_TARGET("avx2") inline __m256i wideBroadcast(Index value)
{
    if constexpr (sizeof(Index) == 1)
        return _mm256_set1_epi8(static_cast<char>(value));
    else if constexpr (sizeof(Index) == 2)
        return _mm256_set1_epi16(static_cast<short>(value));
    else
        return _mm256_set1_epi32(static_cast<int>(value));
}

// Passes 128 bytes of indices a step while no index in the step is at or
// above the bound: the unsigned maximum (one instruction at every index size
// in AVX2, none in the baseline) of four vectors, compared once. Returns where
// it stopped: at the first step that holds such an index, or where fewer than
// a step's indices remain.
template <class Index> QUERN_TARGET("avx2") u64 cleanStepsWide(const u8* data, u64 count, Index bound)
{
    constexpr u64 kVector = sizeof(__m256i);
    constexpr u64 kStep = 4 * kVector / sizeof(Index);
    const __m256i limit = wideBroadcast<Index>(bound);
    u64 i = 0;
    for (; count - i >= kStep; i += kStep) {
        const u8* at = data + i * sizeof(Index);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kVector));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * kVector));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3 * kVector));
        const __m256i top = wideMax<Index>(wideMax<Index>(a, b), wideMax<Index>(c, d));
        if (_mm256_movemask_epi8(wideEqual<Index>(wideMax<Index>(top, limit), top)) != 0)
            break;
    }
    return i;
}

#endif

template <class Index> u64 firstAtOrAbove(const u8* data, u64 count, u64 limit)
{
    // A type that cannot hold the vertex count holds no value at or above it.
    if (limit > std::numeric_limits<Index>::max())
        return count;
    const Index bound = static_cast<Index>(limit);
    u64 clean = 0;
#if QUERN_SIMD_X86
    if (simd::cpuHas(simd::InstructionSet::Avx2))
        clean = cleanStepsWide<Index>(data, count, bound);
#endif
    return firstAtOrAbovePlain<Index>(data, clean, count, bound);
}

} // namespace

u64 firstIndexAtOrAbove(const u8* indices, u64 count, u32 indexSize, u64 limit)
{
    switch (indexSize) {
    case 1:
        return firstAtOrAbove<u8>(indices, count, limit);
    case 2:
        return firstAtOrAbove<u16>(indices, count, limit);
    default:
        return firstAtOrAbove<u32>(indices, count, limit);
    }
}

} // namespace quern::visuals
