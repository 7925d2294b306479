// The level list the build made, as the menu reads it: what the level select
// opens agrees with what CONTINUE plays, however the levels were finished.
// The campaign is found as the start button plays it: START GAME's level,
// then each level CONTINUE plays after finishing the one before, until it
// comes round again.

#include "DemoContent.h"

#include "harmonize/levels/LevelList.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/LevelSelect.h"

#include "quern/assets/DepotSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace harmonize;
using harmonize::testing::assetId;
using quern::u32;
using quern::u8;

namespace {

class LevelSelectContent : public harmonize::testing::DemoContentSuite<LevelSelectContent> {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        quern::assets::DepotSource source(*s_depot, s_depot->open(assetId("levels/list")), true);
        std::vector<u8> bytes(source.size());
        source.read(bytes.data(), bytes.size());
        std::string error;
        ASSERT_TRUE(levels.parse(bytes.data(), bytes.size(), &error)) << error;
        for (i32 r = 0; r < levels.levelRecordCount(); ++r)
            records.push_back(levels.levelRecord(r));
        campaign = findCampaign();
    }
    void TearDown() override { Settings::resetToDefaults(); }

    // A new savegame, read, given the finishes of `finished` (bits over the
    // records in list order) and `last` (a record, or null) as the last one.
    void setProgress(Savegame& save, u32 finished, const u8* last) const
    {
        save.status = SavegameStatus::Loaded;
        save.refreshLevelTable(levels);
        for (u64 r = 0; r < records.size(); ++r) {
            if ((finished >> r & 1) == 0)
                continue;
            const i32 slot = save.findSlot(static_cast<u32>(LevelList::recordLevelId(records[r])));
            EXPECT_GE(slot, 0) << LevelList::recordName(records[r]);
            if (slot >= 0)
                save.record.completions[slot] = 1;
        }
        save.record.lastLevelId = last ? LevelList::recordLevelId(last) : 0;
    }

    // The record of the level the start button plays, or null for a level of
    // no record.
    const u8* startRecord(const Savegame& save) const
    {
        return levels.findRecordOfIndex(frontEndStart(levels, &save).level);
    }
    const u8* startRecord(u32 finished, const u8* last) const
    {
        Savegame save;
        setProgress(save, finished, last);
        return startRecord(save);
    }

    std::vector<const u8*> findCampaign() const
    {
        std::vector<const u8*> found;
        u32 finished = 0;
        for (const u8* next = startRecord(0, nullptr); next && std::find(found.begin(), found.end(), next) == found.end();
             next = startRecord(finished, found.back())) {
            found.push_back(next);
            finished |= 1u << bitOf(next);
        }
        return found;
    }

    u32 bitOf(const u8* record) const
    {
        return static_cast<u32>(std::find(records.begin(), records.end(), record) - records.begin());
    }
    // The record's place in the campaign, -1 for a level off it.
    i32 campaignPlace(const u8* record) const
    {
        const auto at = std::find(campaign.begin(), campaign.end(), record);
        return at == campaign.end() ? -1 : static_cast<i32>(at - campaign.begin());
    }

    // Whether the select offers the record on the list of its world, as its
    // button there does (open: a number rather than the lock mark).
    bool isOpen(const LevelSelect& select, const u8* record) const
    {
        const LevelSelectPosition at = levelSelectPosition(levels, LevelList::recordWorldEntryIndex(record));
        return at.world >= 0 && at.position < select.world(at.world).selectable;
    }

    std::string names(u32 finished) const
    {
        std::string text;
        for (u64 r = 0; r < records.size(); ++r)
            if (finished >> r & 1)
                text.append(text.empty() ? "" : ", ").append(LevelList::recordName(records[r]));
        return "{" + text + "}";
    }

    LevelList levels;
    std::vector<const u8*> records;
    std::vector<const u8*> campaign;
};

TEST_F(LevelSelectContent, EveryLevelHasAPlaceInTheSelectAndTheCampaignIsTheFourCourses)
{
    for (const u8* record : records) {
        const i32 world = LevelList::recordChapter(record);
        EXPECT_TRUE(world >= 0 && world < LevelSelect::kWorldCount) << LevelList::recordName(record) << " in " << world;
    }
    std::vector<std::string> played;
    for (const u8* record : campaign)
        played.push_back(LevelList::recordName(record));
    EXPECT_EQ(played, (std::vector<std::string> { "Playground", "The Cliffs", "Crystal Caverns", "The Summit" }));
}

