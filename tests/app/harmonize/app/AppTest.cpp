#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"
#include "PlaygroundGame.h"
#include "SdlInput.h"
#include "support/BuiltContent.h"
#include "support/FileContents.h"

#include "ContentBuilder.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/display/DisplaySettings.h"
#include "harmonize/display/FrameLayout.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/FileSystemDepot.h"
#include "quern/graphics/DisplayWindow.h"
#include "quern/input/InputBackEnd.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"
#include "quern/io/FilePath.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/io/StringSource.h"
#include "quern/parameter/ParameterRegistry.h"
#include "quern/profile/Profiler.h"
#include "quern/sdl/SDL2Display.h"
#include "quern/sdl/SDL2Library.h"
#include "quern/serialize/BinaryPODToken.h"
#include "support/harmonize/TemporaryUserFolder.h"
#include "support/LogCapture.h"
#include "support/TextOrder.h"

#include "quern/platform/TerminationSignals.h"
#include "quern/platform/Thread.h"

#include "support/harmonize/SmallWindowSettings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

using quern::testing::readFile;

// A content folder with the demo level, its level list and the world script
// naming both, built by the content tool; the App runs on it with the null back
// end in a dummy window.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::useSmallDummyWindow();
        files.setDirectory(userFolder.path().c_str());
        files.setQuiet(true);

        testing::openPlaygroundGame(content);
    }
    void TearDown() override
    {
        unsetenv("SDL_VIDEODRIVER");
        Settings::resetToDefaults();
    }

    // init, warm-up, a Quit in the queue, the main loop, shutdown.
    void runUntilQuit(App& app)
    {
        app.init();
        ASSERT_TRUE(app.displayOpen());
        AppTestPeer::appEventQueue(app).post(AppEventType::Quit);
        app.warmUp();
        app.runMainLoop();
        EXPECT_EQ(app.appState(), kAppQuitting);
        app.shutdown();
        EXPECT_EQ(quern::graphics::Display::current(), nullptr);
    }

    testing::TemporaryUserFolder userFolder;
    quern::io::HomeFileSystem files;
    testing::GameAssetHandlers handlers;
    quern::testing::BuiltContent content;
};

using quern::testing::expectInOrder;

