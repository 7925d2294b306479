/*
 * Posts app events into a queue, drains it through drainAppEvents and checks what reached a fake
 * host. The host keeps plain fields for the state the dispatcher reads and writes, and logs most
 * requests as strings, so one vector comparison checks which calls were made, with which values
 * and in which order. One drain plays one frame of the app: an event that cannot run yet stays
 * queued, and the next drain tries it again. The later tests use a second fixture with a small
 * level list and clean settings and player profile, which are static and so shared by the tests of
 * a process.
 */
#include "harmonize/appevents/AppEventDispatch.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/levels/NextLevel.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/savegame/SavegameStorage.h"

#include "quern/io/AsyncUserStorage.h"
#include "quern/platform/ErrorReporting.h"

#include "LevelListWriter.h"
#include "support/LogCapture.h"
#include "support/SoftAssertRecorder.h"
#include "support/harmonize/RecordingPlatformServices.h"

#include "quern/input/InputReplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace harmonize {
namespace {

// Stands in for the App: keeps the state the dispatcher reads and writes, and
// writes down every request it receives.
class FakeApp final : public AppEventHost {
public:
    // Loading is worked out here and not stored: a running load hides the stored state unless the
    // load runs behind the board or the app is quitting. With state kAppRunningLoggedIn and
    // loading set, the answer is kAppLoading; with behind set too, it is kAppRunningLoggedIn
    // again.
    i32 appState() const override { return state != kAppQuitting && loading && !behind ? kAppLoading : state; }
    void setState(i32 newState) override
    {
        // Compares with the stored state, not with what appState() reports, so the log holds real
        // changes only. A test that expects a "state" entry must start from a different stored
        // state.
        if (newState == state)
            return;
        state = newState;
        calls.push_back("state " + std::to_string(newState));
    }
    bool loadRunning() const override { return loading; }
    bool loadBehindLevel() const override { return loading && behind; }
    void loadHandled() override
    {
        // From here on appState() reports the stored state again. The log entry lets a test check
        // that the load was closed before the new state was set.
        loading = false;
        calls.push_back("handled");
    }
    // A state as the App reports it: loading is the running load's, the
    // rest the state last set.
    void enter(i32 reported)
    {
        // kAppLoading never lands in the state field. Under a load the field holds kAppStarting,
        // so the state chosen when the load ends differs from it and setState() logs it.
        loading = reported == kAppLoading;
        state = loading ? kAppStarting : reported;
    }
    bool testMode() const override { return test; }
    bool displayOpen() override { return open; }
    bool loggedIn() const override { return logged; }
    void setLoggedIn(bool value) override { logged = value; }
    void loadLevel(const LoadLevelEvent& request) override
    {
        // Level, world and the switch flag, in that order: "load 5 -1 1" is level 5, world -1,
        // switch when loaded.
        calls.push_back("load " + std::to_string(request.level) + " " + std::to_string(request.world) + " "
            + std::to_string(request.switchWhenLoaded));
        // The window can only close here, never open again, and it closes after the request is
        // logged, so the load that closed it still shows in the calls.
        open = open && !closeOnLoad;
    }
    void switchToLoadedWorld() override { calls.push_back("switch"); }
    void frontEndLoaded() override { calls.push_back("persist"); }
    bool frontEndHasLevel() const override { return frontEndReady; }
    bool menuShown() const override { return shown; }
    void setMenuShown(bool value) override { shown = value; }
    void setMenuMode(i32 mode) override { menuMode = mode; }
    void setLevelPaused(bool value) override { paused = value; }
    void setMouseMode(bool relative, bool cursor) override
    {
        // Two digits, relative first and cursor second: "mouse 10" is relative movement without a
        // cursor.
        calls.push_back(std::string("mouse ") + (relative ? "1" : "0") + (cursor ? "1" : "0"));
    }
    void changeDisplayResolution(bool changeMode) override
    {
        calls.push_back(std::string("resolution ") + (changeMode ? "1" : "0"));
    }
    MusicVolumeLatch& musicVolumeLatch() override { return latch; }
    InputSwitcher& inputSwitcher() override { return switcher; }
    void inputDeviceChanged(quern::u8 device) override { devices.push_back(device); }
    void inputContextChanged(i32 switcherState) override { contexts.push_back(switcherState); }
    void keepLeaderboard(quern::u64 leaderboard, quern::u32 nameTag) override
    {
        calls.push_back("leaderboard " + std::to_string(leaderboard) + " tag " + std::to_string(nameTag));
    }
    void showLeaderboardRank(i32 rank) override { calls.push_back("rank " + std::to_string(rank)); }
    void openMenu() override { calls.push_back("open menu"); }
    void menuLoadingFinished() override { calls.push_back("menu loaded"); }
    LoadingScreenSystem* loadingScreen() override { return nullptr; }
    void cutsceneLoadingFinished() override { calls.push_back("cutscene loaded"); }
    void awaitUserInformation(quern::u64 user) override { calls.push_back("await " + std::to_string(user)); }
    void userInformationReceived(const UserInfoReceivedEvent& info) override
    {
        calls.push_back("user " + std::to_string(info.user) + " " + std::to_string(info.count));
    }
    void leaderboardScoresReceived(i32 count, quern::u64 download) override
    {
        calls.push_back("scores " + std::to_string(count) + " " + std::to_string(download));
    }
    void showLeaderboard(i32 levelId) override
    {
        calls.push_back("show board " + std::to_string(levelId));
        boardShown = true;
    }
    bool closeLeaderboard() override
    {
        calls.push_back("close board");
        // Answers whether the board was up and takes it down in one step, so a second close in a
        // row gets false. The test of the leaderboard's panel relies on this difference.
        return std::exchange(boardShown, false);
    }
    PlatformServices& platformServices() override { return platform; }
    Savegame& savegame() override { return progress; }
    // Never started: nothing here may reach the files.
    quern::io::AsyncUserStorage& userStorage() override { return storage; }
    const LevelList& levelList() const override { return levels; }
    void progressSettled() override { calls.push_back("progress"); }
    void finishLevel() override { calls.push_back("finish"); }
    void saveProgress() override { calls.push_back("save"); }
    void loadSaveGame() override { calls.push_back("restore"); }

