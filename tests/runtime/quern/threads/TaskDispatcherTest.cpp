#include "quern/threads/TaskDispatcher.h"

#include "quern/platform/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace quern::threads {
namespace {

// Counts how often each item ran and remembers every range it was given.
class CountingTask final : public Task {
public:
    explicit CountingTask(u32 items) : Task(items), counts(items) {}
    void run(TaskRange range) override
    {
        for (u32 i = range.firstItem; i < range.firstItem + range.itemCount; ++i)
            counts[i].fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mutex);
        ranges.push_back(range);
        workers.push_back(TaskDispatcher::currentWorkerIndex());
    }
    bool eachItemRanOnce() const
    {
        return std::all_of(counts.begin(), counts.end(), [](const std::atomic<int>& c) { return c.load() == 1; });
    }
    std::vector<u32> sortedChunkSizes()
    {
        std::vector<u32> sizes;
        for (const TaskRange& range : ranges)
            sizes.push_back(range.itemCount);
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    }

    std::vector<std::atomic<int>> counts;
    std::mutex mutex;
    std::vector<TaskRange> ranges;
    std::vector<u32> workers;
};

// Counts its items and its chunks, and nothing else: chunks as short as a
// chunk can be.
class QuickTask final : public Task {
public:
    explicit QuickTask(u32 items) : Task(items), counts(items) {}
    void run(TaskRange range) override
    {
        for (u32 i = range.firstItem; i < range.firstItem + range.itemCount; ++i)
            counts[i].fetch_add(1, std::memory_order_relaxed);
        chunks.fetch_add(1, std::memory_order_relaxed);
        if (TaskDispatcher::currentWorkerIndex() != 0)
            helped.store(true, std::memory_order_relaxed);
    }
    bool eachItemRanOnce() const
    {
        return std::all_of(counts.begin(), counts.end(), [](const std::atomic<int>& c) { return c.load() == 1; });
    }

    std::vector<std::atomic<int>> counts;
    std::atomic<int> chunks { 0 };
    std::atomic<bool> helped { false }; // a chunk ran on a worker other than the first
};

// Appends its id to a shared log when run.
class OrderTask final : public Task {
public:
    OrderTask(int id, std::vector<int>& log, std::mutex& mutex) : Task(1), m_id(id), m_log(log), m_mutex(mutex) {}
    void run(TaskRange range) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(m_id);
        worker = range.workerIndex;
    }
    u32 worker = 0xFFFF;

private:
    int m_id;
    std::vector<int>& m_log;
    std::mutex& m_mutex;
};

