#pragma once
// Work-stealing scheduler. The thread that starts it is worker 0; workers 1 to N-1
// are threads named "TaskDispatcher". A submitted task is cut into chunks pushed
// on the submitting worker's queue; each worker runs its own chunks newest first
// and steals from the others oldest first. Idle workers sleep on one semaphore.
// Only the dispatcher's own workers may submit: the queues are single-owner.

#include "quern/Types.h"
#include "quern/debug/MutexImpl.h"
#include "quern/memory/Allocator.h"
#include "quern/platform/Semaphore.h"
#include "quern/threads/Task.h"
#include "quern/threads/Thread.h"

#include <atomic>

namespace quern::threads {

// Optional hooks, each called with the worker index on that worker's thread.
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
    // A thread waiting for a task with nothing to run naps after the same
    // spin, from the first nap doubling up to the longest.
    static constexpr u32 kFirstWaitNapMicroseconds = 10;
    static constexpr u32 kLongestWaitNapMicroseconds = 160;
    // What the wake-up rules count a wake-up as costing, about what one
    // costs on a busy machine: posted chunks wait this long before their
    // poster calls a sleeper in, and work is worth a sleeper's help only when
    // it outlasts this.
    static constexpr u32 kRecruitAfterMicroseconds = 50;
    static constexpr u32 kNotAWorker = 0xFFFFFFFF;
    // Chunks handed off (handOff) and not yet taken, at most.
    static constexpr u32 kHandOffSlots = 64;
    static constexpr const char* kThreadName = "TaskDispatcher";

    TaskDispatcher();
    ~TaskDispatcher();
    TaskDispatcher(const TaskDispatcher&) = delete;
    TaskDispatcher& operator=(const TaskDispatcher&) = delete;

    // Set before start; null means the default allocator.
    void setAllocator(memory::Allocator* allocator) { m_allocator = allocator; }
    void setHooks(const TaskDispatcherHooks& hooks) { m_hooks = hooks; }
    // The clock (nanoseconds, monotonic) by which the dispatcher tells how
    // long work has waited or run before it calls a sleeper in. Set before
    // start; null means the steady clock. Tests drive their own to see the
    // wake-up rules without depending on how fast the machine is.
    using Clock = i64 (*)();
    void setClock(Clock clock);

    // Starts N workers (the calling thread is worker 0); a running dispatcher is
    // stopped first. N = 0 leaves it stopped.
    void start(u32 workerCount);
    // Queues the task's chunks; never blocks. On a stopped dispatcher the task
    // runs at once on the calling thread. Fatal when called from a thread that
    // is not one of the dispatcher's workers.
    void submit(Task& task);
    // Queues the task's chunks like submit and wakes as many sleepers as it
    // queued chunks, all at once: for a task whose every chunk is long work
    // (a level's resource loads). Recruited one by one, each thief calling
    // the next in only after its first chunk, the last worker joined such a
    // task a third of the way through it.
    void submitWide(Task& task);
    // Queues the task's chunks like submit, but a sleeper is woken only if
    // they are still queued kRecruitAfterMicroseconds later, when the caller
    // next comes to the dispatcher (submits, waits, runs a chunk): for a task
    // the caller waits for before long, with the frame's small tasks mostly
    // done before a woken worker could even be scheduled. A caller that has
    // long work of its own to do meanwhile submits instead.
    void post(Task& task);
    // Queues the task's chunks for the worker threads other than the caller
    // and wakes a sleeper for them: the caller never runs them, not even
    // while it waits. For a long task that waits for something only the
    // caller does (a level load waiting for the main thread's pump). Fatal
    // when the dispatcher has no other worker, or more than kHandOffSlots
    // chunks wait; on a stopped dispatcher the task runs at once.
    void handOff(Task& task);
    // Returns when the task is complete. A worker runs chunks (of any task)
    // meanwhile; any other thread only waits.
    void wait(Task& task);
    // submit then wait, for a caller that runs the task's chunks itself: no
    // sleeper is woken unless the chunks left after the caller's first one,
    // each as long as that one, outlast a wake-up; then as many are woken at
    // once as find a wake-up's worth of work each, and otherwise the caller
    // runs the whole task.
    void submitAndWait(Task& task);
    // Runs chunks until every queue is empty and no other worker is awake.
    void runUntilIdle();
    // Ends and joins the worker threads and frees the queues.
    void stop();

