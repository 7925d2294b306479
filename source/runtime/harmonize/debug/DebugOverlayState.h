#pragma once
// What the overlay's build and its windows share: the objects build makes and
// the fold, scroll and selection state that lives for the process.

#include "harmonize/debug/DebugOverlay.h"
#include "harmonize/debug/DebugOverlayListeners.h"
#include "harmonize/extensions/PlayerView.h"
#include "quern/Types.h"
#include "quern/entity/EntityHandle.h"

namespace quern {
class Parameter;
}
namespace quern::memory {
class PrivateHeapAllocator;
}
namespace quern::strings {
class StringInterner;
}

namespace harmonize::DebugOverlay {

using quern::i32;
using quern::u64;
using quern::entity::EntityHandle;

inline constexpr i32 kSettingsSectionCount = 17;

struct BuiltObjects {
    quern::strings::StringInterner* names = nullptr;
    DebugGuiRenderer* renderer = nullptr;
    i32 width = 0;
    i32 height = 0;
    FpsText* fpsText = nullptr; // one reference of ours
    IntegerHolder* drawCalls = nullptr; // one reference of ours
    AveragingParameterListener* fpsListener = nullptr; // the parameter's reference only
    SummingParameterListener* drawCallListener = nullptr;
    quern::Parameter* fpsParameter = nullptr;
    quern::Parameter* drawCallParameter = nullptr;
    bool built = false;
};

struct Folds {
    bool scene = false;
    bool levels = false;
    bool sounds = false;
    bool animations = false;
    bool player = false;
    bool stats = false;
    bool achievements = false;
    bool audioEax = true;
    bool sections[kSettingsSectionCount] = {};
    EntityHandle animatedEntity; // whose tracks are listed; 0 none
};

struct Scrolls {
    i32 debug = 0;
    i32 entity = 0;
    i32 info = 0; // shared with "Player Stats"
    i32 settings = 0;
    i32 log = 0;
};

struct Selection {
    EntityHandle selected;
    EntityHandle path[kSelectionDepth] = {};
};

struct LevelHeaps {
    const quern::memory::PrivateHeapAllocator* heaps[2] = {};
    u64 heapBytes = 0;
};

BuiltObjects& builtObjects();
Folds& folds();
Scrolls& scrolls();
Selection& selection();
LevelHeaps& levelHeaps();
// The player of the world, found again once the cached one is gone.
PlayerView* cachedPlayer(quern::entity::World& world);

// The name of a sound clip id for the Sounds fold.
const char* clipName(u64 id, quern::entity::World& world);

} // namespace harmonize::DebugOverlay
