/*
 * Drives the particle emitters of a world, from their creation with an entity to their release.
 * Each update picks the visible emitters, gives every emitter its own jitter number and starts one
 * simulation task per emitter through a single frame task; the late update waits for them all. The
 * main thread then writes the live particles of the listed emitters into vertex buffers and swaps
 * those in. An emitter record is in use while its shape is set, and most loops skip the others.
 * References that the records give up collect in one release list, which is emptied after
 * rendering, so buffers a frame still draws outlive their emitter.
 */
#include "harmonize/systems/ParticleSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/ParticleSimulation.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/tasks/PreloadedResources.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/FrameStatistics.h"

#include "quern/entity/World.h"
#include "quern/graphics/BatchVertex.h"
#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/IndexBuffer.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/graphics/VertexFormat.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/render/Gizmos.h"
#include "quern/threads/Task.h"
#include "quern/visuals/QuadGeometry.h"
#include "quern/visuals/SubMesh.h"
#include "quern/visuals/Visual.h"

#include <cmath>

namespace harmonize {

using quern::RefCounted;
using quern::u32;
using quern::entity::World;
using quern::graphics::VertexBuffer;
using quern::math::Matrix3;
using quern::math::Quaternion;
using quern::math::Vector3;
using quern::particles::EllipsoidEmitter;
using quern::particles::ParticleEmitter;
using Lock = quern::containers::BufferBase::Lock;

namespace {

constexpr u32 kDynamicDraw = quern::graphics::BufferUsage::Dynamic | quern::graphics::BufferUsage::Draw;
// For an appearance in this mode collectFrame leaves the record's visible flag as it was. A new
// record starts with 0, so an emitter created in this mode never enters the frame list, yet it is
// still simulated.
constexpr quern::i32 kNeverDrawn = 4;

const ComponentMask kParticleMask = kParticleEmitterMask;

// The slot count is tested first because the mask lookup takes the index as it is.
bool hasParticleComponents(World& world, u64 index)
{
    return index < world.getSlotCount() && world.getComponentMask(index).containsAll(kParticleMask);
}

// A sheet of 1 by 1 needs no cell choice, so its pool is created without texture rectangles and
// applySpriteCells passes over it.
bool usesTextureRectangles(const ParticleAppearance& appearance)
{
    return appearance.tilesAcross >= 2 || appearance.tilesDown >= 2;
}

// Emitter tasks on several threads add to the same counters, so the addition must be atomic.
// Nothing else is ordered by it, hence the relaxed order.
void addCounter(quern::u32 counter, u64 value)
{
    currentFrameStatistics().counters[kParticleCounterFirst + counter].fetch_add(
        static_cast<u32>(value), std::memory_order_relaxed);
}

// Takes a reference through the object's RefCounted base: the counted
// classes here do not all begin with it.
void hold(RefCounted* object) { RefCounted::retain(object); }

} // namespace

// Simulates one emitter; set up again by the system for every frame.
class ParticleTask final : public quern::threads::Task {
public:
    // The task has a single item, the emitter itself, which is why run can ignore its range.
    ParticleTask(ParticleSystem& system)
        : Task(1)
        , m_system(system)
    {
    }

    // Overwrites the inputs that run reads, so the previous run must be complete first; startTask
    // waits for it before calling this.
    void prepare(World& world, u64 index, f32 dt, u64 jitter)
    {
        m_world = &world;
        m_index = index;
        m_dt = dt;
        m_jitter = jitter;
    }

    // The jitter state goes along by value, so a run leaves the stored one untouched.
    void run(quern::threads::TaskRange) override { m_system.simulateEmitter(*m_world, m_index, m_dt, m_jitter); }

private:
    ParticleSystem& m_system;
    World* m_world = nullptr;
    u64 m_index = 0;
    f32 m_dt = 0.0f;
    u64 m_jitter = 0;
};

// One item per emitter record: waits for the record's last task and starts
// its next one. One task serves every frame, so that the dispatcher weighs it
// by its last run.
class ParticleFrameTask final : public quern::threads::Task {
public:
    explicit ParticleFrameTask(ParticleSystem& system) : m_system(system) {}

    // The item count is set anew for every frame because the record array can grow between frames.
    // Unused records count as items too; startTask returns at once for them.
    void prepare(World& world, f32 dt)
    {
        setItemCount(static_cast<u32>(m_system.m_emitters.size()));
        m_world = &world;
        m_dt = dt;
    }

