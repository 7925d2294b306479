/*
 * Drives the line renderer through fixed ticks, frames and visual building, and checks the result
 * of each stage. In a tick, trails lay and age points and PointWriter fills the strips; updateAt
 * then extrapolates points into a separate buffer and queues draw records, and buildLineVisuals
 * turns those into vertices and bounds. The fixture holds plain pointers to the systems of the
 * current world and a tick counter that sets the time. Lines are found by entity index, trail
 * records by their position in the list.
 */
#include "RenderWorld.h"

#include "harmonize/systems/LineRendererSystem.h"

#include "quern/graphics/BatchVertex.h"
#include "quern/visuals/Visual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::World;
using quern::graphics::BatchVertex;
using quern::visuals::PolylinePoint;
using quern::visuals::PolylineStore;
using testing::RenderWorld;

// Time is in microseconds and a tick is 20 ms, so kStep / 2 is a frame 10 ms after a tick.
constexpr u64 kStep = RenderWorld::kTickStep;

// Writes points into the store every fixed tick, after the line renderer, as
// the game's own line writers do.
class PointWriter final : public quern::entity::System {
public:
    explicit PointWriter(LineRendererSystem& lines)
        : m_lines(&lines)
    {
    }
    void fixedTick(quern::entity::UpdateContext*, World&) override
    {
        // An empty function is allowed and writes nothing, so a test can stop the writing by
        // assigning nullptr. The tick count goes on regardless, starting at 0 for the first tick.
        if (write)
            write(m_ticks, m_lines->store());
        ++m_ticks;
    }
    std::function<void(u64 tick, PolylineStore& store)> write;

private:
    LineRendererSystem* m_lines;
    u64 m_ticks = 0;
};

// The render test world with the line renderer and a point writer after it.
class LineRendererTest : public testing::RenderWorldTest {
protected:
    void SetUp() override
    {
        // The base sets up the world `w` that addLineSystems needs, so it has to run first.
        RenderWorldTest::SetUp();
        addLineSystems();
    }
    // A new world in place of the fixture's, for tables of cases.
    void freshWorld()
    {
        // The old world is gone before the new one is built, so two never exist at once. `lines`
        // and `writer` belong to the old one and must be replaced by addLineSystems before use.
        w.reset();
        w = std::make_unique<RenderWorld>();
        addLineSystems();
        // Time restarts with the world, keeping this counter level with the new writer's own.
        m_ticks = 0;
    }
    void addLineSystems()
    {
        lines = new LineRendererSystem(w->context);
        w->context.lineRenderer = lines;
        writer = new PointWriter(*lines);
        w->scene.addSystem(lines);
        w->scene.addSystem(writer);
    }

    // A trail behind an entity at `x`; it lays a point every `spacing` and
    // its points live `lifetime` seconds.
    EntityHandle addTrail(f32 spacing, f32 lifetime)
    {
        const EntityHandle e = w->scene.add("trail", { "Transform", "Renderer", "Trail" });
        Trail& trail = w->scene.get<Trail>(e);
        trail.minimumDistance = spacing;
        trail.pointLifetime = lifetime;
        trail.startWidth = 0.5f;
        trail.endWidth = 0.1f;
        return e;
    }
    // Widths of 2 and 4 and the fade from opaque red to half-transparent blue are the inputs
    // behind the vertex values checked in the visual test.
    EntityHandle addStrip()
    {
        const EntityHandle e = w->scene.add("strip", { "Transform", "Renderer", "Line" });
        LineStrip& strip = w->scene.get<LineStrip>(e);
        strip.startWidth = 2.0f;
        strip.endWidth = 4.0f;
        const f32 red[4] = { 1.0f, 0.0f, 0.0f, 1.0f }, blue[4] = { 0.0f, 0.0f, 1.0f, 0.5f };
        std::copy(red, red + 4, strip.startColour);
        std::copy(blue, blue + 4, strip.endColour);
        return e;
    }
    void moveTo(EntityHandle e, f32 x) { w->scene.get<Transform>(e).position = { x, 0.0f, 0.0f }; }
    // Fixed ticks go at the world's step; `tick` counts them.
    void tick() { w->tickAt(kStep * m_ticks++); }
    // Needs at least one tick() beforehand; at zero the unsigned subtraction would wrap round.
    u64 lastTickTime() const { return kStep * (m_ticks - 1); }

