// A level's load on the task dispatcher: the world's read, its dependencies
// bound as jobs and prepared on the workers, the waits for them and for the
// main thread's stages, and the load's finish (LoadWorldTask; its main-thread
// pump is in LoadWorldTaskPump.cpp).
#include "harmonize/tasks/LoadingWorker.h"

#include "harmonize/components/ComponentTypes.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/settings/Settings.h"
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
#include "quern/entity/WorldFile.h"
#include "quern/entity/WorldLocalization.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Thread.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/TextPODToken.h"
#include "quern/strings/Format.h"

#include <algorithm>
#include <cinttypes>
#include <string>

namespace harmonize {
namespace {

using quern::assets::ResourceCache;
using quern::assets::ResourceType::AudioStream;
using quern::assets::ResourceType::Texture;

// The global record's ids whose dependencies are preloaded with them, then
// those preloaded on their own (the fonts among them), in the order they load.
constexpr u64 kGlobalIdsWithDependencies[] = { 44, 60, 68, 52 };
constexpr u64 kGlobalIdsAlone[] = { 20, 36, 4, 28, 12, 76 };

} // namespace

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

void LoadWorldTask::cancel()
{
    quern::debug::MutexLock lock(m_mutex);
    m_cancel.store(true, std::memory_order_release);
    if (pumpOpen())
        m_handover = Handover::Cancelled;
    // A task asleep until the pump is done looks at the state again.
    m_stateChanged.release(1);
}

} // namespace harmonize
