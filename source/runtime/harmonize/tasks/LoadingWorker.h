#pragma once
// Loads level worlds in the background and keeps every resource a level needs
// ready in its resource cache, which is the process's current cache while the
// worker lives. A level load is one LoadWorldTask on the game task dispatcher:
// it reads the world asset, checks the component model, loads the
// localisation, then preloads every dependency as a ResourceLoadJob. The
// worker threads take the jobs one at a time; the main thread takes them only
// while it finishes a load with no level on the screen. Jobs whose
// handler needs the main thread run their first and last stages there, a
// millisecond at a time, through pumpMainThreadJobs. Meanwhile the task helps
// the workers with jobs, or naps with a doubling back-off when there are none,
// and sleeps on a semaphore only once nothing but main-thread finishes is
// left, until the pump has run them. When every job is done the task posts
// LoadingFinished.

#include "quern/Types.h"
#include "quern/assets/DefaultAssetLoaderContext.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/containers/Array.h"
#include "quern/debug/MutexImpl.h"
#include "quern/platform/Semaphore.h"
#include "quern/strings/Format.h"
#include "quern/threads/Task.h"

#include <atomic>

namespace quern::assets {
class AssetDatabase;
class AssetHandler;
class Depot;
} // namespace quern::assets
namespace quern::entity {
class World;
}
namespace quern::memory {
class Allocator;
}

namespace harmonize {

using quern::i32;
using quern::i64;
using quern::u32;
using quern::u64;
using quern::u8;

struct AppServices;
class LevelList;
class LoadWorldTask;

// The entities a level's world has room for beyond its file's
// (Development.reservedEntities).
u64 levelExtraCapacity();

// One asset load in three stages: main-thread begin, load (any thread),
// main-thread finish; a handler whose preload may run anywhere skips the
// main-thread begin (its preload runs with the load). Slots are reused from load to load; a slot's loader
// context lives from the job's preparation to its completion.
class ResourceLoadJob final : public quern::threads::Task {
public:
    enum Stage : i32 {
        kPrepare = -1, // bound to its asset, to be prepared on a worker
        kMainThreadBegin = 0,
        kLoad = 1,
        kMainThreadFinish = 2,
        kDone = 3, // every stage ran; ready to be linked
    };

    ResourceLoadJob() : Task(1) {}
    ~ResourceLoadJob() override;
    ResourceLoadJob(const ResourceLoadJob&) = delete;
    ResourceLoadJob& operator=(const ResourceLoadJob&) = delete;

    // Opens the asset, binds a fresh loader context and lets the handler
    // prepare from the asset's bytes. The job starts at the main-thread stage
    // when its handler asks for the main thread, else at the load.
    void prepare(u64 assetId, quern::assets::Depot& depot, quern::assets::ResourceCache& cache,
        quern::assets::AssetHandler& handler);
    // Binds the job to its asset for a threaded load: the dispatcher runs the
    // preparation (opening and reading the asset's start) on a worker, then
    // hands a job whose handler needs the main thread to `owner`'s pump and
    // loads any other job at once.
    void bind(u64 assetId, quern::assets::Depot& depot, quern::assets::ResourceCache& cache,
        quern::assets::AssetHandler& handler, class LoadWorldTask& owner);
    // The dispatcher's entry: runs the current stage.
    void run(quern::threads::TaskRange range) override;
    // Runs the current stage and moves on. A job whose handler may run anywhere
    // finishes in the same call as its load: its finish needs no other thread.
    void runStage();
    // The handler's link step; only for a job that reached kDone.
    void link();
    // Gives back what the load held (scratch, the first resource's handle, the
    // depot entry unless the handler keeps it) and ends the loader context.
    void complete();

