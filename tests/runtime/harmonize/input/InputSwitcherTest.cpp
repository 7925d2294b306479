/*
 * Drives a stack of input states with scripted keyboard, mouse and controller events, and checks
 * which context is enabled and which device counts as current. The fixture parses the default
 * bindings, binds them into the contexts and attaches the switcher to a manager fed by a scripted
 * back end. Tests then change the stack directly or send one event through back end, queue and
 * manager. Settings and parsed bindings outlive a test, so setup makes them afresh. Change
 * notifications clear when taken, so tests take the one setup left before expecting another.
 */
#include "harmonize/input/InputSwitcher.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputBindings.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"
#include "quern/io/HomeFileSystem.h"
#include "runtime/quern/input/ScriptedInputBackEnd.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace harmonize {
namespace {

using namespace quern::input;

// Returns a count rather than a yes or no, so that a binding added twice shows up as 2. The type
// is narrowed to i8 for the comparison, so types that differ only in their high byte would match
// alike.
i32 countActionBindings(const InputContext& context, i32 action, u16 type, i32 code)
{
    i32 n = 0;
    for (quern::u64 i = 0; i < context.actionBindings().count(); ++i) {
        const auto& b = context.actionBindings().at<ActionBinding>(i);
        n += b.action == action && b.eventType == static_cast<quern::i8>(type) && b.code == code;
    }
    return n;
}

// The event class decides what the code means: the tests pair class 0 with key codes and class 6
// with controller button numbers.
bool hasStateBinding(const InputContext& context, i32 state, i32 eventClass, i32 code)
{
    for (quern::u64 i = 0; i < context.stateBindings().count(); ++i) {
        const auto& b = context.stateBindings().at<StateBinding>(i);
        if (b.state == state && b.eventClass == eventClass && b.code == code)
            return true;
    }
    return false;
}

class InputSwitcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        // Parsing has to come before binding: the contexts are bound from the parsed lists and
        // would otherwise take whatever was parsed last.
        parseBindings(Settings::Input);
        switcher.bindContexts();
        // A device's place in this list is the number its events carry: 0 keyboard, 1 mouse, 2
        // controller.
        for (const i32 kind : { kInputDeviceKeyboard, kInputDeviceMouse, kInputDeviceGameController }) {
            quern::testing::ScriptedDevice device;
            device.kind = kind;
            backEnd.devices.push_back(device);
        }
        switcher.attach(manager);
    }
    void TearDown() override { Settings::resetToDefaults(); }

    // One event through the manager, as a frame's fixed tick drains it.
    void send(u16 type, i32 code, quern::u8 device, i32 value = 0)
    {
        backEnd.queue(type, code, value, 0, device);
        backEnd.pollEvents(manager.getEventQueue());
        manager.update();
    }

    quern::testing::ScriptedInputBackEnd backEnd;
    InputManager manager { &backEnd };
    InputSwitcher switcher;
};

TEST_F(InputSwitcherTest, StartsInGameWithBothNotificationsPending)
{
    for (i32 state = 0; state < kInputSwitcherStateCount; ++state)
        EXPECT_EQ(switcher.context(state).enabled, state == kInputStateGame) << inputSwitcherStateName(state);
    EXPECT_EQ(switcher.lastDevice(), InputSwitcher::kNoDevice);
    EXPECT_EQ(switcher.activeDeviceKind(), kInputDeviceKeyboard);
    EXPECT_TRUE(switcher.takeContextChanged());
    EXPECT_TRUE(switcher.takeDeviceChanged());
    EXPECT_FALSE(switcher.takeContextChanged());
    EXPECT_EQ(manager.contextCount(), 7u);
    EXPECT_EQ(manager.contextAt(2), &switcher.context(kInputStateMenu));
    EXPECT_EQ(manager.listenerCount(), 1u);
}

TEST_F(InputSwitcherTest, NamesOfStatesActionsAndHeldStates)
{
    // The indices probe the edges: 7 and 18 lie one past the last state and the last action.
    // Action -1 has a name of its own, while a negative held state gets the placeholder.
    EXPECT_STREQ(inputSwitcherStateName(5), "LoadingScreen");
    EXPECT_STREQ(inputSwitcherStateName(7), "<Invalid InputSwitcherState>");
    EXPECT_STREQ(inputActionName(-1), "Invalid");
    EXPECT_STREQ(inputActionName(17), "LeaderboardsTop");
    EXPECT_STREQ(inputActionName(18), "<Invalid InputAction>");
    EXPECT_STREQ(inputStateName(4), "Jump");
    EXPECT_STREQ(inputStateName(-2), "<Invalid InputState>");
}

