/*
 * Runs the missile launchers, missiles, flying enemies and alarm machines by walking the world's
 * slots in each fixed tick and stepping whatever a slot has enabled. The start of the world must
 * come first: it fills the reload countdowns, starts the enemies and alarm machines, and finds the
 * player, whose view the later ticks share. A launcher that has reloaded and sees the player
 * clones its missile prefab and hands the clone a direction and a target, after which the missile
 * is stepped on its own. Seeing means a sphere sweep along the muzzle in which nothing solid lies
 * nearer than the player.
 */
#include "harmonize/systems/MissileLauncherSystem.h"

#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/extensions/Prefabs.h"
#include "harmonize/extensions/RaceLook.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/GizmoLineSystem.h"
#include "harmonize/settings/Settings.h"

#include "quern/containers/Array.h"
#include "quern/debug/Logger.h"
#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"

#include <cmath>
#include <limits>

namespace harmonize {

using quern::entity::World;
using quern::math::Quaternion;
using quern::math::Vector3;

namespace {

constexpr f32 kShootFade = 0.2f;
// How near the cosine in lookRotation() must be to 1 or -1 to count as lying on the Z axis, where
// the turning axis would shrink to zero length and could not be normalized.
constexpr f32 kAxisTolerance = 0.000001f;

// Entities that exist but are not active pass too; callers go on to test the enabled mask.
bool isLiveSlot(World& world, u64 index)
{
    return world.getGeneration(index) != 0 && world.getState(index) != quern::entity::EntityState::Free;
}

// Unchecked: the caller must already know from the slot's mask that the record is there.
template <class Record> Record& recordAt(World& world, u64 index)
{
    return *static_cast<Record*>(world.getComponent(index, Record::kType));
}

// The races of two entities oppose; an entity without a Race opposes nothing.
bool opposes(World& world, EntityHandle a, EntityHandle b)
{
    const Race* raceA = componentOf<Race>(world, a);
    const Race* raceB = componentOf<Race>(world, b);
    return raceA && raceB && racesOppose(raceA->value, raceB->value);
}

// The turn that takes local -Z onto the unit vector `d`.
Quaternion lookRotation(const Vector3& d)
{
    const f32 h = dot(d, Vector3 { 0.0f, 0.0f, -1.0f });
    // Straight along +Z any axis across Z would do; this is a half turn about Y.
    if (std::fabs(h + 1.0f) < kAxisTolerance)
        return Quaternion { 0.0f, 1.0f, 0.0f, 0.0f };
    if (std::fabs(h - 1.0f) < kAxisTolerance)
        return Quaternion::identity();
    // The cross product of -Z and d. For d = (1, 0, 0) the cosine is 0, the axis (0, -1, 0) and
    // the angle 90 degrees, giving roughly (0, -0.707, 0, 0.707).
    const Vector3 axis = Vector3 { d.y, -d.x, 0.0f }.normalized();
    // Rounding may carry a unit vector's component just past 1.
    const f32 angle = std::acos(h > 1.0f ? 1.0f : (h < -1.0f ? -1.0f : h));
    const f32 s = std::sin(angle * 0.5f);
    return Quaternion { axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f) };
}

// The homing range squared, as level data may hold any range: a range whose
// square would overflow counts as unbounded, one whose square would be too
// small for a normal float (or NaN) as none.
f32 squaredRange(f32 range)
{
    // The squares of these bounds, 1e-36 and 1e36, both still fit a normal float.
    constexpr f32 kSmallest = 1e-18f;
    constexpr f32 kLargest = 1e18f;
    if (std::isnan(range))
        return 0.0f;
    // The sign is dropped, so a range of -5 counts like 5 and gives 25.
    const f32 size = std::fabs(range);
    if (size < kSmallest)
        return 0.0f;
    if (size > kLargest)
        return std::numeric_limits<f32>::max();
    return size * size;
}

} // namespace

MissileLauncherSystem::MissileLauncherSystem(AppContext& context)
    : m_context(&context)
{
}

void MissileLauncherSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    // Forgets the player found in an earlier world. If several slots match the player mask below,
    // the last one is kept.
    m_player = PlayerView {};
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        if (!isLiveSlot(world, i))
            continue;
        const ComponentMask& enabled = world.getEnabledMask(i);
        if (enabled.test(MissileLauncher::kType)) {
            auto& launcher = recordAt<MissileLauncher>(world, i);
            // Begins with a full interval, so no launcher fires as soon as the world starts.
            launcher.reloadCountdown = launcher.reloadInterval;
        }
        if (enabled.test(Missile::kType))
            QUERN_LOG(2) << "Missile already in scene without being spawned" << std::endl;
        if (enabled.test(FlyingEnemy::kType) && m_context->coroutine)
            FlyingEnemy::start(entityAt(world, i), world, *m_context->coroutine);
        if (enabled.test(AlarmMachine::kType))
            AlarmMachine::start(entityAt(world, i), world, m_context->lineRenderer);
        if (enabled.containsAll(kPlayerMask))
            m_player = playerViewAt(world, i);
    }
}

void MissileLauncherSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    // A pause holds the reload countdowns as well, since they run only in stepLauncher().
    if (m_context->paused)
        return;
    // The slot count is read anew on each pass because a launcher may create a missile during the
    // walk. One placed in a later slot can fly in this same tick, one in an earlier slot waits for
    // the next.
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        if (!isLiveSlot(world, i))
            continue;
        const ComponentMask& enabled = world.getEnabledMask(i);
        if (enabled.test(Missile::kType))
            stepMissile(entityAt(world, i), world);
        if (enabled.test(FlyingEnemy::kType))
            stepFlyingEnemy(world, i);
        if (enabled.test(AlarmMachine::kType) && m_context->collision)
            AlarmMachine::step(entityAt(world, i), world, m_player, *m_context->collision, m_context->animation,
                m_context->lineRenderer);
        if (enabled.test(MissileLauncher::kType))
            stepLauncher(world, i);
    }
}

void MissileLauncherSystem::describe(quern::entity::SystemInfo* info)
{
    System::describe(info);
    info->name = "MissileLauncherSystem";
}

void MissileLauncherSystem::restoreSnapshot(World& world)
{
    // The restored coroutine lists already hold the heads that ran when the
    // snapshot was taken; only an enemy without one gets a new head.
    if (!m_context->coroutine)
        return;
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        if (isLiveSlot(world, i) && world.getEnabledMask(i).test(FlyingEnemy::kType))
            FlyingEnemy::startHead(entityAt(world, i), *m_context->coroutine);
    }
}

void MissileLauncherSystem::stepFlyingEnemy(World& world, u64 index)
{
    const EntityHandle enemy = entityAt(world, index);
    FlyingEnemy::followPath(enemy, world);
    GizmoLineSystem* gizmos = m_context->gizmoLines;
    const Transform* transform = componentOf<Transform>(world, enemy);
    // From here on there is only debug drawing; the enemy has already moved along its path.
    if (!Settings::Development.gizmos || !gizmos || !transform)
        return;
    const Vector3 at = worldPositionOf(world, *transform);
    gizmos->drawCircle(at, recordAt<FlyingEnemy>(world, index).detectionRadius);
    gizmos->drawCross(at);
}

void MissileLauncherSystem::stepLauncher(World& world, u64 index)
{
    auto& launcher = recordAt<MissileLauncher>(world, index);
    // Runs on below zero while the player is out of sight, so a launcher that has reloaded fires
    // in the first tick it sees the player.
    launcher.reloadCountdown -= world.deltaTime;
    if (!seesPlayer(world, index, launcher) || !(launcher.reloadCountdown < 0.0f))
        return;
    // Set to the full interval, not added to it: after a long wait at -3 an interval of 2 gives 2,
    // so missed shots are not made up in a burst.
    launcher.reloadCountdown = launcher.reloadInterval;
    shoot(world, launcher);
}

bool MissileLauncherSystem::seesPlayer(World& world, u64 index, const MissileLauncher& launcher)
{
    // The player may have gone since world start; without one nothing aims.
    if (!isAliveEntity(world, m_player.entity) || !m_context->collision)
        return false;
    const EntityHandle self = entityAt(world, index);
    const Transform* transform = componentOf<Transform>(world, self);
    const Transform* muzzle = validComponentOf<Transform>(world, launcher.muzzle);
    if (!transform || !muzzle || !opposes(world, m_player.entity, self))
        return false;
    // The sweep starts at the launcher, flattened to z = 0 as shoot() does with the missile, but
    // runs along the muzzle's up axis. A player beside that line is not seen.
    Vector3 origin = worldPositionOf(world, *transform);
    origin.z = 0.0f;
    return isTargetVisible(origin, m_player.entity, worldUpAxisOf(world, *muzzle), launcher.sightLength, world,
        *m_context->collision);
}

