// The progress rules: what a finish records, the level table's probing, which
// levels are unlocked. The storage here is never started, so every write is
// refused at once.

#include "harmonize/savegame/Savegame.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/SettingsTable.h"
#include "quern/platform/Clock.h"

#include "SavegameTestSupport.h"
#include "support/LogCapture.h"
#include "support/SoftAssertRecorder.h"
#include "support/harmonize/RecordingPlatformServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::testing::LogCapture;
using quern::testing::SoftAssertRecorder;

// Checks how Savegame turns finished levels into a ProgressRecord, and how the finishes of one
// record are merged into another. The fixture fixes the clock, builds a small level list and sets
// the status to Loaded by hand, so no read has to come first. Most tests send finishes through
// onLevelFinished, then find a level's slot by its id and compare the values held at that slot.
// Because no write succeeds, the record in memory, the status and the log are what the tests can
// look at.
constexpr u64 kNow = 1'700'000'000;

// Entries 0, 1 and 3 have records; 0x101 and 0x201 share their home slot; 2
// is an extra level; 3 is the final level.
constexpr const char* kLevels = "world 0 0\nworld 0 1\nworld 0 2\nworld 0 3\n"
                                "level 0 id 0x101 chapter 0 name First\n"
                                "level 1 id 0x201 chapter 0 name Second\n"
                                "level 3 id 7 chapter 1 name Last\n"
                                "extra 2\nfinal 3\n";

// Gives each test its own savegame, level list and event queue. Settings and the player profile
// are shared by the whole process, so SetUp resets both, and TearDown puts the settings back after
// tests that change them.
class SavegameRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        PlayerProfile::clear();
        load(kLevels);
        // Stands in for a finished read. With NotRequested, the status of a new Savegame,
        // isLevelUnlocked would answer false even for a completed level.
        savegame.status = SavegameStatus::Loaded;
    }
    void TearDown() override { Settings::resetToDefaults(); }

    void load(const char* source)
    {
        std::string error;
        ASSERT_TRUE(test::buildLevels(source, levels, error)) << error;
    }
    // Takes indices into the level list, not level ids. The default result means no deaths,
    // nothing collected and nothing to save.
    void finish(i32 finished, i32 next, const LevelResult& result = {})
    {
        savegame.onLevelFinished(finished, next, result, levels, platform, storage, events.queue);
    }
    // Gives -1 for an id without a slot, so check the result before using it as an index.
    i32 slotOf(u32 id) const { return savegame.findSlot(id); }

    quern::platform::FixedCalendarSource calendar { kNow };
    // Must stay ahead of savegame: members are constructed in the order they are declared, and a
    // new Savegame stamps its record with the calendar's time.
    quern::platform::ScopedCalendarSource calendarScope { calendar };
    LevelList levels;
    test::RecordingPlatformServices platform;
    quern::io::AsyncUserStorage storage;
    AppEventQueueStorage events;
    Savegame savegame;
};

TEST_F(SavegameRecordTest, StartsEmptyWithVersion2AndTheCurrentTime)
{
    // A separate object is needed here, since SetUp has already changed the status of the
    // fixture's own.
    Savegame fresh;
    EXPECT_EQ(fresh.status, SavegameStatus::NotRequested);
    EXPECT_EQ(fresh.record.version, 2);
    EXPECT_EQ(fresh.record.savedAt(), i64(kNow));
    ProgressRecord expected {};
    expected.version = 2;
    expected.setSavedAt(i64(kNow));
    // Comparing all the bytes also proves that the level table and the results start at zero.
    EXPECT_EQ(std::memcmp(&fresh.record, &expected, sizeof expected), 0);
}

