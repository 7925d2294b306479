#pragma once
// A game of one level, the demo content's playground with everything it
// draws, its level list and the world script naming both, as the build made
// it (harmonize_demo_games); the App tests run on it with the game's asset
// handlers.

#include "CaseFolder.h"
#include "harmonize/RunGame.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/io/FilePath.h"
#include "support/BuiltContent.h"
#include "harmonize/settings/Settings.h"
#include "support/harmonize/DemoLevelContent.h"
#include "support/harmonize/SmallWindowSettings.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace harmonize::testing {

// Opens the game of the demo level `level` the build made; a failure is a
// test failure.
inline void openDemoLevelGame(quern::testing::BuiltContent& content, const std::string& level,
    const std::string& levelWords = "")
{
    std::string error;
    ASSERT_TRUE(openDemoGame(content, level, error, levelWords)) << error;
}

// The playground's game.
inline void openPlaygroundGame(quern::testing::BuiltContent& content) { openDemoLevelGame(content, "playground"); }

// The test room's game, whose corners the App's tests watch.
inline void openTestRoomGame(quern::testing::BuiltContent& content) { openDemoLevelGame(content, "testroom"); }

// The game's asset handlers, for the null back end unless told otherwise,
// installed for a test's lifetime.
class GameAssetHandlers {
public:
    explicit GameAssetHandlers(const char* graphicsBackEnd = "null")
    {
        createAssetHandlerRegistry();
        registerAssetHandlers(*quern::assets::AssetHandlerRegistry::instance(), graphicsBackEnd);
    }
    ~GameAssetHandlers() { destroyAssetHandlerRegistry(); }
    GameAssetHandlers(const GameAssetHandlers&) = delete;
    GameAssetHandlers& operator=(const GameAssetHandlers&) = delete;
};

// The playground's game run unthreaded in a small dummy window, its user
// files in a temporary folder, with the game's asset handlers.
class PlaygroundAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useSmallDummyWindow();
        Settings::Threading.enabled = false;
        openPlaygroundGame(content);
    }
    void TearDown() override
    {
        unsetenv("SDL_VIDEODRIVER");
        Settings::resetToDefaults();
    }

    TemporaryUserFolder userFolder;
    GameAssetHandlers handlers;
    quern::testing::BuiltContent content;
};

} // namespace harmonize::testing
