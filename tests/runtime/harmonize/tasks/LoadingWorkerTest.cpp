#include "harmonize/tasks/LoadingWorker.h"

#include "LevelSource.h"
#include "WorldWriter.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/AssetLoaderContext.h"
#include "quern/assets/FileSystemDepot.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/serialization/MaterialSerialization.h"
#include "quern/graphics/serialization/PixelBufferSerialization.h"
#include "quern/platform/Clock.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/PackedName.h"
#include "runtime/harmonize/levels/LevelListBytes.h"
#include "runtime/quern/graphics/DDSTestFiles.h"
#include "support/BuiltContent.h"
#include "support/SoftAssertRecorder.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <set>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using quern::assets::ResourceType::Material;
using quern::assets::ResourceType::Texture;

u64 idOf(const std::string& name) { return quern::strings::murmurHash64A(name.data(), name.size(), 0); }

// Assets of the type word "probe": each stage writes down the thread it ran
// on, and the main-thread stages may move a manual clock on, so tests see
// where and when the loading worker ran them.
struct ProbeLog {
    std::mutex mutex;
    std::thread::id mainThread;
    std::vector<std::string> events;
    std::set<std::thread::id> loadThreads;
    std::set<std::thread::id> preloadThreads; // of preloads that may run anywhere
    bool mainThreadStagesOnMainThread = true;
    quern::platform::ManualCounterSource* clock = nullptr;
    u64 ticksPerMainThreadStage = 0;
    std::atomic<int> prepared { 0 };
    // Called in every main-thread stage, outside the log's lock.
    std::function<void()> inMainThreadStage;
    // Called in every probe's load, outside the log's lock.
    std::function<void()> inLoad;
};

class ProbeHandler final : public quern::assets::AssetHandler {
public:
    static u64 typeId() { return quern::packName("probe"); }
    // A probe whose preload may run on any thread ("aprobe"): only its
    // finish is a main-thread stage.
    static u64 anyThreadPreloadTypeId() { return quern::packName("aprobe"); }

    explicit ProbeHandler(ProbeLog& log, bool preloadOnAnyThread = false)
        : m_log(log)
        , m_preloadOnAnyThread(preloadOnAnyThread)
    {
    }

    void prepare(quern::ByteSource&, quern::assets::AssetLoaderContext&) override { m_log.prepared.fetch_add(1); }
    void preload(quern::assets::AssetLoaderContext&) override
    {
        if (!m_preloadOnAnyThread) {
            mainThreadStage("begin");
            return;
        }
        std::lock_guard<std::mutex> lock(m_log.mutex);
        m_log.events.push_back("begin");
        m_log.preloadThreads.insert(std::this_thread::get_id());
    }
    void load(quern::ByteSource& source, quern::assets::AssetLoaderContext& context) override
    {
        quern::assets::ResourceRecord record;
        bool created = false;
        context.createResourceObject<quern::RefCounted>(ownType(), 0, record, created);
        (void)source;
        if (m_log.inLoad)
            m_log.inLoad();
        std::lock_guard<std::mutex> lock(m_log.mutex);
        m_log.loadThreads.insert(std::this_thread::get_id());
        m_log.events.push_back("load");
    }
    void finalize(quern::assets::AssetLoaderContext&) override { mainThreadStage("finish"); }
    void link(quern::assets::AssetLoaderContext&) override
    {
        std::lock_guard<std::mutex> lock(m_log.mutex);
        m_log.events.push_back("link");
    }
    void describe(quern::assets::AssetHandlerInfo& info) override
    {
        info.format = quern::assets::kNativeAssetFormat;
        info.typeId = ownType();
        info.mainThreadStages = true;
        info.preloadOnAnyThread = m_preloadOnAnyThread;
    }

private:
    u64 ownType() const { return m_preloadOnAnyThread ? anyThreadPreloadTypeId() : typeId(); }

    void mainThreadStage(const char* name)
    {
        if (m_log.inMainThreadStage)
            m_log.inMainThreadStage();
        std::lock_guard<std::mutex> lock(m_log.mutex);
        m_log.events.push_back(name);
        if (std::this_thread::get_id() != m_log.mainThread)
            m_log.mainThreadStagesOnMainThread = false;
        if (m_log.clock)
            m_log.clock->advance(m_log.ticksPerMainThreadStage);
    }

    ProbeLog& m_log;
    bool m_preloadOnAnyThread;
};

// A probe whose stages all run on workers, as most assets' do: a cancelled
// load finishes it while the main-thread probes it may depend on never ran.
class WorkerProbeHandler final : public quern::assets::AssetHandler {
public:
    static u64 typeId() { return quern::packName("wprobe"); }

    explicit WorkerProbeHandler(ProbeLog& log) : m_log(log) {}

    void load(quern::ByteSource&, quern::assets::AssetLoaderContext& context) override
    {
        quern::assets::ResourceRecord record;
        bool created = false;
        context.createResourceObject<quern::RefCounted>(typeId(), 0, record, created);
    }
    void link(quern::assets::AssetLoaderContext&) override
    {
        std::lock_guard<std::mutex> lock(m_log.mutex);
        m_log.events.push_back("link wprobe");
    }
    void describe(quern::assets::AssetHandlerInfo& info) override
    {
        info.format = quern::assets::kNativeAssetFormat;
        info.typeId = typeId();
    }

private:
    ProbeLog& m_log;
};

constexpr const char* kLevelSource = "world test\nentity thing\nTransform.position 1 2 3\n";

