/*
 * Follows platforms that an animation clip carries between two stations, and tells from distance
 * alone when one leaves or arrives. worldStarted copies each setup onto its platform and picks a
 * first target; fixedTick then compares the distance to that target with kStationReach and flips
 * the state. An arrival makes the other station the target, so with stations further apart than
 * the reach, the next tick already reports the platform as on its way. All progress is kept in the
 * MovingPlatform components, none in the system.
 */
#include "harmonize/systems/MovingPlatformSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/GizmoLineSystem.h"

#include "quern/debug/Logger.h"
#include "quern/entity/World.h"
#include "quern/strings/EnumName.h"

namespace harmonize {

using quern::entity::World;
using quern::math::Vector3;

namespace {

constexpr quern::i32 kTargetGizmoColour = 3;
constexpr quern::f32 kTargetGizmoHeight = 10.0f;

// The world position of a station; false when the handle names no slot of
// the world with a Transform (level data may hold any handle).
bool stationPosition(World& world, EntityHandle station, Vector3& position)
{
    const Transform* transform = componentOf<Transform>(world, station);
    if (!transform || !isSomeEntity(station))
        return false;
    position = worldPositionOf(world, *transform);
    return true;
}

// The platform heads for the nearer station; from exactly between them, for B.
void chooseTarget(World& world, MovingPlatform& platform, const Transform& transform)
{
    // Both stations must resolve; otherwise the platform keeps the target and state it came with.
    Vector3 a;
    Vector3 b;
    if (!isSomeEntity(platform.stationA) || !stationPosition(world, platform.stationA, a)
        || !stationPosition(world, platform.stationB, b))
        return;
    const Vector3 p = worldPositionOf(world, transform);
    // Squared lengths are enough for comparing. With A 3 units away and B 2, 9 >= 4 picks B; equal
    // distances pick B as well.
    const bool towardsB = (a - p).lengthSquared() >= (b - p).lengthSquared();
    platform.targetIndex = towardsB ? 1 : 0;
    platform.targetStation = towardsB ? platform.stationB : platform.stationA;
    // The platform starts as InStation with no change pending, wherever it stands. If it is out of
    // reach of the target, the first tick turns that into a departure.
    platform.state = InStation;
    platform.previousState = InStation;
    platform.changed = 0;
}

void setUpPlatform(World& world, AnimationSystem* animation, const MovingPlatformSetup& setup)
{
    // The setup names its platform by a handle from level data, so it is resolved against the live
    // world first, and a setup that leads nowhere is ignored.
    const EntityHandle entity = currentHandleOf(world, setup.platform);
    if (!isSomeEntity(entity))
        return;
    Animation* clips = componentOf<Animation>(world, entity);
    const u64 clip = setup.clip;
    // The clip settings are applied even if the entity turns out to have no MovingPlatform; only
    // the steps after that check depend on it.
    if (clips) {
        clips->defaultClip = clip;
        clips->wrapMode = setup.wrapMode;
    }
    MovingPlatform* platform = componentOf<MovingPlatform>(world, entity);
    if (!platform)
        return;
    platform->autoplay = setup.autoplay;
    platform->setupValue = setup.value;
    // Only the value 1 starts the clip at once, and only when the entity has an Animation and the
    // animation system exists.
    if (setup.autoplay == 1 && clips && animation)
        animation->play(entity, clip, 0.0f);
    if (const Transform* transform = componentOf<Transform>(world, entity))
        chooseTarget(world, *platform, *transform);
}

// Only the two states move; any other value a level holds stays as it is.
void changeState(MovingPlatform& platform, MovingPlatformState from, MovingPlatformState to)
{
    if (platform.state != from)
        return;
    // stepPlatform asks for a state on every tick; the guard above lets changed rise only on the
    // tick where the state really flips.
    platform.previousState = from;
    platform.state = to;
    platform.changed = 1;
}

// Arrived: the other station becomes the target.
void switchTarget(MovingPlatform& platform)
{
    // Any target other than station A counts as B, so the platform is then sent to A.
    const bool atA = platform.targetStation == platform.stationA;
    platform.targetIndex = atA ? 1 : 0;
    platform.targetStation = atA ? platform.stationB : platform.stationA;
}

void stepPlatform(World& world, MovingPlatform& platform, const Transform& transform)
{
    Vector3 station;
    if (!stationPosition(world, platform.targetStation, station))
        return;
    const quern::f32 distance = (worldPositionOf(world, transform) - station).length();
    // The reach is exclusive: at exactly 0.5 the platform is out, at 0.49 it is in. Each call acts
    // only from the opposite state, so staying on one side changes nothing.
    if (distance >= kStationReach)
        changeState(platform, InStation, OutStation);
    else
        changeState(platform, OutStation, InStation);
    if (platform.changed == 0)
        return;
    // Cleared before acting, so each flip is logged and handled once.
    platform.changed = 0;
    QUERN_LOG(3) << movingPlatformStateName(platform.previousState) << " -> "
                 << movingPlatformStateName(platform.state) << std::endl;
    // Leaving keeps the target, since the platform is still heading for it; only arriving switches
    // it.
    if (platform.state == InStation) {
        switchTarget(platform);
        QUERN_LOG(3) << "toggle " << std::endl;
    }
}

// Platforms of live slots with the whole moving-platform mask.
template <class Visit> void forEachPlatform(World& world, Visit&& visit)
{
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        // Reads the component mask, not the enabled mask, so platforms with disabled components
        // are visited too.
        if (world.getGeneration(i) == 0 || !world.getComponentMask(i).containsAll(kMovingPlatformMask))
            continue;
        auto& platform = *static_cast<MovingPlatform*>(world.getComponent(i, MovingPlatform::kType));
        // Platforms without a target are passed over. The station behind the handle may still be
        // missing, which is why both visitors go through stationPosition.
        if (isSomeEntity(platform.targetStation))
            visit(platform, *static_cast<const Transform*>(world.getComponent(i, Transform::kType)));
    }
}

} // namespace

