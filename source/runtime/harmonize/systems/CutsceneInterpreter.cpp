// The interpreter of a running cutscene: once per fixed tick the coroutine
// system resumes it; it executes the script's commands in order, as many in
// one tick as complete at once, and keeps its place across ticks with a
// resume point when a command waits.

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/BubbleSystem.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/CutsceneScript.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/GameCameraSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "harmonize/systems/ScreenFaderSystem.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/systems/SubtitleSystem.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/input/InputBackEnd.h"
#include "quern/input/InputManager.h"
#include "quern/strings/StringInterner.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace harmonize {
namespace {

using quern::entity::World;
using quern::math::Vector3;

// Stored in the coroutine record between ticks. kStart has to be 0, because CoroutineSystem::start
// zeroes the record of a new coroutine.
enum ResumePoint : i32 {
    kStart = 0,
    kAfterSave = 1,
    kAfterLook = 2,
    kCameraBlendWait = 3,
    kMainCameraBlendWait = 4,
    kWaitForInput = 5,
    kInputAccepted = 6,
    kWaitForHarmonize = 7,
    kWaitForLoading = 8,
    kSecondsWait = 9,
    kWalking = 10,
    kEnding = 11,
};

// Distance to the target at which a walk counts as finished; walk also relies on it being above 0
// for its division.
constexpr f32 kWalkArrival = 1.5f;
constexpr f32 kEndBlendTime = 1.0f;
constexpr u32 kEndHold = 1;
const Vector3 kPanelOffset { 0.0f, 10.0f, -50.0f };

// After a command: the next one follows in this tick, the script waits, or
// the coroutine is over.
enum class Step { Next, Wait, Stop };

// References for a single resume, rebuilt by each runCutscene call. What must outlast the tick
// goes into locals, which lie inside the coroutine record, or into the system.
struct Run {
    CutsceneSystem& system;
    Coroutine& coroutine;
    CutsceneLocals& locals;
    World& world;
    AppContext& context;
    const CutsceneCommand& command() const { return system.command(locals.command); }
    bool skipped() const { return system.skipped(); }
};

// The record's own wait stays untouched, so the coroutine system calls back on its next pass and
// the resume point decides what is tested there.
Step wait(Run& run, ResumePoint point)
{
    run.coroutine.resumePoint = point;
    return Step::Wait;
}

// Ends the coroutine on the spot: proceed returns false on Stop without passing through endScript.
Step stop(Run& run)
{
    endCoroutine(run.coroutine);
    return Step::Stop;
}

// An entity argument is two 32-bit values, the slot and then a mark. Without the resolved mark, or
// with a slot outside this world, the result is an empty handle.
EntityHandle entityArgument(Run& run, u64 offset)
{
    const CutsceneCommand& command = run.command();
    const u32 slot = command.at<u32>(offset);
    if (command.at<u32>(offset + 4) != kResolvedEntityMark || slot >= run.world.getSlotCount())
        return {};
    return entityAt(run.world, slot);
}

// Without an input switcher, or while the cutscene input context is disabled, no action counts as
// pressed.
bool inputPressed(Run& run, i32 action)
{
    InputSwitcher* switcher = run.context.services.inputSwitcher;
    if (!switcher)
        return false;
    const quern::input::InputContext& input = switcher->context(kInputStateCutscene);
    return input.enabled && input.getActionCount(action) > 0;
}

// Stands in for the player's stick. Commands that start a movement end it themselves by sending 0,
// 0.
void setMove(Run& run, f32 x, f32 y)
{
    if (run.context.input)
        run.context.input->setMove({ x, y });
}

// Null when the player entity is not valid or has no PlayerMovement; callers test for it.
PlayerMovement* playerMovement(Run& run) { return validComponentOf<PlayerMovement>(run.world, run.system.player); }

// The actor of a slot the script reader has checked.
EntityHandle actor(Run& run, u64 offset) { return run.system.actors[run.command().at<i32>(offset)]; }

// Looks in the world's texts first, then in its entity names. An unknown key gives a placeholder,
// so the result can be streamed without a null test.
const char* keyText(World& world, u64 key)
{
    for (const quern::strings::StringInterner* interner : { world.texts, world.entityNames }) {
        const quern::i64 index = interner ? interner->find(key) : -1;
        if (index >= 0)
            return interner->text(static_cast<u64>(index));
    }
    return "<?>";
}

// Reads the arguments at the same byte offsets as the functions that execute the commands, so a
// changed layout has to be changed in both places. For a bubble these are the actor at 4, the time
// at 8, the texture at 12 and the offset at 20 and 24.
void logCommand(Run& run)
{
    const CutsceneCommand& c = run.command();
    switch (c.id) {
    case kCmdBubble:
        QUERN_LOG(3) << "Bubble " << c.at<i32>(4) << " " << c.at<f32>(8) << " " << c.at<u64>(12) << " " << c.at<f32>(20)
                     << " " << c.at<f32>(24) << std::endl;
        break;
    case kCmdBubblePanel:
        QUERN_LOG(3) << "BubblePanel " << c.at<i32>(4) << " " << c.at<u64>(8) << " " << c.at<u32>(16) << " "
                     << c.at<f32>(24) << std::endl;
        break;
    case kCmdSwitchToCamera:
        QUERN_LOG(3) << "SwitchToCamera " << c.at<u32>(4) << " " << c.at<f32>(12) << " " << c.at<u32>(16) << " "
                     << c.at<f32>(20) << " " << c.at<u32>(24) << " " << c.at<u32>(28) << std::endl;
        break;
    case kCmdWaitSeconds:
        QUERN_LOG(3) << "WaitSeconds " << c.at<f32>(4) << std::endl;
        break;
    case kCmdPlayAnimation: {
        const EntityHandle entity = entityArgument(run, 4);
        QUERN_LOG(3) << "PLAY_ANIMATION " << (isValidEntity(run.world, entity) ? run.world.getEntityName(entity) : "")
                     << " - " << keyText(run.world, c.at<u64>(12)) << std::endl;
        break;
    }
    default:
        QUERN_LOG(3) << cutsceneCommandName(c.id) << std::endl;
        break;
    }
}

// Fills the clone from the current command before opening it. A panel takes a fixed offset,
// display time 0 and its opening duration from the command; an ordinary bubble takes its time and
// offset from there. If no SpeechBubble came out of the clone, locals.bubble keeps its old value.
void openScriptBubble(Run& run, EntityHandle prefab, EntityHandle speaker, u64 texture, bool panel)
{
    const EntityHandle clone = run.system.cloneBubble(run.world, prefab, speaker, texture);
    SpeechBubble* bubble = validComponentOf<SpeechBubble>(run.world, clone);
    if (!bubble)
        return;
    const CutsceneCommand& c = run.command();
    if (panel) {
        bubble->bodyOffset = kPanelOffset;
        bubble->displayTime = 0.0f;
        bubble->openDuration = c.at<f32>(24);
        const EntityHandle follow = entityArgument(run, 16);
        // With no resolved entity to follow, the anchor fields of the clone are left as they are.
        if (isSomeEntity(follow)) {
            bubble->anchored = 1;
            bubble->anchorEntity = follow;
        }
    } else {
        bubble->displayTime = c.at<f32>(8);
        bubble->bodyOffset = { c.at<f32>(20), c.at<f32>(24), 0.0f };
    }
    if (run.context.bubble)
        run.context.bubble->openBubble(panel, clone, run.world);
    // One handle serves both kinds: a later panel or close command acts on whichever bubble was
    // opened last.
    run.locals.bubble = clone;
}

// Does not close the previous bubble, unlike the panel command below. During a skip no bubble is
// made.
void bubbleCommand(Run& run)
{
    if (run.skipped())
        return;
    openScriptBubble(run, run.locals.bubblePrefab, actor(run, 4), run.command().at<u64>(12), false);
}

void bubblePanelCommand(Run& run)
{
    if (run.skipped())
        return;
    if (run.context.bubble && isValidEntity(run.world, run.locals.bubble))
        run.context.bubble->closeBubble(run.locals.bubble);
    openScriptBubble(run, run.locals.panelPrefab, actor(run, 4), run.command().at<u64>(8), true);
}

// Runs during a skip too, so a panel opened before the skip began still goes away. The subtitles
// are cleared even when no bubble is open.
void closeBubblePanel(Run& run)
{
    if (isActiveEntity(run.world, run.locals.bubble)) {
        // Set before closeBubble, so that the closing starts with this duration in place.
        if (SpeechBubble* bubble = componentOf<SpeechBubble>(run.world, run.locals.bubble))
            bubble->closeDuration = run.command().at<f32>(4);
        if (run.context.bubble)
            run.context.bubble->closeBubble(run.locals.bubble);
        run.locals.bubble = {};
    }
    if (run.context.subtitle)
        run.context.subtitle->clearSubtitles();
}

// Toggles between 0 and 2 by 2 - race: 0 becomes 2 and 2 becomes 0. With another value, such as 1,
// nothing changes and no change is flagged.
void switchRace(Run& run)
{
    PlayerMovement* movement = playerMovement(run);
    if (!movement)
        return;
    i32* race = movement->raceState; // current, previous, changed
    if (race[0] == 0 || race[0] == 2) {
        race[1] = race[0];
        race[0] = 2 - race[0];
        race[2] = 1;
    }
}

void rumble(Run& run)
{
    InputSwitcher* switcher = run.context.services.inputSwitcher;
    quern::input::InputManager* manager = run.context.services.inputManager;
    quern::input::InputBackEnd* backEnd = manager ? manager->getBackEnd() : nullptr;
    if (run.skipped() || !Settings::Input.rumble || !switcher || !backEnd)
        return;
    // Rumbles just when a controller is the active kind of device and a last device is known to
    // address.
    if (switcher->activeDeviceKind() != quern::input::kInputDeviceGameController
        || switcher->lastDevice() == InputSwitcher::kNoDevice)
        return;
    // Held to what the 16-bit strength and the millisecond count can say; a
    // value that is not a number counts as none.
    const f32 strength = run.command().at<f32>(4);
    const f32 duration = run.command().at<f32>(8);
    const f64 level = strength > 0.0f ? std::min(f64 { strength }, 1.0) : 0.0;
    // Worked out in f64, since f32 cannot hold 4294967295 and would round it up past the range of
    // u32.
    const f64 milliseconds = duration > 0.0f ? std::min(f64 { duration } * 1000.0, 4294967295.0) : 0.0;
    // Strength 0.5 and duration 0.25 become 32767 and 250; the fraction of 32767.5 is cut off.
    backEnd->rumble(switcher->lastDevice(), static_cast<quern::u16>(level * 65535.0), static_cast<u32>(milliseconds));
}

// A non-zero argument gives the player back to the user, zero takes the player away. Taking away
// from a player that is not active stops the whole script.
Step setPlayerActive(Run& run)
{
    if (run.command().at<i32>(4) != 0) {
        if (run.context.input)
            run.context.input->movementEnabled = true;
        // Control is handed back here just when the script's own mark says it was taken, so
        // repeating the command does not give it back twice.
        if (run.locals.outOfControl != 0)
            run.system.giveControlBack();
        run.locals.outOfControl = 0;
        return Step::Next;
    }
    setMove(run, 0.0f, 0.0f);
    if (run.context.input)
        run.context.input->movementEnabled = false;
    if (!isActiveEntity(run.world, run.system.player))
        return stop(run);
    run.system.takeControl();
    run.locals.outOfControl = 1;
    return Step::Next;
}

// The speed is opacity per second: a fade time of 0.5 gives 2. A camera without a ScreenFade is
// left alone.
void screenFadeAt(Run& run, EntityHandle camera, f32 fadeTime)
{
    ScreenFade* fade = validComponentOf<ScreenFade>(run.world, camera);
    if (!fade)
        return;
    fade->direction = 1.0f;
    if (fadeTime > 0.0f) {
        fade->speed = 1.0f / fadeTime;
        return;
    }
    // No time to fade over: dark at once, where a speed of 1/0 would make
    // the opacity infinite, and not a number over a step of 0.
    fade->opacity = 1.0f;
    fade->speed = 0.0f;
}

// With a fade the camera cuts over at once, yet the script still waits for the blend time: blend 2
// with fade set means a cut and then 2 seconds of waiting. A non-zero value at offset 24 drops the
// wait and lets the next command run in the same tick.
Step switchToCamera(Run& run)
{
    const CutsceneCommand& c = run.command();
    const EntityHandle camera = entityArgument(run, 4);
    const f32 blend = c.at<f32>(12);
    const u32 hold = c.at<u32>(28);
    const bool fade = c.at<u32>(16) != 0;
    if (run.context.gameCamera)
        run.context.gameCamera->switchToCamera(run.world, camera, fade ? 0.0f : blend, hold);
    if (fade)
        screenFadeAt(run, camera, c.at<f32>(20));
    // Tells endScript to return to the main camera if the script does not do so itself.
    run.locals.cameraSwitched = 1;
    if (c.at<u32>(24) != 0)
        return Step::Next;
    run.locals.wait = blend;
    return wait(run, kCameraBlendWait);
}

Step switchToMainCamera(Run& run)
{
    const f32 blend = run.command().at<f32>(4);
    if (run.context.gameCamera)
        run.context.gameCamera->switchToMainCamera(run.world, blend, run.command().at<u32>(8));
    // Cleared when the blend starts, not when it is over, so endScript does not start a second
    // return.
    run.locals.cameraSwitched = 0;
    run.locals.wait = blend;
    return wait(run, kMainCameraBlendWait);
}

// Reached from the kWaitForInput resume, so input is first read on the tick after the command
// started. The repeat action ends the wait as the proceed action does, but also sets
// retryRequested, which goToNextLevel reads later.
Step waitForInput(Run& run)
{
    const bool repeat = inputPressed(run, kActionRepeatLevel);
    if (!run.skipped() && !repeat && !inputPressed(run, kActionProceedCutscene))
        return wait(run, kWaitForInput);
    run.system.promptKind = CutsceneSystem::kPromptNone;
    run.system.retryRequested = repeat ? 1 : 0;
    // Puts one more tick between the accepted press and the next command.
    return wait(run, kInputAccepted);
}

// Tested already in the tick that executes the command, and a press lets the next command follow
// in that same tick.
Step waitForHarmonize(Run& run)
{
    if (!run.skipped() && !inputPressed(run, kActionHarmonize))
        return wait(run, kWaitForHarmonize);
    run.system.promptKind = CutsceneSystem::kPromptNone;
    return Step::Next;
}

// Polls the flag loadNextLevel sets. A skip does not shorten this wait, because the level load
// itself is what it waits for.
Step waitForLoading(Run& run) { return run.system.nextLevelLoading != 0 ? wait(run, kWaitForLoading) : Step::Next; }

// One step of a walk, run by walkTo and then once per tick under kWalking. A skip hands the target
// to the movement system instead of walking there, and a vanished player ends the command.
Step walk(Run& run)
{
    const Vector3 target { run.locals.walkTargetX, run.locals.walkTargetY, 0.0f };
    if (run.skipped()) {
        if (run.context.movement)
            run.context.movement->setScriptedTarget(target);
        return Step::Next;
    }
    const Transform* player = validComponentOf<Transform>(run.world, run.system.player);
    if (!player) {
        setMove(run, 0.0f, 0.0f);
        return Step::Next;
    }
    const Vector3 position = worldPositionOf(run.world, *player);
    const f32 dx = target.x - position.x;
    const f32 dy = target.y - position.y;
    const f32 length = std::sqrt(dx * dx + dy * dy);
    // Direction has length 1: from 7, 4 to 10, 0 the difference is 3, -4, the length 5 and the
    // move 0.6, -0.8. The length is at least kWalkArrival here, so it is never 0 as a divisor.
    if (length >= kWalkArrival) {
        setMove(run, dx / length, dy / length);
        return wait(run, kWalking);
    }
    setMove(run, 0.0f, 0.0f);
    return Step::Next;
}

// The target's position is read once and kept in locals, so a target that moves later is not
// followed. If the position cannot be found, the command is passed over.
Step walkTo(Run& run)
{
    Vector3 target {};
    if (!worldPositionOf(run.world, entityArgument(run, 4), target))
        return Step::Next;
    run.locals.walkTargetX = target.x;
    run.locals.walkTargetY = target.y;
    return walk(run);
}

Step beamPlayer(Run& run)
{
    Vector3 target {};
    if (run.context.movement && worldPositionOf(run.world, entityArgument(run, 4), target))
        run.context.movement->setScriptedTarget(target);
    return Step::Next;
}

// The velocity is zeroed as well, so no old speed is left on the body when control is switched
// off. physicsOff makes endScript turn control on again if the script never does.
Step deactivatePlayerPhysics(Run& run)
{
    if (RigidBody* body = validComponentOf<RigidBody>(run.world, run.system.player))
        body->velocity = {};
    if (run.context.movement)
        run.context.movement->playerControl = 0;
    run.locals.physicsOff = 1;
    return Step::Next;
}

Step activatePlayerPhysics(Run& run)
{
    if (run.context.movement)
        run.context.movement->playerControl = 1;
    run.locals.physicsOff = 0;
    return Step::Next;
}

// The answer taken by the last waitForInput chooses between the retry request and switching
// worlds. Both are posted to the queue, and the script goes on with its next command.
Step goToNextLevel(Run& run)
{
    AppEventQueue* queue = run.context.services.appEventQueue;
    if (!queue)
        return Step::Next;
    if (run.system.retryRequested != 0)
        queue->postLoadLevel({ -2, -1, 1, {} });
    else
        queue->post(AppEventType::SwitchWorld);
    return Step::Next;
}

Step loadNextLevel(Run& run)
{
    // The finish is not an event the queue holds: a quit taken before the
    // queue's next drain would drop it unsaid. The main thread takes it as
    // soon as this update ends.
    run.system.finishLevel();
    if (AppEventQueue* queue = run.context.services.appEventQueue)
        queue->postLoadLevel({ -1, -1, 0, {} });
    // Holds a following kCmdWaitForLoadingComplete until this flag is 0 again.
    run.system.nextLevelLoading = 1;
    return Step::Next;
}

// Switches the Renderer component alone; the entity and its other components stay as they are.
Step makeVisible(Run& run)
{
    const EntityHandle entity = entityArgument(run, 4);
    if (isValidEntity(run.world, entity))
        run.world.setComponentEnabled(entity, Renderer::kType, run.command().at<u32>(12) != 0);
    return Step::Next;
}

// Atmosphere and music commands also act during a skip, so the right ones are set when it ends,
// while single sounds are dropped. The default case is kCmdStopSound, the one remaining id that
// execute sends here.
Step sound(Run& run)
{
    SoundSystem* sound = run.context.sound;
    const u64 id = run.command().at<u64>(4);
    if (!sound)
        return Step::Next;
    switch (run.command().id) {
    case kCmdPlayAtmo:
        SoundChannel::play(SoundSystem::ambience(), *sound, id);
        break;
    case kCmdPlayMusic:
        SoundChannel::play(SoundSystem::music(), *sound, id);
        break;
    case kCmdPlaySound:
        if (!run.skipped())
            sound->playSound(id);
        break;
    case kCmdStopAtmo:
        sound->stopAtmo();
        break;
    case kCmdStopMusic:
        sound->stopMusic();
        break;
    default:
        sound->stopSound(id);
        break;
    }
    return Step::Next;
}

// Commands that finish in the tick they start, hence Next for each of them. An id without a case
// falls through to the default and has no effect.
Step effect(Run& run)
{
    const CutsceneCommand& c = run.command();
    AppContext& context = run.context;
    switch (c.id) {
    case kCmdBubble:
        bubbleCommand(run);
        break;
    case kCmdBubblePanel:
        bubblePanelCommand(run);
        break;
    case kCmdCameraShake:
        if (context.gameCamera)
            context.gameCamera->startShake({ c.at<f32>(4), c.at<f32>(8), c.at<f32>(12), c.at<f32>(16) });
        break;
    case kCmdCaptureLevelStats:
        if (context.levelStatistics)
            context.levelStatistics->captureLevelStats(run.world);
        break;
    case kCmdCloseBubblePanel:
        closeBubblePanel(run);
        break;
    case kCmdPlayAnimation:
        if (context.animation)
            context.animation->playByName(entityArgument(run, 4), c.at<u64>(12), c.at<f32>(20));
        break;
    case kCmdPlayerSwitchToOppositeRace:
        switchRace(run);
        break;
    case kCmdPlayerSwitchToRace:
        // Toggles just when the current race differs from the argument: race 0 with argument 2
        // becomes 2, race 2 with argument 2 stays.
        if (const PlayerMovement* movement = playerMovement(run); movement && movement->raceState[0] != c.at<i32>(4))
            switchRace(run);
        break;
    case kCmdRumble:
        rumble(run);
        break;
    case kCmdSetPlayerHasSuit:
        if (PlayerMovement* movement = playerMovement(run))
            movement->harmonizeEnabled = c.at<i32>(4) != 0 ? 1 : 0;
        break;
    case kCmdTalk:
        if (!run.skipped() && context.subtitle)
            context.subtitle->pushSubtitle(c.at<u64>(8));
        break;
    default:
        break;
    }
    return Step::Next;
}

// Handles the commands that can wait, stop or choose a step of their own and leaves the rest to
// effect. It does not move the command index; proceed does that.
Step execute(Run& run)
{
    logCommand(run);
    switch (run.command().id) {
    case kCmdActivatePlayerPhysics:
        return activatePlayerPhysics(run);
    case kCmdBeamPlayer:
        return beamPlayer(run);
    case kCmdDeactivatePlayerPhysics:
        return deactivatePlayerPhysics(run);
    case kCmdGoToNextLevel:
        return goToNextLevel(run);
    case kCmdLoadNextLevel:
        return loadNextLevel(run);
    case kCmdMakeVisible:
        return makeVisible(run);
    case kCmdPlayAtmo:
    case kCmdPlayMusic:
    case kCmdPlaySound:
    case kCmdStopAtmo:
    case kCmdStopMusic:
    case kCmdStopSound:
        return sound(run);
    // The save is not requested here but on the next tick, by the kAfterSave case of runCutscene.
    case kCmdSaveCurrentSlot:
        return wait(run, kAfterSave);
    case kCmdSetPlayerActive:
        return setPlayerActive(run);
    case kCmdSetPlayerLookDirection:
        // A one-tick push, right for 1 and left for anything else, is enough to turn the player;
        // kAfterLook sets the move back to 0.
        setMove(run, run.command().at<i32>(4) == 1 ? 1.0f : -1.0f, 0.0f);
        return wait(run, kAfterLook);
    case kCmdSwitchToCamera:
        return switchToCamera(run);
    case kCmdSwitchToMainCamera:
        return switchToMainCamera(run);
    case kCmdWaitForInput:
        run.system.promptKind = CutsceneSystem::kPromptInput;
        run.system.takeControl();
        return wait(run, kWaitForInput);
    case kCmdWaitForHarmonizeButton:
        run.system.promptKind = CutsceneSystem::kPromptHarmonize;
        return waitForHarmonize(run);
    case kCmdWaitForLoadingComplete:
        return waitForLoading(run);
    case kCmdWaitSeconds:
        run.locals.wait = run.command().at<f32>(4);
        return wait(run, kSecondsWait);
    case kCmdWalkTo:
        return walkTo(run);
    default:
        return effect(run);
    }
}

// The restore at the end of every script; a skipped one also ends the skip.
bool endScript(Run& run)
{
    CutsceneSystem& system = run.system;
    CutsceneLocals& locals = run.locals;
    // The marks in locals say what the script left switched, so just that is put back.
    if (locals.physicsOff != 0 && run.context.movement)
        run.context.movement->playerControl = 1;
    if (locals.cameraSwitched != 0 && run.context.gameCamera)
        run.context.gameCamera->switchToMainCamera(run.world, kEndBlendTime, kEndHold);
    if (locals.outOfControl != 0)
        system.giveControlBack();
    if (!system.skipped())
        return endCoroutine(run.coroutine);
    system.inputGrace = 0.0f;
    system.skipPrompt = 0.0f;
    system.letterbox = 0.0f;
    system.skipFade = 0.0f;
    system.skipping = 0;
    // Undoes the kSkipSpeed that runCutscene sets on each resume during a skip.
    system.setTimeMultipliers(1.0f);
    if (run.context.screenFader)
        run.context.screenFader->completeFades(run.world);
    // Stays alive for one more pass; kEnding then lands in the default case of runCutscene, which
    // ends the coroutine.
    run.coroutine.resumePoint = kEnding;
    return true;
}

// Takes the outcome of the current command and runs on until one waits, one stops or the range is
// used up. With command 4 and end 7, a Next runs 5 and 6, then reaches 7 and calls endScript. On
// Wait the index stays put, so the resumed function still reads the arguments of its own command.
bool proceed(Run& run, Step step)
{
    for (;;) {
        if (step == Step::Stop)
            return false;
        if (step == Step::Wait)
            return true;
        run.locals.command += 1;
        if (run.locals.command >= run.locals.end)
            return endScript(run);
        step = execute(run);
    }
}

// Counts in locals.wait rather than in the record's wait, so that the time multiplier applies. A
// wait of 0.05 at a delta of 0.02 and multiplier 1 goes 0.03, 0.01, -0.01 and is over on the third
// resume. A wait of 0 ends on the first.
bool timedWait(Run& run)
{
    run.locals.wait -= run.world.deltaTime * run.system.timeMultiplier;
    return run.locals.wait > 0.0f;
}

// Clears the script's working values and any skip state an earlier script left in the system. The
// command range and the bubble prefabs in locals are not touched: whoever starts the coroutine has
// to supply them.
void begin(Run& run)
{
    CutsceneSystem& system = run.system;
    run.locals.walkTargetX = 0.0f;
    run.locals.walkTargetY = 0.0f;
    run.locals.bubble = {};
    system.inputGrace = 0.0f;
    system.skipPrompt = 0.0f;
    system.letterbox = 0.0f;
    system.skipFade = 0.0f;
    system.skipping = 0;
    if (run.context.subtitle)
        run.context.subtitle->clearSubtitles();
}

} // namespace

