/*
 * Runs the input system in a scripted world and checks the movement, menu requests and free camera
 * it produces. Events wait in the back end until tick() polls them into the manager's queue and
 * runs a fixed tick, in which the system reads them according to the state on top of the
 * switcher's stack. Results show up in move(), in the camera's Transform or as events in the app
 * queue. Settings are global, so the fixture resets them before and after a test.
 */
#include "harmonize/systems/InputSystem.h"

#include "harmonize/Scenario.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/input/InputBindings.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/entity/InputRecordingSystem.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"
#include "runtime/quern/input/ScriptedInputBackEnd.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace harmonize {
namespace {

using namespace quern::input;
using quern::math::Quaternion;
using quern::math::Vector3;

// Positions in the device list, which SetUp fills in the order keyboard, mouse, controller; the
// mouse is therefore 1.
constexpr quern::u8 kKeyboard = 0;
constexpr quern::u8 kPad = 2;

// The matrix is stored by columns, so m[0], m[1] and m[2] say where the X axis goes.
Vector3 rotate(const Quaternion& q, const Vector3& v)
{
    const quern::math::Matrix3 r = q.toMatrix3();
    return { r.m[0] * v.x + r.m[3] * v.y + r.m[6] * v.z, r.m[1] * v.x + r.m[4] * v.y + r.m[7] * v.z,
        r.m[2] * v.x + r.m[5] * v.y + r.m[8] * v.z };
}

void expectNear(const Vector3& a, const Vector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// A world with the input system and the engine's recording system behind it,
// over a scripted keyboard, mouse and controller.
class InputSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        Settings::Replay.enabled = false;
        parseBindings(Settings::Input);
        switcher.bindContexts();
        for (const i32 kind : { kInputDeviceKeyboard, kInputDeviceMouse, kInputDeviceGameController }) {
            quern::testing::ScriptedDevice device;
            device.kind = kind;
            backEnd.devices.push_back(device);
        }
        manager.refreshDeviceRecords();
        switcher.attach(manager);
        context.services.inputManager = &manager;
        context.services.inputSwitcher = &switcher;
        context.services.appEventQueue = &events.queue;
    }
    void TearDown() override { Settings::resetToDefaults(); }

    // Kept apart from start() so that a test can change the switcher while the systems exist but
    // the world has not started.
    void build()
    {
        system = new InputSystem(context);
        context.input = system;
        context.inputRecording = new quern::entity::InputRecordingSystem();
        scene.addSystem(system);
        scene.addSystem(context.inputRecording);
    }
    void start()
    {
        build();
        scene.start();
    }
    // Events for the next fixed tick, and the tick.
    void tick() { backEnd.pollEvents(manager.getEventQueue()), scene.tick(); }
    // Only queues the event; the system sees nothing before the next tick(). A key counts as held
    // until its release is queued and read too.
    void key(i32 code, bool down = true) { backEnd.queue(down ? KeyDown : KeyUp, code, 0, 0, kKeyboard); }
    void stick(i32 axis, i32 value) { backEnd.queue(ControllerAxis, axis, value, 0, kPad); }

    // Takes the event off the queue, so a later call can't see the same one again. Gives nothing
    // when no such event waits.
    std::optional<ShowMenuEvent> takeShowMenu()
    {
        ShowMenuEvent event {};
        if (events.queue.popByType(event, storedTypeOf(AppEventType::ShowMenu)))
            return event;
        return std::nullopt;
    }

    // Members are destroyed from the last up, so the scene goes before the context and manager its
    // systems use, and the manager before the back end it points to.
    quern::testing::ScriptedInputBackEnd backEnd;
    InputManager manager { &backEnd };
    InputSwitcher switcher;
    AppEventQueueStorage events;
    AppContext context;
    testing::Scenario scene;
    InputSystem* system = nullptr;
};

