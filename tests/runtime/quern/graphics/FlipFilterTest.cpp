/*
 * Checks the flip filter by calling filterImpl directly on byte vectors, with no pixel buffer or
 * display in between. Uncompressed results are compared with rows reordered by a simple helper or
 * with bytes written out by hand. Block-compressed images are decoded into one number per pixel
 * before and after the flip, and those numbers are compared level by level, because a flip also
 * rearranges bits inside the blocks. The remaining tests cover the exactness predicate, the
 * acceptance of formats and the fatal messages.
 */
#include "quern/graphics/filters/FlipFilter.h"

#include "quern/graphics/iterators/MipmapIterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using quern::i32;
using quern::u32;
using quern::u64;
using quern::u8;
using quern::graphics::MipmapIterator;
using quern::graphics::PixelBufferFormat;
using quern::graphics::PixelFormat;
using quern::graphics::filters::FlipFilter;
using Bytes = std::vector<u8>;
using Type = PixelBufferFormat::Type;

// A colour gradient: red across, green down, blue constant (B8G8R8 is stored R, G, B).
Bytes gradient(u32 width, u32 height)
{
    // The factor 60 fits a byte up to index 4 (240); index 5 would wrap to 44.
    Bytes pixels;
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {static_cast<u8>(x * 60), static_cast<u8>(y * 60), 200});
    return pixels;
}

// Numbered bytes, different in every position.
Bytes numbered(u64 size)
{
    // Because 7 is odd, the values run through all 256 bytes before they repeat; larger images see
    // the sequence again.
    Bytes bytes(size);
    for (u64 i = 0; i < size; ++i)
        bytes[i] = static_cast<u8>(i * 7 + 3);
    return bytes;
}

// Expects rowBytes to be non-zero and to divide the image size, as a partial last row would be
// dropped. With 36 bytes and rowBytes 12 it copies bytes 24 to 35, then 12 to 23, then 0 to 11.
Bytes flipRows(const Bytes& image, u64 rowBytes)
{
    Bytes flipped;
    const u64 rows = image.size() / rowBytes;
    // Testing before decrementing lets the unsigned counter reach row 0 and stop without wrapping.
    for (u64 r = rows; r-- > 0;)
        flipped.insert(flipped.end(), image.begin() + r * rowBytes, image.begin() + (r + 1) * rowBytes);
    return flipped;
}

Bytes filtered(FlipFilter filter, const PixelBufferFormat& layout, const Bytes& source)
{
    // Prefilled with 0xEE so that bytes the filter fails to write show up in the comparison.
    Bytes destination(source.size(), 0xEE);
    filter.filterImpl(source.data(), destination.data(), layout);
    return destination;
}

TEST(FlipFilter, VerticalFlipExchangesRows)
{
    const PixelBufferFormat layout = PixelBufferFormat::create2D(4, 3, PixelFormat::B8G8R8);
    const Bytes image = gradient(4, 3);
    // A row is 4 pixels of 3 bytes, hence 12.
    EXPECT_EQ(filtered(FlipFilter(), layout, image), flipRows(image, 12));
}

TEST(FlipFilter, HorizontalFlipMirrorsEveryRow)
{
    const PixelBufferFormat layout = PixelBufferFormat::create2D(3, 2, PixelFormat::B8G8R8);
    const Bytes image = gradient(3, 2);
    // Red runs 120, 60, 0 instead of 0, 60, 120, while the three bytes inside a pixel keep their
    // order.
    const Bytes expected = {120, 0, 200, 60, 0, 200, 0, 0, 200, 120, 60, 200, 60, 60, 200, 0, 60, 200};
    EXPECT_EQ(filtered(FlipFilter(FlipFilter::kHorizontal), layout, image), expected);
}

TEST(FlipFilter, OneRowImagesAreOnlyCopied)
{
    const PixelBufferFormat layout = PixelBufferFormat::create2D(4, 1, PixelFormat::B8G8R8);
    const Bytes image = gradient(4, 1);
    EXPECT_EQ(filtered(FlipFilter(), layout, image), image);
    // A horizontal flip also leaves a one-row image alone: red stays 0, 60, 120, 180.
    EXPECT_EQ(filtered(FlipFilter(FlipFilter::kHorizontal), layout, image), image);
}

