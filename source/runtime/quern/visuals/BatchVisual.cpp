/*
 * Collects vertices in batches while a frame is built and copies what the last flush took into one
 * shared vertex buffer. Appending touches only a batch's current array; flush swaps it with
 * previous and hands a changed clip to the material; refreshGeometry then lays the previous arrays
 * end to end in batch order and points each sub-mesh at its own stretch. Vertices appended after a
 * flush therefore stay undrawn until the next one, and a refresh without a flush uploads the same
 * vertices again.
 */
#include "quern/visuals/BatchVisual.h"

#include "quern/graphics/Font.h"
#include "quern/graphics/IndexBuffer.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/graphics/materials/UnlitMaterial.h"
#include "quern/visuals/SubMesh.h"
#include "quern/visuals/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quern::visuals {

namespace {

using graphics::BatchVertex;
using Lock = containers::BufferBase::Lock;

constexpr u32 kDynamicDraw = graphics::BufferUsage::Dynamic | graphics::BufferUsage::Draw;
constexpr u32 kStaticDraw = graphics::BufferUsage::Static | graphics::BufferUsage::Draw;
constexpr int kOutlinePoints = 36;
// A band quad per edge and a fan over the polygon.
constexpr u64 kOutlineVertices = kOutlinePoints * 6 + (kOutlinePoints - 2) * 3;
// The band takes 36 * 6 = 216 vertices and the fan 34 * 3 = 102. addClosedOutline writes them
// through a raw pointer into space reserved by this sum, so a change to either loop has to change
// it too.
static_assert(kOutlineVertices == 318);

struct Point {
    f32 x, y;
};

// The outward normal of an edge of a counter-clockwise polygon; a degenerate
// edge keeps its tiny unnormalised normal rather than dividing by zero.
Point edgeNormal(Point from, Point to)
{
    const f32 dx = to.x - from.x, dy = to.y - from.y;
    const f32 length = std::sqrt(dx * dx + dy * dy);
    if (length < 1.1920929e-7f)
        return { dy, -dx };
    // An edge from (0, 0) to (2, 0) gives (0, -1), which points down and away from an interior
    // that lies above it.
    return { dy / length, -dx / length };
}

// Field by field into the batch's storage: a vertex built on the stack and
// copied whole would be read back as one wide load just after its fields were
// stored one by one, which the processor cannot forward and waits out.
inline void writeVertex(BatchVertex& out, f32 x, f32 y, f32 z, const u8 colour[4], f32 u, f32 v)
{
    out.x = x;
    out.y = y;
    out.z = z;
    std::memcpy(out.colour, colour, 4);
    out.u = u;
    out.v = v;
}

} // namespace

PrimitiveBatch::PrimitiveBatch()
    : current(sizeof(BatchVertex), 4)
    , previous(sizeof(BatchVertex), 4)
{
}

void PrimitiveBatch::addVertex(f32 x, f32 y, f32 z, f32 r, f32 g, f32 b, f32 a, f32 u, f32 v)
{
    BatchVertex vertex { x, y, z, {}, u, v };
    graphics::packColour(vertex.colour, r, g, b, a);
    current.append(vertex);
}

void PrimitiveBatch::addVertex(const BatchVertex& vertex) { current.append(vertex); }

void PrimitiveBatch::swapBuffers()
{
    // The array cleared is the one drawn until now. Swapping again with nothing appended in
    // between leaves previous empty, and the batch then draws nothing.
    std::swap(current, previous);
    current.clear();
}

