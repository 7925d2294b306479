/*
 * Ties the entities to a Bullet world: activation builds bodies from components, and each fixed
 * tick feeds transforms and velocities in, steps once and turns the contacts into queued events.
 * attach must come before any body, since it creates the Bullet objects, and detach takes them
 * down along with the bodies left over. The contact pairs are brought up to date from inside the
 * step, through Bullet's tick callback, and the events go out only after the lock is released. The
 * body, sweep target and pair lists refer to the same bodies, so adding or removing one has to
 * keep them in agreement.
 */
#include "harmonize/collision/CollisionSystem.h"

#include "harmonize/collision/BulletAllocation.h"
#include "harmonize/collision/BulletObjects.h"
#include "harmonize/collision/CollisionDispatcher.h"
#include "harmonize/collision/CollisionLayers.h"
#include "harmonize/collision/TransformMotionState.h"
#include "harmonize/components/Components.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/utils/FrameStatistics.h"

#include "quern/entity/World.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/Clock.h"

#include <btBulletDynamicsCommon.h>

#include <cstring>

namespace harmonize {

using quern::u16;
using quern::containers::Array;
using quern::debug::MutexLock;
using quern::entity::EntityState;
using quern::entity::World;
using quern::math::Vector3;
using quern::memory::Allocator;

namespace {

constexpr u64 kEventRingBytes = 16384;

bool isLive(const World& world, u32 handle) { return world.isActive(EntityHandle { handle }); }

bool isEnabled(World& world, u64 slot, u8 type) { return world.getEnabledMask(slot).test(type); }

// Dereferences without a check, so it is meant for slots known to carry the component.
template <class Record> Record& component(World& world, u64 slot)
{
    return *static_cast<Record*>(world.getComponent(slot, Record::kType));
}


} // namespace

// The arrays get only their element layout here; attach replaces them with arrays on the level's
// allocator.
CollisionSystem::CollisionSystem(AppContext& context)
    : m_bodies(sizeof(CollisionBody), alignof(CollisionBody))
    , m_sweepTargets(sizeof(btCollisionObject*), alignof(btCollisionObject*))
    , m_particleBodies(sizeof(ParticleBodies), alignof(ParticleBodies))
    , m_pairs(sizeof(ContactPair), alignof(ContactPair))
    , m_savedPairs(sizeof(ContactPair), alignof(ContactPair))
    , m_context(&context)
    , m_paused(&context.paused)
{
    installBulletAllocation();
    // A starting size only: updateContactPairs pushes in a way that enlarges the ring when it is
    // full.
    m_events.reserve(kEventRingBytes);
}

CollisionSystem::~CollisionSystem()
{
    // A world destroyed without a stop still owns bodies here.
    if (m_dynamicsWorld) {
        removeAllBodies();
        detach(m_allocator);
    }
}

// Objects must be destroyed through the allocator that made them, and both sides ask here.
// m_allocator therefore must not change while a shape, body or Bullet world is alive.
Allocator& CollisionSystem::levelAllocator() const
{
    return m_allocator ? *m_allocator : *quern::memory::getDefaultAllocator();
}

void CollisionSystem::describe(quern::entity::SystemInfo* info)
{
    *info = quern::entity::makeDefaultSystemInfo("CollisionSystem");
}

void CollisionSystem::attach(Allocator* allocator)
{
    MutexLock locked(m_lock);
    m_allocator = allocator;
    Allocator& a = levelAllocator();
    m_broadphase = makeIn<btDbvtBroadphase>(a);
    btDefaultCollisionConstructionInfo info;
    // With null pools the configuration creates and owns its own, using the sizes below.
    info.m_persistentManifoldPool = nullptr;
    info.m_collisionAlgorithmPool = nullptr;
    info.m_defaultMaxPersistentManifoldPoolSize = 4096;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
    info.m_customCollisionAlgorithmMaxElementSize = 0;
    info.m_useEpaPenetrationAlgorithm = true;
    m_configuration = makeIn<btDefaultCollisionConfiguration>(a, info);
    // The dispatcher starts without a world; worldStarted supplies it, and until then pairs are
    // not filtered by component.
    m_dispatcher = makeIn<CollisionDispatcher>(a, m_configuration);
    m_solver = makeIn<btSequentialImpulseConstraintSolver>(a);
    m_dynamicsWorld = makeIn<btDiscreteDynamicsWorld>(a, m_dispatcher, m_broadphase, m_solver, m_configuration);
    // The last argument asks for the call after the step's work rather than before it, when the
    // manifolds describe this step. `this` travels as the user info that onInternalTick casts
    // back.
    m_dynamicsWorld->setInternalTickCallback(&CollisionSystem::onInternalTick, this, false);
    // A Bullet world starts with a downward pull and hands its gravity to bodies as they are
    // added, so it is cleared before the first one.
    m_dynamicsWorld->setGravity(btVector3(0, 0, 0));
    m_bodies = Array(sizeof(CollisionBody), alignof(CollisionBody), allocator);
    m_sweepTargets = Array(sizeof(btCollisionObject*), alignof(btCollisionObject*), allocator);
    m_particleBodies = Array(sizeof(ParticleBodies), alignof(ParticleBodies), allocator);
    m_pairs = Array(sizeof(ContactPair), alignof(ContactPair), allocator);
    m_savedPairs = Array(sizeof(ContactPair), alignof(ContactPair), allocator);
    m_pairIndex = PairIndex(allocator);
}

// The argument is ignored: memory goes back through m_allocator, as stored by attach.
void CollisionSystem::detach(Allocator*)
{
    UntrappedWhileTesting untrapped;
    MutexLock locked(m_lock);
    // Bodies of a world detached without being stopped go back too.
    if (m_dynamicsWorld)
        removeAllBodies();
    m_bodies.release();
    m_sweepTargets.release();
    m_particleBodies.release();
    m_pairs.release();
    m_savedPairs.release();
    m_pairIndex.release();
    Allocator& a = levelAllocator();
    // The world goes first because its destructor still uses the broadphase and the dispatcher.
    // The dispatcher goes before the configuration, whose pools it draws from.
    destroyIn(a, m_dynamicsWorld);
    destroyIn(a, m_solver);
    destroyIn(a, m_dispatcher);
    destroyIn(a, m_configuration);
    destroyIn(a, m_broadphase);
    // A null world is the sign for "not attached" that the queries, addBody, fixedTick and the
    // destructor test.
    m_dynamicsWorld = nullptr;
    m_solver = nullptr;
    m_dispatcher = nullptr;
    m_configuration = nullptr;
    m_broadphase = nullptr;
}

void CollisionSystem::worldStarted(World& world, Allocator*)
{
    MutexLock locked(m_lock);
    m_world = &world;
    if (m_dispatcher)
        m_dispatcher->world = &world;
}

void CollisionSystem::worldStopped(World&, Allocator*)
{
    UntrappedWhileTesting untrapped;
    MutexLock locked(m_lock);
    removeAllBodies();
    // Pairs and undelivered events hold handles of the world that is stopping, so both are dropped
    // without being dispatched.
    m_pairs.clear();
    while (!m_events.isEmpty())
        m_events.pop();
}

// Leaves m_pairs alone; worldStopped clears it and detach releases it. Each body leaves the Bullet
// world before its memory is freed, as that world keeps plain pointers to it.
void CollisionSystem::removeAllBodies()
{
    for (u64 i = 0; i < m_bodies.count(); ++i) {
        btRigidBody* body = m_bodies.at<CollisionBody>(i).body;
        m_dynamicsWorld->removeRigidBody(body);
        freeBody(body);
    }
    m_bodies.clear();
    m_sweepTargets.clear();
    for (u64 i = 0; i < m_particleBodies.count(); ++i)
        freeParticleBodies(m_particleBodies.at<ParticleBodies>(i));
    m_particleBodies.clear();
}

// Bullet bodies do not own their shape or motion state, so both are freed here, and before the
// body, through which they are reached.
void CollisionSystem::freeBody(btRigidBody* body)
{
    Allocator& a = levelAllocator();
    destroyIn(a, body->getCollisionShape());
    destroyIn(a, body->getMotionState());
    destroyIn(a, body);
}

void CollisionSystem::entitiesActivated(const EntityHandle* handles, u64 count, World& world)
{
    for (u64 i = 0; i < count; ++i)
        addBody(handles[i], world);
}

void CollisionSystem::entitiesDeactivated(const EntityHandle* handles, u64 count, World&)
{
    // Every handle, not only those with an enabled collider: a collider
    // switched off while its entity was active still has its body.
    for (u64 i = 0; i < count; ++i)
        removeBody(handles[i]);
}

// Returns a new shape the caller owns, or null when the entity should have no body. With several
// shapes enabled the first in the order box, capsule, sphere wins. `offset` receives only an
// origin; its rotation stays as the caller set it.
btCollisionShape* CollisionSystem::createShape(EntityHandle entity, World& world, btTransform& offset)
{
    const u64 slot = entity.index();
    if (!isEnabled(world, slot, Collider::kType) || isEnabled(world, slot, NoPhysicsBody::kType))
        return nullptr;
    Allocator& a = levelAllocator();
    btCollisionShape* shape = nullptr;
    Vector3 centre { 0.0f, 0.0f, 0.0f };
    if (isEnabled(world, slot, BoxShape::kType)) {
        const BoxShape& box = component<BoxShape>(world, slot);
        UntrappedWhileTesting untrapped;
        // Bullet wants half extents: a size of (2, 4, 6) becomes (1, 2, 3).
        shape = makeIn<btBoxShape>(a, toBullet(box.size * 0.5f));
        centre = box.centre;
    } else if (isEnabled(world, slot, CapsuleShape::kType)) {
        const CapsuleShape& capsule = component<CapsuleShape>(world, slot);
        // A capsule shorter than its two caps is a sphere, not an inside-out shape.
        const f32 cylinder = capsule.height - 2.0f * capsule.radius;
        shape = makeIn<btCapsuleShape>(a, capsule.radius, cylinder > 0.0f ? cylinder : 0.0f);
        centre = capsule.centre;
    } else if (isEnabled(world, slot, SphereShape::kType)) {
        shape = makeIn<btSphereShape>(a, component<SphereShape>(world, slot).radius);
    } else {
        return nullptr;
    }
    // Placed in world orientation and scale once; later turns of the entity
    // do not turn the offset.
    const Vector3 worldCentre = TransformComponent::vectorToWorld(transformAt(world, slot), centre, world);
    offset.setOrigin(toBullet(worldCentre));
    return shape;
}

void CollisionSystem::addBody(EntityHandle entity, World& world)
{
    MutexLock locked(m_lock);
    const u64 slot = entity.index();
    // Detached, an entity without an enabled Collider passes quietly. One that has it is fatal,
    // even if createShape would have turned it down.
    if (!m_dynamicsWorld) {
        if (!isEnabled(world, slot, Collider::kType))
            return;
        QUERN_FATAL("The collision system gives bodies only while attached to a level");
    }
    btTransform offset;
    offset.setIdentity();
    btCollisionShape* shape = createShape(entity, world, offset);
    if (!shape)
        return;
    Transform& transform = transformAt(world, slot);
    // Scaling comes before the inertia is calculated below, because Bullet derives inertia from
    // the scaled dimensions.
    shape->setLocalScaling(toBullet(accumulatedScale(transform, world)));

    f32 mass = 0.0f;
    btVector3 inertia(0, 0, 0), linearFactor(1, 1, 1), angularFactor(1, 1, 1);
    // Mass depends on the component being present, whereas pushVelocities asks for it to be
    // enabled. Without a RigidBody, or with a massless one, the mass stays 0, which Bullet treats
    // as static.
    if (world.getComponentMask(slot).test(RigidBody::kType)) {
        const RigidBody& rigid = component<RigidBody>(world, slot);
        if (!rigid.massless) {
            mass = rigid.mass;
            shape->calculateLocalInertia(mass, inertia);
        }
        // A factor of 0 cancels what the solver would do on that axis: locking y alone gives (1,
        // 0, 1), so contacts can push the body only along x and z.
        for (int axis = 0; axis < 3; ++axis) {
            if (rigid.lockLinear[axis])
                linearFactor[axis] = 0;
            if (rigid.lockAngular[axis])
                angularFactor[axis] = 0;
        }
    }
    // Mass 0 keeps the solver from moving a kinematic body; pushTransforms still places it from
    // its motion state.
    if (isEnabled(world, slot, Animation::kType) && component<Animation>(world, slot).kinematic)
        mass = 0.0f;

    Allocator& a = levelAllocator();
    auto* motion = makeIn<TransformMotionState>(a, transform, world, offset.inverse());
    // Bullet's constructor asks the motion state for the starting placement, so none is set here.
    btRigidBody::btRigidBodyConstructionInfo info(mass, motion, shape, inertia);
    auto* body = makeIn<btRigidBody>(a, info);
    // Every flag but the world-gravity one goes: no gyroscopic forces.
    body->setFlags(body->getFlags() & BT_DISABLE_WORLD_GRAVITY);
    body->setLinearFactor(linearFactor);
    body->setAngularFactor(angularFactor);
    // This index is the only way back from a Bullet object to its entity; the dispatcher, the
    // queries and updateContactPairs all read it.
    body->setUserIndex(static_cast<int>(entity.value));

    u32 layer = 0;
    bool held = false;
    if (isEnabled(world, slot, CollisionLayer::kType)) {
        const CollisionLayer& record = component<CollisionLayer>(world, slot);
        layer = record.layer;
        // A held body stays in the world for queries, but pushTransforms no longer moves it.
        held = record.mode > 1;
        // The layer indexes kLayerMasks, which has 15 entries, so 15 and up must not get past this
        // point.
        if (layer >= kCollisionLayerCount) {
            quern::debug::softAssert("Invalid layer index", "", __FILE__, __LINE__);
            layer = 0;
        }
    }
    m_dynamicsWorld->addRigidBody(body, layerGroup(layer), kLayerMasks[layer]);
    // Only layer 8 yields the group 0x0100. sphereCast looks at this list alone, so a body left
    // out of it would be invisible to that sweep.
    if (layerGroup(layer) & kSphereCastMask)
        m_sweepTargets.append(static_cast<btCollisionObject*>(body));
    // Both DISABLE states stick: a later activate() does not replace them. The player's body thus
    // never falls asleep, and pushVelocities cannot wake one whose simulation is disabled.
    if (isEnabled(world, slot, PlayerMovement::kType))
        body->setActivationState(DISABLE_DEACTIVATION);
    else if (held)
        body->setActivationState(DISABLE_SIMULATION);
    else
        body->activate();
    m_bodies.append(CollisionBody { body, entity.value, static_cast<u8>(held) });
}

void CollisionSystem::removeBody(EntityHandle entity)
{
    MutexLock locked(m_lock);
    // Its pairs go silently: no end event for a body that left the world.
    ContactPair* pairs = m_pairs.dataAs<ContactPair>();
    // Compacts in place: `kept` never overtakes `i`, so no pair is overwritten before it is read,
    // and the order survives. Removing B from A-B, C-D, B-E leaves C-D.
    u64 kept = 0;
    for (u64 i = 0; i < m_pairs.count(); ++i)
        if (pairs[i].entityA != entity.value && pairs[i].entityB != entity.value)
            pairs[kept++] = pairs[i];
    // expand sets the element count, here downwards.
    m_pairs.expand(kept);

    CollisionBody* bodies = m_bodies.dataAs<CollisionBody>();
    for (u64 i = 0; i < m_bodies.count(); ++i) {
        if (bodies[i].entity != entity.value)
            continue;
        btCollisionObject* object = bodies[i].body;
        btCollisionObject** targets = m_sweepTargets.dataAs<btCollisionObject*>();
        for (u64 t = 0; t < m_sweepTargets.count(); ++t) {
            if (targets[t] == object) {
                // The pointer has to leave this list before the body is freed, or the next
                // sphereCast would follow it into released memory.
                std::memmove(targets + t, targets + t + 1, (m_sweepTargets.count() - t - 1) * sizeof(object));
                m_sweepTargets.expand(m_sweepTargets.count() - 1);
                break;
            }
        }
        m_dynamicsWorld->removeRigidBody(bodies[i].body);
        freeBody(bodies[i].body);
        std::memmove(bodies + i, bodies + i + 1, (m_bodies.count() - i - 1) * sizeof(CollisionBody));
        m_bodies.expand(m_bodies.count() - 1);
        // Only the first match goes. addBody does not look for an earlier body of the same entity,
        // so a rebuild has to remove first, as restoreSnapshot does.
        return;
    }
}

// Compares the whole handle, generation included, so an old handle does not find the body of a
// newer entity in the same slot. The lock covers only the search; the pointer is good until the
// body is removed.
btRigidBody* CollisionSystem::findBody(EntityHandle entity) const
{
    MutexLock locked(m_lock);
    for (u64 i = 0; i < m_bodies.count(); ++i)
        if (m_bodies.at<CollisionBody>(i).entity == entity.value)
            return m_bodies.at<CollisionBody>(i).body;
    return nullptr;
}

void CollisionSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    // A skipped tick also skips the dispatch below, so events pushed by others wait in the queue
    // until a tick runs.
    if (!Settings::Physics.enabled || *m_paused || !m_dynamicsWorld)
        return;
    FrameStatistics& statistics = currentFrameStatistics();
    const u64 start = quern::platform::getPerformanceCounter();
    {
        MutexLock locked(m_lock);
        m_world = &world;
        m_dispatcher->pairTests = 0;
        m_dispatcher->responseTests = 0;
        // Game state goes in before the step, so that moves and velocities set since the last tick
        // take part in it.
        pushTransforms(world);
        pushVelocities(world);
        syncParticlesIn();
        // Exactly one internal step of the whole fixed step, no interpolation.
        const f32 step = world.deltaTime;
        {
            DenormalsUntrappedWhileTesting denormals;
            // With 0 as the substep limit Bullet takes the given time as a single step. A time of
            // practically zero makes no step, and then updateContactPairs is not called either.
            m_dynamicsWorld->stepSimulation(step, 0, step);
        }
        statistics.counters[kCollisionCounterFirst].store(
            static_cast<u32>(m_dynamicsWorld->getNumCollisionObjects()), std::memory_order_relaxed);
        statistics.counters[kCollisionCounterFirst + 1].store(m_dispatcher->pairTests, std::memory_order_relaxed);
        statistics.counters[kCollisionCounterFirst + 2].store(m_dispatcher->responseTests, std::memory_order_relaxed);
        syncParticlesOut();
    }
    // The rules may query this world again: the lock is re-entrant, but other
    // threads need not wait for them.
    dispatchGameEvents(m_events, world, *m_context);
    // Covers the wait for the lock and the event handlers as well as the physics. Multiplying
    // before dividing keeps short times from rounding to 0: 25,000 counts at 10,000,000 per second
    // give 2,500 microseconds.
    const u64 elapsed = quern::platform::getPerformanceCounter() - start;
    statistics.counters[kPhysicsMicroseconds].store(
        static_cast<u32>(elapsed * 1'000'000 / quern::platform::kPerformanceFrequency), std::memory_order_relaxed);
}

