/*
 * Checks how platforms hide and show by building a small world per case, ticking it and reading
 * back components, queued sounds, spawned effects and animation requests. The platform system's
 * tick decides from player range, races and a flag whether a platform should hide, and starts or
 * releases a sequence that the coroutine system steps. Coroutines are registered first, so a
 * decision made in one tick is acted on in the next, which is why many tests tick twice before
 * looking. A direct call to startHideShow skips that wait. The platform's record carries the
 * shared state: running, pending, release and occupancy. World start, snapshot restore and race
 * looks are checked as well.
 */
#include "AnimationWorld.h"
#include "QueuedSounds.h"

#include "harmonize/extensions/RaceLook.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/PlatformSystem.h"
#include "harmonize/systems/SoundSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::World;
using quern::math::Vector3;
using testing::AnimationWorld;

constexpr u64 kHideClip = 0x51;
constexpr u64 kShowClip = 0x52;
constexpr u64 kWarningClip = 0x53;
constexpr u64 kHideSound = 0xa1;
constexpr u64 kShowSound = 0xa2;

// A level world with the coroutine system, the platform system after it and a
// sound system whose requests stay queued.
struct PlatformWorld : AnimationWorld {
    // The order of the addSystem calls matters twice: it puts the coroutine pass before the
    // platform tick, and it lets two systems be found by counting from the end. A system added
    // after sound would make both lookups disable the wrong one.
    PlatformWorld()
        : AnimationWorld(32)
    {
        clip(kHideClip, "name hide\nduration 1\ntrack nobody m_LocalPosition.x\nkey 0 0\n");
        clip(kShowClip, "name show\nduration 1\ntrack nobody m_LocalPosition.x\nkey 0 0\n");
        clip(kWarningClip, "duration 1\ntrack nobody m_LocalPosition.x\nkey 0 0\n");
        context.coroutine = coroutines;
        context.platform = platforms;
        context.sound = sound;
        scene.addSystem(coroutines);
        scene.addSystem(platforms);
        scene.addSystem(sound);
        // The last system registered is sound. While it is disabled its requests are not consumed,
        // so sounds() still finds those from earlier ticks.
        world().getSystemInfo(world().getSystemCount() - 1).state = quern::entity::SystemInfo::kDisabled;
        // The source of the effects: each record points to it as effectPrefab, and sparks() leaves
        // this handle out so that only the spawned copies count.
        spark = scene.add("spark", { "Transform" }, {}, true);
    }

    // A second call adds another player and moves the player member on to it, while the first one
    // stays in the world.
    EntityHandle addPlayer(i32 race, Vector3 position)
    {
        player = scene.add("player", { "Transform", "Collider", "RigidBody", "PlayerState", "PlayerMovement", "Race" });
        scene.get<Race>(player).value = race;
        transform(player).position = position;
        return player;
    }

    // Builds a platform in the solid state, trigger 0 on layer 14. The position is local, so a
    // parent's position adds to it. The record gets no hide or show clip, only the handle of a
    // child model that carries them.
    EntityHandle addPlatform(i32 race, Vector3 position, f32 range, u8 hideWhenAway, EntityHandle parent = {})
    {
        const EntityHandle p = scene.add("platform",
            { "Transform", "Collider", "PlatformSensor", "Race", "Platform", "SnapboxCluster", "CollisionLayer" },
            parent);
        transform(p).position = position;
        scene.get<Race>(p).value = race;
        scene.get<PlatformSensor>(p).range = range;
        scene.get<PlatformSensor>(p).hideWhenAway = hideWhenAway;
        scene.get<Collider>(p).trigger = 0;
        scene.get<CollisionLayer>(p).layer = 14;
        const EntityHandle animated = addAnimated("platform-model", { kHideClip, kShowClip, kWarningClip }, false, p);
        Platform& record = scene.get<Platform>(p);
        // Starting from a default record clears the flags and the occupancy, so a test sets only
        // what it wants to differ.
        record = Platform {};
        record.effectPrefab = spark;
        record.hideSound = kHideSound;
        record.showSound = kShowSound;
        // One second is about a hundred ticks here, so tests that wait for the time to run out
        // shorten it.
        record.hiddenTime = 1.0f;
        record.animated = animated;
        return p;
    }

