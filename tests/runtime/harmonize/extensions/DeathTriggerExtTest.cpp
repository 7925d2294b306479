/*
 * Checks how a player dies and respawns, how objects break on contact, and how the harmonize
 * effect is attached to the player. DeathLevel builds a level whose save game, coroutine, input
 * and movement systems are all reached through one context. A death starts as a contact or a
 * killPlayer call, which only starts a coroutine; the first tick carries the death out, and later
 * ticks wait out both delays until a LoadSaveGame event is posted. Breaking takes effect during
 * the contact, without a tick. Settings and PlayerProfile are static, so the fixture resets both
 * around each test.
 */
#include "harmonize/extensions/DeathTriggerExt.h"

#include "runtime/harmonize/systems/SaveGameLevel.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "quern/entity/World.h"
#include "quern/platform/FloatingPointTraps.h"
#include "support/LogCapture.h"
#include "support/harmonize/RecordingPlatformServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace harmonize {
namespace {

using quern::entity::World;
using quern::math::Vector3;

constexpr u64 kStep = 10'000; // microseconds: a fixed step of 0.01 s
// With a death delay of 0.5 s and a respawn delay of 0.25 s the respawn is
// asked for about 76 ticks after the death (the first pass runs the death).
constexpr f32 kDeathDelay = 0.5f;
constexpr f32 kRespawnDelay = 0.25f;
// The two bounds lie on either side of the expected tick 76 with room to spare, so rounding in the
// summed delays does not matter. Changing a delay or the step means moving both.
constexpr u32 kBeforeRespawn = 70;
constexpr u32 kAfterRespawn = 80;

// A level world with the systems the death sequence talks to: the save game
// (with its app event queue), the coroutines, and input and movement systems
// that only hold their flags. The player stands at (3, 4) with race 0 and has
// a dormant death effect prefab with a ScreenFade.
struct DeathLevel {
    // The level is declared first and so built first, because the input and movement systems take
    // its context. A test passes a small event capacity when it wants to fill the queue.
    explicit DeathLevel(u64 eventCapacity = AppEventQueueStorage::kInitialCapacity)
        : level(nullptr, eventCapacity)
        , input(level.context)
        , movement(level.context)
    {
        AppContext& context = level.context;
        context.services.platformServices = &platform;
        coroutines = new CoroutineSystem(context);
        context.coroutine = coroutines;
        level.scene.addSystem(coroutines);
        context.input = &input;
        context.movement = &movement;
        // The death sequence gives up while movement is disabled, so it must be enabled for a
        // death to count.
        input.movementEnabled = true;
        world().clock.step = kStep;

        player = level.scene.add(
            "player", { "Collider", "RigidBody", "Transform", "PlayerState", "PlayerMovement", "Race" });
        level.transform(player).position = { 3.0f, 4.0f, 0.0f };
        deathEffect = level.scene.add("deathEffect", { "Transform", "ScreenFade" }, {}, true);
        PlayerMovement& m = movementOf(player);
        m.deathEffectPrefab = deathEffect;
        m.deathDelay = kDeathDelay;
        m.respawnDelay = kRespawnDelay;
        // Race 2 differs from the player's race 0, so touching this trigger kills unless a test
        // changes one of the races.
        trigger = addDeathTrigger(2);
    }

    EntityHandle addDeathTrigger(i32 race)
    {
        const EntityHandle entity
            = level.scene.add("deathTrigger", { "Collider", "Transform", "DeathTrigger", "Race" });
        level.scene.get<Collider>(entity).trigger = 1;
        level.scene.get<Race>(entity).value = race;
        return entity;
    }

    void start() { level.scene.start(); }
    // Starts the level and keeps a quick save for the respawn.
    void startWithQuickSave()
    {
        start();
        // The save is made after the start and before any death. Without one the sequence ends
        // with no respawn request.
        level.system->createQuickSave(world());
        ASSERT_TRUE(level.system->holdsQuickSave());
    }
    void tick(u32 count = 1) { level.scene.tick(count); }
    // The order of the arguments is the order of the pair, so callers can test both.
    void touch(EntityHandle a, EntityHandle b)
    {
        onDeathTriggerContact(world(), level.context, PairEvent { a.value, b.value });
    }

