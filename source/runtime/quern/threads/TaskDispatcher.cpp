#include "quern/threads/TaskDispatcher.h"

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

// The searchers' word: their count below; above it the wake-ups that
// submitters skipped because a searcher was counted, and that no searcher has
// made good yet by claiming a chunk. One word, so that a submitter either
// sees the last searcher gone or that searcher sees the debt.
constexpr u32 kSearcherCountMask = 0xFFFF;
constexpr u32 kOwedShift = 16;
constexpr u32 kMostOwed = 0xFFFF;
i32 searcherCount(u32 word) { return static_cast<i32>(word & kSearcherCountMask); }
u32 owedWakeUps(u32 word) { return word >> kOwedShift; }
u32 searchWord(i32 searchers, u32 owed) { return static_cast<u32>(searchers) | owed << kOwedShift; }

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
    // The owner's own: whether posted chunks wait for help, and since when.
    bool awaitingHelp = false;
    i64 postedAtNanoseconds = 0;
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

i32 TaskDispatcher::searchingWorkers() const { return searcherCount(m_searching.load(std::memory_order_acquire)); }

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
    m_awake.store(0, std::memory_order_relaxed);
    m_alive.store(0, std::memory_order_relaxed);
}

i32 TaskDispatcher::queueSubmitted(Task& task)
{
    if (m_workerCount == 0) {
        runStopped(task);
        return 0;
    }
    const u32 worker = requireWorker("Task submitted from a thread that is not a task dispatcher worker");
    recruitForPosted(worker);
    return queueChunks(task, worker);
}

void TaskDispatcher::submit(Task& task)
{
    const i32 queued = queueSubmitted(task);
    // One sleeper is woken here unless a worker is already looking for work
    // (it takes the chunks without a wake-up); a thief that finds more chunks
    // than hands wakes the next, so a task wakes only the workers its chunks
    // keep busy. The look at the searchers is a read-modify-write, so it
    // releases the pushes before it and reads the latest count: a worker
    // whose own change to the count comes after it sees the chunks before it
    // sleeps. (A fence would do the same, but the thread sanitizer cannot
    // follow fences.)
    if (queued > 0 && searchersLooking(1) == 0)
        wakeSleepers(1);
}

void TaskDispatcher::submitWide(Task& task)
{
    const i32 queued = queueSubmitted(task);
    if (queued == 0)
        return;
    // A read-modify-write on the searchers' count for the same reason as in
    // submit; a worker already searching takes one of the chunks unwoken.
    const i32 searching = searchersLooking(queued);
    if (queued > searching)
        wakeSleepers(queued - searching);
}

i32 TaskDispatcher::searchersLooking(i32 wakeUps)
{
    u32 word = m_searching.load(std::memory_order_relaxed);
    for (;;) {
        const i32 searchers = searcherCount(word);
        const u32 skipped = static_cast<u32>(std::min(wakeUps, searchers));
        const u32 owed = std::min(owedWakeUps(word) + skipped, kMostOwed);
        if (m_searching.compare_exchange_weak(
                word, searchWord(searchers, owed), std::memory_order_seq_cst, std::memory_order_relaxed))
            return searchers;
    }
}

void TaskDispatcher::leaveSearch(bool claimed)
{
    // Work published back to back while a searcher looked (a hand-off and a
    // submit, or two submits) skipped a wake-up for each piece, and the
    // searcher takes only one: the last to leave wakes a sleeper for each
    // skipped wake-up that no claim made good, or the rest would wait for
    // the whole of the chunk it took.
    u32 word = m_searching.load(std::memory_order_relaxed);
    i32 searchersLeft = 0;
    u32 owed = 0;
    for (;;) {
        searchersLeft = searcherCount(word) - 1;
        owed = owedWakeUps(word);
        if (claimed && owed > 0)
            --owed;
        if (m_searching.compare_exchange_weak(word, searchWord(searchersLeft, searchersLeft == 0 ? 0 : owed),
                std::memory_order_seq_cst, std::memory_order_relaxed))
            break;
    }
    // A submitter publishes its chunks before it counts a skipped wake-up, so
    // what it relied on is still queued here unless someone took it since.
    if (searchersLeft == 0 && owed > 0 && anyQueueHasWork())
        wakeSleepers(static_cast<i32>(owed));
}

