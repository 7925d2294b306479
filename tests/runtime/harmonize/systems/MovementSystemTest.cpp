/*
 * Checks the player movement system through PlayerWorld, which builds players and floors, feeds
 * keys and ticks the scene. The tests add entities, start the world, which resets each player's
 * state and posts its race event, and then tick or call the contact handler by hand. A contact
 * made this way joins the player to a cluster, and later ticks walk, jump, carry or drop it from
 * there. Other tests cover race switching, crushing between two clusters, turning the body under a
 * rotated parent, and very small speeds with floating point traps on.
 */
#include "PlayerWorld.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/components/PlaneMath.h"
#include "harmonize/extensions/PlayerClusterExt.h"
#include "harmonize/statemachines/ButtonStateMachine.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "quern/platform/FloatingPointTraps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace harmonize::testing {
namespace {

using quern::math::Vector3;

// Copies the bytes out because a byte vector gives no promise of the alignment an event needs. The
// payload must hold at least sizeof(RaceChangedEvent) bytes.
RaceChangedEvent raceEvent(const std::vector<u8>& payload)
{
    RaceChangedEvent event;
    std::memcpy(&event, payload.data(), sizeof event);
    return event;
}

class MovementSystemTest : public ::testing::Test {
protected:
    PlayerWorld game;
};

TEST_F(MovementSystemTest, WorldStartPostsOneRaceEventPerPlayerAndResetsItsMachines)
{
    const EntityHandle first = game.player({ 1, 2, 3 }, 0);
    const EntityHandle second = game.player({ 5, 2, 0 }, 2);
    // A state other than the expected FALLING, so the check below proves that the start resets the
    // machine. The z of 3 in the position serves the same purpose for the plane at depth 0.
    game.scene.get<PlayerMovement>(first).movementState[0] = WALKING;
    game.start();

    const auto events = game.queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, GameEventType::RaceChanged);
    EXPECT_EQ(raceEvent(events[0].second).race, 0);
    EXPECT_EQ(raceEvent(events[0].second).player, first.value);
    EXPECT_EQ(raceEvent(events[1].second).race, 2);
    EXPECT_EQ(raceEvent(events[1].second).player, second.value);

    const PlayerMovement& m = game.scene.get<PlayerMovement>(first);
    EXPECT_EQ(m.movementState[0], FALLING);
    EXPECT_EQ(m.movementState[1], FALLING);
    EXPECT_EQ(m.jumpMode[0], 2);
    EXPECT_EQ(m.facingState[0], 1);
    EXPECT_EQ(m.gravityDirection.y, -1.0f);
    EXPECT_EQ(m.gravityScale, m.baseGravity);
    EXPECT_EQ(game.scene.get<Transform>(first).position.z, 0.0f);
    EXPECT_EQ(game.scene.get<Collider>(first).trigger, 1);
    // The view kept is the last player found.
    EXPECT_EQ(game.movement().player().entity, second);
}

TEST_F(MovementSystemTest, APausedWorldNeitherMovesThePlayerNorDrainsTheQueue)
{
    const EntityHandle player = game.player({ 0, 10, 0 });
    game.start();
    game.context.paused = 1;
    // The start has left a race event in the queue. While paused it must stay there and gravity
    // must add nothing; the first tick after the pause does both.
    game.tick(5);
    EXPECT_EQ(game.scene.get<PlayerMovement>(player).velocity.y, 0.0f);
    EXPECT_FALSE(game.movement().eventQueue().isEmpty());
    game.context.paused = 0;
    game.tick();
    EXPECT_LT(game.scene.get<PlayerMovement>(player).velocity.y, 0.0f);
    EXPECT_TRUE(game.movement().eventQueue().isEmpty());
}

TEST_F(MovementSystemTest, FallingAddsGravityEveryTickAndHandsTheVelocityToTheBody)
{
    const EntityHandle player = game.player({ 0, 10, 0 });
    game.start();
    // Each tick adds -0.5 to the vertical speed, so three give -1.5. The body receives that same
    // value within the tick, and a depth speed of 0.
    game.tick(3);
    const PlayerMovement& m = game.scene.get<PlayerMovement>(player);
    EXPECT_NEAR(m.velocity.y, -1.5f, 1e-5f);
    EXPECT_EQ(game.scene.get<RigidBody>(player).velocity.y, m.velocity.y);
    EXPECT_EQ(game.scene.get<RigidBody>(player).velocity.z, 0.0f);
}

