#pragma once
// Cutscene scripts for the content tool. A "cutscene" asset comes from a text
// file of one command a line ('#' starts a comment), the command's name then
// its arguments as name=value words:
//
//   SET_PLAYER_ACTIVE active=0
//   TALK text=intro.line1
//   SwitchToCamera camera=closeUp blend=1.5 hold=1
//   WaitSeconds seconds=2
//
// It is written as the game runs it: an i32 command count, then one 32-byte
// command per line, {i32 id, 28 bytes of arguments at the command's offsets,
// zero elsewhere}. Entity names, text keys, clip names and sound names become
// the 64-bit keys the game looks them up by (MurmurHash64A with the string
// interner's seed); a bubble's texture is the id of a texture asset.

#include "AssetManifest.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace quern::assetbuild {

constexpr u32 kCutsceneCommandSize = 32;
constexpr i32 kCutsceneCommandCount = 34; // ids 0 to 33

struct CutsceneTextureUse {
    std::string asset;
    u32 line;
};

struct CutsceneScript {
    std::vector<std::array<u8, kCutsceneCommandSize>> commands;
    std::vector<CutsceneTextureUse> textures; // the texture assets the bubbles show
};

// The name a command is written under in a source, "" for an id outside 0..33.
const char* cutsceneCommandName(i32 id);

// False with a message naming the line for an unknown command, an unknown,
// repeated or missing argument, a value the argument cannot hold (a number
// out of its range, an empty name) and a script without commands.
bool parseCutsceneSource(const std::vector<u8>& text, CutsceneScript& script, std::string& error);

// The stored form the game's cutscene system reads.
std::vector<u8> writeCutsceneScript(const CutsceneScript& script);

// Turns the source of a "cutscene" asset into the script; other types are
// left as they are. A bubble's texture must be a texture asset of the
// manifest; the game shows it only when the level that runs the script
// preloads it (lists it as a dependency). Scripts themselves are read raw at
// world start: no asset handler loads them, so a level must not list them.
bool convertCutsceneContent(const ManifestAsset& asset,
    const std::map<std::string, const ManifestAsset*>& manifestAssets, std::vector<u8>& bytes, std::string& error);

} // namespace quern::assetbuild
