/*
 * Tests the two steps that turn a script asset into runnable commands. The reader checks the
 * count, the length, the command ids and the actor slots and copies the commands into an array;
 * the resolver then replaces entity names in that array with slots of a started world. Valid
 * scripts are compared argument by argument, and damaged ones must end the process with a message
 * that names the script and, where one is at fault, the command.
 */
#include "harmonize/systems/CutsceneScript.h"

#include "CutsceneWorld.h"

#include <gtest/gtest.h>

namespace harmonize {
namespace {

using testing::Cmd;
using testing::scriptBytes;

// Reads under the fixed name "intro", which the expected messages repeat. The commands are copied
// out of the bytes, so callers may pass a temporary and go on using the result.
quern::containers::Array read(const std::vector<u8>& bytes)
{
    quern::containers::Array commands(sizeof(CutsceneCommand), alignof(CutsceneCommand));
    readCutsceneScript(bytes.data(), bytes.size(), "intro", commands);
    return commands;
}

TEST(CutsceneScript, ReadsEachCommandsIdAndArguments)
{
    // Offsets count from the start of a command, whose id takes the first four bytes, so arguments
    // begin at 4. The 64-bit value sits at 8.
    const std::vector<u8> bytes = scriptBytes({ Cmd(kCmdWaitSeconds).put(4, 2.5f),
        Cmd(kCmdRumble).put(4, 0.5f).put(8, 0.25f), Cmd(kCmdTalk).put(8, u64 { 0x1122334455667788 }) });
    // Trailing bytes after the last command are not commands.
    const std::vector<u8> padded = [&] {
        std::vector<u8> copy = bytes;
        // 31 bytes is one less than a whole 32-byte command; the count in the header, and not the
        // asset's size, decides how many are read.
        copy.insert(copy.end(), 31, 0xAB);
        return copy;
    }();
    for (const std::vector<u8>* image : { &bytes, &padded }) {
        const quern::containers::Array commands = read(*image);
        ASSERT_EQ(commands.count(), 3u);
        const CutsceneCommand* c = commands.dataAs<CutsceneCommand>();
        EXPECT_EQ(c[0].id, kCmdWaitSeconds);
        EXPECT_EQ(c[0].at<f32>(4), 2.5f);
        EXPECT_EQ(c[1].at<f32>(8), 0.25f);
        EXPECT_EQ(c[2].id, kCmdTalk);
        EXPECT_EQ(c[2].at<u64>(8), 0x1122334455667788u);
    }
}

TEST(CutsceneScript, AnEmptyScriptHasNoCommands) { EXPECT_EQ(read(scriptBytes({})).count(), 0u); }

TEST(CutsceneScriptDeathTest, TheCountMustFitTheAsset)
{
    struct Case {
        std::vector<u8> bytes;
        const char* message;
    };
    // Two commands need 4 + 2 x 32 = 68 bytes. With one removed, 67 remain while the count still
    // says 2.
    std::vector<u8> oneShort = scriptBytes({ Cmd(kCmdAsync), Cmd(kCmdAsync) });
    oneShort.pop_back();
    // The count is a signed 32-bit little-endian number: two bytes are too few to hold it, four
    // 0xFF bytes read as -1, and 0x80 in the last byte gives the lowest negative value.
    const Case cases[] = {
        { { 1, 0 }, "Cutscene script intro: shorter than its command count" },
        { { 0xFF, 0xFF, 0xFF, 0xFF }, "Cutscene script intro: negative command count" },
        { { 0, 0, 0, 0x80 }, "Cutscene script intro: negative command count" },
        { oneShort, "Cutscene script intro: commands run past the end of the asset" },
        // A count whose byte size overflows 64 bits on a naive 4 + 32 x n.
        { { 0xFF, 0xFF, 0xFF, 0x7F }, "Cutscene script intro: commands run past the end of the asset" },
    };
    for (const Case& c : cases)
        EXPECT_DEATH(read(c.bytes), c.message);
}

TEST(CutsceneScriptDeathTest, BubblesNameAnActorSlotOfTheTable)
{
    // Both sides of the range 0 to 5 and a value far outside it. EXPECT_DEATH runs its statement
    // in a child process, so the loop carries on after each expected exit.
    for (i32 slot : { -1, 6, 1000 }) {
        EXPECT_DEATH(read(scriptBytes({ Cmd(kCmdAsync), Cmd(kCmdBubble).put(4, slot) })),
            "Cutscene script intro: command 1 names actor slot " + std::to_string(slot) + ", outside 0 to 5");
        EXPECT_DEATH(read(scriptBytes({ Cmd(kCmdBubblePanel).put(4, slot) })),
            "Cutscene script intro: command 0 names actor slot");
    }
    // The end slots 5 and 0 are accepted.
    EXPECT_EQ(read(scriptBytes({ Cmd(kCmdBubble).put(4, 5), Cmd(kCmdBubblePanel).put(4, 0) })).count(), 2u);
}

class CutsceneReferenceTest : public ::testing::Test {
protected:
    testing::CutsceneWorld w;
};

TEST_F(CutsceneReferenceTest, NamesBecomeTheSlotsOfTheActiveEntities)
{
    w.scene.add("door", { "Transform" });
    const EntityHandle lamp = w.scene.add("lamp", { "Transform" });
    const EntityHandle camera = w.scene.add("camera", { "Transform" });
    w.start();
    // The reference is not at the same place in each command: the bubble panel has it at 16, the
    // others here at 4. It is eight bytes long, so the next argument starts at 12.
    const std::vector<u8> bytes = scriptBytes({ Cmd(kCmdMakeVisible).entity(4, "lamp").put(12, 1u),
        Cmd(kCmdBubblePanel).entity(16, "camera"), Cmd(kCmdSwitchToCamera).entity(4, "camera"), Cmd(kCmdWalkTo),
        Cmd(kCmdPlayAnimation).entity(4, "lamp").put(12, u64 { 77 }) });
    quern::containers::Array commands = read(bytes);
    CutsceneCommand* c = commands.dataAs<CutsceneCommand>();
    resolveCutsceneReferences(c, commands.count(), w.world(), "intro");
    EXPECT_EQ(c[0].at<u32>(4), lamp.index());
    // Resolving writes the slot into the first half of the eight bytes and this mark into the
    // second, which tells a resolved reference from a name.
    EXPECT_EQ(c[0].at<u32>(8), kResolvedEntityMark);
    EXPECT_EQ(c[0].at<u32>(12), 1u); // the argument after the reference stays
    EXPECT_EQ(c[1].at<u32>(16), camera.index());
    EXPECT_EQ(c[2].at<u32>(4), camera.index());
    // Eight zero bytes stay "no entity".
    EXPECT_EQ(c[3].at<u64>(4), 0u);
    EXPECT_EQ(c[4].at<u32>(4), lamp.index());
    EXPECT_EQ(c[4].at<u64>(12), 77u);
}

TEST_F(CutsceneReferenceTest, NamesNoActiveEntityHasAreFatalNamingTheScriptAndCommand)
{
    // Added inactive: the name exists in the world, yet it must be refused just like one that no
    // entity has.
    w.scene.add("sleeper", { "Transform" }, {}, true);
    w.scene.add("lamp", { "Transform" });
    w.start();
    const std::vector<u8> scripts[] = {
        scriptBytes({ Cmd(kCmdAsync), Cmd(kCmdBeamPlayer).entity(4, "nobody") }),
        scriptBytes({ Cmd(kCmdAsync), Cmd(kCmdBeamPlayer).entity(4, "sleeper") }), // inactive
    };
    for (const std::vector<u8>& bytes : scripts) {
        quern::containers::Array commands = read(bytes);
        EXPECT_DEATH(
            resolveCutsceneReferences(commands.dataAs<CutsceneCommand>(), commands.count(), w.world(), "intro"),
            "Cutscene script intro: command 1 \\(BEAM_PLAYER\\) names entity [0-9a-f]{16}, which no active entity of "
            "the level is");
    }
}

// The reader refused bad ids; one that turns up later means the commands were
// overwritten after reading, and resolving them traps instead of switching
// over it.
TEST_F(CutsceneReferenceTest, AnIdChangedAfterReadingTraps)
{
    w.start();
    // The nearest ids outside the range, one below 0 and one past the last command.
    for (const i32 id : { i32 { -1 }, i32 { kCutsceneCommandCount } }) {
        quern::containers::Array commands = read(scriptBytes({ Cmd(kCmdAsync), Cmd(kCmdAsync) }));
        // Changed in the array after the reader has accepted it, so the resolver is the one that
        // meets the bad id.
        commands.at<CutsceneCommand>(1).id = id;
        EXPECT_DEATH(
            resolveCutsceneReferences(commands.dataAs<CutsceneCommand>(), commands.count(), w.world(), "intro"),
            "Unreachable code hit");
    }
}

// Command ids past the list, below zero, and a script damaged as a blob file
// gets damaged (random bytes after the count, or every fourth word all ones)
// are refused by the reader, naming the script, before anything switches
// over the id.
TEST(CutsceneScriptDeathTest, CommandIdsNoCommandHasAreRefusedWhenRead)
{
    std::vector<u8> random = scriptBytes({ Cmd(kCmdAsync), Cmd(kCmdAsync), Cmd(kCmdAsync) });
    // A fixed seed makes the bytes the same in each run. The count in the first four bytes is
    // kept, so the length check passes and the id is what gets refused.
    u32 state = 12345;
    for (size_t i = 8; i < random.size(); ++i) {
        state = state * 1103515245u + 12345u;
        random[i] = static_cast<u8>(state >> 16);
    }
    random[4] = 0x7f; // the first command's id, high bytes random: never a command
    std::vector<u8> ones = scriptBytes({ Cmd(kCmdWaitSeconds), Cmd(kCmdRumble), Cmd(kCmdTalk), Cmd(kCmdAsync) });
    // Starts at the first id, just behind the count. A step of 16 bytes in 32-byte commands hits
    // the id and the word at offset 16, so command 0 reads as -1.
    for (size_t i = 4; i + 4 <= ones.size(); i += 16)
        std::fill_n(ones.begin() + static_cast<std::ptrdiff_t>(i), 4, u8 { 0xff });
    const struct {
        std::vector<u8> bytes;
        const char* message;
    } cases[] = {
        { scriptBytes({ Cmd(kCmdAsync), Cmd(kCutsceneCommandCount) }),
            "Cutscene script intro: command 1 has id 34; command ids run from 0 to 33" },
        { scriptBytes({ Cmd(-1) }), "Cutscene script intro: command 0 has id -1; command ids run from 0 to 33" },
        { random, "Cutscene script intro: command 0 has id -?[0-9]+; command ids run" },
        { ones, "Cutscene script intro: command 0 has id -1; command ids run" },
    };
    for (const auto& c : cases)
        EXPECT_DEATH(read(c.bytes), c.message);
}

} // namespace
} // namespace harmonize
