#pragma once
// Decodes DXT1, DXT1A, DXT3 and DXT5 images into plain 8-bit colours, for the
// images the block formats cannot serve as they are: a flip of a level whose
// height is not a multiple of the block height moves rows across blocks.

#include "quern/graphics/PixelBufferFormat.h"

namespace quern::graphics {

// True for the block formats decodeBlockImage reads.
bool isDecodableBlockFormat(const PixelFormat& format);

// The layout the decoded image has: `blocks` with PixelFormat::A8B8G8R8
// (bytes R, G, B, A), every level, face and slice kept.
PixelBufferFormat decodedBlockLayout(const PixelBufferFormat& blocks);

// Decodes every level, face and slice of `source` (laid out by `blocks`, a
// decodable block format) into `destination`, laid out by
// decodedBlockLayout(blocks). Levels the data does not hold whole stay
// untouched.
void decodeBlockImage(const u8* source, const PixelBufferFormat& blocks, u8* destination);

} // namespace quern::graphics