    std::vector<f32> xs(EntityHandle e)
    {
        std::vector<f32> out;
        const PolylineStore& store = lines->store();
        // All lines share one point buffer, and the record's `first` is where this entity's block
        // begins in it.
        const auto* points = store.allPointsA().dataAs<PolylinePoint>() + store.record(e.index()).first;
        for (u64 i = 0; i < store.record(e.index()).count; ++i)
            out.push_back(points[i].x);
        return out;
    }
    // The index is the record's place among the trails, not an entity index; tests with a single
    // trail use 0.
    const TrailRecord& trailRecord(u64 i) const { return lines->trailRecords().at<TrailRecord>(i); }
    bool rendered(EntityHandle e) { return w->world().getEnabledMask(e.index()).test(Renderable::kType); }
    std::vector<BatchVertex> vertices(EntityHandle e)
    {
        quern::graphics::VertexBuffer* vb = w->render->visual(e.index())->vertexBuffer();
        const u64 n = vb->vertexCount();
        // A buffer without vertices is answered before any lock is taken.
        if (n == 0)
            return {};
        const auto* v
            = reinterpret_cast<const BatchVertex*>(vb->lockVertices(quern::containers::BufferBase::Lock::Read, 0, n));
        // Copied while the lock is held, because the pointer is only good until unlockVertices.
        std::vector<BatchVertex> out(v, v + n);
        vb->unlockVertices();
        return out;
    }

    LineRendererSystem* lines;
    PointWriter* writer;

private:
    u64 m_ticks = 0;
};

TEST_F(LineRendererTest, ATrailLaysItsFirstSegmentThenAPointPerMinimumDistance)
{
    const EntityHandle e = addTrail(1.0f, 100.0f);
    w->start();
    ASSERT_EQ(lines->trailRecords().count(), 1u);
    EXPECT_FALSE(rendered(e)) << "hidden until it has points";
    const struct {
        f32 x;
        std::vector<f32> points;
    } steps[] = {
        { 0.0f, {} }, // the first position seen
        { 0.5f, {} }, // moved less than the minimum distance in the tick
        { 1.5f, { 0.5f, 1.5f } }, // the first segment: a tick ago, and now
        { 2.0f, { 0.5f, 1.5f } },
        { 3.1f, { 0.5f, 1.5f, 3.1f } },
        { 3.1f, { 0.5f, 1.5f, 3.1f } },
    };
    // The first segment needs a move of the minimum distance within one tick: 0.5 to 1.5 is 1.0,
    // so both positions are laid at once. At x 2.0 the trail is just 0.5 past its last point and
    // adds nothing, and standing at 3.1 does not lay that point twice.
    for (const auto& step : steps) {
        moveTo(e, step.x);
        tick();
        EXPECT_EQ(xs(e), step.points) << "at x " << step.x;
    }
    // Laid points are their own previous: drawn where they were laid.
    w->updateAt(lastTickTime() + kStep / 2);
    const auto* drawn = lines->extrapolatedPoints().dataAs<PolylinePoint>() + lines->store().record(e.index()).first;
    EXPECT_FLOAT_EQ(drawn[2].x, 3.1f);
    EXPECT_TRUE(rendered(e));
}

TEST_F(LineRendererTest, PointsAgeAwayWhileTheEntityStandsAndTheLastOneGoesWithThem)
{
    // 20 ms ticks, points live 45 ms.
    const EntityHandle e = addTrail(1.0f, 0.045f);
    w->start();
    const struct {
        f32 x;
        std::vector<f32> points;
    } steps[] = {
        { 0.0f, {} },
        { 1.0f, { 0.0f, 1.0f } }, // aged 0.04 s
        { 2.0f, { 1.0f, 2.0f } }, // aged 0.06 s: the oldest of three goes, 0.03 s off the age
        { 2.0f, {} }, // standing: one more goes, and the one left with it
        { 2.0f, {} },
    };
    // The age gains 0.02 s a tick. Going from 0.06 down to 0.03 at the third tick, it reaches 0.05
    // at the fourth, past the 0.045 s lifetime, so another point goes. A single point makes no
    // line, so the last one is dropped as well.
    for (const auto& step : steps) {
        moveTo(e, step.x);
        tick();
        EXPECT_EQ(xs(e), step.points) << "at x " << step.x;
        w->updateAt(lastTickTime() + 1);
    }
    EXPECT_FALSE(rendered(e)) << "an emptied line stops being drawn";
}