    // Works on a platform that already exists. The clip is one that addPlatform lists for the
    // model in any case, with or without a warning.
    void addWarning(EntityHandle p, f32 delay)
    {
        scene.set(p, "PlatformWarning", "delay", { delay });
        scene.get<PlatformWarning>(p).clip = kWarningClip;
    }

    // Nothing but the sequences touch the platforms from here on.
    void stopPlatformTicks()
    {
        // Second from the end is the platform system, as sound was added after it. Coroutines keep
        // running, so sequences already started go on without anything updating release or
        // pending.
        world().getSystemInfo(world().getSystemCount() - 2).state = quern::entity::SystemInfo::kDisabled;
    }
    Platform& record(EntityHandle p) { return scene.get<Platform>(p); }
    // Both the trigger and the layer must have changed. A platform with only one of them changed
    // is neither hidden nor solid, so a false result here does not prove that it is solid.
    bool hidden(EntityHandle p)
    {
        return scene.get<Collider>(p).trigger == 1 && scene.get<CollisionLayer>(p).layer == 2;
    }
    bool solid(EntityHandle p)
    {
        return scene.get<Collider>(p).trigger == 0 && scene.get<CollisionLayer>(p).layer == 14;
    }
    // Ticks until the platform's hidden state is `wanted` (at most 100).
    i32 ticksUntilHidden(EntityHandle p, bool wanted)
    {
        i32 ticks = 0;
        // The state is checked before the first tick, so a platform already in it gives 0. The
        // limit turns a platform that never changes into a result of 100, which fails the caller's
        // check instead of looping forever.
        while (hidden(p) != wanted && ticks < 100) {
            tick();
            ++ticks;
        }
        return ticks;
    }
    // A sequence belongs to a platform when its userData is the address of that platform's record.
    // The result is 0 once the sequence has left the list.
    u64 sequences(EntityHandle p)
    {
        const quern::containers::Array& list = coroutines->fixedTickList();
        u64 count = 0;
        for (u64 i = 0; i < list.count(); ++i)
            count += list.at<Coroutine>(i).userData == &record(p) ? 1 : 0;
        return count;
    }
    std::vector<u64> sounds() { return testing::queuedSoundIds(*sound); }
    i32 sparks()
    {
        i32 count = 0;
        for (u64 i = 0; i < world().getSlotCount(); ++i) {
            // A slot may be empty or reused, so the handle takes the slot's current generation and
            // is tested for validity before its name is read.
            const EntityHandle e = EntityHandle::make(static_cast<u16>(i), world().getGeneration(i));
            if (e != spark && world().isValid(e) && std::strcmp(world().getEntityName(e), "spark") == 0)
                ++count;
        }
        return count;
    }
    // The clip the animation system was last asked to play on the entity.
    const AnimationTask* request(EntityHandle entity)
    {
        // Later tasks overwrite earlier matches, so the last one in the list wins, and null means
        // that nothing was requested. The pointer reaches into the list itself, so read it before
        // ticking again.
        const AnimationTask* found = nullptr;
        for (u64 i = 0; i < animation->tasks().count(); ++i)
            if (animation->tasks().at<AnimationTask>(i).entity == entity.value)
                found = &animation->tasks().at<AnimationTask>(i);
        return found;
    }

    // These are initialised before the constructor body runs, which is what lets it register them
    // and put them in the context.
    CoroutineSystem* coroutines = new CoroutineSystem(context);
    PlatformSystem* platforms = new PlatformSystem(context);
    SoundSystem* sound = new SoundSystem(nullptr, nullptr, nullptr, nullptr);
    EntityHandle player, spark;
};

