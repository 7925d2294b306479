/*
 * Converts raw PCM bytes to interleaved signed 32-bit values, changes their rate or channel count,
 * and packs them back into 8- or 16-bit frames. decodeSamples and encodeSamples check the format
 * and handle byte layout, while the resampling and channel steps between them see plain 32-bit
 * values. mixStereo16ToMono16 does decoding, mixing and encoding in one pass for a single pair of
 * layouts, using the same table as decodeSamples so the numbers agree. The state shared between
 * calls is the set of decode tables, built on first use and constant afterwards.
 */
#include "quern/audio/SampleConversion.h"

#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Simd.h"

#include <cmath>
#include <vector>

namespace quern::audio {
namespace {

constexpr char kUnsupportedWidth[] = "Unsupported number of bytes per channel";
constexpr char kUnsupportedFormat[] = "Unsupported sample format";

// Bytes 0x34 0x12 give 0x1234 in little-endian order and 0x3412 in big-endian. `bytes` must not
// exceed 4, or the result no longer fits and the shift reaches 32; callers check the width first.
u32 assemble(const u8* sample, u32 bytes, bool bigEndian)
{
    u32 value = 0;
    if (bigEndian) {
        for (u32 k = 0; k < bytes; ++k)
            value = value << 8 | sample[k];
    } else {
        for (u32 k = 0; k < bytes; ++k)
            value |= u32 { sample[k] } << (8 * k);
    }
    return value;
}

// Maps 0 to -1 and the largest value to +1, so the midpoint is not exactly zero: unsigned 8-bit
// 128 gives 128 / 255 x 2 - 1, about 0.0039.
f32 offsetBinaryToFloat(u32 value, u32 bytes, bool isSigned)
{
    // 64 bits wide because four-byte samples need a range of 2^32.
    const u64 range = u64 { 1 } << (8 * bytes);
    u64 offset = value;
    // Moves two's complement to offset binary modulo the range: for one byte, 0x80 (-128) becomes
    // 0 and 0x00 becomes 128.
    if (isSigned)
        offset = (offset - range / 2) & (range - 1);
    return static_cast<f32>(offset) / static_cast<f32>(range - 1) * 2.0f - 1.0f;
}

// Every 8- and 16-bit sample value decoded once, so the hot loops of a
// conversion are one table load per sample with the exact results of the
// float formula.
struct DecodeTables {
    // Indexed by signedness (1 for two's complement), then by the raw sample value.
    i32 bytes1[2][256];
    // Same indexing for 16-bit samples; each table takes 256 KiB, so it lives on the heap.
    std::vector<i32> bytes2[2];

