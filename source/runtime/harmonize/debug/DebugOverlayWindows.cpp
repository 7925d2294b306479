// The "Debug" window and the inspector of the selected entity.

#include "harmonize/debug/DebugOverlay.h"

#include "harmonize/components/ComponentTypes.h"
#include "harmonize/components/Components.h"
#include "harmonize/components/Transform.h"
#include "harmonize/debug/DebugGui.h"
#include "harmonize/debug/DebugOverlayState.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/animate/KeyframeAnimation.h"
#include "quern/containers/Array.h"
#include "quern/entity/World.h"

#include <cstdio>

namespace harmonize::DebugOverlay {

namespace {

using quern::f32;
using quern::u16;
using quern::u32;
using quern::entity::World;

// One nesting level of the overlay's rows, in pixels. Nested rows are drawn between a call with
// this value and one with its negative, so the rows after them start at the old left edge again.
constexpr i32 kIndent = 16;

void indent(i32 pixels) { DebugGui::state().cursorX += pixels; }

// The tree reads transformAt for a slot only after this test. The index must be below
// getSlotCount, which the loop in drawSceneLevel ensures.
bool hasLiveTransform(World& world, u64 index)
{
    return world.getState(index) != quern::entity::EntityState::Free
        && world.getComponentMask(index).test(Transform::kType);
}

// The children of `parent` (0: the roots) in index order, each with the
// children of the one expanded at this depth below it.
void drawSceneLevel(World& world, EntityHandle parent, u64 depth)
{
    // The selection path has one entry per depth, so this stops the walk before path[depth] would
    // be read past its end. It also bounds the recursion if parent links ever formed a ring.
    if (depth >= kSelectionDepth)
        return;
    Selection& selection = DebugOverlay::selection();
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        if (!hasLiveTransform(world, i) || transformAt(world, i).parent.value != parent.value)
            continue;
        const EntityHandle entity = entityAt(world, i);
        // One entry per depth means at most one row is open at each depth, and opening another
        // replaces it. Deeper entries stay as they were: closing a root and opening it again shows
        // the same child open below it.
        bool expanded = selection.path[depth] == entity;
        if (DebugGui::foldRow(world.getEntityName(entity), selection.selected == entity ? "<<" : nullptr, !expanded)) {
            selection.selected = entity;
            // A click on an open row folds it but still selects it. Folding an open root empties
            // path[0], which also hides the inspector window.
            selection.path[depth] = expanded ? EntityHandle {} : entity;
            // Keeps the local flag in step with the path, so the children appear or vanish in the
            // pass that handled the click.
            expanded = !expanded;
        }
        if (expanded) {
            indent(kIndent);
            drawSceneLevel(world, entity, depth + 1);
            indent(-kIndent);
        }
    }
}

void drawLevels(AppContext& context, const LevelList& levels)
{
    for (i32 i = 0; i < levels.levelRecordCount(); ++i) {
        const u8* record = levels.levelRecord(i);
        // The row is passed as folded each time and serves as a button: a true return means load
        // this level. It stands first in the condition so that the list is drawn even when there
        // is no event queue.
        if (!DebugGui::foldRow(LevelList::recordName(record), nullptr, true) || !context.services.appEventQueue)
            continue;
        const LoadLevelEvent load { LevelList::recordWorldEntryIndex(record), -1, 1, {} };
        context.services.appEventQueue->postLoadLevel(load);
    }
}

void drawSounds(World& world, SoundSystem& sound)
{
    DebugGui::label("Max Vol.: %1.2f", static_cast<double>(sound.maximumGain()));
    DebugGui::label("Avg Vol.: %1.2f", static_cast<double>(sound.averageGain()));
    // The array is untyped: it knows its elements by the size and alignment given here, so at<>
    // below must name the same type. It is released by hand, so an early return added before that
    // would skip the release.
    quern::containers::Array clips(sizeof(SoundClipCount), alignof(SoundClipCount));
    sound.collectClipStatistics(clips);
    for (u64 i = 0; i < clips.count(); ++i) {
        const SoundClipCount& clip = clips.at<SoundClipCount>(i);
        DebugGui::label("%s - %d", soundClipName(clip.soundId, world), static_cast<int>(clip.count));
    }
    clips.release();
}

void drawAnimations(World& world, const AnimationSystem& animation)
{
    Folds& folds = DebugOverlay::folds();
    quern::containers::Array tracks(sizeof(ActiveTrack), alignof(ActiveTrack));
    animation.collectActiveTracks(tracks);
    // The tracks come sorted by entity: one fold row per run of one entity.
    for (u64 first = 0; first < tracks.count();) {
        const EntityHandle entity { tracks.at<ActiveTrack>(first).entity };
        // Finds the end of the run that starts at first. Tracks of entities 5, 5, 9 give the runs
        // 0 to 2 and 2 to 3, end not included, hence two rows. The first track matches itself, so
        // end moves on by at least one and the outer loop finishes.
        u64 end = first;
        while (end < tracks.count() && tracks.at<ActiveTrack>(end).entity == entity.value)
            ++end;
        const bool expanded = folds.animatedEntity == entity;
        if (DebugGui::foldRow(world.getEntityName(entity), nullptr, !expanded))
            folds.animatedEntity = expanded ? EntityHandle {} : entity;
        // Asks the fold state again instead of using expanded, which is stale after a click. The
        // state holds a single entity, so opening one row closes the other.
        if (folds.animatedEntity == entity) {
            indent(kIndent);
            for (u64 i = first; i < end; ++i) {
                const ActiveTrack& track = tracks.at<ActiveTrack>(i);
                DebugGui::label("%s - %1.2f", track.resource ? track.resource->name : "", static_cast<double>(track.time));
            }
            indent(-kIndent);
        }
        first = end;
    }
    tracks.release();
}

void drawPlayer(World& world)
{
    const PlayerView* player = cachedPlayer(world);
    // With no player, or one without a movement machine, the open fold stays empty.
    if (player && player->movement)
        DebugGui::label("MovementState: %s", movementStateName(player->movement->movementState[0]));
}

// A fold row that opens and closes `open`; true while it is open.
bool fold(const char* label, const char* value, bool& open)
{
    // Returns the state after the click, so a section's contents are drawn in the same pass that
    // opened it.
    if (DebugGui::foldRow(label, value, !open))
        open = !open;
    return open;
}

// Needs a living entity with a Transform, because transformAt is read here without a test.
// drawDebugWindow checks that the entity is alive, and drawSceneLevel selects only entities that
// have a Transform.
void drawEntityWindow(World& world, AppContext& context)
{
    const EntityHandle entity = DebugOverlay::selection().selected;
    DebugGui::beginWindow(world.getEntityName(entity), 590, 20, 1000, builtObjects().height - 40, &scrolls().entity);
    Transform& transform = transformAt(world, entity.index());
    const quern::math::Vector3 global = worldPositionOf(world, transform);
    const auto d = [](f32 value) { return static_cast<double>(value); };
    DebugGui::label("Entity ID: %u", static_cast<unsigned>(entity.index()));
    DebugGui::label("Entity name: %s", world.getEntityName(entity));
    DebugGui::label("Global Pos: %4.2f %4.2f %4.2f", d(global.x), d(global.y), d(global.z));
    DebugGui::label("Local Pos:  %4.2f %4.2f %4.2f", d(transform.position.x), d(transform.position.y),
        d(transform.position.z));
    DebugGui::label("Local Scale:  %4.2f %4.2f %4.2f", d(transform.scale.x), d(transform.scale.y), d(transform.scale.z));
    DebugGui::label("Local Quat: %4.2f %4.2f %4.2f %4.2f", d(transform.rotation.x), d(transform.rotation.y),
        d(transform.rotation.z), d(transform.rotation.w));
    // Asks about the default clip alone: while another clip plays on the entity, the line can
    // still say false.
    if (const Animation* animation = componentOf<Animation>(world, entity); animation && context.animation)
        DebugGui::label("animation: %s", context.animation->isPlaying(entity, animation->defaultClip) ? "true" : "false");
    DebugGui::endWindow();
}

} // namespace