    // Takes every event out of the queue; how many were LoadSaveGame.
    int takeRespawnRequests()
    {
        int loads = 0;
        // A negative type means that the queue is empty. Other events are dropped too, so a second
        // call counts only what was posted in between.
        for (i32 type; (type = level.events.queue.frontStoredType()) >= 0; level.events.queue.drop())
            loads += type == storedTypeOf(AppEventType::LoadSaveGame);
        return loads;
    }
    // Live clones of the death effect prefab.
    int deathEffects()
    {
        int count = 0;
        // The prefab has a ScreenFade of its own and is left out by its slot; a freed slot is left
        // out by its state.
        for (u64 slot = 0; slot < world().getSlotCount(); ++slot)
            count += slot != deathEffect.index() && world().getState(slot) == quern::entity::EntityState::Active
                && world().getComponentMask(slot).test(ScreenFade::kType);
        return count;
    }
    bool playerAlive() { return isActiveEntity(world(), player); }
    PlayerMovement& movementOf(EntityHandle entity) { return level.scene.get<PlayerMovement>(entity); }
    World& world() { return level.scene.world(); }

    testing::SaveGameLevel level;
    test::RecordingPlatformServices platform;
    InputSystem input;
    MovementSystem movement;
    CoroutineSystem* coroutines = nullptr; // owned by the world
    EntityHandle player;
    EntityHandle deathEffect;
    EntityHandle trigger;
};

// Reads the counter in the static profile, which keeps adding up until the profile is cleared.
u32 deaths() { return *PlayerProfile::statCounter(kStatDeaths); }

class DeathTriggerExtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this reset, god mode set by one test would still block the deaths of the next.
        Settings::resetToDefaults();
        PlayerProfile::clear();
    }
    void TearDown() override
    {
        Settings::resetToDefaults();
        PlayerProfile::clear();
    }
};

// What counts is that the races differ, not that they oppose: 0 in 2 and 1 in 0 both kill, while 0
// in 0, 1 in 1 and 2 in 2 do not. The order of the pair changes nothing.
TEST_F(DeathTriggerExtTest, ATriggerKillsAPlayerOfAnotherRaceInEitherOrder)
{
    struct Case {
        i32 playerRace, triggerRace;
        bool playerFirst;
        bool dies;
    };
    const Case cases[] = {
        { 0, 0, true, false }, { 2, 2, false, false }, { 1, 1, true, false }, { 0, 2, true, true },
        { 2, 0, false, true }, { 1, 0, false, true }, // a differing race kills even where races do not oppose
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.playerRace << " in " << c.triggerRace);
        // The fixture clears the profile once per test, but the count must start at 0 for each
        // case.
        PlayerProfile::clear();
        DeathLevel d;
        d.level.scene.get<Race>(d.player).value = c.playerRace;
        d.level.scene.get<Race>(d.trigger).value = c.triggerRace;
        d.start();
        if (c.playerFirst)
            d.touch(d.player, d.trigger);
        else
            d.touch(d.trigger, d.player);
        // The contact only starts the sequence; its first pass in this tick removes the player and
        // counts the death.
        d.tick();
        EXPECT_EQ(d.playerAlive(), !c.dies);
        EXPECT_EQ(deaths(), c.dies ? 1u : 0u);
    }
}

TEST_F(DeathTriggerExtTest, GodModeBlocksTriggersAndEveryOtherDeath)
{
    Settings::Development.godMode = true;
    DeathLevel d;
    d.start();
    d.touch(d.player, d.trigger);
    killPlayer(d.world(), d.player, *d.coroutines);
    // Checked before the tick, since a sequence that started and ended at once would no longer be
    // in the list afterwards.
    EXPECT_EQ(d.coroutines->fixedTickList().count(), 0u);
    d.tick();
    EXPECT_TRUE(d.playerAlive());
    EXPECT_EQ(deaths(), 0u);
}

