#include "harmonize/appevents/AppEventDispatch.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/levels/NextLevel.h"
#include "harmonize/platform/PlatformServices.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/systems/LoadingScreenSystem.h"

#include "quern/debug/Log.h"
#include "quern/platform/ErrorReporting.h"

namespace harmonize {
namespace {

template <typename Payload> Payload pop(AppEventQueue& queue, u16 storedType)
{
    Payload payload {};
    queue.popByType(payload, storedType);
    return payload;
}

// LoadLevel and TestLevel.
bool dispatchLoad(AppEventType type, u16 storedType, AppEventQueue& queue, AppEventHost& app)
{
    const LoadLevelEvent request = pop<LoadLevelEvent>(queue, storedType);
    // The soak test drives loads in test mode; nothing else may.
    if (type == AppEventType::LoadLevel && app.testMode())
        return true;
    if (app.loadRunning()) {
        queue.pushGrowing(type, &request, sizeof request);
        return false;
    }
    app.loadLevel(request);
    if (LoadingScreenSystem* screen = app.loadingScreen(); screen && app.loadRunning())
        screen->onLoadingStarted();
    return true;
}

bool dispatchShowMenu(u16 storedType, AppEventQueue& queue, AppEventHost& app)
{
    const ShowMenuEvent request = pop<ShowMenuEvent>(queue, storedType);
    const bool show = request.show != 0;
    if (show == app.menuShown())
        return true;
    if (show) {
        // A load behind the board does not hold the menu: the level it
        // would open over is the one on the screen until the scene switches.
        if (!app.frontEndHasLevel() || (app.loadRunning() && !app.loadBehindLevel())) {
            queue.pushGrowing(AppEventType::ShowMenu, &request, sizeof request);
            return false;
        }
        app.openMenu();
        app.setMenuMode(kMenuModeMenu);
    }
    app.setMenuShown(show);
    // The menu's bindings are live while it shows; hiding it pops only its own state.
    InputSwitcher& switcher = app.inputSwitcher();
    if (show)
        switcher.pushState(kInputStateMenu);
    else if (switcher.topState() == kInputStateMenu) {
        switcher.popState();
        // Keys held or counted while the game's context was below the menu
        // must not act once play resumes.
        quern::input::InputContext& game = switcher.context(kInputStateGame);
        game.clearFrameState();
        game.resetHeldStates();
        game.clearAxisValues();
    }
    if (request.pauseLevel)
        app.setLevelPaused(show);
    if (!show)
        app.setMenuMode(kMenuModePlaying);
    return true;
}

void dispatchPlayerAuth(u16 storedType, AppEventQueue& queue, AppEventHost& app, i32 state)
{
    const PlayerAuthEvent auth = pop<PlayerAuthEvent>(queue, storedType);
    if (auth.result == 0) {
        app.setLoggedIn(true);
        if (state == kAppStarting || state == kAppRunningLoggedOut)
            app.setState(kAppRunningLoggedIn);
        // A new player: nothing of the last one's statistics may be stored for them.
        PlayerProfile::clear();
        PlatformServices& platform = app.platformServices();
        if (Settings::Development.resetProgress)
            platform.storeStatistics();
        else
            platform.requestStatistics();
    } else if (auth.result <= 3) {
        app.setLoggedIn(false);
        if (state == kAppRunningLoggedIn)
            app.setState(kAppRunningLoggedOut);
    }
    app.awaitUserInformation(auth.userId);
}

void dispatchSavegameEvent(AppEventType type, u16 storedType, AppEventQueue& queue, AppEventHost& app)
{
    const SavegameResultEvent result = pop<SavegameResultEvent>(queue, storedType);
    Savegame& save = app.savegame();
    save.handleStorageResult(type, result, app.userStorage(), queue, app.levelList());
    // The menu may have been filled before the read landed, or before a
    // finish was written: it follows the progress as soon as it settles.
    if (save.settled())
        app.progressSettled();
}

// Continues after the last level finished, or from the first level. After
// the final level no level follows (-1): the load then takes the level after
// the current one, as any load of -1 does.
void dispatchResume(AppEventQueue& queue, AppEventHost& app)
{
    queue.drop();
    const LevelList& levels = app.levelList();
    i32 level = 0;
    if (const u8* last = app.savegame().findLastLevel(levels)) {
        QUERN_LOG(3) << "Resuming from level '" << LevelList::recordName(last) << "'" << std::endl;
        level = getNextLevelIndexAfter(LevelList::recordWorldEntryIndex(last), levels);
    } else if (const u8* first = levels.levelRecord(0)) {
        QUERN_LOG(3) << "Resume not possible, starting from level 0" << std::endl;
        level = LevelList::recordWorldEntryIndex(first);
    }
    const LoadLevelEvent load { level, -1, 1, {} };
    queue.pushGrowing(AppEventType::LoadLevel, &load, sizeof load);
}

} // namespace

bool dispatchAppEvent(u16 storedType, AppEventQueue& queue, AppEventHost& app)
{
    const i32 state = app.appState();
    if (state == kAppQuitting)
        return false;
    if (storedType > kMaxStoredAppEventType) {
        quern::debug::softAssert("Invalid app event type", "", __FILE__, __LINE__);
        queue.drop();
        return true;
    }

    const AppEventType type = appEventTypeOf(storedType);
    switch (type) {
    case AppEventType::LoadLevel:
    case AppEventType::TestLevel:
        return dispatchLoad(type, storedType, queue, app);
    case AppEventType::LevelReload: {
        queue.drop();
        const LoadLevelEvent reload { -2, -1, 1, {} };
        queue.pushGrowing(AppEventType::LoadLevel, &reload, sizeof reload);
        return true;
    }
    case AppEventType::LoadingFinished: {
        const auto finished = pop<LoadingFinishedEvent>(queue, storedType);
        // The board's load is not one the menu open over it asked for: a
        // level it asked for meanwhile waits for this one to end, and loads
        // after it.
        const bool behindLevel = app.loadBehindLevel();
        if (LoadingScreenSystem* screen = app.loadingScreen())
            screen->onLoadingFinished();
        app.cutsceneLoadingFinished();
        if (!behindLevel)
            app.menuLoadingFinished();
        if (finished.targetWorld == kFrontEndWorldIndex)
            app.frontEndLoaded();
        if (finished.switchWhenLoaded)
            app.switchToLoadedWorld();
        app.loadHandled();
        app.setState(app.loggedIn() ? kAppRunningLoggedIn : kAppRunningLoggedOut);
        return true;
    }
    case AppEventType::SwitchWorld:
        queue.drop();
        // Test loads switch as soon as they finish; nothing else may switch.
        if (!app.testMode())
            app.switchToLoadedWorld();
        return true;
    case AppEventType::Quit:
        app.setState(kAppQuitting);
        queue.drop();
        return true;
    case AppEventType::MouseModeChange: {
        const MouseModeChangeEvent mode = pop<MouseModeChangeEvent>(queue, storedType);
        app.setMouseMode(mode.relative != 0, mode.cursorShown != 0);
        return true;
    }
    case AppEventType::ShowMenu:
        return dispatchShowMenu(storedType, queue, app);
    case AppEventType::ChangeDisplayResolution: {
        const auto change = pop<ChangeDisplayResolutionEvent>(queue, storedType);
        app.changeDisplayResolution(change.changeMode != 0);
        return true;
    }
    case AppEventType::MusicPlaybackChanged: {
        const auto music = pop<MusicPlaybackChangedEvent>(queue, storedType);
        app.musicVolumeLatch().onPlaybackChanged(music.playing != 0);
        return true;
    }
    case AppEventType::PlayerAuth:
        dispatchPlayerAuth(storedType, queue, app, state);
        return true;
    case AppEventType::PlayerStatsReceived:
        queue.drop();
        PlayerProfile::load(app.platformServices());
        return true;
    case AppEventType::SavegameFound:
    case AppEventType::SavegameMissing:
    case AppEventType::SavegameLoaded:
    case AppEventType::SavegameStored:
        dispatchSavegameEvent(type, storedType, queue, app);
        return true;
    case AppEventType::LevelFinished:
        queue.drop();
        app.finishLevel();
        return true;
    case AppEventType::SaveProgress:
        queue.drop();
        app.saveProgress();
        return true;
    case AppEventType::LoadSaveGame:
        queue.drop();
        app.loadSaveGame();
        return true;
    case AppEventType::Resume:
        dispatchResume(queue, app);
        return true;
    case AppEventType::InputDeviceChanged:
        app.inputDeviceChanged(pop<InputDeviceChangedEvent>(queue, storedType).activeController);
        return true;
    case AppEventType::LeaderboardFound: {
        const auto found = pop<LeaderboardFoundEvent>(queue, storedType);
        if (found.found)
            app.keepLeaderboard(found.leaderboard, found.nameTag);
        return true;
    }
    case AppEventType::LeaderboardScoreSubmitted: {
        const auto submitted = pop<LeaderboardScoreSubmittedEvent>(queue, storedType);
        if (submitted.succeeded)
            app.showLeaderboardRank(submitted.rank);
        return true;
    }
    case AppEventType::LeaderboardScoresReceived: {
        const auto scores = pop<LeaderboardScoresReceivedEvent>(queue, storedType);
        app.leaderboardScoresReceived(scores.count, scores.download);
        return true;
    }
    case AppEventType::UserInfoReceived:
        app.userInformationReceived(pop<UserInfoReceivedEvent>(queue, storedType));
        return true;
    case AppEventType::ShowLeaderboard:
        app.showLeaderboard(pop<ShowLeaderboardEvent>(queue, storedType).levelId);
        app.setMenuMode(kMenuModeLeaderboard);
        return true;
    case AppEventType::CloseLeaderboard:
        queue.drop();
        // The panel's Back may post more than one close before they arrive.
        if (app.closeLeaderboard())
            app.setMenuMode(kMenuModeMenu);
        return true;
    case AppEventType::InputContextChanged:
        app.inputContextChanged(pop<InputContextChangedEvent>(queue, storedType).switcherState);
        return true;
    default:
        // Events whose handlers belong to objects the shell does not hold are
        // taken out whole, payload and all.
        queue.drop();
        return true;
    }
}

void drainAppEvents(AppEventQueue& queue, AppEventHost& app)
{
    for (i32 storedType = queue.frontStoredType(); storedType >= 0; storedType = queue.frontStoredType()) {
        if (!app.displayOpen() || !dispatchAppEvent(static_cast<u16>(storedType), queue, app))
            return;
    }
}

} // namespace harmonize
