/*
 * Checks how a BatchVisual turns vertices added one by one into draws. Each batch collects
 * vertices on its own side; a flush packs them into one shared vertex buffer, batch after batch,
 * and sets the range each batch's sub-mesh draws. The later tests follow a batch's clip rectangle
 * through the flush into its material and on to the draw that the recording back end sees. Outline
 * and quad helpers are checked on their own, without a visual. The order is always add, flush,
 * then look, since a batch's vertices reach the buffer only with the flush.
 */
#include "support/RecordingGraphicsBackEnd.h"

#include "support/BufferContents.h"

#include "quern/graphics/Font.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/materials/UnlitMaterial.h"
#include "quern/graphics/renderstate/CullState.h"
#include "quern/render/RenderQueue.h"
#include "quern/visuals/BatchVisual.h"
#include "quern/visuals/QuadGeometry.h"
#include "quern/visuals/SubMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quern::test {
namespace {

using graphics::BatchVertex;
using graphics::IndexBuffer;
using graphics::PrimitiveType;
using graphics::VertexBuffer;
using visuals::BatchVisual;
using visuals::PrimitiveBatch;
using Lock = containers::BufferBase::Lock;

// Copies the vertices out so that the buffer is unlocked again before a test compares them. A
// count of zero takes no lock at all and gives an empty vector.
std::vector<BatchVertex> verticesOf(VertexBuffer& vb, u64 first, u64 count)
{
    std::vector<BatchVertex> out(count);
    if (count) {
        std::memcpy(out.data(), vb.lockVertices(Lock::Read, first, count), count * sizeof(BatchVertex));
        vb.unlockVertices();
    }
    return out;
}

// What the owner does at the end of every frame.
void endFrame(BatchVisual& visual)
{
    // The flush has to come first: it fills the shared buffer and sets the ranges, and the change
    // notice and the update after it are about that new content.
    visual.flush();
    visual.setFlags(visuals::Visual::ContentsChanged);
    visual.notifyChanged();
    visual.update();
}

using BatchVisualTest = RecordingDisplayTest;

TEST_F(BatchVisualTest, VerticesAreDrawnAfterTheNextFlushOnly)
{
    Ref hold(new BatchVisual());
    auto& visual = *hold.get<BatchVisual>();
    visual.update();
    PrimitiveBatch* lines = visual.getBatch(PrimitiveType::LineList);
    lines->addVertex(1, 2, 3, 1, 0.5f, 0, 1, 0.25f, 0.75f);
    lines->addVertex(4, 5, 6, 0, 0, 1, 0, 0, 0);
    // The index buffer exists from the batch's creation and stays the same object, so one pointer
    // serves for both frames; a flush only moves its range.
    IndexBuffer* range = lines->subMesh->indexBuffer();
    EXPECT_EQ(range->primitiveType(), PrimitiveType::LineList);
    // Both vertices are still held by the batch, so the shared buffer is empty until the flush.
    EXPECT_EQ(visual.vertexBuffer()->vertexCount(), 0u);

    endFrame(visual);
    EXPECT_EQ(range->start(), 0u);
    EXPECT_EQ(range->count(), 2);
    // With no indices, start and count select vertices directly: this batch draws vertices 0 and
    // 1.
    EXPECT_EQ(range->indexCount(), 0u);
    const auto drawn = verticesOf(*visual.vertexBuffer(), 0, 2);
    EXPECT_EQ(drawn[0].x, 1.0f);
    EXPECT_EQ(drawn[0].z, 3.0f);
    // Colours are rounded, not cut off: 0.5 * 255 is 127.5, which is stored as 128.
    EXPECT_EQ(drawn[0].colour[1], 128);
    EXPECT_EQ(drawn[0].v, 0.75f);
    EXPECT_EQ(drawn[1].y, 5.0f);
    EXPECT_EQ(drawn[1].colour[2], 255);
    // Three position floats take 12 bytes, four colour bytes 4 and two texture coordinates 8,
    // which makes 24.
    EXPECT_EQ(visual.vertexBuffer()->format().stride, 24u);

    // A frame without vertices leaves the batch nothing to draw.
    endFrame(visual);
    EXPECT_EQ(range->count(), 0);
}

TEST_F(BatchVisualTest, BatchesShareTheBufferInCreationOrderAndItOnlyGrows)
{
    Ref hold(new BatchVisual());
    auto& visual = *hold.get<BatchVisual>();
    // The order of these two calls fixes the layout: the three triangle vertices take places 0 to
    // 2 and the two line vertices 3 and 4, even if the lines had been filled first.
    PrimitiveBatch* triangles = visual.getBatch(PrimitiveType::TriangleList);
    PrimitiveBatch* lines = visual.getBatch(PrimitiveType::LineList);
    for (int i = 0; i < 3; ++i)
        triangles->addVertex(f32(i), 0, 0, 1, 1, 1, 1, 0, 0);
    lines->addVertex(9, 9, 9, 1, 1, 1, 1, 0, 0);
    lines->addVertex(8, 8, 8, 1, 1, 1, 1, 0, 0);
    endFrame(visual);
    EXPECT_EQ(triangles->subMesh->indexBuffer()->start(), 0u);
    EXPECT_EQ(lines->subMesh->indexBuffer()->start(), 3u);
    EXPECT_EQ(lines->subMesh->indexBuffer()->count(), 2);
    EXPECT_EQ(verticesOf(*visual.vertexBuffer(), 3, 1)[0].x, 9.0f);

    lines->addVertex(7, 7, 7, 1, 1, 1, 1, 0, 0);
    endFrame(visual);
    // This frame has a single vertex, yet the buffer keeps the five places of the frame before.
    // The triangle batch is empty, so the line vertex moves from place 3 to place 0, and what lies
    // behind it is in no batch's range.
    EXPECT_EQ(visual.vertexBuffer()->vertexCount(), 5u);
    EXPECT_EQ(lines->subMesh->indexBuffer()->start(), 0u);
    EXPECT_EQ(verticesOf(*visual.vertexBuffer(), 0, 1)[0].x, 7.0f);
}

TEST_F(BatchVisualTest, CachedSlotsAreMadeOnceAndAddBatchAlwaysMakesOne)
{
    Ref hold(new BatchVisual());
    auto& visual = *hold.get<BatchVisual>();
    EXPECT_EQ(visual.getBatch(PrimitiveType::LineList), visual.getBatch(PrimitiveType::LineList));
    EXPECT_NE(visual.addBatch(PrimitiveType::LineList), visual.addBatch(PrimitiveType::LineList));
    // The two getBatch calls made one batch between them and the two addBatch calls one each, and
    // every batch brought a sub-mesh.
    EXPECT_EQ(visual.batchCount(), 3u);
    EXPECT_EQ(visual.subMeshCount(), 3u);
    EXPECT_EQ(visual.batch(0)->subMesh->material(), visual.batchMaterial());

    PrimitiveBatch* text = visual.getTextBatch();
    EXPECT_EQ(visual.getTextBatch(), text);
    EXPECT_EQ(text->subMesh->material(), visual.textMaterial());
    EXPECT_EQ(visual.textMaterial()->texture(), graphics::Font::getDefault()->texture);

    Ref copyHold(visual.clone());
    auto& copy = *copyHold.get<BatchVisual>();
    // The text batch is the fourth. The clone keeps the order of the batches and their primitive
    // types but gets a batch material of its own, so changing one visual's material leaves the
    // other's alone.
    ASSERT_EQ(copy.batchCount(), 4u);
    EXPECT_EQ(copy.batch(0)->subMesh->indexBuffer()->primitiveType(), PrimitiveType::LineList);
    EXPECT_EQ(copy.batch(3)->subMesh->indexBuffer()->primitiveType(), PrimitiveType::TriangleList);
    EXPECT_NE(copy.batchMaterial(), visual.batchMaterial());
    // Both visuals go before the default font is released, because the text material refers to the
    // font's texture.
    hold.reset();
    copyHold.reset();
    graphics::Font::releaseDefault();
}

TEST_F(BatchVisualTest, ClosedOutlineOfACircleLiesOneWidthOutside)
{
    f32 points[36][2];
    for (int k = 0; k < 36; ++k) {
        const f64 angle = k * 2.0 * 3.141592653589793 / 36.0;
        points[k][0] = static_cast<f32>(10.0 * std::cos(angle));
        points[k][1] = static_cast<f32>(10.0 * std::sin(angle));
    }
    PrimitiveBatch batch;
    const f32 colour[4] = { 1, 0, 0, 0.5f };
    batch.addClosedOutline(points, 2.0f, 1.0f, colour);
    // 36 edges of two triangles each give 216 vertices. The other 102 are as many as the 34
    // triangles that fill a polygon of 36 corners.
    ASSERT_EQ(batch.current.count(), 318u);
    for (u64 k = 0; k < 36; ++k) {
        // Each edge owns six vertices in a row: number 0 lies on the outline point itself and
        // number 4 is the same point pushed outwards.
        const BatchVertex& outer = batch.current.at<BatchVertex>(k * 6 + 4);
        // Neighbouring edges meet at 10 degrees, so moving both out by 1 makes them cross 1 /
        // cos(5 degrees), about 1.004, from the point. That needs the 0.01 of slack, while the
        // inner vertices are off by rounding alone.
        EXPECT_NEAR(std::sqrt(outer.x * outer.x + outer.y * outer.y), 11.0f, 0.01f) << k;
        const BatchVertex& inner = batch.current.at<BatchVertex>(k * 6);
        EXPECT_NEAR(std::sqrt(inner.x * inner.x + inner.y * inner.y), 10.0f, 1e-4f) << k;
    }
    const BatchVertex& last = batch.current.at<BatchVertex>(317);
    EXPECT_EQ(last.z, 2.0f);
    EXPECT_EQ(last.colour[3], 128);
    EXPECT_EQ(last.x, points[35][0]);
}

TEST_F(BatchVisualTest, SharpCornersAreLimitedToTenWidths)
{
    // A spike: three points almost on top of each other turn back sharply.
    f32 points[36][2];
    for (int k = 0; k < 36; ++k) {
        points[k][0] = k < 18 ? f32(k) : f32(35 - k);
        points[k][1] = k < 18 ? 0.0f : 0.001f;
    }
    PrimitiveBatch batch;
    const f32 colour[4] = { 1, 1, 1, 1 };
    batch.addClosedOutline(points, 0, 1, colour);
    for (u64 k = 0; k < 36; ++k) {
        const BatchVertex& outer = batch.current.at<BatchVertex>(k * 6 + 4);
        const f32 dx = outer.x - points[k][0], dy = outer.y - points[k][1];
        // The width is 1, so ten widths are a distance of 10. The extra thousandth is for float
        // rounding only.
        EXPECT_LE(std::sqrt(dx * dx + dy * dy), 10.0f + 1e-3f) << k;
    }
}

TEST_F(BatchVisualTest, FillQuadIndicesKeepsABufferThatIsLargeEnough)
{
    Ref hold(new IndexBuffer(0));
    auto& ib = *hold.getCounted<IndexBuffer>();
    visuals::fillQuadIndices(ib, 2, 0);
    ASSERT_EQ(indicesOf(ib), (std::vector<u32> { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }));
    // Two quads are already there, so the call returns without writing: the base vertex 100 is
    // ignored and the first index stays 0. A caller who needs another base cannot get it from a
    // buffer that is large enough.
    visuals::fillQuadIndices(ib, 2, 100);
    EXPECT_EQ(indicesOf(ib)[0], 0u);
    // Three quads need 18 indices and the buffer has 12, so it is filled anew, now from vertex 8.
    // The third quad begins at 8 + 2 * 4 = 16, which is index 12, and its last corner is 19.
    visuals::fillQuadIndices(ib, 3, 8);
    const std::vector<u32> indices = indicesOf(ib);
    ASSERT_EQ(indices.size(), 18u);
    EXPECT_EQ(indices[12], 16u);
    EXPECT_EQ(indices[17], 19u);
    EXPECT_EQ(ib.primitiveType(), PrimitiveType::TriangleList);

    Ref wideHold(new IndexBuffer(0));
    auto& wide = *wideHold.getCounted<IndexBuffer>();
    // Vertex 70000 is beyond the 65535 that two bytes can hold, so the size must be set before the
    // fill.
    wide.setElementSize(4);
    visuals::fillQuadIndices(wide, 1, 70000);
    EXPECT_EQ(indicesOf(wide), (std::vector<u32> { 70000, 70001, 70002, 70000, 70002, 70003 }));
}

TEST_F(BatchVisualTest, UnitQuadIsAFourVertexStrip)
{
    Ref hold(new VertexBuffer(0));
    auto& vb = *hold.getCounted<VertexBuffer>();
    visuals::buildUnitQuad(vb);
    ASSERT_EQ(vb.vertexCount(), 4u);
    EXPECT_EQ(vb.format().stride, 32u);
    EXPECT_EQ(vb.primitiveType(), PrimitiveType::TriangleStrip);
    f32 v[4][8];
    std::memcpy(v, vb.lockVertices(Lock::Read, 0, 4), sizeof v);
    vb.unlockVertices();
    // Each row is x, y and the two texture coordinates. The corners go in a zigzag, since a
    // strip's second triangle reuses vertices 1 and 2 as its shared edge.
    const f32 expected[4][4] = { { -1, -1, 0, 0 }, { 1, -1, 1, 0 }, { -1, 1, 0, 1 }, { 1, 1, 1, 1 } };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i][0], expected[i][0]);
        EXPECT_EQ(v[i][1], expected[i][1]);
        EXPECT_EQ(v[i][5], -1.0f);
        EXPECT_EQ(v[i][6], expected[i][2]);
        EXPECT_EQ(v[i][7], expected[i][3]);
    }
}