TEST_F(DeathTriggerExtTest, TheDeathCountsSpawnsItsFadeRemovesThePlayerAndAsksForTheRespawnAfterBothDelays)
{
    DeathLevel d;
    // A child of the player, to show that the whole hierarchy is removed with it.
    const EntityHandle child = d.level.scene.add("suit", { "Transform" }, d.player);
    d.startWithQuickSave();
    // The clock counts microseconds, so 1'500'000 becomes the 1.5s expected in the log line.
    d.world().clock.tickBase = 1'500'000;

    quern::testing::LogCapture info(3);
    killPlayer(d.world(), d.player, *d.coroutines);
    d.tick();
    // The line gives the time of the tick the death counts in.
    EXPECT_TRUE(info.contains("Player died after 1.5s")) << info.text();
    EXPECT_FALSE(d.playerAlive());
    EXPECT_FALSE(isAliveEntity(d.world(), child));
    EXPECT_EQ(deaths(), 1u);
    ASSERT_EQ(d.deathEffects(), 1);
    for (u64 slot = 0; slot < d.world().getSlotCount(); ++slot) {
        if (slot == d.deathEffect.index() || !d.world().getComponentMask(slot).test(ScreenFade::kType)
            || d.world().getState(slot) != quern::entity::EntityState::Active)
            continue;
        const auto& fade = *static_cast<const ScreenFade*>(d.world().getComponent(slot, ScreenFade::kType));
        EXPECT_EQ(fade.direction, 1.0f);
        // The fade must last as long as the death delay: 1 / 0.5 s gives a speed of 2 per second.
        EXPECT_EQ(fade.speed, 1.0f / kDeathDelay);
        EXPECT_TRUE(d.world().getEnabledMask(slot).test(ScreenFade::kType));
        const auto& at = *static_cast<const Transform*>(d.world().getComponent(slot, Transform::kType));
        // The effect appears where the player stood, at (3, 4), although the player is gone by the
        // time this is read.
        EXPECT_EQ(at.position.x, 3.0f);
        EXPECT_EQ(at.position.y, 4.0f);
    }

    // One tick has already passed, so this ends at tick 70, and the next call ends at tick 80.
    d.tick(kBeforeRespawn - 1);
    EXPECT_EQ(d.takeRespawnRequests(), 0);
    d.tick(kAfterRespawn - kBeforeRespawn);
    EXPECT_EQ(d.takeRespawnRequests(), 1);
    EXPECT_EQ(d.coroutines->fixedTickList().count(), 0u);
}

// Either flag alone is enough to stop the death: player control off, movement disabled, or both.
// The sequence still starts, but it ends without a count, a log line, a fade or a respawn request.
TEST_F(DeathTriggerExtTest, ADeathDuringACutsceneEndsWithoutCountingOrRemovingThePlayer)
{
    struct Case {
        u8 playerControl;
        bool movementEnabled;
    };
    for (const Case c : { Case { 0, true }, Case { 1, false }, Case { 0, false } }) {
        SCOPED_TRACE(::testing::Message() << int(c.playerControl) << " " << c.movementEnabled);
        PlayerProfile::clear();
        DeathLevel d;
        d.startWithQuickSave();
        d.movement.playerControl = c.playerControl;
        d.input.movementEnabled = c.movementEnabled;
        quern::testing::LogCapture info(3);
        d.touch(d.player, d.trigger);
        d.tick(kAfterRespawn);
        EXPECT_TRUE(d.playerAlive());
        EXPECT_EQ(deaths(), 0u);
        EXPECT_FALSE(info.contains("Player died")) << info.text();
        EXPECT_EQ(d.deathEffects(), 0);
        EXPECT_EQ(d.takeRespawnRequests(), 0);
        EXPECT_EQ(d.coroutines->fixedTickList().count(), 0u);
    }
}

