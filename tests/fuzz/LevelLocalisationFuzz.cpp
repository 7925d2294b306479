// A level's localisation on arbitrary bytes: the string-table file
// ("assets.l10n") and a level's translation catalogues read through a depot
// into a world, then every translation looked up in every language slot.

#include "FuzzSupport.h"
#include "MemoryDepot.h"

#include "quern/entity/World.h"
#include "quern/entity/WorldLocalization.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/StringInternerSerialization.h"
#include "quern/strings/StringInterner.h"

#include <cstring>

// Reads the same bytes first as a string table and then, through a depot that ignores asset ids,
// as the catalogues of a world. The two reads are guarded separately, so a fatal error in the
// first does not stop the second. The world is static and reused, so its language tables are
// cleared before and after each input.
extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    using namespace quern;
    fuzz::initialize();
    volatile u64 sink = 0;
    fuzz::runGuarded([&] {
        StringSource source(data, size);
        serialize::StringTable table;
        serialize::readStringTable(source, table, nullptr);
        sink = sink + (table.find(0x5555) != nullptr);
        table.release();
    });

    static entity::World* world = new entity::World();
    strings::StringInterner texts;
    world->texts = &texts;
    for (u32 slot = 0; slot < entity::World::kLanguageCount; ++slot) {
        // Even slots get id 0 and odd slots their own number (0, 1, 0, 3 and so on), so the loader
        // meets both zero and nonzero ids.
        world->localizationAssetIds[slot] = slot % 2 == 0 ? 0 : slot;
        world->languageTables[slot].clear();
    }
    fuzz::MemoryDepot depot(data, size);
    fuzz::runGuarded([&] {
        entity::loadLocalization(*world, depot);
        for (u32 slot = 0; slot < entity::World::kLanguageCount; ++slot) {
            const containers::Array& entries = world->languageTables[slot];
            for (u64 i = 0; i < entries.count(); ++i) {
                const entity::LanguageEntry& entry = entries.at<entity::LanguageEntry>(i);
                bool found = false;
                const char* text = entity::getLocalizedText(*world, entry.key, static_cast<i32>(slot), &found);
                // A text longer than the whole input cannot have come from it.
                if (text && std::strlen(text) > size)
                    __builtin_trap();
                sink = sink + entity::translateKey(*world, entry.key, static_cast<i32>(slot));
            }
        }
    });
    for (u32 slot = 0; slot < entity::World::kLanguageCount; ++slot)
        world->languageTables[slot].clear();
    // The interner is local and the world outlives it, so the pointer must not stay behind.
    world->texts = nullptr;
    return 0;
}
