/*
 * Follows a font from a document or a source text, through its file form, to a Font that measures
 * text. tinyFont makes the document, fontBytes writes it in binary or text form, and readFontFrom
 * tells the form by the first byte and reads it back; the death tests damage the document or the
 * bytes in between. The FontLoading fixture goes the longer way: build fills a depot and must run
 * before load, which brings the font and its page texture into the cache. Tests that bake a real
 * font need the file at kSansFont.
 */
#include "quern/graphics/serialization/FontSerialization.h"

#include "../assets/DepotTestContent.h"
#include "GraphicsContent.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/BlobDepot.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/graphics/Font.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/iterators/MipmapIterator.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/serialize/TextPODToken.h"

#include "support/ExactAlignmentAllocator.h"
#include "support/ExactAlignmentLoading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace quern::graphics {
namespace {

// Must be installed on the machine that runs the tests: nothing here skips a baking test when it
// is absent.
constexpr const char* kSansFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A small hand-made font: two glyphs on a 4 x 2 page.
assetbuild::FontDocument tinyFont()
{
    assetbuild::FontDocument font;
    font.name = "tiny";
    font.firstChar = 'a';
    font.lastChar = 'b';
    font.defaultSize = 8;
    font.ascent = 6;
    font.descent = -2;
    font.lineGap = 1;
    // The glyphs split the page: s from 0 to 0.5 of 4 pixels is the 2-pixel width of the first,
    // and the second takes the rest. t runs upwards, so t0 = 1 is the top row.
    font.glyphs = { Glyph { 0, 1, 0.5f, 0, 2, 2, 0, -6, 5 }, Glyph { 0.5f, 1, 1, 0, 2, 2, 1, -6, 7 } };
    // Each record holds code point, size and glyph number, in the order of the glyphs. The reader
    // refuses a number that is not below both the glyph count and the record count.
    font.index = { GlyphIndex { 'a', 8, 0 }, GlyphIndex { 'b', 8, 1 } };
    font.extra = { 1, 2, 3 };
    font.page.width = 4;
    font.page.height = 2;
    // 4 x 2 pixels of 4 bytes make 32. All bytes differ, so a shifted or flipped row shows up in a
    // plain memcmp.
    for (u8 i = 0; i < 32; ++i)
        font.page.pixels.push_back(i);
    return font;
}

// Writes the font together with its page. A failed write is reported but does not stop the caller,
// because a gtest ASSERT cannot be used in a function that returns a value.
std::string fontBytes(const assetbuild::FontDocument& font, bool text)
{
    std::ostringstream out;
    serialize::BinaryPODToken binary;
    serialize::TextPODToken textToken;
    std::string error;
    EXPECT_TRUE(
        assetbuild::writeFontFile(out, text ? static_cast<serialize::PODToken&>(textToken) : binary, font, error))
        << error;
    return out.str();
}

// One cast to the base is enough to give both arms of the conditional a common type; without it
// the two unrelated token classes would not compile there.
void readFontFrom(const std::string& bytes, Font& font)
{
    StringSource source(bytes.data(), bytes.size());
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    readFont(source,
        serialize::isTextPODForm(static_cast<u8>(bytes[0])) ? static_cast<serialize::PODToken&>(text) : binary, font);
}

TEST(FontFile, ReadsEveryFieldInBothForms)
{
    const assetbuild::FontDocument tiny = tinyFont();
    for (bool text : { false, true }) {
        Font font;
        readFontFrom(fontBytes(tiny, text), font);
        EXPECT_STREQ(font.name.c_str(), "tiny");
        EXPECT_EQ(font.firstChar, u32 { 'a' });
        EXPECT_EQ(font.lastChar, u32 { 'b' });
        EXPECT_EQ(font.defaultSize, 8);
        EXPECT_EQ(font.ascent, 6);
        EXPECT_EQ(font.descent, -2);
        EXPECT_EQ(font.lineGap, 1);
        ASSERT_EQ(font.glyphs.count(), 2u);
        // Compares whole records as bytes, so the text form too must bring back every float
        // exactly, not just closely.
        EXPECT_EQ(std::memcmp(font.glyphs.data(), tiny.glyphs.data(), 2 * sizeof(Glyph)), 0);
        ASSERT_EQ(font.glyphIndex.count(), 2u);
        EXPECT_EQ(std::memcmp(font.glyphIndex.data(), tiny.index.data(), 2 * sizeof(GlyphIndex)), 0);
        ASSERT_EQ(font.extra.count(), 3u);
        EXPECT_EQ(font.extra.at<u8>(2), 3);
        // The glyphs are recorded at size 8 and measured at 16, so the advances 5 and 7 double to
        // 10 and 14. The spacing of 1 is not scaled, which gives 25.
        EXPECT_FLOAT_EQ(font.getTextWidth("ab", 16, 1, false), 10 + 1 + 14);
    }
}

// The writer lets these broken documents through, so it is the reader that has to stop them.
// EXPECT_DEATH runs its statement in a child process, which lets the loop go on to the next case.
TEST(FontFileDeathTest, FilesThatDoNotHoldTogetherAreFatal)
{
    struct Case {
        const char* what;
        std::function<void(assetbuild::FontDocument&)> damage;
        const char* message;
    };
    const Case cases[] = {
        { "index past the glyphs", [](auto& f) { f.index[1].glyph = 2; }, "index record 1 names glyph 2 of 2" },
        { "negative glyph", [](auto& f) { f.index[0].glyph = -1; }, "index record 0 names glyph -1 of 2" },
        // Measuring reads glyphIndex[g] for glyph g: fewer records than glyphs
        // must not name the later glyphs.
        { "index shorter than the glyphs",
            [](auto& f) {
                f.index = { GlyphIndex { 'b', 8, 1 } };
            },
            "index record 0 names glyph 1 of 2" },
    };
    for (const Case& c : cases) {
        assetbuild::FontDocument font = tinyFont();
        c.damage(font);
        // Made outside EXPECT_DEATH, so that only reading can cause the expected death.
        const std::string bytes = fontBytes(font, false);
        EXPECT_DEATH(
            {
                Font read;
                readFontFrom(bytes, read);
            },
            std::string("Invalid bitmap font: ") + c.message)
            << c.what;
    }
}

TEST(FontFileDeathTest, CountBeyondTheFileIsFatal)
{
    // Binary form, because the patch below relies on fixed offsets; they also depend on the name
    // "tiny" being 4 bytes long.
    std::string bytes = fontBytes(tinyFont(), false);
    // The glyph count follows the 8-byte chunk id, the 4-byte name length and
    // name, and six 4-byte values.
    const size_t glyphCount = 8 + 4 + 4 + 6 * 4;
    // The largest positive i32, 2147483647 in the message. Its high bit is clear, so it is refused
    // for its size and not as a negative count.
    const u32 huge = 0x7fffffff;
    std::memcpy(bytes.data() + glyphCount, &huge, 4);
    EXPECT_DEATH(
        {
            Font read;
            readFontFrom(bytes, read);
        },
        "Invalid bitmap font: 2147483647 glyphs in [0-9]+ bytes");
}

TEST(FontFileDeathTest, StreamThatIsNoFontIsFatal)
{
    std::ostringstream out;
    serialize::BinaryPODToken token;
    // The inner call runs first and writes the chunk's start, and its result goes to the outer
    // call, which closes the chunk. The stream thus holds one texture chunk with no content.
    token.endWriteChunk(out, token.beginWriteChunk(out, assets::ResourceType::Texture));
    EXPECT_DEATH(
        {
            Font read;
            readFontFrom(out.str(), read);
        },
        "Unexpected chunk type, expected=font, actual=texture");
}

// Fonts loaded through their handler from a depot the content tool built.
class FontLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // loadAsset is given no registry, so the handler has to be reachable through the global
        // instance before a test loads anything.
        registry.create<FontHandler>();
        assets::AssetHandlerRegistry::setInstance(&registry);
    }
    // Runs before the fixture's members are destroyed, so the global pointer never outlives the
    // registry it points to.
    void TearDown() override { assets::AssetHandlerRegistry::setInstance(nullptr); }

    // Builds the depot's files first and then opens their index; load finds nothing to read until
    // this has run.
    void build(const std::vector<test::ContentAsset>& assets)
    {
        content.build(assets);
        depot.openIndex(content.out().c_str());
    }

    // Through loadAsset, or with every block of the load from `allocator`.
    Font* load(const std::string& name, memory::Allocator* allocator = nullptr)
    {
        // Both ways of loading return a cache key, not the font. An asset that did not reach the
        // cache comes back as null, which the tests assert on before using it.
        const u64 id = test::assetId(name);
        const u64 key = allocator ? quern::testing::loadAssetFrom(*allocator, id, kFontTypeId, depot, cache)
                                  : assets::loadAsset(id, kFontTypeId, depot, cache);
        assets::CacheEntry* entry = cache.find(key);
        return entry ? static_cast<Font*>(entry->resource) : nullptr;
    }

    Texture* cachedTexture(const std::string& name)
    {
        // The texture shares the font's asset id and differs only in the type that goes into the
        // key, so the font's name finds both.
        assets::CacheEntry* entry = cache.find(assets::resourceKey(test::assetId(name), assets::ResourceType::Texture));
        return entry ? static_cast<Texture*>(entry->resource) : nullptr;
    }

    // Members are destroyed from last to first: the cache goes before the depot and the registry
    // it was filled through.
    assets::AssetHandlerRegistry registry;
    test::DepotContent content;
    assets::BlobDepot depot;
    assets::DefaultResourceCache cache;
};

