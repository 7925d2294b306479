// The content tool's cutscene scripts: every command written at the game's
// argument offsets, and the sources it refuses.

#include "CutsceneScriptWriter.h"

#include "quern/strings/Hashes.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

namespace quern::assetbuild {
namespace {

using Command = std::array<u8, kCutsceneCommandSize>;

// Key of an entity, clip, sound, camera or text name, hashed with the interner's seed. assetId
// hashes with seed 0 instead, so the two are not interchangeable: a texture argument compared
// against nameKey would fail even for the right path.
u64 nameKey(const char* text) { return strings::murmurHash64A(text, std::strlen(text), strings::kInternerSeed); }
u64 assetId(const char* text) { return strings::murmurHash64A(text, std::strlen(text), 0); }

// The command the game expects, field by field.
struct Expected {
    // The command id fills the first four bytes. The array is zeroed before this body runs, so an
    // argument that a case does not put is expected to be zero, and a stray byte written by the
    // parser shows up as a difference.
    explicit Expected(i32 id) { put(0, id); }
    // Copies the value's bytes because 8-byte keys sit at offsets such as 4 and 12, where a direct
    // store through a u64 pointer would be misaligned. The type of the value decides how many
    // bytes are written. Nothing checks the range, so offset plus size must stay within
    // kCutsceneCommandSize.
    template <class T> Expected& put(u32 offset, T value)
    {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return *this;
    }
    // These three fix the width of the argument: 4 bytes for i and f, 8 for key. Calling put with
    // a bare 1.5 would write an 8-byte double over the following argument.
    Expected& i(u32 offset, i32 value) { return put(offset, value); }
    Expected& f(u32 offset, f32 value) { return put(offset, value); }
    Expected& key(u32 offset, u64 value) { return put(offset, value); }
    // Brace initialisation is what zeroes the unset arguments; without it the comparisons would
    // read indeterminate bytes.
    Command bytes {};
};

// Copies the text without its terminating null, as the bytes of a source file would arrive.
bool parse(const std::string& text, CutsceneScript& script, std::string& error)
{
    return parseCutsceneSource(std::vector<u8>(text.begin(), text.end()), script, error);
}

// Turns a command into text so that a failed comparison prints both sides byte by byte and the
// offset can be counted off. A byte of 0x1a becomes "1a ", three characters, so byte n starts at
// character 3n.
std::string hex(const Command& command)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (u8 byte : command) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
        text += ' ';
    }
    return text;
}

