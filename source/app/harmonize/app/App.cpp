#include "harmonize/app/App.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/app/AudioOpening.h"
#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/debug/DebugGui.h"
#include "harmonize/debug/DebugOverlay.h"
#include "harmonize/display/DisplaySettings.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/input/InputBindings.h"
#include "harmonize/input/InputReplayFiles.h"
#include "harmonize/render/RenderPipeline.h"
#include "harmonize/render/RenderTargetPool.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/ParticleSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/LeaderboardsSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/LoadingScreenSystem.h"
#include "harmonize/systems/MenuSystem.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/systems/SystemRegistration.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "harmonize/utils/CurrentWorld.h"
#include "harmonize/utils/DebugLog.h"
#include "harmonize/utils/TextVariables.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/ResourceCache.h"
#include "quern/platform/Clock.h"
#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/entity/System.h"
#include "quern/fx/shadows/ShadowMaterial.h"
#include "quern/graphics/DefaultTextures.h"
#include "quern/graphics/DisplayWindow.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/materials/BlitMaterial.h"
#include "quern/graphics/materials/BrightnessMaterial.h"
#include "quern/graphics/materials/ParticleMaterial.h"
#include "quern/graphics/materials/SpriteMaterial.h"
#include "quern/graphics/materials/UnlitMaterial.h"
#include "quern/graphics/materials/YuvToRgbMaterial.h"
#include "quern/input/InputBackEnd.h"
#include "quern/input/InputManager.h"
#include "quern/io/AsyncUserStorage.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/math/Ray.h"
#include "quern/parameter/ParameterRegistry.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/SystemInfo.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/platform/Thread.h"
#include "quern/profile/StartupTimeline.h"

#include <sstream>
#include <vector>