// A request to end the game is taken where the game meets it: by the
// window's events, by a step of the start, and by the quit's watch (which
// takes it as the start's steps do). Each said it under a guard of its own,
// so a quit the window's events began and a step of the start or the watch
// took after was said twice. Whichever takes it first, it is said once.
TEST(AppDeathTest, AQuitIsSaidOnceWhicheverPartOfTheGameTakesItFirst)
{
    for (const bool windowFirst : { true, false }) {
        SCOPED_TRACE(windowFirst ? "the window's events first" : "a step of the start first");
        EXPECT_EXIT(
            {
                testing::useSmallDummyWindow();
                quern::testing::LogCapture said(3);
                quern::platform::installTerminationHandlers(60);
                std::raise(SIGTERM);
                quern::graphics::Display* display = createDisplay();
                openDisplay(*display);
                quern::input::InputBackEnd* input = display->createInputBackEnd();
                quern::input::InputBackEndStatus status;
                input->open(status);
                quern::input::InputManager manager(input);
                if (!windowFirst)
                    App::takeQuitRequest();
                input->pollEvents(manager.getEventQueue());
                App::takeQuitRequest();
                const bool once = said.count("Quitting on SIGTERM") == 1 && !display->isOpen();
                std::fputs(said.text().c_str(), stderr);
                std::_Exit(once ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(AppTest, StartsRunsAndQuitsWithoutThreading)
{
    Settings::Threading.enabled = false;
    quern::testing::LogCapture log(3);
    {
        App app(&content.database, content.depot.get(), {});
        runUntilQuit(app);
        EXPECT_FALSE(AppTestPeer::taskDispatcher(app).threaded());
        EXPECT_EQ(processDisplaySize().width, 320);
    }
    expectInOrder(log.text(), { "Build 4090", "Threading disabled", "Creating display device: SDLDisplay" });
    EXPECT_FALSE(log.contains("Running in test mode"));
}

TEST_F(AppTest, StartsRunsAndQuitsWithThreading)
{
    Settings::Threading.enabled = true;
    Settings::Threading.workers = 3;
    quern::testing::LogCapture log(3);
    App app(&content.database, content.depot.get(), {});
    runUntilQuit(app);
    expectInOrder(log.text(),
        { "Build 4090", "Starting task dispatcher", "Starting task scheduler with 3 threads",
            "Creating display device: SDLDisplay" });
    EXPECT_FALSE(AppTestPeer::taskDispatcher(app).threaded()); // stopped at shutdown
}

TEST_F(AppTest, OneWorkerRunsAsWithoutThreading)
{
    struct Case {
        i32 workers;
        bool threaded;
    } cases[] = { { 1, false }, { 2, true } };
    for (const Case& c : cases) {
        Settings::Threading.enabled = true;
        Settings::Threading.workers = c.workers;
        quern::profile::getProfiler().setEnabled(true);
        quern::ParameterRegistry::instance().setDeferNotifications(false);
        App app(&content.database, content.depot.get(), {});
        app.init();
        EXPECT_EQ(AppTestPeer::taskDispatcher(app).threaded(), c.threaded) << c.workers;
        // The profiler samples the main thread's frames either way; threaded
        // frames keep the parameter notifications for the frame's end.
        EXPECT_TRUE(quern::profile::getProfiler().isEnabled()) << c.workers;
        EXPECT_EQ(quern::ParameterRegistry::instance().defersNotifications(), c.threaded) << c.workers;
        app.shutdown();
    }
    quern::profile::getProfiler().setEnabled(false);
    quern::ParameterRegistry::instance().setDeferNotifications(false);
}

TEST_F(AppTest, TestModePostsATestLevelFirstAndTurnsBindingsOff)
{
    Settings::Test.test = true;
    Settings::Threading.enabled = false;
    quern::testing::LogCapture log(3);
    App app(&content.database, content.depot.get(), {});
    app.init();
    EXPECT_TRUE(log.contains("Running in test mode"));
    EXPECT_FALSE(AppTestPeer::inputManager(app)->evaluateBindings());
    EXPECT_EQ(AppTestPeer::appEventQueue(app).frontStoredType(), storedTypeOf(AppEventType::TestLevel));
    app.shutdown();
}

// A replay played or checked moves the worlds on by one step a frame however
// long the frames take (a death's restore and a checkpoint's save fall between
// frames, so frames of varying length would put them on other ticks than the
// recording had); a capped frame rate then keeps a watched replay at the pace
// it was played, and an uncapped one runs as fast as it can.
TEST_F(AppTest, AReplayPlayedOrCheckedMovesOneStepAFrame)
{
    struct Case {
        bool runTests;
        const char* file;
        bool verify;
        bool enabled;
        i32 maxFrameRate;
        bool fixed;
        i64 budget; // counter ticks at 10 MHz
    };
    const Case cases[] = {
        { false, "", false, true, 300, false, 33'333 },
        { true, "", false, true, 300, true, 100'000 },
        { false, "some.replay", false, true, 300, true, 100'000 },
        { false, "", true, true, 300, true, 100'000 },
        { true, "", false, true, 0, true, 0 },
        { true, "", false, true, 50, true, 200'000 },
        { true, "", false, false, 300, false, 33'333 },
    };
    for (const Case& c : cases) {
        Settings::Threading.enabled = false;
        Settings::Replay.runTests = c.runTests;
        Settings::Replay.file = c.file;
        Settings::Replay.verify = c.verify;
        Settings::Replay.enabled = c.enabled;
        Settings::Renderer.maxFrameRate = c.maxFrameRate;
        App app(&content.database, content.depot.get(), {});
        app.init();
        const std::string where = std::string("runTests ") + (c.runTests ? "1" : "0") + " file '" + c.file
            + "' verify " + (c.verify ? "1" : "0") + " enabled " + (c.enabled ? "1" : "0") + " cap "
            + std::to_string(c.maxFrameRate);
        EXPECT_EQ(AppTestPeer::mainLoop(app).fixedFramePeriod(), c.fixed ? 100'000 : 0) << where;
        EXPECT_EQ(AppTestPeer::mainLoop(app).pacer().budget(), c.budget) << where;
        app.shutdown();
    }
}

TEST_F(AppTest, ClosedDisplayEndsTheLoop)
{
    Settings::Threading.enabled = false;
    quern::testing::LogCapture log(3);
    App app(&content.database, content.depot.get(), {});
    app.init();
    app.warmUp();
    AppTestPeer::display(app)->close();
    app.runMainLoop();
    EXPECT_TRUE(log.contains("Exiting main loop because display was closed"));
    EXPECT_NE(app.appState(), kAppQuitting);
    app.shutdown();
}

TEST_F(AppTest, AFrameAfterTheWindowClosedMovesNoWorldOn)
{
    Settings::Threading.enabled = false;
    App app(&content.database, content.depot.get(), {});
    app.setUserFiles(&files);
    app.init();
    // The level is the one in play once it loaded.
    const auto world = [&app](i32 index) -> quern::entity::World& {
        return AppTestPeer::worldSwapper(app).getWorld(static_cast<quern::u64>(index));
    };
    i64 time = 0;
    for (int frame = 0; frame < 200 && world(app.currentLevelWorld()).clock.lastElapsed == 0; ++frame) {
        app.runFrame(time += 166'666);
        app.drainAppEvents();
    }
    quern::entity::World& level = world(app.currentLevelWorld());
    quern::entity::World& frontEnd = world(App::kFrontEndWorld);
    EXPECT_NE(level.clock.lastElapsed, 0u) << "the level never moved on";

    // As the windowing library reports a closed window (a lost display
    // connection and a quit signal close the display the same way).
    SDL_Event quit {};
    quit.type = SDL_QUIT;
    EXPECT_EQ(testing::sdlSymbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&quit), 1);
    // The frame reads its input after its updates, so the window's close is
    // taken in the frame that reads it; the loop then ends before another.
    // A frame that still came (the display lost under it) moves nothing on:
    // nobody would see it, and a busy machine's update would hold the end.
    app.runFrame(time += 166'666);
    EXPECT_FALSE(app.displayOpen());
    const quern::u64 levelAtTheClose = level.clock.lastElapsed;
    const quern::u64 frontEndAtTheClose = frontEnd.clock.lastElapsed;
    app.runFrame(time += 166'666);
    EXPECT_EQ(level.clock.lastElapsed, levelAtTheClose);
    EXPECT_EQ(frontEnd.clock.lastElapsed, frontEndAtTheClose);
    app.shutdown();
}

TEST_F(AppTest, AResolutionChangeWithANewModeResizesTheWindow)
{
    Settings::Threading.enabled = false;
    App app(&content.database, content.depot.get(), {});
    app.init();
    ASSERT_EQ(AppTestPeer::display(app)->currentMode().width, 320);
    Settings::Graphics.windowWidth = 400;
    Settings::Graphics.windowHeight = 240;
    quern::testing::LogCapture log(3);
    AppTestPeer::appEventQueue(app).postChangeDisplayResolution({ 1 });
    app.drainAppEvents();
    EXPECT_TRUE(log.contains("Display resolution changed: 400x240"));
    EXPECT_EQ(AppTestPeer::display(app)->currentMode().width, 400);
    EXPECT_EQ(AppTestPeer::display(app)->currentMode().height, 240);
    EXPECT_EQ(processDisplaySize().width, AppTestPeer::display(app)->drawableWidth());
    app.shutdown();
}

TEST_F(AppTest, WindowResizeChangesTheResolutionAndSavesTheWindow)
{
    Settings::Threading.enabled = false;
    App app(&content.database, content.depot.get(), {});
    app.setUserFiles(&files);
    app.init();
    quern::testing::LogCapture log(3);
    app.onDisplayEvent({ quern::graphics::DisplayEvent::Resized, 400, 300 });
    EXPECT_TRUE(log.contains("Resized display to 400x300"));
    app.drainAppEvents();
    // The frame the targets were made again for, not the settings' 0 that
    // stands for following the window.
    const FrameSize frame = computeFrameTargetSize();
    EXPECT_GT(frame.width, 0);
    EXPECT_TRUE(log.contains(
        "Internal resolution changed: " + std::to_string(frame.width) + "x" + std::to_string(frame.height)))
        << log.text();
    const std::string saved = readFile(userFolder.path() / "settings.ini");
    // The window's own state decides the saved flags: a normal window keeps
    // the default full-screen flag off in the file.
    const i32 state = AppTestPeer::display(app)->window()->getWindowState();
    EXPECT_EQ(Settings::Graphics.fullscreen, state == kWindowFullscreen) << state;
    EXPECT_EQ(Settings::Graphics.windowMaximized, state == kWindowMaximized) << state;
    EXPECT_NE(saved.find("WindowWidth = 320"), std::string::npos) << saved;

    // In full screen a resize is not the user's: nothing is logged or posted.
    Settings::Graphics.fullscreen = true;
    quern::testing::LogCapture quiet(3);
    app.onDisplayEvent({ quern::graphics::DisplayEvent::Resized, 640, 480 });
    EXPECT_FALSE(quiet.contains("Resized display"));
    EXPECT_TRUE(AppTestPeer::appEventQueue(app).frontStoredType() != storedTypeOf(AppEventType::ChangeDisplayResolution));
    app.shutdown();
}

TEST_F(AppTest, WindowResizedThroughTheWindowingLibraryUnderX)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the test command runs one)";
    unsetenv("SDL_VIDEODRIVER");
    Settings::Threading.enabled = false;
    App app(&content.database, content.depot.get(), {});
    app.setUserFiles(&files);
    app.init();
    quern::testing::LogCapture log(3);
    auto* display = static_cast<quern::sdl::SDL2Display*>(AppTestPeer::display(app));
    quern::sdl::sdl2.SDL_SetWindowSize(display->sdlWindow(), 480, 270);
    // The X server answers in its own time: frames poll until the change
    // arrives (the limit, two minutes of polling, stands only against a hang).
    for (int frame = 0; frame < 24'000 && !log.contains("Resized display to 480x270"); ++frame) {
        app.runFrame(frame * 16'666);
        quern::platform::sleepMilliseconds(5);
    }
    ASSERT_TRUE(log.contains("Resized display to 480x270")) << log.text();
    app.drainAppEvents();
    EXPECT_TRUE(log.contains("Internal resolution changed: 480x270")) << log.text();
    EXPECT_EQ(Settings::Graphics.windowWidth, 480);
    EXPECT_EQ(Settings::Graphics.windowHeight, 270);
    EXPECT_NE(readFile(userFolder.path() / "settings.ini").find("WindowWidth = 480"), std::string::npos);
    app.shutdown();
}

TEST_F(AppTest, TheSignInIsLoggedAndKeptForTheProcess)
{
    Settings::Threading.enabled = false;
    App app(&content.database, content.depot.get(), {});
    app.init();
    quern::testing::LogCapture log(3);
    // The offline platform answers the sign-in in the first frame.
    i64 time = 0;
    for (i32 frame = 0; frame < 200 && !log.contains("Logged in"); ++frame) {
        app.runFrame(time += 16'666);
        app.drainAppEvents();
    }
    EXPECT_TRUE(log.contains("Logged in"));
    EXPECT_TRUE(isLoggedIn());
    EXPECT_TRUE(app.loggedIn());

    const PlayerAuthEvent failed { 7, 1, {} };
    AppTestPeer::appEventQueue(app).pushGrowing(AppEventType::PlayerAuth, &failed, sizeof failed);
    for (i32 frame = 0; frame < 200 && !log.contains("Logged out"); ++frame) {
        app.runFrame(time += 16'666);
        app.drainAppEvents();
    }
    EXPECT_TRUE(log.contains("Logged out"));
    EXPECT_FALSE(isLoggedIn());
    app.shutdown();
}

TEST_F(AppTest, F4TogglesTheOverlayThroughTheEventQueue)
{
    Settings::Threading.enabled = false;
    Settings::Development.enabled = true;
    App app(&content.database, content.depot.get(), {});
    app.init();
    while (AppTestPeer::appEventQueue(app).frontStoredType() >= 0)
        AppTestPeer::appEventQueue(app).drop();
    DevelopmentKeyListener keys;
    keys.app = &app;
    keys.queue = &AppTestPeer::appEventQueue(app);
    quern::input::InputEvent f4;
    f4.type = quern::input::KeyDown;
    f4.code = quern::input::kKeyF1 + 3;
    keys.onInputEvent(f4, *AppTestPeer::inputManager(app));
    EXPECT_TRUE(AppTestPeer::debugOverlayShown(app));
    EXPECT_TRUE(Settings::Development.showDebugGUI);
    MouseModeChangeEvent mode {};
    ASSERT_TRUE(AppTestPeer::appEventQueue(app).popByType(mode, storedTypeOf(AppEventType::MouseModeChange)));
    EXPECT_EQ(mode.cursorShown, 1);
    keys.onInputEvent(f4, *AppTestPeer::inputManager(app));
    EXPECT_FALSE(AppTestPeer::debugOverlayShown(app));
    EXPECT_FALSE(Settings::Development.showDebugGUI);
    app.shutdown();
}

TEST(SimulatedFailuresDeathTest, EachFailureEndsTheProcessItsOwnWay)
{
    simulateFailures(false, false, false, false, false); // nothing asked: nothing happens
    EXPECT_DEATH(simulateFailures(false, true, false, false, false), "");
    EXPECT_DEATH(simulateFailures(false, false, true, false, false), "Simulated error");
    EXPECT_DEATH(simulateFailures(false, false, false, true, false), "");
}

} // namespace
} // namespace harmonize
