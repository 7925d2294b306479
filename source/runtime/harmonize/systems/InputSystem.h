#pragma once
// The world system that feeds input into its world. Its fixed tick advances
// the input manager, drives replay playback and recording, turns the Game
// context into the player's movement axes, opens the menu on Pause and runs
// the development free camera. The App activates one input system a frame:
// the level world's while the menu is hidden, the menu world's while shown.

#include "harmonize/components/Transform.h"
#include "quern/entity/System.h"
#include "quern/input/InputReplay.h"

namespace quern::entity {
class InputRecordingSystem;
}
namespace quern::input {
class InputManager;
}

namespace harmonize {

using quern::f32;

class AppEventQueue;
class InputSwitcher;
struct AppContext;

struct MoveAxes {
    f32 x = 0.0f;
    f32 y = 0.0f;
};

class InputSystem final : public quern::entity::System {
public:
    explicit InputSystem(AppContext& context);

    void attach(quern::memory::Allocator* allocator) override;
    void detach(quern::memory::Allocator* allocator) override;
    void worldStarted(quern::entity::World& world, quern::memory::Allocator* allocator) override;
    void fixedTick(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void describe(quern::entity::SystemInfo* info) override;

    // Development key: the free camera on or off (never during a cutscene).
    void toggleFreeCamera();
    // The quick save's copy of the switcher's stack and of this system's
    // state. The restore, as a level's start, lets go of what the player
    // holds (see forgetHeldInput).
    void saveQuickSave();
    void restoreQuickSave();
    // The player stops: from the next tick on, what was held before this
    // tick waits for a new press, as after a restore; a key pressed in this
    // tick stays held, and this tick plays as it was read. A replay being
    // played keeps its own held states.
    void waitForNewPress();

    // The player's movement axes, each -1, 0 or 1.
    const MoveAxes& move() const { return m_move; }
    // A cutscene steers the player itself.
    void setMove(const MoveAxes& move) { m_move = move; }
    bool active = false;
    bool movementEnabled = false;
    f32 yaw = 0.0f; // degrees
    f32 pitch = 0.0f;

private:
    void updateMove();
    void moveFreeCamera(quern::entity::UpdateContext& context, quern::entity::World& world, f32 dt);
    void postPause();
    // Nothing of the Game context stays held, counted or deflected.
    void forgetHeldInput();
    // A stop's letting go, in the tick after it, before its input is read.
    void forgetHeldBeforeStop();
    // A replay holds the keys of the Game context only; the key that jumps
    // also goes on in a cutscene, so a replayed press of it goes on too.
    void proceedOnReplayedJump();

    quern::entity::InputRecordingSystem* recording() const;

    AppContext* m_context;
    quern::input::InputManager* m_inputManager;
    AppEventQueue* m_eventQueue;
    InputSwitcher* m_switcher;
    quern::u8* m_paused;
    quern::input::InputArrays m_gameArrays;
    Transform m_savedCameraTransform {};
    quern::math::Vector3 m_freeMove {};
    MoveAxes m_move;
    MoveAxes m_savedMove;
    bool m_captureCamera = false;
    bool m_replayedJumpHeld = false;
    bool m_restoreCamera = false;
    bool m_savedMovementEnabled = false;
    bool m_savedActive = false;
    bool m_stopPending = false; // a stop waits to let go of what was held before it
};

// The free camera's rotation for its angles in degrees: the pitch about the
// camera's own X axis, then the yaw about the world's Y axis, so a positive
// yaw turns the view to the right and a positive pitch down.
quern::math::Quaternion freeCameraRotation(f32 yawDegrees, f32 pitchDegrees);

} // namespace harmonize
