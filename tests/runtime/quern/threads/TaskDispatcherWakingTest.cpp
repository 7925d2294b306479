// What wakes a sleeping worker, and what leaves it asleep: the ways in each
// call sleepers as they promise, and work published while one worker
// searches is never left waiting with workers asleep.

#include "quern/threads/TaskDispatcher.h"

#include "quern/platform/Thread.h"

#include "support/SleepingWorkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quern::threads {
namespace {

// submitAndWait weighs how long its caller's first chunk ran against how long
// a wake-up takes. These tests drive the dispatcher's clock themselves: time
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

using quern::testing::allWorkerThreadsAsleep;

// Worker 0 watches a task that its sleepers must run, without running it.
bool completesWithoutHelp(const Task& task)
{
    return quern::testing::becomesTrue([&] { return task.isComplete(); });
}

// A caller that waits for its own task runs its chunks first. A task that
// keeps it busy longer than a wake-up gets a sleeper's help at once.
TEST(TaskDispatcher, SubmitAndWaitWakesASleeperOnlyForATaskThatOutlastsAWakeUp)
{
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    dispatcher.start(4);
    // Quick chunks (see ACallerThatTakesItsTaskBackItselfWakesNobody), but the caller is held up (descheduled, say) in its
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

// A task its caller takes back itself wakes nobody, whatever its size: posted
// (however long its caller stays away before it waits), or run by its
// caller (submitAndWait) and done at once. A worker woken for it would find
// nothing, and the many small tasks of a frame would send every sleeper
// through an empty steal.
TEST(TaskDispatcher, ACallerThatTakesItsTaskBackItselfWakesNobody)
{
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    dispatcher.start(4);
    for (const bool posted : { true, false }) {
        for (u32 items : { 1u, 12u, 100u }) {
            ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
            const u64 before = dispatcher.wakeUpsReleased();
            TimedTask quick(items, kQuickChunk);
            if (posted) {
                dispatcher.post(quick);
                // Away from the dispatcher for longer than many wake-ups take.
                g_testNanoseconds.fetch_add(10 * kLongChunk);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_EQ(quick.chunks.load(), 0) << items;
                dispatcher.wait(quick);
            } else {
                dispatcher.submitAndWait(quick);
            }
            EXPECT_TRUE(quick.eachItemRanOnce()) << items;
            EXPECT_TRUE(quick.onlyWorker0Ran()) << items;
            ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
            EXPECT_EQ(dispatcher.wakeUpsReleased(), before) << items << (posted ? " posted" : " run") << " items woke a sleeper";
        }
    }
    dispatcher.stop();
}

// What goes to the workers is weighed where it is published: a task published
// again calls sleepers by what its last run cost, one per wake-up's worth. A
// task cheaper than a wake-up wakes nobody and is run by its publisher at
// once, in the ranges its chunks would have been, whichever way in; a task
// that paid wakes a sleeper, which runs it while its caller only watches. Run
// and waited for (submitAndWait), a task that paid has its helpers called at
// once, before its caller's first chunk.
TEST(TaskDispatcher, ATaskPublishedAgainWakesSleepersOnlyWhenItsLastRunPaidForThem)
{
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    dispatcher.start(4);
    constexpr i64 kWakeUp = i64 { TaskDispatcher::kRecruitAfterMicroseconds } * 1000;
    enum class Way { Submit, Wide, SubmitAndWait };
    const struct {
        u32 items; // one chunk each with four workers
        i64 chunkNanoseconds;
        Way way;
        u64 wakeUps;
    } cases[] = {
        { 1, kQuickChunk, Way::Submit, 0 },
        { 1, kWakeUp - 1, Way::Submit, 0 },
        { 1, kWakeUp, Way::Submit, 1 },
        { 1, kLongChunk, Way::Wide, 1 },
        { 12, kQuickChunk, Way::Wide, 0 },
        { 3, kWakeUp / 4, Way::Wide, 0 },
        { 12, kQuickChunk, Way::SubmitAndWait, 0 },
        { 12, kLongChunk, Way::SubmitAndWait, 3 }, // every sleeper
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.items << " items of " << c.chunkNanoseconds << " ns, way "
                                          << static_cast<int>(c.way));
        TimedTask task(c.items, c.chunkNanoseconds);
        task.watch(dispatcher);
        // Its first run, by worker 0 alone, weighs it: no worker may still be
        // awake from the start to take it.
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        dispatcher.post(task);
        dispatcher.wait(task);
        EXPECT_EQ(task.lastCostNanoseconds(), -1);
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const u64 before = dispatcher.wakeUpsReleased();
        const size_t firstRunChunks = task.releasedAtWorker0Chunks.size();
        switch (c.way) {
        case Way::Submit: dispatcher.submit(task); break;
        case Way::Wide: dispatcher.submitWide(task); break;
        case Way::SubmitAndWait: dispatcher.submitAndWait(task); break;
        }
        EXPECT_EQ(task.lastCostNanoseconds(), c.items * c.chunkNanoseconds);
        if (c.way == Way::SubmitAndWait) {
            EXPECT_TRUE(task.isComplete());
            if (c.wakeUps == 0) {
                EXPECT_TRUE(task.onlyWorker0Ran());
            }
            // The helpers may have taken every chunk before the caller's first.
            if (task.releasedAtWorker0Chunks.size() > firstRunChunks) {
                EXPECT_EQ(task.releasedAtWorker0Chunks[firstRunChunks], before + c.wakeUps)
                    << "helpers called after the caller's first chunk";
            }
            ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        } else if (c.wakeUps == 0) {
            // Run by its publisher before the call returned: nothing was
            // left in a queue for a sleeper or for the caller's wait.
            EXPECT_EQ(dispatcher.wakeUpsReleased(), before);
            EXPECT_TRUE(task.isComplete());
            EXPECT_TRUE(task.onlyWorker0Ran());
        } else {
            ASSERT_TRUE(completesWithoutHelp(task));
            EXPECT_FALSE(task.onlyWorker0Ran());
            ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        }
        EXPECT_EQ(dispatcher.wakeUpsReleased() - before, c.wakeUps);
        // Run here or queued, each of the two runs ran every item once; run
        // here, in no more ranges than its chunks (the ranges' shape is
        // ACheapTaskRunWhereItIsPublishedTakesFewRangesNoneLongerThanWhatRanBeforeIt).
        for (const std::atomic<int>& count : task.counts)
            EXPECT_EQ(count.load(), 2);
        EXPECT_LE(task.chunks.load(), static_cast<int>(2 * c.items));
    }
    dispatcher.stop();
}

enum class Publish { Submit, Wide, Post, SubmitAndWait };
const char* nameOfPublish(Publish way)
{
    switch (way) {
    case Publish::Submit: return "submit";
    case Publish::Wide: return "submitWide";
    case Publish::Post: return "post";
    case Publish::SubmitAndWait: return "submitAndWait";
    }
    return "?";
}

// Publishes the task the given way and returns once it is complete; a
// submitted task is left to the workers, its caller only watching.
bool publishAndFinish(TaskDispatcher& dispatcher, Task& task, Publish way)
{
    switch (way) {
    case Publish::Submit: dispatcher.submit(task); return completesWithoutHelp(task);
    case Publish::Wide: dispatcher.submitWide(task); return completesWithoutHelp(task);
    case Publish::Post: dispatcher.post(task); dispatcher.wait(task); return task.isComplete();
    case Publish::SubmitAndWait: dispatcher.submitAndWait(task); return task.isComplete();
    }
    return false;
}

// A task kept from run to run whose work grows between two runs: cheap (no
// time on the test clock) while `costly` is off; then each range takes 2 ms,
// and every range but a run's first holds its worker until a second worker
// has run a range of that run (a deadline only against a hang), so that a
// run ends only if the dispatcher brought in someone besides its publisher.
class GrowingTask final : public Task {
public:
    explicit GrowingTask(u32 items) : Task(items), counts(items) {}
    void run(TaskRange range) override
    {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            first = workers.empty();
            workers.push_back(range.workerIndex);
        }
        for (u32 i = range.firstItem; i < range.firstItem + range.itemCount; ++i)
            counts[i].fetch_add(1, std::memory_order_relaxed);
        if (!costly)
            return;
        g_testNanoseconds.fetch_add(kLongChunk, std::memory_order_acq_rel);
        if (first)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (distinctWorkers() < 2 && std::chrono::steady_clock::now() < deadline)
            platform::yieldThread();
        if (distinctWorkers() < 2)
            timedOut.store(true);
    }
    void startRun()
    {
        std::lock_guard<std::mutex> lock(mutex);
        workers.clear();
        for (std::atomic<int>& count : counts)
            count.store(0);
    }
    size_t distinctWorkers()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<u32> seen = workers;
        std::sort(seen.begin(), seen.end());
        return static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    }
    size_t rangesOn(u32 worker)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(workers.begin(), workers.end(), worker));
    }
    bool eachItemRanOnce() const
    {
        return std::all_of(counts.begin(), counts.end(), [](const std::atomic<int>& c) { return c.load() == 1; });
    }

    bool costly = false;
    std::atomic<bool> timedOut{false};
    std::vector<std::atomic<int>> counts;
    std::mutex mutex;
    std::vector<u32> workers; // of the current run, in the order its ranges began
};

