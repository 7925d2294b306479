/*
 * Drives the cutscene system through whole scenes: a trigger is touched, fixed ticks run its
 * script as a coroutine, frames move the fade and letterbox, and the tests read the effects in the
 * neighbouring systems. Levels are filled before start, because start loads the scripts, fills the
 * actor table and runs autostart triggers. Many tests put a command that sets harmonizeEnabled or
 * a race switch last in the script and use it as a marker that the script got that far. A tick is
 * 0.01 s, which is what the tick counts rest on.
 */
#include "harmonize/systems/CutsceneSystem.h"

#include "CutsceneWorld.h"
#include "QueuedSounds.h"

#include "harmonize/events/GameEventRules.h"
#include "harmonize/systems/BubbleSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "harmonize/systems/SystemRegistration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using testing::Cmd;
using testing::CutsceneWorld;

// Holds the player out of control for a long while.
const std::initializer_list<Cmd> kLongScene
    = { Cmd(kCmdSetPlayerActive).put(4, 0), Cmd(kCmdWaitSeconds).put(4, 100.0f), Cmd(kCmdSetPlayerActive).put(4, 1) };

// One world for tests with a single scene. Tests that loop over cases build a local world for
// each, since a trigger that has fired or a setting of its script would carry over into the next
// case.
class CutsceneSystemTest : public ::testing::Test {
protected:
    CutsceneWorld w;
};

TEST_F(CutsceneSystemTest, ATriggerTouchedTwiceStartsOnce)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger", kLongScene);
    w.start();
    w.touch(player, trigger);
    // The touch itself starts the script, before a tick has run, and fired is set in the same
    // call. That flag is what a later touch runs into.
    EXPECT_EQ(w.runningCutscenes(), 1u);
    EXPECT_EQ(w.triggerRecord(trigger).fired, 1);
    w.tick();
    w.touch(player, trigger);
    w.tick();
    EXPECT_EQ(w.runningCutscenes(), 1u);
    EXPECT_EQ(w.cutscene().currentTrigger, trigger);
    // The script's first command has run by now, so control is gone and the Cutscene input state
    // is on top.
    EXPECT_FALSE(w.cutscene().playerInControl());
    EXPECT_EQ(w.switcher.topState(), kInputStateCutscene);
}

TEST_F(CutsceneSystemTest, OpposedRacesDoNotStartATrigger)
{
    struct Case {
        i32 playerRace;
        i32 triggerRace; // -1: the trigger has no race
        bool starts;
    };
    // Races 0 and 2 oppose each other in both directions. Race 1 goes with either, equal races
    // match, and a trigger without a race accepts the player whatever his race.
    const Case cases[] = {
        { 0, 2, false },
        { 2, 0, false },
        { 0, 1, true },
        { 1, 2, true },
        { 2, 2, true },
        { 0, -1, true },
    };
    for (const Case& c : cases) {
        CutsceneWorld local;
        const EntityHandle player = local.player({}, c.playerRace);
        const EntityHandle trigger = local.trigger("trigger", kLongScene, c.triggerRace);
        local.start();
        local.touch(player, trigger);
        EXPECT_EQ(local.runningCutscenes(), c.starts ? 1u : 0u) << c.playerRace << " " << c.triggerRace;
    }
}

TEST_F(CutsceneSystemTest, AnAutostartTriggerStartsAtWorldStartAndNeverByContact)
{
    for (bool skipAutostart : { false, true }) {
        CutsceneWorld local;
        const EntityHandle player = local.player();
        const EntityHandle trigger = local.trigger("opening", kLongScene);
        local.triggerRecord(trigger).autostart = 1;
        // Set before start, because that is when autostart triggers are handled.
        Settings::Cutscenes.skipAutostart = skipAutostart;
        local.start();
        EXPECT_EQ(local.runningCutscenes(), skipAutostart ? 0u : 1u);
        local.touch(player, trigger);
        // With the setting on, the scene did not run at start, and a touch must not make up for
        // it: an autostart trigger ignores contact in both cases.
        EXPECT_EQ(local.runningCutscenes(), skipAutostart ? 0u : 1u) << skipAutostart;
    }
}

TEST_F(CutsceneSystemTest, TheThirdDistinctActivatorStartsATriggerThatNeedsThree)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger", kLongScene);
    w.triggerRecord(trigger).requiredCount = 3;
    EntityHandle activators[3];
    // Three separate activators point at the same trigger; what counts is how many different ones
    // were touched, not how often.
    for (EntityHandle& a : activators) {
        a = w.scene.add("activator", { "Transform", "CutsceneActivator" });
        auto& record = w.scene.get<CutsceneActivator>(a);
        // Level data names the trigger by slot; the generation may be an old one.
        record.triggers[5] = EntityHandle::make(trigger.index(), 1);
    }
    w.start();
    const auto activate = [&](EntityHandle a) {
        w.cutscene().onActivatorContact(w.world(), { player.value, a.value });
    };
    activate(activators[0]);
    // The repeated contact adds nothing: the count goes 1, 1, 2 over these three calls, so the
    // trigger still lacks one.
    activate(activators[0]);
    activate(activators[1]);
    EXPECT_EQ(w.triggerRecord(trigger).currentCount, 2);
    EXPECT_EQ(w.runningCutscenes(), 0u);
    // Raises the count to the required 3, which starts the script within the call and marks the
    // trigger as fired.
    activate(activators[2]);
    EXPECT_EQ(w.runningCutscenes(), 1u);
    EXPECT_EQ(w.triggerRecord(trigger).fired, 1);
}

TEST_F(CutsceneSystemTest, ARaceCheckingActivatorIgnoresAnOpposedPlayer)
{
    const EntityHandle player = w.player({}, 2);
    const EntityHandle trigger = w.trigger("trigger", kLongScene);
    w.triggerRecord(trigger).requiredCount = 1;
    const EntityHandle a = w.scene.add("activator", { "Transform", "CutsceneActivator", "Race" });
    w.scene.get<Race>(a).value = 0;
    auto& record = w.scene.get<CutsceneActivator>(a);
    record.triggers[0] = trigger;
    // Makes the activator compare its own race with the player's; here 0 against 2, which oppose
    // each other.
    record.raceCheck = 1;
    w.start();
    // The activator comes first in this pair, while the test above passes the player first.
    // Contacts arrive in either order, and the handler has to sort out which is which.
    w.cutscene().onActivatorContact(w.world(), { a.value, player.value });
    // A refused contact must not use the activator up, or the player could not trigger it after
    // changing race.
    EXPECT_EQ(record.fired, 0);
    // Race 1 is opposed to neither side, so the same contact now counts.
    w.scene.get<Race>(player).value = 1;
    w.cutscene().onActivatorContact(w.world(), { a.value, player.value });
    EXPECT_EQ(record.fired, 1);
    EXPECT_EQ(w.runningCutscenes(), 1u);
}

