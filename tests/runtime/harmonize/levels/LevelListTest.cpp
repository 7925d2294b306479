// The level list read from its bytes: every part present or absent, lists the
// content tool wrote, each refusal of a list that does not hold together, and
// loading through the depots the tool writes.

#include "harmonize/levels/LevelList.h"

#include "LevelListBytes.h"
#include "LevelListWriter.h"

#include "runtime/quern/assets/DepotTestContent.h"
#include "support/CountingAllocator.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/strings/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

using namespace harmonize;
using namespace harmonize::test;
using quern::test::assetId;
using quern::test::ContentAsset;
using quern::test::DepotContent;

// Passes the whole buffer, byte count included, to the list. Many tests hand in the bytes of a
// temporary image and read records afterwards, so the list has to keep its own copy of what it
// parsed. The error text is optional, and a null pointer must work for a refused list too.
bool parse(LevelList& list, const std::vector<u8>& bytes, std::string* error = nullptr)
{
    return list.parse(bytes.data(), bytes.size(), error);
}

// The state shared by a list whose parse failed and a list that was cleared: the counts are zero
// and the record pointers null, so nothing from an earlier successful parse can still be reached.
void expectEmpty(const LevelList& list)
{
    EXPECT_FALSE(list.loaded());
    EXPECT_EQ(list.worldEntryCount(), 0);
    EXPECT_EQ(list.levelRecordCount(), 0);
    EXPECT_EQ(list.extraEntryCount(), 0);
    EXPECT_EQ(list.globalRecord(), nullptr);
    EXPECT_EQ(list.titleLevel(), nullptr);
    EXPECT_EQ(list.startLevel(), nullptr);
}

// What fullLevelListSpec() holds, read through the accessors.
void expectFullList(const LevelList& list)
{
    // The ASSERT macros return from this helper only, not from the test that called it. They guard
    // the steps that would otherwise read through a missing record.
    ASSERT_TRUE(list.loaded());
    ASSERT_EQ(list.worldEntryCount(), 3);
    EXPECT_EQ(list.worldEntry(1), (WorldEntry { 3, -4 }));
    ASSERT_NE(list.globalRecord(), nullptr);
    // The expected ids encode their own position: the id at offset 4 is 0x0401 and the one at
    // offset 76 is 0x4c01. A slot read from the wrong offset therefore shows up as a wrong id
    // instead of passing by chance.
    for (u64 i = 0; i < 10; ++i)
        EXPECT_EQ(list.globalAssetId(LevelList::kGlobalAssetOffsets[i]), LevelList::kGlobalAssetOffsets[i] << 8 | 1);
    // 0x2401 is the id in slot 4 of the spec, which the writer puts at 4 + 8 * 4 = 36, or 0x24.
    EXPECT_EQ(list.globalAssetId(LevelList::kOverlayFontOffset), 0x2401u);

    ASSERT_EQ(list.levelRecordCount(), 2);
    // Records keep the order of the list, not that of the world entries: record 0 names world
    // entry 1, and record 1 names world entry 0.
    const u8* second = list.levelRecord(0);
    EXPECT_EQ(LevelList::recordWorldEntryIndex(second), 1);
    EXPECT_EQ(LevelList::recordLevelId(second), 0x101);
    EXPECT_STREQ(LevelList::recordName(second), "Second entry");
    EXPECT_EQ(LevelList::recordChapter(second), 2);
    EXPECT_EQ(LevelList::recordSoundLibrary(second), 0xAAAA000000000001ull);
    EXPECT_EQ(LevelList::recordChapter(list.levelRecord(1)), -1);
    // One past the last record gives null, unlike worldEntry(), where an index outside the range
    // is fatal.
    EXPECT_EQ(list.levelRecord(2), nullptr);

    // Each reference carries its own level and sound pair, so a reader that mixes up two of the
    // four parts fails here. The start level is read through the same two accessors because its
    // longer record begins with the same 12 bytes.
    const std::pair<const u8*, std::pair<i32, u64>> references[]
        = { { list.titleLevel(), { 2, 0x7171 } }, { list.menuLevel(), { 0, 0x7272 } },
              { list.finalLevel(), { 1, 0x7373 } }, { list.startLevel(), { 2, 0x7474 } } };
    for (const auto& [reference, expected] : references) {
        ASSERT_NE(reference, nullptr);
        EXPECT_EQ(LevelList::referenceLevelIndex(reference), expected.first);
        EXPECT_EQ(LevelList::referenceSoundLibrary(reference), expected.second);
    }
    EXPECT_EQ(LevelList::startTextureId(list.startLevel(), 0), 0x5151u);
    EXPECT_EQ(LevelList::startTextureId(list.startLevel(), 1), 0x5252u);
    // Slot 9 is the last of the ten and was never filled. An unused slot reads as zero, while
    // index 10 is fatal.
    EXPECT_EQ(LevelList::startTextureId(list.startLevel(), 9), 0u);

    ASSERT_EQ(list.extraEntryCount(), 2);
    EXPECT_EQ(LevelList::extraLevelIndex(list.extraEntry(0)), 1);
    EXPECT_EQ(LevelList::extraSoundLibrary(list.extraEntry(0)), 0x6161u);
    EXPECT_EQ(LevelList::extraLevelIndex(list.extraEntry(1)), 2);
    // As with level records, the index just past the end gives null.
    EXPECT_EQ(list.extraEntry(2), nullptr);
}