TEST_F(MovementSystemTest, WithoutPlayerControlTheBodyKeepsItsVelocity)
{
    const EntityHandle player = game.player({ 0, 10, 0 });
    game.start();
    // Switched off only after the start, so the system has its player and still must leave the
    // body's velocity alone. Compare the previous test, where the same three ticks give -1.5.
    game.movement().playerControl = 0;
    game.tick(3);
    EXPECT_EQ(game.scene.get<RigidBody>(player).velocity.y, 0.0f);
}

// One press of the harmonize key: the race and permission before it, and the race and count
// expected after it. Races 0 and 2 swap, while 1 stays as it is but is still counted.
struct HarmonizeCase {
    const char* name;
    i32 race;
    u8 enabled;
    i32 raceAfter;
    u32 counted;
};

class HarmonizeTest : public ::testing::TestWithParam<HarmonizeCase> {};

TEST_P(HarmonizeTest, APressTogglesTheOpposedRacesAndCountsWhenAllowed)
{
    const HarmonizeCase& c = GetParam();
    PlayerWorld game;
    // The counters are reached through static functions and so are shared between cases. Without
    // the reset, a count from an earlier case would carry into this one.
    PlayerProfile::clear();
    const EntityHandle player = game.player({ 0, 10, 0 }, c.race);
    game.scene.get<PlayerMovement>(player).harmonizeEnabled = c.enabled;
    game.start();
    game.queued();
    game.key(PlayerWorld::kHarmonizeKey, true);
    game.tick();
    EXPECT_EQ(game.scene.get<Race>(player).value, c.raceAfter);
    EXPECT_EQ(*PlayerProfile::statCounter(kStatHarmonizations), c.counted);
}

