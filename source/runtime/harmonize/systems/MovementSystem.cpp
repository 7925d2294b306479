/*
 * Advances the player character by one fixed tick at a time and carries out what follows from each
 * change of its state. The stages of tickPlayer write to small state machines in PlayerMovement;
 * react() takes their changed flags between the stages, runs the side effects and queues game
 * events, and fixedTick dispatches that queue once the stages are done. Most state lives in the
 * player's components, while the system itself keeps the jump button machine, the queue, a waiting
 * save point stop and the view of the player. worldStarted has to run first, since it fills that
 * view and puts the machines in a known state.
 */
#include "harmonize/systems/MovementSystem.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/components/PlaneMath.h"
#include "harmonize/extensions/AnimationHandlerExt.h"
#include "harmonize/extensions/DeathTriggerExt.h"
#include "harmonize/extensions/PlatformReactionExt.h"
#include "harmonize/extensions/PlayerClusterExt.h"
#include "harmonize/extensions/PlayerMotionExt.h"
#include "harmonize/extensions/Prefabs.h"
#include "harmonize/extensions/SnapboxClusterExt.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/statemachines/ButtonStateMachine.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/GizmoLineSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/SaveGameSystem.h"

#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/FloatingPointTraps.h"

#include <cstring>

namespace harmonize {

using quern::entity::World;
using quern::math::Vector3;

namespace {

// The clusters the player stands on are named by handles whose index and
// generation say "some entity"; the rules re-check what they read.
bool hasCluster(const PlayerMovement& movement) { return isSomeEntity(movement.cluster); }

// Falling needs no ground or cluster, so a freshly placed player reaches its next footing through
// the ordinary landing path. The race and facing machines are left alone on purpose of the callers
// that only move the player.
void resetPlayerMachines(PlayerMovement& movement)
{
    resetMachine(movement.movementState, FALLING, FALLING);
    resetMachine(movement.jumpMode, 2, 2);
}

// Gives null when there is no switcher, when another input state is on top, or when the game
// context is disabled. tickPlayer treats null as a released jump button and no harmonize presses.
const quern::input::InputContext* gameInput(AppContext& context)
{
    InputSwitcher* switcher = context.services.inputSwitcher;
    if (!switcher || switcher->topState() != kInputStateGame)
        return nullptr;
    const quern::input::InputContext& game = switcher->context(kInputStateGame);
    return game.enabled ? &game : nullptr;
}

} // namespace

MovementSystem::MovementSystem(AppContext& context)
    : m_context(&context)
{
    m_queue.reserve(kQueueBytes);
}

MovementSystem::~MovementSystem() = default;

void MovementSystem::describe(quern::entity::SystemInfo* info)
{
    System::describe(info);
    info->name = "MovementSystem";
}

f32 MovementSystem::step(const World& world) const { return world.deltaTime * timeScale; }

// The payload is copied byte for byte into the queue, so callers may pass a local event, but it
// must be a type that survives memcpy.
void MovementSystem::pushEvent(GameEventType type, const void* payload, u64 size)
{
    // Grows a full queue: a lost state change would leave the animation and
    // the death rules behind the player.
    std::memcpy(m_queue.pushGrowing(static_cast<u16>(type), size), payload, size);
}

void MovementSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    // Events still queued belong to the time before this start; left in, they would be dispatched
    // against the new world on its first tick.
    while (m_queue.front())
        m_queue.pop();
    m_stopAt = {};
    savedControl = 1;
    playerControl = 1;
    // The test reads the component mask, not the enabled mask that fixedTick uses, so a player
    // that starts out disabled is set up as well.
    for (u64 index = 0; index < world.getSlotCount(); ++index) {
        if (world.getGeneration(index) == 0 || !world.getComponentMask(index).containsAll(kPlayerMask))
            continue;
        const PlayerView player = playerViewAt(world, index);
        PlayerMovement& movement = *player.movement;
        player.collider->trigger = 1;
        resetPlayerMachines(movement);
        resetMachine(movement.raceState, player.race->value, player.race->value);
        resetMachine(movement.facingState, 1, 1);
        clearClusterRecord(movement);
        movement.gravityDirection = { 0.0f, -1.0f };
        movement.brakeArmed = 0;
        movement.velocity = {};
        movement.gravityScale = movement.baseGravity;
        player.transform->position.z = 0.0f;
        // Nothing is dispatched here: the starting race waits in the queue until the first
        // unpaused fixedTick drains it.
        const RaceChangedEvent event { player.race->value, player.entity.value, movement.touchingTrigger.value };
        pushEvent(GameEventType::RaceChanged, &event, sizeof event);
        m_player = player;
    }
}

void MovementSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    // A pause returns before the dispatch too, so queued events are kept and delivered on the
    // first tick after it.
    if (m_context->paused)
        return;
    {
        // Dampings and fades take speeds towards zero through the denormal
        // range, where test runs trap; the player's motion never holds a
        // denormal, whatever instructions compute it.
        quern::platform::FlushDenormalsScope flush;
        for (u64 index = 0; index < world.getSlotCount(); ++index)
            if (world.getEnabledMask(index).containsAll(kPlayerMask))
                tickPlayer(playerViewAt(world, index), world);
    }
    // Handlers run after the player's stages have finished and outside the denormal flush, so they
    // never see a half-stepped player.
    dispatchGameEvents(m_queue, world, *m_context);
}

void MovementSystem::harmonize(const PlayerView& player)
{
    PlayerMovement& movement = *player.movement;
    if (movement.harmonizeEnabled == 0)
        return;
    // Races 0 and 2 swap and any other value stays. Only the machine changes here; the Race
    // component, the event and the effect follow in the next react().
    const i32 race = movement.raceState[kMachineState];
    if (race == 0 || race == 2)
        transition(movement.raceState, race == 0 ? 2 : 0);
    PlayerProfile::addToStat(m_context->services.platformServices, kStatHarmonizations, 1);
}

// Looks at the movement machine first, then race, then facing, each once per call. A change raised
// after its machine was checked waits for the next call, which is why tickPlayer calls this
// repeatedly.
void MovementSystem::react(const PlayerView& player, World& world)
{
    PlayerMovement& movement = *player.movement;
    StateMachine& state = movement.movementState;
    if (takeChanged(state)) {
        const i32 now = state[kMachineState];
        const i32 previous = state[kMachinePrevious];
        const PlayerEvent event { now, player.entity.value };
        pushEvent(GameEventType::MovementStateChanged, &event, sizeof event);
        // Entering FALLING opens the grace period, and entering any other state closes it, so no
        // leftover grace survives a landing or a jump.
        movement.coyoteTime = now == FALLING ? movement.jumpGraceTime : 0.0f;
        // startJump has to come before the cluster record is cleared below, and its flag is false
        // for a jump that began in a fall.
        if (now == JUMPING)
            startJump(world, player, previous != FALLING, m_context->services.platformServices);
        if (isAirborne(now))
            clearClusterRecord(movement);
        if (hasCluster(movement))
            reactToPlatformUnderPlayer(world, *m_context, player, movement.cluster);
        // A jump begun during a fall never touched ground, so it is the one change out of an
        // airborne state that skips land().
        if (isAirborne(previous) && !(previous == FALLING && now == JUMPING))
            land(world, movement);
        if (isGrounded(now)) {
            const bool standing = isStandingOnCluster(world, movement);
            // The body is corrected only when alignToCluster reports success; the lift offset is
            // refreshed for any grounded state, with or without a cluster.
            if (standing && alignToCluster(world, player))
                correctBodyOnCluster(world, player);
            const Vec2f up = groundUpOf(world, movement);
            movement.liftOffset = { up.x, up.y, 0.0f };
        }
        if (isAirborne(previous))
            spawnDust(world, player);
        // Setting off from rest raises dust only once stepTimer has run out, so quick stopping and
        // starting does not spawn a puff each time.
        if (previous == WAITING && now == WALKING && movement.stepTimer <= 0.0f) {
            spawnDust(world, player);
            movement.stepTimer = movement.stepInterval;
        }
    }
    // A jump mode change has no reaction of its own; its flag is just dropped.
    movement.jumpMode[kMachineChanged] = 0;
    bool raceEventPosted = false;
    if (takeChanged(movement.raceState)) {
        const i32 race = movement.raceState[kMachineState];
        const RaceChangedEvent event { race, player.entity.value, movement.touchingTrigger.value };
        pushEvent(GameEventType::RaceChanged, &event, sizeof event);
        raceEventPosted = true;
        // The platform reacts before the Race component is written two steps below, so during this
        // call the component still holds the old race while the machine holds the new one.
        if (hasCluster(movement))
            reactToPlatformUnderPlayer(world, *m_context, player, movement.cluster);
        player.race->value = race;
        spawnHarmonizeEffect(world, player);
    }
    // takeChanged stands on the left so that the facing flag is consumed even when a race event
    // was posted. A race change sends the facing again, after the RaceChanged event in the queue.
    if (takeChanged(movement.facingState) || raceEventPosted) {
        const PlayerEvent event { movement.facingState[kMachineState], player.entity.value };
        pushEvent(GameEventType::FacingChanged, &event, sizeof event);
    }
}