// Parses one line per case and compares the whole command, padding and omitted arguments included.
// The cases also have to cover each command id once or more, which the loop at the end checks.
TEST(CutsceneScriptWriter, WritesEveryCommandAtItsArgumentOffsets)
{
    struct Case {
        const char* source;
        Expected expected;
    };
    // For the full Bubble line, actor=2 lands at 4, hold at 8, the texture's 8-byte id at 12 to
    // 19, x at 20 and y at 24. Shorter cases of the same command show that omitted optional
    // arguments stay zero. The two TALK cases expect the same key, so a "text:" prefix is dropped
    // before hashing.
    const Case cases[] = {
        { "ACTIVATE_PLAYER_PHYSICS", Expected(0) },
        { "ASYNC", Expected(1) },
        { "BEAM_PLAYER target=door", Expected(2).key(4, nameKey("door")) },
        { "Bubble actor=2 hold=1.5 texture=textures/face.ppm x=-0.5 y=3",
            Expected(3).i(4, 2).f(8, 1.5f).key(12, assetId("textures/face.ppm")).f(20, -0.5f).f(24, 3.0f) },
        { "Bubble actor=0 hold=0", Expected(3) },
        { "BubblePanel actor=5 texture=textures/face.ppm follow=guide open=0.25",
            Expected(4).i(4, 5).key(8, assetId("textures/face.ppm")).key(16, nameKey("guide")).f(24, 0.25f) },
        { "BubblePanel actor=1 open=2", Expected(4).i(4, 1).f(24, 2.0f) },
        { "CAMERA_SHAKE amplitude=0.5 x=1 y=-2 duration=0.75",
            Expected(5).f(4, 0.5f).f(8, 1.0f).f(12, -2.0f).f(16, 0.75f) },
        { "CAPTURE_LEVEL_STATS", Expected(6) },
        { "CLOSE_BUBBLE_PANEL close=0.3", Expected(7).f(4, 0.3f) },
        { "DEACTIVATE_PLAYER_PHYSICS", Expected(8) },
        { "GO_TO_NEXT_LEVEL", Expected(9) },
        { "LOAD_NEXT_LEVEL", Expected(10) },
        { "MAKE_VISIBLE entity=board visible=1", Expected(11).key(4, nameKey("board")).i(12, 1) },
        { "PLAY_ANIMATION entity=guide clip=wave blend=0.2",
            Expected(12).key(4, nameKey("guide")).key(12, nameKey("wave")).f(20, 0.2f) },
        { "PLAY_ATMO sound=Wind", Expected(13).key(4, nameKey("Wind")) },
        { "PLAY_MUSIC sound=Theme", Expected(14).key(4, nameKey("Theme")) },
        { "PLAY_SOUND sound=Step", Expected(15).key(4, nameKey("Step")) },
        { "PLAYER_SWITCH_TO_OPPOSITE_RACE", Expected(16) },
        { "PLAYER_SWITCH_TO_RACE race=2", Expected(17).i(4, 2) },
        { "RUMBLE strength=1 duration=0.4", Expected(18).f(4, 1.0f).f(8, 0.4f) },
        { "SAVE_CURRENT_SLOT", Expected(19) },
        { "SET_PLAYER_ACTIVE active=0", Expected(20) },
        { "SET_PLAYER_ACTIVE active=1", Expected(20).i(4, 1) },
        { "SET_PLAYER_HAS_SUIT suit=1", Expected(21).i(4, 1) },
        { "SET_PLAYER_LOOK_DIRECTION direction=-1", Expected(22).i(4, -1) },
        { "STOP_ATMO", Expected(23) },
        { "STOP_MUSIC", Expected(24) },
        { "STOP_SOUND sound=Step", Expected(25).key(4, nameKey("Step")) },
        { "SwitchToCamera camera=closeUp blend=1.5 fade=0.5 nowait=1 hold=1",
            Expected(26).key(4, nameKey("closeUp")).f(12, 1.5f).i(16, 1).f(20, 0.5f).i(24, 1).i(28, 1) },
        { "SwitchToCamera camera=closeUp", Expected(26).key(4, nameKey("closeUp")) },
        { "SWITCH_TO_MAIN_CAMERA blend=1 hold=1", Expected(27).f(4, 1.0f).i(8, 1) },
        { "TALK text=intro.line1", Expected(28).key(8, nameKey("intro.line1")) },
        { "TALK text=text:intro.line1", Expected(28).key(8, nameKey("intro.line1")) },
        { "WAIT_FOR_INPUT", Expected(29) },
        { "WAIT_FOR_HARMONIZE_BUTTON", Expected(30) },
        { "WAIT_FOR_LOADING_COMPLETE", Expected(31) },
        { "WaitSeconds seconds=2", Expected(32).f(4, 2.0f) },
        { "WALK_TO target=marker", Expected(33).key(4, nameKey("marker")) },
    };
    // Indexed by command id. A command added to the writer without a case here leaves its slot
    // false and fails the test.
    bool seen[kCutsceneCommandCount] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        CutsceneScript script;
        std::string error;
        ASSERT_TRUE(parse(c.source, script, error)) << error;
        // Must stop the test on failure, because the next line reads commands[0].
        ASSERT_EQ(script.commands.size(), 1u);
        EXPECT_EQ(hex(script.commands[0]), hex(c.expected.bytes));
        // The id is read back from the expected bytes, so a case states it once, in its Expected
        // constructor.
        i32 id = 0;
        std::memcpy(&id, c.expected.bytes.data(), sizeof id);
        // The command's name is the source up to its first space. For a line without arguments
        // find returns npos, and substr then keeps the whole line.
        EXPECT_STREQ(cutsceneCommandName(id), std::string(c.source).substr(0, std::string(c.source).find(' ')).c_str());
        seen[id] = true;
    }
    for (i32 id = 0; id < kCutsceneCommandCount; ++id)
        EXPECT_TRUE(seen[id]) << "no case for command " << id;
}

