/*
 * Runs straight jets that reach from their source to the nearest blocker and kill a player of an
 * opposing race. The first tick after attach gives the jets their body clones; every tick then
 * collects the jets as jobs, steps them one by one and finishes them. A step casts a ray, adjusts
 * the jet's length, places its body and tip and sweeps for a player, but only notes splashes in
 * the job and the player in m_playerToKill. finishJobs acts on those notes once all jets have
 * moved, so new splash clones stay out of the same tick's rays.
 */
#include "harmonize/systems/WaterFlowSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/collision/CollisionLayers.h"
#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/extensions/DeathTriggerExt.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/GizmoLineSystem.h"

#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/memory/DefaultAllocator.h"

#include <cmath>

namespace harmonize {

using quern::containers::Array;
using quern::entity::World;
using quern::math::Vector3;

namespace {

// An entity with one of these enabled lets the jet through, whatever its layer.
constexpr u8 kBlockerExemptTypes[] = { LevelGoal::kType, kPassThroughMarkerType, SavePointTrigger::kType };
constexpr i32 kCutGizmoColour = 3;

// The flow must be enabled, while the transform only has to be present.
bool isJetSlot(World& world, u64 slot)
{
    return world.getState(slot) != quern::entity::EntityState::Free && world.getGeneration(slot) != 0
        && world.getEnabledMask(slot).test(WaterFlow::kType)
        && world.getComponentMask(slot).test(Transform::kType);
}

WaterFlow& flowAt(World& world, u64 slot) { return *static_cast<WaterFlow*>(world.getComponent(slot, WaterFlow::kType)); }

// The layer the collision system put the entity's body on.
u32 collisionLayerOf(World& world, u64 slot)
{
    if (!world.getEnabledMask(slot).test(CollisionLayer::kType))
        return 0;
    const u32 layer = static_cast<const CollisionLayer*>(world.getComponent(slot, CollisionLayer::kType))->layer;
    // An unknown layer counts as 0, like a missing one, so the shift in stopsJet stays below the
    // layer count.
    return layer < kCollisionLayerCount ? layer : 0;
}

bool stopsJet(World& world, const WaterFlow& flow, u32 entity)
{
    // The low 16 bits of the entity value are its slot; a value beyond the world's slots blocks
    // nothing.
    const u64 slot = entity & 0xffffu;
    if (slot >= world.getSlotCount())
        return false;
    const quern::entity::ComponentMask& enabled = world.getEnabledMask(slot);
    for (u8 type : kBlockerExemptTypes)
        if (enabled.test(type))
            return false;
    // One bit per layer: a mask of 5 (binary 101) makes layers 0 and 2 stop the jet and lets layer
    // 1 pass.
    return (flow.blockingLayers >> collisionLayerOf(world, slot) & 1u) != 0;
}

// The next texture-scroll phase of the set-up pass, in [-1, 1).
f32 nextPhase(u64& state)
{
    // A linear congruential step that relies on unsigned wrap-around. The top 53 bits, as many as
    // a double holds exactly, become a fraction of 1 that is then stretched to twice its width and
    // shifted down by 1, so a fraction of 0.75 gives 0.5.
    state = state * 4561u + 51349u;
    return static_cast<f32>(static_cast<quern::f64>(state >> 11) * 0x1p-53 * 2.0 - 1.0);
}

} // namespace

WaterFlowSystem::WaterFlowSystem(AppContext& context)
    : m_context(&context)
    , m_jobs(sizeof(WaterFlowJob), alignof(WaterFlowJob))
{
}

WaterFlowSystem::~WaterFlowSystem() { m_jobs.release(); }

void WaterFlowSystem::attach(quern::memory::Allocator* allocator)
{
    if (!allocator)
        allocator = quern::memory::getDefaultAllocator();
    // Makes the first tick after each attach run setUp, which needs the world that attach does not
    // receive.
    m_setUpDone = 0;
    m_hits = Array(sizeof(CollisionHit), alignof(CollisionHit), allocator);
    m_hits.reserve(kHitListRoom);
    m_attached = 1;
}

void WaterFlowSystem::detach(quern::memory::Allocator*)
{
    m_hits.release();
    m_attached = 0;
}

void WaterFlowSystem::describe(quern::entity::SystemInfo* info)
{
    System::describe(info);
    info->name = "WaterFlowSystem";
}

// A jet flows along its own negative Y axis: unrotated it points down, and turned by 180 degrees
// about Z it points up.
Vector3 WaterFlowSystem::jetDirection(World& world, const Transform& jet)
{
    return worldRotationOf(world, jet).toMatrix3() * Vector3 { 0.0f, -1.0f, 0.0f };
}

// Returns the distance to the nearest blocker, or maxLength when nothing blocks or there is no
// collision system. With a maxLength of 10, an exempt entity at 3 and blockers at 7 and 5, the
// result is 5; the loop looks at every hit and so does not depend on their order.
f32 WaterFlowSystem::measure(World& world, const WaterFlow& flow, const Vector3& origin, const Vector3& direction)
{
    // The list holds this ray's hits alone: the query appends.
    m_hits.clear();
    f32 length = flow.maxLength;
    if (!m_context->collision)
        return length;
    m_context->collision->rayCastAll(origin, direction, m_hits, flow.maxLength);
    for (u64 i = 0; i < m_hits.count(); ++i) {
        const CollisionHit& hit = m_hits.at<CollisionHit>(i);
        if (!stopsJet(world, flow, hit.entity))
            continue;
        // Distances are taken in the XY plane; depth does not count.
        const f32 dx = hit.point.x - origin.x;
        const f32 dy = hit.point.y - origin.y;
        const f32 distance = std::sqrt(dx * dx + dy * dy);
        if (distance < length)
            length = distance;
    }
    return length;
}

void WaterFlowSystem::layOut(World& world, const WaterFlow& flow, const Transform& jet, f32 length,
    const Vector3& source, const Vector3& direction) const
{
    // A jet whose body could not be made shows its tip alone.
    if (Transform* body = validComponentOf<Transform>(world, flow.body)) {
        // The body is placed by its centre, hence half the length, while the tip below goes to the
        // far end.
        Transform::setWorldPosition(*body, source + direction * (length * 0.5f), world);
        // A jet squashed flat along Y keeps its body's last stretch.
        const f32 stretch = jet.scale.y != 0.0f ? length / jet.scale.y : body->scale.y;
        body->scale = Vector3 { flow.width, stretch, kBodyDepth };
    }
    if (Transform* tip = isSomeEntity(flow.tip) ? componentOf<Transform>(world, flow.tip) : nullptr)
        Transform::setWorldPosition(*tip, source + direction * length, world);
}

void WaterFlowSystem::setUp(World& world)
{
    // The fixed seed and the slot order give the same jets the same phases on every run.
    u64 random = kSetUpRandomSeed;
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
        if (!isJetSlot(world, slot))
            continue;
        const EntityHandle jet = entityAt(world, slot);
        const Transform& transform = *componentOf<Transform>(world, jet);
        WaterFlow& flow = flowAt(world, slot);
        // Marks the length as not yet known; stepJet replaces it with the first measured one.
        flow.length = -1.0f;
        const Vector3 direction = jetDirection(world, transform);
        const Vector3 source = worldPositionOf(world, transform);
        // Measured before the body is cloned, so the jet's own clone cannot stand in this ray.
        const f32 length = measure(world, flow, source, direction);

        const Transform* prefab = isSomeEntity(flow.bodyPrefab) ? componentOf<Transform>(world, flow.bodyPrefab) : nullptr;
        flow.body = prefab ? Transform::cloneSubtree(*prefab, world, jet) : EntityHandle {};
        // Every jet takes its phase, bodied or not, so that one failed clone
        // does not shift the phases of the jets after it.
        const f32 phase = nextPhase(random);
        if (!isValidEntity(world, flow.body)) {
            flow.body = EntityHandle {};
            QUERN_LOG(2) << "Water jet 0x" << std::hex << jet.value << std::dec << " has no body" << std::endl;
        } else {
            if (TextureScroll* scroll = componentOf<TextureScroll>(world, flow.body))
                scroll->timeOffset = phase;
            // The body is a picture of the jet; the jet's own ray does the
            // colliding. Its clone was activated with a body of its own, which
            // would still meet the player and stand in later rays.
            world.getEnabledMask(flow.body.index()).reset(Collider::kType);
            if (m_context->collision)
                m_context->collision->removeBody(flow.body);
        }
        layOut(world, flow, transform, length, source, direction);
    }
    m_setUpDone = 1;
}

