/*
 * Serves level ids and world sizes out of the world swapper's script. Ids are passed straight
 * through, while an extent is read from the level's asset when first asked for and then kept for
 * the life of the object. It holds a reference to the swapper, which must therefore outlive it.
 */
#include "harmonize/systems/ScriptQuickSaveLevels.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/assets/DepotSource.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/serialize/PODUtility.h"

namespace harmonize {

// levelCount() reads m_swapper, which is declared before m_extents and so is already bound when
// the cache gets its size.
ScriptQuickSaveLevels::ScriptQuickSaveLevels(const quern::entity::WorldSwapper& swapper, u64 extraCapacity)
    : m_swapper(swapper)
    , m_extraCapacity(extraCapacity)
    , m_extents(levelCount())
{
}

u64 ScriptQuickSaveLevels::levelCount() const
{
    const u64 entries = m_swapper.getLevelCount();
    // The check keeps an empty script from wrapping the unsigned count.
    return entries > 0 ? entries - 1 : 0;
}

u64 ScriptQuickSaveLevels::levelAssetId(u64 level) const { return m_swapper.getLevelId(level); }

quern::entity::WorldFileExtent ScriptQuickSaveLevels::extentOf(u64 level)
{
    if (!m_extents[level]) {
        const u64 id = levelAssetId(level);
        // A level file that does not hold together is fatal here as at its
        // load, naming the level and the script entry.
        const auto entry = m_swapper.describeEntry(level);
        const quern::debug::FatalContext reading(entry.c_str());
        quern::assets::DepotSource source(*m_swapper.depot, m_swapper.depot->open(id), true);
        source.setAssetId(id);
        m_extents[level] = quern::entity::readWorldFileExtent(source, quern::serialize::selectPODToken(source),
            m_extraCapacity, quern::assets::describeAsset(id).c_str());
    }
    return *m_extents[level];
}

} // namespace harmonize
