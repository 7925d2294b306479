#pragma once
// The campaign's games as the App runs them in a test: the whole demo the
// build made, started as the game starts, and its levels played by the
// replays the build makes; the fixture and what its cases share.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/PlayerProfileTable.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/LevelSelect.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/MenuSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "quern/assets/Depot.h"
#include "quern/entity/World.h"
#include "quern/io/AsyncUserStorage.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include "OpenGLGameTest.h"
#include "ReplayScript.h"
#include "SdlInput.h"
#include "support/LogCapture.h"
#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using testing::Frame;
using testing::Pixel;

constexpr i32 kWindowWidth = 960;
constexpr i32 kWindowHeight = 540;
constexpr i64 kFiveTicks = 500'000; // a frame of five fixed ticks, where no frame is looked at

// World-entry indices of the level list.
constexpr i32 kStartLevel = 1;
constexpr i32 kPlayground = 2;
constexpr i32 kCliffs = 3;
constexpr i32 kCaverns = 4;
constexpr i32 kFinal = 5;
constexpr i32 kTitle = 10;

// Level ids of the level list's records.
constexpr u32 kPlaygroundId = 101;
constexpr u32 kCliffsId = 102;
constexpr u32 kCavernsId = 201;
constexpr u32 kFinalId = 301;

quern::entity::World& levelWorldOf(App& app)
{
    return AppTestPeer::worldSwapper(app).getWorld(static_cast<u64>(app.currentLevelWorld()));
}

class CampaignTest : public testing::OpenGLGameTest {
protected:
    CampaignTest()
        : OpenGLGameTest(kWindowWidth, kWindowHeight)
    {
    }

    void startGame(quern::assets::Depot* depot = nullptr)
    {
        app = std::make_unique<App>(&content.database, depot ? depot : content.depot.get(), AppServices {});
        app->setUserFiles(&quern::io::getHomeFileSystem());
        app->init();
    }
    AppContext& context() { return app->context(app->currentLevelWorld()); }
    quern::entity::World& world() { return levelWorldOf(*app); }

    // Frames with the level's world updates on the task workers: loads run
    // in real time, so a frame that waits for one gives them a moment.
    void playThreaded(i32 frames = 1, i64 ticks = kFiveTicks)
    {
        for (i32 i = 0; i < frames; ++i) {
            play(1, ticks);
            if (AppTestPeer::currentLevel(*app) < 0 || loading())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool playThreadedUntil(const std::function<bool()>& done, i32 frames)
    {
        for (i32 i = 0; i < frames && !done(); ++i)
            playThreaded();
        return done();
    }
    bool loading() const { return app->appState() == kAppLoading; }

    void tap(SDL_Scancode key)
    {
        testing::pushKey(key, true);
        playThreaded(2, kFixedTickCounter);
        testing::pushKey(key, false);
        playThreaded(3, kFixedTickCounter);
    }

    // The replays of content/replays, built as the build builds them.
    fs::path buildReplays(const char* folder)
    {
        const fs::path replays = testing::caseFolder(folder) / "replays";
        fs::create_directories(replays);
        for (const fs::directory_entry& script : fs::directory_iterator(fs::path(QUERN_CONTENT_DIR) / "replays")) {
            if (script.path().extension() != ".inputs")
                continue;
            std::string error;
            const fs::path out = replays / (script.path().stem().string() + ".replay");
            EXPECT_TRUE(quern::replaybuild::buildReplayFile(script.path().string(), out.string(), error)) << error;
        }
        return replays;
    }
};

// The content's depot, whose entries, once held, open on the loading
// workers only when let go: a slow disk under a load that runs beside the
// game. The main thread's opens pass, so no wait of a frame hangs on it.
class HeldDepot final : public quern::assets::Depot {
public:
    explicit HeldDepot(quern::assets::Depot& depot)
        : m_depot(depot)
        , m_main(std::this_thread::get_id())
    {
    }
    void hold()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    // Whether a worker waits in an open.
    bool holding()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting > 0;
    }

    u32 open(u64 assetId) override
    {
        if (std::this_thread::get_id() != m_main) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_waiting;
            m_changed.wait(lock, [&] { return !m_held; });
            --m_waiting;
        }
        return m_depot.open(assetId);
    }
    void close(u32 handle) override { m_depot.close(handle); }
    u64 read(u32 handle, u64 count, void* destination) override { return m_depot.read(handle, count, destination); }
    u64 size(u32 handle) override { return m_depot.size(handle); }
    void seek(u32 handle, u64 position) override { m_depot.seek(handle, position); }
    bool locate(u64 assetId, char* buffer, u64 capacity) const override
    {
        return m_depot.locate(assetId, buffer, capacity);
    }

private:
    quern::assets::Depot& m_depot;
    const std::thread::id m_main;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    i32 m_waiting = 0;
};

