// The campaign as a person plays it: each level played by its own replay
// script with every change of input moved early or late at random (each on
// its own, the way a player reacting to the screen errs), ten seeded runs a
// level, on the null device and unpaced, on the content the build made. A
// run counts when it reaches the goal and its closing scene goes on, to the
// next level or the title, as the script's last presses ask. The opening
// must forgive a hand that errs by up to 80 ms in every run; each later level
// must still be crossed in eight runs of ten at 40 ms.

#include "GameBin.h"
#include "ReplayJitter.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/PlayerProfileTable.h"
#include "harmonize/RunGame.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"
#include "harmonize/appevents/AppEventDispatch.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "harmonize/utils/AppEventType.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/BlobDepot.h"
#include "quern/entity/World.h"
#include "quern/io/LzhamDecompressor.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "ReplayScript.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using quern::entity::EntityHandle;

using testing::kTickCounter;
constexpr int kRuns = 10;

struct JitterCase {
    const char* level; // levels/<level>, played by content/replays/<level>.inputs
    int errorMs;       // each change of input moves by up to this, either way
    int required;      // runs of kRuns that must go on from the goal
    int ticks;         // the most a run may take to go on from it
};

void PrintTo(const JitterCase& c, std::ostream* out) { *out << c.level << " at " << c.errorMs << " ms"; }

const JitterCase kCases[] = {
    { "start", 80, 10, 3600 },
    { "playground", 40, 8, 3000 },
    { "cliffs", 40, 8, 3600 },
    { "caverns", 40, 8, 3400 },
    { "final", 40, 8, 4600 },
};

// The player in one tick of a run.
struct Sample {
    int tick = 0;
    float x = 0;
    float tiltDegrees = 0; // of the body from upright
    quern::i32 state = 0;
    std::string cluster; // the name of the cluster it stands on, "" on none
};

struct RunResult {
    bool reached = false; // the goal
    int tick = -1;        // when it reached the goal
    bool wentOn = false;  // its closing scene went on
    int wentOnTick = -1;
    quern::u32 deaths = 0;
    std::string deathPlaces; // x of the player where each death took it
};

class JitteredReplayTest : public testing::GameBinTest<::testing::TestWithParam<JitterCase>> {
protected:
    // One run of the level by the script `script`, from a fresh user folder.
    // `trace`, when given, gets the player's place and state a line a tick;
    // `samples`, when given, the same as samples (while there is a player).
    // `frameCounter` is the counter ticks a frame lasts (one fixed tick by
    // default); `observe`, when given, sees the world after every frame with
    // the fixed ticks run so far. A run that reaches the goal plays on until
    // its closing scene leaves the level.
    RunResult play(const std::string& script, const JitterCase& c, std::ostream* trace = nullptr,
        std::vector<Sample>* samples = nullptr, quern::i64 frameCounter = kTickCounter,
        const std::function<void(int, quern::entity::World&)>& observe = {})
    {
        RunResult result;
        testing::TemporaryUserFolder user;
        const fs::path scriptPath = user.path() / "jittered.inputs";
        std::ofstream(scriptPath) << script;
        const fs::path replayPath = user.path() / "jittered.replay";
        std::string error;
        EXPECT_TRUE(quern::replaybuild::buildReplayFile(scriptPath.string(), replayPath.string(), error)) << error;
        const std::string replay = replayPath.string();
        const std::string level = std::string("levels/") + c.level;

        PlayerProfile::clear();
        quern::i64 time = 0;
        auto app = testing::startLevelAlone(*s_bin, level, replay, time);
        const quern::i32 levelWorld = app->currentLevelWorld();
        AppContext& context = app->context(levelWorld);
        quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(levelWorld);
        const EntityHandle goal = testing::namedIn(world, "goal");
        EXPECT_FALSE(goal.isNull()) << c.level << " has no goal";
        float lastX = 0;
        bool alive = true;
        const quern::i64 levelStart = time;
        for (int tick = 0; tick < c.ticks && !goal.isNull();) {
            time += frameCounter;
            app->runFrame(time);
            testing::handleAppEvents(*app);
            tick = static_cast<int>((time - levelStart) / kTickCounter);
            if (app->currentLevelWorld() != levelWorld) {
                result.wentOn = result.reached;
                result.wentOnTick = tick;
                break;
            }
            if (observe)
                observe(tick, world);
            const EntityHandle player = context.saveGame->player();
            const bool present = world.isValid(player) && world.getComponentMask(player.index()).test(Transform::kType);
            if (present) {
                const Transform& t = *static_cast<Transform*>(world.getComponent(player.index(), Transform::kType));
                lastX = t.position.x;
                const PlayerMovement& m
                    = *static_cast<PlayerMovement*>(world.getComponent(player.index(), PlayerMovement::kType));
                const Sample sample { tick, t.position.x, 2 * std::atan2(t.rotation.z, t.rotation.w) * 57.29578f,
                    m.movementState[0], world.isValid(m.cluster) ? world.getEntityName(m.cluster) : "" };
                if (samples)
                    samples->push_back(sample);
                if (trace)
                    *trace << tick << " " << t.position.x << " " << t.position.y << " " << movementStateName(sample.state)
                           << " on " << (sample.cluster.empty() ? "-" : sample.cluster) << " shards "
                           << context.collectible->collectedListCount() << " tilt " << sample.tiltDegrees << "\n";
            }
            else if (alive)
                result.deathPlaces += " " + std::to_string(static_cast<int>(lastX));
            alive = present;
            if (!result.reached && context.cutscene->currentTrigger == goal) {
                result.reached = true;
                result.tick = tick;
            }
        }
        result.deaths = *PlayerProfile::statCounter(kStatDeaths);
        app->shutdown();
        return result;
    }
};

