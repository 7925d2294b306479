#pragma once
// The game application: it starts and shuts down the worlds and their
// contexts, the task dispatcher, the display and input, and routes the app
// events to them; the frame (GameFrame) and the levels' life (LevelCycle) are
// its parts. The game program builds one, runs init, warmUp, runMainLoop and
// shutdown on the main thread, then destroys it (unless shutdown left a load
// behind).

#include "harmonize/app/Development.h"
#include "harmonize/appevents/AppEventDispatch.h"
#include "harmonize/frame/GameFrame.h"
#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/input/InputPrompter.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/level/LevelCycle.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/platform/AppEventMapper.h"
#include "harmonize/platform/Login.h"
#include "harmonize/render/RenderPipeline.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/SoakTestSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/graphics/Display.h"
#include "quern/render/PassList.h"

#include <memory>

namespace quern::audio {
class AudioDevice;
}
namespace quern::graphics {
class GraphicsBackEnd;
}
namespace quern::input {
class InputBackEnd;
class InputManager;
} // namespace quern::input
namespace quern::io {
class HomeFileSystem;
}
namespace quern::serialize {
class StringTable;
}

namespace harmonize {

class App;
class RenderTargetPool;

class App final : public AppEventHost,
                  public MainLoopHost,
                  public quern::graphics::DisplayListener,
                  private FrameStages,
                  private LevelCycleListener {
public:
    static constexpr i32 kFrontEndWorld = 2;

    App(quern::assets::AssetDatabase* database, quern::assets::Depot* depot, const AppServices& services);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Stops early, with what it made so far, when a request to end the game
    // came (takeQuitRequest): the start loads nothing more.
    void init();
    void warmUp() { m_frame.loop().warmUp(*this); }
    void runMainLoop() { m_frame.loop().run(*this); }
    // False when the level load had not ended by the time the quit could
    // wait no longer (a read that never answers): the load is left behind,
    // its worker threads and everything they use with it, and the App must
    // not be destroyed (the process ends around it).
    bool shutdown();
    // Whether a request to end the game came, said once in the log: each
    // step of the start looks before it loads more.
    static bool takeQuitRequest();

    // Where "settings.ini" is saved after a window change; null saves nothing.
    void setUserFiles(quern::io::HomeFileSystem* files) { m_userFiles = files; }
    // A storefront in place of the offline services; before init.
    void setPlatformServices(PlatformServices* platform) { m_platformServices = platform; }

    // One frame at the accumulated counter time.
    void runFrame(i64 accumulatedTicks) override;
    // The Info window with the current level's world asset name, while
    // Development.showInfo is set.
    void showLevelInfo(quern::entity::World& world, AppContext& context);
    // Selects what the ray through a window pixel (from the top left) hits
    // first in the current level world, for the debug overlay's inspector.
    void pickEntityAtScreenPoint(i32 x, i32 y);

    // Makes the loaded level world current: starts it, ends the old level and
    // starts the new one.
    void switchToLoadedWorld() override { m_levels.switchToLoadedWorld(); }

    // AppEventHost
    i32 appState() const override;
    void setState(i32 state) override;
    bool loadRunning() const override { return m_levels.loading(); }
    bool loadBehindLevel() const override;
    void loadHandled() override { m_levels.loadingFinished(); }
    bool testMode() const override { return m_testMode; }
    bool loggedIn() const override { return isLoggedIn(); }
    void setLoggedIn(bool loggedIn) override { harmonize::setLoggedIn(loggedIn); }
    void loadLevel(const LoadLevelEvent& request) override;
    bool frontEndHasLevel() const override { return m_levels.frontEndHasLevel(); }
    void frontEndLoaded() override;
    bool menuShown() const override { return m_menuShown; }
    void setMenuShown(bool shown) override { m_menuShown = shown; }
    void setMenuMode(i32 mode) override { m_menuMode = mode; }
    void setLevelPaused(bool paused) override { m_contexts[currentLevelWorld()].paused = paused; }
    void setMouseMode(bool relative, bool cursorShown) override;
    void changeDisplayResolution(bool changeMode) override;
    MusicVolumeLatch& musicVolumeLatch() override { return m_musicLatch; }
    InputSwitcher& inputSwitcher() override { return m_inputSwitcher; }
    void inputDeviceChanged(quern::u8 device) override;
    void inputContextChanged(i32 switcherState) override;
    void keepLeaderboard(quern::u64 leaderboard, quern::u32 nameTag) override;
    void showLeaderboardRank(i32 rank) override;
    void openMenu() override;
    void menuLoadingFinished() override;
    LoadingScreenSystem* loadingScreen() override;
    void cutsceneLoadingFinished() override;
    void awaitUserInformation(quern::u64 userId) override;
    void userInformationReceived(const UserInfoReceivedEvent& info) override;
    void leaderboardScoresReceived(i32 count, quern::u64 download) override;
    void showLeaderboard(i32 levelId) override;
    bool closeLeaderboard() override;
    PlatformServices& platformServices() override { return *m_platformServices; }
    Savegame& savegame() override { return m_savegame; }
    quern::io::AsyncUserStorage& userStorage() override;
    const LevelList& levelList() const override { return m_levelList; }
    void progressSettled() override;
    void finishLevel() override { m_levels.finishLevel(*m_platformServices); }
    void saveProgress() override { m_levels.saveProgress(); }
    void loadSaveGame() override { m_levels.loadSaveGame(); }

    // MainLoopHost
    bool displayOpen() override { return m_frame.displayOpen(); }
    void drainAppEvents() override { harmonize::drainAppEvents(m_events.queue, *this); }
    i32 appState() override { return static_cast<const App&>(*this).appState(); }

    // DisplayListener
    void onDisplayEvent(const quern::graphics::DisplayEvent& event) override;

    AppContext& context(i32 world) { return m_contexts[world]; }
    i32 currentLevelWorld() const { return m_levels.currentWorld(); }
    void toggleDebugOverlay();

private:
    friend class AppTestPeer;

    // FrameStages
    void beginFrame() override;
    void activateInput() override;
    void worldsUpdated() override;
    void readInput() override;
    // The quit check of a read the main thread waits for.
    static bool windowClosedDuringRead(void* app);
    // Until the level load's task ended, or the quit can wait no longer
    // (false).
    bool waitForLoadingTask();
    bool draw(bool levelUpdated) override;
    void endFrame(bool overlayFrameEnded) override;
    // Once, after the first frame was presented: where the start's time went.
    void logStartupTimeline();

    // The menu follows the app state, which includes whether a load runs.
    void mirrorStateToMenu();

    // LevelCycleListener
    void levelLoading() override { mirrorStateToMenu(); }
    void levelEnding() override { destroyRenderPipeline(); }
    void levelStarting() override;

    void startWorlds();
    // The default textures and the built-in materials' programs in the
    // loading worker's cache.
    void registerBuiltInResources();
    void setDefaultPromptVariables();
    // The prompts in labels follow the player's device and input context.
    void refreshTextPrompts();
    void activateInputSystems();
    // The overlay's windows of the current level world, on the GUI frame begun
    // at the frame's start.
    void drawDebugViews();
    void postInputSwitcherNotifications();
    void loadLevelList();
    void loadOverlayFont();
    // Asks for the savegame once the player is logged in.
    void requestSavegame();
    // The render pipeline for the current level world, and the front end
    // when it holds the menu's level.
    void buildRenderPipeline();
    void destroyRenderPipeline();

    quern::entity::WorldSwapper m_swapper;
    AppContext m_contexts[3];
    quern::input::InputManager* m_inputManager = nullptr;
    quern::input::InputBackEnd* m_inputBackEnd = nullptr;
    InputSwitcher m_inputSwitcher;
    AppEventQueueStorage m_events;
    AppEventMapper m_platform { m_events.queue };
    PlatformServices* m_platformServices = &m_platform;
    Savegame m_savegame;
    TaskDispatcher m_dispatcher;
    LoadingWorker m_loadingWorker;
    AppServices m_services;
    LevelList m_levelList;
    InputPrompter m_prompter { m_levelList, m_inputSwitcher };
    OverlayBatch m_overlay { m_loadingWorker, m_levelList, m_prompter };
    SoakTestDriver m_soakTest;
    GameFrame m_frame { m_swapper, m_contexts, m_dispatcher, m_loadingWorker };
    LevelCycle m_levels { { m_swapper, m_contexts, m_loadingWorker, m_dispatcher, m_levelList, m_savegame, m_events.queue,
                              &m_services },
        *this };
    u32 m_overlayFont = 0;
    quern::graphics::Display* m_display = nullptr;
    quern::render::PassList m_passes;
    std::unique_ptr<RenderTargetPool> m_targetPool;
    FrameTargets m_frameTargets;
    DevelopmentKeyListener m_developmentKeys;
    MusicVolumeLatch m_musicLatch;
    quern::io::HomeFileSystem* m_userFiles = nullptr;
    // The state apart from loading, which the level cycle answers.
    i32 m_state = kAppStarting;
    // What the menu was last told.
    i32 m_menuState = kAppStarting;
    i32 m_menuMode = kMenuModePlaying;
    bool m_testMode = false;
    bool m_menuShown = false;
    bool m_showDebugOverlay = false;
    // The debug windows are drawn this frame.
    bool m_drawDebugViews = false;
    bool m_pipelineBuilt = false;
    bool m_startupTimelineLogged = false;
};

void logBuildInformation();

} // namespace harmonize