TEST(TaskDispatcher, ChunkSizeTargetsWorkersTimesWorkersLessOneChunks)
{
    struct Case {
        u32 workers, items;
        std::vector<u32> chunks; // sorted sizes
    };
    const Case cases[] = {
        {4, 1200, std::vector<u32>(12, 100)},
        {4, 3, {1, 1, 1}},
        {4, 13, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {4, 25, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {1, 70000, {4465, 65535}},
        {2, 10, {5, 5}},
        {3, 20, {2, 3, 3, 3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        TaskDispatcher dispatcher;
        dispatcher.start(c.workers);
        CountingTask task(c.items);
        dispatcher.submit(task);
        dispatcher.wait(task);
        EXPECT_TRUE(task.eachItemRanOnce()) << c.workers << " workers, " << c.items << " items";
        EXPECT_EQ(task.sortedChunkSizes(), c.chunks) << c.workers << " workers, " << c.items << " items";
        dispatcher.stop();
    }
}

TEST(TaskDispatcher, EveryItemRunsExactlyOnceForAnyWorkerCount)
{
    const u32 itemCounts[] = {1, 7, 255, 256, 257, 1000, 65535, 65536, 200000};
    for (u32 workers : {1u, 2u, 3u, 8u}) {
        TaskDispatcher dispatcher;
        dispatcher.start(workers);
        EXPECT_EQ(dispatcher.workerCount(), workers);
        for (u32 items : itemCounts) {
            CountingTask task(items);
            dispatcher.submit(task);
            dispatcher.wait(task);
            EXPECT_EQ(task.pending(), 0);
            EXPECT_TRUE(task.eachItemRanOnce()) << workers << " workers, " << items << " items";
            for (const TaskRange& range : task.ranges)
                EXPECT_LE(range.itemCount, Task::kMaxRangeItems);
        }
    }
}

TEST(TaskDispatcher, TaskWithoutItemsQueuesNothingAndIsCompleteAtOnce)
{
    TaskDispatcher dispatcher;
    dispatcher.start(4);
    CountingTask task(0);
    dispatcher.submit(task);
    EXPECT_EQ(task.pending(), 0);
    dispatcher.wait(task);
    EXPECT_TRUE(task.ranges.empty());
}

TEST(TaskDispatcher, WithOneWorkerSubmitOnlyQueuesAndWaitRuns)
{
    TaskDispatcher dispatcher;
    dispatcher.start(1);
    CountingTask task(100);
    dispatcher.submit(task);
    EXPECT_TRUE(task.ranges.empty());
    EXPECT_EQ(task.pending(), 1);
    dispatcher.wait(task);
    EXPECT_EQ(task.pending(), 0);
    EXPECT_TRUE(task.eachItemRanOnce());
}

TEST(TaskDispatcher, OwnQueueRunsNewestFirst)
{
    TaskDispatcher dispatcher;
    dispatcher.start(1);
    std::vector<int> log;
    std::mutex mutex;
    OrderTask a(1, log, mutex), b(2, log, mutex), c(3, log, mutex);
    dispatcher.submit(a);
    dispatcher.submit(b);
    dispatcher.submit(c);
    dispatcher.runUntilIdle();
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(a.isComplete() && b.isComplete() && c.isComplete());
}

TEST(TaskDispatcher, ThievesTakeTheOldestChunkFirst)
{
    TaskDispatcher dispatcher;
    dispatcher.start(2);
    std::vector<int> log;
    std::mutex mutex;
    std::vector<std::unique_ptr<OrderTask>> tasks;
    for (int id = 1; id <= 5; ++id)
        tasks.push_back(std::make_unique<OrderTask>(id, log, mutex));
    for (auto& task : tasks)
        dispatcher.submit(*task);
    // Worker 0 does not run anything here: only the other worker steals.
    for (auto& task : tasks)
        while (!task->isComplete())
            platform::yieldThread();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 4, 5}));
    for (auto& task : tasks)
        EXPECT_EQ(task->worker, 1u);
}

TEST(TaskDispatcher, FullQueueRunsFurtherChunksOnTheSubmittingThread)
{
    TaskDispatcher dispatcher;
    dispatcher.start(1);
    std::vector<std::unique_ptr<CountingTask>> tasks;
    for (u32 i = 0; i < TaskDispatcher::kQueueSize + 3; ++i)
        tasks.push_back(std::make_unique<CountingTask>(1));
    for (auto& task : tasks)
        dispatcher.submit(*task);
    for (u32 i = 0; i < TaskDispatcher::kQueueSize; ++i) {
        EXPECT_TRUE(tasks[i]->ranges.empty()) << i;
        EXPECT_EQ(tasks[i]->pending(), 1) << i;
    }
    for (u32 i = TaskDispatcher::kQueueSize; i < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i]->ranges.size(), 1u) << i;
        EXPECT_TRUE(tasks[i]->isComplete()) << i;
    }
    dispatcher.runUntilIdle();
    for (auto& task : tasks)
        EXPECT_TRUE(task->eachItemRanOnce());
}

TEST(TaskDispatcher, RangesCarryTheRunningWorkersIndex)
{
    constexpr u32 kWorkers = 4;
    TaskDispatcher dispatcher;
    dispatcher.start(kWorkers);
    EXPECT_EQ(dispatcher.workerIndexOfCaller(), 0u);
    for (int round = 0; round < 20; ++round) {
        CountingTask task(10000);
        dispatcher.submit(task);
        dispatcher.wait(task);
        ASSERT_EQ(task.ranges.size(), task.workers.size());
        for (std::size_t i = 0; i < task.ranges.size(); ++i) {
            EXPECT_LT(task.ranges[i].workerIndex, kWorkers);
            EXPECT_EQ(task.ranges[i].workerIndex, task.workers[i]);
        }
    }
}

