// The demo level whose replay crosses the course without a fall or a wall
// (the start level) through the App: the level built by the content tool,
// every registered system ticking, one fixed tick per frame. The level's
// scripted replay goes right: the player must land on the
// level's first floor, stand and walk only on the floors of the course in
// their order, riding their tops, and reach the goal, whose closing scene
// takes it over.

#include "DemoLevelTest.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "quern/entity/World.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using testing::firstTick;

// What the player was doing after one fixed tick.
struct Sample {
    i32 tick;
    f32 x, y;
    i32 state;
    std::string cluster; // the name of the cluster it stands on, "" for none
    bool goalReached;
};

struct WalkCase {
    const char* level;
    i32 ticks; // until the script's first press that goes on from the closing scene
    // The clusters the walk crosses, in order, and the height of the top of
    // each: the player's centre rides its half height above it.
    std::vector<std::pair<const char*, f32>> floors;
    f32 goalX;
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.level; }

const WalkCase kCases[] = {
    { "start", 2615,
        { { "meadow", 0.0f }, { "rock", 0.5f }, { "wobbler", 0.5f }, { "terrace", 1.0f }, { "carrier", 1.0f },
            { "hill", 1.0f } },
        53.0f },
};

constexpr f32 kHalfHeight = 0.9f; // the player's

class WalkToGoalTest : public testing::DemoLevelTest, public ::testing::WithParamInterface<WalkCase> {
protected:
    WalkToGoalTest() : DemoLevelTest(GetParam().level) {}

    Sample frame(App& app, i32 tick)
    {
        step(app);
        quern::entity::World& w = world(app);
        const Transform& t = at<Transform>(app, player);
        const PlayerMovement& m = at<PlayerMovement>(app, player);
        Sample s {};
        s.tick = tick;
        s.x = t.position.x;
        s.y = t.position.y;
        s.state = m.movementState[0];
        if (isSomeEntity(m.cluster) && m.cluster.index() < w.getSlotCount())
            s.cluster = w.getEntityName(m.cluster);
        const CutsceneSystem* cutscene = app.context(app.currentLevelWorld()).cutscene;
        s.goalReached = cutscene && cutscene->currentTrigger == goal;
        return s;
    }

    EntityHandle player, goal;
};

// Writes the run beside the test binary, one line a tick, for a person to read.
void saveTrace(const std::vector<Sample>& samples, const std::string& name)
{
    std::ofstream out(fs::path(QUERN_TEST_BINARY_DIR) / name);
    for (const Sample& s : samples)
        out << s.tick << " " << s.x << " " << s.y << " " << movementStateName(s.state) << " on "
            << (s.cluster.empty() ? "-" : s.cluster) << (s.goalReached ? " goal" : "") << "\n";
}

TEST_P(WalkToGoalTest, ThePlayerLandsOnTheFloorAndWalksIntoTheGoal)
{
    const WalkCase& c = GetParam();
    const std::string replay = replayName(); // the setting keeps the pointer
    Settings::Replay.file = replay.c_str();
    auto app = startApp();
    player = testing::entityNamed(world(*app), "player");
    goal = testing::entityNamed(world(*app), "goal");
    std::vector<Sample> samples;
    for (i32 tick = 0; tick < c.ticks; ++tick)
        samples.push_back(frame(*app, tick));
    app->shutdown();
    saveTrace(samples, std::string(c.level) + "-walk-trace.txt");

    // It lands on the first floor within the script's opening stand and
    // rides its half height above the floor's top.
    const i32 landed = firstTick(samples, 0, [&](const Sample& s) { return s.cluster == c.floors[0].first; });
    ASSERT_GE(landed, 0) << "the player never lands on " << c.floors[0].first;
    EXPECT_LT(landed, 20);
    const i32 reached = firstTick(samples, landed, [](const Sample& s) { return s.goalReached; });
    ASSERT_GT(reached, landed) << "the player never reaches the goal";
    EXPECT_NEAR(samples[static_cast<size_t>(reached)].x, c.goalX, 1.0f);

    // Until the goal takes it over it stands or walks on the floors in their
    // order (it jumps from one to the next), never sinks into one and never
    // falls below the first.
    size_t floor = 0;
    for (i32 tick = landed; tick < reached; ++tick) {
        const Sample& s = samples[static_cast<size_t>(tick)];
        ASSERT_GT(s.y, c.floors[0].second + kHalfHeight - 0.12f) << "tick " << tick;
        if (isAirborne(s.state))
            continue;
        if (floor + 1 < c.floors.size() && s.cluster == c.floors[floor + 1].first)
            ++floor;
        ASSERT_EQ(s.cluster, c.floors[floor].first) << "tick " << tick;
        ASSERT_NEAR(s.y, c.floors[floor].second + kHalfHeight, 0.12f) << "tick " << tick;
    }
    EXPECT_EQ(floor + 1, c.floors.size()) << "the walk skipped a floor";

    // The closing scene keeps the player where it stopped.
    const Sample& last = samples.back();
    EXPECT_TRUE(last.goalReached);
    EXPECT_NEAR(last.x, samples[static_cast<size_t>(reached)].x, 0.2f);
}

INSTANTIATE_TEST_SUITE_P(DemoLevels, WalkToGoalTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.level); });

} // namespace
} // namespace harmonize