    // Items are record indices. Ranges do not share an index, so each record is started by one
    // thread only.
    void run(quern::threads::TaskRange range) override
    {
        for (u32 i = range.firstItem; i < range.firstItem + range.itemCount; ++i)
            m_system.startTask(*m_world, i, m_dt);
    }

private:
    ParticleSystem& m_system;
    World* m_world = nullptr;
    f32 m_dt = 0.0f;
};

ParticleSystem::ParticleSystem(AppContext& context)
    : m_context(&context)
    , m_dispatcher(context.services.taskDispatcher)
{
}

// After a detach the array is already empty and the loop does nothing. The release must come last,
// because destroyEmitter only moves the references to the release list.
ParticleSystem::~ParticleSystem()
{
    for (ParticleEmitterRecord& record : m_emitters)
        if (record.shape)
            destroyEmitter(record);
    releaseFrameResources();
}

void ParticleSystem::describe(quern::entity::SystemInfo* info)
{
    System::describe(info);
    info->name = "ParticleSystem";
}

// A mean rate of 10 per second with lifetimes from 0.5 to 1 second gives 10 * 1.5 * 0.5 = 7.5, so
// 8 places. A burst reads the same mean rate as a plain number of particles and ignores the
// lifetimes.
u64 ParticleSystem::poolCapacity(const ParticleSpawner& spawner)
{
    const f32 rate = emissionRate(spawner);
    const f32 wanted = spawner.burst ? rate : rate * (spawner.lifetimeLower + spawner.lifetimeUpper) * 0.5f;
    // Level data with a negative or runaway rate gets an empty pool rather
    // than a huge or undefined one.
    const f32 rounded = std::ceil(wanted);
    // A value that is not a number fails both comparisons and gives 0 as well, so the cast only
    // ever sees a number it can represent.
    return rounded > 0.0f && rounded < 1.0e6f ? static_cast<u64>(rounded) : 0;
}

bool ParticleSystem::threaded() const
{
    return Settings::Threading.enabled && m_dispatcher && m_dispatcher->threaded();
}

// Lifecycle -------------------------------------------------------------------

void ParticleSystem::attach(quern::memory::Allocator*)
{
    m_frameList.clear();
    m_random = kRandomSeed;
}

// Every emitter is destroyed before the array is cleared: the records hold raw pointers, and
// clearing alone would free neither the tasks and shapes nor the counted references.
void ParticleSystem::detach(quern::memory::Allocator*)
{
    for (ParticleEmitterRecord& record : m_emitters)
        if (record.shape)
            destroyEmitter(record);
    m_emitters.clear();
    m_jitters.clear();
    m_frameList.clear();
    releaseFrameResources();
}

// Grows the arrays but never shrinks them. New records have a null shape and so count as having no
// emitter.
void ParticleSystem::sizeEmitters(World& world)
{
    const u64 capacity = std::max(world.getCapacity(), world.getSlotCount());
    if (m_emitters.size() < capacity) {
        m_emitters.resize(capacity);
        m_jitters.resize(capacity, 0);
    }
}

void ParticleSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    sizeEmitters(world);
    m_frameList.reserve(m_emitters.size());
}

// An entity whose record already has a shape is passed over, since createEmitter resets the record
// and would lose what it owns.
void ParticleSystem::entitiesCreated(const EntityHandle* handles, u64 count, World& world, quern::memory::Allocator*)
{
    if (!Settings::Renderer.renderParticles)
        return;
    sizeEmitters(world);
    for (u64 i = 0; i < count; ++i)
        if (hasParticleComponents(world, handles[i].index()) && !m_emitters[handles[i].index()].shape)
            createEmitter(handles[i], world);
}

