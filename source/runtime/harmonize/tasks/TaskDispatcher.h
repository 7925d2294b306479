#pragma once
// The game's task dispatcher: the engine's work-stealing dispatcher started by
// the threading settings, with a count of the tasks submitted in each frame.
// Without threading every task runs at once on the thread that hands it over.
// Threading with a single worker runs the same way: no worker thread would
// exist, and a level load waiting on the main thread's pump could never finish.

#include "harmonize/SettingsTable.h"
#include "quern/Types.h"
#include "quern/threads/TaskDispatcher.h"

#include <atomic>

namespace harmonize {

using quern::i32;
using quern::i64;
using quern::u32;
using quern::u64;

class TaskDispatcher {
public:
    TaskDispatcher() = default;
    ~TaskDispatcher() { stop(); }
    TaskDispatcher(const TaskDispatcher&) = delete;
    TaskDispatcher& operator=(const TaskDispatcher&) = delete;

    // The number of workers, the calling thread included, that the settings ask
    // for on a machine with this many logical processors.
    static u32 workerCountFor(const ThreadingSettings& settings, u32 processorCount);

    // Starts the workers the settings (Settings::Threading in the game) ask for, logging what it does. The
    // processor count is the machine's unless one is given.
    void start(const ThreadingSettings& settings);
    void start(const ThreadingSettings& settings, u32 processorCount);
    // Joins the worker threads; stopping a stopped dispatcher does nothing.
    void stop();

    // Whether tasks run on workers; when false every task runs inline.
    bool threaded() const { return m_engine.isRunning(); }
    u32 workerCount() const { return m_engine.workerCount(); }

    // Hands the task to the workers and counts it for this frame, or runs it
    // inline before returning. Threaded, a task cheaper than a wake-up by its
    // last run is run here too, before run returns: all of it, or the ranges
    // begun within a wake-up's time (a task of one item is one range, and runs
    // whole; see the engine's rule). The caller must not hold a lock that the
    // task takes.
    void run(quern::threads::Task& task);
    // Like run, but wakes a sleeping worker for each chunk of the task at once
    // (the engine's submitWide): for a task of many long items.
    void runWide(quern::threads::Task& task);
    // Hands the task to the worker threads (the engine's handOff): it never
    // runs on the calling thread, not even while that thread waits. For a
    // task that waits for the caller (a level load waiting for the main
    // thread's pump). Main thread only (fatal elsewhere); any number of
    // tasks may wait. Without threading it runs at once.
    void handOff(quern::threads::Task& task);
    // Like run, but wakes no sleeping worker for a task that pays for one:
    // for a caller that waits for the task next, with nothing of its own to
    // do before (see the engine's post). It too may run the task before it
    // returns.
    void post(quern::threads::Task& task);
    // Returns when the task is complete; the calling worker helps meanwhile.
    void wait(quern::threads::Task& task);
    // run then wait, for a caller that works on the task itself: sleeping
    // workers are woken only for a task that outlasts a wake-up.
    void runAndWait(quern::threads::Task& task);
    void runUntilIdle();

    // Tasks submitted in the current frame.
    u64 tasksThisFrame() const
    {
        return m_frames[m_parity.load(std::memory_order_relaxed)].tasks.load(std::memory_order_relaxed);
    }
    // Called once at the end of every frame.
    void flipFrame();

    quern::threads::TaskDispatcher& engine() { return m_engine; }

private:
    // Runs the task at once without threading; otherwise queues it, waking a
    // sleeper for it or leaving it to whoever comes to the dispatcher next.
    enum class Wake { None, One, EveryChunk, OtherWorkers };
    void queue(quern::threads::Task& task, Wake wake);

    struct FrameCounters {
        std::atomic<u64> tasks { 0 };
    };

    quern::threads::TaskDispatcher m_engine;
    FrameCounters m_frames[2];
    std::atomic<i32> m_parity { 0 };
};

} // namespace harmonize
