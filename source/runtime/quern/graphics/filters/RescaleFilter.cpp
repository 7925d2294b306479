/*
 * Resizes an image by nearest-pixel sampling, to a given size or to the nearest powers of two.
 * Both apply overloads ask prepare for the working pixel format and the result layout, and skip
 * the sampling when width and height would not change. Otherwise rescaleInto brings the source
 * into the working format and process copies the pixels. Resizing in place goes through a scratch
 * buffer, because the source must stay intact while it is read.
 */
#include "quern/graphics/filters/RescaleFilter.h"

#include "quern/graphics/NullPixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quern::graphics::filters {
namespace {

// Rounded to the nearest integer (ties to even), kept inside the source.
u64 nearestIndex(f32 position, u32 limit)
{
    const f32 rounded = std::nearbyint(position);
    // Written as a negated test so that NaN also yields 0 and never reaches the integer cast.
    if (!(rounded > 0.0f))
        return 0;
    // limit must not be 0, or the subtraction wraps; process returns early for empty images.
    // Doubling a width of 2 samples at 0, 0.5, 1 and 1.5, which round to 0, 0, 1 and 2, and the
    // last is held at 1.
    return std::min(static_cast<u64>(rounded), static_cast<u64>(limit) - 1);
}

// Rescales `source` into `destination` with the layout prepare chose.
void rescaleInto(RescaleFilter& filter, const PixelBuffer& source, PixelBuffer& destination,
                 const PixelFormat& pixelFormat, const PixelBufferFormat& result)
{
    // Declared here because input may refer to the converted image, which must live until
    // writeImage is done.
    Ref converted;
    const PixelBuffer& input = pixelsInFormat(source, pixelFormat, converted);
    const PixelBufferFormat& inputLayout = input.format();
    writeImage(input, destination, result, [&](const u8* in, u8* out, const PixelBufferFormat& outLayout) {
        filter.process(in, inputLayout, out, outLayout);
    });
}

} // namespace

void RescaleFilter::apply(const PixelBuffer& source, PixelBuffer& destination)
{
    if (&source == &destination) {
        apply(destination);
        return;
    }
    PixelFormat pixelFormat = source.pixelFormat();
    PixelBufferFormat result;
    if (!prepare(source.format(), pixelFormat, result)) {
        // The source is copied as it is; the pixel format prepare may have substituted is not
        // applied.
        destination.copyFrom(source, destination.createFlags());
        return;
    }
    rescaleInto(*this, source, destination, pixelFormat, result);
}

void RescaleFilter::apply(PixelBuffer& buffer)
{
    PixelFormat pixelFormat = buffer.pixelFormat();
    PixelBufferFormat result;
    if (!prepare(buffer.format(), pixelFormat, result))
        return;
    NullPixelBuffer* scaled = new NullPixelBuffer(NullPixelBuffer::kScratch);
    // Keeps the scratch image alive until it has been copied back.
    Ref holder(scaled);
    rescaleInto(*this, buffer, *scaled, pixelFormat, result);
    buffer.copyFrom(*scaled, buffer.createFlags());
}

bool RescaleFilter::prepare(const PixelBufferFormat& source, PixelFormat& pixelFormat, PixelBufferFormat& result)
{
    // Compressed blocks have no separately addressable pixels for process to copy.
    if (pixelFormat.hasCompressedChannel())
        pixelFormat = PixelFormat::A8B8G8R8;
    if (toPowerOfTwo)
        result = PixelBufferFormat::copyWithPixelFormat(source.toNearestPowerOfTwo(), pixelFormat);
    else
        result = PixelBufferFormat::create2D(targetWidth, targetHeight, pixelFormat, 0, 0, source.origin);
    return result.width != source.width || result.height != source.height;
}

void RescaleFilter::process(const void* source, const PixelBufferFormat& sourceFormat, void* destination,
                            const PixelBufferFormat& destinationFormat)
{
    // Guards the step divisions below and the limit - 1 in nearestIndex.
    if (sourceFormat.width == 0 || sourceFormat.height == 0 || destinationFormat.width == 0 ||
        destinationFormat.height == 0)
        return;
    // Both sides have the same format; should they not, neither side is overrun.
    const u64 sourceBytes = static_cast<u64>(sourceFormat.pixelFormat.bytesPerPixel);
    const u64 pixelBytes = static_cast<u64>(destinationFormat.pixelFormat.bytesPerPixel);
    const u64 copyBytes = std::min(sourceBytes, pixelBytes);
    // Source pixels per destination pixel: 100 to 64 gives 1.5625, so columns 0, 1 and 2 read
    // source columns 0, 2 and 3.
    const f32 stepX = static_cast<f32>(sourceFormat.width) / static_cast<f32>(destinationFormat.width);
    const f32 stepY = static_cast<f32>(sourceFormat.height) / static_cast<f32>(destinationFormat.height);
    const u8* in = static_cast<const u8*>(source);
    u8* out = static_cast<u8*>(destination);
    f32 y = 0.0f;
    for (u32 row = 0; row < destinationFormat.height; ++row, y += stepY) {
        const u8* sourceRow = in + nearestIndex(y, sourceFormat.height) * sourceFormat.rowPitch;
        f32 x = 0.0f;
        for (u32 column = 0; column < destinationFormat.width; ++column, x += stepX) {
            std::memcpy(out, sourceRow + nearestIndex(x, sourceFormat.width) * sourceBytes, copyBytes);
            // out only moves forward, so destination rows are written back to back, while source
            // rows are found by their pitch.
            out += pixelBytes;
        }
    }
}

} // namespace quern::graphics::filters
