// The stages of one asset's load: ResourceLoadJob.
#include "harmonize/tasks/LoadingWorker.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/assets/AssetHandler.h"
#include "quern/assets/Depot.h"
#include "quern/assets/DepotSource.h"
#include "quern/assets/ResourceCache.h"
#include "quern/platform/ErrorReporting.h"

#include <cstdio>
#include <new>

namespace harmonize {
namespace {

using quern::assets::ResourceCache;

// The description looks the asset up in the depot and formats its file: work
// that only a failed load needs.
void describeLoadingAsset(u64 assetId, char* out, u64 size)
{
    // The "%s" keeps percent signs in the description from being read as formats; text longer than
    // the buffer is cut off.
    std::snprintf(out, size, "%s", quern::assets::describeAsset(assetId).c_str());
}

} // namespace

ResourceLoadJob::~ResourceLoadJob()
{
    if (m_context)
        complete();
}

void ResourceLoadJob::prepare(u64 assetId, quern::assets::Depot& depot, ResourceCache& cache,
    quern::assets::AssetHandler& handler)
{
    // A job can be used again: the previous load's context is torn down first, because the new one
    // is built in the same storage.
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
    // Preload and finalize are placed separately: with mainThreadStages and preloadOnAnyThread
    // both set, preload runs within the load stage and only finalize waits for the main thread.
    m_mainThreadBegin = info.mainThreadStages && !info.preloadOnAnyThread;
    m_keepOpen = info.keepOpen;

    m_context->allocateScratch(handler);
    // A freshly opened entry stands at its start.
    quern::assets::DepotSource source(depot, m_depotHandle, false);
    handler.prepare(source, *m_context);
    // Stored last and with release order, so that a thread which sees the new stage through an
    // acquiring read also sees the fields written above.
    m_stage.store(m_mainThreadBegin ? kMainThreadBegin : kLoad, std::memory_order_release);
}

// Only records what to load. The context stays null until run reaches the prepare stage, so link
// and complete do nothing on a job that was bound but never run.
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
        // The load stage has left the job at kMainThreadFinish, so the next run finalizes it. As
        // above, nothing may touch the job after it is queued.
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
        // Preload runs once per load: here, or before this in the kMainThreadBegin stage.
        if (!m_mainThreadBegin)
            m_handler->preload(*m_context);
        // The handler's prepare has already read from this entry, so load must be put back at its
        // start.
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

// Skips a job that has not reached kDone, whose resource is not finalized yet.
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
    // An entry the handler asked to keep open is not closed here; the job only forgets it.
    // Otherwise this closes an entry whose load stage never ran.
    if (m_entryOpen && !m_keepOpen)
        m_depot->close(m_depotHandle);
    m_entryOpen = false;
    // The context was built by placement new in the job's own storage, so its destructor is called
    // by hand and no memory is freed. The null pointer then makes a second complete harmless.
    m_context->~DefaultAssetLoaderContext();
    m_context = nullptr;
}

} // namespace harmonize
