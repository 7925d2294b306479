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
template <class Index> QUERN_TARGET("avx2") u64 cleanStepsAvx2(const u8* data, u64 count, Index bound)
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

// A bit for each lane of `values` at or above `bound`, unsigned.
template <class Index> QUERN_TARGET("avx512f,avx512bw") inline u64 atOrAboveMask(__m512i values, __m512i bound)
{
    if constexpr (sizeof(Index) == 1)
        return _mm512_cmpge_epu8_mask(values, bound);
    else if constexpr (sizeof(Index) == 2)
        return _mm512_cmpge_epu16_mask(values, bound);
    else
        return _mm512_cmpge_epu32_mask(values, bound);
}

template <class Index> QUERN_TARGET("avx512f,avx512bw") inline __m512i wideBroadcast512(Index value)
{
    if constexpr (sizeof(Index) == 1)
        return _mm512_set1_epi8(static_cast<char>(value));
    else if constexpr (sizeof(Index) == 2)
        return _mm512_set1_epi16(static_cast<short>(value));
    else
        return _mm512_set1_epi32(static_cast<int>(value));
}

// The same, 256 bytes a step, with the unsigned comparisons AVX-512 has.
template <class Index> QUERN_TARGET("avx512f,avx512bw") u64 cleanStepsAvx512(const u8* data, u64 count, Index bound)
{
    constexpr u64 kVector = sizeof(__m512i);
    constexpr u64 kStep = 4 * kVector / sizeof(Index);
    const __m512i limit = wideBroadcast512<Index>(bound);
    u64 i = 0;
    for (; count - i >= kStep; i += kStep) {
        const u8* at = data + i * sizeof(Index);
        const __m512i a = _mm512_loadu_si512(at);
        const __m512i b = _mm512_loadu_si512(at + kVector);
        const __m512i c = _mm512_loadu_si512(at + 2 * kVector);
        const __m512i d = _mm512_loadu_si512(at + 3 * kVector);
        if ((atOrAboveMask<Index>(a, limit) | atOrAboveMask<Index>(b, limit) | atOrAboveMask<Index>(c, limit)
                | atOrAboveMask<Index>(d, limit))
            != 0)
            break;
    }
    return i;
}

#endif

template <class Index> u64 firstAtOrAbove(const u8* data, u64 count, u64 limit, IndexScan scan)
{
    // A type that cannot hold the vertex count holds no value at or above it.
    if (limit > std::numeric_limits<Index>::max())
        return count;
    const Index bound = static_cast<Index>(limit);
    u64 clean = 0;
#if QUERN_SIMD_X86
    if (scan == IndexScan::Avx512)
        clean = cleanStepsAvx512<Index>(data, count, bound);
    else if (scan == IndexScan::Avx2)
        clean = cleanStepsAvx2<Index>(data, count, bound);
#else
    (void)scan;
#endif
    return firstAtOrAbovePlain<Index>(data, clean, count, bound);
}

} // namespace

IndexScan widestIndexScan()
{
    if (simd::cpuHas(simd::InstructionSet::Avx512F) && simd::cpuHas(simd::InstructionSet::Avx512Bw))
        return IndexScan::Avx512;
    if (simd::cpuHas(simd::InstructionSet::Avx2))
        return IndexScan::Avx2;
    return IndexScan::Plain;
}

u64 firstIndexAtOrAbove(const u8* indices, u64 count, u32 indexSize, u64 limit, IndexScan scan)
{
    switch (indexSize) {
    case 1:
        return firstAtOrAbove<u8>(indices, count, limit, scan);
    case 2:
        return firstAtOrAbove<u16>(indices, count, limit, scan);
    default:
        return firstAtOrAbove<u32>(indices, count, limit, scan);
    }
}

} // namespace quern::visuals