void PrimitiveBatch::addClosedOutline(const f32 points[36][2], f32 z, f32 width, const f32 colour[4])
{
    Point p[kOutlinePoints], q[kOutlinePoints], normals[kOutlinePoints];
    for (int k = 0; k < kOutlinePoints; ++k)
        p[k] = { points[k][0], points[k][1] };
    // normals[k] belongs to the edge from point k to the next. All must be ready before the corner
    // loop, where corner 0 already needs edge 35.
    for (int k = 0; k < kOutlinePoints; ++k)
        normals[k] = edgeNormal(p[k], p[(k + 1) % kOutlinePoints]);
    for (int k = 0; k < kOutlinePoints; ++k) {
        const Point before = normals[(k + kOutlinePoints - 1) % kOutlinePoints];
        const Point after = normals[k];
        // The mean of two unit normals shrinks as the corner sharpens. At a square corner with
        // normals (0, -1) and (1, 0) it is (0.5, -0.5) with a squared length of 0.5, so the factor
        // is 2 and the offset (1, -1) times width, where the two shifted edges meet. Where the
        // normals nearly cancel, the tiny mean stays unscaled and the corner barely moves.
        Point m { (before.x + after.x) * 0.5f, (before.y + after.y) * 0.5f };
        const f32 lengthSquared = m.x * m.x + m.y * m.y;
        if (lengthSquared > 1e-6f) {
            // The miter: 1/|m|^2 reaches the band's outer edge at a corner,
            // limited so that sharp corners do not spike.
            const f32 f = std::min(1.0f / lengthSquared, 10.0f);
            m = { m.x * f, m.y * f };
        }
        q[k] = { p[k].x + m.x * width, p[k].y + m.y * width };
    }
    u8 packed[4];
    graphics::packColour(packed, colour[0], colour[1], colour[2], colour[3]);
    // All 318 vertices at once: outlines are most of a debug panel's geometry.
    BatchVertex* out = static_cast<BatchVertex*>(current.expand(current.count() + kOutlineVertices));
    auto add = [&](Point at) { writeVertex(*out++, at.x, at.y, z, packed, 0.0f, 0.0f); };
    for (int k = 0; k < kOutlinePoints; ++k) {
        const int before = (k + kOutlinePoints - 1) % kOutlinePoints;
        add(p[k]);
        add(p[before]);
        add(q[before]);
        add(q[before]);
        add(q[k]);
        add(p[k]);
    }
    // A fan from point 0, ending with points 0, 34 and 35. It covers just the polygon if point 0
    // sees all the others, as in a convex shape.
    for (int j = 0; j + 2 < kOutlinePoints; ++j) {
        add(p[0]);
        add(p[j + 1]);
        add(p[j + 2]);
    }
}

void PrimitiveBatch::addText(const char* text, f32 x, f32 y, f32 z, const f32 colour[4], i32 alignment)
{
    // Code points rather than bytes set the room: three of them give 12 corners and 18 indices, so
    // 18 vertices are appended even if the layout fills fewer. Indices left at zero repeat corner
    // 0 and form triangles without area.
    const u64 n = countCodePoints(text);
    // Zeroed for every text, as the layout may leave a glyph's slots alone;
    // kept from text to text so that a panel of labels allocates nothing.
    thread_local std::vector<f32> glyphVertices;
    thread_local std::vector<u16> glyphIndices;
    glyphVertices.assign(n * 4 * kTextVertexFloats, 0.0f);
    glyphIndices.assign(n * 6, 0);
    const i32 align = alignment == 0 ? AlignCentre : alignment == 2 ? AlignRight : AlignLeft;
    const graphics::Font& font = *graphics::Font::getDefault();
    SpriteBatchGlyphSink sink;
    sink.font = &font;
    sink.pixelSize = 15;
    layoutText(
        font, text, 15.0f, align, static_cast<TextAnchor>(6 + align), glyphVertices.data(), glyphIndices.data(), sink);
    u8 packed[4];
    graphics::packColour(packed, colour[0], colour[1], colour[2], colour[3]);
    BatchVertex* out = static_cast<BatchVertex*>(current.expand(current.count() + glyphIndices.size()));
    // The indices are resolved here because a batch is drawn without them. glyph[2] is passed
    // over, as the caller's z holds for the whole text.
    for (u16 index : glyphIndices) {
        const f32* glyph = glyphVertices.data() + index * kTextVertexFloats;
        writeVertex(*out++, x + glyph[0], y + glyph[1], z, packed, glyph[3], glyph[4]);
    }
}

void PrimitiveBatch::setClip(i32 x, i32 y, i32 width, i32 height)
{
    clip[0] = x;
    clip[1] = y;
    clip[2] = width;
    clip[3] = height;
    clipChanged = true;
}

void PrimitiveBatch::setClipEnabled(bool enabled)
{
    clipEnabled = enabled;
    clipChanged = true;
}

BatchVisual::BatchVisual()
    : m_batchMaterial(new graphics::UnlitMaterial())
    , m_textMaterial(new graphics::UnlitMaterial())
{
}

BatchVisual::BatchVisual(const BatchVisual& other)
    : Visual(other)
    , m_batchMaterial(other.batchMaterial()->clone())
    , m_textMaterial(other.textMaterial()->clone())
{
    for (u64 i = 0; i < other.batchCount(); ++i)
        addBatch(other.batch(i)->subMesh->indexBuffer()->primitiveType());
}

BatchVisual::~BatchVisual()
{
    for (u64 i = 0; i < batchCount(); ++i)
        delete batch(i);
    m_batches.release();
    m_batchMaterial.reset();
    if (graphics::UnlitMaterial* text = textMaterial())
        text->setTexture(nullptr);
    m_textMaterial.reset();
}