// The scissor of the pass bound for the last draw, read before the next
// flush can set the pass up again.
struct DrawnClip {
    bool enabled;
    i32 rect[4];
};

// At least one draw must have been recorded: back() on an empty list is undefined. The rectangle
// is copied because the state it is read from changes with a later flush.
DrawnClip lastDrawnClip(const RecordingGraphicsBackEnd& device)
{
    const auto* cull = static_cast<const graphics::CullState*>(
        device.draws.back().shader->renderState(graphics::RenderStateID::CullState));
    DrawnClip out { cull->isScissorEnabled(), {} };
    std::memcpy(out.rect, cull->scissor(), sizeof out.rect);
    return out;
}

// Ends the frame as an immediate drawer does: the flushed geometry is
// uploaded, submitted and drawn at once.
void drawNow(BatchVisual& visual, render::RenderQueue& queue)
{
    endFrame(visual);
    render::RenderContext context;
    queue.submitVisual(&visual, context);
    queue.flush(context);
}

void addTriangle(PrimitiveBatch& batch)
{
    for (int i = 0; i < 3; ++i)
        batch.addVertex(f32(i), f32(i % 2), 0, 1, 1, 1, 1, 0, 0);
}

TEST_F(BatchVisualTest, GeometryIsDrawnWithTheClipItWasFlushedUnder)
{
    Ref hold(new BatchVisual());
    auto& visual = *hold.get<BatchVisual>();
    render::RenderQueue queue;
    PrimitiveBatch* triangles = visual.getBatch(PrimitiveType::TriangleList);
    EXPECT_FALSE(triangles->clipEnabled);

    // With `change` false the clip setters are not called at all, so that step's `enabled` and
    // `rect` are unused and `expected` repeats the step before.
    struct Step {
        bool change, enabled;
        i32 rect[4];
        DrawnClip expected;
    };
    const Step steps[] = {
        { true, true, { 10, 20, 30, 40 }, { true, { 10, 20, 30, 40 } } },
        { true, true, { 0, 5, 60, 7 }, { true, { 0, 5, 60, 7 } } },
        // No change: the material keeps what it was given.
        { false, false, {}, { true, { 0, 5, 60, 7 } } },
        { true, false, { 0, 5, 60, 7 }, { false, { 0, 5, 60, 7 } } },
    };
    for (const Step& step : steps) {
        if (step.change) {
            triangles->setClip(step.rect[0], step.rect[1], step.rect[2], step.rect[3]);
            triangles->setClipEnabled(step.enabled);
            EXPECT_TRUE(triangles->clipChanged);
        }
        addTriangle(*triangles);
        // Drops the draws of the step before, so that exactly one is counted and the last one
        // recorded belongs to this step.
        device.forget();
        drawNow(visual, queue);
        EXPECT_FALSE(triangles->clipChanged);
        ASSERT_EQ(device.draws.size(), 1u);
        EXPECT_EQ(device.draws[0].count, 3u);
        const DrawnClip drawn = lastDrawnClip(device);
        EXPECT_EQ(drawn.enabled, step.expected.enabled);
        EXPECT_EQ(
            std::vector<i32>(drawn.rect, drawn.rect + 4), std::vector<i32>(step.expected.rect, step.expected.rect + 4));
    }
}

