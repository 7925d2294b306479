#pragma once
// The App on one demo level, headless (null graphics, a dummy window,
// threading off unless asked for, OpenAL's null output): the level is built by the content
// tool into a temporary folder, loaded, and run one 10 ms fixed step a frame
// for `settleFrames` frames more; benchmarks then call into its world and
// systems directly. With a `DemoLevelWindow` the App draws through OpenGL in
// an X window of that size instead.

#include "harmonize/RunGame.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/entity/World.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/harmonize/DemoLevelContent.h"
#include "support/harmonize/SmallWindowSettings.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace quern::bench {

// An OpenGL window for the App; `afterInit` runs once the display is open,
// before the level loads.
struct DemoLevelWindow {
    i32 width = 1280;
    i32 height = 720;
    std::function<void(harmonize::App&)> afterInit;
};

class DemoLevelApp {
public:
    // `level` is the level's file name: "moves" for levels/moves.
    DemoLevelApp(const char* level, int settleFrames, const DemoLevelWindow* window = nullptr, bool threading = false)
    {
        harmonize::testing::useSmallDummyWindow();
        harmonize::Settings::Threading.enabled = threading;
        setenv("ALSOFT_DRIVERS", "null", 1);
        if (window) {
            unsetenv("SDL_VIDEODRIVER");
            harmonize::Settings::Graphics.backEnd = "opengl";
            harmonize::Settings::Graphics.windowWidth = window->width;
            harmonize::Settings::Graphics.windowHeight = window->height;
        }
        std::string error;
        if (!harmonize::testing::buildDemoLevelContent(content, folder.path() / "game", QUERN_CONTENT_DIR, level, error)) {
            std::fprintf(stderr, "building the %s level failed: %s\n", level, error.c_str());
            std::exit(1);
        }
        harmonize::createAssetHandlerRegistry();
        harmonize::registerAssetHandlers(*assets::AssetHandlerRegistry::instance(), window ? "opengl" : "null");
        app = std::make_unique<harmonize::App>(&content.database, content.depot.get(), harmonize::AppServices {});
        app->init();
        if (window && window->afterInit)
            window->afterInit(*app);
        // A threaded load finishes in its own time, not in a number of frames.
        int settled = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; (i < 5000 || std::chrono::steady_clock::now() < deadline)
             && (harmonize::AppTestPeer::currentLevel(*app) < 0 || settled < settleFrames);
             ++i) {
            frame();
            settled += harmonize::AppTestPeer::currentLevel(*app) >= 0 ? 1 : 0;
        }
        if (harmonize::AppTestPeer::currentLevel(*app) < 0) {
            std::fprintf(stderr, "the %s level did not load\n", level);
            std::exit(1);
        }
    }
    ~DemoLevelApp()
    {
        app->shutdown();
        app.reset();
        harmonize::destroyAssetHandlerRegistry();
    }
    DemoLevelApp(const DemoLevelApp&) = delete;
    DemoLevelApp& operator=(const DemoLevelApp&) = delete;

    // One frame of the main loop, a 10 ms fixed step after the last.
    void frame()
    {
        m_time += 100'000; // one 10 ms fixed step in counter ticks
        app->runFrame(m_time);
        drainAppEvents();
    }

    entity::World& world() { return harmonize::AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld())); }
    harmonize::AppContext& context() { return app->context(app->currentLevelWorld()); }

    harmonize::testing::TemporaryUserFolder userFolder;
    testing::TemporaryDirectory folder;
    testing::BuiltContent content;
    std::unique_ptr<harmonize::App> app;

private:
    // The frame's app events; the menu, which a single level lacks, is not shown.
    void drainAppEvents()
    {
        harmonize::AppEventQueue& queue = harmonize::AppTestPeer::appEventQueue(*app);
        for (i32 t = queue.frontStoredType(); t >= 0; t = queue.frontStoredType()) {
            if (harmonize::appEventTypeOf(static_cast<u16>(t)) == harmonize::AppEventType::ShowMenu)
                queue.drop();
            else if (!harmonize::dispatchAppEvent(static_cast<u16>(t), queue, *app))
                break;
        }
    }

    i64 m_time = 0;
};

} // namespace quern::bench