void CollisionSystem::pushTransforms(World& world)
{
    const CollisionBody* bodies = m_bodies.dataAs<CollisionBody>();
    for (u64 i = 0; i < m_bodies.count(); ++i) {
        if (bodies[i].held || !isLive(world, bodies[i].entity))
            continue;
        btTransform placement;
        // Bullet itself asks the motion state only at construction and for kinematic bodies, so
        // the others would miss moves made by the game without this copy.
        bodies[i].body->getMotionState()->getWorldTransform(placement);
        bodies[i].body->setWorldTransform(placement);
    }
}

void CollisionSystem::pushVelocities(World& world)
{
    const CollisionBody* bodies = m_bodies.dataAs<CollisionBody>();
    for (u64 i = 0; i < m_bodies.count(); ++i) {
        const u32 entity = bodies[i].entity;
        if (!isLive(world, entity) || !isEnabled(world, entity & 0xffffu, RigidBody::kType))
            continue;
        const Vector3 velocity = component<RigidBody>(world, entity & 0xffffu).velocity;
        btRigidBody* body = bodies[i].body;
        body->setLinearVelocity(toBullet(velocity));
        // A zero velocity is still written, which stops the body, but it does not wake it;
        // otherwise a resting body could never fall asleep.
        if (!(velocity == Vector3 { 0.0f, 0.0f, 0.0f }))
            body->activate();
    }
}