// The last run is a guess. A task that was cheap last time is run by its
// publisher, but when it has grown, its publisher runs it only until a
// wake-up's worth of time has gone: the rest is queued and searchers are
// called for it in that same run, whichever way it came in. Run whole where
// it was published, the grown task here would never end (every range after
// the first waits for a second worker).
TEST(TaskDispatcher, AKeptTaskCheapLastTimeAndCostlyNowEndsOnMoreThanOneWorkerInTheSameRun)
{
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    dispatcher.start(4);
    for (const Publish way : { Publish::Submit, Publish::Wide, Publish::Post, Publish::SubmitAndWait }) {
        SCOPED_TRACE(nameOfPublish(way));
        GrowingTask task(12); // one item a chunk with four workers
        // Two cheap runs: the first is never weighed, the second is run
        // where it is published and leaves a cost of nothing.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(publishAndFinish(dispatcher, task, Publish::Post));
        }
        ASSERT_EQ(task.lastCostNanoseconds(), 0);
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const u64 before = dispatcher.wakeUpsReleased();

        task.startRun();
        task.costly = true;
        ASSERT_TRUE(publishAndFinish(dispatcher, task, way));
        EXPECT_FALSE(task.timedOut.load()) << "the grown task was left to its publisher";
        EXPECT_TRUE(task.eachItemRanOnce());
        EXPECT_GE(task.distinctWorkers(), 2u);
        EXPECT_GT(dispatcher.wakeUpsReleased(), before);
        {
            std::lock_guard<std::mutex> lock(task.mutex);
            ASSERT_FALSE(task.workers.empty());
            EXPECT_EQ(task.workers.front(), 0u) << "the publisher did not begin it";
        }
        // A publisher that does not wait ran one range, one wake-up's worth
        // and more, before it let the rest go.
        if (way == Publish::Submit || way == Publish::Wide) {
            EXPECT_EQ(task.rangesOn(0), 1u);
        }
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        // Its whole cost, the range its publisher ran included, weighs its
        // next run (a range held while others ran counts their time too).
        task.costly = false;
        task.startRun();
        dispatcher.post(task);
        dispatcher.wait(task);
        EXPECT_GE(task.lastCostNanoseconds(), 12 * kLongChunk);
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
    }
    dispatcher.stop();
}

