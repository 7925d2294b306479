/*
 * Turns DXT1, DXT3 and DXT5 images into four bytes per pixel, in the order red, green, blue,
 * alpha. decodeBlockImage steps through the faces and mip levels of source and destination
 * together; decodeLevel cuts each level into blocks, and decodeBlock looks the 16 pixels up in
 * small palettes built from the block's endpoints. decodedBlockLayout gives the layout the
 * destination must have, so call it first to size the buffer.
 */
#include "quern/graphics/BlockDecoder.h"

#include "quern/graphics/iterators/MipmapIterator.h"

namespace quern::graphics {
namespace {

enum class BlockKind { DXT1, DXT1A, DXT3, DXT5 };

// Assembled byte by byte, so neither the machine's byte order nor the alignment of `bytes`
// matters. `count` may be at most 4.
u32 readLittle(const u8* bytes, u32 count)
{
    u32 value = 0;
    for (u32 i = 0; i < count; ++i)
        value |= static_cast<u32>(bytes[i]) << (8 * i);
    return value;
}

Pixel expand565(u32 colour)
{
    const u32 r = (colour >> 11) & 31, g = (colour >> 5) & 63, b = colour & 31;
    // Repeating the top bits at the bottom spreads the values over the full range: 31 becomes 255,
    // 0 stays 0, and 16 becomes 128 + 4 = 132.
    return { static_cast<u8>(r << 3 | r >> 2), static_cast<u8>(g << 2 | g >> 4), static_cast<u8>(b << 3 | b >> 2), 255 };
}

u8 mix(u32 a, u32 b, u32 weightA, u32 weightB, u32 divisor)
{
    // The weights must add up to the divisor to keep the result within a byte; the division rounds
    // down.
    return static_cast<u8>((a * weightA + b * weightB) / divisor);
}

Pixel mix(const Pixel& a, const Pixel& b, u32 weightA, u32 weightB, u32 divisor)
{
    return { mix(a.r, b.r, weightA, weightB, divisor), mix(a.g, b.g, weightA, weightB, divisor),
             mix(a.b, b.b, weightA, weightB, divisor), 255 };
}

// The four colours of a colour block. DXT1 blocks whose first endpoint is not
// above the second have three colours and a transparent (DXT1A) or black one;
// the colour blocks of DXT3 and DXT5 always have four.
void colourPalette(const u8* block, BlockKind kind, Pixel palette[4])
{
    const u32 c0 = readLittle(block, 2), c1 = readLittle(block + 2, 2);
    palette[0] = expand565(c0);
    palette[1] = expand565(c1);
    // The packed 16-bit values are compared, not the expanded colours. Red 0xF800 over blue 0x001F
    // gives four colours, the third being (170, 0, 85).
    const bool fourColours = c0 > c1 || (kind != BlockKind::DXT1 && kind != BlockKind::DXT1A);
    if (fourColours) {
        palette[2] = mix(palette[0], palette[1], 2, 1, 3);
        palette[3] = mix(palette[0], palette[1], 1, 2, 3);
    } else {
        palette[2] = mix(palette[0], palette[1], 1, 1, 2);
        palette[3] = { 0, 0, 0, static_cast<u8>(kind == BlockKind::DXT1A ? 0 : 255) };
    }
}

void alphaPalette(u32 a0, u32 a1, u8 palette[8])
{
    palette[0] = static_cast<u8>(a0);
    palette[1] = static_cast<u8>(a1);
    // The order of the endpoints selects the mode. 200 and 60 give six steps between them, code 2
    // being (1200 + 60) / 7 = 180; 60 and 200 give four, code 2 being (240 + 200) / 5 = 88, plus
    // fixed 0 and 255.
    if (a0 > a1) {
        for (u32 code = 2; code < 8; ++code)
            palette[code] = mix(a0, a1, 8 - code, code - 1, 7);
    } else {
        for (u32 code = 2; code < 6; ++code)
            palette[code] = mix(a0, a1, 6 - code, code - 1, 5);
        palette[6] = 0;
        palette[7] = 255;
    }
}

// One 4 x 4 block into 16 pixels, row by row.
void decodeBlock(const u8* block, BlockKind kind, Pixel pixels[16])
{
    // DXT3 and DXT5 put eight bytes of alpha before the colour block.
    const u8* colour = kind == BlockKind::DXT3 || kind == BlockKind::DXT5 ? block + 8 : block;
    Pixel palette[4];
    colourPalette(colour, kind, palette);
    // Two bits per pixel, lowest first: pixel 5, the second of the second row, uses bits 10 and
    // 11.
    const u32 indices = readLittle(colour + 4, 4);
    for (u32 i = 0; i < 16; ++i)
        pixels[i] = palette[(indices >> (2 * i)) & 3];
    // Alpha is filled in after the colours, because copying a palette entry sets it to 255.
    if (kind == BlockKind::DXT3) {
        for (u32 i = 0; i < 16; ++i) {
            const u32 nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
            // Doubling the nibble spreads 0-15 over 0-255: 0xA becomes 0xAA.
            pixels[i].a = static_cast<u8>(nibble | nibble << 4);
        }
    } else if (kind == BlockKind::DXT5) {
        u8 alphas[8];
        alphaPalette(block[0], block[1], alphas);
        // The 3-bit codes cross byte borders (pixel 5 uses bits 15 to 17), so the six bytes are
        // joined into one number first.
        u64 field = 0;
        for (u32 i = 0; i < 6; ++i)
            field |= static_cast<u64>(block[2 + i]) << (8 * i);
        for (u32 i = 0; i < 16; ++i)
            pixels[i].a = alphas[(field >> (3 * i)) & 7];
    }
}

BlockKind kindOf(const PixelFormat& format)
{
    if (format == PixelFormat::DXT1A)
        return BlockKind::DXT1A;
    if (format == PixelFormat::DXT3)
        return BlockKind::DXT3;
    if (format == PixelFormat::DXT5)
        return BlockKind::DXT5;
    // Any other format ends up here too; isDecodableBlockFormat is what tells them apart.
    return BlockKind::DXT1;
}

// Reads no block past `sourceEnd` and writes no pixel past `destinationEnd`:
// a level's stated size need not match what its buffer holds.
void decodeLevel(const u8* source, const u8* sourceEnd, const PixelBufferFormat& level, BlockKind kind, u64 blockBytes,
                 u8* destination, u8* destinationEnd, u64 destinationPitch)
{
    // Rounded up, since a partly used block is stored whole: a width of 10 takes 3 blocks, and a 2
    // x 2 level still takes one.
    const u64 blocksPerRow = (static_cast<u64>(level.width) + 3) / 4;
    const u64 blockRows = (static_cast<u64>(level.height) + 3) / 4;
    const u64 depth = level.depth > 0 ? level.depth : 1;
    for (u64 slice = 0; slice < depth; ++slice) {
        const u8* sliceBlocks = source + slice * blocksPerRow * blockRows * blockBytes;
        u8* sliceRows = destination + slice * destinationPitch * level.height;
        for (u64 blockRow = 0; blockRow < blockRows; ++blockRow) {
            for (u64 column = 0; column < blocksPerRow; ++column) {
                const u8* block = sliceBlocks + (blockRow * blocksPerRow + column) * blockBytes;
                if (block < source || static_cast<u64>(sourceEnd - block) < blockBytes)
                    return;
                Pixel pixels[16];
                decodeBlock(block, kind, pixels);
                // Blocks at the right and bottom edges reach past the image.
                for (u64 y = 0; y < 4 && blockRow * 4 + y < level.height; ++y) {
                    for (u64 x = 0; x < 4 && column * 4 + x < level.width; ++x) {
                        u8* out = sliceRows + (blockRow * 4 + y) * destinationPitch + (column * 4 + x) * 4;
                        // Gives up the rest of the level, not just this pixel; pixels not reached
                        // keep what the destination held.
                        if (out < destination || destinationEnd - out < 4)
                            return;
                        const Pixel& pixel = pixels[y * 4 + x];
                        out[0] = pixel.r;
                        out[1] = pixel.g;
                        out[2] = pixel.b;
                        out[3] = pixel.a;
                    }
                }
            }
        }
    }
}

} // namespace

bool isDecodableBlockFormat(const PixelFormat& format)
{
    return format == PixelFormat::DXT1 || format == PixelFormat::DXT1A || format == PixelFormat::DXT3 ||
           format == PixelFormat::DXT5;
}

PixelBufferFormat decodedBlockLayout(const PixelBufferFormat& blocks)
{
    return PixelBufferFormat::copyWithPixelFormat(blocks, PixelFormat::A8B8G8R8);
}

void decodeBlockImage(const u8* source, const PixelBufferFormat& blocks, u8* destination)
{
    const PixelBufferFormat decoded = decodedBlockLayout(blocks);
    const BlockKind kind = kindOf(blocks.pixelFormat);
    const bool cube = blocks.type == PixelBufferFormat::Type::CubeMap;
    const u32 faces = cube ? 6 : 1;
    // Both ends are those of the whole image, not of the current face or level.
    const u8* sourceEnd = source + blocks.dataSize;
    u8* destinationEnd = destination + decoded.dataSize;
    for (u32 face = 0; face < faces; ++face) {
        // The iterators only read through their pointers here.
        MipmapIterator from(const_cast<u8*>(source) + face * (blocks.dataSize / faces), blocks);
        // Faces lie one after another in equal shares of the data, each with its own chain of
        // levels.
        MipmapIterator to(destination + face * (decoded.dataSize / faces), decoded);
        // Moving both iterators in step pairs each block level with its decoded one; the shorter
        // chain ends the loop.
        for (; from.current != from.end && to.current != to.end; from.next(), to.next())
            decodeLevel(from.current, sourceEnd, from.level, kind, from.blockBytes, to.current, destinationEnd,
                to.level.rowPitch);
    }
}

} // namespace quern::graphics