TEST(PlatformSystem, RangeRaceAndFlagDecideWhetherAPlatformHides)
{
    struct Case {
        const char* name;
        bool withPlayer;
        i32 playerRace, platformRace;
        Vector3 platformAt; // the player stands at the origin
        u8 hideWhenAway;
        bool triggered;
    };
    // Races 0 and 2 oppose each other and 1 opposes neither. In range only the races decide; away,
    // or with no player, only the flag does. The range is 5 and the comparison is strict: {3, 4,
    // 0} lies at exactly 5 and counts as away. {3, 0, 4.5} lies at about 5.41, though without its
    // depth it would be at 3 and trigger.
    const Case cases[] = {
        { "in range, opposite races", true, 0, 2, { 3, 0, 0 }, 0, true },
        { "in range, opposite races the other way", true, 2, 0, { 0, 3, 0 }, 0, true },
        { "in range, same race", true, 0, 0, { 3, 0, 0 }, 0, false },
        { "in range, same race, flag: the races decide", true, 2, 2, { 3, 0, 0 }, 1, false },
        { "exactly at the range counts as away", true, 0, 2, { 3, 4, 0 }, 0, false },
        { "exactly at the range, flag", true, 0, 2, { 3, 4, 0 }, 1, true },
        { "depth counts in the distance", true, 0, 2, { 3, 0, 4.5f }, 0, false },
        { "out of range, flag", true, 0, 0, { 9, 0, 0 }, 1, true },
        { "neutral platform in range", true, 0, 1, { 1, 0, 0 }, 0, false },
        { "neutral player in range", true, 1, 2, { 1, 0, 0 }, 0, false },
        { "neutral player away, flag", true, 1, 2, { 9, 0, 0 }, 1, true },
        { "no player, flag", false, 0, 2, { 1, 0, 0 }, 1, true },
        { "no player, no flag", false, 0, 2, { 1, 0, 0 }, 0, false },
    };
    for (const Case& c : cases) {
        PlatformWorld w;
        if (c.withPlayer)
            w.addPlayer(c.playerRace, { 0, 0, 0 });
        const EntityHandle p = w.addPlatform(c.platformRace, c.platformAt, 5.0f, c.hideWhenAway);
        // Both flags start opposite to what an untriggered tick leaves, so the checks below show
        // that the tick wrote them. A first request starts the sequence and leaves pending at 0;
        // only a repeated one raises it.
        w.record(p).release = 0;
        w.record(p).pending = 1;
        w.start();
        w.tick();
        EXPECT_EQ(w.sequences(p), c.triggered ? 1u : 0u) << c.name;
        EXPECT_EQ(w.record(p).pending, 0) << c.name;
        EXPECT_EQ(w.record(p).release, c.triggered ? 0 : 1) << c.name;
        // The sequence's first step comes with the next coroutine pass.
        w.tick();
        EXPECT_EQ(w.hidden(p), c.triggered) << c.name;
    }
}

TEST(PlatformSystem, APlatformBelowAParentIsPlacedByItsWorldPosition)
{
    PlatformWorld w;
    w.addPlayer(0, { 20, 0, 0 });
    const EntityHandle base = w.scene.add("base", { "Transform" });
    w.transform(base).position = { 18, 0, 0 };
    // The near platform ends up at 18, 2 from the player at 20, and the far one is 16 away.
    // Measured by local positions the results would swap: 0 is 20 away and 18 is only 2 away.
    const EntityHandle near = w.addPlatform(2, { 0, 0, 0 }, 5.0f, 0, base);
    const EntityHandle far = w.addPlatform(2, { 18, 0, 0 }, 5.0f, 0, base); // at 36 in the world
    w.start();
    w.tick(2);
    EXPECT_TRUE(w.hidden(near));
    EXPECT_FALSE(w.hidden(far));
}

TEST(PlatformSystem, TheLastPlayerInSlotOrderIsTheOneThatCounts)
{
    PlatformWorld w;
    w.addPlayer(0, { 0, 0, 0 });
    // The first player stands 1 from the platform and would trigger it. This one is 99 away and
    // takes its place, so the platform is released instead.
    const EntityHandle last = w.addPlayer(0, { 100, 0, 0 });
    const EntityHandle p = w.addPlatform(2, { 1, 0, 0 }, 5.0f, 0);
    w.start();
    EXPECT_EQ(w.platforms->player(), last);
    w.tick(2);
    EXPECT_FALSE(w.hidden(p));
    EXPECT_EQ(w.record(p).release, 1);
}