// Ranges of a task run where it was published, in the order they ran, each
// item counted; the rangeth range, once armed, holds its worker for 2 ms on
// the test clock (the task has grown since its last run).
class RangeRecordingTask final : public Task {
public:
    explicit RangeRecordingTask(u32 items) : Task(items), counts(items) {}
    void run(TaskRange range) override
    {
        bool stall = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ranges.push_back(range);
            stall = stallAtRange != 0 && ranges.size() == stallAtRange;
        }
        for (u32 i = range.firstItem; i < range.firstItem + range.itemCount; ++i)
            counts[i].fetch_add(1, std::memory_order_relaxed);
        if (stall)
            g_testNanoseconds.fetch_add(kLongChunk, std::memory_order_acq_rel);
    }
    void startRun()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ranges.clear();
        for (std::atomic<int>& count : counts)
            count.store(0);
    }
    bool eachItemRanOnce() const
    {
        return std::all_of(counts.begin(), counts.end(), [](const std::atomic<int>& c) { return c.load() == 1; });
    }

    size_t stallAtRange = 0; // 0: never
    std::vector<std::atomic<int>> counts;
    std::mutex mutex;
    std::vector<TaskRange> ranges;
};

// Items in one of a task's chunks, as the header promises them: the items
// over workers times workers less one, at least one, at most a range's worth.
u32 chunkOf(u32 items, u32 workers)
{
    return std::clamp<u32>(items / (workers * (workers - 1)), 1, Task::kMaxRangeItems);
}

// A cheap task run where it is published (a frame's animation bindings: a
// thousand items, a few of them a chunk with eight workers) is run in a few
// ranges, not one call and one look at the clock per chunk: the first range
// one chunk, so that a grown task is found out within a chunk, and none
// longer than all the ranges before it and one chunk, so that a grown task
// overruns a wake-up by no more than it ran before; each at most what a
// range carries.
TEST(TaskDispatcher, ACheapTaskRunWhereItIsPublishedTakesFewRangesNoneLongerThanWhatRanBeforeIt)
{
    const struct {
        u32 workers;
        u32 items;
    } cases[] = {
        { 8, 1000 }, { 8, 3 }, { 4, 12 }, { 8, 100'000 }, { 2, 300'000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.items << " items, " << c.workers << " workers");
        TaskDispatcher dispatcher;
        dispatcher.setClock(testClock);
        dispatcher.start(c.workers);
        RangeRecordingTask task(c.items);
        // Its first run weighs it: nothing on the test clock, so the next runs here.
        dispatcher.post(task);
        dispatcher.wait(task);
        task.startRun();
        dispatcher.submit(task);
        ASSERT_TRUE(task.isComplete()) << "a cheap task was not run by its publisher";
        EXPECT_TRUE(task.eachItemRanOnce());

        const u32 chunk = chunkOf(c.items, c.workers);
        ASSERT_FALSE(task.ranges.empty());
        EXPECT_EQ(task.ranges.front().itemCount, std::min(chunk, c.items));
        u32 ranBefore = 0;
        for (const TaskRange& range : task.ranges) {
            EXPECT_EQ(range.workerIndex, 0u);
            EXPECT_EQ(range.firstItem, ranBefore) << "ranges out of order";
            EXPECT_LE(range.itemCount, ranBefore + chunk);
            ranBefore += range.itemCount;
        }
        // Doubling from one chunk: about log2 of its chunks, plus what
        // the cap on a range's items adds.
        u32 chunks = (c.items + chunk - 1) / chunk;
        size_t bound = 1 + c.items / Task::kMaxRangeItems;
        while (chunks > 1) {
            chunks = (chunks + 1) / 2;
            ++bound;
        }
        EXPECT_LE(task.ranges.size(), bound);
        dispatcher.stop();
    }
}