TEST(TaskDispatcher, WorkerThreadsAreNamedTaskDispatcher)
{
    class NamingTask final : public Task {
    public:
        NamingTask() : Task(4000) {}
        void run(TaskRange range) override
        {
            if (range.workerIndex == 0)
                return;
            char name[32];
            platform::getCurrentThreadName(name, sizeof(name));
            std::lock_guard<std::mutex> lock(mutex);
            names.emplace_back(name);
            // Slow enough that the other workers get to steal.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::mutex mutex;
        std::vector<std::string> names;
    };
    TaskDispatcher dispatcher;
    dispatcher.start(4);
    NamingTask task;
    while (task.names.empty()) {
        dispatcher.submit(task);
        dispatcher.wait(task);
    }
    for (const std::string& name : task.names)
        EXPECT_EQ(name, "TaskDispatcher");
}

std::atomic<int> g_started{0}, g_exiting{0}, g_sleeping{0}, g_woken{0};
std::atomic<u32> g_startedMask{0};

TEST(TaskDispatcher, HooksRunOnTheWorkerThreads)
{
    g_started = g_exiting = g_sleeping = g_woken = 0;
    g_startedMask = 0;
    TaskDispatcherHooks hooks;
    hooks.threadStarted = [](u32 worker) {
        g_started.fetch_add(1);
        g_startedMask.fetch_or(1u << worker);
    };
    hooks.threadExiting = [](u32) { g_exiting.fetch_add(1); };
    hooks.goingToSleep = [](u32) { g_sleeping.fetch_add(1); };
    hooks.woken = [](u32) { g_woken.fetch_add(1); };

    TaskDispatcher dispatcher;
    dispatcher.setHooks(hooks);
    dispatcher.start(3);
    // Idle workers go to sleep after their idle passes.
    while (g_sleeping.load() < 2)
        platform::yieldThread();
    CountingTask task(1000);
    dispatcher.submit(task);
    dispatcher.wait(task);
    dispatcher.stop();
    EXPECT_EQ(g_started.load(), 2);
    EXPECT_EQ(g_startedMask.load(), 0b110u);
    EXPECT_EQ(g_exiting.load(), 2);
    EXPECT_GE(g_woken.load(), 2);
    EXPECT_TRUE(task.eachItemRanOnce());
}

std::atomic<int> g_asleep{0};

TEST(TaskDispatcher, SubmitWakesASleepingWorkerWithoutAnyWait)
{
    TaskDispatcherHooks hooks;
    hooks.goingToSleep = [](u32) { g_asleep.fetch_add(1); };
    TaskDispatcher dispatcher;
    dispatcher.setHooks(hooks);
    // Reset before the worker exists: it may reach its first sleep before
    // start returns, and a reset after that would wait for a sleep already taken.
    g_asleep = 0;
    dispatcher.start(2);
    int seen = 0;
    for (int round = 0; round < 200; ++round) {
        // Wait for the worker to head for sleep after the last task.
        while (g_asleep.load() <= seen)
            platform::yieldThread();
        seen = g_asleep.load();
        // Worker 0 only watches: the sleeping worker must wake up and run it.
        CountingTask task(3);
        dispatcher.submit(task);
        while (!task.isComplete())
            platform::yieldThread();
        ASSERT_TRUE(task.eachItemRanOnce()) << round;
    }
}

std::atomic<int> g_headedForSleep{0}, g_wokenUp{0};

// A task of one chunk wakes one sleeper, not all of them: every worker woken
// for nothing goes through an empty steal and back to sleep, which at
// thousands of frames a second keeps cores busy doing nothing.
TEST(TaskDispatcher, ATaskOfOneChunkWakesOneSleeper)
{
    TaskDispatcherHooks hooks;
    hooks.goingToSleep = [](u32) { g_headedForSleep.fetch_add(1); };
    hooks.woken = [](u32) { g_wokenUp.fetch_add(1); };
    TaskDispatcher dispatcher;
    dispatcher.setHooks(hooks);
    g_headedForSleep = 0;
    g_wokenUp = 0;
    dispatcher.start(5);
    while (g_headedForSleep.load() < 4)
        platform::yieldThread();
    // Heading for sleep comes just before the wait: let them reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    CountingTask task(1);
    dispatcher.submit(task);
    // Worker 0 only watches: one sleeper must wake up and run it.
    while (!task.isComplete())
        platform::yieldThread();
    while (g_headedForSleep.load() < 5)
        platform::yieldThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_wokenUp.load(), 1);
    EXPECT_TRUE(task.eachItemRanOnce());
    dispatcher.stop();
}

// The wake-up rules weigh how long work has waited or run against how long a
// wake-up takes. These tests drive the dispatcher's clock themselves: time
// passes only when a task says it does, so what is woken does not depend on
// how fast or how busy the machine is.
std::atomic<i64> g_testNanoseconds{0};
i64 testClock() { return g_testNanoseconds.load(std::memory_order_acquire); }

// Each chunk counts its items and moves the test clock on by its length.
class TimedTask final : public Task {
public:
    TimedTask(u32 items, i64 chunkNanoseconds) : Task(items), counts(items), m_chunkNanoseconds(chunkNanoseconds) {}
    void run(TaskRange range) override
    {
        g_testNanoseconds.fetch_add(m_chunkNanoseconds, std::memory_order_acq_rel);
        for (u32 i = range.firstItem; i < range.firstItem + range.itemCount; ++i)
            counts[i].fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex);
            workers.push_back(range.workerIndex);
            if (m_watched && range.workerIndex == 0)
                releasedAtWorker0Chunks.push_back(m_watched->wakeUpsReleased());
        }
        chunks.fetch_add(1, std::memory_order_relaxed);
    }
    // Records the wake-ups released so far as each of worker 0's chunks runs.
    void watch(const TaskDispatcher& dispatcher) { m_watched = &dispatcher; }
    bool eachItemRanOnce() const
    {
        return std::all_of(counts.begin(), counts.end(), [](const std::atomic<int>& c) { return c.load() == 1; });
    }
    bool onlyWorker0Ran()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::all_of(workers.begin(), workers.end(), [](u32 w) { return w == 0; });
    }

    std::vector<std::atomic<int>> counts;
    std::atomic<int> chunks{0};
    std::mutex mutex;
    std::vector<u32> workers;
    std::vector<u64> releasedAtWorker0Chunks;

private:
    i64 m_chunkNanoseconds;
    const TaskDispatcher* m_watched = nullptr;
};

