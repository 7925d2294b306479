// The game's input on the real path: events pushed into SDL and SDL's own
// virtual game controllers, pumped by the App's frames into the level world's
// input system.
#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"
#include "PlaygroundGame.h"
#include "SdlInput.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/utils/TextVariables.h"
#include "quern/entity/InputRecordingSystem.h"
#include "quern/input/InputBackEnd.h"
#include "quern/input/InputManager.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/platform/DynamicLibrary.h"
#include "quern/sdl/SDL2Library.h"
#include "support/harmonize/TemporaryUserFolder.h"
#include "support/LogCapture.h"
#include "support/harmonize/SmallWindowSettings.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

using testing::pushKey;
using testing::sdlSymbol;

// The playground level of the demo content, built by the content tool; the
// App runs it with the null back end in a dummy window, its user files in a
// temporary folder.
class AppInputTest : public testing::PlaygroundAppTest {
protected:

    std::unique_ptr<App> startLevel()
    {
        auto app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        app->init();
        for (i32 i = 0; i < 200 && AppTestPeer::currentLevel(*app) < 0; ++i)
            frame(*app);
        EXPECT_GE(AppTestPeer::currentLevel(*app), 0);
        return app;
    }
    // One frame and its app events; the events it took are kept in `posted`.
    void frame(App& app)
    {
        m_time += 166'666;
        app.runFrame(m_time);
        AppEventQueue& queue = AppTestPeer::appEventQueue(app);
        for (i32 t = queue.frontStoredType(); t >= 0; t = queue.frontStoredType()) {
            const AppEventType type = appEventTypeOf(static_cast<u16>(t));
            posted.push_back(type);
            // A menu request waits for the menu level, which this game lacks.
            if (type == AppEventType::ShowMenu)
                queue.drop();
            else if (!dispatchAppEvent(static_cast<u16>(t), queue, app))
                break;
        }
    }
    // SDL's events reach the ring at the end of a frame and the level's
    // fixed ticks in the next one.
    void frames(App& app, i32 count = 2)
    {
        for (i32 i = 0; i < count; ++i)
            frame(app);
    }
    // Frames until `done` holds; the limit only guards against a hang.
    template <class Done> bool framesUntil(App& app, Done done, i32 limit = 400)
    {
        for (i32 i = 0; i < limit; ++i) {
            if (done())
                return true;
            frame(app);
        }
        return done();
    }
    bool wasPosted(AppEventType type) const
    {
        return std::find(posted.begin(), posted.end(), type) != posted.end();
    }
    InputSystem& levelInput(App& app) { return *app.context(app.currentLevelWorld()).input; }
    std::vector<fs::path> replayFiles() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(userFolder.path()))
            if (entry.path().extension() == ".replay")
                found.push_back(entry.path());
        return found;
    }

    std::vector<AppEventType> posted;
    i64 m_time = 0;
};

TEST_F(AppInputTest, AKeyMovesThePlayerAndMakesTheKeyboardTheActiveDevice)
{
    auto app = startLevel();
    EXPECT_TRUE(wasPosted(AppEventType::InputContextChanged));
    EXPECT_TRUE(wasPosted(AppEventType::InputDeviceChanged));
    // No controller is connected: the prompts begin with the keyboard's keys.
    EXPECT_STREQ(TextVariables::find("skip"), "KeyboardTab");
    posted.clear();

    pushKey(SDL_SCANCODE_A, true);
    ASSERT_TRUE(framesUntil(*app, [&] { return levelInput(*app).move().x == -1.0f; }));
    EXPECT_EQ(app->inputSwitcher().lastDevice(), 0);
    EXPECT_TRUE(wasPosted(AppEventType::InputDeviceChanged));
    EXPECT_STREQ(TextVariables::find("skip"), "KeyboardTab");
    EXPECT_STREQ(TextVariables::find("retry"), "KeyboardBackspace");

    pushKey(SDL_SCANCODE_A, false);
    pushKey(SDL_SCANCODE_UP, true);
    posted.clear();
    EXPECT_TRUE(
        framesUntil(*app, [&] { return levelInput(*app).move().x == 0.0f && levelInput(*app).move().y == 1.0f; }));
    EXPECT_FALSE(wasPosted(AppEventType::InputDeviceChanged)) << "the same keyboard";
    app->shutdown();
}

