// The packed bake's bar segments: the code points a font source names as
// filled or empty segments are drawn boxes standing on the baseline (a full
// box, or its outline), each as wide as the next, in place of the font's
// letters; a segment outside the baked range stops the bake.

#include "FontBaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace quern::fontbake {
namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const BakedGlyph& glyphOf(const BakedFont& font, u32 codePoint)
{
    for (const BakedGlyph& g : font.glyphs)
        if (g.codePoint == codePoint)
            return g;
    ADD_FAILURE() << "no glyph " << codePoint;
    return font.glyphs.front();
}

u8 coverageAt(const BakedFont& font, u32 x, u32 y) { return font.coverage[static_cast<size_t>(y) * font.pageWidth + x]; }

class FontBakerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kFontFile))
            GTEST_SKIP() << "no " << kFontFile;
        std::string error;
        ASSERT_TRUE(readFontFile(kFontFile, file, error)) << error;
        layout.pixelHeight = 20;
        layout.firstChar = 32;
        layout.lastChar = 126;
        layout.segments = { { '|', true }, { '{', false } };
    }
    std::vector<u8> file;
    PackedLayout layout;
};

TEST_F(FontBakerTest, BarSegmentsAreFilledAndEmptyBoxesOnTheBaseline)
{
    BakedFont font;
    std::string error;
    ASSERT_TRUE(bakePacked(file, layout, font, error)) << error;
    const BakedGlyph& filled = glyphOf(font, '|');
    const BakedGlyph& empty = glyphOf(font, '{');
    // The same box for both, standing on the baseline, with a gap after it.
    for (const BakedGlyph* g : { &filled, &empty }) {
        EXPECT_EQ(g->x1 - g->x0, 10);
        EXPECT_EQ(g->y1 - g->y0, static_cast<i32>(std::lround(font.ascent * 0.75f)));
        EXPECT_FLOAT_EQ(g->offsetY, -static_cast<f32>(g->y1 - g->y0));
        EXPECT_GT(g->advance, static_cast<f32>(g->x1 - g->x0));
    }
    // Filled: ink everywhere. Empty: a frame round nothing.
    for (u32 y = filled.y0; y < filled.y1; ++y)
        for (u32 x = filled.x0; x < filled.x1; ++x)
            ASSERT_EQ(coverageAt(font, x, y), 255) << x << "," << y;
    for (u32 y = empty.y0; y < empty.y1; ++y)
        for (u32 x = empty.x0; x < empty.x1; ++x) {
            const bool edge = y < empty.y0 + 2u || y + 2u >= empty.y1 || x < empty.x0 + 2u || x + 2u >= empty.x1;
            ASSERT_EQ(coverageAt(font, x, y), edge ? 255 : 0) << x << "," << y;
        }
    // Other letters keep the font's glyphs: a '}' is no box.
    BakedFont plain;
    layout.segments.clear();
    ASSERT_TRUE(bakePacked(file, layout, plain, error)) << error;
    EXPECT_NE(glyphOf(plain, '|').x1 - glyphOf(plain, '|').x0, 10);
    EXPECT_EQ(glyphOf(font, '}').x1 - glyphOf(font, '}').x0, glyphOf(plain, '}').x1 - glyphOf(plain, '}').x0);
}

TEST_F(FontBakerTest, ASegmentOutsideTheRangeStopsTheBake)
{
    layout.segments.push_back({ 0x2588, true });
    BakedFont font;
    std::string error;
    EXPECT_FALSE(bakePacked(file, layout, font, error));
    EXPECT_EQ(error, "bar segment 9608 lies outside the code-point range");
}

} // namespace
} // namespace quern::fontbake
