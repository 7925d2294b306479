#include "harmonize/systems/InputSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/GameCameraSystem.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/debug/Log.h"
#include "quern/entity/InputRecordingSystem.h"
#include "quern/entity/World.h"
#include "quern/input/InputManager.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>

namespace harmonize {
namespace {

using quern::entity::EntityHandle;
using quern::entity::World;

constexpr f32 kFreeCameraSpeed = 50.0f;
constexpr f32 kFreeCameraFastFactor = 10.0f;
constexpr f32 kFreeCameraTurnRate = 20.0f;

quern::entity::ComponentMask gameCameraMask()
{
    quern::entity::ComponentMask mask {};
    mask.set(CameraLens::kType);
    mask.set(Transform::kType);
    mask.set(GameCameraRig::kType);
    return mask;
}

EntityHandle findNamedEntity(World& world, const char* name)
{
    for (quern::u64 slot = 0; slot < world.getSlotCount(); ++slot) {
        if (world.getState(slot) == quern::entity::EntityState::Free)
            continue;
        const EntityHandle handle
            = EntityHandle::make(static_cast<quern::u16>(slot), world.getGeneration(slot));
        if (std::strcmp(world.getEntityName(handle), name) == 0)
            return handle;
    }
    return {};
}

quern::math::Vector3 worldBasisTimes(const Transform& transform, const quern::math::Vector3& v, World& world)
{
    quern::math::Matrix4 m = quern::math::Matrix4::identity();
    Transform::accumulateWorldMatrix(transform, m, EntityHandle {}, world);
    return m.transformVector(v);
}

// A replay keeps only the changes of what is held: playing one, the held
// states are the replay's, as they were when it was recorded (a recording
// holds the states a live run let go of from the next tick on).
bool playsReplay(const quern::entity::InputRecordingSystem* recording)
{
    return Settings::Replay.enabled && recording && recording->mode == quern::entity::InputRecordingSystem::Play;
}

} // namespace

quern::math::Quaternion freeCameraRotation(f32 yawDegrees, f32 pitchDegrees)
{
    constexpr f32 kRadians = std::numbers::pi_v<f32> / 180.0f;
    const quern::math::Quaternion yaw
        = quern::math::Quaternion::fromAxisAngle(yawDegrees * kRadians, { 0.0f, 1.0f, 0.0f });
    const quern::math::Quaternion pitch
        = quern::math::Quaternion::fromAxisAngle(pitchDegrees * kRadians, { 1.0f, 0.0f, 0.0f });
    return yaw * pitch;
}

InputSystem::InputSystem(AppContext& context)
    : m_context(&context)
    , m_inputManager(context.services.inputManager)
    , m_eventQueue(context.services.appEventQueue)
    , m_switcher(context.services.inputSwitcher)
    , m_paused(&context.paused)
{
    if (m_switcher)
        m_gameArrays = m_switcher->context(kInputStateGame).inputArrays();
}

// The recording system registers after this one, so it is looked up late.
quern::entity::InputRecordingSystem* InputSystem::recording() const { return m_context->inputRecording; }

void InputSystem::attach(quern::memory::Allocator*)
{
    if (!Settings::Replay.enabled || !recording() || !m_switcher)
        return;
    // Every world records the Game context from its first tick.
    recording()->inputs = &m_gameArrays;
    recording()->mode = quern::entity::InputRecordingSystem::Record;
    recording()->recorder.frameCounter = 0;
    recording()->player.reset();
    recording()->replay.frames.clear();
    recording()->replay.values.clear();
}

void InputSystem::detach(quern::memory::Allocator*)
{
    if (Settings::Replay.enabled && recording())
        recording()->inputs = nullptr;
}

void InputSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    movementEnabled = true;
    active = true;
    m_stopPending = false;
    if (m_switcher)
        while (m_switcher->topState() != kInputStateGame)
            m_switcher->popState();
    // A replay played from here zeroes the arrays at its first frame anyway.
    forgetHeldInput();
    const char* verify = Settings::Replay.verifyEntity;
    if (Settings::Replay.enabled && recording() && verify && verify[0] != '\0') {
        recording()->trackedEntity = findNamedEntity(world, verify);
        recording()->mismatchCallback = nullptr;
    }
}

void InputSystem::fixedTick(quern::entity::UpdateContext* context, World& world)
{
    if (!active)
        return;
    forgetHeldBeforeStop();
    // The input read before this frame is spread over the frame's ticks.
    if (m_inputManager)
        m_inputManager->update(world.clock.step, world.ticksLeft);
    const bool replays = Settings::Replay.enabled && recording();
    if (replays)
        recording()->replayFrame(world);
    if (!m_switcher)
        return;
    if (replays && recording()->mode == quern::entity::InputRecordingSystem::Play)
        proceedOnReplayedJump();
    updateMove();
    moveFreeCamera(*context, world, world.deltaTime);
    postPause();
    if (replays)
        recording()->recordFrame(world);
}

void InputSystem::proceedOnReplayedJump()
{
    // The Game context is switched off under the cutscene; the replay still
    // writes its held states.
    const quern::containers::Array& heldStates = *m_switcher->context(kInputStateGame).inputArrays().heldCounters;
    const bool held = static_cast<quern::u64>(kHeldJump) < heldStates.count() && heldStates.at<quern::i8>(kHeldJump) != 0;
    const bool pressed = held && !m_replayedJumpHeld;
    m_replayedJumpHeld = held;
    if (!pressed || m_switcher->topState() != kInputStateCutscene)
        return;
    quern::containers::Array& counts = *m_switcher->context(kInputStateCutscene).inputArrays().actionCounts;
    if (static_cast<quern::u64>(kActionProceedCutscene) < counts.count())
        ++counts.at<i32>(kActionProceedCutscene);
}

