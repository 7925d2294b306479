/*
 * Exercises DefaultResourceCache from key and type-name helpers to handles, reference counts,
 * providers and concurrent creation. Two counts decide a resource's life: the entry's handleCount,
 * raised by insertion and acquire and lowered by release, and the object's own reference count, of
 * which the cache holds one. Giving back the last handle leaves the resource cached; releaseByKey,
 * purgeUnreferenced, clear or the cache's destructor can then remove it. The threaded tests pass
 * acquireOrCreate a callback that constructs the object in the block it is handed and takes the
 * cache's reference itself.
 */
#include "quern/assets/DefaultResourceCache.h"

#include "ResourceTestSupport.h"
#include "quern/memory/CrtAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using quern::Ref;
using quern::u32;
using quern::u64;
using quern::assets::CacheEntry;
using quern::assets::DefaultResourceCache;
using quern::assets::ResourceCache;
using quern::assets::ResourceEntry;
using quern::assets::resourceKey;
using quern::assets::resourceTypeName;
namespace ResourceType = quern::assets::ResourceType;
using quern::test::cachedResource;
using quern::test::cacheResource;
using quern::test::CountingResource;
using quern::test::ResourceCounters;

constexpr u64 kTexture = ResourceType::Texture;

// An allocator that has no memory to give.
class EmptyAllocator : public quern::memory::Allocator {
public:
    void* allocate(u64, u64) override { return nullptr; }
    void free(void*) override {}
    void* tryResize(void*, u64) override { return nullptr; }
};

TEST(ResourceCache, TypeNamesComeFromTheTable)
{
    // The last two rows must fall through to the unknown name. The first of them shares its
    // leading bytes 0x31c29021f7 with Texture, so comparing only the upper 32 bits would misname
    // it.
    const struct {
        u64 typeId;
        const char* name;
    } cases[] = {
        {0x03e0cf078f23150bull, "AudioLibrary"},     {0x03e0cf0becdae3b6ull, "AudioStream"},
        {0x0fd782389c07b29full, "Font"},             {0x1b8a0919c2dc674dull, "KeyframeAnimation"},
        {0x20338faac60a9e37ull, "Material"},         {0x207777010fd8f91dull, "Mesh"},
        {0x2f72e60fbf21825full, "ShaderProgram"},    {0x30037bbefc915d98ull, "SpriteAnimation"},
        {0x31c29021f71f2f49ull, "Texture"},          {0x36eda775c7d9f67bull, "Video"},
        {0x31c29021f74b7de2ull, "<Unknown ResourceType>"}, {0, "<Unknown ResourceType>"},
    };
    for (const auto& test : cases)
        EXPECT_STREQ(resourceTypeName(test.typeId), test.name) << std::hex << test.typeId;
}

TEST(ResourceCache, KeysCombineAssetTypeAndSubIndex)
{
    // Leaving out the sub-index acts like passing 0, so the key is just the asset id XOR the type.
    EXPECT_EQ(resourceKey(0x1234, kTexture), 0x1234 ^ kTexture);
    // The order of the XORs does not matter: 0x1234 ^ 3 is 0x1237, which is then mixed with the
    // type. Sub-index 3 flips only the two lowest bits of the key.
    EXPECT_EQ(resourceKey(0x1234, kTexture, 3), 0x1234 ^ kTexture ^ 3);
}

TEST(ResourceCache, AcquireGivesDistinctHandlesThatEachCount)
{
    DefaultResourceCache cache;
    // The insertion itself hands out a handle, so the count starts at 1 and the two acquires below
    // bring it to 3.
    const u32 inserted = cacheResource(cache, 7, kTexture, nullptr, 42);
    ASSERT_NE(inserted, 0u);
    CacheEntry* entry = cache.find(7);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->handleCount, 1);

    const u32 a = cache.acquire(7);
    const u32 b = cache.acquire(7);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(a, inserted);
    EXPECT_EQ(entry->handleCount, 3);

    // entry reports the type through its second argument and returns the same pointer the
    // CacheEntry holds, so handle and key lead to one object.
    u64 type = 0;
    EXPECT_EQ(cache.entry(a, type), entry->resource);
    EXPECT_EQ(type, kTexture);
    EXPECT_EQ(cachedResource(cache, b)->value(), 42u);

    // The count goes from three to one, then to none. The entry can still be read at 0 because
    // release does not remove it; handlesInUse covers the whole cache.
    cache.release(inserted);
    cache.release(a);
    EXPECT_EQ(entry->handleCount, 1);
    cache.release(b);
    EXPECT_EQ(entry->handleCount, 0);
    EXPECT_EQ(cache.handlesInUse(), 0u);
}