const char* movingPlatformStateName(quern::i32 state)
{
    static constexpr const char* kNames[] = { "InStation", "OutStation" };
    return quern::strings::enumName(kNames, state, "<Invalid MovingPlatformState>", InStation);
}

MovingPlatformSystem::MovingPlatformSystem(AppContext& context)
    : m_context(&context)
{
}

void MovingPlatformSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    // Setups sit in their own slots and must be enabled to count. If two name the same platform,
    // the one in the higher slot is applied last and its values stand.
    for (u64 i = 0; i < world.getSlotCount(); ++i)
        if (world.getState(i) != quern::entity::EntityState::Free && world.getEnabledMask(i).test(MovingPlatformSetup::kType))
            setUpPlatform(world, m_context->animation,
                *static_cast<const MovingPlatformSetup*>(world.getComponent(i, MovingPlatformSetup::kType)));
}

void MovingPlatformSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    forEachPlatform(world, [&](MovingPlatform& platform, const Transform& transform) {
        stepPlatform(world, platform, transform);
    });
}

void MovingPlatformSystem::update(quern::entity::UpdateContext*, World& world)
{
    GizmoLineSystem* gizmos = m_context->gizmoLines;
    if (!gizmos || !Settings::Development.gizmos)
        return;
    forEachPlatform(world, [&](MovingPlatform& platform, const Transform&) {
        Vector3 station;
        if (stationPosition(world, platform.targetStation, station))
            gizmos->addLine(station, station + Vector3 { 0.0f, kTargetGizmoHeight, 0.0f }, kTargetGizmoColour);
    });
}

void MovingPlatformSystem::describe(quern::entity::SystemInfo* info) { info->name = "MovingPlatformSystem"; }

} // namespace harmonize