// Chunks that take no time on the test clock but one, the stalled-th run,
// which moves it on by the stall.
class StalledTask final : public Task {
public:
    StalledTask(u32 items, int stalledChunk, i64 stallNanoseconds)
        : Task(items), m_stalledChunk(stalledChunk), m_stallNanoseconds(stallNanoseconds)
    {
    }
    void run(TaskRange range) override
    {
        if (chunks.fetch_add(1) + 1 == m_stalledChunk)
            g_testNanoseconds.fetch_add(m_stallNanoseconds, std::memory_order_acq_rel);
        if (range.workerIndex != 0)
            otherWorkersChunks.fetch_add(1);
    }
    std::atomic<int> chunks{0};
    std::atomic<int> otherWorkersChunks{0};

private:
    int m_stalledChunk;
    i64 m_stallNanoseconds;
};

constexpr i64 kQuickChunk = 0; // a chunk that takes no time on the test clock
constexpr i64 kLongChunk = 2'000'000; // 2 ms: forty wake-ups

// Returns true once every worker thread sleeps with no wake-up on its way to
// it (every worker woken goes back to sleep once it finds nothing). The
// deadline is only against a hang.
bool allWorkerThreadsAsleep(const TaskDispatcher& dispatcher)
{
    const i32 threads = static_cast<i32>(dispatcher.workerCount()) - 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (dispatcher.sleepersNotWoken() != threads || dispatcher.searchingWorkers() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        platform::yieldThread();
    }
    return true;
}

// Worker 0 watches a task that its sleepers must run, without running it.
bool completesWithoutHelp(const Task& task)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!task.isComplete() && std::chrono::steady_clock::now() < deadline)
        platform::yieldThread();
    return task.isComplete();
}

// A caller that waits for its own task runs its chunks first: a task it is
// done with at once wakes nobody, and the many small tasks of a frame no
// longer send every sleeper through an empty steal. A task that keeps it
// busy longer than a wake-up gets a sleeper's help at once.
TEST(TaskDispatcher, SubmitAndWaitWakesASleeperOnlyForATaskThatOutlastsAWakeUp)
{
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    dispatcher.start(4);
    for (u32 items : { 1u, 12u, 100u }) {
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const u64 before = dispatcher.wakeUpsReleased();
        TimedTask quick(items, kQuickChunk);
        dispatcher.submitAndWait(quick);
        EXPECT_TRUE(quick.eachItemRanOnce()) << items;
        EXPECT_TRUE(quick.onlyWorker0Ran()) << items;
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        EXPECT_EQ(dispatcher.wakeUpsReleased(), before) << items << " quick items woke a sleeper";
    }

    // Quick chunks, but the caller is held up (descheduled, say) in its
    // second: the task was measured too small to pay for a wake-up by its
    // first chunk, and a sleeper called in now would only find the last
    // chunks, or take one and keep the caller waiting for it.
    {
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const u64 before = dispatcher.wakeUpsReleased();
        StalledTask stalled(12, 2, kLongChunk);
        dispatcher.submitAndWait(stalled);
        EXPECT_EQ(stalled.chunks.load(), 12);
        EXPECT_EQ(stalled.otherWorkersChunks.load(), 0);
        EXPECT_EQ(dispatcher.wakeUpsReleased(), before) << "a held-up caller woke a sleeper";
    }

    // Twelve chunks of 2 ms: the caller's first one outlasts a wake-up, and
    // the eleven left are worth a sleeper's wake-up each many times over:
    // every sleeper is called in before the caller's next chunk, not one
    // after another as each arrives.
    const u64 before = dispatcher.wakeUpsReleased();
    TimedTask slow(12, kLongChunk);
    slow.watch(dispatcher);
    dispatcher.submitAndWait(slow);
    EXPECT_TRUE(slow.eachItemRanOnce());
    ASSERT_GE(slow.releasedAtWorker0Chunks.size(), 1u);
    EXPECT_EQ(slow.releasedAtWorker0Chunks[0], before);
    if (slow.releasedAtWorker0Chunks.size() > 1) {
        EXPECT_EQ(slow.releasedAtWorker0Chunks[1], before + 3);
    }
    EXPECT_GE(dispatcher.wakeUpsReleased(), before + 3);
    dispatcher.stop();
}