// The death score is 255 minus the deaths, held within 0 to 255, and the highest one stays: 5
// deaths give 250, then 2 deaths raise it to 253. Completions add up and stop at 255.
TEST_F(SavegameRecordTest, FinishesCountAndKeepTheBestResults)
{
    struct Case {
        const char* what;
        std::vector<LevelResult> finishes; // {deaths, collected, saved, toSave}
        i32 repeat;
        u8 completions, deathScore, savedNibbles, collected;
    };
    // savedNibbles holds 15 - toSave in the high nibble and the best saved count in the low one,
    // both counts limited to 0 to 15. Saving 3 of 5 gives 0xA3; a later 1 of 2 replaces the high
    // nibble with 13 and keeps the 3, giving 0xD3. Collected is cut to 8 bits, so 300 becomes 300
    // - 256 = 44.
    const Case cases[] = {
        { "completions stop at 255", { {} }, 300, 255, 255, 0xF0, 0 },
        { "no deaths gives 255 and a later 3 keeps it", { { 0 }, { 3 } }, 1, 2, 255, 0xF0, 0 },
        { "fewer deaths later raise the score", { { 5 }, { 2 } }, 1, 2, 253, 0xF0, 0 },
        { "254 deaths leave 1", { { 254 } }, 1, 1, 1, 0xF0, 0 },
        { "255 deaths or more give 0", { { 255 } }, 1, 1, 0, 0xF0, 0 },
        { "300 deaths give 0", { { 300 } }, 1, 1, 0, 0xF0, 0 },
        { "toSave 20 and saved 15 give 0x0F", { { 0, 0, 15, 20 } }, 1, 1, 255, 0x0F, 0 },
        { "the high nibble is replaced, the low keeps its best", { { 0, 0, 3, 5 }, { 0, 0, 1, 2 } }, 1, 2, 255, 0xD3,
            0 },
        { "collected keeps its best", { { 0, 10 }, { 0, 4 } }, 1, 2, 255, 0xF0, 10 },
        { "collected keeps the low 8 bits", { { 0, 300 } }, 1, 1, 255, 0xF0, 44 },
        { "a later higher count wins", { { 0, 200 }, { 0, 250 } }, 1, 2, 255, 0xF0, 250 },
        // Counts outside their range stay in their own nibble or score.
        { "negative counts", { { -1, 0, -2, -3 } }, 1, 1, 255, 0xF0, 0 },
        { "saved above 15", { { 0, 0, 20, 20 } }, 1, 1, 255, 0x0F, 0 },
    };
    for (const Case& c : cases) {
        savegame.reset();
        for (i32 r = 0; r < c.repeat; ++r)
            for (const LevelResult& result : c.finishes)
                finish(1, 3, result);
        const i32 slot = slotOf(0x201);
        ASSERT_GE(slot, 0) << c.what;
        EXPECT_EQ(savegame.record.completions[slot], c.completions) << c.what;
        EXPECT_EQ(savegame.record.deathScore[slot], c.deathScore) << c.what;
        EXPECT_EQ(savegame.record.savedNibbles[slot], c.savedNibbles) << c.what;
        EXPECT_EQ(savegame.record.collected[slot], c.collected) << c.what;
        // The other levels are untouched.
        EXPECT_EQ(savegame.record.completions[slotOf(0x101)], 0) << c.what;
    }
}

TEST_F(SavegameRecordTest, AFinishRecordsTheLevelAndTheOneToContinueWith)
{
    struct Case {
        const char* what;
        i32 finished, next;
        bool recorded;
        i32 lastLevelId, nextLevelId;
    };
    // Entry 2 has no record, so as the next level it gives way to entry 3, whose id is 7. With
    // nothing left to continue with, nextLevelId becomes 0. A finished index without a record
    // changes nothing at all.
    const Case cases[] = {
        { "the next record", 0, 1, true, 0x101, 0x201 },
        { "an extra level is skipped to the level after it", 1, 2, true, 0x201, 7 },
        { "the final level: no next level", 3, -1, true, 7, 0 },
        { "a next index without a record", 3, 4, true, 7, 0 },
        { "a finished index without a record", 2, 3, false, 0, 0 },
        { "a finished index outside the entries", -1, 0, false, 0, 0 },
    };
    for (const Case& c : cases) {
        savegame.reset();
        // Moved on after the reset, so a time stamped by the finish differs from the one the reset
        // stamped. It goes back to kNow below, before the next case resets the record again.
        calendar.set(kNow + 60);
        LogCapture errors(1);
        finish(c.finished, c.next, { 0, 1, 0, 0 });
        calendar.set(kNow);
        EXPECT_EQ(savegame.record.lastLevelId, c.lastLevelId) << c.what;
        EXPECT_EQ(savegame.record.nextLevelId, c.nextLevelId) << c.what;
        EXPECT_EQ(savegame.record.savedAt(), i64(c.recorded ? kNow + 60 : kNow)) << c.what;
        // Only a recorded finish asks for a write (refused here).
        EXPECT_EQ(errors.contains("Savegame not written"), c.recorded) << c.what;
        if (c.recorded) {
            const i32 slot = slotOf(u32(c.lastLevelId));
            ASSERT_GE(slot, 0) << c.what;
            EXPECT_EQ(savegame.record.completions[slot], 1) << c.what;
            EXPECT_EQ(savegame.record.collected[slot], 1) << c.what;
        }
    }
}

TEST_F(SavegameRecordTest, FindLastLevelReturnsTheRecordOfTheLastFinish)
{
    EXPECT_EQ(savegame.findLastLevel(levels), nullptr);
    finish(1, 3);
    const u8* last = savegame.findLastLevel(levels);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(LevelList::recordName(last), "Second");
    // The id is looked up in the list at each call, so one the list does not have gives null, just
    // as a record without any finish does.
    savegame.record.lastLevelId = 99;
    EXPECT_EQ(savegame.findLastLevel(levels), nullptr);
}