// With growing ranges the hand-out is kept: a kept task cheap last time that
// is held up in a later range of its publisher's run has the rest queued, in
// the chunks it would have had, and searchers called for it in that run.
TEST(TaskDispatcher, ACheapTaskHeldUpInALaterRangeHasTheRestRunByOtherWorkers)
{
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    dispatcher.start(4);
    constexpr u32 kItems = 120;
    const u32 chunk = chunkOf(kItems, 4);
    for (const size_t stallAt : { size_t { 1 }, size_t { 2 }, size_t { 3 } }) {
        SCOPED_TRACE(::testing::Message() << "held up in range " << stallAt);
        RangeRecordingTask task(kItems);
        dispatcher.post(task);
        dispatcher.wait(task);
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const u64 before = dispatcher.wakeUpsReleased();
        task.startRun();
        task.stallAtRange = stallAt;
        dispatcher.submit(task);
        ASSERT_TRUE(completesWithoutHelp(task));
        EXPECT_TRUE(task.eachItemRanOnce());
        EXPECT_GT(dispatcher.wakeUpsReleased(), before);
        std::lock_guard<std::mutex> lock(task.mutex);
        // The publisher ran up to the range held up, and no further.
        ASSERT_GT(task.ranges.size(), stallAt);
        for (size_t i = 0; i < stallAt; ++i)
            EXPECT_EQ(task.ranges[i].workerIndex, 0u) << i;
        for (size_t i = stallAt; i < task.ranges.size(); ++i) {
            EXPECT_NE(task.ranges[i].workerIndex, 0u) << i;
            EXPECT_LE(task.ranges[i].itemCount, chunk) << i;
        }
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
    }
    dispatcher.stop();
}

// A task run where it is published is pending while it runs, as a queued one
// is: it is not seen complete in the middle of its own run, whichever way in,
// on a running dispatcher or a stopped one.
TEST(TaskDispatcher, ATaskRunWhereItIsPublishedIsPendingWhileItRuns)
{
    class SelfWatchingTask final : public Task {
    public:
        SelfWatchingTask() : Task(3) {}
        void run(TaskRange) override
        {
            if (isComplete())
                seenComplete.store(true);
        }
        std::atomic<bool> seenComplete{false};
    };
    TaskDispatcher dispatcher;
    dispatcher.setClock(testClock);
    for (const bool running : { true, false }) {
        if (running)
            dispatcher.start(4);
        for (const Publish way : { Publish::Submit, Publish::Wide, Publish::Post, Publish::SubmitAndWait }) {
            SCOPED_TRACE(::testing::Message() << nameOfPublish(way) << (running ? " running" : " stopped"));
            SelfWatchingTask task;
            // Its first run weighs it: nothing, so its next runs here.
            ASSERT_TRUE(publishAndFinish(dispatcher, task, Publish::Post));
            task.seenComplete.store(false);
            ASSERT_TRUE(publishAndFinish(dispatcher, task, way));
            EXPECT_FALSE(task.seenComplete.load());
            EXPECT_TRUE(task.isComplete());
        }
        dispatcher.stop();
    }
}

// Published again from inside its own run there and then, a task would run
// nested inside itself, its first run not over: as fatal as publishing a
// queued task again before it completes.
TEST(TaskDispatcherDeathTest, PublishingATaskAgainDuringItsRunWhereItWasPublishedIsFatal)
{
    class RepublishingTask final : public Task {
    public:
        explicit RepublishingTask(TaskDispatcher& dispatcher) : Task(1), m_dispatcher(dispatcher) {}
        void run(TaskRange) override
        {
            if (republish && !m_republished) {
                m_republished = true;
                m_dispatcher.submit(*this);
            }
        }
        bool republish = false;

    private:
        TaskDispatcher& m_dispatcher;
        bool m_republished = false;
    };
    for (const bool running : { true, false }) {
        EXPECT_DEATH(
            {
                TaskDispatcher dispatcher;
                dispatcher.setClock(testClock);
                if (running)
                    dispatcher.start(3);
                RepublishingTask task(dispatcher);
                dispatcher.post(task);
                dispatcher.wait(task);
                task.republish = true;
                dispatcher.submit(task);
                dispatcher.wait(task);
                dispatcher.stop();
            },
            "Task published again while still pending")
            << (running ? "running" : "stopped");
    }
}

std::atomic<int> g_wokenForWide{0};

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

// A sleeper woken for work searches; when it claims a chunk and work is left,
// it wakes the next, and so on while chunks are left: here four chunks that
// each wait until four workers hold one, submitted by a caller that only
// watches. A worker that waited for its chunk to end before it called the
// next would never bring the fourth in.
TEST(TaskDispatcher, EachSearcherThatClaimsWhileWorkIsLeftWakesTheNext)
{
    TaskDispatcher dispatcher;
    dispatcher.start(5);
    ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
    const u64 before = dispatcher.wakeUpsReleased();
    GatheringTask task(4, 4); // one chunk each with five workers
    dispatcher.submit(task);
    ASSERT_TRUE(completesWithoutHelp(task));
    EXPECT_FALSE(task.timedOut.load()) << "the four chunks never had four workers at once";
    // The chain ends: each sleeper is woken once, and the last finds nothing left.
    ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
    EXPECT_EQ(dispatcher.wakeUpsReleased() - before, 4u);
    dispatcher.stop();
}

TEST(TaskDispatcher, AWideSubmitWakesASleeperForEachChunkAtOnce)
{
    TaskDispatcherHooks hooks;
    hooks.woken = [](u32) { g_wokenForWide.fetch_add(1); };
    TaskDispatcher dispatcher;
    dispatcher.setHooks(hooks);
    g_wokenForWide = 0;
    dispatcher.start(5);
    struct Case {
        u32 items; // one chunk each with five workers
        int workers; // that must meet
    };
    for (const Case& c : { Case{ 4, 4 }, Case{ 2, 2 }, Case{ 9, 4 } }) {
        ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher));
        const int wokenBefore = g_wokenForWide.load();
        GatheringTask task(c.items, c.workers);
        dispatcher.submitWide(task);
        // Worker 0 only watches: the chunks are the sleepers' to run.
        ASSERT_TRUE(completesWithoutHelp(task)) << c.items;
        EXPECT_FALSE(task.timedOut.load()) << c.items << " chunks did not find " << c.workers << " workers together";
        EXPECT_LE(g_wokenForWide.load() - wokenBefore, 4) << c.items;
    }
    dispatcher.stop();
}