TEST_F(BatchVisualTest, EachBatchHandsOnlyItsOwnChangedClipToItsMaterial)
{
    Ref hold(new BatchVisual());
    auto& visual = *hold.get<BatchVisual>();
    PrimitiveBatch* triangles = visual.getBatch(PrimitiveType::TriangleList);
    PrimitiveBatch* lines = visual.getBatch(PrimitiveType::LineList);
    PrimitiveBatch* text = visual.getTextBatch();
    triangles->setClip(1, 2, 3, 4);
    triangles->setClipEnabled(true);
    text->setClip(5, 6, 7, 8);
    text->setClipEnabled(true);
    // Created after the triangle batch, the line batch is flushed later: its
    // unchanged clip must not undo the triangles' on the shared material.
    ASSERT_EQ(lines->subMesh->material(), triangles->subMesh->material());
    EXPECT_FALSE(lines->clipChanged);
    // Setting up may have left the materials dirty. Clearing them here means a dirty material
    // after the flush was made so by the flush handing over a clip.
    visual.batchMaterial()->clearDirty();
    visual.textMaterial()->clearDirty();

    visual.flush();
    graphics::UnlitMaterial& shared = *visual.batchMaterial();
    EXPECT_TRUE(shared.isScissorEnabled());
    EXPECT_EQ(std::vector<i32>(shared.scissor(), shared.scissor() + 4), (std::vector<i32> { 1, 2, 3, 4 }));
    EXPECT_TRUE(shared.isDirty());
    graphics::UnlitMaterial& own = *visual.textMaterial();
    EXPECT_TRUE(own.isScissorEnabled());
    EXPECT_EQ(std::vector<i32>(own.scissor(), own.scissor() + 4), (std::vector<i32> { 5, 6, 7, 8 }));
    EXPECT_TRUE(own.isDirty());

    // A flush with no clip changed leaves the passes alone.
    shared.clearDirty();
    own.clearDirty();
    visual.flush();
    EXPECT_FALSE(shared.isDirty());
    EXPECT_FALSE(own.isDirty());
    // As above, the visual with its text material goes before the font.
    hold.reset();
    graphics::Font::releaseDefault();
}

} // namespace
} // namespace quern::test