// Fills a free record; the caller has checked that its shape is null and that the entity has the
// particle components. The spawner's values are copied here, so later changes to its velocities,
// lifetimes, sizes or spin do not reach the emission settings, while its rate and its flags are
// read again in every step.
void ParticleSystem::createEmitter(EntityHandle entity, World& world)
{
    const u64 index = entity.index();
    ParticleEmitterRecord& record = m_emitters[index];
    record = ParticleEmitterRecord {};
    record.needsBuffers = 1;
    record.firstSimulation = 1;
    record.task = new ParticleTask(*this);

    const ParticleSpawner& spawner = *componentOf<ParticleSpawner>(world, entity);
    quern::particles::EmissionSettings& spawn = record.spawn;
    spawn.spinBase = spawner.spin;
    spawn.spinSpread = spawner.spinSpread;
    // The world-space part of the start velocity is turned into local space once, with the
    // transform the entity has now, and added to the local part.
    const Vector3 extra = Transform::vectorToLocal(transformAt(world, index), spawner.worldStartVelocity, world);
    spawn.velocityBase[0] = spawner.startVelocity.x + extra.x;
    spawn.velocityBase[1] = spawner.startVelocity.y + extra.y;
    spawn.velocityBase[2] = spawner.startVelocity.z + extra.z;
    spawn.velocitySpread[0] = spawner.velocitySpread.x;
    spawn.velocitySpread[1] = spawner.velocitySpread.y;
    spawn.velocitySpread[2] = spawner.velocitySpread.z;
    spawn.lifetimeMaximum = spawner.lifetimeUpper;
    spawn.lifetimeMinimum = spawner.lifetimeLower;
    spawn.sizeMaximum = spawner.sizeUpper;
    spawn.sizeMinimum = spawner.sizeLower;
    spawn.randomRotation = spawner.randomRotation;

    const ParticleAppearance& appearance = *componentOf<ParticleAppearance>(world, entity);
    record.pool.init(world.allocator ? world.allocator : quern::memory::getDefaultAllocator(), poolCapacity(spawner),
        usesTextureRectangles(appearance));
    // The view copies the pool's channel pointers, so it must be filled after init and is good
    // only until the pool is released.
    record.view.px = record.pool.x;
    record.view.py = record.pool.y;
    record.view.pz = record.pool.z;
    record.view.vx = record.pool.vx;
    record.view.vy = record.pool.vy;
    record.view.vz = record.pool.vz;
    record.view.slots = record.pool.indices;
    record.view.capacity = static_cast<u32>(record.pool.capacity);

    // Without a shape component the emitter is a point. The flag lets emitInto know that it has to
    // move the new particles to the emitter itself.
    if (const ParticleShape* shape = componentOf<ParticleShape>(world, entity)) {
        auto* ellipsoid = new EllipsoidEmitter();
        ellipsoid->extents[0] = shape->halfExtents.x;
        ellipsoid->extents[1] = shape->halfExtents.y;
        ellipsoid->extents[2] = shape->halfExtents.z;
        record.shape = ellipsoid;
    } else {
        record.shape = new ParticleEmitter();
        record.pointShape = 1;
    }
    // One step of a linear congruential generator, in wrapping 64-bit arithmetic; from the seed
    // 1234567 it gives 5630911436. Each shape starts from its own state, so the spawned particles
    // depend on the order in which the emitters are created.
    m_random = m_random * 4561u + 51349u;
    record.shape->random = m_random;
    createVisual(entity, record, world);
}

// Without a render system or a visual the record keeps null pointers: the emitter is still
// simulated, but uploadParticles passes over it.
void ParticleSystem::createVisual(EntityHandle entity, ParticleEmitterRecord& record, World& world)
{
    const u64 index = entity.index();
    // A unit sphere stands in until the first simulation computes the real one.
    if (m_context->transformHierarchy)
        m_context->transformHierarchy->localBounds(index) = BoundingSphere { { 0, 0, 0 }, 1.0f };
    RenderSystem* render = m_context->render;
    quern::visuals::Visual* visual = render ? render->getOrCreateVisual(index) : nullptr;
    if (!visual)
        return;
    const f32 origin[3] = { 0, 0, 0 };
    render->setBoundingSphere(entity, origin, 1.0f);
    // The record takes its own reference to the visual and, below, to its vertex buffer.
    // destroyEmitter hands both to the release list.
    hold(visual);
    record.visual = visual;
    record.frontBuffer = visual->getVertexBuffer(kDynamicDraw);
    hold(record.frontBuffer);
    visual->getFirstSubMesh();

    LoadingWorker* worker = m_context->services.loadingWorker;
    const u64 materialId = componentOf<Renderer>(world, entity)->material;
    quern::graphics::Material* preloaded
        = materialId != 0 && worker ? getPreloadedMaterial(*worker, materialId) : nullptr;
    // With no material id, no loading worker or nothing preloaded, the visual keeps the material
    // it has.
    if (!preloaded)
        return;
    // Material assets always load into the data-driven material.
    auto* material = static_cast<quern::graphics::GenericMaterial*>(preloaded->clone());
    const quern::Ref clone(material);
    render->bindToLevelResources(*material);
    render->applyFog(*material);
    // The extra reference on the release list keeps the replaced material alive until
    // releaseFrameResources, whatever setMaterial does with the visual's own.
    if (quern::graphics::Material* previous = visual->material()) {
        hold(previous);
        m_releaseList.push_back(previous);
    }
    visual->setMaterial(material);
}

