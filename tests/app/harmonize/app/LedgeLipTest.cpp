// The pad floor's right end: a player who walks right over its top corner
// follows the floor round the corner, as every cluster lets it, and stops on
// the corner's curve when the key is let go (or, held, once the surface turns
// too far from the key's direction to walk on). Leaning out over the pit
// there is no dead end: the key back walks it onto the top again, the key
// down walks it on down the side, and a jump takes it off.
// Each run is written beside the test binary, one line a tick.

#include "DemoLevelTest.h"

#include "harmonize/components/Components.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/SaveGameSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

struct Pose {
    i32 state = 0;
    std::string cluster;
    Vec2f up;
    f32 x = 0.0f;
    f32 y = 0.0f;
};

struct LipCase {
    const char* name;
    const char* keys; // the script's lines after the walk onto the corner
    std::function<bool(const Pose&)> reached;
    const char* expected;
};

void PrintTo(const LipCase& lip, std::ostream* os) { *os << lip.name; }

class LedgeLipTest : public testing::DemoLevelTest, public ::testing::WithParamInterface<LipCase> {
protected:
    LedgeLipTest() : DemoLevelTest("rules") {}
    void SetUp() override
    {
        testing::useSmallDummyWindow();
        Settings::Threading.enabled = false;
        std::string error;
        ASSERT_TRUE(testing::openDemoGame(content, "rules", error)) << error;
        // The hand play that found the corner: right for 2.5 s, a tick off,
        // right for 2.5 s more, let go halfway round the corner; then still
        // for 3 s, then the case's keys.
        const fs::path script = userFolder.path() / "lip.inputs";
        std::ofstream(script) << "20\n250 right\n1\n250 right\n300\n" << GetParam().keys;
        ASSERT_TRUE(quern::replaybuild::buildReplayFile(script.string(), (userFolder.path() / "lip.replay").string(), error))
            << error;
    }
};

constexpr i32 kStill = 20 + 250 + 1 + 250 + 300; // the tick the case's keys start

TEST_P(LedgeLipTest, APlayerStoppedOnTheCornerCanLeaveIt)
{
    Settings::Replay.file = "lip.replay";
    auto app = startApp();
    AppContext& context = app->context(app->currentLevelWorld());
    quern::entity::World& w = world(*app);
    std::ofstream trace(fs::path(QUERN_TEST_BINARY_DIR) / (std::string("lip-") + GetParam().name + "-trace.txt"));
    Pose pose;
    Pose stopped;
    bool reached = false;
    for (i32 tick = 0; tick < kStill + 300 && !reached; ++tick) {
        step(*app);
        const EntityHandle player = context.saveGame->player();
        const PlayerMovement& m = at<PlayerMovement>(*app, player);
        const Transform& t = at<Transform>(*app, player);
        pose = { m.movementState[0],
            isSomeEntity(m.cluster) && m.cluster.index() < w.getSlotCount() ? w.getEntityName(m.cluster) : "-",
            m.clusterUp, t.position.x, t.position.y };
        trace << tick << " " << pose.x << " " << pose.y << " " << movementStateName(pose.state) << " on "
              << pose.cluster << " up " << pose.up.x << " " << pose.up.y << "\n";
        if (tick == kStill - 1)
            stopped = pose;
        reached = tick >= kStill && GetParam().reached(pose);
    }
    app->shutdown();
    // The fault's pose: waiting on the pad floor's corner, leaning out.
    ASSERT_EQ(stopped.state, WAITING);
    ASSERT_EQ(stopped.cluster, "padFloor");
    ASSERT_GT(stopped.up.x, 0.5f);
    ASSERT_GT(stopped.x, 14.0f);
    EXPECT_TRUE(reached) << GetParam().expected << "; last: " << movementStateName(pose.state) << " on "
                         << pose.cluster << " at " << pose.x << " " << pose.y << " up " << pose.up.x << " "
                         << pose.up.y;
}

const LipCase kCases[] = {
    { "back", "100 left\n",
        [](const Pose& p) { return p.cluster == "padFloor" && p.up.y > 0.99f && p.x < 13.5f; },
        "left walks back onto the floor's top, upright" },
    { "down", "150 down\n",
        [](const Pose& p) { return p.cluster == "padFloor" && p.up.x > 0.99f && p.y < -1.0f; },
        "down walks on down the floor's side" },
    { "jump", "1 jump\n60\n", [](const Pose& p) { return p.state == JUMPING && p.cluster == "-"; },
        "a jump takes the player off the corner" },
};

INSTANTIATE_TEST_SUITE_P(Corner, LedgeLipTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<LipCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace harmonize
