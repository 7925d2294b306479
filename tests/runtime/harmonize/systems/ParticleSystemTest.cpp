/*
 * Checks the particle system inside a render world, from creating emitters to freeing their
 * buffers. ParticleWorld sets up the systems, addEmitter() describes an emitter, start() begins
 * the scene, and each frame() advances the clock and runs the updates. Simulation may run as tasks
 * on workers, and the late update waits for them, so pools are read after it. Uploading the quads
 * and releasing retired resources are separate calls that a test makes itself after a frame.
 * Settings are global, so the fixture puts them back before each test.
 */
#include "harmonize/systems/ParticleSystem.h"

#include "harmonize/collision/CollisionSystem.h"

#include "harmonize/tasks/TaskDispatcher.h"
#include "quern/graphics/BatchVertex.h"
#include "quern/graphics/IndexBuffer.h"
#include "quern/visuals/SubMesh.h"
#include "quern/visuals/Visual.h"

#include "RenderWorld.h"
#include "support/SleepingWorkers.h"

#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace harmonize {
namespace {

using testing::RenderWorld;
using Lock = quern::containers::BufferBase::Lock;

// Seconds per frame. Most expected counts follow from it: 10 particles a second make one a frame.
constexpr f32 kFrame = 0.1f;

// The render test world with a particle system after the render system.
struct ParticleWorld {
    // The collision system goes into the context before the particle system is constructed from
    // it, so the latter can already find it there.
    explicit ParticleWorld(TaskDispatcher* dispatcher = nullptr, bool colliding = false)
        : w(32, dispatcher)
    {
        // The collision system stands before the particles, as in the game.
        if (colliding) {
            collision = new CollisionSystem(w.context);
            w.context.collision = collision;
            w.scene.addSystem(collision);
        }
        particles = new ParticleSystem(w.context);
        w.scene.addSystem(particles);
    }

    // An emitter of `rate` particles a second living `lifetime` seconds.
    EntityHandle addEmitter(f32 rate, f32 lifetime, bool withSettings = true, EntityHandle parent = {})
    {
        std::initializer_list<const char*> plain = { "Transform", "Renderer", "ParticleSpawner", "ParticleAppearance" };
        std::initializer_list<const char*> full
            = { "Transform", "Renderer", "ParticleSpawner", "ParticleAppearance", "ParticleSettings" };
        const EntityHandle e = w.scene.add("emitter", withSettings ? full : plain, parent);
        ParticleSpawner& spawner = w.scene.get<ParticleSpawner>(e);
        // Lower and upper limits are equal, so rate, lifetime and size come out the same for each
        // particle and the counts can be predicted.
        spawner.emissionRateLower = spawner.emissionRateUpper = rate;
        spawner.lifetimeLower = spawner.lifetimeUpper = lifetime;
        spawner.sizeLower = spawner.sizeUpper = 1.0f;
        spawner.emit = 1;
        if (withSettings) {
            ParticleSettings& settings = w.scene.get<ParticleSettings>(e);
            // Keeps the whole velocity, so nothing slows down unless a test asks for it.
            settings.velocityKept = 1.0f;
            settings.colourKeyCount = 1;
        }
        return e;
    }

    void frame(f32 dt = kFrame)
    {
        // The step and the absolute time are set separately and have to agree; time counts in
        // microseconds, so 0.1 s adds 100000.
        w.world().clock.deltaSeconds = dt;
        time += static_cast<u64>(dt * 1e6f);
        w.updateAt(time);
    }

    u64 live(EntityHandle e) const
    {
        // Gives 0 for an emitter without a record as well as for an empty pool. Tests that need to
        // tell them apart ask emitter() directly.
        const ParticleEmitterRecord* record = particles->emitter(e.index());
        return record ? record->pool.count : 0;
    }