// Opposite inputs on one axis cancel: W gives 1 and the stick pushed down gives -1, which makes 0.
// The stick counts as a full step, -20000 giving -1 and not a fraction, and a negative stick y
// means up.
TEST_F(InputSystemTest, MovementFollowsKeysAndTheStick)
{
    struct Case {
        const char* name;
        std::vector<i32> keys;
        i32 stickX;
        i32 stickY;
        f32 x;
        f32 y;
    };
    const Case cases[] = {
        { "nothing", {}, 0, 0, 0.0f, 0.0f },
        { "left", { kKeyLeft }, 0, 0, -1.0f, 0.0f },
        { "right by letter", { 'd' }, 0, 0, 1.0f, 0.0f },
        { "left and right", { 'a', kKeyRight }, 0, 0, 0.0f, 0.0f },
        { "up", { kKeyUp }, 0, 0, 0.0f, 1.0f },
        { "down", { 's' }, 0, 0, 0.0f, -1.0f },
        { "stick left and up", {}, -20000, -20000, -1.0f, 1.0f },
        { "up held, stick down", { 'w' }, 0, 30000, 0.0f, 0.0f },
        { "right held, stick left", { 'd' }, -30000, 0, 0.0f, 0.0f },
    };
    start();
    for (const Case& c : cases) {
        for (const i32 code : c.keys)
            key(code);
        stick(0, c.stickX);
        stick(1, c.stickY);
        tick();
        EXPECT_EQ(system->move().x, c.x) << c.name;
        EXPECT_EQ(system->move().y, c.y) << c.name;
        // The releases and the extra tick bring movement back to zero, or keys of one case would
        // still be held in the next.
        for (const i32 code : c.keys)
            key(code, false);
        stick(0, 0);
        stick(1, 0);
        tick();
    }
}

// The release and the new press arrive under the menu state, so the game's movement is neither
// cleared nor turned to +1.
TEST_F(InputSystemTest, MovementKeepsItsValueWhileAnotherStateIsOnTop)
{
    start();
    key(kKeyLeft);
    tick();
    switcher.pushState(kInputStateMenu);
    key(kKeyLeft, false);
    key(kKeyRight);
    tick();
    EXPECT_EQ(system->move().x, -1.0f);
}

TEST_F(InputSystemTest, EscapeAsksForTheMenuAndItsPause)
{
    start();
    key(kKeyEscape);
    tick();
    const auto show = takeShowMenu();
    ASSERT_TRUE(show);
    EXPECT_EQ(show->show, 1);
    EXPECT_EQ(show->pauseLevel, 1);

    // The test pauses and opens the menu state itself. Escape then asks to hide the menu, with the
    // same pause level as before.
    context.paused = 1;
    switcher.pushState(kInputStateMenu);
    key(kKeyEscape);
    tick();
    const auto hide = takeShowMenu();
    ASSERT_TRUE(hide);
    EXPECT_EQ(hide->show, 0);
    EXPECT_EQ(hide->pauseLevel, 1);

    switcher.pushState(kInputStateMenuWaiting);
    key(kKeyEscape);
    tick();
    EXPECT_FALSE(takeShowMenu()) << "the key-binding wait has no Pause";
}

TEST_F(InputSystemTest, AnInactiveSystemLeavesTheInputForTheActiveOne)
{
    start();
    system->active = false;
    key(kKeyLeft);
    tick();
    EXPECT_EQ(system->move().x, 0.0f);
    system->active = true;
    // No new event is queued here, so the value can only come from the press left unread while the
    // system was inactive.
    tick();
    EXPECT_EQ(system->move().x, -1.0f);
}

TEST_F(InputSystemTest, AStartedWorldReturnsTheSwitcherToTheGame)
{
    build();
    // Two states are stacked before the start, so a depth of 1 afterwards shows that starting the
    // world removes them.
    switcher.pushState(kInputStateMenu);
    switcher.pushState(kInputStateMenuWaiting);
    scene.start();
    EXPECT_EQ(switcher.stackDepth(), 1);
    EXPECT_TRUE(switcher.context(kInputStateGame).enabled);
    EXPECT_TRUE(system->active);
    EXPECT_TRUE(system->movementEnabled);
    quern::entity::SystemInfo info = quern::entity::makeDefaultSystemInfo("");
    system->describe(&info);
    EXPECT_STREQ(info.name, "InputSystem");
    EXPECT_EQ(info.kind, 1);
}

TEST_F(InputSystemTest, TheVerifiedEntityIsFoundByName)
{
    Settings::Replay.enabled = true;
    scene.add("first", { "Transform" });
    const quern::entity::EntityHandle player = scene.add("player", { "Transform" });
    Settings::Replay.verifyEntity = "player";
    start();
    EXPECT_EQ(context.inputRecording->trackedEntity, player);

    Settings::Replay.verifyEntity = "nobody";
    // A second start with an unknown name must clear the entity found before, not keep tracking
    // the player.
    system->worldStarted(scene.world(), nullptr);
    EXPECT_EQ(context.inputRecording->trackedEntity.value, 0u);
}

