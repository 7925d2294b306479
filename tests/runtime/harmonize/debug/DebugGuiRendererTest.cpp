// The debug GUI's command buffer replayed into the renderer's batches and
// drawn on the recording device.

#include "harmonize/debug/DebugGuiRenderer.h"
#include "harmonize/debug/DebugGui.h"

#include "support/RecordingGraphicsBackEnd.h"

#include "quern/graphics/Font.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/renderstate/CullState.h"
#include "quern/render/RenderQueue.h"
#include "quern/visuals/BatchVisual.h"
#include "quern/visuals/SubMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::f32;
using quern::graphics::BatchVertex;
using quern::graphics::PrimitiveType;
using quern::math::Matrix4;
using quern::render::RenderJob;
using quern::visuals::PrimitiveBatch;

// One dispatched draw with what the device is asked to draw it with, taken
// while it is drawn: the pass is set up again for the next clip.
struct Submission {
    // Found by comparing index buffers: true when the job draws from the text batch's buffer.
    bool textured;
    // Taken from the job's index count. It equals the number of vertices because the batches use
    // one index per vertex.
    i32 vertices;
    bool scissorEnabled;
    // In the order x, y, width, height. It is copied even while the scissor is off, so it means
    // something only together with scissorEnabled.
    std::array<i32, 4> scissor;
    Matrix4 worldViewProjection;
};

class RecordingQueue final : public quern::render::RenderQueue {
public:
    // Records before handing the jobs on, so that a submission holds the state its draw is about
    // to use. The flush is counted even if none of its jobs has geometry.
    void dispatch(quern::render::RenderContext& context, RenderJob** jobs, u64 count) override
    {
        ++flushes;
        for (u64 i = 0; i < count; ++i) {
            const RenderJob& job = *jobs[i];
            const i32 n = job.indexBuffer->count();
            // An empty batch is left out of the record but still goes to the base class, so
            // submissions list just the jobs that draw something.
            if (n == 0)
                continue;
            // The scissor belongs to the shader's cull state, which is shared between flushes; its
            // values have to be copied here, as a stored pointer would show the last clip for all
            // submissions.
            const auto* cull = static_cast<const quern::graphics::CullState*>(
                job.shader->renderState(quern::graphics::RenderStateID::CullState));
            Submission s { job.indexBuffer == textRange, n, cull->isScissorEnabled(), {},
                *job.modelViewProjectionMatrix };
            std::copy(cull->scissor(), cull->scissor() + 4, s.scissor.begin());
            submissions.push_back(s);
        }
        RenderQueue::dispatch(context, jobs, count);
    }

    std::vector<Submission> submissions;
    const quern::graphics::IndexBuffer* textRange = nullptr; // the text batch's
    // Runs on for the whole test: the fixture's draw() clears the submissions but leaves this
    // count alone.
    int flushes = 0;
};

// Value initialisation zeroes the fields a rectangle does not set, among them the flag and the
// text pointer. The other builders below rely on the same.
DebugGuiCommand rectangle(i16 x, i16 y, i16 w, i16 h, i16 radius, u32 colour = 0xc0000000)
{
    DebugGuiCommand c {};
    c.type = kDebugGuiRectangle;
    c.colour = colour;
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = h;
    c.radius = radius;
    return c;
}

DebugGuiCommand clip(bool on, i16 x = 0, i16 y = 0, i16 w = 0, i16 h = 0)
{
    DebugGuiCommand c {};
    c.type = kDebugGuiClip;
    c.flag = on ? 1 : 0;
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = h;
    return c;
}

// A text has no size of its own, so its alignment travels in the width field. The string is stored
// as a pointer and has to outlive the draw, which literals do.
DebugGuiCommand text(i16 x, i16 y, i16 alignment, const char* string, u32 colour = 0xffffffff)
{
    DebugGuiCommand c {};
    c.type = kDebugGuiText;
    c.colour = colour;
    c.x = x;
    c.y = y;
    c.w = alignment;
    c.text = string;
    return c;
}

// The direction goes into the flag field, and the arrow fills a box of 8 by 8 pixels from its
// lower left corner.
DebugGuiCommand arrow(i16 x, i16 y, u8 direction, u32 colour)
{
    DebugGuiCommand c {};
    c.type = kDebugGuiArrow;
    c.flag = direction;
    c.colour = colour;
    c.x = x;
    c.y = y;
    c.w = 8;
    c.h = 8;
    return c;
}

