// Each level of the campaign, and the opening level, played alone by its
// replay as "--runTests" plays it: the replay reaches the goal, whose closing
// scene goes on to the next level, with the deaths and shards the run was
// made for, and the board counts up the shards the counter shows. The run is
// written beside the test binary, one line a tick.

#include "DemoLevelTest.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/PlayerProfileTable.h"
#include "harmonize/components/Components.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/SaveGameSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

struct ReplayCase {
    const char* level;
    i32 ticks; // the most the replay may take to go on from the closing scene
    u32 deaths;
    u64 shards; // picked up, of
    u64 shardsInLevel;
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.level; }

// The shards the counter shows: those in it or on their way to it, and any
// other whose 3D icon is still about.
i32 shardsOnTheCounter(const CollectibleSystem& collectibles, const quern::entity::World& world)
{
    i32 shown = 0;
    for (u64 i = 0; i < collectibles.iconCount(); ++i) {
        const CollectibleIcon& icon = collectibles.icon(i);
        const bool iconAbout = world.isValid(icon.counterIcon) && world.isActive(icon.counterIcon);
        shown += icon.state <= CollectibleIconState::InCounter || iconAbout ? 1 : 0;
    }
    return shown;
}

const ReplayCase kCases[] = {
    { "start", 3000, 0, 6, 6 },
    { "playground", 3000, 0, 6, 6 },
    { "cliffs", 3600, 1, 5, 6 },
    { "caverns", 3400, 0, 7, 8 },
    { "final", 4600, 1, 8, 8 },
};

class CampaignReplayTest : public testing::DemoLevelTest, public ::testing::WithParamInterface<ReplayCase> {
protected:
    CampaignReplayTest() : DemoLevelTest(GetParam().level) {}
    void TearDown() override
    {
        DemoLevelTest::TearDown();
        PlayerProfile::clear();
    }
};

TEST_P(CampaignReplayTest, TheReplayReachesTheGoalAndItsClosingSceneGoesOn)
{
    const ReplayCase& c = GetParam();
    // As a test run finds it: <directory>/<level>.replay.
    Settings::Replay.runTests = true;
    auto app = startApp();
    const i32 levelWorld = app->currentLevelWorld();
    AppContext& context = app->context(levelWorld);
    quern::entity::World& w = world(*app);
    const EntityHandle goal = testing::entityNamed(w, "goal");
    ASSERT_FALSE(goal.isNull());
    const u32 deaths = *PlayerProfile::statCounter(kStatDeaths);

    std::ofstream trace(fs::path(QUERN_TEST_BINARY_DIR) / (std::string(c.level) + "-replay-trace.txt"));
    i32 reached = -1;
    i32 onCounter = -1; // when the board took the run
    i32 onBoard = -1;
    i32 unevenAt = -1; // a tick the board and the counter did not add up
    u64 shards = 0;
    u64 shardsInLevel = 0;
    i32 tick = 0;
    for (; tick < c.ticks && app->currentLevelWorld() == levelWorld; ++tick) {
        step(*app);
        if (app->currentLevelWorld() != levelWorld)
            break;
        const EntityHandle player = context.saveGame->player();
        if (player.index() < w.getSlotCount() && w.getComponentMask(player.index()).test(Transform::kType)) {
            const Transform& t = at<Transform>(*app, player);
            const PlayerMovement& m = at<PlayerMovement>(*app, player);
            trace << tick << " " << t.position.x << " " << t.position.y << " "
                  << movementStateName(m.movementState[0]) << " on "
                  << (w.isValid(m.cluster) ? w.getEntityName(m.cluster) : "-") << " box " << m.snapParameter << " shards "
                  << context.collectible->collectedListCount() << "\n";
        } else {
            trace << tick << " no player\n";
        }
        if (reached < 0 && context.cutscene->currentTrigger == goal) {
            reached = tick;
            shards = context.collectible->collectedListCount();
            shardsInLevel = context.collectible->collectiblesInWorld();
        }
        if (onBoard < 0 && context.levelStatistics->captured()) {
            onCounter = shardsOnTheCounter(*context.collectible, w);
            onBoard = context.levelStatistics->result().collected;
        }
        // Each shard counted onto the board, in the ticks the replay leaves
        // it before it goes on, leaves the counter.
        if (onBoard >= 0 && unevenAt < 0
            && context.levelStatistics->countUp().shownCollected + shardsOnTheCounter(*context.collectible, w) != onBoard)
            unevenAt = tick;
    }
    ASSERT_GE(reached, 0) << "the replay never reaches the goal";
    EXPECT_NE(app->currentLevelWorld(), levelWorld) << "the closing scene never went on";
    EXPECT_EQ(*PlayerProfile::statCounter(kStatDeaths) - deaths, c.deaths);
    EXPECT_EQ(shards, c.shards);
    EXPECT_EQ(shardsInLevel, c.shardsInLevel);
    ASSERT_GE(onBoard, 0) << "the board never took the run";
    EXPECT_EQ(onBoard, onCounter) << "the board counts up other shards than the counter shows";
    EXPECT_EQ(unevenAt, -1) << "the board and the counter no longer add up to the shards in hand";
    app->shutdown();
}

INSTANTIATE_TEST_SUITE_P(DemoLevels, CampaignReplayTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.level); });

} // namespace
} // namespace harmonize
