#pragma once
// Work-stealing scheduler. The thread that starts it is worker 0; workers 1 to N-1
// are threads named "TaskDispatcher". A submitted task is cut into chunks pushed
// on the submitting worker's queue; each worker runs its own chunks newest first
// and steals from the others oldest first. Idle workers sleep on one semaphore;
// who wakes them, and when, is one rule (TaskDispatcher.cpp, at its top).
// Only the dispatcher's own workers may submit: the queues are single-owner.
//
// What goes to the workers is decided here, not by the callers: work that
// costs less than waking a worker stays with the thread that asked for it,
// and work that pays is handed out. A task's cost is what its chunks took,
// added up, the last time it ran here (the clock below). Published again
// (submit, submitWide), it calls one sleeper for each wake-up's worth of that
// cost (kRecruitAfterMicroseconds), up to what was asked for. A task cheaper
// than one wake-up calls nobody and is not queued: its publisher runs it
// there and then, whichever way in (submit, submitWide, post,
// submitAndWait), in ranges of one chunk first, then each twice the last,
// reading the clock between them. The last run is only a guess: once a
// wake-up's worth has gone with ranges left, the rest is queued and
// searchers are called for it, so a wrong guess costs the publisher one
// wake-up's time (and the range under way, no longer than the ranges
// before it and one chunk: a task of one item runs whole). A task not run here before calls all it asks
// for, and so does one told to be weighed as new (Task::weighAsNew). A task run and
// waited for at once (submitAndWait) calls helpers by the same weight;
// never run here before, it is weighed by its first chunk, which the caller
// runs before it calls anyone. A fan-out that runs every frame is best one
// task kept from frame to frame: its items' costs are seldom even, and one
// chunk is a poor sample of the rest.
// So any publish may run the task, or some of it, on the calling thread
// before it returns: a publisher must not hold a lock that its task takes.
// A task is pending from its publish until its last range has run, also
// while its publisher runs it; published again while pending is fatal.

#include "quern/Types.h"
#include "quern/debug/MutexImpl.h"
#include "quern/memory/Allocator.h"
#include "quern/platform/Semaphore.h"
#include "quern/threads/Task.h"
#include "quern/threads/Thread.h"

#include <atomic>

namespace quern::threads {

// Optional hooks, each called with the worker index on that worker's thread.
// goingToSleep: a worker thread has left its search for work, found every
// queue empty, and not yet counted itself asleep; once counted, it looks at
// every queue once more before it waits.
// woken: it searches again, a wake-up having woken it or its last look
// having found work; it has not claimed a chunk yet.
struct TaskDispatcherHooks {
    void (*threadStarted)(u32 workerIndex) = nullptr;
    void (*threadExiting)(u32 workerIndex) = nullptr;
    void (*goingToSleep)(u32 workerIndex) = nullptr;
    void (*woken)(u32 workerIndex) = nullptr;
};

class TaskDispatcher {
public:
    static constexpr u32 kQueueSize = 256;
    // Empty passes (own queue and every other queue looked at) before an idle
    // worker sleeps: a few microseconds, so that work submitted right behind
    // a finished chunk is taken without a wake-up, and no longer.
    static constexpr u32 kIdlePassesBeforeSleep = 32;
    // A thread waiting for a task with nothing to run spins for a wake-up's
    // time (kRecruitAfterMicroseconds), then naps, from the first nap
    // doubling up to the longest.
    static constexpr u32 kFirstWaitNapMicroseconds = 10;
    static constexpr u32 kLongestWaitNapMicroseconds = 160;
    // What a wake-up is counted as costing, about what one costs on a busy
    // machine: the grain of the rule at the top.
    static constexpr u32 kRecruitAfterMicroseconds = 50;
    static constexpr u32 kNotAWorker = 0xFFFFFFFF;
    static constexpr const char* kThreadName = "TaskDispatcher";

    TaskDispatcher();
    ~TaskDispatcher();
    TaskDispatcher(const TaskDispatcher&) = delete;
    TaskDispatcher& operator=(const TaskDispatcher&) = delete;

