#pragma once
// The base of the tests that play the game drawn through OpenGL in a window
// of the test X server (skipped where there is none): the window's settings,
// the game's asset handlers, a user folder of the test's own, the content the
// build made that the test opens and the App it starts, shut down after the
// test.

#include "harmonize/settings/Settings.h"
#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "PlaygroundGame.h"
#include "PlaygroundRun.h"
#include "WindowFrame.h"
#include "support/harmonize/DemoLevelContent.h"
#include "support/BuiltContent.h"
#include "support/harmonize/SmallWindowSettings.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace harmonize::testing {

// While one lives, frames run every stage but the drawing: the worlds tick,
// input and app events go through, and nothing is drawn or presented. The
// steps of a test that reads no picture then cost the software rasteriser
// nothing. What only a drawing renderer keeps up rests meanwhile: the render
// nodes and which emitters are in view catch up once frames draw again, so
// a test draws a few frames before it reads one; and lines neither grow nor
// age. A stretch whose lines a check looks at is drawn.
class UndrawnFrames {
public:
    UndrawnFrames() { Settings::Renderer.enabled = false; }
    ~UndrawnFrames() { Settings::Renderer.enabled = m_enabled; }
    UndrawnFrames(const UndrawnFrames&) = delete;
    UndrawnFrames& operator=(const UndrawnFrames&) = delete;

private:
    bool m_enabled = Settings::Renderer.enabled;
};

class OpenGLGameTest : public ::testing::Test {
protected:
    OpenGLGameTest(i32 windowWidth, i32 windowHeight)
        : m_windowWidth(windowWidth)
        , m_windowHeight(windowHeight)
    {
    }

    // A test's own set-up calls this first and returns when it skipped.
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server";
        useSmallDummyWindow();
        unsetenv("SDL_VIDEODRIVER");
        Settings::Graphics.backEnd = "opengl";
        Settings::Graphics.windowWidth = m_windowWidth;
        Settings::Graphics.windowHeight = m_windowHeight;
        Settings::Threading.enabled = false;
        handlers = std::make_unique<GameAssetHandlers>("opengl");
    }
    void TearDown() override
    {
        if (app)
            app->shutdown();
        app.reset();
        handlers.reset();
        Settings::resetToDefaults();
    }

    // Opens the game of the demo level `level` ("story" for levels/story),
    // starts the App on it and runs frames `step` counter ticks apart until it
    // has loaded; false when either fails.
    bool startDemoLevel(const char* level, i64& time, i64 step)
    {
        std::string error;
        if (!openDemoGame(content, level, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        startApp();
        return runUntilLevelLoads(*app, time, step, false);
    }
    // Starts the App on the content the test opened and runs frames, as
    // frame() does, until its level has loaded; false, as a test failure,
    // when it never does.
    bool startLevel()
    {
        startApp();
        return runUntilLevelLoads(*app, m_time, m_frameTicks, false);
    }
    // One frame `m_frameTicks` counter ticks after the last and the app events
    // it posted; a menu it asks for is dropped, so the level stays on screen.
    void frame()
    {
        m_time += m_frameTicks;
        app->runFrame(m_time);
        dropAppEvents(*app);
    }
    Frame readWindow() { return testing::readWindow(*app); }

    // Opens the whole demo (every level of the content's manifest) as the
    // build made it; false when it fails.
    bool openWholeGame()
    {
        std::string error;
        const bool opened = openDemoGame(content, "", error);
        EXPECT_TRUE(opened) << error;
        return opened;
    }

    // Frames as the main loop runs them, `ticks` counter ticks apart (one
    // fixed tick by default): the frame, then its app events.
    void play(i32 frames = 1, i64 ticks = kFixedTickCounter)
    {
        for (i32 i = 0; i < frames; ++i) {
            m_time += ticks;
            app->runFrame(m_time);
            app->drainAppEvents();
        }
    }
    bool playUntil(const std::function<bool()>& done, i32 frames = 2000, i64 ticks = kFixedTickCounter)
    {
        for (i32 i = 0; i < frames && !done(); ++i)
            play(1, ticks);
        return done();
    }

    // Frames `ticks` counter ticks apart (one fixed tick by default) at the
    // caller's clock whose app events are dropped, not handled: the level
    // stays whatever it posts.
    void framesDroppingEvents(i64& time, i32 count, i64 ticks = kFixedTickCounter)
    {
        for (i32 i = 0; i < count; ++i) {
            time += ticks;
            app->runFrame(time);
            dropAppEvents(*app);
        }
    }
    quern::entity::World& world() { return AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld())); }
    AppContext& context() { return app->context(app->currentLevelWorld()); }

    static constexpr i64 kFixedTickCounter = 100'000; // 10 ms at the 10 MHz counter
    // The drawn frames before a read that follows undrawn ones: the first
    // brings the render nodes and what is in view up to date, the next draw
    // as every frame of a running game does.
    static constexpr i32 kDrawnBeforeRead = 3;

    TemporaryUserFolder userFolder;
    std::unique_ptr<GameAssetHandlers> handlers;
    quern::testing::BuiltContent content;
    std::unique_ptr<App> app;
    // The counter time of the last frame that play() and frame() ran, and
    // frame()'s step.
    i64 m_time = 0;
    i64 m_frameTicks = kFixedTickCounter;

private:
    void startApp()
    {
        app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        app->init();
    }

    i32 m_windowWidth;
    i32 m_windowHeight;
};

} // namespace harmonize::testing
