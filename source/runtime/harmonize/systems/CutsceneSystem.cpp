#include "harmonize/systems/CutsceneSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/events/FindPair.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/CutsceneScript.h"
#include "harmonize/systems/GameCameraSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/LineRendererSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/ParticleSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/tasks/LoadingWorker.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/assets/Depot.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::EntityState;
using quern::entity::World;

// Level data names entities by slot; the present owner of the slot is meant.
EntityHandle slotEntity(World& world, EntityHandle named)
{
    return isSomeEntity(named) ? currentHandleOf(world, named) : EntityHandle {};
}

bool actionPressed(const quern::input::InputContext& context, i32 action)
{
    return context.enabled && context.getActionCount(action) > 0;
}

void assetName(char* out, u64 size, u64 asset) { std::snprintf(out, size, "%016" PRIx64, asset); }

} // namespace

bool opposedRacesOf(World& world, EntityHandle a, EntityHandle b)
{
    const Race* first = componentOf<Race>(world, a);
    const Race* second = componentOf<Race>(world, b);
    return first && second && racesOppose(first->value, second->value);
}

CutsceneSystem::CutsceneSystem(AppContext& context)
    : m_context(&context)
    , m_commands(sizeof(CutsceneCommand), alignof(CutsceneCommand))
    , m_scripts(sizeof(Script), alignof(Script))
{
}

CutsceneSystem::~CutsceneSystem() = default;

void CutsceneSystem::attach(quern::memory::Allocator* allocator)
{
    m_commands = quern::containers::Array(sizeof(CutsceneCommand), alignof(CutsceneCommand), allocator);
    m_scripts = quern::containers::Array(sizeof(Script), alignof(Script), allocator);
    m_commands.reserve(kReservedCommands);
    m_scripts.reserve(kReservedScripts);
    InputSwitcher* switcher = m_context->services.inputSwitcher;
    m_switcher = switcher ? switcher->watch() : InputSwitcher::Watch {};
}

void CutsceneSystem::detach(quern::memory::Allocator*)
{
    // The switcher's owner may have let it go before the world detaches.
    InputSwitcher* switcher = m_switcher.get();
    m_switcher = {};
    if (switcher && switcher->topState() == kInputStateCutscene)
        switcher->popState();
    m_commands.release();
    m_scripts.release();
}

void CutsceneSystem::setTimeMultipliers(f32 multiplier)
{
    timeMultiplier = multiplier;
    if (m_context->animation)
        m_context->animation->setTimeMultiplier(multiplier);
    if (m_context->gameCamera)
        m_context->gameCamera->setTimeMultiplier(multiplier);
    if (m_context->particles)
        m_context->particles->setTimeMultiplier(multiplier);
    if (m_context->lineRenderer)
        m_context->lineRenderer->setTimeMultiplier(multiplier);
    if (m_context->movement)
        m_context->movement->setTimeMultiplier(multiplier);
}

void CutsceneSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    promptKind = kPromptNone;
    setTimeMultipliers(1.0f);
    if (!Settings::Cutscenes.enabled)
        return;
    std::fill(std::begin(actors), std::end(actors), EntityHandle {});
    m_scripts.clear();
    m_commands.clear();
    nextLevelLoading = 0;
    levelFinished.store(0, std::memory_order_relaxed);
    retryRequested = 0;
    EntityHandle autostart;
    collectEntities(world, autostart);
    for (u64 i = 0; i < m_scripts.count(); ++i) {
        const Script& script = m_scripts.at<Script>(i);
        resolveCutsceneReferences(m_commands.dataAs<CutsceneCommand>() + script.first, script.end - script.first,
            world, CutsceneScriptName::ofAsset(script.asset));
    }
    if (isSomeEntity(autostart) && !Settings::Cutscenes.skipAutostart)
        start(world, autostart);
}

void CutsceneSystem::collectEntities(World& world, EntityHandle& autostart)
{
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
        if (world.getState(slot) == EntityState::Free)
            continue;
        const quern::entity::ComponentMask& enabled = world.getEnabledMask(slot);
        const EntityHandle entity = entityAt(world, slot);
        if (enabled.test(CutsceneActor::kType)) {
            const i32 actor = componentOf<CutsceneActor>(world, entity)->slot;
            if (actor < 0 || actor >= kActorCount) {
                char message[256];
                std::snprintf(message, sizeof message, "Cutscene actor %s has slot %d, outside 0 to %d",
                    world.getEntityName(entity), actor, kActorCount - 1);
                QUERN_FATAL(message);
            }
            actors[actor] = entity;
        }
        if (enabled.test(CutsceneTrigger::kType)) {
            const CutsceneTrigger& trigger = *componentOf<CutsceneTrigger>(world, entity);
            loadScript(world, entity, trigger.script);
            if (trigger.autostart != 0)
                autostart = entity;
        }
        if (enabled.test(PlayerMovement::kType))
            player = entity;
    }
}