TEST_F(LineRendererTest, TheTimeMultiplierAgesTrailsFaster)
{
    for (const f32 multiplier : { 1.0f, 60.0f }) {
        SCOPED_TRACE(multiplier);
        freshWorld();
        lines->setTimeMultiplier(multiplier);
        addTrail(1.0f, 1000.0f);
        w->start();
        for (int i = 0; i < 3; ++i)
            tick();
        // Three ticks make 0.06 s, or 3.6 s at a multiplier of 60. The age counts up even though
        // the entity never moved and no point was laid; the long lifetime keeps anything from
        // resetting it.
        EXPECT_NEAR(trailRecord(0).age, 0.06f * multiplier, 1e-4f);
    }
    // Points that live 1.2 seconds: at 60 times the pace the first segment is
    // gone by the tick that laid it.
    for (const f32 multiplier : { 1.0f, 60.0f }) {
        SCOPED_TRACE(multiplier);
        freshWorld();
        lines->setTimeMultiplier(multiplier);
        const EntityHandle e = addTrail(1.0f, 1.2f);
        w->start();
        moveTo(e, 0.0f);
        tick();
        moveTo(e, 1.0f);
        tick();
        // At 60 times the pace one 20 ms tick counts as 1.2 s, so the second tick brings the age
        // to 2.4 s, well past the lifetime. At normal pace it is 0.04 s and both points stay.
        EXPECT_EQ(xs(e).size(), multiplier == 1.0f ? 2u : 0u);
    }
}

TEST_F(LineRendererTest, ADisabledTrailIsEmptiedAtTheNextTick)
{
    const EntityHandle e = addTrail(0.5f, 100.0f);
    w->start();
    for (f32 x : { 0.0f, 1.0f, 2.0f }) {
        moveTo(e, x);
        tick();
    }
    ASSERT_EQ(xs(e).size(), 3u);
    w->world().getEnabledMask(e.index()).reset(Trail::kType);
    // Clearing the enabled bit changes nothing by itself; the tick has to notice it, drop the
    // three points and zero the age.
    tick();
    EXPECT_TRUE(xs(e).empty());
    EXPECT_EQ(trailRecord(0).age, 0.0f);
}