TEST(FlipFilter, FlipsInPlace)
{
    const PixelBufferFormat layout = PixelBufferFormat::create2D(4, 3, PixelFormat::B8G8R8);
    Bytes image = gradient(4, 3);
    // Worked out before the call, which overwrites image.
    const Bytes expected = flipRows(image, 12);
    FlipFilter().filterImpl(image.data(), image.data(), layout);
    EXPECT_EQ(image, expected);
}

TEST(FlipFilter, EveryMipLevelAndCubeFaceIsFlippedOnItsOwn)
{
    // An 8x4 chain: levels 8x4 (32 bytes), 4x2 (8), 2x1 (2), 1x1 (1).
    const PixelBufferFormat chain = PixelBufferFormat::create2D(8, 4, PixelFormat::L8, 0, -1);
    const Bytes image = numbered(chain.dataSize);
    Bytes expected = flipRows(Bytes(image.begin(), image.begin() + 32), 8);
    const Bytes level1 = flipRows(Bytes(image.begin() + 32, image.begin() + 40), 4);
    expected.insert(expected.end(), level1.begin(), level1.end());
    // The last 3 bytes are the 2x1 and 1x1 levels. With one row each, they are expected unchanged.
    expected.insert(expected.end(), image.begin() + 40, image.end());
    EXPECT_EQ(filtered(FlipFilter(), chain, image), expected);

    const PixelBufferFormat cube = PixelBufferFormat::create(Type::CubeMap, 2, 2, 1, PixelFormat::L8, 0, 0, 0, 0, 1);
    const Bytes faces = numbered(cube.dataSize);
    Bytes flippedFaces;
    // A face is 2x2 single bytes, so 4 bytes. Faces keep their order; reversing the whole buffer
    // as one image would swap them as well.
    for (u64 face = 0; face < 6; ++face) {
        const Bytes flipped = flipRows(Bytes(faces.begin() + face * 4, faces.begin() + face * 4 + 4), 2);
        flippedFaces.insert(flippedFaces.end(), flipped.begin(), flipped.end());
    }
    EXPECT_EQ(filtered(FlipFilter(), cube, faces), flippedFaces);
}

TEST(FlipFilter, EveryVolumeSliceIsFlipped)
{
    const PixelBufferFormat volume = PixelBufferFormat::create3D(2, 2, 2, PixelFormat::L8);
    const Bytes slices = {1, 2, 3, 4, 5, 6, 7, 8};
    // Rows change places within a slice, and the slices stay in order.
    EXPECT_EQ(filtered(FlipFilter(), volume, slices), (Bytes{3, 4, 1, 2, 7, 8, 5, 6}));
}

// What each pixel of a block-compressed level holds, decoded independently of
// the filter: the block's endpoints and the pixel's own indices.
enum class Blocks { DXT1, DXT3, DXT5 };

// The numbers are identities to compare, not colours. A pixel takes 34 bits for DXT1, 38 for DXT3
// and 53 for DXT5, so all fit in 64. Endpoints are included, so a pixel whose indices moved
// without its block's endpoints is noticed.
std::vector<u64> decodePixels(const u8* level, u32 width, u32 height, Blocks kind)
{
    const u64 blockBytes = kind == Blocks::DXT1 ? 8 : 16;
    // Rounds up, as a partly covered block is still stored whole: 37 pixels need 10 blocks.
    const u64 blocksPerRow = (width + 3) / 4;
    std::vector<u64> pixels;
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // In an image 8 pixels wide, pixel x 5, y 6 lies in block 1 * 2 + 1 = 3.
            const u8* block = level + ((y / 4) * blocksPerRow + x / 4) * blockBytes;
            const u32 row = y % 4, column = x % 4;
            // DXT3 and DXT5 put 8 bytes of alpha ahead of the colour part.
            const u8* colour = kind == Blocks::DXT1 ? block : block + 8;
            // The last byte is widened before the shift, since shifting it by 24 as an int could
            // reach the sign bit.
            u64 value = colour[0] | colour[1] << 8 | colour[2] << 16 | static_cast<u64>(colour[3]) << 24;
            // Each pixel row has one index byte, with column 0 in the lowest two bits.
            value = value << 2 | ((colour[4 + row] >> (2 * column)) & 3);
            if (kind == Blocks::DXT3) {
                // DXT3 alpha is a little-endian 16-bit word per row, 4 bits per pixel.
                const u32 word = block[2 * row] | block[2 * row + 1] << 8;
                value = value << 4 | ((word >> (4 * column)) & 15);
            } else if (kind == Blocks::DXT5) {
                // DXT5 alpha indices form one 48-bit field, 3 bits per pixel and 12 per row, so
                // rows do not start on byte boundaries. Row 2, column 1 begins at bit 27.
                u64 field = 0;
                for (u32 i = 0; i < 6; ++i)
                    field |= static_cast<u64>(block[2 + i]) << (8 * i);
                value = value << 16 | block[0] << 8 | block[1];
                value = value << 3 | ((field >> (12 * row + 3 * column)) & 7);
            }
            pixels.push_back(value);
        }
    }
    return pixels;
}

