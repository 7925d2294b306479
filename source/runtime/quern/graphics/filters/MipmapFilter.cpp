/*
 * Fills in the smaller mip levels of an image in place. buildMipLevels walks the levels of each
 * face from largest to smallest and remembers the previous one; halve makes a level from it by
 * converting four pixels to 8-bit channels, averaging them and converting back. The order matters,
 * since each finished level is the source of the next.
 */
#include "quern/graphics/filters/MipmapFilter.h"

#include "quern/graphics/PixelConverter.h"
#include "quern/graphics/PixelFormatError.h"
#include "quern/graphics/iterators/MipmapIterator.h"

#include <algorithm>
#include <memory>

namespace quern::graphics::filters {
namespace {

// halve addresses single pixels by bytesPerPixel, so a format without whole-byte pixels cannot be
// averaged; buildMipLevels returns without writing for formats refused here.
bool canFilter(const PixelFormat& format)
{
    return format.bytesPerPixel > 0 && !format.hasCompressedChannel() && !format.hasChannel(ChannelContent::P)
        && !format.hasChannel(ChannelContent::D);
}

// Adding 2 rounds to nearest: 0, 0, 1, 1 gives 4 / 4 = 1 instead of 0. The largest case, 1022 / 4,
// is still 255.
u8 average(u32 a, u32 b, u32 c, u32 d) { return static_cast<u8>((a + b + c + d + 2) / 4); }

// One level from the level above it (rows `rowPitch` apart in each). The
// converters are made once per level, not once per pixel.
void halve(const u8* above, const PixelBufferFormat& aboveLevel, u8* below, const PixelBufferFormat& belowLevel)
{
    const PixelFormat& format = aboveLevel.pixelFormat;
    const std::unique_ptr<PixelConverter> toPixel = createPixelConverter(format, PixelFormat::A8B8G8R8);
    const std::unique_ptr<PixelConverter> fromPixel = createPixelConverter(PixelFormat::A8B8G8R8, format);
    if (!toPixel || !fromPixel)
        QUERN_RAISE_UNSUPPORTED_PIXEL_FORMAT(format);
    const u64 pixelBytes = static_cast<u64>(format.bytesPerPixel);
    for (u32 y = 0; y < belowLevel.height; ++y) {
        for (u32 x = 0; x < belowLevel.width; ++x) {
            Pixel corners[4];
            for (u32 i = 0; i < 4; ++i) {
                // Bit 0 of i picks the column and bit 1 the row. The clamp serves levels one pixel
                // wide or high: above a 4 x 1 level, row 0 is read twice.
                const u32 sx = std::min(x * 2 + (i & 1), aboveLevel.width - 1);
                const u32 sy = std::min(y * 2 + (i >> 1), aboveLevel.height - 1);
                toPixel->convert(above + sy * aboveLevel.rowPitch + sx * pixelBytes, &corners[i], nullptr);
            }
            const Pixel mean { average(corners[0].r, corners[1].r, corners[2].r, corners[3].r),
                average(corners[0].g, corners[1].g, corners[2].g, corners[3].g),
                average(corners[0].b, corners[1].b, corners[2].b, corners[3].b),
                average(corners[0].a, corners[1].a, corners[2].a, corners[3].a) };
            fromPixel->convert(&mean, below + y * belowLevel.rowPitch + x * pixelBytes, nullptr);
        }
    }
}

} // namespace

void buildMipLevels(u8* pixels, const PixelBufferFormat& layout, u32 firstLevel)
{
    if (!pixels || layout.mipCount == 0 || !canFilter(layout.pixelFormat))
        return;
    const u32 faces = layout.type == PixelBufferFormat::Type::CubeMap ? 6 : 1;
    for (u32 face = 0; face < faces; ++face) {
        MipmapIterator it(pixels + face * (layout.dataSize / faces), layout);
        u8* above = it.current;
        PixelBufferFormat aboveLevel = it.level;
        for (it.next(); it.current != it.end; it.next()) {
            // Levels before firstLevel are only stepped over, becoming the source for the next.
            // The largest level is never written, as the walk starts after it.
            if (it.levelIndex >= firstLevel)
                halve(above, aboveLevel, it.current, it.level);
            above = it.current;
            aboveLevel = it.level;
        }
    }
}

} // namespace quern::graphics::filters