    RenderWorld w;
    ParticleSystem* particles;
    CollisionSystem* collision = nullptr;
    u64 time = 0;
};

class ParticleSystemTest : public testing::RenderWorldTest {
protected:
    void SetUp() override
    {
        RenderWorldTest::SetUp();
        // Drops the world that the base fixture made, since each test here builds its own
        // ParticleWorld.
        w.reset();
        // Also undoes what an earlier test left behind if it stopped halfway.
        Settings::Threading.enabled = false;
        Settings::Renderer.renderParticles = true;
        Settings::Renderer.maxParticleSize = 50.0f;
    }
};

TEST(ParticleSystemCapacity, MeanRateTimesMeanLifetimeOrMeanRateForABurst)
{
    struct Case {
        f32 rateLower, rateUpper, lifeLower, lifeUpper;
        u8 burst;
        u64 expected;
    };
    // The means are taken first and then multiplied: 20 a second * 2 s = 40. A burst leaves the
    // lifetime out and holds 20.
    const Case cases[] = {
        { 10, 30, 1, 3, 0, 40 },
        { 10, 30, 1, 3, 1, 20 },
        { 2.5f, 2.5f, 1, 1, 0, 3 }, // rounded up
        { 2.5f, 2.5f, 1, 1, 1, 3 },
        { -10, -10, 1, 1, 0, 0 }, // nonsense gives an empty pool
        { 0, 0, 5, 5, 0, 0 },
    };
    for (const Case& c : cases) {
        ParticleSpawner spawner {};
        spawner.emissionRateLower = c.rateLower;
        spawner.emissionRateUpper = c.rateUpper;
        spawner.lifetimeLower = c.lifeLower;
        spawner.lifetimeUpper = c.lifeUpper;
        spawner.burst = c.burst;
        EXPECT_EQ(ParticleSystem::poolCapacity(spawner), c.expected) << c.rateLower << " " << int(c.burst);
    }
}

TEST_F(ParticleSystemTest, ContinuousEmitterEmitsOneParticleEveryFourthFrame)
{
    ParticleWorld p;
    // 2.5 * 0.1 = 0.25 particles a frame. The lifetime of 100 s keeps deaths out of the count.
    const EntityHandle e = p.addEmitter(2.5f, 100.0f);
    p.w.start();
    std::vector<u64> counts;
    for (int i = 0; i < 8; ++i) {
        p.frame();
        counts.push_back(p.live(e));
    }
    EXPECT_EQ(counts, (std::vector<u64> { 0, 0, 0, 1, 1, 1, 1, 2 }));
}

TEST_F(ParticleSystemTest, TimeScaleMultipliesTheStep)
{
    ParticleWorld p;
    const EntityHandle e = p.addEmitter(10.0f, 100.0f);
    p.w.start();
    p.particles->timeScale = 2.0f;
    p.frame(); // 10 a second over 0.2 s
    EXPECT_EQ(p.live(e), 2u);
}

TEST_F(ParticleSystemTest, BurstEmitsItsPoolOnceAndOneShotDestroysTheSubtreeAfterTheLastParticle)
{
    ParticleWorld p;
    const EntityHandle e = p.addEmitter(4.0f, 0.25f);
    // The burst fills its pool, which takes its size from the rate alone: 4 particles. They age
    // from the frame they appear in, so 0.25 s lasts through two frames and ends in the third.
    p.w.scene.get<ParticleSpawner>(e).burst = 1;
    p.w.scene.get<ParticleSettings>(e).oneShot = 1;
    const EntityHandle child = p.w.scene.add("child", { "Transform" }, e);
    p.w.start();
    p.frame();
    EXPECT_EQ(p.live(e), 4u);
    p.frame();
    EXPECT_EQ(p.live(e), 4u);
    p.frame(); // 0.3 s: all dead, none emitted again
    EXPECT_EQ(p.live(e), 0u);
    // Running empty, being marked finished and being destroyed take one frame each, so the entity
    // outlives its last particle by a frame.
    EXPECT_TRUE(isValidEntity(p.w.world(), e));
    p.frame(); // finished
    // The record has to exist before its flag can be read; it goes away with the entity one frame
    // later.
    ASSERT_NE(p.particles->emitter(e.index()), nullptr);
    EXPECT_EQ(p.particles->emitter(e.index())->finished, 1);
    p.frame(); // the subtree goes
    EXPECT_FALSE(isValidEntity(p.w.world(), e));
    EXPECT_FALSE(isValidEntity(p.w.world(), child));
    EXPECT_EQ(p.particles->emitter(e.index()), nullptr);
    p.particles->releaseFrameResources();
}

TEST_F(ParticleSystemTest, BurstWithoutOneShotNeverEmitsAgain)
{
    ParticleWorld p;
    // 0.15 s is over by the second frame, so from the third on the pool has to stay empty.
    const EntityHandle e = p.addEmitter(3.0f, 0.15f);
    p.w.scene.get<ParticleSpawner>(e).burst = 1;
    p.w.start();
    u64 most = 0;
    for (int i = 0; i < 10; ++i) {
        p.frame();
        most = std::max(most, p.live(e));
        if (i >= 2) {
            EXPECT_EQ(p.live(e), 0u) << i;
        }
    }
    // Without this, an emitter that never emitted at all would pass too.
    EXPECT_EQ(most, 3u);
    EXPECT_TRUE(isValidEntity(p.w.world(), e));
}

TEST_F(ParticleSystemTest, NothingIsCreatedSimulatedOrDrawnWhileRenderParticlesIsOff)
{
    Settings::Renderer.renderParticles = false;
    ParticleWorld p;
    const EntityHandle e = p.addEmitter(10.0f, 1.0f);
    p.w.start();
    p.frame();
    EXPECT_EQ(p.particles->emitter(e.index()), nullptr);
    EXPECT_TRUE(p.particles->frameList().empty());
    EXPECT_EQ(p.w.render->visual(e.index()), nullptr);

    // Switched off after creation: the emitter stands still.
    Settings::Renderer.renderParticles = true;
    ParticleWorld q;
    const EntityHandle f = q.addEmitter(10.0f, 1.0f);
    q.w.start();
    q.frame();
    // One particle a frame at this rate, so the two frames below would bring the count to 3 if the
    // emitter still ran.
    ASSERT_EQ(q.live(f), 1u);
    Settings::Renderer.renderParticles = false;
    q.frame();
    q.frame();
    EXPECT_EQ(q.live(f), 1u);
}

TEST_F(ParticleSystemTest, WorldSpaceParticlesStartAtTheEmitterWhateverItsShape)
{
    ParticleWorld p;
    const EntityHandle parent = p.w.scene.add("parent", { "Transform" });
    // The emitters stay at the origin of their parent, so (5, 2, 0) can come from the parent's
    // transform alone.
    p.w.scene.get<Transform>(parent).position = { 5.0f, 2.0f, 0.0f };
    const EntityHandle point = p.addEmitter(10.0f, 1.0f, true, parent);
    const EntityHandle ball = p.addEmitter(10.0f, 1.0f, true, parent);
    // Gives this emitter a shape of half a unit each way, hence the tolerance of 0.5 below. The
    // other world space emitter has none and has to hit the point exactly.
    p.w.scene.set(ball, "Component6", "halfExtents", { 0.5f, 0.5f, 0.5f });
    const EntityHandle local = p.addEmitter(10.0f, 1.0f, true, parent);
    for (EntityHandle e : { point, ball })
        p.w.scene.get<ParticleSpawner>(e).worldSpace = 1;
    p.w.start();
    p.frame(0.1f);
    const quern::particles::ParticlePool& a = p.particles->emitter(point.index())->pool;
    const quern::particles::ParticlePool& b = p.particles->emitter(ball.index())->pool;
    const quern::particles::ParticlePool& c = p.particles->emitter(local.index())->pool;
    ASSERT_EQ(a.count, 1u);
    ASSERT_EQ(b.count, 1u);
    ASSERT_EQ(c.count, 1u);
    EXPECT_EQ(a.x[0], 5.0f);
    EXPECT_EQ(a.y[0], 2.0f);
    EXPECT_NEAR(b.x[0], 5.0f, 0.5f);
    EXPECT_NEAR(b.y[0], 2.0f, 0.5f);
    EXPECT_EQ(c.x[0], 0.0f); // local particles live in the emitter's space
}

TEST_F(ParticleSystemTest, EmittersWithoutSettingsStillEmitAndGetBoundsOnce)
{
    ParticleWorld p;
    const EntityHandle e = p.addEmitter(10.0f, 1.0f, false);
    p.w.start();
    p.frame();
    EXPECT_EQ(p.live(e), 1u);
    // Cleared after one frame, so the first pass was made even though there are no settings to
    // simulate with.
    EXPECT_EQ(p.particles->emitter(e.index())->firstSimulation, 0);
}

// Three emitters with random motion; their particles after a few frames.
std::vector<f32> runJitteryEmitters(TaskDispatcher* dispatcher)
{
    ParticleWorld p(dispatcher);
    std::vector<EntityHandle> emitters;
    for (int k = 0; k < 3; ++k) {
        // Different rates give the emitters different pool sizes, so mixed up pools would show in
        // the result.
        const EntityHandle e = p.addEmitter(20.0f + k, 2.0f);
        ParticleSettings& settings = p.w.scene.get<ParticleSettings>(e);
        settings.randomAcceleration = { 5.0f, 5.0f, 1.0f };
        settings.swirl = { 0.0f, 0.0f, 10.0f };
        settings.sizeGrowth = 0.5f;
        ParticleSpawner& spawner = p.w.scene.get<ParticleSpawner>(e);
        spawner.velocitySpread = { 1.0f, 1.0f, 0.0f };
        spawner.randomRotation = 1;
        emitters.push_back(e);
    }
    p.w.start();
    // 1.2 s in all, less than the lifetime of 2 s, so no particle dies and each one emitted is in
    // the result.
    for (int i = 0; i < 12; ++i) {
        p.frame();
        EXPECT_TRUE(p.particles->tasksComplete()) << "frame " << i;
    }
    std::vector<f32> out;
    for (EntityHandle e : emitters) {
        const quern::particles::ParticlePool& pool = p.particles->emitter(e.index())->pool;
        // Values go out in slot order, so a different order of the same particles counts as a
        // difference too.
        for (u64 i = 0; i < pool.count; ++i)
            out.insert(out.end(), { pool.x[i], pool.y[i], pool.vx[i], pool.vy[i], pool.size[i], pool.rotation[i] });
    }
    return out;
}

TEST_F(ParticleSystemTest, WorkersChangeNoParticleAndEveryTaskEndsWithTheUpdate)
{
    // The reference run, simulated without a dispatcher. The threaded run can match it only if the
    // random numbers do not depend on which thread takes which emitter, or when.
    const std::vector<f32> inline_ = runJitteryEmitters(nullptr);
    TaskDispatcher dispatcher;
    ThreadingSettings threading;
    threading.workers = 4;
    dispatcher.start(threading, 4);
    // Without running workers both runs would take the same path and the comparison would prove
    // nothing.
    ASSERT_TRUE(dispatcher.threaded());
    Settings::Threading.enabled = true;
    const std::vector<f32> threaded = runJitteryEmitters(&dispatcher);
    Settings::Threading.enabled = false;
    dispatcher.stop();
    ASSERT_FALSE(inline_.empty());
    ASSERT_EQ(threaded.size(), inline_.size());
    // Compares bytes and not rounded values: the threaded run has to repeat the same arithmetic in
    // the same order.
    EXPECT_EQ(std::memcmp(threaded.data(), inline_.data(), inline_.size() * sizeof(f32)), 0);
}

// The dispatcher's clock for the case below: every read a millisecond on,
// so every chunk it times outlasts a wake-up.
std::atomic<i64> g_payingClock { 0 };
i64 payingClock() { return g_payingClock.fetch_add(1'000'000); }
// Time stands still, so each measured chunk costs 0.
i64 standingClock() { return 0; }

// Only the late update, after the systems that follow the particles, waits
// for the emitters' tasks; the dispatcher hands them to the workers when
// their last run paid for a wake-up. Paying, with every worker asleep when
// the update starts, workers simulate them before that wait; costing less
// than a wake-up, they wake nobody and the late update's wait runs them.
TEST_F(ParticleSystemTest, EmittersGoToTheWorkersOnlyWhenTheyPayForAWakeUp)
{
    const struct {
        quern::threads::TaskDispatcher::Clock clock;
        bool pays;
    } cases[] = { { payingClock, true }, { standingClock, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pays ? "paying" : "costing nothing");
        TaskDispatcher dispatcher;
        // Set before start(), so no worker is running yet while the clock is exchanged.
        dispatcher.engine().setClock(c.clock);
        ThreadingSettings threading;
        threading.workers = 4;
        dispatcher.start(threading, 4);
        Settings::Threading.enabled = true;
        {
            // The inner scope destroys the world, and with it the emitters, before the dispatcher
            // that ran their tasks is stopped.
            ParticleWorld p(&dispatcher);
            for (int k = 0; k < 3; ++k)
                p.addEmitter(20.0f, 2.0f);
            p.w.start();
            p.frame(); // the emitters' first run, which weighs them
            // A worker still awake could take tasks without a wake-up, and the counts below would
            // then say nothing.
            ASSERT_TRUE(quern::testing::allWorkerThreadsAsleep(dispatcher.engine()));
            const u64 wakeUpsBefore = dispatcher.engine().wakeUpsReleased();
            // Calls the update alone. A whole frame would include the late update, whose wait
            // would hide who did the work.
            p.particles->update(nullptr, p.w.world());
            if (c.pays) {
                // Read at once, as quick workers may finish before this line. The rise in wake-ups
                // counts as evidence in that case.
                const bool leftToTheWorkers = !p.particles->tasksComplete();
                EXPECT_TRUE(quern::testing::becomesTrue([&] { return p.particles->tasksComplete(); }))
                    << "the emitters waited for the late update";
                EXPECT_TRUE(leftToTheWorkers || dispatcher.engine().wakeUpsReleased() > wakeUpsBefore)
                    << "the update simulated every emitter itself: nothing was left to a worker";
            } else {
                EXPECT_EQ(dispatcher.engine().wakeUpsReleased(), wakeUpsBefore);
            }
            // In the cheap case this wait runs the tasks here; in the paying case they are already
            // done.
            p.particles->lateUpdate(p.w.world());
            EXPECT_TRUE(p.particles->tasksComplete());
        }
        Settings::Threading.enabled = false;
        dispatcher.stop();
    }
}

TEST_F(ParticleSystemTest, UploadWritesTheLiveQuadsAndDrawsSixIndicesEach)
{
    ParticleWorld p;
    const EntityHandle e = p.addEmitter(30.0f, 1.0f);
    p.w.scene.get<ParticleSpawner>(e).randomRotation = 1;
    p.w.start();
    p.frame();
    p.frame();
    const ParticleEmitterRecord* record = p.particles->emitter(e.index());
    ASSERT_NE(record, nullptr);
    // 30 a second make 3 a frame, so 6 after two frames, in a pool with a capacity of 30.
    ASSERT_EQ(record->pool.count, 6u);
    ASSERT_EQ(p.particles->frameList().size(), 1u);
    quern::visuals::Visual* visual = p.w.render->visual(e.index());
    ASSERT_NE(visual, nullptr);
    // Taken after simulating but before uploading, so it is the buffer that the upload has to
    // replace.
    quern::graphics::VertexBuffer* before = visual->vertexBuffer();
    p.particles->uploadParticles(p.w.world());
    EXPECT_TRUE(p.particles->frameList().empty());

    quern::graphics::VertexBuffer* drawn = visual->vertexBuffer();
    ASSERT_NE(drawn, nullptr);
    EXPECT_NE(drawn, before); // the filled buffer was swapped in
    // The buffer has room for the full capacity, 30 * 4 = 120 vertices, of which the first 24 are
    // live.
    EXPECT_EQ(drawn->vertexCount(), record->pool.capacity * 4);
    EXPECT_EQ(drawn->format().stride, sizeof(quern::graphics::BatchVertex));
    std::vector<quern::graphics::BatchVertex> expected(record->pool.count * 4);
    // Builds the same quads into plain memory as a reference for the bytes in the buffer.
    record->pool.buildQuads(expected.data());
    const u8* bytes = drawn->lockVertices(Lock::Read, 0, expected.size());
    EXPECT_EQ(std::memcmp(bytes, expected.data(), expected.size() * sizeof expected[0]), 0);
    drawn->unlockVertices();

    quern::graphics::IndexBuffer* indices = visual->getFirstSubMesh()->indexBuffer();
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->start(), 0u);
    // 6 particles * 6 indices. The index buffer is larger, and its count alone limits drawing to
    // the live quads.
    EXPECT_EQ(indices->count(), 36);
    EXPECT_GE(indices->indexCount(), record->pool.capacity * 6);