TEST_F(CutsceneSystemTest, ATriggerWithoutALoadedScriptStartsNothing)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("late", kLongScene);
    // Switched on only after world start, so no script was loaded for it.
    w.world().getEnabledMask(trigger.index()).reset(CutsceneTrigger::kType);
    w.start();
    w.world().getEnabledMask(trigger.index()).set(CutsceneTrigger::kType);
    EXPECT_EQ(w.cutscene().scriptCount(), 0u);
    // With no script there is nothing to run, and control must stay with the player, because no
    // script end would come to give it back.
    w.touch(player, trigger);
    w.tick(2);
    EXPECT_EQ(w.runningCutscenes(), 0u);
    EXPECT_TRUE(w.cutscene().playerInControl());
    // Counts the assets still open in the depot: nothing was left open.
    EXPECT_EQ(w.depot.openCount(), 0u);
}

TEST_F(CutsceneSystemTest, ScriptsOfEveryTriggerLoadAtWorldStartInSlotOrder)
{
    w.player();
    const EntityHandle first = w.trigger("first", { Cmd(kCmdAsync) });
    const EntityHandle second = w.trigger("second", { Cmd(kCmdAsync), Cmd(kCmdTalk), Cmd(kCmdAsync) });
    w.start();
    ASSERT_EQ(w.cutscene().scriptCount(), 2u);
    EXPECT_EQ(w.cutscene().scripts()[0].trigger, first);
    // The scripts share one command array, and each has the range from first up to but not
    // including end. One command gives 0 to 1, the next three give 1 to 4, so index 2 is the
    // second script's Talk.
    EXPECT_EQ(w.cutscene().scripts()[0].end, 1u);
    EXPECT_EQ(w.cutscene().scripts()[1].trigger, second);
    EXPECT_EQ(w.cutscene().scripts()[1].first, 1u);
    EXPECT_EQ(w.cutscene().scripts()[1].end, 4u);
    EXPECT_EQ(w.cutscene().command(2).id, kCmdTalk);
    EXPECT_EQ(w.depot.openCount(), 0u);
}

// A world may detach its systems before or after the owner of the input
// switcher lets the switcher go: detach leaves the Cutscene state while the
// switcher lives and never touches one that is gone.
TEST(CutsceneSystemTeardown, DetachLeavesTheCutsceneStateOnlyWhileTheSwitcherLives)
{
    Settings::resetToDefaults();
    AppContext context;
    auto switcher = std::make_unique<InputSwitcher>();
    context.services.inputSwitcher = switcher.get();
    {
        CutsceneSystem cutscenes(context);
        cutscenes.attach(nullptr);
        // Pushed by hand to put the switcher in the state a running cutscene leaves it in, without
        // a script or a world.
        ASSERT_TRUE(switcher->pushState(kInputStateCutscene));
        cutscenes.detach(nullptr);
        EXPECT_EQ(switcher->topState(), kInputStateGame);
    }
    CutsceneSystem cutscenes(context);
    cutscenes.attach(nullptr);
    ASSERT_TRUE(switcher->pushState(kInputStateCutscene));
    // The context still holds the old address after this, so a null check on that pointer could
    // not tell detach that the switcher is gone.
    switcher.reset();
    cutscenes.detach(nullptr);
}

TEST(CutsceneSystemDeathTest, AnActorSlotOutsideTheTableIsFatalAtWorldStart)
{
    // The values just outside the table on both sides. Each gets a world of its own, and start has
    // to end the process with the actor's name and slot.
    for (i32 slot : { -1, 6 }) {
        CutsceneWorld w;
        const EntityHandle actor = w.scene.add("hermit", { "Transform", "CutsceneActor" });
        w.scene.get<CutsceneActor>(actor).slot = slot;
        EXPECT_DEATH(w.start(), "Cutscene actor hermit has slot " + std::to_string(slot) + ", outside 0 to 5");
    }
}

// A damaged script asset is refused at world start by its asset, never
// acted on: cut short, a command id no command has, a name no entity has.
TEST(CutsceneSystemDeathTest, ADamagedScriptIsFatalNamingItsAsset)
{
    const auto cutShort = [] {
        std::vector<u8> bytes = testing::scriptBytes({ Cmd(kCmdAsync) });
        // Raises the count to 2 while the bytes of just one command follow, 36 where 68 are
        // needed.
        bytes[0] = 2;
        return bytes;
    };
    // No name is known for the asset here, so messages give its id as sixteen hexadecimal digits;
    // 3e8 is 1000.
    const struct {
        std::vector<u8> bytes;
        const char* message;
    } cases[] = {
        { cutShort(), "Cutscene script asset 00000000000003e8: commands run past the end of the asset" },
        { testing::scriptBytes({ Cmd(kCmdAsync), Cmd(-1) }),
            "Cutscene script asset 00000000000003e8: command 1 has id -1; command ids run from 0 to 33" },
        { testing::scriptBytes({ Cmd(kCmdWalkTo).entity(4, "nobody") }),
            "Cutscene script asset 00000000000003e8: command 0 \\(WALK_TO\\) names entity [0-9a-f]{16}, which no "
            "active entity" },
    };
    for (const auto& c : cases) {
        CutsceneWorld w;
        const EntityHandle trigger = w.trigger("trigger", { Cmd(kCmdAsync) });
        // Stores the damaged bytes under the id the trigger already names. It has to happen before
        // start, which reads them.
        w.depot.add(w.triggerRecord(trigger).script, c.bytes);
        EXPECT_DEATH(w.start(), c.message);
    }
}

// Skip prompt and skipping ---------------------------------------------------

TEST_F(CutsceneSystemTest, AnyKeyShowsTheSkipPromptForThreeAndAHalfSeconds)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger", kLongScene);
    w.start();
    w.touch(player, trigger);
    w.tick();
    w.press(kActionAnyKey);
    w.tick();
    // The tick that sees the key sets 3.5 s and takes its own step off straight away.
    EXPECT_FLOAT_EQ(w.cutscene().skipPrompt, 3.5f - CutsceneWorld::kStepSeconds);
    // 349 ticks have now counted down, 3.49 s, so about one step is left. Two more take it past
    // zero, where it is held at exactly 0.
    w.tick(348);
    EXPECT_GT(w.cutscene().skipPrompt, 0.0f);
    w.tick(2);
    EXPECT_EQ(w.cutscene().skipPrompt, 0.0f);
    // Skip counts just while the prompt is up, so a player has to press a key first and then Skip.
    // A lone Skip is ignored.
    w.press(kActionSkip);
    w.tick();
    EXPECT_EQ(w.cutscene().skipping, 0) << "Skip after the prompt vanished";
    w.press(kActionAnyKey);
    w.tick();
    w.press(kActionSkip);
    w.tick();
    EXPECT_EQ(w.cutscene().skipping, 1);
    // Skipping begins with the fade at its full time; the script is not sped up until frames have
    // run it down.
    EXPECT_EQ(w.cutscene().skipFade, CutsceneSystem::kSkipFadeTime);
}

