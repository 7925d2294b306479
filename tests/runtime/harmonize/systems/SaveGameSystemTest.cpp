/*
 * Drives the save-game system inside a small level and checks two things: when it posts save
 * requests to the app event queue, and what a quick save brings back. A request records or clears
 * lastSavePoint; createQuickSave takes that value over into savedSavePoint together with a
 * snapshot of the world, and restoreQuickSave puts the snapshot back and then adjusts it. The
 * level has to be started, or worldStarted called, before a save. The later tests put an input
 * switcher, a coroutine system or an animation system into the context before the save, so that
 * their state travels with the snapshot too.
 */
#include "harmonize/systems/SaveGameSystem.h"

#include "SaveGameLevel.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputSwitcher.h"
#include "AnimationWorld.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "quern/entity/World.h"
#include "support/CountingAllocator.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace harmonize {
namespace {

using quern::entity::World;
using testing::SaveGameLevel;

// Settings are static and outlive a test, so they are reset on both sides: a test neither inherits
// changed values nor leaves any behind.
class SaveGameSystemTest : public ::testing::Test {
protected:
    void SetUp() override { Settings::resetToDefaults(); }
    void TearDown() override { Settings::resetToDefaults(); }
};

TEST_F(SaveGameSystemTest, TheLevelAsksForASaveOnItsSecondTickOnlyWithAPlayer)
{
    // The first tick must stay silent and the second posts one request, provided a player was
    // found at start. Without a player the same ticks post nothing.
    for (const bool withPlayer : { true, false }) {
        SCOPED_TRACE(withPlayer);
        SaveGameLevel level;
        level.scene.add("ground", { "Transform" });
        if (withPlayer)
            level.addPlayer();
        level.scene.start();
        EXPECT_EQ(level.system->player().isNull(), !withPlayer);
        level.scene.tick();
        EXPECT_EQ(level.takeSaveRequests(), 0);
        // Planted between the two ticks so that the automatic request can be seen clearing it.
        // With a player it goes from 0x10003 to 0; without one no request is made and the value
        // stays.
        level.system->lastSavePoint = 0x10003;
        level.scene.tick();
        EXPECT_EQ(level.takeSaveRequests(), withPlayer ? 1 : 0);
        EXPECT_EQ(level.system->lastSavePoint, withPlayer ? 0u : 0x10003u);
        // Five more ticks show that the request is made once and not on every tick after the
        // second.
        level.scene.tick(5);
        EXPECT_EQ(level.takeSaveRequests(), 0);
    }
}

TEST_F(SaveGameSystemTest, ThePlayerIsTheLastEntityWithMovementSwitchedOn)
{
    SaveGameLevel level;
    level.addPlayer();
    const EntityHandle second = level.addPlayer();
    // Added last on purpose: a search that ignored the enabled state would end on this template
    // instead of on the second player.
    level.scene.add("template", { "Transform", "PlayerMovement" }, {}, true); // dormant: switched off
    level.scene.start();
    EXPECT_EQ(level.system->player(), second);
}

TEST_F(SaveGameSystemTest, CheckpointRequestsSurviveAFullQueue)
{
    for (const bool automatic : { false, true }) {
        SCOPED_TRACE(automatic);
        // A queue of 64 fills after a few posts, which keeps the loop below short.
        SaveGameLevel level(nullptr, 64);
        level.addPlayer();
        level.scene.start();
        int quits = 0;
        // Posts until the queue refuses, so it is really full when the save is requested; quits
        // then holds the number that fitted.
        while (level.events.queue.post(AppEventType::Quit))
            ++quits;
        // Both ways to a request are covered: the level's own on its second tick, and a direct
        // call.
        if (automatic)
            level.scene.tick(2);
        else
            level.system->requestSave();
        // Counted by hand because takeSaveRequests drops other events without counting them, and
        // the quits matter here as well.
        int saves = 0;
        int quitsTaken = 0;
        for (i32 type; (type = level.events.queue.frontStoredType()) >= 0; level.events.queue.drop()) {
            saves += type == storedTypeOf(AppEventType::SaveProgress);
            quitsTaken += type == storedTypeOf(AppEventType::Quit);
        }
        // The request has to get in although post was refusing events, and it may not push out a
        // quit that was already waiting.
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(quitsTaken, quits);
    }
}

TEST_F(SaveGameSystemTest, NothingIsSavedWithoutALivePlayer)
{
    // There are two ways to have no player: none was in the level at start, or the one found at
    // start has been destroyed since, which leaves the system with a handle to a dead entity.
    for (const bool destroyed : { false, true }) {
        SCOPED_TRACE(destroyed);
        SaveGameLevel level;
        level.scene.add("ground", { "Transform" });
        if (destroyed)
            level.addPlayer();
        level.scene.start();
        if (destroyed) {
            // Copied first, because destroyEntities takes a pointer to an array of handles, here
            // an array of one.
            const EntityHandle player = level.system->player();
            level.scene.world().destroyEntities(&player, 1);
        }
        // Non-zero, so that savedSavePoint still being 0 below proves the save stopped before it
        // took the record over.
        level.system->lastSavePoint = 0x10000;
        quern::testing::LogCapture log(3);
        level.system->createQuickSave(level.scene.world());
        // The message is logged even when nothing is saved, so it does not tell that a snapshot
        // exists; holdsQuickSave does.
        EXPECT_TRUE(log.contains("Creating quick save"));
        EXPECT_FALSE(level.system->holdsQuickSave());
        EXPECT_EQ(level.system->savedSavePoint, 0u);
    }
}

TEST_F(SaveGameSystemTest, RestoreBringsBackTheWorldOfTheLastSave)
{
    SaveGameLevel level;
    const EntityHandle player = level.addPlayer(1.0f);
    level.scene.start();
    World& world = level.scene.world();
    // The position is 1 at the first save, 2 at the second and 3 when the world is restored.
    // Getting 2 back shows that the second save replaced the first.
    level.system->createQuickSave(world);
    level.transform(player).position.x = 2.0f;
    level.system->createQuickSave(world);
    level.transform(player).position.x = 3.0f;
    // Made after the save, so the snapshot does not know it and the restore must leave its handle
    // dead.
    const EntityHandle later = level.scene.add("later", { "Transform" });

    quern::testing::LogCapture log(3);
    level.system->restoreQuickSave(world);
    EXPECT_TRUE(log.contains("Restoring quick save"));
    EXPECT_EQ(level.transform(player).position.x, 2.0f);
    EXPECT_TRUE(isAliveEntity(world, player));
    EXPECT_FALSE(isAliveEntity(world, later));
    // The snapshot stays for the next death.
    EXPECT_TRUE(level.system->holdsQuickSave());
    // A second restore from the same snapshot must give 2 again, which fails if the first restore
    // used the copies up or let the world write into them.
    level.transform(player).position.x = 4.0f;
    level.system->restoreQuickSave(world);
    EXPECT_EQ(level.transform(player).position.x, 2.0f);
}

TEST_F(SaveGameSystemTest, ASecondSaveReleasesTheFirstsCopiesAndWorldStopReleasesTheRest)
{
    quern::testing::CountingAllocator allocator;
    SaveGameLevel level;
    level.addPlayer();
    World& world = level.scene.world();
    // Called by hand instead of through scene.start, so that the system's copies come from the
    // counting allocator. The same allocator is passed to worldStopped, which gives them back.
    level.system->worldStarted(world, &allocator);
    level.system->createQuickSave(world);
    const int held = allocator.live;
    EXPECT_GT(held, 0);
    level.system->createQuickSave(world);
    // An unchanged live count means the second save released as much as it took. That would also
    // hold if it had done nothing, so the running total must have passed held as well.
    EXPECT_EQ(allocator.live, held);
    EXPECT_GT(allocator.allocations, held);
    level.system->worldStopped(world, &allocator);
    EXPECT_EQ(allocator.live, 0);
    EXPECT_FALSE(level.system->holdsQuickSave());
}

TEST_F(SaveGameSystemTest, RestoreAsksTheSavePointOfTheLastSaveToShowTheRespawn)
{
    // With the trigger's flags at 1 + 4 = 5 when saved, a restore to the save point that asked for
    // the save gives 1 + 8 = 9: saved is cleared and respawn set. In the other cases the flags
    // come back as 5.
    constexpr u32 kInside = 1, kSaved = 4, kRespawn = 8;
    struct Case {
        const char* name;
        bool touched; // the save point asked for the save
        bool laterRequest; // a cutscene asked after it, before the save
        u32 flags;
    };
    const Case cases[] = {
        { "save point", true, false, kInside | kRespawn },
        { "cutscene after the save point", true, true, kInside | kSaved },
        { "automatic save", false, false, kInside | kSaved },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveGameLevel level;
        level.addPlayer();
        const EntityHandle savePoint = level.scene.add("savePoint", { "Transform", "SavePointTrigger" });
        level.scene.start();
        level.scene.get<SavePointTrigger>(savePoint).flags = kInside | kSaved;
        // Stands in for the trigger's own request, which leaves its handle here.
        if (c.touched)
            level.system->lastSavePoint = savePoint.value;
        // requestSave clears lastSavePoint, so a later request from elsewhere takes the respawn
        // away from the save point touched before it.
        if (c.laterRequest)
            level.system->requestSave();
        level.system->createQuickSave(level.scene.world());
        EXPECT_EQ(level.system->savedSavePoint, c.touched && !c.laterRequest ? savePoint.value : 0u);
        level.system->restoreQuickSave(level.scene.world());
        EXPECT_EQ(level.scene.get<SavePointTrigger>(savePoint).flags, c.flags);
    }
}

TEST_F(SaveGameSystemTest, ARecordedSavePointThatIsNoSavePointIsLeftAlone)
{
    SaveGameLevel level;
    const EntityHandle player = level.addPlayer();
    level.scene.start();
    // The player's slot has a trigger record too, switched off; it must not change.
    const u32 flags = level.scene.get<SavePointTrigger>(player).flags;
    struct Case {
        const char* name;
        u32 handle;
    };
    // Each handle fails a different check: the first is alive but has no trigger switched on, the
    // second lies far beyond the 32 slots of this level, and the third has the player's index with
    // another generation. A lookup by index alone would reach the player's record.
    const Case cases[] = {
        { "an entity without the trigger", player.value },
        { "an index past the world", EntityHandle::make(31000, 1).value },
        { "a stale generation", EntityHandle::make(player.index(), 7).value },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        level.system->lastSavePoint = c.handle;
        level.system->createQuickSave(level.scene.world());
        level.system->restoreQuickSave(level.scene.world());
        EXPECT_EQ(level.scene.get<SavePointTrigger>(player).flags, flags);
    }
}

TEST_F(SaveGameSystemTest, RestoreDestroysSpeechBubblesAndMarkedEntitiesWithTheirSubtrees)
{
    SaveGameLevel level;
    level.addPlayer();
    const EntityHandle speaker = level.scene.add("speaker", { "Transform" });
    // The bubble hangs below the speaker, so its destruction must go down to text and glyph but
    // not up to the parent.
    const EntityHandle bubble = level.scene.add("bubble", { "Transform", "SpeechBubble" }, speaker);
    const EntityHandle text = level.scene.add("text", { "Transform" }, bubble);
    const EntityHandle glyph = level.scene.add("glyph", { "Transform" }, text);
    const EntityHandle effect = level.scene.add("effect", { "Transform", "Component52" });
    const EntityHandle spark = level.scene.add("spark", { "Transform" }, effect);
    const EntityHandle bare = level.scene.add("bare", { "Component52" }); // no transform
    // A prefab template has the marker but switched off: it stays.
    const EntityHandle prefab = level.scene.add("prefab", { "Transform", "Component52" }, {}, true);
    level.scene.start();
    World& world = level.scene.world();
    // Nothing changes between save and restore. All of these entities are in the snapshot, so
    // those missing afterwards were destroyed by the restore itself.
    level.system->createQuickSave(world);
    level.system->restoreQuickSave(world);
    for (const EntityHandle gone : { bubble, text, glyph, effect, spark, bare })
        EXPECT_FALSE(isAliveEntity(world, gone)) << world.getEntityName(gone);
    EXPECT_TRUE(isAliveEntity(world, speaker));
    EXPECT_TRUE(isAliveEntity(world, prefab));
    EXPECT_TRUE(isAliveEntity(world, level.system->player()));
}

TEST_F(SaveGameSystemTest, TheInputSwitchersStackAndTheInputSystemComeBack)
{
    // Declared before the level, which keeps a pointer to it in its context, and therefore
    // destroyed after it.
    InputSwitcher switcher;
    SaveGameLevel level;
    level.context.services.inputSwitcher = &switcher;
    // Not added to the world, so the test owns it; the save reaches it through the context.
    auto input = std::make_unique<InputSystem>(level.context);
    level.context.input = input.get();
    level.addPlayer();
    level.scene.start();
    switcher.pushState(kInputStateCutscene);
    input->movementEnabled = true;
    level.system->createQuickSave(level.scene.world());

    // After this the stack is one deeper than at the save and has another state on top. The
    // restore must bring back both the depth of 2 and the cutscene state, not just pop one entry.
    switcher.popState();
    switcher.pushState(kInputStateMenu);
    switcher.pushState(kInputStateLeaderboards);
    input->movementEnabled = false;
    level.system->restoreQuickSave(level.scene.world());
    EXPECT_EQ(switcher.stackDepth(), 2);
    EXPECT_EQ(switcher.topState(), kInputStateCutscene);
    EXPECT_TRUE(input->movementEnabled);
}

// Counts its runs in its resume point and never finishes.
bool countRuns(void*, Coroutine& coroutine, quern::entity::World&, AppContext&)
{
    // Makes the resume point a run counter; returning true keeps the coroutine in the list.
    ++coroutine.resumePoint;
    return true;
}

TEST_F(SaveGameSystemTest, CoroutinesComeBackAsTheSaveFoundThem)
{
    SaveGameLevel level;
    auto* coroutines = new CoroutineSystem(level.context);
    level.context.coroutine = coroutines;
    level.scene.addSystem(coroutines);
    level.addPlayer();
    level.scene.start();
    coroutines->start(countRuns, nullptr);
    level.scene.tick(3);
    ASSERT_EQ(coroutines->fixedTickList().count(), 1u);
    // Read from the record instead of assumed to be 3, so the test does not depend on whether
    // starting a coroutine already runs it.
    const i32 runsAtSave = coroutines->fixedTickList().at<Coroutine>(0).resumePoint;
    level.system->createQuickSave(level.scene.world());

    // Four more runs and a second coroutine make the list differ from the save in both content and
    // length.
    level.scene.tick(4);
    coroutines->start(countRuns, nullptr);
    level.system->restoreQuickSave(level.scene.world());
    ASSERT_EQ(coroutines->fixedTickList().count(), 1u);
    EXPECT_EQ(coroutines->fixedTickList().at<Coroutine>(0).resumePoint, runsAtSave);
}

// The clip's time and the pending cross-fade come back with the world.
TEST_F(SaveGameSystemTest, AnimationsComeBackAsTheSaveFoundThem)
{
    SaveGameLevel level;
    LoadingWorker worker { nullptr, nullptr };
    level.context.services.loadingWorker = &worker;
    testing::preloadClip(worker, 0x51, "duration 1\nwrap loop\ntrack - m_LocalPosition.y\nkey 0 0\nkey 1 10\n");
    testing::preloadClip(worker, 0x52, "duration 1\ntrack - m_LocalPosition.y\nkey 0 -1\n");
    auto* animation = new AnimationSystem(level.context);
    level.context.animation = animation;
    level.scene.addSystem(animation);
    level.addPlayer();
    const EntityHandle platform = level.scene.add("platform", { "Transform", "Animation" });
    Animation& clips = level.scene.get<Animation>(platform);
    // Clip 0x51 is the default and plays by itself from the start; 0x52 is merely available until
    // play asks for it.
    clips.clips[0] = clips.defaultClip = 0x51;
    clips.clips[1] = 0x52;
    clips.playAutomatically = 1;
    level.scene.world().attachSystems(nullptr);
    level.scene.start();
    level.scene.tick(3);
    // Leaves one task in the list, the cross-fade to 0x52, which has not begun when the save is
    // made.
    animation->play(platform, 0x52, 1.0f);
    // A copy, not a reference: the record in the list moves on with the ticks that follow.
    const AnimationClip atSave = animation->clips().at<AnimationClip>(0);
    level.system->createQuickSave(level.scene.world());

    level.scene.tick(4);
    level.system->restoreQuickSave(level.scene.world());
    EXPECT_EQ(animation->clips().at<AnimationClip>(0).time, atSave.time);
    ASSERT_EQ(animation->tasks().count(), 1u);
    EXPECT_EQ(animation->tasks().at<AnimationTask>(0).clip, 0x52u);
    // The fade is pending again, so the first clip still plays and the second does not yet.
    EXPECT_TRUE(animation->isPlaying(platform, 0x51));
    EXPECT_FALSE(animation->isPlaying(platform, 0x52));
}

} // namespace
} // namespace harmonize
