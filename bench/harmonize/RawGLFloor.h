#pragma once
// The raw-GL floor of the game's frame: the passes the render pipeline draws
// with the default settings (the level, brightness, FXAA, bloom, vignette
// with its aberration, overlay, present), with the same GLSL texts, at the
// same sizes and in the same target mode, and nothing else: no engine, no
// state tracking, targets made once. What a frame costs the driver with no
// engine in the way.

#include "quern/Types.h"

#include <memory>

namespace quern::bench {

class GLRecording;

// Copy targets are drawn in the window and copied into their textures (what
// the device does on Mesa); frame-buffer objects are drawn into directly.
enum class TargetMode { Copy, FrameBufferObjects };

class RawGLFloor {
public:
    // Needs a current GL context whose entry points are loaded; makes its
    // programs, textures and targets at once. The level is the recorded
    // scene pass of the game in the same context, made again each frame
    // (kept by the caller); without one, a full-frame textured surface
    // stands for it.
    RawGLFloor(TargetMode mode, i32 windowWidth, i32 windowHeight, const GLRecording* scene = nullptr);
    ~RawGLFloor();
    RawGLFloor(const RawGLFloor&) = delete;
    RawGLFloor& operator=(const RawGLFloor&) = delete;

    // Draws one frame into the window's back buffer; the caller presents it.
    void frame();

private:
    class Passes;
    std::unique_ptr<Passes> m_passes;
};

} // namespace quern::bench