    i32 stage() const { return m_stage.load(std::memory_order_acquire); }
    bool needsMainThread() const { return m_mainThread; }
    bool active() const { return m_context != nullptr; }

private:
    std::atomic<i32> m_stage { kLoad };
    u32 m_depotHandle = 0;
    quern::assets::Depot* m_depot = nullptr;
    quern::assets::ResourceCache* m_cache = nullptr;
    quern::assets::AssetHandler* m_handler = nullptr;
    LoadWorldTask* m_owner = nullptr; // set by bind
    u64 m_assetId = 0; // named in fatal messages raised while it loads
    quern::assets::DefaultAssetLoaderContext* m_context = nullptr; // in m_contextStorage while active
    bool m_mainThread = false;
    // Its preload too needs the main thread (else it runs before the load).
    bool m_mainThreadBegin = false;
    bool m_keepOpen = false;
    bool m_entryOpen = false;
    alignas(quern::assets::DefaultAssetLoaderContext) u8 m_contextStorage[sizeof(
        quern::assets::DefaultAssetLoaderContext)];
};

// Preload lists hold resource keys (asset id XOR resource type id).
class ResourceKeyList {
public:
    ResourceKeyList();
    bool contains(u64 key) const;
    void add(u64 key) { m_keys.append(key); }
    void clear() { m_keys.clear(); }
    void copyFrom(const ResourceKeyList& other);
    void swap(ResourceKeyList& other);
    u64 count() const { return m_keys.count(); }
    u64 at(u64 index) const { return m_keys.at<u64>(index); }

private:
    quern::containers::Array m_keys;
};

// The hand-over between the load (on a worker) and the main thread's pump
// is one state, guarded by m_mutex with everything else the two share:
//
//   Done --run--> Preparing --every job queued--> WaitingForPump
//        --last stage ran (or none to run)--> Finishing --posted--> Done
//   Preparing or WaitingForPump --cancel--> Cancelled (until the next run)
//   Done --run after a cancel--> Cancelled: nothing is loaded or posted
//
// Invariants:
// - The state, the queue of jobs handed to the pump (m_mainThreadJobs), the
//   pump's own list (m_pumpJobs) and m_pumpBusy change only under m_mutex;
//   the one exception is the pump, which walks and shortens its own list
//   without the lock while m_pumpBusy is set, and only then.
// - The pump runs stages only while the state is Preparing or
//   WaitingForPump, and sets m_pumpBusy for as long as it runs them.
// - Only the task leaves Preparing (for WaitingForPump, or straight for
//   Finishing when the pump has nothing left), and only once every job's
//   worker part ran, so every main-thread job is with the pump by then.
// - WaitingForPump ends once: by the pump, when its lists are empty at the
//   end of a walk, or by cancel. Whoever ends it rings m_stateChanged; the
//   task, asleep on it, always looks at the state again.
// - The task completes jobs only after it closed the pump (Finishing or
//   Cancelled) with m_pumpBusy clear, and closing empties both lists: no
//   job the task completes is reached by the pump again.
// - The pump and cancel run on the main thread (the dispatcher's worker 0);
//   a threaded load never does.
// - A job's worker part (its preparation, and the load of one that needs no
//   main-thread begin) runs once, on whoever takes it from m_claims: a worker
//   thread with an item of m_prepare, or pumpAndLoad while it has no stage to
//   run; never a frame's pump. Nothing is taken before every job is bound,
//   and the task leaves Preparing only once m_unprepared is 0, when every
//   taken job's worker part has returned.
// - The load of a job whose begin the pump ran is handed off to the worker
//   threads: never the main thread's.
class LoadWorldTask final : public quern::threads::Task {
public:
    enum class Handover : u8 { Preparing, WaitingForPump, Finishing, Done, Cancelled };

    static constexpr u64 kMaxJobs = 1024;
    // The task's naps while it waits for the main thread with nothing to help
    // with: from the first doubling up to the longest.
    static constexpr u32 kFirstMainThreadNapMicroseconds = 20;
    static constexpr u32 kLongestMainThreadNapMicroseconds = 500;
    // The pump's naps while it waits, within its budget, for jobs still
    // loading on the workers or for the load's last steps.
    static constexpr u32 kPumpNapMicroseconds = 20;

    LoadWorldTask(quern::assets::Depot* depot, quern::assets::AssetDatabase* database,
        quern::assets::ResourceCache& cache);
    ~LoadWorldTask() override;
    LoadWorldTask(const LoadWorldTask&) = delete;
    LoadWorldTask& operator=(const LoadWorldTask&) = delete;

    // What the worker's loadWorld fills in before the task runs.
    void setUp(quern::entity::World& world, AppServices& services, u64 worldAssetId, bool switchWhenLoaded,
        i32 targetWorld, quern::memory::Allocator* allocator);
    void run(quern::threads::TaskRange range) override;

    // Main thread: see LoadingWorker::pumpMainThreadJobs.
    void pumpMainThreadJobs(i64 budgetTicks);
    // Main thread, with no level on the screen: the pump, which also runs
    // jobs' worker parts itself while it has no stage to run, each to its
    // end whatever the budget.
    void pumpAndLoad(i64 budgetTicks);
    // Stops the load after the dependency being queued and lets a task that
    // waits for the main thread go on; a load handed off but not begun yet
    // loads nothing. A cancelled load posts nothing.
    void cancel();