// The menu over a paused scene holds the scene's clock: the skip prompt that
// was up when the player paused is still up, as long, on return.
TEST_F(CutsceneSystemTest, APausedSceneHoldsItsSkipPrompt)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger", kLongScene);
    w.start();
    w.touch(player, trigger);
    w.tick();
    w.press(kActionAnyKey);
    w.tick(100);
    const f32 left = w.cutscene().skipPrompt;
    ASSERT_GT(left, 0.0f);
    w.context.paused = 1;
    // 400 ticks are 4 s, longer than the prompt's whole 3.5 s, so a countdown that ran on during
    // the pause would have ended it.
    w.tick(400);
    w.context.paused = 0;
    EXPECT_EQ(w.cutscene().skipPrompt, left);
    w.press(kActionSkip);
    // The prompt has to work after the pause as well as show, so Skip is accepted with no new key.
    w.tick();
    EXPECT_EQ(w.cutscene().skipping, 1);
}

TEST_F(CutsceneSystemTest, NoSkipPromptWhileAWaitForInputShowsItsPromptNorHalfASecondAfter)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger(
        "trigger", { Cmd(kCmdSetPlayerActive).put(4, 0), Cmd(kCmdWaitForInput), Cmd(kCmdWaitSeconds).put(4, 100.0f) });
    w.start();
    w.touch(player, trigger);
    w.tick(2);
    EXPECT_EQ(w.cutscene().promptKind, CutsceneSystem::kPromptInput);
    // A key pressed while the input prompt shows is ignored and not remembered, so the skip prompt
    // stays at 0.
    w.press(kActionAnyKey);
    w.tick();
    EXPECT_EQ(w.cutscene().skipPrompt, 0.0f);
    w.press(kActionProceedCutscene);
    w.tick();
    EXPECT_EQ(w.cutscene().promptKind, CutsceneSystem::kPromptNone);
    // The grace runs from the end of the wait. After 41 ticks, 0.41 s, a key is still ignored;
    // after 52 ticks, 0.52 s, it brings up the prompt.
    w.tick(40);
    w.press(kActionAnyKey);
    w.tick();
    EXPECT_EQ(w.cutscene().skipPrompt, 0.0f) << "within the grace";
    w.tick(10);
    w.press(kActionAnyKey);
    w.tick();
    EXPECT_GT(w.cutscene().skipPrompt, 0.0f);
}

TEST_F(CutsceneSystemTest, NoSkippingForAnUnskippableTriggerOrWithSkippingOff)
{
    // Variant 0 forbids skipping on the trigger itself, variant 1 by the setting. Either is enough
    // to keep the prompt away.
    for (i32 variant = 0; variant < 2; ++variant) {
        CutsceneWorld local;
        const EntityHandle player = local.player();
        const EntityHandle trigger = local.trigger("trigger", kLongScene);
        if (variant == 0)
            local.triggerRecord(trigger).notSkippable = 1;
        else
            Settings::Cutscenes.skipping = false;
        local.start();
        local.touch(player, trigger);
        local.tick(2);
        local.press(kActionAnyKey);
        local.tick();
        EXPECT_EQ(local.cutscene().skipPrompt, 0.0f) << variant;
    }
}

// Skips the running script: a key, then Skip, then the fade.
void skip(CutsceneWorld& w)
{
    w.press(kActionAnyKey);
    w.tick();
    w.press(kActionSkip);
    w.tick();
    // A failed ASSERT here leaves this helper and not the calling test, which then runs on with
    // the failure recorded.
    ASSERT_EQ(w.cutscene().skipping, 1);
    // The fade lasts a quarter of a second and is moved by frames, not ticks, so this one frame
    // completes it. Skipped becomes true when the screen is covered, which hides the sped-up
    // scene.
    w.frame(0.25f);
    ASSERT_TRUE(w.cutscene().skipped());
}

TEST_F(CutsceneSystemTest, SkippedWaitsRunSixtyTimesFasterAndTheEndRestoresEverything)
{
    // Given to the context so that the camera is among the systems the multiplier is passed on to.
    w.context.gameCamera = w.camera.get();
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger",
        { Cmd(kCmdSetPlayerActive).put(4, 0), Cmd(kCmdWaitSeconds).put(4, 100.0f), Cmd(kCmdPlaySound).put(4, u64 { 5 }),
            Cmd(kCmdTalk).put(8, u64 { 9 }), Cmd(kCmdSetPlayerHasSuit).put(4, 1), Cmd(kCmdWaitSeconds).put(4, 2.0f),
            Cmd(kCmdPlayerSwitchToOppositeRace) });
    w.start();
    w.touch(player, trigger);
    // Enough to take control away and enter the 100 s wait, which is where the skip catches the
    // script.
    w.tick(2);
    skip(w);
    // The factor reaches the other systems in the first tick after the fade has finished.
    w.tick();
    EXPECT_EQ(w.cutscene().timeMultiplier, 60.0f);
    EXPECT_EQ(w.animation->timeMultiplier(), 60.0f);
    EXPECT_EQ(w.camera->timeMultiplier(), 60.0f);
    EXPECT_EQ(w.particles->timeMultiplier(), 60.0f);
    EXPECT_EQ(w.lines->timeMultiplier(), 60.0f);
    EXPECT_EQ(w.movement->timeMultiplier(), 60.0f);
    // 100 s pass at 0.6 s a tick.
    u32 ticks = 0;
    // harmonizeEnabled is set by the command behind the first wait. 100 / 0.6 is about 167 ticks,
    // less the few already waited; the limit of 400 ends the loop if the command does not come.
    while (w.movementOf(player).harmonizeEnabled == 0 && ticks < 400) {
        w.tick();
        ++ticks;
    }
    EXPECT_GE(ticks, 160u);
    EXPECT_LE(ticks, 170u);
    // 2 s last 2/60 s of game time: the four ticks after the one that began them.
    ticks = 0;
    // The flag in raceState[2] is raised by the last command, so it marks the end of the 2 s wait.
    // At 0.6 s a tick the sum goes 0.6, 1.2, 1.8, 2.4, passing 2 on the fourth tick.
    while (w.movementOf(player).raceState[2] == 0 && ticks < 400) {
        w.tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 4u);
    // The sound and the talk stand between the waits, so they were reached while skipped and had
    // to be dropped. The suit command beside them still took effect: commands that change the
    // game's state are carried out.
    EXPECT_TRUE(testing::queuedSoundIds(*w.sound).empty()) << "no sounds while skipped";
    EXPECT_EQ(w.subtitle->lines()[0].key, 0u) << "no talk while skipped";
    // The script ended skipped: everything back, the coroutine gone a tick later.
    EXPECT_EQ(w.cutscene().skipping, 0);
    EXPECT_EQ(w.cutscene().timeMultiplier, 1.0f);
    EXPECT_EQ(w.movement->timeMultiplier(), 1.0f);
    EXPECT_EQ(w.cutscene().letterbox, 0.0f);
    EXPECT_TRUE(w.cutscene().playerInControl());
    EXPECT_EQ(w.switcher.topState(), kInputStateGame);
    // The effects are undone in the tick that ends the script, but its coroutine is removed one
    // tick later.
    w.tick();
    EXPECT_EQ(w.runningCutscenes(), 0u);
}

