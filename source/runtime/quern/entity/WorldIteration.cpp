#include "quern/entity/WorldIteration.h"

#include "quern/platform/Simd.h"

#include <cstring>

namespace quern::entity::detail {
namespace {

static_assert(sizeof(EntityState) == 1 && static_cast<u8>(EntityState::Active) == 3);
static_assert(alignof(ComponentMask) == 16 && sizeof(ComponentMask) == 16);

// Eight slots match together when their eight state bytes all say Active and
// the AND of their masks holds every required bit.
bool eightMatch(const EntityState* states, const ComponentMask* enabled, u64 s, u64 low, u64 high)
{
    constexpr u64 kAllActive = 0x0303030303030303ull;
    u64 packed;
    std::memcpy(&packed, states + s, sizeof packed);
    u64 word0 = enabled[s].words[0], word1 = enabled[s].words[1];
    for (u64 k = 1; k < 8; ++k) {
        word0 &= enabled[s + k].words[0];
        word1 &= enabled[s + k].words[1];
    }
    return packed == kAllActive && (word0 & low) == low && (word1 & high) == high;
}

// Sixteen slots the same way in the baseline's vector registers: one compare
// for the state bytes, and the masks ANDed pairwise in a tree, so that the
// loads do not wait on one long chain of ANDs.
bool sixteenMatch(const EntityState* states, const ComponentMask* enabled, u64 s, u64 low, u64 high)
{
#if QUERN_SIMD_X86
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + s));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(packed, _mm_set1_epi8(3))) != 0xFFFF)
        return false;
    const auto* masks = reinterpret_cast<const __m128i*>(enabled + s);
    __m128i pairs[8];
    for (u64 k = 0; k < 8; ++k)
        pairs[k] = _mm_and_si128(_mm_loadu_si128(masks + 2 * k), _mm_loadu_si128(masks + 2 * k + 1));
    const __m128i all
        = _mm_and_si128(_mm_and_si128(_mm_and_si128(pairs[0], pairs[1]), _mm_and_si128(pairs[2], pairs[3])),
            _mm_and_si128(_mm_and_si128(pairs[4], pairs[5]), _mm_and_si128(pairs[6], pairs[7])));
    const __m128i need = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(all, need), need)) == 0xFFFF;
#else
    return eightMatch(states, enabled, s, low, high) && eightMatch(states, enabled, s + 8, low, high);
#endif
}

// Narrows a run's end down from `s` after the wider steps have stopped: at
// most one block of each width is tested and fails.
u64 runEndPlain(const EntityState* states, const ComponentMask* enabled, u64 s, u64 last, u64 low, u64 high)
{
    while (last - s >= 16 && sixteenMatch(states, enabled, s, low, high))
        s += 16;
    while (last - s >= 8 && eightMatch(states, enabled, s, low, high))
        s += 8;
    while (s < last && slotMatches(states, enabled, s, low, high))
        ++s;
    return s;
}

#if QUERN_SIMD_X86

// Thirty-two slots a step: the state bytes in one compare, and the sixteen
// 32-byte loads that hold the masks (two slots each) ANDed in a tree. Both
// halves of the result must hold every required bit. The scan is bound by
// instructions, not memory: this step takes a third of the baseline's time,
// and 64-byte vectors were no faster again.
QUERN_TARGET("avx2")
u64 runEndAvx2(const EntityState* states, const ComponentMask* enabled, u64 s, u64 last, u64 low, u64 high)
{
    const __m256i active = _mm256_set1_epi8(3);
    const __m256i need = _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low),
        static_cast<long long>(high), static_cast<long long>(low));
    while (last - s >= 32) {
        const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states + s));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(packed, active)) != -1)
            break;
        const auto* masks = reinterpret_cast<const __m256i*>(enabled + s);
        __m256i pairs[8];
        for (u64 k = 0; k < 8; ++k)
            pairs[k] = _mm256_and_si256(_mm256_loadu_si256(masks + 2 * k), _mm256_loadu_si256(masks + 2 * k + 1));
        const __m256i all = _mm256_and_si256(
            _mm256_and_si256(_mm256_and_si256(pairs[0], pairs[1]), _mm256_and_si256(pairs[2], pairs[3])),
            _mm256_and_si256(_mm256_and_si256(pairs[4], pairs[5]), _mm256_and_si256(pairs[6], pairs[7])));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(all, need), need)) != -1)
            break;
        s += 32;
    }
    return runEndPlain(states, enabled, s, last, low, high);
}

#endif

} // namespace

RunScan widestRunScan()
{
    if (simd::cpuHas(simd::InstructionSet::Avx2))
        return RunScan::Avx2;
    return RunScan::Plain;
}

u64 activeRunEnd(const EntityState* states, const ComponentMask* enabled, u64 from, u64 last,
    const ComponentMask& required, RunScan scan)
{
    const u64 low = required.words[0];
    const u64 high = required.words[1];
#if QUERN_SIMD_X86
    if (scan == RunScan::Avx2)
        return runEndAvx2(states, enabled, from, last, low, high);
#else
    (void)scan;
#endif
    return runEndPlain(states, enabled, from, last, low, high);
}

} // namespace quern::entity::detail