// Builds a small game with the content tool: DDS textures, materials using
// them, probe assets and levels depending on them, then loads the database.
class LoadingWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        quern::graphics::Display::set(nullptr);
        log.mainThread = std::this_thread::get_id();
        registry.create<quern::graphics::PixelBufferHandler>();
        registry.create<quern::graphics::MaterialHandler>();
        registry.create<ProbeHandler>(log);
        registry.create<ProbeHandler>(log, true);
        registry.create<WorkerProbeHandler>(log);
        quern::assets::AssetHandlerRegistry::setInstance(&registry);
        root = fs::path(QUERN_TEST_BINARY_DIR)
            / ("loading-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root / "source");
        services.appEventQueue = &events.queue;
        services.taskDispatcher = &dispatcher;
    }
    void TearDown() override
    {
        dispatcher.stop();
        quern::assets::AssetHandlerRegistry::setInstance(nullptr);
        Settings::resetToDefaults();
    }

    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((root / "source" / name).parent_path());
        std::ofstream(root / "source" / name, std::ios::binary) << text;
    }
    void addTexture(const std::string& name)
    {
        const std::vector<quern::u8> dds = quern::graphics::testing::makeDDS(quern::graphics::testing::rgba32Spec(2, 2), 16);
        write(name, std::string(dds.begin(), dds.end()));
        manifest += name + " texture\n";
    }
    void addMaterial(const std::string& name, const std::string& texture)
    {
        write(name, "texture albedo " + texture + "\n");
        manifest += name + " material " + texture + "\n";
    }
    void addProbe(const std::string& name, const char* type = "probe")
    {
        write(name, "probe");
        manifest += name + " " + type + "\n";
    }
    void addLevel(const std::string& name, const std::string& dependencies, const char* type = "level")
    {
        write(name, kLevelSource);
        manifest += name + " " + type + " " + dependencies + "\n";
    }

    // "levels/one" depending on `count` probes of one type, named after it.
    void addLevelOfProbes(int count, const char* type)
    {
        std::string dependencies;
        for (int i = 0; i < count; ++i) {
            addProbe(type + std::to_string(i), type);
            dependencies += " " + std::string(type) + std::to_string(i);
        }
        addLevel("levels/one", dependencies);
    }

    void build()
    {
        std::ofstream(root / "manifest.txt") << manifest;
        std::string error;
        ASSERT_TRUE(content.build(root / "manifest.txt", root / "source", root / "out", error)) << error;
        worker = std::make_unique<LoadingWorker>(content.depot.get(), &content.database);
    }

    void startThreads(i32 workers)
    {
        ThreadingSettings threading;
        threading.enabled = true;
        threading.workers = workers;
        dispatcher.start(threading);
        ASSERT_TRUE(dispatcher.threaded());
    }

    void load(quern::entity::World& world, const std::string& level, i32 target = 1, bool switchWhenLoaded = true)
    {
        worker->loadWorld(world, services, idOf(level), switchWhenLoaded, target, nullptr);
    }

    // Starts loading "levels/one" with six probes whose preload may run on
    // any thread, on three workers.
    void loadSixAnywhereProbes(quern::entity::World& world)
    {
        addLevelOfProbes(6, "aprobe");
        build();
        startThreads(3);
        load(world, "levels/one");
    }

    // Drives the main thread as frames do until the load posted its event
    // (half a minute at most: a loaded machine may be slow, never stuck).
    bool pumpUntilLoaded()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!events.queue.isEmpty())
                return true;
            worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return !events.queue.isEmpty();
    }

    // Waits until the task queued `count` jobs for the main thread.
    bool waitForMainThreadJobs(u64 count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (worker->task().mainThreadJobsWaiting() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return worker->task().mainThreadJobsWaiting() == count;
    }

    // How often the handlers logged `event` so far, read under the log's lock.
    i64 eventCount(const char* event)
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        return std::count(log.events.begin(), log.events.end(), event);
    }

    bool cached(const std::string& name, u64 typeId)
    {
        return worker->cache().find(quern::assets::resourceKey(idOf(name), typeId)) != nullptr;
    }

    LoadingFinishedEvent takeFinished()
    {
        LoadingFinishedEvent finished {};
        EXPECT_TRUE(events.queue.popByType(finished, storedTypeOf(AppEventType::LoadingFinished)));
        return finished;
    }

    ProbeLog log;
    quern::assets::AssetHandlerRegistry registry;
    fs::path root;
    std::string manifest;
    quern::testing::BuiltContent content;
    std::unique_ptr<LoadingWorker> worker;
    AppEventQueueStorage events;
    TaskDispatcher dispatcher;
    AppServices services;
};

TEST_F(LoadingWorkerTest, WithoutThreadingTheWholeLoadHappensBeforeLoadWorldReturns)
{
    addTexture("tex0.dds");
    addTexture("tex1.dds");
    addMaterial("mat0.material", "tex0.dds");
    addProbe("probe0");
    addLevel("levels/one", "mat0.material tex1.dds probe0");
    build();
    quern::entity::World world;
    load(world, "levels/one", 1, true);

    const LoadingFinishedEvent finished = takeFinished();
    EXPECT_EQ(finished.worldAssetId, idOf("levels/one"));
    EXPECT_EQ(finished.targetWorld, 1);
    EXPECT_EQ(finished.switchWhenLoaded, 1);
    EXPECT_EQ(worker->progress(), 100);
    EXPECT_TRUE(world.hasComponentStore());
    EXPECT_EQ(world.liveEntityCount, 1u);
    for (const char* texture : { "tex0.dds", "tex1.dds" })
        EXPECT_TRUE(cached(texture, Texture)) << texture;
    EXPECT_TRUE(cached("mat0.material", Material));
    EXPECT_TRUE(cached("probe0", ProbeHandler::typeId()));
    EXPECT_EQ(log.events, (std::vector<std::string> { "begin", "load", "finish", "link" }));
    EXPECT_EQ(worker->task().currentList().count(), 4u);

    quern::testing::SoftAssertRecorder asserts;
    const u32 handle = worker->acquirePreloadedResource(idOf("tex1.dds"), Texture);
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(asserts.messages.empty());
    worker->cache().release(handle);
}