void TaskDispatcher::handOff(Task& task)
{
    if (m_workerCount == 0) {
        runStopped(task);
        return;
    }
    const u32 worker = requireWorker("Task handed off from a thread that is not a task dispatcher worker");
    if (m_workerCount < 2)
        QUERN_FATAL("A task handed off needs a task dispatcher worker besides its caller");
    const u32 itemCount = task.itemCount();
    task.m_pending.store(-1, std::memory_order_release);
    i32 queued = 0;
    {
        debug::MutexLock lock(m_handOffLock);
        u32 count = m_handedOffCount.load(std::memory_order_relaxed);
        for (u32 first = 0; first < itemCount; first += Task::kMaxRangeItems) {
            if (count == kHandOffSlots)
                QUERN_FATAL("Too many chunks handed off to the task dispatcher's workers");
            const u32 size = std::min(itemCount - first, Task::kMaxRangeItems);
            m_handedOff[count++] = Chunk{&task, TaskRange{first, static_cast<u16>(size), static_cast<u16>(worker)}};
            ++queued;
        }
        m_handedOffCount.store(count, std::memory_order_release);
    }
    task.m_pending.fetch_add(queued + 1, std::memory_order_acq_rel);
    if (queued > 0 && searchersLooking(1) == 0)
        wakeSleepers(1);
}

bool TaskDispatcher::takeHandedOff(u32 worker, Chunk& chunk)
{
    if (m_handedOffCount.load(std::memory_order_acquire) == 0)
        return false;
    debug::MutexLock lock(m_handOffLock);
    const u32 count = m_handedOffCount.load(std::memory_order_relaxed);
    for (u32 i = 0; i < count; ++i) {
        if (m_handedOff[i].range.workerIndex == worker)
            continue; // never back to the thread that handed it off
        chunk = m_handedOff[i];
        for (u32 j = i + 1; j < count; ++j)
            m_handedOff[j - 1] = m_handedOff[j];
        m_handedOffCount.store(count - 1, std::memory_order_release);
        return true;
    }
    return false;
}

void TaskDispatcher::post(Task& task)
{
    if (m_workerCount == 0) {
        runStopped(task);
        return;
    }
    queuePosted(task, requireWorker("Task submitted from a thread that is not a task dispatcher worker"));
}

void TaskDispatcher::submitAndWait(Task& task)
{
    if (m_workerCount == 0) {
        runStopped(task);
        return;
    }
    const u32 worker = requireWorker("Task submitted from a thread that is not a task dispatcher worker");
    // No wake-up yet: the caller runs a chunk of its own first, and most
    // tasks of a frame are done before a sleeper could even be scheduled.
    // That chunk says how long the rest will take: a task whose chunks left
    // outlast a wake-up calls in at once as many sleepers as find a
    // wake-up's worth of work each. Called in one by one, each after the
    // last had waited a wake-up and run a chunk, they arrived when the
    // caller had done most of a frame's culling alone. A task too small to
    // pay for a wake-up is the caller's alone: a sleeper called in later
    // finds the last chunks gone, or takes one and keeps the caller waiting
    // for it when it is not scheduled at once.
    const bool earlierPostAwaitsHelp = m_queues[worker].awaitingHelp;
    queuePosted(task, worker);
    u32 cursor = worker + 1;
    const i64 started = m_clock();
    if (task.pending() != 0 && runNextChunk(worker, cursor) && !callInHelpers(m_clock() - started, worker)
        && !earlierPostAwaitsHelp)
        m_queues[worker].awaitingHelp = false;
    waitFor(task, worker);
}