// Frames outnumber ticks: between two ticks every frame draws the moving
// line further along its last move, and the next tick never puts it behind.
TEST_F(LineRendererTest, FramesBetweenTicksNeverMoveALineBackwards)
{
    const EntityHandle e = addStrip();
    writer->write = [&](u64 tick, PolylineStore& store) {
        const f32 x = 0.1f * static_cast<f32>(tick);
        store.setPointCount(e.index(), 2);
        store.pointsA(e.index())[0] = { x, 0.0f, 0.0f };
        store.pointsA(e.index())[1] = { x, 3.0f, 0.0f };
        store.markChanged(e.index());
    };
    w->start();
    // Starts below any x the writer produces, so the first comparison passes.
    f32 drawn = -1.0f;
    u64 frames = 0;
    for (int t = 0; t < 6; ++t) {
        tick();
        // Three frames a tick, then one.
        for (u64 f : { 0u, 5'000u, 10'000u, 15'000u }) {
            // Odd ticks get one frame and even ones four, so the line is checked both when a tick
            // follows a late frame and when it follows an early one. After tick 2 the line may be
            // drawn up to 0.275, which is still behind the 0.3 that tick 3 writes.
            if (t % 2 && f > 0)
                break;
            w->updateAt(lastTickTime() + f);
            if (t == 0)
                continue; // no move yet to extrapolate
            const f32 x = lines->extrapolatedPoints().at<PolylinePoint>(lines->store().record(e.index()).first).x;
            EXPECT_GE(x, drawn) << "tick " << t << ", " << f << " us after it";
            drawn = x;
            ++frames;
        }
    }
    // Ticks 1 to 5 contribute 1, 4, 1, 4 and 1 frames, 11 in all; the bound guards against a loop
    // that compares next to nothing.
    EXPECT_GT(frames, 8u);
    // Half a step after the fifth tick: half of the last move ahead.
    w->updateAt(lastTickTime() + kStep / 2);
    // The last tick wrote x 0.5 after 0.4, so half a step on adds half of 0.1.
    EXPECT_FLOAT_EQ(lines->extrapolatedPoints().at<PolylinePoint>(lines->store().record(e.index()).first).x, 0.55f);
}

TEST_F(LineRendererTest, APointThatJumpsAUnitOrMoreIsDrawnWhereItIs)
{
    const struct {
        f32 move; // a tick
        f32 drawnHalfAStepOn; // after the third tick, at 2 * move
    } cases[] = {
        { 0.5f, 1.25f },
        { 0.99f, 2.475f },
        { 1.0f, 2.0f },
        { 3.0f, 6.0f },
    };
    // A move below 1 is carried on: at 0.5 a tick the third tick stands at 1.0 and half a step
    // adds 0.25. From exactly 1 up the point counts as having jumped, so 1.0 a tick stays at 2.0
    // where extrapolation would have given 2.5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.move);
        freshWorld();
        const EntityHandle e = addStrip();
        writer->write = [&](u64 tick, PolylineStore& store) {
            store.setPointCount(e.index(), 2);
            store.pointsA(e.index())[0] = { c.move * static_cast<f32>(tick), 0.0f, 0.0f };
            store.pointsA(e.index())[1] = { 0.0f, 5.0f, 0.0f };
        };
        w->start();
        for (int i = 0; i < 3; ++i)
            tick();
        w->updateAt(lastTickTime() + kStep / 2);
        const auto* drawn
            = lines->extrapolatedPoints().dataAs<PolylinePoint>() + lines->store().record(e.index()).first;
        EXPECT_FLOAT_EQ(drawn[0].x, c.drawnHalfAStepOn);
        // The second point never moves and must stay put whatever the first one does.
        EXPECT_FLOAT_EQ(drawn[1].y, 5.0f);
    }
}

TEST_F(LineRendererTest, TheStripGoesIntoTheEntitysVisualWithItsBoundingSphere)
{
    const EntityHandle e = addStrip();
    writer->write = [&](u64, PolylineStore& store) {
        store.setPointCount(e.index(), 2);
        store.pointsA(e.index())[0] = { 0.0f, 0.0f, 0.0f };
        store.pointsA(e.index())[1] = { 10.0f, 0.0f, 0.0f };
        store.markChanged(e.index());
    };
    w->start();
    tick();
    tick();
    w->updateAt(lastTickTime());
    ASSERT_EQ(lines->drawRecords().count(), 1u);
    EXPECT_TRUE(rendered(e));
    // The frame only queued the line. Building consumes the queue, so the records are empty
    // afterwards.
    lines->buildLineVisuals(w->world());
    EXPECT_TRUE(lines->drawRecords().isEmpty());

    const std::vector<BatchVertex> v = vertices(e);
    ASSERT_EQ(v.size(), 4u);
    // Each point becomes two vertices, half the width to either side: width 2 at x 0 gives y 1 and
    // -1, width 4 at x 10 gives y 2 and -2.
    const f32 expected[4][3] = { { 0, 1, 0 }, { 0, -1, 0 }, { 10, 2, 0 }, { 10, -2, 0 } };
    for (u64 i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, expected[i][1]) << i;
    }
    EXPECT_EQ(v[0].colour[0], 255);
    EXPECT_EQ(v[3].colour[2], 255);
    // An alpha of 0.5 is 127.5 of 255 and rounds up to 128.
    EXPECT_EQ(v[3].colour[3], 128);
    EXPECT_EQ(
        w->render->visual(e.index())->vertexBuffer()->primitiveType(), quern::graphics::PrimitiveType::TriangleStrip);
    // Bounds x -1 ... 12, y -2 ... 2.
    const BoundingSphere& sphere = w->hierarchy->localBounds(e.index());
    // The bounds grow by half the width along x as well, from 0 - 1 to 10 + 2. The centre is thus
    // 5.5 and the half extents 6.5 and 2, whose diagonal is the radius.
    EXPECT_FLOAT_EQ(sphere.centre[0], 5.5f);
    EXPECT_FLOAT_EQ(sphere.centre[1], 0.0f);
    EXPECT_FLOAT_EQ(sphere.radius, std::sqrt(6.5f * 6.5f + 2.0f * 2.0f));
    auto* mesh = w->render->visual(e.index())->asMeshVisual();
    ASSERT_NE(mesh, nullptr);
    // The mesh has to carry the same sphere as the hierarchy and be told to use it.
    EXPECT_EQ(mesh->useExplicitSphere, 1);
    EXPECT_FLOAT_EQ(mesh->explicitRadius, sphere.radius);
}

