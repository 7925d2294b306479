/*
 * Keeps resources by key and counts the handles given out on each. m_entries owns the entries in
 * key order, m_index points into its nodes for fast lookup, and each handle slot carries a copy of
 * the key, type and pointer. Releasing a handle only lowers the count; resources go in
 * releaseByKey, purgeUnreferenced or clear. One mutex guards all of this, and methods call each
 * other while holding it, so it has to be lockable again by its owner. acquireOrCreate builds
 * outside the lock, with m_building marking the keys under construction.
 */
#include "quern/assets/DefaultResourceCache.h"

#include "quern/assets/Resource.h"
#include "quern/debug/Log.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Thread.h"

#include <algorithm>
#include <cstring>

namespace quern::assets {
namespace {

using debug::MutexLock;

// The cast from void* adjusts nothing, so the RefCounted part must lie at the very address the
// cache stores.
RefCounted* counted(void* resource) { return static_cast<RefCounted*>(resource); }

std::unique_ptr<containers::HandleTable> makeHandleTable()
{
    return std::make_unique<containers::HandleTable>(sizeof(CacheHandleEntry), alignof(CacheHandleEntry));
}

} // namespace

DefaultResourceCache::DefaultResourceCache(memory::Allocator* allocator)
    : m_handles(makeHandleTable())
    // Loaders and the main thread make short calls and never poll the cache
    // in a loop: its mutex may favour whoever holds it.
    , m_mutex(debug::MutexImpl::Spin::BackOff)
    , m_allocator(allocator ? allocator : memory::getDefaultAllocator())
{
    // Growing the list under the lock would be a trip to the heap there.
    m_building.reserve(64);
    if (!m_allocator)
        QUERN_FATAL("DefaultResourceCache needs an allocator");
}

DefaultResourceCache::~DefaultResourceCache() { clear(); }

void DefaultResourceCache::destroyResource(void* resource)
{
    if (!resource)
        return;
    RefCounted* object = counted(resource);
    RefCounted::decrementRef(object);
    // The object sits in memory from m_allocator, so it is destroyed in place and its bytes are
    // returned separately.
    object->~RefCounted();
    m_allocator->free(resource);
}

u32 DefaultResourceCache::takeHandle(const CacheEntry& entry)
{
    // The limit applies only when no freed slot can be reused. Callers hold the lock and raise the
    // entry's handleCount themselves.
    if (m_handles->freeCount() == 0 && m_handles->slotCount() >= kMaxHandles) {
        logHandleReport();
        QUERN_FATAL("Out of resource handles");
    }
    u32 handle = 0;
    CacheHandleEntry* slot = m_handles->allocate<CacheHandleEntry>(handle);
    *slot = { entry.key, entry.typeId, entry.resource };
    return handle;
}

void DefaultResourceCache::logHandleReport()
{
    // Freed slots keep the type they last held, which shows who used them up.
    std::map<u64, u64> perType;
    for (u64 i = 0; i < m_handles->slotCount(); ++i)
        ++perType[static_cast<CacheHandleEntry*>(m_handles->entryAt(i))->typeId];
    for (const auto& [typeId, handles] : perType)
        QUERN_LOG(3) << resourceTypeName(typeId) << ": " << handles << " handles" << std::endl;
}

void* DefaultResourceCache::eraseEntry(std::map<u64, CacheEntry>::iterator it)
{
    void* resource = it->second.resource;
    // The index goes first: its probing reads keys through pointers into the map's nodes, which
    // the next line frees.
    m_index.erase(it->first);
    m_entries.erase(it);
    return resource;
}

u32 DefaultResourceCache::insert(u64 key, u64 typeId, void* resource)
{
    MutexLock lock(m_mutex);
    // A key cached already keeps its entry; the handle names that entry.
    auto [it, added] = m_entries.try_emplace(key, CacheEntry { key, typeId, resource, 0 });
    if (added)
        m_index.add(&it->second);
    const u32 handle = takeHandle(it->second);
    ++it->second.handleCount;
    return handle;
}

u32 DefaultResourceCache::allocateAndInsert(u64 key, u64 typeId, u64 size, u64 alignment)
{
    MutexLock lock(m_mutex);
    // The lock is held from this check through insert, so the key cannot appear in between. A
    // result of 0 means either that it was cached or that allocation failed.
    if (m_index.find(key)) {
        QUERN_LOG(2) << "Resource " << resourceTypeName(typeId) << " is cached already" << std::endl;
        return 0;
    }
    // This memory is returned raw; the caller must construct a RefCounted object in it before the
    // cache inspects or destroys it.
    void* memory = m_allocator->allocate(size, alignment);
    if (!memory)
        return 0;
    return insert(key, typeId, memory);
}

u32 DefaultResourceCache::acquireOrCreate(
    u64 key, u64 typeId, u64 size, u64 alignment, bool& created, ConstructFunction construct, void* context)
{
    created = false;
    {
        MutexLock lock(m_mutex);
        // A result of 0 means this thread now has the claim on the key, and every path from here
        // must remove it or waiting threads would spin forever. For the same reason `construct`
        // must not request this key itself.
        if (const u32 handle = acquireOrClaim(key))
            return handle;
    }
    // The key is this thread's to build, and everything a new entry needs is
    // made outside the lock: its memory, the object (constructors allocate
    // too) and the map's node. Loaders on several threads create resources at
    // once; one that built under the cache's lock, waiting for the heap's lock
    // meanwhile, held up every other loader's lookups.
    void* memory = m_allocator->allocate(size, alignment);
    if (!memory) {
        MutexLock lock(m_mutex);
        std::erase(m_building, key);
        return 0;
    }
    if (construct)
        construct(memory, context);
    std::map<u64, CacheEntry> made;
    made.try_emplace(key, CacheEntry { key, typeId, memory, 0 });
    void* lost = nullptr;
    u32 handle = 0;
    {
        MutexLock lock(m_mutex);
        // Extracting the node moves it into m_entries without allocating under the lock.
        handle = insertBuilt(made.extract(made.begin()), lost);
    }
    // insert and allocateAndInsert do not consult m_building, so one of them may have cached the
    // key meanwhile. Their entry then wins, the handle names it, and this thread's object is
    // discarded.
    created = lost == nullptr;
    if (lost && construct)
        destroyResource(lost);
    else if (lost)
        m_allocator->free(lost);
    return handle;
}

// Called with the lock held exactly once, since the single unlock in the loop must really let
// other threads in; it returns with the lock held again.
u32 DefaultResourceCache::acquireOrClaim(u64 key)
{
    platform::SpinWaiter waiter;
    for (;;) {
        // Both tests are repeated after each wait: a finished build shows up in the index, while a
        // failed one only drops its claim, and the first waiter to see that takes it over.
        if (m_index.find(key))
            return acquire(key);
        if (std::find(m_building.begin(), m_building.end(), key) == m_building.end()) {
            m_building.push_back(key);
            return 0;
        }
        // Another thread builds it: everybody gets that one once it is in.
        m_mutex.unlock();
        waiter.wait();
        m_mutex.lock();
    }
}

u32 DefaultResourceCache::insertBuilt(std::map<u64, CacheEntry>::node_type node, void*& lost)
{
    // The claim ends in the same locked section that inserts the entry, so no waiter can find the
    // key neither building nor cached.
    std::erase(m_building, node.key());
    auto inserted = m_entries.insert(std::move(node));
    CacheEntry& entry = inserted.position->second;
    if (inserted.inserted)
        m_index.add(&entry);
    else
        lost = inserted.node.mapped().resource;
    const u32 handle = takeHandle(entry);
    ++entry.handleCount;
    return handle;
}

u32 DefaultResourceCache::acquire(u64 key)
{
    MutexLock lock(m_mutex);
    CacheEntry* found = m_index.find(key);
    if (!found)
        return 0;
    const u32 handle = takeHandle(*found);
    ++found->handleCount;
    return handle;
}

void DefaultResourceCache::release(u32 handle)
{
    MutexLock lock(m_mutex);
    CacheHandleEntry* slot = m_handles->lookup<CacheHandleEntry>(handle);
    if (!slot)
        return;
    // The entry can be absent while clear runs: a destructor may return handles after the index
    // was emptied, and then only the slot is freed.
    CacheEntry* found = m_index.find(slot->key);
    if (found && found->handleCount > 0)
        --found->handleCount;
    m_handles->release(handle);
}

void* DefaultResourceCache::entry(u32 handle, u64& typeId)
{
    MutexLock lock(m_mutex);
    const CacheHandleEntry* slot = m_handles->lookup<CacheHandleEntry>(handle);
    typeId = slot ? slot->typeId : 0;
    return slot ? slot->resource : nullptr;
}

CacheEntry* DefaultResourceCache::find(u64 key)
{
    MutexLock lock(m_mutex);
    // The pointer is used after the lock is gone; map nodes do not move, so it stays valid until
    // the entry is erased.
    return m_index.find(key);
}

u64 DefaultResourceCache::count()
{
    MutexLock lock(m_mutex);
    return m_entries.size();
}

u64 DefaultResourceCache::handlesInUse()
{
    MutexLock lock(m_mutex);
    // Slots include freed ones: 10 slots with 4 free are 6 handles in use.
    return m_handles->slotCount() - m_handles->freeCount();
}

bool DefaultResourceCache::releaseByKey(u64 key)
{
    MutexLock lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.typeId == ResourceType::Font)
        return false;
    // The cache holds one reference; any other holder keeps the object alive.
    void* resource = it->second.resource;
    if (it->second.handleCount > 0 || (resource && counted(resource)->refCount() > 1))
        return false;
    // The entry is out of both tables before the destructor runs, so calls it makes back into the
    // cache cannot find it.
    destroyResource(eraseEntry(it));
    return true;
}