TEST(LevelList, ReadsEveryPartOfAFullList)
{
    LevelList list;
    std::string error;
    ASSERT_TRUE(parse(list, writeLevelListImage(fullLevelListSpec()).bytes, &error)) << error;
    expectFullList(list);
}

TEST(LevelList, TheSmallestListIsItsCountsAndFiveZeroPresenceBytes)
{
    // n = 0, no global record, pad to 8, m = 0, four presence bytes, k = 0.
    const std::vector<u8> bytes = { 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    // The bytes add up as 4 for the count, 4 for n, 1 presence byte with 3 of padding, 4 for m, 4
    // presence bytes and 4 for k. That makes 24, of which 20 follow the count. The four presence
    // bytes end on a multiple of four, so k needs no padding.
    LevelList list;
    std::string error;
    ASSERT_TRUE(parse(list, bytes, &error)) << error;
    // A list without any records still counts as loaded, which sets it apart from one that was
    // refused or cleared.
    EXPECT_TRUE(list.loaded());
    EXPECT_EQ(list.worldEntryCount(), 0);
    // With no global record, a valid offset gives id 0 and is not fatal.
    EXPECT_EQ(list.globalAssetId(LevelList::kOverlayFontOffset), 0u);
    EXPECT_EQ(list.findLevelOfIndex(0), nullptr);
}

TEST(LevelList, OptionalPartsArePresentOrAbsentIndependently)
{
    // Every combination of the five optional parts; an absent one is exactly
    // its zero presence byte, so the image shrinks by the part and its padding.
    for (int mask = 0; mask < 32; ++mask) {
        // Starts from the full spec each time and takes parts away, so bit i of the mask being set
        // means that part is present. Mask 31 is the full list and mask 0 has none of the five.
        LevelListSpec spec = fullLevelListSpec();
        if (!(mask & 1))
            spec.globalIds.reset();
        if (!(mask & 2))
            spec.title.reset();
        if (!(mask & 4))
            spec.menu.reset();
        if (!(mask & 8))
            spec.final.reset();
        if (!(mask & 16))
            spec.start.reset();
        // Leaving out one part moves those after it and changes their padding, which is why the
        // combinations matter. With mask 29 only the title is absent: its presence byte is at 852,
        // the menu's follows at 853, and the menu record starts at 856 after two bytes of padding.
        // In the full image that record starts at 872.
        const LevelListImage image = writeLevelListImage(spec);
        LevelList list;
        std::string error;
        ASSERT_TRUE(parse(list, image.bytes, &error)) << "parts " << mask << ": " << error;
        EXPECT_EQ(list.globalRecord() != nullptr, (mask & 1) != 0) << mask;
        EXPECT_EQ(list.titleLevel() != nullptr, (mask & 2) != 0) << mask;
        EXPECT_EQ(list.menuLevel() != nullptr, (mask & 4) != 0) << mask;
        EXPECT_EQ(list.finalLevel() != nullptr, (mask & 8) != 0) << mask;
        EXPECT_EQ(list.startLevel() != nullptr, (mask & 16) != 0) << mask;
        for (const char* part : { "global", "title", "menu", "final", "start" }) {
            const std::string presence = std::string(part) + ".presence";
            // The writer enters a part's own offset in the map only when the part is present, so a
            // zero presence byte and a missing map entry must go together.
            EXPECT_EQ(image.bytes[image.at.at(presence)] == 0, !image.at.count(part)) << part;
        }
        // The records after the optional parts are still found where they are.
        ASSERT_EQ(list.extraEntryCount(), 2) << mask;
        EXPECT_EQ(LevelList::extraSoundLibrary(list.extraEntry(0)), 0x6161u) << mask;
        if (mask & 16) {
            EXPECT_EQ(LevelList::startTextureId(list.startLevel(), 1), 0x5252u);
        }
    }
}

TEST(LevelList, ReadsWhatTheContentToolWrites)
{
    // Asset names in the source text are looked up here, so the ids expected below are these three
    // numbers.
    const std::map<std::string, u64> ids = { { "font", 0xF0 }, { "tex", 0x7E }, { "snd", 0x50 } };
    std::vector<u8> image;
    std::string error;
    // The text varies what the tool must accept: offsets and ids in decimal or hex, the keys of a
    // level in either order, and textures on both sides of a sound. A name runs to the end of its
    // line or to a comment, losing its outer spaces but keeping the inner ones.
    ASSERT_TRUE(quern::assetbuild::buildLevelList("world 1 2\nworld 3 -4\nworld 1 2\n"
                                                  "global 36 font\nglobal 0x4c tex\n"
                                                  "level 1 id 0x101 chapter 2 sound snd name  Second   entry  \n"
                                                  "level 0 chapter -1 id 258 name First entry # not the name\n"
                                                  "title 2 sound snd\nmenu 0\nfinal 1\n"
                                                  "start 2 texture tex sound snd texture font\n"
                                                  "extra 1\nextra 2 sound snd\n",
        ids, image, error))
        << error;
    LevelList list;
    ASSERT_TRUE(parse(list, image, &error)) << error;
    EXPECT_EQ(list.worldEntry(2), (WorldEntry { 1, 2 }));
    EXPECT_EQ(list.globalAssetId(36), 0xF0u);
    EXPECT_EQ(list.globalAssetId(76), 0x7Eu);
    // Offset 4 was not named in the source text, so its slot stays zero although the record itself
    // is present.
    EXPECT_EQ(list.globalAssetId(4), 0u);
    ASSERT_EQ(list.levelRecordCount(), 2);
    EXPECT_EQ(LevelList::recordLevelId(list.levelRecord(0)), 0x101);
    EXPECT_STREQ(LevelList::recordName(list.levelRecord(0)), "Second   entry");
    EXPECT_EQ(LevelList::recordSoundLibrary(list.levelRecord(0)), 0x50u);
    EXPECT_EQ(LevelList::recordChapter(list.levelRecord(1)), -1);
    EXPECT_STREQ(LevelList::recordName(list.levelRecord(1)), "First entry");
    EXPECT_EQ(LevelList::referenceSoundLibrary(list.titleLevel()), 0x50u);
    EXPECT_EQ(LevelList::referenceSoundLibrary(list.menuLevel()), 0u);
    EXPECT_EQ(LevelList::referenceLevelIndex(list.finalLevel()), 1);
    // Textures fill the slots in the order they are written, whatever stands between them: tex
    // takes slot 0 and font slot 1.
    EXPECT_EQ(LevelList::startTextureId(list.startLevel(), 0), 0x7Eu);
    EXPECT_EQ(LevelList::startTextureId(list.startLevel(), 1), 0xF0u);
    EXPECT_EQ(LevelList::startTextureId(list.startLevel(), 2), 0u);
    EXPECT_EQ(LevelList::referenceSoundLibrary(list.startLevel()), 0x50u);
    EXPECT_EQ(LevelList::extraSoundLibrary(list.extraEntry(1)), 0x50u);
}

TEST(LevelList, FindsTheFirstRecordWhoseWorldEntryMatches)
{
    LevelListSpec spec;
    spec.worldEntries = { { 1, 2 }, { 5, 5 }, { 1, 2 }, { 7, 0 } };
    // Record 0 names entry 1, record 1 names entry 2 and record 2 names entry 0. The order differs
    // from that of the entries, so the result shows which of the two the search follows.
    spec.levels = { { 1, 10, "b" }, { 2, 20, "c" }, { 0, 30, "a" } };
    LevelList list;
    ASSERT_TRUE(parse(list, writeLevelListImage(spec).bytes));
    const struct {
        WorldEntry entry;
        i32 levelId; // 0: none
    } cases[] = {
        // Entries 0 and 2 are equal: the record of entry 2 comes first.
        { { 1, 2 }, 20 },
        { { 5, 5 }, 10 },
        { { 7, 0 }, 0 },
        { { 2, 1 }, 0 },
    };
    for (const auto& c : cases) {
        // The search compares the values of the entries, not their indices, and stops at the first
        // matching record. For { 1, 2 } that is record 1 with id 20, ahead of record 2 with id 30.
        const u8* record = list.findLevel(c.entry);
        EXPECT_EQ(record ? LevelList::recordLevelId(record) : 0, c.levelId) << c.entry.first << "," << c.entry.second;
    }
    // Looking up by index goes through the entry's value. Index 0 holds { 1, 2 }, so it gives the
    // record with id 20, even though the record with id 30 is the one that names index 0.
    EXPECT_EQ(list.findLevelOfIndex(0), list.findLevel({ 1, 2 }));
    // Entry 3 exists but no record matches it, while -1 and 4 lie outside the four entries. All
    // three give null, so callers can look up an index they have not checked.
    EXPECT_EQ(list.findLevelOfIndex(3), nullptr);
    EXPECT_EQ(list.findLevelOfIndex(-1), nullptr);
    EXPECT_EQ(list.findLevelOfIndex(4), nullptr);
}

TEST(LevelList, ALevelsSelectPositionCountsTheRecordsOfItsWorldBeforeItAndAnUnlistedLevelHasNoWorld)
{
    // The worlds' records interleave, as a list that grew by appending does.
    std::vector<u8> image;
    std::string error;
    ASSERT_TRUE(quern::assetbuild::buildLevelList("world 0 0\nworld 0 1\nworld 0 2\nworld 0 3\nworld 0 4\n"
                                                  "level 1 id 11 chapter 0 name A\nlevel 2 id 12 chapter 1 name B\n"
                                                  "level 3 id 13 chapter 0 name C\nlevel 4 id 14 chapter 1 name D\n",
        {}, image, error))
        << error;
    LevelList list;
    ASSERT_TRUE(parse(list, image, &error)) << error;
    // A level here is a world entry index, not an id, and its world is the chapter of its record.
    // World 0 owns records 0 and 2, so level 3 has one record of its world before it and gets
    // position 1. Level 0 has an entry but no record, and level 9 has no entry; both give position
    // 0 and world -1.
    const struct {
        i32 level;
        LevelSelectPosition expected;
    } cases[] = { { 1, { 0, 0 } }, { 2, { 0, 1 } }, { 3, { 1, 0 } }, { 4, { 1, 1 } }, { 0, { 0, -1 } }, { 9, { 0, -1 } } };
    for (const auto& c : cases) {
        const LevelSelectPosition position = levelSelectPosition(list, c.level);
        EXPECT_EQ(position.position, c.expected.position) << c.level;
        EXPECT_EQ(position.world, c.expected.world) << c.level;
    }
}

TEST(LevelList, RefusesListsThatDoNotHoldTogether)
{
    using Spoil = std::function<void(LevelListImage&)>;
    // Writes the low four bytes of the value, so -1 becomes four 0xff bytes. The lookup with at()
    // throws for a misspelled part, where operator[] would add it at offset 0 and spoil the byte
    // count instead.
    const auto setI32 = [](const char* part, quern::i64 value) -> Spoil {
        return [=](LevelListImage& image) { image.put(image.at.at(part), static_cast<u64>(value), 4); };
    };
    const auto setByte = [](const char* part, u8 value) -> Spoil {
        return [=](LevelListImage& image) { image.bytes[image.at.at(part)] = value; };
    };
    // Each case breaks one rule in an otherwise valid image, so the reason can be tied to a single
    // check. The cases named "without end" fill a fixed-width text field completely, leaving no
    // room for its terminating zero: the level name, for example, has 104 bytes from offset 116 of
    // its record.
    const struct {
        const char* what;
        Spoil spoil;
        // A piece of the error text that must appear. It may stop before a number that depends on
        // the size of the image.
        const char* reason;
    } cases[] = {
        { "no byte count", [](LevelListImage& image) { image.bytes.resize(3); },
            "the list is shorter than its byte count" },
        { "count beyond the bytes", setI32("count", 10000), "the byte count states 10000 bytes but" },
        { "count short of the bytes", [](LevelListImage& image) { image.bytes.push_back(0); },
            "the byte count states" },
        { "empty block",
            [](LevelListImage& image) {
                // The count of 0 agrees with the nothing that follows it, so the size check passes
                // and the refusal has to come from reading the empty block.
                image.bytes = { 0, 0, 0, 0 };
            },
            "the data block ends before the world entry count" },
        { "negative world entries", setI32("worldEntryCount", -1), "the world entry count is negative (-1)" },
        { "world entries beyond the block", setI32("worldEntryCount", 0x7fffffff),
            "the world entry count 2147483647 needs 17179869176 bytes" },
        { "global presence 2", setByte("global.presence", 2), "the global record's presence byte is 2, not 0 or 1" },
        { "title presence 255", setByte("title.presence", 255), "the title level's presence byte is 255, not 0 or 1" },
        { "negative levels", setI32("levelCount", -5), "the level record count is negative (-5)" },
        { "levels beyond the block", setI32("levelCount", 1000), "the level record count 1000 needs 364000 bytes" },
        { "negative extras", setI32("extraCount", -1), "the extra entry count is negative (-1)" },
        { "extras beyond the block", setI32("extraCount", 3), "the extra entry count 3 needs 432 bytes, 288 are left" },
        { "bytes after the extras",
            [](LevelListImage& image) {
                image.bytes.insert(image.bytes.end(), 4, 0);
                // Cases that change the length write the byte count again. Without this the list
                // would already be refused for its count, and the check meant here would not be
                // reached.
                image.seal();
            },
            "4 bytes follow the extra entries" },
        { "block ends inside the start record",
            [](LevelListImage& image) {
                // Keeps the presence byte, which says the record is there, but only 10 of its 92
                // bytes.
                image.bytes.resize(image.at.at("start") + 10);
                image.seal();
            },
            "the data block ends inside the start level" },
        { "block ends at a presence byte",
            [](LevelListImage& image) {
                // The presence byte itself is cut off, so the block ends exactly after the title
                // record.
                image.bytes.resize(image.at.at("menu.presence"));
                image.seal();
            },
            "the data block ends before the menu level's presence byte" },
        { "record before the entries", setI32("level1", -1), "level record 1 names world entry -1 of 3" },
        { "record past the entries", setI32("level0", 3), "level record 0 names world entry 3 of 3" },
        { "name without end",
            [](LevelListImage& image) { std::memset(image.bytes.data() + image.at.at("level1") + 116, 'x', 104); },
            "level record 1 has no terminated name" },
        { "music without end",
            [](LevelListImage& image) { std::memset(image.bytes.data() + image.at.at("level0") + 4, 'x', 64); },
            "level record 0 has no terminated music or ambience name" },
        { "ambience without end",
            [](LevelListImage& image) { std::memset(image.bytes.data() + image.at.at("level0") + 84, 'x', 32); },
            "level record 0 has no terminated music or ambience name" },
        { "leaderboard without end",
            [](LevelListImage& image) { std::memset(image.bytes.data() + image.at.at("level0") + 332, 'x', 32); },
            "level record 0 has no terminated leaderboard name" },
        { "title past the entries", setI32("title", 3), "the title level names level 3 of 3" },
        { "menu before the entries", setI32("menu", -1), "the menu level names level -1 of 3" },
        { "final past the entries", setI32("final", 99), "the final level names level 99 of 3" },
        { "start past the entries", setI32("start", 3), "the start level names level 3 of 3" },
        { "extra past the entries", setI32("extra1", 3), "extra entry 1 names level 3 of 3" },
        { "extra before the entries", setI32("extra0", -2), "extra entry 0 names level -2 of 3" },
        { "extra music without end",
            [](LevelListImage& image) { std::memset(image.bytes.data() + image.at.at("extra0") + 4, 'x', 64); },
            "extra entry 0 has no terminated music or ambience name" },
    };
    for (const auto& c : cases) {
        // The spoilers edit the image in place, so each case needs a fresh one.
        LevelListImage image = writeLevelListImage(fullLevelListSpec());
        c.spoil(image);
        LevelList list;
        // A list that was loaded is emptied by a failed parse.
        ASSERT_TRUE(parse(list, writeLevelListImage(fullLevelListSpec()).bytes));
        std::string error;
        EXPECT_FALSE(parse(list, image.bytes, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << "\n  gave: " << error;
        expectEmpty(list);
        // Refusing must also work when the caller does not ask for the reason.
        EXPECT_FALSE(parse(list, image.bytes, nullptr)) << c.what;
    }
}

TEST(LevelList, TheBlockComesFromTheListsAllocatorAndGoesBack)
{
    // Declared outside the inner scope so that it outlives the list, whose destructor has to give
    // the block back to it.
    quern::testing::CountingAllocator allocator;
    {
        LevelList list(&allocator);
        ASSERT_TRUE(parse(list, writeLevelListImage(fullLevelListSpec()).bytes));
        EXPECT_EQ(allocator.live, 1);
        // The first record lies at file offset 124, which is 120 into the data block. Both are
        // multiples of four, so the record stays aligned in memory as long as the block is.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.levelRecord(0)) % 4, 0u);
        ASSERT_TRUE(parse(list, writeLevelListImage(fullLevelListSpec()).bytes));
        // Parsing again replaces the block and returns the old one, so one stays live and not two.
        EXPECT_EQ(allocator.live, 1);
        list.clear();
        expectEmpty(list);
        EXPECT_EQ(allocator.live, 0);
        ASSERT_TRUE(parse(list, writeLevelListImage(fullLevelListSpec()).bytes));
    }
    EXPECT_EQ(allocator.live, 0);
    // One allocation for each of the three successful parses. Clearing and destroying the list
    // only give blocks back.
    EXPECT_EQ(allocator.allocations, 3);
}

TEST(LevelListDeathTest, AccessorsOutsideTheirRangeAreFatal)
{
    LevelList list;
    ASSERT_TRUE(parse(list, writeLevelListImage(fullLevelListSpec()).bytes));
    EXPECT_DEATH(list.worldEntry(3), "World entry 3 is outside the level list's 3");
    EXPECT_DEATH(list.worldEntry(-1), "World entry -1 is outside");
    // The global record has 84 bytes and an id takes 8, so 76 is the last offset at which one
    // fits. At 77 the read would run one byte past the record.
    EXPECT_DEATH(list.globalAssetId(77), "Offset 77 is outside the global record");
    EXPECT_DEATH(LevelList::startTextureId(list.startLevel(), 10), "Start texture 10 of 10");
}

// A level list asset (built by the tool, or raw bytes) beside one sound.
class LevelListDepot : public ::testing::TestWithParam<const char*> {
protected:
    // The type decides how the source is taken: "levellist" has the tool translate the text, while
    // "data" lets a test store bytes that the tool would not write. The test parameter selects the
    // kind of depot. Calling this again replaces the depot, so pointers to the earlier one are no
    // longer valid.
    void build(const std::string& source, const char* type = "levellist")
    {
        content.build({ { "menu.snd", "S" }, { "levels.list", source, "", type } }, GetParam());
        depot = content.openDepot(GetParam());
    }

    // Declared before the depot, so it is destroyed after it and the content outlasts the depot
    // opened from it.
    DepotContent content;
    std::unique_ptr<quern::assets::Depot> depot;
};

TEST_P(LevelListDepot, LoadsTheAssetIntoTheListsAllocator)
{
    build("world 0 0\nworld 0 1\nlevel 1 id 7 name Only\nmenu 0 sound menu.snd\nextra 0\n");
    quern::testing::CountingAllocator allocator;
    {
        LevelList list(&allocator);
        list.load(assetId("levels.list"), *depot);
        // After loading, the list's block is the only one still held from its allocator.
        EXPECT_EQ(allocator.live, 1);
        ASSERT_EQ(list.worldEntryCount(), 2);
        EXPECT_EQ(list.worldEntry(1), (WorldEntry { 0, 1 }));
        EXPECT_STREQ(LevelList::recordName(list.findLevelOfIndex(1)), "Only");
        // The sound was written by name in the source text, and the list holds the id that belongs
        // to that name.
        EXPECT_EQ(LevelList::referenceSoundLibrary(list.menuLevel()), assetId("menu.snd"));
        EXPECT_EQ(list.titleLevel(), nullptr);
        EXPECT_EQ(list.extraEntryCount(), 1);
    }
    EXPECT_EQ(allocator.live, 0);
}

using LevelListDepotDeathTest = LevelListDepot;

// The suite has its own name because GoogleTest runs suites ending in DeathTest before the others,
// ahead of tests that might start threads.
TEST_P(LevelListDepotDeathTest, ABrokenListIsFatalNamingTheAsset)
{
    // The lengths are given because the bytes contain zeros, at which a string made from a plain
    // literal would end. In the last case the count of 4 is correct and covers only the world
    // entry count, so nothing is left for the 8 bytes of the one entry it announces.
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        { std::string("\x09\0\0\0\0\0\0\0", 8), "is broken: the byte count states 9 bytes but 4 follow" },
        { std::string("\x01\0", 2), "is broken: the list is shorter than its byte count" },
        { std::string("\x04\0\0\0\x01\0\0\0", 8), "is broken: the world entry count 1 needs 8 bytes, 0 are left" },
    };
    // The two kinds of depot describe an asset's place differently: as a byte range within a
    // shared file, or as a file of its own.
    const bool blob = std::string(GetParam()) == "blob";
    for (const auto& c : cases) {
        build(c.bytes, "data");
        // As the game names it: by id, and by the file its bytes are in.
        quern::assets::setNamingDepot(depot.get());
        // A regular expression matched against what the dying process prints. The id and the
        // reason are exact, while the directory before /out/, the byte range and the hex file name
        // are left open.
        const std::string pattern = "Level list asset "
            + std::string(
                quern::strings::format<17>("%016llx", static_cast<unsigned long long>(assetId("levels.list"))).c_str())
            + (blob ? ", bytes [0-9]+ to [0-9]+ of [^ ]*/out/misc.blob " : ", file [^ ]*/out/[0-9a-f]{2}/[0-9a-f]{14} ")
            + c.message;
        LevelList list;
        EXPECT_DEATH(list.load(assetId("levels.list"), *depot), pattern) << c.bytes.size();
        // Cleared before the next round, because build() destroys the depot this pointer refers
        // to.
        quern::assets::setNamingDepot(nullptr);
    }
}

// Suites are registered by name, so the alias for the death tests needs its own instantiation
// although it is the same class.
INSTANTIATE_TEST_SUITE_P(Depots, LevelListDepot, ::testing::Values("files", "blob"));
INSTANTIATE_TEST_SUITE_P(Depots, LevelListDepotDeathTest, ::testing::Values("files", "blob"));

} // namespace