TEST_F(LoadingWorkerTest, ThreadedLoadRunsMainThreadStagesOnlyInThePump)
{
    for (int i = 0; i < 12; ++i)
        addProbe("probe" + std::to_string(i));
    addTexture("tex0.dds");
    addMaterial("mat0.material", "tex0.dds");
    std::string dependencies = "mat0.material";
    for (int i = 0; i < 12; ++i)
        dependencies += " probe" + std::to_string(i);
    addLevel("levels/one", dependencies);
    build();
    startThreads(3);
    quern::entity::World world;
    load(world, "levels/one");
    ASSERT_TRUE(pumpUntilLoaded());
    dispatcher.wait(worker->task());

    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
    i32 links = 0;
    for (const std::string& event : log.events)
        links += event == "link" ? 1 : 0;
    EXPECT_EQ(links, 12);
    EXPECT_EQ(log.events.back(), "link"); // every stage ran before anything was linked
    EXPECT_TRUE(cached("tex0.dds", Texture));
    EXPECT_TRUE(cached("mat0.material", Material));
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
    EXPECT_EQ(worker->task().mainThreadJobsWaiting(), 0u);
}

// The pump that runs the last main-thread stage lets the load finish: waiting
// for the next frame's pump to say so added a frame to every threaded load.
TEST_F(LoadingWorkerTest, TheLoadFinishesWithoutAPumpAfterTheLastMainThreadStage)
{
    for (int i = 0; i < 6; ++i)
        addProbe("probe" + std::to_string(i));
    addLevel("levels/one", "probe0 probe1 probe2 probe3 probe4 probe5");
    build();
    startThreads(3);
    quern::entity::World world;
    load(world, "levels/one");
    const auto finishes = [&] { return eventCount("finish"); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finishes() < 6 && std::chrono::steady_clock::now() < deadline)
        worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency));
    ASSERT_EQ(finishes(), 6);
    // No pump from here on: the task must see it is done by itself.
    while (!worker->task().isComplete() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(worker->task().isComplete());
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
}

// A handler whose preload may run anywhere has its preload and its load run
// on the workers before the main thread sees the job: one pump then finishes
// every loaded job. A round trip through the main thread for the preload cost
// each threaded load a frame.
TEST_F(LoadingWorkerTest, APreloadThatMayRunAnywhereRunsWithTheLoadBeforeAnyPump)
{
    quern::entity::World world;
    loadSixAnywhereProbes(world);
    const auto count = [&](const char* event) { return eventCount(event); };
    // No pump yet: every job gets preloaded and loaded and waits for its finish.
    EXPECT_TRUE(waitForMainThreadJobs(6));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count("load") < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_EQ(count("begin"), 6);
    EXPECT_EQ(count("load"), 6);
    EXPECT_EQ(count("finish"), 0);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.preloadThreads.count(log.mainThread), 0u);
    }

    // Once the workers let go of the jobs, a single pump runs every finish.
    while (std::chrono::steady_clock::now() < deadline) {
        bool released = true;
        for (u64 i = 0; i < worker->task().jobCount(); ++i)
            released = released && worker->task().job(i).isComplete();
        if (released)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency));
    EXPECT_EQ(count("finish"), 6);
    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!worker->task().isComplete() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_TRUE(worker->task().isComplete());
    // A load still waiting for the main thread would keep the dispatcher from stopping.
    ASSERT_TRUE(pumpUntilLoaded());
    dispatcher.wait(worker->task());
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
    EXPECT_EQ(count("link"), 6);
}

// The jobs are prepared and handed to the main thread while a pump runs a
// stage: a pump that held the hand-over's lock through its stages kept the
// load from queuing anything for as long as it ran.
TEST_F(LoadingWorkerTest, JobsAreQueuedForTheMainThreadWhileAPumpRunsAStage)
{
    for (int i = 0; i < 8; ++i)
        addProbe("probe" + std::to_string(i));
    addLevel("levels/one", "probe0 probe1 probe2 probe3 probe4 probe5 probe6 probe7");
    build();
    startThreads(3);
    std::atomic<bool> first { true };
    std::atomic<int> queuedDuringStage { -1 };
    log.inMainThreadStage = [&] {
        if (!first.exchange(false))
            return;
        // Inside the first stage the pump runs, every other job gets
        // prepared and queued (half a minute at most).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (worker->task().mainThreadJobsWaiting() < 8 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        queuedDuringStage = static_cast<int>(worker->task().mainThreadJobsWaiting());
    };
    quern::entity::World world;
    load(world, "levels/one");
    ASSERT_TRUE(pumpUntilLoaded());
    dispatcher.wait(worker->task());
    EXPECT_EQ(queuedDuringStage.load(), 8);
    EXPECT_EQ(log.prepared.load(), 8);
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
}