TEST_F(CutsceneSystemTest, TheSkipFadeCoversTheScreenOverAQuarterSecond)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger", kLongScene);
    w.start();
    w.touch(player, trigger);
    w.tick(2);
    w.press(kActionAnyKey);
    w.tick();
    w.press(kActionSkip);
    w.tick();
    struct Step {
        f32 seconds;
        f32 alpha;
    };
    // Alpha is the time passed divided by 0.25 s: 0.0625 gives 0.25, 0.125 gives 0.5 and 0.25
    // gives 1. The last step shows that it stays at 1 however long the frame is.
    for (const Step& s :
        { Step { 0.0625f, 0.25f }, Step { 0.0625f, 0.5f }, Step { 0.125f, 1.0f }, Step { 1.0f, 1.0f } }) {
        w.frame(s.seconds);
        ASSERT_FALSE(w.overlay.items().empty());
        // The cover is the last item, behind the letterbox bars in the list. Its extents are half
        // sizes, so 960 by 540 fills an overlay of 1920 by 1080.
        const OverlayItem& cover = w.overlay.items().back();
        EXPECT_FLOAT_EQ(cover.colour[3], s.alpha);
        EXPECT_EQ(cover.extent[0], 960.0f);
        EXPECT_EQ(cover.extent[1], 540.0f);
    }
}

TEST_F(CutsceneSystemTest, TheLetterboxClosesInATenthOfASecondAndOpensAgain)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger",
        { Cmd(kCmdSetPlayerActive).put(4, 0), Cmd(kCmdWaitSeconds).put(4, 0.05f), Cmd(kCmdSetPlayerActive).put(4, 1) });
    w.start();
    // With no scene running a frame draws nothing, so the bars counted below come from the
    // letterbox.
    w.frame(0.05f);
    EXPECT_TRUE(w.overlay.items().empty());
    w.touch(player, trigger);
    w.tick();
    // A frame of 0.05 s is half of the 0.1 s closing time, giving half heights of 25 and then 50.
    // The third frame shows that the bars stop there.
    const f32 heights[] = { 25.0f, 50.0f, 50.0f };
    for (f32 half : heights) {
        w.frame(0.05f);
        ASSERT_EQ(w.overlay.items().size(), 2u);
        EXPECT_FLOAT_EQ(w.overlay.items()[0].extent[1], half) << "top bar, half height";
        // A position is a bar's centre, so a centre equal to the half height keeps the top bar's
        // edge at 0. The bottom bar mirrors it from 1080.
        EXPECT_FLOAT_EQ(w.overlay.items()[0].position[1], half);
        EXPECT_FLOAT_EQ(w.overlay.items()[1].position[1], 1080.0f - half);
    }
    // The 0.05 s wait ends and control returns, but ticks do not move the letterbox. It is still
    // fully closed before the next frame, which is why the first one brings it to 0.5.
    w.tick(10);
    EXPECT_TRUE(w.cutscene().playerInControl());
    w.frame(0.05f);
    EXPECT_FLOAT_EQ(w.cutscene().letterbox, 0.5f);
    w.frame(0.05f);
    EXPECT_EQ(w.cutscene().letterbox, 0.0f);
    EXPECT_TRUE(w.overlay.items().empty());
}

// Commands --------------------------------------------------------------------

TEST_F(CutsceneSystemTest, RepeatLevelReloadsTheLevelAndProceedSwitchesWorlds)
{
    struct Case {
        i32 action;
        std::vector<std::string> events;
    };
    // Both actions end the same wait. What differs is retryRequested, and the next-level command
    // that follows turns it into a reload or a world switch.
    const Case cases[] = {
        { kActionRepeatLevel, { "LoadLevel -2 -1 1" } },
        { kActionProceedCutscene, { "SwitchWorld" } },
    };
    for (const Case& c : cases) {
        CutsceneWorld local;
        const EntityHandle player = local.player();
        const EntityHandle trigger = local.trigger("trigger", { Cmd(kCmdWaitForInput), Cmd(kCmdGoToNextLevel) });
        local.start();
        local.touch(player, trigger);
        local.tick(3);
        EXPECT_TRUE(local.takeEvents().empty());
        // This script has no command that takes control, so the wait for input has to switch the
        // input state itself; without that the presses below would go to the game.
        EXPECT_EQ(local.switcher.topState(), kInputStateCutscene) << "the wait takes control";
        local.press(c.action);
        local.tick();
        EXPECT_TRUE(local.takeEvents().empty()) << "the next command runs a tick later";
        local.tick();
        EXPECT_EQ(local.takeEvents(), c.events) << c.action;
        EXPECT_EQ(local.cutscene().retryRequested, c.action == kActionRepeatLevel ? 1 : 0);
    }
}

TEST_F(CutsceneSystemTest, LoadNextLevelWaitsUntilTheLoadFinished)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger(
        "trigger", { Cmd(kCmdLoadNextLevel), Cmd(kCmdWaitForLoadingComplete), Cmd(kCmdSetPlayerHasSuit).put(4, 1) });
    w.start();
    w.touch(player, trigger);
    // Further ticks than the load command needs, to show that the request is sent once and that
    // the script then stays at the wait.
    w.tick(5);
    EXPECT_EQ((w.takeEvents()), (std::vector<std::string> { "LoadLevel -1 -1 0" }));
    // Taking the flag clears it, so the finish is acted on once even if it is asked for again.
    EXPECT_TRUE(w.cutscene().takeLevelFinish()) << "the finish is handed over with the update";
    EXPECT_FALSE(w.cutscene().takeLevelFinish()) << "and taken once";
    EXPECT_EQ(w.movementOf(player).harmonizeEnabled, 0);
    EXPECT_EQ(w.cutscene().nextLevelLoading, 1);
    // Reports the end of the load by hand. The script is not resumed inside this call but in the
    // next tick, where the command after the wait runs.
    w.cutscene().onLoadingFinished();
    w.tick();
    EXPECT_EQ(w.movementOf(player).harmonizeEnabled, 1);
    EXPECT_EQ(w.runningCutscenes(), 0u);
}