namespace harmonize {
namespace {

using quern::graphics::DisplayEvent;

constexpr i32 kBuildNumber = 4090;

} // namespace

void logBuildInformation()
{
    QUERN_LOG(3) << "Build " << kBuildNumber << std::endl;
    const quern::platform::SystemInfo& system = quern::platform::querySystemInfo();
    quern::debug::logStartupBanner(system.cpuBrand, quern::platform::OSInfo::query());
}

App::App(quern::assets::AssetDatabase* database, quern::assets::Depot* depot, const AppServices& services)
    : m_swapper(database, depot)
    , m_loadingWorker(depot, database)
    , m_services(services)
{
}

App::~App()
{
    // Stopping a stopped dispatcher does nothing.
    m_dispatcher.stop();
    // Without a shutdown the worlds would otherwise go last, after the
    // contexts, the input switcher and the display their systems detach from.
    m_swapper.destroyWorlds();
}

void App::init()
{
    logBuildInformation();
    m_testMode = Settings::Test.test;
    m_levels.setTestMode(m_testMode);
    mapGameEvents(*m_platformServices);
    m_swapper.loadScript();
    if (takeQuitRequest())
        return;
    loadLevelList();
    m_savegame.refreshLevelTable(m_levelList);
    if (takeQuitRequest())
        return;
    m_dispatcher.start(Settings::Threading);

    m_display = createDisplay();
    m_frame.setDisplay(m_display);
    openDisplay(*m_display);
    quern::profile::markStartupPhase(quern::profile::StartupPhase::WindowAndContext);
    m_targetPool = std::make_unique<RenderTargetPool>(*m_display);

    const auto& development = Settings::Development;
    simulateFailures(development.simulateAssert, development.simulateCrash, development.simulateError,
        development.simulateInvalidParameter, development.simulateBufferOverflow);

    m_inputBackEnd = m_display->createInputBackEnd();
    if (!m_inputBackEnd)
        QUERN_FATAL("The display has no input back end");
    parseBindings(Settings::Input);
    m_inputSwitcher.bindContexts();
    quern::input::InputBackEndStatus status;
    m_inputBackEnd->open(status);
    if (status.code != 0)
        QUERN_FATAL(m_inputBackEnd->getStatusText());
    if (development.enabled || !development.retail || development.log) {
        std::ostringstream devices;
        quern::input::InputManager::writeDeviceList(devices, *m_inputBackEnd);
        QUERN_LOG(3) << "Input devices: " << devices.str() << std::endl;
    }
    m_inputManager = new quern::input::InputManager(m_inputBackEnd);
    m_inputBackEnd->showCursor(false);
    quern::io::setQuitCheck(&App::windowClosedDuringRead, this);
    if (m_testMode) {
        QUERN_LOG(3) << "Running in test mode" << std::endl;
        m_inputManager->setEvaluateBindings(false);
    }
    if (development.enabled) {
        m_developmentKeys.app = this;
        m_developmentKeys.queue = &m_events.queue;
        m_inputManager->addListener(&m_developmentKeys);
    }
    m_display->addListener(this);
    m_inputSwitcher.attach(*m_inputManager);
    DebugOverlay::build(*m_display, *m_inputManager);

    Settings::checkTimestep();
    quern::entity::setTickInterval(development.timestep);
    quern::entity::setTimeScale(development.timeScale);
    // Particles and fades move once a frame by the frame's time, and they
    // create and destroy entities and change components; checkpoints are
    // saved and restored between frames. A world checked against a replay's
    // checksums, or driven by a replay's input, must not depend on how long
    // the frames took: every frame then moves the worlds on by one step, and
    // a capped frame rate keeps a watched replay from running faster than it
    // was played.
    if (LevelCycle::replaysNeedFixedSteps())
        m_frame.useFixedStep(development.timestep);

    // The worlds' sound systems are the device's first users.
    finishAudioOpen();
    startWorlds();

    // Parameter notifications are not made for several threads at once. The
    // profiler needs no such care: it samples only the main thread's frame.
    if (m_dispatcher.threaded())
        quern::ParameterRegistry::instance().setDeferNotifications(true);

    // The first level; the soak test drives loads in test mode.
    const LoadLevelEvent first { -1, -1, 1, {} };
    m_events.queue.pushGrowing(m_testMode ? AppEventType::TestLevel : AppEventType::LoadLevel, &first, sizeof first);
    // The menu's level goes into the front-end world, where it stays.
    if (const u8* menu = m_levelList.menuLevel()) {
        const LoadLevelEvent menuLoad { LevelList::referenceLevelIndex(menu), kFrontEndWorld, 0, {} };
        m_events.queue.pushGrowing(AppEventType::LoadLevel, &menuLoad, sizeof menuLoad);
    }
    setDefaultPromptVariables();
    if (takeQuitRequest())
        return;
    // Prompts start with the device the player has: a keyboard player is
    // not shown a controller's buttons before the first key.
    if (const u8 device = m_inputManager ? startingPromptDevice(*m_inputManager) : 255; device != 255) {
        m_prompter.onInputDeviceChanged(device, *m_inputManager);
        updatePromptVariables(device, *m_inputManager, m_inputSwitcher.context(kInputStateCutscene));
    }
    loadOverlayFont();
    m_overlay.createResources(m_levelList.globalAssetId(LevelList::kOverlayFontOffset));
}

void App::inputDeviceChanged(u8 device)
{
    if (m_inputManager)
        m_prompter.onInputDeviceChanged(device, *m_inputManager);
    refreshTextPrompts();
}

void App::inputContextChanged(i32 switcherState)
{
    m_prompter.setPromptState(switcherState);
    refreshTextPrompts();
}

void App::keepLeaderboard(quern::u64 leaderboard, quern::u32 nameTag)
{
    // Each keeps the board only when it answers its own search.
    if (LevelStatisticsSystem* statistics = m_contexts[currentLevelWorld()].levelStatistics)
        statistics->setLeaderboard(leaderboard, nameTag);
    if (LeaderboardsSystem* boards = m_contexts[kFrontEndWorld].leaderboards)
        boards->setLeaderboard(leaderboard, nameTag);
}

void App::openMenu()
{
    quern::entity::World& frontEnd = m_swapper.getWorld(kFrontEndWorld);
    if (!frontEnd.started) {
        // Opened for the first time over a running level, the front end's
        // start returns the shared switcher to Game: a scene the level runs
        // would lose its own state from under the menu, and go on after it
        // as if the player had the controls. The states it took are put back.
        std::vector<i32> states;
        for (i32 i = 0; i < m_inputSwitcher.stackDepth(); ++i)
            states.push_back(m_inputSwitcher.stateAt(i));
        const ScopedCurrentWorld current(&frontEnd);
        frontEnd.start();
        for (u64 i = static_cast<u64>(m_inputSwitcher.stackDepth()); i < states.size(); ++i)
            m_inputSwitcher.pushState(states[i]);
    }
    if (MenuSystem* menu = m_contexts[kFrontEndWorld].menu)
        menu->onShowMenu(frontEnd);
}

void App::loadLevel(const LoadLevelEvent& request)
{
    m_levels.load(request);
    // With no level on the screen a threaded load ends here, as an unthreaded
    // one does, and the queue's drain sees it finished: left to the next
    // frame, it would cost a frame that shows nothing.
    if (!m_frame.levelShown(currentLevelWorld()))
        m_frame.giveLoadMainThread(false);
}

void App::menuLoadingFinished()
{
    if (MenuSystem* menu = m_contexts[kFrontEndWorld].menu)
        menu->onLoadingFinished();
}

void App::progressSettled()
{
    if (MenuSystem* menu = m_contexts[kFrontEndWorld].menu)
        menu->onProgressChanged(m_swapper.getWorld(kFrontEndWorld));
}

LoadingScreenSystem* App::loadingScreen() { return m_contexts[currentLevelWorld()].loadingScreen; }

void App::cutsceneLoadingFinished()
{
    if (CutsceneSystem* cutscene = m_contexts[currentLevelWorld()].cutscene)
        cutscene->onLoadingFinished();
}

void App::awaitUserInformation(quern::u64 userId)
{
    if (MenuSystem* menu = m_contexts[kFrontEndWorld].menu)
        menu->setAwaitedUser(static_cast<quern::u64>(m_platformServices->requestUserInformation(&userId, 1)));
}

void App::userInformationReceived(const UserInfoReceivedEvent& info)
{
    if (MenuSystem* menu = m_contexts[kFrontEndWorld].menu; menu && info.user == menu->awaitedUser())
        menu->onUserInfoReceived(info.user);
    if (LeaderboardsSystem* boards = m_contexts[kFrontEndWorld].leaderboards)
        boards->onUserInfoReceived(info.count, info.user);
}

void App::leaderboardScoresReceived(i32 count, quern::u64 download)
{
    if (LeaderboardsSystem* boards = m_contexts[kFrontEndWorld].leaderboards)
        boards->onScoresReceived(count, download);
}

void App::showLeaderboard(i32 levelId)
{
    if (LeaderboardsSystem* boards = m_contexts[kFrontEndWorld].leaderboards)
        boards->show(levelId);
}

bool App::closeLeaderboard()
{
    LeaderboardsSystem* boards = m_contexts[kFrontEndWorld].leaderboards;
    if (!boards || !boards->shown())
        return false;
    boards->hide();
    return true;
}

void App::showLeaderboardRank(i32 rank)
{
    if (LevelStatisticsSystem* statistics = m_contexts[currentLevelWorld()].levelStatistics)
        statistics->showLeaderboardRank(rank, m_swapper.getWorld(static_cast<u64>(currentLevelWorld())));
}

void App::refreshTextPrompts()
{
    // The labels on screen: the current level's and the front end's.
    for (const i32 world : { currentLevelWorld(), kFrontEndWorld })
        if (TextRendererSystem* text = m_contexts[world].textRenderer)
            text->requestRefresh();
}

void App::setDefaultPromptVariables()
{
    // Controller names until the player's first input picks the device.
    using quern::input::InputOrigin;
    constexpr InputOrigin kOrigins[kPromptVariableCount] = { InputOrigin::Xbox360ButtonX, InputOrigin::Xbox360ButtonB,
        InputOrigin::Xbox360ButtonA, InputOrigin::Xbox360Back, InputOrigin::Xbox360Back, InputOrigin::Xbox360ButtonY,
        InputOrigin::Xbox360ButtonX, InputOrigin::Xbox360ButtonY };
    TextVariables::reserve(kPromptVariableCount);
    for (i32 i = 0; i < kPromptVariableCount; ++i)
        TextVariables::set(kPromptVariables[i].name, quern::input::toString(kOrigins[i]));
}

void App::loadLevelList()
{
    // The world script's last entry is the level list; the entries before it
    // are the levels, one per world entry of the list.
    const u64 scriptCount = m_swapper.getLevelCount();
    {
        // A damaged script names an asset that is no list, or none at all:
        // the messages name the script, not only the asset.
        const auto askedBy
            = quern::strings::format<920>("the level list, %s", m_swapper.describeEntry(scriptCount - 1).c_str());
        const quern::debug::FatalContext reading(askedBy.c_str());
        m_levelList.load(m_swapper.getLevelId(scriptCount - 1), *m_swapper.depot);
    }
    if (static_cast<u64>(m_levelList.worldEntryCount()) != scriptCount - 1) {
        const std::string message = "The level list has " + std::to_string(m_levelList.worldEntryCount())
            + " world entries but the world script lists " + std::to_string(scriptCount - 1) + " levels";
        QUERN_FATAL(message.c_str());
    }
}

void App::loadOverlayFont()
{
    // Only a global record names the overlay's font; an empty slot means none.
    const u64 id = m_levelList.globalAssetId(LevelList::kOverlayFontOffset);
    if (id == 0 || !m_swapper.depot)
        return;
    quern::assets::ResourceCache& cache = m_loadingWorker.cache();
    const u64 key = quern::assets::loadAsset(id, quern::assets::ResourceType::Font, *m_swapper.depot, cache);
    m_overlayFont = key != 0 ? cache.acquire(key) : 0;
}

void App::startWorlds()
{
    m_swapper.createWorlds(nullptr);
    m_services.appEventQueue = &m_events.queue;
    m_services.levelList = &m_levelList;
    m_services.platformServices = m_platformServices;
    m_services.loadingWorker = &m_loadingWorker;
    m_services.display = m_display;
    m_services.graphicsBackEnd = m_display->backEnd();
    m_services.savegame = &m_savegame;
    m_services.userFiles = m_userFiles;
    m_services.outsideMusic = &m_musicLatch;
    m_services.worldSwapper = &m_swapper;
    m_services.currentLevel = &m_levels;
    m_services.inputManager = m_inputManager;
    m_services.inputSwitcher = &m_inputSwitcher;
    m_services.prompter = &m_prompter;
    m_services.taskDispatcher = &m_dispatcher;
    SystemSetup setup;
    setup.testMode = m_testMode;
    setup.sanity = Settings::Development.sanity;
    if (m_testMode) {
        m_soakTest.setUp(
            m_levelList.worldEntryCount(), Settings::Test.testStart, Settings::Test.testLevels, &m_events.queue);
        setup.soakTest = &m_soakTest;
        setup.seed = quern::platform::getCalendarSeconds();
    }
    for (i32 i = 0; i < 3; ++i) {
        quern::entity::World& world = m_swapper.getWorld(static_cast<u64>(i));
        world.clock.step = secondsToMicroseconds(Settings::Development.timestep);
        world.clock.forceAllTicks = Settings::Development.forceAllTicks;
        world.clock.maxDelta = secondsToMicroseconds(Settings::Development.maxDeltaTime);
        AppContext& context = m_contexts[i];
        context = AppContext {};
        context.services = m_services;
        context.app = this;
        context.overlay = &m_overlay;
        context.frontEnd = i == kFrontEndWorld ? 1 : 0;
        context.levelIndex = -1;
        context.createSystems(world, setup);
    }
    registerBuiltInResources();
}

void App::registerBuiltInResources()
{
    using namespace quern::graphics;
    quern::assets::ResourceCache& cache = m_loadingWorker.cache();
    registerDefaultTextures(cache);
    const ShaderLanguage language = shadingLanguageForVersion(m_display->version());
    UnlitMaterial::registerShaders(language, cache);
    SpriteMaterial::registerShaders(language, cache);
    TextMaterial::registerShaders(language, cache);
    UnlitMaterial::registerVertexColorShaders(language, cache);
    ParticleMaterial::registerShaders(language, cache);
    BlitMaterial::registerShaders(language, cache);
    BrightnessMaterial::registerShaders(language, cache);
    YuvToRgbMaterial::registerShaders(language, cache);
    quern::fx::ShadowMaterial::registerShaders(language, cache);
}

bool App::takeQuitRequest() { return quern::platform::takeTerminationRequest(); }

bool App::waitForLoadingTask()
{
    // Waited for without helping: a chunk taken here could hold the main
    // thread in a read that never answers, past the quit's deadline.
    quern::threads::Task& task = m_loadingWorker.task();
    while (!task.isComplete()) {
        if (quern::platform::quitWaitsOver())
            return false;
        quern::platform::sleepMilliseconds(1);
    }
    return true;
}

bool App::shutdown()
{
    // A quit that no request began (a closed window, the game's own end)
    // has its deadline from here.
    quern::platform::beginQuit();
    // Storage completions post into the event queue and write the savegame:
    // none may arrive once those are gone. The savegame first takes in what
    // the storage still owes it (finishes waiting for a read, writes that
    // failed); a storage that hangs is given up (logged, file by file)
    // rather than holding the exit.
    m_savegame.finishForExit(quern::io::getUserStorage(), m_events.queue, m_levelList);
    // Before the storage's exit, which gives up the settings read still owed.
    if (m_userFiles)
        Settings::saveOwedBeforeExit(*m_userFiles);
    quern::io::getUserStorage().finishForExit();
    // A running load stops after the dependency it is queuing; one waiting for
    // the main thread is let go.
    m_loadingWorker.cancel();
    if (m_dispatcher.threaded()) {
        if (!waitForLoadingTask()) {
            QUERN_LOG(1) << "The level load did not end before the quit could wait no longer (a read of the game's "
                         << "files did not answer): it is left behind" << std::endl;
            // The recording is the level's on the screen, not the one loading.
            shutdownReplay();
            quern::io::setQuitCheck(nullptr, nullptr);
            return false;
        }
        m_dispatcher.stop();
    }
    // The recording is saved while its world still holds it.
    shutdownReplay();
    destroyRenderPipeline();
    m_frameTargets.release();
    m_swapper.destroyWorlds();
    m_overlay.releaseResources();
    if (m_inputManager)
        DebugOverlay::teardown(*m_inputManager);
    m_levelList.clear();
    if (m_overlayFont != 0)
        m_loadingWorker.cache().release(m_overlayFont);
    m_overlayFont = 0;
    for (AppContext& context : m_contexts)
        context = AppContext {};
    m_targetPool.reset();
    if (m_display)
        m_display->removeListener(this);
    quern::io::setQuitCheck(nullptr, nullptr);
    if (m_inputManager) {
        if (Settings::Development.enabled)
            m_inputManager->removeListener(&m_developmentKeys);
        m_inputSwitcher.detach(*m_inputManager);
        if (m_inputBackEnd)
            m_inputBackEnd->close();
        delete m_inputManager;
        m_inputManager = nullptr;
    }
    delete m_inputBackEnd;
    m_inputBackEnd = nullptr;
    TextVariables::clear();
    if (m_display)
        m_display->close();
    quern::graphics::Display::set(nullptr);
    m_display = nullptr;
    m_frame.setDisplay(nullptr);
    return true;
}

i32 App::appState() const
{
    // The menu mirrors this state and opens only once it is no load's: the
    // board's load leaves the player at play.
    if (m_state != kAppQuitting && m_levels.loading() && !loadBehindLevel())
        return kAppLoading;
    return m_state;
}

bool App::loadBehindLevel() const
{
    const CutsceneSystem* cutscene = m_contexts[currentLevelWorld()].cutscene;
    return m_levels.loading() && cutscene && cutscene->nextLevelLoading != 0;
}

void App::setState(i32 state)
{
    m_state = state;
    mirrorStateToMenu();
}

void App::mirrorStateToMenu()
{
    const i32 state = appState();
    if (state == m_menuState)
        return;
    m_menuState = state;
    if (MenuSystem* menu = m_contexts[kFrontEndWorld].menu)
        menu->setAppState(state);
}

void App::levelStarting()
{
    // Nothing is presented for two frames: the first images of a level are
    // not drawn yet.
    quern::profile::markStartupPhase(quern::profile::StartupPhase::LevelLoad);
    buildRenderPipeline();
    m_frame.skipPresents(2);
    DebugOverlay::clearSelection();
}

void App::frontEndLoaded()
{
    quern::profile::markStartupPhase(quern::profile::StartupPhase::MenuLoad);
    m_loadingWorker.makeCurrentListPersistent();
    // A pipeline built before the menu's level was there has no menu pass.
    if (m_pipelineBuilt) {
        destroyRenderPipeline();
        buildRenderPipeline();
    }
}

void App::setMouseMode(bool relative, bool cursorShown)
{
    if (!m_inputBackEnd)
        return;
    m_inputBackEnd->setRelativeMouseMode(relative);
    m_inputBackEnd->showCursor(cursorShown);
}

void App::changeDisplayResolution(bool changeMode)
{
    // The targets are made for the old frame size, and the overlay for the
    // old display: both are built again below.
    const bool pipelineWasBuilt = m_pipelineBuilt;
    destroyRenderPipeline();
    m_frameTargets.release();
    // Rebuilt whether or not a level was drawing: an overlay kept from before
    // would lay its windows out for the old size.
    const bool overlayWasBuilt = DebugOverlay::built() && m_inputManager;
    if (overlayWasBuilt)
        DebugOverlay::teardown(*m_inputManager);
    if (changeMode) {
        quern::graphics::DisplayWindow* window = m_display->window();
        const i32 state = window ? window->getWindowState() : kWindowNormal;
        const bool fullscreen = window ? state == kWindowFullscreen || state == kWindowFullscreenDesktop
                                       : Settings::Graphics.fullscreen;
        const DisplaySize size = chooseDisplaySize(fullscreen, displaySizeSettings(), *m_display);
        quern::graphics::DisplayConfiguration configuration;
        makeDisplayConfiguration(configuration, *m_display);
        configuration.windowMode = fullscreen ? quern::graphics::DisplayConfiguration::Fullscreen
                                              : quern::graphics::DisplayConfiguration::Windowed;
        // Textures and shader programs of the loading worker's cache are
        // suspended and resumed when the display has to reopen.
        m_display->changeVideoMode(displayModeOfSize(size), configuration, m_loadingWorker.cache());
        QUERN_LOG(3) << "Display resolution changed: " << size.width << "x" << size.height << std::endl;
    }
    m_display->setSwapInterval(Settings::Graphics.vsync ? 1 : 0);
    processDisplaySize() = { m_display->drawableWidth(), m_display->drawableHeight() };
    if (!changeMode) {
        // The frame the targets are made for: the settings' frame width is 0
        // whenever the frame follows the window.
        const FrameSize frame = computeFrameTargetSize();
        QUERN_LOG(3) << "Internal resolution changed: " << frame.width << "x" << frame.height << std::endl;
    }
    if (pipelineWasBuilt)
        buildRenderPipeline();
    if (overlayWasBuilt)
        DebugOverlay::build(*m_display, *m_inputManager);
    if (!Settings::Graphics.fullscreen && m_userFiles) {
        quern::graphics::DisplayWindow* window = m_display->window();
        storeWindowSettings(m_display->currentMode(), window ? window->getWindowState() : kWindowNormal, *m_userFiles);
    }
}

void App::onDisplayEvent(const DisplayEvent& event)
{
    switch (event.type) {
    case DisplayEvent::Resized:
        if (!Settings::Graphics.fullscreen) {
            QUERN_LOG(3) << "Resized display to " << event.a << "x" << event.b << std::endl;
            m_events.queue.postChangeDisplayResolution({ 0 });
        }
        if (m_inputManager)
            m_inputManager->resetHeldStates();
        break;
    case DisplayEvent::Activated:
        if (m_contexts[currentLevelWorld()].sound)
            m_contexts[currentLevelWorld()].sound->setMuted(false);
        break;
    case DisplayEvent::Deactivated:
        if (m_contexts[currentLevelWorld()].sound)
            m_contexts[currentLevelWorld()].sound->setMuted(true);
        if (m_inputManager)
            m_inputManager->resetHeldStates();
        break;
    default:
        break;
    }
}

void App::toggleDebugOverlay()
{
    m_showDebugOverlay = !m_showDebugOverlay;
    // The window library is called on the main thread only: the cursor follows
    // through the event queue, not from the world task that hears the key.
    m_events.queue.postMouseModeChange({ 0, static_cast<quern::u8>(m_showDebugOverlay ? 1 : 0) });
    Settings::Development.showDebugGUI = !Settings::Development.showDebugGUI;
    Settings::keep(&Settings::Development.showDebugGUI);
}

void App::buildRenderPipeline()
{
    AppContext& level = m_contexts[currentLevelWorld()];
    quern::entity::World& world = m_swapper.getWorld(static_cast<u64>(currentLevelWorld()));
    if (!m_display || !m_targetPool || !level.render || !world.store)
        return;
    AppContext* frontEnd = m_levelList.menuLevel() && !m_testMode && frontEndHasLevel() ? &m_contexts[kFrontEndWorld]
                                                                                          : nullptr;
    buildRenderPasses(
        m_passes, *m_targetPool, level, frontEnd, *m_display, world, m_loadingWorker, &m_frameTargets);
    m_pipelineBuilt = true;
}

void App::destroyRenderPipeline()
{
    if (!m_pipelineBuilt)
        return;
    destroyRenderPasses(m_passes);
    for (AppContext& context : m_contexts)
        context.shadowPass = nullptr;
    m_pipelineBuilt = false;
}

void App::runFrame(i64 accumulatedTicks) { m_frame.run(accumulatedTicks, currentLevelWorld(), m_menuShown, *this); }

void App::beginFrame()
{
    m_drawDebugViews = (m_showDebugOverlay || Settings::Development.showInfo) && DebugOverlay::built();
    if (m_drawDebugViews)
        DebugGui::beginFrame(m_display->currentMode().height);
}

void App::activateInput() { activateInputSystems(); }

void App::worldsUpdated()
{
    // A finish is the savegame's (kept, or named by whatever ends the game)
    // before this frame reads the input that may quit it.
    if (CutsceneSystem* cutscene = m_contexts[currentLevelWorld()].cutscene; cutscene && cutscene->takeLevelFinish())
        finishLevel();
    if (MenuSystem* menu = m_contexts[kFrontEndWorld].menu)
        menu->createWantedCoverFader();
    setCurrentWorld(nullptr);
}

bool App::windowClosedDuringRead(void* app)
{
    // Read into the ring as a frame reads: the next frame's update takes
    // what came meanwhile, and a closed window or a lost display closes the
    // display here.
    App& self = *static_cast<App*>(app);
    if (self.m_inputBackEnd && self.m_inputManager)
        self.m_inputBackEnd->pollEvents(self.m_inputManager->getEventQueue());
    return !self.displayOpen();
}

void App::readInput()
{
    if (m_inputBackEnd && m_inputManager)
        m_inputBackEnd->pollEvents(m_inputManager->getEventQueue());
    postInputSwitcherNotifications();
}

bool App::draw(bool levelUpdated)
{
    bool overlayFrameEnded = false;
    if (levelUpdated && Settings::Renderer.enabled && m_pipelineBuilt) {
        renderFrame(m_passes, *m_display, m_menuMode == kMenuModeMenu);
        overlayFrameEnded = true;
    }
    if (m_drawDebugViews)
        drawDebugViews();
    return overlayFrameEnded;
}

void App::endFrame(bool overlayFrameEnded)
{
    // Items and their texts must not pile up in frames that draw nothing.
    if (!overlayFrameEnded)
        m_overlay.endFrame();
    // Buffers the particles retired this frame were drawn for the last time.
    for (AppContext& context : m_contexts)
        if (context.particles)
            context.particles->releaseFrameResources();
    m_platformServices->update();
    requestSavegame();
    if (m_userFiles)
        Settings::saveOwedOnceRead(*m_userFiles);
    if (m_drawDebugViews)
        DebugGui::endFrame(DebugOverlay::renderer());
    logStartupTimeline();
}

void App::logStartupTimeline()
{
    using namespace quern::profile;
    if (m_startupTimelineLogged || !startupPhaseEnded(StartupPhase::FirstDraw))
        return;
    m_startupTimelineLogged = true;
    std::ostringstream timeline;
    writeStartupTimeline(timeline);
    std::istringstream lines(timeline.str());
    for (std::string line; std::getline(lines, line);)
        QUERN_LOG(3) << line << std::endl;
}

void App::drawDebugViews()
{
    quern::entity::World& world = m_swapper.getWorld(static_cast<u64>(currentLevelWorld()));
    AppContext& context = m_contexts[currentLevelWorld()];
    if (m_showDebugOverlay) {
        DebugOverlay::drawDebugWindow(world, context, m_levelList);
        DebugOverlay::drawSettingsWindow(context);
    }
    showLevelInfo(world, context);
    if (m_showDebugOverlay)
        DebugOverlay::drawPlayerStatsWindow();
}

void App::showLevelInfo(quern::entity::World& world, AppContext& context)
{
    if (!Settings::Development.showInfo)
        return;
    const char* name = m_swapper.database && context.levelAssetId != 0
        ? m_swapper.database->getAssetName(context.levelAssetId)
        : nullptr;
    DebugOverlay::drawInfoWindow(world, name ? name : "", context);
}

void App::pickEntityAtScreenPoint(i32 x, i32 y)
{
    quern::entity::World& world = m_swapper.getWorld(static_cast<u64>(currentLevelWorld()));
    AppContext& context = m_contexts[currentLevelWorld()];
    if (!world.store || !context.render || !context.collision)
        return;
    quern::math::Ray ray;
    context.render->screenPointToRay(ray, static_cast<quern::f32>(x), static_cast<quern::f32>(y));
    CollisionHit hit {};
    if (context.collision->rayCast(ray.origin, ray.direction, hit))
        DebugOverlay::selectPickedEntity(quern::entity::EntityHandle { hit.entity }, world);
}

quern::io::AsyncUserStorage& App::userStorage() { return quern::io::getUserStorage(); }

void App::requestSavegame()
{
    if (m_savegame.requested() || !isLoggedIn() || Settings::Development.ignoreSavegame)
        return;
    m_savegame.load(userStorage(), m_events.queue);
    if (Settings::Development.resetProgress)
        m_savegame.refreshLevelTable(m_levelList);
}

void App::activateInputSystems()
{
    // One world a frame drains the input manager and reads the switcher.
    if (InputSystem* level = m_contexts[currentLevelWorld()].input)
        level->active = !m_menuShown;
    if (InputSystem* menu = m_contexts[kFrontEndWorld].input)
        menu->active = m_menuShown;
}

void App::postInputSwitcherNotifications()
{
    // The switcher's listener runs in a world task; the prompt texts are
    // main-thread state, so they are refreshed here.
    if (m_inputSwitcher.takeDeviceChanged()) {
        const u8 device = m_inputSwitcher.lastDevice();
        if (device != InputSwitcher::kNoDevice && m_inputManager)
            updatePromptVariables(device, *m_inputManager, m_inputSwitcher.context(kInputStateCutscene));
        m_events.queue.postInputDeviceChanged({ device });
    }
    // A settings file read late (given up at the start), by whatever change
    // read it, holds the player's keys: the game plays with them from now on.
    const bool rebound = m_inputSwitcher.followSettingsReads();
    if (m_inputSwitcher.takeContextChanged() || rebound)
        m_events.queue.postInputContextChanged({ m_inputSwitcher.topState() });
}

} // namespace harmonize
