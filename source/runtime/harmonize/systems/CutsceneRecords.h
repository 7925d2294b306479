#pragma once
// The fields of the cutscene components as the cutscene system reads and
// writes them. The component store keeps these types as raw bytes of their
// stored sizes; these views lay the same bytes out by name.

#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"

namespace harmonize {

#pragma pack(push, 4)

struct CutsceneTriggerRecord {
    static constexpr u8 kType = CutsceneTrigger::kType;
    i32 requiredCount; // activator hits that start it
    i32 currentCount;
    u64 scriptAsset;
    EntityHandle bubblePrefab;
    EntityHandle panelPrefab;
    EntityHandle inputPrompt; // shown while a script waits for input
    EntityHandle skipPrompt;
    EntityHandle harmonizePrompt; // shown while a script waits for the harmonize button
    u8 unused36;
    u8 fired;
    u8 autostart;
    u8 notSkippable;
};

struct CutsceneActivatorRecord {
    static constexpr u8 kType = CutsceneActivator::kType;
    static constexpr u64 kTriggerCount = 16;
    EntityHandle triggers[kTriggerCount];
    u8 raceCheck;
    u8 fired;
    u8 unused66[2];
};

struct CutsceneActorRecord {
    static constexpr u8 kType = 44;
    static constexpr i32 kSlotCount = 6;
    i32 slot;
};

struct SpeechTriggerRecord {
    static constexpr u8 kType = SpeechTrigger::kType;
    enum : i32 { kClosed = 0, kOpenOpposed = 1, kOpenSame = 2 };
    EntityHandle bubblePrefab;
    u64 sameRaceTexture; // texture asset ids
    u64 opposedRaceTexture;
    f32 offsetX;
    f32 offsetY;
    f32 holdTime;
    u8 unused32[4];
    EntityHandle speaker;
    EntityHandle player;
    EntityHandle openBubble;
    f32 remaining;
    i32 state;
    u8 selfSpeaker; // the trigger entity speaks
    u8 restartOnReopen;
    u8 unused58[2];
};

#pragma pack(pop)

static_assert(sizeof(CutsceneTriggerRecord) == ComponentSizeTable[CutsceneTriggerRecord::kType]);
static_assert(sizeof(CutsceneActivatorRecord) == ComponentSizeTable[CutsceneActivatorRecord::kType]);
static_assert(sizeof(CutsceneActorRecord) == ComponentSizeTable[CutsceneActorRecord::kType]);
static_assert(sizeof(SpeechTriggerRecord) == ComponentSizeTable[SpeechTriggerRecord::kType]);
static_assert(offsetof(SpeechTriggerRecord, holdTime) == offsetof(SpeechTrigger, value28));
static_assert(offsetof(SpeechTriggerRecord, remaining) == offsetof(SpeechTrigger, value48));
static_assert(offsetof(CutsceneTriggerRecord, fired) == 37);

// Both entities have a Race and the two oppose each other.
inline bool opposedRacesOf(quern::entity::World& world, EntityHandle a, EntityHandle b)
{
    const Race* first = componentOf<Race>(world, a);
    const Race* second = componentOf<Race>(world, b);
    return first && second && racesOppose(first->value, second->value);
}

} // namespace harmonize
