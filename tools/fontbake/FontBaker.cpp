/*
 * Turns font outlines into a page of 8-bit coverage using stb_truetype. bakeCells draws a range of
 * code points into a fixed grid, bakePacked measures a range and packs it onto shelves, and
 * bakeText sets one line of text and crops the page to its ink. The first two also record a
 * rectangle, offset and advance per code point, while bakeText leaves only the picture. Measuring
 * comes before drawing in each, and glyph bitmaps reach the page through drawGlyph. Heights are
 * relative to the baseline with y growing downwards, so a box's top is usually negative.
 */
#include "FontBaker.h"

#include <stb_truetype.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>

namespace quern::fontbake {
namespace {

// stb_truetype keeps a pointer to the file's bytes instead of copying them, so the vector given to
// loadFont must outlive this object and stay unchanged. Descent is normally negative, so the
// height is ascent - descent: 1900 and -500 give 2400 units.
struct LoadedFont {
    stbtt_fontinfo info {};
    i32 ascent = 0, descent = 0, lineGap = 0; // font units
};

bool loadFont(const std::vector<u8>& file, LoadedFont& font, std::string& error)
{
    // The rasteriser trusts the tables it is given; refuse what is plainly no
    // TrueType or OpenType file before handing it over.
    static const u8 kTrueType[4] = { 0, 1, 0, 0 };
    // The size test comes first so that the four-byte comparisons stay inside the file. A font
    // collection starts with another tag and is refused.
    const bool known = file.size() >= 12
        && (std::equal(kTrueType, kTrueType + 4, file.begin()) || std::equal(file.begin(), file.begin() + 4, "OTTO")
            || std::equal(file.begin(), file.begin() + 4, "true"));
    if (!known) {
        error = "not a TrueType font file";
        return false;
    }
    const i32 offset = stbtt_GetFontOffsetForIndex(file.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font.info, file.data(), offset)) {
        error = "the font's tables cannot be read";
        return false;
    }
    stbtt_GetFontVMetrics(&font.info, &font.ascent, &font.descent, &font.lineGap);
    // bakeCells divides by this height, so zero or less has to be caught here.
    if (font.ascent - font.descent <= 0) {
        error = "the font has no height";
        return false;
    }
    return true;
}

// The range includes both ends, so equal values mean one character. Ending at the last Unicode
// code point keeps last - first + 1 from wrapping. The page limit lets glyph corners fit into u16
// and page sizes into i32.
bool checkRange(u32 firstChar, u32 lastChar, u32 pageWidth, u32 pageHeight, std::string& error)
{
    if (lastChar < firstChar || lastChar > 0x10FFFF) {
        error = "bad code-point range";
        return false;
    }
    if (pageWidth == 0 || pageHeight == 0 || pageWidth > 4096 || pageHeight > 4096) {
        error = "page sizes must lie in 1..4096";
        return false;
    }
    return true;
}

// Draws a glyph at (x, y) of the page (its bitmap's top-left corner), clipped
// to the rectangle [clipX0, clipX1) x [clipY0, clipY1).
void drawGlyph(const LoadedFont& font, i32 glyph, f32 scale, f32 shiftX, i32 x, i32 y, i32 width, i32 height,
    BakedFont& out, i32 clipX0, i32 clipY0, i32 clipX1, i32 clipY1)
{
    // Blank glyphs such as the space have an empty box and need no bitmap.
    if (width <= 0 || height <= 0)
        return;
    std::vector<u8> bitmap(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The shift must be the one the box was measured with, or the outline would not line up with a
    // bitmap of this size.
    stbtt_MakeGlyphBitmapSubpixel(&font.info, bitmap.data(), width, height, width, scale, scale, shiftX, 0.0f, glyph);
    for (i32 row = 0; row < height; ++row) {
        const i32 py = y + row;
        // The position may be negative or past the page, so this test and the one for columns also
        // keep the index below within the clip rectangle.
        if (py < clipY0 || py >= clipY1)
            continue;
        for (i32 column = 0; column < width; ++column) {
            const i32 px = x + column;
            if (px < clipX0 || px >= clipX1)
                continue;
            u8& pixel = out.coverage[static_cast<size_t>(py) * out.pageWidth + static_cast<size_t>(px)];
            // Taking the larger value lets boxes overlap, as kerned letters do: the empty border
            // of one glyph does not wipe out the ink of its neighbour.
            pixel = std::max(
                pixel, bitmap[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)]);
        }
    }
}

// A bar segment's box on the page: all ink when filled, a two-pixel frame
// when empty.
void drawSegment(bool filled, i32 x, i32 y, i32 width, i32 height, BakedFont& out)
{
    // Nothing is clipped here, so the caller must have found room for the box first. A box up to 4
    // pixels wide or high is all frame and looks filled either way; at 5 by 5 a single pixel stays
    // open.
    const i32 frame = 2;
    for (i32 row = 0; row < height; ++row)
        for (i32 column = 0; column < width; ++column) {
            const bool edge = row < frame || row >= height - frame || column < frame || column >= width - frame;
            if (filled || edge)
                out.coverage[static_cast<size_t>(y + row) * out.pageWidth + static_cast<size_t>(x + column)] = 255;
        }
}

// The first match wins when a code point is listed twice. The pointer leads into the layout's own
// list and lasts only as long as that list is unchanged.
const BarSegment* segmentOf(const PackedLayout& layout, u32 codePoint)
{
    for (const BarSegment& segment : layout.segments)
        if (segment.codePoint == codePoint)
            return &segment;
    return nullptr;
}

} // namespace

