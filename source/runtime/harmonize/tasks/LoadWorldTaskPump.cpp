// The main thread's side of a level's load: the pump that runs the jobs'
// main-thread stages within a frame's budget, and its hand-over with the
// load's task (LoadWorldTask).
#include "harmonize/tasks/LoadingWorker.h"

#include "harmonize/systems/AppContext.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "quern/platform/Clock.h"
#include "quern/platform/Thread.h"

namespace harmonize {
namespace {

i64 counterNow() { return static_cast<i64>(quern::platform::getPerformanceCounter()); }

} // namespace

void LoadWorldTask::queueMainThreadJob(ResourceLoadJob& job)
{
    quern::debug::MutexLock lock(m_mutex);
    ResourceLoadJob* pointer = &job;
    m_mainThreadJobs.append(pointer);
}

bool LoadWorldTask::prepareJobInPump(i64& budget)
{
    const i64 started = counterNow();
    u64 index = 0;
    if (!claimJob(index))
        return false;
    prepareJob(index);
    budget -= counterNow() - started;
    return true;
}

bool LoadWorldTask::waitsForPump()
{
    quern::debug::MutexLock lock(m_mutex);
    if (m_handover != Handover::Preparing)
        return false; // cancelled
    // A pump that emptied its lists before the last job was queued has
    // nothing more to do: the task goes on now rather than at the next pump.
    if (!m_pumpBusy && m_mainThreadJobs.isEmpty() && m_pumpJobs.isEmpty()) {
        m_handover = Handover::Finishing;
        return false;
    }
    m_handover = Handover::WaitingForPump;
    return true;
}

LoadWorldTask::Handover LoadWorldTask::handover()
{
    quern::debug::MutexLock lock(m_mutex);
    return m_handover;
}

void LoadWorldTask::closePump()
{
    // A cancelled load can leave jobs the main thread never began: once the
    // pump is at rest, closing it and emptying its lists keeps it off the
    // jobs the task completes. A pump busy with a stage finishes it (or sees
    // the cancellation) first.
    for (;;) {
        {
            quern::debug::MutexLock lock(m_mutex);
            if (!m_pumpBusy) {
                if (m_handover != Handover::Cancelled)
                    m_handover = Handover::Finishing;
                m_mainThreadJobs.clear();
                m_pumpJobs.clear();
                return;
            }
        }
        quern::platform::yieldThread();
    }
}

void LoadWorldTask::takeQueuedLocked()
{
    for (u64 i = 0; i < m_mainThreadJobs.count(); ++i) {
        ResourceLoadJob* job = m_mainThreadJobs.at<ResourceLoadJob*>(i);
        m_pumpJobs.append(job);
    }
    m_mainThreadJobs.clear();
}

bool LoadWorldTask::beginPump()
{
    quern::debug::MutexLock lock(m_mutex);
    if (cancelled() || !pumpOpen())
        return false;
    takeQueuedLocked();
    m_pumpBusy = true;
    return true;
}

bool LoadWorldTask::endPump()
{
    quern::debug::MutexLock lock(m_mutex);
    m_pumpBusy = false;
    // The pump that ran the last stage lets the task go on at once, within
    // this frame.
    if (m_handover == Handover::WaitingForPump && m_mainThreadJobs.isEmpty() && m_pumpJobs.isEmpty()) {
        m_handover = Handover::Finishing;
        m_stateChanged.release(1);
    }
    return m_handover == Handover::Finishing || m_handover == Handover::Done;
}

bool LoadWorldTask::pumpClosed()
{
    quern::debug::MutexLock lock(m_mutex);
    return !pumpOpen();
}

void LoadWorldTask::pumpMainThreadJobs(i64 budgetTicks) { pump(budgetTicks, false); }

void LoadWorldTask::pumpAndLoad(i64 budgetTicks) { pump(budgetTicks, true); }

void LoadWorldTask::pump(i64 budgetTicks, bool loadJobs)
{
    // The budget is the stages' time; the pump waits for jobs still loading
    // on the workers only until the same time has passed since it began.
    const i64 deadline = counterNow() + budgetTicks;
    i64 budget = budgetTicks;
    for (bool waited = false;; waited = true) {
        if (!beginPump()) {
            if (!threaded() || cancelled())
                return;
            // Closed: by a load whose stages are all done, its last steps
            // following at once (this frame sees them), or still by the
            // previous load, until the task of the one just started reopens
            // it (then it is pumped).
            while (!isComplete() && !cancelled() && pumpClosed() && counterNow() < deadline)
                quern::platform::sleepMicroseconds(kPumpNapMicroseconds);
            if (isComplete() || cancelled() || pumpClosed() || counterNow() >= deadline)
                return;
            continue;
        }
        // What a wait used up is no longer the stages' to spend.
        const i64 left = deadline - counterNow();
        if (waited && left < budget)
            budget = left;
        runPumpJobs(budget);
        const bool stagesDone = endPump();
        // A threaded load goes on on the workers meanwhile: for the rest of
        // the budget the pump naps and looks again, and once the last stage
        // ran it waits for the load's own last steps (linking, the finished
        // event), so the frame that ran the last stage sees the load finished.
        if (!threaded() || budget <= 0 || cancelled() || counterNow() >= deadline)
            return;
        // Progress reaches 100 before the finished event is posted, and a
        // task that let itself go on (its last job queued after the pump
        // emptied its list) has closed the pump by then: from either point
        // only the task's completion says the load is over.
        if (stagesDone || progress() >= 100) {
            while (!isComplete() && !cancelled() && counterNow() < deadline)
                quern::platform::sleepMicroseconds(kPumpNapMicroseconds);
            return;
        }
        // With no stage ready, a pump that finishes the load (no level on
        // the screen) takes a job's worker part itself. A frame's pump never
        // does: its time would be the whole asset's load, not its budget.
        if (!(loadJobs && prepareJobInPump(budget)))
            quern::platform::sleepMicroseconds(kPumpNapMicroseconds);
    }
}

void LoadWorldTask::runPumpJobs(i64& budget)
{
    TaskDispatcher* dispatcher = m_services ? m_services->taskDispatcher : nullptr;
    // Walks the list again while the budget lasts and the last walk got
    // somewhere: a job whose first stage ran in this pump has often finished
    // loading on a worker by the end of the walk, and the job that moved into
    // a finished job's place was passed over. Each walk also takes over what
    // the task queued meanwhile.
    bool ranAJob = true;
    bool first = true;
    const bool handsOff = dispatcher && threaded();
    while (ranAJob && budget > 0 && !cancelled()) {
        if (!first) {
            quern::debug::MutexLock lock(m_mutex);
            takeQueuedLocked();
        }
        first = false;
        if (m_pumpJobs.isEmpty())
            break;
        ranAJob = false;
        u64 index = 0;
        while (index < m_pumpJobs.count() && budget > 0 && !cancelled()) {
            ResourceLoadJob* job = m_pumpJobs.at<ResourceLoadJob*>(index);
            const i32 stage = job->stage();
            if (stage == ResourceLoadJob::kLoad || !job->isComplete()) {
                // Loading on a worker, or the worker that prepared it has
                // not let go of it yet: costs the main thread nothing.
                ++index;
                continue;
            }
            const i64 started = counterNow();
            if (stage == ResourceLoadJob::kMainThreadBegin) {
                job->runStage();
                // Handed to the worker threads: submitted from here, the load
                // would sit on the main thread's own queue, which it runs
                // first whenever it waits for its frame's work.
                if (handsOff)
                    dispatcher->handOff(*job);
                else
                    job->runStage();
            } else {
                if (stage == ResourceLoadJob::kMainThreadFinish)
                    job->runStage();
                // The job behind it moves into this place: the next walk sees it.
                m_pumpJobs.erase(m_pumpJobs.at(index), m_pumpJobs.at(index + 1));
            }
            ranAJob = true;
            ++index;
            budget -= counterNow() - started;
        }
    }
}

u64 LoadWorldTask::mainThreadJobsWaiting()
{
    quern::debug::MutexLock lock(m_mutex);
    return m_mainThreadJobs.count() + m_pumpJobs.count();
}

} // namespace harmonize