TEST_P(JitteredReplayTest, GoesOnFromTheGoalInEnoughRuns)
{
    const JitterCase& c = GetParam();
    ASSERT_TRUE(s_bin->read) << "the built content's database does not read: " << QUERN_GAME_BIN;
    std::ifstream in(std::string(QUERN_CONTENT_DIR) + "/replays/" + c.level + ".inputs");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<testing::TickInput> ticks;
    std::string error;
    ASSERT_TRUE(testing::expandScript(text, ticks, error)) << error;

    // The script as written crosses the level: what the runs below move.
    // Its run is written beside the test program, a line a tick.
    std::ofstream trace(fs::path(QUERN_TEST_BINARY_DIR) / (std::string(c.level) + "-trace.txt"));
    const RunResult exact = play(testing::scriptOf(ticks), c, &trace);
    ASSERT_TRUE(exact.reached) << "the script itself never reaches the goal";
    ASSERT_TRUE(exact.wentOn) << "the script itself never goes on from the goal";

    int wentOn = 0;
    std::string runs;
    for (int run = 0; run < kRuns; ++run) {
        std::mt19937 random(static_cast<unsigned>(1000 * c.errorMs + run));
        const RunResult r = play(testing::scriptOf(testing::jitter(ticks, c.errorMs / 10, random)), c);
        wentOn += r.wentOn ? 1 : 0;
        runs += " " + (r.reached ? std::to_string(r.tick) : std::string("-")) + ">"
            + (r.wentOn ? std::to_string(r.wentOnTick) : std::string("-")) + "/" + std::to_string(r.deaths)
            + (r.deathPlaces.empty() ? "" : "@" + r.deathPlaces.substr(1));
    }
    std::cout << c.level << " at " << c.errorMs << " ms: " << wentOn << " of " << kRuns
              << " runs reach the goal and go on (goal>on/deaths@x:" << runs << ")\n";
    EXPECT_GE(wentOn, c.required) << "goal>on/deaths@x of each run:" << runs;
}

INSTANTIATE_TEST_SUITE_P(Campaign, JitteredReplayTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<JitterCase>& info) { return std::string(info.param.level); });

} // namespace
} // namespace harmonize

namespace harmonize {
namespace {

// Walked off a ledge a short step at a time, the body stands upright on the
// ground up to the edge and, past it, falls clear of it: it never rests on
// the ledge tilted.
TEST_F(JitteredReplayTest, AtALedgeTheBodyStandsUprightOrFallsClear)
{
    // From the meadow's spawn to a few units short of its right edge, then
    // steps of 8 ticks with pauses between them.
    std::string script = "20\n200 right\n";
    for (int i = 0; i < 30; ++i)
        script += "8 right\n30\n";
    std::vector<Sample> samples;
    const JitterCase c { "start", 0, 0, 20 + 200 + 30 * 38 };
    play(script, c, nullptr, &samples);

    int fell = -1;
    for (const Sample& s : samples) {
        if (s.tick < 20) // dropping onto the meadow at the start
            continue;
        if (fell < 0 && s.state == FALLING)
            fell = s.tick;
        if (fell < 0) {
            ASSERT_EQ(s.cluster, "meadow") << "tick " << s.tick;
            ASSERT_NEAR(s.tiltDegrees, 0.0f, 1.0f) << "tilted on the meadow at x " << s.x << ", tick " << s.tick;
        } else if (!s.cluster.empty() && s.x > 0) {
            ADD_FAILURE() << "back on " << s.cluster << " at x " << s.x << ", tick " << s.tick << " after falling";
            break;
        }
    }
    ASSERT_GE(fell, 0) << "the steps never took the player over the edge";
    // It goes over within a body's half width of the edge (2.4), not after
    // hanging on round it.
    const auto over = std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.tick == fell; });
    EXPECT_LT(over->x, 2.4f + 0.35f + 0.3f);
}

