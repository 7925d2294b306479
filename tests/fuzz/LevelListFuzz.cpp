// The level list on arbitrary bytes, parsed and loaded through a depot: a list
// the reader accepts must be safe to walk through every accessor and the
// next-level rules, for every level index and one on each side.

#include "FuzzSupport.h"
#include "MemoryDepot.h"

#include "harmonize/SettingsTable.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/levels/NextLevel.h"

#include "quern/assets/Depot.h"
#include "quern/entity/WorldSwapper.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace harmonize;
using quern::u32;
using quern::u64;
using quern::u8;

using quern::fuzz::MemoryDepot;

// Calls the list's accessors and folds each result into one sum, which the caller adds to a
// volatile so the compiler cannot drop the reads. Indices and offsets found in the records go
// straight back into the list unchecked, so a bad one the reader let through shows up here.
u64 walk(const LevelList& list, const quern::entity::WorldSwapper& swapper)
{
    u64 sum = 0;
    const i32 n = list.worldEntryCount();
    for (i32 i = 0; i < n; ++i) {
        const WorldEntry entry = list.worldEntry(i);
        sum += static_cast<u64>(entry.first) + static_cast<u64>(entry.second);
        sum += list.findLevel(entry) != nullptr;
    }
    for (u64 offset : LevelList::kGlobalAssetOffsets)
        sum += list.globalAssetId(offset);
    for (i32 i = 0; i < list.levelRecordCount(); ++i) {
        const u8* record = list.levelRecord(i);
        sum += LevelList::recordSoundLibrary(record) + static_cast<u64>(LevelList::recordLevelId(record));
        sum += static_cast<u64>(LevelList::recordChapter(record));
        sum += std::strlen(LevelList::recordName(record));
        sum += list.worldEntry(LevelList::recordWorldEntryIndex(record)).first;
    }
    // A list may lack any of these references; the accessor then gives null and the reference is
    // skipped.
    for (const u8* reference : { list.titleLevel(), list.menuLevel(), list.finalLevel(), list.startLevel() })
        if (reference)
            sum += list.worldEntry(LevelList::referenceLevelIndex(reference)).second
                + LevelList::referenceSoundLibrary(reference);
    if (const u8* start = list.startLevel())
        for (i32 t = 0; t < LevelList::kStartTextureCount; ++t)
            sum += LevelList::startTextureId(start, t);
    for (i32 i = 0; i < list.extraEntryCount(); ++i) {
        const u8* extra = list.extraEntry(i);
        sum += list.worldEntry(LevelList::extraLevelIndex(extra)).first + LevelList::extraSoundLibrary(extra);
    }
    // The next-level rules run under both values of this global setting.
    for (bool test : { false, true }) {
        Settings::Test.test = test;
        // With n = 3 the indices are -1, 0, 1, 2 and 3; an empty list still tries -1 and 0.
        for (i32 index = -1; index <= n; ++index) {
            sum += list.findLevelOfIndex(index) != nullptr;
            sum += static_cast<u64>(nextLevelAfter(index, list));
            sum += static_cast<u64>(getNextLevelIndex(index, swapper, list));
        }
    }
    // The setting outlives this call, so it is put back for the next walk and the next input.
    Settings::Test.test = false;
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    quern::fuzz::initialize();
    // Built once with null arguments and shared by every input; walk takes it by const reference.
    static quern::entity::WorldSwapper swapper { nullptr, nullptr };
    volatile u64 sink = 0;

    LevelList parsed;
    std::string error;
    if (parsed.parse(data, size, &error))
        sink = sink + walk(parsed, swapper);
    else if (error.empty())
        __builtin_trap(); // a refusal always says why

    // The depot path must agree with the in-memory one.
    MemoryDepot depot(data, size);
    // Declared outside the guarded call so that the loaded list is still there to walk afterwards.
    LevelList loaded;
    // The depot ignores the asset id, so any number serves. A load that ends in the fatal path
    // makes this false, which must match a refusal by parse.
    const bool accepted = quern::fuzz::runGuarded([&] { loaded.load(0x1234, depot); });
    if (accepted != parsed.loaded())
        __builtin_trap();
    if (accepted)
        sink = sink + walk(loaded, swapper);
    return 0;
}