TEST_F(DeathTriggerExtTest, TheSequenceWaitsTheDelaysCopiedAtDeathAfterThePlayerSlotIsReused)
{
    DeathLevel d;
    d.startWithQuickSave();
    killPlayer(d.world(), d.player, *d.coroutines);
    d.tick();
    ASSERT_FALSE(d.playerAlive());
    // The lowest free slot is the player's: its new owner has other delays,
    // and a prefab handle of its own.
    const EntityHandle squatter = d.level.scene.add("squatter", { "PlayerMovement" });
    ASSERT_EQ(squatter.index(), d.player.index());
    // Read from this record, the delays would add up to 6 s, or 600 ticks, and no request could
    // come by tick 80. One that arrives on time shows that the old delays were kept.
    d.movementOf(squatter).deathDelay = 3.0f;
    d.movementOf(squatter).respawnDelay = 3.0f;
    d.world().activateEntities(&squatter, 1);

    d.tick(kBeforeRespawn - 1);
    EXPECT_EQ(d.takeRespawnRequests(), 0);
    d.tick(kAfterRespawn - kBeforeRespawn);
    EXPECT_EQ(d.takeRespawnRequests(), 1);
    EXPECT_TRUE(isActiveEntity(d.world(), squatter));
    EXPECT_EQ(deaths(), 1u);
}

TEST_F(DeathTriggerExtTest, TwoDeathsInOneTickCountAndRespawnOnce)
{
    DeathLevel d;
    const EntityHandle second = d.addDeathTrigger(2);
    d.startWithQuickSave();
    quern::testing::LogCapture info(3);
    // Both contacts happen before the tick, while the player is still alive, so neither can be
    // turned away as a contact with a dead player.
    d.touch(d.player, d.trigger);
    d.touch(second, d.player);
    d.tick(kAfterRespawn);
    EXPECT_EQ(deaths(), 1u);
    // The log tells one death too.
    const std::string text = info.text();
    const size_t first = text.find("Player died after ");
    ASSERT_NE(first, std::string::npos) << text;
    // The search resumes one character after the first match, so it finds a second line if there
    // is one.
    EXPECT_EQ(text.find("Player died after ", first + 1), std::string::npos) << text;
    EXPECT_EQ(d.deathEffects(), 1);
    EXPECT_EQ(d.takeRespawnRequests(), 1);
}

TEST_F(DeathTriggerExtTest, AFullAppEventRingStillTakesTheRespawnRequest)
{
    DeathLevel d(64);
    d.startWithQuickSave();
    killPlayer(d.world(), d.player, *d.coroutines);
    d.tick(kBeforeRespawn);
    // Empties the queue of whatever the first 70 ticks left there; the count is not needed.
    d.takeRespawnRequests();
    // Posts until the queue refuses, so it is full shortly before the respawn falls due at tick
    // 76.
    while (d.level.events.queue.post(AppEventType::SaveProgress)) { }
    d.tick(kAfterRespawn - kBeforeRespawn);
    EXPECT_EQ(d.takeRespawnRequests(), 1);
}

TEST_F(DeathTriggerExtTest, WithoutAQuickSaveNoRespawnIsAskedFor)
{
    DeathLevel d;
    d.start();
    killPlayer(d.world(), d.player, *d.coroutines);
    d.tick(kAfterRespawn);
    // The death itself does not depend on the save; only the respawn request is left out.
    EXPECT_FALSE(d.playerAlive());
    EXPECT_EQ(d.takeRespawnRequests(), 0);
    EXPECT_EQ(d.coroutines->fixedTickList().count(), 0u);
}

// Exits with 0 when a death with a zero death delay under floating-point
// traps leaves the fade whole and still asks for the respawn.
[[noreturn]] void dieWithoutDeathDelayUnderTraps()
{
    DeathLevel d;
    // A fade speed of 1 / delay would divide by zero here, so the speed is expected to stay at 0.
    d.movementOf(d.player).deathDelay = 0.0f;
    d.startWithQuickSave();
    // Switched on only after the level is set up, so that the traps cover the death sequence and
    // not the preparation.
    quern::platform::enableFloatingPointTraps();
    killPlayer(d.world(), d.player, *d.coroutines);
    // Only the respawn delay is left to wait: 0.25 s is 25 ticks, so 30 are enough.
    d.tick(30);
    quern::platform::maskFloatingPointTraps();
    bool faded = false;
    for (u64 slot = 0; slot < d.world().getSlotCount(); ++slot) {
        if (slot != d.deathEffect.index() && d.world().getComponentMask(slot).test(ScreenFade::kType))
            faded = static_cast<const ScreenFade*>(d.world().getComponent(slot, ScreenFade::kType))->speed == 0.0f;
    }
    // The function runs in a child process, so its result has to travel in the exit code.
    std::exit(faded && d.takeRespawnRequests() == 1 ? 0 : 1);
}