// A posted task wakes nobody while its caller is away from the dispatcher:
// the caller that waits for it soon after takes it back itself, and a worker
// woken for it would find nothing. Once it has waited longer than a wake-up,
// the caller's next call on the dispatcher calls a sleeper in.
TEST(TaskDispatcher, APostedTaskWakesASleeperOnlyOnceItHasWaitedAWakeUp)
{
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    dispatcher.start(4);

    // Posted and waited for at once: the caller runs it, whatever its size.
    for (u32 items : { 1u, 12u, 100u }) {
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const u64 before = dispatcher.wakeUpsReleased();
        TimedTask quick(items, kQuickChunk);
        dispatcher.post(quick);
        dispatcher.wait(quick);
        EXPECT_TRUE(quick.eachItemRanOnce()) << items;
        EXPECT_TRUE(quick.onlyWorker0Ran()) << items;
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        EXPECT_EQ(dispatcher.wakeUpsReleased(), before) << items << " posted items woke a sleeper";
    }

    // Posted, then the caller is busy elsewhere: nobody is woken however
    // long that takes; its next post calls a sleeper in, which takes the
    // waiting task (the oldest chunk) while the caller only watches.
    ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
    const u64 before = dispatcher.wakeUpsReleased();
    TimedTask waiting(1, kQuickChunk);
    dispatcher.post(waiting);
    g_testNanoseconds.fetch_add(10 * kLongChunk);
    EXPECT_EQ(dispatcher.wakeUpsReleased(), before);
    EXPECT_FALSE(waiting.isComplete());
    TimedTask next(1, kQuickChunk);
    dispatcher.post(next);
    EXPECT_EQ(dispatcher.wakeUpsReleased(), before + 1);
    ASSERT_TRUE(completesWithoutHelp(waiting));
    EXPECT_FALSE(waiting.onlyWorker0Ran());
    dispatcher.wait(next);
    EXPECT_TRUE(next.eachItemRanOnce());
    dispatcher.stop();
}

// A thief calls in the next sleeper only for chunks that would keep the
// workers already awake busy longer than a wake-up: chunks of a few
// microseconds are gone before a sleeper could arrive, and waking one
// after another for them sent every worker through an empty search.
TEST(TaskDispatcher, AThiefWakesTheNextSleeperOnlyForChunksThatOutlastAWakeUp)
{
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    dispatcher.start(5);
    struct Case {
        i64 chunkNanoseconds;
        u64 fewestWoken;
        u64 mostWoken;
    };
    // Twenty chunks (one item each with five workers); worker 0 only
    // watches, so every chunk is a thief's. The submit wakes one sleeper;
    // quick chunks it runs alone, long ones make it call in the next, and
    // that one the next, while chunks are left for them.
    for (const Case& c : { Case{ kQuickChunk, 1, 1 }, Case{ kLongChunk, 3, 20 } }) {
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const u64 before = dispatcher.wakeUpsReleased();
        TimedTask task(20, c.chunkNanoseconds);
        dispatcher.submit(task);
        ASSERT_TRUE(completesWithoutHelp(task)) << c.chunkNanoseconds;
        EXPECT_TRUE(task.eachItemRanOnce()) << c.chunkNanoseconds;
        EXPECT_EQ(task.chunks.load(), 20);
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const u64 woken = dispatcher.wakeUpsReleased() - before;
        EXPECT_GE(woken, c.fewestWoken) << c.chunkNanoseconds;
        EXPECT_LE(woken, c.mostWoken) << c.chunkNanoseconds;
    }
    dispatcher.stop();
}

// Holds its worker until released (or a deadline against a hang passes).
class HeldTask final : public Task {
public:
    HeldTask() : Task(1) {}
    void run(TaskRange range) override
    {
        worker.store(range.workerIndex);
        started.store(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!released.load() && std::chrono::steady_clock::now() < deadline)
            platform::yieldThread();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};
    std::atomic<u32> worker{0xFFFF};
};

// A worker that claims a chunk while it looks for work stops counting as
// looking before the chunk runs. Counted until the chunk ended, it made every
// submit meanwhile skip its wake-up (a worker seemed to be looking), and a
// long chunk (a level load) kept the sleepers asleep with work queued and
// nobody to take it: here, six chunks of a caller that does not help.
TEST(TaskDispatcher, AChunkTakenWhileSearchingLeavesTheSleepersToTheNextSubmit)
{
    TaskDispatcher dispatcher;
    dispatcher.start(3);
    int searchedRounds = 0;
    for (int round = 0; round < 200 && searchedRounds < 10; ++round) {
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        // A tiny task wakes one worker; once it has run it, the worker looks
        // for more a little while before it sleeps again.
        QuickTask tiny(1);
        dispatcher.submit(tiny);
        ASSERT_TRUE(completesWithoutHelp(tiny));
        while (dispatcher.searchingWorkers() == 0 && dispatcher.sleepersNotWoken() != 2)
            platform::spinPause();
        // Submitted while it looks, the held task is taken by a searcher.
        if (dispatcher.searchingWorkers() == 1)
            ++searchedRounds;
        HeldTask held;
        dispatcher.submit(held);
        while (!held.started.load())
            platform::yieldThread();

        QuickTask six(6); // six chunks of one item with three workers
        dispatcher.submit(six);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (six.chunks.load() == 0 && std::chrono::steady_clock::now() < deadline)
            platform::yieldThread();
        const bool ranBeside = six.chunks.load() > 0;
        held.released.store(true);
        dispatcher.wait(six);
        dispatcher.wait(held);
        ASSERT_TRUE(ranBeside) << "round " << round << ": no chunk ran while worker " << held.worker.load()
                               << " held its chunk";
        EXPECT_TRUE(six.eachItemRanOnce());
    }
    dispatcher.stop();
}