void MissileLauncherSystem::shoot(World& world, const MissileLauncher& launcher)
{
    const Transform* muzzle = validComponentOf<Transform>(world, launcher.muzzle);
    // Without a muzzle or a clone no missile appears, yet the shoot animation below still plays
    // and the reload has already begun again.
    Transform* clone = muzzle ? instantiatePrefabAt(launcher.missilePrefab, *muzzle, world) : nullptr;
    if (clone) {
        clone->position.z = 0.0f;
        const EntityHandle missile = entityOfTransform(world, *clone);
        if (Missile* record = componentOf<Missile>(world, missile)) {
            // The direction is what the missile flies along. aimMissile() only turns its rotation,
            // and it reads the target, so that must be set before the call.
            record->direction = worldUpAxisOf(world, *muzzle);
            record->target = m_player.entity;
            aimMissile(missile, world);
        }
    }
    if (AnimationSystem* animation = m_context->animation)
        animation->playByName(launcher.animated, worldTextKey(world, "shoot"), kShootFade);
}

// Turns the missile to face its target and leaves its flight direction alone. Without an active
// target the rotation stays as it was.
void aimMissile(EntityHandle missile, World& world)
{
    const Missile* record = componentOf<Missile>(world, missile);
    Transform* transform = componentOf<Transform>(world, missile);
    if (!record || !transform || !isActiveEntity(world, record->target))
        return;
    const Transform* target = componentOf<Transform>(world, record->target);
    if (!target)
        return;
    const Vector3 d = worldPositionOf(world, *target) - worldPositionOf(world, *transform);
    // A target on the missile gives no direction to look along.
    if (d.lengthSquared() == 0.0f)
        return;
    transform->rotation = lookRotation(d.normalized());
}

void stepMissile(EntityHandle entity, World& world)
{
    Missile* missile = componentOf<Missile>(world, entity);
    Transform* transform = componentOf<Transform>(world, entity);
    if (!missile || !transform)
        return;
    if (isAliveEntity(world, missile->target)) {
        switch (missile->mode) {
        case MissileAimOnce:
            aimMissile(entity, world);
            // Dropping the target ends the aiming after one tick; from then on the missile keeps
            // its rotation and direction.
            missile->target = EntityHandle {};
            break;
        case MissileHoming: {
            const Transform* target = componentOf<Transform>(world, missile->target);
            if (!target || !opposes(world, missile->target, entity))
                break;
            const Vector3 towards = worldPositionOf(world, *target) - worldPositionOf(world, *transform);
            // Compared in squares to avoid a root: with a range of 10, a target 8 away gives 64 <
            // 100 and is followed. Beyond the range the missile keeps its last direction.
            if (towards.lengthSquared() < squaredRange(missile->homingRange)) {
                missile->direction = towards.normalized();
                aimMissile(entity, world);
            }
            break;
        }
        default:
            QUERN_FATAL("Unreachable code hit");
        }
    }
    // A missile that was given no direction flies along its own up axis. The result is stored, so
    // later turns of the rotation do not bend its path.
    if (missile->direction.x == 0.0f && missile->direction.y == 0.0f && missile->direction.z == 0.0f)
        missile->direction = transform->rotation.toMatrix3() * Vector3 { 0.0f, 1.0f, 0.0f };
    // Scaled by the tick length: a speed of 20 and a tick of 0.02 move it 0.4.
    transform->position += missile->direction * (missile->speed * world.deltaTime);
}

bool isTargetVisible(const Vector3& origin, EntityHandle target, const Vector3& direction, f32 length, World& world,
    CollisionSystem& collision)
{
    quern::containers::Array hits(sizeof(CollisionHit), alignof(CollisionHit));
    collision.sphereCastAll(origin, kSightSweepRadius, direction, hits, length);
    return isTargetNearest(hits.dataAs<CollisionHit>(), hits.count(), origin, target, world);
}

// Works for hits in any order by keeping the nearest distance so far. With a wall at squared
// distance 9 and the target at 16, the target fails if it comes second, and the wall ends the
// search if it does.
bool isTargetNearest(const CollisionHit* hits, u64 count, const Vector3& origin, EntityHandle target, World& world)
{
    f32 nearest = std::numeric_limits<f32>::max();
    bool visible = false;
    for (u64 i = 0; i < count; ++i) {
        const f32 distance = (hits[i].point - origin).lengthSquared();
        const EntityHandle hit = EntityHandle { hits[i].entity };
        if (hit == target) {
            if (distance > nearest)
                return false;
            visible = true;
            nearest = distance;
            continue;
        }
        const Collider* collider = componentOf<Collider>(world, hit);
        // Triggers never block the view, and neither does anything farther than what was already
        // found. A hit without a Collider counts as solid.
        if ((collider && collider->trigger) || distance > nearest)
            continue;
        if (visible)
            return false;
        nearest = distance;
    }
    // Still false if the sweep never met the target, as with no hits at all.
    return visible;
}

} // namespace harmonize
