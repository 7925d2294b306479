// The asset database reader on arbitrary bytes, in both token forms: a
// database it accepts must answer every lookup the game makes of it (names,
// dependencies, the world script) without reading outside its tables.

#include "FuzzSupport.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/containers/Array.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    using namespace quern;
    fuzz::readInEachTokenForm(data, size, [](serialize::PODToken& token, StringSource& source) {
        assets::AssetDatabase database;
        if (!assets::readAssetDatabase(source, token, database, "assets.db"))
            return;
        volatile u64 sink = database.findWorldScript();
        for (u64 i = 0; i < database.recordCount(); ++i) {
            const assets::AssetRecord& record = database.record(i);
            if (std::memchr(record.name, 0, sizeof record.name) == nullptr)
                __builtin_trap(); // every name the reader keeps is terminated
            const char* name = database.getAssetName(record.assetId);
            sink = sink + (name ? std::strlen(name) : 0);
            containers::Array dependencies(sizeof(u64), alignof(u64));
            database.collectDependencies(record.assetId, dependencies);
            sink = sink + dependencies.count();
        }
        for (u64 i = 0; i < database.dependencyCount(); ++i)
            sink = sink + (database.findAsset(database.dependency(i).dependencyId) != nullptr);
        sink = sink + (database.getAssetName(0x5555) != nullptr);
    });
    return 0;
}
