#pragma once
// Which level is being played. The game's level cycle owns the answer and
// changes it only when it switches worlds; the systems ask it here.

#include "quern/Types.h"

namespace harmonize {

class CurrentLevel {
public:
    // The world-script index of the level being played; -1 before the first
    // switch to a loaded level.
    virtual quern::i32 currentLevel() const = 0;

protected:
    ~CurrentLevel() = default;
};

} // namespace harmonize
