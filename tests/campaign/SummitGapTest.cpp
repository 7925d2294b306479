// The summit's stretch from its second save point to the lift, on the
// content the build made. Its first spiked gap, between the alarm floor and
// the flyers' floor, asks only for the jump's timing: a running jump pressed
// at any moment of the span that clears it lands unhurt, and a player who
// stops at its edge stands unhurt, wherever the patrolling flyer is on its
// round. The flyer still shoots a player who stands under it. And the
// stretch played by a script with every input change moved at random
// reaches the upper floor by the lift without a death.

#include "ReplayJitter.h"
#include "ReplayScript.h"
#include "Summit.h"

#include "harmonize/input/InputActions.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/MovementSystem.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using testing::kFloorTop;
using testing::kTickCounter;

constexpr float kGapEdge = 74.6f; // the alarm floor's right end
// Under the alarm machine's roof, hidden from it, a few units short of the
// gap: a player coming from the save point passes here at a run.
constexpr float kSetOffX = 66.0f;
constexpr int kPhases = 20; // points of the patrol's round a case is tried at

class SummitGapTest : public testing::SummitTest {
protected:
    // From standing at the set-off point: a run with jump pressed `press`
    // ticks after right (taken at the frame it falls in) and held 75 ticks,
    // right held on. What the player stands on 60 ticks after he lands, or
    // how he died.
    std::string runningJump(int press)
    {
        const quern::i32 before = deaths();
        hold(kHeldRight, true);
        int landed = -1;
        for (int t = 0; t < press + 400; t += ticksPerFrame()) {
            if (t >= press)
                hold(kHeldJump, t < press + 75);
            step();
            if (!alive() || deaths() > before)
                return "death at x " + std::to_string(playerX());
            if (t > press + 5 && landed < 0 && grounded())
                landed = t;
            if (landed >= 0 && t >= landed + 60)
                return standsOn();
        }
        return "nothing";
    }

};

// The span is the presses that carry the player over the gap with the
// flyer's launcher switched off; each of them, made at every twentieth of the
// patrol's round, must land on the flyers' floor and run on unhurt, at 100
// and at 20 frames a second.
TEST_F(SummitGapTest, ARunningJumpAtAnyMomentOfItsSpanCrossesTheGapUnderTheFlyer)
{
    for (const quern::i64 frame : { kTickCounter, 5 * kTickCounter }) {
        frameCounter = frame;
        SCOPED_TRACE(std::to_string(ticksPerFrame()) + " ticks a frame");
        ASSERT_NO_FATAL_FAILURE(start());

        launcherOn = false;
        std::vector<int> span;
        for (int press = 0; press < 300; press += ticksPerFrame()) {
            ASSERT_NO_FATAL_FAILURE(putAt(kSetOffX));
            const std::string on = runningJump(press);
            if (on == "flyerFloor")
                span.push_back(press);
            else if (!span.empty())
                break;
        }
        ASSERT_FALSE(span.empty()) << "no press carries the player over the gap";
        std::cout << ticksPerFrame() << " ticks a frame: presses " << span.front() << " to " << span.back()
                  << " ticks after setting off cross the gap\n";
        EXPECT_GE(span.back() - span.front() + ticksPerFrame(), 25) << "a span narrower than a newcomer's press";

        // Every press at every point of the round; each run takes the pair
        // whose point the patrol comes to first, so little time goes on
        // waiting.
        launcherOn = true;
        std::vector<std::pair<float, int>> pending;
        for (int p = 0; p < kPhases; ++p)
            for (const int press : span)
                pending.emplace_back(2.0f * static_cast<float>(p) / kPhases, press);
        std::ostringstream hurt;
        while (!pending.empty()) {
            ASSERT_NO_FATAL_FAILURE(putAt(kSetOffX));
            const float now = patrolPhase();
            const auto ahead = [now](const std::pair<float, int>& run) {
                return std::fmod(run.first - now + 2.0f, 2.0f);
            };
            const auto next = std::min_element(pending.begin(), pending.end(),
                [&](const auto& a, const auto& b) { return ahead(a) < ahead(b); });
            const auto [phase, press] = *next;
            pending.erase(next);
            ASSERT_TRUE(waitForPatrolAt(phase)) << "the patrol never came to " << phase;
            const std::string on = runningJump(press);
            if (on != "flyerFloor")
                hurt << "\n  the patrol at " << phase << " of its round, pressed at " << press << ": " << on;
        }
        EXPECT_EQ(hurt.str(), "") << "jumps of the span that do not cross unhurt";
        stop();
    }
}