// The counterpart of flipRows for decoded pixels; width must not be zero.
std::vector<u64> flipPixelRows(const std::vector<u64>& pixels, u32 width)
{
    std::vector<u64> flipped;
    for (u64 r = pixels.size() / width; r-- > 0;)
        flipped.insert(flipped.end(), pixels.begin() + r * width, pixels.begin() + (r + 1) * width);
    return flipped;
}

struct BlockCase {
    const char* name;
    const PixelFormat* format;
    // Selects the decoder, which is not the same as the format: DXT1A is read as DXT1.
    Blocks kind;
    u32 width, height;
    // 0 means the base level alone and -1 a full chain.
    i32 mips;
    Type type;
};

TEST(FlipFilter, BlockImagesFlipPixelRowsInsideAndAcrossBlocks)
{
    const BlockCase cases[] = {
        {"DXT1 8x2", &PixelFormat::DXT1, Blocks::DXT1, 8, 2, 0, Type::Image2D},
        {"DXT1 8x4", &PixelFormat::DXT1, Blocks::DXT1, 8, 4, 0, Type::Image2D},
        {"DXT1A 8x16", &PixelFormat::DXT1A, Blocks::DXT1, 8, 16, 0, Type::Image2D},
        {"DXT3 4x8", &PixelFormat::DXT3, Blocks::DXT3, 4, 8, 0, Type::Image2D},
        {"DXT3 chain", &PixelFormat::DXT3, Blocks::DXT3, 16, 32, -1, Type::Image2D},
        {"DXT5 256 chain", &PixelFormat::DXT5, Blocks::DXT5, 256, 256, -1, Type::Image2D},
        {"DXT1 cube chain", &PixelFormat::DXT1, Blocks::DXT1, 16, 16, -1, Type::CubeMap},
        {"DXT5 cube chain", &PixelFormat::DXT5, Blocks::DXT5, 8, 8, -1, Type::CubeMap},
        // Sizes that are not powers of two: three block rows (the middle one
        // stays in place), three pixel rows in one block, uneven widths.
        {"DXT1 36x12", &PixelFormat::DXT1, Blocks::DXT1, 36, 12, 0, Type::Image2D},
        {"DXT3 20x3", &PixelFormat::DXT3, Blocks::DXT3, 20, 3, 0, Type::Image2D},
        {"DXT5 37x3", &PixelFormat::DXT5, Blocks::DXT5, 37, 3, 0, Type::Image2D},
        {"DXT5 36x16 chain", &PixelFormat::DXT5, Blocks::DXT5, 36, 16, -1, Type::Image2D},
        {"DXT1A 9x20 one level", &PixelFormat::DXT1A, Blocks::DXT1, 9, 20, 0, Type::Image2D},
        {"DXT3 cube 12x12", &PixelFormat::DXT3, Blocks::DXT3, 12, 12, 0, Type::CubeMap},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelBufferFormat layout =
            PixelBufferFormat::create(c.type, c.width, c.height, 1, *c.format, 0, 0, c.mips, 0, 1);
        // Arbitrary bytes will do as blocks, because the decoder gives a meaning to every bit
        // pattern.
        Bytes image = numbered(layout.dataSize);
        const Bytes result = filtered(FlipFilter(), layout, image);
        const u32 faces = c.type == Type::CubeMap ? 6 : 1;
        u32 levels = 0;
        for (u32 face = 0; face < faces; ++face) {
            // Faces are equally large and each carries its own mip chain, so the walk restarts at
            // every face.
            const u64 faceOffset = face * (layout.dataSize / faces);
            for (MipmapIterator it(image.data() + faceOffset, layout); it.current != it.end; it.next(), ++levels) {
                // Source and result share one layout, so an offset found in the source also
                // locates the level in the result.
                const u64 offset = static_cast<u64>(it.current - image.data());
                const u32 w = it.level.width, h = it.level.height;
                const std::vector<u64> before = decodePixels(image.data() + offset, w, h, c.kind);
                const std::vector<u64> after = decodePixels(result.data() + offset, w, h, c.kind);
                // A one-row level (the 1x1 at the end of a chain) is left as it is.
                EXPECT_EQ(after, h > 1 ? flipPixelRows(before, w) : before) << "level " << it.levelIndex;
            }
        }
        // Makes sure the walk really visited everything. mipCount leaves out the base level: an
        // 8x8 cube has levels 8, 4, 2 and 1, so 6 * 4 = 24.
        EXPECT_EQ(levels, faces * (layout.mipCount + 1));
    }
}