// Checks the file layout: a 4-byte count, then the commands back to back in source order. The
// source mixes in a comment line, a blank line, trailing comments and repeated spaces, none of
// which may add a command or shift an argument.
TEST(CutsceneScriptWriter, WritesTheCountThenTheCommandsInSourceOrder)
{
    CutsceneScript script;
    std::string error;
    ASSERT_TRUE(parse("# the opening\n\nSET_PLAYER_ACTIVE active=0   # no control\n  WaitSeconds   seconds=0.5\n"
                      "SET_PLAYER_ACTIVE active=1\n",
        script, error))
        << error;
    const std::vector<u8> bytes = writeCutsceneScript(script);
    // Three commands and the count, with no padding or trailer. The reads below rely on this size.
    ASSERT_EQ(bytes.size(), 4u + 3 * kCutsceneCommandSize);
    i32 count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    EXPECT_EQ(count, 3);
    i32 ids[3] = {};
    for (u32 c = 0; c < 3; ++c)
        std::memcpy(&ids[c], bytes.data() + 4 + c * kCutsceneCommandSize, sizeof(i32));
    EXPECT_EQ(ids[0], 20);
    EXPECT_EQ(ids[1], 32);
    EXPECT_EQ(ids[2], 20);
    f32 seconds = 0.0f;
    // The second command starts one command size after the count, and its seconds argument lies 4
    // bytes further in, behind the id.
    std::memcpy(&seconds, bytes.data() + 4 + kCutsceneCommandSize + 4, sizeof seconds);
    EXPECT_EQ(seconds, 0.5f);
}