    // The next frame fills the other buffer and swaps back.
    p.frame();
    p.particles->uploadParticles(p.w.world());
    EXPECT_EQ(visual->vertexBuffer(), before);
    // 9 particles by now, so 54 indices: the count follows the pool on each upload.
    EXPECT_EQ(indices->count(), static_cast<quern::i32>(record->pool.count * 6));
}

TEST_F(ParticleSystemTest, FramesWithoutUploadDoNotPileUpInTheFrameList)
{
    ParticleWorld p;
    p.addEmitter(10.0f, 1.0f);
    p.w.start();
    for (int i = 0; i < 5; ++i)
        p.frame();
    // The list is emptied by an upload, which none of the five frames had, and the emitter still
    // stands in it just once.
    EXPECT_EQ(p.particles->frameList().size(), 1u);
}

TEST_F(ParticleSystemTest, DestroyedEmittersRetireTheirBuffersUntilAfterTheFrame)
{
    ParticleWorld p;
    const EntityHandle e = p.addEmitter(10.0f, 1.0f);
    p.w.start();
    p.frame();
    p.particles->uploadParticles(p.w.world());
    // The record goes at once, with no frame in between, while the visual and buffers wait in the
    // release list because the frame being drawn may still use them.
    p.w.world().destroyEntities(&e, 1);
    EXPECT_EQ(p.particles->emitter(e.index()), nullptr);
    EXPECT_GE(p.particles->releaseListSize(), 3u); // visual, both buffers
    p.particles->releaseFrameResources();
    EXPECT_EQ(p.particles->releaseListSize(), 0u);
    p.w.render->releaseFrameResources();
}

