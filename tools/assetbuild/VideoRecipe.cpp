/*
 * Makes a VP8 video from a short text recipe of moving colour bands and an optional bouncing box.
 * convertVideoRecipe recognises a recipe by its first word, parseVideoRecipe checks it, and encode
 * has drawVideoFrames compute every frame in memory, writes them to a scratch file and runs vpxenc
 * on it. The drawing code does no checks of its own: it relies on the parser for a nonzero width,
 * at least one band and a box that fits the frame.
 */
#include "VideoRecipe.h"

#include "ExternalProgram.h"

#include "quern/strings/PackedName.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quern::assetbuild {
namespace {

constexpr char kMagic[] = "vp8video";
constexpr u32 kMaxBands = 16;

// At most six digits are let through, so stoul cannot throw. The value is overwritten even when it
// then proves out of range.
bool parseNumber(const std::string& word, u32 low, u32 high, u32& value)
{
    if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<u32>(std::stoul(word));
    return value >= low && value <= high;
}

bool parseColour(const std::string& word, VideoColour& colour)
{
    if (word.size() != 6 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    // Each pair of digits is one channel: "ff8000" gives 255, 128, 0. The digits were checked
    // above, so stoul cannot throw.
    const auto byte = [&](u64 at) { return static_cast<u8>(std::stoul(word.substr(at, 2), nullptr, 16)); };
    colour = { byte(0), byte(2), byte(4) };
    return true;
}

// Studio-range BT.601, as the engine's video material turns it back.
u8 lumaOf(const VideoColour& c)
{
    // The weights add up to 219, so black gives 16 and white 235.
    return static_cast<u8>(std::lround(16.0 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0));
}
u8 blueDifferenceOf(const VideoColour& c)
{
    // The weights add up to 0, so every grey gives 128; pure blue gives 240 and yellow 16.
    return static_cast<u8>(std::lround(128.0 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0));
}
u8 redDifferenceOf(const VideoColour& c)
{
    return static_cast<u8>(std::lround(128.0 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0));
}

// Goes from 0 to `span` and back, one pixel a step.
u32 bounce(u32 step, u32 span)
{
    // A box as wide or as high as the frame has no room to move, and the remainder below would
    // divide by zero.
    if (span == 0)
        return 0;
    // One round trip takes 2 * span steps: with a span of 3 the results run 0, 1, 2, 3, 2, 1 and
    // start again.
    const u32 phase = step % (2 * span);
    return phase <= span ? phase : 2 * span - phase;
}

const VideoColour& colourAt(const VideoRecipe& recipe, u32 frame, u32 x, u32 y)
{
    if (recipe.hasBox) {
        // The box moves 3 pixels across and 2 down per frame. The unsigned subtractions would wrap
        // if the box were larger than the frame, which parseVideoRecipe rules out.
        const u32 left = bounce(frame * 3, recipe.width - recipe.boxSide);
        const u32 top = bounce(frame * 2, recipe.height - recipe.boxSide);
        if (x >= left && x < left + recipe.boxSide && y >= top && y < top + recipe.boxSide)
            return recipe.box;
    }
    // Adding the shift to x makes the bands drift left. With 4 bands, width 320 and speed 8, pixel
    // 300 of frame 10 has shifted = 380 and band = 380 * 4 / 320 = 4, which wraps round to the
    // first colour.
    const u64 shifted = u64 { x } + u64 { frame } * recipe.speed;
    const u64 band = shifted * recipe.bands.size() / recipe.width;
    return recipe.bands[band % recipe.bands.size()];
}

bool encode(const VideoRecipe& recipe, std::vector<u8>& ivf, std::string& error)
{
    const ScratchFolder folder("assetbuild-video");
    if (!folder.made()) {
        error = "cannot make a temporary folder";
        return false;
    }
    const std::string raw = folder.file("frames.yuv");
    const std::string out = folder.file("video.ivf");
    {
        // The inner block closes the stream, and so flushes it, before vpxenc opens the file; it
        // also frees the frames.
        const std::vector<u8> frames = drawVideoFrames(recipe);
        std::ofstream file(raw, std::ios::binary);
        file.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
        if (!file) {
            error = "cannot write the frames";
            return false;
        }
    }
    // Raw frames carry no header, so the layout, size and rate given here must match what
    // drawVideoFrames wrote.
    const bool ok = runProgram({ "vpxenc", "--codec=vp8", "--ivf", "--i420", "-q", "--threads=1",
        "--fps=" + std::to_string(recipe.rate) + "/1", "-w", std::to_string(recipe.width), "-h",
        std::to_string(recipe.height), "--limit=" + std::to_string(recipe.frames), "-o", out, raw });
    if (!ok) {
        error = "vpxenc failed";
        return false;
    }
    std::ifstream in(out, std::ios::binary);
    ivf.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool isRecipeText(const std::vector<u8>& bytes)
{
    // Leaves out the terminating zero that sizeof counts.
    const u64 length = sizeof kMagic - 1;
    if (bytes.size() < length || !std::equal(kMagic, kMagic + length, bytes.begin()))
        return false;
    // The word has to end here, so a text starting with "vp8videos" is not taken for a recipe.
    return bytes.size() == length || bytes[length] == ' ' || bytes[length] == '\t' || bytes[length] == '\n'
        || bytes[length] == '\r' || bytes[length] == '#';
}

} // namespace

// The error string must be empty on entry: the rate, frames and speed lines use error.empty() to
// tell whether `once` has already reported something. Settings may come in any order after the
// first line.
bool parseVideoRecipe(const std::vector<u8>& text, VideoRecipe& recipe, std::string& error)
{
    recipe = {};
    std::istringstream lines(std::string(text.begin(), text.end()));
    bool magic = false, size = false, rate = false, frames = false, speed = false;
    u32 lineNumber = 0;
    const auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        // Stops at four words, one more than the longest valid line, which is enough for the count
        // check to see a surplus.
        for (std::string word; words >> word && w.size() < 4;)
            w.push_back(word);
        if (w.empty())
            continue;
        if (!magic) {
            if (w[0] != kMagic || w.size() != 1)
                return fail("a video recipe starts with the line vp8video");
            magic = true;
            continue;
        }
        const std::string& key = w[0];
        // Checks for a repeated key and for the number of values, not counting the key itself.
        // Callers test it before they read w[1] or w[2].
        const auto once = [&](bool& seen, u64 count) {
            if (seen)
                return fail(key + " is given twice");
            seen = true;
            return w.size() == count + 1 ? true : fail(key + " takes " + std::to_string(count) + " value(s)");
        };
        if (key == "size") {
            if (!once(size, 2))
                return false;
            if (!parseNumber(w[1], 2, 1920, recipe.width) || !parseNumber(w[2], 2, 1080, recipe.height))
                return fail("the size is 2 to 1920 by 2 to 1080");
        } else if (key == "rate") {
            if (!once(rate, 1) || !parseNumber(w[1], 1, 120, recipe.rate))
                return error.empty() ? fail("the rate is 1 to 120") : false;
        } else if (key == "frames") {
            if (!once(frames, 1) || !parseNumber(w[1], 1, 1440, recipe.frames))
                return error.empty() ? fail("the frame count is 1 to 1440") : false;
        } else if (key == "speed") {
            if (!once(speed, 1) || !parseNumber(w[1], 0, 256, recipe.speed))
                return error.empty() ? fail("the speed is 0 to 256") : false;
        } else if (key == "band") {
            VideoColour colour;
            if (w.size() != 2 || !parseColour(w[1], colour))
                return fail("a band is one colour of six hexadecimal digits");
            if (recipe.bands.size() >= kMaxBands)
                return fail("at most " + std::to_string(kMaxBands) + " bands");
            // Bands may repeat; their order is the order from left to right in the first frame.
            recipe.bands.push_back(colour);
        } else if (key == "box") {
            // hasBox doubles as the mark for a repeated box. A copy goes to `once`, so the flag is
            // set only after both values have parsed.
            bool seen = recipe.hasBox;
            if (!once(seen, 2))
                return false;
            if (!parseColour(w[1], recipe.box) || !parseNumber(w[2], 1, 1080, recipe.boxSide))
                return fail("a box is a colour of six hexadecimal digits and a side of 1 to 1080");
            recipe.hasBox = true;
        } else {
            return fail("unknown setting " + key.substr(0, 32));
        }
    }
    if (!magic)
        return fail("a video recipe starts with the line vp8video");
    // Speed and box are optional.
    if (!size || !rate || !frames || recipe.bands.empty())
        return fail("a video recipe needs its size, rate, frames and at least one band");
    // Waits until all lines are read, because the size may stand below the box.
    if (recipe.hasBox && (recipe.boxSide > recipe.width || recipe.boxSide > recipe.height))
        return fail("the box is larger than the frame");
    return true;
}

std::vector<u8> drawVideoFrames(const VideoRecipe& recipe)
{
    // Halves are rounded up, so a width of 5 gives 3 chroma columns, sampled at pixels 0, 2 and 4,
    // all inside the frame.
    const u32 cw = (recipe.width + 1) / 2, ch = (recipe.height + 1) / 2;
    std::vector<u8> out;
    // A 4 by 4 frame takes 16 luma bytes and two chroma planes of 4, 24 in all.
    out.reserve((u64 { recipe.width } * recipe.height + 2 * u64 { cw } * ch) * recipe.frames);
    for (u32 f = 0; f < recipe.frames; ++f) {
        for (u32 y = 0; y < recipe.height; ++y)
            for (u32 x = 0; x < recipe.width; ++x)
                out.push_back(lumaOf(colourAt(recipe, f, x, y)));
        // Each chroma sample takes the colour of its block's top-left pixel.
        for (u32 y = 0; y < ch; ++y)
            for (u32 x = 0; x < cw; ++x)
                out.push_back(blueDifferenceOf(colourAt(recipe, f, x * 2, y * 2)));
        // This plane must come last: the I420 layout is luma, blue difference, red difference.
        for (u32 y = 0; y < ch; ++y)
            for (u32 x = 0; x < cw; ++x)
                out.push_back(redDifferenceOf(colourAt(recipe, f, x * 2, y * 2)));
    }
    return out;
}

bool convertVideoRecipe(const ManifestAsset& asset, std::vector<u8>& bytes, std::string& error)
{
    static const u64 kVideoType = packName("video");
    // Anything else is left to the IVF check, which names what is wrong with it.
    if (packName(asset.type.c_str()) != kVideoType || !isRecipeText(bytes))
        return true;
    VideoRecipe recipe;
    std::string reason;
    std::vector<u8> made;
    // A fault in the recipe is reported with two line numbers, that of the asset and then that of
    // the recipe line. The source bytes are replaced only once encoding has succeeded.
    if (!parseVideoRecipe(bytes, recipe, reason) || !encode(recipe, made, reason)) {
        error = "line " + std::to_string(asset.line) + ": video " + asset.name + ": " + reason;
        return false;
    }
    bytes = std::move(made);
    return true;
}

} // namespace quern::assetbuild