void CollisionSystem::onInternalTick(btDynamicsWorld* world, f32)
{
    // Runs inside stepSimulation, so fixedTick's lock is already held.
    static_cast<CollisionSystem*>(world->getWorldUserInfo())->updateContactPairs();
}

// Every stored pair is first presumed ended; a manifold with contacts then turns it to Continuing
// or adds a Started pair, and whatever is still Ended gets its last event and leaves. With 1-2 and
// 3-4 stored and contacts on 1-2 and 5-6, the events are Continuing for 1-2, Started for 5-6 and
// Ended for 3-4.
void CollisionSystem::updateContactPairs()
{
    ContactPair* pairs = m_pairs.dataAs<ContactPair>();
    for (u64 i = 0; i < m_pairs.count(); ++i)
        pairs[i].state = ContactState::Ended;

    const int manifolds = m_dispatcher->getNumManifolds();
    // Sized for the worst case, in which every manifold brings a new pair.
    m_pairIndex.reset(m_pairs.count() + static_cast<u64>(manifolds));
    for (u64 i = 0; i < m_pairs.count(); ++i)
        m_pairIndex.insert(pairs[i].entityA, pairs[i].entityB, i);
    for (int m = 0; m < manifolds; ++m) {
        const btPersistentManifold* manifold = m_dispatcher->getManifoldByIndexInternal(m);
        // Bullet keeps a manifold while the bounds of two bodies overlap, so one without contact
        // points does not mean touching.
        if (manifold->getNumContacts() == 0)
            continue;
        const int a = manifold->getBody0()->getUserIndex();
        const int b = manifold->getBody1()->getUserIndex();
        if (a == -1 || b == -1)
            continue;
        const ContactPair found { static_cast<u32>(a), static_cast<u32>(b), ContactState::Started };
        // The first stored pair of the two entities, in either order.
        const u64 known = m_pairIndex.find(found.entityA, found.entityB);
        if (known != PairIndex::kNone) {
            m_pairs.at<ContactPair>(known).state = ContactState::Continuing;
        } else {
            // The count before the append is the index the new pair is about to get, so this line
            // has to come first.
            m_pairIndex.insert(found.entityA, found.entityB, m_pairs.count());
            // Appending may move the storage, which is why `pairs` is fetched again before the
            // next loop.
            m_pairs.append(found);
        }
    }

    // Ended pairs leave by taking the last pair into their place, which is
    // looked at next.
    pairs = m_pairs.dataAs<ContactPair>();
    u64 end = m_pairs.count();
    for (u64 i = 0; i < end;) {
        const ContactPair pair = pairs[i];
        const bool trigger = component<Collider>(*m_world, pair.entityA & 0xffffu).trigger
            || component<Collider>(*m_world, pair.entityB & 0xffffu).trigger;
        // Contacts use the types 0 to 2 and triggers 3 to 5, in the order of ContactState: an
        // ended trigger is 2 + 3 = 5.
        const u16 type = static_cast<u16>(static_cast<u16>(pair.state) + (trigger ? 3 : 0));
        // A full ring doubles: no contact event may be lost.
        void* payload = m_events.pushGrowing(type, sizeof(PairEvent));
        const PairEvent event { pair.entityA, pair.entityB };
        std::memcpy(payload, &event, sizeof event);
        if (pair.state == ContactState::Ended)
            pairs[i] = pairs[--end];
        else
            ++i;
    }
    // The swaps above have left m_pairIndex out of date; it is not used again until the next step
    // rebuilds it.
    m_pairs.expand(end);
}

