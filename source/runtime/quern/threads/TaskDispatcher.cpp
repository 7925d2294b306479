#include "quern/threads/TaskDispatcher.h"

// Who wakes whom. One invariant, which every way in keeps:
//
//   While a queue holds a chunk and a worker sleeps, someone is on the way
//   to that chunk: a worker searching for work, or the caller that queued
//   it and takes it back itself when it waits (post, submitAndWait). A task
//   too cheap to pay for a wake-up is run by its publisher (the rule in the
//   header); what is left of it once it outlasts a wake-up is queued with a
//   searcher called for it, whichever way it came in (runHere).
//
// Every searcher can take every chunk: a searcher is a worker thread, and
// the only chunks some worker may not take are those handed off, which
// only worker 0 hands off and which only worker 0 may not take. Worker 0
// never counts as searching.
//
// A worker searches from its first empty pass until it claims a chunk or
// goes to sleep; a sleeper counts as searching from the moment a wake-up is
// released to it, so a wake-up on its way covers whatever comes after it.
// Three steps keep the invariant, and nothing else wakes a sleeper:
//  1. A publisher, once its chunks are queued, wakes a sleeper when no worker
//     is searching (callSearchers), for a task that pays for one. A caller
//     that takes its chunks back itself wakes nobody: submitAndWait calls
//     sleepers only for a task that its last run, or else its first chunk,
//     shows to outlast a wake-up.
//  2. A searcher that claims a chunk stops searching before it runs it; the
//     last one to stop wakes one sleeper whenever any queue still holds
//     work, and that sleeper searches in its place. The chain ends at a
//     search that finds nothing.
//  3. A searcher that finds nothing stops searching, counts itself asleep,
//     then looks at every queue once more before it waits; work found then
//     makes it search again. A publisher that came before it was counted
//     asleep may have seen it neither searching nor asleep, and woken nobody.
//     (It also looks before it counts itself asleep, only to spare a
//     wake-up it would not take.)
// A publisher reads the searchers' count, and a searcher leaves it, by
// read-modify-writes of the one word, so one of the two comes second and
// sees the other: the publisher sees no searcher and wakes one, or the
// leaving searcher sees the publisher's chunks. What a chunk carried (which
// way in, how many wake-ups it skipped) never matters.

#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace quern::threads {
namespace {

// Occupancy words of the queue slots.
constexpr u32 kSlotEmpty = 0;
constexpr u32 kSlotFull = 0x11111111;
constexpr u32 kSlotTaking = 0xFFFFFFFF;
constexpr u32 kSlotMask = TaskDispatcher::kQueueSize - 1;
constexpr u32 kMaxWorkers = 1024;

// Which dispatcher the calling thread works for. The generation tells a worker of
// an earlier start (or of a destroyed dispatcher at the same address) apart.
struct WorkerIdentity {
    const TaskDispatcher* owner;
    u32 generation;
    u32 index;
};
thread_local WorkerIdentity t_identity{nullptr, 0, TaskDispatcher::kNotAWorker};
std::atomic<u32> g_nextGeneration{1};

// Queue positions are free-running u32 counters: "at or past" survives wrap-around.
bool atOrPast(u32 position, u32 mark) { return static_cast<i32>(position - mark) >= 0; }

i64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr i64 kWakeUpNanoseconds = i64 { TaskDispatcher::kRecruitAfterMicroseconds } * 1000;

template <class T> T* allocateArray(memory::Allocator& allocator, u32 count)
{
    void* block = allocator.allocate(sizeof(T) * count, alignof(T));
    if (!block)
        QUERN_OUT_OF_MEMORY();
    return static_cast<T*>(block);
}

} // namespace

struct TaskDispatcher::WorkerQueue {
    Chunk slots[kQueueSize];
    // Only the owner moves the write index; thieves read it.
    alignas(64) std::atomic<u32> writeIndex{0};
    std::atomic<u32> stealLimit{0};
    alignas(64) std::atomic<u32> readIndex{0};
    alignas(64) std::atomic<u32> occupancy[kQueueSize];

    WorkerQueue()
    {
        for (std::atomic<u32>& word : occupancy)
            word.store(kSlotEmpty, std::memory_order_relaxed);
    }
    bool hasWork() const
    {
        return writeIndex.load(std::memory_order_acquire) != readIndex.load(std::memory_order_acquire);
    }
};

