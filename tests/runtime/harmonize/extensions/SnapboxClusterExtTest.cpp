/*
 * Checks how a player finds a pair of neighbouring snap boxes, is fitted to the path between them,
 * and lets go when that path or its block ends. Small layout structs build a fresh world per case,
 * and tests change one detail of it before calling the search, the alignment or the wobble. A pair
 * found by the search is handed to the alignment, which writes path, tangent and position into the
 * player's movement record, where the expectations read them. The wobble tests advance the clock
 * by hand and count coroutines and queued sounds. The last test draws the aligned state as gizmo
 * lines.
 */
#include "harmonize/extensions/SnapboxClusterExt.h"

#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/GizmoLineSystem.h"
#include "harmonize/systems/SoundSystem.h"

#include "harmonize/Scenario.h"
#include "harmonize/settings/Settings.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace harmonize;
using quern::math::Quaternion;
using quern::math::Vector3;
using Scenario = harmonize::testing::Scenario;

namespace {

constexpr f32 kDegrees = 3.14159265f / 180.0f;

// Lets a test write its layout once for gravity pointing down and turn positions and expected
// directions together, so the same numbers serve for 0, 90, 180 and 270 degrees.
Vec2f turned(Vec2f v, f32 degrees) { return rotated(v, degrees * kDegrees); }

// A level world with a player and helpers that lay out clusters of snap
// boxes. Boxes are roots at their world positions unless given a parent.
struct SnapWorld {
    // Stands before the player handle, which the constructor fills from it. Both scene and context
    // are complete before a derived layout initialises its own members, which WobbleWorld relies
    // on when it passes the context to a system.
    Scenario scene { 64 };
    AppContext context;
    EntityHandle player;

    SnapWorld()
    {
        player = scene.add("player", { "Collider", "RigidBody", "Transform", "PlayerState", "PlayerMovement", "Race" });
    }

    quern::entity::World& world() { return scene.world(); }

    EntityHandle cluster(const char* name, Vec2f at = {}, f32 degrees = 0.0f)
    {
        const EntityHandle c = scene.add(name, { "Collider", "Transform", "Race", "Platform", "SnapboxCluster" });
        place(c, at, degrees);
        return c;
    }
    // Joins box and cluster in both directions: the box names its owner and is appended to the
    // owner's list. The order of calls is therefore the order of the list. A layout keeps to at
    // most 16 boxes per cluster, the number standOn copies.
    EntityHandle box(EntityHandle owner, Vec2f at, f32 degrees = 0.0f)
    {
        const EntityHandle b = scene.add("box", { "Transform", "Snapbox" });
        place(b, at, degrees);
        scene.get<Snapbox>(b).cluster = owner;
        SnapboxCluster& record = scene.get<SnapboxCluster>(owner);
        record.boxes[record.boxCount++] = b;
        return b;
    }
    // Links one way; the path back needs a second call from the other box. The default distance of
    // 2 is the spacing of most layouts here, and the search weighs it against the real distance.
    void link(EntityHandle from, int side, EntityHandle to, f32 expected = 2.0f)
    {
        scene.get<Snapbox>(from).neighbours[side] = to;
        scene.get<Snapbox>(from).neighbourDistances[side] = expected;
    }
    // A box-shaped blocker of the given half size, set as the boxes' blocker.
    EntityHandle blocker(Vec2f at, f32 half, std::initializer_list<EntityHandle> boxes)
    {
        const EntityHandle b = scene.add("blocker", { "Collider", "Transform" });
        place(b, at);
        // Naming a blocker on a box does not block it yet; the collider has to reach the box. With
        // half size 3 at x 100 the boxes at 0, 2 and 4 stay free, while at x 2 it spans -1 to 5
        // and covers them.
        scene.get<Collider>(b).halfExtents = { half, half, half };
        for (EntityHandle covered : boxes)
            scene.get<Snapbox>(covered).blocker = b;
        return b;
    }
    // Sets position and rotation together, so moving an entity without giving degrees also turns
    // it back to 0.
    void place(EntityHandle e, Vec2f at, f32 degrees = 0.0f)
    {
        Transform& t = scene.get<Transform>(e);
        t.position = { at.x, at.y, 0.0f };
        t.rotation = Quaternion::fromAxisAngle(degrees * kDegrees, quern::math::kUnitZ);
    }

