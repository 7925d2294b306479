// DDS block images whose sizes are not powers of two, loaded into OpenGL
// textures (which store rows bottom first, so every image is flipped): files
// from a real encoder and hand-built ones with every block mode. Whether the
// texture keeps the blocks (whole block rows) or holds them decoded (rows
// that cross blocks), each level must read back as the file's own pixels
// upside down. The reference is the file's blocks given to the driver as
// they are and read back decoded.

#include "SDLTestContext.h"

#include "quern/graphics/Texture.h"
#include "quern/graphics/serialization/ImportDDS.h"
#include "quern/io/StringSource.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/opengl/OpenGLPixelBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quern::opengl {
namespace {

using Bytes = std::vector<u8>;

constexpr u64 kHeaderBytes = 128; // "DDS " and the 124-byte header

enum class Blocks { DXT1, DXT3, DXT5 };

u64 blockBytes(Blocks kind) { return kind == Blocks::DXT1 ? 8 : 16; }

GLenum glFormatOf(Blocks kind)
{
    switch (kind) {
    case Blocks::DXT1: return GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    case Blocks::DXT3: return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    default: return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    }
}

u32 levelSize(u32 size, u32 level) { return std::max(1u, size >> level); }

u64 levelBytes(Blocks kind, u32 width, u32 height)
{
    return ((width + 3) / 4) * static_cast<u64>((height + 3) / 4) * blockBytes(kind);
}

void put32(Bytes& bytes, u64 offset, u32 value)
{
    for (u32 i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<u8>(value >> (8 * i));
}

// A DDS file of `levels` levels of pseudo-random blocks: every colour block
// mode (three and four colours) and every alpha mode comes up.
Bytes handBuiltDDS(Blocks kind, u32 width, u32 height, u32 levels, u32 seed)
{
    u64 payload = 0;
    for (u32 level = 0; level < levels; ++level)
        payload += levelBytes(kind, levelSize(width, level), levelSize(height, level));
    Bytes file(kHeaderBytes + payload, 0);
    const char* fourCC = kind == Blocks::DXT1 ? "DXT1" : kind == Blocks::DXT3 ? "DXT3" : "DXT5";
    file[0] = 'D', file[1] = 'D', file[2] = 'S', file[3] = ' ';
    put32(file, 4, 124);
    put32(file, 8, 0x1007 | 0x80000 | (levels > 1 ? 0x20000 : 0)); // caps, size, format, linear size, levels
    put32(file, 12, height);
    put32(file, 16, width);
    put32(file, 20, static_cast<u32>(levelBytes(kind, width, height)));
    put32(file, 28, levels);
    put32(file, 76, 32);
    put32(file, 80, 0x4); // the pixel format is a four-character code
    std::copy(fourCC, fourCC + 4, file.begin() + 84);
    put32(file, 108, 0x1000 | (levels > 1 ? 0x400008 : 0));
    u32 state = seed;
    for (u64 i = kHeaderBytes; i < file.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        file[i] = static_cast<u8>(state >> 24);
    }
    return file;
}

Bytes encodedDDS(const std::string& arguments, const std::string& name)
{
    const auto directory = std::filesystem::path(QUERN_TEST_BINARY_DIR) / "dds-odd";
    std::filesystem::create_directories(directory);
    const auto out = directory / name;
    std::filesystem::remove(out);
    const std::string command = "convert " + arguments + " '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

u32 read32(const Bytes& file, u64 offset)
{
    return file[offset] | file[offset + 1] << 8 | file[offset + 2] << 16 | static_cast<u32>(file[offset + 3]) << 24;
}

// Each level of the bound texture as RGBA rows, first row first.
std::vector<Bytes> readLevels(GLuint texture, u32 width, u32 height, u32 levels)
{
    std::vector<Bytes> result;
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (u32 level = 0; level < levels; ++level) {
        Bytes pixels(4ull * levelSize(width, level) * levelSize(height, level));
        glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        result.push_back(std::move(pixels));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return result;
}

// The file's blocks as the driver decodes them, each level top row first.
std::vector<Bytes> decodedByTheDriver(const Bytes& file, Blocks kind, u32 width, u32 height, u32 levels)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    u64 offset = kHeaderBytes;
    for (u32 level = 0; level < levels; ++level) {
        const u32 w = levelSize(width, level), h = levelSize(height, level);
        const u64 size = levelBytes(kind, w, h);
        glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), glFormatOf(kind), static_cast<GLsizei>(w),
            static_cast<GLsizei>(h), 0, static_cast<GLsizei>(size), file.data() + offset);
        offset += size;
    }
    std::vector<Bytes> result = readLevels(texture, width, height, levels);
    glDeleteTextures(1, &texture);
    return result;
}

Bytes upsideDown(const Bytes& pixels, u32 width)
{
    const u64 row = 4ull * width;
    Bytes flipped;
    for (u64 r = pixels.size() / row; r-- > 0;)
        flipped.insert(flipped.end(), pixels.begin() + r * row, pixels.begin() + (r + 1) * row);
    return flipped;
}

u32 largestDifference(const Bytes& a, const Bytes& b)
{
    u32 largest = 0;
    for (u64 i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max<u32>(largest, a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return largest;
}

TEST(OddBlockImages, LoadFlippedWithTheirOwnPixels)
{
    QUERN_REQUIRE_GL();
    struct Case {
        const char* name;
        Bytes file;
        Blocks kind;
        bool keepsBlocks; // every level is whole block rows or at most four rows high
    };
    const Case cases[] = {
        { "encoder DXT1 37x21",
            encodedDDS("-size 37x21 gradient:red-blue -define dds:compression=dxt1 -define dds:mipmaps=3", "odd1.dds"),
            Blocks::DXT1, false },
        { "encoder DXT5 37x21",
            encodedDDS("-size 37x21 plasma:fractal -seed 5 -alpha set -channel A -fx 'i/w' +channel "
                       "-define dds:compression=dxt5",
                "odd5.dds"),
            Blocks::DXT5, false },
        { "encoder DXT1 36x12",
            encodedDDS("-size 36x12 gradient:green-yellow -define dds:compression=dxt1", "rows1.dds"), Blocks::DXT1,
            true },
        { "encoder DXT5 30x12",
            encodedDDS("-size 30x12 plasma:fractal -seed 9 -alpha set -channel A -fx 'j/h' +channel "
                       "-define dds:compression=dxt5",
                "rows5.dds"),
            Blocks::DXT5, true },
        { "DXT1 37x21", handBuiltDDS(Blocks::DXT1, 37, 21, 1, 11), Blocks::DXT1, false },
        { "DXT3 37x21", handBuiltDDS(Blocks::DXT3, 37, 21, 1, 12), Blocks::DXT3, false },
        { "DXT5 37x21", handBuiltDDS(Blocks::DXT5, 37, 21, 1, 13), Blocks::DXT5, false },
        { "DXT3 30x20, levels 20 and 10", handBuiltDDS(Blocks::DXT3, 30, 20, 2, 14), Blocks::DXT3, false },
        { "DXT1 36x16, three levels", handBuiltDDS(Blocks::DXT1, 36, 16, 3, 15), Blocks::DXT1, true },
        { "DXT3 20x12, levels 12, 6 and 3", handBuiltDDS(Blocks::DXT3, 20, 12, 3, 16), Blocks::DXT3, false },
        { "DXT3 20x16, three levels", handBuiltDDS(Blocks::DXT3, 20, 16, 3, 18), Blocks::DXT3, true },
        { "DXT5 44x12, levels 12 and 6", handBuiltDDS(Blocks::DXT5, 44, 12, 2, 19), Blocks::DXT5, false },
        { "DXT5 9x3", handBuiltDDS(Blocks::DXT5, 9, 3, 1, 17), Blocks::DXT5, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.file.size(), kHeaderBytes);
        const u32 height = read32(c.file, 12), width = read32(c.file, 16);
        const u32 levels = std::max(1u, read32(c.file, 28));
        const std::vector<Bytes> expected = decodedByTheDriver(c.file, c.kind, width, height, levels);

        Ref holder(new OpenGLPixelBuffer(graphics::GraphicsBackEnd::TextureImage, &testing::sharedCaps()));
        auto& image = *holder.get<OpenGLPixelBuffer>();
        quern::StringSource source(c.file.data(), c.file.size());
        graphics::TextureExtension extension;
        ASSERT_TRUE(graphics::readDDS(source, image, extension, 0));
        EXPECT_EQ(image.pixelFormat().hasCompressedChannel(), c.keepsBlocks);
        // A decoded image without levels of its own gets them made.
        EXPECT_GE(image.format().mipCount + 1, levels);

        const std::vector<Bytes> loaded = readLevels(image.name(), width, height, levels);
        for (u32 level = 0; level < levels; ++level) {
            const Bytes flipped = upsideDown(expected[level], levelSize(width, level));
            ASSERT_EQ(loaded[level].size(), flipped.size()) << "level " << level;
            // Within the rounding of the driver's decoder (and of its sRGB
            // read-back); a row or block out of place differs by far more.
            EXPECT_LE(largestDifference(loaded[level], flipped), 1u) << "level " << level;
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

} // namespace
} // namespace quern::opengl