class TaskDispatcher::Worker final : public Runnable {
public:
    Worker(u32 index, TaskDispatcher& owner) : m_index(index), m_owner(owner) {}
    u32 run() override { return m_owner.runWorker(m_index); }

private:
    u32 m_index;
    TaskDispatcher& m_owner;
};

TaskDispatcher::TaskDispatcher() : m_semaphore(0, platform::Semaphore::kLargestMaximum), m_clock(steadyNanoseconds) {}

void TaskDispatcher::setClock(Clock clock) { m_clock = clock ? clock : steadyNanoseconds; }

i32 TaskDispatcher::searchingWorkers() const { return m_searching.load(std::memory_order_acquire); }

i32 TaskDispatcher::sleepersNotWoken() const
{
    return m_sleeping.load(std::memory_order_acquire) - m_wakeUps.load(std::memory_order_acquire);
}

TaskDispatcher::~TaskDispatcher() { stop(); }

u32 TaskDispatcher::currentWorkerIndex() { return t_identity.index; }

u32 TaskDispatcher::workerIndexOfCaller() const
{
    const WorkerIdentity& identity = t_identity;
    if (identity.owner != this || identity.generation != m_generation)
        return kNotAWorker;
    return identity.index;
}

u32 TaskDispatcher::requireWorker(const char* message) const
{
    const u32 worker = workerIndexOfCaller();
    if (worker == kNotAWorker)
        QUERN_FATAL(message);
    return worker;
}

void TaskDispatcher::start(u32 workerCount)
{
    if (!m_allocator)
        m_allocator = memory::getDefaultAllocator();
    stop();
    if (workerCount == 0)
        return;
    if (workerCount > kMaxWorkers)
        QUERN_FATAL("Too many task dispatcher workers");

    m_generation = g_nextGeneration.fetch_add(1, std::memory_order_relaxed);
    t_identity = WorkerIdentity{this, m_generation, 0};
    m_workerCount = workerCount;
    m_running.store(true, std::memory_order_release);
    while (m_semaphore.tryWait()) {
        // Wake-ups left over from the previous stop.
    }
    m_sleeping.store(0, std::memory_order_relaxed);
    m_searching.store(0, std::memory_order_relaxed);
    m_wakeUps.store(0, std::memory_order_relaxed);
    m_wakeUpsReleased.store(0, std::memory_order_relaxed);
    m_handedOffCount.store(0, std::memory_order_relaxed);
    m_firstHandedOff = nullptr;
    m_lastHandedOff = nullptr;

    m_queues = allocateArray<WorkerQueue>(*m_allocator, workerCount);
    m_threads = allocateArray<Thread>(*m_allocator, workerCount);
    m_workers = allocateArray<Worker>(*m_allocator, workerCount);
    for (u32 i = 0; i < workerCount; ++i) {
        new (&m_queues[i]) WorkerQueue();
        new (&m_threads[i]) Thread();
        new (&m_workers[i]) Worker(i, *this);
    }

    m_alive.store(1, std::memory_order_relaxed);
    m_awake.store(1, std::memory_order_relaxed);
    const i32 divisor = static_cast<i32>(workerCount * (workerCount - 1));
    m_chunkDivisor = divisor == 0 ? 1 : divisor;

    for (u32 i = 1; i < workerCount; ++i) {
        m_threads[i].create(kThreadName);
        m_alive.fetch_add(1, std::memory_order_acq_rel);
        if (!m_threads[i].start(&m_workers[i]))
            QUERN_FATAL("Thread start failed");
    }
}

void TaskDispatcher::stop()
{
    if (m_workerCount == 0)
        return;
    m_running.store(false, std::memory_order_seq_cst);
    while (m_alive.load(std::memory_order_acquire) > 1) {
        const i32 sleeping = m_sleeping.load(std::memory_order_acquire);
        if (sleeping > 0) {
            m_wakeUps.fetch_add(sleeping, std::memory_order_acq_rel);
            m_semaphore.release(sleeping);
        }
        platform::yieldThread();
    }
    for (u32 i = 1; i < m_workerCount; ++i)
        m_threads[i].join();

    for (u32 i = 0; i < m_workerCount; ++i) {
        m_workers[i].~Worker();
        m_threads[i].clear();
        m_threads[i].~Thread();
        m_queues[i].~WorkerQueue();
    }
    m_allocator->free(m_workers);
    m_allocator->free(m_threads);
    m_allocator->free(m_queues);
    m_workers = nullptr;
    m_threads = nullptr;
    m_queues = nullptr;

    m_workerCount = 0;
    // The wake-ups that let the workers out carried no searcher.
    m_searching.store(0, std::memory_order_relaxed);
    m_awake.store(0, std::memory_order_relaxed);
    m_alive.store(0, std::memory_order_relaxed);
}