    i32 progress() const { return m_progress.load(std::memory_order_acquire); }
    bool cancelled() const { return m_cancel.load(std::memory_order_acquire); }
    u64 jobCount() const { return m_jobCount; }
    const ResourceLoadJob& job(u64 index) const { return m_jobs[index]; }
    // Jobs the main thread still has to visit (main thread).
    u64 mainThreadJobsWaiting();
    Handover handover();
    // A worker: hands a prepared job whose handler needs the main thread to the pump.
    void queueMainThreadJob(ResourceLoadJob& job);

    // The preload list of the load (keys, in the order they were queued).
    ResourceKeyList& currentList() { return m_current; }
    quern::assets::Depot* depot() const { return m_depot; }

private:
    bool threaded() const;
    void queueTexturePreloads();
    void preloadResource(u64 assetId, u64 typeId);
    void collectWorldDependencies(quern::containers::Array& ids);
    // The global record's ids, with the dependencies of those preloaded so.
    void collectGlobalIds(const LevelList& list, quern::containers::Array& ids);
    // The sounds of the sound libraries that the level's start loads.
    void collectSoundLibrarySounds(const LevelList& list, quern::containers::Array& ids);
    // Reads the world asset into the world, with its localisation.
    void loadWorldItself();
    // Returns once the world is read (threaded: by m_readWorld).
    void waitForWorld();
    // Lets the workers take every bound job, one at a time.
    void submitJobs();
    // Takes the next bound job whose worker part nobody ran yet; false when
    // none is left.
    bool claimJob(u64& index);
    // Runs taken jobs' worker parts, at most `most` of them.
    void prepareClaimedJobs(u64 most);
    // Runs the worker part of the job taken at `index`.
    void prepareJob(u64 index);
    // pumpAndLoad, with no stage to run: one job's worker part, its time
    // taken from the budget. False when no job was left to take.
    bool prepareJobInPump(i64& budget);
    // The pump; `loadJobs`: it takes jobs' worker parts when it has no stage
    // to run.
    void pump(i64 budgetTicks, bool loadJobs);
    void waitForJobs();
    // Once every job's worker part ran: true when the task must wait for the
    // pump (WaitingForPump), false when it may finish at once.
    bool waitsForPump();
    void waitForMainThreadStages();
    // The task closes the pump (Finishing, or stays Cancelled) once the pump
    // is not busy, and empties its lists.
    void closePump();
    void finishJobs();
    // Under m_mutex: whether the pump may run stages.
    bool pumpOpen() const { return m_handover == Handover::Preparing || m_handover == Handover::WaitingForPump; }
    // Under m_mutex: moves what the task queued into the pump's own list.
    void takeQueuedLocked();
    // The pump's start: takes what was queued and marks the pump busy; false
    // when the pump must not run (no load, or one finishing or cancelled).
    bool beginPump();
    // The pump's end: clears busy and, when the task waits and nothing is
    // left, lets it finish. True once the load's stages are all done.
    bool endPump();
    bool pumpClosed();
    // The pump's walks over its list, while `budget` lasts.
    void runPumpJobs(i64& budget);
    const char* worldName() const;
    // The world script's first entry naming this world, or -1.
    i32 scriptEntry() const;

    quern::entity::World* m_world = nullptr;
    AppServices* m_services = nullptr;
    quern::assets::AssetDatabase* m_database;
    quern::assets::Depot* m_depot;
    quern::assets::ResourceCache& m_cache;
    quern::memory::Allocator* m_allocator = nullptr;
    u64 m_worldAssetId = 0;
    // Rung when WaitingForPump ends; the state says what happened.
    quern::platform::Semaphore m_stateChanged { 0, 1 };
    std::atomic<i32> m_progress { 100 };
    i32 m_targetWorld = 0;
    bool m_switchWhenLoaded = false;
    std::atomic<bool> m_cancel { false };
    // Guards the hand-over (see the invariants above); the pump runs the
    // stages themselves outside it, so queuing a job never waits for a pump.
    quern::debug::MutexImpl m_mutex;
    Handover m_handover = Handover::Done;
    bool m_pumpBusy = false;
    ResourceKeyList m_current;
    ResourceLoadJob* m_jobs;
    u64 m_jobCount = 0;
    // The next job to take (low half) and how many may be taken (high half,
    // 0 until every job is bound): one word, so a taker never sees a count
    // of another load's jobs.
    std::atomic<u64> m_claims { 0 };
    // Jobs whose worker part has not returned yet, taken or not.
    std::atomic<u64> m_unprepared { 0 };
    quern::containers::Array m_mainThreadJobs; // ResourceLoadJob*, oldest first; queued by the task
    // The main thread's own list: the jobs it took over from m_mainThreadJobs,
    // oldest first.
    quern::containers::Array m_pumpJobs;

