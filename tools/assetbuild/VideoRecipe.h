#pragma once
// Videos made when the content is built: a "video" source that is no IVF file
// but a text starting with the word "vp8video" describes moving colour bands
// and a bouncing square, one setting a line (`#` starts a comment):
//
//   vp8video
//   size 640 360        # 2 to 1920 by 2 to 1080
//   rate 24             # frames per second, 1 to 120
//   frames 72           # 1 to 1440
//   speed 4             # pixels the bands move each frame, 0 to 256
//   band 1f4e79         # one colour per band, 1 to 16 of them, left to right
//   box ffffff 48       # optional: a square of that colour and side
//
// The tool draws every frame itself and encodes them with vpxenc (VP8, IVF);
// nothing reaches a shell.

#include "AssetManifest.h"

#include "quern/Types.h"

#include <string>
#include <vector>

namespace quern::assetbuild {

struct VideoColour {
    u8 r = 0, g = 0, b = 0;
};

struct VideoRecipe {
    u32 width = 0;
    u32 height = 0;
    u32 rate = 0;
    u32 frames = 0;
    u32 speed = 0;
    std::vector<VideoColour> bands;
    bool hasBox = false;
    VideoColour box;
    u32 boxSide = 0;
};

// False with a reason naming the source line for a text that is no recipe.
bool parseVideoRecipe(const std::vector<u8>& text, VideoRecipe& recipe, std::string& error);

// The recipe's frames as raw I420 (Y, then U and V at the rounded-up half
// size), one after another.
std::vector<u8> drawVideoFrames(const VideoRecipe& recipe);

// Makes the IVF file of a recipe source of a "video" asset in place; other
// sources and types are left alone. False with a message naming the line
// when the recipe is bad or vpxenc fails.
bool convertVideoRecipe(const ManifestAsset& asset, std::vector<u8>& bytes, std::string& error);

} // namespace quern::assetbuild