void DefaultResourceCache::purgeUnreferenced()
{
    MutexLock lock(m_mutex);
    // Keys first: a destructor may give handles back or touch other entries.
    std::vector<u64> keys;
    for (const auto& [key, entry] : m_entries)
        if (entry.handleCount == 0 && (!entry.resource || counted(entry.resource)->refCount() <= 1))
            keys.push_back(key);
    for (u64 key : keys) {
        // Looked up afresh because an earlier destructor may have erased this entry or taken a
        // handle on it. An entry whose last handle is given back during this loop was not
        // collected and waits for the next purge.
        auto it = m_entries.find(key);
        if (it == m_entries.end() || it->second.handleCount != 0)
            continue;
        destroyResource(eraseEntry(it));
    }
}

void DefaultResourceCache::clear()
{
    MutexLock lock(m_mutex);
    m_providerMap.clear();
    std::vector<Ref> providers;
    // Swapped into a local first, so that anything run by dropping the references sees an already
    // empty list.
    providers.swap(m_providers);
    providers.clear();

    std::map<u64, CacheEntry> entries;
    entries.swap(m_entries);
    m_index.clear();
    // Handle counts and outside references are not consulted here, so nobody may use a cached
    // resource after clear.
    for (auto& [key, entry] : entries)
        destroyResource(entry.resource);
    // Replaced last, because destructors above may still release handles of the old table.
    m_handles = makeHandleTable();
}