// Two pieces of work published back to back while one worker searches, both
// before its next look: each publisher skips its wake-up because a searcher
// is counted, and the searcher claims one piece. It must wake a sleeper for
// the other as it leaves the search, or the other waits for the whole of the
// chunk it claimed. The piece it claims (the one handed off, or the oldest
// submitted) holds its worker; the other is six one-item chunks.
TEST(TaskDispatcher, WorkPublishedBackToBackWhileOneSearchesIsNotLeftToWait)
{
    enum class Order { HandOffHeldThenSubmit, SubmitThenHandOffHeld, SubmitHeldThenSubmit };
    struct Case {
        Order order;
        const char* name;
    };
    TaskDispatcher dispatcher;
    dispatcher.start(4);
    for (const Case& c : { Case{ Order::HandOffHeldThenSubmit, "hand-off then submit" },
             Case{ Order::SubmitThenHandOffHeld, "submit then hand-off" },
             Case{ Order::SubmitHeldThenSubmit, "two submits" } }) {
        int rounds = 0;
        int starved = 0;
        for (int attempt = 0; attempt < 2000 && rounds < 500; ++attempt) {
            ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher)) << c.name;
            // A tiny task wakes one worker, which looks for more a little
            // while once it has run it.
            QuickTask tiny(1);
            dispatcher.submit(tiny);
            ASSERT_TRUE(completesWithoutHelp(tiny)) << c.name;
            while (dispatcher.searchingWorkers() == 0 && dispatcher.sleepersNotWoken() != 3)
                platform::spinPause();
            if (dispatcher.searchingWorkers() != 1)
                continue; // it went back to sleep first: not this shape
            ++rounds;
            const u64 released = dispatcher.wakeUpsReleased();
            HeldTask held;
            QuickTask six(6); // six chunks of one item with four workers
            switch (c.order) {
            case Order::HandOffHeldThenSubmit:
                dispatcher.handOff(held);
                dispatcher.submit(six);
                break;
            case Order::SubmitThenHandOffHeld:
                dispatcher.submit(six);
                dispatcher.handOff(held);
                break;
            case Order::SubmitHeldThenSubmit:
                dispatcher.submit(held);
                dispatcher.submit(six);
                break;
            }
            // Progress is a chunk of the six running beside the held one.
            // Starved is the state in which nothing can run it: the held
            // chunk runs, nobody searches, no wake-up went out since the two
            // were published, and every other worker sleeps on. A worker
            // that claimed a chunk of the six is awake until it has run it,
            // so a claimed chunk not yet counted is never taken for
            // starvation (with two searchers, each claims one piece and no
            // wake-up is needed). The six's count is read last: a sleeper
            // counted here runs nothing of it. The deadline is only against
            // a hang.
            const i32 otherWorkerThreads = static_cast<i32>(dispatcher.workerCount()) - 2;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (six.chunks.load() == 0) {
                if (held.started.load() && dispatcher.searchingWorkers() == 0
                    && dispatcher.wakeUpsReleased() == released
                    && dispatcher.sleepersNotWoken() == otherWorkerThreads && six.chunks.load() == 0) {
                    ++starved;
                    break;
                }
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << c.name << ": round " << rounds;
                platform::yieldThread();
            }
            held.released.store(true);
            dispatcher.wait(six);
            dispatcher.wait(held);
            EXPECT_TRUE(six.eachItemRanOnce()) << c.name;
        }
        EXPECT_EQ(starved, 0) << c.name << ": starved in " << starved << " of " << rounds << " rounds";
    }
    dispatcher.stop();
}

// Returns once every worker woken has gone back to sleep (each one woken
// goes back once it finds nothing), or after 30 s.
void waitUntilAsleep(const std::atomic<int>& asleep, const std::atomic<int>& woken, int sleepers)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (asleep.load() < sleepers + woken.load() && std::chrono::steady_clock::now() < deadline)
        platform::yieldThread();
    // Heading for sleep comes just before the wait: let them reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Submits its task from the worker that runs it, then holds that worker
// until the task has run.
class SubmitsThenHolds final : public Task {
public:
    SubmitsThenHolds(TaskDispatcher& dispatcher, Task& task) : Task(1), m_dispatcher(dispatcher), m_task(task) {}
    void run(TaskRange) override
    {
        m_dispatcher.submit(m_task);
        started.store(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_task.isComplete() && std::chrono::steady_clock::now() < deadline)
            platform::yieldThread();
    }
    std::atomic<bool> started{false};

private:
    TaskDispatcher& m_dispatcher;
    Task& m_task;
};

// A task handed off never runs on the thread that handed it off, even while
// that thread waits and runs whatever else it finds: here the main thread,
// waiting for a chunk only it can reach, passes over the handed-off task, and
// the worker it frees runs it.
TEST(TaskDispatcher, AHandedOffTaskRunsOnAnotherWorkerEvenWhileItsCallerWaits)
{
    TaskDispatcher dispatcher;
    dispatcher.start(2);
    CountingTask freeing(1);
    SubmitsThenHolds holder(dispatcher, freeing);
    dispatcher.submit(holder);
    while (!holder.started.load())
        platform::yieldThread();

    CountingTask handed(1);
    dispatcher.handOff(handed);
    dispatcher.wait(freeing); // steals the freeing chunk from the held worker
    dispatcher.wait(handed);
    dispatcher.wait(holder);
    ASSERT_TRUE(handed.eachItemRanOnce());
    EXPECT_EQ(freeing.workers.at(0), 0u);
    EXPECT_EQ(handed.workers.at(0), 1u);
    dispatcher.stop();
}