    // Set before start; null means the default allocator.
    void setAllocator(memory::Allocator* allocator) { m_allocator = allocator; }
    void setHooks(const TaskDispatcherHooks& hooks) { m_hooks = hooks; }
    // The clock (nanoseconds, monotonic) by which chunks are timed for the
    // rule at the top. Set before start; null means the steady clock. Tests
    // drive their own to see what is woken without depending on how fast
    // the machine is.
    using Clock = i64 (*)();
    void setClock(Clock clock);

    // Starts N workers (the calling thread is worker 0); a running dispatcher is
    // stopped first. N = 0 leaves it stopped.
    void start(u32 workerCount);
    // Queues the task's chunks and, for a task that pays for a wake-up (see
    // the top), wakes a sleeper unless a worker is searching for work
    // already. A task cheaper than a wake-up by its last run is run by the
    // caller before submit returns, all of it or, once it outlasts a
    // wake-up, up to there, with the rest queued and a searcher called: so
    // the caller must not hold a lock the task takes. Never waits for
    // another thread. On a stopped dispatcher the task runs at once on the
    // calling thread. Fatal when called from a thread that is not one of
    // the dispatcher's workers.
    void submit(Task& task);
    // Like submit, but wakes up to as many sleepers as it queued chunks (as
    // many as the task pays for), all at once, less the workers searching:
    // for a task whose every chunk is worth a worker from the start (a
    // level's resource loads, the frame's cull), which a chain of sleepers
    // each woken by the last would join late.
    void submitWide(Task& task);
    // Queues the task's chunks and wakes nobody: for a caller that waits for
    // the task next, with nothing of its own to do before, and so takes the
    // chunks back itself (a worker already searching may take them first).
    // A caller with work of its own before the wait submits instead: posted,
    // the chunks wait behind that work, for the caller's next wait of any
    // task, unless a worker happens to be searching. Like submit, it runs a
    // task cheaper than a wake-up before it returns (the caller holds no
    // lock the task takes), and calls searchers for what is left of one
    // that outlasts a wake-up there.
    void post(Task& task);
    // Queues the task's chunks for the worker threads and wakes a sleeper
    // for them unless a worker is searching: the caller never runs them, not
    // even while it waits. For a long task that waits for something only the
    // caller does (a level load waiting for the main thread's pump). Only
    // worker 0, the thread that started the dispatcher, hands off: every
    // worker that searches can then take every chunk handed off. Takes any
    // number of tasks of any size. Fatal from any other thread, and when the
    // dispatcher has no worker thread; on a stopped dispatcher the task runs
    // at once.
    void handOff(Task& task);
    // Returns when the task is complete. A worker runs chunks (of any task)
    // meanwhile; any other thread calls a searcher in and only waits.
    void wait(Task& task);
    // post then wait, for a caller that runs the task's chunks itself: as
    // many sleepers are woken, all at once, as find a wake-up's worth of
    // work each, less the workers awake, by the task's last run, called
    // before the caller starts; a task never run here is weighed by the
    // caller's first chunk instead, the chunks left each taken as long.
    void submitAndWait(Task& task);
    // Runs chunks until every queue is empty and no other worker is awake.
    void runUntilIdle();
    // Ends and joins the worker threads and frees the queues.
    void stop();

    u32 workerCount() const { return m_workerCount; }
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    // Snapshots for diagnostics and tests. Worker threads looking for work
    // (between their first empty pass and a chunk or a sleep), with the
    // sleepers that a wake-up released is on its way to.
    i32 searchingWorkers() const;
    // Workers asleep with no wake-up on its way to them.
    i32 sleepersNotWoken() const;
    // Wake-ups released to sleepers since start (stop's not counted).
    u64 wakeUpsReleased() const { return m_wakeUpsReleased.load(std::memory_order_acquire); }

    // The calling thread's worker index in whichever dispatcher it works for,
    // or kNotAWorker.
    static u32 currentWorkerIndex();
    // The calling thread's worker index in this dispatcher, or kNotAWorker.
    u32 workerIndexOfCaller() const;

private:
    struct Chunk {
        Task* task;
        TaskRange range;
    };
    struct WorkerQueue;
    class Worker;

