/*
 * Decides how many workers to start and routes tasks to the engine or runs them inline. The
 * submitting methods test whether the engine is running, so a dispatcher that was not started, or
 * has been stopped, still completes each task on the caller's thread. Tasks given to the engine
 * are counted in one of two frame slots, and flipFrame switches between the slots.
 */
#include "harmonize/tasks/TaskDispatcher.h"

#include "quern/debug/Log.h"
#include "quern/platform/SystemInfo.h"

#include <algorithm>

namespace harmonize {

u32 TaskDispatcher::workerCountFor(const ThreadingSettings& settings, u32 processorCount)
{
    // A negative count cannot be started; it means the same as 0.
    if (settings.workers > 0)
        return static_cast<u32>(settings.workers);
    // Signed 64-bit arithmetic keeps the difference from wrapping: 8 processors with 2 reserved
    // give 6 workers, while 2 with 4 reserved give -2, raised to 1.
    const i64 available = static_cast<i64>(processorCount) - settings.reservedCores;
    return static_cast<u32>(std::max<i64>(1, available));
}

void TaskDispatcher::start(const ThreadingSettings& settings)
{
    // The machine is only asked when its answer matters.
    start(settings, settings.enabled && settings.workers <= 0 ? quern::platform::querySystemInfo().processorCount : 0);
}

void TaskDispatcher::start(const ThreadingSettings& settings, u32 processorCount)
{
    if (!settings.enabled) {
        QUERN_LOG(3) << "Threading disabled" << std::endl;
        return;
    }
    QUERN_LOG(3) << "Starting task dispatcher" << std::endl;
    const u32 workers = workerCountFor(settings, processorCount);
    QUERN_LOG(3) << "Starting task scheduler with " << workers << " threads" << std::endl;
    if (workers > 1)
        m_engine.start(workers);
}

void TaskDispatcher::stop()
{
    if (m_engine.isRunning())
        m_engine.stop();
}

void TaskDispatcher::run(quern::threads::Task& task) { queue(task, Wake::One); }

void TaskDispatcher::runWide(quern::threads::Task& task) { queue(task, Wake::EveryChunk); }

void TaskDispatcher::post(quern::threads::Task& task) { queue(task, Wake::None); }

void TaskDispatcher::handOff(quern::threads::Task& task) { queue(task, Wake::OtherWorkers); }

void TaskDispatcher::queue(quern::threads::Task& task, Wake wake)
{
    // Inline tasks return before the counter, so tasksThisFrame stays at 0 without threading.
    if (!threaded()) {
        quern::threads::Task::runInline(task);
        return;
    }
    if (wake == Wake::OtherWorkers)
        m_engine.handOff(task);
    else if (wake == Wake::EveryChunk)
        m_engine.submitWide(task);
    else if (wake == Wake::One)
        m_engine.submit(task);
    else
        m_engine.post(task);
    m_frames[m_parity.load(std::memory_order_relaxed)].tasks.fetch_add(1, std::memory_order_relaxed);
}

void TaskDispatcher::runAndWait(quern::threads::Task& task)
{
    if (!threaded()) {
        quern::threads::Task::runInline(task);
        return;
    }
    // Counted before submitting, since submitAndWait returns only when the task is complete and
    // the frame may have flipped by then.
    m_frames[m_parity.load(std::memory_order_relaxed)].tasks.fetch_add(1, std::memory_order_relaxed);
    m_engine.submitAndWait(task);
}

void TaskDispatcher::wait(quern::threads::Task& task)
{
    if (threaded())
        m_engine.wait(task);
}

void TaskDispatcher::runUntilIdle()
{
    if (threaded())
        m_engine.runUntilIdle();
}

void TaskDispatcher::flipFrame()
{
    const i32 next = 1 - m_parity.load(std::memory_order_relaxed);
    // The next slot is cleared before the parity points at it, so the new frame does not start
    // from the count it held two frames ago.
    m_frames[next].tasks.store(0, std::memory_order_relaxed);
    m_parity.store(next, std::memory_order_relaxed);
}

} // namespace harmonize