// Holds its worker until released (or a deadline against a hang passes).
// A gate spins rather than yields: released, its worker starts to search for
// work at once, at a moment the test chooses.
class HeldTask final : public Task {
public:
    explicit HeldTask(bool gate = false) : Task(1), m_gate(gate) {}
    void run(TaskRange range) override
    {
        worker.store(range.workerIndex);
        started.store(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!released.load() && std::chrono::steady_clock::now() < deadline) {
            if (m_gate)
                platform::spinPause();
            else
                platform::yieldThread();
        }
    }
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};
    std::atomic<u32> worker{0xFFFF};

private:
    const bool m_gate;
};

// The work published second: six items, one chunk each with four workers
// (one chunk when handed off). Progress is a chunk run by a worker other
// than its publisher. A publisher that runs a chunk itself (submitAndWait)
// watches for progress in the first one.
class SecondTask final : public Task {
public:
    SecondTask() : Task(6) {}
    void run(TaskRange range) override
    {
        if (range.workerIndex != publisher)
            elsewhere.fetch_add(1);
        else if (watch && !watched.exchange(true))
            watch();
        items.fetch_add(range.itemCount);
    }
    u32 publisher = 0xFFFF;
    std::function<void()> watch;
    std::atomic<bool> watched{false};
    std::atomic<int> elsewhere{0};
    std::atomic<u32> items{0};
};

// Published first by submitAndWait, whose caller takes the newer chunk at
// once: the older holds its worker as a HeldTask does, the newer publishes
// the second work.
class HeldThenPublishes final : public Task {
public:
    HeldThenPublishes(HeldTask& held, std::function<void()> publish) : Task(2), m_held(held), m_publish(std::move(publish))
    {
    }
    void run(TaskRange range) override
    {
        if (range.firstItem == 0)
            m_held.run(range);
        else
            m_publish();
    }

private:
    HeldTask& m_held;
    std::function<void()> m_publish;
};

enum class Way { Post, Submit, HandOff, SubmitAndWait };

const char* nameOf(Way way)
{
    switch (way) {
    case Way::Post: return "post";
    case Way::Submit: return "submit";
    case Way::HandOff: return "handOff";
    case Way::SubmitAndWait: return "submitAndWait";
    }
    return "?";
}

// The second work is published while the searcher still looks, or once it
// has claimed the first.
enum class When { WhileItSearches, AfterItClaims };

// How the one searcher came to search. Woken: a sleeper a wake-up was
// released to, counted as searching from that moment. Spinning: a worker
// that counted itself, as one does once it finds its own queue empty after
// a chunk (the shape a frame makes); here, one whose last look before
// sleeping met work. Either is held by the woken hook before it looks, so
// the shape forms in every round, however fast or busy the machine. (A
// worker left to spin through its empty passes forms it only when the work
// comes within its few microseconds of searching, which a loaded machine
// with two cores may never give.)
enum class Searcher { Woken, Spinning };

// Armed, a trap holds the next worker that reaches its hook until let go.
struct Trap {
    std::atomic<bool> armed{false};
    std::atomic<bool> trapped{false};
    std::atomic<bool> letGo{false};
    std::atomic<u32> worker{0xFFFF};

    void arm()
    {
        letGo.store(false);
        armed.store(true);
    }
    void hold(u32 index)
    {
        if (!armed.exchange(false))
            return;
        worker.store(index);
        trapped.store(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!letGo.load() && std::chrono::steady_clock::now() < deadline)
            platform::yieldThread();
        trapped.store(false);
    }
};
Trap g_wokenTrap; // the woken hook: a worker searching again, before it looks
Trap g_sleepTrap; // the goingToSleep hook: out of the search, before its last look

TaskDispatcherHooks trappingHooks()
{
    TaskDispatcherHooks hooks;
    hooks.woken = [](u32 worker) { g_wokenTrap.hold(worker); };
    hooks.goingToSleep = [](u32 worker) { g_sleepTrap.hold(worker); };
    return hooks;
}

// From every worker thread asleep, publishes a task the calling worker takes
// back itself, which wakes one, until `reached` (an armed trap holds it).
// A publisher wakes nobody while every worker thread still counts itself
// awake on its way to sleep; each then meets the task at its last look, or
// finds it taken back and sleeps, and the task is published again. False
// on a hang.
template <class BeforeDeadline, class Reached>
bool nudgeUntil(TaskDispatcher& dispatcher, BeforeDeadline beforeDeadline, Reached reached)
{
    // The worker threads that may sleep: all but the caller, when it is one.
    const i32 threads = static_cast<i32>(dispatcher.workerCount()) - (dispatcher.workerIndexOfCaller() == 0 ? 1 : 2);
    while (beforeDeadline()) {
        const u64 before = dispatcher.wakeUpsReleased();
        HeldTask nudge;
        nudge.released.store(true);
        dispatcher.submit(nudge);
        dispatcher.wait(nudge);
        const bool wokeOne = dispatcher.wakeUpsReleased() != before;
        while (beforeDeadline() && !reached()
            && (wokeOne || dispatcher.searchingWorkers() != 0 || dispatcher.sleepersNotWoken() != threads))
            platform::yieldThread();
        if (reached())
            return true;
    }
    return false;
}

