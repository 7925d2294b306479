/*
 * Plays small IVF videos through VP8Decoder and compares the planes it hands out, byte for byte,
 * with what vpxdec makes of the same file. A test opens a stream and calls decodeNextFrame until
 * it returns false; after a true result it may ask for the format or copy the planes, and rewind
 * starts again. Failures come in two kinds: the end of the video or a frame libvpx refuses gives
 * false and status -1, while a file that is no IVF or stops within a frame ends the process, so
 * those cases are death tests.
 */
#include "VideoTestSupport.h"
#include "support/AddressSpaceLimit.h"
#include "support/ForwardOnlyBuffer.h"
#include "support/LogCapture.h"

#include "quern/graphics/Display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace quern::libvpx {
namespace {

using namespace testing;

using quern::testing::ForwardOnlyBuffer;

class VP8DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { graphics::Display::set(nullptr); }
};

// Decodes every frame and checks each against vpxdec's output of the same file.
void expectFramesMatch(VP8Decoder& decoder, const Bytes& reference, u32 width, u32 height, u32 frames)
{
    for (u32 frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // An ASSERT in a helper leaves only the helper; the calling test carries on after it.
        ASSERT_TRUE(decoder.decodeNextFrame());
        graphics::PixelBufferFormat format;
        decoder.getPixelBufferFormat(format);
        EXPECT_EQ(format.type, graphics::PixelBufferFormat::Type::Image2D);
        EXPECT_EQ(format.pixelFormat, graphics::PixelFormat::B8G8R8);
        EXPECT_EQ(format.width, width);
        EXPECT_EQ(format.height, height);
        EXPECT_EQ(format.depth, 1u);
        EXPECT_EQ(format.mipCount, 0u);
        EXPECT_EQ(format.pixelCount, width * height);
        // Three bytes a pixel and no padding: a width of 33 gives 99.
        EXPECT_EQ(format.rowPitch, width * 3u);
        ASSERT_EQ(copiedPlanes(decoder, width, height), referencePlanes(reference, width, height, frame));
    }
    // Counts the images handed out, not the frames stored: altref.ivf stores more than 60 frames
    // and the count still ends at 60.
    EXPECT_EQ(decoder.framesDecoded(), static_cast<i32>(frames));
    EXPECT_FALSE(decoder.decodeNextFrame());
    EXPECT_EQ(decoder.status(), -1);
    // Asked once more, the decoder must stay at its end.
    EXPECT_FALSE(decoder.decodeNextFrame());
}

// Shared by the playback test and its guard, so that both use the same encoding. An alternate
// reference frame is built from frames further ahead, which is why the encoder is given a lag.
constexpr const char* kAltRef = "--good --passes=2 --auto-alt-ref=1 --lag-in-frames=16";

struct VideoCase {
    const char* name;
    u32 width, height, frames;
    const char* extra;
};

TEST_F(VP8DecoderTest, FramesEqualVpxdecsAndRewindPlaysThemAgain)
{
    const VideoCase cases[] = {
        { "even.ivf", 64, 48, 12, "" },
        { "odd.ivf", 33, 17, 7, "" },
        { "wide.ivf", 641, 481, 3, "--cpu-used=8" },
        // Alternate reference frames are decoded without being shown.
        { "altref.ivf", 96, 64, 60, kAltRef },
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = video(c.name, c.width, c.height, c.frames, c.extra);
        const Bytes reference = vpxdecOf(file, std::string(c.name) + ".copy");
        // referencePlanes picks its frames out of this block by index, so the block must hold
        // exactly the expected number of images.
        ASSERT_EQ(reference.size(), media::i420FrameBytes(c.width, c.height) * c.frames);
        VP8Decoder decoder;
        decoder.open(streamOf(file));
        EXPECT_EQ(decoder.framesDecoded(), 0);
        expectFramesMatch(decoder, reference, c.width, c.height, c.frames);
        // The decoder stands at its end with status -1 here, so rewind must clear that state as
        // well as the count.
        decoder.rewind();
        EXPECT_EQ(decoder.status(), 0);
        EXPECT_EQ(decoder.framesDecoded(), 0);
        expectFramesMatch(decoder, reference, c.width, c.height, c.frames);
    }
}

TEST_F(VP8DecoderTest, AltRefVideoReallyHasHiddenFrames)
{
    // Guards the case above: the encoder must have stored more frames than it shows.
    const Bytes file = video("altref.ivf", 96, 64, 60, kAltRef);
    EXPECT_GT(framesOf(file).size(), 60u);
}

