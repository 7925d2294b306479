// The summit's lift, on the content the build made. It stops below at the
// right end of the flyers' floor for two seconds of its eight and is up for
// the rest: a player who walks to the floor's end while it is up waits
// there. That wait lies out of the patrolling flyer's fire: a player who
// arrives at any point of the lift's cycle, stopping at the floor's end or
// up to three and a half units short of it, and waits is never hit, and
// rides the lift up. The flyer still shoots a player who lingers elsewhere
// on its floor, and the recorded wait that used to end in a shell now
// stands unhurt.

#include "Summit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

constexpr float kFloorEnd = 96.0f; // the flyers' floor's right end; the lift stops half a unit past it
constexpr float kLiftLow = 5.7f; // the lift's centre at its lower stop
constexpr float kLiftHigh = 9.7f; // and at its upper one, level with the upper floor
constexpr int kLiftRound = 800; // ticks of the lift's cycle (animations/final_lift.anim)
constexpr int kLiftDown = 200; // of them it stands at its lower stop
constexpr int kPoints = 20; // points of the lift's cycle a player arrives at
// Just past the spiked gap before the flyers' floor, where a running jump
// lands: a player sets off from here to the lift.
constexpr float kLandedX = 78.0f;
// Under the alarm machine's roof, hidden from it and out of the flyers' reach.
constexpr float kHiddenX = 66.0f;

class SummitLiftTest : public testing::SummitTest {
protected:
    float liftY() { return transformAt(world(), testing::namedIn(world(), "lift").index()).position.y; }
    bool liftDown() { return liftY() < kLiftLow + 0.005f; }
    bool liftUp() { return liftY() > kLiftHigh - 0.005f; }

    struct Run {
        std::string outcome; // "up", or how the run ended
        int arrivedAt = -1; // the point of the lift's cycle (in ticks) at which the player reached his stop
        int waited = 0; // ticks he stood waiting for the lift
    };

    // From standing at kLandedX: walks right and, unless the lift stands at
    // the floor's end by then, lets go `back` units short of the floor's end
    // and waits; walks onto the lift once it is down, rides it up and walks
    // off onto the upper floor.
    Run walkToTheLiftAndUp(float back)
    {
        const quern::i32 before = deaths();
        Run run;
        const auto dead = [&] { return !alive() || deaths() > before; };
        const auto died = [&](const char* where) {
            std::ostringstream text;
            // Below the floor's top he fell; above it something hit him.
            text << "died " << where << " at x " << playerX() << ", y " << playerY();
            run.outcome = text.str();
            return run;
        };
        hold(kHeldRight, true);
        // A walking player lets go where his slide ends at the stop.
        for (int i = 0; playerX() < kFloorEnd - back - 0.4f; ++i) {
            if (i == 1000) {
                run.outcome = "never reached the floor's end";
                return run;
            }
            step();
            if (dead())
                return died("walking to the lift");
        }
        run.arrivedAt = tick() % kLiftRound;
        if (!liftDown()) {
            hold(kHeldRight, false);
            while (!liftDown()) {
                step();
                run.waited += ticksPerFrame();
                if (dead())
                    return died("waiting for the lift");
                if (run.waited > 2 * kLiftRound) {
                    run.outcome = "the lift never came down";
                    return run;
                }
            }
            hold(kHeldRight, true);
        }
        // Onto the lift's middle.
        for (int i = 0; i < 300 && !(standsOn() == "lift" && playerX() > kFloorEnd + 1.5f); ++i) {
            step();
            if (dead())
                return died("stepping onto the lift");
        }
        hold(kHeldRight, false);
        if (standsOn() != "lift") {
            run.outcome = "never stood on the lift";
            return run;
        }
        for (int i = 0; i < kLiftRound && !liftUp(); ++i) {
            step();
            if (dead())
                return died("on the lift");
        }
        hold(kHeldRight, true);
        for (int i = 0; i < 300 && standsOn() != "upperFloor"; ++i) {
            step();
            if (dead())
                return died("stepping off the lift");
        }
        hold(kHeldRight, false);
        run.outcome = standsOn() == "upperFloor" ? "up" : "never reached the upper floor";
        return run;
    }
};