TEST_F(InputSwitcherTest, PushAndPopSwitchTheLiveContextAndLog)
{
    quern::testing::LogCapture log(3);
    switcher.takeContextChanged();
    ASSERT_TRUE(switcher.pushState(kInputStateMenu));
    EXPECT_TRUE(log.contains("Input state changing from Game to Menu"));
    EXPECT_FALSE(switcher.context(kInputStateGame).enabled);
    EXPECT_TRUE(switcher.context(kInputStateMenu).enabled);
    EXPECT_TRUE(switcher.takeContextChanged());
    switcher.popState();
    EXPECT_EQ(switcher.topState(), kInputStateGame);
    EXPECT_TRUE(switcher.context(kInputStateGame).enabled);
    EXPECT_FALSE(switcher.context(kInputStateMenu).enabled);
}

// The same context is both left and entered. It has to be disabled before it is enabled, or it
// would end up off and take no input; the change is still reported.
TEST_F(InputSwitcherTest, ChangingAStateToItselfKeepsItEnabled)
{
    switcher.pushState(kInputStateMenu);
    switcher.takeContextChanged();
    switcher.changeState(kInputStateMenu, kInputStateMenu);
    EXPECT_TRUE(switcher.context(kInputStateMenu).enabled);
    EXPECT_TRUE(switcher.takeContextChanged());
}

TEST_F(InputSwitcherTest, APushOntoAFullStackIsRefusedWithAWarning)
{
    // Game already sits at the bottom, so these three pushes fill the four places.
    ASSERT_TRUE(switcher.pushState(kInputStateMenu));
    ASSERT_TRUE(switcher.pushState(kInputStateMenuWaiting));
    ASSERT_TRUE(switcher.pushState(kInputStateLeaderboards));
    quern::testing::LogCapture warnings(2);
    EXPECT_FALSE(switcher.pushState(kInputStateCutscene));
    EXPECT_TRUE(warnings.contains("Cutscene"));
    EXPECT_EQ(switcher.stackDepth(), 4);
    EXPECT_EQ(switcher.topState(), kInputStateLeaderboards);
    EXPECT_TRUE(switcher.context(kInputStateLeaderboards).enabled);
    EXPECT_FALSE(switcher.context(kInputStateCutscene).enabled);
}

// The stack is Game, Cutscene when saved and Game, Menu when restored. Both are two deep, so the
// top state and the enabled flags, not the depth, show that the saved one came back.
TEST_F(InputSwitcherTest, QuickSaveRestoresTheStackAndItsContexts)
{
    switcher.pushState(kInputStateCutscene);
    switcher.saveStates();
    switcher.popState();
    switcher.pushState(kInputStateMenu);
    switcher.restoreStates();
    EXPECT_EQ(switcher.stackDepth(), 2);
    EXPECT_EQ(switcher.topState(), kInputStateCutscene);
    EXPECT_TRUE(switcher.context(kInputStateCutscene).enabled);
    EXPECT_FALSE(switcher.context(kInputStateGame).enabled);
}

TEST_F(InputSwitcherTest, OnlyKeyboardAndControllerEventsChangeTheDevice)
{
    switcher.takeDeviceChanged();
    send(MouseButtonDown, 0, 1);
    send(MouseMotion, 5, 1, 7);
    EXPECT_EQ(switcher.lastDevice(), InputSwitcher::kNoDevice);
    EXPECT_FALSE(switcher.takeDeviceChanged());

    send(ControllerButtonDown, 0, 2);
    EXPECT_EQ(switcher.lastDevice(), 2);
    EXPECT_EQ(switcher.activeDeviceKind(), kInputDeviceGameController);
    EXPECT_TRUE(switcher.takeDeviceChanged());

    // The flag follows a change of device, not each event: x moves from device 2 to 0 and raises
    // it, while y's press and release stay on device 0 and leave it down.
    send(KeyDown, 'x', 0);
    EXPECT_TRUE(switcher.takeDeviceChanged());
    send(KeyDown, 'y', 0);
    send(KeyUp, 'y', 0);
    EXPECT_FALSE(switcher.takeDeviceChanged());
    EXPECT_EQ(switcher.activeDeviceKind(), kInputDeviceKeyboard);
}

