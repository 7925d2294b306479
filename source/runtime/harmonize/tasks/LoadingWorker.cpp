#include "harmonize/tasks/LoadingWorker.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/ComponentTypes.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/settings/SettingsUtility.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/AssetHandler.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/Depot.h"
#include "quern/assets/DepotSource.h"
#include "quern/assets/ResourceCache.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/entity/WorldFile.h"
#include "quern/entity/WorldLocalization.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/Clock.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Thread.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/TextPODToken.h"
#include "quern/strings/Format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

namespace harmonize {
namespace {

using quern::assets::ResourceCache;
using quern::assets::ResourceType::AudioStream;
using quern::assets::ResourceType::Texture;

// The global record's ids whose dependencies are preloaded with them, then
// those preloaded on their own (the fonts among them), in the order they load.
constexpr u64 kGlobalIdsWithDependencies[] = { 44, 60, 68, 52 };
constexpr u64 kGlobalIdsAlone[] = { 20, 36, 4, 28, 12, 76 };

i64 counterNow() { return static_cast<i64>(quern::platform::getPerformanceCounter()); }

// The description looks the asset up in the depot and formats its file: work
// that only a failed load needs.
void describeLoadingAsset(u64 assetId, char* out, u64 size)
{
    std::snprintf(out, size, "%s", quern::assets::describeAsset(assetId).c_str());
}

} // namespace

u64 levelExtraCapacity()
{
    const i32 reserved = Settings::Development.reservedEntities;
    return reserved > 0 ? static_cast<u64>(reserved) : 0;
}

// ResourceLoadJob ------------------------------------------------------------

ResourceLoadJob::~ResourceLoadJob()
{
    if (m_context)
        complete();
}

void ResourceLoadJob::prepare(u64 assetId, quern::assets::Depot& depot, ResourceCache& cache,
    quern::assets::AssetHandler& handler)
{
    if (m_context)
        complete();
    m_depot = &depot;
    m_cache = &cache;
    m_handler = &handler;
    m_assetId = assetId;
    quern::debug::FatalContext reading(&describeLoadingAsset, m_assetId);
    m_context = new (m_contextStorage) quern::assets::DefaultAssetLoaderContext(assetId, depot, cache);
    m_depotHandle = depot.open(assetId);
    m_entryOpen = true;

    quern::assets::AssetHandlerInfo info {};
    handler.describe(info);
    m_mainThread = info.mainThreadStages;
    m_mainThreadBegin = info.mainThreadStages && !info.preloadOnAnyThread;
    m_keepOpen = info.keepOpen;

    m_context->allocateScratch(handler);
    // A freshly opened entry stands at its start.
    quern::assets::DepotSource source(depot, m_depotHandle, false);
    handler.prepare(source, *m_context);
    m_stage.store(m_mainThreadBegin ? kMainThreadBegin : kLoad, std::memory_order_release);
}

void ResourceLoadJob::bind(u64 assetId, quern::assets::Depot& depot, ResourceCache& cache,
    quern::assets::AssetHandler& handler, LoadWorldTask& owner)
{
    if (m_context)
        complete();
    m_depot = &depot;
    m_cache = &cache;
    m_handler = &handler;
    m_owner = &owner;
    m_assetId = assetId;
    m_stage.store(kPrepare, std::memory_order_release);
}

void ResourceLoadJob::run(quern::threads::TaskRange)
{
    if (stage() == kPrepare) {
        prepare(m_assetId, *m_depot, *m_cache, *m_handler);
        if (m_mainThreadBegin) {
            // The last access to the job in this run: the pump may take it
            // over as soon as it is queued.
            m_owner->queueMainThreadJob(*this);
            return;
        }
        // Straight on to the load: only the finish waits for the main thread.
        runStage();
        if (m_mainThread)
            m_owner->queueMainThreadJob(*this);
        return;
    }
    runStage();
}

void ResourceLoadJob::runStage()
{
    quern::debug::FatalContext reading(&describeLoadingAsset, m_assetId);
    switch (stage()) {
    case kMainThreadBegin:
        m_handler->preload(*m_context);
        m_stage.store(kLoad, std::memory_order_release);
        break;
    case kLoad: {
        if (!m_mainThreadBegin)
            m_handler->preload(*m_context);
        m_depot->seek(m_depotHandle, 0);
        {
            quern::assets::DepotSource source(*m_depot, m_depotHandle, false);
            m_handler->load(source, *m_context);
        }
        if (!m_keepOpen) {
            m_depot->close(m_depotHandle);
            m_entryOpen = false;
        }
        if (m_mainThread) {
            m_stage.store(kMainThreadFinish, std::memory_order_release);
        } else {
            m_handler->finalize(*m_context);
            m_stage.store(kDone, std::memory_order_release);
        }
        break;
    }
    case kMainThreadFinish:
        m_handler->finalize(*m_context);
        m_stage.store(kDone, std::memory_order_release);
        break;
    default:
        break;
    }
}

void ResourceLoadJob::link()
{
    if (m_context && stage() == kDone) {
        quern::debug::FatalContext reading(&describeLoadingAsset, m_assetId);
        m_handler->link(*m_context);
    }
}

void ResourceLoadJob::complete()
{
    if (!m_context)
        return;
    m_context->freeScratch();
    m_context->releaseFirstResource();
    if (m_entryOpen && !m_keepOpen)
        m_depot->close(m_depotHandle);
    m_entryOpen = false;
    m_context->~DefaultAssetLoaderContext();
    m_context = nullptr;
}

// ResourceKeyList ------------------------------------------------------------

ResourceKeyList::ResourceKeyList() : m_keys(sizeof(u64), alignof(u64)) {}

bool ResourceKeyList::contains(u64 key) const
{
    const u64* keys = m_keys.dataAs<u64>();
    for (u64 i = 0; i < m_keys.count(); ++i)
        if (keys[i] == key)
            return true;
    return false;
}

void ResourceKeyList::copyFrom(const ResourceKeyList& other)
{
    m_keys.clear();
    m_keys.reserve(other.count());
    for (u64 i = 0; i < other.count(); ++i)
        m_keys.append(other.at(i));
}

void ResourceKeyList::swap(ResourceKeyList& other)
{
    quern::containers::Array keys = std::move(m_keys);
    m_keys = std::move(other.m_keys);
    other.m_keys = std::move(keys);
}

// LoadWorldTask --------------------------------------------------------------

LoadWorldTask::LoadWorldTask(
    quern::assets::Depot* depot, quern::assets::AssetDatabase* database, ResourceCache& cache)
    : Task(1)
    , m_database(database)
    , m_depot(depot)
    , m_cache(cache)
    , m_jobs(new ResourceLoadJob[kMaxJobs])
    , m_mainThreadJobs(sizeof(ResourceLoadJob*), alignof(ResourceLoadJob*))
    , m_pumpJobs(sizeof(ResourceLoadJob*), alignof(ResourceLoadJob*))
    , m_prepare(*this)
    , m_readWorld(*this)
{
}

LoadWorldTask::~LoadWorldTask() { delete[] m_jobs; }

void LoadWorldTask::setUp(quern::entity::World& world, AppServices& services, u64 worldAssetId,
    bool switchWhenLoaded, i32 targetWorld, quern::memory::Allocator* allocator)
{
    m_world = &world;
    m_services = &services;
    m_allocator = allocator;
    m_worldAssetId = worldAssetId;
    m_switchWhenLoaded = switchWhenLoaded;
    m_targetWorld = targetWorld;
    m_progress.store(0, std::memory_order_release);
    m_cancel.store(false, std::memory_order_release);
}

bool LoadWorldTask::threaded() const
{
    return m_services && m_services->taskDispatcher && m_services->taskDispatcher->threaded();
}

i32 LoadWorldTask::scriptEntry() const
{
    // The last entry is the level list itself.
    const quern::entity::WorldSwapper* swapper = m_services ? m_services->worldSwapper : nullptr;
    for (u64 i = 0; swapper && i + 1 < swapper->getLevelCount(); ++i)
        if (swapper->getLevelId(i) == m_worldAssetId)
            return static_cast<i32>(i);
    return -1;
}

const char* LoadWorldTask::worldName() const
{
    const char* name = m_database ? m_database->getAssetName(m_worldAssetId) : nullptr;
    return name ? name : "<unnamed world>";
}

void LoadWorldTask::run(quern::threads::TaskRange)
{
    m_progress.store(0, std::memory_order_release);
    if (!m_depot || !m_world)
        QUERN_FATAL("A world load needs a depot and a world");
    // The main thread is the dispatcher's worker 0: a load run there would
    // wait for a pump that only it could run.
    if (threaded() && m_services->taskDispatcher->engine().workerIndexOfCaller() == 0)
        QUERN_FATAL("A threaded level load ran on the main thread, whose pump it waits for");

    // Without workers the world is read first; with them a worker reads it
    // while the others load its resources (below), since no resource load
    // needs it.
    const bool worldFirst = !threaded();
    if (worldFirst)
        loadWorldItself();

    m_current.clear();
    // Nothing may be taken while the slots are bound again.
    m_claims.store(0, std::memory_order_release);
    for (u64 i = 0; i < m_jobCount; ++i)
        m_jobs[i].complete();
    m_jobCount = 0;
    {
        quern::debug::MutexLock lock(m_mutex);
        // A ring left by a cancelled or earlier load is no news for this one.
        while (m_stateChanged.tryWait()) { }
        // The pump is closed, at rest and empty between loads. It opens for
        // this one unless a cancel came before the task ran: that load
        // queues nothing and posts nothing, as no pump would run its stages.
        m_mainThreadJobs.clear();
        m_pumpJobs.clear();
        if (cancelled()) {
            m_handover = Handover::Cancelled;
            m_progress.store(100, std::memory_order_release);
            return;
        }
        m_handover = Handover::Preparing;
    }
    // From the start: read after the jobs were bound, the world was most of
    // the threaded load's length.
    if (!worldFirst) {
        // Another world, another length: a small one read last time must not
        // keep a large one on this thread, ahead of the jobs it binds.
        m_readWorld.weighAsNew();
        m_services->taskDispatcher->run(m_readWorld);
    }

    queueTexturePreloads();

    quern::containers::Array ids(sizeof(u64), 4, m_allocator);
    collectWorldDependencies(ids);
    for (u64 i = 0; i < ids.count(); ++i) {
        const u64 id = ids.at<u64>(i);
        const quern::assets::AssetRecord* record = m_database ? m_database->findAsset(id) : nullptr;
        if (record && record->typeId != 0)
            preloadResource(id, record->typeId);
        if (cancelled()) {
            ids.release();
            waitForJobs();
            waitForWorld();
            finishJobs();
            m_progress.store(100, std::memory_order_release);
            quern::debug::MutexLock lock(m_mutex);
            m_handover = Handover::Cancelled;
            return;
        }
    }
    ids.release();
    submitJobs();

    // Once every job has run on a worker, each main-thread job is with the pump.
    waitForJobs();
    waitForWorld();
    if (waitsForPump())
        waitForMainThreadStages();
    // Shutdown may have let the wait go with main-thread stages left: jobs the
    // pump handed to the workers are waited for again before anything is linked.
    if (cancelled())
        waitForJobs();
    finishJobs();

    m_progress.store(100, std::memory_order_release);
    if (cancelled()) {
        quern::debug::MutexLock lock(m_mutex);
        m_handover = Handover::Cancelled;
        return;
    }
    if (m_services && m_services->appEventQueue) {
        LoadingFinishedEvent finished {};
        finished.worldAssetId = m_worldAssetId;
        finished.targetWorld = m_targetWorld;
        finished.switchWhenLoaded = m_switchWhenLoaded ? 1 : 0;
        m_services->appEventQueue->postLoadingFinished(finished);
    }
    QUERN_LOG(3) << m_cache.count() << " resources in cache" << std::endl;
    quern::debug::MutexLock lock(m_mutex);
    m_handover = Handover::Done;
}

void LoadWorldTask::waitForWorld()
{
    if (threaded())
        m_services->taskDispatcher->wait(m_readWorld);
}

void LoadWorldTask::loadWorldItself()
{
    // Every fatal error of the level's own bytes names the level, and the
    // script entry that named it: a damaged script names an asset that is
    // no level, or none at all.
    std::string description = quern::assets::describeAsset(m_worldAssetId).c_str();
    const i32 entry = scriptEntry();
    if (entry >= 0)
        description.append(", ").append(m_services->worldSwapper->describeEntry(static_cast<u64>(entry)).c_str());
    quern::debug::FatalContext reading(description.c_str());
    quern::assets::DepotSource source(*m_depot, m_depot->open(m_worldAssetId), true);
    if (source.size() == 0)
        QUERN_FATAL(quern::strings::format<384>("World asset %s is empty", worldName()).c_str());
    // Text worlds start with a brace or a quoted name; anything else is binary.
    u8 first = 0;
    source.read(&first, 1);
    source.position = 0;
    quern::serialize::BinaryPODToken binary;
    quern::serialize::TextPODToken text;
    quern::serialize::PODToken& token
        = first == '{' || first == '"' ? static_cast<quern::serialize::PODToken&>(text) : binary;
    quern::entity::loadWorld(source, token, *m_world, levelExtraCapacity(), m_allocator, worldName());

    if (!matchesComponentSizeTable(*m_world))
        QUERN_FATAL("World model from file doesn't match the code");

    quern::entity::loadLocalization(*m_world, *m_depot);
    const i32 language = getLanguage();
    if (language != -1)
        m_world->language = language;
}

void LoadWorldTask::collectWorldDependencies(quern::containers::Array& ids)
{
    if (m_database)
        m_database->collectDependencies(m_worldAssetId, ids);
    const LevelList* list = m_services ? m_services->levelList : nullptr;
    if (!list)
        return;
    if (list->globalRecord())
        collectGlobalIds(*list, ids);
    collectSoundLibrarySounds(*list, ids);
}

void LoadWorldTask::collectGlobalIds(const LevelList& list, quern::containers::Array& ids)
{
    for (u64 offset : kGlobalIdsWithDependencies) {
        const u64 id = list.globalAssetId(offset);
        // No asset has id 0: an empty slot preloads nothing.
        if (id == 0)
            continue;
        if (m_database)
            m_database->collectDependencies(id, ids);
        ids.append(id);
    }
    for (u64 offset : kGlobalIdsAlone) {
        const u64 id = list.globalAssetId(offset);
        if (id != 0)
            ids.append(id);
    }
}

void LoadWorldTask::collectSoundLibrarySounds(const LevelList& list, quern::containers::Array& ids)
{
    // The libraries the level's start loads: its own and the menu's. Their
    // sounds are decoded here, with the level's other resources, and the
    // start finds them in the cache; decoded there, they held the main
    // thread for most of the level's first frame. The library's own bytes
    // are read at the start (they are the sound system's, not a resource).
    const quern::entity::WorldSwapper* swapper = m_services->worldSwapper;
    if (!m_database || !swapper)
        return;
    const i32 level = scriptEntry();
    const u64 own = level >= 0 ? list.soundLibraryOfLevel(level) : 0;
    const u64 menu = list.menuLevel() ? LevelList::referenceSoundLibrary(list.menuLevel()) : 0;
    for (const u64 library : { own, menu })
        if (library != 0)
            m_database->collectDependencies(library, ids);
}

void LoadWorldTask::queueTexturePreloads()
{
    const LevelList* list = m_services ? m_services->levelList : nullptr;
    const u8* start = list ? list->startLevel() : nullptr;
    if (!start)
        return;
    for (i32 i = 0; i < LevelList::kStartTextureCount; ++i) {
        const u64 id = LevelList::startTextureId(start, i);
        if (id != 0)
            preloadResource(id, Texture);
    }
}

void LoadWorldTask::preloadResource(u64 assetId, u64 typeId)
{
    if (typeId == AudioStream && !Settings::Audio.enabled)
        return;
    const u64 key = quern::assets::resourceKey(assetId, typeId);
    if (m_current.contains(key))
        return;
    m_current.add(key);
    if (key != 0 && m_cache.find(key))
        return;

    quern::assets::AssetHandlerRegistry* registry = quern::assets::AssetHandlerRegistry::instance();
    quern::assets::AssetHandler* handler = registry ? registry->findHandler(typeId) : nullptr;
    if (!handler) {
        const char* name = m_database ? m_database->getAssetName(assetId) : nullptr;
        QUERN_FATAL(quern::strings::format<512>("Level %s needs asset %s of type %s (0x%016" PRIx64
                                                "), which no asset handler loads",
            worldName(), name ? name : "<unnamed>", quern::assets::resourceTypeName(typeId), typeId)
                        .c_str());
    }
    if (m_jobCount == kMaxJobs)
        QUERN_FATAL(quern::strings::format<384>(
            "Level %s needs more than %" PRIu64 " resource loads", worldName(), kMaxJobs)
                        .c_str());

    ResourceLoadJob& job = m_jobs[m_jobCount++];
    if (threaded()) {
        // The workers open and prepare the jobs, in parallel: this thread
        // only binds each one, and hands them all over together once every
        // dependency is known (submitJobs).
        job.bind(assetId, *m_depot, m_cache, *handler, *this);
        return;
    }
    job.prepare(assetId, *m_depot, m_cache, *handler);
    while (job.stage() != ResourceLoadJob::kDone)
        job.runStage();
}

void LoadWorldTask::queueMainThreadJob(ResourceLoadJob& job)
{
    quern::debug::MutexLock lock(m_mutex);
    ResourceLoadJob* pointer = &job;
    m_mainThreadJobs.append(pointer);
}

void LoadWorldTask::submitJobs()
{
    if (!threaded() || m_jobCount == 0)
        return;
    m_unprepared.store(m_jobCount, std::memory_order_release);
    m_claims.store(m_jobCount << 32, std::memory_order_release);
    // One item for each worker, all woken at once: a job is too small to pay
    // for a queue slot and a wake-up of its own. The main thread's item is
    // one to spare, so that one it takes and leaves empty takes no worker
    // thread's share.
    const u64 helpers = m_services->taskDispatcher->workerCount();
    m_prepare.setItemCount(static_cast<u32>(std::min(helpers, m_jobCount)));
    // Each load's jobs are its own. Weighed by a menu's two, a level's
    // hundreds would be prepared on this thread alone: an item that claims
    // jobs until none is left cannot be cut once it runs.
    m_prepare.weighAsNew();
    m_services->taskDispatcher->runWide(m_prepare);
}

bool LoadWorldTask::claimJob(u64& index)
{
    u64 word = m_claims.load(std::memory_order_acquire);
    for (;;) {
        const u64 next = word & 0xFFFFFFFFu;
        if (next >= word >> 32)
            return false;
        if (m_claims.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            index = next;
            return true;
        }
    }
}

void LoadWorldTask::prepareClaimedJobs(u64 most)
{
    u64 index = 0;
    for (u64 done = 0; done < most && claimJob(index); ++done)
        prepareJob(index);
}

void LoadWorldTask::prepareJob(u64 index)
{
    m_jobs[index].run({});
    // The job's last access here: it may be with the pump already.
    m_unprepared.fetch_sub(1, std::memory_order_acq_rel);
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

void LoadWorldTask::ReadWorld::run(quern::threads::TaskRange) { m_owner.loadWorldItself(); }

void LoadWorldTask::PrepareJobs::run(quern::threads::TaskRange range)
{
    // The main thread comes upon an item while it waits for its frame's
    // work: a job's load there would hold the frame for as long as the
    // asset takes. It leaves the item empty; a worker thread has another.
    if (range.workerIndex == 0)
        return;
    m_owner.prepareClaimedJobs(~u64 { 0 });
}

void LoadWorldTask::waitForJobs()
{
    TaskDispatcher* dispatcher = m_services ? m_services->taskDispatcher : nullptr;
    if (!threaded())
        return;
    dispatcher->wait(m_prepare);
    // Whatever no item took is this thread's. Then only a pump finishing the
    // load with no level on the screen may still run the worker part of a
    // job it took.
    prepareClaimedJobs(~u64 { 0 });
    for (u32 nap = kFirstMainThreadNapMicroseconds; m_unprepared.load(std::memory_order_acquire) != 0;) {
        quern::platform::sleepMicroseconds(nap);
        nap = nap * 2 < kLongestMainThreadNapMicroseconds ? nap * 2 : kLongestMainThreadNapMicroseconds;
    }
    // Jobs whose load the pump handed to the workers after their main-thread begin.
    for (u64 i = 0; i < m_jobCount; ++i)
        dispatcher->wait(m_jobs[i]);
}

void LoadWorldTask::waitForMainThreadStages()
{
    // The pump hands the loads of main-thread jobs to the worker threads.
    // Blocking here could leave them to nobody (with one worker thread, this
    // one), so the wait helps with them meanwhile.
    // With nothing to help with it naps, briefly at first: the pump lets it
    // go as soon as the last main-thread stage ran, and a millisecond's sleep
    // here is a millisecond added to the load. Once every job has loaded and
    // waits only for its finish, which the main thread runs itself, nothing
    // can come to help with: the task sleeps until the pump lets it go, at
    // once, where a nap could keep the load waiting half a millisecond.
    TaskDispatcher* dispatcher = m_services->taskDispatcher;
    u32 nap = kFirstMainThreadNapMicroseconds;
    u64 firstIncomplete = 0;
    while (handover() == Handover::WaitingForPump) {
        bool helped = false;
        bool onlyFinishesLeft = true;
        for (u64 i = firstIncomplete; i < m_jobCount; ++i) {
            const i32 stage = m_jobs[i].stage();
            if (!m_jobs[i].isComplete()) {
                dispatcher->wait(m_jobs[i]);
                helped = true;
            } else if (i == firstIncomplete && stage == ResourceLoadJob::kDone) {
                ++firstIncomplete;
            }
            if (stage != ResourceLoadJob::kMainThreadFinish && stage != ResourceLoadJob::kDone)
                onlyFinishesLeft = false;
        }
        if (helped) {
            nap = kFirstMainThreadNapMicroseconds;
        } else if (onlyFinishesLeft) {
            m_stateChanged.wait();
        } else {
            quern::platform::sleepMicroseconds(nap);
            nap = nap * 2 < kLongestMainThreadNapMicroseconds ? nap * 2 : kLongestMainThreadNapMicroseconds;
        }
    }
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

void LoadWorldTask::finishJobs()
{
    closePump();
    // A cancelled load is thrown away, and what a finished job links to may be
    // a main-thread job that never ran (an atlas's texture): nothing is linked.
    if (!cancelled())
        for (u64 i = 0; i < m_jobCount; ++i)
            m_jobs[i].link();
    for (u64 i = 0; i < m_jobCount; ++i)
        m_jobs[i].complete();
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

void LoadWorldTask::cancel()
{
    quern::debug::MutexLock lock(m_mutex);
    m_cancel.store(true, std::memory_order_release);
    if (pumpOpen())
        m_handover = Handover::Cancelled;
    // A task asleep until the pump is done looks at the state again.
    m_stateChanged.release(1);
}

// LoadingWorker --------------------------------------------------------------

LoadingWorker::LoadingWorker(quern::assets::Depot* depot, quern::assets::AssetDatabase* database)
    : m_task(depot, database, m_cache)
{
    ResourceCache* cache = &m_cache;
    ResourceCache::cacheStack().append(cache);
}

LoadingWorker::~LoadingWorker()
{
    for (u64 i = 0; i < m_task.jobCount(); ++i)
        const_cast<ResourceLoadJob&>(m_task.job(i)).complete();
    ResourceCache* self = &m_cache;
    ResourceCache::cacheStack().removeValue(&self);
}

void LoadingWorker::loadWorld(quern::entity::World& world, AppServices& services, u64 worldAssetId,
    bool switchWhenLoaded, i32 targetWorld, quern::memory::Allocator* allocator)
{
    // The task, its job slots and its lists belong to the load still
    // running: set up again under it, the new load read as complete at once
    // and the running one loaded into the new world.
    if (!m_task.isComplete()) {
        QUERN_LOG(2) << "A level load was asked for while another was still running: the running one is finished first"
                     << std::endl;
        if (!finishLoading(static_cast<i64>(quern::platform::kPerformanceFrequency / 1000)))
            return; // the game ends: nothing more is loaded
    }
    m_previous.swap(m_task.currentList());
    m_task.currentList().clear();
    m_task.setUp(world, services, worldAssetId, switchWhenLoaded, targetWorld, allocator);
    if (services.taskDispatcher)
        services.taskDispatcher->handOff(m_task);
    else
        quern::threads::Task::runInline(m_task);
}

bool LoadingWorker::finishLoading(i64 budgetTicks)
{
    while (!m_task.isComplete()) {
        // A load whose reads do not answer would hold the game's end for
        // good: the end goes on, and takes the load down (or leaves it).
        if (quern::io::quitRequested())
            return false;
        m_task.pumpAndLoad(budgetTicks);
        if (!m_task.isComplete())
            quern::platform::sleepMicroseconds(LoadWorldTask::kPumpNapMicroseconds);
    }
    return true;
}

u32 LoadingWorker::acquirePreloadedResource(u64 nameId, u64 typeId)
{
    const u64 key = quern::assets::resourceKey(nameId, typeId);
    if (nameId == typeId || !m_cache.find(key))
        quern::debug::softAssert("Resource was not preloaded", "", __FILE__, __LINE__);
    return m_cache.acquire(key);
}

void LoadingWorker::releaseUnusedResources()
{
    const ResourceKeyList& current = m_task.currentList();
    for (u64 i = 0; i < m_previous.count(); ++i) {
        const u64 key = m_previous.at(i);
        if (!current.contains(key) && !m_persistent.contains(key))
            m_cache.releaseByKey(key);
    }
}

} // namespace harmonize