TEST(TaskDispatcher, AHandOffOnAStoppedDispatcherRunsTheTaskAtOnce)
{
    TaskDispatcher dispatcher;
    CountingTask task(3);
    dispatcher.handOff(task);
    EXPECT_TRUE(task.isComplete());
    EXPECT_TRUE(task.eachItemRanOnce());
}

TEST(TaskDispatcherDeathTest, AHandOffWithNoOtherWorkerIsFatal)
{
    EXPECT_DEATH(
        {
            TaskDispatcher dispatcher;
            dispatcher.start(1);
            CountingTask task(1);
            dispatcher.handOff(task);
        },
        "needs a task dispatcher worker besides its caller");
}


std::atomic<int> g_asleepForWide{0}, g_wokenForWide{0};

// Each chunk holds its worker until `needed` different workers hold one (or
// a deadline passes): only workers woken together can all get through.
class GatheringTask final : public Task {
public:
    GatheringTask(u32 items, int needed) : Task(items), m_needed(needed) {}
    void run(TaskRange range) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (std::find(m_workers.begin(), m_workers.end(), range.workerIndex) == m_workers.end())
                m_workers.push_back(range.workerIndex);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (gathered() < m_needed && std::chrono::steady_clock::now() < deadline)
            platform::yieldThread();
        if (gathered() < m_needed)
            timedOut.store(true);
    }
    int gathered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_workers.size());
    }
    std::atomic<bool> timedOut{false};

private:
    const int m_needed;
    std::mutex m_mutex;
    std::vector<u32> m_workers;
};

// A wide submit wakes a sleeper per chunk at once: every chunk here waits
// for the others' workers, which one sleeper recruiting the next only after
// its chunk would never bring in. More chunks than sleepers wake each once.
TEST(TaskDispatcher, AWideSubmitWakesASleeperForEachChunkAtOnce)
{
    TaskDispatcherHooks hooks;
    hooks.goingToSleep = [](u32) { g_asleepForWide.fetch_add(1); };
    hooks.woken = [](u32) { g_wokenForWide.fetch_add(1); };
    TaskDispatcher dispatcher;
    dispatcher.setHooks(hooks);
    g_asleepForWide = 0;
    g_wokenForWide = 0;
    dispatcher.start(5);
    struct Case {
        u32 items; // one chunk each with five workers
        int workers; // that must meet
    };
    for (const Case& c : { Case{ 4, 4 }, Case{ 2, 2 }, Case{ 9, 4 } }) {
        waitUntilAsleep(g_asleepForWide, g_wokenForWide, 4);
        const int wokenBefore = g_wokenForWide.load();
        GatheringTask task(c.items, c.workers);
        dispatcher.submitWide(task);
        // Worker 0 only watches: the chunks are the sleepers' to run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!task.isComplete() && std::chrono::steady_clock::now() < deadline)
            platform::yieldThread();
        ASSERT_TRUE(task.isComplete()) << c.items;
        EXPECT_FALSE(task.timedOut.load()) << c.items << " chunks did not find " << c.workers << " workers together";
        EXPECT_LE(g_wokenForWide.load() - wokenBefore, 4) << c.items;
    }
    dispatcher.stop();
}

TEST(TaskDispatcher, AWideSubmitOnAStoppedDispatcherRunsTheTaskAtOnce)
{
    TaskDispatcher dispatcher;
    CountingTask task(7);
    dispatcher.submitWide(task);
    EXPECT_TRUE(task.isComplete());
    EXPECT_TRUE(task.eachItemRanOnce());
}

TEST(TaskDispatcher, StopWithoutStartDoesNothingAndRestartReplacesTheWorkers)
{
    TaskDispatcher dispatcher;
    dispatcher.stop();
    EXPECT_EQ(dispatcher.workerCount(), 0u);
    EXPECT_FALSE(dispatcher.isRunning());

    dispatcher.start(3);
    CountingTask first(5000);
    dispatcher.submit(first);
    dispatcher.wait(first);
    dispatcher.start(5); // stops the three workers first
    EXPECT_EQ(dispatcher.workerCount(), 5u);
    CountingTask second(5000);
    dispatcher.submit(second);
    dispatcher.wait(second);
    EXPECT_TRUE(first.eachItemRanOnce());
    EXPECT_TRUE(second.eachItemRanOnce());
    for (const TaskRange& range : second.ranges)
        EXPECT_LT(range.workerIndex, 5u);
    dispatcher.stop();
    EXPECT_EQ(dispatcher.workerCount(), 0u);
    dispatcher.stop();
}