// ---- The campaign ------------------------------------------------------------

class CampaignEndToEndTest : public CampaignTest {
protected:
    void SetUp() override
    {
        CampaignTest::SetUp();
        if (IsSkipped())
            return;
        // The play-through checks the game's state, not its pictures.
        handlers.reset();
        Settings::Graphics.backEnd = "null";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        handlers = std::make_unique<testing::GameAssetHandlers>("null");
        Settings::Threading.enabled = true;
        ASSERT_TRUE(openWholeGame());
        m_replays = buildReplays("campaign").string();
        Settings::Replay.runTests = true;
        Settings::Replay.directory = m_replays.c_str();
    }
    void TearDown() override
    {
        // A load held in the depot ends before the game, and the game before the depot.
        if (m_heldDepot)
            m_heldDepot->release();
        CampaignTest::TearDown();
    }

    MenuSystem& menu() { return *app->context(kFrontEndWorldIndex).menu; }
    quern::entity::World& menuWorld() { return AppTestPeer::worldSwapper(*app).getWorld(kFrontEndWorldIndex); }
    bool menuOpenOn(i32 page)
    {
        return app->menuShown() && menu().page().current == page
            && (menu().transition().current == kTransitionOpen || menu().transition().current == kTransitionReopened);
    }
    void selectButton(const char* name)
    {
        const EntityHandle target = testing::entityNamed(menuWorld(), name);
        ASSERT_FALSE(target.isNull()) << name;
        for (i32 i = 0; i < 24 && menu().selectedButton() != target; ++i)
            tap(SDL_SCANCODE_DOWN);
        ASSERT_EQ(menu().selectedButton(), target) << name;
    }

    // The level plays by its replay until its closing scene goes on to `next`.
    void playLevel(i32 level, const char* name, i32 next)
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(AppTestPeer::currentLevel(*app), level);
        CutsceneSystem* cutscene = context().cutscene;
        ASSERT_NE(cutscene, nullptr);
        const EntityHandle goal = testing::entityNamed(world(), "goal");
        ASSERT_TRUE(playThreadedUntil([&] { return cutscene->currentTrigger == goal; }, 2000))
            << "the replay never reaches the goal";
        ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == next && !loading(); }, 2000))
            << "the closing scene never goes on; level " << AppTestPeer::currentLevel(*app);
    }

    // The level's replay as far as its closing board, which then waits for
    // its key: from the first line of ticks whose comment says it goes on,
    // the script is left out.
    void replayToTheBoard(const char* level)
    {
        std::ifstream in(fs::path(QUERN_CONTENT_DIR) / "replays" / (std::string(level) + ".inputs"));
        std::string script;
        for (std::string line; std::getline(in, line) && !(line.find("goes on") != std::string::npos && line[0] != '#');)
            script += line + "\n";
        const fs::path source = fs::path(m_replays) / (std::string(level) + ".inputs");
        std::ofstream(source) << script;
        std::string error;
        ASSERT_TRUE(quern::replaybuild::buildReplayFile(
            source.string(), (fs::path(m_replays) / (std::string(level) + ".replay")).string(), error))
            << error;
    }

    // Plays until the level's closing scene shows its board and waits for the
    // key that goes on.
    bool playToTheBoard()
    {
        const EntityHandle goal = testing::entityNamed(world(), "goal");
        CutsceneSystem* scene = context().cutscene;
        return scene && playThreadedUntil(
                   [&] { return scene->currentTrigger == goal && scene->promptKind == CutsceneSystem::kPromptInput; },
                   2000);
    }

    // What the storage owes the savegame, answered and taken in, without a
    // tick of the level.
    void settleStorage()
    {
        quern::io::AsyncUserStorage& storage = quern::io::getUserStorage();
        do {
            storage.waitUntilIdle();
            app->drainAppEvents();
        } while (storage.pendingCount() != 0);
    }

    ProgressRecord savedRecord()
    {
        std::ifstream in(userFolder.path() / kSavegameFileName, std::ios::binary);
        const std::vector<u8> file { std::istreambuf_iterator<char>(in), {} };
        ProgressRecord record {};
        EXPECT_TRUE(Savegame::unscrambleImage(record, file.data(), file.size()));
        return record;
    }

    std::string m_replays; // the setting keeps the pointer
    std::unique_ptr<HeldDepot> m_heldDepot;
};

} // namespace
} // namespace harmonize
