/*
 * Checks what happens to the platform under a player: it can hide, drop the player, crumble after
 * a warning, detonate, or start moving. The tests call the reaction by hand, as the game does
 * several times a tick, and tick the world to advance the coroutines it starts. Results are read
 * from the platform's record and collider, the player's movement state, the coroutine list and the
 * profile's counters. Components are added before the world is started, and the player is put on
 * the platform after that.
 */
#include "PlayerAnimationWorld.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/extensions/PlatformReactionExt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::World;
using testing::PlayerAnimationWorld;

// Lies outside the ids of the player's own clips, which run from 0x101 to 0x902, so a request for
// it cannot be mistaken for a body animation.
constexpr u64 kBoom = 0x7001;

class PlatformReactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The profile is static and outlives each fixture, so counts left by an earlier test would
        // otherwise show up in this one.
        PlayerProfile::clear();
        scene.clip(kBoom, "duration 1\ntrack nobody m_LocalPosition.x\nkey 0 0\n");
        scene.addPlayer(0);
        platform = scene.scene.add("platform", { "Transform", "Collider", "Race", "Platform", "SnapboxCluster" });
        mesh = scene.scene.add("platform-mesh", { "Transform", "Renderer" }, platform);
        animated = scene.addAnimated("animated", { kBoom }, false, platform);
        shards = scene.scene.add("shards", { "Transform" }, {}, true);
        smoke = scene.scene.add("smoke", { "Transform" }, {}, true);
        Platform& p = record();
        p.breakPrefab = shards;
        p.effectPrefab = smoke;
        p.animated = animated;
        p.standProof = 0;
        p.hiddenByStanding = 0;
        p.pending = 0;
        // The player is added with race 0 too, so by default the platform is of the player's own
        // race and standing on it neither hides it nor drops the player. Tests that need an
        // opposing platform set race 2.
        setPlatformRace(0);
        collider().trigger = 0;
    }

    // Call this after the components are in place. The player is added in the falling state, so it
    // is set to waiting here, and its cluster is pointed at the platform because a crumble drops
    // only a player recorded as standing there.
    void start()
    {
        scene.startPlayer();
        resetMachine(scene.movement().movementState, WAITING, WAITING);
        scene.movement().cluster = platform;
    }

    Platform& record() { return scene.scene.get<Platform>(platform); }
    Collider& collider() { return scene.scene.get<Collider>(platform); }
    void setPlatformRace(i32 race) { scene.scene.get<Race>(platform).value = race; }
    i32 movementState() { return scene.movement().movementState[kMachineState]; }
    bool colliderEnabled() { return scene.world().getEnabledMask(platform.index()).test(Collider::kType); }
    u64 coroutineCount() { return scene.coroutines->fixedTickList().count(); }
    // Hide/show sequences of the platform: the coroutines that work on its record.
    u64 hideShowCount()
    {
        const quern::containers::Array& list = scene.coroutines->fixedTickList();
        u64 count = 0;
        for (u64 i = 0; i < list.count(); ++i)
            count += list.at<Coroutine>(i).userData == &record() ? 1 : 0;
        return count;
    }
    void react(EntityHandle cluster)
    {
        reactToPlatformUnderPlayer(scene.world(), scene.context, scene.view(), cluster);
    }
    void react() { react(platform); }

    // Gives the platform a detonator at rest. Its clip is the one held by the animated child,
    // since the detonation plays it there and not on the platform itself.
    Detonator& addDetonator(f32 delay, EntityHandle target)
    {
        scene.scene.set(platform, "Detonator", "delay", { delay });
        Detonator& d = scene.scene.get<Detonator>(platform);
        d.clip = kBoom;
        d.target = target;
        d.running = 0;
        return d;
    }

    // Live entities named `name`.
    i32 countNamed(const char* name)
    {
        World& w = scene.world();
        i32 count = 0;
        for (u64 i = 0; i < w.getSlotCount(); ++i) {
            // A handle needs the slot's current generation as well as its index; slots whose
            // entity is gone are then dropped by the validity test.
            const EntityHandle e = EntityHandle::make(static_cast<u16>(i), w.getGeneration(i));
            if (w.isValid(e) && std::strcmp(w.getEntityName(e), name) == 0)
                ++count;
        }
        return count;
    }

    PlayerAnimationWorld scene { 48 };
    EntityHandle platform, mesh, animated, shards, smoke;
};