// The coroutine callback; userData must be the CutsceneSystem. True keeps the coroutine for the
// next pass, false finishes it. Each case completes the command that waited and passes its outcome
// to proceed, which carries on with the script.
bool runCutscene(void* userData, Coroutine& coroutine, World& world, AppContext& context)
{
    // The coroutine system tests the pause once before its pass; this also catches a pause set by
    // a coroutine that ran earlier in the same pass.
    if (context.paused)
        return true;
    CutsceneSystem& system = *static_cast<CutsceneSystem*>(userData);
    CutsceneLocals& locals = coroutine.localsAs<CutsceneLocals>();
    if (system.skipped())
        system.setTimeMultipliers(CutsceneSystem::kSkipSpeed);
    Run run { system, coroutine, locals, world, context };
    switch (coroutine.resumePoint) {
    case kStart:
        begin(run);
        // An empty script has no command at its first index.
        if (locals.command >= locals.end)
            return endScript(run);
        // The first command is executed directly, because proceed advances the index before it
        // executes.
        return proceed(run, execute(run));
    case kAfterSave:
        // A world without a save-game system (the front end) has nothing to save.
        if (context.saveGame)
            context.saveGame->requestSave();
        return proceed(run, Step::Next);
    case kAfterLook:
        setMove(run, 0.0f, 0.0f);
        return proceed(run, Step::Next);
    case kCameraBlendWait:
    case kMainCameraBlendWait:
    case kSecondsWait:
        // While time is left, the resume point is unchanged and the same case runs next tick. The
        // tick that uses up the wait also starts the next command.
        return timedWait(run) || proceed(run, Step::Next);
    case kWaitForInput:
        return proceed(run, waitForInput(run));
    case kInputAccepted:
        return proceed(run, Step::Next);
    case kWaitForHarmonize:
        return proceed(run, waitForHarmonize(run));
    case kWaitForLoading:
        return proceed(run, waitForLoading(run));
    case kWalking:
        return proceed(run, walk(run));
    // kEnding arrives here after a skipped script: everything is restored by then and the record
    // can be dropped.
    default:
        return endCoroutine(coroutine);
    }
}

} // namespace harmonize
