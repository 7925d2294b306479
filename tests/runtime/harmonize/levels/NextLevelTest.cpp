// The order of play over small level lists written by the content tool.

#include "harmonize/levels/NextLevel.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/levels/LevelList.h"

#include "LevelListWriter.h"

#include "quern/entity/WorldSwapper.h"
#include "quern/strings/Hashes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using namespace harmonize;
using quern::u64;

// Five world entries; records for entries 0, 1 and 3 (entry 3 is recorded
// before the others); entry 2 is an extra level, entry 4 has nothing.
constexpr const char* kPlain = "world 0 0\nworld 0 1\nworld 0 2\nworld 0 3\nworld 0 4\n"
                               "level 3 id 4 name D\nlevel 0 id 1 name A\nlevel 1 id 2 name B\nextra 2\n";
// The same with start 4, title 2 and final 1.
constexpr const char* kFramed = "world 0 0\nworld 0 1\nworld 0 2\nworld 0 3\nworld 0 4\n"
                                "level 3 id 4 name D\nlevel 0 id 1 name A\nlevel 1 id 2 name B\nextra 2\n"
                                "start 4\ntitle 2\nfinal 1\n";
// The last entry recorded, with a final level but no title.
constexpr const char* kFinalOnly = "world 0 0\nworld 0 1\nworld 0 2\n"
                                   "level 1 id 1 name A\nlevel 2 id 2 name B\nfinal 0\n";
// Entries 0 and 2 are equal: index 2 finds the record of entry 0.
constexpr const char* kTwins = "world 7 7\nworld 8 8\nworld 7 7\nworld 9 9\nlevel 0 id 1 name A\n";
// No level records at all.
constexpr const char* kBare = "world 0 0\nworld 0 1\nworld 0 2\nstart 1\ntitle 2\n";
constexpr const char* kBareNoTitle = "world 0 0\nworld 0 1\nworld 0 2\nstart 2\n";

class NextLevel : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        for (const char* name : { "levels/a", "levels/b", "levels/c", "levels/d", "levels/e", "levels/list" })
            swapper.script.append<u64>(quern::strings::murmurHash64A(name, std::strlen(name), 0));
    }
    void TearDown() override { Settings::resetToDefaults(); }

    void load(const char* source)
    {
        std::vector<quern::u8> image;
        std::string error;
        ASSERT_TRUE(quern::assetbuild::buildLevelList(source, {}, image, error)) << error;
        ASSERT_TRUE(list.parse(image.data(), image.size(), &error)) << error;
    }

    LevelList list;
    quern::entity::WorldSwapper swapper { nullptr, nullptr };
};

TEST_F(NextLevel, AfterALevelComesTheNextEntryThenTheTitleFinalOrFirstRecord)
{
    const struct {
        const char* list;
        i32 index;
        i32 expected;
    } cases[] = {
        { kPlain, 0, 1 }, // recorded: the next entry
        { kPlain, 1, 2 }, // the next entry need not be recorded
        { kPlain, 3, 4 }, { kPlain, 2, 3 }, // an extra level: the next entry
        { kPlain, 4, 0 }, // neither recorded nor extra
        { kPlain, -1, 0 }, // outside the entries
        { kPlain, 5, 0 }, { kFramed, 3, 4 }, { kFinalOnly, 2, 0 }, // the last entry: no title, so the final level
        { kFinalOnly, 1, 2 }, { kTwins, 2, 1 }, // the record of entry 0 answers for entry 2
        { kTwins, 3, 0 }, { kBare, 1, 0 }, // no records
        { "world 1 1\nworld 2 2\nworld 3 3\nlevel 2 id 5 name Last\ntitle 0\nfinal 1\n", 2, 0 }, // title before final
        { "world 1 1\nworld 2 2\nlevel 1 id 5 name Last\n", 1, 1 }, // wraps to the first record's entry
        { "world 1 1\nworld 2 2\nextra 1\n", 1, 0 }, // an extra at the last entry
    };
    for (const auto& c : cases) {
        load(c.list);
        EXPECT_EQ(nextLevelAfter(c.index, list), c.expected) << c.list << "index " << c.index;
    }
}

TEST_F(NextLevel, PlayGoesFromStartToTitleToTheFirstRecordAndEndsAfterTheFinal)
{
    const struct {
        const char* list;
        i32 current;
        i32 expected;
    } cases[] = {
        { kFramed, -1, 4 }, // play starts at the start level
        { kPlain, -1, 0 }, // without one, at level 0
        { kFramed, 4, 2 }, // start -> title
        { kFramed, 2, 3 }, // title -> the first record's entry
        { kFramed, 1, -1 }, // the final level ends play
        { kFramed, 3, 4 }, // others by their records
        { kFramed, 0, 1 }, { kPlain, 3, 4 }, { kBare, 1, 2 }, // start -> title
        { kBare, 2, 0 }, // title, no records, last entry: the level after it
        { kBareNoTitle, 2, 0 }, // start without title, no records, last entry
        { "world 0 0\nworld 0 1\nworld 0 2\nstart 0\n", 0, 1 }, // start, no records: the next entry
        { "world 0 0\nworld 0 1\nworld 0 2\nlevel 2 id 3 name B\nstart 0\n", 0, 2 }, // no title: first record
        { "world 0 0\nworld 0 1\nstart 1\nfinal 1\n", 1, 0 }, // the start level wins over the final
    };
    for (const auto& c : cases) {
        load(c.list);
        EXPECT_EQ(getNextLevelIndex(c.current, swapper, list), c.expected) << c.list << "current " << c.current;
    }
}