TEST_F(VP8DecoderTest, RewindInTheMiddleStartsAgainAtTheFirstFrame)
{
    const Bytes file = video("even.ivf", 64, 48, 12);
    const Bytes reference = vpxdecOf(file, "even-middle");
    VP8Decoder decoder;
    decoder.open(streamOf(file));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(decoder.decodeNextFrame());
    decoder.rewind();
    // The helper expects a count of 12 at the end; if rewind kept the first five frames, it would
    // be 17.
    expectFramesMatch(decoder, reference, 64, 48, 12);
}

TEST_F(VP8DecoderTest, ASourceThatCannotSeekStillPlaysOnce)
{
    const Bytes file = video("odd.ivf", 33, 17, 7);
    const Bytes reference = vpxdecOf(file, "odd-forward");
    VP8Decoder decoder;
    decoder.open(std::make_unique<ForwardOnlyBuffer>(file));
    expectFramesMatch(decoder, reference, 33, 17, 7);
    // Starting again needs a seek, which this source lacks. The decoder then counts as ended, and
    // the process goes on.
    decoder.rewind();
    EXPECT_EQ(decoder.status(), -1);
    EXPECT_FALSE(decoder.decodeNextFrame());
}

TEST_F(VP8DecoderTest, OpenLogsTheDecoderInterfaceByItsOwnName)
{
    quern::testing::LogCapture log(3);
    VP8Decoder decoder;
    decoder.open(streamOf(video("even.ivf", 64, 48, 12)));
    const std::string name = VP8Decoder::interfaceName();
    EXPECT_EQ(name.rfind("WebM Project VP8 Decoder v", 0), 0u) << name;
    EXPECT_EQ(log.count("Using " + name), 1u) << log.text();
}

TEST_F(VP8DecoderTest, HeaderOnlyFilesHaveNoFrames)
{
    const Bytes file = video("even.ivf", 64, 48, 12);
    // Four bytes are just the mark, 20 stop within the file header and the last length is the
    // complete header. Open accepts all three because the mark is right; they merely have no frame
    // to give, and rewinding does not change that.
    for (u64 length : { u64 { 4 }, u64 { 20 }, kIVFHeaderBytes }) {
        SCOPED_TRACE(length);
        VP8Decoder decoder;
        decoder.open(streamOf(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length))));
        EXPECT_FALSE(decoder.decodeNextFrame());
        EXPECT_EQ(decoder.status(), -1);
        EXPECT_FALSE(decoder.decodeNextFrame());
        decoder.rewind();
        EXPECT_FALSE(decoder.decodeNextFrame());
        graphics::PixelBufferFormat format;
        decoder.getPixelBufferFormat(format);
        EXPECT_EQ(format.type, graphics::PixelBufferFormat::Type::None);
        EXPECT_EQ(format.width, 0u);
    }
}

TEST_F(VP8DecoderTest, AFrameLibvpxRefusesEndsTheVideoQuietly)
{
    const Bytes file = video("even.ivf", 64, 48, 12);
    const std::vector<FrameSpan> frames = framesOf(file);
    Bytes broken = file;
    // A key frame whose start code is wrong.
    broken[frames[3].data()] &= 0xfe;
    // In VP8 a cleared lowest bit in a frame's first byte means a key frame. Its start code
    // follows the 3-byte frame tag, so index 3 is the first byte of that code.
    broken[frames[3].data() + 3] = 0;
    Bytes empty(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(frames[3].header));
    // An IVF frame header is 4 bytes of size and 8 of timestamp, so twelve zeros make a frame
    // without data. It takes the place of frame 3, and the later frames follow unchanged.
    const u8 zeroFrame[12] = {};
    empty.insert(empty.end(), zeroFrame, zeroFrame + 12);
    empty.insert(empty.end(), file.begin() + static_cast<std::ptrdiff_t>(frames[4].header), file.end());
    for (const Bytes* bytes : { &broken, &empty }) {
        VP8Decoder decoder;
        decoder.open(streamOf(*bytes));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(decoder.decodeNextFrame());
        EXPECT_FALSE(decoder.decodeNextFrame());
        EXPECT_EQ(decoder.status(), -1);
        EXPECT_EQ(decoder.framesDecoded(), 3);
        EXPECT_FALSE(decoder.decodeNextFrame());
    }
}

// Clears the show-frame bit of a frame: libvpx decodes it for reference only.
Bytes hideFrame(const Bytes& file, u64 frame)
{
    Bytes hidden = file;
    // Only one bit changes and the file keeps its length, so the stored frame sizes still fit.
    hidden[framesOf(file)[frame].data()] &= static_cast<u8>(~0x10);
    return hidden;
}