TEST_F(InputSwitcherTest, GameContextFollowsTheBindingLists)
{
    const InputContext& game = switcher.context(kInputStateGame);
    EXPECT_STREQ(game.name, "Game");
    EXPECT_TRUE(hasStateBinding(game, kHeldJump, 0, kKeySpace));
    EXPECT_TRUE(hasStateBinding(game, kHeldJump, 6, 0));
    EXPECT_TRUE(hasStateBinding(game, kHeldLeft, 0, kKeyLeft));
    EXPECT_TRUE(hasStateBinding(game, kHeldLeft, 6, 12));
    EXPECT_EQ(countActionBindings(game, kActionHarmonize, ControllerButtonDown, 4), 1);

    // A local settings object is enough here, as the Game context takes its lists from what was
    // last parsed. Button 0 must be gone afterwards: rebinding replaces the old entries instead of
    // adding to them.
    InputSettings input;
    input.jump = "KeyboardSpace Xbox360ButtonB";
    parseBindings(input);
    switcher.bindContexts();
    EXPECT_TRUE(hasStateBinding(game, kHeldJump, 6, 1));
    EXPECT_FALSE(hasStateBinding(game, kHeldJump, 6, 0));
    EXPECT_FALSE(hasStateBinding(game, kHeldJump, 0, kKeyLeftShift));
}

// A settings file read late (its read given up at the start, then read by
// whatever change came first) holds the player's keys: the game once went on
// with the ones it had parsed at its start until the next start.
TEST_F(InputSwitcherTest, TheContextsFollowAReadOfTheSettingsFileOnce)
{
    quern::testing::TemporaryDirectory directory;
    quern::io::HomeFileSystem files;
    files.setDirectory(directory.path().c_str());
    files.setQuiet(true);
    // The two keys reach different contexts: Jump is the Game context's binding list, while
    // KeyboardJump is a key code, 106 for 'j', that the cutscene binds.
    std::ofstream(directory.path() / Settings::kFileName) << "[Input]\nJump = Xbox360ButtonB\nKeyboardJump = 106\n";
    Settings::countFileAsUnread();
    EXPECT_FALSE(switcher.followSettingsReads());
    ASSERT_EQ(Settings::readIfUnread(files), Settings::FileRead::Now);

    EXPECT_TRUE(switcher.followSettingsReads());
    const InputContext& game = switcher.context(kInputStateGame);
    EXPECT_TRUE(hasStateBinding(game, kHeldJump, 6, 1));
    EXPECT_FALSE(hasStateBinding(game, kHeldJump, 6, 0));
    EXPECT_EQ(countActionBindings(switcher.context(kInputStateCutscene), kActionProceedCutscene, KeyDown, 'j'), 1);
    EXPECT_FALSE(switcher.followSettingsReads());
}

TEST_F(InputSwitcherTest, CutsceneBindsTheDefaultJumpKeyOnce)
{
    const InputContext& cutscene = switcher.context(kInputStateCutscene);
    EXPECT_EQ(countActionBindings(cutscene, kActionProceedCutscene, KeyDown, kKeySpace), 1);
    EXPECT_EQ(countActionBindings(cutscene, kActionSkip, KeyDown, kKeyTab), 1);
    EXPECT_EQ(countActionBindings(cutscene, kActionHarmonize, KeyDown, kKeyTab), 1);
    // No parse is needed after this change: the cutscene's jump key is read straight from the
    // settings when the contexts are bound.
    Settings::Input.keyboardJump = 'j';
    switcher.bindContexts();
    EXPECT_EQ(countActionBindings(cutscene, kActionProceedCutscene, KeyDown, 'j'), 1);
}

TEST_F(InputSwitcherTest, EventsReachOnlyTheContextOnTop)
{
    send(KeyDown, kKeyEscape, 0);
    EXPECT_EQ(switcher.context(kInputStateGame).getActionCount(kActionPause), 1);
    switcher.pushState(kInputStateMenu);
    send(KeyDown, kKeyEscape, 0);
    // Game's count of 1 from the first press is gone by now, and the second press went to Menu,
    // where Escape is bound to both pause and cancel.
    EXPECT_EQ(switcher.context(kInputStateGame).getActionCount(kActionPause), 0);
    EXPECT_EQ(switcher.context(kInputStateMenu).getActionCount(kActionPause), 1);
    EXPECT_EQ(switcher.context(kInputStateMenu).getActionCount(kActionCancel), 1);
}

} // namespace
} // namespace harmonize