    DecodeTables()
    {
        for (u32 sign = 0; sign < 2; ++sign) {
            for (u32 v = 0; v < 256; ++v)
                bytes1[sign][v] = floatToSample32(offsetBinaryToFloat(v, 1, sign != 0));
            bytes2[sign].resize(65536);
            for (u32 v = 0; v < 65536; ++v)
                bytes2[sign][v] = floatToSample32(offsetBinaryToFloat(v, 2, sign != 0));
        }
    }
};

const DecodeTables& decodeTables()
{
    // The first call pays for filling the tables. The language runs this initialisation once even
    // when several threads arrive together, and the tables are only read afterwards.
    static const DecodeTables tables;
    return tables;
}

u32 bytesPerSample(const SampleFormat& format) { return format.bitsPerSample / 8; }

// The output is packed whatever the input stride. With 16-bit stereo, a stride of 4 takes the
// single flat loop, while a stride of 6 takes the frame loop and skips two padding bytes per
// frame.
template <typename Load>
void decodeFrames(const u8* data, u64 frames, u32 channels, u64 stride, u32 bytes, i32* out, Load load)
{
    if (stride == u64 { channels } * bytes) {
        const u64 count = frames * channels;
        for (u64 i = 0; i < count; ++i)
            out[i] = load(data + i * bytes);
        return;
    }
    for (u64 f = 0; f < frames; ++f) {
        const u8* frame = data + f * stride;
        for (u32 c = 0; c < channels; ++c)
            *out++ = load(frame + c * bytes);
    }
}

// Keeps the top 16 or 8 bits of each value and drops the rest without rounding. Padding bytes of a
// stride wider than the samples are left unwritten.
template <bool Is16, bool IsUnsigned, bool BigEndian>
void encodeFrames(const i32* values, u64 frames, u32 channels, u64 stride, u8* out)
{
    constexpr u32 bytes = Is16 ? 2 : 1;
    for (u64 f = 0; f < frames; ++f) {
        u8* frame = out + f * stride;
        for (u32 c = 0; c < channels; ++c) {
            const i32 v = *values++;
            u8* sample = frame + c * bytes;
            if constexpr (Is16) {
                u16 word = static_cast<u16>(static_cast<u32>(v) >> 16);
                // Subtracting half the range modulo 2^16 turns two's complement into offset
                // binary: 0x0000 becomes 0x8000 and 0x8000 becomes 0.
                if constexpr (IsUnsigned)
                    word = static_cast<u16>(word - 0x8000u);
                sample[BigEndian ? 1 : 0] = static_cast<u8>(word);
                sample[BigEndian ? 0 : 1] = static_cast<u8>(word >> 8);
            } else {
                u8 byte = static_cast<u8>(static_cast<u32>(v) >> 24);
                if constexpr (IsUnsigned)
                    byte = static_cast<u8>(byte - 128u);
                sample[0] = byte;
            }
        }
    }
}

// Turns the run-time sign and byte order into template arguments once per call, so the sample loop
// has no such branches.
template <bool Is16> void encodeBySign(const i32* values, u64 frames, const SampleFormat& format, u8* out)
{
    const bool isUnsigned = format.isSigned == 0;
    const bool big = format.bigEndian != 0;
    if (isUnsigned)
        big ? encodeFrames<Is16, true, true>(values, frames, format.channels, format.bytesPerFrame, out)
            : encodeFrames<Is16, true, false>(values, frames, format.channels, format.bytesPerFrame, out);
    else
        big ? encodeFrames<Is16, false, true>(values, frames, format.channels, format.bytesPerFrame, out)
            : encodeFrames<Is16, false, false>(values, frames, format.channels, format.bytesPerFrame, out);
}

// Rounds in the current floating-point mode, by default halves to even (2.5 gives 2). The clamps
// come before the cast because converting an out-of-range double to an integer is undefined.
i32 roundToSample(f64 value)
{
    const f64 rounded = std::nearbyint(value);
    if (rounded >= 2147483647.0)
        return 2147483647;
    if (rounded <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<i32>(rounded);
}

// `in` and `out` already point at the channel's first value, and steps of `channels` stay on it.
// The arrays must be separate, since output frame 1 would overwrite input still to be read.
// outFrames must not exceed resampledFrameCount, which keeps i below inFrames. From 22050 to 44100
// Hz, output frame 3 has i = 1 and t = 0.5, halfway between input frames 1 and 2.
void upsampleChannel(const i32* in, u64 inFrames, u32 channels, u32 oldRate, u32 newRate, i32* out, u64 outFrames)
{
    for (u64 j = 0; j < outFrames; ++j) {
        // Position of output frame j in input frames, as a whole part and a fraction.
        const u64 scaled = j * oldRate;
        const u64 i = scaled / newRate;
        const f64 t = static_cast<f64>(scaled % newRate) / newRate;
        const f64 a = in[i * channels];
        const f64 b = i + 1 < inFrames ? in[(i + 1) * channels] : a;
        out[j * channels] = roundToSample(a + (b - a) * t);
    }
}

// The input index carries on from one output frame to the next, so the input is walked once. From
// 44100 to 22050 Hz, frames 0 and 1 sum into output 0 and the scale 0.5 makes that their average.
// With three input frames and one output frame, frame 2 maps to output 1 and is never read.
void downsampleChannel(const i32* in, u64 inFrames, u32 channels, u32 oldRate, u32 newRate, i32* out, u64 outFrames)
{
    const f64 scale = static_cast<f64>(newRate) / oldRate;
    u64 i = 0;
    for (u64 j = 0; j < outFrames; ++j) {
        // Input frame i falls into output frame i x newRate / oldRate.
        f64 sum = 0.0;
        for (; i < inFrames && i * newRate / oldRate == j; ++i)
            sum += in[i * channels];
        out[j * channels] = roundToSample(sum * scale);
    }
}

} // namespace

f32 pcmToFloat(const u8* sample, u32 bytes, bool isSigned, bool bigEndian)
{
    if (bytes < 1 || bytes > 4)
        QUERN_FATAL(kUnsupportedWidth);
    return offsetBinaryToFloat(assemble(sample, bytes, bigEndian), bytes, isSigned);
}

i32 floatToSample32(f32 value)
{
    // Scaling by a power of two only changes the exponent, so no precision is lost here. +1.0
    // becomes 2^31, one past the largest value, hence the clamp before the cast.
    const f32 scaled = value * 2147483648.0f;
    if (scaled >= 2147483648.0f)
        return 2147483647;
    if (!(scaled > -2147483648.0f))
        return -2147483647 - 1; // also NaN, which has no integer value
    return static_cast<i32>(scaled);
}

void checkReadableFormat(const SampleFormat& format)
{
    const u32 bytes = bytesPerSample(format);
    // The remainder test catches widths such as 12 bits, which the division would otherwise turn
    // into one byte.
    if (format.bitsPerSample % 8 != 0 || bytes < 1 || bytes > 4)
        QUERN_FATAL(kUnsupportedWidth);
    // A frame larger than its samples is accepted as padded. The product is taken in 64 bits so a
    // huge channel count cannot wrap it.
    if (format.bytesPerFrame < u64 { format.channels } * bytes)
        QUERN_FATAL(kUnsupportedFormat);
}

void checkWritableFormat(const SampleFormat& format)
{
    // Narrower than the readable set: 24- and 32-bit data can be decoded but not written.
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16)
        QUERN_FATAL(kUnsupportedFormat);
    if (format.bytesPerFrame < u64 { format.channels } * bytesPerSample(format))
        QUERN_FATAL(kUnsupportedFormat);
}

// `out` must hold frames x channels values. One- and two-byte samples use the tables; three- and
// four-byte samples have too many possible values for that and run the float formula each time.
void decodeSamples(const u8* data, u64 frames, const SampleFormat& format, i32* out)
{
    checkReadableFormat(format);
    const u32 bytes = bytesPerSample(format);
    const bool isSigned = format.isSigned != 0;
    const bool big = format.bigEndian != 0;
    const u32 channels = format.channels;
    const u64 stride = format.bytesPerFrame;
    if (bytes == 1) {
        const i32* table = decodeTables().bytes1[isSigned];
        decodeFrames(data, frames, channels, stride, 1, out, [table](const u8* p) { return table[p[0]]; });
    } else if (bytes == 2) {
        // The table is indexed by the sample's value, so byte order matters only when the index is
        // put together and one table serves both orders.
        const i32* table = decodeTables().bytes2[isSigned].data();
        if (big)
            decodeFrames(data, frames, channels, stride, 2, out,
                [table](const u8* p) { return table[u32 { p[0] } << 8 | p[1]]; });
        else
            decodeFrames(data, frames, channels, stride, 2, out,
                [table](const u8* p) { return table[p[0] | u32 { p[1] } << 8]; });
    } else {
        decodeFrames(data, frames, channels, stride, bytes, out, [=](const u8* p) {
            return floatToSample32(offsetBinaryToFloat(assemble(p, bytes, big), bytes, isSigned));
        });
    }
}

void encodeSamples(const i32* values, u64 frames, const SampleFormat& format, u8* out)
{
    checkWritableFormat(format);
    if (format.bitsPerSample == 16)
        encodeBySign<true>(values, frames, format, out);
    else
        encodeBySign<false>(values, frames, format, out);
}

// oldRate must not be zero. 1000 frames from 44100 to 48000 Hz give 1088, the fraction being
// dropped.
u64 resampledFrameCount(u64 frames, u32 oldRate, u32 newRate)
{
    // frames x newRate can pass 64 bits only for absurd lengths; the 128-bit
    // product keeps the truncated quotient exact anyway.
    return static_cast<u64>(static_cast<unsigned __int128>(frames) * newRate / oldRate);
}

void resampleChannels(const i32* in, u64 inFrames, u32 channels, u32 oldRate, u32 newRate, i32* out, u64 outFrames)
{
    // The upsampler reads input frame 0 at once, so empty input is answered with silence instead.
    if (inFrames == 0) {
        for (u64 i = 0; i < outFrames * channels; ++i)
            out[i] = 0;
        return;
    }
    for (u32 c = 0; c < channels; ++c) {
        // Equal rates go through the upsampler, where the fraction is always zero and each value
        // is copied exactly.
        if (newRate >= oldRate)
            upsampleChannel(in + c, inFrames, channels, oldRate, newRate, out + c, outFrames);
        else
            downsampleChannel(in + c, inFrames, channels, oldRate, newRate, out + c, outFrames);
    }
}

void mixStereoToMono(const i32* in, u64 frames, i32* out)
{
    // The 64-bit sum cannot overflow, and -3 with 0 gives -1, not -2. Slot f is written after
    // slots 2f and 2f + 1 are read, so both arrays may be the same.
    for (u64 f = 0; f < frames; ++f)
        out[f] = static_cast<i32>((i64 { in[2 * f] } + in[2 * f + 1]) / 2);
}

namespace {

#if QUERN_SIMD_X86

// Eight frames a step with the same table and the same integer steps as the
// frame loop; returns how many frames it converted (a multiple of eight).
// Each step reads its 32 bytes before writing 16 at half the offset, so it
// may run in place too.
QUERN_TARGET("avx2") u64 mixStereo16Gathered(
    const u8* data, u64 frames, const i32* table, u32 bias, u8* out)
{
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i biasWords = _mm256_set1_epi32(static_cast<int>(bias));
    u64 f = 0;
    for (; f + 8 <= frames; f += 8) {
        // One frame per lane: left sample in the low half, right in the high.
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 4 * f));
        const __m256i left = _mm256_i32gather_epi32(table, _mm256_and_si256(pairs, low16), 4);
        const __m256i right = _mm256_i32gather_epi32(table, _mm256_srli_epi32(pairs, 16), 4);
        // (left + right) / 2 toward zero without a wider sum: the floor of
        // the half sum, plus one where the sum is odd and negative.
        const __m256i floorHalf = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_srai_epi32(left, 1), _mm256_srai_epi32(right, 1)),
            _mm256_and_si256(_mm256_and_si256(left, right), one));
        // The sum is odd when the low bits differ, and the shifted sign bit is 1 when it is
        // negative. For left -3 and right 0 the floor is -2, and the added one gives -1, as the
        // scalar division does.
        const __m256i oddAndNegative = _mm256_and_si256(
            _mm256_and_si256(_mm256_xor_si256(left, right), one), _mm256_srli_epi32(floorHalf, 31));
        const __m256i mixed = _mm256_add_epi32(floorHalf, oddAndNegative);
        // The mask drops the borrow from the bias subtraction. Without it 0 - 0x8000 stays a
        // negative lane, which the pack step below would saturate to 0 instead of keeping 0x8000.
        const __m256i words = _mm256_and_si256(_mm256_sub_epi32(_mm256_srli_epi32(mixed, 16), biasWords), low16);
        // Words 0-3 and 4-7 end up in the first and third quarters.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), _mm256_castsi256_si128(packed));
    }
    return f;
}