// Hiding and falling are separate decisions. Unequal races hide the platform unless it is
// stand-proof, already hidden by standing or a trigger; only opposite races, 0 against 2, drop the
// player. So platform 1 under player 0 hides but still carries, while a stand-proof platform 2
// stays visible and lets player 0 fall.
TEST_F(PlatformReactionTest, StandingHidesAndDropsByRace)
{
    struct Case {
        const char* name;
        i32 platformRace, playerRace;
        u8 standProof, hiddenByStanding, trigger;
        bool hides; // the hide/show sequence is started
        u8 hiddenAfter;
        bool falls;
    };
    const Case cases[] = {
        { "opposite race", 2, 0, 0, 0, 0, true, 1, true },
        { "opposite race, other way", 0, 2, 0, 0, 0, true, 1, true },
        { "own race", 0, 0, 0, 0, 0, false, 0, false },
        { "neutral platform", 1, 0, 0, 0, 0, true, 1, false },
        { "neutral player", 2, 1, 0, 0, 0, true, 1, false },
        { "stand-proof", 2, 0, 1, 0, 0, false, 0, true },
        { "already hidden by standing", 2, 0, 0, 1, 0, false, 1, true },
        { "hidden by the sensor (trigger)", 2, 0, 0, 0, 1, false, 0, true },
    };
    start();
    for (const Case& c : cases) {
        // All cases share one platform. Clearing the list discards a hide sequence before it can
        // finish, so the running flag has to be reset by hand, or the next case would begin with a
        // hide that seems to be in progress.
        scene.coroutines->fixedTickList().clear();
        record().running = 0;
        setPlatformRace(c.platformRace);
        scene.scene.get<Race>(scene.player).value = c.playerRace;
        record().standProof = c.standProof;
        record().hiddenByStanding = c.hiddenByStanding;
        collider().trigger = c.trigger;
        // An earlier case may have left the player falling, which would make a later case that
        // expects no fall fail.
        resetMachine(scene.movement().movementState, WALKING, WAITING);
        react();
        EXPECT_EQ(hideShowCount(), c.hides ? 1u : 0u) << c.name;
        EXPECT_EQ(record().hiddenByStanding, c.hiddenAfter) << c.name;
        EXPECT_EQ(movementState(), c.falls ? FALLING : WALKING) << c.name;
        // The total equals the hide count, so the reaction started no other coroutine beside it.
        EXPECT_EQ(coroutineCount(), c.hides ? 1u : 0u) << c.name;
    }
}

// Unlike a detonator, a crumble has no guard against a second start: two reactions give two
// coroutines, and both must end without harm. Until the delay is over the collider stays solid and
// the player keeps standing.
TEST_F(PlatformReactionTest, CrumbleStartsOnEveryRunAndGivesWayAfterTheDelay)
{
    scene.scene.set(platform, "PlatformWarning", "delay", { 0.05 });
    start();
    react();
    scene.tick();
    react();
    scene.tick();
    EXPECT_EQ(coroutineCount(), 2u);
    EXPECT_TRUE(colliderEnabled());
    EXPECT_EQ(collider().trigger, 0);
    EXPECT_EQ(movementState(), WAITING);
    scene.tick(10);
    EXPECT_EQ(coroutineCount(), 0u);
    EXPECT_FALSE(colliderEnabled());
    EXPECT_EQ(collider().trigger, 1);
    EXPECT_EQ(movementState(), FALLING);
    EXPECT_EQ(record().running, 0); // own race: nothing hides it
}

TEST_F(PlatformReactionTest, CrumbleUnderAPlayerStandingElsewhereOnlyOpensThePlatform)
{
    scene.scene.set(platform, "PlatformWarning", "delay", { 0.0 });
    start();
    react();
    // The player leaves after the crumble has begun. That it keeps waiting shows that the cluster
    // is compared when the platform gives way and not when the warning starts.
    scene.movement().cluster = EntityHandle {};
    scene.tick(3);
    EXPECT_FALSE(colliderEnabled());
    EXPECT_EQ(collider().trigger, 1);
    EXPECT_EQ(movementState(), WAITING);
}

// The platform may be destroyed during the warning and its slot reused: the
// crumble must leave the newcomer alone.
TEST_F(PlatformReactionTest, CrumbleOfAVanishedPlatformTouchesNothing)
{
    scene.scene.set(platform, "PlatformWarning", "delay", { 0.05 });
    start();
    react();
    scene.tick();
    World& w = scene.world();
    w.destroyEntities(&platform, 1);
    const EntityHandle newcomer = scene.scene.add("newcomer", { "Transform", "Collider" });
    // The test means something only if the slot is really reused: the newcomer then has the old
    // index under a new generation, and code that kept just the index would open its collider.
    ASSERT_EQ(newcomer.index(), platform.index());
    scene.scene.get<Collider>(newcomer).trigger = 0;
    // The player stands on the newcomer, so a comparison by index alone would make it fall as
    // well.
    scene.movement().cluster = newcomer;
    scene.tick(10);
    EXPECT_EQ(coroutineCount(), 0u);
    EXPECT_TRUE(w.getEnabledMask(newcomer.index()).test(Collider::kType));
    EXPECT_EQ(scene.scene.get<Collider>(newcomer).trigger, 0);
    EXPECT_EQ(movementState(), WAITING);
}

