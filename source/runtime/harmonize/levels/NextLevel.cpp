#include "harmonize/levels/NextLevel.h"

#include "harmonize/SettingsTable.h"
#include "harmonize/levels/LevelList.h"

#include "quern/debug/Log.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/debug/ShownText.h"
#include "quern/entity/WorldSwapper.h"

#include <string>

namespace harmonize {
namespace {

bool isReference(const u8* reference, i32 index)
{
    return reference && LevelList::referenceLevelIndex(reference) == index;
}

// The level after `current` when nothing names one.
i32 followingLevel(i32 current, const LevelList& levels)
{
    if (levels.levelRecordCount() > 0)
        return LevelList::recordWorldEntryIndex(levels.levelRecord(0));
    if (current < levels.worldEntryCount() - 1)
        return current + 1;
    return nextLevelAfter(current, levels);
}

// Whether `index` is a level play may start with: an entry of the world
// script but its last (the level list itself), and not the menu's level,
// whose pages belong to the front end's world.
bool startsPlay(i32 index, const LevelList& levels)
{
    return index >= 0 && index < levels.worldEntryCount() && !isReference(levels.menuLevel(), index);
}

// Whether `index` is a level the player plays: a level record's or the start
// level, never the title, a loading screen or the menu.
bool isPlayable(i32 index, const LevelList& levels)
{
    return levels.findLevelOfIndex(index) || isReference(levels.startLevel(), index);
}

// The names of the levels to play, for a message; empty when the script's
// names are not known.
std::string playableLevelNames(const quern::entity::WorldSwapper& swapper, const LevelList& levels)
{
    std::string names;
    for (i32 i = 0; i < levels.worldEntryCount() && swapper.database; ++i) {
        const char* name = isPlayable(i, levels) && static_cast<quern::u64>(i) < swapper.getLevelCount()
            ? swapper.database->getAssetName(swapper.getLevelId(static_cast<quern::u64>(i)))
            : nullptr;
        if (name)
            names.append(names.empty() ? "" : ", ").append(name);
    }
    return names;
}

i32 firstLevel(const quern::entity::WorldSwapper& swapper, const LevelList& levels)
{
    const u8* start = levels.startLevel();
    const i32 own = start ? LevelList::referenceLevelIndex(start) : 0;
    const char* name = Settings::Development.startLevel;
    if (!name || !name[0])
        return own;
    if (isStartLevel(name, swapper, levels))
        return swapper.findLevel(name);
    // A mistyped name starts the game as it starts without one: the first
    // entry may be the menu's pages, which shown as a level leave the front
    // end over its own copy with nothing selected.
    const std::string names = playableLevelNames(swapper, levels);
    QUERN_LOG(2) << "Start level \"" << quern::debug::shownText(name)
                 << "\" (option --startLevel, Development.startLevel) is no level to play; starting as without the "
                    "option"
                 << (names.empty() ? "" : ". The levels: ") << names << std::endl;
    return own;
}

} // namespace

bool isStartLevel(const char* name, const quern::entity::WorldSwapper& swapper, const LevelList& levels)
{
    return startsPlay(swapper.findLevel(name), levels);
}

i32 clampLevelIndex(i32 level, i32 count)
{
    if (level < 0 || count <= 0)
        return 0;
    return level < count ? level : count - 1;
}

i32 nextLevelAfter(i32 index, const LevelList& levels)
{
    const i32 count = levels.worldEntryCount();
    if (const u8* record = levels.findLevelOfIndex(index)) {
        const i32 next = LevelList::recordWorldEntryIndex(record) + 1;
        if (next < count)
            return next;
        if (const u8* title = levels.titleLevel())
            return LevelList::referenceLevelIndex(title);
        if (const u8* final = levels.finalLevel())
            return LevelList::referenceLevelIndex(final);
        return LevelList::recordWorldEntryIndex(levels.levelRecord(0));
    }
    if (levels.findExtraEntry(index))
        return index < count - 1 ? index + 1 : 0;
    return 0;
}

i32 getNextLevelIndex(i32 current, const quern::entity::WorldSwapper& swapper, const LevelList& levels)
{
    if (current >= 0)
        return getNextLevelIndexAfter(current, levels);
    if (Settings::Test.test)
        return clampLevelIndex(Settings::Test.testStart, levels.worldEntryCount());
    return firstLevel(swapper, levels);
}

i32 getNextLevelIndexAfter(i32 current, const LevelList& levels)
{
    if (Settings::Test.test)
        return current < levels.worldEntryCount() - 1 ? current + 1 : -1;
    if (isReference(levels.startLevel(), current)) {
        if (const u8* title = levels.titleLevel())
            return LevelList::referenceLevelIndex(title);
        return followingLevel(current, levels);
    }
    if (isReference(levels.titleLevel(), current))
        return followingLevel(current, levels);
    if (isReference(levels.finalLevel(), current))
        return -1;
    return nextLevelAfter(current, levels);
}

i32 playableLevelFrom(i32 level, const LevelList& levels)
{
    // Each step moves to a later entry or stops, so the entries bound the walk.
    for (i32 step = 0; step <= levels.worldEntryCount() && level >= 0; ++step) {
        // The title and the menu are scenery for the menu, never play.
        if (isReference(levels.titleLevel(), level) || isReference(levels.menuLevel(), level))
            break;
        if (isPlayable(level, levels))
            return level;
        if (!levels.findExtraEntry(level))
            break;
        const i32 next = nextLevelAfter(level, levels);
        if (next <= level)
            break;
        level = next;
    }
    if (levels.levelRecordCount() > 0)
        return LevelList::recordWorldEntryIndex(levels.levelRecord(0));
    if (const u8* start = levels.startLevel())
        return LevelList::referenceLevelIndex(start);
    return -1;
}

} // namespace harmonize
