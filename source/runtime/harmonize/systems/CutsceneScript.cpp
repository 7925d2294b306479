#include "harmonize/systems/CutsceneScript.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::EntityHandle;
using quern::entity::EntityState;
using quern::entity::World;

constexpr const char* kCommandNames[kCutsceneCommandCount] = {
    "ACTIVATE_PLAYER_PHYSICS",
    "ASYNC",
    "BEAM_PLAYER",
    "Bubble",
    "BubblePanel",
    "CAMERA_SHAKE",
    "CAPTURE_LEVEL_STATS",
    "CLOSE_BUBBLE_PANEL",
    "DEACTIVATE_PLAYER_PHYSICS",
    "GO_TO_NEXT_LEVEL",
    "LOAD_NEXT_LEVEL",
    "MAKE_VISIBLE",
    "PLAY_ANIMATION",
    "PLAY_ATMO",
    "PLAY_MUSIC",
    "PLAY_SOUND",
    "PLAYER_SWITCH_TO_OPPOSITE_RACE",
    "PLAYER_SWITCH_TO_RACE",
    "RUMBLE",
    "SAVE_CURRENT_SLOT",
    "SET_PLAYER_ACTIVE",
    "SET_PLAYER_HAS_SUIT",
    "SET_PLAYER_LOOK_DIRECTION",
    "STOP_ATMO",
    "STOP_MUSIC",
    "STOP_SOUND",
    "SwitchToCamera",
    "SWITCH_TO_MAIN_CAMERA",
    "TALK",
    "WAIT_FOR_INPUT",
    "WAIT_FOR_HARMONIZE_BUTTON",
    "WAIT_FOR_LOADING_COMPLETE",
    "WaitSeconds",
    "WALK_TO",
};

i32 readI32(const u8* bytes)
{
    return static_cast<i32>(u32 { bytes[0] } | u32 { bytes[1] } << 8 | u32 { bytes[2] } << 16 | u32 { bytes[3] } << 24);
}

[[noreturn]] void badScript(const CutsceneScriptName& asset, const char* what)
{
    char message[1024]; // room for a whole asset description
    if (asset.described)
        std::snprintf(message, sizeof message, "Cutscene script %s: %s",
            quern::assets::describeAsset(asset.asset).c_str(), what);
    else
        std::snprintf(message, sizeof message, "Cutscene script %s: %s", asset.text ? asset.text : "<?>", what);
    QUERN_FATAL(message);
}

// Every later step switches over the id and reads arguments by its layout:
// an id no command has is refused where the bytes come in.
void checkCommandId(const CutsceneCommand& command, u64 index, const CutsceneScriptName& asset)
{
    if (command.id >= 0 && command.id < kCutsceneCommandCount)
        return;
    char what[128];
    std::snprintf(what, sizeof what, "command %llu has id %d; command ids run from 0 to %d",
        static_cast<unsigned long long>(index), command.id, kCutsceneCommandCount - 1);
    badScript(asset, what);
}

// Bubbles name their speaker by actor slot; a slot outside the actor table
// would read past it.
void checkActorSlot(const CutsceneCommand& command, u64 index, const CutsceneScriptName& asset)
{
    if (command.id != kCmdBubble && command.id != kCmdBubblePanel)
        return;
    const i32 slot = command.at<i32>(4);
    if (slot >= 0 && slot < kCutsceneActorCount)
        return;
    char what[96];
    std::snprintf(what, sizeof what, "command %llu names actor slot %d, outside 0 to %d",
        static_cast<unsigned long long>(index), slot, kCutsceneActorCount - 1);
    badScript(asset, what);
}

struct NameSlot {
    u64 key;
    u32 slot;
};

u64 nameKeyOf(World& world, u64 slot)
{
    const char* name
        = world.getEntityName(EntityHandle::make(static_cast<quern::u16>(slot), world.getGeneration(slot)));
    const u64 seed = world.entityNames ? world.entityNames->seed() : quern::strings::kInternerSeed;
    return quern::strings::murmurHash64A(name, std::strlen(name), seed);
}

u32 findNamedSlot(World& world, u64 key, std::vector<NameSlot>& cache, u64 index, i32 id, const CutsceneScriptName& asset)
{
    for (const NameSlot& known : cache)
        if (known.key == key)
            return known.slot;
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
        if (world.getState(slot) != EntityState::Active || nameKeyOf(world, slot) != key)
            continue;
        cache.push_back({ key, static_cast<u32>(slot) });
        return static_cast<u32>(slot);
    }
    // The script was compiled against another version of the level, or its
    // bytes are damaged: either way no entity is there to act on.
    char what[192];
    std::snprintf(what, sizeof what, "command %llu (%s) names entity %016llx, which no active entity of the level is",
        static_cast<unsigned long long>(index), cutsceneCommandName(id), static_cast<unsigned long long>(key));
    badScript(asset, what);
}

} // namespace

const char* cutsceneCommandName(i32 id) { return id >= 0 && id < kCutsceneCommandCount ? kCommandNames[id] : "<?>"; }

u64 cutsceneEntityOffset(i32 id)
{
    switch (id) {
    case kCmdBeamPlayer:
    case kCmdMakeVisible:
    case kCmdPlayAnimation:
    case kCmdSwitchToCamera:
    case kCmdWalkTo:
        return 4;
    case kCmdBubblePanel:
        return 16;
    default:
        return 0;
    }
}

void readCutsceneScript(const u8* bytes, u64 size, CutsceneScriptName asset, quern::containers::Array& commands)
{
    if (size < 4)
        badScript(asset, "shorter than its command count");
    const i32 count = readI32(bytes);
    if (count < 0)
        badScript(asset, "negative command count");
    if (static_cast<u64>(count) > (size - 4) / CutsceneCommand::kSize)
        badScript(asset, "commands run past the end of the asset");
    const u64 first = commands.count();
    commands.expand(first + static_cast<u64>(count));
    for (u64 i = 0; i < static_cast<u64>(count); ++i) {
        const u8* source = bytes + 4 + i * CutsceneCommand::kSize;
        CutsceneCommand& command = commands.at<CutsceneCommand>(first + i);
        command.id = readI32(source);
        std::memcpy(command.arguments, source + 4, sizeof command.arguments);
        checkCommandId(command, i, asset);
        checkActorSlot(command, i, asset);
    }
}

void resolveCutsceneReferences(CutsceneCommand* commands, u64 count, World& world, CutsceneScriptName asset)
{
    std::vector<NameSlot> cache;
    for (u64 i = 0; i < count; ++i) {
        CutsceneCommand& command = commands[i];
        // Commands come only through readCutsceneScript, which refused every
        // id outside the list: one here means memory was overwritten since.
        if (command.id < 0 || command.id >= kCutsceneCommandCount)
            QUERN_FATAL("Unreachable code hit");
        const u64 offset = cutsceneEntityOffset(command.id);
        if (offset == 0)
            continue;
        const u64 key = command.at<u64>(offset);
        // Eight zero bytes name no entity.
        if (key == 0)
            continue;
        const u32 slot = findNamedSlot(world, key, cache, i, command.id, asset);
        command.set<u32>(offset, slot);
        command.set<u32>(offset + 4, kResolvedEntityMark);
    }
}

} // namespace harmonize