TEST_F(CutsceneSystemTest, SaveCurrentSlotSavesATickLaterAndNothingWithoutASaveSystem)
{
    for (bool saves : { true, false }) {
        CutsceneWorld local;
        SaveGameSystem save(local.context);
        // The save system exists in both cases, but the script can reach it just when the context
        // names it.
        if (saves)
            local.context.saveGame = &save;
        const EntityHandle player = local.player();
        const EntityHandle trigger
            = local.trigger("trigger", { Cmd(kCmdSaveCurrentSlot), Cmd(kCmdSetPlayerHasSuit).put(4, 1) });
        local.start();
        // Set to something other than 0, so that it shows whether the save cleared it.
        save.lastSavePoint = trigger.value;
        local.touch(player, trigger);
        local.tick();
        // The command gives up the rest of its tick in both cases, so the script's timing does not
        // depend on whether a save system is there.
        EXPECT_EQ(local.movementOf(player).harmonizeEnabled, 0);
        EXPECT_TRUE(local.takeEvents().empty());
        local.tick();
        EXPECT_EQ(local.movementOf(player).harmonizeEnabled, 1);
        EXPECT_EQ(
            local.takeEvents(), saves ? std::vector<std::string> { "SaveProgress" } : std::vector<std::string> {});
        // Without a save the old save point has to stay as it was.
        EXPECT_EQ(save.lastSavePoint, saves ? 0u : trigger.value) << "the save names no save point";
    }
}

TEST_F(CutsceneSystemTest, APausedWorldHoldsTheWait)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger
        = w.trigger("trigger", { Cmd(kCmdWaitSeconds).put(4, 0.05f), Cmd(kCmdSetPlayerHasSuit).put(4, 1) });
    w.start();
    w.touch(player, trigger);
    w.tick(2);
    w.context.paused = 1;
    // 50 ticks are 0.5 s, ten times the wait, so the command behind it would have run if the wait
    // counted paused time.
    w.tick(50);
    EXPECT_EQ(w.movementOf(player).harmonizeEnabled, 0);
    w.context.paused = 0;
    w.tick(5);
    EXPECT_EQ(w.movementOf(player).harmonizeEnabled, 1);
}

TEST_F(CutsceneSystemTest, WalkToStopsWithinOneAndAHalfUnits)
{
    struct Case {
        quern::math::Vector3 target;
        bool arrivesAtOnce;
    };
    // The distance is taken in x and y alone: (1, 1) is about 1.41 away and within 1.5, although z
    // differs by 9. The second target is 5 away, so the player has to walk.
    for (const Case& c : { Case { { 1.0f, 1.0f, 9.0f }, true }, Case { { -3.0f, 4.0f, 0.0f }, false } }) {
        CutsceneWorld local;
        const EntityHandle player = local.player({ 0.0f, 0.0f, 0.0f });
        const EntityHandle target = local.scene.add("spot", { "Transform" });
        local.scene.get<Transform>(target).position = c.target;
        const EntityHandle trigger
            = local.trigger("trigger", { Cmd(kCmdWalkTo).entity(4, "spot"), Cmd(kCmdSetPlayerHasSuit).put(4, 1) });
        local.start();
        local.touch(player, trigger);
        local.tick();
        EXPECT_EQ(local.movementOf(player).harmonizeEnabled, c.arrivesAtOnce ? 1 : 0);
        if (c.arrivesAtOnce) {
            // Arriving leaves no movement input behind; the player would otherwise walk on after
            // the command.
            EXPECT_EQ(local.input->move().x, 0.0f);
            continue;
        }
        // The input is the direction to the target with length 1: (-3, 4) / 5 = (-0.6, 0.8).
        EXPECT_FLOAT_EQ(local.input->move().x, -0.6f);
        EXPECT_FLOAT_EQ(local.input->move().y, 0.8f);
        // The test moves the player itself. From here (-1, 1) is left, about 1.41, so the next
        // tick counts as arrival and clears the input.
        local.scene.get<Transform>(player).position = { -2.0f, 3.0f, 0.0f };
        local.tick();
        EXPECT_EQ(local.movementOf(player).harmonizeEnabled, 1);
        EXPECT_EQ(local.input->move().x, 0.0f);
    }
}

TEST_F(CutsceneSystemTest, TheEndOfAScriptGivesBackPhysicsAndControl)
{
    const EntityHandle player = w.player();
    // A moving player shows that turning the physics off also stops him, instead of leaving the
    // speed for later.
    w.scene.get<RigidBody>(player).velocity = { 3.0f, 4.0f, 0.0f };
    const EntityHandle trigger = w.trigger("trigger",
        { Cmd(kCmdDeactivatePlayerPhysics), Cmd(kCmdSetPlayerActive).put(4, 0), Cmd(kCmdWaitSeconds).put(4, 0.02f) });
    w.start();
    w.touch(player, trigger);
    w.tick();
    EXPECT_EQ(w.movement->playerControl, 0);
    EXPECT_EQ(w.scene.get<RigidBody>(player).velocity.x, 0.0f);
    EXPECT_FALSE(w.input->movementEnabled);
    EXPECT_EQ(w.switcher.topState(), kInputStateCutscene);
    EXPECT_TRUE(w.switcher.context(kInputStateCutscene).enabled);
    // The 0.02 s wait ends in these ticks. The script has no command that gives anything back, so
    // control, physics and the input state are restored by its end.
    w.tick(3);
    EXPECT_EQ(w.movement->playerControl, 1);
    EXPECT_TRUE(w.input->movementEnabled);
    EXPECT_EQ(w.switcher.topState(), kInputStateGame);
    EXPECT_TRUE(w.switcher.context(kInputStateGame).enabled);
    EXPECT_FALSE(w.switcher.context(kInputStateCutscene).enabled);
    EXPECT_EQ(w.runningCutscenes(), 0u);
}

TEST_F(CutsceneSystemTest, SetPlayerActiveWithThePlayerGoneStopsAtOnce)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger",
        { Cmd(kCmdDeactivatePlayerPhysics), Cmd(kCmdSetPlayerActive).put(4, 0), Cmd(kCmdSetPlayerHasSuit).put(4, 1) });
    w.start();
    w.touch(player, trigger);
    // Removed after the script was started but before its next tick, so the command that takes
    // control finds no player. The script is stopped there and the marker behind it stays 0.
    w.world().deactivateEntity(player);
    w.tick();
    EXPECT_EQ(w.runningCutscenes(), 0u);
    EXPECT_EQ(w.movementOf(player).harmonizeEnabled, 0);
    // No restore: the physics stay off.
    EXPECT_EQ(w.movement->playerControl, 0);
}

