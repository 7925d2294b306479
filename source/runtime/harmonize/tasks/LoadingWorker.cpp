#include "harmonize/tasks/LoadingWorker.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "quern/assets/ResourceCache.h"
#include "quern/debug/Log.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/platform/Clock.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Thread.h"

namespace harmonize {

using quern::assets::ResourceCache;

u64 levelExtraCapacity()
{
    const i32 reserved = Settings::Development.reservedEntities;
    return reserved > 0 ? static_cast<u64>(reserved) : 0;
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
