#include "quern/strings/Hashes.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace quern::strings {
namespace {

u64 load64(const u8* p)
{
    u64 value;
    std::memcpy(&value, p, 8); // the engine runs little-endian only
    return value;
}

u32 load32(const u8* p)
{
    u32 value;
    std::memcpy(&value, p, 4);
    return value;
}

// Slicing-by-16: table k advances a byte through k further zero bytes, so 16
// input bytes cost 16 independent lookups instead of a chain of 16.
using CrcTables = std::array<std::array<u32, 256>, 16>;

constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (u32 i = 0; i < 256; ++i) {
        u32 crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        tables[0][i] = crc;
    }
    for (u32 i = 0; i < 256; ++i)
        for (u32 k = 1; k < 16; ++k)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

} // namespace

u64 murmurHash64A(const void* data, u64 length, u64 seed)
{
    constexpr u64 m = 0xc6a4a7935bd1e995ull;
    constexpr int r = 47;
    const auto* bytes = static_cast<const u8*>(data);
    u64 h = seed ^ (length * m);

    const u8* end = bytes + (length & ~u64{7});
    for (; bytes != end; bytes += 8) {
        u64 k = load64(bytes);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    switch (length & 7) {
    case 7: h ^= u64{bytes[6]} << 48; [[fallthrough]];
    case 6: h ^= u64{bytes[5]} << 40; [[fallthrough]];
    case 5: h ^= u64{bytes[4]} << 32; [[fallthrough]];
    case 4: h ^= u64{bytes[3]} << 24; [[fallthrough]];
    case 3: h ^= u64{bytes[2]} << 16; [[fallthrough]];
    case 2: h ^= u64{bytes[1]} << 8; [[fallthrough]];
    case 1: h ^= u64{bytes[0]}; h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

u32 murmurHash2(const void* data, u64 length)
{
    constexpr u32 m = 0x5bd1e995u;
    constexpr int r = 24;
    const auto* bytes = static_cast<const u8*>(data);
    u32 h = static_cast<u32>(length);

    u64 remaining = length;
    for (; remaining >= 4; remaining -= 4, bytes += 4) {
        u32 k = load32(bytes);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
    }
    switch (remaining) {
    case 3: h ^= u32{bytes[2]} << 16; [[fallthrough]];
    case 2: h ^= u32{bytes[1]} << 8; [[fallthrough]];
    case 1: h ^= u32{bytes[0]}; h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

namespace {

u32 crc32Bytes(u32 crc, const u8* bytes, u64 length)
{
    const auto& t = kCrcTables;
    for (; length != 0 && (reinterpret_cast<std::uintptr_t>(bytes) & 7) != 0; --length)
        crc = (crc >> 8) ^ t[0][(crc ^ *bytes++) & 0xFF];
    for (; length >= 16; length -= 16, bytes += 16) {
        const u64 a = load64(bytes) ^ crc;
        const u64 b = load64(bytes + 8);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][(a >> 24) & 0xFF]
            ^ t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^ t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56]
            ^ t[7][b & 0xFF] ^ t[6][(b >> 8) & 0xFF] ^ t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF]
            ^ t[3][(b >> 32) & 0xFF] ^ t[2][(b >> 40) & 0xFF] ^ t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56];
    }
    for (; length != 0; --length)
        crc = (crc >> 8) ^ t[0][(crc ^ *bytes++) & 0xFF];
    return crc;
}

// Folding constants of the carry-less multiplication path: x^n mod P,
// bit-reflected and shifted left by one, as the reflected fold needs them.
constexpr u64 foldConstant(u32 n)
{
    u32 remainder = 0x80000000u; // x^31
    for (u32 i = 31; i < n; ++i)
        remainder = (remainder & 0x80000000u) ? (remainder << 1) ^ 0x04C11DB7u : remainder << 1;
    u32 reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (remainder & (1u << bit))
            reflected |= 1u << (31 - bit);
    return u64{reflected} << 1;
}

constexpr u64 kFold512Low = foldConstant(4 * 128 + 32);
constexpr u64 kFold512High = foldConstant(4 * 128 - 32);
constexpr u64 kFold128Low = foldConstant(128 + 32);
constexpr u64 kFold128High = foldConstant(128 - 32);
static_assert(kFold512Low == 0x154442bd4ull && kFold512High == 0x1c6e41596ull);
static_assert(kFold128Low == 0x1751997d0ull && kFold128High == 0x0ccaa009eull);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i constants)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00), _mm_clmulepi64_si128(x, constants, 0x11));
}