void ParticleSystem::entitiesActivated(const EntityHandle* handles, u64 count, World& world)
{
    setColliding(handles, count, world, true);
}

void ParticleSystem::entitiesDeactivated(const EntityHandle* handles, u64 count, World& world)
{
    setColliding(handles, count, world, false);
}

// The colliding flag makes repeated calls harmless: a pool is registered once and unregistered
// only if it was registered. The capacity decides, not the live count, so a pool of 99 places may
// collide and one of 100 may not.
void ParticleSystem::setColliding(const EntityHandle* handles, u64 count, World& world, bool on)
{
    CollisionSystem* collision = m_context->collision;
    if (!collision)
        return;
    for (u64 i = 0; i < count; ++i) {
        const u64 index = handles[i].index();
        ParticleCollision* collides = enabledComponentOf<ParticleCollision>(world, handles[i]);
        if (!collides || index >= m_emitters.size() || !m_emitters[index].shape)
            continue;
        ParticleEmitterRecord& record = m_emitters[index];
        if (on && !record.colliding && record.pool.capacity < kMaxCollidingParticles) {
            collision->registerParticlePool(&record.view, collides, &transformAt(world, index));
            record.colliding = 1;
        } else if (!on && record.colliding) {
            collision->unregisterParticlePool(collides);
            record.colliding = 0;
        }
    }
}

void ParticleSystem::entitiesDestroyed(const EntityHandle* handles, u64 count, World& world, quern::memory::Allocator*)
{
    for (u64 i = 0; i < count; ++i) {
        const u64 index = handles[i].index();
        if (index >= m_emitters.size() || !m_emitters[index].shape)
            continue;
        ParticleEmitterRecord& record = m_emitters[index];
        // A pool the collision system still reads must not go away under it.
        if (record.colliding && m_context->collision)
            m_context->collision->unregisterParticlePool(world.getComponent(index, ParticleCollision::kType));
        record.colliding = 0;
        destroyEmitter(record);
    }
}

// Waits first, because a running task still works on the pool and the shape that are freed below.
// The final reset sets the shape to null, which marks the record as free and makes the handed-over
// pointers unreachable from it.
void ParticleSystem::destroyEmitter(ParticleEmitterRecord& record)
{
    waitForTask(record);
    delete record.task;
    if (record.visual) {
        // The visual may outlive the emitter, so it is parted from the buffer, but only if it
        // still shows the one this record gave it.
        if (record.visual->vertexBuffer() == record.frontBuffer)
            record.visual->setVertexBuffer(nullptr);
        m_releaseList.push_back(record.visual);
    }
    if (record.frontBuffer)
        m_releaseList.push_back(record.frontBuffer);
    if (record.backBuffer)
        m_releaseList.push_back(record.backBuffer);
    record.pool.release();
    delete record.shape;
    record = ParticleEmitterRecord {};
}

// Passes the caller's reference on to the list without taking a new one, so the caller must forget
// or replace its pointer.
void ParticleSystem::retire(RefCounted* resource) { m_releaseList.push_back(resource); }

// Per frame -------------------------------------------------------------------

void ParticleSystem::update(quern::entity::UpdateContext*, World& world)
{
    if (!Settings::Renderer.renderParticles)
        return;
    if (Settings::Gizmo.particleBounds)
        drawBounds(world);
    if (m_context->paused)
        return;
    collectFrame(world);
    runTasks(world);
}

// The tasks started in update run alongside the systems in between; this is where they have to be
// done.
void ParticleSystem::lateUpdate(World&) { waitForAllTasks(); }