class DebugGuiRendererTest : public quern::test::RecordingDisplayTest {
protected:
    void SetUp() override
    {
        RecordingDisplayTest::SetUp();
        queue = new RecordingQueue();
        renderer = std::make_unique<DebugGuiRenderer>();
        // Hands the queue to the renderer, which frees it when destroyed; the fixture's own
        // pointer is a plain view of it.
        renderer->ownsQueue = true;
        renderer->setUp(*display, queue);
        // Can be read only after setUp, which creates the visual and its batches. The queue needs
        // it to tell text jobs from triangle jobs.
        queue->textRange = renderer->visual()->getTextBatch()->subMesh->indexBuffer();
        buffer = std::make_unique<DebugGuiCommandBuffer>();
        buffer->count = 0;
    }
    void TearDown() override
    {
        // The renderer goes first, while the device and display that the base class tears down
        // still exist.
        renderer.reset();
        quern::graphics::Font::releaseDefault();
        RecordingDisplayTest::TearDown();
    }

    // Replays a hand-made buffer as one frame. Submissions and device records start empty, so
    // checks after it see this frame alone. The count is not checked against the buffer's
    // capacity, so the lists have to stay short.
    void draw(std::initializer_list<DebugGuiCommand> commands)
    {
        buffer->count = 0;
        for (const DebugGuiCommand& c : commands)
            buffer->commands[buffer->count++] = c;
        queue->submissions.clear();
        device.forget();
        renderer->draw(*buffer);
    }

    // What the last submission of the frame drew, batch by batch.
    PrimitiveBatch& triangles() { return *renderer->visual()->getBatch(PrimitiveType::TriangleList); }
    PrimitiveBatch& texts() { return *renderer->visual()->getTextBatch(); }
    // Once a frame is drawn, its vertices are found in the batch's previous buffer. A batch that
    // was filled but not drawn still has them in current, as the expected text batch further down
    // does.
    static const BatchVertex& vertex(PrimitiveBatch& batch, u64 i) { return batch.previous.at<BatchVertex>(i); }

    RecordingQueue* queue = nullptr; // owned by the renderer
    std::unique_ptr<DebugGuiRenderer> renderer;
    std::unique_ptr<DebugGuiCommandBuffer> buffer;
};

TEST_F(DebugGuiRendererTest, ProjectionMapsTheDisplayOntoClipSpace)
{
    draw({});
    const Matrix4& p = renderer->projection();
    // Column-major. With x' = x * 2 / 640 - 1, the display's x 0, 320 and 640 map to -1, 0 and 1.
    // Likewise y 0 maps to -1 and 480 to 1, so y grows upwards.
    const f32 expected[16] = { 2.0f / 640, 0, 0, 0, 0, 2.0f / 480, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1 };
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(p.m[i], expected[i]) << i;
    // Set on the queue for the frame, and again after every flush.
    EXPECT_EQ(std::memcmp(queue->state().projection->m, p.m, sizeof p.m), 0);
    draw({ rectangle(0, 0, 10, 10, 0) });
    EXPECT_EQ(std::memcmp(queue->state().projection->m, p.m, sizeof p.m), 0);
}

TEST_F(DebugGuiRendererTest, AnEmptyBufferSubmitsNothing)
{
    draw({});
    EXPECT_EQ(queue->flushes, 0);
    EXPECT_TRUE(device.draws.empty());
    // Not even the viewport is set, so a frame without geometry leaves the device untouched.
    EXPECT_EQ(device.count("viewport"), 0u);
    // Clips alone hold no geometry either.
    draw({ clip(true, 1, 2, 3, 4), clip(false) });
    EXPECT_EQ(queue->flushes, 0);
}