TEST_F(DeathTriggerExtTest, AZeroDeathDelayRaisesNoFloatingPointTrap)
{
    // The death runs in a process of its own, because a trap would end the whole test program.
    EXPECT_EXIT(dieWithoutDeathDelayUnderTraps(), ::testing::ExitedWithCode(0), "");
}

// An object with BreakOnContact and what touches it.
struct Breakable {
    explicit Breakable(bool triggerCollider, bool ignoreTriggers)
    {
        object = d.level.scene.add("crate", { "Collider", "Transform", "BreakOnContact" });
        d.level.transform(object).position = { -2.0f, 1.0f, 0.0f };
        piece = d.level.scene.add("plank", { "Transform" }, object);
        // The Timer serves as the mark by which the clones of this prefab are counted and found.
        effect = d.level.scene.add("splinters", { "Transform", "Timer" }, {}, true);
        d.level.scene.get<BreakOnContact>(object).effectPrefab = effect;
        d.level.scene.get<BreakOnContact>(object).ignoreTriggers = ignoreTriggers ? 1 : 0;
        other = d.level.scene.add("rock", { "Collider", "Transform" });
        d.level.scene.get<Collider>(other).trigger = triggerCollider ? 1 : 0;
        d.start();
    }
    // Live clones of the effect prefab.
    int effects()
    {
        int count = 0;
        for (u64 slot = 0; slot < d.world().getSlotCount(); ++slot)
            count += slot != effect.index() && d.world().getState(slot) == quern::entity::EntityState::Active
                && d.world().getComponentMask(slot).test(Timer::kType);
        return count;
    }

    // Returns the first clone found, or null if there is none, so callers check effects() first.
    const Transform* effectClone()
    {
        for (u64 slot = 0; slot < d.world().getSlotCount(); ++slot) {
            if (slot != effect.index() && d.world().getComponentMask(slot).test(Timer::kType))
                return static_cast<const Transform*>(d.world().getComponent(slot, Transform::kType));
        }
        return nullptr;
    }

    DeathLevel d;
    EntityHandle object, piece, effect, other;
};

TEST_F(DeathTriggerExtTest, BreakOnContactBreaksUnlessATriggerTouchesAnObjectThatIgnoresTriggers)
{
    struct Case {
        bool triggerCollider, ignoreTriggers, objectFirst;
        bool breaks;
    };
    // Only a trigger collider touching an object that ignores triggers leaves it whole. A solid
    // collider breaks that object as well, and a trigger breaks one that does not ignore triggers.
    const Case cases[] = {
        { false, false, true, true },
        { false, true, false, true },
        { true, false, true, true },
        { true, true, true, false },
        { true, true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.triggerCollider << c.ignoreTriggers << c.objectFirst);
        Breakable b(c.triggerCollider, c.ignoreTriggers);
        if (c.objectFirst)
            b.d.touch(b.object, b.other);
        else
            b.d.touch(b.other, b.object);
        EXPECT_EQ(isAliveEntity(b.d.world(), b.object), !c.breaks);
        // The plank is a child of the crate and shares its fate, while the rock that touched it
        // stays alive in each case.
        EXPECT_EQ(isAliveEntity(b.d.world(), b.piece), !c.breaks);
        EXPECT_TRUE(isAliveEntity(b.d.world(), b.other));
        // Must stop the test on a mismatch, because effectClone() is dereferenced below.
        ASSERT_EQ(b.effects(), c.breaks ? 1 : 0);
        if (c.breaks) {
            EXPECT_EQ(b.effectClone()->position, (Vector3 { -2.0f, 1.0f, 0.0f }));
        }
    }
}

// Runs the pair's contact twice inside one fixed tick, as two contacts of
// the same object reach the dispatch.
bool touchTwice(void* userData, Coroutine& coroutine, World& world, AppContext& context)
{
    const auto& pair = *static_cast<const PairEvent*>(userData);
    onDeathTriggerContact(world, context, pair);
    onDeathTriggerContact(world, context, pair);
    coroutine.resumePoint = -1;
    return false;
}