bool readFontFile(const std::string& path, std::vector<u8>& bytes, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // The buffer iterator copies raw bytes and skips no white space. An empty file succeeds here
    // and is turned down by loadFont for its size.
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Goes over the range twice: once to find the widest advance, which helps set one scale for all
// cells, and once to record and draw them. The failing returns all come before `out` is reset, so
// a failure leaves it as it was.
bool bakeCells(const std::vector<u8>& fontFile, const CellLayout& layout, BakedFont& out, std::string& error)
{
    LoadedFont font;
    if (!checkRange(layout.firstChar, layout.lastChar, layout.pageWidth, layout.pageHeight, error)
        || !loadFont(fontFile, font, error))
        return false;
    const u32 count = layout.lastChar - layout.firstChar + 1;
    // A cell width of 0 gives 0 columns, and that test stops the condition before it divides by
    // them. Rows are rounded up: 95 characters in 16-pixel cells on a 256-pixel page make 16
    // columns and 6 rows, 96 pixels high. The product is 64 bits wide so that it cannot overflow.
    const u32 columns = layout.cellWidth ? layout.pageWidth / layout.cellWidth : 0;
    if (columns == 0 || layout.cellHeight == 0
        || u64 { (count + columns - 1) / columns } * layout.cellHeight > layout.pageHeight) {
        error = "the cells do not fit the page";
        return false;
    }

    i32 widestAdvance = 0;
    for (u32 c = layout.firstChar; c <= layout.lastChar; ++c) {
        // Index 0 stands for a character the font lacks, which must not influence the scale.
        const i32 glyph = stbtt_FindGlyphIndex(&font.info, static_cast<i32>(c));
        if (glyph == 0)
            continue;
        i32 advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&font.info, glyph, &advance, &bearing);
        widestAdvance = std::max(widestAdvance, advance);
    }
    if (widestAdvance <= 0) {
        error = "the font has no glyph in the range";
        return false;
    }
    // The tighter direction decides. For a 16x24 cell, a widest advance of 1200 and a height of
    // 2400, the candidates are 0.0133 and 0.01, so 0.01 is used. With an ascent of 1900 the
    // baseline is then 19 pixels down, and the left margin is (16 - 12) / 2 = 2.
    const f32 scale = std::min(static_cast<f32>(layout.cellWidth) / static_cast<f32>(widestAdvance),
        static_cast<f32>(layout.cellHeight) / static_cast<f32>(font.ascent - font.descent));
    const i32 baseline = static_cast<i32>(std::lround(static_cast<f32>(font.ascent) * scale));
    const f32 left = (static_cast<f32>(layout.cellWidth) - static_cast<f32>(widestAdvance) * scale) * 0.5f;

    out = BakedFont {};
    out.pageWidth = layout.pageWidth;
    out.pageHeight = layout.pageHeight;
    out.coverage.assign(static_cast<size_t>(layout.pageWidth) * layout.pageHeight, 0);
    // The glyph rectangles are whole cells, so the ascent is the cell height and offsetY lifts
    // each cell by the same amount, putting its bottom edge on the baseline.
    out.ascent = static_cast<i32>(layout.cellHeight);
    for (u32 i = 0; i < count; ++i) {
        const i32 cellX = static_cast<i32>((i % columns) * layout.cellWidth);
        const i32 cellY = static_cast<i32>((i / columns) * layout.cellHeight);
        BakedGlyph baked;
        baked.codePoint = layout.firstChar + i;
        baked.x0 = static_cast<u16>(cellX);
        baked.y0 = static_cast<u16>(cellY);
        baked.x1 = static_cast<u16>(cellX + static_cast<i32>(layout.cellWidth));
        baked.y1 = static_cast<u16>(cellY + static_cast<i32>(layout.cellHeight));
        baked.offsetY = -static_cast<f32>(layout.cellHeight);
        baked.advance = static_cast<f32>(layout.cellWidth);
        out.glyphs.push_back(baked);

        const i32 glyph = stbtt_FindGlyphIndex(&font.info, static_cast<i32>(baked.codePoint));
        // The record has been added already, so a missing character keeps a blank cell and glyph i
        // remains code point firstChar + i.
        if (glyph == 0)
            continue;
        const f32 penX = static_cast<f32>(cellX) + left;
        // Splits the pen into a whole pixel and a fraction for the rasteriser: 34.25 becomes 34
        // and 0.25.
        const i32 whole = static_cast<i32>(std::floor(penX));
        const f32 shift = penX - static_cast<f32>(whole);
        i32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBoxSubpixel(&font.info, glyph, scale, scale, shift, 0.0f, &x0, &y0, &x1, &y1);
        // Clipping to the cell keeps an overhanging glyph from leaving ink in the cell beside it.
        drawGlyph(font, glyph, scale, shift, whole + x0, cellY + baseline + y0, x1 - x0, y1 - y0, out, cellX, cellY,
            baked.x1, baked.y1);
    }
    return true;
}

