/*
 * Checks the weight a zone gives a player by position, and the system that turns zones into
 * trigger bodies, records which players overlap them and passes zones with a camera on to the game
 * camera. The weight functions are tested through tables of positions. The system tests build a
 * FuzzyWorld, start it and then call the enter and exit handlers directly, with no physics contact
 * needed; pairs are entered after the start because a world start empties the overlap list. An
 * unknown zone shape is fatal to weigh, and several tests use that to tell whether a tick weighed
 * an overlap.
 */
#include "harmonize/systems/FuzzyCollisionSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/GameCameraSystem.h"
#include "harmonize/utils/MathUtils.h"

#include "harmonize/Scenario.h"
#include "quern/platform/FloatingPointTraps.h"
#include "support/CountingAllocator.h"

#include <btBulletDynamicsCommon.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace harmonize {
namespace {

using quern::math::Vector3;

// Compares false with every number, so a range check has to be written such that a failed
// comparison means outside.
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

// The core is fully in up to the radius, and the band lies outside it: radius 2 with falloff 1
// fades from 1 at distance 2 to 0 at distance 3.
FuzzyZone sphereZone(f32 radius, f32 falloff, u32 easing = EaseCurve::Linear)
{
    FuzzyZone zone {};
    zone.shape = 0;
    zone.easing = easing;
    zone.coreRadius = radius;
    zone.falloffWidth = falloff;
    return zone;
}

// Both arguments are full widths across the box, so half of each belongs to a side: size 4 with
// falloff 2 has its core edge at 2 and its outer edge at 3.
FuzzyZone boxZone(Vec2f size, Vec2f falloff, u32 easing = EaseCurve::Linear)
{
    FuzzyZone zone {};
    zone.shape = 1;
    zone.easing = easing;
    zone.coreSize = size;
    zone.falloff = falloff;
    return zone;
}

struct FalloffCase {
    const char* what;
    FuzzyZone zone;
    Vector3 zonePosition;
    Vector3 player;
    f32 expected;
};

TEST(FuzzyFalloff, RegionsOfSpheresAndBoxes)
{
    // The weight falls linearly over the band, so 2.5 gives 3 - 2.5 = 0.5. Distance is taken in
    // all three dimensions: the diagonal row is offset by (1.5, 2) from its zone, which is again
    // 2.5.
    const FuzzyZone sphere = sphereZone(2, 1);
    // Sides are judged by x and y alone. In a corner the distance from the core's corner counts:
    // (2.3, 2.4) is (0.3, 0.4) past it, so 0.5 away and half faded, while (2.9, 2.9) is about 1.27
    // away and out, though each axis alone would still be inside its band.
    const FuzzyZone box = boxZone({ 4, 4 }, { 2, 2 });
    const Vector3 origin { 0, 0, 0 };
    // The numbers in the box names are side bits: 1 left, 2 right, 4 below, 8 above. A corner is
    // the sum of its two sides, so 10 is right and above.
    const FalloffCase cases[] = {
        { "sphere centre", sphere, origin, { 0, 0, 0 }, 1.0f },
        { "sphere core edge", sphere, origin, { 2, 0, 0 }, 1.0f },
        { "sphere mid band", sphere, origin, { 2.5f, 0, 0 }, 0.5f },
        { "sphere band along z", sphere, origin, { 0, 0, -2.5f }, 0.5f },
        { "sphere band diagonal", sphere, { 1, 1, 1 }, { 1 + 1.5f, 1 + 2, 1 }, 0.5f },
        { "sphere outer edge", sphere, origin, { 3, 0, 0 }, 0.0f },
        { "sphere beyond", sphere, origin, { 7, 0, 0 }, 0.0f },
        { "box core", box, origin, { 1.9f, -1.9f, 0 }, 1.0f },
        { "box ignores z", box, origin, { 0, 0, 40 }, 1.0f },
        { "box right (2)", box, origin, { 2.5f, 0, 0 }, 0.5f },
        { "box left (1)", box, origin, { -2.5f, 0, 0 }, 0.5f },
        { "box below (4)", box, origin, { 0, -2.75f, 0 }, 0.25f },
        { "box above (8)", box, origin, { 0, 2.25f, 0 }, 0.75f },
        { "box moved zone", box, { 10, -5, 3 }, { 12.5f, -5, 0 }, 0.5f },
        { "box outer edge", box, origin, { 3, 0, 0 }, 0.0f },
        { "box on the core corner", box, origin, { 2, 2, 0 }, 1.0f },
        { "corner 10 radial", box, origin, { 2.3f, 2.4f, 0 }, 0.5f },
        { "corner 5 radial", box, origin, { -2.4f, -2.3f, 0 }, 0.5f },
        { "corner 6 radial", box, origin, { 2.4f, -2.3f, 0 }, 0.5f },
        { "corner 9 radial", box, origin, { -2.3f, 2.4f, 0 }, 0.5f },
        { "corner inside the square, outside the circle", box, origin, { 2.9f, 2.9f, 0 }, 0.0f },
        { "unequal bands", boxZone({ 4, 2 }, { 2, 4 }), origin, { 0, 2, 0 }, 0.5f },
    };
    for (const FalloffCase& c : cases)
        EXPECT_NEAR(fuzzyFalloff(c.zone, c.zonePosition, c.player), c.expected, 1e-5f) << c.what;
}

TEST(FuzzyFalloff, AxisWithoutBandNeverLeavesTheCore)
{
    // The trigger bounds such an axis; the player overlapping the trigger
    // across that side is fully in.
    const FuzzyZone zone = boxZone({ 4, 4 }, { 0, 2 });
    // Half a unit past the core edge at 2, yet compared exactly with 1: a band of zero width must
    // not be divided by.
    EXPECT_EQ(fuzzyFalloff(zone, {}, { 2.5f, 0, 0 }), 1.0f);
    EXPECT_EQ(fuzzyFalloff(zone, {}, { 9, 0, 0 }), 1.0f);
    // The other axis still fades, and the corner is that axis alone.
    EXPECT_NEAR(fuzzyFalloff(zone, {}, { 9, 2.5f, 0 }), 0.5f, 1e-6f);
}

TEST(FuzzyFalloff, SphereWithoutBandHasAHardEdge)
{
    const FuzzyZone zone = sphereZone(2, 0);
    // The core edge itself counts as inside, so the comparison with the radius has to include
    // equality.
    EXPECT_EQ(fuzzyFalloff(zone, {}, { 2, 0, 0 }), 1.0f);
    EXPECT_EQ(fuzzyFalloff(zone, {}, { 2.01f, 0, 0 }), 0.0f);
}

TEST(FuzzyWeight, EasedByTheZoneCurveAndClamped)
{
    // The curve is applied to the linear falloff: 0.5 squared is 0.25, and smooth step turns 0.75
    // into 3 * 0.5625 - 2 * 0.421875 = 0.84375. Unclamped, the centre of the sphere would enter
    // smooth step as 3 and come out as -27. A position that is not a number weighs 0, as if the
    // player were outside.
    const struct {
        const char* what;
        FuzzyZone zone;
        Vector3 player;
        f32 expected;
    } cases[] = {
        { "linear", sphereZone(2, 1), { 2.25f, 0, 0 }, 0.75f },
        { "quadratic", sphereZone(2, 1, EaseCurve::Quadratic), { 2.5f, 0, 0 }, 0.25f },
        { "smooth step", boxZone({ 4, 4 }, { 2, 2 }, EaseCurve::SmoothStep), { 0, 2.25f, 0 }, 0.84375f },
        // A polynomial curve turns back outside [0, 1]: deep in the core the
        // player must stay fully in, beyond the band fully out.
        { "smooth step deep in a sphere's core", sphereZone(2, 1, EaseCurve::SmoothStep), { 0, 0, 0 }, 1.0f },
        { "quadratic beyond the band", sphereZone(2, 1, EaseCurve::Quadratic), { 4.5f, 0, 0 }, 0.0f },
        { "smoother step beyond a corner", boxZone({ 4, 4 }, { 2, 2 }, EaseCurve::SmootherStep), { 3, 3, 0 }, 0.0f },
        { "player position not a number", sphereZone(2, 1), { kNaN, 0, 0 }, 0.0f },
        { "box position not a number", boxZone({ 4, 4 }, { 2, 2 }), { 0, kNaN, 0 }, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(fuzzyWeight(c.zone, {}, c.player), c.expected, 1e-5f) << c.what;
}

// Exits with 0 when odd zones and positions are weighed without a
// floating-point fault while the game traps them.
[[noreturn]] void weighOddZonesUnderTraps()
{
    // The traps change the state of the whole process, which is why this runs in the death test's
    // child process.
    quern::platform::enableFloatingPointTraps();
    // Only the first zone may add anything, so the sum also shows that the other positions weighed
    // exactly 0.
    f32 sum = 0.0f;
    sum += fuzzyWeight(sphereZone(2, 0), {}, { 2, 0, 0 }); // 1: no band to divide by
    sum += fuzzyWeight(sphereZone(2, 0), {}, { kNaN, 0, 0 });
    sum += fuzzyWeight(sphereZone(2, 1), {}, { kNaN, kNaN, kNaN });
    // Dividing 1e30 by a band of 1e-30 would give 1e60, far beyond the largest f32 of about
    // 3.4e38, so the outside case has to be settled before the division.
    sum += fuzzyWeight(sphereZone(2, 1e-30f), {}, { 1e30f, 0, 0 }); // no overflow
    sum += fuzzyWeight(boxZone({ 4, 4 }, { 2, 2 }), {}, { kNaN, 2.5f, 0 });
    sum += fuzzyWeight(boxZone({ 4, 4 }, { 1e-30f, 1e-30f }), {}, { 1e30f, 1e30f, 0 });
    // These coordinates are close to the largest f32; squaring them for a corner distance would
    // overflow.
    sum += fuzzyWeight(boxZone({ 4, 4 }, { 2, 2 }), {}, { 3e38f, -3e38f, 0 });
    quern::platform::maskFloatingPointTraps();
    std::exit(sum == 1.0f ? 0 : 1);
}

TEST(FuzzyWeightDeathTest, OddZonesRaiseNoFloatingPointFault)
{
    // A trapped fault ends the child with a signal instead of an exit code, so both a fault and a
    // wrong sum fail here.
    EXPECT_EXIT(weighOddZonesUnderTraps(), ::testing::ExitedWithCode(0), "");
}

TEST(FuzzyWeightDeathTest, UnknownShapeIsFatal)
{
    FuzzyZone zone = sphereZone(2, 1);
    zone.shape = 2;
    EXPECT_DEATH(fuzzyWeight(zone, {}, {}), "Unreachable code hit");
}

// A level world with the collision system, the fuzzy collision system and the
// game camera, in the order a level registers them, and a player that only
// the trigger rules look at.
class FuzzyWorld {
public:
    explicit FuzzyWorld(u64 capacity = 64)
        : scene(capacity)
    {
        // The settings are global, so they are reset on the way in and again in the destructor,
        // keeping one test's changes out of the next.
        Settings::resetToDefaults();
        context.collision = new CollisionSystem(context);
        context.fuzzyCollision = new FuzzyCollisionSystem(context);
        context.gameCamera = new GameCameraSystem(context);
        scene.addSystem(context.collision);
        scene.addSystem(context.fuzzyCollision);
        scene.addSystem(context.gameCamera);
        world().clock.step = 10'000;
        camera = scene.add("camera", { "Transform" });
        player = scene.add("player", { "Transform", "PlayerMovement" });
        // Comes after the camera, because cameraZone() copies the camera's handle into the zone.
        spare = cameraZone("spare");
    }
    ~FuzzyWorld() { Settings::resetToDefaults(); }

    quern::entity::World& world() { return scene.world(); }
    FuzzyCollisionSystem& fuzzy() { return *context.fuzzyCollision; }

    void start(quern::memory::Allocator* allocator = nullptr)
    {
        // The systems are attached before the scene starts, so they have their allocator by the
        // time the world start reaches them. Zones have to be added before this call to be turned
        // into triggers.
        world().attachSystems(allocator);
        scene.start();
    }

    EntityHandle sphere(const char* name, const Vector3& position, f32 radius, f32 falloff)
    {
        const EntityHandle e = scene.add(name, { "Transform", "FuzzyZone" });
        scene.get<Transform>(e).position = position;
        scene.get<FuzzyZone>(e) = sphereZone(radius, falloff);
        return e;
    }
    EntityHandle box(const char* name, const Vector3& position, Vec2f size, Vec2f falloff)
    {
        const EntityHandle e = scene.add(name, { "Transform", "FuzzyZone" });
        scene.get<Transform>(e).position = position;
        scene.get<FuzzyZone>(e) = boxZone(size, falloff);
        return e;
    }
    // A zone with its own camera.
    EntityHandle cameraZone(const char* name)
    {
        const EntityHandle e = sphere(name, { 0, 0, 0 }, 1, 1);
        // The entity was made without a FuzzyCameraZone, so this call has to come before the typed
        // access that fills in the real camera handle.
        scene.set(e, "FuzzyCameraZone", "camera", { 0 });
        scene.get<FuzzyCameraZone>(e).camera = camera;
        return e;
    }

    // The two handles are passed on in the order given, which lets a test report a pair either way
    // round.
    void enter(EntityHandle a, EntityHandle b) { fuzzy().onEnter(PairEvent { a.value, b.value }, world()); }
    void exit(EntityHandle a, EntityHandle b) { fuzzy().onExit(PairEvent { a.value, b.value }, world()); }

    std::vector<FuzzyPair> overlaps() const
    {
        // Copied out, so the result stays as it was while later calls change the system's list.
        const auto span = context.fuzzyCollision->overlaps();
        return { span.begin(), span.end() };
    }
    // The entries the camera's zone list holds, told by how many more it
    // takes: the spare zone's fill-ins are taken out again.
    u64 cameraEntries()
    {
        // No test enters the spare zone, so removing this pair takes out the fill-ins and leaves
        // the entries under test.
        const FuzzyPair filler { spare.value, player.value };
        u64 room = 0;
        // The bound on room ends the loop even if the list never refuses an entry. The subtraction
        // below would then wrap to a huge number, which no expected count matches.
        while (room <= GameCameraSystem::kZoneCapacity && context.gameCamera->addZone(filler, camera.value))
            ++room;
        // One call has to remove all the equal fill-ins, or the next count would find them still
        // in the list.
        context.gameCamera->removeZone(filler, world());
        return GameCameraSystem::kZoneCapacity - room;
    }

    harmonize::testing::Scenario scene;
    AppContext context;
    EntityHandle camera;
    EntityHandle player;
    EntityHandle spare;
};

// The zone comes first, as the system stores it; a pair with the two swapped would not compare
// equal.
FuzzyPair pairOf(EntityHandle zone, EntityHandle player) { return { zone.value, player.value }; }

TEST(FuzzyCollisionSystem, DescribesItself)
{
    AppContext context;
    FuzzyCollisionSystem system(context);
    quern::entity::SystemInfo info {};
    system.describe(&info);
    EXPECT_STREQ(info.name, "FuzzyCollisionSystem");
}

TEST(FuzzyCollisionSystem, WorldStartTurnsZonesIntoTriggersOfCorePlusFalloff)
{
    FuzzyWorld w;
    const EntityHandle parent = w.scene.add("parent", { "Transform" });
    w.scene.get<Transform>(parent).position = { 10, 0, 0 };
    // The position is local: under the parent at (10, 0, 0) the collider has to end up at (11, 2,
    // 3). The trigger radius is 2 + 1 = 3.
    const EntityHandle round = w.sphere("round", { 1, 2, 3 }, 2, 1);
    w.scene.setParent(round, parent);
    // Core and falloff add up to a box of 6 by 3, so half extents of 3 and 1.5. The depth is a
    // fixed 100, since the falloff of a box ignores z.
    const EntityHandle flat = w.box("flat", { -4, 0, 0 }, { 4, 2 }, { 2, 1 });
    // Whatever the level stored is replaced.
    w.scene.set(flat, "BoxShape", "centre", { 5, 5, 5 });
    w.scene.set(flat, "Collider", "halfExtents", { 9, 9, 9 });
    w.start();

    const Collider& roundCollider = w.scene.get<Collider>(round);
    EXPECT_EQ(roundCollider.trigger, 1);
    EXPECT_EQ(roundCollider.position, (Vector3 { 11, 2, 3 }));
    EXPECT_EQ(roundCollider.halfExtents, (Vector3 { 3, 3, 3 }));
    EXPECT_EQ(w.scene.get<SphereShape>(round).radius, 3.0f);
    // The zone was added without a shape, so the world start has to add the component as well as
    // enable it.
    EXPECT_TRUE(w.world().getEnabledMask(round.index()).test(SphereShape::kType));

    const Collider& flatCollider = w.scene.get<Collider>(flat);
    EXPECT_EQ(flatCollider.trigger, 1);
    EXPECT_EQ(flatCollider.position, (Vector3 { -4, 0, 0 }));
    EXPECT_EQ(flatCollider.halfExtents, (Vector3 { 3, 1.5f, 50 }));
    EXPECT_EQ(w.scene.get<BoxShape>(flat).centre, (Vector3 { 0, 0, 0 }));
    EXPECT_EQ(w.scene.get<BoxShape>(flat).size, (Vector3 { 6, 3, 100 }));

    // The collision system built trigger bodies of those shapes.
    const btRigidBody* roundBody = w.context.collision->findBody(round);
    ASSERT_NE(roundBody, nullptr);
    // Has to hold before the cast below, which does not check the type itself.
    ASSERT_EQ(roundBody->getCollisionShape()->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
    EXPECT_FLOAT_EQ(static_cast<const btSphereShape*>(roundBody->getCollisionShape())->getRadius(), 3.0f);
    const btRigidBody* flatBody = w.context.collision->findBody(flat);
    ASSERT_NE(flatBody, nullptr);
    ASSERT_EQ(flatBody->getCollisionShape()->getShapeType(), BOX_SHAPE_PROXYTYPE);
    // Bullet keeps a box's extents reduced by the collision margin; this call adds the margin
    // back, so the numbers compare with the full shape.
    const btVector3 half = static_cast<const btBoxShape*>(flatBody->getCollisionShape())->getHalfExtentsWithMargin();
    EXPECT_FLOAT_EQ(half.x(), 3.0f);
    EXPECT_FLOAT_EQ(half.y(), 1.5f);
    EXPECT_FLOAT_EQ(half.z(), 50.0f);
}

TEST(FuzzyCollisionSystem, DisabledZoneIsLeftAlone)
{
    FuzzyWorld w;
    const EntityHandle zone = w.sphere("zone", {}, 2, 1);
    // Only the enabled bit is cleared. The component stays on the entity, so the start has to look
    // at the enabled mask.
    w.world().getEnabledMask(zone.index()).reset(FuzzyZone::kType);
    w.start();
    EXPECT_FALSE(w.world().getComponentMask(zone.index()).test(Collider::kType));
    EXPECT_EQ(w.context.collision->findBody(zone), nullptr);
}

TEST(FuzzyCollisionSystem, ZoneNotActiveAtStartEndsActiveWithItsTrigger)
{
    FuzzyWorld w;
    const EntityHandle zone = w.sphere("zone", {}, 2, 1);
    // The start is done by hand, system by system, because a full start would activate the zone
    // first.
    w.world().attachSystems(nullptr);
    // The collision system starts while the zone has no shape yet, so the body found at the end
    // must come from the fuzzy system's own start.
    w.context.collision->worldStarted(w.world(), nullptr);
    ASSERT_FALSE(w.world().isActive(zone));
    w.fuzzy().worldStarted(w.world(), nullptr);
    EXPECT_TRUE(w.world().isActive(zone));
    EXPECT_TRUE(w.world().getEnabledMask(zone.index()).test(SphereShape::kType));
    EXPECT_NE(w.context.collision->findBody(zone), nullptr);
}

TEST(FuzzyCollisionSystemDeathTest, UnknownShapeAtWorldStartIsFatal)
{
    FuzzyWorld w;
    const EntityHandle zone = w.sphere("zone", {}, 2, 1);
    w.scene.get<FuzzyZone>(zone).shape = -1;
    EXPECT_DEATH(w.start(), "Unreachable code hit");
}

TEST(FuzzyCollisionSystem, EnterRecordsZoneThenPlayerWhateverTheOrder)
{
    FuzzyWorld w;
    const EntityHandle a = w.sphere("a", {}, 2, 1);
    const EntityHandle b = w.box("b", {}, { 2, 2 }, { 1, 1 });
    w.start();
    // The zone is reported first here and second on the next line; both are stored as zone, then
    // player.
    w.enter(a, w.player);
    w.enter(w.player, b);
    EXPECT_EQ(w.overlaps(), (std::vector<FuzzyPair> { pairOf(a, w.player), pairOf(b, w.player) }));
}

TEST(FuzzyCollisionSystem, PairsWithoutAnEnabledZoneAndPlayerAreIgnored)
{
    FuzzyWorld w;
    const EntityHandle zone = w.sphere("zone", {}, 2, 1);
    const EntityHandle other = w.sphere("other", {}, 2, 1);
    const EntityHandle crate = w.scene.add("crate", { "Transform", "Collider" });
    const EntityHandle still = w.scene.add("still", { "Transform", "PlayerMovement" });
    w.start();
    // Still has the component, but disabled, so the pair with it below must not count as a player.
    w.world().setComponentEnabled(still, PlayerMovement::kType, false);
    w.enter(zone, crate);
    w.enter(crate, zone);
    w.enter(still, zone);
    w.enter(zone, other);
    // The same entity on both sides: a player, but no zone.
    w.enter(w.player, w.player);
    EXPECT_TRUE(w.overlaps().empty());
    // A zone switched off meanwhile is no zone either.
    w.world().setComponentEnabled(zone, FuzzyZone::kType, false);
    w.enter(zone, w.player);
    EXPECT_TRUE(w.overlaps().empty());
    EXPECT_EQ(w.cameraEntries(), 0u);
}

TEST(FuzzyCollisionSystem, ZoneWithCameraGetsAnEntryInTheCameraList)
{
    FuzzyWorld w;
    const EntityHandle plain = w.sphere("plain", {}, 2, 1);
    const EntityHandle viewed = w.cameraZone("viewed");
    w.start();
    w.enter(plain, w.player);
    EXPECT_EQ(w.cameraEntries(), 0u);
    // The overlap list takes both zones, while the camera's list takes only the one that carries a
    // camera.
    w.enter(w.player, viewed);
    EXPECT_EQ(w.cameraEntries(), 1u);
    EXPECT_EQ(w.overlaps().size(), 2u);
}

TEST(FuzzyCollisionSystem, ExitRemovesEveryEqualOverlapAndItsCameraEntry)
{
    FuzzyWorld w;
    const EntityHandle a = w.cameraZone("a");
    const EntityHandle b = w.cameraZone("b");
    const EntityHandle c = w.cameraZone("c");
    w.start();
    w.enter(a, w.player);
    w.enter(b, w.player);
    w.enter(w.player, a); // a second begin of the same pair
    w.enter(c, w.player);
    // Equal pairs are not merged, so three zones give four entries.
    ASSERT_EQ(w.cameraEntries(), 4u);
    w.exit(w.player, a);
    // The remaining overlaps keep the order in which they were entered.
    EXPECT_EQ(w.overlaps(), (std::vector<FuzzyPair> { pairOf(b, w.player), pairOf(c, w.player) }));
    EXPECT_EQ(w.cameraEntries(), 2u);
    // An exit for a pair that is no longer listed changes nothing.
    w.exit(a, w.player); // nothing left of it
    EXPECT_EQ(w.overlaps().size(), 2u);
}

TEST(FuzzyCollisionSystem, DeactivatingTheZoneEndsItsOverlapsNotThePlayers)
{
    FuzzyWorld w;
    const EntityHandle a = w.cameraZone("a");
    const EntityHandle b = w.cameraZone("b");
    const EntityHandle other = w.scene.add("other player", { "Transform", "PlayerMovement" });
    w.start();
    w.enter(a, w.player);
    w.enter(b, w.player);
    w.enter(a, other);
    ASSERT_EQ(w.cameraEntries(), 3u);

    // Takes effect at once, without a tick, and for both players in the zone: three camera entries
    // become one.
    w.world().deactivateEntity(a);
    EXPECT_EQ(w.overlaps(), (std::vector<FuzzyPair> { pairOf(b, w.player) }));
    EXPECT_EQ(w.cameraEntries(), 1u);

    // The reverse does not hold: an overlap outlives the deactivation of its player.
    w.world().deactivateEntity(w.player);
    EXPECT_EQ(w.overlaps(), (std::vector<FuzzyPair> { pairOf(b, w.player) }));
    EXPECT_EQ(w.cameraEntries(), 1u);
    // Its entry is not weighed while it is inactive: a zone shape that would
    // be fatal to weigh goes unnoticed.
    w.scene.get<FuzzyZone>(b).shape = 7;
    w.scene.tick(2);
    EXPECT_EQ(w.overlaps().size(), 1u);
}

TEST(FuzzyCollisionSystemDeathTest, TickWeighsEveryLiveOverlap)
{
    FuzzyWorld w;
    const EntityHandle zone = w.sphere("zone", {}, 2, 1);
    w.start();
    w.enter(zone, w.player);
    // Passes with a valid shape, so the death below can only come from the second tick.
    w.scene.tick();
    w.scene.get<FuzzyZone>(zone).shape = 7;
    EXPECT_DEATH(w.scene.tick(), "Unreachable code hit");
}

TEST(FuzzyCollisionSystem, TickSkipsAPlayerWhoseSlotWasReused)
{
    FuzzyWorld w;
    const EntityHandle zone = w.sphere("zone", {}, 2, 1);
    const EntityHandle walker = w.scene.add("walker", { "Transform", "PlayerMovement" });
    w.start();
    w.enter(zone, walker);
    // The overlap still holds the old handle after this, and the next entity takes over the freed
    // slot.
    w.world().destroyEntities(&walker, 1);
    const EntityHandle reused = w.scene.add("reused", { "Transform" });
    ASSERT_EQ(reused.index(), walker.index());
    // Activated, so that an inactive entity in the slot cannot be the reason the overlap is
    // skipped.
    w.world().activateEntities(&reused, 1);
    // Would be fatal if the tick weighed the pair, for example by looking the player up by slot
    // index alone.
    w.scene.get<FuzzyZone>(zone).shape = 7;
    w.scene.tick();
    // The stale pair is passed over, not removed.
    EXPECT_EQ(w.overlaps(), (std::vector<FuzzyPair> { pairOf(zone, walker) }));
}

TEST(FuzzyCollisionSystem, OverlapsBeyondTheCameraListAreKept)
{
    FuzzyWorld w;
    std::vector<EntityHandle> zones;
    // The loop includes the capacity itself, which makes one zone more than the camera's list can
    // hold.
    for (u64 i = 0; i <= GameCameraSystem::kZoneCapacity; ++i)
        zones.push_back(w.cameraZone("zone"));
    w.start();
    for (EntityHandle zone : zones)
        w.enter(zone, w.player);
    EXPECT_EQ(w.overlaps().size(), GameCameraSystem::kZoneCapacity + 1);
    EXPECT_EQ(w.cameraEntries(), GameCameraSystem::kZoneCapacity);
    w.scene.tick(); // every entry weighed, the camera's list untouched beyond its room
    // The last zone found the list full and has no entry there, so its exit frees nothing. The
    // first zone has one, and its exit does.
    w.exit(zones.back(), w.player);
    EXPECT_EQ(w.cameraEntries(), GameCameraSystem::kZoneCapacity);
    w.exit(zones.front(), w.player);
    EXPECT_EQ(w.cameraEntries(), GameCameraSystem::kZoneCapacity - 1);
}

TEST(FuzzyCollisionSystem, QuickSaveKeepsACopyOfTheOverlaps)
{
    FuzzyWorld w;
    const EntityHandle a = w.sphere("a", {}, 2, 1);
    const EntityHandle b = w.sphere("b", {}, 2, 1);
    w.start();
    w.enter(a, w.player);
    w.fuzzy().saveSnapshot();
    // Changes the live list from a to b after the save, so a copy that shared storage with it
    // would show up below.
    w.enter(b, w.player);
    w.exit(a, w.player);
    const std::vector<FuzzyPair> saved { pairOf(a, w.player) };
    EXPECT_EQ(std::vector<FuzzyPair>(w.fuzzy().savedOverlaps().begin(), w.fuzzy().savedOverlaps().end()), saved);
    w.fuzzy().restoreSnapshot();
    EXPECT_EQ(w.overlaps(), saved);
    // Restoring again gives the same list: the copy is not used up.
    w.enter(b, w.player);
    // The live list held a and b before this call; the restore replaces it instead of adding to
    // it.
    w.fuzzy().restoreSnapshot();
    EXPECT_EQ(w.overlaps(), saved);
}

TEST(FuzzyCollisionSystem, WorldStartEmptiesBothLists)
{
    FuzzyWorld w;
    const EntityHandle a = w.sphere("a", {}, 2, 1);
    w.start();
    w.enter(a, w.player);
    w.fuzzy().saveSnapshot();
    // Calls the start a second time, with both lists filled, as when another level begins.
    w.fuzzy().worldStarted(w.world(), nullptr);
    EXPECT_TRUE(w.overlaps().empty());
    EXPECT_TRUE(w.fuzzy().savedOverlaps().empty());
}

TEST(FuzzyCollisionSystem, ListsLiveInTheLevelAllocatorUntilDetach)
{
    // Declared outside the block so that it outlives the world and can be checked after the world
    // is gone.
    quern::testing::CountingAllocator level;
    {
        FuzzyWorld w;
        const EntityHandle a = w.sphere("a", {}, 2, 1);
        // Only this system is attached and the world is not started, so the counts contain no
        // allocations of the other systems.
        w.fuzzy().attach(&level);
        w.enter(a, w.player);
        w.fuzzy().saveSnapshot();
        // Growing a list may allocate more than once, so the total has only a lower bound; exactly
        // one live block for each of the two lists must remain.
        EXPECT_GE(level.allocations, 2);
        EXPECT_EQ(level.live, 2);
        w.fuzzy().detach(&level);
        EXPECT_EQ(level.live, 0);
    }
    // Destroying the world after the detach must not release the lists a second time.
    EXPECT_EQ(level.live, 0);
}

} // namespace
} // namespace harmonize