    test::RecordingPlatformServices platform;
    Savegame progress;
    quern::io::AsyncUserStorage storage;
    LevelList levels;
    // The defaults describe an app that is logged in and running, with its window open, its front
    // end ready and no load under way, so a test sets only the fields it is about.
    i32 state = kAppRunningLoggedIn;
    bool loading = false;
    bool behind = false; // the load runs behind the level's board
    bool test = false;
    bool open = true;
    bool closeOnLoad = false; // the window closes while the load's handler waits
    bool logged = true;
    bool frontEndReady = true;
    bool shown = false;
    bool boardShown = false;
    bool paused = false;
    i32 menuMode = kMenuModePlaying;
    // The switcher is a real one, as are the volume latch, the savegame record and the level list,
    // so the tests see the effect on these objects and not just that a call was made.
    InputSwitcher switcher;
    std::vector<quern::u8> devices;
    std::vector<i32> contexts;
    MusicVolumeLatch latch;
    std::vector<std::string> calls;
};

using quern::testing::SoftAssertRecorder;

// Gives each test a queue and a host of its own. The host's state is changed directly through app,
// and events run only when drain() is called, so a test decides what each frame sees.
class AppEventDispatchTest : public ::testing::Test {
protected:
    // The stored types left in the queue, oldest first, without taking them out for good.
    std::vector<AppEventType> pending()
    {
        // The queue is read by emptying it into a second one and then filling it again in the same
        // order. Pushing an event straight back while reading would keep the first loop from ever
        // finding the queue empty.
        std::vector<AppEventType> types;
        AppEventQueueStorage copy;
        for (i32 t = queue().frontStoredType(); t >= 0; t = queue().frontStoredType()) {
            u8 payload[24];
            // Taking the type just seen at the front keeps the order. The 24 bytes must hold the
            // largest payload a test leaves queued.
            queue().popByType(payload, sizeof payload, static_cast<u16>(t));
            types.push_back(appEventTypeOf(static_cast<u16>(t)));
            copy.queue.pushGrowing(
                appEventTypeOf(static_cast<u16>(t)), payload, appEventPayloadSize(appEventTypeOf(static_cast<u16>(t))));
        }
        // Puts back both types and payloads, so a drain after pending() works on the same events
        // as before the look.
        for (i32 t = copy.queue.frontStoredType(); t >= 0; t = copy.queue.frontStoredType()) {
            u8 payload[24];
            copy.queue.popByType(payload, sizeof payload, static_cast<u16>(t));
            queue().pushGrowing(
                appEventTypeOf(static_cast<u16>(t)), payload, appEventPayloadSize(appEventTypeOf(static_cast<u16>(t))));
        }
        return types;
    }
    AppEventQueue& queue() { return storage.queue; }
    void drain() { drainAppEvents(queue(), app); }