// The opening's two waits on the player's timing, in game time at 60 and
// at 10 frames a second (frames of 1/60 s and of ten fixed ticks): the span of
// jump presses, on a run from the meadow's start, that carry the player over
// the first gap onto the rock; and how long the carrier stands still at the
// terrace and at the far side. A newcomer's press errs by a tenth of a
// second either way, and the carrier is waited for while walking up to it.
// At both stops the carrier meets the edge beside it, so a step boards it.
TEST_F(JitteredReplayTest, TheOpeningsFirstGapAndCarrierLeaveANewcomerTime)
{
    for (const quern::i64 frameCounter : { quern::i64 { 166'667 }, 10 * kTickCounter }) {
        const int fps = static_cast<int>((10'000'000 + frameCounter / 2) / frameCounter);
        SCOPED_TRACE(fps);
        // Right held from tick 20; jump pressed at `press` and held.
        int first = -1, last = -1, landed = 0;
        for (int press = 150; press <= 280; press += 2) {
            const std::string script = "20\n" + std::to_string(press - 20) + " right\n1 right jump\n75 right jump\n60 right\n";
            std::vector<Sample> samples;
            const RunResult r = play(script, { "start", 0, 0, press + 160 }, nullptr, &samples, frameCounter);
            const bool onRock = r.deaths == 0
                && std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.cluster == "rock"; });
            if (onRock) {
                first = first < 0 ? press : first;
                last = press;
                ++landed;
            }
        }
        ASSERT_GE(first, 0) << "no press carries the player over the first gap";
        EXPECT_EQ(landed, (last - first) / 2 + 1) << "the presses that land are not one span";
        const int windowMs = (last - first + 2) * 10;
        std::cout << "first gap at " << fps << " frames a second: presses from tick " << first << " to " << last
                  << " land on the rock, a window of " << windowMs << " ms\n";
        EXPECT_GE(windowMs, 250) << "narrower than a newcomer's press can hit";

        // The carrier's stands: the longest stretches its x keeps still.
        float lastX = 0.0f;
        int stillSince = -1, lastTick = 0;
        float longestNear = 0.0f, longestFar = 0.0f;
        // Across the gap from each stop to the edge beside it, in units.
        float nearGap = -1.0f, farGap = -1.0f;
        const auto edgeOf = [](quern::entity::World& world, const char* name, float side) {
            for (quern::u64 i = 0; i < world.getSlotCount(); ++i) {
                const auto e = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
                if (world.isValid(e) && std::strcmp(world.getEntityName(e), name) == 0)
                    return static_cast<Transform*>(world.getComponent(i, Transform::kType))->position.x
                        + side * static_cast<Collider*>(world.getComponent(i, Collider::kType))->halfExtents.x;
            }
            return 0.0f;
        };
        const auto observe = [&](int tick, quern::entity::World& world) {
            for (quern::u64 i = 0; i < world.getSlotCount(); ++i) {
                const auto e = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
                if (!world.isValid(e) || std::strcmp(world.getEntityName(e), "carrier") != 0)
                    continue;
                const float x = static_cast<Transform*>(world.getComponent(i, Transform::kType))->position.x;
                if (std::fabs(x - lastX) > 0.005f)
                    stillSince = -1;
                else if (stillSince < 0)
                    stillSince = lastTick;
                if (stillSince >= 0) {
                    const float still = (tick - stillSince) * 0.01f;
                    (x < 36.0f ? longestNear : longestFar) = std::max(x < 36.0f ? longestNear : longestFar, still);
                    const float half = static_cast<Collider*>(world.getComponent(i, Collider::kType))->halfExtents.x;
                    if (x < 36.0f)
                        nearGap = (x - half) - edgeOf(world, "terrace", 1.0f);
                    else
                        farGap = edgeOf(world, "hill", -1.0f) - (x + half);
                }
                lastX = x;
            }
            lastTick = tick;
        };
        play("3000\n", { "start", 0, 0, 2900 }, nullptr, nullptr, frameCounter, observe);
        std::cout << "carrier at " << fps << " frames a second: stands " << longestNear << " s at the terrace and "
                  << longestFar << " s at the far side\n";
        EXPECT_GE(longestNear, 3.5f) << "the carrier leaves the terrace too soon";
        EXPECT_GE(longestFar, 3.5f);
        EXPECT_NEAR(nearGap, 0.0f, 0.05f) << "the carrier stops off the terrace's edge";
        EXPECT_NEAR(farGap, 0.0f, 0.05f) << "the carrier stops off the hill's edge";
    }
}