TEST_F(DebugGuiRendererTest, EachCommandAddsItsVertices)
{
    struct Case {
        const char* name;
        std::vector<DebugGuiCommand> commands;
        u64 triangleVertices, textVertices;
    };
    // A rectangle takes 318 vertices: 36 outline points with 6 each make 216, and 102 more are 34
    // triangles, as many as a polygon of 36 corners splits into. Radius 0 costs the same. Texts
    // take 6 vertices per character, so "abc" needs 18, and the mixed case has 318 + 3 triangle
    // vertices and 5 x 6 text vertices.
    const std::vector<Case> cases = {
        { "rounded rectangle", { rectangle(10, 20, 100, 50, 6) }, 318, 0 },
        { "plain rectangle", { rectangle(10, 20, 100, 1, 0) }, 318, 0 },
        { "two rectangles", { rectangle(0, 0, 5, 5, 2), rectangle(9, 9, 5, 5, 2) }, 636, 0 },
        { "arrow", { arrow(5, 7, kDebugGuiArrowRight, 0xffffffff) }, 3, 0 },
        { "text", { text(4, 4, kDebugGuiAlignLeft, "abc") }, 0, 18 },
        { "mixed", { rectangle(0, 0, 5, 5, 2), text(4, 4, kDebugGuiAlignRight, "Hello"), arrow(1, 1, 2, 1) }, 321, 30 },
    };
    for (const Case& c : cases) {
        buffer->count = 0;
        // Filled by hand, because the fixture's draw() takes an initializer list and the cases
        // hold vectors.
        for (const DebugGuiCommand& command : c.commands)
            buffer->commands[buffer->count++] = command;
        queue->submissions.clear();
        renderer->draw(*buffer);
        EXPECT_EQ(triangles().previous.count(), c.triangleVertices) << c.name;
        EXPECT_EQ(texts().previous.count(), c.textVertices) << c.name;
        i32 drawn = 0;
        for (const Submission& s : queue->submissions)
            drawn += s.vertices;
        // Ties the index counts handed to the queue to the vertices in the batches, so nothing
        // added is left undrawn or drawn twice.
        EXPECT_EQ(static_cast<u64>(drawn), c.triangleVertices + c.textVertices) << c.name;
    }
}

TEST_F(DebugGuiRendererTest, RectanglesAreOutlinesOfTheirRoundedCorners)
{
    for (const i16 radius : { i16(0), i16(6) }) {
        draw({ rectangle(10, 20, 100, 50, radius, 0x80402010) });
        PrimitiveBatch& batch = triangles();
        // Fatal on a mismatch, since the reads below index up to vertex 215.
        ASSERT_EQ(batch.previous.count(), 318u);
        // Every sixth vertex is one of the 36 outline points, in order.
        f32 minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
        for (u64 k = 0; k < 36; ++k) {
            const BatchVertex& p = vertex(batch, k * 6);
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
            if (radius == 0) {
                // Without a radius the nine points of a corner fall together on the corner itself.
                EXPECT_TRUE(p.x == 10.0f || p.x == 110.0f) << k;
                EXPECT_TRUE(p.y == 20.0f || p.y == 70.0f) << k;
            } else {
                // On the quarter circle of its corner.
                const f32 cx = p.x > 60 ? 104.0f : 16.0f, cy = p.y > 45 ? 64.0f : 26.0f;
                // Corner centres lie one radius inside the rectangle: x 10 + 6 = 16 or 110 - 6 =
                // 104, y 20 + 6 = 26 or 70 - 6 = 64. The midlines x 60 and y 45 pick the nearest,
                // and the squared distance is 6 x 6 = 36.
                const f32 dx = p.x - cx, dy = p.y - cy;
                EXPECT_NEAR(dx * dx + dy * dy, 36.0f, 1e-3f) << k;
            }
        }
        EXPECT_NEAR(minX, 10.0f, 1e-4f);
        EXPECT_NEAR(maxX, 110.0f, 1e-4f);
        EXPECT_NEAR(minY, 20.0f, 1e-4f);
        EXPECT_NEAR(maxY, 70.0f, 1e-4f);
        // Counter-clockwise from the right edge's top end.
        EXPECT_NEAR(vertex(batch, 0).x, 110.0f, 1e-4f);
        EXPECT_NEAR(vertex(batch, 0).y, 70.0f - radius, 1e-4f);
        // Nine points make up a corner. Points 0 to 8 turn from the right edge to the top edge,
        // point 9 begins the top left corner and point 27 the bottom right one.
        EXPECT_NEAR(vertex(batch, 8 * 6).x, 110.0f - radius, 1e-4f);
        EXPECT_NEAR(vertex(batch, 8 * 6).y, 70.0f, 1e-4f);
        EXPECT_NEAR(vertex(batch, 9 * 6).x, 10.0f + radius, 1e-4f);
        EXPECT_NEAR(vertex(batch, 9 * 6).y, 70.0f, 1e-4f);
        EXPECT_NEAR(vertex(batch, 27 * 6).x, 110.0f - radius, 1e-4f);
        EXPECT_NEAR(vertex(batch, 27 * 6).y, 20.0f, 1e-4f);
        const BatchVertex& any = vertex(batch, 100);
        // The colour's lowest byte comes first in the vertex, so 0x80402010 is stored as 10, 20,
        // 40, 80.
        EXPECT_EQ(std::vector<u8>(any.colour, any.colour + 4), (std::vector<u8> { 0x10, 0x20, 0x40, 0x80 }));
        EXPECT_EQ(any.z, 0.0f);
    }
}