void InputSystem::updateMove()
{
    if (m_switcher->topState() != kInputStateGame || !movementEnabled)
        return;
    const quern::input::InputContext& game = m_switcher->context(kInputStateGame);
    const quern::input::StickVector stick = game.getStickVector();
    f32 x = game.isStateHeld(kHeldLeft) || stick.x < 0.0f ? -1.0f : 0.0f;
    if (game.isStateHeld(kHeldRight) || stick.x > 0.0f)
        x += 1.0f;
    f32 y = game.isStateHeld(kHeldUp) || stick.y < 0.0f ? 1.0f : 0.0f;
    if (game.isStateHeld(kHeldDown) || stick.y > 0.0f)
        y -= 1.0f;
    m_move = { x, y };
}

void InputSystem::moveFreeCamera(quern::entity::UpdateContext& context, World& world, f32 dt)
{
    // States 0 to 3: forward, back, left, right; state 4 runs faster.
    const quern::input::InputContext& camera = m_switcher->context(kInputStateDebugCamera);
    f32 speed = kFreeCameraSpeed * dt;
    if (camera.isStateHeld(4))
        speed *= kFreeCameraFastFactor;
    quern::math::Vector3 t {};
    if (camera.isStateHeld(0))
        t.z += speed;
    if (camera.isStateHeld(1))
        t.z -= speed;
    if (camera.isStateHeld(2))
        t.x -= speed;
    if (camera.isStateHeld(3))
        t.x += speed;
    yaw += kFreeCameraTurnRate * dt * static_cast<f32>(camera.getAxisValue(0));
    pitch += kFreeCameraTurnRate * dt * static_cast<f32>(camera.getAxisValue(1));

    const quern::entity::ComponentMask mask = gameCameraMask();
    for (quern::u64 slot = 0; slot < context.slotCount; ++slot) {
        if (context.states[slot] != quern::entity::EntityState::Active || !context.enabledMasks[slot].containsAll(mask))
            continue;
        Transform& transform = *static_cast<Transform*>(world.getComponent(slot, Transform::kType));
        if (m_captureCamera) {
            m_savedCameraTransform = transform;
            m_captureCamera = false;
        }
        if (m_restoreCamera) {
            transform = m_savedCameraTransform;
            m_restoreCamera = false;
        }
        if (!camera.enabled)
            continue;
        transform.rotation = freeCameraRotation(yaw, pitch);
        transform.position += worldBasisTimes(transform, t, world);
    }
}

void InputSystem::postPause()
{
    if (m_switcher->topContext().getActionCount(kActionPause) <= 0 || !m_eventQueue)
        return;
    m_eventQueue->postShowMenu({ static_cast<quern::u8>(*m_paused == 0 ? 1 : 0), 1 });
}

void InputSystem::describe(quern::entity::SystemInfo* info)
{
    System::describe(info);
    info->name = "InputSystem";
    info->kind = 1;
}

void InputSystem::toggleFreeCamera()
{
    if (!m_switcher)
        return;
    const i32 top = m_switcher->topState();
    if (top == kInputStateCutscene) {
        QUERN_LOG(2) << "can't switch to free camera when cutscene is activ." << std::endl;
        return;
    }
    bool on = false;
    if (top == kInputStateDebugCamera) {
        m_restoreCamera = true;
        m_switcher->popState();
    } else {
        yaw = pitch = 0.0f;
        m_captureCamera = true;
        on = m_switcher->pushState(kInputStateDebugCamera);
        if (!on)
            m_captureCamera = false;
    }
    // The game camera stands still while the free camera runs.
    if (m_context->gameCamera)
        m_context->gameCamera->setStarted(!on);
    if (m_eventQueue)
        m_eventQueue->postMouseModeChange({ static_cast<quern::u8>(on ? 1 : 0), 0 });
}

void InputSystem::saveQuickSave()
{
    if (m_switcher)
        m_switcher->saveStates();
    m_savedMove = m_move;
    m_savedMovementEnabled = movementEnabled;
    m_savedActive = active;
}

void InputSystem::restoreQuickSave()
{
    if (m_switcher)
        m_switcher->restoreStates();
    m_move = m_savedMove;
    movementEnabled = m_savedMovementEnabled;
    active = m_savedActive;
    // Everything is let go of here, between two ticks as at a level's start
    // (the next tick's recording holds it): a stop's letting go is part of
    // it.
    m_stopPending = false;
    if (!playsReplay(recording()))
        forgetHeldInput();
}

void InputSystem::waitForNewPress()
{
    // The stop's tick was recorded as it was read and plays on as read, in
    // play and in a replay of it alike. What was held before it is let go of
    // before the next tick reads its input, so that tick's recording holds
    // the letting go, and a replay plays it from there.
    if (!playsReplay(recording()))
        m_stopPending = true;
}

void InputSystem::forgetHeldBeforeStop()
{
    if (!m_stopPending)
        return;
    m_stopPending = false;
    // A key pressed in the stop's tick came after the player reached the
    // save point: it is a new press, and stays.
    if (m_switcher)
        m_switcher->context(kInputStateGame).forgetHeldBeforeFrame();
}

void InputSystem::forgetHeldInput()
{
    // The player holds a direction for the place they are in. Carried into a
    // new level or back to a save point, it would walk them on from there,
    // into whatever lies ahead (a pit one step from the save point: a death
    // again at every respawn). What is held acts again once it is released
    // and pressed anew: the input back end passes no repeats of a held key.
    if (!m_switcher)
        return;
    quern::input::InputContext& game = m_switcher->context(kInputStateGame);
    game.clearFrameState();
    game.resetHeldStates();
    game.clearAxisValues();
}

} // namespace harmonize