// The lambda names each case after its first field. GoogleTest accepts only unique names of
// letters, digits and underscores there, so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Races, HarmonizeTest,
    ::testing::Values(HarmonizeCase { "zeroToTwo", 0, 1, 2, 1 }, HarmonizeCase { "twoToZero", 2, 1, 0, 1 },
        HarmonizeCase { "neutralStaysButCounts", 1, 1, 1, 1 }, HarmonizeCase { "disabledDoesNothing", 0, 0, 0, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovementSystemTest, LandingOnAClusterSnapsThePlayerOntoItsSurfaceAndSettles)
{
    const EntityHandle player = game.player({ 1.2f, 0.3f, 0 });
    const EntityHandle cluster = game.floor("floor", { 0, 0, 0 }, 4);
    game.start();
    // The contact is handed in directly, without a simulation step, so its effects can be read at
    // once. The player starts 0.3 above the surface, and the snap position must be at height 0.
    onPlayerContact(game.world(), game.context, PairEvent { cluster.value, player.value }, kContactBegins);

    const PlayerMovement& m = game.scene.get<PlayerMovement>(player);
    EXPECT_EQ(m.cluster, cluster);
    EXPECT_EQ(m.clusterBoxCount, 4);
    EXPECT_EQ(m.movementState[0], WAITING);
    EXPECT_NEAR(m.clusterUp.x, 0.0f, 1e-5f);
    EXPECT_NEAR(m.clusterUp.y, 1.0f, 1e-5f);
    EXPECT_NEAR(m.snapPosition.y, 0.0f, 1e-5f);
}

TEST_F(MovementSystemTest, AHiddenPlatformIsNeitherJoinedNorLandedOn)
{
    const EntityHandle player = game.player({ 1.2f, 0.3f, 0 });
    const EntityHandle cluster = game.floor("floor", { 0, 0, 0 }, 3);
    // Neutral race 1 opposes nobody, so the race cannot be the reason for refusing the contact.
    // That leaves the trigger flag, set below, which stands for a hidden platform.
    game.scene.set(cluster, "Race", "value", { 1 });
    game.scene.set(cluster, "Platform", "hideDelay", { 0 });
    game.scene.get<Collider>(cluster).trigger = 1;
    game.start();
    onPlayerContact(game.world(), game.context, PairEvent { player.value, cluster.value }, kContactBegins);
    const PlayerMovement& m = game.scene.get<PlayerMovement>(player);
    EXPECT_FALSE(isSomeEntity(m.cluster));
    EXPECT_EQ(m.movementState[0], FALLING);
}

TEST_F(MovementSystemTest, ThePlayerPassesThroughPlatformsOfTheOppositeRace)
{
    const EntityHandle player = game.player({ 1.2f, 0.3f, 0 }, 0);
    const EntityHandle cluster = game.floor("floor", { 0, 0, 0 }, 3);
    // Race 2 against the player's 0. Unlike the hidden platform above, the test sets no trigger
    // flag here.
    game.scene.set(cluster, "Race", "value", { 2 });
    game.scene.set(cluster, "Platform", "hideDelay", { 0 });
    game.start();
    onPlayerContact(game.world(), game.context, PairEvent { player.value, cluster.value }, kContactBegins);
    EXPECT_FALSE(isSomeEntity(game.scene.get<PlayerMovement>(player).cluster));
}

TEST_F(MovementSystemTest, WalkingAlongTheFloorMovesRightAndReportsTheStates)
{
    const EntityHandle player = game.player({ 1.2f, 0.0f, 0 });
    const EntityHandle cluster = game.floor("floor", { 0, 0, 0 }, 6);
    game.start();
    onPlayerContact(game.world(), game.context, PairEvent { cluster.value, player.value }, kContactBegins);
    game.key(PlayerWorld::kRightKey, true);
    // Ten ticks are enough to reach the walking limit. The reference taken below stays in use
    // after the key is released, so the later checks read the updated state.
    game.tick(10);
    const PlayerMovement& m = game.scene.get<PlayerMovement>(player);
    EXPECT_EQ(m.movementState[0], WALKING);
    // At the walking speed limit; the body got the speed of the tick before.
    EXPECT_NEAR(m.velocity.x, m.maxWalkSpeed, 1e-4f);
    EXPECT_NEAR(game.scene.get<RigidBody>(player).velocity.x, m.maxWalkSpeed, 1e-4f);
    EXPECT_EQ(m.facingState[0], 33);
    game.key(PlayerWorld::kRightKey, false);
    game.tick(2);
    EXPECT_EQ(m.movementState[0], WAITING);
    EXPECT_EQ(m.velocity.x, 0.0f);
}

TEST_F(MovementSystemTest, AJumpFromTheFloorLeavesTheClusterUpwards)
{
    const EntityHandle player = game.player({ 1.2f, 0.0f, 0 });
    const EntityHandle cluster = game.floor("floor", { 0, 0, 0 }, 4);
    game.start();
    onPlayerContact(game.world(), game.context, PairEvent { cluster.value, player.value }, kContactBegins);
    game.tick();
    game.key(PlayerWorld::kJumpKey, true);
    // The jump takes effect within this one tick: the state changes, the cluster is let go and the
    // body, which stood at height 0, is already more than half a unit up.
    game.tick();
    const PlayerMovement& m = game.scene.get<PlayerMovement>(player);
    EXPECT_EQ(m.movementState[0], JUMPING);
    EXPECT_FALSE(isSomeEntity(m.cluster));
    EXPECT_GT(m.velocity.y, 0.0f);
    EXPECT_GT(game.scene.get<Transform>(player).position.y, 0.5f); // lifted off the surface
}

TEST_F(MovementSystemTest, AClusterThatStopsBeingActiveDropsThePlayer)
{
    const EntityHandle player = game.player({ 1.2f, 0.0f, 0 });
    const EntityHandle cluster = game.floor("floor", { 0, 0, 0 }, 3);
    game.start();
    onPlayerContact(game.world(), game.context, PairEvent { cluster.value, player.value }, kContactBegins);
    // The player still holds the handle of this cluster. The next tick has to notice that it is no
    // longer active and switch to falling.
    game.world().deactivateEntity(cluster);
    game.tick();
    EXPECT_EQ(game.scene.get<PlayerMovement>(player).movementState[0], FALLING);
}

TEST_F(MovementSystemTest, AMovingCarrierGivesThePlayerItsVelocity)
{
    const EntityHandle player = game.player({ 1.2f, 0.0f, 0 });
    const EntityHandle cluster = game.floor("carrier", { 0, 0, 0 }, 4);
    game.start();
    onPlayerContact(game.world(), game.context, PairEvent { cluster.value, player.value }, kContactBegins);
    // A carrier's speed is found from how far it moved between ticks, so these first ticks record
    // it at rest and must report a speed of 0.
    game.tick(2);
    const PlayerMovement& m = game.scene.get<PlayerMovement>(player);
    EXPECT_EQ(m.carrierVelocity.x, 0.0f);
    EXPECT_EQ(m.recordedCarrier, cluster);

    // A shift of 0.03 in one tick of 0.01 s makes a speed of 3. It also fills the remaining carry
    // time, and the player ends near 1.2 + 0.03 = 1.23.
    game.scene.get<Transform>(cluster).position.x += 0.03f;
    game.tick();
    EXPECT_NEAR(m.carrierVelocity.x, 3.0f, 1e-3f);
    EXPECT_NEAR(m.carrierVelocity.y, 0.0f, 1e-4f);
    EXPECT_EQ(m.carryRemaining, m.carryTime);
    EXPECT_NEAR(game.scene.get<Transform>(player).position.x, 1.23f, 0.11f);
}

// Test runs trap on denormal operands. A falling player whose speeds are far
// below anything visible (left so by a fade, a push or a carrier) must keep
// falling, not stop the game.
// Three ticks of a falling player whose speeds were left in the denormal
// range, with the traps on; exits 0 when it fell.
void fallWithDenormalSpeeds()
{
    PlayerWorld game;
    const EntityHandle player = game.player({ 0, 10, 0 });
    game.start();
    PlayerMovement& m = game.scene.get<PlayerMovement>(player);
    // These are set after the start, which resets the player. 1e-20 is an ordinary float, but its
    // square, 1e-40, lies below the smallest normal one, about 1.2e-38; 3e-39 is below it already.
    m.velocity = { 1e-20f, 0.0f };
    m.pushVelocity = { 3e-39f, 0.0f };
    m.carrierVelocity = { 2e-21f, 0.0f };
    // A full carry time keeps the tiny carrier speed in use during the ticks.
    m.carryRemaining = m.carryTime;
    // The traps are on only around the ticks, so neither the setup nor the exit can set them off.
    quern::platform::enableFloatingPointTraps();
    game.tick(3);
    quern::platform::maskFloatingPointTraps();
    std::exit(m.velocity.y < 0.0f ? 0 : 1);
}

TEST(MovementSystemDeathTest, SpeedsInTheDenormalRangeNeverTrap)
{
    // In this style the child process runs the test binary anew instead of going on from a bare
    // fork. Its exit code, 0 when the player fell, is the result.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fallWithDenormalSpeeds(), ::testing::ExitedWithCode(0), "");
}

// A skipped cutscene runs the movement at 60 times speed; the clip timer
// still counts the world step.
TEST_F(MovementSystemTest, TheClipTimerCountsTheWorldStepWhateverTheTimeScale)
{
    const EntityHandle player = game.player({ 0, 10, 0 });
    game.start();
    game.tick(); // the start's events
    // A timer that followed the time scale would read 60 * 0.01 = 0.6 after the tick instead of
    // 0.01.
    game.movement().timeScale = 60.0f;
    PlayerState& state = game.scene.get<PlayerState>(player);
    state.currentClip = 7;
    state.currentKind = 3; // already falling: the tick only counts
    state.clipTime = 0.0f;
    game.tick();
    EXPECT_NEAR(state.clipTime, 0.01f, 1e-6f);
}

// Touching a second cluster while one of the two moves crushes the player
// only when the second lies within about 41 degrees of the body's up axis.
TEST(MovementSystemCrush, ASecondClusterAboveTheBodyKillsWhenOneOfTheTwoMoves)
{
    // The limit lies between the cosines 0.74 and 0.76, which are angles of about 42.3 and 40.5
    // degrees. Movement of either cluster is enough, but with neither moving even a cluster almost
    // overhead does not kill.
    const struct {
        const char* name;
        f32 cosine; // of the angle between the body's up axis and the second cluster
        bool groundMoves, secondMoves;
        bool killed;
    } cases[] = {
        { "just inside the cone", 0.76f, true, false, true },
        { "just outside the cone", 0.74f, true, false, false },
        { "the second cluster moves", 0.76f, false, true, true },
        { "straight overhead", 1.0f, true, false, true },
        { "below the body", -0.9f, true, false, false },
        { "neither moves", 0.99f, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerWorld game;
        const EntityHandle player = game.player({ 1.2f, 0.0f, 0 });
        const EntityHandle ground = game.floor("ground", { 0, 0, 0 }, 4);
        // Placed far away at first, so that it is nowhere near the player until it is moved into
        // position below.
        const EntityHandle second = game.floor("second", { 50, 50, 0 }, 2);
        // No tick runs in this test, so a cluster counts as moving because it has a
        // MovingPlatform, not because it has been displaced.
        if (c.groundMoves)
            game.scene.set(ground, "MovingPlatform", "autoplay", { 0 });
        if (c.secondMoves)
            game.scene.set(second, "MovingPlatform", "autoplay", { 0 });
        game.start();
        onPlayerContact(game.world(), game.context, PairEvent { ground.value, player.value }, kContactBegins);
        ASSERT_EQ(game.scene.get<PlayerMovement>(player).cluster, ground);

        const Transform& body = game.scene.get<Transform>(player);
        // Read after the landing, because the contact can snap and turn the body.
        const Vector3 at = worldPositionOf(game.world(), body);
        const Vector3 up = worldUpAxisOf(game.world(), body);
        // Up turned by a quarter in the plane: (0, 1) gives (1, 0). Cosine along up plus sine
        // along side is a unit vector, so the cluster ends 3 units away at the chosen angle. For
        // 0.76 the sine is about 0.65, and the offset (1.95, 2.28).
        const Vector3 side { up.y, -up.x, 0.0f };
        const f32 sine = std::sqrt(1.0f - c.cosine * c.cosine);
        game.scene.get<Transform>(second).position = at + (up * c.cosine + side * sine) * 3.0f;
        // A death shows as one more coroutine in the fixed tick list. Counting the difference
        // leaves out those that were there before the contact.
        const u64 before = game.context.coroutine->fixedTickList().count();
        onPlayerContact(game.world(), game.context, PairEvent { second.value, player.value }, kContactBegins);
        EXPECT_EQ(game.context.coroutine->fixedTickList().count() - before, c.killed ? 1u : 0u);
    }
}

// The first four names say where gravity pulls and the vector is its opposite, so "left" has up
// (1, 0). The vectors must have unit length, because they are compared with a unit axis.
struct UpCase {
    const char* name;
    Vec2f up;
};

class BodyTurnTest : public ::testing::TestWithParam<UpCase> {};

TEST_P(BodyTurnTest, TheBodysYAxisEndsOnTheUpDirectionUnderATurnedParent)
{
    const Vec2f up = GetParam().up;
    PlayerWorld game;
    const EntityHandle parent = game.scene.add("parent", { "Transform" });
    // With the parent turned by 0.7 radians, the local rotation has to make up for it. For up (0,
    // 1) the body needs -0.7 locally; writing the world angle straight into the local rotation
    // would fail here.
    game.scene.get<Transform>(parent).rotation = quern::math::Quaternion::fromAxisAngle(0.7f, { 0, 0, 1 });
    const EntityHandle player = game.player({ 0, 0, 0 });
    game.scene.setParent(player, parent);
    game.start();
    turnBodyUpTo(game.world(), game.view(player), up);
    const Vector3 axis = worldUpAxisOf(game.world(), game.scene.get<Transform>(player));
    EXPECT_NEAR(axis.x, up.x, 1e-5f);
    EXPECT_NEAR(axis.y, up.y, 1e-5f);
    EXPECT_NEAR(axis.z, 0.0f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Gravity, BodyTurnTest,
    ::testing::Values(UpCase { "down", { 0, 1 } }, UpCase { "left", { 1, 0 } }, UpCase { "up", { 0, -1 } },
        UpCase { "right", { -1, 0 } }, UpCase { "slope", { -0.6f, 0.8f } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovementSystemTest, TheScriptedTargetDropsThePlayerAtRest)
{
    const EntityHandle player = game.player({ 1.2f, 0.0f, 0 });
    const EntityHandle cluster = game.floor("floor", { 0, 0, 0 }, 3);
    game.start();
    // Joins the floor first, so the checks below show that the cluster is really let go. They
    // follow the call without a tick, so the whole change must happen inside it.
    onPlayerContact(game.world(), game.context, PairEvent { cluster.value, player.value }, kContactBegins);
    game.movement().setScriptedTarget({ 7, 8, 0 });
    const PlayerMovement& m = game.scene.get<PlayerMovement>(player);
    EXPECT_EQ(game.scene.get<Transform>(player).position.x, 7.0f);
    EXPECT_FALSE(isSomeEntity(m.cluster));
    EXPECT_EQ(m.movementState[0], FALLING);
    EXPECT_EQ(m.gravityScale, m.baseGravity);
}

TEST_F(MovementSystemTest, AFullQueueGrowsInsteadOfLosingAnEvent)
{
    // Each player posts one race event at the start, and no tick drains the queue in between, so
    // all 60 have to be held at once.
    for (int i = 0; i < 60; ++i)
        game.player({ static_cast<f32>(i), 10, 0 });
    game.start();
    EXPECT_EQ(game.queued().size(), 60u);
}

} // namespace
} // namespace harmonize::testing