    // One item per worker: each worker thread's takes jobs until none is
    // left (the preparation, and the load of those that may run anywhere);
    // the main thread's takes none. Taken one at a time, a job never waits
    // behind a worker that the system put aside, as it did in a fixed range
    // of jobs.
    class PrepareJobs final : public quern::threads::Task {
    public:
        explicit PrepareJobs(LoadWorldTask& owner) : m_owner(owner) {}
        void run(quern::threads::TaskRange range) override;

    private:
        LoadWorldTask& m_owner;
    };
    PrepareJobs m_prepare;

    // Reads the world on a worker while the task binds the jobs and the
    // workers load them.
    class ReadWorld final : public quern::threads::Task {
    public:
        explicit ReadWorld(LoadWorldTask& owner) : Task(1), m_owner(owner) {}
        void run(quern::threads::TaskRange range) override;

    private:
        LoadWorldTask& m_owner;
    };
    ReadWorld m_readWorld;
};

class LoadingWorker {
public:
    // Makes its cache the process's current resource cache.
    LoadingWorker(quern::assets::Depot* depot, quern::assets::AssetDatabase* database);
    // Takes its cache off the stack of caches and destroys it with every
    // resource still in it.
    ~LoadingWorker();
    LoadingWorker(const LoadingWorker&) = delete;
    LoadingWorker& operator=(const LoadingWorker&) = delete;

    // Starts loading the world asset into `world`: on a worker thread of the
    // game task dispatcher when it runs threads (never on the calling main
    // thread, whose pump the load waits for), else before returning. A load
    // still running is finished first (see finishLoading; once the game ends,
    // nothing more is loaded). The previous
    // load's preload list is kept to release what the new level does not use.
    void loadWorld(quern::entity::World& world, AppServices& services, u64 worldAssetId, bool switchWhenLoaded,
        i32 targetWorld, quern::memory::Allocator* allocator);

    // A handle on a resource a load preloaded. One that was not preloaded is
    // reported through the soft assertion and gives whatever the cache holds
    // for the key: 0 when nothing, which callers take as no resource.
    u32 acquirePreloadedResource(u64 nameId, u64 typeId);
    // After a switch: releases what the previous level preloaded and neither
    // the new level nor the persistent list holds.
    void releaseUnusedResources();
    // Main thread, once per prepared world and frame: runs main-thread stages
    // for at most `budgetTicks` of the performance counter (a stage begun
    // within it runs to its end), waiting within it for stages to come
    // ready. It runs nothing else: jobs' loads stay with the worker threads.
    void pumpMainThreadJobs(i64 budgetTicks) { m_task.pumpMainThreadJobs(budgetTicks); }
    // Main thread: returns once the running load (if any) is complete,
    // pumping its main-thread stages `budgetTicks` at a time meanwhile, and
    // taking jobs' loads itself whenever it has no stage to run (nothing
    // shows that it would hold up). The load may wait for the pump at any
    // point: a wait for it that does not pump never ends. False, with the
    // load still running, once the game ends (quern::io::quitRequested).
    bool finishLoading(i64 budgetTicks);
    // The front end's resources are never released: its finished load's list
    // becomes the persistent list.
    void makeCurrentListPersistent() { m_persistent.copyFrom(m_task.currentList()); }
    void cancel() { m_task.cancel(); }

    LoadWorldTask& task() { return m_task; }
    quern::assets::DefaultResourceCache& cache() { return m_cache; }
    // Where the assets come from; null for a worker made without one.
    quern::assets::Depot* depot() const { return m_task.depot(); }
    i32 progress() const { return m_task.progress(); }

private:
    quern::assets::DefaultResourceCache m_cache;
    LoadWorldTask m_task;
    ResourceKeyList m_previous;
    ResourceKeyList m_persistent;
};

} // namespace harmonize
