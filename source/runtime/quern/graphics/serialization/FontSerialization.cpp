/*
 * Loads a bitmap font and its texture page in two steps. load creates the font and texture
 * objects, reads the font chunk and then the page's pixels into a temporary buffer, and leaves the
 * buffer and texture in scratch memory. finalize moves the pixels into the texture and marks it
 * loaded. The buffer's reference belongs to the scratch record until finalize or releaseScratch
 * drops it, and whichever does so clears the pointer, so it is released once.
 */
#include "quern/graphics/serialization/FontSerialization.h"

#include "quern/assets/AssetLoaderContext.h"
#include "quern/graphics/Font.h"
#include "quern/graphics/NullPixelBuffer.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/serialization/PixelBufferSerialization.h"
#include "quern/io/ByteSource.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/serialize/PODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/strings/Format.h"

#include <algorithm>
#include <cstring>

namespace quern::graphics {
namespace {

// The arrays are read through these descriptors and then accessed as structs, so both sizes must
// agree.
static_assert(kGlyphDescriptor.byteSize() == sizeof(Glyph));
static_assert(kGlyphIndexDescriptor.byteSize() == sizeof(GlyphIndex));

using ull = unsigned long long;

[[noreturn]] void rejectFont(const char* reason)
{
    QUERN_FATAL(strings::format<256>("Invalid bitmap font: %s", reason));
}

// Measuring reads glyphs[g] and glyphIndex[g] for every glyph g an index
// record names.
void checkIndex(const Font& font)
{
    // A glyph number indexes both arrays, so the shorter one sets the limit. With 100 glyphs and
    // 90 index records, glyph 90 is rejected although the glyph array has it.
    const u64 limit = std::min(font.glyphs.count(), font.glyphIndex.count());
    for (u64 i = 0; i < font.glyphIndex.count(); ++i) {
        const i32 glyph = font.glyphIndex.at<GlyphIndex>(i).glyph;
        if (glyph < 0 || static_cast<u64>(glyph) >= limit)
            rejectFont(strings::format<128>(
                "index record %llu names glyph %d of %llu", ull { i }, glyph, ull { font.glyphs.count() }));
    }
}

} // namespace

// The reads follow the stored order and cannot be rearranged. The start value from expectChunk
// goes back to endReadChunk, which closes the chunk.
void readFont(ByteSource& source, serialize::PODToken& token, Font& font)
{
    const u32 start = serialize::expectChunk(source, token, kFontTypeId);
    // One byte more than the longest name, for the terminator.
    char name[kMaxFontNameBytes + 1] = {};
    token.readString(source, name, sizeof name);
    font.name = name;
    token.readPOD(source, &font.firstChar, 1, &serialize::kU32Descriptor);
    token.readPOD(source, &font.lastChar, 1, &serialize::kU32Descriptor);
    token.readPOD(source, &font.defaultSize, 1, &kI32Descriptor);
    token.readPOD(source, &font.ascent, 1, &kI32Descriptor);
    token.readPOD(source, &font.descent, 1, &kI32Descriptor);
    token.readPOD(source, &font.lineGap, 1, &kI32Descriptor);
    serialize::readCountedArray(source, token, font.glyphs, kGlyphDescriptor, "glyphs", "bitmap font");
    serialize::readCountedArray(source, token, font.glyphIndex, kGlyphIndexDescriptor, "index records", "bitmap font");
    serialize::readCountedArray(source, token, font.extra, serialize::kU8Descriptor, "extra bytes", "bitmap font");
    token.endReadChunk(source, start);
    // Needs both arrays complete, so it runs after the last read.
    checkIndex(font);
}

namespace {

// What finalize needs of the load, kept in the load's scratch memory.
struct FontLoadScratch {
    PixelBuffer* page; // retained until finalize
    Texture* texture;
};
// Two 8-byte pointers: this holds only where pointers are 64 bits wide.
static_assert(sizeof(FontLoadScratch) == 16);

// The context supplies raw memory, whose size comes from the scratchBytes set in describe. Fields
// added to FontLoadScratch are covered through its sizeof there.
FontLoadScratch& scratchOf(assets::AssetLoaderContext& context)
{
    void* scratch = context.scratch();
    if (!scratch)
        QUERN_FATAL("Font loading needs its scratch memory");
    return *static_cast<FontLoadScratch*>(scratch);
}

} // namespace

void FontHandler::load(ByteSource& source, assets::AssetLoaderContext& context)
{
    FontLoadScratch& scratch = scratchOf(context);
    assets::ResourceRecord fontRecord;
    bool created = false;
    // The font is built only in memory the cache made for it just now; a
    // cached font may be in use and is never constructed over.
    Font* font = context.createResourceObject<Font>(kFontTypeId, 0, fontRecord, created);
    if (!font)
        QUERN_FATAL("Can't create font resource");
    // An already cached font ends the load here: the source is not read and no page is created.
    if (!created)
        return;
    assets::ResourceRecord textureRecord;
    bool textureCreated = false;
    Texture* texture
        = context.createResourceObject<Texture>(assets::ResourceType::Texture, 0, textureRecord, textureCreated);
    if (!texture)
        QUERN_FATAL("Can't create font texture resource");

    // The font and the page are read with the same token, one after the other, so readFont must
    // consume its chunk fully before readPixelBuffer starts.
    serialize::PODToken& token = context.podToken(source);
    readFont(source, token, *font);

    // Read on a worker: the page stays off the display's listeners.
    PixelBuffer* page = new NullPixelBuffer(NullPixelBuffer::kScratch);
    RefCounted::retain(page);
    // Recorded before the pixels are read, so releaseScratch can find the page if the load goes no
    // further.
    scratch.page = page;
    if (!readPixelBuffer(source, token, *page))
        QUERN_FATAL("Failed to load bitmap font texture");
    // The font gets its texture now, but the pixels arrive only in finalize.
    font->texture = texture;
    scratch.texture = texture;
}

void FontHandler::finalize(assets::AssetLoaderContext& context)
{
    FontLoadScratch& scratch = scratchOf(context);
    // Without a page there is nothing to hand over, as after a load that found the font cached.
    if (!scratch.page)
        return;
    if (scratch.texture) {
        // The page is the load's own and released below: its pixels change hands.
        scratch.texture->pixelBuffer()->takeFrom(*scratch.page, 0);
        // Marked only after the pixels have moved, so a texture marked here already has its
        // contents.
        scratch.texture->markLoaded();
    }
    RefCounted::release(scratch.page);
    // Cleared so that a later releaseScratch does not release the page a second time.
    scratch.page = nullptr;
}

void FontHandler::releaseScratch(assets::AssetLoaderContext& context)
{
    FontLoadScratch& scratch = scratchOf(context);
    // Does nothing after a completed finalize; otherwise it drops the reference taken in load.
    if (PixelBuffer* page = scratch.page) {
        scratch.page = nullptr;
        RefCounted::release(page);
    }
}

void FontHandler::describe(assets::AssetHandlerInfo& info)
{
    info.format = assets::kNativeAssetFormat;
    info.typeId = kFontTypeId;
    info.scratchBytes = sizeof(FontLoadScratch);
    info.mainThreadStages = true;
    info.preloadOnAnyThread = true; // the default preload
}

} // namespace quern::graphics