void ParticleSystem::drawBounds(World& world)
{
    auto* gizmos = m_context->gizmos.get<quern::render::Gizmos>();
    TransformHierarchySystem* hierarchy = m_context->transformHierarchy;
    if (!gizmos || !hierarchy)
        return;
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        if (world.getGeneration(i) == 0 || !world.getEnabledMask(i).test(ParticleAppearance::kType))
            continue;
        const BoundingSphere& sphere = hierarchy->worldBounds(i);
        gizmos->drawRectangle(sphere.centre[0], sphere.centre[1], sphere.radius, sphere.radius);
    }
}

void ParticleSystem::collectFrame(World& world)
{
    // A frame nobody drew (no display, a skipped render) leaves its list
    // behind; this frame's list starts afresh.
    m_frameList.clear();
    // The array may be longer than the world's slots, or shorter if slots were added without
    // particle entities, so the smaller count bounds both lookups.
    const u64 count = std::min<u64>(world.getSlotCount(), m_emitters.size());
    for (u64 i = 0; i < count; ++i) {
        ParticleEmitterRecord& record = m_emitters[i];
        if (!record.shape || !world.getEnabledMask(i).test(ParticleSpawner::kType))
            continue;
        // simulateEmitter, which may run on a worker, only sets this flag; the entity's subtree is
        // destroyed here, in the next update.
        if (record.finished) {
            Transform::destroySubtree(transformAt(world, i), world);
            continue;
        }
        addCounter(0, 1);
        if (componentOf<ParticleAppearance>(world, entityAt(world, i))->mode != kNeverDrawn)
            record.visible = m_context->render && m_context->render->isEntityVisible(i) ? 1 : 0;
        if (record.visible) {
            // The whole handle is stored rather than the index, so that uploadParticles can tell
            // if the entity has gone in the meantime. The count added below is the one left by the
            // previous step, as this frame's tasks have not started.
            m_frameList.push_back(entityAt(world, i).value);
            addCounter(1, record.pool.count);
        }
    }
}

void ParticleSystem::runTasks(World& world)
{
    const f32 dt = world.deltaTime * timeScale;
    // Each emitter's jitter comes from the system's state in emitter order,
    // here on one thread, so the workers' order cannot change it.
    for (u64 i = 0; i < m_emitters.size(); ++i)
        if (m_emitters[i].shape) {
            m_random = m_random * 4561u + 51349u;
            m_jitters[i] = m_random;
        }
    if (!m_frameTask)
        m_frameTask = std::make_unique<ParticleFrameTask>(*this);
    ParticleFrameTask& frame = static_cast<ParticleFrameTask&>(*m_frameTask);
    frame.prepare(world, dt);
    if (threaded()) {
        // This waits only for the frame task, that is, until every emitter task has been submitted
        // or run. The emitter tasks themselves may go on until the late update.
        m_dispatcher->runAndWait(frame);
    } else {
        quern::threads::Task::runInline(frame);
    }
}

void ParticleSystem::startTask(World& world, u64 index, f32 dt)
{
    ParticleEmitterRecord& record = m_emitters[index];
    if (!record.shape)
        return;
    // Must come before prepare, which overwrites the inputs of a run that might still be going on.
    waitForTask(record);
    record.task->prepare(world, index, dt, m_jitters[index]);
    // Submitted: the first wait for it is the late update's, after the
    // systems that follow, so a worker simulates it meanwhile when it pays
    // for its wake-up (the dispatcher's rule); a cheaper one runs here at
    // once, as it does unthreaded.
    if (threaded())
        m_dispatcher->run(*record.task);
    else
        quern::threads::Task::runInline(*record.task);
}

// Without a dispatcher every task has run inline and is complete, so there is nothing to wait for.
void ParticleSystem::waitForTask(ParticleEmitterRecord& record)
{
    if (record.task && !record.task->isComplete() && m_dispatcher)
        m_dispatcher->wait(*record.task);
}

void ParticleSystem::waitForAllTasks()
{
    for (ParticleEmitterRecord& record : m_emitters)
        waitForTask(record);
}

bool ParticleSystem::tasksComplete() const
{
    for (const ParticleEmitterRecord& record : m_emitters)
        if (record.task && !record.task->isComplete())
            return false;
    return true;
}