    AppEventQueueStorage storage;
    FakeApp app;
};

// The second drain matters because the load is still queued after the quit: an app that is
// quitting must not start it, and the single "state 4" shows that neither a load nor another state
// change followed.
TEST_F(AppEventDispatchTest, QuitEndsTheDrainAndLeavesTheRestAlone)
{
    queue().post(AppEventType::Quit);
    queue().postLoadLevel({ 1, 0, 1, {} });
    drain();
    EXPECT_EQ(app.state, kAppQuitting);
    EXPECT_EQ(pending(), std::vector<AppEventType> { AppEventType::LoadLevel });
    drain(); // quitting: the queue is not touched again
    EXPECT_EQ(pending(), std::vector<AppEventType> { AppEventType::LoadLevel });
    EXPECT_EQ(app.calls, std::vector<std::string> { "state 4" });
}

// A level once went on loading after the window closed during the handler
// of the event before it, and failed on the closed display.
TEST_F(AppEventDispatchTest, AWindowClosedDuringAHandlerLeavesTheEventsAfterIt)
{
    app.closeOnLoad = true;
    queue().postLoadLevel({ 1, 0, 1, {} });
    queue().postLoadLevel({ 2, 0, 1, {} });
    drain();
    // Only the first load is logged. Its handler closed the window, so the drain stopped before
    // the second, which is kept in the queue and not dropped.
    EXPECT_EQ(app.calls, std::vector<std::string> { "load 1 0 1" });
    EXPECT_EQ(pending(), std::vector<AppEventType> { AppEventType::LoadLevel });
}

// A load that cannot start goes to the back of the queue and ends that drain. Ending it keeps the
// drain from meeting the same load again and again in one frame, and going to the back lets the
// events queued after it run in the next.
TEST_F(AppEventDispatchTest, LoadDuringALoadWaitsBehindTheEventsQueuedAfterIt)
{
    app.loading = true;
    queue().postLoadLevel({ 5, -1, 1, {} });
    queue().postMouseModeChange({ 1, 0 });
    queue().postChangeDisplayResolution({ 0 });

    drain(); // frame 1: the load goes to the back, nothing else runs
    EXPECT_TRUE(app.calls.empty());
    EXPECT_EQ(pending(),
        (std::vector<AppEventType> {
            AppEventType::MouseModeChange, AppEventType::ChangeDisplayResolution, AppEventType::LoadLevel }));

    drain(); // frame 2: the events behind it first, then the load is tried again
    EXPECT_EQ(app.calls, (std::vector<std::string> { "mouse 10", "resolution 0" }));
    EXPECT_EQ(pending(), std::vector<AppEventType> { AppEventType::LoadLevel });

    app.loading = false; // the running load finished
    drain();
    EXPECT_EQ(app.calls.back(), "load 5 -1 1");
    EXPECT_TRUE(queue().isEmpty());
    // The load has gone round the queue twice by now, and the capacity must still read 4096.
    EXPECT_EQ(storage.queue.postingCapacity(), 4096u);
}

// Both requests ask for a load, but test mode lets only the test level through. The ordinary one
// is dropped and not put off, which the empty queue shows.
TEST_F(AppEventDispatchTest, TestModeIgnoresLoadLevelButLoadsTestLevel)
{
    app.test = true;
    queue().postLoadLevel({ 1, -1, 1, {} });
    queue().postTestLevel({ 2, -1, 1, {} });
    drain();
    EXPECT_EQ(app.calls, std::vector<std::string> { "load 2 -1 1" });
    EXPECT_TRUE(queue().isEmpty());
}

TEST_F(AppEventDispatchTest, LevelReloadLoadsTheCurrentLevelIntoTheOtherWorld)
{
    queue().post(AppEventType::LevelReload);
    drain();
    // The dispatcher hands on -2 as the level and -1 as the world. Neither is an index into the
    // level list; the host has to work out the real level and world.
    EXPECT_EQ(app.calls, std::vector<std::string> { "load -2 -1 1" });
}

TEST_F(AppEventDispatchTest, ShowMenuWaitsForTheFrontEndWorld)
{
    app.frontEndReady = false;
    // The first byte shows the menu and the second pauses the level.
    queue().postShowMenu({ 1, 1 });
    queue().post(AppEventType::SaveProgress);
    drain();
    EXPECT_FALSE(app.shown);
    // The menu event has moved behind the save, and the save has not run: putting an event off
    // ends the drain, as it does for a load. The next drain therefore runs the save first and then
    // opens the menu.
    EXPECT_EQ(pending(), (std::vector<AppEventType> { AppEventType::SaveProgress, AppEventType::ShowMenu }));

    app.frontEndReady = true;
    drain();
    EXPECT_TRUE(app.shown);
    EXPECT_TRUE(app.paused);
    EXPECT_EQ(app.menuMode, kMenuModeMenu);

    // Showing it again changes nothing; hiding it without the pause byte keeps the pause.
    queue().postShowMenu({ 1, 0 });
    // The pause byte is 0 here, and the pause set by the first event must outlast it: hiding the
    // menu does not by itself set the level going again.
    queue().postShowMenu({ 0, 0 });
    drain();
    EXPECT_FALSE(app.shown);
    EXPECT_TRUE(app.paused);
    EXPECT_EQ(app.menuMode, kMenuModePlaying);
}

// The menu may pop the input stack only while its own state is on top. Popping without looking
// would remove whatever another part of the game had pushed over it and leave the menu's state
// behind.
TEST_F(AppEventDispatchTest, TheMenuPushesItsInputStateAndPopsOnlyItsOwn)
{
    queue().postShowMenu({ 1, 0 });
    drain();
    EXPECT_EQ(app.switcher.topState(), kInputStateMenu);
    EXPECT_TRUE(app.switcher.context(kInputStateMenu).enabled);
    queue().postShowMenu({ 0, 0 });
    drain();
    EXPECT_EQ(app.switcher.topState(), kInputStateGame);

    // A state pushed over the menu is not the menu's to pop.
    queue().postShowMenu({ 1, 0 });
    drain();
    app.switcher.pushState(kInputStateMenuWaiting);
    queue().postShowMenu({ 0, 0 });
    drain();
    EXPECT_EQ(app.switcher.topState(), kInputStateMenuWaiting);
    // The three are the game's state, the menu's and the waiting one: hiding the menu popped
    // nothing.
    EXPECT_EQ(app.switcher.stackDepth(), 3);
}

TEST_F(AppEventDispatchTest, HidingTheMenuLeavesNothingPressedInTheGamesBindings)
{
    queue().postShowMenu({ 1, 0 });
    drain();
    // What the game's context counted before the menu opened, or a key still
    // down when it closes: a jump held, a pause counted, the stick pushed.
    app.switcher.bindContexts();
    quern::input::InputContext& game = app.switcher.context(kInputStateGame);
    // Without a bound state there might be no held counter to fill, and the check for empty arrays
    // below would stop the test.
    game.bindState(kHeldJump, quern::input::KeyDown, 'j'); // the key lists come from the settings
    const quern::input::InputArrays values = game.inputArrays();
    for (quern::containers::Array* array : { values.actionCounts, values.heldCounters, values.axisValues }) {
        // An empty array would leave nothing to clear, and the checks at the end would pass
        // without proving anything.
        ASSERT_FALSE(array->isEmpty());
        // Setting each byte to 1 makes each element nonzero whatever its width, so a counter or
        // axis that is not cleared shows up.
        std::memset(array->data(), 1, array->usedBytes());
    }
    queue().postShowMenu({ 0, 0 });
    drain();
    ASSERT_EQ(app.switcher.topState(), kInputStateGame);
    EXPECT_EQ(game.getActionCount(kActionPause), 0);
    EXPECT_FALSE(game.isStateHeld(kHeldJump));
    EXPECT_EQ(game.getAxisValue(1), 0);
    EXPECT_EQ(game.getAxisValue(2), 0);
}

// Here the load is an ordinary one, not one behind the board, so the app reports kAppLoading and
// the menu has to wait although the front end is ready.
TEST_F(AppEventDispatchTest, ShowMenuWaitsWhileALevelLoads)
{
    app.loading = true;
    queue().postShowMenu({ 1, 0 });
    drain();
    EXPECT_FALSE(app.shown);
    EXPECT_EQ(pending(), std::vector<AppEventType> { AppEventType::ShowMenu });
}

// The next level loads behind the board from its first frame. The menu
// once waited for that load; it opens over the board at once, and the
// load's end is not taken for the end of a load the menu asked for: a level
// chosen meanwhile waits behind it.
TEST_F(AppEventDispatchTest, TheMenuOpensOverTheBoardWhileTheNextLevelLoadsBehindIt)
{
    app.loading = true;
    app.behind = true;
    queue().postShowMenu({ 1, 1 });
    drain();
    EXPECT_TRUE(app.shown);
    EXPECT_TRUE(app.paused);
    EXPECT_TRUE(queue().isEmpty());

    app.calls.clear();
    queue().postLoadLevel({ 3, -1, 0, {} });
    queue().postLoadingFinished({ 42, 0, 0, {} });
    // The first drain only moves the load for level 3 behind the finished event, because a load is
    // still running. The second handles the finish, which clears that load, and then starts level
    // 3. No "menu loaded" appears, as the menu did not ask for the finished load, and no "state"
    // entry, as the stored state was already the right one.
    drain();
    drain();
    EXPECT_EQ(app.calls, (std::vector<std::string> { "cutscene loaded", "handled", "load 3 -1 0" }));
}

TEST_F(AppEventDispatchTest, BadStoredTypeIsReportedAndDropped)
{
    SoftAssertRecorder asserts;
    queue().post(u16 { 31 });
    queue().post(u16 { 0xfffe });
    // The quit comes last to show that the drain goes on past the bad types: had it stopped at one
    // of them, the state would not change.
    queue().post(AppEventType::Quit);
    drain();
    EXPECT_EQ(SoftAssertRecorder::messages,
        (std::vector<std::string> { "Invalid app event type", "Invalid app event type" }));
    EXPECT_EQ(app.state, kAppQuitting);
    EXPECT_TRUE(queue().isEmpty());
}

TEST_F(AppEventDispatchTest, EventsWithoutAHandlerHereAreTakenOutWithTheirPayload)
{
    const u8 payload[24] = {};
    for (AppEventType type : { AppEventType::PlayerStatUpdated, AppEventType::AchievementUnlocked,
             AppEventType::SwitchProfile })
        queue().postEvent(type, payload, appEventPayloadSize(type));
    // This event follows three that carry payloads. Were one of those taken out without its full
    // payload, the leftover bytes would be read as the next event and the mouse change would not
    // arrive intact.
    queue().postMouseModeChange({ 0, 1 });
    drain();
    EXPECT_EQ(app.calls, std::vector<std::string> { "mouse 01" });
    EXPECT_TRUE(queue().isEmpty());
}

TEST_F(AppEventDispatchTest, LoadingFinishedChoosesTheStateByLogin)
{
    struct Case {
        i32 state;
        bool loggedIn;
        i32 expected;
    } cases[] = {
        { kAppLoading, true, kAppRunningLoggedIn },
        { kAppLoading, false, kAppRunningLoggedOut },
        { kAppStarting, false, kAppRunningLoggedOut },
    };
    for (const Case& c : cases) {
        // The row that starts in kAppStarting has no load running, so it shows that the end of a
        // load picks a running state from there too.
        app.enter(c.state);
        app.logged = c.loggedIn;
        queue().postLoadingFinished({ 42, 1, 0, {} });
        drain();
        EXPECT_FALSE(app.loading);
        EXPECT_EQ(app.appState(), c.expected);
        EXPECT_TRUE(queue().isEmpty());
    }
}

// World 2 is the one whose resources are kept, and that has to come before any switch. The load is
// marked as handled only after both, and the state is set last.
TEST_F(AppEventDispatchTest, LoadingFinishedSwitchesWhenAskedAndKeepsTheFrontEndsResources)
{
    struct Case {
        i32 world;
        u8 switchWhenLoaded;
        std::vector<std::string> calls;
    } cases[] = {
        { 1, 1, { "cutscene loaded", "menu loaded", "switch", "handled", "state 1" } },
        { 0, 0, { "cutscene loaded", "menu loaded", "handled", "state 1" } },
        { 2, 0, { "cutscene loaded", "menu loaded", "persist", "handled", "state 1" } },
        { 2, 1, { "cutscene loaded", "menu loaded", "persist", "switch", "handled", "state 1" } },
    };
    for (const Case& c : cases) {
        // Entering the loading state in each round puts kAppStarting back under it. Otherwise the
        // second row would already be in state 1 and log no change.
        app.enter(kAppLoading);
        app.calls.clear();
        queue().postLoadingFinished({ 42, c.world, c.switchWhenLoaded, {} });
        drain();
        EXPECT_EQ(app.calls, c.calls) << c.world << " " << int { c.switchWhenLoaded };
    }
}

// In test mode the event is used up and does nothing; it is not kept for later, as the empty queue
// shows.
TEST_F(AppEventDispatchTest, SwitchWorldSwitchesExceptInTestMode)
{
    queue().post(AppEventType::SwitchWorld);
    drain();
    EXPECT_EQ(app.calls, std::vector<std::string> { "switch" });
    app.calls.clear();
    app.test = true;
    queue().post(AppEventType::SwitchWorld);
    drain();
    EXPECT_TRUE(app.calls.empty());
    EXPECT_TRUE(queue().isEmpty());
}

TEST_F(AppEventDispatchTest, OnlyAFoundLeaderboardAndASucceededSubmissionReachTheLevel)
{
    for (const u8 found : { 0, 1 }) {
        LeaderboardFoundEvent event {};
        // The value fills all 64 bits, so a cut on the way would show: the lower half alone would
        // be logged as 1432778632.
        event.leaderboard = 0x1122334455667788ull;
        event.nameTag = 0xa1b2c3d4u; // the name searched for goes on with the board
        event.found = found;
        queue().postEvent(AppEventType::LeaderboardFound, &event, sizeof event);
    }
    for (const u8 succeeded : { 0, 1 }) {
        LeaderboardScoreSubmittedEvent event {};
        // The failed submission carries rank 7 and the one that succeeded rank 8, so the single
        // "rank 8" also tells which of the two got through.
        event.rank = 7 + succeeded;
        event.succeeded = succeeded;
        queue().postEvent(AppEventType::LeaderboardScoreSubmitted, &event, sizeof event);
    }
    drain();
    EXPECT_EQ(app.calls, (std::vector<std::string> { "leaderboard 1234605616436508552 tag 2712847316", "rank 8" }));
    EXPECT_TRUE(queue().isEmpty());
}

TEST_F(AppEventDispatchTest, TheLeaderboardsPanelTakesItsRowsAndNamesAndTheMenuMode)
{
    queue().postShowMenu({ 1, 0 });
    drain();
    const ShowLeaderboardEvent show { 106 };
    queue().postEvent(AppEventType::ShowLeaderboard, &show, sizeof show);
    LeaderboardScoresReceivedEvent scores {};
    scores.download = 0xd0;
    scores.count = 21;
    queue().postEvent(AppEventType::LeaderboardScoresReceived, &scores, sizeof scores);
    UserInfoReceivedEvent info {};
    info.user = 0x77;
    info.count = 3;
    queue().postEvent(AppEventType::UserInfoReceived, &info, sizeof info);
    drain();
    // The numbers are logged in decimal: 0xd0 is 208 and 0x77 is 119.
    EXPECT_EQ(app.calls, (std::vector<std::string> { "open menu", "show board 106", "scores 21 208", "user 119 3" }));
    EXPECT_EQ(app.menuMode, kMenuModeLeaderboard);

    // Only the close that closed the panel gives the menu back its mode.
    queue().post(AppEventType::CloseLeaderboard);
    drain();
    EXPECT_EQ(app.calls.back(), "close board");
    EXPECT_EQ(app.menuMode, kMenuModeMenu);
    // A mode that the close would not choose: if the second close set the mode again, it would
    // turn into kMenuModeMenu.
    app.menuMode = kMenuModePlaying;
    queue().post(AppEventType::CloseLeaderboard);
    drain();
    EXPECT_EQ(app.menuMode, kMenuModePlaying);
    EXPECT_TRUE(queue().isEmpty());
}

// Result 0 logs in, and 1, 2 and 3 log out. The login flag changes in any state, but the reported
// state moves only where it may: a load goes on being reported as loading, and a failed login
// while starting leaves the app starting.
TEST_F(AppEventDispatchTest, PlayerAuthLogsInAndOut)
{
    struct Case {
        i32 state;
        bool loggedIn;
        u8 result;
        i32 expectedState;
        bool expectedLoggedIn;
    } cases[] = {
        { kAppStarting, false, 0, kAppRunningLoggedIn, true },
        { kAppRunningLoggedOut, false, 0, kAppRunningLoggedIn, true },
        { kAppLoading, false, 0, kAppLoading, true },
        { kAppRunningLoggedIn, true, 1, kAppRunningLoggedOut, false },
        { kAppRunningLoggedIn, true, 3, kAppRunningLoggedOut, false },
        { kAppStarting, true, 2, kAppStarting, false },
        // Results outside the known ones change neither.
        { kAppRunningLoggedIn, true, 5, kAppRunningLoggedIn, true },
        { kAppRunningLoggedOut, false, 5, kAppRunningLoggedOut, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " result " << int { c.result });
        app.enter(c.state);
        app.logged = c.loggedIn;
        PlayerAuthEvent auth {};
        auth.userId = 77;
        auth.result = c.result;
        queue().postEvent(AppEventType::PlayerAuth, &auth, sizeof auth);
        drain();
        EXPECT_EQ(app.appState(), c.expectedState);
        EXPECT_EQ(app.logged, c.expectedLoggedIn);
        // Whatever the result, the menu asks for the user's name and picture.
        EXPECT_EQ(app.calls.back(), "await 77");
    }
}

// Outside music silences the game's music through the latch alone: the
// player's volume setting is never touched.
TEST_F(AppEventDispatchTest, MusicPlaybackSilencesTheGamesMusicAndLeavesThePlayersVolume)
{
    auto post = [this](bool playing) {
        MusicPlaybackChangedEvent music {};
        music.playing = playing ? 1 : 0;
        queue().postEvent(AppEventType::MusicPlaybackChanged, &music, sizeof music);
    };
    Settings::Audio.musicVolume = 75.0f;
    post(true);
    // Each change is posted twice on purpose. Code that saved the volume when silencing would save
    // 75 the first time and 0 the second, and would then give back 0.
    post(true);
    drain();
    EXPECT_TRUE(app.latch.silenced());
    EXPECT_EQ(app.latch.audibleVolume(Settings::Audio.musicVolume), 0.0f);
    EXPECT_EQ(Settings::Audio.musicVolume, 75.0f);
    post(false);
    post(false);
    drain();
    EXPECT_FALSE(app.latch.silenced());
    EXPECT_EQ(app.latch.audibleVolume(Settings::Audio.musicVolume), 75.0f);
    EXPECT_EQ(Settings::Audio.musicVolume, 75.0f);
    // The settings outlive the test, so the 75 must not stay for the next one.
    Settings::resetToDefaults();
}

// Four levels in two worlds; the second level's id is 12, and play ends
// after the third (id 13).
void buildLevels(LevelList& levels)
{
    const char* source = "world 0 0\nworld 0 1\nworld 0 2\nworld 0 3\n"
                         "level 0 id 11 chapter 0 name One\n"
                         "level 1 id 12 chapter 0 name Two\n"
                         "level 2 id 13 chapter 1 name Three\n"
                         "level 3 id 14 chapter 1 name Four\n"
                         "final 2\n";
    std::vector<u8> image;
    std::string error;
    // A failed ASSERT returns from this helper only. Since it is called from SetUp, GoogleTest
    // then skips the test's body, so no test runs on an empty list.
    ASSERT_TRUE(quern::assetbuild::buildLevelList(source, {}, image, error)) << error;
    ASSERT_TRUE(levels.parse(image.data(), image.size(), &error)) << error;
}

// Adds what progress events need: a parsed level list, and default settings with an empty profile.
// Both are reset before and after each test, so that neither an earlier test's values get in nor
// this one's get out.
class ProgressDispatchTest : public AppEventDispatchTest {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        PlayerProfile::clear();
        buildLevels(app.levels);
    }
    void TearDown() override
    {
        Settings::resetToDefaults();
        PlayerProfile::clear();
    }
    void postSavegame(AppEventType type, bool succeeded, const char* error = nullptr,
        SavegameFault fault = SavegameFault::None)
    {
        // The event holds the error as a pointer, not as text, so the string must live until the
        // drain has run. The callers pass constants.
        const SavegameResultEvent result { error, static_cast<u8>(succeeded ? 1 : 0), fault, {}, {} };
        queue().postEvent(type, &result, sizeof result);
    }
};