TEST(ResourceCache, UnknownKeysAndStaleHandlesAreHarmless)
{
    DefaultResourceCache cache;
    EXPECT_EQ(cache.acquire(99), 0u);
    EXPECT_EQ(cache.find(99), nullptr);

    const u32 handle = cacheResource(cache, 5, kTexture);
    // A second handle makes a double release visible: if the stale one counted again, handleCount
    // would be 0 at the check below instead of 1.
    const u32 extra = cache.acquire(5);
    cache.release(handle);
    cache.release(handle); // stale: must not count down the other handle
    cache.release(0);
    cache.release(0xdeadbeef);
    EXPECT_EQ(cache.find(5)->handleCount, 1);
    // Starts at 1 so the check sees entry write 0 for a handle it does not know, besides returning
    // null.
    u64 type = 1;
    EXPECT_EQ(cache.entry(handle, type), nullptr);
    EXPECT_EQ(type, 0u);
    cache.release(extra);
    EXPECT_EQ(cache.find(5)->handleCount, 0);
}

TEST(ResourceCache, InsertOfACachedKeyKeepsTheEntryAndCountsTheHandle)
{
    DefaultResourceCache cache;
    const u32 first = cacheResource(cache, 5, kTexture, nullptr, 1);
    // A stack object the cache must not adopt. The key is cached already, so insert ignores the
    // pointer and gives another handle on the existing entry; this object is gone before the cache
    // is destroyed.
    CountingResource outsider;
    const u32 second = cache.insert(5, kTexture, &outsider);
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cachedResource(cache, second)->value(), 1u);
    EXPECT_EQ(cache.find(5)->handleCount, 2);
    cache.release(first);
    cache.release(second);
    EXPECT_EQ(cache.find(5)->handleCount, 0);
}

TEST(ResourceCache, AllocateAndInsertFailsWithoutMemoryOrForACachedKey)
{
    EmptyAllocator empty;
    DefaultResourceCache starved(&empty);
    // A failed allocation yields handle 0 and leaves no entry behind.
    EXPECT_EQ(starved.allocateAndInsert(1, kTexture, 64, 8), 0u);
    EXPECT_EQ(starved.count(), 0u);
    // Starts as true so that a failing call which did not write it would be caught.
    bool created = true;
    EXPECT_EQ(starved.acquireOrCreate(1, kTexture, 64, 8, created), 0u);
    EXPECT_FALSE(created);

    DefaultResourceCache cache;
    const u32 handle = cacheResource(cache, 1, kTexture);
    // Unlike insert, allocateAndInsert gives no handle for a cached key. Callers such as
    // cacheResource take a nonzero handle as leave to construct in the block, which would
    // overwrite the live object.
    EXPECT_EQ(cache.allocateAndInsert(1, kTexture, 64, 8), 0u);
    EXPECT_EQ(cache.find(1)->handleCount, 1);
    cache.release(handle);
}