graphics::UnlitMaterial* BatchVisual::batchMaterial() const { return m_batchMaterial.get<graphics::UnlitMaterial>(); }

graphics::UnlitMaterial* BatchVisual::textMaterial() const { return m_textMaterial.get<graphics::UnlitMaterial>(); }

Visual* BatchVisual::clone() const { return new BatchVisual(*this); }

PrimitiveBatch* BatchVisual::addBatch(graphics::PrimitiveType type)
{
    PrimitiveBatch* batch = new PrimitiveBatch();
    batch->subMesh = addSubMesh(batchMaterial());
    batch->subMesh->getIndexBuffer()->setPrimitiveType(type);
    m_batches.append(batch);
    return batch;
}

PrimitiveBatch* BatchVisual::getBatch(graphics::PrimitiveType type)
{
    // A reference to the member, so that a batch made below is also cached. Any type but LineList
    // falls to the triangle slot, and the batch keeps the type it was first made with.
    PrimitiveBatch*& slot = type == graphics::PrimitiveType::LineList ? m_lineBatch : m_triangleBatch;
    if (!slot)
        slot = addBatch(type);
    return slot;
}

PrimitiveBatch* BatchVisual::getTextBatch()
{
    if (m_textBatch)
        return m_textBatch;
    m_textBatch = addBatch(graphics::PrimitiveType::TriangleList);
    graphics::UnlitMaterial* text = textMaterial();
    // Replaces the batch material that addBatch gave the sub-mesh, so the font's texture and the
    // text's clip do not reach lines and triangles.
    m_textBatch->subMesh->setMaterial(text);
    if (!text->texture()) {
        text->setTexture(graphics::Font::getDefault()->texture);
        text->setDirty();
    }
    return m_textBatch;
}

void BatchVisual::flush()
{
    for (u64 i = 0; i < batchCount(); ++i) {
        PrimitiveBatch& b = *batch(i);
        b.swapBuffers();
        if (!b.clipChanged)
            continue;
        b.clipChanged = false;
        auto* material = static_cast<graphics::UnlitMaterial*>(b.subMesh->material());
        material->setScissor(b.clip[0], b.clip[1], b.clip[2], b.clip[3]);
        material->setScissorEnabled(b.clipEnabled);
        // The scissor lives in the pass's cull state: set the pass up again.
        material->setDirty();
    }
}

void BatchVisual::buildGeometry()
{
    getVertexBuffer(kDynamicDraw)->setVertexFormat(graphics::VertexFormat::fromFlags(graphics::kBatchVertexFlags));
}

void BatchVisual::refreshGeometry()
{
    u64 total = 0;
    for (u64 i = 0; i < batchCount(); ++i)
        total += batch(i)->previous.count();
    graphics::VertexBuffer* vb = getVertexBuffer(kStaticDraw);
    // The buffer is only ever grown here. After a smaller frame the vertices past total stay in
    // it, but no draw range reaches them.
    if (vb->vertexCount() < total) {
        vb->setSize(0);
        vb->resizeElements(total);
    }
    u8* out = total ? vb->lockVertices(Lock::Write, 0, total) : nullptr;
    u64 first = 0;
    for (u64 i = 0; i < batchCount(); ++i) {
        PrimitiveBatch& b = *batch(i);
        const u64 count = b.previous.count();
        if (count)
            std::memcpy(out + first * sizeof(BatchVertex), b.previous.data(), count * sizeof(BatchVertex));
        graphics::IndexBuffer* ib = b.subMesh->indexBuffer();
        // Batches of 6, 0 and 318 vertices get the ranges (0, 6), (6, 0) and (6, 318). An empty
        // batch still needs its zero count, or it would go on drawing its old range.
        if (ib->start() != first || ib->count() != static_cast<i32>(count)) {
            ib->setDrawRange(static_cast<u32>(first), static_cast<i32>(count));
            ib->notifyListeners();
        }
        first += count;
    }
    if (out)
        vb->unlockVertices();
}

f32 BatchVisual::getBoundingSphere(math::Vector3& centre)
{
    centre = math::kZeroVector;
    // Wide enough for the box below, whose corners lie 10000 * sqrt(3), about 17321, from the
    // centre.
    return 20000.0f;
}

void BatchVisual::getBoundingBox(math::Vector3& centre, math::Vector3& halfExtents)
{
    centre = math::kZeroVector;
    halfExtents = { 10000.0f, 10000.0f, 10000.0f };
}

} // namespace quern::visuals