// The home slot is the low byte of the id. 0x101 and 0x201 both start at slot 1; the list brings
// 0x101 first, so 0x201 moves on to slot 2.
TEST_F(SavegameRecordTest, IdsSharingAHomeSlotTakeNeighboursAndLookupsProbeEverySlot)
{
    savegame.refreshLevelTable(levels);
    EXPECT_EQ(slotOf(0x101), 1);
    EXPECT_EQ(slotOf(0x201), 2);
    EXPECT_EQ(slotOf(7), 7);
    // Id 0 marks an empty slot and must never be found as a level, even though the table has many
    // zeros.
    EXPECT_EQ(slotOf(0), -1);
    EXPECT_EQ(slotOf(0x301), -1);

    // A lookup goes on past an empty slot.
    savegame.record.levelIds[1] = 0;
    // Slot 1, the home of 0x201, is empty now. A lookup that stopped there would lose the level's
    // results.
    EXPECT_EQ(slotOf(0x201), 2);

    // A refresh fills the gap again and leaves the results of known levels.
    savegame.record.completions[2] = 5;
    savegame.refreshLevelTable(levels);
    EXPECT_EQ(slotOf(0x101), 1);
    EXPECT_EQ(savegame.record.completions[2], 5);
}

// The list has 257 levels with ids 1 to 257 for 256 slots. Ids 1 to 255 take their home slots, 256
// wraps round to slot 0, and 257 finds no room.
TEST_F(SavegameRecordTest, AFullTableSkipsTheNextLevelWhichOnlyRaisesASoftAssertion)
{
    std::string source;
    for (i32 i = 0; i <= kLevelSlotCount; ++i)
        source += "world 0 " + std::to_string(i) + "\n";
    for (i32 i = 0; i <= kLevelSlotCount; ++i)
        source
            += "level " + std::to_string(i) + " id " + std::to_string(i + 1) + " name L" + std::to_string(i + 1) + "\n";
    LevelList full;
    std::string error;
    ASSERT_TRUE(test::buildLevels(source, full, error)) << error;

    savegame.refreshLevelTable(full);
    for (i32 slot = 0; slot < kLevelSlotCount; ++slot)
        EXPECT_NE(savegame.record.levelIds[slot], 0u) << slot;
    EXPECT_EQ(slotOf(256), 0);
    EXPECT_EQ(slotOf(257), -1);

    SoftAssertRecorder asserts;
    // Without a slot there are no results to ask, so the level counts as locked and the assertion
    // carries its name.
    EXPECT_FALSE(savegame.isLevelUnlocked(full.levelRecord(kLevelSlotCount)));
    EXPECT_EQ(SoftAssertRecorder::messages, std::vector<std::string> { "L257" });
    savegame.record.completions[slotOf(1)] = 1;
    EXPECT_TRUE(savegame.isLevelUnlocked(full.levelRecord(0)));
    // Still one message: a level that has a slot raises none.
    EXPECT_EQ(SoftAssertRecorder::messages.size(), 1u);

    // Finishing it still moves the last level on.
    savegame.onLevelFinished(kLevelSlotCount, 0, {}, full, platform, storage, events.queue);
    // The last level is kept by id and needs no slot, while the level's own results have nowhere
    // to go.
    EXPECT_EQ(savegame.record.lastLevelId, 257);
    EXPECT_EQ(slotOf(257), -1);
}

// The setting opens every level whatever the status. Without it a level needs at least one
// completion and a status under which the record counts: completions are ignored for NotRequested,
// SizeRequested and None.
TEST_F(SavegameRecordTest, UnlockingFollowsTheSettingTheStatusAndTheFinishes)
{
    struct Case {
        bool unlockLevels;
        SavegameStatus status;
        u8 completions;
        bool unlocked;
    };
    const Case cases[] = {
        { true, SavegameStatus::NotRequested, 0, true },
        { true, SavegameStatus::None, 0, true },
        { false, SavegameStatus::NotRequested, 1, false },
        { false, SavegameStatus::SizeRequested, 1, false },
        { false, SavegameStatus::None, 1, false },
        { false, SavegameStatus::Reading, 1, true },
        { false, SavegameStatus::Loaded, 1, true },
        { false, SavegameStatus::Loaded, 0, false },
        // Finishes of this run, unwritten or waiting for the read.
        { false, SavegameStatus::Unwritten, 1, true },
        { false, SavegameStatus::FinishedWhileSizing, 1, true },
        { false, SavegameStatus::Unreadable, 1, true },
    };
    // Gives 0x201 its slot first, since the loop uses slotOf as an index without a check.
    savegame.refreshLevelTable(levels);
    const u8* second = levels.levelRecord(1);
    for (const Case& c : cases) {
        Settings::Development.unlockLevels = c.unlockLevels;
        savegame.status = c.status;
        savegame.record.completions[slotOf(0x201)] = c.completions;
        // The casts print numbers; a u8 would otherwise be streamed as a character.
        EXPECT_EQ(savegame.isLevelUnlocked(second), c.unlocked)
            << c.unlockLevels << " " << i32(c.status) << " " << i32(c.completions);
    }
}