// Repeated reactions over ten ticks must not even arm the detonator: the running flag, the target,
// the platform's record and the bomb counter all stay as they were.
TEST_F(PlatformReactionTest, DetonatorOfThePlayersRaceDoesNothing)
{
    const EntityHandle target = scene.scene.add("target", { "Transform" });
    Detonator& d = addDetonator(0.02f, target);
    start();
    for (i32 t = 0; t < 10; ++t) {
        react();
        scene.tick();
    }
    EXPECT_EQ(d.running, 0);
    EXPECT_TRUE(scene.world().isValid(target));
    EXPECT_EQ(record().running, 0);
    EXPECT_EQ(record().hiddenByStanding, 0);
    EXPECT_EQ(movementState(), WAITING);
    EXPECT_EQ(*PlayerProfile::statCounter(kStatBombs), 0u);
}

TEST_F(PlatformReactionTest, DetonatorOfTheOppositeRaceBlowsOnceAndDestroysItsTarget)
{
    const EntityHandle target = scene.scene.add("target", { "Transform" });
    Detonator& d = addDetonator(0.05f, target);
    setPlatformRace(2);
    start();
    // The rule runs several times a tick; only one detonation may start.
    react();
    react();
    // The running flag is raised by the reaction itself, before any tick, which is how the second
    // call in the same tick is turned away.
    EXPECT_EQ(coroutineCount(), 1u);
    EXPECT_EQ(d.running, 1);
    scene.tick();
    // The clip is asked for at once, without a fade.
    ASSERT_EQ(scene.animation->tasks().count(), 1u);
    EXPECT_EQ(scene.animation->tasks().at<AnimationTask>(0).entity, animated.value);
    EXPECT_EQ(scene.animation->tasks().at<AnimationTask>(0).clip, kBoom);
    EXPECT_EQ(scene.animation->tasks().at<AnimationTask>(0).duration, 0.0f);
    // Nothing else happens for a detonator platform: no hiding, no fall.
    EXPECT_EQ(hideShowCount(), 0u);
    EXPECT_EQ(movementState(), WAITING);
    // The reaction goes on during the fuse, as it would with the player still standing there, and
    // must add no second detonation.
    for (i32 t = 0; t < 3; ++t) {
        react();
        scene.tick();
    }
    EXPECT_EQ(coroutineCount(), 1u);
    EXPECT_TRUE(scene.animation->isPlaying(animated, kBoom));
    EXPECT_TRUE(scene.world().getEnabledMask(mesh.index()).test(Renderer::kType));

    // The flag drops in the tick that breaks the platform. The target outlives that tick and goes
    // in the next one, so the checks below come in two stages with a single tick between them.
    while (d.running != 0)
        scene.tick();
    // Broken: no rendering in its subtree, both prefabs placed, hidden by the
    // stand-hide of the race opposite to the platform's (whose hiding places
    // the effect prefab once more).
    EXPECT_FALSE(scene.world().getEnabledMask(mesh.index()).test(Renderer::kType));
    // Each count includes the prefab: shards are 1 plus 1 from the break, smoke is 1 plus 1 from
    // the break plus 1 from the hide.
    EXPECT_EQ(countNamed("shards"), 2);
    EXPECT_EQ(countNamed("smoke"), 3);
    EXPECT_EQ(hideShowCount(), 1u);
    EXPECT_EQ(record().running, 1);
    EXPECT_EQ(collider().trigger, 1);
    EXPECT_EQ(record().hiddenByStanding, 1);
    EXPECT_EQ(record().pending, 1);
    EXPECT_TRUE(scene.world().isValid(target));
    scene.tick();
    EXPECT_FALSE(scene.world().isValid(target));
    EXPECT_EQ(*PlayerProfile::statCounter(kStatBombs), 1u);
    EXPECT_EQ(*PlayerProfile::statCounter(kStatKills), 0u);
    // The broken platform stays hidden while it is asked to hide.
    EXPECT_EQ(coroutineCount(), 1u);
    // The single coroutine left is the hide sequence, so the detonation has ended.
    EXPECT_EQ(hideShowCount(), 1u);
    scene.tick(10);
    EXPECT_EQ(*PlayerProfile::statCounter(kStatBombs), 1u);
}