// A pump that finds nothing ready yet waits, within its budget, for the jobs
// the workers are loading and for the load's last steps: a pump that returned
// at once left each stage ready a moment later, and the finished event, to the
// next frame, and a paced threaded load took longer than one without threads.
TEST_F(LoadingWorkerTest, OnePumpWhoseBudgetOutlastsTheLoadSeesItFinished)
{
    quern::entity::World world;
    loadSixAnywhereProbes(world);
    // Straight after the load starts, before any job could be ready.
    worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency) * 30);
    EXPECT_EQ(eventCount("finish"), 6);
    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
    EXPECT_TRUE(worker->task().isComplete());
    ASSERT_FALSE(events.queue.isEmpty());
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
    EXPECT_EQ(eventCount("link"), 6);
}

// The wait ends with the budget, whatever the workers are doing.
TEST_F(LoadingWorkerTest, APumpWaitingForALoadStillRunningReturnsWhenItsBudgetEnds)
{
    addProbe("aprobe0", "aprobe");
    addLevel("levels/one", "aprobe0");
    build();
    startThreads(3);
    std::atomic<bool> release { false };
    std::atomic<bool> loading { false };
    log.inLoad = [&] {
        loading = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    quern::entity::World world;
    load(world, "levels/one");
    // A worker holds the job (the pump would take it itself otherwise).
    const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loading && std::chrono::steady_clock::now() < held)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(loading.load());
    worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
    // Returned with the only job still held in its load.
    EXPECT_FALSE(release.load());
    EXPECT_EQ(eventCount("finish"), 0);
    EXPECT_TRUE(events.queue.isEmpty());
    release = true;
    ASSERT_TRUE(pumpUntilLoaded());
    dispatcher.wait(worker->task());
    EXPECT_TRUE(loading.load());
    EXPECT_EQ(eventCount("finish"), 1);
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
}

// A frame's pump runs main-thread stages and nothing else. One that took a
// job's load itself while no stage was ready held its frame for as long as
// the asset took to read and decode, whatever its budget. Here the one worker
// thread is held in the first job's load and the others wait unclaimed: the
// pump must leave them to the worker thread.
TEST_F(LoadingWorkerTest, AFramesPumpLeavesJobsLoadsToTheWorkerThreads)
{
    constexpr int kProbes = 6;
    addLevelOfProbes(kProbes, "aprobe");
    build();
    startThreads(2); // the main thread and one worker thread
    std::atomic<bool> holding { false };
    std::atomic<bool> release { false };
    log.inLoad = [&] {
        if (std::this_thread::get_id() == log.mainThread || holding.exchange(true))
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    quern::entity::World world;
    load(world, "levels/one");
    const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!holding && std::chrono::steady_clock::now() < held)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(holding.load());

    worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
    EXPECT_EQ(eventCount("load"), 0);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.loadThreads.count(log.mainThread), 0u);
        EXPECT_EQ(log.preloadThreads.count(log.mainThread), 0u);
    }

    release = true;
    ASSERT_TRUE(pumpUntilLoaded());
    dispatcher.wait(worker->task());
    EXPECT_EQ(eventCount("load"), kProbes);
    EXPECT_EQ(eventCount("finish"), kProbes);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.loadThreads.count(log.mainThread), 0u);
    }
    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
}

// Holds a worker thread until let go (or against a hang): with two workers,
// a load handed off meanwhile has not begun.
struct WorkerHolder final : quern::threads::Task {
    WorkerHolder() : Task(1) {}
    void run(quern::threads::TaskRange) override
    {
        started = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!released && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    std::atomic<bool> started { false };
    std::atomic<bool> released { false };
};

// Waits, on a worker thread, until the probes logged `loads` loads (or
// against a hang), while the main thread waits for it as a frame waits for
// its world updates.
struct LoadsWaiter final : quern::threads::Task {
    LoadsWaiter(std::function<i64()> loadsSoFar, i64 loads) : Task(1), m_loadsSoFar(std::move(loadsSoFar)), m_loads(loads) {}
    void run(quern::threads::TaskRange) override
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_loadsSoFar() < m_loads && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::function<i64()> m_loadsSoFar;
    i64 m_loads;
};

// A main thread that waits for its frame's work runs other chunks meanwhile.
// Neither a helper's share of the preparations nor the load of a job whose
// begin the pump ran may be among them: either held the frame for a whole
// asset's load. The parameter: the probes' type, and whether the pump runs
// their begins (and hands their loads off) before the wait.
struct WaitCase {
    const char* type;
    bool beginOnMainThread;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.type; }

class LoadingWorkerWaitTest : public LoadingWorkerTest, public ::testing::WithParamInterface<WaitCase> { };

TEST_P(LoadingWorkerWaitTest, AMainThreadWaitingForItsFramesWorkRunsNoJobsLoad)
{
    const WaitCase c = GetParam();
    constexpr int kProbes = 24;
    addLevelOfProbes(kProbes, c.type);
    build();
    startThreads(3);
    // The worker threads' loads wait until the main thread is about to wait,
    // so that what it could take is still there; after that each takes a
    // moment, so that the main thread's chances last the whole load.
    std::atomic<bool> holding { false };
    std::atomic<bool> mainWaits { false };
    log.inLoad = [&] {
        if (std::this_thread::get_id() == log.mainThread)
            return;
        holding = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!mainWaits && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    // One worker thread is held: the load's helpers are then one short, and
    // a helper's share is left on the queue for the main thread to come upon.
    WorkerHolder holder;
    dispatcher.run(holder);
    while (!holder.started)
        std::this_thread::yield();
    quern::entity::World world;
    load(world, "levels/one");
    i64 loads = kProbes;
    if (c.beginOnMainThread) {
        ASSERT_TRUE(waitForMainThreadJobs(kProbes));
        worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
        loads = eventCount("begin");
        ASSERT_GT(loads, 0);
    }
    const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!holding && std::chrono::steady_clock::now() < held)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(holding.load());

    LoadsWaiter frameWork([&] { return eventCount("load"); }, loads);
    {
        quern::testing::Watchdog dog("a main thread waiting for work beside a load");
        mainWaits = true;
        holder.released = true;
        dispatcher.handOff(frameWork);
        dispatcher.wait(frameWork);
        dispatcher.wait(holder);
    }
    EXPECT_GE(eventCount("load"), loads);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.loadThreads.count(log.mainThread), 0u);
        EXPECT_EQ(log.preloadThreads.count(log.mainThread), 0u);
    }
    ASSERT_TRUE(pumpUntilLoaded());
    dispatcher.wait(worker->task());
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
}