TEST_F(ProgressDispatchTest, ALoginStartsAFreshProfileAndAsksForItsStatistics)
{
    struct Case {
        bool resetProgress;
        const char* expected;
    } cases[] = { { false, "requestStatistics" }, { true, "storeStatistics" } };
    for (const Case& c : cases) {
        Settings::Development.resetProgress = c.resetProgress;
        // Cleared for each row, so that the count of one below covers this login alone.
        app.platform.calls.clear();
        *PlayerProfile::statCounter(kStatJumps) = 40;
        // This flag and the 40 jumps stand for the profile of whoever played before; a login must
        // wipe both before the new user's numbers arrive.
        PlayerProfile::statsReceived = true;
        const PlayerAuthEvent success {};
        queue().postEvent(AppEventType::PlayerAuth, &success, sizeof success);
        drain();
        EXPECT_EQ(*PlayerProfile::statCounter(kStatJumps), 0u);
        EXPECT_FALSE(PlayerProfile::statsReceived);
        ASSERT_EQ(app.platform.calls.size(), 1u);
        EXPECT_EQ(app.platform.calls[0].operation, c.expected);
    }
    // A failed login leaves the profile alone.
    *PlayerProfile::statCounter(kStatJumps) = 40;
    PlayerAuthEvent failed {};
    failed.result = 2;
    queue().postEvent(AppEventType::PlayerAuth, &failed, sizeof failed);
    drain();
    EXPECT_EQ(*PlayerProfile::statCounter(kStatJumps), 40u);
}

