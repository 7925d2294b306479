/*
 * Turns the text of label entities into sprite geometry. Texts arrive from new entities, from
 * setText or from a refresh of labels with prompts, and are copied into a queue made of records
 * and one shared character buffer. render empties that queue: for each record it picks a font,
 * lays the text out through TextPromptSink, which replaces prompts as their glyphs come by, and
 * writes the vertices and bounding sphere to the entity's visual. attach must run before anything
 * is queued, since it creates both arrays.
 */
#include "harmonize/systems/TextRendererSystem.h"

#include "harmonize/components/Components.h"
#include "harmonize/input/InputPrompter.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/settings/SettingsUtility.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/tasks/PreloadedResources.h"

#include "quern/assets/ResourceCache.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldLocalization.h"
#include "quern/graphics/Font.h"
#include "quern/graphics/TextureAtlas.h"
#include "quern/input/InputOrigin.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"
#include "quern/visuals/TextLayout.h"
#include "quern/visuals/Visual.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace harmonize {
namespace {

using quern::f32;
using quern::i32;
using quern::entity::EntityHandle;
using quern::entity::World;

// Used only when there is no prompter to name the prompt atlas itself.
constexpr u64 kPromptAtlasOffset = LevelList::kGlobalAssetOffsets[7];
// Space on each side of an inline prompt, in unscaled layout units.
constexpr f32 kPromptMargin = 15.0f;

// Lays a label out into sprites and draws its "[[control]]" prompts inline:
// the glyph of each input bound to the control, or the input's name where the
// prompt atlas has no glyph for it.
class TextPromptSink final : public quern::visuals::SpriteBatchGlyphSink {
public:
    void addSprite(quern::visuals::GlyphQuad& quad, quern::visuals::SpriteBatch& batch) override;