TEST(ResourceCache, ReleaseByKeyRefusesWhatIsStillInUse)
{
    // Declared before the cache because the font stays cached to the end, and its destructor still
    // increments destroyed when the cache goes.
    ResourceCounters counters;
    DefaultResourceCache cache;
    const u32 withHandle = cacheResource(cache, 1, kTexture, &counters);
    // Giving the insertion handle back at once leaves keys 2 to 4 cached with handleCount 0, so
    // the refusals below have one cause each: the type for 2, the extra reference for 3.
    cache.release(cacheResource(cache, 2, ResourceType::Font, &counters));
    cache.release(cacheResource(cache, 3, kTexture, &counters));
    cache.release(cacheResource(cache, 4, kTexture, &counters));
    Ref holder(static_cast<CountingResource*>(cache.find(3)->resource)); // someone else keeps the object

    EXPECT_FALSE(cache.releaseByKey(1)) << "a handle is outstanding";
    EXPECT_FALSE(cache.releaseByKey(2)) << "fonts are never released by key";
    EXPECT_FALSE(cache.releaseByKey(3)) << "another holder references it";
    EXPECT_FALSE(cache.releaseByKey(77)) << "not cached";
    EXPECT_EQ(counters.destroyed, 0);

    // Key 4 has no handle and only the cache's reference, so its object is destroyed at once.
    EXPECT_TRUE(cache.releaseByKey(4));
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_EQ(cache.find(4), nullptr);

    holder.drop(); // back to the cache's reference only
    EXPECT_TRUE(cache.releaseByKey(3));
    cache.release(withHandle);
    EXPECT_TRUE(cache.releaseByKey(1));
    // Keys 4, 3 and 1 went in that order; the font is the one entry left.
    EXPECT_EQ(counters.destroyed, 3);
    EXPECT_EQ(cache.count(), 1u);
}

TEST(ResourceCache, PurgeKeepsReferencedResourcesAndRemovesTheRest)
{
    ResourceCounters counters;
    DefaultResourceCache cache;
    // One entry for each reason to stay or go: 1 has an outstanding handle, 4 an outside
    // reference, 2 and the font neither. The purge takes the font too, although releaseByKey
    // refuses fonts.
    const u32 handle = cacheResource(cache, 1, kTexture, &counters);
    cache.release(cacheResource(cache, 2, kTexture, &counters));
    cache.release(cacheResource(cache, 3, ResourceType::Font, &counters));
    cache.release(cacheResource(cache, 4, kTexture, &counters));
    Ref holder(static_cast<CountingResource*>(cache.find(4)->resource));

    cache.purgeUnreferenced();
    EXPECT_EQ(counters.destroyed, 2); // 2 and the font
    EXPECT_NE(cache.find(1), nullptr);
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_EQ(cache.find(3), nullptr);
    EXPECT_NE(cache.find(4), nullptr);
    cache.release(handle);
    holder.drop();
}

TEST(ResourceCache, ClearDestroysEverythingWhateverItsCounts)
{
    // Lives outside the inner block so that destroyed can be read after the cache's destructor has
    // run.
    ResourceCounters counters;
    {
        DefaultResourceCache cache;
        const u32 handle = cacheResource(cache, 1, kTexture, &counters);
        cacheResource(cache, 2, kTexture, &counters);
        // Both entries still have their insertion handle here. Clearing destroys them regardless
        // and makes those handles stale, so entry finds nothing for one of them below.
        cache.clear();
        EXPECT_EQ(counters.destroyed, 2);
        EXPECT_EQ(cache.count(), 0u);
        EXPECT_EQ(cache.handlesInUse(), 0u);
        u64 type = 0;
        EXPECT_EQ(cache.entry(handle, type), nullptr);

        cacheResource(cache, 3, kTexture, &counters); // the cache is usable again
    }
    EXPECT_EQ(counters.destroyed, 3); // the destructor clears
}

TEST(ResourceCache, EnumerateWalksEveryResourceOfATypeOnceInBatches)
{
    DefaultResourceCache cache;
    std::set<void*> expected;
    // Textures take the odd keys 1 to 1199 and meshes the even keys 2 to 1200, so the walk has to
    // skip the meshes mixed in between.
    for (u64 i = 0; i < 600; ++i) {
        cache.release(cacheResource(cache, i * 2 + 1, kTexture));
        expected.insert(cache.find(i * 2 + 1)->resource);
        cache.release(cacheResource(cache, i * 2 + 2, ResourceType::Mesh));
    }

    std::vector<u64> batches;
    std::set<void*> seen;
    // The cursor carries the position between calls: it starts at 0, enumerate moves it on, and
    // the caller hands it back unchanged.
    u64 cursor = 0;
    void* out[256];
    for (;;) {
        const u64 n = cache.enumerate(kTexture, cursor, out, 256);
        batches.push_back(n);
        if (n == 0)
            break;
        for (u64 i = 0; i < n; ++i)
            EXPECT_TRUE(seen.insert(out[i]).second) << "returned twice";
    }
    // 600 textures in batches of at most 256 give 256 + 256 + 88, then the empty batch that ended
    // the loop.
    EXPECT_EQ(batches, (std::vector<u64>{256, 256, 88, 0}));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(cache.enumerate(kTexture, cursor, out, 256), 0u); // stays at the end
}