// Folds the whole 16-byte blocks of at least 64 bytes into one 128-bit value
// congruent to them, then lets the table finish it: the result is the CRC
// register after those blocks. `length` is left at the bytes not yet taken.
__attribute__((target("pclmul,sse2"))) u32 crc32Folded(u32 crc, const u8*& bytes, u64& length)
{
    const auto load = [](const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(bytes + 16);
    __m128i x2 = load(bytes + 32);
    __m128i x3 = load(bytes + 48);
    bytes += 64;
    length -= 64;

    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
    for (; length >= 64; length -= 64, bytes += 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(bytes));
        x1 = _mm_xor_si128(fold(x1, k512), load(bytes + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(bytes + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(bytes + 48));
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    for (; length >= 16; length -= 16, bytes += 16)
        x = _mm_xor_si128(fold(x, k128), load(bytes));

    alignas(16) u8 folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
    return crc32Bytes(0, folded, 16);
}

// Up to four blocks of whole 16-byte chunks folded side by side, each a
// chain of its own, so the multiplier is kept busy as on one long run.
__attribute__((target("pclmul,sse2"))) void crc32FoldedLanes(
    const u8* const* blocks, u64 count, u64 length, u32* registers)
{
    const auto load = [](const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
    // Lanes past `count` repeat the first block and are not reported.
    const u8* lane[4];
    for (u64 l = 0; l < 4; ++l)
        lane[l] = blocks[l < count ? l : 0];
    __m128i x0 = load(lane[0]), x1 = load(lane[1]), x2 = load(lane[2]), x3 = load(lane[3]);
    for (u64 at = 16; at < length; at += 16) {
        x0 = _mm_xor_si128(fold(x0, k128), load(lane[0] + at));
        x1 = _mm_xor_si128(fold(x1, k128), load(lane[1] + at));
        x2 = _mm_xor_si128(fold(x2, k128), load(lane[2] + at));
        x3 = _mm_xor_si128(fold(x3, k128), load(lane[3] + at));
    }
    // The table finishes each lane as it finishes one run: the last 16
    // bytes through a register of zero in one step.
    const __m128i folded[4] = { x0, x1, x2, x3 };
    const auto& t = kCrcTables;
    for (u64 l = 0; l < count; ++l) {
        const u64 a = static_cast<u64>(_mm_cvtsi128_si64(folded[l]));
        const u64 b = static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(folded[l], folded[l])));
        registers[l] = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][(a >> 24) & 0xFF]
            ^ t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^ t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56]
            ^ t[7][b & 0xFF] ^ t[6][(b >> 8) & 0xFF] ^ t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF]
            ^ t[3][(b >> 32) & 0xFF] ^ t[2][(b >> 40) & 0xFF] ^ t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56];
    }
}

// The reduction of a folded 128-bit value to the register, without tables:
// 128 bits to 64 (adding the 32 zero bits the register's degree asks for),
// 64 to 32, then a Barrett reduction by the polynomial. The constants are
// x^(128-32) and x^64 mod P, and floor(x^64 / P) with P itself, bit-reflected
// as the folds use them.
constexpr u64 kFold64 = kFold128High;
constexpr u64 kFold32 = 0x163cd6124ull;
constexpr u64 kBarrettQuotient = 0x1f7011641ull;
constexpr u64 kPolynomial = 0x1db710641ull;