TEST_F(ProgressDispatchTest, ReceivedStatisticsAreLoadedIntoTheProfile)
{
    app.platform.statisticAnswers.assign(kStatCount, 0);
    // One value differs from the zeros, so the check also shows that an answer lands in the
    // counter of the same index.
    app.platform.statisticAnswers[kStatDeaths] = 9;
    queue().post(AppEventType::PlayerStatsReceived);
    drain();
    EXPECT_TRUE(PlayerProfile::statsReceived);
    EXPECT_EQ(*PlayerProfile::statCounter(kStatDeaths), 9u);
}

// Once the status settles every level has its slot and the menu is told,
// whichever way it settled; a write's answer during the read settles nothing.
TEST_F(ProgressDispatchTest, SavegameEventsSettleTheStatusGiveEveryLevelItsSlotAndTellTheMenu)
{
    // A missing savegame that was read without trouble is a normal first start: the status becomes
    // None and nothing is logged, although the event carries an error text. The same event marked
    // as failed gives Unreadable and is logged. A failed write is logged too but leaves the status
    // at Reading.
    struct Case {
        AppEventType type;
        bool succeeded;
        const char* error;
        SavegameStatus expected;
        bool logged;
        SavegameFault fault = SavegameFault::None;
    } cases[] = {
        { AppEventType::SavegameMissing, true, "Path not found", SavegameStatus::None, false },
        { AppEventType::SavegameMissing, false, "Read error", SavegameStatus::Unreadable, true },
        { AppEventType::SavegameLoaded, false, kInvalidSavegame, SavegameStatus::Damaged, true,
            SavegameFault::NotASavegame },
        { AppEventType::SavegameStored, true, nullptr, SavegameStatus::Reading, false },
        { AppEventType::SavegameStored, false, "Write error", SavegameStatus::Reading, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.type)) + (c.succeeded ? " succeeded" : " failed"));
        app.progress.reset();
        // The reset removes the slots given in the row before, so a slot for level 13 can only
        // come from this row's event.
        app.progress.status = SavegameStatus::Reading;
        app.calls.clear();
        quern::testing::LogCapture errors(1);
        postSavegame(c.type, c.succeeded, c.error, c.fault);
        drain();
        EXPECT_EQ(app.progress.status, c.expected);
        const bool settled = c.expected != SavegameStatus::Reading;
        EXPECT_EQ(app.progress.findSlot(13) >= 0, settled);
        EXPECT_EQ(app.calls, settled ? std::vector<std::string> { "progress" } : std::vector<std::string> {});
        // The row without an error text looks for "?" instead, which must not turn up in the log.
        EXPECT_EQ(errors.contains(c.error ? c.error : "?"), c.logged);
    }
}

