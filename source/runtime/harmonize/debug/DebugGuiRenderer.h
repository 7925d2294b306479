#pragma once
// Replays the debug GUI's command buffer into a batch visual: rounded
// rectangles as closed outlines, texts in the default font, arrows as
// triangles, clip rectangles as scissors, all under an orthographic
// projection of the display, drawn through the renderer's own queue.

#include "quern/Types.h"
#include "quern/language/RefCounted.h"
#include "quern/math/Matrix4.h"

namespace quern::graphics {
class Display;
class GraphicsBackEnd;
} // namespace quern::graphics
namespace quern::render {
class RenderQueue;
}
namespace quern::visuals {
class BatchVisual;
}

namespace harmonize {

struct DebugGuiCommandBuffer;

class DebugGuiRenderer {
public:
    DebugGuiRenderer();
    ~DebugGuiRenderer();
    DebugGuiRenderer(const DebugGuiRenderer&) = delete;
    DebugGuiRenderer& operator=(const DebugGuiRenderer&) = delete;

    // Takes the display's back end and size; the queue is deleted with the
    // renderer when ownsQueue is set. Texts are drawn in the default font.
    void setUp(quern::graphics::Display& display, quern::render::RenderQueue* queue);
    void draw(const DebugGuiCommandBuffer& buffer);
    // Releases the visual and, when owned, the queue.
    void destroy();

    quern::visuals::BatchVisual* visual() const;
    quern::render::RenderQueue* queue() const { return m_queue; }
    const quern::math::Matrix4& projection() const { return m_projection; }

    bool ownsQueue = false;

private:
    // Draws what the batches hold under their current clips, at once.
    void flush();

    quern::Ref m_visual;
    quern::render::RenderQueue* m_queue = nullptr;
    quern::graphics::GraphicsBackEnd* m_backEnd = nullptr;
    quern::i32 m_viewport[4] = {}; // left, top, right, bottom
    quern::math::Matrix4 m_projection;
};

} // namespace harmonize