TEST_F(AppInputTest, AVirtualControllerMovesThePlayerAndNamesItsButtons)
{
    // The dummy window never has the focus, and SDL drops the input of a
    // controller while no window of the program has it.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    auto app = startLevel();
    const int index = testing::attachVirtualPad();
    ASSERT_GE(index, 0);
    frames(*app);
    // The back end opened the pad when it arrived.
    SDL_Joystick* joystick = testing::openedVirtualPad(index);
    ASSERT_NE(joystick, nullptr);
    auto setButton = sdlSymbol<int (*)(SDL_Joystick*, int, Uint8)>("SDL_JoystickSetVirtualButton");
    auto setAxis = sdlSymbol<int (*)(SDL_Joystick*, int, Sint16)>("SDL_JoystickSetVirtualAxis");

    posted.clear();
    setButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    ASSERT_TRUE(framesUntil(
        *app, [&] { return app->inputSwitcher().activeDeviceKind() == quern::input::kInputDeviceGameController; }));
    EXPECT_GE(app->inputSwitcher().lastDevice(), 2);
    EXPECT_TRUE(wasPosted(AppEventType::InputDeviceChanged));
    EXPECT_STREQ(TextVariables::find("retry"), "Xbox360Back");

    setAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -30000);
    setAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 30000);
    EXPECT_TRUE(
        framesUntil(*app, [&] { return levelInput(*app).move().x == -1.0f && levelInput(*app).move().y == -1.0f; }))
        << "moving " << levelInput(*app).move().x << ", " << levelInput(*app).move().y;
    sdlSymbol<int (*)(int)>("SDL_JoystickDetachVirtual")(index);
    app->shutdown();
    unsetenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS");
}

TEST_F(AppInputTest, EscapeInALevelAsksForTheMenu)
{
    auto app = startLevel();
    posted.clear();
    pushKey(SDL_SCANCODE_ESCAPE, true);
    EXPECT_TRUE(framesUntil(*app, [&] { return wasPosted(AppEventType::ShowMenu); }));
    app->shutdown();
}

// A direction the player holds as the level changes, or as they are brought
// back to a save point, was meant for the place they left: it walks them
// nowhere (into no pit beside the save point) until released and pressed
// again.
TEST_F(AppInputTest, ADirectionHeldThroughALevelChangeOrARespawnWaitsForANewPress)
{
    struct Way {
        const char* name;
        AppEventType event;
    };
    for (const Way& way : { Way { "a level change", AppEventType::LevelReload },
             Way { "a respawn", AppEventType::LoadSaveGame } }) {
        SCOPED_TRACE(way.name);
        auto app = startLevel();
        // The level's own quick save, taken on its second tick, is the save
        // point a respawn goes back to.
        frames(*app, 3);
        pushKey(SDL_SCANCODE_D, true);
        ASSERT_TRUE(framesUntil(*app, [&] { return levelInput(*app).move().x == 1.0f; }));

        const i32 world = app->currentLevelWorld();
        AppTestPeer::appEventQueue(*app).post(way.event);
        frame(*app);
        if (way.event == AppEventType::LevelReload) {
            ASSERT_TRUE(framesUntil(*app, [&] { return app->currentLevelWorld() != world; }));
        }
        // Twenty ticks of the level with the key still down: it moves nobody.
        const quern::entity::World& level = AppTestPeer::worldSwapper(*app).getWorld(
            static_cast<u64>(app->currentLevelWorld()));
        const u64 from = level.clock.simulatedTime;
        ASSERT_GT(level.clock.step, 0u);
        i32 walked = 0;
        const bool played = framesUntil(*app, [&] {
            walked += levelInput(*app).move().x != 0.0f;
            return level.clock.simulatedTime >= from + 20 * level.clock.step;
        });
        ASSERT_TRUE(played) << "the level stood still";
        EXPECT_EQ(walked, 0) << "frames in which the held key walked the player";

        // Released and pressed again, it walks.
        pushKey(SDL_SCANCODE_D, false);
        pushKey(SDL_SCANCODE_D, true);
        EXPECT_TRUE(framesUntil(*app, [&] { return levelInput(*app).move().x == 1.0f; }))
            << "a new press does not walk";
        pushKey(SDL_SCANCODE_D, false);
        app->shutdown();
    }
}