// Each detonation raises exactly one counter. An enabled flying enemy counts as a kill and takes
// its child with it; anything else, even no target, counts as a bomb, and a plain target's child
// survives its parent.
TEST_F(PlatformReactionTest, DetonatorTargetsCountKillsOrBombs)
{
    struct Case {
        const char* name;
        bool hasTarget, flyingEnemy, enemyEnabled;
        u32 kills, bombs;
        bool childDestroyed;
    };
    const Case cases[] = {
        { "plain target", true, false, false, 0, 1, false },
        { "flying enemy", true, true, true, 1, 0, true },
        { "switched-off flying enemy", true, true, false, 0, 1, false },
        { "no target", false, false, false, 0, 1, false },
    };
    for (const Case& c : cases) {
        // Every case gets its own world and a cleared profile, because a detonation destroys
        // entities and its counts would add up across cases.
        PlayerAnimationWorld local { 48 };
        PlayerProfile::clear();
        local.addPlayer(0);
        const EntityHandle p
            = local.scene.add("platform", { "Transform", "Collider", "Race", "Platform", "SnapboxCluster" });
        local.scene.get<Race>(p).value = 2;
        EntityHandle target, child;
        if (c.hasTarget) {
            // A braced list cannot be an operand of the conditional operator, so both branches
            // name their type.
            target = local.scene.add("target",
                c.flyingEnemy ? std::initializer_list<const char*> { "Transform", "FlyingEnemy" }
                              : std::initializer_list<const char*> { "Transform" });
            child = local.scene.add("target-child", { "Transform" }, target);
        }
        local.scene.set(p, "Detonator", "delay", { 0.0 });
        local.scene.get<Detonator>(p).target = target;
        local.scene.get<Detonator>(p).clip = 0;
        local.startPlayer();
        // The component stays on the entity and is only disabled, so this case shows that being
        // enabled decides between kill and bomb, not merely having the component.
        if (c.flyingEnemy && !c.enemyEnabled)
            local.world().setComponentEnabled(target, FlyingEnemy::kType, false);
        reactToPlatformUnderPlayer(local.world(), local.context, local.view(), p);
        local.tick(4);
        EXPECT_EQ(*PlayerProfile::statCounter(kStatKills), c.kills) << c.name;
        EXPECT_EQ(*PlayerProfile::statCounter(kStatBombs), c.bombs) << c.name;
        if (c.hasTarget) {
            EXPECT_FALSE(local.world().isValid(target)) << c.name;
            EXPECT_EQ(local.world().isValid(child), !c.childDestroyed) << c.name;
        }
    }
}

// The platform goes while the fuse is burning. The coroutine must end without breaking anything:
// the target lives, the one shards entity is the prefab, and no bomb is counted.
TEST_F(PlatformReactionTest, DetonatorOfAVanishedPlatformStops)
{
    const EntityHandle target = scene.scene.add("target", { "Transform" });
    addDetonator(0.05f, target);
    setPlatformRace(2);
    start();
    react();
    scene.tick();
    scene.world().destroyEntities(&platform, 1);
    scene.tick(10);
    EXPECT_EQ(coroutineCount(), 0u);
    EXPECT_TRUE(scene.world().isValid(target));
    EXPECT_EQ(countNamed("shards"), 1);
    EXPECT_EQ(*PlayerProfile::statCounter(kStatBombs), 0u);
}

TEST_F(PlatformReactionTest, StandingOnAWaitingMovingPlatformStartsItsClipOnce)
{
    scene.scene.set(platform, "MovingPlatform", "autoplay", { 0 });
    // Values are passed as doubles, which hold an id as small as 0x7001, or 28673, exactly.
    scene.scene.set(platform, "Animation", "defaultClip", { static_cast<f64>(kBoom) });
    // Not a platform cluster, but moving: only the start rule applies.
    const EntityHandle bare = scene.scene.add("bare", { "MovingPlatform" });
    start();
    react();
    react(); // the rule runs several times a tick
    react(bare);
    // A bad index and an empty handle must both be ignored; the single task expected below also
    // covers these calls.
    react(EntityHandle::make(40000, 1)); // past the world's slots
    react(EntityHandle {});
    const auto& tasks = scene.animation->tasks();
    ASSERT_EQ(tasks.count(), 1u);
    EXPECT_EQ(tasks.at<AnimationTask>(0).entity, platform.value);
    EXPECT_EQ(tasks.at<AnimationTask>(0).clip, kBoom);
    EXPECT_EQ(scene.scene.get<MovingPlatform>(platform).started, 1);
    // Without an Animation there is nothing to play, but the platform counts as started.
    EXPECT_EQ(scene.scene.get<MovingPlatform>(bare).started, 1);
    // The platform is of the player's race, so starting its clip is the whole reaction.
    EXPECT_EQ(hideShowCount(), 0u);
}

} // namespace
} // namespace harmonize