TEST(PlatformSystem, HideAndShowWithTheirClipsSoundsAndEffects)
{
    PlatformWorld w;
    w.addPlayer(0, { 0, 0, 0 });
    const EntityHandle p = w.addPlatform(2, { 2, 1, 0 }, 5.0f, 0);
    w.record(p).hiddenTime = 0.05f;
    w.start();
    // The first tick starts the sequence, and the second runs its first step, which hides the
    // platform.
    w.tick(2);
    ASSERT_TRUE(w.hidden(p));
    EXPECT_EQ(w.record(p).running, 1);
    EXPECT_EQ(w.sounds(), (std::vector<u64> { kHideSound }));
    EXPECT_EQ(w.sound->request(0).positional, 1);
    // The sound is placed at the platform's position, not the player's at the origin.
    EXPECT_EQ(w.sound->request(0).position.x, 2.0f);
    EXPECT_EQ(w.sound->request(0).position.y, 1.0f);
    EXPECT_EQ(w.sparks(), 1);
    const AnimationTask* hide = w.request(w.record(p).animated);
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(hide->clip, kHideClip);
    EXPECT_EQ(hide->duration, 0.1f);

    // Still in range: asked to hide again every tick, it stays hidden long
    // after its hidden time.
    w.tick(20);
    EXPECT_TRUE(w.hidden(p));
    EXPECT_EQ(w.record(p).pending, 1);
    EXPECT_EQ(w.sequences(p), 1u);

    // Out of range at 48 the next platform tick drops the request and sets release, and the
    // coroutine pass after it shows the platform and ends the sequence.
    w.transform(w.player).position = { 50, 0, 0 };
    w.tick(2);
    EXPECT_TRUE(w.solid(p));
    EXPECT_EQ(w.record(p).running, 0);
    EXPECT_EQ(w.sounds(), (std::vector<u64> { kHideSound, kShowSound }));
    EXPECT_EQ(w.sparks(), 2);
    const AnimationTask* show = w.request(w.record(p).animated);
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->clip, kShowClip);
    EXPECT_EQ(show->duration, 0.1f);
    EXPECT_EQ(w.sequences(p), 0u);
}

TEST(PlatformSystem, HiddenTimeRunsOutWhenNothingHoldsThePlatform)
{
    PlatformWorld w;
    const EntityHandle p = w.addPlatform(2, { 0, 0, 0 }, 5.0f, 1); // hides while no player exists
    w.record(p).hiddenTime = 0.05f;
    w.start();
    w.tick(2);
    ASSERT_TRUE(w.hidden(p));
    // The flag asks again every tick; without it the platform would show.
    w.scene.get<PlatformSensor>(p).hideWhenAway = 0;
    const i32 ticks = w.ticksUntilHidden(p, false);
    // Release ends the hidden time at once, on the first tick after it is set.
    EXPECT_EQ(ticks, 2);
}

TEST(PlatformSystem, HiddenTimeEndsTheHidingWithoutRelease)
{
    PlatformWorld w;
    const EntityHandle p = w.addPlatform(2, { 0, 0, 0 }, 5.0f, 0);
    w.record(p).hiddenTime = 0.05f;
    w.start();
    // Started by hand, because with no player and no flag the platform system would never ask for
    // it. Its tick would set release and cut the hidden time short, so it has to be stopped before
    // the first tick.
    PlatformSystem::startHideShow(p, w.world(), *w.coroutines);
    // No fixed tick of the platform system: nothing sets release.
    w.stopPlatformTicks();
    w.tick();
    ASSERT_TRUE(w.hidden(p));
    const i32 ticks = w.ticksUntilHidden(p, false);
    // At about 0.01 per tick, 0.05 takes five ticks, and the bounds allow one either way.
    EXPECT_GE(ticks, 4);
    EXPECT_LE(ticks, 6);
}