TEST_F(AppInputTest, AReplaySavedWithF6IsPlayedBackByATestRun)
{
    Settings::Development.enabled = true;
    {
        auto app = startLevel();
        frames(*app, 3);
        pushKey(SDL_SCANCODE_A, true);
        ASSERT_TRUE(framesUntil(*app, [&] { return levelInput(*app).move().x == -1.0f; }));
        // Held through two more frames, the press outlasts every frame's
        // ticks: played back in frames cut differently, one of them still
        // ends while the key is down.
        frames(*app, 2);
        pushKey(SDL_SCANCODE_A, false);
        ASSERT_TRUE(framesUntil(*app, [&] { return levelInput(*app).move().x == 0.0f; }));
        quern::testing::LogCapture log(3);
        pushKey(SDL_SCANCODE_F6, true);
        EXPECT_TRUE(framesUntil(*app, [&] { return log.contains("Save replay playground-"); }));
        app->shutdown();
    }
    const std::vector<fs::path> saved = replayFiles();
    ASSERT_EQ(saved.size(), 1u);
    // The whole recording up to F6: the press, the release and the F6 itself.
    quern::input::InputReplay replay;
    quern::io::HomeFileSystem files;
    files.setDirectory(userFolder.path().c_str());
    quern::entity::loadInputRecording(replay, saved[0].filename().c_str(), files);
    EXPECT_GE(replay.frameCount(), 2u);
    replay.release();

    fs::create_directories(userFolder.path() / "replays");
    fs::rename(saved[0], userFolder.path() / "replays/playground.replay");
    Settings::Development.enabled = false;
    Settings::Replay.runTests = true;
    Settings::Replay.directory = "replays";
    quern::testing::LogCapture log(3);
    auto app = startLevel();
    EXPECT_TRUE(log.contains("Using replay file replays/playground.replay"));
    EXPECT_TRUE(framesUntil(*app, [&] { return levelInput(*app).move().x == -1.0f; }))
        << "no key was pressed: the replay moved the player";
    app->shutdown();
}

TEST_F(AppInputTest, AMissingTestReplayIsReportedAndTheLevelRuns)
{
    Settings::Replay.runTests = true;
    quern::testing::LogCapture log(2);
    auto app = startLevel();
    EXPECT_TRUE(log.contains("Replay file 'playground.replay' not found"));
    EXPECT_EQ(app->context(app->currentLevelWorld()).inputRecording->mode,
        quern::entity::InputRecordingSystem::Record);
    app->shutdown();
}

// The key held through the switch is let go either some ticks into the new
// level or before its first tick (stamped early, as a release read late on a
// busy machine is): a level whose recording saw no input change was played
// all the same, and its recording is kept.
TEST_F(AppInputTest, APersistentRecordingIsSavedAtTheSwitchAndNeverReplaced)
{
    for (const bool releasedBeforeTheFirstTick : { false, true }) {
        SCOPED_TRACE(releasedBeforeTheFirstTick ? "released before the first tick" : "released in play");
        for (const fs::path& file : replayFiles())
            fs::remove(file);
        Settings::Replay.persistent = true;
        auto app = startLevel();
        const i32 first = app->currentLevelWorld();
        pushKey(SDL_SCANCODE_D, true);
        frames(*app, 3);
        AppTestPeer::appEventQueue(*app).postLoadLevel({ -2, -1, 1, {} });
        for (i32 i = 0; i < 200 && app->currentLevelWorld() == first; ++i)
            frame(*app);
        ASSERT_NE(app->currentLevelWorld(), first);
        EXPECT_EQ(replayFiles().size(), 1u);
        if (releasedBeforeTheFirstTick)
            testing::pushKeyAt(SDL_SCANCODE_D, false, 1);
        else
            pushKey(SDL_SCANCODE_D, false);
        frames(*app, 3);
        // Within the same second as the first save, most likely: a second file all the same.
        app->shutdown();
        EXPECT_EQ(replayFiles().size(), 2u);
    }
}

TEST_F(AppInputTest, APersistentRecordingIsSavedAtShutdown)
{
    Settings::Replay.persistent = true;
    auto app = startLevel();
    pushKey(SDL_SCANCODE_D, true);
    frames(*app, 3);
    app->shutdown();
    EXPECT_EQ(replayFiles().size(), 1u);
}

} // namespace
} // namespace harmonize
