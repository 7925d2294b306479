// The content tool puts DDS textures, and plain-text PPM images written as
// DDS files, into depots, and the texture handler loads them back from the
// depot it built.

#include "../graphics/DDSTestFiles.h"
#include "DepotTestContent.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/BlobDepot.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/assets/FileSystemDepot.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/PixelBufferFormat.h"
#include "quern/graphics/serialization/ImportDDS.h"
#include "quern/graphics/serialization/PixelBufferSerialization.h"

#include "TextureContent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quern::test {
namespace {

using graphics::testing::DDSFileSpec;
using graphics::testing::dxt1ChainBytes;
using graphics::testing::dxt1Spec;
using graphics::testing::makeDDS;
using graphics::testing::rgba32Spec;
using assetbuild::RGBAImage;

// Build entries hold their sources as strings; the range constructor keeps zero bytes that a C
// string would cut at.
std::string text(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Owns its pixels, so a test can compare them after the loader and its cache are gone.
struct LoadedTexture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels;
};

// Turns a cache key into a plain copy of the texture. A key that gives handle 0 records a test
// failure and returns an empty result, so the caller's comparison fails too instead of a null
// texture being dereferenced.
LoadedTexture loadedTexture(u64 key, assets::ResourceCache& cache)
{
    const u32 handle = cache.acquire(key);
    EXPECT_NE(handle, 0u);
    if (handle == 0)
        return {};
    u64 typeId = 0;
    auto* texture = static_cast<graphics::Texture*>(cache.entry(handle, typeId));
    cache.release(handle);
    const graphics::PixelBuffer& image = *texture->pixelBuffer();
    LoadedTexture loaded;
    loaded.width = image.format().width;
    loaded.height = image.format().height;
    const u8* pixels = image.lockPixels();
    // dataSize spans every mip level, not just the top one: a 3 x 2 RGBA image gives 24 bytes plus
    // 4 for its 1 x 1 level, 28 in all. The copy has to happen between the lock and the unlock.
    loaded.pixels.assign(pixels, pixels + image.format().dataSize);
    image.unlockPixels();
    return loaded;
}

// The texture handler over the depot of `content`, as the game registers it.
class TextureLoading {
public:
    // The registry instance is global, so only one of these may be alive at a time. The handler is
    // registered before the instance is published, and the display is set to null because these
    // tests load pixels without one.
    TextureLoading(const DepotContent& content, const char* kind) : m_depot(content.openDepot(kind))
    {
        graphics::Display::set(nullptr);
        m_registry.create<graphics::PixelBufferHandler>();
        assets::AssetHandlerRegistry::setInstance(&m_registry);
    }
    ~TextureLoading()
    {
        // The cache is emptied first, while the handler registry is still installed and the depot
        // still open; after that the globals are reset so that no later test sees a pointer to the
        // dead registry.
        m_cache.clear();
        assets::AssetHandlerRegistry::setInstance(nullptr);
        graphics::Display::set(nullptr);
    }
    LoadedTexture load(const std::string& name)
    {
        // loadAsset returns the key under which the cache holds the texture, and loadedTexture
        // then looks it up in that same cache.
        return loadedTexture(assets::loadAsset(assetId(name), assets::ResourceType::Texture, *m_depot, m_cache), m_cache);
    }

private:
    // Members are destroyed in reverse order, so the depot outlives both the registry and the
    // cache.
    std::unique_ptr<assets::Depot> m_depot;
    assets::AssetHandlerRegistry m_registry;
    assets::DefaultResourceCache m_cache;
};

TEST(TextureContent, DDSTexturesLoadFromEitherDepotKind)
{
    const auto brick = makeDDS(rgba32Spec(4, 4), 64);
    // A full 16 x 16 DXT1 chain has five levels of 8-byte blocks: 128 + 32 + 8 + 8 + 8 = 184
    // bytes. The last three levels each take a whole block although two are smaller than 4 x 4.
    const auto stone = makeDDS(dxt1Spec(16, 16, 5), dxt1ChainBytes(16, 16, 5));
    for (const char* kind : { "blob", "files" }) {
        SCOPED_TRACE(kind);
        DepotContent content;
        // Each entry is name, source bytes, options and type. The second one also covers a
        // capitalised type name and a blob option, which has to be accepted for the "files" depot
        // as well.
        content.build(
            { { "brick.dds", text(brick), "", "texture" }, { "stone.dds", text(stone), "blob=rock", "Texture" } },
            kind);
        TextureLoading loading(content, kind);
        // A DDS file starts with a 4-byte magic and a 124-byte header, so the pixels begin at byte
        // 128 and must come back unchanged.
        EXPECT_EQ(loading.load("brick.dds").pixels, std::vector<u8>(brick.begin() + 128, brick.end()));
        EXPECT_EQ(loading.load("stone.dds").pixels, std::vector<u8>(stone.begin() + 128, stone.end()));
    }
}

TEST(TextureContent, TexturesTheEngineWouldRefuseStopTheBuild)
{
    // The file has its full 64 bytes of pixels, so it fails on its format and not on its size.
    DDSFileSpec rgba8Dx10;
    rgba8Dx10.dx10 = true;
    rgba8Dx10.dxgiFormat = 28;
    auto shortOfLevels = makeDDS(dxt1Spec(16, 16, 5), dxt1ChainBytes(16, 16, 5));
    // One byte less than the layout needs is the closest a file can come to being complete, which
    // pins the size check to the exact boundary.
    shortOfLevels.pop_back();
    // The cases fail at successive stages: 14 bytes cannot hold a header, 200 bytes of 'x' are
    // long enough but hold no valid one, and the last two have a readable header but too little
    // data or a refused format.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        { "not a DDS file", "a PNG, perhaps", "file shorter than its header" },
        { "a bad header", std::string(200, 'x'), "not a DDS header" },
        { "one byte short of its levels", text(shortOfLevels), "file shorter than its layout" },
        { "an unsupported format", text(makeDDS(rgba8Dx10, 64)), "DDS format not supported!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DepotContent content;
        const std::string error = content.tryBuild(
            { { "ok.dds", text(makeDDS(rgba32Spec(1, 1), 4)), "", "texture" }, { "bad.dds", c.bytes, "", "texture" } });
        EXPECT_EQ(error, std::string("line 2: texture bad.dds is not a readable DDS file: ") + c.reason);
    }
}

TEST(TextureContent, PlainPPMImagesLoadAsOpaqueRGBAPixels)
{
    // Comments after the magic, inside the header and after the last sample;
    // samples spread over lines in any grouping; maximum value 10, so scaled
    // samples round to the nearest of 0..255.
    const std::string ppm = "P3 # a plain PPM\r\n"
                            "3 # width\n"
                            "2\n"
                            "10\n"
                            "10 0 0   0 10 0   0 0 10\n"
                            "0 0 0 7\n"
                            "7 7 10\t1 2 # the last pixel\n"
                            "# trailing comment";
    for (const char* kind : { "blob", "files" }) {
        SCOPED_TRACE(kind);
        DepotContent content;
        // A fatal assertion inside build would only leave build itself; the wrapper ends this test
        // too, before it opens a depot that was not written.
        ASSERT_NO_FATAL_FAILURE(content.build({ { "tile.ppm", ppm, "", "texture" } }, kind));
        TextureLoading loading(content, kind);
        const LoadedTexture tile = loading.load("tile.ppm");
        EXPECT_EQ(tile.width, 3u);
        EXPECT_EQ(tile.height, 2u);
        // Samples scale by 255 / 10 with halves rounded up: 7 gives 178.5, so 179, and 1 gives
        // 25.5, so 26. The small level averages the scaled pixels: red is (255 + 0 + 0 + 179) / 4
        // = 108.5, so 109, and blue is 179 / 4 = 44.75, so 45.
        const std::vector<u8> expected = {
            255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, // top row
            0, 0, 0, 255, 179, 179, 179, 255, 255, 26, 51, 255,
            109, 109, 45, 255, // the 1 x 1 level: the mean of the first two columns
        };
        EXPECT_EQ(tile.pixels, expected);
    }
}

TEST(TextureContent, TheWrittenDDSFileCarriesEveryLevelAsTheRoundedMeanOfThePixelsAbove)
{
    // Each level halves the one above (an odd side drops its last row or
    // column, a side of 1 stays 1) down to 1 x 1.
    const struct {
        // In the 2 x 2 case each channel is averaged on its own, alpha included: (0 + 255 + 1 +
        // 10) / 4 = 66.5 gives 67, and alpha (0 + 255 + 4 + 40) / 4 = 74.75 gives 75. In the 3 x 2
        // case the column of 200s is dropped, leaving (10 + 20 + 30 + 40) / 4 = 25.
        u32 width, height;
        std::vector<u8> pixels;
        // The 1 x 4 case shows that a level is built from the rounded level above: 4 and 101
        // average to 52.5, so 53, while the mean of the four original pixels, 52.25, would give
        // 52.
        std::vector<u8> levels; // the levels below the image, one after another
    } cases[] = {
        { 1, 1, { 9, 8, 7, 6 }, {} },
        { 2, 1, { 1, 2, 3, 255, 4, 5, 6, 255 }, { 3, 4, 5, 255 } },
        { 2, 2, { 0, 0, 0, 0, 255, 255, 255, 255, 1, 2, 3, 4, 10, 20, 30, 40 }, { 67, 69, 72, 75 } },
        { 1, 4, { 0, 0, 0, 0, 8, 8, 8, 8, 100, 100, 100, 100, 101, 101, 101, 101 },
            { 4, 4, 4, 4, 101, 101, 101, 101, 53, 53, 53, 53 } },
        { 3, 2, { 10, 0, 0, 255, 20, 0, 0, 255, 200, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255, 200, 0, 0, 255 },
            { 25, 0, 0, 255 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        RGBAImage image;
        image.width = c.width;
        image.height = c.height;
        image.pixels = c.pixels;
        const std::vector<u8> file = assetbuild::writeRGBA32DDS(image);
        std::string reason;
        // The writer's output has to pass the check that the engine's own DDS import provides.
        EXPECT_TRUE(graphics::checkDDSFile(file.data(), file.size(), reason)) << reason;
        // Fatal, because the slices below assume exactly this many bytes after the header.
        ASSERT_EQ(file.size(), graphics::kDDSFileHeaderBytes + c.pixels.size() + c.levels.size());
        u8 header[graphics::kDDSFileHeaderBytes];
        std::copy(file.begin(), file.begin() + graphics::kDDSFileHeaderBytes, header);
        const graphics::DDSHeader parsed = graphics::parseDDSHeader(header);
        EXPECT_EQ(parsed.width, c.width);
        EXPECT_EQ(parsed.height, c.height);
        // The header counts the image itself as a level, computeFullMipCount only those below it:
        // 3 x 2 has one level below, so the header says 2.
        EXPECT_EQ(parsed.mipMapCount, graphics::PixelBufferFormat::computeFullMipCount(c.width, c.height, 1) + 1);
        EXPECT_EQ(parsed.pixelFormat.rgbBitCount, 32u);
        EXPECT_EQ(graphics::convertPixelFormat(parsed).elementSize, 4u);
        const auto top = file.begin() + graphics::kDDSFileHeaderBytes;
        EXPECT_EQ(std::vector<u8>(top, top + static_cast<std::ptrdiff_t>(c.pixels.size())), c.pixels);
        EXPECT_EQ(std::vector<u8>(top + static_cast<std::ptrdiff_t>(c.pixels.size()), file.end()), c.levels);
    }
}

TEST(TextureContent, BadPPMSourcesStopTheBuildNamingTheirLine)
{
    const struct {
        const char* ppm;
        const char* message;
    } cases[] = {
        { "P6 1 1 255 abc", "ppm line 1: \"P6\" is not the magic of a plain-text PPM (P3)" },
        { "P3x 1 1 255 0 0 0", "ppm line 1: \"P3x\" is not the magic of a plain-text PPM (P3)" },
        { "P3\n# no size", "ppm line 2: the file ends before the width" },
        { "P3\n2", "ppm line 2: the file ends before the height" },
        { "P3\n2 2\n\n", "ppm line 4: the file ends before the maximum value" },
        { "P3\n0 1 255", "ppm line 2: the width 0 is not between 1 and 16384" },
        { "P3\n1\n16385 255", "ppm line 3: the height 16385 is not between 1 and 16384" },
        { "P3 1 1\n0", "ppm line 2: the maximum value 0 is not between 1 and 255" },
        { "P3 1 1\n65535\n0 0 0", "ppm line 2: the maximum value 65535 is not between 1 and 255" },
        { "P3 1 1 255\n0 -1 0", "ppm line 2: \"-1\" is not a decimal number" },
        { "P3 1 1 255\n0 0x10 0", "ppm line 2: \"0x10\" is not a decimal number" },
        { "P3 1 1 255\n0 1#2 0", "ppm line 2: the file ends after 2 of 3 samples" },
        { "P3 1 1 255 0 0 99999999999", "ppm line 1: \"99999999999\" is too large" },
        { "P3 1 1 9\n0\n10 0", "ppm line 3: sample 10 is above the maximum value 9" },
        { "P3 2 1 255\n0 0 0\n1 1", "ppm line 3: the file ends after 5 of 6 samples" },
        { "P3 1 1 255\n0 0 0\n\n7 # one too many", "ppm line 4: \"7\" is more than the 3 samples of 1 x 1 pixels" },
        { "P3 16384 16384 255 1 2 3", "ppm line 1: the file ends after 3 of 805306368 samples" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppm);
        DepotContent content;
        const std::string error = content.tryBuild(
            { { "ok.ppm", "P3 1 1 1 1 1 1", "", "texture" }, { "bad.ppm", c.ppm, "", "texture" } });
        EXPECT_EQ(error, std::string("line 2: texture bad.ppm: ") + c.message);
    }
}

// The declared type decides, not the file extension: a .dds name with type "data" is stored as it
// is, all 12 bytes of "not an image".
TEST(TextureContent, OtherTypesAreNotChecked)
{
    DepotContent content;
    content.build({ { "notes.dds", "not an image", "", "data" } });
    assets::BlobDepot depot;
    depot.openIndex(content.out().c_str());
    const u32 handle = depot.open(assetId("notes.dds"));
    EXPECT_EQ(depot.size(handle), 12u);
    depot.close(handle);
}

} // namespace
} // namespace quern::test