void MovementSystem::spawnDust(World& world, const PlayerView& player)
{
    if (isSomeEntity(player.movement->dustEffectPrefab))
        instantiatePrefabAt(player.movement->dustEffectPrefab, *player.transform, world);
}

// Either drops the stop, keeps it for a later tick, or carries it out. m_stopAt is cleared before
// the input is told, so one request is served at most once.
void MovementSystem::takeSavePointStop(const PlayerMovement& movement, World& world)
{
    const SavePointTrigger* savePoint = componentOf<SavePointTrigger>(world, m_stopAt);
    // Out of it before he stood: the flight took him past the save point.
    if (!savePoint || (savePoint->flags & SavePointTrigger::kInside) == 0) {
        m_stopAt = {};
        return;
    }
    // In the air the held keys are the flight's (a released jump brakes the
    // rise): the stop waits for the landing.
    if (!isGrounded(movement.movementState[kMachineState]))
        return;
    m_stopAt = {};
    if (m_context->input)
        m_context->input->waitForNewPress();
}

void MovementSystem::tickPlayer(const PlayerView& player, World& world)
{
    PlayerMovement& movement = *player.movement;
    if (isSomeEntity(m_stopAt))
        takeSavePointStop(movement, world);
    const f32 dt = step(world);
    const quern::input::InputContext* game = gameInput(*m_context);
    const bool jumpHeld = game && game->isStateHeld(kHeldJump);
    // Runs even without game input: the button then counts as not held, so a jump key held while a
    // menu opens does not stay pressed here.
    updateButton(m_jumpButton, jumpHeld);
    // Each press counts, so two presses within one tick take race 0 to 2 and back to 0.
    if (game)
        for (i32 presses = game->getActionCount(kActionHarmonize); presses > 0; --presses)
            harmonize(player);

    // The first call settles what the button stage and the previous tick left over, before the
    // cluster moves the player. The two calls after followCluster let a change raised during the
    // first reaction be handled by the second.
    react(player, world);
    followCluster(world, player);
    react(player, world);
    react(player, world);

    if (isGrounded(movement.movementState[kMachineState]) && m_jumpButton[kMachineState] == Pressed)
        jump(movement.movementState);
    // The state is read again because jump() may just have changed it, and a player who has left
    // the ground must not be settled on it.
    if (isGrounded(movement.movementState[kMachineState]))
        settleOnGround(movement);

    const Vec2f move = m_context->input ? Vec2f { m_context->input->move().x, m_context->input->move().y } : Vec2f {};
    react(player, world);
    updateFacing(movement);
    react(player, world);
    switch (movement.movementState[kMachineState]) {
    case WAITING:
    case WALKING: {
        recordGroundInput(movement, move);
        // recordGroundInput may have switched between waiting and walking, so the state is read
        // afresh rather than taken from the case label.
        if (movement.movementState[kMachineState] == WALKING) {
            const Vec2f up = groundUpOf(world, movement);
            movement.liftOffset = { up.x, up.y, 0.0f };
        }
        applyCarrier(world, player, dt);
        break;
    }
    case FALLING:
    case JUMPING:
        applyAirVelocity(movement, move, m_jumpButton[kMachineState]);
        applyAirborneCarry(world, movement, dt);
        break;
    default:
        QUERN_FATAL("Unreachable code hit");
    }
    // Without player control the velocity rules above have still run, but their result stays in
    // PlayerMovement and does not reach the body, and no carrier is recorded.
    if (playerControl) {
        handOverVelocity(player);
        if (hasCluster(movement))
            recordCarrier(world, movement);
    }
    react(player, world);

    // Runs on every tick spent on a cluster, in addition to the calls react() makes when the state
    // or the race changes.
    if (hasCluster(movement))
        reactToPlatformUnderPlayer(world, *m_context, player, movement.cluster);

    react(player, world);
    // These rules come after the last react(), so a machine change they raise is handled at the
    // start of the next tick.
    applyDirectionRule(movement, move, dt);
    applyJumpTriggers(movement, m_jumpButton[kMachineState], dt);
    // Clip times count the world step, whatever the movement's time scale.
    AnimationHandler::tick(world, *m_context, player, world.deltaTime);
}

