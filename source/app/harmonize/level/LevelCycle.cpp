#include "harmonize/level/LevelCycle.h"

#include "harmonize/appevents/AppEventDispatch.h"
#include "harmonize/frame/GameFrame.h"
#include "harmonize/input/InputReplayFiles.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/levels/NextLevel.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/MenuSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/CurrentWorld.h"
#include "harmonize/utils/DebugLog.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/debug/Log.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/io/AsyncUserStorage.h"
#include "quern/memory/GeneralHeap.h"

#include <algorithm>

namespace harmonize {

LevelCycle::LevelCycle(const LevelCycleParts& parts, LevelCycleListener& listener)
    : m_parts(parts)
    , m_listener(listener)
    , m_loader(parts.services)
{
}

quern::entity::World& LevelCycle::world(i32 index) const
{
    return m_parts.swapper.getWorld(static_cast<u64>(index));
}

void LevelCycle::clearWorld(i32 index)
{
    world(index).clear();
    m_parts.contexts[index].levelIndex = -1;
}

i32 LevelCycle::currentLevel() const { return m_parts.contexts[m_currentWorld].levelIndex; }

i32 LevelCycle::levelCount() const { return static_cast<i32>(m_parts.swapper.getLevelCount()) - 1; }

bool LevelCycle::frontEndHasLevel() const
{
    return m_parts.swapper.worlds && m_parts.swapper.worlds[kFrontEndWorldIndex].store != nullptr;
}

bool LevelCycle::replaysNeedFixedSteps()
{
    const ReplaySettings& replay = Settings::Replay;
    const bool playsReplay = replay.runTests || (replay.file && replay.file[0] != '\0');
    return replay.enabled && (replay.verify || playsReplay);
}

i32 LevelCycle::resolve(i32 requested) const
{
    const i32 current = currentLevel();
    i32 level = requested;
    if (requested == -1) {
        level = getNextLevelIndex(current, m_parts.swapper, m_parts.levelList);
    } else if (requested == -2) {
        level = current;
    }
    if (level == -1) {
        // Past the final level: back to the title when there is one.
        if (const u8* title = m_parts.levelList.titleLevel())
            level = LevelList::referenceLevelIndex(title);
        else {
            QUERN_LOG(2) << "No level follows level " << current << " and there is no title level" << std::endl;
            return -1;
        }
    }
    if (level < 0 || level >= levelCount()) {
        QUERN_LOG(2) << "Level " << level << " is not one of the " << levelCount() << " levels of the world script"
                     << std::endl;
        return -1;
    }
    return level;
}

void LevelCycle::load(const LoadLevelEvent& request)
{
    const i32 level = resolve(request.level);
    if (level < 0)
        return;
    m_loader.switchWhenLoaded = request.switchWhenLoaded != 0;
    load(level, request.world);
}

i32 LevelCycle::load(i32 level, i32 worldIndex)
{
    if (worldIndex == -1)
        worldIndex = 1 - m_currentWorld;
    if (worldIndex < 0 || worldIndex > kFrontEndWorldIndex) {
        QUERN_LOG(2) << "Level " << level << " not loaded: there is no world " << worldIndex << std::endl;
        return worldIndex;
    }
    // The running load may be loading into the world cleared below; once
    // the game ends, it is left to the end.
    if (!m_parts.loadingWorker.finishLoading(kMainThreadLoadBudget))
        return worldIndex;
    clearWorld(1 - m_currentWorld);
    m_loading = true;
    m_listener.levelLoading();
    m_loader.targetWorld = worldIndex;
    m_parts.swapper.loadLevel(level, m_loader, &m_parts.loadingWorker.cache(), worldIndex);
    m_parts.contexts[worldIndex].levelIndex = level;
    m_parts.contexts[worldIndex].levelAssetId = m_parts.swapper.getLevelId(static_cast<u64>(level));
    return worldIndex;
}

void LevelCycle::switchToLoadedWorld()
{
    if (m_parts.dispatcher.threaded()) {
        // The load may still want main-thread stages, and its worker stays
        // awake waiting for them: only once it is complete may the main
        // thread wait for the dispatcher to go idle.
        m_parts.loadingWorker.finishLoading(kMainThreadLoadBudget);
        m_parts.dispatcher.wait(m_parts.loadingWorker.task());
        m_parts.dispatcher.runUntilIdle();
    }
    const i32 loaded = 1 - m_currentWorld;
    quern::entity::World& next = world(loaded);
    if (!next.store) {
        QUERN_LOG(2) << "No loaded level to switch to" << std::endl;
        return;
    }
    QUERN_LOG(3) << "Loading complete - memory footprint "
                 << quern::memory::heapFootprint(quern::memory::getGeneralHeap()) / 1024 << "kb" << std::endl;

    m_listener.levelEnding();
    setCurrentWorld(&next);
    // Every level records its input (or plays a replay) while replays are on:
    // its random numbers then come from the level, not from the calendar.
    if (Settings::Replay.enabled)
        m_parts.contexts[loaded].seedRandomFromLevel(m_parts.contexts[loaded].levelAssetId);
    next.start();
    // The old level's recording is saved before its world lets it go.
    shutdownReplay();
    clearWorld(m_currentWorld);
    m_currentWorld = loaded;
    next.restartClock();
    next.clock.remainder = 0;
    next.clock.tickCount = 0;

    m_parts.loadingWorker.releaseUnusedResources();
    startLevel(m_parts.contexts[loaded]);

    if (!m_testMode) {
        const u8* title = m_parts.levelList.titleLevel();
        const bool show
            = m_parts.levelList.menuLevel() && title && currentLevel() == LevelList::referenceLevelIndex(title);
        m_parts.events.postShowMenu({ static_cast<u8>(show ? 1 : 0), 0 });
    }
    clearDebugLine();
}

void LevelCycle::startLevel(AppContext& context)
{
    const quern::entity::WorldSwapper& swapper = m_parts.swapper;
    const i32 level = currentLevel();
    m_listener.levelStarting();
    context.paused = 0;
    if (level >= 0) {
        const u64 asset = swapper.getLevelId(static_cast<u64>(level));
        const quern::assets::AssetRecord* record = swapper.database ? swapper.database->findAsset(asset) : nullptr;
        if (context.levelStatistics && record)
            context.levelStatistics->setLevelValue(static_cast<i32>(record->gameValue));
        if (context.inputRecording)
            setUpReplay(*context.inputRecording, swapper.database ? swapper.database->getAssetName(asset) : "", swapper,
                m_parts.levelList);
    }
    MenuSystem* menu = m_parts.contexts[kFrontEndWorldIndex].menu;
    if (menu)
        menu->setLevelWorld(&world(m_currentWorld));
    if (menu && !m_testMode) {
        const LevelSelectPosition position = levelSelectPosition(m_parts.levelList, level);
        menu->setLevelSelectPosition(position.position, position.world);
        menu->refreshLevelSelect();
    }
    startLevelAudio(context);
}

void LevelCycle::startLevelAudio(AppContext& context)
{
    const quern::entity::WorldSwapper& swapper = m_parts.swapper;
    const LevelList& levels = m_parts.levelList;
    const i32 level = currentLevel();
    if (!context.sound || !levels.loaded())
        return;
    if (const u64 library = levels.soundLibraryOfLevel(level); library != 0 && swapper.depot)
        context.sound->loadSoundLibrary(library, *swapper.depot);
    const u8* menu = levels.menuLevel();
    SoundSystem* frontEnd = m_parts.contexts[kFrontEndWorldIndex].sound;
    if (menu && !m_testMode && frontEnd && swapper.depot && LevelList::referenceSoundLibrary(menu) != 0)
        frontEnd->loadSoundLibrary(LevelList::referenceSoundLibrary(menu), *swapper.depot);
    context.sound->applyLevelAudio(level, levels);
}

void LevelCycle::finishLevel(PlatformServices& platform)
{
    // What the level counted: its deaths and play time, and the shards
    // picked up of those it holds. A shard paid at a save point was still
    // found, so it counts as saved.
    LevelResult result {};
    const AppContext& context = m_parts.contexts[m_currentWorld];
    if (const LevelStatisticsSystem* statistics = context.levelStatistics) {
        result.deaths = statistics->deaths();
        result.timeMilliseconds = static_cast<i32>(std::min<u64>(statistics->playTime() / 1000, 0x7fffffff));
    }
    if (const CollectibleSystem* collectibles = context.collectible) {
        result.collected = static_cast<i32>(collectibles->collectedListCount());
        result.saved = result.collected;
        result.toSave = static_cast<i32>(collectibles->collectiblesInWorld());
    }
    const i32 finished = currentLevel();
    const i32 next = getNextLevelIndex(finished, m_parts.swapper, m_parts.levelList);
    m_parts.savegame.onLevelFinished(
        finished, next, result, m_parts.levelList, platform, quern::io::getUserStorage(), m_parts.events);
}

void LevelCycle::saveProgress()
{
    quern::entity::World& current = world(m_currentWorld);
    if (SaveGameSystem* system = m_parts.contexts[m_currentWorld].saveGame; system && current.store)
        system->createQuickSave(current);
}

void LevelCycle::loadSaveGame()
{
    quern::entity::World& current = world(m_currentWorld);
    if (SaveGameSystem* system = m_parts.contexts[m_currentWorld].saveGame;
        system && current.store && system->holdsQuickSave())
        system->restoreQuickSave(current);
}

} // namespace harmonize