void drawDebugWindow(World& world, AppContext& context, const LevelList& levels)
{
    Folds& folds = DebugOverlay::folds();
    DebugGui::beginWindow("Debug", 20, 20, 550, builtObjects().height - 40, &scrolls().debug);
    // Room for seven characters and the terminator; snprintf cuts a longer count, so 12345678
    // would show as 1234567.
    char created[8];
    std::snprintf(created, sizeof created, "%d", static_cast<int>(world.liveEntityCount));
    // Between levels the world has slots but no components to read.
    const bool loaded = world.hasComponentStore();
    // The fold call comes before the loaded test here and in the rows below, so a heading is drawn
    // and can be clicked even when its contents cannot be shown.
    if (fold("Scene", created, folds.scene) && loaded)
        drawSceneLevel(world, EntityHandle {}, 0);
    if (fold("Levels", nullptr, folds.levels))
        drawLevels(context, levels);
    if (fold("Sounds", nullptr, folds.sounds) && context.sound)
        drawSounds(world, *context.sound);
    if (fold("Animations", nullptr, folds.animations) && context.animation)
        drawAnimations(world, *context.animation);
    if (fold("Player", nullptr, folds.player) && loaded)
        drawPlayer(world);
    // The Debug window ends before the inspector begins: its scroll bar is
    // worked out from its own layout, not from the inspector's.
    DebugGui::endWindow();

    // A selection from another level names nothing in this world.
    const Selection& selection = DebugOverlay::selection();
    if (loaded && isSomeEntity(selection.path[0]) && isAliveEntity(world, selection.selected))
        drawEntityWindow(world, context);
}

} // namespace harmonize::DebugOverlay