void CutsceneSystem::loadScript(World& world, EntityHandle trigger, u64 asset)
{
    LoadingWorker* worker = m_context->services.loadingWorker;
    quern::assets::Depot* depot = worker ? worker->depot() : nullptr;
    char name[24];
    assetName(name, sizeof name, asset);
    if (!depot) {
        QUERN_LOG(2) << "No asset depot: cutscene trigger " << world.getEntityName(trigger) << " has no script " << name
                     << std::endl;
        return;
    }
    const quern::u32 handle = depot->open(asset);
    std::vector<u8> bytes(depot->size(handle));
    const u64 read = bytes.empty() ? 0 : depot->read(handle, bytes.size(), bytes.data());
    depot->close(handle);
    const u64 first = m_commands.count();
    readCutsceneScript(bytes.data(), read, CutsceneScriptName::ofAsset(asset), m_commands);
    m_scripts.append(Script { trigger, first, m_commands.count(), asset });
}

const CutsceneCommand& CutsceneSystem::command(u64 index) const { return m_commands.at<CutsceneCommand>(index); }

const CutsceneSystem::Script* CutsceneSystem::findScript(EntityHandle trigger) const
{
    for (u64 i = 0; i < m_scripts.count(); ++i)
        if (m_scripts.at<Script>(i).trigger == trigger)
            return &m_scripts.at<Script>(i);
    return nullptr;
}

void CutsceneSystem::start(World& world, EntityHandle trigger)
{
    CutsceneTrigger* record = componentOf<CutsceneTrigger>(world, trigger);
    if (!record)
        return;
    // Marked fired either way, so that a trigger without a script warns once
    // and not on every tick the player stands in it.
    record->fired = 1;
    const Script* script = findScript(trigger);
    if (!script || !m_context->coroutine) {
        QUERN_LOG(2) << "Cutscene trigger " << world.getEntityName(trigger) << " has no loaded script" << std::endl;
        return;
    }
    CutsceneLocals locals {};
    locals.command = script->first;
    locals.end = script->end;
    locals.bubblePrefab = record->bubblePrefab;
    locals.panelPrefab = record->bubblePanelPrefab;
    m_context->coroutine->start(runCutscene, this, locals);
    skipping = 0;
    currentTrigger = trigger;
}

void CutsceneSystem::onCutsceneTriggerContact(World& world, const PairEvent& pair)
{
    quern::u32 playerValue = 0;
    quern::u32 triggerValue = 0;
    if (!orderPair<PlayerMovement, CutsceneTrigger>(world, pair, playerValue, triggerValue))
        return;
    const EntityHandle trigger = currentHandleOf(world, EntityHandle { triggerValue });
    const CutsceneTrigger* record = componentOf<CutsceneTrigger>(world, trigger);
    if (!record || record->fired != 0 || record->autostart != 0)
        return;
    if (opposedRacesOf(world, EntityHandle { playerValue }, trigger))
        return;
    start(world, trigger);
}

void CutsceneSystem::onActivatorContact(World& world, const PairEvent& pair)
{
    quern::u32 playerValue = 0;
    quern::u32 activatorValue = 0;
    if (!orderPair<PlayerMovement, CutsceneActivator>(world, pair, playerValue, activatorValue))
        return;
    const EntityHandle activatorEntity { activatorValue };
    CutsceneActivator* activator = componentOf<CutsceneActivator>(world, activatorEntity);
    if (!activator || activator->fired != 0)
        return;
    if (activator->raceCheck != 0 && opposedRacesOf(world, EntityHandle { playerValue }, activatorEntity))
        return;
    activator->fired = 1;
    for (EntityHandle named : activator->triggers) {
        const EntityHandle trigger = slotEntity(world, named);
        CutsceneTrigger* record
            = isAliveEntity(world, trigger) ? componentOf<CutsceneTrigger>(world, trigger) : nullptr;
        if (!record)
            continue;
        record->currentCount += 1;
        if (record->currentCount == record->requiredCount && record->fired == 0)
            start(world, trigger);
    }
}

bool CutsceneSystem::playerInControl() const { return !m_context->input || m_context->input->movementEnabled; }

void CutsceneSystem::takeControl()
{
    InputSwitcher* switcher = m_context->services.inputSwitcher;
    if (switcher && switcher->topState() != kInputStateCutscene)
        switcher->pushState(kInputStateCutscene);
}

void CutsceneSystem::giveControlBack()
{
    if (m_context->input)
        m_context->input->movementEnabled = true;
    InputSwitcher* switcher = m_context->services.inputSwitcher;
    // Only the state this system pushed is popped, never one a menu put over it.
    if (!switcher || switcher->topState() != kInputStateCutscene)
        return;
    switcher->popState();
    quern::input::InputContext& top = switcher->topContext();
    top.clearFrameState();
    top.resetHeldStates();
}

void CutsceneSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    lastDelta = world.deltaTime;
    // A bubble's time is the player's to read it: the menu holds it.
    if (!m_context->paused)
        updateSpeechTriggers(world, lastDelta);
    const CutsceneTrigger* trigger = componentOf<CutsceneTrigger>(world, currentTrigger);
    // The menu over a paused scene holds its clock, the skip prompt's too.
    if (playerInControl() || !trigger || trigger->notSkippable != 0 || !Settings::Cutscenes.skipping
        || nextLevelLoading != 0 || m_context->paused)
        return;
    updateSkip(world, lastDelta);
}

void CutsceneSystem::updateSkip(World&, f32 delta)
{
    if (promptKind != kPromptNone) {
        inputGrace = kInputGrace;
        skipPrompt = 0.0f;
    }
    InputSwitcher* switcher = m_context->services.inputSwitcher;
    const quern::input::InputContext* input = switcher ? &switcher->context(kInputStateCutscene) : nullptr;
    if (input && input->enabled) {
        if (skipPrompt > 0.0f && skipping == 0 && actionPressed(*input, kActionSkip)) {
            skipping = 1;
            skipPrompt = 0.0f;
            skipFade = kSkipFadeTime;
        }
        if (inputGrace <= 0.0f && actionPressed(*input, kActionAnyKey))
            skipPrompt = kSkipPromptTime;
    }
    skipPrompt = std::clamp(skipPrompt - delta, 0.0f, kSkipPromptTime);
    inputGrace = std::clamp(inputGrace - delta, 0.0f, kInputGrace);
}

void CutsceneSystem::update(quern::entity::UpdateContext*, World& world)
{
    const f32 delta = world.deltaTime;
    drawLetterbox(delta);
    if (playerInControl())
        return;
    // The menu over a paused scene is what the keys work: the scene's prompts
    // would be drawn over it, telling of keys that do nothing there.
    const CutsceneTrigger* trigger = m_context->paused ? nullptr : componentOf<CutsceneTrigger>(world, currentTrigger);
    if (trigger && promptKind != kPromptNone) {
        const EntityHandle prompt = promptKind == kPromptInput ? trigger->inputPrompt : trigger->harmonizePrompt;
        drawPrompt(world, prompt, 960.0f, 1030.0f, 10.0f);
    }
    if (trigger && skipPrompt > 0.0f && skipping == 0)
        drawPrompt(world, trigger->skipPrompt, 1800.0f, 1050.0f, 6.0f);
    if (skipping == 0)
        return;
    skipFade = std::clamp(skipFade - delta, 0.0f, kSkipFadeTime);
    // Opaque after a quarter of a second, and it stays so.
    const f32 alpha = 1.0f - std::min(1.0f, skipFade / kSkipFadeTime);
    OverlayBatch* overlay = m_context->overlay;
    if (alpha > 0.0f && overlay) {
        const f32 colour[4] = { 0.0f, 0.0f, 0.0f, alpha };
        overlay->addRectangle(
            { 0.0f, 0.0f, OverlayBatch::kScreenWidth, OverlayBatch::kScreenHeight }, overlay->whiteTexture(), colour);
    }
}

void CutsceneSystem::drawLetterbox(f32 delta)
{
    const f32 direction = playerInControl() ? -kLetterboxRate : kLetterboxRate;
    letterbox = std::clamp(letterbox + delta * timeMultiplier * direction, 0.0f, 1.0f);
    OverlayBatch* overlay = m_context->overlay;
    if (letterbox <= 0.0f || !overlay)
        return;
    const f32 black[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    const f32 height = kLetterboxHeight * letterbox;
    overlay->addRectangle({ 0.0f, 0.0f, OverlayBatch::kScreenWidth, height }, overlay->whiteTexture(), black);
    overlay->addRectangle(
        { 0.0f, OverlayBatch::kScreenHeight - height, OverlayBatch::kScreenWidth, OverlayBatch::kScreenHeight },
        overlay->whiteTexture(), black);
}

void CutsceneSystem::drawPrompt(World& world, EntityHandle named, f32 x, f32 y, f32 scale)
{
    const EntityHandle entity = slotEntity(world, named);
    if (!isValidEntity(world, entity) || !m_context->overlay || !m_context->render)
        return;
    quern::visuals::Visual* visual = m_context->render->visual(entity.index());
    const Transform* transform = componentOf<Transform>(world, entity);
    const f32 position[2] = { x, y };
    m_context->overlay->addVisualQuad(0, &visual, position, scale * (transform ? transform->scale.x : 1.0f));
}

void CutsceneSystem::describe(quern::entity::SystemInfo* info)
{
    System::describe(info);
    info->name = "CutsceneSystem";
}

} // namespace harmonize