// Measures each code point, orders them by height and places them on shelves. Records stay in
// code-point order whatever the placing order. If the page turns out too small, `out` is left
// partly filled.
bool bakePacked(const std::vector<u8>& fontFile, const PackedLayout& layout, BakedFont& out, std::string& error)
{
    LoadedFont font;
    if (!checkRange(layout.firstChar, layout.lastChar, layout.pageWidth, layout.pageHeight, error)
        || !loadFont(fontFile, font, error))
        return false;
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(layout.pixelHeight > 0.0f && layout.pixelHeight <= 1024.0f)) {
        error = "pixel height must lie in (0, 1024]";
        return false;
    }
    for (const BarSegment& segment : layout.segments)
        if (segment.codePoint < layout.firstChar || segment.codePoint > layout.lastChar) {
            error = "bar segment " + std::to_string(segment.codePoint) + " lies outside the code-point range";
            return false;
        }
    const f32 scale = stbtt_ScaleForPixelHeight(&font.info, layout.pixelHeight);
    const u32 count = layout.lastChar - layout.firstChar + 1;

    out = BakedFont {};
    out.pageWidth = layout.pageWidth;
    out.pageHeight = layout.pageHeight;
    out.coverage.assign(static_cast<size_t>(layout.pageWidth) * layout.pageHeight, 0);
    out.ascent = static_cast<i32>(std::lround(static_cast<f32>(font.ascent) * scale));
    out.descent = static_cast<i32>(std::lround(static_cast<f32>(font.descent) * scale));
    out.lineGap = static_cast<i32>(std::lround(static_cast<f32>(font.lineGap) * scale));

    struct Box {
        i32 glyph, x0, y0, x1, y1;
        const BarSegment* segment;
    };
    // Half the pixel height wide and three quarters of the ascent high, with a small minimum. A
    // pixel height of 32 and an ascent of 26 give 16 by 20, since lround takes 19.5 up.
    const i32 segmentWidth = std::max(3, static_cast<i32>(std::lround(layout.pixelHeight * 0.5f)));
    const i32 segmentHeight = std::max(4, static_cast<i32>(std::lround(static_cast<f32>(out.ascent) * 0.75f)));
    std::vector<Box> boxes(count);
    for (u32 i = 0; i < count; ++i) {
        BakedGlyph baked;
        baked.codePoint = layout.firstChar + i;
        Box& box = boxes[i];
        if (const BarSegment* segment = segmentOf(layout, baked.codePoint)) {
            // One pixel in from the pen, standing on the baseline; the gap
            // after it keeps neighbouring segments apart.
            box = { 0, 1, -segmentHeight, 1 + segmentWidth, 0, segment };
            // One pixel before the segment and two after it: a width of 16 advances the pen by 19.
            baked.advance = static_cast<f32>(segmentWidth + 3);
            baked.offsetX = 1.0f;
            baked.offsetY = static_cast<f32>(-segmentHeight);
            out.glyphs.push_back(baked);
            continue;
        }
        // A code point the font lacks keeps an empty box, so nothing is drawn for it, but it still
        // gets a record with the advance of glyph 0.
        box = { stbtt_FindGlyphIndex(&font.info, static_cast<i32>(baked.codePoint)), 0, 0, 0, 0, nullptr };
        i32 advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&font.info, box.glyph, &advance, &bearing);
        baked.advance = static_cast<f32>(advance) * scale;
        if (box.glyph != 0)
            stbtt_GetGlyphBitmapBox(&font.info, box.glyph, scale, scale, &box.x0, &box.y0, &box.x1, &box.y1);
        baked.offsetX = static_cast<f32>(box.x0);
        baked.offsetY = static_cast<f32>(box.y0);
        out.glyphs.push_back(baked);
    }

    // Sorts indices so that the records stay where they are. With the tallest first, the first
    // glyph on a shelf sets its height; the stable sort keeps equal heights in code-point order,
    // so the layout is repeatable.
    std::vector<u32> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
        [&](u32 a, u32 b) { return boxes[a].y1 - boxes[a].y0 > boxes[b].y1 - boxes[b].y0; });
    const i32 padding = static_cast<i32>(layout.padding);
    i32 shelfX = padding, shelfY = padding, shelfHeight = 0;
    for (u32 i : order) {
        const Box& box = boxes[i];
        const i32 width = box.x1 - box.x0;
        const i32 height = box.y1 - box.y0;
        // Starts a new shelf when the glyph and its right padding would pass the edge. On a
        // 64-pixel page with padding 1, a 14-pixel glyph at 50 needs 65 and moves down.
        if (shelfX + width + padding > static_cast<i32>(layout.pageWidth)) {
            shelfX = padding;
            shelfY += shelfHeight + padding;
            shelfHeight = 0;
        }
        // The width is tested again because a glyph may be too wide even for an empty shelf.
        if (shelfX + width + padding > static_cast<i32>(layout.pageWidth)
            || shelfY + height + padding > static_cast<i32>(layout.pageHeight)) {
            error = "the glyphs do not fit a " + std::to_string(layout.pageWidth) + "x"
                + std::to_string(layout.pageHeight) + " page";
            return false;
        }
        BakedGlyph& baked = out.glyphs[i];
        baked.x0 = static_cast<u16>(shelfX);
        baked.y0 = static_cast<u16>(shelfY);
        baked.x1 = static_cast<u16>(shelfX + width);
        baked.y1 = static_cast<u16>(shelfY + height);
        if (box.segment)
            drawSegment(box.segment->filled, shelfX, shelfY, width, height, out);
        else
            drawGlyph(font, box.glyph, scale, 0.0f, shelfX, shelfY, width, height, out, baked.x0, baked.y0, baked.x1,
                baked.y1);
        shelfX += width + padding;
        shelfHeight = std::max(shelfHeight, height);
    }
    return true;
}

