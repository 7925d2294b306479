// The content tool draws a video recipe's frames itself and has vpxenc encode
// them; the IVF it gets plays in the engine's decoder.

#include "VideoTestSupport.h"

#include "VideoRecipe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quern::libvpx {
namespace {

using assetbuild::VideoRecipe;

std::vector<u8> bytesOf(const std::string& text) { return std::vector<u8>(text.begin(), text.end()); }

// The tests below count on these numbers: 33 by 17 pixels, 5 frames, a shift of 2 pixels a frame
// and a box 4 pixels wide. Comments stand after values here, so the parser has to drop them from a
// line that also holds a setting.
constexpr char kSmall[] = "vp8video # odd sizes on purpose\n"
                          "size 33 17\n"
                          "rate 24\n"
                          "frames 5\n"
                          "speed 2\n"
                          "band ff0000\n"
                          "band 00ff00 # green\n"
                          "box ffffff 4\n";

TEST(VideoRecipe, ARecipeBecomesAVideoTheEnginePlays)
{
    assetbuild::ManifestAsset asset;
    asset.name = "videos/small.vid";
    asset.type = "video";
    asset.line = 3;
    // `bytes` goes in as the recipe's text and comes out as the encoded file, in the same vector.
    std::vector<u8> bytes = bytesOf(kSmall);
    std::string error;
    ASSERT_TRUE(assetbuild::convertVideoRecipe(asset, bytes, error)) << error;
    // This has to be an ASSERT: the next line reads the first four bytes, which a shorter result
    // would not have.
    ASSERT_GE(bytes.size(), 4u);
    // DKIF is the signature an IVF file starts with.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DKIF");

    VP8Decoder decoder;
    decoder.open(testing::streamOf(bytes));
    i32 frames = 0;
    // The loop ends when the decoder gives no further frame, so the count after it catches frames
    // that were dropped as well as frames too many.
    while (decoder.decodeNextFrame()) {
        ++frames;
        ASSERT_NE(decoder.image(), nullptr);
        EXPECT_EQ(decoder.image()->d_w, 33u);
        EXPECT_EQ(decoder.image()->d_h, 17u);
    }
    EXPECT_EQ(frames, 5);
}

TEST(VideoRecipe, BandsMoveBySpeedAndTheBoxBounces)
{
    VideoRecipe recipe;
    std::string error;
    ASSERT_TRUE(assetbuild::parseVideoRecipe(bytesOf(kSmall), recipe, error)) << error;
    // The frames lie back to back in one I420 buffer, so frame n starts at n * frameBytes, with
    // its luma plane first.
    const std::vector<u8> frames = assetbuild::drawVideoFrames(recipe);
    const u64 frameBytes = testing::media::i420FrameBytes(33, 17);
    ASSERT_EQ(frames.size(), frameBytes * 5);
    // Red and green in studio-range BT.601.
    const u8 red = 81, green = 145;
    // Luma is stored row by row with a stride of 33, so the pixel at column x of row y is at y *
    // 33 + x.
    const u8* first = frames.data();
    const u8* second = frames.data() + frameBytes;
    EXPECT_EQ(first[16 * 33 + 0], red); // bottom row, clear of the box
    EXPECT_EQ(first[16 * 33 + 20], green);
    // With speed 2, column x of the second frame shows what column x + 2 showed in the first: the
    // bands move left. The last two columns have no source inside the first frame and are not
    // compared.
    for (u32 x = 0; x + 2 < 33; ++x)
        EXPECT_EQ(second[16 * 33 + x], first[16 * 33 + x + 2]) << "column " << x;
    // The box starts in the top-left corner and has moved on a frame later.
    EXPECT_EQ(first[0], 235);
    // The corner pixel is no longer white, yet column 3 of row 2 is. A 4-pixel box that covers
    // that pixel has moved at most 3 to the right and 2 down.
    EXPECT_NE(second[0], 235);
    EXPECT_EQ(second[2 * 33 + 3], 235);
}

TEST(VideoRecipe, RefusesWhatIsNoRecipe)
{
    const std::string body = "size 8 8\nrate 24\nframes 2\nband 000000\n";
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        { "no magic line", "size 8 8\n", "line 1: a video recipe starts with the line vp8video" },
        { "empty", "", "a video recipe starts with the line vp8video" },
        { "unknown setting", "vp8video\n" + body + "shape star\n", "line 6: unknown setting shape" },
        { "size twice", "vp8video\n" + body + "size 4 4\n", "line 6: size is given twice" },
        { "size too large", "vp8video\nsize 4096 8\nrate 1\nframes 1\nband 000000\n", "line 2: the size is 2" },
        { "rate zero", "vp8video\nsize 8 8\nrate 0\nframes 1\nband 000000\n", "line 3: the rate is 1 to 120" },
        { "frames missing", "vp8video\nsize 8 8\nrate 24\nband 000000\n", "needs its size, rate, frames" },
        { "no band", "vp8video\nsize 8 8\nrate 24\nframes 2\n", "at least one band" },
        { "bad colour", "vp8video\n" + body + "band 12345g\n", "line 6: a band is one colour" },
        { "negative number", "vp8video\nsize -8 8\n", "line 2: the size is 2" },
        { "box too large", "vp8video\n" + body + "box ffffff 9\n", "the box is larger than the frame" },
        { "extra value", "vp8video\n" + body + "speed 1 2\n", "line 6: speed takes 1 value(s)" },
    };
    // Messages are matched as fragments, since some cases leave out the line number or the end of
    // the sentence. Recipe and error are made anew for each case, so nothing is left over from the
    // one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoRecipe recipe;
        std::string error;
        EXPECT_FALSE(assetbuild::parseVideoRecipe(bytesOf(c.text), recipe, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The body already holds one band, so sixteen more make seventeen, one over the limit.
    std::string many = "vp8video\n" + body;
    for (int i = 0; i < 16; ++i)
        many += "band ffffff\n";
    VideoRecipe recipe;
    std::string error;
    EXPECT_FALSE(assetbuild::parseVideoRecipe(bytesOf(many), recipe, error));
    EXPECT_NE(error.find("at most 16 bands"), std::string::npos) << error;
}

TEST(VideoRecipe, TheToolNamesTheManifestLineOfABadRecipe)
{
    assetbuild::ManifestAsset asset;
    asset.name = "videos/bad.vid";
    asset.type = "video";
    asset.line = 7;
    std::vector<u8> bytes = bytesOf("vp8video\nsize 8 8\n");
    std::string error;
    EXPECT_FALSE(assetbuild::convertVideoRecipe(asset, bytes, error));
    // Two line numbers are expected: 7 is the manifest's line and 2 the recipe's own. Comparing
    // rfind from position 0 with 0 asks whether the error starts with this text.
    EXPECT_EQ(error.rfind("line 7: video videos/bad.vid: line 2", 0), 0u) << error;
    // Other types and IVF files are left alone.
    asset.type = "texture";
    // The bytes are a valid recipe, so it is the asset's type alone that keeps them from being
    // converted; the call still counts as a success.
    std::vector<u8> other = bytesOf(kSmall);
    EXPECT_TRUE(assetbuild::convertVideoRecipe(asset, other, error));
    EXPECT_EQ(other, bytesOf(kSmall));
}

} // namespace
} // namespace quern::libvpx