    u32 workerCount() const { return m_workerCount; }
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    // Snapshots for diagnostics and tests. Worker threads looking for work
    // (between their first empty pass and a chunk or a sleep).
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
    // Splits the task into chunks on the worker's queue; the chunks queued.
    i32 queueChunks(Task& task, u32 worker);
    // The start of submit and submitWide: the task run at once when the
    // dispatcher is stopped (0 chunks queued), otherwise its chunks queued on
    // the calling worker's queue.
    i32 queueSubmitted(Task& task);
    void waitFor(Task& task, u32 worker);
    // Queues the chunks as posted: help is called for once they outlast a wake-up.
    void queuePosted(Task& task, u32 worker);
    // Wakes a sleeper for the worker's posted chunks once they have waited
    // kRecruitAfterMicroseconds and are still queued.
    void recruitForPosted(u32 worker);
    // Wakes sleepers for the caller's own queued chunks, each as long as the
    // one it just ran, when they outlast a wake-up: as many as each find a
    // wake-up's worth of them. False when they do not outlast one.
    bool callInHelpers(i64 chunkNanoseconds, u32 worker);
    // Whether the chunks left in a queue, each as long as one just run, keep
    // more workers than are awake busy longer than a wake-up takes.
    static bool outlastsAWakeUp(i64 chunkNanoseconds, u32 chunksLeft, i32 awake);
    // Runs one chunk: the worker's own newest, a handed-off one, or one stolen.
    // A searching worker passes its searching flag: it leaves the search as
    // soon as it claims a chunk, before the chunk runs, and the flag is cleared.
    bool runNextChunk(u32 worker, u32& cursor, bool* searching = nullptr);
    // A searcher stops counting itself, having claimed a chunk or on its way
    // to sleep. A claim makes good one wake-up that a submitter skipped for
    // it; the last searcher to leave wakes a sleeper for each skipped wake-up
    // left while work is queued.
    void leaveSearch(bool claimed);
    // What a submitter that wants wakeUps workers looking calls: the number
    // of searchers, with the wake-ups it skips because of them counted as
    // owed (a read-modify-write on their word, so it also publishes the
    // chunks queued before it).
    i32 searchersLooking(i32 wakeUps);
    bool takeHandedOff(u32 worker, Chunk& chunk);
    bool takeOwnChunk(u32 worker, Chunk& chunk);
    bool stealChunk(WorkerQueue& victim, Chunk& chunk);
    bool anyQueueHasWork() const;
    // Chunks in the queue not yet claimed (a snapshot; may count one being taken).
    static u32 queuedChunks(const WorkerQueue& queue);
    void sleepWhenIdle(u32 worker);
    // Wakes as many sleeping workers as there are new chunks, at most.
    void wakeSleepers(i32 chunks);
    u32 requireWorker(const char* what) const;

    memory::Allocator* m_allocator = nullptr;
    WorkerQueue* m_queues = nullptr;
    Worker* m_workers = nullptr;
    Thread* m_threads = nullptr;
    TaskDispatcherHooks m_hooks;
    platform::Semaphore m_semaphore;
    std::atomic<i32> m_sleeping{0};
    // Worker threads between their first empty pass and a chunk or a sleep.
    // Low 16 bits: their count; the rest: the wake-ups submitters skipped
    // because of them and no claim has made good yet (searchersLooking).
    std::atomic<u32> m_searching{0};
    // Wake-ups released and not yet taken by a sleeper: a sleeper counted in
    // m_sleeping that has one coming needs no second.
    std::atomic<i32> m_wakeUps{0};
    i32 m_chunkDivisor = 1;
    u32 m_workerCount = 0;
    u32 m_generation = 0;
    Clock m_clock = nullptr;
    std::atomic<u64> m_wakeUpsReleased{0};
    // Chunks handed off, oldest first, under the lock; the count is read
    // without it by workers looking for work.
    debug::MutexImpl m_handOffLock;
    Chunk m_handedOff[kHandOffSlots];
    std::atomic<u32> m_handedOffCount{0};
    std::atomic<i32> m_alive{0};
    std::atomic<i32> m_awake{0};
    std::atomic<bool> m_running{false};
};

} // namespace quern::threads