TEST_F(VP8DecoderTest, FramesWithoutAnImageArePassedOver)
{
    const Bytes file = video("even.ivf", 64, 48, 12);
    const Bytes hidden = hideFrame(file, 4);
    const Bytes reference = vpxdecOf(hidden, "even-hidden");
    ASSERT_EQ(reference.size(), media::i420FrameBytes(64, 48) * 11);
    VP8Decoder decoder;
    decoder.open(streamOf(hidden));
    // Frame 4 is passed over within a single decodeNextFrame call: eleven calls succeed for twelve
    // stored frames, and the count ends at 11.
    expectFramesMatch(decoder, reference, 64, 48, 11);
}

TEST_F(VP8DecoderTest, AHiddenLastFrameEndsTheVideoWithoutAnImage)
{
    const Bytes file = video("even.ivf", 64, 48, 12);
    VP8Decoder decoder;
    decoder.open(streamOf(hideFrame(file, 11)));
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(decoder.decodeNextFrame());
    // The twelfth call decodes the hidden frame, gets no image from it, finds nothing after it and
    // so returns false.
    EXPECT_FALSE(decoder.decodeNextFrame());
    EXPECT_EQ(decoder.image(), nullptr);
    // Nothing to copy: the targets keep what they held.
    Ref y = planeImage(64, 48, 7), u = planeImage(32, 24, 7), v = planeImage(32, 24, 7);
    decoder.copyFramePlanes(
        *y.get<graphics::PixelBuffer>(), *u.get<graphics::PixelBuffer>(), *v.get<graphics::PixelBuffer>());
    EXPECT_EQ(bytesOf(y), Bytes(64 * 48, 7));
}

TEST_F(VP8DecoderTest, PlanesAreCopiedWhereTheyOverlapTheirTargets)
{
    const Bytes file = video("odd.ivf", 33, 17, 7);
    const Bytes reference = vpxdecOf(file, "odd-overlap");
    const Planes expected = referencePlanes(reference, 33, 17, 0);
    VP8Decoder decoder;
    decoder.open(streamOf(file));
    ASSERT_TRUE(decoder.decodeNextFrame());

    // Smaller targets take the top-left corner.
    Ref y = planeImage(10, 5, 0xee), u = planeImage(3, 2, 0xee), v = planeImage(20, 1, 0xee);
    decoder.copyFramePlanes(
        *y.get<graphics::PixelBuffer>(), *u.get<graphics::PixelBuffer>(), *v.get<graphics::PixelBuffer>());
    EXPECT_EQ(bytesOf(y), crop(expected.y.data(), 33, 10, 5));
    // The chroma planes of a 33 x 17 video are 16 x 8 here, with the halves rounded down.
    EXPECT_EQ(bytesOf(u), crop(expected.u.data(), 16, 3, 2));
    // This target is wider than the plane but only one row high: 16 bytes are copied and the last
    // 4 keep their fill.
    Bytes vRow = crop(expected.v.data(), 16, 16, 1);
    vRow.resize(20, 0xee);
    EXPECT_EQ(bytesOf(v), vRow);

    // Larger targets keep their bytes outside the plane.
    Ref bigY = planeImage(40, 20, 0xee);
    Ref bigU = planeImage(16, 8, 0xee), bigV = planeImage(16, 8, 0xee);
    decoder.copyFramePlanes(
        *bigY.get<graphics::PixelBuffer>(), *bigU.get<graphics::PixelBuffer>(), *bigV.get<graphics::PixelBuffer>());
    const Bytes copiedY = bytesOf(bigY);
    EXPECT_EQ(crop(copiedY.data(), 40, 33, 17), expected.y);
    // Begins at column 33, so it covers the 7 columns to the right of the image. The next check
    // covers the 3 rows below it.
    EXPECT_EQ(crop(copiedY.data() + 33, 40, 7, 17), Bytes(7 * 17, 0xee));
    EXPECT_EQ(crop(copiedY.data() + 40 * 17, 40, 40, 3), Bytes(40 * 3, 0xee));

    // A target with no image yet is left alone.
    graphics::NullPixelBuffer none;
    decoder.copyFramePlanes(none, none, none);
    EXPECT_EQ(none.byteSize(), 0u);
}