void TaskDispatcher::requireComplete(const Task& task)
{
    // Its chunks still out, the task's count and (handed off) its link are
    // in use: restarting them would lose chunks that are still counted.
    if (task.pending() != 0)
        QUERN_FATAL("Task published again while still pending");
}

void TaskDispatcher::beginRun(Task& task)
{
    requireComplete(task);
    const i64 ran = task.m_runNanoseconds.exchange(0, std::memory_order_relaxed);
    task.m_lastCostNanoseconds = task.m_publishedBefore ? ran : -1;
    task.m_publishedBefore = true;
}

i32 TaskDispatcher::searchersWorthCalling(const Task& task, i32 asked)
{
    const i64 cost = task.m_lastCostNanoseconds;
    if (cost < 0)
        return asked;
    return static_cast<i32>(std::min<i64>(asked, cost / kWakeUpNanoseconds));
}

i32 TaskDispatcher::queueSubmitted(Task& task)
{
    if (m_workerCount == 0) {
        requireComplete(task);
        runStopped(task);
        return 0;
    }
    const u32 worker = requireWorker("Task submitted from a thread that is not a task dispatcher worker");
    beginRun(task);
    if (costsLessThanAWakeUp(task)) {
        // Nobody would be called for it, and its caller would take it back
        // at its wait: it runs here and now, as an unthreaded call runs it,
        // rather than waiting in a queue while the caller's data goes cold.
        runHere(task, worker);
        return 0;
    }
    return queueChunks(task, worker, 0);
}

u32 TaskDispatcher::chunkItems(u32 itemCount) const
{
    const u32 size = itemCount / static_cast<u32>(m_chunkDivisor);
    return std::clamp<u32>(size, 1, Task::kMaxRangeItems);
}

void TaskDispatcher::runHere(Task& task, u32 worker)
{
    // Pending while it runs, as it would be queued: published again from
    // inside its own run it is refused, and nobody sees it complete early.
    task.m_pending.store(1, std::memory_order_release);
    const u32 itemCount = task.itemCount();
    const u32 chunk = chunkItems(itemCount);
    // The first range is one chunk, so that a task grown since its last run
    // is found out within a chunk's time; each range after a look at the
    // clock that found time left is twice the last, up to the largest a
    // range carries. A range is then at most one chunk more than all the
    // ranges before it, and the clock is read a handful of times, not once
    // a chunk (a chunk is a few items for a small task on many workers: a
    // thousand-item task would make a call and a clock read for every few
    // items, every frame).
    u32 size = chunk;
    const i64 started = m_clock();
    i64 now = started;
    u32 first = 0;
    while (first < itemCount) {
        const u32 count = std::min(itemCount - first, size);
        task.run(TaskRange{first, static_cast<u16>(count), static_cast<u16>(worker)});
        first += count;
        now = m_clock();
        if (first < itemCount && now - started >= kWakeUpNanoseconds) {
            // Its last run was a wrong guess: a wake-up's worth has gone
            // and work is left. The rest goes to the queue, in the chunks
            // it would have had, and is worth at least one searcher,
            // more when what ran so far, taken chunk by chunk, says it
            // pays for them.
            task.m_runNanoseconds.fetch_add(now - started, std::memory_order_relaxed);
            const i32 queued = queueChunks(task, worker, first);
            if (queued > 0) {
                const i64 chunkNanoseconds = (now - started) * static_cast<i64>(chunk) / static_cast<i64>(first);
                callSearchers(std::max(1, helpersWorthWaking(chunkNanoseconds, static_cast<u32>(queued))));
            }
            return;
        }
        size = std::min<u32>(size * 2, Task::kMaxRangeItems);
    }
    task.m_runNanoseconds.fetch_add(now - started, std::memory_order_relaxed);
    task.m_pending.store(0, std::memory_order_release);
}

void TaskDispatcher::submit(Task& task)
{
    if (queueSubmitted(task) > 0)
        callSearchers(searchersWorthCalling(task, 1));
}