TEST_F(DebugGuiRendererTest, ArrowsAreOneTriangleFromTheHalfPixel)
{
    struct Case {
        u8 direction;
        f32 expected[3][2];
    };
    // The box at (5, 7) spans 5.5 to 13.5 in x and 7.5 to 15.5 in y, with its middle at 9.5 and
    // 11.5. The right arrow has its tip at (13.5, 11.5). The down arrow has it at the lower y,
    // (9.5, 7.5), because y grows upwards.
    const Case cases[] = {
        { kDebugGuiArrowRight, { { 5.5f, 7.5f }, { 13.5f, 11.5f }, { 5.5f, 15.5f } } },
        { kDebugGuiArrowDown, { { 5.5f, 15.5f }, { 9.5f, 7.5f }, { 13.5f, 15.5f } } },
    };
    for (const Case& c : cases) {
        draw({ arrow(5, 7, c.direction, 0x11223344) });
        PrimitiveBatch& batch = triangles();
        ASSERT_EQ(batch.previous.count(), 3u);
        for (u64 i = 0; i < 3; ++i) {
            const BatchVertex& v = vertex(batch, i);
            // Exact comparison works here, as halves are represented exactly in binary floating
            // point.
            EXPECT_EQ(v.x, c.expected[i][0]) << int(c.direction) << " " << i;
            EXPECT_EQ(v.y, c.expected[i][1]) << int(c.direction) << " " << i;
            EXPECT_EQ(v.z, 0.0f);
            EXPECT_EQ(std::vector<u8>(v.colour, v.colour + 4), (std::vector<u8> { 0x44, 0x33, 0x22, 0x11 }));
            EXPECT_EQ(v.u, 0.0f);
            EXPECT_EQ(v.v, 0.0f);
        }
    }
}

TEST_F(DebugGuiRendererTest, TextsSitThreePixelsBelowTheirBaselineWithTheirAlignment)
{
    struct Case {
        i16 alignment;
        i32 batchAlignment;
    };
    for (const Case c : { Case { kDebugGuiAlignLeft, 1 }, Case { kDebugGuiAlignRight, 2 } }) {
        draw({ text(100, 50, c.alignment, "Wq", 0xff00c4ff) });
        PrimitiveBatch expected;
        // The same low byte first order as for the vertices: 0xff gives 1, 0xc4 is 196, 0x00 gives
        // 0 and the top byte 0xff is the alpha.
        const f32 colour[4] = { 1.0f, 196.0f / 255.0f, 0.0f, 1.0f };
        // Built by the same addText the batches offer, so the check covers the arguments passed on
        // and not the font's glyph layout. The baseline 50 becomes 47.
        expected.addText("Wq", 100, 47, 0, colour, c.batchAlignment);
        PrimitiveBatch& batch = texts();
        ASSERT_EQ(batch.previous.count(), expected.current.count());
        // Without this, two empty batches would pass, as comparing zero bytes finds no difference.
        ASSERT_GT(batch.previous.count(), 0u);
        EXPECT_EQ(
            std::memcmp(batch.previous.data(), expected.current.data(), batch.previous.count() * sizeof(BatchVertex)),
            0)
            << c.alignment;
    }
    // A null or empty text adds nothing.
    draw({ text(1, 1, kDebugGuiAlignLeft, ""), text(1, 1, kDebugGuiAlignLeft, nullptr) });
    EXPECT_EQ(texts().previous.count(), 0u);
}