TEST(FlipFilter, BlockFlipIsExactForWholeBlockRowsAndShortLevels)
{
    // A level is exact when its height is a multiple of 4 or it fits inside one block row. Height
    // 20 alone passes, but with one mip the 10-row level fails; 6 rows fail, while 3 or 2 pass.
    // Width does not matter in these cases, except that an empty image is not exact.
    const struct {
        u32 width, height;
        i32 mips;
        bool exact;
    } cases[] = {
        {64, 64, -1, true}, {37, 12, 0, true}, {36, 16, -1, true}, {5, 3, 0, true},  {8, 2, 0, true},
        {37, 21, 0, false}, {36, 20, 1, false}, {36, 20, 0, true}, {16, 6, 0, false}, {0, 8, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mips " << c.mips);
        EXPECT_EQ(FlipFilter::blockFlipIsExact(PixelBufferFormat::create2D(c.width, c.height, PixelFormat::DXT1, 0, c.mips)),
                  c.exact);
    }
}

TEST(FlipFilter, AcceptsEveryFormatUnchanged)
{
    // Being accepted here does not mean the data can be flipped: BC7 passes this step and is fatal
    // in filterImpl.
    for (const PixelFormat* f : {&PixelFormat::BC7, &PixelFormat::DXT1A, &PixelFormat::L8}) {
        PixelFormat format = *f;
        EXPECT_TRUE(FlipFilter().setupPixelFormat(format));
        EXPECT_EQ(format, *f);
    }
}

TEST(FlipFilterDeathTest, UnflippableBlockImagesAreFatal)
{
    // More than the largest layout below needs: 64x64 at 16 bytes per block is 4096 bytes.
    const Bytes data(64 * 1024);
    auto flip = [&](i32 direction, const PixelBufferFormat& layout) {
        Bytes out(data.size());
        FlipFilter(direction).filterImpl(data.data(), out.data(), layout);
    };
    // Rows would move across blocks: 21 rows, or a level of 10 below 20.
    EXPECT_DEATH(flip(FlipFilter::kVertical, PixelBufferFormat::create2D(37, 21, PixelFormat::DXT1)),
                 "Cannot flip compressed image with a non power-of-2 size!");
    EXPECT_DEATH(flip(FlipFilter::kVertical, PixelBufferFormat::create2D(36, 20, PixelFormat::DXT5, 0, 1)),
                 "Cannot flip compressed image with a non power-of-2 size!");
    // The size would be fine for a vertical flip, so the direction alone causes the failure.
    EXPECT_DEATH(flip(FlipFilter::kHorizontal, PixelBufferFormat::create2D(64, 64, PixelFormat::DXT5)),
                 "Cannot flip compressed image horizontally!");
    // 64x64 rules out the size as the cause; the format itself is refused.
    EXPECT_DEATH(flip(FlipFilter::kVertical, PixelBufferFormat::create2D(64, 64, PixelFormat::BC7)),
                 "Cannot flip image with pixel format BC78");
    EXPECT_DEATH(flip(FlipFilter::kVertical, PixelBufferFormat::create2D(64, 64, PixelFormat::DXT2)),
                 "Cannot flip image with pixel format DXT2");
}

} // namespace