TEST(PlatformSystem, ZeroHiddenTimeHidesAndShowsInOneTick)
{
    PlatformWorld w;
    const EntityHandle p = w.addPlatform(2, { 0, 0, 0 }, 5.0f, 0);
    w.record(p).hiddenTime = 0.0f;
    w.start();
    PlatformSystem::startHideShow(p, w.world(), *w.coroutines);
    w.tick();
    // The platform was solid to begin with, so this alone proves little. The two sounds and two
    // sparks below show that it was hidden and shown within the one coroutine pass.
    EXPECT_TRUE(w.solid(p));
    EXPECT_EQ(w.record(p).running, 0);
    EXPECT_EQ(w.sounds(), (std::vector<u64> { kHideSound, kShowSound }));
    EXPECT_EQ(w.sparks(), 2);
    EXPECT_EQ(w.sequences(p), 0u);
}

// Standing on a platform starts its sequence before the platform system's
// own tick in the same tick: the platform still runs one sequence only.
TEST(PlatformSystem, ASequenceStartedByStandingIsTheOnlyOne)
{
    PlatformWorld w;
    w.addPlayer(0, { 0, 0, 0 });
    const EntityHandle p = w.addPlatform(2, { 0, 0, 0 }, 5.0f, 0);
    w.start();
    // Two calls here and the platform system's own request in the tick make three, yet there is
    // one sequence and one hide sound.
    PlatformSystem::startHideShow(p, w.world(), *w.coroutines);
    PlatformSystem::startHideShow(p, w.world(), *w.coroutines);
    w.tick();
    EXPECT_EQ(w.sequences(p), 1u);
    EXPECT_TRUE(w.hidden(p));
    EXPECT_EQ(w.sounds(), std::vector<u64> { kHideSound });
}

TEST(PlatformSystem, OccupancyHoldsThePlatformHidden)
{
    PlatformWorld w;
    w.addPlayer(0, { 0, 0, 0 });
    const EntityHandle p = w.addPlatform(2, { 1, 0, 0 }, 5.0f, 0);
    w.record(p).hiddenTime = 0.02f;
    w.start();
    w.tick(2);
    ASSERT_TRUE(w.hidden(p));
    // The player walks into the hidden platform and out of its range.
    w.record(p).occupancy = 1;
    w.transform(w.player).position = { 50, 0, 0 };
    // Ten ticks outlast the hidden time of 0.02 and the player is out of range, so occupancy is
    // the only thing still holding the platform.
    w.tick(10);
    EXPECT_TRUE(w.hidden(p));
    EXPECT_EQ(w.record(p).running, 1);
    w.record(p).occupancy = 0;
    // One tick is enough, since the sequence is already waiting on occupancy alone and checks it
    // in this tick's coroutine pass.
    w.tick();
    EXPECT_TRUE(w.solid(p));
    EXPECT_EQ(w.record(p).running, 0);
}

TEST(PlatformSystem, WarningPlaysItsClipAndDelaysTheHiding)
{
    struct Case {
        f32 delay;
        i32 ticksToHide; // after the sequence's first step
    };
    // With no delay the first step already hides, so the last request is the hide clip and no more
    // ticks are needed. With 0.05 the first step plays the warning clip, requested with duration
    // 0, and hiding follows five ticks later.
    for (const Case c : { Case { 0.0f, 0 }, Case { 0.05f, 5 } }) {
        PlatformWorld w;
        w.addPlayer(0, { 0, 0, 0 });
        const EntityHandle p = w.addPlatform(2, { 1, 0, 0 }, 5.0f, 0);
        w.addWarning(p, c.delay);
        w.start();
        w.tick(2);
        EXPECT_EQ(w.record(p).running, 1) << c.delay;
        // The sequence copies the delay from the warning component into the record.
        EXPECT_EQ(w.record(p).hideDelay, c.delay) << c.delay;
        const AnimationTask* warning = w.request(w.record(p).animated);
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->clip, c.delay > 0.0f ? kWarningClip : kHideClip) << c.delay;
        EXPECT_EQ(warning->duration, c.delay > 0.0f ? 0.0f : 0.1f) << c.delay;
        EXPECT_EQ(w.ticksUntilHidden(p, true), c.ticksToHide) << c.delay;
    }
}