TEST_F(FontLoading, HandMadeFontAndPageLoadIntoTheCache)
{
    // An asset of type "data" is stored with the bytes given here, while type "font" has the
    // content tool bake them from a source text.
    build({ { "tiny.font", fontBytes(tinyFont(), false), "", "data" } });
    Font* font = load("tiny.font");
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->name.c_str(), "tiny");
    Texture* texture = cachedTexture("tiny.font");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(font->texture, texture);
    EXPECT_EQ(texture->state(), assets::Resource::Loaded);
    const PixelBuffer& page = *texture->pixelBuffer();
    ASSERT_EQ(page.format().width, 4u);
    ASSERT_EQ(page.format().height, 2u);
    EXPECT_EQ(page.pixelFormat(), PixelFormat::A8B8G8R8);
    // The pointer is used only between lockPixels and unlockPixels, so the comparison has to come
    // before the unlock.
    const u8* pixels = page.lockPixels();
    const std::vector<u8> expected = tinyFont().page.pixels;
    EXPECT_EQ(std::memcmp(pixels, expected.data(), expected.size()), 0);
    page.unlockPixels();
}

// The handler keeps the page and the texture in its scratch memory from load
// to finalize.
TEST_F(FontLoading, LoadsWhereTheAllocatorGivesOnlyTheAlignmentAsked)
{
    quern::testing::ExactAlignmentAllocator exact;
    build({ { "tiny.font", fontBytes(tinyFont(), false), "", "data" } });
    Font* font = load("tiny.font", &exact);
    ASSERT_NE(font, nullptr);
    Texture* texture = cachedTexture("tiny.font");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(font->texture, texture);
    EXPECT_EQ(texture->state(), assets::Resource::Loaded);
    EXPECT_EQ(texture->pixelBuffer()->format().width, 4u);
    // Checked while the font and texture are still in the cache: what the load took from this
    // allocator must be back by now, so neither of them may live in its memory.
    EXPECT_EQ(exact.live, 0);
}

