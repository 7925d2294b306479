/*
 * Drives LevelCycle through loading levels into the inactive one of two worlds and switching to
 * it, with threaded loads of content built on disk for each test. A load runs beside the test
 * until it reaches the stages that need the main thread, and then goes on only when the test or
 * the cycle pumps it. The outcome is read from the worlds, their contexts, the listener and the
 * LoadingFinished events left in the queue.
 */
#include "harmonize/level/LevelCycle.h"

#include "harmonize/levels/LevelList.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/serialization/PixelBufferSerialization.h"
#include "quern/platform/Clock.h"
#include "quern/strings/Hashes.h"
#include "runtime/quern/graphics/DDSTestFiles.h"
#include "support/BuiltContent.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

// The script entries and the ids expected in events both come from here, so the seed 0 and the
// name without its terminator must match how the built content identifies its assets.
u64 idOf(const std::string& name) { return quern::strings::murmurHash64A(name.data(), name.size(), 0); }

// Notes, as each load begins, whether the loader still ran another.
struct LoadWatcher final : LevelCycleListener {
    explicit LoadWatcher(LoadingWorker& worker) : m_worker(worker) {}
    // Adds one entry for each load that begins, so the vector's length counts the loads and true
    // marks one begun while the loader's task was unfinished.
    void levelLoading() override { loaderBusyAtStart.push_back(!m_worker.task().isComplete()); }
    void levelEnding() override { ++endings; }
    void levelStarting() override { ++startings; }

    std::vector<bool> loaderBusyAtStart;
    int endings = 0;
    int startings = 0;

private:
    LoadingWorker& m_worker;
};

// Two one-entity levels that each need a texture, whose last stage only the
// main thread's pump runs: a threaded load of either waits for the pump.
class LevelCycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        quern::graphics::Display::set(nullptr);
        registry.create<quern::graphics::PixelBufferHandler>();
        quern::assets::AssetHandlerRegistry::setInstance(&registry);
        root = fs::path(QUERN_TEST_BINARY_DIR)
            / ("cycle-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root / "source" / "levels");
        std::string manifest;
        for (const char* name : { "one", "two" }) {
            const std::string texture = std::string(name) + ".dds";
            const std::vector<u8> dds
                = quern::graphics::testing::makeDDS(quern::graphics::testing::rgba32Spec(2, 2), 16);
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the build reads it.
            std::ofstream(root / "source" / texture, std::ios::binary).write(
                reinterpret_cast<const char*>(dds.data()), static_cast<std::streamsize>(dds.size()));
            std::ofstream(root / "source" / "levels" / name, std::ios::binary)
                << "world test\nentity thing\nTransform.position 1 2 3\n";
            // For "one" this adds the lines "one.dds texture" and "levels/one level one.dds", the
            // last word being the texture the level needs.
            manifest += texture + " texture\nlevels/" + name + " level " + texture + "\n";
        }
        std::ofstream(root / "manifest.txt") << manifest;
        std::string error;
        ASSERT_TRUE(content.build(root / "manifest.txt", root / "source", root / "out", error)) << error;

        worker = std::make_unique<LoadingWorker>(content.depot.get(), &content.database);
        swapper = std::make_unique<quern::entity::WorldSwapper>(&content.database, content.depot.get());
        swapper->createWorlds(nullptr);
        // Two levels; the script's last entry is the level list's.
        for (const char* level : { "levels/one", "levels/two", "levels/list" }) {
            const u64 id = idOf(level);
            swapper->script.append(id);
        }
        services.appEventQueue = &events.queue;
        services.taskDispatcher = &dispatcher;
        services.loadingWorker = worker.get();
        ThreadingSettings threading;
        threading.enabled = true;
        threading.workers = 2;
        dispatcher.start(threading);
        ASSERT_TRUE(dispatcher.threaded());
        watcher = std::make_unique<LoadWatcher>(*worker);
        cycle = std::make_unique<LevelCycle>(
            LevelCycleParts { *swapper, contexts, *worker, dispatcher, levels, savegame, events.queue, &services },
            *watcher);
        cycle->setTestMode(true);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp failed, so the worker may not exist. A
        // load still waiting for the pump is finished here, before the dispatcher that runs it is
        // stopped.
        if (worker)
            worker->finishLoading(kBudget);
        dispatcher.stop();
        // The cycle was built over the swapper, the worker and the watcher, so it goes before
        // them.
        cycle.reset();
        swapper.reset();
        worker.reset();
        quern::assets::AssetHandlerRegistry::setInstance(nullptr);
        Settings::resetToDefaults();
    }

    // Waits (against a hang only) until the running load waits for the pump.
    bool waitForPump()
    {
        quern::testing::Watchdog dog("a load reaching its main-thread stages");
        // A load in this state cannot finish until the main thread pumps, so the caller can count
        // on it still running.
        while (worker->task().handover() != LoadWorldTask::Handover::WaitingForPump)
            std::this_thread::yield();
        return true;
    }

    std::vector<LoadingFinishedEvent> finishedEvents()
    {
        std::vector<LoadingFinishedEvent> finished;
        LoadingFinishedEvent event {};
        // Popping removes the events, so a second call gives only those posted since.
        while (events.queue.popByType(event, storedTypeOf(AppEventType::LoadingFinished)))
            finished.push_back(event);
        return finished;
    }

    // One millisecond in counter ticks.
    static constexpr i64 kBudget = static_cast<i64>(quern::platform::kPerformanceFrequency / 1000);

    quern::assets::AssetHandlerRegistry registry;
    fs::path root;
    quern::testing::BuiltContent content;
    std::unique_ptr<LoadingWorker> worker;
    std::unique_ptr<quern::entity::WorldSwapper> swapper;
    AppContext contexts[3];
    TaskDispatcher dispatcher;
    LevelList levels;
    Savegame savegame;
    AppEventQueueStorage events;
    AppServices services;
    std::unique_ptr<LoadWatcher> watcher;
    std::unique_ptr<LevelCycle> cycle;
};

