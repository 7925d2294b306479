#pragma once
// Cutscene scripts as the content tool compiles them: a little-endian i32
// command count, then that many 32-byte commands {i32 id, 28 bytes of
// arguments laid out per command}. Entity references in the arguments are
// the 64-bit interner keys of the entities' names; world start resolves each
// to the entity's slot.
//
// Scripts come from the asset depot, so the reader trusts nothing: a count
// below zero, commands that overrun the asset or a command id no command has
// end in the fatal path naming the asset.

#include "quern/Types.h"
#include "quern/containers/Array.h"

#include <cstring>

namespace quern::entity {
class World;
}

namespace harmonize {

using quern::i32;
using quern::u32;
using quern::u64;
using quern::u8;

enum CutsceneCommandId : i32 {
    kCmdActivatePlayerPhysics = 0,
    kCmdAsync = 1,
    kCmdBeamPlayer = 2,
    kCmdBubble = 3,
    kCmdBubblePanel = 4,
    kCmdCameraShake = 5,
    kCmdCaptureLevelStats = 6,
    kCmdCloseBubblePanel = 7,
    kCmdDeactivatePlayerPhysics = 8,
    kCmdGoToNextLevel = 9,
    kCmdLoadNextLevel = 10,
    kCmdMakeVisible = 11,
    kCmdPlayAnimation = 12,
    kCmdPlayAtmo = 13,
    kCmdPlayMusic = 14,
    kCmdPlaySound = 15,
    kCmdPlayerSwitchToOppositeRace = 16,
    kCmdPlayerSwitchToRace = 17,
    kCmdRumble = 18,
    kCmdSaveCurrentSlot = 19,
    kCmdSetPlayerActive = 20,
    kCmdSetPlayerHasSuit = 21,
    kCmdSetPlayerLookDirection = 22,
    kCmdStopAtmo = 23,
    kCmdStopMusic = 24,
    kCmdStopSound = 25,
    kCmdSwitchToCamera = 26,
    kCmdSwitchToMainCamera = 27,
    kCmdTalk = 28,
    kCmdWaitForInput = 29,
    kCmdWaitForHarmonizeButton = 30,
    kCmdWaitForLoadingComplete = 31,
    kCmdWaitSeconds = 32,
    kCmdWalkTo = 33,
    kCutsceneCommandCount = 34,
};

// Bubble commands name their speaker by one of these actor slots.
inline constexpr i32 kCutsceneActorCount = 6;

// The command's log name.
const char* cutsceneCommandName(i32 id);

// One command as held in memory; arguments are read by their byte offset in
// the whole 32-byte command (the id is at 0), as the script lays them out.
struct CutsceneCommand {
    static constexpr u64 kSize = 32;

    i32 id;
    u8 arguments[28];

    template <class T> T at(u64 offset) const
    {
        T value;
        std::memcpy(&value, arguments + (offset - 4), sizeof value);
        return value;
    }
    template <class T> void set(u64 offset, T value) { std::memcpy(arguments + (offset - 4), &value, sizeof value); }
};
static_assert(sizeof(CutsceneCommand) == CutsceneCommand::kSize);

// A resolved entity reference: the slot in the low word and this mark in the
// high one. The stored form of "no entity" is 8 zero bytes, which would
// otherwise be the reference of slot 0.
inline constexpr u32 kResolvedEntityMark = 1;

// Where a command holds an entity name key: its byte offset, or 0 for none.
u64 cutsceneEntityOffset(i32 id);

// Names a script in fatal messages: a text, or an asset that is described
// (looked up in the depot, its file formatted) only when a message needs it.
struct CutsceneScriptName {
    CutsceneScriptName(const char* text)
        : text(text)
    {
    }
    static CutsceneScriptName ofAsset(u64 asset)
    {
        CutsceneScriptName name(nullptr);
        name.asset = asset;
        name.described = true;
        return name;
    }
    const char* text = nullptr;
    u64 asset = 0;
    bool described = false;
};

// Appends the script's commands to `commands` (an Array of CutsceneCommand).
// `asset` names the script in the fatal messages, which also end a bubble
// that names an actor slot outside the actor table.
void readCutsceneScript(const u8* bytes, u64 size, CutsceneScriptName asset, quern::containers::Array& commands);

// Replaces every entity name key in `commands` (the commands of the script
// `asset` names) by its entity's slot, looking the active entities' names up
// by their interner key. An id outside the command list or a name no active
// entity has is fatal, naming the script and the command.
void resolveCutsceneReferences(
    CutsceneCommand* commands, u64 count, quern::entity::World& world, CutsceneScriptName asset);

} // namespace harmonize