TEST_F(FontLoading, FontTheCacheHoldsIsNotReadAgain)
{
    build({ { "tiny.font", fontBytes(tinyFont(), true), "", "data" } });
    Font* first = load("tiny.font");
    ASSERT_NE(first, nullptr);
    // The depot still says 6, so a second read would either undo this 99 or return another Font.
    first->ascent = 99;
    EXPECT_EQ(load("tiny.font"), first);
    EXPECT_EQ(first->ascent, 99);
}

TEST_F(FontLoading, ContentToolBakesTrueTypeFontsInEitherForm)
{
    // The range is inclusive: 126 - 32 + 1 gives the 95 glyphs counted below. Without a name line
    // the font takes its asset's name, as the first of the two shows.
    const std::string source = std::string("file ") + kSansFont + "\nsize 20\nrange 32 126\n";
    build({ { "sans.font", source, "", "font" }, { "sanstext.font", source + "form text\nname sans\n", "", "font" } });
    Font* binary = load("sans.font");
    Font* text = load("sanstext.font");
    ASSERT_NE(binary, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(binary->name.c_str(), "sans.font");
    EXPECT_STREQ(text->name.c_str(), "sans");
    for (const Font* font : { binary, text }) {
        EXPECT_EQ(font->glyphs.count(), 95u);
        EXPECT_EQ(font->defaultSize, 20);
        EXPECT_GT(font->ascent, 0);
        EXPECT_LT(font->descent, 0);
        // Ascent and descent are whole numbers, so their rounding may move the sum off the asked
        // size by one.
        EXPECT_NEAR(font->ascent - font->descent, 20, 1);
        // A proportional font: narrow letters measure narrower.
        EXPECT_LT(font->getTextWidth("iiii", 20, 0, false), font->getTextWidth("MMMM", 20, 0, false));
        EXPECT_FLOAT_EQ(font->getTextWidth("MMMM", 40, 0, false), 2 * font->getTextWidth("MMMM", 20, 0, false));
        const Glyph& m = font->glyph(font->findGlyph('M', 20));
        EXPECT_GT(m.width, 8u);
        EXPECT_GT(m.height, 8u);
        // Offsets count downwards from the baseline, so a letter standing on it has a negative
        // one.
        EXPECT_LT(m.offsetY, 0.0f);
    }
    // Both forms carry the same glyphs, bit for bit.
    EXPECT_EQ(std::memcmp(binary->glyphs.data(), text->glyphs.data(), binary->glyphs.usedBytes()), 0);

    // The page holds the glyphs' coverage inside their rectangles.
    const PixelBuffer& page = *binary->texture->pixelBuffer();
    // Texture coordinates turn back into pixels on the 256 x 256 page. Adding 0.5 rounds to the
    // nearest pixel where a bare cast could land one short, and 1 - t0 turns the upward t into a
    // row counted from the top.
    const Glyph& m = binary->glyph(binary->findGlyph('M', 20));
    const u32 x0 = static_cast<u32>(m.s0 * 256 + 0.5f);
    const u32 y0 = static_cast<u32>((1 - m.t0) * 256 + 0.5f);
    const u8* pixels = page.lockPixels();
    // Sums the fourth byte of each pixel, the coverage. The bound equals twenty fully covered
    // pixels, low enough not to depend on the exact shape of the letter.
    u32 ink = 0;
    for (u32 y = y0; y < y0 + m.height; ++y)
        for (u32 x = x0; x < x0 + m.width; ++x)
            ink += pixels[(y * 256 + x) * 4 + 3];
    page.unlockPixels();
    EXPECT_GT(ink, 255u * 20);
}

// A baked page comes with every level down to 1 x 1, so the device never has
// to make them; each pixel of a level is the rounded mean of the 2 x 2 pixels
// above it.
TEST_F(FontLoading, ContentToolBakesThePageWithAllItsLevels)
{
    build({ { "sans.font", std::string("file ") + kSansFont + "\nsize 20\nrange 32 126\n", "", "font" } });
    Font* font = load("sans.font");
    ASSERT_NE(font, nullptr);
    const PixelBuffer& page = *font->texture->pixelBuffer();
    const PixelBufferFormat& layout = page.format();
    // mipCount leaves out the top level: a 256 x 256 page has mipCount 8 and nine levels in all.
    ASSERT_EQ(layout.mipCount, PixelBufferFormat::computeFullMipCount(layout.width, layout.height, 1));
    ASSERT_GT(layout.mipCount, 0u);
    // The iterator wants a writable pointer, but this test only reads through it.
    u8* pixels = const_cast<u8*>(page.lockPixels());
    MipmapIterator it(pixels, layout);
    // The iterator moves on in place, so the address and size of the level before have to be kept
    // apart from it.
    const u8* above = it.current;
    PixelBufferFormat aboveLevel = it.level;
    u32 levels = 1;
    u64 inkBelow = 0;
    for (it.next(); it.current != it.end; it.next(), ++levels) {
        SCOPED_TRACE("level " + std::to_string(it.levelIndex));
        u32 wrong = 0;
        for (u32 y = 0; y < it.level.height; ++y)
            for (u32 x = 0; x < it.level.width; ++x)
                for (u32 channel = 0; channel < 4; ++channel) {
                    // Starting at 2, half the divisor, makes the division by 4 round to nearest:
                    // pixels 0, 0, 1, 1 give (2 + 2) / 4 = 1, where a plain sum would give 0.
                    u32 sum = 2;
                    for (u32 i = 0; i < 4; ++i) {
                        // The low bit of i picks the column and the high bit the row. Once a side
                        // is down to one pixel, x * 2 + 1 would lie outside, so the clamp counts
                        // that pixel twice.
                        const u32 sx = std::min(x * 2 + (i & 1), aboveLevel.width - 1);
                        const u32 sy = std::min(y * 2 + (i >> 1), aboveLevel.height - 1);
                        sum += above[(u64 { sy } * aboveLevel.width + sx) * 4 + channel];
                    }
                    const u8 value = it.current[(u64 { y } * it.level.width + x) * 4 + channel];
                    // Mismatches are counted and checked once a level, so a bad level gives one
                    // failure and not thousands.
                    wrong += value != sum / 4;
                    if (channel == 3 && it.levelIndex == 1)
                        inkBelow += value;
                }
        EXPECT_EQ(wrong, 0u);
        // Has to come after the checks and before it.next(), so that the next level is compared
        // with this one.
        above = it.current;
        aboveLevel = it.level;
    }
    page.unlockPixels();
    EXPECT_EQ(levels, layout.mipCount + 1);
    EXPECT_EQ(aboveLevel.width, 1u);
    EXPECT_EQ(aboveLevel.height, 1u);
    // The glyphs' coverage reaches the smaller levels.
    EXPECT_GT(inkBelow, 255u * 20);
}

using FontLoadingDeathTest = FontLoading;

TEST_F(FontLoadingDeathTest, FontWithoutItsPageIsFatal)
{
    std::ostringstream out;
    serialize::BinaryPODToken token;
    std::string error;
    // Writes the font chunk without the page. The chunk added next has another type, so the load
    // finds a readable chunk where the texture should be.
    ASSERT_TRUE(assetbuild::writeFontChunk(out, token, tinyFont(), error));
    token.endWriteChunk(out, token.beginWriteChunk(out, 12345));
    build({ { "tiny.font", out.str(), "", "data" } });
    EXPECT_DEATH(load("tiny.font"), "Failed to load bitmap font texture");
}

TEST(FontSource, ContentToolRefusesBadSources)
{
    struct Case {
        std::string source;
        const char* error;
    };
    const Case cases[] = {
        { "size 20\n", "needs a file line" },
        { std::string("file ") + kSansFont + "\nsize 0\n", "line 2: expected" },
        { std::string("file ") + kSansFont + "\nrange 90 80\n", "line 2: expected" },
        { std::string("file ") + kSansFont + "\nsize 200\npage 64 64\n", "do not fit" },
        { std::string("file ") + kSansFont + "\nform json\n", "line 2: expected" },
        { "file /nonexistent/font.ttf\n", "cannot read" },
        { "file " + std::string(QUERN_TEST_SOURCE_DIR) + "/FontTest.cpp\n", "not a TrueType font file" },
    };
    for (const Case& c : cases) {
        assetbuild::ManifestAsset asset;
        asset.name = "bad.font";
        asset.type = "font";
        // The converter takes the source through the same vector it is given for its output, so
        // each case needs a fresh copy.
        std::vector<u8> bytes(c.source.begin(), c.source.end());
        std::string error;
        EXPECT_FALSE(assetbuild::convertGraphicsContent(asset, ".", {}, bytes, error)) << c.source;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
} // namespace quern::graphics