TEST_F(SavegameRecordTest, ARefusedWriteIsLoggedAndLeavesTheFinishRecordedButUnwritten)
{
    for (SavegameStatus status : { SavegameStatus::Loaded, SavegameStatus::None }) {
        savegame.status = status;
        LogCapture errors(1);
        finish(0, 1);
        EXPECT_TRUE(errors.contains("Savegame not written: File system currently unavailable"));
        EXPECT_EQ(savegame.status, SavegameStatus::Unwritten);
        EXPECT_TRUE(savegame.isLevelUnlocked(levels.levelRecord(0)));
        // A request refused at once sends no event, so the status has to change within the finish
        // itself.
        EXPECT_TRUE(events.queue.isEmpty());
    }
}

// What a read brings and the finishes made while it was under way, together.
TEST_F(SavegameRecordTest, FinishesMadeWhileUnreadAreMergedIntoTheStoredProgress)
{
    struct Side {
        u8 completions, deathScore, savedNibbles, collected;
    };
    struct Case {
        const char* what;
        bool stored; // the stored progress has the level
        Side before, run, merged;
    };
    // Completions are added and stop at 255, while the death score and collected keep the higher
    // side. In savedNibbles the high nibble comes from the run and the low one keeps the best:
    // 0x95 stored and 0xC1 from the run give 0xC5.
    const Case cases[] = {
        { "both finished it", true, { 7, 250, 0xC2, 3 }, { 1, 255, 0x95, 5 }, { 8, 255, 0x95, 5 } },
        { "the better results stored", true, { 3, 255, 0x95, 6 }, { 2, 200, 0xC1, 1 }, { 5, 255, 0xC5, 6 } },
        { "completions stop at 255", true, { 250, 1, 0, 0 }, { 9, 0, 0, 0 }, { 255, 1, 0, 0 } },
        { "only this run finished it", false, {}, { 1, 254, 0x93, 3 }, { 1, 254, 0x93, 3 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressRecord stored, run;
        // Both records are declared without values, so they must be reset before single fields are
        // set.
        resetProgress(stored);
        resetProgress(run);
        stored.lastLevelId = 0x101;
        stored.nextLevelId = 0x201;
        stored.levelIds[3] = 99; // a level this list does not know stays
        stored.completions[3] = 4;
        if (c.stored) {
            stored.levelIds[0x01] = 0x101;
            stored.completions[0x01] = c.before.completions;
            stored.deathScore[0x01] = c.before.deathScore;
            stored.savedNibbles[0x01] = c.before.savedNibbles;
            stored.collected[0x01] = c.before.collected;
        }
        // The run's table was filled from the list: its slots differ.
        run.levelIds[0x02] = 0x101;
        // 0x201 has a slot in the run but no completions. It sits at the index where the stored
        // record may hold 0x101, so a merge that went by index instead of id would mix the two
        // levels.
        run.levelIds[0x01] = 0x201;
        run.completions[0x02] = c.run.completions;
        run.deathScore[0x02] = c.run.deathScore;
        run.savedNibbles[0x02] = c.run.savedNibbles;
        run.collected[0x02] = c.run.collected;
        run.lastLevelId = 0x101;
        run.nextLevelId = 7;
        // Changes the first record and takes the finishes from the second.
        Savegame::mergeFinishes(stored, run);
        // Looked up after the merge, because in the last case the merge itself gives the level its
        // slot.
        const i32 slot = findLevelSlot(stored, 0x101);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(stored.completions[slot], c.merged.completions);
        EXPECT_EQ(stored.deathScore[slot], c.merged.deathScore);
        EXPECT_EQ(stored.savedNibbles[slot], c.merged.savedNibbles);
        EXPECT_EQ(stored.collected[slot], c.merged.collected);
        EXPECT_EQ(findLevelSlot(stored, 0x201), -1) << "a level not finished in the run gets no slot here";
        EXPECT_EQ(stored.completions[3], 4);
        EXPECT_EQ(stored.lastLevelId, 0x101);
        // The run's value replaces the stored 0x201. Both sides have the same lastLevelId, so this
        // line is the one that shows the run's position winning.
        EXPECT_EQ(stored.nextLevelId, 7);
    }
}

} // namespace
} // namespace harmonize
