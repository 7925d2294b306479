/*
 * Spreads tasks over an array of queues, and owns both the queues and the thread records that run
 * them. setWorkers must come before a thread is started on one of the queues; push then picks a
 * queue by its pending count. stop drains and joins before it deletes the queues, and keeps the
 * thread records until destroyThreads. A single process-wide pool with one worker is built on top.
 */
#include "quern/threads/TaskQueuePool.h"

#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Thread.h"

#include <new>

namespace quern::threads {
namespace {
TaskQueuePool* g_backgroundPool = nullptr;
} // namespace

// m_allocator is declared before m_threads, so it is already resolved when the array receives it.
TaskQueuePool::TaskQueuePool(memory::Allocator* allocator)
    : m_allocator(allocator ? allocator : memory::getDefaultAllocator())
    , m_threads(sizeof(Thread*), alignof(Thread*), m_allocator)
{
    if (!m_allocator)
        QUERN_FATAL("Task queue pool made before the default allocator exists");
}

TaskQueuePool::~TaskQueuePool()
{
    stop();
    destroyThreads();
}

void TaskQueuePool::setWorkers(TaskQueue* workers, u64 count)
{
    if (m_workers)
        QUERN_FATAL("Task queue pool already has workers");
    m_workers = workers;
    m_workerCount = count;
}

bool TaskQueuePool::push(Task* task)
{
    if (m_workerCount == 0)
        return false;
    TaskQueue* chosen = &m_workers[0];
    i32 fewest = chosen->pending();
    // Pending counts of 3, 1 and 1 pick the second worker: a tie keeps the earlier one, and the
    // scan ends at the first queue with nothing pending.
    for (u64 i = 1; i < m_workerCount && fewest != 0; ++i) {
        const i32 pending = m_workers[i].pending();
        if (pending < fewest) {
            fewest = pending;
            chosen = &m_workers[i];
        }
    }
    // With a capacity of 32, a queue with 31 pending still takes the task and one with 32 refuses
    // it.
    if (static_cast<u64>(fewest) >= chosen->capacity())
        return false;
    chosen->push(task);
    return true;
}

void TaskQueuePool::startThreads(Runnable* runnable, const char* threadName)
{
    // Stays true for an empty list, so the first call adds a record. With one of two records
    // ended, nothing is added and the ended one is started again.
    bool allRunning = true;
    for (u64 i = 0; i < m_threads.count(); ++i)
        allRunning = allRunning && thread(i)->isRunning();
    if (allRunning) {
        void* block = m_allocator->allocate(sizeof(Thread), alignof(Thread));
        if (!block)
            QUERN_OUT_OF_MEMORY();
        m_threads.append(new (block) Thread());
    }
    for (u64 i = 0; i < m_threads.count(); ++i) {
        Thread* record = thread(i);
        if (record->isRunning())
            continue;
        // A thread that has ended cannot run again: its record is made afresh.
        if (record->state() != Thread::NotCreated)
            record->clear();
        record->create(threadName);
        if (!record->start(runnable))
            QUERN_FATAL("Thread start failed");
    }
}

u32 TaskQueuePool::runningThreadCount() const
{
    u32 running = 0;
    for (u64 i = 0; i < m_threads.count(); ++i)
        running += thread(i)->isRunning() ? 1 : 0;
    return running;
}

void TaskQueuePool::stop()
{
    for (u64 i = 0; i < m_workerCount; ++i) {
        TaskQueue& queue = m_workers[i];
        // A queue starts out Stopped, so one that no thread ever ran is skipped; a stop request
        // pushed there would never be taken, and the loop below would not end.
        if (queue.state() == TaskQueue::Stopped)
            continue;
        queue.push(nullptr);
        while (queue.state() != TaskQueue::Stopped)
            platform::yieldThread();
    }
    // Stopped is stored just before run returns, so the threads are joined before the queues they
    // run on are deleted.
    for (u64 i = 0; i < m_threads.count(); ++i)
        thread(i)->join();
    delete[] m_workers;
    m_workers = nullptr;
    m_workerCount = 0;
}

void TaskQueuePool::destroyThreads()
{
    for (u64 i = 0; i < m_threads.count(); ++i) {
        Thread* record = thread(i);
        record->clear();
        record->~Thread();
        m_allocator->free(record);
    }
    m_threads.release();
}

void TaskQueuePool::startOneWorker(const char* threadName)
{
    if (m_workerCount != 0)
        return;
    setWorkers(new TaskQueue[1], 1);
    TaskQueue* only = worker(0);
    startThreads(only, threadName);
    // Until the thread reaches its first wait the state is still Stopped, and a stop() in that gap
    // would skip the worker.
    while (only->state() != TaskQueue::Waiting)
        platform::yieldThread();
}

TaskQueuePool* getBackgroundPool() { return g_backgroundPool; }

void startBackgroundWorker()
{
    if (!g_backgroundPool) {
        memory::Allocator* allocator = memory::getDefaultAllocator();
        void* block = allocator->allocate(sizeof(TaskQueuePool), alignof(TaskQueuePool));
        if (!block)
            QUERN_OUT_OF_MEMORY();
        g_backgroundPool = new (block) TaskQueuePool(allocator);
    }
    g_backgroundPool->startOneWorker("UserFiles");
}

void stopBackgroundWorker()
{
    TaskQueuePool* pool = g_backgroundPool;
    if (!pool)
        return;
    // Cleared first, so getBackgroundPool returns null while the destructor drains the queue.
    g_backgroundPool = nullptr;
    // The allocator it was made from: the default one may be gone by now.
    memory::Allocator* allocator = pool->allocator();
    pool->~TaskQueuePool();
    allocator->free(pool);
}

} // namespace quern::threads
