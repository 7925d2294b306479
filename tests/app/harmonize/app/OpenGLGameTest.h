#pragma once
// The base of the tests that play the game drawn through OpenGL in a window
// of the test X server (skipped where there is none): the window's settings,
// the game's asset handlers, a user folder of the test's own, the content the
// test builds and the App it starts, shut down after the test.

#include "harmonize/Settings.h"
#include "harmonize/app/App.h"

#include "PlaygroundGame.h"
#include "support/BuiltContent.h"
#include "support/harmonize/SmallWindowSettings.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace harmonize::testing {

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

    TemporaryUserFolder userFolder;
    std::unique_ptr<GameAssetHandlers> handlers;
    quern::testing::BuiltContent content;
    std::unique_ptr<App> app;

private:
    i32 m_windowWidth;
    i32 m_windowHeight;
};

} // namespace harmonize::testing