TEST(ResourceCache, ProvidersAreFoundByNameAndByTheirEntryNames)
{
    ResourceCounters counters;
    DefaultResourceCache cache;
    // Nobody owns first yet, so the cache's reference becomes its only one and removal destroys
    // it. second is also held by keep, so its count can still be read after clear.
    CountingResource* first = new CountingResource(&counters);
    first->setEntry(Ref(new ResourceEntry("lighting", "shaders/lighting.txt", 0)));
    CountingResource* second = new CountingResource(&counters);
    Ref keep(second);

    // Adding a provider also maps its entry's names, which is how first is found as
    // shaders/lighting.txt without having been added under that name.
    cache.addProvider("main", first);
    cache.addProvider("main", first); // listed once
    cache.addProvider("other", second);
    cache.addProvider("lighting", second); // the entry name is taken already: kept
    EXPECT_EQ(cache.findProvider("main"), first);
    EXPECT_EQ(cache.findProvider("shaders/lighting.txt"), first);
    EXPECT_EQ(cache.findProvider("lighting"), second) << "an explicit name replaces the mapping";
    EXPECT_EQ(cache.findProvider("missing"), nullptr);

    // The list holds raw pointers in the order the providers were added. second appears once
    // although it was added under two names.
    quern::containers::Array list(sizeof(void*), alignof(void*));
    cache.listProviders(list);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.at<void*>(0), first);
    EXPECT_EQ(list.at<void*>(1), second);

    // Removal takes away the name first was added under and its entry's path as well, so neither
    // can lead to the destroyed object.
    EXPECT_TRUE(cache.removeProvider(first));
    EXPECT_EQ(counters.destroyed, 1) << "the cache held the only reference";
    EXPECT_EQ(cache.findProvider("main"), nullptr);
    EXPECT_EQ(cache.findProvider("shaders/lighting.txt"), nullptr);
    EXPECT_FALSE(cache.removeProvider(first));

    cache.clear();
    EXPECT_EQ(cache.findProvider("other"), nullptr);
    EXPECT_EQ(second->refCount(), 1) << "clear released the cache's reference";
}

TEST(ResourceCache, CacheStackNamesTheCurrentCache)
{
    // The stack is shared by the whole process, so this holds only while no other test leaves a
    // cache on it. The removals below take both local caches off before they go out of scope.
    EXPECT_EQ(ResourceCache::current(), nullptr);
    DefaultResourceCache first;
    DefaultResourceCache second;
    quern::containers::Array& stack = ResourceCache::cacheStack();
    // The stack stores base pointers, so the values given to removeValue are cast to that same
    // type. The last cache appended is the current one.
    stack.append<ResourceCache*>(&first);
    stack.append<ResourceCache*>(&second);
    EXPECT_EQ(ResourceCache::current(), &second);
    stack.removeValue(static_cast<ResourceCache*>(&second));
    EXPECT_EQ(ResourceCache::current(), &first);
    stack.removeValue(static_cast<ResourceCache*>(&first));
    EXPECT_EQ(ResourceCache::current(), nullptr);
}

// Travels as the void* context from acquireOrCreate to buildCounting. It sits on the calling
// thread's stack, so the callback has to be finished with it by the time the call returns.
struct BuildContext {
    std::atomic<int>* constructions;
    u64 value;
};

// Constructs the resource in the block it is given and retains it, because a new object starts
// with a reference count of 0 and the cache must own one. The tally is atomic since loaders on
// several threads add to it.
void buildCounting(void* memory, void* context)
{
    BuildContext* build = static_cast<BuildContext*>(context);
    build->constructions->fetch_add(1);
    quern::RefCounted::retain(new (memory) CountingResource(nullptr, build->value));
}