TEST_F(CutsceneSystemTest, RaceSwitchesFollowTheRaceState)
{
    struct Case {
        i32 race;
        Cmd command;
        i32 expected[3];
    };
    // A switch puts the new race in slot 0, moves the old one to slot 1 and raises the flag in
    // slot 2, so 0 becomes { 2, 0, 1 }. Race 1 has no opposite, and a switch to the race the
    // player already has changes nothing, so both leave the state alone.
    const Case cases[] = {
        { 0, Cmd(kCmdPlayerSwitchToOppositeRace), { 2, 0, 1 } },
        { 2, Cmd(kCmdPlayerSwitchToOppositeRace), { 0, 2, 1 } },
        { 1, Cmd(kCmdPlayerSwitchToOppositeRace), { 1, 7, 0 } },
        { 0, Cmd(kCmdPlayerSwitchToRace).put(4, 2), { 2, 0, 1 } },
        { 2, Cmd(kCmdPlayerSwitchToRace).put(4, 2), { 2, 7, 0 } },
    };
    for (const Case& c : cases) {
        CutsceneWorld local;
        const EntityHandle player = local.player();
        local.movementOf(player).raceState[0] = c.race;
        // A value no race here has, so an untouched slot 1 can be told from one that was written.
        local.movementOf(player).raceState[1] = 7;
        const EntityHandle trigger = local.trigger("trigger", { c.command });
        local.start();
        local.touch(player, trigger);
        local.tick();
        const i32* state = local.movementOf(player).raceState;
        EXPECT_EQ(std::vector<i32>(state, state + 3), std::vector<i32>(c.expected, c.expected + 3)) << c.race;
    }
}

TEST_F(CutsceneSystemTest, RumbleIsClampedAndGoesToThePlayersController)
{
    struct Case {
        f32 strength;
        f32 duration;
        bool controller;
        bool enabled;
        std::vector<testing::RumbleBackEnd::Rumble> expected;
    };
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // Strength scales to 65535 with the fraction dropped, so 0.5 gives 32767, and seconds become
    // milliseconds. Too large values stop at the top of their range, 4294967295 for the time;
    // negative ones and NaN give 0. With no controller or with rumble off, nothing is sent.
    const Case cases[] = {
        { 0.5f, 0.25f, true, true, { { 2, 32767, 250 } } },
        { 1.0f, 1.0f, true, true, { { 2, 65535, 1000 } } },
        { 2.0f, 1e12f, true, true, { { 2, 65535, 4294967295u } } },
        { -1.0f, -3.0f, true, true, { { 2, 0, 0 } } },
        { nan, nan, true, true, { { 2, 0, 0 } } },
        { 0.5f, 0.25f, false, true, {} },
        { 0.5f, 0.25f, true, false, {} },
    };
    for (const Case& c : cases) {
        CutsceneWorld local;
        Settings::Input.rumble = c.enabled;
        if (c.controller) {
            // Input from device 2 makes it the player's controller, which is where the 2 in the
            // expected rumbles comes from.
            quern::input::InputEvent press {};
            press.type = quern::input::ControllerAxis;
            press.device = 2;
            local.switcher.onInputEvent(press, local.manager);
        }
        const EntityHandle player = local.player();
        const EntityHandle trigger
            = local.trigger("trigger", { Cmd(kCmdRumble).put(4, c.strength).put(8, c.duration) });
        local.start();
        local.touch(player, trigger);
        local.tick();
        EXPECT_EQ(local.backEnd.rumbles, c.expected) << c.strength << " " << c.duration;
    }
}

TEST_F(CutsceneSystemTest, ACameraSwitchWithoutFadeTimeDarkensAtOnce)
{
    struct Case {
        f32 fadeTime;
        f32 opacity;
        f32 speed;
    };
    // The speed is 1 / time, so 0.5 s gives 2 from opacity 0. A time of zero or less cannot be
    // divided by, so the screen is dark at once with speed 0.
    for (const Case& c : { Case { 0.5f, 0.0f, 2.0f }, Case { 0.0f, 1.0f, 0.0f }, Case { -1.0f, 1.0f, 0.0f } }) {
        CutsceneWorld local;
        const EntityHandle player = local.player();
        const EntityHandle camera = local.scene.add("shot", { "Transform", "ScreenFade" });
        const EntityHandle trigger = local.trigger("trigger",
            { Cmd(kCmdSwitchToCamera).entity(4, "shot").put(12, 3.0f).put(16, 1u).put(20, c.fadeTime).put(24, 1u),
                Cmd(kCmdSetPlayerHasSuit).put(4, 1) });
        local.start();
        local.touch(player, trigger);
        local.tick();
        const ScreenFade& fade = local.scene.get<ScreenFade>(camera);
        EXPECT_EQ(fade.direction, 1.0f);
        EXPECT_EQ(fade.opacity, c.opacity) << c.fadeTime;
        EXPECT_EQ(fade.speed, c.speed) << c.fadeTime;
        EXPECT_TRUE(std::isfinite(fade.speed));
        // The command behind the switch ran in the same tick, so the camera switch did not hold
        // the script up.
        EXPECT_EQ(local.movementOf(player).harmonizeEnabled, 1) << "no wait";
    }
}

TEST_F(CutsceneSystemTest, MakeVisibleSwitchesTheEntitysRendererAlone)
{
    const EntityHandle player = w.player();
    const EntityHandle lamp = w.scene.add("lamp", { "Transform", "Renderer" });
    const EntityHandle shade = w.scene.add("shade", { "Transform", "Renderer" }, lamp);
    // The second command names no entity and has to be passed over without ending the script. The
    // last one uses 7 to show that a value other than 0 means visible.
    const EntityHandle trigger = w.trigger("trigger",
        { Cmd(kCmdMakeVisible).entity(4, "lamp").put(12, 0u), Cmd(kCmdMakeVisible), Cmd(kCmdWaitSeconds).put(4, 0.015f),
            Cmd(kCmdMakeVisible).entity(4, "lamp").put(12, 7u) });
    w.start();
    w.touch(player, trigger);
    w.tick();
    // Hiding clears the Renderer bit in the lamp's own enabled mask; its child keeps drawing,
    // since the command does not go down the hierarchy.
    EXPECT_FALSE(w.world().getEnabledMask(lamp.index()).test(Renderer::kType));
    EXPECT_TRUE(w.world().getEnabledMask(shade.index()).test(Renderer::kType));
    w.tick(2);
    EXPECT_TRUE(w.world().getEnabledMask(lamp.index()).test(Renderer::kType));
}