// A burst fills the whole pool once; the emitted flag stops it from firing again when the pool has
// run empty. Otherwise the rate is carried over in the accumulator: at 20 per second and steps of
// 0.02 s it reads 0.4, 0.8, then 1.2, so the third step emits one particle and about 0.2 stays.
// The emitted flag also keeps a one-shot emitter from finishing before its first particle.
void ParticleSystem::emit(ParticleEmitterRecord& record, const ParticleSpawner& spawner, f32 dt)
{
    quern::particles::ParticlePool& pool = record.pool;
    if (spawner.burst) {
        if (!record.emitted && pool.count == 0 && pool.capacity > 0) {
            emitInto(record, pool.capacity);
            record.emitted = 1;
        }
        return;
    }
    const u64 n = takeEmission(record.accumulator, emissionRate(spawner), dt, pool.capacity - pool.count);
    if (n >= 1) {
        emitInto(record, n);
        record.emitted = 1;
    }
}

void ParticleSystem::emitInto(ParticleEmitterRecord& record, u64 n)
{
    quern::particles::ParticlePool& pool = record.pool;
    // The shape appends behind the live particles, so the old count marks where the new ones
    // begin; only those may be shifted.
    const u64 first = pool.count;
    record.shape->emit(record.spawn, n, pool);
    if (!record.pointShape)
        return;
    // A point emitter places its particles at the origin of the space they
    // live in; world-space particles belong at the emitter, not at the world's
    // origin.
    for (u64 i = first; i < pool.count; ++i) {
        pool.x[i] += record.spawn.position[0];
        pool.y[i] += record.spawn.position[1];
        pool.z[i] += record.spawn.position[2];
    }
}

// Runs on a worker or inline and changes only the record of its own index, apart from the atomic
// counters and the bounding sphere it hands to the render system. New particles are emitted before
// ageing, so they already age and move in the step that creates them.
void ParticleSystem::simulateEmitter(World& world, u64 index, f32 dt, u64 jitter)
{
    ParticleEmitterRecord& record = m_emitters[index];
    const EntityHandle entity = entityAt(world, index);
    if (!record.shape || !isValidEntity(world, entity) || !world.getComponentMask(index).test(Transform::kType))
        return;
    const Transform& transform = transformAt(world, index);
    const ParticleSpawner& spawner = *componentOf<ParticleSpawner>(world, entity);
    quern::particles::ParticlePool& pool = record.pool;
    // Refreshed before emitting, so new world-space particles start where the emitter is now;
    // those already in flight stay where they are.
    if (spawner.worldSpace) {
        const Vector3 position = worldPositionOf(world, transform);
        const Quaternion rotation = worldRotationOf(world, transform);
        record.shape->position[0] = record.spawn.position[0] = position.x;
        record.shape->position[1] = record.spawn.position[1] = position.y;
        record.shape->position[2] = record.spawn.position[2] = position.z;
        record.spawn.rotation = rotation;
    }
    if (spawner.emit)
        emit(record, spawner, dt);

    const ParticleSettings* settings = componentOf<ParticleSettings>(world, entity);
    ParticleBounds bounds;
    if (settings) {
        // Tested before ageing, so the end shows one step late: if the last particle dies in step
        // 10, step 11 finds the pool empty and sets the flag, and the following update destroys
        // the subtree.
        if (settings->oneShot && pool.count == 0 && record.emitted) {
            record.finished = 1;
            return;
        }
        // Local particles keep the identity, since their swirl angles are already in the space
        // they live in.
        Matrix3 basis = Matrix3::identity();
        if (spawner.worldSpace)
            TransformComponent::worldBasis(transform, basis, EntityHandle {}, world);
        ageParticles(pool, dt);
        const ParticleMotion motion
            = makeParticleMotion(*settings, basis, dt, Settings::Renderer.maxParticleSize, jitter);
        bounds = moveParticles(pool, motion);
        // Colours and cells follow from a particle's age alone, so an unseen emitter can skip them
        // and still be right once it is visible again.
        if (record.visible) {
            if (settings->colourOverLife) {
                const f32 tint[4] = { 1, 1, 1, 1 };
                applyColourOverLife(pool, *settings, tint);
            }
            applySpriteCells(pool, *componentOf<ParticleAppearance>(world, entity));
        }
    } else if (record.firstSimulation) {
        // Without settings the particles neither age nor move. The first step still runs a motion
        // of zero time to get the box around them; the size cap has to be set because its default
        // is 0. Later steps only publish the live count.
        ParticleMotion still;
        still.maxSize = Settings::Renderer.maxParticleSize;
        bounds = moveParticles(pool, still);
    } else {
        record.view.liveCount = static_cast<u32>(pool.count);
        return;
    }
    f32 centre[3];
    f32 radius;
    boundingSphereOf(bounds, pool.count, centre, radius);
    if (m_context->render)
        m_context->render->setBoundingSphere(entity, centre, radius);
    addCounter(2, pool.count);
    addCounter(3, pool.capacity - pool.count);
    // The collision system reads the pool through the view, so the count must match the channels
    // as this step leaves them.
    record.view.liveCount = static_cast<u32>(pool.count);
    record.firstSimulation = 0;
}