constexpr u32 kWideLanes = 4; // 128-bit lanes of one 512-bit register

#define QUERN_CRC_WIDE_TARGET __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,vpclmulqdq,pclmul")))

// `high` and `low` as the two halves of every 128-bit lane.
QUERN_CRC_WIDE_TARGET inline __m512i pairInEveryLane(u64 high, u64 low)
{
    const auto h = static_cast<long long>(high);
    const auto l = static_cast<long long>(low);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// The 16 bytes at `at` of four blocks, one to a 128-bit lane.
QUERN_CRC_WIDE_TARGET inline __m512i loadWide(const u8* const* group, u64 at)
{
    __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group[0] + at)));
    v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(group[1] + at)), 1);
    v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(group[2] + at)), 2);
    return _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(group[3] + at)), 3);
}

// The 16 bytes at `at` of four blocks `stride` apart, one to a 128-bit lane.
QUERN_CRC_WIDE_TARGET inline __m512i loadStrided(const u8* at, u64 stride)
{
    __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + stride)), 1);
    v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * stride)), 2);
    return _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3 * stride)), 3);
}

// Each 128-bit lane's folded value reduced to its register, for the lanes
// below `count`.
template <u32 Registers>
QUERN_CRC_WIDE_TARGET inline void reduceWide(const __m512i* x, u64 count, u32* registers)
{
    const __m512i mask32 = _mm512_set1_epi64(0xFFFFFFFFll);
    const __m512i fold64 = _mm512_set1_epi64(static_cast<long long>(kFold64));
    const __m512i fold32 = _mm512_set1_epi64(static_cast<long long>(kFold32));
    const __m512i barrett = pairInEveryLane(kBarrettQuotient, kPolynomial);
    for (u32 r = 0; r < Registers; ++r) {
        __m512i v = x[r];
        v = _mm512_xor_si512(_mm512_bsrli_epi128(v, 8), _mm512_clmulepi64_epi128(v, fold64, 0x00));
        v = _mm512_xor_si512(_mm512_bsrli_epi128(v, 4), _mm512_clmulepi64_epi128(_mm512_and_si512(v, mask32), fold32, 0x00));
        __m512i q = _mm512_clmulepi64_epi128(_mm512_and_si512(v, mask32), barrett, 0x10);
        q = _mm512_clmulepi64_epi128(_mm512_and_si512(q, mask32), barrett, 0x00);
        v = _mm512_xor_si512(v, q);
        alignas(64) u32 words[16];
        _mm512_store_si512(words, v);
        for (u32 l = 0; l < kWideLanes; ++l)
            if (r * kWideLanes + l < count)
                registers[r * kWideLanes + l] = words[l * 4 + 1];
    }
}

// Sixteen blocks at once, four to a 512-bit register, four registers
// folding side by side: one carry-less multiply works four blocks' chunks,
// and the reduction finishes four registers in a handful of steps.
template <u32 Registers>
QUERN_CRC_WIDE_TARGET void crc32FoldedLanesWide(const u8* const* blocks, u64 count, u64 length, u32* registers)
{
    // Lanes past `count` repeat the first block and are not reported.
    const u8* lane[Registers * kWideLanes];
    for (u64 l = 0; l < Registers * kWideLanes; ++l)
        lane[l] = blocks[l < count ? l : 0];
    const __m512i k128 = pairInEveryLane(kFold128High, kFold128Low);
    __m512i x[Registers];
    for (u32 r = 0; r < Registers; ++r)
        x[r] = loadWide(lane + r * kWideLanes, 0);
    for (u64 at = 16; at < length; at += 16)
        for (u32 r = 0; r < Registers; ++r)
            x[r] = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x[r], k128, 0x00),
                _mm512_clmulepi64_epi128(x[r], k128, 0x11), loadWide(lane + r * kWideLanes, at), 0x96);
    reduceWide<Registers>(x, count, registers);
}