TEST_F(CutsceneSystemTest, SoundsAndTalkReachTheirSystems)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.trigger("trigger",
        { Cmd(kCmdPlaySound).put(4, u64 { 11 }), Cmd(kCmdTalk).put(8, u64 { 21 }), Cmd(kCmdTalk).put(8, u64 { 22 }),
            Cmd(kCmdCloseBubblePanel), Cmd(kCmdTalk).put(8, u64 { 23 }) });
    w.start();
    w.touch(player, trigger);
    // None of these commands waits, so the whole script runs within this one tick.
    w.tick();
    EXPECT_EQ(testing::queuedSoundIds(*w.sound), std::vector<u64> { 11 });
    // The panel's close took the first two lines away.
    EXPECT_EQ(w.subtitle->lines()[0].key, 23u);
    EXPECT_EQ(w.subtitle->lines()[1].key, 0u);
}

// Registration and event rules -------------------------------------------------

TEST(CutsceneRegistration, EveryWorldGetsTheSystemRightAfterTheTimers)
{
    const std::span<const SystemRow> rows = systemRegistrationTable();
    // The table's size stands for "not found". The assertion below then fails for a missing row as
    // well as for one with nothing behind it, before the next row is read.
    u64 timers = rows.size();
    for (u64 i = 0; i < rows.size(); ++i)
        if (std::string(rows[i].name) == "TimerSystem")
            timers = i;
    ASSERT_LT(timers + 1, rows.size());
    const SystemRow& row = rows[timers + 1];
    EXPECT_STREQ(row.name, "CutsceneSystem");
    EXPECT_TRUE(worldGetsSystem(row, true, {}));
    EXPECT_TRUE(worldGetsSystem(row, false, {}));
    AppContext context;
    // Creating the system also stores it in the context, which the comparison relies on. The
    // context is declared first, so it outlives the system built on it.
    std::unique_ptr<quern::entity::System> made(row.create(context, {}));
    EXPECT_EQ(made.get(), static_cast<quern::entity::System*>(context.cutscene));
}

TEST_F(CutsceneSystemTest, TheEventRulesStartTriggersOnlyWithCutscenesEnabled)
{
    struct Case {
        GameEventType type;
        bool enabled;
        bool starts;
    };
    // Contact begin does not start a trigger, while contact stay does. With the setting off, the
    // event kinds that would start it do nothing.
    const Case cases[] = {
        { GameEventType::TriggerEnter, true, true },
        { GameEventType::TriggerStay, true, true },
        { GameEventType::ContactStay, true, true },
        { GameEventType::ContactBegin, true, false },
        { GameEventType::TriggerEnter, false, false },
        { GameEventType::ContactStay, false, false },
    };
    for (const Case& c : cases) {
        CutsceneWorld local;
        const EntityHandle player = local.player();
        const EntityHandle trigger = local.trigger("trigger", kLongScene);
        local.start();
        // Changed after start, so the setting has to be read when the event is handled.
        Settings::Cutscenes.enabled = c.enabled;
        GameEventPayload payload {};
        // The trigger comes first in the pair, the other way round from the touches in the tests
        // above.
        payload.pair = { trigger.value, player.value };
        runGameEventRules(c.type, payload, local.world(), local.context);
        EXPECT_EQ(local.runningCutscenes(), c.starts ? 1u : 0u) << static_cast<int>(c.type) << " " << c.enabled;
    }
}

} // namespace
} // namespace harmonize

namespace harmonize {
namespace {

// A bubble prefab (root, body, image), dormant as level prefabs are, and the
// bubble system that opens and closes clones of it.
class CutsceneBubbleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.context.bubble = new BubbleSystem(w.context);
        w.scene.addSystem(w.context.bubble);
        // The root needs a body below it, since an open bubble refers to its body entity. The
        // trailing true keeps prefab and panel inactive.
        prefab = w.scene.add("bubble", { "Transform", "SpeechBubble" }, {}, true);
        const EntityHandle body = w.scene.add("body", { "Transform" }, prefab, true);
        w.scene.add("image", { "Transform" }, body, true);
        panel = w.scene.add("panel", { "Transform", "SpeechBubble" }, {}, true);
        w.scene.add("panelBody", { "Transform" }, panel, true);
        for (EntityHandle root : { prefab, panel }) {
            SpeechBubble& record = w.scene.get<SpeechBubble>(root);
            // With no opening or closing time a bubble is up or gone at once, so the tests can
            // count clones without waiting for an animation.
            record.openDuration = 0.0f;
            record.closeDuration = 0.0f;
            record.openScale = 1.0f;
        }
    }

    // The active clones of a prefab's root, in slot order.
    std::vector<EntityHandle> clonesNamed(const char* name)
    {
        // A clone has the same name as its prefab, so the name alone would find both. The prefab
        // is dormant and the active check leaves it out.
        std::vector<EntityHandle> found;
        for (u64 slot = 0; slot < w.world().getSlotCount(); ++slot) {
            const EntityHandle e = EntityHandle::make(static_cast<u16>(slot), w.world().getGeneration(slot));
            if (isActiveEntity(w.world(), e) && std::string(w.world().getEntityName(e)) == name)
                found.push_back(e);
        }
        return found;
    }
    SpeechTrigger& speech(EntityHandle e) { return w.scene.get<SpeechTrigger>(e); }

    CutsceneWorld w;
    EntityHandle prefab;
    EntityHandle panel;
};

TEST_F(CutsceneBubbleTest, ASpeechTriggerOpensItsBubbleAndReopensItWhenThePlayerChangesRace)
{
    // Race 2 meets a sign of race 0, so the bubble opens in its opposed form.
    const EntityHandle player = w.player({}, 2);
    const EntityHandle trigger = w.scene.add("sign", { "Transform", "SpeechTrigger", "Race" });
    w.scene.get<Race>(trigger).value = 0;
    SpeechTrigger& s = speech(trigger);
    s.bubblePrefab = prefab;
    s.offsetX = 3.0f;
    s.offsetY = 4.0f;
    s.holdTime = 0.1f;
    s.selfSpeaker = 1;
    s.restartOnReopen = 1;
    w.start();
    w.cutscene().onSpeechTriggerEnter(w.world(), player, trigger);
    EXPECT_EQ(s.state, SpeechTrigger::kOpenOpposed);
    EXPECT_EQ(s.player, player);
    ASSERT_EQ(clonesNamed("bubble").size(), 1u);
    const EntityHandle first = clonesNamed("bubble")[0];
    EXPECT_EQ(s.openBubble, first);
    const SpeechBubble& bubble = w.scene.get<SpeechBubble>(first);
    // selfSpeaker makes the trigger's own entity the speaker.
    EXPECT_EQ(bubble.speakerEntity, trigger);
    // The reference has to point into the clone; the prefab's body is inactive and would not show
    // the offset.
    EXPECT_EQ(bubble.bodyEntity, clonesNamed("body").at(0));
    EXPECT_EQ(bubble.bodyOffset.x, 3.0f);
    EXPECT_EQ(bubble.bodyOffset.y, 4.0f);
    EXPECT_EQ(bubble.displayTime, 0.1f);
    // Entering again while open only restarts the time.
    w.tick(5);
    w.cutscene().onSpeechTriggerEnter(w.world(), player, trigger);
    EXPECT_FLOAT_EQ(s.remaining, 0.1f);
    EXPECT_EQ(clonesNamed("bubble").size(), 1u);

    // Changing race while the bubble is open makes the next tick close it and open another in the
    // matching form, without a second enter event.
    w.scene.get<Race>(player).value = 0;
    w.tick();
    EXPECT_EQ(s.state, SpeechTrigger::kOpenSame);
    EXPECT_NE(s.openBubble, first);
    // Nothing has been taken off yet: the tick that reopens the bubble does not count it down.
    EXPECT_FLOAT_EQ(s.remaining, 0.1f) << "restarted on reopening";
    // 12 ticks are 0.12 s, past the hold time of 0.1 s. Closing also clears the bubble and player
    // handles, so the trigger can be entered afresh.
    w.tick(12);
    EXPECT_EQ(s.state, SpeechTrigger::kClosed);
    EXPECT_TRUE(s.openBubble.isNull());
    EXPECT_TRUE(s.player.isNull());
}