// The warning marks the platform as still asked to hide: it shows only once
// the player is gone.
TEST(PlatformSystem, WarnedPlatformWaitsForThePlayerToLeave)
{
    PlatformWorld w;
    const EntityHandle p = w.addPlatform(2, { 0, 0, 0 }, 5.0f, 0);
    w.addWarning(p, 0.0f);
    w.record(p).hiddenTime = 0.0f;
    w.stopPlatformTicks();
    w.start();
    PlatformSystem::startHideShow(p, w.world(), *w.coroutines);
    // A plain platform with zero hidden time shows again within one tick. Here pending stays set,
    // because the stopped platform system cannot clear it, so the platform is still hidden after
    // five.
    w.tick(5);
    EXPECT_TRUE(w.hidden(p));
    // Does by hand what the platform system's tick does once the player is away.
    w.record(p).pending = 0;
    w.tick();
    EXPECT_TRUE(w.solid(p));
}

TEST(PlatformSystem, APlatformSwitchedOffEndsItsSequenceAndStartsNoOther)
{
    PlatformWorld w;
    w.addPlayer(0, { 0, 0, 0 });
    const EntityHandle p = w.addPlatform(2, { 1, 0, 0 }, 5.0f, 0);
    w.record(p).hiddenTime = 0.05f;
    w.start();
    w.tick(2);
    ASSERT_TRUE(w.hidden(p));
    w.world().deactivateEntity(p);
    w.tick();
    EXPECT_EQ(w.sequences(p), 0u);
    // The sequence is dropped without reaching its end, where running would be cleared, so the
    // flag stays behind.
    EXPECT_EQ(w.record(p).running, 1);
    // Back on, in range: the running flag keeps any new sequence away.
    w.world().activateEntities(&p, 1);
    w.tick(20);
    EXPECT_EQ(w.sequences(p), 0u);
    EXPECT_TRUE(w.hidden(p));
    // A restore frees it.
    w.platforms->restoreSnapshot(w.world());
    EXPECT_EQ(w.record(p).running, 0);
    // The player is still in range, so with the flag cleared the first tick starts a new sequence.
    w.tick(2);
    EXPECT_EQ(w.sequences(p), 1u);
}

TEST(PlatformSystem, RestoreResetsPlainPlatformsOnly)
{
    PlatformWorld w;
    const EntityHandle occupied = w.addPlatform(2, { 0, 0, 0 }, 5.0f, 0);
    const EntityHandle empty = w.addPlatform(2, { 10, 0, 0 }, 5.0f, 0);
    const EntityHandle warned = w.addPlatform(2, { 20, 0, 0 }, 5.0f, 0);
    w.addWarning(warned, 1.0f);
    const EntityHandle detonator = w.addPlatform(2, { 30, 0, 0 }, 5.0f, 0);
    w.scene.set(detonator, "Detonator", "delay", { 1.0 });
    w.start();
    // All four get the same disturbed state, so any difference after the restore comes from their
    // components or, for the empty one, from its occupancy.
    for (const EntityHandle p : { occupied, empty, warned, detonator }) {
        w.record(p).running = 1;
        w.record(p).occupancy = 2;
        w.scene.get<Collider>(p).trigger = 1;
    }
    w.record(empty).occupancy = 0;
    w.platforms->restoreSnapshot(w.world());

    EXPECT_EQ(w.record(occupied).running, 0);
    EXPECT_EQ(w.scene.get<Collider>(occupied).trigger, 0);
    EXPECT_EQ(w.record(occupied).occupancy, 0);
    // The show clip is requested only where something was inside the platform. The empty one is
    // reset just the same but gets no animation request.
    const AnimationTask* show = w.request(w.record(occupied).animated);
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->clip, kShowClip);
    EXPECT_EQ(show->duration, 0.0f);

    EXPECT_EQ(w.record(empty).running, 0);
    EXPECT_EQ(w.scene.get<Collider>(empty).trigger, 0);
    EXPECT_EQ(w.request(w.record(empty).animated), nullptr);

    // A warning or a detonator component keeps the restore away from the platform altogether, so
    // even the values set above survive.
    for (const EntityHandle p : { warned, detonator }) {
        EXPECT_EQ(w.record(p).running, 1);
        EXPECT_EQ(w.record(p).occupancy, 2);
        EXPECT_EQ(w.scene.get<Collider>(p).trigger, 1);
        EXPECT_EQ(w.request(w.record(p).animated), nullptr);
    }
}

