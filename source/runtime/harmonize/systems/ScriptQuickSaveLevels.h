#pragma once
// The levels a quick save may name, as the game has them: the worlds of the
// world script, each with the store its load gives it.

#include "harmonize/systems/QuickSaveFile.h"

#include <optional>
#include <vector>

namespace quern::entity {
class WorldSwapper;
}

namespace harmonize {

class ScriptQuickSaveLevels final : public QuickSaveLevels {
public:
    // The script's last entry is the level list, no world; each level's world
    // has room for `extraCapacity` entities beyond its file's.
    ScriptQuickSaveLevels(const quern::entity::WorldSwapper& swapper, u64 extraCapacity);

    u64 levelCount() const override;
    u64 levelAssetId(u64 level) const override;
    // Reads the start of the level's world asset once.
    quern::entity::WorldFileExtent extentOf(u64 level) override;

private:
    const quern::entity::WorldSwapper& m_swapper;
    u64 m_extraCapacity;
    std::vector<std::optional<quern::entity::WorldFileExtent>> m_extents; // once read
};

} // namespace harmonize
