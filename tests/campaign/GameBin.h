#pragma once
// The built game's content, and a level of it started alone in an App on the
// null device, stepped by the case one frame at a time.

#include "harmonize/RunGame.h"
#include "harmonize/app/App.h"
#include "harmonize/appevents/AppEventDispatch.h"
#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/utils/AppEventType.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/BlobDepot.h"
#include "quern/entity/World.h"
#include "quern/io/LzhamDecompressor.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "support/harmonize/AppTestPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace harmonize::testing {

constexpr quern::i64 kTickCounter = 100'000; // one 10 ms fixed step in counter ticks

// The built game's content, read once for every case of a program.
struct GameBin {
    GameBin()
    {
        createAssetHandlerRegistry();
        registerAssetHandlers(*quern::assets::AssetHandlerRegistry::instance(), "null");
        const std::filesystem::path bin = QUERN_GAME_BIN;
        std::ifstream in(bin / "assets.db", std::ios::binary);
        databaseBytes.assign(std::istreambuf_iterator<char>(in), {});
        quern::StringSource bytes(databaseBytes.data(), databaseBytes.size());
        quern::serialize::BinaryPODToken token;
        read = quern::assets::readAssetDatabase(bytes, token, database);
        depot.setDecompressor(&decompressor);
        depot.openIndex((bin.string() + "/").c_str());
    }
    ~GameBin() { destroyAssetHandlerRegistry(); }

    std::string databaseBytes;
    quern::assets::AssetDatabase database;
    quern::io::LzhamDecompressor decompressor;
    quern::assets::BlobDepot depot;
    bool read = false;
};

// A fixture over the built content, read once for the cases of a suite.
// Each case leaves the settings, the profile and the video driver as it
// found them.
template <class Base> class GameBinTest : public Base {
protected:
    static void SetUpTestSuite() { s_bin = new GameBin; }
    static void TearDownTestSuite()
    {
        delete s_bin;
        s_bin = nullptr;
    }
    void TearDown() override
    {
        unsetenv("SDL_VIDEODRIVER");
        Settings::resetToDefaults();
        PlayerProfile::clear();
    }

    inline static GameBin* s_bin = nullptr;
};

// The frame's app events; a menu request is dropped (no menu opens over a
// played run).
inline void handleAppEvents(App& app)
{
    AppEventQueue& queue = AppTestPeer::appEventQueue(app);
    for (quern::i32 t = queue.frontStoredType(); t >= 0; t = queue.frontStoredType()) {
        if (appEventTypeOf(static_cast<quern::u16>(t)) == AppEventType::ShowMenu)
            queue.drop();
        else if (!dispatchAppEvent(static_cast<quern::u16>(t), queue, app))
            break;
    }
}

// An App on levels/<level> alone, unthreaded on the null device, played by
// the replay file `replay` (none when empty), stepped until the level has
// loaded; `time` is the counter the frames run on, which the case goes on
// with. `level` and `replay` must outlive the App: the settings keep them.
// `configure`, when given, sets more settings before the App starts.
inline std::unique_ptr<App> startLevelAlone(GameBin& bin, const std::string& level, const std::string& replay,
    quern::i64& time, const std::function<void()>& configure = {})
{
    Settings::resetToDefaults();
    Settings::Graphics.backEnd = "null";
    Settings::Graphics.fullscreen = false;
    Settings::Graphics.windowWidth = 320;
    Settings::Graphics.windowHeight = 180;
    Settings::Graphics.vsync = false;
    Settings::Threading.enabled = false;
    Settings::Development.startLevel = level.c_str();
    if (!replay.empty())
        Settings::Replay.file = replay.c_str();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (configure)
        configure();

    auto app = std::make_unique<App>(&bin.database, &bin.depot, AppServices {});
    app->init();
    for (int i = 0; i < 5000 && AppTestPeer::currentLevel(*app) < 0; ++i) {
        time += kTickCounter;
        app->runFrame(time);
        handleAppEvents(*app);
    }
    EXPECT_GE(AppTestPeer::currentLevel(*app), 0) << level << " did not load";
    return app;
}

// The entity named `name` in the world, none when it has none.
inline quern::entity::EntityHandle namedIn(quern::entity::World& world, const char* name)
{
    for (quern::u64 i = 0; i < world.getSlotCount(); ++i) {
        const auto e = quern::entity::EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
        if (world.isValid(e) && std::strcmp(world.getEntityName(e), name) == 0)
            return e;
    }
    return {};
}

} // namespace harmonize::testing