// Holds a worker thread, woken from every one asleep, at its way out of the
// search, before its last look. False on a hang.
template <class BeforeDeadline> bool holdOneOnItsWayToSleep(TaskDispatcher& dispatcher, BeforeDeadline beforeDeadline)
{
    g_sleepTrap.arm();
    return nudgeUntil(dispatcher, beforeDeadline, [] { return g_sleepTrap.trapped.load(); });
}

struct Round {
    bool formed = false; // the shape the case is about
    bool starved = false;
    bool hung = false;
    const char* stage = "";
};

// One round with one worker thread searching and the others asleep: the
// first work is a chunk that holds its worker, the second six quick chunks.
// Starved is the state in which nothing can run the second: the held chunk
// runs, nobody searches, no wake-up went out since the two were published,
// the other worker threads sleep on, and no chunk of the second ran
// elsewhere (read last, so a chunk claimed by a worker that then counts as
// awake is never taken for starvation). Work posted or waited for by its
// caller is its caller's when nobody searched as it came: in other shapes
// the caller takes it back unwatched.
Round playRound(TaskDispatcher& dispatcher, Way first, Way second, When when, Searcher searcher)
{
    const i32 threads = static_cast<i32>(dispatcher.workerCount()) - 1;
    Round round;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto beforeDeadline = [&] {
        round.hung = round.hung || std::chrono::steady_clock::now() > deadline;
        return !round.hung;
    };
    const auto letGo = [&] { g_wokenTrap.letGo.store(true); };
    if (searcher == Searcher::Woken) {
        // A task this thread takes back itself wakes a sleeper, which the
        // trap holds.
        g_wokenTrap.arm();
        round.stage = "waking one";
        nudgeUntil(dispatcher, beforeDeadline, [] { return g_wokenTrap.trapped.load(); });
    } else {
        // Held on its way to sleep, it meets work posted (which wakes
        // nobody) at its last look, counts itself as searching and is held
        // again; this thread then takes the work back itself.
        // Every other worker thread must be asleep: one that just ran the
        // nudge counts neither as searching nor as asleep, and would take
        // the work as it starts its search.
        round.stage = "holding one on its way to sleep";
        if (!holdOneOnItsWayToSleep(dispatcher, beforeDeadline) || dispatcher.searchingWorkers() != 0
            || dispatcher.sleepersNotWoken() != threads - 1) {
            g_sleepTrap.letGo.store(true);
            return round;
        }
        // Armed first: another worker thread still on its way to sleep may
        // meet the work at its own last look, and is then held instead of
        // taking it (no round).
        g_wokenTrap.arm();
        HeldTask bait;
        bait.released.store(true);
        dispatcher.post(bait);
        g_sleepTrap.letGo.store(true);
        round.stage = "waiting for its last look to meet the work";
        while (beforeDeadline() && !g_wokenTrap.trapped.load())
            platform::yieldThread();
        dispatcher.wait(bait);
        if (bait.worker.load() != 0 || g_wokenTrap.worker.load() != g_sleepTrap.worker.load()) {
            letGo();
            return round;
        }
    }
    while (beforeDeadline() && !g_wokenTrap.trapped.load())
        platform::yieldThread();
    const u32 searcherIndex = g_wokenTrap.worker.load();
    round.stage = "playing";
    if (round.hung || dispatcher.searchingWorkers() != 1) {
        letGo();
        return round; // it went back to sleep first: no round
    }
    const u64 released = dispatcher.wakeUpsReleased();

    HeldTask held;
    SecondTask work;
    const auto starvedNow = [&] {
        return held.started.load() && dispatcher.searchingWorkers() == 0 && dispatcher.wakeUpsReleased() == released
            && dispatcher.sleepersNotWoken() == threads - 1 && work.elsewhere.load() == 0;
    };
    const auto watch = [&] {
        if (when == When::WhileItSearches) {
            // Still searching, with nobody woken: both were published while it looked.
            round.formed = dispatcher.searchingWorkers() == 1 && dispatcher.wakeUpsReleased() == released
                && g_wokenTrap.trapped.load();
            letGo();
        }
        const bool callersOwn = second == Way::Post || second == Way::SubmitAndWait;
        const bool watched = round.formed || !callersOwn;
        while (watched && work.elsewhere.load() == 0 && beforeDeadline()) {
            if (starvedNow()) {
                round.starved = true;
                break;
            }
            platform::yieldThread();
        }
        held.released.store(true);
    };
    const auto publishSecond = [&] {
        if (when == When::AfterItClaims) {
            letGo();
            // Published by submitAndWait, it is left to its caller, held up
            // here, when the searcher went back to sleep before it came.
            while (!held.started.load() && beforeDeadline()
                && !(dispatcher.searchingWorkers() == 0 && dispatcher.sleepersNotWoken() == threads))
                platform::yieldThread();
            // The searcher took the first, and nobody was woken for it.
            round.formed = held.started.load() && held.worker.load() == searcherIndex
                && dispatcher.searchingWorkers() == 0 && dispatcher.wakeUpsReleased() == released;
        }
        work.publisher = TaskDispatcher::currentWorkerIndex();
        switch (second) {
        case Way::Post: dispatcher.post(work); break;
        case Way::Submit: dispatcher.submit(work); break;
        case Way::HandOff: dispatcher.handOff(work); break;
        case Way::SubmitAndWait:
            work.watch = watch;
            dispatcher.submitAndWait(work);
            return;
        }
        watch();
    };
    switch (first) {
    case Way::Post: dispatcher.post(held); break;
    case Way::Submit: dispatcher.submit(held); break;
    case Way::HandOff: dispatcher.handOff(held); break;
    case Way::SubmitAndWait: {
        HeldThenPublishes both(held, publishSecond);
        dispatcher.submitAndWait(both);
        break;
    }
    }
    if (first != Way::SubmitAndWait)
        publishSecond();
    held.released.store(true);
    dispatcher.wait(work);
    dispatcher.wait(held);
    EXPECT_EQ(work.items.load(), 6u);
    return round;
}