    u32 runWorker(u32 index);
    void runStopped(Task& task);
    // Fatal for a task whose chunks are still out: published again, its
    // pending count, and its link when handed off, would restart under them.
    static void requireComplete(const Task& task);
    // A task about to be queued: complete, and its last run's cost kept.
    static void beginRun(Task& task);
    // Its last run took less than one wake-up: not worth queuing, nor
    // calling anyone for.
    static bool costsLessThanAWakeUp(const Task& task);
    // Of the searchers asked for, those the task's last run pays for: one
    // for each wake-up's worth of it, all of them before its first run.
    static i32 searchersWorthCalling(const Task& task, i32 asked);
    // Runs a chunk, adding its time to the task's run.
    void runTimed(Task& task, TaskRange range);
    // Items in each of the task's chunks (the last may have fewer).
    u32 chunkItems(u32 itemCount) const;
    // Splits the task's items from firstItem on into chunks on the worker's
    // queue; the chunks queued.
    i32 queueChunks(Task& task, u32 worker, u32 firstItem);
    // The start of submit, submitWide, post and submitAndWait: the task run
    // here when the dispatcher is stopped or the task costs less than a
    // wake-up (0 chunks left for the caller's own rule), otherwise its
    // chunks queued on the calling worker's queue.
    i32 queueSubmitted(Task& task);
    // Runs the task on the calling worker, in ranges of one chunk, then each
    // twice the last, pending until done; once a wake-up's worth of time has
    // gone with items left, queues them and calls searchers for them instead.
    void runHere(Task& task, u32 worker);
    void waitFor(Task& task, u32 worker);
    // Sleepers worth waking for the chunks a caller left in its queue, each
    // as long as the one it just ran: as many as find a wake-up's worth of
    // them each, less the workers awake.
    i32 helpersWorthWaking(i64 chunkNanoseconds, u32 chunksLeft) const;
    // Runs one chunk: the worker's own newest, the oldest handed off, or one stolen.
    // A searching worker passes its searching flag: it leaves the search as
    // soon as it claims a chunk, before the chunk runs, and the flag is cleared.
    bool runNextChunk(u32 worker, u32& cursor, bool* searching = nullptr);
    // The publisher's step: wakes sleepers until `wanted` workers search.
    void callSearchers(i32 wanted);
    // A searcher stops counting itself, having claimed a chunk or on its way
    // to sleep; the last to stop with a chunk calls the next while work is left.
    void leaveSearch(bool claimed);
    bool takeHandedOff(u32 worker, Chunk& chunk);
    bool takeOwnChunk(u32 worker, Chunk& chunk);
    bool stealChunk(WorkerQueue& victim, Chunk& chunk);
    bool anyQueueHasWork() const;
    // Chunks in the queue not yet claimed (a snapshot; may count one being taken).
    static u32 queuedChunks(const WorkerQueue& queue);
    // Looks, counts itself asleep, looks once more, and sleeps unless work
    // is queued; back, it counts as searching either way.
    void sleepWhenIdle(u32 worker);
    // Wakes up to that many sleepers with no wake-up coming, counting each
    // as searching.
    void wakeSleepers(i32 searchers);
    u32 requireWorker(const char* what) const;

    memory::Allocator* m_allocator = nullptr;
    WorkerQueue* m_queues = nullptr;
    Worker* m_workers = nullptr;
    Thread* m_threads = nullptr;
    TaskDispatcherHooks m_hooks;
    platform::Semaphore m_semaphore;
    std::atomic<i32> m_sleeping{0};
    // Worker threads between their first empty pass and a chunk or a sleep,
    // and sleepers woken to search, from the moment their wake-up is released.
    std::atomic<i32> m_searching{0};
    // Wake-ups released and not yet taken by a sleeper: a sleeper counted in
    // m_sleeping that has one coming needs no second.
    std::atomic<i32> m_wakeUps{0};
    i32 m_chunkDivisor = 1;
    u32 m_workerCount = 0;
    u32 m_generation = 0;
    Clock m_clock = nullptr;
    std::atomic<u64> m_wakeUpsReleased{0};
    // Tasks handed off with chunks not yet taken, oldest first, linked
    // through the tasks themselves, under the lock; the count of chunks not
    // taken is read without it by workers looking for work.
    debug::MutexImpl m_handOffLock;
    Task* m_firstHandedOff = nullptr;
    Task* m_lastHandedOff = nullptr;
    std::atomic<u32> m_handedOffCount{0};
    std::atomic<i32> m_alive{0};
    std::atomic<i32> m_awake{0};
    std::atomic<bool> m_running{false};
};

} // namespace quern::threads