TEST_F(DeathTriggerExtTest, AnObjectBreaksOnceWhenTouchedTwiceInOneTick)
{
    Breakable b(false, false);
    PairEvent pair { b.object.value, b.other.value };
    // Going through a coroutine puts both contacts inside the world's tick, unlike touch(), which
    // tests call between ticks.
    b.d.coroutines->start(&touchTwice, &pair);
    b.d.tick();
    EXPECT_FALSE(isAliveEntity(b.d.world(), b.object));
    EXPECT_EQ(b.effects(), 1);
}

TEST_F(DeathTriggerExtTest, AStaleHandleBreaksNothing)
{
    Breakable b(false, false);
    // The index is right and only the generation differs, so a rule that looked at the slot alone
    // would break the crate.
    const EntityHandle stale = EntityHandle::make(b.object.index(), static_cast<u16>(b.object.generation() + 1));
    b.d.touch(stale, b.other);
    EXPECT_TRUE(isAliveEntity(b.d.world(), b.object));
    EXPECT_EQ(b.effects(), 0);
}

TEST_F(DeathTriggerExtTest, TheHarmonizeEffectHangsUnderThePlayerAtItsOrigin)
{
    DeathLevel d;
    const EntityHandle prefab = d.level.scene.add("sparkle", { "Transform" }, {}, true);
    Transform& prefabTransform = d.level.transform(prefab);
    // The prefab gets a position, rotation and scale unlike the defaults, so the checks below
    // would notice if the clone kept them.
    prefabTransform.position = { 7.0f, 8.0f, 9.0f };
    prefabTransform.rotation = quern::math::Quaternion::fromYAxisRotation({ 1.0f, 0.0f, 0.0f });
    prefabTransform.scale = { 2.0f, 2.0f, 2.0f };
    d.level.scene.add("spark", { "Transform" }, prefab);
    d.movementOf(d.player).harmonizeEffectPrefab = prefab;
    d.start();
    PlayerView view;
    ASSERT_TRUE(findPlayerView(d.world(), d.player, view));
    const u64 before = d.world().liveEntityCount;
    spawnHarmonizeEffect(d.world(), view);
    // Two entities are new: the clone of the prefab and the clone of its child.
    ASSERT_EQ(d.world().liveEntityCount, before + 2);

    int roots = 0;
    for (u64 slot = 0; slot < d.world().getSlotCount(); ++slot) {
        const auto& t = *static_cast<const Transform*>(d.world().getComponent(slot, Transform::kType));
        // Only the root of the clone has the player as its parent. The cloned spark hangs under
        // that root, so one match is expected rather than two.
        if (slot == prefab.index() || t.parent != d.player
            || d.world().getState(slot) == quern::entity::EntityState::Free)
            continue;
        ++roots;
        EXPECT_EQ(t.position, (Vector3 {}));
        EXPECT_EQ(t.rotation, (quern::math::Quaternion {}));
        EXPECT_EQ(t.scale, (Vector3 { 1.0f, 1.0f, 1.0f }));
    }
    EXPECT_EQ(roots, 1);
}

TEST_F(DeathTriggerExtTest, NoHarmonizeEffectWithoutAValidPrefab)
{
    DeathLevel d;
    const EntityHandle noTransform = d.level.scene.add("sound", { "Race" }, {}, true);
    d.start();
    PlayerView view;
    ASSERT_TRUE(findPlayerView(d.world(), d.player, view));
    const u64 before = d.world().liveEntityCount;
    // Three handles that must spawn nothing: an empty one, a prefab without a Transform, and a
    // stale one whose generation is one too high.
    for (EntityHandle prefab : { EntityHandle {}, noTransform,
             EntityHandle::make(d.deathEffect.index(), static_cast<u16>(d.deathEffect.generation() + 1)) }) {
        d.movementOf(d.player).harmonizeEffectPrefab = prefab;
        spawnHarmonizeEffect(d.world(), view);
        EXPECT_EQ(d.world().liveEntityCount, before);
    }
}

} // namespace
} // namespace harmonize
