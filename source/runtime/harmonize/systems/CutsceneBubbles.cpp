// Speech bubbles of the cutscene system: the speech triggers' bubbles, and
// the clones that scripts open over their actors.

#include "harmonize/systems/CutsceneSystem.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/BubbleSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/tasks/PreloadedResources.h"

#include "quern/entity/World.h"

namespace harmonize {
namespace {

using quern::entity::EntityState;
using quern::entity::World;

// The clone's child (its body) and grandchild (its image), found from the
// last slot down: the clone's entities were the last to be made.
struct BubbleParts {
    EntityHandle child;
    EntityHandle image;
};

// Matches by parent links: a slot whose parent is the bubble is the child, one whose parent's
// parent is the bubble is the image. Two matches of either kind end the scan, so it counts on a
// clone with one child and one grandchild. A part not found stays an empty handle.
BubbleParts findBubbleParts(World& world, EntityHandle bubble)
{
    BubbleParts parts;
    i32 found = 0;
    // The test decrements before the body runs: 3 slots are visited as 2, 1, 0, and the unsigned
    // index never wraps inside the loop.
    for (u64 slot = world.getSlotCount(); slot-- > 0 && found < 2;) {
        if (world.getState(slot) != EntityState::Active || !world.getComponentMask(slot).test(Transform::kType))
            continue;
        const EntityHandle parent = transformAt(world, slot).parent;
        if (!isSomeEntity(parent) || parent.index() >= world.getSlotCount())
            continue;
        if (parent.index() == bubble.index()) {
            parts.child = entityAt(world, slot);
            ++found;
            continue;
        }
        // The parent's own transform is read next, so it must have one.
        if (!world.getComponentMask(parent.index()).test(Transform::kType))
            continue;
        const EntityHandle grandparent = transformAt(world, parent.index()).parent;
        if (isSomeEntity(grandparent) && grandparent.index() == bubble.index()) {
            parts.image = entityAt(world, slot);
            ++found;
        }
    }
    return parts;
}

bool isOpen(const SpeechTrigger& trigger)
{
    return trigger.state == SpeechTrigger::kOpenOpposed || trigger.state == SpeechTrigger::kOpenSame;
}

} // namespace

// Texture 0 or an absent loading worker passes a null texture on to the renderer. An image entity
// that is not valid, such as a part the search did not find, leaves the renderer untouched.
void CutsceneSystem::setBubbleImage(World& world, EntityHandle image, u64 texture)
{
    RenderSystem* render = m_context->render;
    if (!render || !isValidEntity(world, image))
        return;
    LoadingWorker* worker = m_context->services.loadingWorker;
    quern::graphics::Texture* resource = worker && texture != 0 ? getPreloadedTexture(*worker, texture) : nullptr;
    render->setMainTexture(image.index(), resource);
}

// Returns an empty handle when the prefab is not alive or has no Transform, and the bare clone
// when it carries no SpeechBubble, so callers look the component up again. The bubble is not
// opened here: callers set its offset and times first.
EntityHandle CutsceneSystem::cloneBubble(World& world, EntityHandle prefab, EntityHandle speaker, u64 texture)
{
    const EntityHandle source = isSomeEntity(prefab) ? currentHandleOf(world, prefab) : EntityHandle {};
    const Transform* root = isAliveEntity(world, source) ? componentOf<Transform>(world, source) : nullptr;
    if (!root)
        return {};
    const EntityHandle clone = Transform::cloneSubtree(*root, world, EntityHandle {});
    SpeechBubble* bubble = validComponentOf<SpeechBubble>(world, clone);
    if (!bubble)
        return clone;
    const BubbleParts parts = findBubbleParts(world, clone);
    bubble->bodyEntity = parts.child;
    bubble->speakerEntity = speaker;
    setBubbleImage(world, parts.image, texture);
    return clone;
}

// The entity must have a SpeechTrigger, which is dereferenced unchecked. The clone's handle
// replaces the one in openBubble, so a bubble still open has to be closed before the call; state
// and remaining time are left to the caller.
void CutsceneSystem::openSpeechBubble(World& world, EntityHandle trigger, bool opposed)
{
    SpeechTrigger& record = *componentOf<SpeechTrigger>(world, trigger);
    const EntityHandle speaker = record.selfSpeaker != 0 ? trigger : record.speaker;
    const EntityHandle clone = cloneBubble(
        world, record.bubblePrefab, speaker, opposed ? record.opposedRaceTexture : record.sameRaceTexture);
    if (SpeechBubble* bubble = validComponentOf<SpeechBubble>(world, clone)) {
        bubble->bodyOffset = { record.offsetX, record.offsetY, 0.0f };
        bubble->displayTime = record.holdTime;
        if (m_context->bubble)
            m_context->bubble->openBubble(false, clone, world);
    }
    record.openBubble = clone;
}

// Entering a closed trigger opens its bubble. Entering an open one just refills the time: with a
// hold time of 3 and 0.5 left, remaining returns to 3 and no second bubble is made.
void CutsceneSystem::onSpeechTriggerEnter(World& world, EntityHandle player, EntityHandle speechTrigger)
{
    const EntityHandle trigger = currentHandleOf(world, speechTrigger);
    SpeechTrigger* record = componentOf<SpeechTrigger>(world, trigger);
    if (!record)
        return;
    if (record->state == SpeechTrigger::kClosed) {
        const bool opposed = opposedRacesOf(world, player, trigger);
        openSpeechBubble(world, trigger, opposed);
        record = componentOf<SpeechTrigger>(world, trigger);
        record->player = player;
        record->state = opposed ? SpeechTrigger::kOpenOpposed : SpeechTrigger::kOpenSame;
    }
    record->remaining = record->holdTime;
}

// Each open trigger either keeps its bubble, swaps it because the race match changed, or closes it
// because the time ran out or the player is gone.
void CutsceneSystem::updateSpeechTriggers(World& world, f32 delta)
{
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
        // A disabled trigger is passed over, so its remaining time stands still until it is
        // enabled again.
        if (world.getState(slot) == EntityState::Free || !world.getEnabledMask(slot).test(SpeechTrigger::kType)
            || !world.getComponentMask(slot).test(SpeechTrigger::kType))
            continue;
        const EntityHandle trigger = entityAt(world, slot);
        SpeechTrigger* record = componentOf<SpeechTrigger>(world, trigger);
        if (!isOpen(*record))
            continue;
        // Scaled like the script waits in timedWait: a delta of 0.02 at a multiplier of 4 takes
        // off 0.08.
        record->remaining -= delta * timeMultiplier;
        const bool present = isActiveEntity(world, record->player) && isPlayerEntity(world, record->player);
        if (record->remaining > 0.0f && present) {
            const bool opposed = opposedRacesOf(world, record->player, trigger);
            const i32 match = opposed ? SpeechTrigger::kOpenOpposed : SpeechTrigger::kOpenSame;
            if (match == record->state)
                continue;
            // Closed before the next call overwrites openBubble, the handle it is reached by.
            if (m_context->bubble && isValidEntity(world, record->openBubble))
                m_context->bubble->closeBubble(record->openBubble);
            openSpeechBubble(world, trigger, opposed);
            record = componentOf<SpeechTrigger>(world, trigger);
            record->state = match;
            // Without the restart the swapped bubble inherits the old countdown: with 1 second
            // left of 3, it is closed after 1 second.
            if (record->restartOnReopen != 0)
                record->remaining = record->holdTime;
            continue;
        }
        // The reset to kClosed is what lets the next entry open a bubble again.
        if (m_context->bubble && isActiveEntity(world, record->openBubble))
            m_context->bubble->closeBubble(record->openBubble);
        record->player = {};
        record->openBubble = {};
        record->remaining = 0.0f;
        record->state = SpeechTrigger::kClosed;
    }
}

} // namespace harmonize