bool TaskDispatcher::callInHelpers(i64 chunkNanoseconds, u32 worker)
{
    WorkerQueue& queue = m_queues[worker];
    const u32 left = queuedChunks(queue);
    const i32 awake = m_awake.load(std::memory_order_relaxed);
    if (!outlastsAWakeUp(chunkNanoseconds, left, awake))
        return false;
    const i64 wakeUpsOfWork = chunkNanoseconds * static_cast<i64>(left) / kWakeUpNanoseconds;
    const i32 wanted = static_cast<i32>(std::min<i64>({ wakeUpsOfWork, static_cast<i64>(left),
                           static_cast<i64>(m_workerCount) }))
        - awake;
    if (wanted <= 0)
        return true; // enough workers awake already
    queue.awaitingHelp = false; // called for now
    const i32 searching = searchersLooking(wanted);
    if (wanted > searching)
        wakeSleepers(wanted - searching);
    return true;
}

void TaskDispatcher::queuePosted(Task& task, u32 worker)
{
    recruitForPosted(worker);
    if (queueChunks(task, worker) == 0)
        return;
    WorkerQueue& queue = m_queues[worker];
    if (!queue.awaitingHelp) {
        queue.awaitingHelp = true;
        queue.postedAtNanoseconds = m_clock();
    }
}

void TaskDispatcher::recruitForPosted(u32 worker)
{
    WorkerQueue& queue = m_queues[worker];
    if (!queue.awaitingHelp)
        return;
    if (queuedChunks(queue) == 0) {
        queue.awaitingHelp = false; // taken by the caller or a worker already awake
        return;
    }
    if (m_clock() - queue.postedAtNanoseconds < kWakeUpNanoseconds)
        return;
    // One sleeper; the thieves recruit the rest as they find chunks left.
    queue.awaitingHelp = false;
    if (searchersLooking(1) == 0)
        wakeSleepers(1);
}

void TaskDispatcher::runStopped(Task& task)
{
    // Nothing to queue on: the work is done here and now.
    task.m_pending.store(0, std::memory_order_release);
    if (task.itemCount() > 0)
        Task::runInline(task);
}

i32 TaskDispatcher::queueChunks(Task& task, u32 worker)
{
    const u32 itemCount = task.itemCount();

    // Negative while queuing, so that chunks finishing early cannot complete the task.
    task.m_pending.store(-1, std::memory_order_release);
    WorkerQueue& queue = m_queues[worker];
    u32 chunkSize = itemCount / static_cast<u32>(m_chunkDivisor);
    if (chunkSize == 0)
        chunkSize = 1;
    u32 remaining = itemCount;
    i32 queued = 0;
    while (remaining > 0) {
        if (chunkSize > remaining)
            chunkSize = remaining;
        const u32 size = chunkSize < Task::kMaxRangeItems ? chunkSize : Task::kMaxRangeItems;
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
            task.run(range); // queue full
        }
    }
    task.m_pending.fetch_add(queued + 1, std::memory_order_acq_rel);
    return queued;
}