u64 DefaultResourceCache::enumerate(u64 typeId, u64& cursor, void** out, u64 capacity)
{
    MutexLock lock(m_mutex);
    u64 written = 0;
    if (capacity == 0 || cursor >= m_entries.size())
        return 0;
    auto it = m_entries.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(cursor));
    for (; it != m_entries.end() && written < capacity; ++it) {
        // The cursor counts entries visited, not written. With types A, B, A, A and capacity 2,
        // asking for A writes two and leaves the cursor at 3; the next call writes one and leaves
        // it at 4. Insertions or erasures between calls shift these positions.
        ++cursor;
        if (it->second.typeId == typeId && it->second.resource)
            out[written++] = it->second.resource;
    }
    return written;
}

void DefaultResourceCache::addProvider(const char* name, Resource* provider)
{
    if (!name || !provider)
        return;
    MutexLock lock(m_mutex);
    // The given name replaces an earlier provider of that name, whereas the entry's own names
    // below are added only where still unused.
    m_providerMap[name] = provider;
    const bool listed = std::any_of(
        m_providers.begin(), m_providers.end(), [provider](const Ref& ref) { return ref.object() == provider; });
    if (!listed)
        m_providers.emplace_back(provider);
    if (const ResourceEntry* entry = provider->entryObject()) {
        for (const std::string* text : { &entry->name(), &entry->sourceName() })
            if (!text->empty())
                m_providerMap.try_emplace(*text, provider);
    }
}

bool DefaultResourceCache::removeProvider(Resource* provider)
{
    MutexLock lock(m_mutex);
    bool found = false;
    for (auto it = m_providerMap.begin(); it != m_providerMap.end();) {
        if (it->second == provider) {
            it = m_providerMap.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    auto listed = std::find_if(
        m_providers.begin(), m_providers.end(), [provider](const Ref& ref) { return ref.object() == provider; });
    if (listed != m_providers.end()) {
        // Moved out so the list no longer holds the provider when its reference is dropped at the
        // end of this block, still under the lock.
        Ref held = std::move(*listed);
        m_providers.erase(listed);
        found = true;
    }
    return found;
}

Resource* DefaultResourceCache::findProvider(const char* name)
{
    if (!name)
        return nullptr;
    MutexLock lock(m_mutex);
    auto it = m_providerMap.find(name);
    return it == m_providerMap.end() ? nullptr : it->second;
}

void DefaultResourceCache::listProviders(containers::Array& out)
{
    MutexLock lock(m_mutex);
    // Appends in order of registration and leaves what `out` already holds.
    for (const Ref& ref : m_providers)
        out.append(ref.object());
}

} // namespace quern::assets