// From the middle of the opening's carrier at its far stop, a standing jump
// (jump and right pressed together from standing still, both held) lands on
// the hill a unit past its edge or more, at 60 and at 10 frames a second: a
// newcomer jumps from wherever the jump from the terrace landed it, which is
// within about a unit of the middle, and its jumps go high rather than far.
// The player is put on the carrier's middle once it stands at the far side.
TEST_F(JitteredReplayTest, AStandingJumpFromTheCarriersMiddleReachesTheHill)
{
    // The carrier stands at the far side from 7 s to 11 s of its round.
    constexpr int kPut = 760;
    constexpr int kJump = 860;
    const auto named = testing::namedIn;
    for (const quern::i64 frameCounter : { quern::i64 { 166'667 }, 10 * kTickCounter }) {
        const int fps = static_cast<int>((10'000'000 + frameCounter / 2) / frameCounter);
        SCOPED_TRACE(fps);
        float middle = 0.0f, edge = 0.0f, top = 0.0f;
        const auto observe = [&](int tick, quern::entity::World& world) {
            if (middle != 0.0f || tick < kPut)
                return;
            const EntityHandle carrier = named(world, "carrier");
            const EntityHandle hill = named(world, "hill");
            const EntityHandle player = named(world, "player");
            ASSERT_FALSE(carrier.isNull() || hill.isNull() || player.isNull());
            const auto& c = *static_cast<Transform*>(world.getComponent(carrier.index(), Transform::kType));
            const auto& cc = *static_cast<Collider*>(world.getComponent(carrier.index(), Collider::kType));
            const auto& h = *static_cast<Transform*>(world.getComponent(hill.index(), Transform::kType));
            const auto& hc = *static_cast<Collider*>(world.getComponent(hill.index(), Collider::kType));
            middle = c.position.x;
            top = c.position.y + cc.halfExtents.y;
            edge = h.position.x - hc.halfExtents.x;
            auto& m = *static_cast<PlayerMovement*>(world.getComponent(player.index(), PlayerMovement::kType));
            clearClusterRecord(m);
            resetMachine(m.movementState, FALLING, FALLING);
            m.velocity = {};
            static_cast<Transform*>(world.getComponent(player.index(), Transform::kType))->position
                = { middle, top + 1.2f, 0.0f };
        };
        const std::string script = std::to_string(kJump) + "\n1 right jump\n75 right jump\n100 right\n";
        std::vector<Sample> samples;
        const RunResult r = play(script, { "start", 0, 0, kJump + 180 }, nullptr, &samples, frameCounter, observe);
        ASSERT_NE(middle, 0.0f) << "the player was never put on the carrier";
        const auto stood = std::find_if(samples.begin(), samples.end(),
            [](const Sample& s) { return s.tick >= kJump - 10 && s.cluster == "carrier" && s.state == WAITING; });
        ASSERT_NE(stood, samples.end()) << "the player never stood on the carrier before the jump";
        const auto landed = std::find_if(
            samples.begin(), samples.end(), [](const Sample& s) { return s.tick > kJump && !s.cluster.empty(); });
        std::cout << "standing jump at " << fps << " frames a second: from x " << stood->x << " (the carrier's middle "
                  << middle << ") towards the hill's edge at " << edge << ", " << edge - middle
                  << " away: lands on " << (landed == samples.end() ? "nothing" : landed->cluster) << " at x "
                  << (landed == samples.end() ? 0.0f : landed->x) << ", " << r.deaths << " deaths\n";
        EXPECT_EQ(r.deaths, 0u);
        ASSERT_NE(landed, samples.end()) << "the jump never lands";
        EXPECT_EQ(landed->cluster, "hill");
        EXPECT_GE(landed->x, edge + 1.0f) << "no room for a newcomer a unit short of the middle";
    }
}

} // namespace
} // namespace harmonize