// Lays the text out from a pen at 0, collecting the bounds of the ink, then shifts everything so
// those bounds become the page.
bool bakeText(const std::vector<u8>& fontFile, f32 pixelHeight, const std::vector<u32>& codePoints, u32 maxWidth,
    u32 maxHeight, BakedFont& out, std::string& error)
{
    LoadedFont font;
    if (!loadFont(fontFile, font, error))
        return false;
    if (!(pixelHeight > 0.0f && pixelHeight <= 1024.0f)) {
        error = "pixel height must lie in (0, 1024]";
        return false;
    }
    const f32 scale = stbtt_ScaleForPixelHeight(&font.info, pixelHeight);
    struct Placed {
        i32 glyph, whole;
        f32 shift;
        i32 x0, y0, x1, y1;
    };
    std::vector<Placed> placed;
    // The bounds start inside out, so the first glyph with ink sets all four.
    i32 left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    // The pen keeps its fraction from glyph to glyph, so rounding errors do not add up along the
    // line.
    f32 pen = 0;
    i32 previous = 0;
    for (u32 codePoint : codePoints) {
        const i32 glyph = stbtt_FindGlyphIndex(&font.info, static_cast<i32>(codePoint));
        if (glyph == 0) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", codePoint);
            error = std::string("the font has no glyph for ") + name;
            return false;
        }
        // Kerning belongs to a pair, so it is applied before the second glyph is placed. Zero can
        // only mean the start of the text, as glyph 0 has returned above.
        if (previous != 0)
            pen += scale * static_cast<f32>(stbtt_GetGlyphKernAdvance(&font.info, previous, glyph));
        // Floor rather than a plain cast keeps the shift from going negative when kerning pulls
        // the pen below 0: -0.25 becomes -1 and 0.75.
        Placed p { glyph, static_cast<i32>(std::floor(pen)), 0, 0, 0, 0, 0 };
        p.shift = pen - static_cast<f32>(p.whole);
        stbtt_GetGlyphBitmapBoxSubpixel(&font.info, glyph, scale, scale, p.shift, 0.0f, &p.x0, &p.y0, &p.x1, &p.y1);
        // Spaces move the pen without widening the bounds, so blanks at either end are cropped
        // away.
        if (p.x1 > p.x0 && p.y1 > p.y0) {
            left = std::min(left, p.whole + p.x0);
            right = std::max(right, p.whole + p.x1);
            top = std::min(top, p.y0);
            bottom = std::max(bottom, p.y1);
            placed.push_back(p);
        }
        i32 advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&font.info, glyph, &advance, &bearing);
        pen += static_cast<f32>(advance) * scale;
        previous = glyph;
    }
    out = BakedFont {};
    // Text without ink, including no code points at all, succeeds with a default BakedFont.
    if (placed.empty())
        return true;
    const u64 width = static_cast<u64>(i64 { right } - left), height = static_cast<u64>(i64 { bottom } - top);
    if (width > maxWidth || height > maxHeight) {
        error = "the text is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than "
            + std::to_string(maxWidth) + " x " + std::to_string(maxHeight);
        return false;
    }
    out.pageWidth = static_cast<u32>(width);
    out.pageHeight = static_cast<u32>(height);
    out.coverage.assign(width * height, 0);
    // Subtracting left and top brings the outermost boxes to the page's edges: with left at -1, a
    // glyph starting at -1 is drawn at 0. The page was sized from these same boxes, so the clip
    // cuts nothing off.
    for (const Placed& p : placed)
        drawGlyph(font, p.glyph, scale, p.shift, p.whole + p.x0 - left, p.y0 - top, p.x1 - p.x0, p.y1 - p.y0, out, 0, 0,
            static_cast<i32>(width), static_cast<i32>(height));
    return true;
}

} // namespace quern::fontbake