INSTANTIATE_TEST_SUITE_P(Probes, LoadingWorkerWaitTest,
    ::testing::Values(WaitCase { "aprobe", false }, WaitCase { "probe", true }),
    [](const ::testing::TestParamInfo<WaitCase>& info) {
        return info.param.beginOnMainThread ? std::string("BeginOnTheMainThread") : std::string("PreloadAnywhere");
    });

// The pump hands off every load it begins, however many the workers have
// not finished: a level of many main-thread begins, begun in one go while
// every load is held, is all begun before one load ends, and then loads.
TEST_F(LoadingWorkerTest, ThePumpHandsOffEveryLoadItBeginsWhileTheLoadsAreHeld)
{
    constexpr int kProbes = 160;
    addLevelOfProbes(kProbes, "probe");
    build();
    startThreads(3);
    std::atomic<bool> release { false };
    log.inLoad = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    quern::entity::World world;
    load(world, "levels/one");
    ASSERT_TRUE(waitForMainThreadJobs(kProbes));
    const auto oneMillisecond = static_cast<i64>(quern::platform::kPerformanceFrequency / 1000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (eventCount("begin") < kProbes && std::chrono::steady_clock::now() < deadline)
        worker->pumpMainThreadJobs(oneMillisecond);
    EXPECT_EQ(eventCount("begin"), kProbes);
    EXPECT_EQ(eventCount("finish"), 0);

    release = true;
    ASSERT_TRUE(pumpUntilLoaded());
    dispatcher.wait(worker->task());
    EXPECT_EQ(eventCount("begin"), kProbes);
    EXPECT_EQ(eventCount("finish"), kProbes);
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
}

// Finishing a load with no level on the screen, the main thread takes jobs'
// loads itself whenever it has no stage to run: nothing shows that it would
// hold up, and the switch waits for the load. Here the one worker thread is
// held in its first job's load until the others are loaded, which only the
// main thread can do.
TEST_F(LoadingWorkerTest, FinishingALoadTheMainThreadLoadsJobsItselfWhileTheWorkersAreBusy)
{
    constexpr int kProbes = 6;
    addLevelOfProbes(kProbes, "aprobe");
    build();
    startThreads(2); // the main thread and one worker thread
    std::atomic<bool> held { false };
    log.inLoad = [&] {
        if (std::this_thread::get_id() == log.mainThread || held.exchange(true))
            return;
        // Against a hang only: the main thread loads the others long before.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (eventCount("load") < kProbes - 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    quern::entity::World world;
    load(world, "levels/one");
    {
        quern::testing::Watchdog dog("finishing a load beside a held worker");
        worker->finishLoading(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
    }
    EXPECT_EQ(eventCount("load"), kProbes);
    EXPECT_EQ(eventCount("finish"), kProbes);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.loadThreads.count(log.mainThread), 1u);
    }
    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
}

TEST_F(LoadingWorkerTest, APumpStopsOnceItsMillisecondIsSpent)
{
    for (int i = 0; i < 3; ++i)
        addProbe("probe" + std::to_string(i));
    addLevel("levels/one", "probe0 probe1 probe2");
    build();
    quern::platform::ManualCounterSource clock(1000);
    quern::platform::ScopedCounterSource scope(clock);
    log.clock = &clock;
    log.ticksPerMainThreadStage = quern::platform::kPerformanceFrequency * 6 / 10000; // 0.6 ms
    startThreads(2);
    quern::entity::World world;
    load(world, "levels/one");
    // The task queues the three jobs for the main thread, then waits for it.
    ASSERT_TRUE(waitForMainThreadJobs(3));

    worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        i32 begun = 0;
        for (const std::string& event : log.events)
            begun += event == "begin" ? 1 : 0;
        EXPECT_EQ(begun, 2); // 0.6 ms + 0.6 ms: the second job used the budget up
    }
    ASSERT_TRUE(pumpUntilLoaded());
    dispatcher.wait(worker->task());
}

