/*
 * Owns one block of worlds and the ordered list of level ids, and hands a chosen level to a loader
 * for a chosen world. createWorlds and loadScript must both have run before loadLevel, whose index
 * checks compare with counts that are 0 until then. A script position is what the level methods
 * share: findLevel turns a name into one, loadLevel and describeEntry take one. The block comes
 * from and returns to blockAllocator, while each world's systems and levels use its own entry in
 * worldAllocators.
 */
#include "quern/entity/WorldSwapper.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/assets/DepotSource.h"
#include "quern/debug/Log.h"
#include "quern/entity/LevelLoader.h"
#include "quern/entity/World.h"
#include "quern/io/FilePath.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Format.h"
#include "quern/strings/Hashes.h"

#include <cstring>
#include <new>

namespace quern::entity {

LevelLoader::~LevelLoader() = default;

namespace {

constexpr u64 kWorldBlockAlignment = alignof(World) > 8 ? alignof(World) : 8;

} // namespace

WorldSwapper::WorldSwapper(assets::AssetDatabase* assetDatabase, assets::Depot* assetDepot)
    : database(assetDatabase)
    , depot(assetDepot)
    , script(sizeof(u64), alignof(u64))
{
}

// destroyWorlds returns at once when there are no worlds, so a swapper that never ran createWorlds
// ends the same way.
WorldSwapper::~WorldSwapper()
{
    destroyWorlds();
    script.release();
}

void WorldSwapper::createWorlds(memory::Allocator* allocator)
{
    if (worlds)
        QUERN_FATAL("The worlds exist already");
    if (!allocator)
        allocator = memory::getDefaultAllocator();
    // One allocation holds every world, so destroyWorlds returns it with one free after running
    // each destructor by hand.
    void* block = allocator->allocate(sizeof(World) * kWorldCount, kWorldBlockAlignment);
    if (!block)
        QUERN_OUT_OF_MEMORY();
    worlds = static_cast<World*>(block);
    for (u64 i = 0; i < kWorldCount; ++i) {
        new (&worlds[i]) World();
        worldAllocators[i] = allocator;
    }
    worldCount = kWorldCount;
    worldAllocatorCount = kWorldCount;
    blockAllocator = allocator;
}

// Every world is cleared while all of them still exist, and only then are they destructed.
// Resetting the fields makes a second call do nothing and lets createWorlds run again.
void WorldSwapper::destroyWorlds()
{
    if (!worlds)
        return;
    for (u64 i = 0; i < worldCount; ++i)
        worlds[i].clear();
    for (u64 i = 0; i < worldCount; ++i)
        worlds[i].~World();
    blockAllocator->free(worlds);
    worlds = nullptr;
    worldCount = 0;
    worldAllocatorCount = 0;
    blockAllocator = nullptr;
}

// loadLevel reads this entry on each call, so a change counts from the next load. Systems already
// attached are not attached again with the new allocator.
void WorldSwapper::setWorldAllocator(u64 worldIndex, memory::Allocator* allocator)
{
    if (worldIndex >= worldAllocatorCount)
        QUERN_FATAL(
            strings::format<96>("No world %llu to give an allocator", static_cast<unsigned long long>(worldIndex)));
    worldAllocators[worldIndex] = allocator;
}

void WorldSwapper::loadScript()
{
    if (!database)
        QUERN_FATAL("Couldn't open script: no asset database");
    scriptId = database->findWorldScript();
    if (scriptId == 0) {
        // The path is built only to tell the reader of the message where the scene list is
        // expected.
        strings::String path;
        io::exportScenesListPath(database->name().c_str(), path);
        QUERN_FATAL(strings::format<400>("Couldn't open script: the asset database has no world script (%s)",
            path.c_str()).c_str());
    }
    if (!depot)
        QUERN_FATAL("Couldn't open script: no asset depot");
    // The script's bytes alone cannot say whose they are: every fatal error
    // of the read names the script's asset and where its bytes lie.
    const auto description = strings::format<820>("world script %s", assets::describeAsset(scriptId).c_str());
    // The description is a named local declared before the context, so its text outlives it.
    debug::FatalContext reading(description.c_str());
    assets::DepotSource source(*depot, depot->open(scriptId), true);
    u32 count = 0;
    source.read(&count, sizeof count);
    if (count == 0)
        QUERN_FATAL(strings::format<96>("No worlds in script: its level count is 0 (%llu bytes)",
            static_cast<unsigned long long>(source.size())).c_str());
    // The count decides how much is reserved, so it is checked against the
    // bytes the script really has first.
    const u64 available = (source.size() - sizeof count) / sizeof(u64);
    // A script of 28 bytes has room for (28 - 4) / 8 = 3 ids, so a count of 5 stops here, before
    // anything is reserved.
    if (count > available)
        QUERN_FATAL(strings::format<128>(
            "World script lists %u levels but holds only %llu", count, static_cast<unsigned long long>(available)));
    // Ids are appended after those already held, hence a reserve for the sum.
    script.reserve(script.count() + count);
    for (u32 i = 0; i < count; ++i) {
        u64 id = 0;
        source.read(&id, sizeof id);
        if (id == 0)
            QUERN_FATAL(strings::format<96>("Invalid world in script: level %u of %u has asset id 0", i, count).c_str());
        script.append(id);
    }
}

void* WorldSwapper::loadLevel(i32 level, LevelLoader& loader, void* userData, i32 worldIndex)
{
    if (worldIndex < 0 || static_cast<u64>(worldIndex) >= worldCount)
        QUERN_FATAL(strings::format<128>("Can't load a level into world %d: there are %llu worlds", worldIndex,
            static_cast<unsigned long long>(worldCount)));
    if (level < 0 || static_cast<u64>(level) >= script.count())
        QUERN_FATAL(strings::format<128>("Level index %d is outside the world script (%llu levels)", level,
            static_cast<unsigned long long>(script.count())));
    World& world = worlds[worldIndex];
    memory::Allocator* allocator = worldAllocators[worldIndex];
    // Systems are attached once per world, before its first load, from the same allocator the
    // loader is then given.
    if (!world.attached)
        world.attachSystems(allocator);

    const u64 id = script.at<u64>(static_cast<u64>(level));
    // The name serves the log alone; without a database or a known name the id is logged and the
    // load goes on.
    const char* name = database ? database->getAssetName(id) : nullptr;
    if (name)
        QUERN_LOG(3) << "Loading level " << name << std::endl;
    else
        QUERN_LOG(3) << "Loading level " << strings::format<32>("0x%016llx", static_cast<unsigned long long>(id))
                     << " (not in the asset database)" << std::endl;

    return loader.load(world, id, userData, *depot, allocator);
}

strings::format<900> WorldSwapper::describeEntry(u64 level) const
{
    return strings::format<900>("entry %llu of %llu of world script %s", static_cast<unsigned long long>(level + 1),
        static_cast<unsigned long long>(script.count()), assets::describeAsset(scriptId).c_str());
}

// An asset's id is the hash of its name with seed 0, so the name is hashed and compared with the
// ids, without the database. The spelling must match exactly, and if an id is listed twice the
// earlier position is returned.
i32 WorldSwapper::findLevel(const char* name) const
{
    if (!name)
        return -1;
    const u64 id = strings::murmurHash64A(name, std::strlen(name), 0);
    for (u64 i = 0; i < script.count(); ++i)
        if (script.at<u64>(i) == id)
            return static_cast<i32>(i);
    return -1;
}

} // namespace quern::entity