TEST(ResourceCache, LoadersRacingForOneKeyShareOneResource)
{
    constexpr int kThreads = 8;
    constexpr u64 kKeys = 64;
    DefaultResourceCache cache;
    std::atomic<int> constructions{0};
    // Sized before the threads start; each thread then appends only to its own inner vector, so no
    // lock is needed.
    std::vector<std::vector<u32>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (u64 key = 1; key <= kKeys; ++key) {
                BuildContext build{&constructions, key};
                bool created = false;
                const u32 handle = cache.acquireOrCreate(key, kTexture, sizeof(CountingResource),
                                                         alignof(CountingResource), created, buildCounting, &build);
                // A resource's value is its key, so a handle that led to another key's object
                // would show here.
                EXPECT_EQ(cachedResource(cache, handle)->value(), key);
                handles[t].push_back(handle);
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    // 8 threads ask for 64 keys, 512 calls in all, yet only 64 constructions may happen. Each
    // entry ends with 8 handles while its object has one reference: handles are counted apart from
    // references.
    EXPECT_EQ(constructions.load(), static_cast<int>(kKeys));
    EXPECT_EQ(cache.count(), kKeys);
    for (u64 key = 1; key <= kKeys; ++key) {
        EXPECT_EQ(cache.find(key)->handleCount, kThreads);
        EXPECT_EQ(static_cast<CountingResource*>(cache.find(key)->resource)->refCount(), 1);
    }
    // The handles were kept until now so the counts above could be checked. Once they are back,
    // the purge can empty the cache.
    for (const auto& list : handles)
        for (u32 handle : list)
            cache.release(handle);
    for (u64 key = 1; key <= kKeys; ++key)
        EXPECT_EQ(cache.find(key)->handleCount, 0);
    cache.purgeUnreferenced();
    EXPECT_EQ(cache.count(), 0u);
}

// Counts the blocks out from any thread.
class SharedCountingAllocator final : public quern::memory::Allocator {
public:
    void* allocate(u64 size, u64 alignment) override
    {
        live.fetch_add(1);
        taken.fetch_add(1);
        return inner.allocate(size, alignment);
    }
    void free(void* pointer) override
    {
        // Freeing null gives back no block, so it must not lower live.
        if (pointer)
            live.fetch_sub(1);
        inner.free(pointer);
    }
    // Resizing in place is declined, so the block counts change only through allocate and free.
    void* tryResize(void*, u64) override { return nullptr; }

    quern::memory::CrtAllocator inner;
    // live is the number of blocks out at the moment and must return to 0; taken only rises and
    // counts the blocks ever asked for.
    std::atomic<int> live{0};
    std::atomic<int> taken{0};
};

TEST(ResourceCache, LoadersThatLoseTheRaceForAKeyGiveTheirMemoryBack)
{
    // Many rounds of fresh keys, so that threads often find a key missing
    // together and only one of them may keep its block.
    constexpr int kThreads = 8;
    constexpr u64 kKeys = 2000;
    SharedCountingAllocator allocator;
    {
        DefaultResourceCache cache(&allocator);
        std::atomic<int> constructions{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                // Each thread reports in and spins until all eight have, so they reach key 1 close
                // together instead of one finishing before the next starts.
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                for (u64 key = 1; key <= kKeys; ++key) {
                    BuildContext build{&constructions, key};
                    bool created = false;
                    const u32 handle = cache.acquireOrCreate(key, kTexture, sizeof(CountingResource),
                        alignof(CountingResource), created, buildCounting, &build);
                    // A failing ASSERT leaves only this lambda, so the thread still ends normally
                    // and can be joined.
                    ASSERT_NE(handle, 0u);
                    EXPECT_EQ(cachedResource(cache, handle)->value(), key);
                    // The entry stays cached at count 0, so a slower thread finds it and does not
                    // build again. That is why constructions can equal the number of keys below.
                    cache.release(handle);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(constructions.load(), static_cast<int>(kKeys));
        EXPECT_EQ(cache.count(), kKeys);
        // At least 2000, not exactly: a thread may take a block for a key and then find that
        // another was first.
        EXPECT_GE(allocator.taken.load(), static_cast<int>(kKeys));
        cache.clear();
        // Every block the cache took is back, whether its resource was
        // kept or lost the race.
        EXPECT_EQ(allocator.live.load(), 0);
    }
}

// A construction that holds its thread until another thread's cache calls
// went through, or until a generous time passed.
struct BlockingBuild {
    // The constructing thread sets building and the test waits for it; othersDone goes the other
    // way.
    std::atomic<bool> building{false};
    std::atomic<bool> othersDone{false};
    // A plain bool is enough because the builder writes it and the test reads it only after
    // joining that thread.
    bool sawOthersDone = false;
    std::atomic<int> constructions{0};
};

// Announces the build before waiting, so the test knows that the key is under construction but not
// yet cached. The object is retained for the cache, as in buildCounting.
void buildBlocking(void* memory, void* context)
{
    BlockingBuild* build = static_cast<BlockingBuild*>(context);
    build->constructions.fetch_add(1);
    build->building.store(true);
    // The limit turns a deadlock into a failed check: if the cache held its lock during the build,
    // the test's calls would block until this gives up after 5 seconds, and sawOthersDone would be
    // false.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!build->othersDone.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    build->sawOthersDone = build->othersDone.load();
    quern::RefCounted::retain(new (memory) CountingResource(nullptr, 1));
}

TEST(ResourceCache, AResourceBeingBuiltHoldsUpNoOtherKey)
{
    // Constructors allocate, and the heap has its own lock: a loader that
    // built under the cache's lock made every other loader wait for both.
    DefaultResourceCache cache;
    cache.release(cacheResource(cache, 7, kTexture, nullptr, 7));
    BlockingBuild build;
    std::thread builder([&] {
        bool created = false;
        const u32 handle = cache.acquireOrCreate(
            1, kTexture, sizeof(CountingResource), alignof(CountingResource), created, buildBlocking, &build);
        EXPECT_TRUE(created);
        cache.release(handle);
    });
    while (!build.building.load())
        std::this_thread::yield();
    // Lookups, acquisitions and other keys' creation go on meanwhile.
    EXPECT_NE(cache.find(7), nullptr);
    // A key under construction is not found before its resource is finished.
    EXPECT_EQ(cache.find(1), nullptr);
    cache.release(cache.acquire(7));
    std::atomic<int> constructions{0};
    BuildContext other{&constructions, 2};
    bool created = false;
    cache.release(cache.acquireOrCreate(
        2, kTexture, sizeof(CountingResource), alignof(CountingResource), created, buildCounting, &other));
    EXPECT_TRUE(created);
    // Set only once the calls above have returned, so the builder sees it in time only if none of
    // them waited for the build.
    build.othersDone.store(true);
    builder.join();
    EXPECT_TRUE(build.sawOthersDone);
    // Key 7 from the start, key 1 from the builder and key 2 from this thread.
    EXPECT_EQ(cache.count(), 3u);
}

TEST(ResourceCache, AThreadAskingForAKeyBeingBuiltWaitsForThatResource)
{
    DefaultResourceCache cache;
    BlockingBuild build;
    u32 builderHandle = 0;
    std::thread builder([&] {
        bool created = false;
        builderHandle = cache.acquireOrCreate(
            1, kTexture, sizeof(CountingResource), alignof(CountingResource), created, buildBlocking, &build);
        EXPECT_TRUE(created);
    });
    while (!build.building.load())
        std::this_thread::yield();
    std::atomic<bool> asked{false};
    u32 askerHandle = 0;
    // Starts as true so that acquireOrCreate has to clear it for a thread that did not build.
    bool askerCreated = true;
    std::thread asker([&] {
        std::atomic<int> constructions{0};
        BuildContext second{&constructions, 2};
        // Set just before the call, since nothing can be signalled from inside the wait. If the
        // asker is slower than the pause below, it finds the finished entry and the checks still
        // hold.
        asked.store(true);
        askerHandle = cache.acquireOrCreate(1, kTexture, sizeof(CountingResource), alignof(CountingResource),
            askerCreated, buildCounting, &second);
        // The asker's callback would have built value 2; it must not have run.
        EXPECT_EQ(constructions.load(), 0);
    });
    while (!asked.load())
        std::this_thread::yield();
    // Long enough for the asker to be waiting, not so long that it matters.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    build.othersDone.store(true);
    builder.join();
    asker.join();
    EXPECT_FALSE(askerCreated);
    EXPECT_EQ(build.constructions.load(), 1);
    EXPECT_EQ(cachedResource(cache, askerHandle), cachedResource(cache, builderHandle));
    EXPECT_EQ(cachedResource(cache, askerHandle)->value(), 1u);
    EXPECT_EQ(cache.find(1)->handleCount, 2);
    cache.release(askerHandle);
    cache.release(builderHandle);
}

TEST(ResourceCache, AKeyInsertedWhileItWasBeingBuiltKeepsThatEntry)
{
    // insert caches what it is given at once; the object built meanwhile for
    // the same key is destroyed and its memory given back.
    SharedCountingAllocator allocator;
    {
        DefaultResourceCache cache(&allocator);
        BlockingBuild build;
        u32 builderHandle = 0;
        // Starts as true because the builder does construct an object, but loses to the insertion,
        // so acquireOrCreate must report false.
        bool builderCreated = true;
        std::thread builder([&] {
            builderHandle = cache.acquireOrCreate(1, kTexture, sizeof(CountingResource),
                alignof(CountingResource), builderCreated, buildBlocking, &build);
        });
        while (!build.building.load())
            std::this_thread::yield();
        ResourceCounters counters;
        // Key 1 is not cached during its build, so this insertion succeeds. Its value 9 tells it
        // apart from the builder's 1.
        const u32 inserted = cacheResource(cache, 1, kTexture, &counters, 9);
        build.othersDone.store(true);
        builder.join();
        EXPECT_FALSE(builderCreated);
        EXPECT_EQ(cachedResource(cache, builderHandle), cachedResource(cache, inserted));
        EXPECT_EQ(cachedResource(cache, builderHandle)->value(), 9u);
        EXPECT_EQ(cache.count(), 1u);
        // Only the inserted resource's block is still out.
        EXPECT_EQ(allocator.live.load(), 1);
        cache.release(builderHandle);
        cache.release(inserted);
        // counters was declared after the cache and goes out of scope before it, so the resource
        // pointing to it has to be destroyed here, not by the cache's destructor.
        cache.clear();
        EXPECT_EQ(allocator.live.load(), 0);
    }
}

TEST(ResourceCache, AcquireAndReleaseFromManyThreadsKeepCountsExact)
{
    DefaultResourceCache cache;
    for (u64 key = 1; key <= 16; ++key)
        cache.release(cacheResource(cache, key, kTexture));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 5000; ++i) {
                // Threads start on different keys, thread 0 on key 1 and thread 7 on key 8, and
                // wrap after 16, so they meet on the same entries while running at their own pace.
                const u64 key = static_cast<u64>((i + t) % 16) + 1;
                const u32 handle = cache.acquire(key);
                EXPECT_NE(handle, 0u);
                cache.release(handle);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // 40,000 pairs of acquire and release must cancel out; one lost update would leave a count off
    // zero.
    for (u64 key = 1; key <= 16; ++key)
        EXPECT_EQ(cache.find(key)->handleCount, 0);
    EXPECT_EQ(cache.handlesInUse(), 0u);
}

// Uses up the handles, then asks for one more by the chosen path. The insertion takes the first
// handle, so the loop starts at 1 and adds kMaxHandles - 1, which is still allowed; the next
// request is the fatal one.
void exhaustHandles(bool throughInsert)
{
    DefaultResourceCache cache;
    cacheResource(cache, 1, kTexture);
    for (u64 i = 1; i < ResourceCache::kMaxHandles; ++i)
        cache.acquire(1);
    if (throughInsert) {
        // Key 2 is new, so this tests insert making a fresh entry, not adding a handle to a cached
        // one.
        CountingResource extra;
        cache.insert(2, kTexture, &extra);
    } else {
        cache.acquire(1);
    }
}

TEST(ResourceCacheDeathTest, RunningOutOfHandlesIsFatalOnEveryPath)
{
    // Each death test runs in a child process, so one exhausted cache does not affect the other.
    // The text is matched against the child's standard error.
    EXPECT_DEATH(exhaustHandles(false), "Out of resource handles");
    EXPECT_DEATH(exhaustHandles(true), "Out of resource handles");
}

} // namespace