// Each load's jobs are weighed as new. A menu's load of two small jobs
// leaves the preparation a cost of nothing (the dispatcher's clock stands
// still here); weighed by it, the next level's many jobs were prepared by
// the load's own thread alone. Every load of the large level here holds its
// thread until loads run on all three worker threads at once (a deadline
// only against a hang), which only a preparation that called every worker
// thread lets happen.
TEST_F(LoadingWorkerTest, ALoadAfterACheapOneHasItsJobsPreparedOnEveryWorkerThread)
{
    addProbe("small0", "aprobe");
    addProbe("small1", "aprobe");
    addLevel("levels/small", "small0 small1");
    std::string large;
    for (int i = 0; i < 24; ++i) {
        addProbe("large" + std::to_string(i), "aprobe");
        large += " large" + std::to_string(i);
    }
    addLevel("levels/large", large);
    build();
    dispatcher.engine().setClock(+[]() -> quern::i64 { return 0; });
    startThreads(4);

    quern::entity::World small, level;
    load(small, "levels/small", 2, false);
    ASSERT_TRUE(pumpUntilLoaded());
    takeFinished();

    std::mutex mutex;
    std::set<std::thread::id> loading;
    std::atomic<bool> timedOut { false };
    log.inLoad = [&] {
        const auto together = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return loading.size();
        };
        {
            std::lock_guard<std::mutex> lock(mutex);
            loading.insert(std::this_thread::get_id());
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (together() < 3 && !timedOut.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (together() < 3)
            timedOut.store(true);
    };
    load(level, "levels/large");
    ASSERT_TRUE(pumpUntilLoaded());
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/large"));
    EXPECT_FALSE(timedOut.load()) << "the large level's jobs were prepared on " << loading.size() << " thread(s)";
    EXPECT_EQ(loading.size(), 3u);
    EXPECT_EQ(loading.count(log.mainThread), 0u);
    log.inLoad = nullptr;
}

TEST_F(LoadingWorkerTest, TheNextLoadReleasesOnlyWhatItDoesNotUseItself)
{
    addTexture("tex0.dds");
    addTexture("tex1.dds");
    addTexture("tex2.dds");
    addLevel("levels/one", "tex0.dds tex1.dds");
    addLevel("levels/two", "tex1.dds tex2.dds");
    build();
    quern::entity::World first, second;
    load(first, "levels/one");
    takeFinished();
    const u64 jobsOfFirst = worker->task().jobCount();
    load(second, "levels/two");
    takeFinished();
    // tex1 was cached already: only tex2 needed a job.
    EXPECT_EQ(jobsOfFirst, 2u);
    EXPECT_EQ(worker->task().jobCount(), 1u);
    worker->releaseUnusedResources();
    EXPECT_FALSE(cached("tex0.dds", Texture));
    EXPECT_TRUE(cached("tex1.dds", Texture));
    EXPECT_TRUE(cached("tex2.dds", Texture));
}

TEST_F(LoadingWorkerTest, ThePersistentListIsNeverReleased)
{
    addTexture("menu.dds");
    addTexture("tex0.dds");
    addLevel("levels/menu", "menu.dds");
    addLevel("levels/one", "tex0.dds");
    addLevel("levels/two", "tex0.dds");
    build();
    quern::entity::World menu, first, second;
    load(menu, "levels/menu", 2, false);
    takeFinished();
    worker->makeCurrentListPersistent();
    load(first, "levels/one");
    takeFinished();
    worker->releaseUnusedResources();
    load(second, "levels/two");
    takeFinished();
    worker->releaseUnusedResources();
    EXPECT_TRUE(cached("menu.dds", Texture));
    EXPECT_TRUE(cached("tex0.dds", Texture));
}

// The sound libraries the level's start loads (its own and the menu's) have
// their sounds loaded with the level: left to the start, they were decoded
// on the main thread, in the level's first frame. The libraries themselves
// are no resource (no handler loads them) and are not preloaded.
TEST_F(LoadingWorkerTest, TheSoundsOfTheLibrariesTheLevelStartsWithAreLoadedWithIt)
{
    addProbe("step", "aprobe");
    addProbe("tune", "aprobe");
    addProbe("unused", "aprobe");
    write("sounds", "sound jump\ncomponent step\n");
    write("menusounds", "sound theme\ncomponent tune\n");
    write("othersounds", "sound wind\ncomponent unused\n");
    manifest += "sounds soundlibrary step\nmenusounds soundlibrary tune\nothersounds soundlibrary unused\n";
    addLevel("levels/one", "");
    addLevel("levels/two", "");
    build();
    test::LevelListSpec spec;
    spec.worldEntries = { { 0, 0 }, { 0, 1 } };
    spec.levels = { test::LevelSpec { 0, 1, "One", 0, idOf("sounds") },
        test::LevelSpec { 1, 2, "Two", 0, idOf("othersounds") } };
    spec.menu = test::ReferenceSpec { 1, idOf("menusounds") };
    const test::LevelListImage image = test::writeLevelListImage(spec);
    LevelList levels;
    std::string error;
    ASSERT_TRUE(levels.parse(image.bytes.data(), image.bytes.size(), &error)) << error;
    quern::entity::WorldSwapper swapper(&content.database, content.depot.get());
    for (const char* name : { "levels/one", "levels/two", "levels/list" }) {
        const u64 id = idOf(name);
        swapper.script.append(id);
    }
    services.levelList = &levels;
    services.worldSwapper = &swapper;

    quern::entity::World world;
    load(world, "levels/one");
    takeFinished();
    EXPECT_TRUE(cached("step", ProbeHandler::anyThreadPreloadTypeId()));
    EXPECT_TRUE(cached("tune", ProbeHandler::anyThreadPreloadTypeId()));
    EXPECT_FALSE(cached("unused", ProbeHandler::anyThreadPreloadTypeId()));
    EXPECT_EQ(worker->task().jobCount(), 2u);
}

TEST_F(LoadingWorkerTest, ATextWorldIsReadWithTheTextReader)
{
    addTexture("tex0.dds");
    addLevel("levels/text", "tex0.dds", "leveltext");
    build();
    quern::entity::World world;
    load(world, "levels/text");
    takeFinished();
    EXPECT_EQ(world.liveEntityCount, 1u);
    EXPECT_TRUE(cached("tex0.dds", Texture));
}

TEST_F(LoadingWorkerTest, AResourceThatWasNotPreloadedIsReportedAndGivesNoHandle)
{
    addTexture("tex0.dds");
    addLevel("levels/one", "tex0.dds");
    build();
    quern::testing::SoftAssertRecorder asserts;
    EXPECT_EQ(worker->acquirePreloadedResource(idOf("missing.dds"), Texture), 0u);
    // The key of an id equal to its type is 0: never a preloaded resource.
    EXPECT_EQ(worker->acquirePreloadedResource(Texture, Texture), 0u);
    EXPECT_EQ(asserts.messages, (std::vector<std::string> { "Resource was not preloaded", "Resource was not preloaded" }));
}

TEST_F(LoadingWorkerTest, CancelledLoadLetsGoOfItsWaitAndPostsNothing)
{
    for (int i = 0; i < 4; ++i)
        addProbe("probe" + std::to_string(i));
    addProbe("wprobe0", "wprobe");
    addLevel("levels/one", "probe0 probe1 probe2 probe3 wprobe0");
    build();
    startThreads(2);
    quern::entity::World world;
    load(world, "levels/one");
    ASSERT_TRUE(waitForMainThreadJobs(4));
    // One job gets its first stage, then the game shuts down.
    worker->pumpMainThreadJobs(1);
    worker->cancel();
    dispatcher.wait(worker->task());

    EXPECT_TRUE(events.queue.isEmpty());
    EXPECT_EQ(worker->progress(), 100);
    for (u64 i = 0; i < worker->task().jobCount(); ++i)
        EXPECT_FALSE(worker->task().job(i).active()) << i;
    // Nothing is linked: the worker's job finished, but what it would link to
    // (a texture, for an atlas) may be among the main-thread jobs never run.
    for (const std::string& event : log.events)
        EXPECT_EQ(event.rfind("link", 0), std::string::npos) << event;
    // The pump has nothing left to reach.
    worker->pumpMainThreadJobs(static_cast<i64>(quern::platform::kPerformanceFrequency));
    EXPECT_EQ(worker->task().mainThreadJobsWaiting(), 0u);
}

// The game cancels at shutdown, perhaps right after a load was handed off. A
// load whose only main-thread jobs are the start textures (it has no
// dependencies of its own, so no per-dependency check sees the cancel) once
// opened the pump anyway, queued them and waited for ever for a pump that a
// cancelled load never gets.
TEST_F(LoadingWorkerTest, ACancelBeforeTheLoadBeginsEndsItWithoutAPump)
{
    addTexture("start.dds");
    addLevel("levels/one", "");
    build();
    LevelList levels;
    test::LevelListSpec spec;
    spec.worldEntries = { { 0, 0 } };
    spec.start = test::ReferenceSpec {};
    spec.startTextures = { idOf("start.dds") };
    const test::LevelListImage image = test::writeLevelListImage(spec);
    std::string error;
    ASSERT_TRUE(levels.parse(image.bytes.data(), image.bytes.size(), &error)) << error;
    services.levelList = &levels;
    startThreads(2); // the main thread and one worker thread
    WorkerHolder holder;
    dispatcher.run(holder);
    while (!holder.started)
        std::this_thread::yield();
    quern::entity::World world;
    load(world, "levels/one");
    worker->cancel();
    holder.released = true;
    {
        quern::testing::Watchdog dog("a load cancelled before it began");
        dispatcher.wait(holder);
        dispatcher.wait(worker->task());
    }
    EXPECT_EQ(worker->task().handover(), LoadWorldTask::Handover::Cancelled);
    EXPECT_EQ(worker->progress(), 100);
    EXPECT_TRUE(events.queue.isEmpty());
    EXPECT_EQ(worker->task().mainThreadJobsWaiting(), 0u);
    EXPECT_FALSE(cached("start.dds", Texture));
    // The next load is not held back by the cancelled one.
    load(world, "levels/one");
    {
        quern::testing::Watchdog dog("a load after a cancelled one");
        EXPECT_TRUE(pumpUntilLoaded());
    }
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
    EXPECT_TRUE(cached("start.dds", Texture));
}

// A world switch while the load still wants main-thread stages: the load's
// worker stays awake waiting for the pump, so a main thread that waits for
// the dispatcher to go idle between pumps never pumps again. Here every pump
// leaves stages undone (two stages of 0.6 ms use up a 1 ms budget).
TEST_F(LoadingWorkerTest, FinishingALoadThatOutlastsEachPumpEndsWithTheLoadAndLeavesTheWorkersIdle)
{
    for (int i = 0; i < 6; ++i)
        addProbe("probe" + std::to_string(i));
    addLevel("levels/one", "probe0 probe1 probe2 probe3 probe4 probe5");
    build();
    quern::platform::ManualCounterSource clock(1000);
    quern::platform::ScopedCounterSource scope(clock);
    log.clock = &clock;
    log.ticksPerMainThreadStage = quern::platform::kPerformanceFrequency * 6 / 10000;
    startThreads(3);
    quern::entity::World world;
    load(world, "levels/one");
    {
        quern::testing::Watchdog dog("finishing a load whose stages outlast each pump");
        // What the switch to a loaded world does.
        worker->finishLoading(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
        dispatcher.wait(worker->task());
        dispatcher.runUntilIdle();
    }
    EXPECT_TRUE(worker->task().isComplete());
    EXPECT_EQ(eventCount("begin"), 6);
    EXPECT_EQ(eventCount("finish"), 6);
    EXPECT_EQ(eventCount("link"), 6);
    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
}

// Every load runs on a worker thread: the main thread is worker 0, and a wait
// of its own that ran the load (the newest chunk of its queue) left the load
// waiting for a pump that only the main thread could run.
TEST_F(LoadingWorkerTest, TheLoadRunsOnAWorkerWhileTheMainThreadWaitsForOtherWork)
{
    for (int i = 0; i < 3; ++i)
        addProbe("probe" + std::to_string(i));
    addLevel("levels/one", "probe0 probe1 probe2");
    build();
    startThreads(3);
    // Holds one worker thread until the load has begun (or against a hang).
    struct Holder final : quern::threads::Task {
        explicit Holder(const ProbeLog& log) : Task(1), m_log(log) {}
        void run(quern::threads::TaskRange) override
        {
            started = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (m_log.prepared.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
        std::atomic<bool> started { false };
        const ProbeLog& m_log;
    } holder(log);
    dispatcher.run(holder);
    while (!holder.started)
        std::this_thread::yield();
    quern::entity::World world;
    load(world, "levels/one");
    {
        quern::testing::Watchdog dog("a main thread waiting for other work right after a load started");
        // Runs whatever the main thread finds, as any wait of a frame does.
        dispatcher.wait(holder);
        worker->finishLoading(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
    }
    EXPECT_EQ(eventCount("finish"), 3);
    EXPECT_TRUE(log.mainThreadStagesOnMainThread);
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
}

// The task and its job slots belong to the load that runs them: a second
// load asked for meanwhile waits for the first to finish (pumping it), and
// both finish, in order, each into its own world.
TEST_F(LoadingWorkerTest, ALoadAskedForWhileAnotherRunsStartsOnceThatOneFinished)
{
    for (int i = 0; i < 4; ++i)
        addProbe("probe" + std::to_string(i));
    addLevel("levels/one", "probe0 probe1");
    addLevel("levels/two", "probe2 probe3");
    build();
    startThreads(3);
    quern::entity::World first;
    quern::entity::World second;
    {
        quern::testing::Watchdog dog("a load asked for while another runs");
        load(first, "levels/one", 1);
        load(second, "levels/two", 0);
        worker->finishLoading(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000));
    }
    EXPECT_EQ(takeFinished().worldAssetId, idOf("levels/one"));
    const LoadingFinishedEvent next = takeFinished();
    EXPECT_EQ(next.worldAssetId, idOf("levels/two"));
    EXPECT_EQ(next.targetWorld, 0);
    EXPECT_EQ(first.liveEntityCount, 1u);
    EXPECT_EQ(second.liveEntityCount, 1u);
    EXPECT_EQ(eventCount("finish"), 4);
    EXPECT_EQ(eventCount("link"), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(cached("probe" + std::to_string(i), ProbeHandler::typeId())) << i;
}

using LoadingWorkerDeathTest = LoadingWorkerTest;

TEST_F(LoadingWorkerDeathTest, AnEmptyWorldAssetIsFatalNamingIt)
{
    write("levels/empty", "");
    manifest += "levels/empty emptyworld\n";
    build();
    quern::entity::World world;
    EXPECT_DEATH(load(world, "levels/empty"), "World asset levels/empty is empty");
}

TEST_F(LoadingWorkerDeathTest, AWorldOfAnotherComponentModelIsFatal)
{
    // One type more, or one type whose size differs from the game's.
    for (bool extraType : { true, false }) {
        quern::assetbuild::WorldDocument document;
        std::string error;
        ASSERT_TRUE(quern::assetbuild::readLevelSource(kLevelSource, "odd", document, error)) << error;
        if (extraType) {
            document.model.addType("Extra", "", "", 0);
        } else {
            for (u64 t = 0; t < document.model.typeCount(); ++t) {
                quern::entity::ComponentTypeDescription& type = document.model.type(t);
                if (t != 23 && type.attributeCount > 0) {
                    type.attributes[0].elementCount += 1;
                    break;
                }
            }
        }
        std::ostringstream bytes;
        quern::serialize::BinaryPODToken token;
        ASSERT_TRUE(quern::assetbuild::writeWorldFile(bytes, token, document, error)) << error;
        const std::string name = extraType ? "levels/extra" : "levels/resized";
        write(name, bytes.str());
        manifest += name + " world\n";
    }
    build();
    for (const char* name : { "levels/extra", "levels/resized" }) {
        quern::entity::World world;
        EXPECT_DEATH(load(world, name), "World model from file doesn't match the code") << name;
    }
}

TEST_F(LoadingWorkerDeathTest, MoreJobsThanSlotsIsFatalNamingTheLevelAndTheLimit)
{
    std::string dependencies;
    for (u64 i = 0; i <= LoadWorldTask::kMaxJobs; ++i) {
        addProbe("p" + std::to_string(i));
        dependencies += " p" + std::to_string(i);
    }
    addLevel("levels/huge", dependencies);
    build();
    quern::entity::World world;
    EXPECT_DEATH(load(world, "levels/huge"), "Level levels/huge needs more than 1024 resource loads");
}

TEST_F(LoadingWorkerDeathTest, ADependencyNoHandlerLoadsIsFatalNamingIt)
{
    write("odd.bin", "x");
    manifest += "odd.bin oddity\n";
    addLevel("levels/one", "odd.bin");
    build();
    quern::entity::World world;
    EXPECT_DEATH(load(world, "levels/one"), "Level levels/one needs asset odd.bin of type");
}

// The main thread pumps the load's main-thread stages: a load run there would
// wait for itself.
TEST_F(LoadingWorkerDeathTest, AThreadedLoadRunOnTheMainThreadIsFatal)
{
    addLevel("levels/one", "");
    build();
    quern::entity::World world;
    EXPECT_DEATH(
        {
            startThreads(2);
            worker->task().setUp(world, services, idOf("levels/one"), true, 1, nullptr);
            worker->task().run({ 0, 1, 0 });
        },
        "level load ran on the main thread");
}

} // namespace
} // namespace harmonize