// The menu over the level holds a speech bubble's time: the bubble the
// player paused on is still up, as long, when he comes back to it.
TEST_F(CutsceneBubbleTest, APausedWorldHoldsASpeechBubblesTime)
{
    const EntityHandle player = w.player();
    const EntityHandle trigger = w.scene.add("sign", { "Transform", "SpeechTrigger" });
    SpeechTrigger& s = speech(trigger);
    s.bubblePrefab = prefab;
    s.holdTime = 0.1f;
    s.selfSpeaker = 1;
    w.start();
    w.cutscene().onSpeechTriggerEnter(w.world(), player, trigger);
    w.tick(3);
    const f32 remaining = s.remaining;
    ASSERT_GT(remaining, 0.0f);
    w.context.paused = 1;
    // 100 ticks are 1 s, ten times the hold time, so the bubble would be long gone if its time ran
    // on during the pause.
    w.tick(100);
    // The sign has no race, which counts as a match, so the bubble is in its "same" form.
    EXPECT_EQ(s.state, SpeechTrigger::kOpenSame);
    EXPECT_EQ(s.remaining, remaining);
    EXPECT_EQ(clonesNamed("bubble").size(), 1u);
    w.context.paused = 0;
    w.tick(12);
    EXPECT_EQ(s.state, SpeechTrigger::kClosed);
}

TEST_F(CutsceneBubbleTest, ASpeechBubbleClosesWhenThePlayerLeavesTheWorld)
{
    const EntityHandle player = w.player();
    const EntityHandle speaker = w.scene.add("speaker", { "Transform" });
    const EntityHandle trigger = w.scene.add("sign", { "Transform", "SpeechTrigger" });
    SpeechTrigger& s = speech(trigger);
    s.bubblePrefab = prefab;
    s.speaker = speaker;
    // Far longer than the single tick below, so the bubble's closing can be put down to the
    // missing player and not to its time running out.
    s.holdTime = 10.0f;
    w.start();
    w.cutscene().onSpeechTriggerEnter(w.world(), player, trigger);
    EXPECT_EQ(s.state, SpeechTrigger::kOpenSame);
    // selfSpeaker is not set here, so the bubble belongs to the entity named as speaker.
    EXPECT_EQ(w.scene.get<SpeechBubble>(s.openBubble).speakerEntity, speaker);
    w.world().deactivateEntity(player);
    w.tick();
    EXPECT_EQ(s.state, SpeechTrigger::kClosed);
}

TEST_F(CutsceneBubbleTest, BubblesStayOpenUntilAPanelOrItsCloseTakesThemAway)
{
    const EntityHandle player = w.player();
    const EntityHandle hero = w.scene.add("hero", { "Transform", "CutsceneActor" });
    // The bubble commands name their speaker by this slot, not by entity. The table of actors is
    // filled at start, so the slot has to be set before.
    w.scene.get<CutsceneActor>(hero).slot = 4;
    // Two bubbles and a panel open in the first tick, since nothing waits between them. The panel
    // then stays for 0.5 s until its close command, and the last wait keeps the script from
    // ending.
    const EntityHandle trigger = w.trigger("trigger",
        { Cmd(kCmdBubble).put(4, 4).put(8, 1.0f).put(20, 7.0f).put(24, 8.0f), Cmd(kCmdBubble).put(4, 4).put(8, 1.0f),
            Cmd(kCmdBubblePanel).put(4, 4).entity(16, "hero").put(24, 0.3f), Cmd(kCmdWaitSeconds).put(4, 0.5f),
            Cmd(kCmdCloseBubblePanel).put(4, 0.0f), Cmd(kCmdWaitSeconds).put(4, 100.0f) });
    w.triggerRecord(trigger).bubblePrefab = prefab;
    w.triggerRecord(trigger).bubblePanelPrefab = panel;
    w.start();
    EXPECT_EQ(w.cutscene().actors[4], hero);
    w.touch(player, trigger);
    w.tick();
    // The second bubble did not close the first; the panel closed the second.
    const std::vector<EntityHandle> bubbles = clonesNamed("bubble");
    ASSERT_EQ(bubbles.size(), 1u);
    EXPECT_EQ(w.scene.get<SpeechBubble>(bubbles[0]).speakerEntity, hero);
    // Just the first bubble was given an offset of 7, so this tells which of the two is left.
    EXPECT_EQ(w.scene.get<SpeechBubble>(bubbles[0]).bodyOffset.x, 7.0f);
    ASSERT_EQ(clonesNamed("panel").size(), 1u);
    const SpeechBubble& shown = w.scene.get<SpeechBubble>(clonesNamed("panel")[0]);
    EXPECT_EQ(shown.anchored, 1);
    EXPECT_EQ(shown.anchorEntity, hero);
    EXPECT_EQ(shown.openDuration, 0.3f);
    EXPECT_EQ(shown.bodyOffset.z, -50.0f);
    w.tick(5);
    EXPECT_TRUE(isActiveEntity(w.world(), bubbles[0]));
    EXPECT_EQ(clonesNamed("panel").size(), 1u);
    // 66 ticks have passed in all, 0.66 s, so the 0.5 s wait is over and the close command has
    // run; with a closing time of 0 the panel is gone at once.
    w.tick(60);
    EXPECT_TRUE(clonesNamed("panel").empty());
}

} // namespace
} // namespace harmonize