TEST_F(VP8DecoderTest, AKeyFrameMayChangeTheSizeInTheMiddle)
{
    const Bytes first = video("even.ivf", 64, 48, 12);
    const Bytes second = video("odd.ivf", 33, 17, 7);
    Bytes joined = first;
    // Leaves out the second file's header so that its frames follow directly on the first file's.
    // The one header left belongs to the 64 x 48 video, so the new size has to come from the key
    // frame itself.
    joined.insert(joined.end(), second.begin() + static_cast<std::ptrdiff_t>(kIVFHeaderBytes), second.end());
    const Bytes reference = vpxdecOf(second, "odd-joined");
    VP8Decoder decoder;
    decoder.open(streamOf(joined));
    Ref y = planeImage(64, 48, 0xee), u = planeImage(32, 24, 0xee), v = planeImage(32, 24, 0xee);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(decoder.decodeNextFrame());
    ASSERT_TRUE(decoder.decodeNextFrame());
    graphics::PixelBufferFormat format;
    decoder.getPixelBufferFormat(format);
    EXPECT_EQ(format.width, 33u);
    EXPECT_EQ(format.height, 17u);
    // The old, larger targets take the new image in their corner.
    decoder.copyFramePlanes(
        *y.get<graphics::PixelBuffer>(), *u.get<graphics::PixelBuffer>(), *v.get<graphics::PixelBuffer>());
    const Planes expected = referencePlanes(reference, 33, 17, 0);
    // Rows of the 33-wide image lie 64 bytes apart, because the target keeps its own pitch.
    EXPECT_EQ(crop(bytesOf(y).data(), 64, 33, 17), expected.y);
    EXPECT_EQ(crop(bytesOf(u).data(), 32, 16, 8), expected.u);
    EXPECT_EQ(crop(bytesOf(v).data(), 32, 16, 8), expected.v);
}

using VP8DecoderDeathTest = VP8DecoderTest;

// An empty file, one that stops within the mark, one with a wrong mark and no stream at all get
// the same message. GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(VP8DecoderDeathTest, FilesThatAreNoIVFAreFatalAtOpen)
{
    const Bytes file = video("even.ivf", 64, 48, 12);
    Bytes wrongMark = file;
    wrongMark[0] = 'R';
    for (const Bytes& bytes : { Bytes {}, Bytes { 'D', 'K', 'I' }, wrongMark }) {
        EXPECT_DEATH(
            {
                VP8Decoder decoder;
                decoder.open(streamOf(bytes));
            },
            "Unknown video format");
    }
    EXPECT_DEATH(VP8Decoder().open(nullptr), "Unknown video format");
}

TEST_F(VP8DecoderDeathTest, CutShortFramesAreFatalReadErrors)
{
    const Bytes file = video("even.ivf", 64, 48, 12);
    const FrameSpan second = framesOf(file)[1];
    struct Cut {
        const char* what;
        u64 length;
    };
    // Each cut lies in the second frame, so the first call below succeeds and the second one
    // fails. A header is 12 bytes long, which puts 5 bytes in well inside it.
    const Cut cuts[] = {
        { "inside the frame header", second.header + 5 },
        { "inside the frame", second.data() + second.size / 2 },
        { "one byte before the frame's end", second.data() + second.size - 1 },
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        const Bytes bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut.length));
        EXPECT_DEATH(
            {
                VP8Decoder decoder;
                decoder.open(streamOf(bytes));
                decoder.decodeNextFrame();
                decoder.decodeNextFrame();
            },
            "Error reading from file");
    }
}

TEST_F(VP8DecoderDeathTest, CutShortFramesOfASourceThatCannotSeekAreFatalReadErrors)
{
    const Bytes file = video("even.ivf", 64, 48, 12);
    const FrameSpan second = framesOf(file)[1];
    // Just the last byte of the second frame is missing, the smallest cut there is.
    const Bytes bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(second.data() + second.size - 1));
    EXPECT_DEATH(
        {
            VP8Decoder decoder;
            decoder.open(std::make_unique<ForwardOnlyBuffer>(bytes));
            decoder.decodeNextFrame();
            decoder.decodeNextFrame();
        },
        "Error reading from file");
}

TEST_F(VP8DecoderDeathTest, AFrameSizeBeyondTheFileIsFatalBeforeAnyAllocation)
{
#if defined(QUERN_SANITIZED)
    GTEST_SKIP() << "the sanitizers' own mappings do not live under an address-space limit";
#endif
    const Bytes file = video("even.ivf", 64, 48, 12);
    const FrameSpan second = framesOf(file)[1];
    // One byte more than the rest of the file, and nearly 4 GB.
    const u32 pastTheEnd = static_cast<u32>(file.size() - second.data() + 1);
    for (u32 size : { pastTheEnd, 0xfffffff0u }) {
        SCOPED_TRACE(size);
        Bytes bytes = file;
        for (int i = 0; i < 4; ++i)
            bytes[second.header + i] = static_cast<u8>(size >> (8 * i));
        // The 1 GiB limit is set in the child process, so this one stays unlimited, and only after
        // the first frame, so opening and decoding already have their memory. A decoder that
        // allocated nearly 4 GB before comparing the size with the file would fail at the
        // allocation and not with the expected read error.
        EXPECT_DEATH(
            {
                VP8Decoder decoder;
                decoder.open(streamOf(bytes));
                decoder.decodeNextFrame();
                test::limitAddressSpace(u64 { 1 } << 30);
                decoder.decodeNextFrame();
            },
            "Error reading from file");
    }
}

} // namespace
} // namespace quern::libvpx