// The same for blocks a fixed stride apart, every register's four full:
// four base addresses and the stride stay in registers, where sixteen block
// addresses would not.
template <u32 Registers>
QUERN_CRC_WIDE_TARGET void crc32FoldedStridedWide(const u8* first, u64 stride, u64 length, u32* registers)
{
    const __m512i k128 = pairInEveryLane(kFold128High, kFold128Low);
    const u8* group[Registers];
    for (u32 r = 0; r < Registers; ++r)
        group[r] = first + r * kWideLanes * stride;
    __m512i x[Registers];
    for (u32 r = 0; r < Registers; ++r)
        x[r] = loadStrided(group[r], stride);
    for (u64 at = 16; at < length; at += 16)
        for (u32 r = 0; r < Registers; ++r)
            x[r] = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x[r], k128, 0x00),
                _mm512_clmulepi64_epi128(x[r], k128, 0x11), loadStrided(group[r] + at, stride), 0x96);
    reduceWide<Registers>(x, Registers * kWideLanes, registers);
}

bool hasWideCarrylessMultiply()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f")
            && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")
            && __builtin_cpu_supports("avx512vl");
    }();
    return supported;
}

bool hasCarrylessMultiply()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return supported;
}

} // namespace

u32 crc32(const void* data, u64 length)
{
    return crc32Append(0, data, length);
}

u32 crc32Append(u32 previous, const void* data, u64 length)
{
    const auto* bytes = static_cast<const u8*>(data);
    u32 crc = ~previous;
    if (length >= 64 && hasCarrylessMultiply())
        crc = crc32Folded(crc, bytes, length);
    return ~crc32Bytes(crc, bytes, length);
}

void crc32ZeroStartRegisters(const u8* const* blocks, u64 count, u64 length, u32* registers)
{
    if (count == 0)
        return;
    if (count > kCrc32Lanes)
        count = kCrc32Lanes;
    if (length >= 16 && length % 16 == 0 && hasWideCarrylessMultiply()) {
        switch ((count + kWideLanes - 1) / kWideLanes) {
        case 1: crc32FoldedLanesWide<1>(blocks, count, length, registers); return;
        case 2: crc32FoldedLanesWide<2>(blocks, count, length, registers); return;
        case 3: crc32FoldedLanesWide<3>(blocks, count, length, registers); return;
        default: crc32FoldedLanesWide<4>(blocks, count, length, registers); return;
        }
    }
    if (length >= 16 && length % 16 == 0 && hasCarrylessMultiply()) {
        for (u64 first = 0; first < count; first += 4)
            crc32FoldedLanes(blocks + first, count - first < 4 ? count - first : 4, length, registers + first);
        return;
    }
    for (u64 l = 0; l < count && l < kCrc32Lanes; ++l)
        registers[l] = crc32Bytes(0, blocks[l], length);
}

void crc32ZeroStartRegistersStrided(const u8* first, u64 stride, u64 count, u64 length, u32* registers)
{
    if (count > kCrc32Lanes)
        count = kCrc32Lanes;
    if (count != 0 && count % kWideLanes == 0 && length >= 16 && length % 16 == 0 && hasWideCarrylessMultiply()) {
        switch (count / kWideLanes) {
        case 1: crc32FoldedStridedWide<1>(first, stride, length, registers); return;
        case 2: crc32FoldedStridedWide<2>(first, stride, length, registers); return;
        case 3: crc32FoldedStridedWide<3>(first, stride, length, registers); return;
        default: crc32FoldedStridedWide<4>(first, stride, length, registers); return;
        }
    }
    const u8* blocks[kCrc32Lanes];
    for (u64 l = 0; l < count; ++l)
        blocks[l] = first + l * stride;
    crc32ZeroStartRegisters(blocks, count, length, registers);
}

} // namespace quern::strings