struct CollidingParticleWorld : ParticleWorld {
    CollidingParticleWorld()
        : ParticleWorld(nullptr, true)
    {
    }
    EntityHandle addCollidingEmitter(f32 rate)
    {
        // With a lifetime of 1 s the pool's capacity equals the rate, so the rate decides whether
        // the pool counts as small.
        const EntityHandle e = addEmitter(rate, 1.0f);
        // Adding this component is what sets the emitter apart from a plain one.
        w.scene.set(e, "Component24", "bytes", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
        return e;
    }
    // Counts all objects in the Bullet world. The scenes here have no other colliders, so this is
    // the number of particle bodies.
    int bodies() { return collision->dynamicsWorld()->getNumCollisionObjects(); }
    // Ticks at the current time without advancing it; frame() is what moves time on. Bodies are
    // counted after a tick, which brings them in line with the pools.
    void tick() { w.tickAt(time); }
};

TEST_F(ParticleSystemTest, SmallCollidingPoolsGiveBodiesWhileTheirEntityIsActive)
{
    CollidingParticleWorld p;
    const EntityHandle small = p.addCollidingEmitter(10.0f);
    const EntityHandle large = p.addCollidingEmitter(100.0f); // 100 particles: too many
    p.w.start();
    p.frame();
    p.tick();
    EXPECT_EQ(p.live(small), 1u);
    EXPECT_EQ(p.live(large), 10u);
    // The large pool has 10 live particles by now and adds none of them, so the one body belongs
    // to the small pool.
    EXPECT_EQ(p.bodies(), 1);

    p.w.world().deactivateEntity(small);
    // No frame runs here: the tick alone has to take the bodies out once the entity is inactive.
    p.tick();
    EXPECT_EQ(p.bodies(), 0);
    p.w.world().activateEntities(&small, 1);
    p.frame();
    p.tick();
    // At least one, since the frame may have emitted another particle after the entity came back.
    EXPECT_GE(p.bodies(), 1);

    // Destroyed while registered: the bodies go with the pool.
    p.w.world().destroyEntities(&small, 1);
    p.tick();
    EXPECT_EQ(p.bodies(), 0);
    p.particles->releaseFrameResources();
    p.w.render->releaseFrameResources();
}

TEST_F(ParticleSystemTest, DescribesItselfByName)
{
    ParticleWorld p;
    quern::entity::SystemInfo info {};
    p.particles->describe(&info);
    EXPECT_STREQ(info.name, "ParticleSystem");
}

} // namespace
} // namespace harmonize