void WaterFlowSystem::collectJobs(World& world)
{
    m_jobs.clear();
    // The empty fields mean no cut and no splash until stepJet fills them in.
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot)
        if (isJetSlot(world, slot))
            m_jobs.append(WaterFlowJob { entityAt(world, slot), {}, {}, {}, 0, {}, {} });
}

// Sweeps a sphere as wide as the jet along its current length and looks at the single hit that
// comes back. If that is not a player, or the races do not oppose, the result is an empty handle.
// A jet without a Race never harms anyone.
EntityHandle WaterFlowSystem::playerInJet(
    World& world, EntityHandle jet, const WaterFlow& flow, const Vector3& origin, const Vector3& direction) const
{
    const Vector3 sweep { direction.x, direction.y, 0.0f };
    const Race* jetRace = componentOf<Race>(world, jet);
    // A sweep that goes nowhere touches nothing.
    if (!m_context->collision || !jetRace || flow.length <= 0.0f || (sweep.x == 0.0f && sweep.y == 0.0f))
        return {};
    CollisionHit hit {};
    if (!m_context->collision->sphereCast(origin, flow.width * 0.5f, sweep, hit, flow.length))
        return {};
    const EntityHandle entity { hit.entity };
    if (!isSomeEntity(entity) || !hasComponents(world, entity, kPlayerMask))
        return {};
    return racesOppose(componentOf<Race>(world, entity)->value, jetRace->value) ? entity : EntityHandle {};
}

