/*
 * Translates cull, depth and stencil states into the fields of an OpenGLStateObject, without
 * calling GL. Each translator accepts a null state and then writes defaults or switches the
 * feature off. Depth and stencil share one comparison table, which the texture compare function
 * uses too.
 */
#include "quern/graphics/renderstate/CullState.h"
#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/graphics/renderstate/StencilBufferState.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/opengl/OpenGLStateObject.h"
#include "quern/opengl/renderstate/RenderStateTranslation.h"
#include "quern/platform/ErrorReporting.h"
#include <cstring>
#include <iterator>

namespace quern::opengl {

u32 translateComparison(u8 comparison)
{
    // The order is the engine's, not GL's: 0 is GL_ALWAYS and 7 is GL_NEVER, so a value can't be
    // turned into a GL constant by adding an offset.
    static constexpr u32 kFunctions[] = {
        GL_ALWAYS,
        GL_LESS,
        GL_LEQUAL,
        GL_GREATER,
        GL_GEQUAL,
        GL_EQUAL,
        GL_NOTEQUAL,
        GL_NEVER,
    };
    if (comparison >= std::size(kFunctions))
        QUERN_FATAL_INVALID_ENUM("Comparison");
    return kFunctions[comparison];
}

// Unlike translateComparison, an out-of-range value is not fatal here: 6 or more becomes GL_KEEP,
// which leaves the stencil value alone.
u32 translateStencilOperation(u8 operation)
{
    // The engine's states never hold a value outside the table.
    static constexpr u32 kOperations[] = { GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT };
    return operation < std::size(kOperations) ? kOperations[operation] : GL_KEEP;
}

void translateCull(const graphics::CullState* state, OpenGLStateObject& out)
{
    // Without a state, back faces are culled and the scissor is off; the rectangle keeps its old
    // contents.
    if (!state) {
        out.cullFace = GL_BACK;
        out.scissorEnabled = 0;
        return;
    }
    const graphics::CullData& data = state->data();
    // Any mode other than the two named ones gives 0, which is no GL face.
    out.cullFace = data.cullMode == graphics::CullState::CullFrontFaces ? GL_FRONT
        : data.cullMode == graphics::CullState::CullBackFaces           ? GL_BACK
                                                                        : 0;
    out.scissorEnabled = data.scissorEnabled ? 1 : 0;
    // Copied even when the scissor is disabled, so the rectangle always matches the state's.
    std::memcpy(out.scissor, data.scissor, sizeof out.scissor);
}

void translateDepthBuffer(const graphics::DepthBufferState* state, OpenGLStateObject& out)
{
    // These are GL's usual depth settings: nearer fragments pass and are written. The offset
    // amounts stay as they were, since the offset is off.
    if (!state) {
        out.depthTestEnabled = 1;
        out.depthWriteEnabled = 1;
        out.polygonOffsetEnabled = 0;
        out.depthFunction = GL_LESS;
        return;
    }
    const graphics::DepthBufferData& data = state->data();
    // A test that always passes and writes nothing leaves depth untouched:
    // the same as no test, which spares a software rasteriser the depth
    // buffer's reads altogether.
    const bool inert = static_cast<graphics::Comparison>(data.comparison) == graphics::Comparison::Always && !data.writeEnabled;
    // Always with writes on must keep the test enabled, because GL writes no depth while
    // GL_DEPTH_TEST is off. Always with writes off gives 0 here even if testEnabled is set.
    out.depthTestEnabled = data.testEnabled && !inert ? 1 : 0;
    // With the test off the function is never sent, so it keeps what it had.
    if (data.testEnabled)
        out.depthFunction = translateComparison(data.comparison);
    out.depthWriteEnabled = data.writeEnabled ? 1 : 0;
    // One non-zero amount is enough: factor 0 with units 1 still turns the offset on.
    out.polygonOffsetEnabled = data.offsetFactor != 0.0f || data.offsetUnits != 0.0f;
    if (out.polygonOffsetEnabled) {
        out.polygonOffsetFactor = data.offsetFactor;
        out.polygonOffsetUnits = data.offsetUnits;
    }
}

void translateStencilBuffer(const graphics::StencilBufferState* state, OpenGLStateObject& out)
{
    // Only the enable flag is reset; the other stencil fields may hold values from an earlier
    // translation.
    if (!state || !state->isEnabled()) {
        out.stencilEnabled = 0;
        return;
    }
    const graphics::StencilBufferData& data = state->data();
    out.stencilEnabled = 1;
    out.stencilFunction = translateComparison(data.comparison);
    out.stencilReference = data.reference;
    out.stencilMask = data.mask;
    out.stencilFail = translateStencilOperation(data.failOperation);
    out.stencilDepthFail = translateStencilOperation(data.depthFailOperation);
    out.stencilPass = translateStencilOperation(data.passOperation);
}

} // namespace quern::opengl