void TaskDispatcher::wakeSleepers(i32 chunks)
{
    // A read-modify-write, not a load: it is ordered against the sleeper's
    // decrement of awake, so either the sleeper sees the new chunks or this
    // sees the sleeper.
    const i32 awake = m_awake.fetch_add(0, std::memory_order_acq_rel);
    if (awake >= m_alive.load(std::memory_order_acquire))
        return;
    // Waking every sleeper for a task of one chunk would send them all through
    // an empty steal and back to sleep, a core's worth of work per frame.
    // Sleepers that already have a wake-up coming are not woken twice.
    i32 wakeUps = m_wakeUps.load(std::memory_order_acquire);
    for (;;) {
        const i32 waiting = m_sleeping.load(std::memory_order_seq_cst) - wakeUps;
        const i32 wanted = chunks < waiting ? chunks : waiting;
        if (wanted <= 0)
            return;
        if (m_wakeUps.compare_exchange_weak(wakeUps, wakeUps + wanted, std::memory_order_acq_rel)) {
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
        // queues. A posted task may still wait for its poster to call for
        // help, so a sleeper is called in; it runs every chunk it finds.
        if (m_workerCount != 0 && searchersLooking(1) == 0)
            wakeSleepers(1);
        while (task.pending() != 0)
            platform::yieldThread();
        return;
    }
    waitFor(task, worker);
}

void TaskDispatcher::waitFor(Task& task, u32 worker)
{
    // Runs chunks while there are any. With nothing to run, the waiter spins a
    // short while, then naps: a thread spinning through the whole of another
    // thread's work (the main thread waiting for a world update) doubles the
    // processor time of the frame. The naps are short next to a frame.
    u32 cursor = worker + 1;
    u32 idlePasses = 0;
    u32 nap = kFirstWaitNapMicroseconds;
    while (task.pending() != 0) {
        if (runNextChunk(worker, cursor)) {
            idlePasses = 0;
            nap = kFirstWaitNapMicroseconds;
            recruitForPosted(worker);
        } else if (++idlePasses <= kIdlePassesBeforeSleep) {
            platform::spinPause();
        } else {
            platform::sleepMicroseconds(nap);
            nap = nap * 2 < kLongestWaitNapMicroseconds ? nap * 2 : kLongestWaitNapMicroseconds;
        }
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
    // A worker with a chunk stops searching before it runs it: submitters
    // skip their wake-ups while someone searches, and nobody would take new
    // work for as long as the chunk ran.
    if (searching && *searching) {
        *searching = false;
        leaveSearch(true);
    }
    // Only a thief recruits the next sleeper, once its chunk is run, and only
    // when the queue it stole from still holds more chunks than there are
    // workers awake to take them, nobody is already looking for work, and
    // those chunks, each as long as the one it ran, would keep the awake
    // workers busy longer than a sleeper takes to wake: a worker woken for
    // chunks that are gone when it arrives costs more than the work.
    const bool mayRecruit = stolen && m_sleeping.load(std::memory_order_relaxed) > m_wakeUps.load(std::memory_order_relaxed);
    const i64 started = mayRecruit ? m_clock() : 0;
    chunk.range.workerIndex = static_cast<u16>(worker);
    Task* task = chunk.task;
    task->run(chunk.range);
    // The last access to the task: once pending reaches 0 its owner may free it.
    task->m_pending.fetch_sub(1, std::memory_order_acq_rel);
    if (mayRecruit && m_sleeping.load(std::memory_order_relaxed) > m_wakeUps.load(std::memory_order_relaxed)
        && outlastsAWakeUp(m_clock() - started, queuedChunks(m_queues[cursor]), m_awake.load(std::memory_order_relaxed))
        && searchersLooking(1) == 0)
        wakeSleepers(1);
    return true;
}

bool TaskDispatcher::outlastsAWakeUp(i64 chunkNanoseconds, u32 chunksLeft, i32 awake)
{
    return chunksLeft > static_cast<u32>(awake)
        && chunkNanoseconds * static_cast<i64>(chunksLeft) >= kWakeUpNanoseconds * std::max<i32>(1, awake);
}

void TaskDispatcher::sleepWhenIdle(u32 worker)
{
    if (anyQueueHasWork())
        return;
    if (m_hooks.goingToSleep)
        m_hooks.goingToSleep(worker);
    // Counted as sleeping before not awake, so a submitter that sees fewer awake
    // workers also sees this one among the sleepers.
    m_sleeping.fetch_add(1, std::memory_order_acq_rel);
    m_awake.fetch_sub(1, std::memory_order_acq_rel);
    if (!anyQueueHasWork() && m_running.load(std::memory_order_acquire)) {
        m_semaphore.wait();
        // Taken before the sleeper is counted out: a submitter then sees one
        // sleeper too few rather than one too many, and never wakes twice.
        m_wakeUps.fetch_sub(1, std::memory_order_acq_rel);
    }
    m_sleeping.fetch_sub(1, std::memory_order_acq_rel);
    m_awake.fetch_add(1, std::memory_order_acq_rel);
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
    // Counted among the searching workers from its first empty pass until it
    // claims a chunk or sleeps: while one searches, new work needs no wake-up.
    bool searching = false;
    while (m_running.load(std::memory_order_acquire)) {
        if (runNextChunk(index, cursor, &searching)) {
            idlePasses = 0;
        } else if (++idlePasses > kIdlePassesBeforeSleep) {
            if (searching) {
                searching = false;
                leaveSearch(false);
            }
            sleepWhenIdle(index); // not reset: after a sleep, one empty pass is enough
        } else {
            if (!searching) {
                m_searching.fetch_add(1, std::memory_order_acq_rel);
                searching = true;
            }
            platform::spinPause();
        }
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