TEST(FreeCameraRotation, YawTurnsRightAndPitchLooksDown)
{
    const Vector3 forward { 0.0f, 0.0f, 1.0f };
    expectNear(rotate(freeCameraRotation(0.0f, 0.0f), forward), forward);
    expectNear(rotate(freeCameraRotation(90.0f, 0.0f), forward), { 1.0f, 0.0f, 0.0f });
    expectNear(rotate(freeCameraRotation(90.0f, 0.0f), { 1.0f, 0.0f, 0.0f }), { 0.0f, 0.0f, -1.0f });
    expectNear(rotate(freeCameraRotation(0.0f, 90.0f), forward), { 0.0f, -1.0f, 0.0f });
    // Pitch about the camera's own X axis, after the yaw: the right axis stays level.
    const Quaternion both = freeCameraRotation(90.0f, 45.0f);
    // Pitch first gives (0, -h, h), then yaw takes +Z to +X: (h, -h, 0). With a pitch about the
    // world's X axis after the yaw, forward would stay at (1, 0, 0).
    const f32 h = std::sqrt(0.5f);
    expectNear(rotate(both, forward), { h, -h, 0.0f });
    expectNear(rotate(both, { 1.0f, 0.0f, 0.0f }), { 0.0f, 0.0f, -1.0f });
}

class FreeCameraTest : public InputSystemTest {
protected:
    void SetUp() override
    {
        InputSystemTest::SetUp();
        camera = scene.add("camera", { "CameraLens", "Transform", "GameCameraRig" });
        scene.set(camera, "Transform", "position", { 1.0, 2.0, 3.0 });
        start();
    }
    Transform& transform() { return scene.get<Transform>(camera); }

    quern::entity::EntityHandle camera;
};

TEST_F(FreeCameraTest, ToggledTwiceTheCameraIsBackWhereItStarted)
{
    system->toggleFreeCamera();
    EXPECT_EQ(switcher.topState(), kInputStateDebugCamera);
    backEnd.queue(MouseMotion, 30, 0, 0, 1);
    key('w');
    tick();
    key('w', false);
    EXPECT_GT(system->yaw, 0.0f);
    EXPECT_NE(transform().position.z, 3.0f);
    system->toggleFreeCamera();
    tick();
    EXPECT_EQ(switcher.topState(), kInputStateGame);
    expectNear(transform().position, { 1.0f, 2.0f, 3.0f });
    EXPECT_EQ(transform().rotation, Quaternion::identity());
    MouseModeChangeEvent mode {};
    // Events come out in the order they were queued: relative on from the first toggle, off from
    // the second.
    ASSERT_TRUE(events.queue.popByType(mode, storedTypeOf(AppEventType::MouseModeChange)));
    EXPECT_EQ(mode.relative, 1);
    ASSERT_TRUE(events.queue.popByType(mode, storedTypeOf(AppEventType::MouseModeChange)));
    EXPECT_EQ(mode.relative, 0);
}

TEST_F(FreeCameraTest, ForwardMovesAlongTheViewAndShiftRunsFaster)
{
    system->toggleFreeCamera();
    system->yaw = 90.0f;
    key('w');
    tick();
    // One tick at 50 units a second; the yaw of 90 degrees turns forward to +X.
    const f32 step = 50.0f * scene.world().deltaTime;
    expectNear(transform().position, { 1.0f + step, 2.0f, 3.0f });
    key(kKeyLeftShift);
    tick();
    // W is still held, and with Shift the second tick covers ten steps, so the total is 1 + 10 =
    // 11.
    expectNear(transform().position, { 1.0f + 11.0f * step, 2.0f, 3.0f });
}

TEST_F(FreeCameraTest, ACutsceneKeepsTheFreeCameraOff)
{
    switcher.pushState(kInputStateCutscene);
    quern::testing::LogCapture warnings(2);
    system->toggleFreeCamera();
    EXPECT_TRUE(warnings.contains("can't switch to free camera when cutscene is activ."));
    EXPECT_EQ(switcher.topState(), kInputStateCutscene);
    EXPECT_TRUE(events.queue.isEmpty());
}

// Movement is restored as a saved value, not read again from the keys: left is already released,
// yet x returns to -1.
TEST_F(FreeCameraTest, QuickSaveRestoresMovementAndTheStack)
{
    key(kKeyLeft);
    tick();
    system->saveQuickSave();
    key(kKeyLeft, false);
    tick();
    system->movementEnabled = false;
    switcher.pushState(kInputStateMenu);
    system->restoreQuickSave();
    EXPECT_EQ(system->move().x, -1.0f);
    EXPECT_TRUE(system->movementEnabled);
    EXPECT_EQ(switcher.topState(), kInputStateGame);
    EXPECT_TRUE(switcher.context(kInputStateGame).enabled);
}

} // namespace
} // namespace harmonize