// A second load into the inactive world while the first still loads into it:
// the world was cleared under the running load, which then went on as if it
// held its level.
TEST_F(LevelCycleTest, ALoadAskedForWhileAnotherRunsClearsTheWorldOnlyOnceThatOneFinished)
{
    EXPECT_EQ(cycle->load(0, -1), 1);
    EXPECT_TRUE(cycle->loading());
    ASSERT_TRUE(waitForPump());
    {
        quern::testing::Watchdog dog("a load asked for while another runs");
        // The target is world 1 again, as no switch came between. The first load waits for this
        // very thread, so it has to be pumped to its end before the second begins; merely waiting
        // for it would hang.
        EXPECT_EQ(cycle->load(1, -1), 1);
        worker->finishLoading(kBudget);
    }
    EXPECT_EQ(watcher->loaderBusyAtStart, (std::vector<bool> { false, false }));
    const std::vector<LoadingFinishedEvent> finished = finishedEvents();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].worldAssetId, idOf("levels/one"));
    EXPECT_EQ(finished[1].worldAssetId, idOf("levels/two"));
    // Each level holds one entity, so a count of 2 would mean that the first level's was left in
    // the world.
    EXPECT_EQ(swapper->getWorld(1).liveEntityCount, 1u);
    EXPECT_EQ(contexts[1].levelIndex, 1);
    // Loading into the inactive world changes nothing of what is played.
    EXPECT_EQ(cycle->currentLevel(), -1);
    // A finished load is not enough: the cycle counts as loading until loadingFinished() is
    // called.
    EXPECT_TRUE(cycle->loading());
    cycle->loadingFinished();
    EXPECT_FALSE(cycle->loading());
}

// The level played is the one the current world holds: the switch makes the
// loaded level current and the old world holds none.
TEST_F(LevelCycleTest, TheSwitchMakesTheLoadedLevelCurrent)
{
    // The first round leaves a world that held no level, the second leaves the one holding level
    // 1, so the -1 checked below then shows that the switch drops a level.
    for (const i32 level : { 1, 0 }) {
        const i32 target = cycle->load(level, -1);
        // Nothing in this test calls finishLoading(), so the load has to reach its end within the
        // cycle's own calls.
        cycle->switchToLoadedWorld();
        cycle->loadingFinished();
        EXPECT_EQ(cycle->currentWorld(), target);
        EXPECT_EQ(cycle->currentLevel(), level);
        EXPECT_EQ(contexts[1 - target].levelIndex, -1);
        EXPECT_EQ(swapper->getWorld(static_cast<u64>(target)).liveEntityCount, 1u);
    }
    EXPECT_EQ(watcher->startings, 2);
    EXPECT_EQ(finishedEvents().size(), 2u);
}

} // namespace
} // namespace harmonize