// A player who stops at the gap's edge (after a low hop, or to wait for his
// moment) stands there unhurt for longer than the
// launcher takes to reload and its shell to fall, and a standing jump from
// there crosses, wherever the patrol is; one who stands on the flyers' floor
// under the patrol's way is shot.
TEST_F(SummitGapTest, AtTheGapsEdgeThePlayerIsOutOfTheFlyersFireAndUnderItInIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::ostringstream hurt;
    for (int p = 0; p < kPhases; ++p) {
        const float phase = 2.0f * static_cast<float>(p) / kPhases;
        ASSERT_NO_FATAL_FAILURE(putAt(kSetOffX));
        ASSERT_TRUE(waitForPatrolAt(phase)) << "the patrol never came to " << phase;
        const quern::i32 before = deaths();
        hold(kHeldRight, true);
        for (int i = 0; i < 300 && alive() && playerX() < kGapEdge - 0.4f; ++i)
            step();
        hold(kHeldRight, false);
        for (int i = 0; i < 300 && alive(); ++i)
            step();
        if (!alive() || deaths() > before) {
            hurt << "\n  the patrol at " << phase << ": shot standing at the edge";
            continue;
        }
        hold(kHeldRight, true);
        hold(kHeldJump, true);
        int landed = -1;
        for (int t = 0; t < 300 && alive() && (landed < 0 || t < landed + 60); ++t) {
            step();
            if (landed < 0 && t > 5 && grounded())
                landed = t;
        }
        if (!alive() || standsOn() != "flyerFloor")
            hurt << "\n  the patrol at " << phase << ": a standing jump from the edge "
                 << (alive() ? "ends on \"" + standsOn() + "\"" : "died");
    }
    EXPECT_EQ(hurt.str(), "");

    // Under the middle of the patrol's way, standing, the shell comes.
    ASSERT_NO_FATAL_FAILURE(putAt(86.0f));
    const quern::i32 before = deaths();
    for (int i = 0; i < 1200 && deaths() == before; ++i)
        step();
    EXPECT_GT(deaths(), before) << "the patrol never shot a player standing under its way";
}

// The stretch from the second save point to the upper floor, as the level's
// own script plays it: a walk past the alarm machine under its roof, the
// jump over the gap, the walk under the flyers to the lift, the wait and the
// ride up. The player is put just past the save point; each run waits there
// a different share of the patrol's round (and as much less at the lift, so
// the lift is met alike), and every input change moves by up to 80 ms.
TEST_F(SummitGapTest, TheStretchToTheLiftPlayedWithJitterGetsUpWithoutADeath)
{
    constexpr int kPut = 30; // the player has landed at the level's start
    constexpr int kRuns = 8;
    constexpr int kRound = 500; // ticks of the patrol's round
    constexpr int kLiftDown = 715; // the wait at the lift with none at the start: to its next stop below
    const auto script = [&](int wait) {
        return std::to_string(kPut + 10 + wait) + "\n"
            + "445 right\n" // from the save point past the alarm machine, under its roof
              "1 right jump\n" // over the gap
              "75 right jump\n"
              "344 right\n" // under the flyers to the lift's end of the floor
            + std::to_string(kLiftDown - wait) + "\n" // waits for the lift, clear of its way
            + "60 right\n" // onto it
              "345\n" // rides it up
              "150 right\n"; // off it onto the upper floor
    };
    std::string runs;
    int reached = 0;
    for (int run = 0; run < kRuns; ++run) {
        const int wait = run * kRound / kRuns;
        std::vector<testing::TickInput> ticks;
        std::string error;
        ASSERT_TRUE(testing::expandScript(script(wait), ticks, error)) << error;
        std::mt19937 random(static_cast<unsigned>(8000 + run));
        freshUserFolder();
        const std::filesystem::path scriptPath = userFolder() / "stretch.inputs";
        std::ofstream(scriptPath) << testing::scriptOf(testing::jitter(ticks, 8, random));
        const std::filesystem::path replayPath = userFolder() / "stretch.replay";
        ASSERT_TRUE(quern::replaybuild::buildReplayFile(scriptPath.string(), replayPath.string(), error)) << error;
        ASSERT_NO_FATAL_FAILURE(start(replayPath.string()));

        bool up = false;
        while (tick() < static_cast<int>(ticks.size()) + 20 && !up && deaths() == 0 && (tick() < kPut || alive())) {
            step();
            if (tick() == kPut)
                context().movement->setScriptedTarget({ 52.6f, kFloorTop + 0.9f + 0.2f, 0.0f });
            up = alive() && standsOn() == "upperFloor";
        }
        const std::string at = alive() ? std::to_string(static_cast<int>(playerX())) : "-";
        runs += " " + std::string(up ? "up" : !alive() || deaths() > 0 ? "died" : "stuck") + "@" + at;
        reached += up && deaths() == 0 ? 1 : 0;
        stop();
    }
    std::cout << "the stretch: " << reached << " of " << kRuns << " runs get up unhurt (" << runs.substr(1) << ")\n";
    EXPECT_EQ(reached, kRuns) << runs;
}

} // namespace
} // namespace harmonize