void CollisionSystem::saveContactPairs()
{
    MutexLock locked(m_lock);
    m_savedPairs.assign(m_pairs.data(), m_pairs.end());
}

void CollisionSystem::restoreSnapshot(World& world)
{
    // Held over the whole rebuild, so no query sees half of it. removeBody and addBody lock again,
    // which relies on the lock being re-entrant.
    MutexLock locked(m_lock);
    m_pairs.assign(m_savedPairs.data(), m_savedPairs.end());
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
        // Only entities that are active have bodies to rebuild; a free or
        // inactive slot must not gain one.
        if (world.getState(slot) != EntityState::Active || !isEnabled(world, slot, Collider::kType)
            || isEnabled(world, slot, NoPhysicsBody::kType))
            continue;
        // Rebuilds the handle from the slot and its present generation, for instance slot 5 and
        // generation 3 as 0x00030005.
        const EntityHandle entity = EntityHandle::make(static_cast<u16>(slot), world.getGeneration(slot));
        removeBody(entity);
        addBody(entity, world);
    }
    for (u64 i = 0; i < m_bodies.count(); ++i) {
        btRigidBody* body = m_bodies.at<CollisionBody>(i).body;
        body->clearForces();
        // Only Bullet's copy is cleared; the next pushVelocities writes the velocity of each
        // enabled RigidBody back.
        body->setLinearVelocity(btVector3(0, 0, 0));
    }
}

// The span points into m_pairs itself and takes no lock. A step, a removed body or a restore can
// change or move what it shows, so it should not be kept.
std::span<const ContactPair> CollisionSystem::contactPairs() const
{
    return { m_pairs.dataAs<ContactPair>(), m_pairs.count() };
}

// Changes only when pairs are saved or the system is attached or detached; restoring reads this
// copy and leaves it intact, so one save can be restored repeatedly.
std::span<const ContactPair> CollisionSystem::savedContactPairs() const
{
    return { m_savedPairs.dataAs<ContactPair>(), m_savedPairs.count() };
}

} // namespace harmonize