TEST_F(LineRendererTest, ALineWithoutAVisualOrWhoseEntityWentIsSkipped)
{
    // This entity has a line but no renderer, so it gets a draw record and has no visual to build
    // into.
    const EntityHandle bare = w->scene.add("bare", { "Transform", "Line" });
    const EntityHandle gone = addStrip();
    writer->write = [&](u64, PolylineStore& store) {
        for (EntityHandle e : { bare, gone }) {
            store.setPointCount(e.index(), 2);
            store.pointsA(e.index())[1] = { 1.0f, 0.0f, 0.0f };
        }
    };
    w->start();
    tick();
    w->updateAt(lastTickTime());
    ASSERT_EQ(lines->drawRecords().count(), 2u);
    EXPECT_FALSE(rendered(bare)) << "no renderer to enable";
    // Destroyed between the frame that queued its record and the build, so the build meets a
    // record whose entity no longer exists.
    w->world().destroyEntities(&gone, 1);
    lines->buildLineVisuals(w->world());
    EXPECT_TRUE(lines->drawRecords().isEmpty());
    EXPECT_EQ(lines->store().record(gone.index()).capacity, 0u) << "its block went back";
}

TEST_F(LineRendererTest, WhilePausedNothingGrowsAgesOrRebuilds)
{
    const EntityHandle e = addTrail(1.0f, 0.05f);
    w->start();
    for (f32 x : { 0.0f, 1.0f }) {
        moveTo(e, x);
        tick();
    }
    w->updateAt(lastTickTime());
    lines->buildLineVisuals(w->world());
    const std::vector<BatchVertex> built = vertices(e);
    ASSERT_EQ(built.size(), 4u);

    w->context.paused = 1;
    // Without the pause these three ticks would lay new points and take the age from 0.04 to 0.10
    // s, past the 0.05 s lifetime. Building is still called each time and must leave the vertices
    // byte for byte as they were.
    for (f32 x : { 2.0f, 3.0f, 4.0f }) {
        moveTo(e, x);
        tick();
        w->updateAt(lastTickTime());
        lines->buildLineVisuals(w->world());
    }
    EXPECT_EQ(xs(e), (std::vector<f32> { 0.0f, 1.0f }));
    EXPECT_NEAR(trailRecord(0).age, 0.04f, 1e-6f);
    const std::vector<BatchVertex> kept = vertices(e);
    ASSERT_EQ(kept.size(), built.size());
    EXPECT_EQ(std::memcmp(kept.data(), built.data(), built.size() * sizeof(BatchVertex)), 0);

    w->context.paused = 0;
    moveTo(e, 5.0f);
    tick();
    // Only the newest point is compared: this tick takes the age to 0.06 s, beyond the lifetime,
    // so the oldest point may already be gone.
    EXPECT_EQ(xs(e).back(), 5.0f);
}

TEST_F(LineRendererTest, DeactivationGivesTheBlockBackAndForgetsTheTrail)
{
    const EntityHandle trail = addTrail(0.5f, 100.0f);
    const EntityHandle other = addStrip();
    w->start();
    for (f32 x : { 0.0f, 1.0f, 2.0f }) {
        moveTo(trail, x);
        tick();
    }
    // Remembered now because deactivation clears the record; it shows below that the next line to
    // need room receives this very block.
    const u16 first = lines->store().record(trail.index()).first;
    w->world().deactivateEntity(trail);
    EXPECT_TRUE(lines->trailRecords().isEmpty());
    EXPECT_EQ(lines->store().record(trail.index()).capacity, 0u);
    // The freed block has one owner from now on.
    lines->store().setPointCount(other.index(), 3);
    EXPECT_EQ(lines->store().record(other.index()).first, first);
    w->world().activateEntities(&trail, 1);
    ASSERT_EQ(lines->trailRecords().count(), 1u);
    EXPECT_EQ(lines->store().record(trail.index()).count, 0u);
    // The reactivated trail counts as not started, so its old position cannot become the start of
    // a segment.
    EXPECT_EQ(trailRecord(0).started, 0);
}