// Each source has one mistake, and the error must match in full, line number and quoted argument
// included. Changing the wording of a message in the writer therefore means changing it here.
TEST(CutsceneScriptWriter, RefusesWhatTheScriptShowsToBeWrongNamingTheLine)
{
    struct Case {
        const char* source;
        const char* message;
    };
    // The cases cover empty scripts, unknown commands and arguments, missing or repeated
    // arguments, empty names, and values of the wrong form or range. Command names are
    // case-sensitive, so "talk" is unknown. Some numbers are well formed but do not fit: 1e60
    // exceeds what an f32 can hold, and 99999999999 exceeds the i32 limit of 2147483647. The words
    // nan and inf are refused although common number parsers accept them.
    const Case cases[] = {
        { "", "the script has no commands" },
        { "# only a comment\n", "the script has no commands" },
        { "WAIT_FOR_INPUT\nJUMP", "line 2: unknown command \"JUMP\"" },
        { "talk text=a", "line 1: unknown command \"talk\"" },
        { "TALK line=a", "line 1: TALK takes no argument \"line\"" },
        { "ASYNC now=1", "line 1: ASYNC takes no argument \"now\"" },
        { "TALK", "line 1: TALK needs its argument text" },
        { "Bubble actor=1", "line 1: Bubble needs its argument hold" },
        { "TALK a", "line 1: \"a\" is no argument: write name=value" },
        { "TALK text=a text=b", "line 1: the argument text is given twice" },
        { "TALK text=", "line 1: text= names nothing" },
        { "TALK text=text:", "line 1: text=text: names nothing" },
        { "WALK_TO target=", "line 1: target= names nothing" },
        { "Bubble actor=1 hold=1 texture=", "line 1: texture= names no texture asset" },
        { "Bubble actor=6 hold=1", "line 1: actor=6 is not a whole number from 0 to 5" },
        { "Bubble actor=-1 hold=1", "line 1: actor=-1 is not a whole number from 0 to 5" },
        { "Bubble actor=1.5 hold=1", "line 1: actor=1.5 is not a whole number from 0 to 5" },
        { "Bubble actor=1 hold=-1", "line 1: hold=-1 is not a number of 0 or more" },
        { "WaitSeconds seconds=two", "line 1: seconds=two is not a number of 0 or more" },
        { "WaitSeconds seconds=nan", "line 1: seconds=nan is not a number of 0 or more" },
        { "WaitSeconds seconds=1e60", "line 1: seconds=1e60 is not a number of 0 or more" },
        { "WaitSeconds seconds=-0.1", "line 1: seconds=-0.1 is not a number of 0 or more" },
        { "RUMBLE strength=1.5 duration=1", "line 1: strength=1.5 is not a number from 0 to 1" },
        { "SET_PLAYER_ACTIVE active=2", "line 1: active=2 is not a whole number from 0 to 1" },
        { "PLAYER_SWITCH_TO_RACE race=3", "line 1: race=3 is not a whole number from 0 to 2" },
        { "SET_PLAYER_LOOK_DIRECTION direction=0", "line 1: direction=0 is not -1 or 1" },
        { "SwitchToCamera camera=a fade=-1", "line 1: fade=-1 is not a number of 0 or more" },
        { "SwitchToCamera camera=a hold=99999999999", "line 1: hold=99999999999 is not a whole number from 0 to 2147483647" },
        { "CAMERA_SHAKE amplitude=1 x=1 y=inf duration=1", "line 1: y=inf is not a number" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A new script and error string for each case keep one refusal from leaking into the next
        // comparison.
        CutsceneScript script;
        std::string error;
        EXPECT_FALSE(parse(c.source, script, error));
        EXPECT_EQ(error, c.message);
    }
}

// Reads in binary mode so that line endings and script bytes arrive unchanged. A file that cannot
// be opened gives an empty vector, not an error. Both uses below still notice: an empty source is
// refused as having no commands, and an empty seed differs from a written script, which has at
// least its count.
std::vector<u8> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// The story's scripts as the game will run them, command by command; the
// committed seeds of the engine's script fuzzer are these same bytes.
TEST(CutsceneScriptWriter, TheDemoScriptsAreTheStorysScenesAndTheirFuzzSeeds)
{
    struct Script {
        const char* name;
        std::vector<Expected> commands;
    };
    // The puts may come in a different order from their offsets, as in the Bubble command with 12
    // before 8, since each names its own offset. An edit to either source script has to be
    // repeated here, command by command.
    const Script scripts[] = {
        { "intro",
            {
                Expected(20),
                Expected(28).key(8, nameKey("intro.arrive")),
                Expected(26).key(4, nameKey("introCamera")).f(12, 1.0f).i(28, 1),
                Expected(3).key(12, assetId("textures/guide_face.ppm")).f(8, 2.5f).f(24, 1.1f),
                Expected(28).key(8, nameKey("intro.guide")),
                Expected(32).f(4, 2.5f),
                Expected(27).f(4, 1.0f).i(8, 1),
                Expected(33).key(4, nameKey("introMark")),
                Expected(28).key(8, nameKey("intro.go")),
                Expected(32).f(4, 1.0f),
                Expected(20).i(4, 1),
            } },
        { "closing", { Expected(20), Expected(6), Expected(10), Expected(29), Expected(31), Expected(9) } },
    };
    // Content sources and fuzz seeds are both found from this directory, four levels above the
    // test's source directory.
    const std::filesystem::path root = std::filesystem::path(QUERN_TEST_SOURCE_DIR) / "../../../..";
    for (const Script& expected : scripts) {
        SCOPED_TRACE(expected.name);
        CutsceneScript script;
        std::string error;
        ASSERT_TRUE(parseCutsceneSource(
            readFile(root / "content/cutscenes" / (std::string(expected.name) + ".cut")), script, error))
            << error;
        // Stops on a different count, because the loop indexes both lists with the same number.
        ASSERT_EQ(script.commands.size(), expected.commands.size());
        for (size_t c = 0; c < script.commands.size(); ++c)
            EXPECT_EQ(hex(script.commands[c]), hex(expected.commands[c].bytes)) << "command " << c;
        EXPECT_EQ(readFile(root / "tests/fuzz/seeds/CutsceneScriptFuzz" / expected.name), writeCutsceneScript(script))
            << "a stale seed: build the content and copy the script over it";
    }
}

ManifestAsset manifestAsset(const char* name, const char* type)
{
    ManifestAsset asset;
    asset.name = name;
    asset.type = type;
    asset.line = 7;
    return asset;
}

// Parsing alone cannot tell whether a texture exists; convertCutsceneContent looks the name up in
// the manifest. A name that is absent and a name of an asset of another type are refused with the
// same wording. Errors found by the parser gain the same prefix of manifest line and asset name.
TEST(CutsceneScriptWriter, ABubblesTextureIsATextureAssetOfTheManifest)
{
    const ManifestAsset face = manifestAsset("textures/face.ppm", "texture");
    const ManifestAsset sound = manifestAsset("sounds/step.ogg", "audiostream");
    // Holds pointers to the two local assets, which have to outlive the conversions below.
    const std::map<std::string, const ManifestAsset*> manifest = { { face.name, &face }, { sound.name, &sound } };
    struct Case {
        ManifestAsset script;
        const char* source;
        const char* message; // nullptr: accepted
    };
    const Case cases[] = {
        { manifestAsset("cutscenes/a.cut", "cutscene"), "WAIT_FOR_INPUT\nBubble actor=0 hold=1 texture=textures/face.ppm",
            nullptr },
        { manifestAsset("cutscenes/a.cut", "cutscene"), "WAIT_FOR_INPUT\nBubblePanel actor=0 open=1 texture=sounds/step.ogg",
            "line 7: cutscenes/a.cut: line 2: sounds/step.ogg is no texture asset of the manifest" },
        { manifestAsset("cutscenes/a.cut", "cutscene"), "Bubble actor=0 hold=1 texture=textures/none.ppm",
            "line 7: cutscenes/a.cut: line 1: textures/none.ppm is no texture asset of the manifest" },
        { manifestAsset("cutscenes/a.cut", "cutscene"), "WALK",
            "line 7: cutscenes/a.cut: line 1: unknown command \"WALK\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Goes in as source text and comes out as the written script, in the same vector. The
        // terminating null is left out.
        std::vector<u8> bytes(c.source, c.source + std::strlen(c.source));
        std::string error;
        const bool converted = convertCutsceneContent(c.script, manifest, bytes, error);
        if (!c.message) {
            ASSERT_TRUE(converted) << error;
            // Two commands behind the 4-byte count show that the text was really replaced.
            EXPECT_EQ(bytes.size(), 4u + 2 * kCutsceneCommandSize);
        } else {
            EXPECT_FALSE(converted);
            EXPECT_EQ(error, c.message);
        }
    }
}

// The text would not parse as a script, so success with unchanged bytes shows that the asset's
// type is checked before any parsing. The empty manifest does not matter here.
TEST(CutsceneScriptWriter, LeavesAssetsOfOtherTypesAsTheyAre)
{
    const std::string text = "not a script";
    std::vector<u8> bytes(text.begin(), text.end());
    std::string error;
    EXPECT_TRUE(convertCutsceneContent(manifestAsset("levels/story", "level"), {}, bytes, error));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
}

} // namespace
} // namespace quern::assetbuild
