/*
 * Replays the debug GUI's command buffer as two batches, one of triangles and one of texts, in
 * display pixels with the origin at the bottom left. setUp must come first, as it supplies the
 * back end, the queue, the viewport and the visual that holds both batches. draw then sorts
 * commands into the batches and calls flush whenever the clip changes and once at the end. Within
 * one flush the texts paint over the triangles, whatever their order in the buffer.
 */
#include "harmonize/debug/DebugGuiRenderer.h"

#include "harmonize/debug/DebugGui.h"

#include "quern/graphics/BatchVertex.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/PrimitiveType.h"
#include "quern/render/RenderContext.h"
#include "quern/render/RenderQueue.h"
#include "quern/visuals/BatchVisual.h"

#include <algorithm>
#include <cmath>

namespace harmonize {

using quern::f32;
using quern::graphics::BatchVertex;
using quern::math::Matrix4;
using quern::visuals::BatchVisual;
using quern::visuals::PrimitiveBatch;

namespace {

constexpr int kCirclePoints = 32;
// A quarter turn is 8 steps and so 9 points, both ends included. The circle's point count must
// stay a multiple of 4 for corners to begin and end exactly on the axes.
constexpr int kCornerPoints = kCirclePoints / 4 + 1;

// The unit circle, shared by every renderer and built on the first set-up.
f32 s_circle[kCirclePoints][2];
bool s_circleBuilt = false;

void buildCircle()
{
    if (s_circleBuilt)
        return;
    for (int i = 0; i < kCirclePoints; ++i) {
        // Point 0 is (1, 0) and point 8, a quarter turn on, is (0, 1): counter-clockwise with y
        // up.
        const double angle = i * 2.0 * 3.14159265358979323846 / kCirclePoints;
        s_circle[i][0] = static_cast<f32>(std::cos(angle));
        s_circle[i][1] = static_cast<f32>(std::sin(angle));
    }
    s_circleBuilt = true;
}

void unpackColour(u32 colour, f32 out[4])
{
    // Red is the lowest byte: 0xff00c4ff gives red 1, green 196/255 or about 0.77, blue 0 and
    // alpha 1.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<f32>((colour >> (8 * i)) & 0xff) / 255.0f;
}

// The rounded rectangle's outline counter-clockwise from the right edge: a
// quarter circle of nine points at each corner, its centre inset by the radius.
void addRectangle(PrimitiveBatch& batch, const DebugGuiCommand& command)
{
    const f32 r = command.radius;
    // These are the lines the corner centres lie on, not the outer edges: x 10, width 100 and
    // radius 6 give 16 and 104. With radius 0 the nine points of a corner fall together and the
    // outline is a plain rectangle.
    const f32 left = static_cast<f32>(command.x) + r;
    const f32 right = static_cast<f32>(command.x + command.w) - r;
    const f32 bottom = static_cast<f32>(command.y) + r;
    const f32 top = static_cast<f32>(command.y + command.h) - r;
    const f32 centres[4][2] = { { right, top }, { left, top }, { left, bottom }, { right, bottom } };
    f32 points[4 * kCornerPoints][2];
    for (int corner = 0; corner < 4; ++corner) {
        for (int k = 0; k < kCornerPoints; ++k) {
            // Each corner starts on the unit point where the one before it ended, but around its
            // own centre, and the gap between the two forms the straight edge. The last point of
            // corner 3 is 3 * 8 + 8 = 32, which wraps to point 0.
            const f32* unit = s_circle[(corner * (kCornerPoints - 1) + k) % kCirclePoints];
            f32* point = points[corner * kCornerPoints + k];
            point[0] = centres[corner][0] + unit[0] * r;
            point[1] = centres[corner][1] + unit[1] * r;
        }
    }
    f32 colour[4];
    unpackColour(command.colour, colour);
    batch.addClosedOutline(points, 0.0f, 1.0f, colour);
}

void addText(PrimitiveBatch& batch, const DebugGuiCommand& command)
{
    if (!command.text || !command.text[0])
        return;
    f32 colour[4];
    unpackColour(command.colour, colour);
    // The batch starts texts at their position for anything but 0 (centred)
    // and 2 (ended there).
    const quern::i32 alignment = command.w == kDebugGuiAlignRight ? 2 : 1;
    batch.addText(command.text, command.x, static_cast<f32>(command.y - 3), 0.0f, colour, alignment);
}

void addArrow(PrimitiveBatch& batch, const DebugGuiCommand& command)
{
    // Half a pixel moves the corners from pixel edges to pixel centres.
    const f32 x = static_cast<f32>(command.x) + 0.5f;
    const f32 y = static_cast<f32>(command.y) + 0.5f;
    const f32 w = command.w, h = command.h;
    f32 corners[3][2];
    // Any flag other than down draws the arrow pointing right. Both triangles list their corners
    // counter-clockwise, like the rectangles, so a new direction should keep that winding.
    if (command.flag == kDebugGuiArrowDown) {
        const f32 down[3][2] = { { x, y + h }, { x + w * 0.5f, y }, { x + w, y + h } };
        std::copy(&down[0][0], &down[0][0] + 6, &corners[0][0]);
    } else {
        const f32 right[3][2] = { { x, y }, { x + w, y + h * 0.5f }, { x, y + h } };
        std::copy(&right[0][0], &right[0][0] + 6, &corners[0][0]);
    }
    // Vertices take their colour as four bytes, red first, so the command's bytes are copied
    // without the conversion to floats.
    BatchVertex vertex { 0, 0, 0, {}, 0, 0 };
    for (int i = 0; i < 4; ++i)
        vertex.colour[i] = static_cast<u8>(command.colour >> (8 * i));
    for (const f32* corner : corners) {
        vertex.x = corner[0];
        vertex.y = corner[1];
        batch.addVertex(vertex);
    }
}

void setClip(PrimitiveBatch& batch, const DebugGuiCommand& command)
{
    // A window too small for its margins has a negative content size, which
    // the device would refuse as a scissor: it shows no content at all.
    batch.setClip(command.x, command.y, std::max<quern::i32>(command.w, 0), std::max<quern::i32>(command.h, 0));
    batch.setClipEnabled(true);
}

} // namespace

DebugGuiRenderer::DebugGuiRenderer() = default;

DebugGuiRenderer::~DebugGuiRenderer() { destroy(); }

// The viewport is a copy of the current display mode, held as left, top, right, bottom, so a
// change of display size takes effect only after another call. Repeated calls keep the existing
// visual.
void DebugGuiRenderer::setUp(quern::graphics::Display& display, quern::render::RenderQueue* queue)
{
    m_backEnd = display.backEnd();
    const quern::graphics::DisplayMode& mode = display.currentMode();
    m_viewport[0] = 0;
    m_viewport[1] = mode.height;
    m_viewport[2] = mode.width;
    m_viewport[3] = 0;
    m_queue = queue;
    buildCircle();
    // Later commands paint over earlier ones: the queue must draw in the
    // order the batches were submitted, triangles before texts.
    m_queue->sortMode = quern::render::RenderQueue::SortMode::Unsorted;
    if (!m_visual) {
        m_visual = quern::Ref(new BatchVisual());
        BatchVisual& visual = *this->visual();
        // Asking for the triangles first creates their batch ahead of the text batch, which gives
        // the submission order the unsorted queue relies on.
        visual.getBatch(quern::graphics::PrimitiveType::TriangleList);
        visual.getTextBatch();
    }
}

quern::visuals::BatchVisual* DebugGuiRenderer::visual() const { return m_visual.get<BatchVisual>(); }

void DebugGuiRenderer::destroy()
{
    m_visual.reset();
    // A queue passed in by a caller is deleted only if ownsQueue is set. Clearing the pointers
    // makes a later draw return early and lets the destructor run after an explicit destroy.
    if (ownsQueue)
        delete m_queue;
    m_queue = nullptr;
    m_backEnd = nullptr;
}

void DebugGuiRenderer::draw(const DebugGuiCommandBuffer& buffer)
{
    const f32 width = static_cast<f32>(m_viewport[2] - m_viewport[0]);
    const f32 height = static_cast<f32>(m_viewport[1] - m_viewport[3]);
    // Nothing to draw on before the set-up, after destroy, or on a display
    // without area (closed or minimised), where the projection would divide
    // by zero.
    if (!m_visual || !m_queue || width <= 0.0f || height <= 0.0f)
        return;
    // One unit is one pixel, so command coordinates go into the batches unscaled.
    m_projection = Matrix4::orthographic(0.0f, height, width, 0.0f, -1.0f, 1.0f, true);
    m_queue->setProjectionMatrix(m_projection);

    BatchVisual& visual = *this->visual();
    PrimitiveBatch& triangles = *visual.getBatch(quern::graphics::PrimitiveType::TriangleList);
    PrimitiveBatch& texts = *visual.getTextBatch();
    // The previous frame can end with its clip still on, because a full command buffer drops the
    // command that turns it off. Without this reset the next frame's first window would be cut to
    // that old area.
    for (PrimitiveBatch* batch : { &triangles, &texts })
        if (batch->clipEnabled)
            batch->setClipEnabled(false);

    const u64 count = std::min<u64>(buffer.count, DebugGuiCommandBuffer::kCapacity);
    for (u64 i = 0; i < count; ++i) {
        const DebugGuiCommand& command = buffer.commands[i];
        switch (command.type) {
        case kDebugGuiRectangle:
            addRectangle(triangles, command);
            break;
        case kDebugGuiClip:
            if (command.flag) {
                // The clip belongs to a whole batch, not to single primitives, so everything
                // gathered so far has to be drawn before the area changes.
                flush();
                setClip(triangles, command);
                setClip(texts, command);
            } else if (triangles.clipEnabled) {
                // Reached only while a clip is on; a repeated clip-off costs no extra flush.
                flush();
                triangles.setClipEnabled(false);
                texts.setClipEnabled(false);
            }
            break;
        case kDebugGuiText:
            addText(texts, command);
            break;
        case kDebugGuiArrow:
            addArrow(triangles, command);
            break;
        default:
            break;
        }
    }
    flush();
}

void DebugGuiRenderer::flush()
{
    BatchVisual& visual = *this->visual();
    visual.flush();
    bool any = false;
    // Checked after the visual's own flush, so that two clip changes with nothing between them
    // submit no empty visual.
    for (u64 i = 0; i < visual.batchCount(); ++i)
        any = any || visual.batch(i)->previous.count() != 0;
    if (any) {
        const quern::i32 viewport[4] = { 0, 0, m_viewport[2] - m_viewport[0], m_viewport[1] - m_viewport[3] };
        m_backEnd->setViewport(viewport);
        // The vertices are already in display pixels, so world and view are identities and the
        // combined matrix is the projection alone.
        m_queue->setWorldMatrix(Matrix4::identity());
        m_queue->setWorldViewMatrix(Matrix4::identity());
        m_queue->setWorldViewProjectionMatrix(m_projection);
        // The same visual is submitted several times a frame with different vertices, so each
        // submission has to announce the new contents.
        visual.setFlags(quern::visuals::Visual::ContentsChanged);
        visual.notifyChanged();
        quern::render::RenderContext context;
        m_queue->submitVisual(&visual, context);
        // The queue is emptied at once because the caller may change the clip or refill the
        // batches as soon as this returns.
        m_queue->flush(context);
    }
    // The queue's flush put its matrices back to the identity.
    m_queue->setProjectionMatrix(m_projection);
}

} // namespace harmonize