void TaskDispatcher::submitWide(Task& task)
{
    const i32 queued = queueSubmitted(task);
    if (queued > 0)
        callSearchers(searchersWorthCalling(task, queued));
}

void TaskDispatcher::post(Task& task)
{
    // Nobody is called: the caller takes the chunks back when it waits,
    // and a worker already searching may take them first.
    queueSubmitted(task);
}

void TaskDispatcher::callSearchers(i32 wanted)
{
    // A read-modify-write even though it changes nothing: it comes before
    // or after a searcher's leaving, never beside it (see the top).
    const i32 searching = m_searching.fetch_add(0, std::memory_order_seq_cst);
    if (wanted > searching)
        wakeSleepers(wanted - searching);
}

void TaskDispatcher::leaveSearch(bool claimed)
{
    const i32 searchers = m_searching.fetch_sub(1, std::memory_order_seq_cst);
    // A searcher that found nothing looks again before it sleeps (sleepWhenIdle).
    if (claimed && searchers == 1 && anyQueueHasWork())
        callSearchers(1);
}

void TaskDispatcher::handOff(Task& task)
{
    if (m_workerCount == 0) {
        requireComplete(task);
        runStopped(task);
        return;
    }
    // Worker 0 never searches and never takes a handed-off chunk: from any
    // other worker, the caller would count as a searcher for chunks it may
    // not take, and nobody would be woken for them (see the top).
    if (workerIndexOfCaller() != 0)
        QUERN_FATAL("Task handed off from a thread other than the one that started the task dispatcher");
    if (m_workerCount < 2)
        QUERN_FATAL("A task handed off needs a task dispatcher worker besides its caller");
    beginRun(task);
    const u32 itemCount = task.itemCount();
    const u32 chunks = (itemCount + Task::kMaxRangeItems - 1) / Task::kMaxRangeItems;
    task.m_pending.store(static_cast<i32>(chunks), std::memory_order_release);
    if (chunks == 0)
        return;
    {
        debug::MutexLock lock(m_handOffLock);
        task.m_nextHandedOff = nullptr;
        task.m_firstItemNotTaken = 0;
        if (m_lastHandedOff)
            m_lastHandedOff->m_nextHandedOff = &task;
        else
            m_firstHandedOff = &task;
        m_lastHandedOff = &task;
        m_handedOffCount.store(m_handedOffCount.load(std::memory_order_relaxed) + chunks, std::memory_order_release);
    }
    callSearchers(1);
}