void WaterFlowSystem::stepJet(World& world, WaterFlowJob& job)
{
    const Transform* transform = componentOf<Transform>(world, job.jet);
    WaterFlow* flow = componentOf<WaterFlow>(world, job.jet);
    if (!transform || !flow)
        return;
    const Vector3 direction = jetDirection(world, *transform);
    const Vector3 origin = worldPositionOf(world, *transform);
    // Zero and NaN both fail the test below; the jet then keeps its length and place and does not
    // look for a player in this tick.
    const f32 measured = measure(world, *flow, origin, direction);
    // A jet that starts inside something stays as it was.
    if (!(measured > 0.0f))
        return;
    // The first step adopts the measured length at once, so a jet starts fully extended instead of
    // growing from its source.
    if (flow->length == -1.0f)
        flow->length = measured;
    // Something has moved into the jet and cut off more than kSplashCut of it: a length of 8
    // measured at 5 counts when kSplashCut is below 3. The length drops to the measured one below,
    // so a blocker that then stays put causes no second splash.
    if (flow->length - measured > kSplashCut) {
        job.cut = 1;
        job.cutFrom = origin + direction * measured;
        job.cutTo = origin + direction * (measured + kSplashCut);
        if (isSomeEntity(flow->splashPrefab)) {
            job.splashPrefab = flow->splashPrefab;
            job.splashPosition = Vec2f { job.cutFrom.x, job.cutFrom.y };
            job.direction = Vec2f { direction.x, direction.y };
        }
    }
    // Growth is gradual but shortening is immediate. From length 2, with a tick of 0.02 and a
    // speed of 5, the jet grows to 2.1 if 5 is free, yet drops to 1 at once if only 1 is. The
    // lower bound keeps a negative speed from turning the length negative.
    const f32 grown = flow->length + world.deltaTime * flow->growthSpeed;
    flow->length = grown < 0.0f ? 0.0f : (measured < grown ? measured : grown);
    layOut(world, *flow, *transform, flow->length, origin, direction);
    // Comes after the length update because the sweep covers flow->length. When several jets hit
    // in one tick, the last one's player is kept.
    const EntityHandle player = playerInJet(world, job.jet, *flow, origin, direction);
    if (isSomeEntity(player))
        m_playerToKill = player;
}

void WaterFlowSystem::runJobs(World& world)
{
    // On the calling thread, threading or not. A jet step is almost all ray
    // and sweep queries, and the collision system answers them one at a time
    // under its lock (the tick measures 0.9-1.0x the bare Bullet queries of
    // its jets): on 8 workers the steps only queued on that lock, and the
    // tick took 1.9-3.3x its time on one thread.
    for (u64 i = 0; i < m_jobs.count(); ++i)
        stepJet(world, m_jobs.at<WaterFlowJob>(i));
}

void WaterFlowSystem::spawnSplash(World& world, const WaterFlowJob& job)
{
    const Transform* prefab = componentOf<Transform>(world, job.splashPrefab);
    if (!prefab)
        return;
    // The clone gets no parent, so the position and rotation set below are its world placement.
    Transform* splash = validComponentOf<Transform>(world, Transform::cloneSubtree(*prefab, world, EntityHandle {}));
    if (!splash)
        return;
    // The splash sits where the jet was cut, in the plane at depth 0, and is turned to the jet's
    // direction.
    splash->position = Vector3 { job.splashPosition.x, job.splashPosition.y, 0.0f };
    splash->rotation = planeTurnUpTo(job.direction);
}

void WaterFlowSystem::finishJobs(World& world)
{
    for (u64 i = 0; i < m_jobs.count(); ++i) {
        const WaterFlowJob job = m_jobs.at<WaterFlowJob>(i);
        if (job.cut && Settings::Development.gizmos && m_context->gizmoLines)
            m_context->gizmoLines->addLine(job.cutFrom, job.cutTo, kCutGizmoColour);
        if (isSomeEntity(job.splashPrefab))
            spawnSplash(world, job);
    }
    // One kill at most per tick, however many jets hit; without a coroutine system the hit has no
    // effect.
    const EntityHandle player = playerToKill();
    if (isSomeEntity(player) && m_context->coroutine)
        killPlayer(world, player, *m_context->coroutine);
}

void WaterFlowSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    if (!m_attached)
        return;
    if (!m_setUpDone)
        setUp(world);
    // Cleared before the jobs run, so a hit from the previous tick cannot kill again.
    m_playerToKill = EntityHandle {};
    collectJobs(world);
    runJobs(world);
    finishJobs(world);
}

} // namespace harmonize