// Main thread -----------------------------------------------------------------

void ParticleSystem::uploadParticles(World& world)
{
    for (const u32 value : m_frameList) {
        const EntityHandle entity { value };
        const u64 index = entity.index();
        // The entity may have been destroyed since collectFrame listed it, and its slot may even
        // be in use again.
        if (!isValidEntity(world, entity) || index >= m_emitters.size())
            continue;
        ParticleEmitterRecord& record = m_emitters[index];
        if (!record.shape || record.finished || !record.visual)
            continue;
        waitForTask(record);
        fillBuffers(record);
    }
    // Emptying the list makes a second call before the next update do nothing.
    m_frameList.clear();
}

// Writes the live particles into the back buffer, sets how much is drawn and swaps the two
// buffers. The task of this record must be complete, as the pool is read here.
void ParticleSystem::fillBuffers(ParticleEmitterRecord& record)
{
    quern::visuals::Visual& visual = *record.visual;
    const u64 vertices = record.pool.capacity * 4;
    // Done once per emitter and sized for the full pool, so later frames never reallocate: 15
    // places need 60 vertices and indices for 15 quads.
    if (record.needsBuffers) {
        VertexBuffer* front = visual.getVertexBuffer(kDynamicDraw);
        // Nothing of the old contents is worth converting.
        front->resizeElements(0);
        front->setVertexFormat(quern::graphics::VertexFormat::fromFlags(quern::graphics::kBatchVertexFlags));
        front->resizeElements(vertices);
        // The visual may by now use another buffer than the one remembered at creation; the
        // record's reference then moves to the new one.
        if (front != record.frontBuffer) {
            hold(front);
            if (record.frontBuffer)
                retire(record.frontBuffer);
            record.frontBuffer = front;
        }
        if (record.backBuffer)
            retire(record.backBuffer);
        record.backBuffer = front->clone();
        hold(record.backBuffer);
        quern::graphics::IndexBuffer* indices = visual.getFirstSubMesh()->getIndexBuffer();
        // The index width must fit the highest vertex number, 59 for 60 vertices. The test for
        // vertices keeps an empty pool from wrapping 0 - 1 to a huge value.
        if (indices->indexCount() == 0 && vertices > 0)
            indices->setIndexSizeFor(static_cast<u32>(vertices - 1));
        quern::visuals::fillQuadIndices(*indices, vertices / 4, 0);
        record.needsBuffers = 0;
    }
    const u64 live = record.pool.count;
    VertexBuffer* back = record.backBuffer;
    // With no live particles the back buffer keeps its old contents, which do not show because the
    // draw range below becomes 0.
    if (live > 0) {
        auto* out = reinterpret_cast<quern::graphics::BatchVertex*>(back->lockVertices(Lock::Write, 0, live * 4));
        record.pool.buildQuads(out);
        back->unlockVertices();
    }
    quern::graphics::IndexBuffer* indices = visual.getFirstSubMesh()->getIndexBuffer();
    // Each quad has four vertices and six indices, so 10 live particles write 40 vertices and draw
    // 60 indices. Listeners are told only when the range really changes.
    const quern::i32 drawn = static_cast<quern::i32>(live * 6);
    if (indices->start() != 0 || indices->count() != drawn) {
        indices->setDrawRange(0, drawn);
        indices->notifyListeners();
    }
    // The freshly filled buffer goes to the visual and the one shown so far is filled next time.
    // The two pointers only trade places, so the reference counts stay as they are.
    visual.setVertexBuffer(back);
    record.backBuffer = record.frontBuffer;
    record.frontBuffer = back;
}

// Gives back exactly one reference per entry. Clearing the list afterwards ensures that no entry
// is released twice.
void ParticleSystem::releaseFrameResources()
{
    for (RefCounted* resource : m_releaseList)
        RefCounted::release(resource);
    m_releaseList.clear();
}

} // namespace harmonize