// The campaign finished level by level: the select opens exactly the levels
// finished and the one CONTINUE plays next, nothing after it; once the last
// is finished CONTINUE starts over and every campaign level stays open.
TEST_F(LevelSelectContent, ForEachCampaignLevelFinishedInOrderTheSelectOpensWhatContinuePlaysAndNothingAfter)
{
    ASSERT_GE(campaign.size(), 2u);
    u32 finished = 0;
    for (u64 k = 0; k <= campaign.size(); ++k) {
        const u8* last = k == 0 ? nullptr : campaign[k - 1];
        SCOPED_TRACE(last ? std::string("after ") + LevelList::recordName(last) : std::string("a new save"));
        if (last)
            finished |= 1u << bitOf(last);
        Savegame save;
        setProgress(save, finished, last);
        LevelSelect select;
        select.refresh(levels, save);
        const u8* next = startRecord(save);
        ASSERT_NE(next, nullptr);
        EXPECT_STREQ(LevelList::recordName(next), LevelList::recordName(campaign[k < campaign.size() ? k : 0]));
        for (const u8* record : records) {
            const i32 place = campaignPlace(record);
            // Past the campaign's end the levels off it may open.
            if (place < 0 && k == campaign.size())
                continue;
            const bool expected = place >= 0 && (k == campaign.size() || place <= static_cast<i32>(k));
            EXPECT_EQ(isOpen(select, record), expected) << LevelList::recordName(record);
        }
    }
}

// Every state any order of finishes reaches (the levels finished, and which
// of them was last), side levels first included: the level CONTINUE plays
// is open; no campaign level opens past the one CONTINUE plays after the
// furthest campaign level finished; and the levels off the campaign, finished
// or not, open no campaign level.
TEST_F(LevelSelectContent, InEveryOrderOfFinishesTheSelectOpensNoCampaignLevelContinueWouldNotReach)
{
    ASSERT_LE(records.size(), 16u);
    const u32 all = (1u << records.size()) - 1;
    u32 campaignBits = 0;
    for (const u8* record : campaign)
        campaignBits |= 1u << bitOf(record);
    // Each kind of fault with the first few states that show it.
    enum Fault { kContinueLocked, kPastContinue, kOpenedFromOffTheCampaign, kFaultKinds };
    const char* const kinds[kFaultKinds] = { "the level CONTINUE plays is locked",
        "a campaign level is open past the one CONTINUE leads to",
        "the levels off the campaign change what of it is open" };
    std::vector<std::string> faults[kFaultKinds];
    const auto fault = [&](Fault kind, const std::string& text) {
        if (faults[kind].size() < 4)
            faults[kind].push_back(text);
    };
    u64 states = 0;
    for (u32 finished = 0; finished <= all; ++finished) {
        Savegame campaignSave;
        setProgress(campaignSave, finished & campaignBits, nullptr);
        LevelSelect campaignOnly;
        campaignOnly.refresh(levels, campaignSave);
        i32 furthest = -1;
        for (const u8* record : campaign)
            if (finished >> bitOf(record) & 1)
                furthest = std::max(furthest, campaignPlace(record));
        for (u64 r = 0; r <= records.size(); ++r) {
            // r == records.size(): no last level (a save of an older run, or none).
            const u8* last = r < records.size() ? records[r] : nullptr;
            if (last ? (finished >> r & 1) == 0 : finished != 0)
                continue;
            ++states;
            Savegame save;
            setProgress(save, finished, last);
            LevelSelect select;
            select.refresh(levels, save);
            const std::string state = names(finished) + (last ? std::string(", last ") + LevelList::recordName(last) : "");
            if (const u8* next = startRecord(save); next && !isOpen(select, next))
                fault(kContinueLocked, state + ": CONTINUE plays " + LevelList::recordName(next));
            for (const u8* record : campaign) {
                if (isOpen(select, record) && campaignPlace(record) > furthest + 1)
                    fault(kPastContinue, state + ": " + LevelList::recordName(record));
                if (isOpen(select, record) != isOpen(campaignOnly, record))
                    fault(kOpenedFromOffTheCampaign, state + ": " + LevelList::recordName(record));
            }
        }
    }
    EXPECT_EQ(states, 1 + (records.size() << (records.size() - 1)));
    for (i32 kind = 0; kind < kFaultKinds; ++kind) {
        std::string text;
        for (const std::string& f : faults[kind])
            text += "\n  " + f;
        EXPECT_TRUE(faults[kind].empty()) << kinds[kind] << ", as in:" << text;
    }
}

} // namespace
