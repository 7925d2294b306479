// Where a level's first floor meets the next: a player who holds right walks
// from one onto the other, upright all the way, never rounding the first
// floor's corner and lying across to the next one, nor held in place on the
// next floor by a path whose snap boxes lie too far apart.
// The run is written beside the test binary, one line a tick.

#include "DemoLevelTest.h"

#include "harmonize/components/Components.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/SaveGameSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

class FloorGapTest : public testing::DemoLevelTest, public ::testing::WithParamInterface<const char*> {
protected:
    FloorGapTest() : DemoLevelTest(GetParam()) {}
    // The level alone, without a replay of its own: the test plays its own.
    void SetUp() override
    {
        testing::useSmallDummyWindow();
        Settings::Threading.enabled = false;
        std::string error;
        ASSERT_TRUE(testing::openDemoGame(content, GetParam(), error)) << error;
        // Hold right for four seconds: over the first floor's end at about 2.2 s.
        const fs::path script = userFolder.path() / "gap.inputs";
        std::ofstream(script) << "20\n400 right\n";
        ASSERT_TRUE(quern::replaybuild::buildReplayFile(script.string(), (userFolder.path() / "gap.replay").string(), error))
            << error;
    }
};

TEST_P(FloorGapTest, HoldingRightWalksUprightAcrossTheGapOntoTheNextFloor)
{
    Settings::Replay.file = "gap.replay";
    auto app = startApp();
    AppContext& context = app->context(app->currentLevelWorld());
    quern::entity::World& w = world(*app);
    std::ofstream trace(fs::path(QUERN_TEST_BINARY_DIR) / (std::string(GetParam()) + "-gap-trace.txt"));
    std::string cluster;
    std::string turned; // where the player first turned onto a side
    f32 x = 0.0f;
    for (i32 tick = 0; tick < 420 && turned.empty(); ++tick) {
        step(*app);
        const EntityHandle player = context.saveGame->player();
        const PlayerMovement& m = at<PlayerMovement>(*app, player);
        const Transform& t = at<Transform>(*app, player);
        cluster = isSomeEntity(m.cluster) && m.cluster.index() < w.getSlotCount() ? w.getEntityName(m.cluster) : "-";
        x = t.position.x;
        trace << tick << " " << t.position.x << " " << t.position.y << " " << movementStateName(m.movementState[0])
              << " on " << cluster << " up " << m.clusterUp.x << " " << m.clusterUp.y << "\n";
        if (cluster != "-" && tick > 20 && !(m.clusterUp.y > 0.99f))
            turned = "tick " + std::to_string(tick) + " on " + cluster + ", up y " + std::to_string(m.clusterUp.y);
    }
    app->shutdown();
    ASSERT_EQ(turned, "") << "the player turned onto a side";
    EXPECT_NE(cluster, "startFloor");
    EXPECT_GT(x, 5.0f) << "the player never got far past the gap";
}

INSTANTIATE_TEST_SUITE_P(DemoLevels, FloorGapTest, ::testing::Values("rules", "hud", "epilogue"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace harmonize