    PlayerView view()
    {
        PlayerView v;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the view is still returned and the test carries on.
        EXPECT_TRUE(findPlayerView(world(), player, v));
        return v;
    }
    PlayerMovement& movement() { return scene.get<PlayerMovement>(player); }
    // The player stands on `c`, as a landing leaves it.
    void standOn(EntityHandle c)
    {
        const SnapboxCluster& record = scene.get<SnapboxCluster>(c);
        movement().cluster = c;
        // Copies all 16 slots and leaves it to the count to say how many hold boxes. The list is a
        // snapshot: a box or link list changed on the cluster afterwards does not reach it, so
        // call this once the layout's boxes exist.
        std::copy(record.boxes, record.boxes + 16, movement().clusterBoxes);
        movement().clusterBoxCount = record.boxCount;
        // Starts the machine in WALKING, so that a later FALLING can come from nothing but the
        // call under test.
        resetMachine(movement().movementState, WALKING, WAITING);
    }
};

// The tolerance applies to each axis by itself, and the text names the failing case in tests that
// loop.
void expectNear(Vec2f actual, Vec2f expected, f32 tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

// Box a at the origin with a candidate neighbour on each side at distance 2,
// and a spare box that a neighbour can link to.
struct SearchLayout : SnapWorld {
    EntityHandle c, a, n0, n1, n2, spare;
    SearchLayout()
    {
        // No links are made here, so a case's setup alone decides which neighbours box a has. The
        // spare box is also 2 away from a, which keeps it in reach when it stands in for a
        // neighbour.
        c = cluster("c");
        a = box(c, { 0, 0 });
        n0 = box(c, { 2, 0 });
        n1 = box(c, { 0, -2 });
        n2 = box(c, { -2, 0 });
        spare = box(c, { 0, 2 });
    }
};

TEST(SnapboxClusterExt, PairSearchFromOneBox)
{
    // The first four values index the partners array below and must keep its order. None has no
    // entry there, and the loop skips the lookup for it.
    enum Partner { N0, N1, N2, Spare, None };
    struct Case {
        const char* name;
        void (*setup)(SearchLayout&);
        bool skipSide1;
        Partner expected;
    };
    // Together the cases fix the order of sides as 0, 2, 1 and the reach as a difference of at
    // most 3 between real and expected distance. Box n0 is 2 away: expecting 5.5 is 3.5 off and
    // refused, expecting 5.0 is exactly 3 off and accepted.
    const Case cases[] = {
        { "side 0 comes first", [](SearchLayout& l) { l.link(l.a, 0, l.n0); l.link(l.a, 1, l.n1); l.link(l.a, 2, l.n2); },
            false, N0 },
        { "side 2 before side 1", [](SearchLayout& l) { l.link(l.a, 1, l.n1); l.link(l.a, 2, l.n2); }, false, N2 },
        { "side 1 last", [](SearchLayout& l) { l.link(l.a, 1, l.n1); }, false, N1 },
        { "side 1 skipped", [](SearchLayout& l) { l.link(l.a, 1, l.n1); }, true, None },
        { "more than 3 off the expected distance",
            [](SearchLayout& l) { l.link(l.a, 0, l.n0, 5.5f); l.link(l.a, 2, l.n2); }, false, N2 },
        { "exactly 3 off still pairs", [](SearchLayout& l) { l.link(l.a, 0, l.n0, 5.0f); }, false, N0 },
        { "a linked box stands for the neighbour",
            [](SearchLayout& l) {
                l.link(l.a, 0, l.n0);
                l.scene.get<Snapbox>(l.n0).linkedBox = l.spare;
            },
            false, Spare },
        { "no link followed with side 1 skipped",
            [](SearchLayout& l) {
                // Same layout as the case before. Skipping side 1 also switches off the step from
                // a neighbour to its linked box, so the answer is n0 itself.
                l.link(l.a, 0, l.n0);
                l.scene.get<Snapbox>(l.n0).linkedBox = l.spare;
            },
            true, N0 },
        { "the distance is the linked box's",
            [](SearchLayout& l) {
                l.link(l.a, 0, l.n0);
                l.scene.get<Snapbox>(l.n0).linkedBox = l.spare;
                // Box n0 is still 2 away as expected, but the spare box it links to is now 10
                // away. That is 8 off, so the pair is refused on the linked box's distance.
                l.place(l.spare, { 0, 10 });
            },
            false, None },
        { "a neighbour on a hidden platform is passed over",
            [](SearchLayout& l) {
                const EntityHandle hidden = l.cluster("hidden");
                // A cluster whose collider is a trigger counts as hidden. Box n0 is handed to it
                // by its own handle alone; it stays in the list of c, which shows that the search
                // asks the box and not the list.
                l.scene.get<Collider>(hidden).trigger = 1;
                l.scene.get<Snapbox>(l.n0).cluster = hidden;
                l.link(l.a, 0, l.n0);
                l.link(l.a, 2, l.n2);
            },
            false, N2 },
        { "a blocked neighbour is passed over",
            [](SearchLayout& l) {
                l.blocker({ 2, 0 }, 0.5f, { l.n0 });
                l.link(l.a, 0, l.n0);
                l.link(l.a, 2, l.n2);
            },
            false, N2 },
        { "a blocked box pairs with nothing",
            [](SearchLayout& l) {
                // The blocker lies on the starting box this time, so neither of its two free
                // neighbours is accepted.
                l.blocker({ 0, 0 }, 0.5f, { l.a });
                l.link(l.a, 0, l.n0);
                l.link(l.a, 2, l.n2);
            },
            false, None },
        { "a neighbour at no number is never in reach",
            [](SearchLayout& l) {
                // Comparisons such as less-than are false for a NaN distance. The reach check must
                // therefore accept on a true comparison; one that rejects on "greater than 3"
                // would let this box through.
                l.place(l.n0, { std::numeric_limits<f32>::quiet_NaN(), 0 });
                l.link(l.a, 0, l.n0);
            },
            false, None },
        { "a stale neighbour handle is no neighbour",
            [](SearchLayout& l) {
                // The index is that of a live box and the generation is one too high. A check of
                // the index alone would find n0 and pair with it.
                l.link(l.a, 0, EntityHandle::make(l.n0.index(), static_cast<u16>(l.n0.generation() + 1)));
                l.link(l.a, 2, l.n2);
            },
            false, N2 },
    };
    for (const Case& c : cases) {
        // A fresh layout per case, since the setups move boxes, add links and hide platforms.
        SearchLayout l;
        c.setup(l);
        const EntityHandle partners[] = { l.n0, l.n1, l.n2, l.spare };
        SnapPair pair;
        const bool found = searchSnapPair(l.world(), l.a, c.skipSide1, pair);
        ASSERT_EQ(found, c.expected != None) << c.name;
        if (!found)
            continue;
        EXPECT_EQ(pair.boxA, l.a) << c.name;
        EXPECT_EQ(pair.boxB, partners[c.expected]) << c.name;
        // Compares addresses: the pair points at the components themselves, not at copies of them.
        EXPECT_EQ(pair.snapboxB, &l.scene.get<Snapbox>(partners[c.expected])) << c.name;
        EXPECT_EQ(pair.transformA, &l.scene.get<Transform>(l.a)) << c.name;
    }
}

// A moving platform whose edge box has no neighbour of its own: its path
// continues on a box of the station the platform stands at.
struct StationLayout : SnapWorld {
    EntityHandle platform, near, far, edge, stationBox, stationPartner, farBox, farPartner;
    StationLayout()
    {
        platform = cluster("platform");
        // cluster() gives the entity no MovingPlatform, so this comes before the lines that fill
        // in its stations.
        scene.set(platform, "MovingPlatform", "autoplay", { 0 });
        near = cluster("near", { 0.5f, 0 });
        far = cluster("far", { 20, 0 });
        scene.get<MovingPlatform>(platform).stationA = near;
        scene.get<MovingPlatform>(platform).stationB = far;
        // The edge box and the station box below share position and turn. That match lets the path
        // pass from one to the other; the refusals test breaks it with a turn of 0.001 degrees.
        edge = box(platform, { 1, 0 });
        scene.get<Snapbox>(edge).boxKind = kStationEdgeBoxKind;
        stationBox = box(near, { 1, 0 });
        stationPartner = box(near, { 3, 0 });
        link(stationBox, 0, stationPartner);
        // The far station pairs too, so that picking it shows.
        farBox = box(far, { 1, 0 });
        // Boxes are roots, so the far station's boxes can lie on the same spots as the near one's.
        // The two answers then differ by the station's own distance from the platform, 0.5 against
        // 20, and by nothing else.
        farPartner = box(far, { 3, 0 });
        link(farBox, 0, farPartner);
    }
};

TEST(SnapboxClusterExt, AnEdgeBoxContinuesOnTheNearerStation)
{
    StationLayout l;
    SnapPair pair;
    ASSERT_TRUE(searchSnapPair(l.world(), l.edge, false, pair));
    // The pair starts at the station's box, not at the edge box the search was given.
    EXPECT_EQ(pair.boxA, l.stationBox);
    EXPECT_EQ(pair.boxB, l.stationPartner);
    // Equally near: the second station is taken.
    l.place(l.far, { -0.5f, 0 });
    ASSERT_TRUE(searchSnapPair(l.world(), l.edge, false, pair));
    EXPECT_EQ(pair.boxA, l.farBox);
    EXPECT_EQ(pair.boxB, l.farPartner);
}

TEST(SnapboxClusterExt, StationContinuationRefusals)
{
    struct Case {
        const char* name;
        void (*setup)(StationLayout&);
    };
    // Each case breaks one condition of a layout that pairs when left alone. An unset stationB
    // refuses the continuation although stationA is near and usable, and the far cluster is no
    // moving platform, so a box owned by it has no stations to ask.
    const Case cases[] = {
        { "not an edge box", [](StationLayout& l) { l.scene.get<Snapbox>(l.edge).boxKind = 0; } },
        { "a station box turned differently",
            [](StationLayout& l) { l.place(l.stationBox, { 1, 0 }, 0.001f); } },
        { "a partner more than 3 from the edge box",
            [](StationLayout& l) {
                // The partner is 4 from both the station box and the edge box. The distance
                // expected by the station box is raised to 4 so that its own reach check passes,
                // leaving the limit of 3 from the edge box as the reason for refusal.
                l.place(l.stationPartner, { 5, 0 });
                l.scene.get<Snapbox>(l.stationBox).neighbourDistances[0] = 4.0f;
            } },
        { "a station handle that names nothing",
            [](StationLayout& l) { l.scene.get<MovingPlatform>(l.platform).stationB = EntityHandle {}; } },
        { "no moving platform", [](StationLayout& l) { l.scene.get<Snapbox>(l.edge).cluster = l.far; } },
        { "no cluster", [](StationLayout& l) { l.scene.get<Snapbox>(l.edge).cluster = EntityHandle {}; } },
    };
    for (const Case& c : cases) {
        StationLayout l;
        c.setup(l);
        SnapPair pair;
        EXPECT_FALSE(searchSnapPair(l.world(), l.edge, false, pair)) << c.name;
    }
}

TEST(SnapboxClusterExt, PlatformsThatAreEachOthersStationsEndTheSearch)
{
    SnapWorld w;
    const EntityHandle p = w.cluster("p");
    const EntityHandle q = w.cluster("q", { 1, 0 });
    for (auto [from, to] : { std::pair { p, q }, std::pair { q, p } }) {
        w.scene.set(from, "MovingPlatform", "autoplay", { 0 });
        w.scene.get<MovingPlatform>(from).stationA = to;
        w.scene.get<MovingPlatform>(from).stationB = to;
    }
    // Both boxes are edge boxes at the same place and turn, so each is a valid continuation of the
    // other. Following them without a stop would go from e to f and back for ever; the search has
    // to return without a pair.
    const EntityHandle e = w.box(p, { 0, 0 });
    const EntityHandle f = w.box(q, { 0, 0 });
    w.scene.get<Snapbox>(e).boxKind = kStationEdgeBoxKind;
    w.scene.get<Snapbox>(f).boxKind = kStationEdgeBoxKind;
    SnapPair pair;
    EXPECT_FALSE(searchSnapPair(w.world(), e, false, pair));
}

// Three boxes in a row; each pairs with the next, the last with the one before.
// Three boxes on the block x -1 to 5: their path runs from -1 to 3 and on.
struct Row : SnapWorld {
    EntityHandle c, b0, b1, b2;
    Row()
    {
        c = cluster("row", { 2, -1 });
        // The block is centred at (2, -1), so its top lies at y 0, level with the box centres, and
        // it reaches 1 past the first and last box.
        scene.get<Collider>(c).halfExtents = { 3, 1, 1 };
        b0 = box(c, { 0, 0 });
        b1 = box(c, { 2, 0 });
        b2 = box(c, { 4, 0 });
        link(b0, 0, b1);
        link(b1, 0, b2);
        // The last box has no box after it and links back on side 2. Box b1 links forward alone,
        // so blocking b2 leaves b1 without a partner as well.
        link(b2, 2, b1);
    }
};

TEST(SnapboxClusterExt, TheClusterPairIsSearchedFromTheNearestBoxFirst)
{
    struct Case {
        Vec2f player;
        bool blockLast;
        int boxA, boxB;
    };
    // boxA and boxB are indices into the array of boxes below. A player at x 4.2 is nearest to b2
    // at 4, whose partner is b1, so the answer is 2, 1.
    const Case cases[] = { { { 4.2f, 1 }, false, 2, 1 }, { { -0.3f, 1 }, false, 0, 1 }, { { 2.2f, 1 }, false, 1, 2 },
        // The nearest box is blocked and the next one's only partner is it.
        { { 4.2f, 1 }, true, 0, 1 } };
    for (const Case& c : cases) {
        Row r;
        if (c.blockLast)
            r.blocker({ 4, 0 }, 0.5f, { r.b2 });
        r.place(r.player, c.player);
        const EntityHandle boxes[] = { r.b0, r.b1, r.b2 };
        SnapPair pair;
        ASSERT_TRUE(findSnapPair(r.c, r.world(), r.view(), pair)) << c.player.x;
        EXPECT_EQ(pair.boxA, boxes[c.boxA]) << c.player.x;
        EXPECT_EQ(pair.boxB, boxes[c.boxB]) << c.player.x;
    }
}

// The coarse search answers the middle of the two best samples, not the best
// sample itself; level geometry is laid out against that answer.
TEST(SnapboxClusterExt, ClosestPointIsTheMiddleOfTheTwoBestSamples)
{
    // Built by adding the step again and again instead of computing i / 45, so that rounding
    // builds up as in the sweep these values are compared with. The checks below ask for exact
    // equality.
    f32 samples[46];
    f32 t = 0.0f;
    for (f32& sample : samples) {
        sample = t;
        t += 0.022222223f;
    }
    // With evenly spaced control points on a line, x is simply 10 t, which makes the expected
    // point easy to derive.
    const Vec2f p0 { 0, 0 }, p1 { 5, 0 }, p2 { 10, 0 };
    struct Case {
        f32 x;
        int best;
    };
    for (const Case c : { Case { samples[15] * 10.0f, 15 }, Case { 7.4f, 33 }, Case { 12.0f, 45 } }) {
        const CurvePoint nearest = closestPointOnQuadratic(p0, p1, p2, { c.x, 1.5f });
        // The middle is taken with the sample before the best one, even where the one after is
        // nearer. For x 7.4 sample 33 at 7.33 is best; the answer is midway to sample 32, t about
        // 0.722 and x about 7.22. Past the end, at 12, it is about 0.989 and not 1.
        const f32 expected = (samples[c.best] + samples[c.best - 1]) * 0.5f;
        EXPECT_EQ(nearest.t, expected) << c.x;
        EXPECT_EQ(nearest.point.x, 10.0f * expected) << c.x;
        EXPECT_EQ(nearest.point.y, 0.0f) << c.x;
    }
    // Before the start the first sample is the best one and is taken as it is.
    const CurvePoint start = closestPointOnQuadratic(p0, p1, p2, { -3, 1 });
    EXPECT_EQ(start.t, 0.0f);
    EXPECT_EQ(start.point, p0);
}

TEST(SnapboxClusterExt, ClosestPointLiesWithinASampleOfTheNearest)
{
    // A fixed seed gives the same 200 curves on repeated runs, so a failing index can be looked at
    // again.
    std::mt19937 random(7);
    std::uniform_real_distribution<f32> spread(-4.0f, 4.0f);
    for (int i = 0; i < 200; ++i) {
        const Vec2f p0 { spread(random), spread(random) };
        // The end always lies 6 to the right of the start, so no curve shrinks to a point. The
        // control point is at most 2 above or below the middle, and the query point at most 0.4
        // off the curve.
        const Vec2f p2 = p0 + Vec2f { 6.0f, spread(random) };
        const Vec2f p1 = (p0 + p2) * 0.5f + Vec2f { 0.0f, spread(random) * 0.5f };
        const f32 along = (spread(random) + 4.0f) / 8.0f;
        const Vec2f s = pointOnQuadratic(p0, p1, p2, along) + Vec2f { 0.0f, spread(random) * 0.1f };
        f32 exact = 0.0f;
        f32 lowest = 1e30f;
        // The reference answer comes from trying 20001 parameters, a step of 0.00005 against 1/45
        // in the function under test.
        for (int k = 0; k <= 20000; ++k) {
            const f32 t = static_cast<f32>(k) / 20000.0f;
            const Vec2f d = pointOnQuadratic(p0, p1, p2, t) - s;
            if (dot(d, d) < lowest) {
                lowest = dot(d, d);
                exact = t;
            }
        }
        const CurvePoint nearest = closestPointOnQuadratic(p0, p1, p2, s);
        // The allowance is one coarse step, about 0.0222, because the answer lies half a step
        // before the best sample, which may itself be about half a step off. The extra 0.0001
        // leaves room for the reference's own step and rounding.
        EXPECT_LE(std::fabs(nearest.t - exact), 1.0f / 45.0f + 1e-4f) << i;
        // The point must be the curve evaluated at the returned t, not a sample kept from the
        // sweep.
        EXPECT_EQ(nearest.point, pointOnQuadratic(p0, p1, p2, nearest.t)) << i;
    }
}

// Two boxes side by side with the same rotation, turned as a whole so that
// gravity points down, sideways and up: the path is the straight segment
// between the corner points and the up direction is the boxes' own.
TEST(SnapboxClusterExt, AlignToAStraightPairFollowsTheBoxesTurn)
{
    for (f32 degrees : { 0.0f, 90.0f, 180.0f, 270.0f }) {
        const std::string what = std::to_string(static_cast<int>(degrees));
        SnapWorld w;
        const EntityHandle c = w.cluster("c");
        const EntityHandle a = w.box(c, turned({ 0, 0 }, degrees), degrees);
        const EntityHandle b = w.box(c, turned({ 2, 0 }, degrees), degrees);
        w.link(a, 0, b);
        w.place(w.player, turned({ 0.3f, 0.8f }, degrees));
        SnapPair pair;
        ASSERT_TRUE(searchSnapPair(w.world(), a, false, pair));
        alignToPair(w.world(), pair, w.view());
        // Slots of snapPath as the checks here and in the gizmo test use them: 0 is the start P0,
        // 1 and 2 the first box's Y and X axes, 3 the end P2, 4 and 5 the second box's Y and X
        // axes, 6 the control point, 7 the direction.
        const PlayerMovement& m = w.movement();
        const Vec2f up = turned({ 0, 1 }, degrees);
        const Vec2f along = turned({ 1, 0 }, degrees);
        expectNear(m.snapPath[0], turned({ -1, 0 }, degrees), 1e-5f, what + " P0");
        expectNear(m.snapPath[3], turned({ 1, 0 }, degrees), 1e-5f, what + " P2");
        // Parallel X axes: the control point is the middle, the path straight.
        EXPECT_EQ(m.snapPath[6], (m.snapPath[0] + m.snapPath[3]) * 0.5f) << what;
        expectNear(m.snapPath[1], up, 1e-6f, what + " yA");
        expectNear(m.snapPath[2], along, 1e-6f, what + " xA");
        expectNear(m.clusterUp, up, 1e-5f, what + " up");
        expectNear(m.snapPath[7], along, 1e-5f, what + " dir");
        expectNear(m.snapTangent, along, 1e-5f, what + " tangent");
        EXPECT_EQ(m.snapBoxUp, m.snapPath[1]) << what;
        EXPECT_NEAR(dot(m.snapPosition, up), 0.0f, 1e-5f) << what;
        // The player's height of 0.8 is dropped and its place along the path kept. The path runs
        // from -1 to 1, so 0.3 lies at (0.3 + 1) / 2 = 0.65 of it, hence the bounds 0.6 and 0.7
        // below. A tolerance of 0.05 on a length of 2 is 0.025 in t, just over one sample.
        EXPECT_NEAR(dot(m.snapPosition, along), 0.3f, 0.05f) << what;
        EXPECT_GT(m.snapParameter, 0.6f) << what;
        EXPECT_LT(m.snapParameter, 0.7f) << what;
        EXPECT_EQ(m.snapBoxA, a) << what;
        EXPECT_EQ(m.snapBoxB, b) << what;
    }
}

// At the start of the path it runs on straight: a player on P0 or before it
// snaps to the line through P0, not back onto P0.
TEST(SnapboxClusterExt, BeforeTheFirstCornerThePathRunsOnStraight)
{
    for (f32 degrees : { 0.0f, 90.0f, 180.0f }) {
        const std::string what = std::to_string(static_cast<int>(degrees));
        for (Vec2f at : { Vec2f { -1, 0 }, Vec2f { -1.5f, 0.3f }, Vec2f { -4, -0.2f } }) {
            SnapWorld w;
            const EntityHandle c = w.cluster("c");
            const EntityHandle a = w.box(c, turned({ 0, 0 }, degrees), degrees);
            w.link(a, 0, w.box(c, turned({ 2, 0 }, degrees), degrees));
            w.place(w.player, turned(at, degrees));
            SnapPair pair;
            ASSERT_TRUE(searchSnapPair(w.world(), a, false, pair));
            alignToPair(w.world(), pair, w.view());
            EXPECT_EQ(w.movement().snapParameter, 0.0f) << what;
            // The parameter stays at 0 while the position moves on. A player at (-1.5, 0.3) snaps
            // to (-1.5, 0), half a unit before P0 at (-1, 0).
            expectNear(w.movement().snapPosition, turned({ at.x, 0 }, degrees), 1e-5f, what);
        }
    }
}

TEST(SnapboxClusterExt, TheUpSideIsTheOneTheBoxesLeanTo)
{
    // The same corner points with the boxes' Y axes pointing down: the
    // path's up and direction turn over with them.
    SnapWorld w;
    const EntityHandle c = w.cluster("c");
    // A corner lies 1 from its box's centre, against the box's X axis. Turned by 180 degrees, a at
    // -2 gives P0 at -1 and b at 0 gives P2 at 1, the corners of the unturned pair at 0 and 2.
    const EntityHandle a = w.box(c, { -2, 0 }, 180.0f);
    const EntityHandle b = w.box(c, { 0, 0 }, 180.0f);
    w.link(a, 0, b);
    w.place(w.player, { -0.5f, -0.5f });
    SnapPair pair;
    ASSERT_TRUE(searchSnapPair(w.world(), a, false, pair));
    alignToPair(w.world(), pair, w.view());
    expectNear(w.movement().clusterUp, { 0, -1 }, 1e-5f, "up");
    expectNear(w.movement().snapPath[7], { -1, 0 }, 1e-5f, "dir");
    // The tangent still runs from P0 to P2 and does not turn over with the up side, so here it is
    // opposite to the stored direction.
    expectNear(w.movement().snapTangent, { 1, 0 }, 1e-5f, "tangent");
}

TEST(SnapboxClusterExt, AlignToClusterStoresThePairOfTheNearestBox)
{
    Row r;
    r.place(r.player, { 4.2f, 1 });
    // alignToCluster is given no cluster or pair; it works from what standOn stored in the
    // movement record, which is why that call comes first.
    r.standOn(r.c);
    EXPECT_TRUE(alignToCluster(r.world(), r.view()));
    EXPECT_EQ(r.movement().snapBoxA, r.b2);
    EXPECT_EQ(r.movement().snapBoxB, r.b1);
    EXPECT_EQ(r.movement().cluster, r.c);
    EXPECT_EQ(r.movement().movementState[kMachineState], WALKING);
}

// Past the row's last box the path runs on straight, but not the block
// under it: a player whose body no longer reaches over the block lets go of
// the cluster and falls, at either end; on the block it stays.
TEST(SnapboxClusterExt, APlayerWalkingPastTheBlocksEndFalls)
{
    struct Case {
        f32 x;
        bool stays;
    };
    // The body is 0.4 wide to each side and the block runs from -1 to 5, so the limits are -1.4
    // and 5.4. At 5.3 the body still reaches back to 4.9 and stays; at 5.5 it ends at 5.1 and
    // falls.
    const Case cases[] = { { 2.2f, true }, { 5.3f, true }, { 5.5f, false }, { 8.0f, false }, { -1.35f, true },
        { -1.5f, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Row r;
        r.scene.get<Collider>(r.player).halfExtents = { 0.4f, 1.05f, 0.4f };
        r.place(r.player, { c.x, 1 });
        r.standOn(r.c);
        EXPECT_EQ(alignToCluster(r.world(), r.view()), c.stays);
        const PlayerMovement& m = r.movement();
        EXPECT_EQ(isStandingOnCluster(r.world(), m), c.stays);
        EXPECT_EQ(m.movementState[kMachineState], c.stays ? WALKING : FALLING);
    }
}

// Between two clusters the player is over neither block until the second
// takes it over: a pair into another cluster never drops it.
TEST(SnapboxClusterExt, APairIntoAnotherClusterHoldsThePlayerOverTheGap)
{
    Row r;
    const EntityHandle other = r.cluster("other", { 12, -1 });
    r.scene.get<Collider>(other).halfExtents = { 3, 1, 1 };
    const EntityHandle next = r.box(other, { 10, 0 });
    // Side 0 is searched first, so b2 now pairs with the new box instead of going back to b1. The
    // boxes are 6 apart, as the expected distance says.
    r.link(r.b2, 0, next, 6.0f);
    r.scene.get<Collider>(r.player).halfExtents = { 0.4f, 1.05f, 0.4f };
    // The body covers 6.1 to 6.9, between the first block's end at 5 and the second's start at 9.
    // Within a single cluster this position would drop the player.
    r.place(r.player, { 6.5f, 1 });
    r.standOn(r.c);
    EXPECT_TRUE(alignToCluster(r.world(), r.view()));
    EXPECT_EQ(r.movement().snapBoxB, next);
    EXPECT_EQ(r.movement().movementState[kMachineState], WALKING);
}

// A blocker that moves over the boxes under a standing player leaves the
// cluster without a pair: the player lets go of it and falls, the game goes on.
TEST(SnapboxClusterExt, ABlockerOverTheBoxesUnderThePlayerMakesItFall)
{
    Row r;
    const EntityHandle blocker = r.blocker({ 100, 0 }, 3.0f, { r.b0, r.b1, r.b2 });
    r.place(r.player, { 2.2f, 1 });
    r.standOn(r.c);
    // The first alignment must succeed, so that the cleared fields checked below held real values
    // before.
    ASSERT_TRUE(alignToCluster(r.world(), r.view()));
    r.place(blocker, { 2, 0 });
    // Created between the two alignments, so the warning counted is the one from the second.
    quern::testing::LogCapture warnings(2);
    EXPECT_FALSE(alignToCluster(r.world(), r.view()));
    EXPECT_EQ(warnings.count("Couldn't find snapbox pair"), 1u);
    const PlayerMovement& m = r.movement();
    EXPECT_FALSE(isSomeEntity(m.cluster));
    EXPECT_EQ(m.clusterBoxCount, 0);
    EXPECT_EQ(m.snapParameter, 0.0f);
    EXPECT_TRUE(isZero(m.snapPath[0]) && isZero(m.clusterUp) && isZero(m.snapPosition));
    EXPECT_EQ(m.movementState[kMachineState], FALLING);
    // The fall is flagged as a fresh state change, besides the state itself being FALLING.
    EXPECT_EQ(m.movementState[kMachineChanged], 1);
    EXPECT_FALSE(isStandingOnCluster(r.world(), m));
}

// A cluster whose wobble target hangs below it, with the coroutine system
// and a sound system whose requests stay queued.
struct WobbleWorld : SnapWorld {
    CoroutineSystem* coroutines = new CoroutineSystem(context);
    SoundSystem* sound = new SoundSystem(nullptr, nullptr, nullptr, nullptr);
    EntityHandle c, target;

    explicit WobbleWorld(f32 degrees = 0.0f)
    {
        context.coroutine = coroutines;
        context.sound = sound;
        scene.addSystem(coroutines);
        scene.addSystem(sound);
        // Disables the system added last, which has to be the sound system: its tick would
        // otherwise take the requests the tests count. Adding another system after it would
        // disable the wrong one.
        world().getSystemInfo(world().getSystemCount() - 1).state = quern::entity::SystemInfo::kDisabled;
        world().clock.step = 10'000; // 0.01 s
        c = cluster("c", { 5, 1 }, degrees);
        target = scene.add("target", { "Transform" }, c);
        // The depth of 0.25 is there to be overwritten; a wobble sets z to 0, and a start at 0
        // would not show it.
        scene.get<Transform>(target).position = { 0, 0, 0.25f };
        scene.get<SnapboxCluster>(c).wobbleTarget = target;
        scene.get<SnapboxCluster>(c).wobbleSound = 0x1234;
        // The player stands on the cluster's top, whichever way it is turned.
        place(player, Vec2f { 5, 1 } + turned({ 0, 2 }, degrees), degrees);
        world().attachSystems(nullptr);
        scene.start();
    }
    // Fixed ticks from the world time `from` (seconds) to `to`.
    void run(f32 from, f32 to)
    {
        // Both ends are included and the half rounds to the nearest step: 0 to 0.05 is six ticks,
        // at steps 0 to 5. A following run starts one step later, at 0.06, or the same time would
        // be ticked twice.
        for (quern::u64 at = static_cast<quern::u64>(from * 100.0f + 0.5f); at <= static_cast<quern::u64>(to * 100.0f + 0.5f);
             ++at) {
            world().clock.tickBase = at * world().clock.step;
            scene.tick();
        }
    }
    Vector3 targetPosition() { return worldPositionOf(world(), scene.get<Transform>(target)); }
    quern::u64 running() { return coroutines->fixedTickList().count(); }
};

TEST(SnapboxClusterExt, TheWobbleSwingsAwayFromThePlayerAndComesBack)
{
    for (f32 degrees : { 0.0f, 90.0f, 180.0f, 270.0f }) {
        const std::string what = std::to_string(static_cast<int>(degrees));
        WobbleWorld w(degrees);
        startClusterWobble(*w.coroutines, w.c, w.player);
        w.run(0.0f, 0.05f);
        // At 0.05 s the swing is at its widest: (1 - log10(1.75)) * 0.8.
        const f32 widest = (1.0f - std::log10(0.05f * 1.6666666f * 9.0f + 1.0f))
            * std::sin(0.05f * 1.6666666f * 6.2831855f * 3.0f) * 0.8f;
        // The sine's argument is a quarter turn here, so the sine is 1 and the shift about 0.757 *
        // 0.8 = 0.606. With the player above, the target goes from y 1 down to about 0.394.
        const Vector3 at = w.targetPosition();
        const Vec2f away = turned({ 0, -1 }, degrees);
        expectNear(planeOf(at), Vec2f { 5, 1 } + away * widest, 1e-4f, what);
        EXPECT_EQ(w.scene.get<Transform>(w.target).position.z, 0.0f) << what;
        EXPECT_EQ(w.scene.get<SnapboxCluster>(w.c).wobbling, 1) << what;
        // The swing lasts 0.6 s: 0.6 * 1.6666666 is 1, and 1 - log10(1 * 9 + 1) is 0, so it has
        // faded out by then. The target must end on exactly zero, not merely near it.
        w.run(0.06f, 0.6f);
        EXPECT_EQ(w.scene.get<Transform>(w.target).position, (Vector3 { 0, 0, 0 })) << what;
        EXPECT_EQ(w.scene.get<SnapboxCluster>(w.c).wobbling, 0) << what;
        EXPECT_EQ(w.running(), 0u) << what;
    }
}

TEST(SnapboxClusterExt, ASecondWobbleIsRefusedWhileTheFirstRuns)
{
    WobbleWorld w;
    startClusterWobble(*w.coroutines, w.c, w.player);
    w.run(0.0f, 0.02f);
    ASSERT_EQ(w.sound->requestCount(), 1u);
    const SoundRequest& request = w.sound->request(0);
    EXPECT_EQ(request.soundId, 0x1234u);
    // The sound is placed at the cluster's position as a fixed point; the entity of 0 shows that
    // it is tied to none.
    EXPECT_EQ(request.position, (Vector3 { 5, 1, 0 }));
    EXPECT_EQ(request.entity, 0u);
    EXPECT_EQ(request.positional, 1);
    EXPECT_EQ(request.kind, SoundRequest::Play);

    startClusterWobble(*w.coroutines, w.c, w.player);
    // One tick is enough for the second wobble to run and give up. The count of 1 that remains is
    // the first wobble, and no second sound was asked for.
    w.run(0.03f, 0.03f);
    EXPECT_EQ(w.sound->requestCount(), 1u);
    EXPECT_EQ(w.running(), 1u);
    w.run(0.04f, 0.6f);
    EXPECT_EQ(w.running(), 0u);
    // Once it is over the cluster wobbles again.
    startClusterWobble(*w.coroutines, w.c, w.player);
    w.run(0.61f, 0.62f);
    EXPECT_EQ(w.sound->requestCount(), 2u);
    EXPECT_EQ(w.scene.get<SnapboxCluster>(w.c).wobbling, 1);
}

TEST(SnapboxClusterExt, AWobbleEndsWithItsClusterOrTarget)
{
    for (bool deactivate : { true, false }) {
        WobbleWorld w;
        if (deactivate)
            w.world().deactivateEntity(w.c);
        else
            w.scene.get<SnapboxCluster>(w.c).wobbleTarget = EntityHandle {};
        // Cluster or target is already gone when the wobble starts, so it ends within two ticks,
        // before asking for its sound or marking the cluster as wobbling.
        startClusterWobble(*w.coroutines, w.c, w.player);
        w.run(0.0f, 0.01f);
        EXPECT_EQ(w.running(), 0u) << deactivate;
        EXPECT_EQ(w.sound->requestCount(), 0u) << deactivate;
        EXPECT_EQ(w.scene.get<SnapboxCluster>(w.c).wobbling, 0) << deactivate;
    }
}

TEST(SnapboxClusterExt, AWorldWithoutASoundSystemWobblesSilently)
{
    WobbleWorld w;
    // Cleared in the context alone; the test keeps its own pointer, so it can still read that
    // nothing was queued.
    w.context.sound = nullptr;
    startClusterWobble(*w.coroutines, w.c, w.player);
    w.run(0.0f, 0.6f);
    EXPECT_EQ(w.sound->requestCount(), 0u);
    EXPECT_EQ(w.running(), 0u);
    EXPECT_EQ(w.scene.get<SnapboxCluster>(w.c).wobbling, 0);
}

} // namespace

namespace {

TEST(SnapboxClusterExt, SnapGizmosDrawTheCurveTheBoxAxesAndThePlayersAxes)
{
    Settings::Development.gizmos = true;
    SnapWorld w;
    const EntityHandle c = w.cluster("c");
    const EntityHandle a = w.box(c, { 0, 0 });
    // The second box is turned by a quarter, so the X axes are not parallel and the path is a real
    // curve, unlike in the straight pair tests.
    w.link(a, 0, w.box(c, { 2, 0 }, 90.0f));
    w.place(w.player, { 0.5f, 1 }, 90.0f);
    SnapPair pair;
    ASSERT_TRUE(searchSnapPair(w.world(), a, false, pair));
    alignToPair(w.world(), pair, w.view());
    GizmoLineSystem lines(w.context);
    drawSnapGizmos(lines, w.world(), w.view());
    // The switch is shared by the whole test program. It is set back right after drawing, ahead of
    // the checks below, one of which can leave the test early.
    Settings::Development.gizmos = false;

    // 20 curve segments, 4 box axes and 2 player axes, in that order; the indices below depend on
    // it.
    ASSERT_EQ(lines.lines.count(), 26u);
    const PlayerMovement& m = w.movement();
    const auto line = [&](quern::u64 i) { return lines.lines.at<GizmoLineRecord>(i); };
    // Twenty segments from P0 to P2 along the curve.
    for (quern::u64 i = 0; i < 20; ++i) {
        EXPECT_EQ(line(i).colour, 7);
        const Vec2f to = pointOnQuadratic(m.snapPath[0], m.snapPath[6], m.snapPath[3], static_cast<f32>(i + 1) * 0.05f);
        EXPECT_EQ(planeOf(line(i).to), to) << i;
        if (i > 0) {
            EXPECT_EQ(line(i).from, line(i - 1).to) << i;
        }
    }
    EXPECT_EQ(planeOf(line(0).from), m.snapPath[0]);
    // Near rather than equal, since the last point comes from evaluating the curve at 20 * 0.05
    // and not from copying P2.
    expectNear(planeOf(line(19).to), m.snapPath[3], 1e-5f, "the curve ends on P2");
    // The box axes from the corner points: yA, xA from P0, yB, xB from P2.
    const struct {
        // Both numbers are slots of snapPath: the line starts at the corner in origin and ends at
        // that corner plus the axis.
        int origin, axis;
        i32 colour;
    } axes[] = { { 0, 1, 1 }, { 0, 2, 2 }, { 3, 4, 1 }, { 3, 5, 8 } };
    for (quern::u64 k = 0; k < 4; ++k) {
        EXPECT_EQ(planeOf(line(20 + k).from), m.snapPath[axes[k].origin]) << k;
        EXPECT_EQ(planeOf(line(20 + k).to), m.snapPath[axes[k].origin] + m.snapPath[axes[k].axis]) << k;
        EXPECT_EQ(line(20 + k).colour, axes[k].colour) << k;
    }
    // The player's up (here -X, the body turned a quarter) and X axes, ten long.
    EXPECT_EQ(line(24).from, (Vector3 { 0.5f, 1, 0 }));
    // Ten long from the player at (0.5, 1): up along -X ends at 0.5 - 10 = -9.5, and the X axis,
    // now pointing along +Y, ends at 1 + 10 = 11.
    expectNear(planeOf(line(24).to), { -9.5f, 1 }, 1e-5f, "up");
    EXPECT_EQ(line(24).colour, 2);
    expectNear(planeOf(line(25).to), { 0.5f, 11 }, 1e-5f, "x");
    EXPECT_EQ(line(25).colour, 1);
}

} // namespace