TEST_F(ProgressDispatchTest, FinishesAndQuickSavesGoToTheAppInQueueOrder)
{
    queue().post(AppEventType::SaveProgress);
    queue().post(AppEventType::LevelFinished);
    queue().post(AppEventType::LoadSaveGame);
    drain();
    EXPECT_EQ(app.calls, (std::vector<std::string> { "save", "finish", "restore" }));
    EXPECT_TRUE(queue().isEmpty());
}

// The log names the level last finished, while the load takes the one after it: id 12 is level 1,
// "Two", so the request is for level 2. An unknown id such as 99 falls back to level 0, and so
// does an empty list, but without that message.
TEST_F(ProgressDispatchTest, ResumeContinuesAfterTheLastLevelFinished)
{
    struct Case {
        i32 lastLevelId;
        bool withLevels;
        i32 expectedLevel;
        const char* logged;
    } cases[] = {
        { 12, true, 2, "Resuming from level 'Two'" },
        // No level follows the final one: the load takes the level after the
        // current one, never the level after the final one in the list.
        { 13, true, -1, "Resuming from level 'Three'" },
        { 99, true, 0, "Resume not possible, starting from level 0" },
        { 0, false, 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastLevelId);
        // The list is not built again inside the loop, so a row without levels has to come last.
        if (!c.withLevels)
            app.levels.clear();
        app.progress.record.lastLevelId = c.lastLevelId;
        quern::testing::LogCapture info(3);
        queue().post(AppEventType::Resume);
        drain(); // the LoadLevel it pushes is handled in the same drain
        ASSERT_FALSE(app.calls.empty());
        EXPECT_EQ(app.calls.back(), "load " + std::to_string(c.expectedLevel) + " -1 1");
        if (c.logged) {
            EXPECT_TRUE(info.contains(c.logged)) << info.text();
        }
        app.calls.clear();
    }
}

} // namespace
} // namespace harmonize