// Every twentieth of the lift's cycle, a player arrives at the floor's end
// from the landing past the gap, at a walk, and waits there, at the floor's
// end or two or three and a half units short of it: never hit, he rides the
// lift up. The arrivals must cover the cycle: some meet the lift below and
// walk on, others wait for nearly all of the time it is away.
TEST_F(SummitLiftTest, APlayerWhoWaitsAtTheFloorsEndForTheLiftIsNeverHitAndRidesItUp)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (const float back : { 0.0f, 2.0f, 3.5f }) {
        SCOPED_TRACE("stopping " + std::to_string(back) + " units short of the floor's end");
        std::vector<int> pending;
        for (int p = 0; p < kPoints; ++p)
            pending.push_back(p * kLiftRound / kPoints);
        std::ostringstream hurt;
        std::vector<int> arrivals(kPoints, 0);
        int walkedOn = 0;
        int longestWait = 0;
        while (!pending.empty()) {
            // The player waits for his moment out of every launcher's sight,
            // under the alarm machine's roof, and is put down where the jump
            // over the gap lands (putAt takes the same few ticks each time).
            ASSERT_NO_FATAL_FAILURE(putAt(kHiddenX));
            // Each run sets off at the point of the cycle that comes first.
            const int now = tick() % kLiftRound;
            const auto next = std::min_element(pending.begin(), pending.end(), [now](int a, int b) {
                return (a - now + kLiftRound) % kLiftRound < (b - now + kLiftRound) % kLiftRound;
            });
            const int setOff = *next;
            pending.erase(next);
            for (int i = 0; i < kLiftRound && tick() % kLiftRound != setOff; ++i)
                step();
            ASSERT_NO_FATAL_FAILURE(putAt(kLandedX));
            const Run run = walkToTheLiftAndUp(back);
            if (run.arrivedAt >= 0)
                ++arrivals[run.arrivedAt * kPoints / kLiftRound];
            walkedOn += run.arrivedAt >= 0 && run.waited == 0 ? 1 : 0;
            longestWait = std::max(longestWait, run.waited);
            if (run.outcome != "up")
                hurt << "\n  set off at " << setOff << " of the lift's " << kLiftRound << " ticks, arrived at "
                     << run.arrivedAt << ", waited " << run.waited << ": " << run.outcome;
        }
        EXPECT_EQ(hurt.str(), "") << "waits for the lift that do not end on the upper floor";
        std::cout << "stopping " << back << " short: " << walkedOn << " of " << kPoints
                  << " arrivals meet the lift below; the longest wait " << longestWait << " ticks\n";
        EXPECT_EQ(std::count(arrivals.begin(), arrivals.end(), 1), kPoints)
            << "the arrivals do not fall one in each twentieth of the lift's cycle";
        EXPECT_GE(walkedOn, 2) << "no arrival met the lift below";
        EXPECT_GE(longestWait, kLiftRound - kLiftDown - 2 * kLiftRound / kPoints)
            << "no arrival waited for nearly all the time the lift is away";
    }
}

// A player who stands on the flyers' floor short of the place where one
// waits for the lift, from the landing past the gap to a couple of units
// before that place, is shot.
TEST_F(SummitLiftTest, APlayerWhoLingersElsewhereOnTheFlyersFloorIsShot)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::ostringstream unhurt;
    for (const float x : { 78.0f, 82.0f, 86.0f, 89.0f }) {
        ASSERT_NO_FATAL_FAILURE(putAt(x));
        const quern::i32 before = deaths();
        int waited = 0;
        for (; waited < 3000 && deaths() == before; waited += ticksPerFrame())
            step();
        if (deaths() == before)
            unhurt << " " << x;
        else
            std::cout << "standing at x " << x << ": shot after " << waited << " ticks\n";
    }
    EXPECT_EQ(unhurt.str(), "") << "the patrol never shot a player standing at these x on its floor";
}

// The recorded play of a wait at the floor's end that a shell ended: to the
// second save point, from there a walk, a jump over the gap, a walk on and
// a stop. The player now stands there unhurt for three of the lift's cycles.
TEST_F(SummitLiftTest, TheRecordedWaitForTheLiftIsNeverHit)
{
    constexpr int kStopped = 3082; // the recording's last input: right let go
    const std::filesystem::path recording
        = std::filesystem::path(QUERN_TEST_SOURCE_DIR) / "replays" / "summit-lift-wait.replay";
    ASSERT_NO_FATAL_FAILURE(start(recording.string()));
    while (tick() < kStopped + 100)
        step();
    ASSERT_EQ(standsOn(), "flyerFloor") << "the recording does not bring the player to the flyers' floor";
    const float stoodAt = playerX();
    EXPECT_GT(stoodAt, kFloorEnd - 3.0f) << "the recording's player stops short of the lift's end";
    const quern::i32 before = deaths();
    while (tick() < kStopped + 3 * kLiftRound && deaths() == before)
        step();
    EXPECT_EQ(deaths(), before) << "the player waiting at x " << stoodAt << " is shot at tick " << tick();
}

} // namespace
} // namespace harmonize