TEST_F(DebugGuiRendererTest, ClipsSplitTheFrameIntoSubmissionsWithTheirScissors)
{
    draw({
        rectangle(0, 0, 50, 50, 6),
        text(5, 40, kDebugGuiAlignLeft, "title"),
        clip(true, 5, 6, 70, 80),
        rectangle(10, 10, 5, 5, 2),
        text(10, 30, kDebugGuiAlignLeft, "in"),
        clip(false),
        arrow(1, 1, kDebugGuiArrowRight, 0xffffffff),
        // Off while no clip is on: nothing to flush.
        clip(false),
        rectangle(200, 200, 5, 5, 0),
        // A window too small for its margins clips all of its content.
        clip(true, 300, 300, -4, -2),
        arrow(301, 301, kDebugGuiArrowDown, 0xffffffff),
        clip(false),
    });
    struct Expected {
        bool textured;
        i32 vertices;
        bool scissorEnabled;
        std::array<i32, 4> scissor;
    };
    // Each change of clip flushes what came before, triangles ahead of text. The clip off in the
    // middle flushes nothing, so the arrow and the plain rectangle share one draw of 3 + 318 = 321
    // vertices. The window of size -4 by -2 gets a scissor of 0 by 0.
    const Expected expected[] = {
        { false, 318, false, {} },
        { true, 30, false, {} },
        { false, 318, true, { 5, 6, 70, 80 } },
        { true, 12, true, { 5, 6, 70, 80 } },
        { false, 321, false, {} },
        { false, 3, true, { 300, 300, 0, 0 } },
    };
    // Four flushes make six submissions, since the last two have no text. Nothing follows the
    // final clip off, so the end of the frame adds no fifth.
    EXPECT_EQ(queue->flushes, 4);
    ASSERT_EQ(queue->submissions.size(), std::size(expected));
    for (u64 i = 0; i < std::size(expected); ++i) {
        const Submission& s = queue->submissions[i];
        EXPECT_EQ(s.textured, expected[i].textured) << i;
        EXPECT_EQ(s.vertices, expected[i].vertices) << i;
        EXPECT_EQ(s.scissorEnabled, expected[i].scissorEnabled) << i;
        if (expected[i].scissorEnabled) {
            EXPECT_EQ(s.scissor, expected[i].scissor) << i;
        }
        // Equal to the bare projection, byte for byte, so the GUI's coordinates reach the device
        // without a further transform.
        EXPECT_EQ(std::memcmp(s.worldViewProjection.m, renderer->projection().m, sizeof(Matrix4)), 0) << i;
    }
    EXPECT_EQ(device.count("viewport 0 0 640 480"), 4u);
    // Together with the line above, this shows that no viewport of another size was set.
    EXPECT_EQ(device.count("viewport"), 4u);
}

TEST_F(DebugGuiRendererTest, AClipLeftOnIsDroppedAtTheNextFrame)
{
    // The buffer filled up before the window's clip off.
    draw({ clip(true, 1, 2, 30, 40), rectangle(5, 5, 5, 5, 1) });
    ASSERT_EQ(queue->submissions.size(), 1u);
    EXPECT_TRUE(queue->submissions[0].scissorEnabled);
    draw({ rectangle(5, 5, 5, 5, 1), text(4, 4, kDebugGuiAlignLeft, "x") });
    // The rectangle and the text make one submission each; both have to be unclipped, not just the
    // first of the frame.
    ASSERT_EQ(queue->submissions.size(), 2u);
    EXPECT_FALSE(queue->submissions[0].scissorEnabled);
    EXPECT_FALSE(queue->submissions[1].scissorEnabled);
}

TEST_F(DebugGuiRendererTest, ADisplayWithoutAreaOrADestroyedRendererDrawsNothing)
{
    const std::initializer_list<DebugGuiCommand> commands = { rectangle(0, 0, 10, 10, 2), text(4, 4, 1, "x") };
    display->resize(0, 0);
    // Set up again so that the renderer takes in the display's new size; the queue is the one it
    // already has.
    renderer->setUp(*display, queue);
    draw(commands);
    EXPECT_EQ(queue->flushes, 0);
    EXPECT_TRUE(device.draws.empty());

    renderer->destroy();
    // Destroying the renderer freed the queue, so the pointer dangles. The fixture's draw() would
    // use it, which is why the buffer is filled by hand below.
    queue = nullptr;
    buffer->count = 0;
    for (const DebugGuiCommand& c : commands)
        buffer->commands[buffer->count++] = c;
    renderer->draw(*buffer);
    EXPECT_TRUE(device.draws.empty());
}

TEST_F(DebugGuiRendererTest, DestroyReleasesTheVisualAndTheOwnedQueue)
{
    EXPECT_NE(renderer->visual(), nullptr);
    EXPECT_EQ(renderer->queue(), queue);
    renderer->destroy();
    // Both pointers are cleared as their objects are released, which is what lets destroy run
    // again.
    EXPECT_EQ(renderer->visual(), nullptr);
    EXPECT_EQ(renderer->queue(), nullptr);
    // A second destroy (the destructor's) finds nothing left to free.
    renderer->destroy();
}

} // namespace
} // namespace harmonize