void MovementSystem::update(quern::entity::UpdateContext*, World& world)
{
    if (!Settings::Development.gizmos || !m_context->gizmoLines)
        return;
    for (u64 index = 0; index < world.getSlotCount(); ++index)
        if (world.getEnabledMask(index).containsAll(kPlayerMask))
            drawSnapGizmos(*m_context->gizmoLines, world, playerViewAt(world, index));
}

// Does nothing before worldStarted has found a player. Race and facing keep their values, and the
// position is written straight into the transform's own space.
void MovementSystem::setScriptedTarget(const Vector3& position)
{
    if (!m_player.movement)
        return;
    m_player.transform->position = position;
    PlayerMovement& movement = *m_player.movement;
    clearClusterRecord(movement);
    movement.velocity = {};
    movement.brakeArmed = 0;
    movement.gravityScale = movement.baseGravity;
    resetPlayerMachines(movement);
}

void MovementSystem::restoreSnapshot(World& world)
{
    // Queued events describe the state the restore has just replaced, so they are thrown away
    // undelivered.
    while (m_queue.front())
        m_queue.pop();
    // The restore lets go of the held keys itself.
    m_stopAt = {};
    playerControl = savedControl;
    // Spawned before the player is moved below, so this effect appears where the snapshot put him,
    // and it plays even when there is no save point to return to.
    if (m_player.transform && isSomeEntity(m_player.movement->restoreEffectPrefab))
        instantiatePrefabAt(m_player.movement->restoreEffectPrefab, *m_player.transform, world);

    const EntityHandle respawn { m_context->saveGame ? m_context->saveGame->savedSavePoint : 0u };
    // The handle comes from the save, so its index is checked against this world before any
    // lookup. Returning here leaves the player where the snapshot had him.
    if (!isSomeEntity(respawn) || world.getSlotCount() == 0 || respawn.index() >= world.getSlotCount())
        return;
    const Transform* point = componentOf<Transform>(world, respawn);
    if (!point)
        return;
    const Vector3 at = worldPositionOf(world, *point);
    for (u64 index = 0; index < world.getSlotCount(); ++index) {
        if (world.getGeneration(index) == 0 || !world.getComponentMask(index).containsAll(kPlayerMask))
            continue;
        const PlayerView player = playerViewAt(world, index);
        PlayerMovement& movement = *player.movement;
        clearClusterRecord(movement);
        resetMachine(movement.movementState, FALLING, FALLING);
        // Only x and y come from the save point; z is forced to 0, the plane worldStarted also
        // puts the player on.
        Transform::setWorldPosition(*player.transform, Vector3 { at.x, at.y, 0.0f }, world);
        movement.velocity = {};
        movement.pushVelocity = {};
        // A save taken in the air keeps what the flight had in hand: a jump
        // pressed just before it, and what a carrier gave. The player comes
        // back at rest: neither may jump it or carry it off the spot.
        movement.jumpBuffer = 0.0f;
        movement.coyoteTime = 0.0f;
        movement.carrierVelocity = {};
        movement.carryRemaining = 0.0f;
        player.body->velocity = Vector3 {};
        if (const SavePointTrigger* savePoint = componentOf<SavePointTrigger>(world, respawn))
            if (isSomeEntity(savePoint->respawnEffectPrefab))
                instantiatePrefabAt(savePoint->respawnEffectPrefab, *point, world);
    }
}

} // namespace harmonize
