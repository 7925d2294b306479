/*
 * Records a frame as a flat array of commands, then compiles and replays it. Recording appends
 * binds, viewports, clears, culls and draws, with pointers and packed integers in numbered
 * operands. Compiling fills blank targets and render lists from the command before and drops
 * clears that clear nothing. Executing runs the commands in order until the end or until the
 * display's connection is lost. A Cull refills its lists each time it runs and later draws read
 * them, so it has to come before its draws.
 */
#include "quern/render/RenderCommand.h"

#include "quern/graphics/Display.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/math/Frustum.h"
#include "quern/render/Culler.h"
#include "quern/render/PassList.h"
#include "quern/render/RenderLists.h"
#include "quern/render/RenderPass.h"
#include "quern/render/RenderQueue.h"
#include "quern/scene/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quern::render {

namespace {

// One 255th, the inverse of the scaling in colourByte.
constexpr f32 kByteToFloat = 0.003921569f;

u32 colourByte(f32 channel)
{
    // Adding a half before the floor rounds to the nearest byte: 0.5 gives 128. The clamp comes
    // before the cast because converting a negative float to unsigned is undefined: 1.2 ends as
    // 255 and -0.1 as 0.
    const f32 scaled = std::floor(channel * 255.0f + 0.5f);
    return static_cast<u32>(std::clamp(scaled, 0.0f, 255.0f));
}

// Copies the bit pattern, so a float can travel unchanged in an integer operand.
u32 floatBits(f32 value)
{
    u32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

RenderCommand makeCommand(RenderCommand::Type type)
{
    RenderCommand command;
    command.type = type;
    return command;
}

// The commands for which compile supplies a missing target bind. Custom is not among them, so a
// callback that draws relies on a bind recorded earlier.
bool drawsScene(const RenderCommand& command)
{
    return command.type == RenderCommand::RenderScene || command.type == RenderCommand::RenderVisual;
}

void runCull(RenderCommand& command)
{
    scene::Camera* camera = command.pointer<scene::Camera>(0);
    if (!camera || !command.renderLists)
        return;
    // The frustum is built from the camera's matrices, so they are brought up to date first.
    camera->refresh();
    const math::Frustum frustum(camera->viewMatrix(), camera->projectionMatrix());
    // A culler in slot 1 takes precedence and the root in slot 2 is then ignored. Otherwise the
    // shared default culler gets this command's root, which must be set each time since another
    // Cull may have left its own.
    if (Culler* culler = command.pointer<Culler>(1)) {
        culler->cull(frustum, *command.renderLists);
        return;
    }
    SceneCuller& culler = SceneCuller::defaultCuller();
    culler.root = command.pointer<scene::Node>(2);
    culler.cull(frustum, *command.renderLists);
}

void runRenderVisual(RenderCommand& command)
{
    RenderQueue* queue = command.pointer<RenderQueue>(0);
    const math::Matrix4* projection = command.pointer<const math::Matrix4>(1);
    const math::Matrix4* worldView = command.pointer<const math::Matrix4>(2);
    visuals::Visual* visual = command.pointer<visuals::Visual>(3);
    // All four pointers are required; if one is null the command draws nothing.
    if (!queue || !projection || !worldView || !visual)
        return;
    queue->setProjectionMatrix(*projection);
    queue->setWorldViewMatrix(*worldView);
    queue->setWorldViewProjectionMatrix(*projection * *worldView);
    RenderContext context;
    context.projectionMatrix = projection;
    context.worldViewMatrix = worldView;
    queue->submitVisual(visual, context);
    queue->flush(context);
}

void runClear(RenderCommand& command)
{
    if (!command.target)
        return;
    // The low half of operand 0 holds the clear flags, the high half the colour with red in its
    // lowest byte: 0xff0000ff unpacks to opaque red.
    const u32 colourBytes = RenderCommand::high(command.operands[0]);
    const f32 colour[4] = { static_cast<f32>(colourBytes & 0xff) * kByteToFloat,
        static_cast<f32>((colourBytes >> 8) & 0xff) * kByteToFloat,
        static_cast<f32>((colourBytes >> 16) & 0xff) * kByteToFloat,
        static_cast<f32>(colourBytes >> 24) * kByteToFloat };
    // The device clears depth to 1.0; the recorded depth travels with the
    // command for targets that honour it.
    command.target->clear(RenderCommand::low(command.operands[0]), colour);
}

void runSetViewport(graphics::Display& display, const RenderCommand& command)
{
    i32 rect[4] = { static_cast<i32>(RenderCommand::low(command.operands[0])),
        static_cast<i32>(RenderCommand::high(command.operands[0])),
        static_cast<i32>(RenderCommand::low(command.operands[1])),
        static_cast<i32>(RenderCommand::high(command.operands[1])) };
    // A width of zero or less means that no rectangle was recorded. The choice is made at each
    // execution, so a resized window needs no new recording.
    if (rect[2] <= 0) {
        graphics::TextureRenderTarget* target = command.target;
        const i32* own = target ? target->viewport() : nullptr;
        // The target's own viewport comes first if its area is positive; the product is taken in
        // 64 bits so that large sides cannot overflow it.
        if (own && static_cast<i64>(own[2]) * own[3] > 0) {
            // An off-screen target without a viewport of its own is covered whole.
            std::copy(own, own + 4, rect);
        } else if (target && target != display.context().windowRenderTarget) {
            rect[0] = rect[1] = 0;
            rect[2] = static_cast<i32>(target->width());
            rect[3] = static_cast<i32>(target->height());
        } else {
            const graphics::DisplayMode& mode = display.currentMode();
            rect[0] = rect[1] = 0;
            // For the window the drawable size wins, and the mode's plain size stands in, per
            // side, where the drawable one is not positive.
            rect[2] = mode.drawableWidth > 0 ? mode.drawableWidth : mode.width;
            rect[3] = mode.drawableHeight > 0 ? mode.drawableHeight : mode.height;
        }
    }
    display.setViewport(rect);
}

} // namespace

// Deletes what the command owns, by type: a Cull its render lists, the two draw commands their
// queue. Other commands may hold the same list pointer after compile, but only borrow it. The
// pointers are zeroed, so a second call deletes nothing.
void RenderCommand::release()
{
    switch (type) {
    case Cull:
        delete renderLists;
        renderLists = nullptr;
        break;
    case RenderScene:
    case RenderVisual:
        delete pointer<RenderQueue>(0);
        operands[0] = 0;
        break;
    default:
        break;
    }
}

RenderCommandList::RenderCommandList()
    : m_commands(sizeof(RenderCommand), alignof(RenderCommand))
{
}

RenderCommandList::~RenderCommandList()
{
    reset();
    m_commands.release();
}

void RenderCommandList::append(const RenderCommand& command) { m_commands.append(command); }

void RenderCommandList::setRenderTarget(graphics::TextureRenderTarget* target)
{
    RenderCommand bind = makeCommand(RenderCommand::SetRenderTarget);
    bind.target = target;
    append(bind);
    // A viewport follows each bind, so the new target does not keep the rectangle of the one
    // before.
    setViewport(nullptr);
}

void RenderCommandList::setViewport(const i32* rect)
{
    RenderCommand viewport = makeCommand(RenderCommand::SetViewport);
    if (rect) {
        viewport.operands[0] = RenderCommand::pack(static_cast<u32>(rect[0]), static_cast<u32>(rect[1]));
        viewport.operands[1] = RenderCommand::pack(static_cast<u32>(rect[2]), static_cast<u32>(rect[3]));
    } else {
        // Width -1 is the mark for no rectangle that runSetViewport resolves later.
        viewport.operands[1] = RenderCommand::pack(static_cast<u32>(-1), 0);
    }
    append(viewport);
}

void RenderCommandList::clear(graphics::TextureRenderTarget* target, u32 flags, const f32 colour[4], f32 depth)
{
    RenderCommand command = makeCommand(RenderCommand::Clear);
    const u32 bytes = colourByte(colour[0]) | (colourByte(colour[1]) << 8) | (colourByte(colour[2]) << 16)
        | (colourByte(colour[3]) << 24);
    command.operands[0] = RenderCommand::pack(flags, bytes);
    command.operands[1] = RenderCommand::pack(floatBits(depth), 0);
    command.target = target;
    append(command);
}

void RenderCommandList::cull(scene::Node* root, scene::Camera* camera)
{
    RenderCommand command = makeCommand(RenderCommand::Cull);
    command.setPointer(0, camera);
    command.setPointer(2, root);
    // The lists are created empty here and filled on execution. Slot 1 stays unset, which selects
    // the default culler.
    command.renderLists = new RenderLists();
    append(command);
}

// Appends a cull, a viewport and a draw, in that order; the draw gets the cull's lists only at
// compile, passed on through the viewport between them. A queue given here becomes the command's
// own and is deleted with it, so the caller must not delete it or give it to a second draw.
void RenderCommandList::renderScene(
    scene::Node* root, scene::Camera* camera, RenderQueue* queue, Culler* culler, const i32* viewport)
{
    if (culler) {
        RenderCommand command = makeCommand(RenderCommand::Cull);
        command.setPointer(0, camera);
        command.setPointer(1, culler);
        command.renderLists = new RenderLists();
        append(command);
    } else {
        cull(root, camera);
    }
    setViewport(viewport);
    RenderCommand draw = makeCommand(RenderCommand::RenderScene);
    draw.setPointer(0, queue ? queue : RenderQueue::create());
    draw.setPointer(1, camera);
    append(draw);
}

void RenderCommandList::recordPasses(PassList& passes)
{
    // The old commands go first, with the lists and queues they own.
    reset();
    for (u64 i = 0; i < passes.passCount(); ++i) {
        RenderPass* pass = passes.pass(i);
        // The flag is read only while recording, so a pass switched on or off later needs a new
        // recording to take effect.
        if (!pass->enabled)
            continue;
        pass->setUpOnce();
        pass->recordCommands(*this);
    }
}

void RenderCommandList::reset()
{
    // The array stores plain elements and knows nothing of what they own, so each command is
    // released before the array is emptied.
    for (u64 i = 0; i < m_commands.count(); ++i)
        at(i).release();
    m_commands.clear();
}

void RenderCommandList::compile(graphics::Display& display)
{
    graphics::DisplayContext& context = display.context();
    // The window target is created on first need and kept in the display's context for later
    // compiles.
    if (!context.windowRenderTarget)
        context.windowRenderTarget = display.backEnd()->createWindowRenderTarget();
    graphics::TextureRenderTarget* window = context.windowRenderTarget;

    const u64 count = m_commands.count();
    RenderCommand* commands = m_commands.dataAs<RenderCommand>();
    for (u64 i = 0; i < count; ++i) {
        RenderCommand& command = commands[i];
        const RenderCommand* previous = i ? &commands[i - 1] : nullptr;
        // A bind without a target means the window; other commands take the target of the one
        // before. After a bind of T, a viewport and a draw both get T, until the next bind or a
        // command that names its own target.
        if (!command.target)
            command.target = (!previous || command.type == RenderCommand::SetRenderTarget) ? window : previous->target;
        // Lists pass down the same way, so draws use the nearest Cull before them; a Cull brings
        // its own and starts a new run.
        if (!command.renderLists && previous)
            command.renderLists = previous->renderLists;
    }

    // The commands move into the new sequence: what they own stays owned once.
    containers::Array compiled(sizeof(RenderCommand), alignof(RenderCommand));
    bool targetSeen = false;
    for (u64 i = 0; i < count; ++i) {
        const RenderCommand& command = commands[i];
        if (command.type == RenderCommand::SetRenderTarget)
            targetSeen = true;
        // Draws recorded ahead of the first bind get the window and its full viewport put in front
        // of them.
        if (drawsScene(command) && !targetSeen) {
            RenderCommand bind = makeCommand(RenderCommand::SetRenderTarget);
            bind.target = window;
            compiled.append(bind);
            RenderCommand viewport = makeCommand(RenderCommand::SetViewport);
            viewport.operands[1] = RenderCommand::pack(static_cast<u32>(-1), 0);
            viewport.target = window;
            compiled.append(viewport);
        }
        // Such a clear has no flags set and would do nothing. Dropping it here cannot break the
        // chain of targets and lists, which is already filled in.
        if (command.type == RenderCommand::Clear && RenderCommand::low(command.operands[0]) == 0)
            continue;
        compiled.append(command);
    }
    // The result, trimmed to its exact size, replaces the old storage.
    m_commands.release();
    if (compiled.count() != 0) {
        m_commands.reserve(compiled.count());
        m_commands.assign(compiled.data(), compiled.end());
    }
    compiled.release();
}

bool RenderCommandList::execute(graphics::Display& display)
{
    const u64 count = m_commands.count();
    // An empty list begins no frame and only reports the state of the connection.
    if (count == 0)
        return !display.connectionLost();
    // A frame for a server that is gone is shown nowhere. On a software
    // rasteriser the first frames of a level take many seconds, and the game
    // ends only once the frame in hand is done: the rest of it is dropped.
    if (display.connectionLost())
        return false;
    // The display may learn as the frame begins that its window is gone.
    display.beginRendering();
    if (display.connectionLost()) {
        // Rendering has begun by now, so even this early exit must end it.
        display.endRendering();
        return false;
    }
    u64 ran = 0;
    do
        run(display, at(ran++));
    while (ran < count && !display.connectionLost());
    // Unbinding a target may copy what was drawn into its texture, which
    // waits for every draw before it: a frame shown nowhere skips that too.
    const bool lost = display.connectionLost();
    // The loop runs at least one command, so ran - 1 is a valid index even when it stopped early;
    // it names the last command executed, whose target is the one to unbind.
    if (graphics::TextureRenderTarget* last = at(ran - 1).target; last && !lost)
        last->unbind();
    display.endRendering();
    return !lost;
}

// Carries out one command. Missing pointers make it do nothing, and types without a case are
// skipped.
void RenderCommandList::run(graphics::Display& display, RenderCommand& command)
{
    switch (command.type) {
    case RenderCommand::Cull:
        runCull(command);
        break;
    case RenderCommand::RenderScene:
        if (RenderQueue* queue = command.pointer<RenderQueue>(0)) {
            scene::Camera* camera = command.pointer<scene::Camera>(1);
            if (camera && command.renderLists)
                queue->renderScene(*command.renderLists, *camera);
        }
        break;
    case RenderCommand::RenderVisual:
        runRenderVisual(command);
        break;
    case RenderCommand::Clear:
        runClear(command);
        break;
    case RenderCommand::SetRenderTarget:
        if (command.target)
            command.target->bind();
        break;
    case RenderCommand::SetViewport:
        runSetViewport(display, command);
        break;
    case RenderCommand::Custom:
        if (RenderCallback* callback = command.pointer<RenderCallback>(0))
            callback->run(command);
        break;
    default:
        break;
    }
}

} // namespace quern::render
