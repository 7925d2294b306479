/*
 * Runs speech bubbles in two halves that meet in the bubble's SpeechBubble record and root
 * Transform. A coroutine started by an open or close request scales the root up, waits out the
 * display time, shrinks it and destroys the subtree. Separately, the fixed tick keeps an enabled
 * bubble at its speaker or anchor and redraws the tail between root and body. The root's scale
 * links the halves: the coroutine writes it, and the tick lets the body lag only while its x is
 * exactly 1.
 */
#include "harmonize/systems/BubbleSystem.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/LineRendererSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/utils/MathUtils.h"

#include "quern/entity/World.h"

namespace harmonize {

using quern::entity::EntityState;
using quern::entity::World;
using quern::math::Vector3;

namespace {

// Resume points of the bubble coroutine.
constexpr i32 kOpening = 128;
constexpr i32 kDisplaying = 139;
constexpr i32 kClosing = 157;

// Bubbles are drawn after the post effects, over the level.
constexpr u8 kOverlayPass = 1;

// The bubble body sits this far below its anchor.
constexpr f32 kAnchorDrop = 16.0f;

// The coroutine's state between resumes. It holds the entity's handle and no component pointers,
// so each resume looks the components up again.
struct BubbleLocals {
    EntityHandle bubble;
    Vector3 scale; // the open scale while opening, the starting scale while closing
    // Time spent in the current phase; opening and closing each start it from 0.
    f32 elapsed;
    // Read only at resume point 0, where it picks between opening and closing.
    u8 opening;
    u8 stayOpen;
};

// Level data names bodies and anchors by index alone.
Transform* transformOfIndex(World& world, EntityHandle entity)
{
    // Null only for an index past the last slot; the handle's generation is not compared.
    return entity.index() < world.getSlotCount() ? &transformAt(world, entity.index()) : nullptr;
}

Vector3 speakerTarget(World& world, const SpeechBubble& record)
{
    // Indexes the speaker's slot unchecked, so callers must first see that the speaker is active.
    return worldPositionOf(world, transformAt(world, record.speakerEntity.index())) + record.speakerOffset;
}

void follow(World& world, u64 slot, f32 step, LineRendererSystem* lines)
{
    const EntityHandle entity = EntityHandle::make(static_cast<u16>(slot), world.getGeneration(slot));
    // Not tested for null: the tick calls this only for slots whose component mask has a
    // SpeechBubble.
    auto* record = componentOf<SpeechBubble>(world, entity);
    Transform* root = componentOf<Transform>(world, entity);
    Transform* body = transformOfIndex(world, record->bodyEntity);
    if (!root || !body)
        return;
    if (record->anchored != 0) {
        if (const Transform* anchor = transformOfIndex(world, record->anchorEntity)) {
            Transform::setWorldPosition(*body, worldPositionOf(world, *anchor), world);
            // Comes after the world position is set, since that call would overwrite the drop.
            body->position.y -= kAnchorDrop;
        }
    } else if (isActiveEntity(world, record->speakerEntity)) {
        const Vector3 target = speakerTarget(world, *record);
        // A popping bubble stays on its speaker; it lags only once fully open.
        if (root->scale.x != 1.0f)
            record->currentPosition = target;
        Vector3& current = record->currentPosition;
        current.x = DampedApproach(current.x, target.x, record->velocity.x, record->smoothTime, step);
        current.y = DampedApproach(current.y, target.y, record->velocity.y, record->smoothTime, step);
        // Depth does not lag: the body keeps its own depth beside the speaker.
        current.z = target.z;
        // The root jumps to the target at once, so the lag shows in the body's offset alone. With
        // target x 10, current x 8 and body offset x 1, the body gets x -1.
        body->position = (current - target) + record->bodyOffset;
        Transform::setWorldPosition(*root, target, world);
    }
    // Read after the moves above, so the tail joins this tick's positions. It is refreshed even
    // when the anchor or speaker is missing.
    const Vector3 start = worldPositionOf(world, *root);
    const Vector3 end = worldPositionOf(world, *body);
    if (Line* tail = componentOf<Line>(world, entity)) {
        tail->start = start;
        tail->end = end;
    }
    if (lines)
        lines->setSegment(slot, start, end);
}

// Opened: full scale, then the display time unless it stays open.
bool opened(Coroutine& coroutine, BubbleLocals& locals, Transform& root, const SpeechBubble& record)
{
    // Sets the exact open scale instead of the last fraction; an open scale of 1 then passes the
    // tick's equality test and the lag begins.
    root.scale = locals.scale;
    if (locals.stayOpen != 0)
        return endCoroutine(coroutine);
    coroutine.resumePoint = kDisplaying;
    coroutine.wait = record.displayTime;
    return true;
}

bool opening(Coroutine& coroutine, BubbleLocals& locals, Transform& root, const SpeechBubble& record)
{
    if (locals.elapsed >= record.openDuration)
        return opened(coroutine, locals, root, record);
    // Grows linearly: open scale 1, duration 0.5 and elapsed 0.125 give 0.25. The duration is
    // above 0 here, because runBubble opens at once otherwise.
    root.scale = locals.scale * (locals.elapsed / record.openDuration);
    coroutine.resumePoint = kOpening;
    coroutine.wait = 0.0f;
    return true;
}

bool closed(Coroutine& coroutine, Transform& root, World& world)
{
    root.scale = Vector3 {};
    // Takes the bubble's whole subtree with it, so the root and its record must not be used after
    // this call.
    Transform::destroySubtree(root, world);
    return endCoroutine(coroutine);
}

bool closing(Coroutine& coroutine, BubbleLocals& locals, Transform& root, const SpeechBubble& record, World& world)
{
    if (locals.elapsed >= record.closeDuration)
        return closed(coroutine, root, world);
    // Linear from the starting scale to zero: from 1, a quarter of the way through the duration
    // gives 0.75.
    root.scale = locals.scale + (Vector3 {} - locals.scale) * (locals.elapsed / record.closeDuration);
    coroutine.resumePoint = kClosing;
    coroutine.wait = 0.0f;
    return true;
}

void startOpening(World& world, BubbleLocals& locals, Transform& root, SpeechBubble& record)
{
    const Vector3 target = speakerTarget(world, record);
    Transform::setWorldPosition(root, target, world);
    if (Transform* body = transformOfIndex(world, record.bodyEntity))
        body->position = record.bodyOffset;
    // The lag starts from where the bubble now stands, not from the origin.
    record.currentPosition = target;
    locals.scale = Vector3 { record.openScale, record.openScale, record.openScale };
    locals.elapsed = 0.0f;
}

bool startClosing(Coroutine& coroutine, BubbleLocals& locals, Transform& root, const SpeechBubble& record, World& world)
{
    if (locals.stayOpen != 0)
        return endCoroutine(coroutine);
    locals.elapsed = 0.0f;
    // Written as a negation so that zero, negative and NaN durations all close at once and never
    // reach the division in closing.
    if (!(record.closeDuration > 0.0f))
        return closed(coroutine, root, world);
    // Shrinks from the size it has, whatever its open scale or a pop not yet
    // finished.
    locals.scale = root.scale;
    return closing(coroutine, locals, root, record, world);
}

bool runBubble(void*, Coroutine& coroutine, World& world, AppContext&)
{
    BubbleLocals& locals = coroutine.localsAs<BubbleLocals>();
    if (!isActiveEntity(world, locals.bubble))
        return endCoroutine(coroutine);
    auto* record = componentOf<SpeechBubble>(world, locals.bubble);
    Transform* root = componentOf<Transform>(world, locals.bubble);
    // Losing the speaker ends the coroutine at whatever scale the bubble has, without destroying
    // it.
    if (!record || !root || !isActiveEntity(world, record->speakerEntity))
        return endCoroutine(coroutine);
    const f32 step = world.deltaTime;
    switch (coroutine.resumePoint) {
    case 0:
        if (locals.opening == 0)
            return startClosing(coroutine, locals, *root, *record, world);
        // Must precede the opening calls, which read the scale and elapsed time it sets.
        startOpening(world, locals, *root, *record);
        if (!(record->openDuration > 0.0f))
            return opened(coroutine, locals, *root, *record);
        root->scale = Vector3 {};
        return opening(coroutine, locals, *root, *record);
    case kOpening:
        // Time is added only on a resume, so the first pass of a phase runs with elapsed 0.
        locals.elapsed += step;
        return opening(coroutine, locals, *root, *record);
    case kDisplaying:
        return startClosing(coroutine, locals, *root, *record, world);
    case kClosing:
        locals.elapsed += step;
        return closing(coroutine, locals, *root, *record, world);
    default:
        return endCoroutine(coroutine);
    }
}

} // namespace

BubbleSystem::BubbleSystem(AppContext& context)
    : m_context(&context)
{
}

void BubbleSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    // While paused, bubbles and tails stay where the last tick left them.
    if (m_context->paused)
        return;
    const f32 step = world.deltaTime;
    // A freed slot keeps its enabled mask; only its component mask is cleared.
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
        if (world.getState(slot) != EntityState::Free && world.getEnabledMask(slot).test(SpeechBubble::kType)
            && world.getComponentMask(slot).test(SpeechBubble::kType))
            follow(world, slot, step, m_context->lineRenderer);
    }
}

void BubbleSystem::openBubble(bool stayOpen, EntityHandle bubble, World& world)
{
    if (m_context->render && isValidEntity(world, bubble))
        m_context->render->setVisibleRecursive(bubble.index(), kOverlayPass, world);
    // A bubble that stays open ends its coroutine once fully scaled; closeBubble then has to start
    // another to remove it.
    if (m_context->coroutine)
        m_context->coroutine->start(
            runBubble, this, BubbleLocals { bubble, {}, 0.0f, 1, stayOpen ? u8 { 1 } : u8 { 0 } });
}

void BubbleSystem::closeBubble(EntityHandle bubble)
{
    if (m_context->coroutine)
        m_context->coroutine->start(runBubble, this, BubbleLocals { bubble, {}, 0.0f, 0, 0 });
}

} // namespace harmonize
