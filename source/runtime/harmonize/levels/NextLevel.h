#pragma once
// Which level follows another: the order of play through the level list's
// records, the start, title and final levels, and the extra levels that sit
// between records. Level indices are indices into the world entries.

#include "quern/Types.h"

namespace quern::entity {
class WorldSwapper;
}

namespace harmonize {

using quern::i32;

class LevelList;

// The level after `index` in the order of the level records: the next world
// entry after the record's own, wrapping to the title level, else the final
// level, else the first record; the next world entry after an extra level
// (0 past the last one); 0 for any other index.
i32 nextLevelAfter(i32 index, const LevelList& levels);

// One of `count` levels: an index below 0 gives the first, one past the end
// the last (0 when there are none).
i32 clampLevelIndex(i32 level, i32 count);

// The level to load after `current` (-1: play is starting), or -1 when play
// ends. Reads Test.test, Test.testStart (clamped to the levels) and
// Development.startLevel; a start level name the world script does not hold
// as a level to play (an unknown name, the level list, the menu's level) is
// logged with the names it does hold, and play starts as without one: with
// the list's start level, else level 0.
i32 getNextLevelIndex(i32 current, const quern::entity::WorldSwapper& swapper, const LevelList& levels);

// Whether --startLevel=<name> starts play on the level of that name: a
// level of the world script that play may start with.
bool isStartLevel(const char* name, const quern::entity::WorldSwapper& swapper, const LevelList& levels);

// getNextLevelIndex for a level that was played (`current` >= 0), which
// needs no world script: -1 after the final level.
i32 getNextLevelIndexAfter(i32 current, const LevelList& levels);

// The level a start or a continue from the front end loads when `level` is
// the one after the last level played: `level` itself when it is a level to
// play (a level record or the start level); past an extra level (a loading
// screen) the first level to play after it; otherwise (the title, the menu,
// the end of play, -1) the first level record's, so play starts over.
// -1 only when the list has neither records nor a start level.
i32 playableLevelFrom(i32 level, const LevelList& levels);

} // namespace harmonize