TEST(PlatformSystem, WorldStartShowsEveryRaceLook)
{
    PlatformWorld w;
    const u64 spike = testing::nameIdOf("spike");
    const u64 hairy = testing::nameIdOf("hairy");
    struct Case {
        i32 race;
        f32 value;
        i32 frame;
    };
    // Race 2 selects the spike key with value 2 and race 0 the hairy key with value 3, both
    // restarting at frame 0. Race 1 selects neither, so the value 7 and frame 4 set below stay
    // untouched.
    const Case cases[] = { { 2, 2.0f, 0 }, { 0, 3.0f, 0 }, { 1, 7.0f, 4 } };
    std::vector<EntityHandle> looks;
    for (const Case& c : cases) {
        const EntityHandle look = w.scene.add("look", { "Transform", "FrameAnimation" });
        FrameAnimation& animation = w.scene.get<FrameAnimation>(look);
        animation = FrameAnimation {};
        animation.stateKeys[0] = spike;
        animation.stateKeys[1] = hairy;
        animation.stateValues[0] = 2.0f;
        animation.stateValues[1] = 3.0f;
        animation.currentValue = 7.0f;
        animation.currentFrame = 4;
        const EntityHandle owner = w.scene.add("owner", { "Transform", "Race", "RaceLook" });
        w.scene.get<Race>(owner).value = c.race;
        w.scene.get<RaceLook>(owner).frameAnimationEntity = look;
        looks.push_back(look);
    }
    // No tick follows, so the looks must be set by the world start itself.
    w.start();
    for (u64 i = 0; i < looks.size(); ++i) {
        EXPECT_EQ(w.scene.get<FrameAnimation>(looks[i]).currentValue, cases[i].value) << cases[i].race;
        EXPECT_EQ(w.scene.get<FrameAnimation>(looks[i]).currentFrame, cases[i].frame) << cases[i].race;
    }
}

// The tick shows a race platform's passable look to a player of the opposed
// race, whether or not the platform has a sensor, and its race look again
// once the player's race no longer opposes it.
TEST(PlatformSystem, TheTickShowsRacePlatformsPassableOnlyToAnOpposedPlayer)
{
    PlatformWorld w;
    const u64 spike = testing::nameIdOf("spike");
    const u64 passable = testing::nameIdOf("spikePassable");
    const EntityHandle player = w.addPlayer(0, { 0, 0, 0 });
    std::vector<EntityHandle> looks;
    for (const bool withSensor : { true, false }) {
        const EntityHandle look = w.scene.add("look", { "Transform", "FrameAnimation" });
        FrameAnimation& animation = w.scene.get<FrameAnimation>(look);
        animation = FrameAnimation {};
        animation.stateKeys[0] = spike;
        animation.stateKeys[1] = passable;
        animation.stateValues[0] = 2.0f;
        animation.stateValues[1] = 5.0f;
        // The sensor platform has a range of 1 and stands 50 from the player, so the passable look
        // cannot depend on being in range.
        const EntityHandle platform = withSensor ? w.addPlatform(2, { 50, 0, 0 }, 1.0f, 0)
                                                 : w.scene.add("bridge", { "Transform", "Race", "Platform" });
        w.scene.get<Race>(platform).value = 2;
        w.scene.set(platform, "RaceLook", "frameAnimationEntity", { 0 });
        w.scene.get<RaceLook>(platform).frameAnimationEntity = look;
        looks.push_back(look);
    }
    w.start();
    w.tick();
    // Player race 0 opposes platform race 2, which selects the spikePassable value 5. One tick is
    // enough because no sequence is involved.
    for (const EntityHandle look : looks)
        EXPECT_EQ(w.scene.get<FrameAnimation>(look).currentValue, 5.0f);
    // With equal races the next tick must go back to the spike value 2, so the look is decided
    // anew and not just once at the start.
    w.scene.get<Race>(player).value = 2;
    w.tick();
    for (const EntityHandle look : looks)
        EXPECT_EQ(w.scene.get<FrameAnimation>(look).currentValue, 2.0f);
}

} // namespace
} // namespace harmonize