// Two pieces of work published back to back, in every order of the four
// ways in, while exactly one worker searches (the others asleep): each
// publisher sees it searching and wakes nobody, and the searcher claims one
// piece. That claim must call a sleeper for the other piece, or it waits for
// the whole of the chunk claimed, whichever way each piece came in. Also the
// second published once the searcher has claimed the first, by the ways
// that wake a sleeper: nobody searches then, and the publisher must wake one.
// The searcher, woken or spinning, is held before it looks, so the shape
// forms in every round.
// One program case for each way the first piece comes in (each a few
// thousand rounds), with the second coming every way.
class WorkPublishedWhileOneWorkerSearches : public ::testing::TestWithParam<Way> { };

TEST_P(WorkPublishedWhileOneWorkerSearches, IsNeverLeftToSleepers)
{
    struct Case {
        Way first, second;
        When when;
        Searcher searcher;
        int rounds; // in which the shape must form
    };
    std::vector<Case> cases;
    const Way first = GetParam();
    for (const Searcher searcher : { Searcher::Woken, Searcher::Spinning }) {
        const int rounds = searcher == Searcher::Woken ? 500 : 200;
        for (Way second : { Way::Post, Way::Submit, Way::HandOff, Way::SubmitAndWait })
            cases.push_back({ first, second, When::WhileItSearches, searcher, rounds });
        for (Way second : { Way::Submit, Way::HandOff })
            cases.push_back({ first, second, When::AfterItClaims, searcher, rounds / 5 });
    }

    TaskDispatcher dispatcher;
    dispatcher.setHooks(trappingHooks());
    dispatcher.start(4);
    for (const Case& c : cases) {
        const std::string name = std::string(nameOf(c.first)) + " then " + nameOf(c.second)
            + (c.when == When::WhileItSearches ? " while it searches" : " after it claims")
            + (c.searcher == Searcher::Woken ? ", woken" : ", spinning");
        // Only against a hang: a held searcher forms the shape every time.
        const int attempts = 2 * c.rounds;
        int formed = 0;
        int starved = 0;
        int starvedUnformed = 0;
        for (int attempt = 0; attempt < attempts && formed < c.rounds; ++attempt) {
            ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher)) << name;
            const Round round = playRound(dispatcher, c.first, c.second, c.when, c.searcher);
            ASSERT_FALSE(round.hung) << name << ", attempt " << attempt << ", " << round.stage << ": searching "
                                     << dispatcher.searchingWorkers() << ", asleep and not woken "
                                     << dispatcher.sleepersNotWoken() << ", held " << g_sleepTrap.trapped.load()
                                     << g_wokenTrap.trapped.load();
            formed += round.formed;
            starved += round.formed && round.starved;
            starvedUnformed += !round.formed && round.starved;
        }
        EXPECT_EQ(formed, c.rounds) << name << ": the shape formed in only " << formed << " rounds";
        EXPECT_EQ(starved, 0) << name << ": starved in " << starved << " of " << formed << " rounds";
        // Whatever the searcher did first, a publisher that wakes sleepers
        // leaves nothing waiting on them.
        if (c.second == Way::Submit || c.second == Way::HandOff) {
            EXPECT_EQ(starvedUnformed, 0) << name << ": starved in " << starvedUnformed << " rounds of other shapes";
        }
    }
    dispatcher.stop();
}

INSTANTIATE_TEST_SUITE_P(TaskDispatcher, WorkPublishedWhileOneWorkerSearches,
    ::testing::Values(Way::Post, Way::Submit, Way::HandOff, Way::SubmitAndWait),
    [](const ::testing::TestParamInfo<Way>& info) {
        std::string name = nameOf(info.param);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return name + "First";
    });