TEST(TaskDispatcher, SubmitOnAStoppedDispatcherRunsTheTaskAtOnce)
{
    TaskDispatcher dispatcher;
    CountingTask task(70000);
    dispatcher.submit(task);
    EXPECT_TRUE(task.isComplete());
    EXPECT_TRUE(task.eachItemRanOnce());
    dispatcher.wait(task);
    dispatcher.runUntilIdle();
}

TEST(TaskDispatcher, RunUntilIdleFinishesEverythingQueued)
{
    TaskDispatcher dispatcher;
    dispatcher.start(4);
    std::vector<std::unique_ptr<CountingTask>> tasks;
    for (int i = 0; i < 50; ++i) {
        tasks.push_back(std::make_unique<CountingTask>(100 + i * 37));
        dispatcher.submit(*tasks.back());
    }
    dispatcher.runUntilIdle();
    for (auto& task : tasks) {
        EXPECT_TRUE(task->isComplete());
        EXPECT_TRUE(task->eachItemRanOnce());
    }
}

TEST(TaskDispatcher, AThreadOutsideTheDispatcherMayWaitWithoutRunningChunks)
{
    TaskDispatcher dispatcher;
    dispatcher.start(2);
    CountingTask task(20000);
    dispatcher.submit(task);
    std::thread outsider([&] {
        EXPECT_EQ(dispatcher.workerIndexOfCaller(), TaskDispatcher::kNotAWorker);
        dispatcher.wait(task);
        EXPECT_TRUE(task.isComplete());
    });
    outsider.join();
    EXPECT_TRUE(task.eachItemRanOnce());
    for (u32 worker : task.workers)
        EXPECT_EQ(worker, 1u);
}

// A posted task waits for its poster to call for help. A thread outside the
// dispatcher that waits for it cannot run it, so its wait calls a sleeper in
// rather than wait for a poster that is busy elsewhere.
TEST(TaskDispatcher, AThreadOutsideTheDispatcherWaitingForAPostedTaskGetsItRun)
{
    TaskDispatcher dispatcher;
    dispatcher.start(3);
    // Let the workers go to sleep, so nobody is searching when the task comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CountingTask task(12);
    dispatcher.post(task);
    std::atomic<bool> done { false };
    std::thread outsider([&] {
        dispatcher.wait(task);
        done = true;
    });
    // The poster stays away from the dispatcher; after the deadline it runs
    // the task itself so that the outsider is let go either way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done.load()) << "the outsider's wait never got the posted task run";
    dispatcher.wait(task);
    outsider.join();
    EXPECT_TRUE(task.eachItemRanOnce());
}

TEST(TaskDispatcher, StartWithNoWorkersLeavesItStopped)
{
    TaskDispatcher dispatcher;
    dispatcher.start(2);
    dispatcher.start(0);
    EXPECT_EQ(dispatcher.workerCount(), 0u);
    EXPECT_FALSE(dispatcher.isRunning());
    CountingTask task(10);
    dispatcher.submit(task);
    EXPECT_TRUE(task.eachItemRanOnce());
}

TEST(TaskDispatcherDeathTest, AbsurdWorkerCountIsFatal)
{
    EXPECT_DEATH(
        {
            TaskDispatcher dispatcher;
            dispatcher.start(100000);
        },
        "Too many task dispatcher workers");
}

TEST(TaskDispatcherDeathTest, SubmitFromAThreadThatIsNotAWorkerIsFatal)
{
    EXPECT_DEATH(
        {
            TaskDispatcher dispatcher;
            dispatcher.start(2);
            CountingTask task(10);
            std::thread outsider([&] { dispatcher.submit(task); });
            outsider.join();
        },
        "Task submitted from a thread that is not a task dispatcher worker");
}

TEST(TaskDispatcherDeathTest, AWideSubmitFromAThreadThatIsNotAWorkerIsFatal)
{
    EXPECT_DEATH(
        {
            TaskDispatcher dispatcher;
            dispatcher.start(2);
            CountingTask task(10);
            std::thread outsider([&] { dispatcher.submitWide(task); });
            outsider.join();
        },
        "Task submitted from a thread that is not a task dispatcher worker");
}

TEST(TaskDispatcherDeathTest, RunUntilIdleFromAThreadThatIsNotAWorkerIsFatal)
{
    EXPECT_DEATH(
        {
            TaskDispatcher dispatcher;
            dispatcher.start(2);
            std::thread outsider([&] { dispatcher.runUntilIdle(); });
            outsider.join();
        },
        "runUntilIdle called from a thread that is not a task dispatcher worker");
}

TEST(TaskDispatcherDeathTest, TheStartingThreadOfAnEarlierRunIsNoLongerAWorker)
{
    EXPECT_DEATH(
        {
            TaskDispatcher dispatcher;
            dispatcher.start(2);
            std::thread other([&] { dispatcher.start(2); });
            other.join();
            CountingTask task(10);
            dispatcher.submit(task); // worker 0 is now the other thread
        },
        "Task submitted from a thread that is not a task dispatcher worker");
}

} // namespace
} // namespace quern::threads