    const quern::graphics::TextureAtlas* atlas = nullptr; // null: names only
    const InputPrompter* prompter = nullptr; // null: the control's name
    f32 penOffset[2] = { 0.0f, 0.0f };

private:
    void writePrompt(std::string_view name, quern::visuals::GlyphQuad& quad, quern::visuals::SpriteBatch& batch);
    // Writes plain text after the quad's left edge; the width it takes.
    f32 writePlain(const char* text, const quern::visuals::GlyphQuad& quad, quern::visuals::SpriteBatch& batch);
    void writeOrigin(quern::input::InputOrigin origin, quern::visuals::GlyphQuad& quad, f32 height,
        quern::visuals::SpriteBatch& batch);
};

// "KeyboardCursorUp" shows as "up".
std::string originDisplayName(const char* origin)
{
    // The prefixes are removed in this order, so "KeyboardCursorUp" becomes "CursorUp", then "Up".
    // Only the letters A to Z are lowered; digits and other bytes stay as they are.
    std::string_view name = origin;
    if (name.starts_with("Keyboard"))
        name.remove_prefix(8);
    if (name.starts_with("Cursor"))
        name.remove_prefix(6);
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Called with one glyph at a time. The shift by penOffset comes first, so that both the plain
// glyph and the prompt start from the final position; for a nested sink this is where the
// surrounding label had got to.
void TextPromptSink::addSprite(quern::visuals::GlyphQuad& quad, quern::visuals::SpriteBatch& batch)
{
    quad.x0 += penOffset[0];
    quad.x1 += penOffset[0];
    quad.y0 += penOffset[1];
    quad.y1 += penOffset[1];
    // The end of the name is searched in the zero-terminated text, so a "[["
    // that is never closed stays plain text.
    const char* close
        = quad.codePoint == '[' && quad.next && quad.next[0] == '[' ? std::strstr(quad.next + 1, "]]") : nullptr;
    if (!close) {
        SpriteBatchGlyphSink::addSprite(quad, batch);
        return;
    }
    // For "[[Jump]]" the quad holds the first '[' and next points at the second, so the name
    // starts one character on and is 4 long. Moving next past the "]]" keeps the layout from
    // drawing the name and brackets as ordinary text.
    const char* nameStart = quad.next + 1;
    quad.next = close + 2;
    writePrompt(std::string_view(nameStart, static_cast<u64>(close - nameStart)), quad, batch);
}

void TextPromptSink::writePrompt(
    std::string_view name, quern::visuals::GlyphQuad& quad, quern::visuals::SpriteBatch& batch)
{
    // x0 serves as the running write position below, so the left edge is saved here and put back
    // at the end. The height of the replaced '[' sets the height of the glyph pictures.
    const f32 left = quad.x0;
    const f32 height = quad.y1 - quad.y0;
    // Without a prompter the kind stays None, which is also what keeps the later uses of prompter
    // away from a null pointer.
    const ControlName control = prompter ? parseControlName(name, prompter->promptState()) : ControlName {};
    InputOriginList origins;
    if (control.kind != ControlName::None)
        prompter->getBindings(control, origins);
    // A name that is no known control is written as it stands, while a known control without any
    // binding is written under the prompter's name for it.
    if (control.kind == ControlName::None || origins.count == 0) {
        const std::string text
            = control.kind == ControlName::None ? std::string(name) : prompter->promptName(control);
        const f32 width = writePlain(text.c_str(), quad, batch);
        quad.x0 += width;
        quad.penX += width;
    } else {
        // Each call moves x0 and penX on, so several bindings of one control stand side by side.
        for (u64 i = 0; i < origins.count; ++i)
            writeOrigin(origins.at(i), quad, height, batch);
    }
    // The block ends after the prompt, not after the '[' it replaced.
    quad.x1 = quad.x0;
    quad.x0 = left;
}

void TextPromptSink::writeOrigin(
    quern::input::InputOrigin origin, quern::visuals::GlyphQuad& quad, f32 height, quern::visuals::SpriteBatch& batch)
{
    // A null name would be invalid for the string functions below; an empty one simply prints
    // nothing if the atlas has no region for it.
    const char* name = quern::input::toString(origin);
    if (!name)
        name = "";
    const quern::graphics::TextureRegion* region = atlas ? atlas->findRegion(name) : nullptr;
    // The height test prevents a division by zero. A 64 by 32 region at height 20 becomes 40 wide
    // and moves the pen on by 70, with a margin of 15 on each side.
    if (region && region->height > 0 && atlas->texture) {
        const f32 width = height * static_cast<f32>(region->width) / static_cast<f32>(region->height);
        // The quad stays in unscaled units; only the values given to the batch are scaled.
        const f32 s = scale;
        batch.addSprite((quad.x0 + kPromptMargin) * s, quad.y1 * s, width * s, height * s, *atlas, name);
        quad.x0 += width + 2 * kPromptMargin;
        quad.penX += width + 2 * kPromptMargin;
        return;
    }
    const f32 width = writePlain(originDisplayName(name).c_str(), quad, batch);
    quad.x0 += width;
    quad.penX += width;
}

f32 TextPromptSink::writePlain(
    const char* text, const quern::visuals::GlyphQuad& quad, quern::visuals::SpriteBatch& batch)
{
    // A separate sink lets the name be laid out in the middle of the label's own layout. The block
    // measurement pointers are not copied, so the label's measured size is not overwritten by that
    // of the name.
    TextPromptSink plain;
    plain.font = font;
    plain.pixelSize = pixelSize;
    plain.lineSpacing = 1.0f;
    plain.scale = scale;
    plain.z = z;
    plain.atlas = atlas;
    plain.prompter = prompter;
    // On the prompt's own line, whichever line of the label that is. A name
    // is a word of the sentence: the text's own spaces set it apart, as they
    // do its other words (only a glyph picture takes margins).
    plain.penOffset[0] = quad.x0;
    plain.penOffset[1] = penOffset[1] - quad.lineShift;
    const f32 size = static_cast<f32>(pixelSize);
    quern::visuals::layoutTextSprites(*font, text, size, quern::visuals::AlignLeft, 1.0f, batch, plain);
    return font->getTextWidth(text, size, 0.0f, true);
}

} // namespace

// Also accepts null, which counts as no placeholder. An empty name as in "[[]]" counts as one,
// just as it does in addSprite.
bool hasPlaceholder(const char* text)
{
    // A "]]" before the prompt's "[[" closes nothing: only one after it counts.
    const char* open = text ? std::strstr(text, "[[") : nullptr;
    return open && std::strstr(open + 2, "]]") != nullptr;
}

// Each of the three services may be null: without the worker no label is drawn, without the level
// list labels keep their own font, and without the prompter prompts show as plain names.
TextRendererSystem::TextRendererSystem(AppContext& context, RenderSystem& render)
    : m_render(&render)
    , m_loadingWorker(context.services.loadingWorker)
    , m_levelList(context.services.levelList)
    , m_prompter(context.services.prompter)
{
}

TextRendererSystem::~TextRendererSystem() { m_sprites.freeStorage(); }

// Only queues; the drawing waits for render. A label whose key has no text is passed over.
void TextRendererSystem::entitiesCreated(
    const EntityHandle* handles, u64 count, World& world, quern::memory::Allocator*)
{
    for (u64 i = 0; i < count; ++i) {
        if (!world.isValid(handles[i]) || !world.getComponentMask(handles[i].index()).test(TextLabel::kType))
            continue;
        const auto& label = *static_cast<const TextLabel*>(world.getComponent(handles[i].index(), TextLabel::kType));
        bool translated = false;
        if (const char* text = quern::entity::getLocalizedText(world, label.textKey, world.language, &translated))
            queue(handles[i], text, translated);
    }
}

void TextRendererSystem::attach(quern::memory::Allocator* allocator)
{
    m_pending = quern::containers::Array(sizeof(PendingText), alignof(PendingText), allocator);
    m_pendingChars = quern::containers::Array(sizeof(char), alignof(char), allocator);
}

// Forgetting the reported ids means a missing asset is logged again after the next attach.
void TextRendererSystem::detach(quern::memory::Allocator*)
{
    m_sprites.freeStorage();
    m_pending.release();
    m_pendingChars.release();
    m_reported.release();
    m_refreshPlaceholders = 0;
}

void TextRendererSystem::describe(quern::entity::SystemInfo* info) { info->name = "TextRendererSystem"; }

// The key is a hash of the text with the world's interner seed, so a text given in its source form
// finds its translation. The entity is not checked here, since renderLabel drops invalid ones. The
// result points at the caller's or the world's text, never into the queue, so render does not
// invalidate it.
const char* TextRendererSystem::setText(EntityHandle entity, const char* text, World& world)
{
    if (!text)
        text = "";
    const char* shown = text;
    bool translated = false;
    if (world.texts) {
        const u64 key = quern::strings::murmurHash64A(text, std::strlen(text), world.texts->seed());
        bool found = false;
        if (const char* localised = quern::entity::getLocalizedText(world, key, world.language, &found)) {
            shown = localised;
            translated = found;
        }
    }
    queue(entity, shown, translated);
    return shown;
}

void TextRendererSystem::queue(EntityHandle entity, const char* text, bool translated)
{
    // The record keeps an offset because growing the buffer can move it. Terminators are stored
    // too: "Hi" followed by "Go" gives offsets 0 and 3.
    const u64 length = std::strlen(text);
    const u64 offset = m_pendingChars.count();
    std::memcpy(m_pendingChars.expand(offset + length + 1), text, length + 1);
    m_pending.append(PendingText { entity.value, static_cast<u8>(translated ? 1 : 0), offset });
}

void TextRendererSystem::render(World& world)
{
    // Comes before the loop so that refreshed labels are drawn in the same call.
    if (m_refreshPlaceholders) {
        queuePlaceholderLabels(world);
        m_refreshPlaceholders = 0;
    }
    for (u64 i = 0; i < m_pending.count(); ++i)
        renderLabel(m_pending.at<PendingText>(i), world);
    // Both are emptied together, because the offsets in the records mean nothing without the
    // characters.
    m_pending.clear();
    m_pendingChars.clear();
}

void TextRendererSystem::queuePlaceholderLabels(World& world)
{
    for (u64 index = 0; index < world.getSlotCount(); ++index) {
        // The handle takes the slot's current generation, and isValid then filters out slots that
        // hold no live entity.
        const EntityHandle entity = EntityHandle::make(static_cast<quern::u16>(index), world.getGeneration(index));
        if (!world.isValid(entity) || !world.getComponentMask(index).test(TextLabel::kType))
            continue;
        const auto& label = *static_cast<const TextLabel*>(world.getComponent(index, TextLabel::kType));
        bool translated = false;
        const char* text = quern::entity::getLocalizedText(world, label.textKey, world.language, &translated);
        if (hasPlaceholder(text))
            queue(entity, text, translated);
    }
}

u64 TextRendererSystem::fontIdFor(u64 labelFont, bool translated) const
{
    // A text that was not translated keeps the label's font even when one of the languages below
    // is active.
    if (!translated || !m_levelList)
        return labelFont;
    // The languages whose scripts the label fonts lack have fonts of their own.
    switch (getLanguage()) {
    case 5:
        return m_levelList->globalAssetId(LevelList::kGlobalAssetOffsets[0]);
    case 6:
        return m_levelList->globalAssetId(LevelList::kGlobalAssetOffsets[1]);
    case 7:
        return m_levelList->globalAssetId(LevelList::kGlobalAssetOffsets[3]);
    case 8:
        return m_levelList->globalAssetId(LevelList::kGlobalAssetOffsets[9]);
    default:
        return labelFont;
    }
}

void TextRendererSystem::reportMissing(u64 assetId, const char* kind)
{
    // Fonts and atlases share this list, so each id is logged once until detach, however many
    // labels use it.
    for (u64 i = 0; i < m_reported.count(); ++i)
        if (m_reported.at<u64>(i) == assetId)
            return;
    m_reported.append(assetId);
    QUERN_LOG(1) << "Text label " << kind << " 0x" << std::hex << assetId << std::dec << " is not preloaded"
                 << std::endl;
}

void TextRendererSystem::renderLabel(const PendingText& pending, World& world)
{
    const EntityHandle entity { pending.handle };
    // Checked again because the entity may have been destroyed, or lost its label, after the text
    // was queued.
    if (!m_loadingWorker || !world.isValid(entity) || !world.getComponentMask(entity.index()).test(TextLabel::kType))
        return;
    const auto& label = *static_cast<const TextLabel*>(world.getComponent(entity.index(), TextLabel::kType));
    const char* text = m_pendingChars.dataAs<char>() + pending.textOffset;

    // Looked up in the cache first: a label naming an asset the level did not
    // preload is a content mistake worth one log line, not an assertion.
    quern::assets::ResourceCache& cache = m_loadingWorker->cache();
    const u64 fontId = fontIdFor(label.font, pending.translated != 0);
    const bool fontLoaded = cache.find(quern::assets::resourceKey(fontId, quern::assets::ResourceType::Font));
    const quern::graphics::Font* font = fontLoaded ? getPreloadedFont(*m_loadingWorker, fontId) : nullptr;
    if (!font) {
        reportMissing(fontId, "font");
        return;
    }
    const u64 atlasId = m_prompter ? m_prompter->promptAtlasId()
        : m_levelList              ? m_levelList->globalAssetId(kPromptAtlasOffset)
                                   : 0;
    const quern::graphics::TextureAtlas* atlas = nullptr;
    // The atlas is looked up only for text with a prompt, so plain labels never report it missing.
    // Unlike a missing font, a missing atlas does not stop the label: the input names take the
    // place of the pictures.
    if (atlasId != 0 && hasPlaceholder(text)) {
        if (cache.find(quern::assets::resourceKey(atlasId, quern::graphics::kTextureAtlasTypeId)))
            atlas = getPreloadedTextureAtlas(*m_loadingWorker, atlasId);
        if (!atlas)
            reportMissing(atlasId, "prompt atlas");
    }
    quern::visuals::Visual* visual = m_render->getOrCreateVisual(entity.index());
    if (!visual)
        return;

    f32 centre[2] = { 0.0f, 0.0f };
    f32 half[2] = { 0.0f, 0.0f };
    TextPromptSink sink;
    sink.font = font;
    sink.pixelSize = label.pixelSize;
    sink.lineSpacing = label.lineSpacing;
    // The component stores the scale in tenths, so 10 means full size.
    sink.scale = label.scale * 0.1f;
    sink.z = label.depth;
    sink.blockCentre = centre;
    sink.blockHalfSize = half;
    sink.atlas = atlas;
    sink.prompter = m_prompter;
    // The batch is shared by all labels; without the clear, the sprites of the previous label
    // would be written into this one.
    m_sprites.reserveStorage();
    m_sprites.clear();
    quern::visuals::layoutTextSprites(
        *font, text, static_cast<f32>(label.pixelSize), label.lineAlignment, label.lineSpacing, m_sprites, sink);

    f32 offset[2];
    quern::visuals::getTextAnchorOffset(static_cast<quern::visuals::TextAnchor>(label.anchor), centre[0], centre[1],
        half[0], half[1], offset[0], offset[1]);
    // Subtracting the offset puts the anchor point at the entity's origin. The sphere below must
    // use the same shift to stay around the text: with centre and offset both (30, 40) and half
    // size (30, 40), it sits at the origin with radius 50, just reaching the block's corners.
    m_sprites.writeVerticesWithOffset(*visual, -offset[0], -offset[1], -0.0f);
    const f32 sphere[3] = { centre[0] - offset[0], centre[1] - offset[1], 0.0f };
    m_render->setBoundingSphere(entity, sphere, std::sqrt(half[0] * half[0] + half[1] * half[1]));
}

} // namespace harmonize
