/*
 * Keeps an image's pixels only in the base class's memory block, accepts each requested layout
 * unchanged, and converts formats through detached scratch copies.
 */
#include "quern/graphics/NullPixelBuffer.h"

#include <algorithm>
#include <cstring>

namespace quern::graphics {

NullPixelBuffer::NullPixelBuffer() : PixelBuffer(BufferUsage::Dynamic) {}

NullPixelBuffer::NullPixelBuffer(Scratch) : PixelBuffer(BufferUsage::Dynamic, Attachment::Detached) {}

NullPixelBuffer::NullPixelBuffer(FontPage) : NullPixelBuffer()
{
    create(PixelBufferFormat::create2D(256, 256, PixelFormat::A8B8G8R8, 0, PixelBufferFormat::kFullMipChain, 0), 0);
}

void NullPixelBuffer::createImpl(PixelBufferFormat& created, const PixelBufferFormat& requested, u32)
{
    created = requested;
}

void NullPixelBuffer::setDataImpl(const void* pixels, u32)
{
    // The smaller of layout and block keeps the copy inside the destination; the caller's pixels
    // must cover that many bytes.
    const u64 size = std::min(format().dataSize, byteSize());
    u8* destination = lockPixelsForWrite();
    // Pixels already in place (a block taken over by takeFrom) stay as they are.
    if (size && pixels && pixels != destination)
        std::memcpy(destination, pixels, size);
    unlockPixels();
}

const PixelBuffer& pixelsInFormat(const PixelBuffer& source, const PixelFormat& format, Ref& holder)
{
    // The holder stays untouched here, so the result lives only as long as the source.
    if (format == source.pixelFormat())
        return source;
    NullPixelBuffer* converted = new NullPixelBuffer(NullPixelBuffer::kScratch);
    holder = Ref(converted);
    // Copied in the source's format first, because setPixelFormat converts the pixels the buffer
    // already holds.
    converted->copyFrom(source, 0);
    converted->setPixelFormat(format);
    return *converted;
}

} // namespace quern::graphics