// A quick save keeps the lines; restoring puts the lines back and empties the
// trails, which restart from where their entities were put back.
TEST_F(LineRendererTest, AQuickSaveRoundTripRestoresLinesAndRestartsTrails)
{
    const EntityHandle trail = addTrail(0.5f, 100.0f);
    const EntityHandle strip = addStrip();
    f32 y = 1.0f;
    // `y` is captured by reference, so changing it after the save makes later ticks write a
    // different line from the saved one.
    writer->write = [&](u64, PolylineStore& store) {
        store.setPointCount(strip.index(), 2);
        store.pointsA(strip.index())[1] = { 0.0f, y, 0.0f };
    };
    w->start();
    for (f32 x : { 0.0f, 1.0f, 2.0f }) {
        moveTo(trail, x);
        tick();
    }
    lines->saveSnapshot();
    ASSERT_EQ(lines->snapshot().entries.count(), 2u);
    // Three points of the trail, at x 0, 1 and 2, plus two of the strip.
    ASSERT_EQ(lines->snapshot().points.count(), 5u);

    y = 7.0f;
    for (f32 x : { 10.0f, 20.0f }) {
        moveTo(trail, x);
        tick();
    }
    // The writer has to stop here, or the next tick would overwrite the restored strip.
    writer->write = nullptr;
    lines->restoreSnapshot();
    EXPECT_TRUE(xs(trail).empty());
    EXPECT_EQ(trailRecord(0).age, 0.0f);
    ASSERT_EQ(lines->store().record(strip.index()).count, 2u);
    EXPECT_EQ(lines->store().pointsA(strip.index())[1].y, 1.0f);
    // Both point buffers must hold the saved value; if one kept y 7, the strip would appear to
    // have moved between them.
    EXPECT_EQ(lines->store().pointsB(strip.index())[1].y, 1.0f);

    // Put back at x 2, the trail lays nothing from x 20.
    moveTo(trail, 2.0f);
    tick();
    EXPECT_TRUE(xs(trail).empty());
    moveTo(trail, 2.5f);
    tick();
    EXPECT_EQ(xs(trail), (std::vector<f32> { 2.0f, 2.5f }));
}

TEST_F(LineRendererTest, WithTheRendererOffNothingTicksOrDraws)
{
    const EntityHandle e = addTrail(0.5f, 100.0f);
    w->start();
    // Switched off after the start, so the systems are attached as usual and only ticking and
    // drawing are held back. Moves of 1.0 would otherwise lay points at a spacing of 0.5.
    Settings::Renderer.enabled = false;
    for (f32 x : { 0.0f, 1.0f, 2.0f }) {
        moveTo(e, x);
        tick();
        w->updateAt(lastTickTime());
    }
    EXPECT_TRUE(xs(e).empty());
    EXPECT_TRUE(lines->drawRecords().isEmpty());
}

TEST_F(LineRendererTest, AttachReservesAndDetachFreesEverything)
{
    addTrail(0.5f, 100.0f);
    w->start();
    // Room is reserved at the start, before any point exists, so these are capacities and not
    // counts.
    EXPECT_GE(lines->extrapolatedPoints().capacity(), 8192u);
    EXPECT_GE(lines->drawRecords().capacity(), 8u);
    EXPECT_EQ(lines->store().lineCount(), w->world().getCapacity());
    // Clearing the world detaches the system, and the zero capacities show that the memory was
    // released rather than merely emptied.
    w->world().clear();
    EXPECT_EQ(lines->store().lineCount(), 0u);
    EXPECT_EQ(lines->extrapolatedPoints().capacity(), 0u);
    EXPECT_EQ(lines->drawRecords().capacity(), 0u);
    EXPECT_TRUE(lines->trailRecords().isEmpty());
}

} // namespace
} // namespace harmonize