// A front-end start or continue never lands on scenery: past the end of play
// it starts over at the first level to play.
TEST_F(NextLevel, AStartFromTheFrontEndLeadsIntoALevelToPlay)
{
    // As the game's list: the menu, the start level, two records, a loading
    // screen before a third record, and the title last.
    constexpr const char* game = "world 0 0\nworld 0 1\nworld 0 2\nworld 0 3\nworld 0 4\nworld 0 5\nworld 0 6\n"
                                 "level 2 id 1 name A\nlevel 3 id 2 name B\nlevel 5 id 3 name C\n"
                                 "extra 1\nextra 4\nmenu 0\nstart 1\ntitle 6\nfinal 3\n";
    const struct {
        const char* list;
        i32 level;
        i32 expected;
    } cases[] = {
        { game, 2, 2 }, { game, 5, 5 }, // levels to play stay
        { game, 1, 1 }, // the start level
        { game, 4, 5 }, // a loading screen: the level it leads to
        { game, 6, 2 }, // the title: the first record
        { game, 0, 2 }, // the menu
        { game, -1, 2 }, // the end of play
        { game, 7, 2 }, // outside the entries
        { kBare, 2, 1 }, // no records: the start level
        { kBare, -1, 1 },
        { "world 0 0\nworld 0 1\nlevel 0 id 1 name A\nextra 1\n", 1, 0 }, // an extra at the end wraps
        { "world 0 0\nworld 0 1\n", 1, -1 }, // nothing to play at all
    };
    for (const auto& c : cases) {
        load(c.list);
        EXPECT_EQ(playableLevelFrom(c.level, list), c.expected) << c.list << "level " << c.level;
    }
}

TEST_F(NextLevel, TheStartLevelSettingNamesALevelOfTheWorldScript)
{
    // Entry 0 holds the menu's pages, as the game's own list has it.
    const std::string withMenu = std::string(kFramed) + "menu 0\n";
    const std::string longName = "levels/" + std::string(100000, 'n');
    const struct {
        const char* list;
        const char* name;
        i32 expected;
        bool refused; // logged as no level to play
        std::string shown = ""; // as the line quotes the name, when not whole
    } cases[] = {
        { kFramed, "levels/c", 2, false }, { kFramed, "levels/e", 4, false }, { kFramed, "levels/a", 0, false },
        // Not a level to play: play starts as without the option, at the
        // list's start level (4), never on the menu's pages.
        { withMenu.c_str(), "levels/nowhere", 4, true }, { withMenu.c_str(), "levels/a", 4, true },
        { kFramed, "levels/list", 4, true }, // the script's last entry is the level list, not a level
        { kBareNoTitle, "levels/nowhere", 2, true },
        { kPlain, "levels/nowhere", 0, true }, // no start level: the first entry
        { kFramed, "", 4, false }, // empty: the list's start level
        { kFramed, longName.c_str(), 4, true, "levels/" + std::string(73, 'n') + "... (100007 bytes)" },
    };
    for (const auto& c : cases) {
        load(c.list);
        Settings::Development.startLevel = c.name;
        quern::testing::LogCapture warnings(2);
        EXPECT_EQ(getNextLevelIndex(-1, swapper, list), c.expected) << c.name;
        // A name that is no level to play says so, naming the option; the others are silent.
        EXPECT_EQ(warnings.contains("Start level \"" + (c.shown.empty() ? std::string(c.name) : c.shown)
                      + "\" (option --startLevel, Development.startLevel) is no level to play; starting as without "
                        "the option"),
            c.refused)
            << c.name << ": " << warnings.text().substr(0, 4000);
        // Only the start of play reads the setting.
        const i32 after = getNextLevelIndex(c.expected, swapper, list);
        Settings::Development.startLevel = "";
        EXPECT_EQ(getNextLevelIndex(c.expected, swapper, list), after) << c.name;
    }
}

TEST_F(NextLevel, TestModeVisitsEveryEntryInOrderFromTestStart)
{
    load(kFramed);
    Settings::Test.test = true;
    Settings::Test.testStart = 3;
    Settings::Development.startLevel = "levels/b";
    const std::pair<i32, i32> cases[] = { { -1, 3 }, { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, -1 } };
    for (const auto& [current, expected] : cases)
        EXPECT_EQ(getNextLevelIndex(current, swapper, list), expected) << current;
}

TEST_F(NextLevel, TestModeStartsWithinTheLevelsWhateverTestStartSays)
{
    load(kFramed);
    Settings::Test.test = true;
    const std::pair<i32, i32> cases[] = { { -3, 0 }, { -2, 0 }, { -1, 0 }, { 0, 0 }, { 4, 4 }, { 5, 4 }, { 99, 4 } };
    for (const auto& [testStart, expected] : cases) {
        Settings::Test.testStart = testStart;
        EXPECT_EQ(getNextLevelIndex(-1, swapper, list), expected) << testStart;
    }
}

} // namespace
