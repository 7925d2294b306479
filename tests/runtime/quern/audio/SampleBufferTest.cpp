/*
 * Checks how a SampleBuffer fills itself from a stream, hands its bytes back, and rewrites its
 * samples when setFormat asks for another layout. Test data goes into an in-memory stream, the
 * SampleBuffer constructor drains that stream, and the helpers copy the buffer's bytes or 16-bit
 * values out for comparison. Conversion tests call setFormat between the fill and the comparison.
 * The stereo-to-mono tests take their expected bytes from decodeSamples, mixStereoToMono and
 * encodeSamples run in that order, so the buffer's shorter route is held to the stepwise one. The
 * tests share no state, and the last two call the conversion functions without a buffer.
 */
#include "quern/audio/SampleBuffer.h"
#include "quern/audio/SampleConversion.h"

#include "support/MemorySampleStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <sstream>

namespace quern::audio {
namespace {

using testing::MemorySampleStream;
using testing::pcmFormat;
using testing::samples16;
using testing::values16;

// The i / 251 term keeps the pattern from lining up with 4096-byte steps. Byte 0 is 0, while byte
// 4096 is 28672 + 16, which truncates to 16. With i * 7 alone both would be 0, and a step copied
// twice or out of order would go unnoticed.
std::vector<u8> byteRamp(u64 count)
{
    std::vector<u8> bytes(count);
    for (u64 i = 0; i < count; ++i)
        bytes[i] = static_cast<u8>(i * 7 + i / 251);
    return bytes;
}

// Takes a snapshot, so bytes saved before a setFormat call can still be compared after it.
std::vector<u8> bufferBytes(SampleBuffer& buffer)
{
    const u8* data = buffer.data();
    return std::vector<u8>(data, data + buffer.byteSize());
}

// Halving the byte size gives the number of 16-bit values over all channels, not frames: a stereo
// frame contributes two entries, left at 2 * f and right at 2 * f + 1.
std::vector<i16> bufferValues(SampleBuffer& buffer) { return values16(buffer.data(), buffer.byteSize() / 2); }

// The caller owns the returned buffer and should put it straight into a unique_ptr. The stream is
// a local that dies on return, so the tests built on this helper also rely on the buffer needing
// nothing from its source after the fill.
SampleBuffer* filledWith(const SampleFormat& format, std::vector<u8> bytes)
{
    MemorySampleStream stream(format, std::move(bytes));
    return new SampleBuffer(stream);
}

TEST(SampleBuffer, FillCopiesEveryFrameTakesTheFormatAndRewindsTheStream)
{
    // 10,000 stereo frames: several 4096-byte steps and a short last one.
    const SampleFormat format = pcmFormat(2, 44100, 16);
    // 40000 bytes make nine full steps (36864 bytes) and a last one of 3136.
    MemorySampleStream stream(format, byteRamp(40000));
    SampleBuffer buffer(stream);
    EXPECT_EQ(buffer.frameCount(), 10000u);
    EXPECT_EQ(buffer.elementSize(), 4u);
    EXPECT_EQ(bufferBytes(buffer), stream.bytes());
    EXPECT_EQ(buffer.format().sampleRate, 44100u);
    EXPECT_EQ(buffer.format().bytesPerFrame, 4u);
    EXPECT_EQ(stream.resets, 2);
    // Back at position zero, the same stream can be decoded again from its start by whoever uses
    // it next.
    EXPECT_EQ(stream.position(), 0u);
    EXPECT_TRUE(buffer.isOpen());
    EXPECT_EQ(buffer.asSampleBuffer(), &buffer);
}

TEST(SampleBuffer, FillKeepsWholeFramesOnly)
{
    // 3-byte frames: a step asks for 1365 frames (4095 bytes); the data ends
    // in the middle of a frame.
    SampleFormat format = pcmFormat(3, 8000, 8, false);
    // The total is 6002 bytes. After a first step of 4095 bytes, 1907 remain: 635 whole frames and
    // 2 stray bytes. 1365 + 635 gives the 2000 frames expected below.
    MemorySampleStream stream(format, byteRamp(3 * 2000 + 2));
    SampleBuffer buffer(stream);
    EXPECT_EQ(buffer.frameCount(), 2000u);
    std::vector<u8> expected = stream.bytes();
    // Cuts off the two bytes of the unfinished frame, which the buffer must not keep.
    expected.resize(6000);
    EXPECT_EQ(bufferBytes(buffer), expected);
}

// A decoder whose idea of its own length is wrong.
class MisjudgedStream : public MemorySampleStream {
public:
    MisjudgedStream(std::vector<u8> bytes, f64 seconds)
        : MemorySampleStream(pcmFormat(2, 8000, 16), std::move(bytes))
        , m_seconds(seconds)
    {
    }
    // Only the stated duration is replaced; the bytes still come from the base class, so the claim
    // and the data can disagree freely.
    f64 duration() override { return m_seconds; }

private:
    f64 m_seconds;
};

// The duration may serve as a size hint at most; where the data ends is decided by reading.
TEST(SampleBuffer, FillReadsEverythingWhateverTheStreamSaysItsDurationIs)
{
    // At 32000 bytes a second the 80000 bytes really last 2.5 seconds. 0.01 would suggest 320
    // bytes and 1e12 far more than memory could hold. NaN compares false with everything, so a
    // plain range check can let it through.
    for (f64 seconds : { 0.0, -1.0, 0.01, 1e12, std::nan("") }) {
        MisjudgedStream stream(byteRamp(4 * 20000), seconds);
        SampleBuffer buffer(stream);
        EXPECT_EQ(bufferBytes(buffer), stream.bytes()) << seconds;
    }
}

// Long streams fill blocks that grow past a megabyte, whose pages come in
// ahead of the copy a window at a time: every byte still arrives, whether
// the stream's length is known, understated or overstated.
TEST(SampleBuffer, LongStreamsFillEveryByteWhateverTheirStatedDuration)
{
    const u64 bytes = 4 * 700000 + 4 * 123; // 2.8 MB, not a whole number of steps
    // In order: the exact length (700123 frames at 8000 a second), one second (32000 bytes, far
    // too little), no length, and 1000 seconds (32 MB, far too much).
    for (f64 seconds : { 700123.0 / 8000.0, 1.0, 0.0, 1000.0 }) {
        MisjudgedStream stream(byteRamp(bytes), seconds);
        SampleBuffer buffer(stream);
        // Asserting the size first ends the test on a wrong length, before megabytes of contents
        // are compared.
        ASSERT_EQ(buffer.byteSize(), bytes) << seconds;
        EXPECT_EQ(bufferBytes(buffer), stream.bytes()) << seconds;
    }
}

TEST(SampleBuffer, FillStopsAtTheFirstShortStep)
{
    // A stream that hands out less than a step at a time has ended, as far as
    // the fill can tell.
    MemorySampleStream stream(pcmFormat(1, 8000, 16), byteRamp(20000));
    // A step asks for 4096 bytes here, so the first answer of 1000 already counts as the end and
    // the other 19000 bytes are never fetched. A stream must therefore fill each request
    // completely until its data runs out.
    stream.maxRead = 1000;
    SampleBuffer buffer(stream);
    EXPECT_EQ(buffer.byteSize(), 1000u);
}

// With nothing read, the stream's format is not taken over either. The zeroed format is what makes
// duration() answer -1 instead of 0; an empty buffer that has been given a format reports 0.
TEST(SampleBuffer, FillFromAnEmptyStreamLeavesTheBufferEmptyAndItsFormatZero)
{
    MemorySampleStream stream(pcmFormat(2, 44100, 16), {});
    SampleBuffer buffer(stream);
    EXPECT_EQ(buffer.byteSize(), 0u);
    EXPECT_FALSE(buffer.isOpen());
    EXPECT_EQ(buffer.format().channels, 0u);
    EXPECT_EQ(buffer.format().sampleRate, 0u);
    EXPECT_EQ(buffer.duration(), -1.0);
}

TEST(SampleBuffer, FillFromAStreamWithoutAUsableFrameSizeFillsNothing)
{
    // Each of these once divided by zero or looped for ever.
    SampleFormat noFrame = pcmFormat(2, 44100, 16);
    noFrame.bytesPerFrame = 0;
    SampleFormat noRate = pcmFormat(2, 44100, 16);
    noRate.sampleRate = 0;
    SampleFormat hugeFrame = pcmFormat(2, 44100, 16);
    // One byte more than a step, so 4096 / 4097 gives zero frames per request and the fill could
    // never advance.
    hugeFrame.bytesPerFrame = 4097;
    for (const SampleFormat& format : { noFrame, noRate, hugeFrame }) {
        MemorySampleStream stream(format, byteRamp(50000));
        SampleBuffer buffer(stream);
        EXPECT_EQ(buffer.byteSize(), 0u);
        EXPECT_EQ(buffer.format().channels, 0u);
    }
    // A frame of exactly one step still fills.
    SampleFormat stepFrame = pcmFormat(2, 44100, 16);
    stepFrame.bytesPerFrame = 4096;
    // Each step now carries exactly one frame; the 5 trailing bytes are dropped as an incomplete
    // fourth.
    MemorySampleStream stream(stepFrame, byteRamp(3 * 4096 + 5));
    SampleBuffer buffer(stream);
    EXPECT_EQ(buffer.frameCount(), 3u);
}

// Requests and results are in bytes, but readPosition counts frames. The 40 bytes here are 10
// frames of 4, and a request is rounded down to whole frames, so callers must use the returned
// count.
TEST(SampleBuffer, ReadCopiesWholeFramesAndAdvances)
{
    const SampleFormat format = pcmFormat(2, 100, 16);
    std::unique_ptr<SampleBuffer> buffer(filledWith(format, byteRamp(40)));
    u8 out[64] = {};
    // Less than a frame: nothing, and the position stays.
    EXPECT_EQ(buffer->readImpl(nullptr, 3, out), 0u);
    EXPECT_EQ(buffer->readPosition(), 0u);
    EXPECT_EQ(buffer->readImpl(nullptr, 0, out), 0u);
    // 11 bytes give two whole frames.
    EXPECT_EQ(buffer->readImpl(nullptr, 11, out), 8u);
    EXPECT_EQ(buffer->readPosition(), 2u);
    EXPECT_EQ(std::vector<u8>(out, out + 8), std::vector<u8>(buffer->data(), buffer->data() + 8));
    // The rest, then nothing at the end.
    EXPECT_EQ(buffer->readImpl(nullptr, 64, out), 32u);
    EXPECT_EQ(out[0], buffer->data()[8]);
    EXPECT_EQ(buffer->readImpl(nullptr, 64, out), 0u);
    EXPECT_EQ(buffer->readPosition(), 10u);
    buffer->reset();
    EXPECT_EQ(buffer->readImpl(nullptr, 4, out), 4u);
    EXPECT_EQ(out[0], buffer->data()[0]);
    // Closing also rewinds: the position was 1 after the read above.
    buffer->close();
    EXPECT_EQ(buffer->readPosition(), 0u);
}

TEST(SampleBuffer, DurationOfEmptyIncompleteAndFilledBuffers)
{
    SampleBuffer empty;
    EXPECT_EQ(empty.duration(), -1.0);
    empty.setFormat(pcmFormat(2, 44100, 16));
    // A complete format with no frames has a real length of zero; -1 is kept for a format too
    // incomplete to work one out.
    EXPECT_EQ(empty.duration(), 0.0);
    EXPECT_EQ(empty.elementSize(), 4u);
    // 24000 bytes are 12000 mono 16-bit frames, and 12000 / 8000 is 1.5 seconds.
    std::unique_ptr<SampleBuffer> filled(filledWith(pcmFormat(1, 8000, 16), byteRamp(2 * 12000)));
    EXPECT_DOUBLE_EQ(filled->duration(), 1.5);
    std::ostringstream log;
    filled->describe(log);
    EXPECT_EQ(log.str(), "8000Hz, 16bit, mono\nDuration: 1.5s\n");
    SampleFormat unused;
    EXPECT_FALSE(filled->readFormat(nullptr, unused));
}

// When channels, rate, width and signedness already match, setFormat leaves both samples and
// format as they were. The requested byte order and frame size are ignored, so callers must look
// at format() afterwards instead of assuming they got the target.
TEST(SampleBuffer, ByteOrderAloneChangesNothing)
{
    std::unique_ptr<SampleBuffer> buffer(filledWith(pcmFormat(2, 44100, 16), samples16({ 1, 2, 300, -400 })));
    const std::vector<u8> before = bufferBytes(*buffer);
    SampleFormat target = pcmFormat(2, 44100, 16, true, true);
    target.bytesPerFrame = 8;
    buffer->setFormat(target);
    EXPECT_EQ(bufferBytes(*buffer), before);
    EXPECT_EQ(buffer->format().bigEndian, 0u);
    EXPECT_EQ(buffer->format().bytesPerFrame, 4u);
}

TEST(SampleBuffer, ChannelConversions)
{
    struct Case {
        const char* name;
        u32 fromChannels, toChannels;
        std::vector<i16> input, expected;
    };
    const Case cases[] = {
        { "stereo to mono", 2, 1, { -3, 0, 32767, 32767, -32768, -32768, 1000, -1000 }, { -1, 32767, -32768, 0 } },
        { "mono to stereo", 1, 2, { 5, -32768, 32767 }, { 5, 5, -32768, -32768, 32767, 32767 } },
    };
    for (const Case& c : cases) {
        std::unique_ptr<SampleBuffer> buffer(filledWith(pcmFormat(c.fromChannels, 22050, 16), samples16(c.input)));
        buffer->setFormat(pcmFormat(c.toChannels, 22050, 16));
        EXPECT_EQ(bufferValues(*buffer), c.expected) << c.name;
        EXPECT_EQ(buffer->elementSize(), 2u * c.toChannels) << c.name;
        EXPECT_EQ(buffer->format().channels, c.toChannels) << c.name;
    }
}

// Stereo to mono between packed 16-bit little-endian formats takes a one-pass
// route; it must give the same bytes as the decode, mix and encode steps for
// every sample value and either signedness on either side.
TEST(SampleBuffer, StereoToMonoOf16BitSamplesMatchesTheStepwiseConversion)
{
    std::vector<u8> input(65536 * 4);
    // The left channel runs through all 65536 values. The multiplier for the right one is odd, so
    // modulo 65536 it also hits each value exactly once, in scattered order: v = 0 pairs with
    // 12345 and v = 1 with 52848.
    for (u32 v = 0; v < 65536; ++v) {
        const u32 partner = (v * 40503u + 12345u) & 0xffffu;
        input[4 * v] = static_cast<u8>(v);
        input[4 * v + 1] = static_cast<u8>(v >> 8);
        input[4 * v + 2] = static_cast<u8>(partner);
        input[4 * v + 3] = static_cast<u8>(partner >> 8);
    }
    for (const bool fromSigned : { true, false }) {
        for (const bool toSigned : { true, false }) {
            const SampleFormat from = pcmFormat(2, 22050, 16, fromSigned);
            const SampleFormat to = pcmFormat(1, 22050, 16, toSigned);
            std::vector<i32> values(65536 * 2), mixed(65536);
            // The count is in frames, so 65536 stereo frames fill 131072 decoded values; after the
            // mix, one value per frame is left to encode.
            decodeSamples(input.data(), 65536, from, values.data());
            mixStereoToMono(values.data(), 65536, mixed.data());
            std::vector<u8> expected(65536 * 2);
            encodeSamples(mixed.data(), 65536, to, expected.data());

            std::unique_ptr<SampleBuffer> buffer(filledWith(from, input));
            buffer->setFormat(to);
            EXPECT_EQ(bufferBytes(*buffer), expected) << fromSigned << toSigned;
            EXPECT_EQ(buffer->format().isSigned, to.isSigned);
        }
    }
}

// The conversion runs eight frames at a time where it can and frame by frame
// for the rest: every count of leftover frames, the extreme values and sums
// that are odd and negative (where halving rounds toward zero) agree with the
// stepwise conversion.
TEST(SampleBuffer, StereoToMonoOfAnyFrameCountMatchesTheStepwiseConversion)
{
    // Zero, the largest and smallest values under either signedness, and their neighbours.
    // Crossing the nine values with themselves gives 81 frames, which is why 81 is among the frame
    // counts tried below.
    const u16 extremes[] = { 0x0000, 0x0001, 0x7fff, 0x8000, 0x8001, 0xffff, 0xfffe, 0x4000, 0xc000 };
    std::vector<u8> pairs;
    const auto addFrame = [&](u16 left, u16 right) {
        pairs.insert(pairs.end(), { static_cast<u8>(left), static_cast<u8>(left >> 8), static_cast<u8>(right),
                                      static_cast<u8>(right >> 8) });
    };
    for (const u16 a : extremes)
        for (const u16 b : extremes)
            addFrame(a, b);
    u32 seed = 7;
    while (pairs.size() < 4 * 4096) {
        // The fixed seed gives the same frames on each run. Only the upper half is used, because
        // the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        // Flipping the lowest bit makes the two channels differ by one, so their sum is always odd
        // and each frame exercises the rounding. For -3 and -4 the sum is -7 and the mix must be
        // -3, not -4.
        addFrame(static_cast<u16>(seed >> 16), static_cast<u16>((seed >> 16) ^ 1u));
    }
    for (const bool fromSigned : { true, false }) {
        for (const bool toSigned : { true, false }) {
            const SampleFormat from = pcmFormat(2, 22050, 16, fromSigned);
            const SampleFormat to = pcmFormat(1, 22050, 16, toSigned);
            // Counts below 8 never fill a group, 8 and 4096 leave no remainder, and the others mix
            // both paths: 15 is one group and 7 single frames, 4093 is 511 groups and 5.
            for (const u64 frames : { 1u, 3u, 7u, 8u, 9u, 15u, 17u, 81u, 4093u, 4096u }) {
                const std::vector<u8> input(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(4 * frames));
                std::vector<i32> values(frames * 2), mixed(frames);
                decodeSamples(input.data(), frames, from, values.data());
                mixStereoToMono(values.data(), frames, mixed.data());
                std::vector<u8> expected(frames * 2);
                encodeSamples(mixed.data(), frames, to, expected.data());

                std::unique_ptr<SampleBuffer> buffer(filledWith(from, input));
                buffer->setFormat(to);
                EXPECT_EQ(bufferBytes(*buffer), expected) << fromSigned << toSigned << " " << frames;
            }
        }
    }
}

TEST(SampleBuffer, WidthAndSignednessConversions)
{
    struct Case {
        const char* name;
        SampleFormat from, to;
        std::vector<u8> input, expected;
    };
    const Case cases[] = {
        // The scale maps 0 to 255 onto -1 to 1, so the middle value lands just above 0.
        { "8 unsigned to 16 signed", pcmFormat(1, 8000, 8, false), pcmFormat(1, 8000, 16), { 0xff, 0x00, 0x80 },
            { 0xff, 0x7f, 0x00, 0x80, 0x80, 0x00 } },
        { "16 signed to 8 unsigned", pcmFormat(1, 8000, 16), pcmFormat(1, 8000, 8, false),
            { 0xff, 0x7f, 0x00, 0x80, 0x00, 0x00 }, { 0xff, 0x00, 0x80 } },
        { "16 signed to 16 unsigned big endian", pcmFormat(1, 8000, 16), pcmFormat(1, 8000, 16, false, true),
            { 0xff, 0x7f, 0x00, 0x80 }, { 0xff, 0xff, 0x00, 0x00 } },
        { "16 unsigned big endian to 16 signed", pcmFormat(1, 8000, 16, false, true), pcmFormat(1, 8000, 16),
            { 0xff, 0xff, 0x00, 0x00 }, { 0xff, 0x7f, 0x00, 0x80 } },
        { "32 signed to 16 signed", pcmFormat(1, 8000, 32), pcmFormat(1, 8000, 16),
            { 0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80 }, { 0xff, 0x7f, 0x00, 0x80 } },
        { "24 signed big endian to 8 signed", pcmFormat(1, 8000, 24, true, true), pcmFormat(1, 8000, 8),
            { 0x7f, 0xff, 0xff, 0x80, 0x00, 0x00 }, { 0x7f, 0x80 } },
    };
    for (const Case& c : cases) {
        std::unique_ptr<SampleBuffer> buffer(filledWith(c.from, c.input));
        buffer->setFormat(c.to);
        EXPECT_EQ(bufferBytes(*buffer), c.expected) << c.name;
        EXPECT_EQ(buffer->format().bitsPerSample, c.to.bitsPerSample) << c.name;
        // Unlike a request that changes the byte order alone, a conversion that rewrites the
        // samples does adopt the target's order.
        EXPECT_EQ(buffer->format().bigEndian, c.to.bigEndian) << c.name;
    }
}

// Doubling the rate puts target frame f at source position f / 2: frame 3 falls halfway between
// 4000 and 8000 and becomes 6000. Frame 5 has no right-hand neighbour, so it repeats the last
// value.
TEST(SampleBuffer, UpsamplingInterpolatesEachChannelOnItsOwn)
{
    // Left rises, right stays: interpolating one interleaved sequence would
    // pull the right channel towards the left.
    std::unique_ptr<SampleBuffer> buffer(
        filledWith(pcmFormat(2, 11025, 16), samples16({ 0, -8000, 4000, -8000, 8000, -8000 })));
    buffer->setFormat(pcmFormat(2, 22050, 16));
    ASSERT_EQ(buffer->frameCount(), 6u);
    const std::vector<i16> values = bufferValues(*buffer);
    for (u64 f = 0; f < 6; ++f)
        EXPECT_NEAR(values[2 * f + 1], -8000, 1) << f;
    // 0, 2000, 4000, 6000, 8000, then the last value repeated.
    const i16 expectedLeft[] = { 0, 2000, 4000, 6000, 8000, 8000 };
    for (u64 f = 0; f < 6; ++f)
        EXPECT_NEAR(values[2 * f], expectedLeft[f], 1) << f;
    EXPECT_EQ(buffer->format().sampleRate, 22050u);
    EXPECT_DOUBLE_EQ(buffer->duration(), 6.0 / 22050);
}

TEST(SampleBuffer, DownsamplingAveragesEachChannelAndTruncatesTheLength)
{
    // 5 frames at 2:1 give 2 frames; the fifth has no slot.
    std::unique_ptr<SampleBuffer> buffer(
        filledWith(pcmFormat(2, 44100, 16), samples16({ 1000, 500, 3000, 500, -2000, 500, -4000, 500, 7000, 500 })));
    // 5 * 22050 / 44100 is 2.5, cut to 2. Each output frame averages two inputs per channel: left
    // gives (1000 + 3000) / 2 and (-2000 - 4000) / 2, and the 7000 must not leak into either.
    buffer->setFormat(pcmFormat(2, 22050, 16));
    ASSERT_EQ(buffer->frameCount(), 2u);
    const std::vector<i16> values = bufferValues(*buffer);
    EXPECT_NEAR(values[0], 2000, 1);
    EXPECT_NEAR(values[2], -3000, 1);
    EXPECT_NEAR(values[1], 500, 1);
    EXPECT_NEAR(values[3], 500, 1);
}

TEST(SampleBuffer, RateAndChannelsChangeTogether)
{
    std::unique_ptr<SampleBuffer> buffer(
        filledWith(pcmFormat(2, 8000, 16), samples16({ 1000, 3000, 1000, 3000, 1000, 3000, 1000, 3000 })));
    buffer->setFormat(pcmFormat(1, 16000, 8, false));
    ASSERT_EQ(buffer->frameCount(), 8u);
    EXPECT_EQ(buffer->elementSize(), 1u);
    // Each frame mixes to 2000 and the signal is constant, so resampling cannot alter it and an
    // exact comparison works. In 8 bits 2000 becomes 7, and the unsigned midpoint 0x80 makes that
    // 0x87.
    for (u64 f = 0; f < 8; ++f)
        EXPECT_EQ(buffer->data()[f], 0x80 + 2000 / 256) << f;
}

// Six channels at 24 bits would be refused as a conversion target, but with no data there is
// nothing to convert and the format is simply stored.
TEST(SampleBuffer, EmptyBufferJustTakesTheFormat)
{
    SampleBuffer buffer;
    SampleFormat format = pcmFormat(6, 48000, 24);
    buffer.setFormat(format);
    EXPECT_EQ(buffer.format().channels, 6u);
    EXPECT_EQ(buffer.elementSize(), 18u);
    EXPECT_EQ(buffer.byteSize(), 0u);
}

TEST(SampleBufferDeathTest, UnsupportedConversionsAreFatalBeforeTheDataChanges)
{
    struct Case {
        const char* name;
        SampleFormat from, to;
        const char* message;
    };
    SampleFormat tinyFrame = pcmFormat(2, 8000, 16);
    // Two 16-bit channels need 4 bytes, so decoding frames of 2 would run past the data.
    tinyFrame.bytesPerFrame = 2;
    const Case cases[] = {
        { "stereo to six channels", pcmFormat(2, 8000, 16), pcmFormat(6, 8000, 16), "Unsupported sample format" },
        { "three channels to mono", pcmFormat(3, 8000, 16), pcmFormat(1, 8000, 16), "Unsupported sample format" },
        { "to 24 bits", pcmFormat(1, 8000, 16), pcmFormat(1, 8000, 24), "Unsupported sample format" },
        { "to rate 0", pcmFormat(1, 8000, 16), pcmFormat(1, 0, 16), "Unsupported sample format" },
        { "unsigned 40-bit samples", pcmFormat(1, 8000, 40, false), pcmFormat(1, 8000, 16),
            "Unsupported number of bytes per channel" },
        { "signed 40-bit samples", pcmFormat(1, 8000, 40, true), pcmFormat(1, 8000, 16),
            "Unsupported number of bytes per channel" },
        { "4-bit samples", pcmFormat(2, 8000, 4, false), pcmFormat(1, 8000, 16),
            "Unsupported number of bytes per channel" },
        { "frames smaller than their samples", tinyFrame, pcmFormat(2, 8000, 8, false), "Unsupported sample format" },
    };
    for (const Case& c : cases) {
        SampleFormat from = c.from;
        // A zero frame size would leave the buffer empty, and an empty buffer accepts any format
        // without dying. One byte per frame makes sure there is data to convert.
        if (from.bytesPerFrame == 0)
            from.bytesPerFrame = 1;
        // The statement runs in a child process, so the abort does not end the test run; the
        // message is matched as a pattern against the child's error output.
        EXPECT_DEATH(
            {
                std::unique_ptr<SampleBuffer> buffer(filledWith(from, byteRamp(64)));
                buffer->setFormat(c.to);
            },
            c.message)
            << c.name;
    }
}

TEST(SampleConversion, PcmToFloatCoversEveryWidthAndOrder)
{
    struct Case {
        std::vector<u8> bytes;
        bool isSigned, bigEndian;
        f32 expected;
    };
    // Both ends of a range land exactly on 1 and -1, even for signed samples, where 127 and -128
    // differ in magnitude. The vector's length doubles as the sample width in bytes.
    const Case cases[] = {
        { { 0xff }, false, false, 1.0f },
        { { 0x00 }, false, false, -1.0f },
        { { 0x7f }, true, false, 1.0f },
        { { 0x80 }, true, false, -1.0f },
        { { 0x00, 0x80 }, true, false, -1.0f },
        { { 0x80, 0x00 }, true, true, -1.0f },
        { { 0xff, 0xff, 0x7f }, true, false, 1.0f },
        { { 0x00, 0x00, 0x00, 0x80 }, true, false, -1.0f },
        { { 0xff, 0xff, 0xff, 0xff }, false, true, 1.0f },
    };
    for (const Case& c : cases)
        EXPECT_EQ(pcmToFloat(c.bytes.data(), static_cast<u32>(c.bytes.size()), c.isSigned, c.bigEndian), c.expected);
    const u8 zero[4] = {};
    EXPECT_DEATH(pcmToFloat(zero, 0, false, false), "Unsupported number of bytes per channel");
    EXPECT_DEATH(pcmToFloat(zero, 5, true, false), "Unsupported number of bytes per channel");
}

// 1.0 scaled by 2^31 is 2147483648, one more than an i32 holds, and converting an out-of-range
// float to an integer is undefined in C++. Limiting the value first avoids that. Inside the range
// the scale is exact: 0.5 gives 2^30.
TEST(SampleConversion, FloatToSampleClampsBeforeConverting)
{
    EXPECT_EQ(floatToSample32(1.0f), INT32_MAX);
    EXPECT_EQ(floatToSample32(2.0f), INT32_MAX);
    EXPECT_EQ(floatToSample32(-1.0f), INT32_MIN);
    EXPECT_EQ(floatToSample32(-3.0f), INT32_MIN);
    EXPECT_EQ(floatToSample32(0.5f), 1 << 30);
    EXPECT_EQ(floatToSample32(-0.25f), -(1 << 29));
    EXPECT_EQ(floatToSample32(0.0f), 0);
}

} // namespace
} // namespace quern::audio
