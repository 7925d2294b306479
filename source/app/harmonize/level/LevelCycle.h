#pragma once
// The life of a level: which level a request names, its load into the
// inactive level world, the switch that makes it current and starts it (its
// statistics, replay, menu place and audio), and its result and quick saves.
// Worlds 0 and 1 take turns holding levels; the front-end world holds the
// menu's level for good.
//
// The cycle alone answers which level is current and whether a load is
// running. A load never overlaps another: a load asked for while one runs
// finishes that one first, before any world is cleared for the new one.

#include "harmonize/levels/CurrentLevel.h"
#include "harmonize/tasks/LevelLoader.h"
#include "harmonize/utils/AppEventQueue.h"

namespace quern::entity {
class World;
class WorldSwapper;
} // namespace quern::entity

namespace harmonize {

struct AppContext;
class LevelList;
class LoadingWorker;
class PlatformServices;
class Savegame;
class TaskDispatcher;
struct AppServices;

// What the App does around a level's change: the frame's passes hold a
// level's nodes and cameras, and the menu mirrors the app state.
class LevelCycleListener {
public:
    virtual ~LevelCycleListener() = default;
    // A load begins.
    virtual void levelLoading() = 0;
    // The current level is about to go: nothing may draw it any more.
    virtual void levelEnding() = 0;
    // A level became current; its first images are not drawn yet.
    virtual void levelStarting() = 0;
};

// Where the level cycle finds the game's shared state; all outlive it.
struct LevelCycleParts {
    quern::entity::WorldSwapper& swapper;
    AppContext* contexts;
    LoadingWorker& loadingWorker;
    TaskDispatcher& dispatcher;
    const LevelList& levelList;
    Savegame& savegame;
    AppEventQueue& events;
    AppServices* services;
};

class LevelCycle final : public CurrentLevel {
public:
    LevelCycle(const LevelCycleParts& parts, LevelCycleListener& listener);

    // In test mode the soak test drives the loads: no menu follows a level.
    void setTestMode(bool testMode) { m_testMode = testMode; }

    // The level world being played (0 or 1).
    i32 currentWorld() const { return m_currentWorld; }
    // The level being played (the one its world holds); -1 before the first switch.
    i32 currentLevel() const override;
    // From the start of a load until the app has handled its LoadingFinished
    // event (a load and its finish are one step for the app's other events).
    bool loading() const { return m_loading; }
    // The app handled the running load's LoadingFinished event.
    void loadingFinished() { m_loading = false; }
    // Levels in the world script (its last entry is the level list).
    i32 levelCount() const;
    // The level a LoadLevel or TestLevel request names (-1 next, -2 current),
    // or -1 when it names none that can be loaded (logged).
    i32 resolve(i32 requested) const;
    // Starts loading the level a request names; a request naming none is dropped.
    void load(const LoadLevelEvent& request);
    // Starts loading level `level` into `world` (-1: the inactive level
    // world), clearing the inactive level world first; returns the world. A
    // load still running is finished first, its main-thread stages pumped.
    i32 load(i32 level, i32 world);
    // Makes the loaded level world current: starts it, ends the old level and
    // starts the new one.
    void switchToLoadedWorld();
    void startLevel(AppContext& context);
    // The level's sound library (and the menu's), then its reverb, music and ambience.
    void startLevelAudio(AppContext& context);
    bool frontEndHasLevel() const;

    // The current level's result and the level after it go to the savegame.
    void finishLevel(PlatformServices& platform);
    // The current level world's quick save: taken, or put back when it holds one.
    void saveProgress();
    void loadSaveGame();

    // Whether the levels are checked against a replay or driven by one: their
    // worlds must then move on by a fixed step a frame, however long frames take.
    static bool replaysNeedFixedSteps();

private:
    quern::entity::World& world(i32 index) const;
    // Clears a level world; it holds no level afterwards.
    void clearWorld(i32 index);

    LevelCycleParts m_parts;
    LevelCycleListener& m_listener;
    LevelLoader m_loader;
    i32 m_currentWorld = 0;
    bool m_loading = false;
    bool m_testMode = false;
};

} // namespace harmonize