#endif

} // namespace

bool mixStereo16ToMono16(const u8* data, u64 frames, const SampleFormat& source, const SampleFormat& target, u8* out)
{
    // The frame size test rejects padded frames. Sample rates are not compared, and nothing is
    // resampled here, so matching them is up to the caller.
    const auto packed16 = [](const SampleFormat& format, u32 channels) {
        return format.channels == channels && format.bitsPerSample == 16 && format.bigEndian == 0
            && format.bytesPerFrame == 2 * channels;
    };
    if (!packed16(source, 2) || !packed16(target, 1))
        return false;
    const i32* table = decodeTables().bytes2[source.isSigned != 0].data();
    const u32 bias = target.isSigned != 0 ? 0 : 0x8000u;
    // Frame f's two bytes land on bytes the loop has already read, so the
    // conversion may run in place.
    u64 f = 0;
#if QUERN_SIMD_X86
    // The vector loop stops at a multiple of eight frames; the scalar loop continues from there
    // with the up to seven left, or does all of them without AVX2.
    if (simd::cpuHas(simd::InstructionSet::Avx2))
        f = mixStereo16Gathered(data, frames, table, bias, out);
#endif
    for (; f < frames; ++f) {
        const u8* frame = data + 4 * f;
        const i64 left = table[frame[0] | u32 { frame[1] } << 8];
        const i64 right = table[frame[2] | u32 { frame[3] } << 8];
        const u32 mixed = static_cast<u32>(static_cast<i32>((left + right) / 2));
        // The top 16 bits are what encodeSamples would keep, and the bias moves them to offset
        // binary for an unsigned target.
        const u16 word = static_cast<u16>((mixed >> 16) - bias);
        out[2 * f] = static_cast<u8>(word);
        out[2 * f + 1] = static_cast<u8>(word >> 8);
    }
    return true;
}

// Frame f fills slots 2f and 2f + 1, so `out` needs twice `frames` values. Going forwards in
// place, frame 0 would overwrite in[1] before it was read.
void spreadMonoToStereo(const i32* in, u64 frames, i32* out)
{
    // Backwards, so `out` may be the same array as `in`.
    for (u64 f = frames; f-- > 0;) {
        const i32 v = in[f];
        out[2 * f] = v;
        out[2 * f + 1] = v;
    }
}

} // namespace quern::audio