// Work published as the one worker thread leaves its search for sleep, in
// every order of two of the ways that wake a sleeper (or one of them and a
// post): with nobody searching and nobody else to wake, each publisher
// wakes nobody, and the worker's last look before it waits is all that
// finds the work. The worker is held between leaving the search and that
// look, so the shape forms in every round.
TEST(TaskDispatcher, WorkPublishedAsTheLastWorkerLeavesItsSearchIsFoundByItsLastLook)
{
    TaskDispatcher dispatcher;
    dispatcher.setHooks(trappingHooks());
    dispatcher.start(2); // this thread and the one that goes to sleep
    struct Case {
        Way first, second;
    };
    std::vector<Case> cases;
    for (Way first : { Way::Post, Way::Submit, Way::HandOff })
        for (Way second : { Way::Post, Way::Submit, Way::HandOff })
            if (first != Way::Post || second != Way::Post)
                cases.push_back({ first, second });
    constexpr int kRounds = 20;
    for (const Case& c : cases) {
        const std::string name = std::string(nameOf(c.first)) + " then " + nameOf(c.second);
        int formed = 0;
        int starved = 0;
        // Only against a hang: the shape fails to form only when the worker
        // was passing through its last look as the round began, and took
        // the nudge's wake-up with it.
        for (int attempt = 0; attempt < 2 * kRounds && formed < kRounds; ++attempt) {
            ASSERT_TRUE(allWorkerThreadsAsleep(dispatcher)) << name;
            bool hung = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const auto beforeDeadline = [&] {
                hung = hung || std::chrono::steady_clock::now() > deadline;
                return !hung;
            };
            ASSERT_TRUE(holdOneOnItsWayToSleep(dispatcher, beforeDeadline))
                << name << ": searching " << dispatcher.searchingWorkers() << ", asleep and not woken "
                << dispatcher.sleepersNotWoken();
            const u64 released = dispatcher.wakeUpsReleased();
            SecondTask pieces[2];
            const Way ways[2] = { c.first, c.second };
            for (int i = 0; i < 2; ++i) {
                pieces[i].publisher = 0;
                switch (ways[i]) {
                case Way::Post: dispatcher.post(pieces[i]); break;
                case Way::Submit: dispatcher.submit(pieces[i]); break;
                case Way::HandOff: dispatcher.handOff(pieces[i]); break;
                case Way::SubmitAndWait: break;
                }
            }
            // Out of the search, not yet counted asleep, both published and nobody woken.
            const bool shape = g_sleepTrap.trapped.load() && dispatcher.searchingWorkers() == 0
                && dispatcher.sleepersNotWoken() == 0 && dispatcher.wakeUpsReleased() == released;
            formed += shape;
            g_sleepTrap.letGo.store(true);
            // Work that came by a way that wakes must reach the worker. A
            // worker asleep with nobody searching and no wake-up released is
            // also what one passing through its last look shows for a moment,
            // so only a worker that stays so (a hang) is taken as starved.
            const auto waiting = [&] {
                for (int i = 0; i < 2; ++i)
                    if (ways[i] != Way::Post && pieces[i].elsewhere.load() == 0)
                        return true;
                return false;
            };
            const auto hangAfter = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (waiting() && beforeDeadline() && std::chrono::steady_clock::now() < hangAfter)
                platform::yieldThread();
            const bool stuck = waiting() && dispatcher.searchingWorkers() == 0 && dispatcher.sleepersNotWoken() == 1
                && dispatcher.wakeUpsReleased() == released;
            starved += shape && stuck;
            ASSERT_FALSE(hung) << name;
            if (stuck) {
                // Wakes the sleeper, so that a piece only it may take is taken.
                HeldTask rescue;
                rescue.released.store(true);
                dispatcher.submit(rescue);
                dispatcher.wait(rescue);
            }
            for (SecondTask& piece : pieces) {
                dispatcher.wait(piece);
                EXPECT_EQ(piece.items.load(), 6u) << name;
            }
            if (stuck)
                break; // one is enough, each costs the wait against a hang
        }
        EXPECT_EQ(starved, 0) << name << ": starved in a round of " << formed;
        if (starved == 0) {
            EXPECT_EQ(formed, kRounds) << name << ": the shape formed in only " << formed << " rounds";
        }
    }
    dispatcher.stop();
}

// A task that, on a worker thread, hands off two tasks while another worker
// searches (a woken sleeper held before it looks). The thread that hands
// off would count as a searcher for chunks it may not take, and a second
// worker asleep would be left with one of them: handOff is refused there.
class HandsOffWhileAnotherSearches final : public Task {
public:
    explicit HandsOffWhileAnotherSearches(TaskDispatcher& dispatcher) : Task(1), m_dispatcher(dispatcher) {}
    void run(TaskRange range) override
    {
        g_wokenTrap.arm();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        nudgeUntil(
            m_dispatcher, [&] { return std::chrono::steady_clock::now() < deadline; },
            [] { return g_wokenTrap.trapped.load(); });
        if (range.workerIndex == 0 || !g_wokenTrap.trapped.load() || m_dispatcher.searchingWorkers() != 1) {
            std::fprintf(stderr, "the shape did not form\n");
            std::_Exit(2);
        }
        m_dispatcher.handOff(first);
        m_dispatcher.handOff(second);
        g_wokenTrap.letGo.store(true);
    }
    HeldTask first{ true };
    HeldTask second{ true };

private:
    TaskDispatcher& m_dispatcher;
};

TEST(TaskDispatcherDeathTest, AHandOffFromAWorkerThreadWhileAnotherSearchesIsFatal)
{
    EXPECT_DEATH(
        {
            TaskDispatcher dispatcher;
            dispatcher.setHooks(trappingHooks());
            dispatcher.start(4);
            if (!allWorkerThreadsAsleep(dispatcher))
                std::_Exit(2);
            HandsOffWhileAnotherSearches task(dispatcher);
            dispatcher.handOff(task);
            dispatcher.wait(task);
            task.first.released.store(true);
            task.second.released.store(true);
            dispatcher.wait(task.first);
            dispatcher.wait(task.second);
            dispatcher.stop();
        },
        "Task handed off from a thread other than the one that started the task dispatcher");
}

} // namespace
} // namespace quern::threads