bool TaskDispatcher::takeHandedOff(u32 worker, Chunk& chunk)
{
    // Never back to worker 0, the only one that hands off.
    if (worker == 0 || m_handedOffCount.load(std::memory_order_acquire) == 0)
        return false;
    debug::MutexLock lock(m_handOffLock);
    Task* task = m_firstHandedOff;
    if (!task)
        return false;
    const u32 first = task->m_firstItemNotTaken;
    const u32 size = std::min(task->itemCount() - first, Task::kMaxRangeItems);
    chunk = Chunk{task, TaskRange{first, static_cast<u16>(size), 0}};
    task->m_firstItemNotTaken = first + size;
    if (task->m_firstItemNotTaken == task->itemCount()) {
        // Its last chunk taken: the task is not touched here again.
        m_firstHandedOff = task->m_nextHandedOff;
        if (!m_firstHandedOff)
            m_lastHandedOff = nullptr;
    }
    m_handedOffCount.store(m_handedOffCount.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    return true;
}

bool TaskDispatcher::costsLessThanAWakeUp(const Task& task)
{
    return task.m_lastCostNanoseconds >= 0 && task.m_lastCostNanoseconds < kWakeUpNanoseconds;
}

void TaskDispatcher::submitAndWait(Task& task)
{
    const i32 queued = queueSubmitted(task);
    if (queued > 0 && task.m_lastCostNanoseconds >= 0) {
        // Weighed by its last run: helpers worth it are called at once.
        callSearchers(helpersWorthWaking(task.m_lastCostNanoseconds / queued, static_cast<u32>(queued)));
    } else if (queued > 0) {
        // Never run here: the caller runs a chunk of its own first. Most
        // tasks of a frame are done before a sleeper could even be
        // scheduled, and a sleeper called in later would find the last
        // chunks gone, or take one and keep the caller waiting for it. That
        // chunk says how long the rest will take; sleepers are called, all
        // at once, only for a rest that outlasts a wake-up.
        const u32 worker = workerIndexOfCaller();
        u32 cursor = worker + 1;
        const i64 started = m_clock();
        if (runNextChunk(worker, cursor))
            callSearchers(helpersWorthWaking(m_clock() - started, queuedChunks(m_queues[worker])));
    }
    wait(task);
}

i32 TaskDispatcher::helpersWorthWaking(i64 chunkNanoseconds, u32 chunksLeft) const
{
    // Each helper must find a wake-up's worth of work; the workers already
    // awake (the caller among them) count as helpers.
    const i32 awake = m_awake.load(std::memory_order_relaxed);
    if (chunksLeft <= static_cast<u32>(awake)
        || chunkNanoseconds * static_cast<i64>(chunksLeft) < kWakeUpNanoseconds * std::max<i32>(1, awake))
        return 0;
    const i64 wakeUpsOfWork = chunkNanoseconds * static_cast<i64>(chunksLeft) / kWakeUpNanoseconds;
    return static_cast<i32>(std::min<i64>({ wakeUpsOfWork, static_cast<i64>(chunksLeft), static_cast<i64>(m_workerCount) }))
        - awake;
}

void TaskDispatcher::runTimed(Task& task, TaskRange range)
{
    const i64 started = m_clock();
    task.run(range);
    task.m_runNanoseconds.fetch_add(m_clock() - started, std::memory_order_relaxed);
}

void TaskDispatcher::runStopped(Task& task)
{
    // Nothing to queue on: the work is done here and now, pending while it
    // runs as any task run where it is published.
    task.m_pending.store(1, std::memory_order_release);
    if (task.itemCount() > 0)
        Task::runInline(task);
    task.m_pending.store(0, std::memory_order_release);
}

i32 TaskDispatcher::queueChunks(Task& task, u32 worker, u32 firstItem)
{
    const u32 itemCount = task.itemCount();

    // Negative while queuing, so that chunks finishing early cannot complete the task.
    task.m_pending.store(-1, std::memory_order_release);
    WorkerQueue& queue = m_queues[worker];
    u32 chunkSize = chunkItems(itemCount);
    u32 remaining = itemCount - firstItem;
    i32 queued = 0;
    while (remaining > 0) {
        if (chunkSize > remaining)
            chunkSize = remaining;
        const u32 size = chunkSize;
        const TaskRange range{itemCount - remaining, static_cast<u16>(size), static_cast<u16>(worker)};
        remaining -= size;

        const u32 write = queue.writeIndex.load(std::memory_order_relaxed);
        const u32 slot = write & kSlotMask;
        if (queue.occupancy[slot].load(std::memory_order_acquire) == kSlotEmpty) {
            queue.slots[slot] = Chunk{&task, range};
            queue.occupancy[slot].store(kSlotFull, std::memory_order_release);
            queue.writeIndex.store(write + 1, std::memory_order_release);
            ++queued;
        } else {
            runTimed(task, range); // queue full
        }
    }
    task.m_pending.fetch_add(queued + 1, std::memory_order_acq_rel);
    return queued;
}

void TaskDispatcher::wakeSleepers(i32 searchers)
{
    // A read-modify-write, not a load: it is ordered against the sleeper's
    // decrement of awake, so either the sleeper sees the new chunks or this
    // sees the sleeper.
    const i32 awake = m_awake.fetch_add(0, std::memory_order_acq_rel);
    if (awake >= m_alive.load(std::memory_order_acquire))
        return;
    // Sleepers that already have a wake-up coming are not woken twice.
    i32 wakeUps = m_wakeUps.load(std::memory_order_acquire);
    for (;;) {
        const i32 waiting = m_sleeping.load(std::memory_order_seq_cst) - wakeUps;
        const i32 wanted = searchers < waiting ? searchers : waiting;
        if (wanted <= 0)
            return;
        if (m_wakeUps.compare_exchange_weak(wakeUps, wakeUps + wanted, std::memory_order_acq_rel)) {
            // Counted as searching before any of them can run and leave.
            m_searching.fetch_add(wanted, std::memory_order_acq_rel);
            m_wakeUpsReleased.fetch_add(static_cast<u64>(wanted), std::memory_order_acq_rel);
            m_semaphore.release(wanted);
            return;
        }
    }
}

void TaskDispatcher::wait(Task& task)
{
    if (task.pending() == 0)
        return;
    const u32 worker = workerIndexOfCaller();
    if (worker == kNotAWorker || m_workerCount == 0) {
        // Not one of ours: running chunks here would race the owners of the
        // queues, and a posted task may wait for a poster busy elsewhere.
        // It calls a searcher in as a publisher would.
        if (m_workerCount != 0)
            callSearchers(1);
        while (task.pending() != 0)
            platform::yieldThread();
        return;
    }
    waitFor(task, worker);
}

void TaskDispatcher::waitFor(Task& task, u32 worker)
{
    // Runs chunks while there are any. With nothing to run, the waiter spins
    // for as long as a wake-up takes, then naps: the end of a fan-out, its
    // last chunks on other workers, comes within a chunk's time, and a nap
    // ends tens of microseconds past its time, later on a busy machine, at
    // every fan-out's end. A thread spinning through the whole of another
    // thread's work (the main thread waiting for a world update) would
    // double the processor time of the frame; the naps are short next to it.
    // Real time, not the dispatcher's clock: how long to spin decides
    // nothing about who runs what.
    u32 cursor = worker + 1;
    i64 idleSince = -1;
    u32 nap = kFirstWaitNapMicroseconds;
    while (task.pending() != 0) {
        if (runNextChunk(worker, cursor)) {
            idleSince = -1;
            nap = kFirstWaitNapMicroseconds;
            continue;
        }
        const i64 now = steadyNanoseconds();
        if (idleSince < 0)
            idleSince = now;
        if (now - idleSince < kWakeUpNanoseconds) {
            platform::spinPause();
            continue;
        }
        platform::sleepMicroseconds(nap);
        nap = nap * 2 < kLongestWaitNapMicroseconds ? nap * 2 : kLongestWaitNapMicroseconds;
    }
}

void TaskDispatcher::runUntilIdle()
{
    if (m_workerCount == 0)
        return;
    const u32 worker = requireWorker("TaskDispatcher::runUntilIdle called from a thread that is not a task dispatcher worker");
    u32 cursor = worker + 1;
    for (;;) {
        runNextChunk(worker, cursor);
        if (anyQueueHasWork())
            continue;
        if (m_awake.load(std::memory_order_acquire) > 1)
            continue;
        return;
    }
}

u32 TaskDispatcher::queuedChunks(const WorkerQueue& queue)
{
    return queue.writeIndex.load(std::memory_order_acquire) - queue.readIndex.load(std::memory_order_acquire);
}

bool TaskDispatcher::anyQueueHasWork() const
{
    if (m_handedOffCount.load(std::memory_order_acquire) != 0)
        return true;
    for (u32 i = 0; i < m_workerCount; ++i)
        if (m_queues[i].hasWork())
            return true;
    return false;
}

bool TaskDispatcher::takeOwnChunk(u32 worker, Chunk& chunk)
{
    WorkerQueue& queue = m_queues[worker];
    const u32 write = queue.writeIndex.load(std::memory_order_relaxed);
    u32 read = queue.readIndex.load(std::memory_order_acquire);
    u32 i = write - 1;
    // Each failed claim moves one position down; after a full turn every slot was seen.
    for (u32 tried = 0; write != read && tried < kQueueSize; ++tried, --i) {
        u32 expected = kSlotFull;
        if (queue.occupancy[i & kSlotMask].compare_exchange_strong(expected, kSlotTaking, std::memory_order_acq_rel,
                                                                   std::memory_order_relaxed)) {
            chunk = queue.slots[i & kSlotMask];
            queue.occupancy[i & kSlotMask].store(kSlotEmpty, std::memory_order_release);
            queue.writeIndex.store(write - 1, std::memory_order_release);
            return true;
        }
        if (atOrPast(queue.stealLimit.load(std::memory_order_relaxed), i))
            return false;
        read = queue.readIndex.load(std::memory_order_acquire);
    }
    if (write == read)
        queue.stealLimit.store(read, std::memory_order_release);
    return false;
}

bool TaskDispatcher::stealChunk(WorkerQueue& victim, Chunk& chunk)
{
    u32 position = victim.readIndex.load(std::memory_order_acquire);
    // Bounded so that a thief moves on while the last chunks are being claimed.
    for (u32 tried = 0; tried < 2 * kQueueSize; ++tried, ++position) {
        const u32 write = victim.writeIndex.load(std::memory_order_acquire);
        if (write == victim.readIndex.load(std::memory_order_acquire))
            return false;
        if (atOrPast(position, write))
            position = victim.stealLimit.load(std::memory_order_acquire);
        u32 expected = kSlotFull;
        if (victim.occupancy[position & kSlotMask].compare_exchange_strong(
                expected, kSlotTaking, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            victim.readIndex.fetch_add(1, std::memory_order_acq_rel);
            chunk = victim.slots[position & kSlotMask];
            victim.occupancy[position & kSlotMask].store(kSlotEmpty, std::memory_order_release);
            return true;
        }
    }
    return false;
}

bool TaskDispatcher::runNextChunk(u32 worker, u32& cursor, bool* searching)
{
    Chunk chunk;
    bool stolen = false;
    if (!takeOwnChunk(worker, chunk) && !takeHandedOff(worker, chunk)) {
        for (u32 k = 0; k < m_workerCount && !stolen; ++k) {
            const u32 victim = (cursor + k) % m_workerCount;
            if (victim != worker && stealChunk(m_queues[victim], chunk)) {
                cursor = victim;
                stolen = true;
            }
        }
        if (!stolen)
            return false;
    }
    // A worker with a chunk stops searching before it runs it: while it is
    // counted, publishers wake nobody, and nobody would take new work for as
    // long as the chunk ran.
    if (searching && *searching) {
        *searching = false;
        leaveSearch(true);
    }
    chunk.range.workerIndex = static_cast<u16>(worker);
    Task* task = chunk.task;
    runTimed(*task, chunk.range);
    // The last access to the task: once pending reaches 0 its owner may free it.
    task->m_pending.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

void TaskDispatcher::sleepWhenIdle(u32 worker)
{
    // Work queued since its last pass: back to the search without counting
    // itself asleep, which could draw a wake-up it would not take.
    if (anyQueueHasWork()) {
        m_searching.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (m_hooks.goingToSleep)
        m_hooks.goingToSleep(worker);
    // Counted as sleeping before not awake, so a submitter that sees fewer awake
    // workers also sees this one among the sleepers.
    m_sleeping.fetch_add(1, std::memory_order_acq_rel);
    m_awake.fetch_sub(1, std::memory_order_acq_rel);
    bool woken = false;
    // The last look (step 3 at the top): a publisher whose wakeSleepers
    // read awake before the decrement above saw nobody to wake, and its
    // chunks are in the queues by now.
    if (!anyQueueHasWork() && m_running.load(std::memory_order_acquire)) {
        m_semaphore.wait();
        // Taken before the sleeper is counted out: a submitter then sees one
        // sleeper too few rather than one too many, and never wakes twice.
        m_wakeUps.fetch_sub(1, std::memory_order_acq_rel);
        woken = true;
    }
    m_sleeping.fetch_sub(1, std::memory_order_acq_rel);
    m_awake.fetch_add(1, std::memory_order_acq_rel);
    // A wake-up counted it as searching when it was released; a worker that
    // met work at its last look counts itself.
    if (!woken)
        m_searching.fetch_add(1, std::memory_order_acq_rel);
    if (m_hooks.woken)
        m_hooks.woken(worker);
}

u32 TaskDispatcher::runWorker(u32 index)
{
    t_identity = WorkerIdentity{this, m_generation, index};
    m_awake.fetch_add(1, std::memory_order_acq_rel);
    if (m_hooks.threadStarted)
        m_hooks.threadStarted(index);

    u32 cursor = index + 1;
    u32 idlePasses = 0;
    bool searching = false;
    while (m_running.load(std::memory_order_acquire)) {
        if (runNextChunk(index, cursor, &searching)) {
            idlePasses = 0;
            continue;
        }
        if (!searching) {
            m_searching.fetch_add(1, std::memory_order_acq_rel);
            searching = true;
        }
        if (++idlePasses <= kIdlePassesBeforeSleep) {
            platform::spinPause();
            continue;
        }
        leaveSearch(false);
        // Back from its sleep it searches again, counted by sleepWhenIdle.
        // Not reset: after a sleep, one empty pass is enough.
        sleepWhenIdle(index);
    }
    if (searching)
        leaveSearch(false);

    m_alive.fetch_sub(1, std::memory_order_acq_rel);
    if (m_hooks.threadExiting)
        m_hooks.threadExiting(index);
    t_identity = WorkerIdentity{nullptr, 0, kNotAWorker};
    return 0;
}

} // namespace quern::threads
