// The world script on arbitrary bytes, found through a database as the game
// finds it: a script the reader accepts lists only ids it can hand out.

#include "FuzzSupport.h"
#include "MemoryDepot.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/io/FilePath.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/strings/Hashes.h"
#include "AssetDatabaseWriter.h"

#include <sstream>
#include <string>

namespace {

// A database of one asset: the world script, named as the game names it.
quern::assets::AssetDatabase& scriptDatabase()
{
    using namespace quern;
    static assets::AssetDatabase* database = [] {
        strings::String path;
        io::exportScenesListPath("", path);
        assetbuild::BuiltAsset script;
        script.name = path.c_str();
        script.assetId = strings::murmurHash64A(path.c_str(), path.length(), 0);
        std::ostringstream out;
        std::string error;
        if (!assetbuild::writeAssetDatabase(out, "", { script }, {}, error))
            __builtin_trap();
        const std::string bytes = out.str();
        auto* made = new assets::AssetDatabase();
        StringSource source(bytes.data(), bytes.size());
        serialize::BinaryPODToken token;
        if (!assets::readAssetDatabase(source, token, *made) || made->findWorldScript() == 0)
            __builtin_trap();
        return made;
    }();
    return *database;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    using namespace quern;
    fuzz::initialize();
    assets::AssetDatabase& database = scriptDatabase();
    fuzz::MemoryDepot depot(data, size);
    fuzz::runGuarded([&] {
        entity::WorldSwapper swapper(&database, &depot);
        swapper.loadScript();
        volatile u64 sink = 0;
        for (u64 i = 0; i < swapper.getLevelCount(); ++i)
            sink = sink + swapper.getLevelId(i);
        if (swapper.getLevelCount() * 8 + 4 > size)
            __builtin_trap(); // more ids than the bytes hold
        sink = sink + static_cast<u64>(swapper.findLevel("levels/title") + 1);
    });
    return 0;
}
