// What each shipped level leaves a player who stands on it, on the content
// the build made: no death trigger beside a footing reaches into the room a
// player standing on that footing, or at its end, takes up (a player's width
// out from its ends, a player's height up from its top); and from where a
// death brings the player back to each save point, a running jump at the
// footing's end reaches the footing that follows.

#include "GameBin.h"
#include "LevelAlone.h"
#include "app/harmonize/app/SdlInput.h"

#include "harmonize/PlayerProfileTable.h"
#include "harmonize/components/Components.h"
#include "harmonize/extensions/DeathTriggerExt.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::EntityHandle;
using quern::entity::World;
using testing::kTickCounter;

constexpr float kPlayerWidth = 0.7f;
constexpr float kPlayerHeight = 1.8f;

// Every level of the game's list that has a player.
const char* const kLevels[]
    = { "start", "playground", "cliffs", "caverns", "final", "moves", "rules", "hazards", "hud", "story", "epilogue" };

// A collider's box in the plane, in world units (level colliders stand
// upright: their boxes are not turned).
struct Box {
    std::string name;
    float left = 0, right = 0, bottom = 0, top = 0;
};

std::vector<Box> collidersWith(World& world, quern::u8 type)
{
    std::vector<Box> boxes;
    for (quern::u64 i = 0; i < world.getSlotCount(); ++i) {
        const EntityHandle e = entityAt(world, i);
        if (!world.isValid(e) || !world.getComponentMask(i).test(type) || !world.getComponentMask(i).test(Collider::kType)
            || !world.getComponentMask(i).test(Transform::kType))
            continue;
        const quern::math::Vector3 at = worldPositionOf(world, transformAt(world, i));
        const quern::math::Vector3 half = componentOf<Collider>(world, e)->halfExtents;
        boxes.push_back({ world.getEntityName(e), at.x - half.x, at.x + half.x, at.y - half.y, at.y + half.y });
    }
    return boxes;
}

Box boxNamed(const std::vector<Box>& boxes, const std::string& name)
{
    for (const Box& b : boxes)
        if (b.name == name)
            return b;
    ADD_FAILURE() << "no footing named " << name;
    return {};
}

using CourseTest = testing::LevelAloneTest<::testing::Test>;

// ---- Death triggers beside footings -----------------------------------------

class KillRoomTest : public CourseTest, public ::testing::WithParamInterface<const char*> {};

// A death trigger lies beside a footing when it reaches past the footing's
// ends (one set on the footing's top, within its ends, is a hazard on the
// way, walked into in sight). Moving footings are judged where the level
// sets them out.
TEST_P(KillRoomTest, NoDeathTriggerBesideAFootingReachesIntoTheRoomOfAPlayerOnIt)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    const std::vector<Box> footings = collidersWith(world(), SnapboxCluster::kType);
    const std::vector<Box> kills = collidersWith(world(), DeathTrigger::kType);
    ASSERT_FALSE(footings.empty());
    ASSERT_FALSE(kills.empty());
    std::ostringstream found;
    int pairs = 0;
    for (const Box& k : kills)
        for (const Box& f : footings) {
            const bool over = k.left >= f.left && k.right <= f.right;
            if (over || k.left >= f.right + kPlayerWidth || k.right <= f.left - kPlayerWidth)
                continue;
            ++pairs;
            if (k.top > f.top + 0.01f && k.bottom < f.top + kPlayerHeight)
                found << "\n  " << k.name << " (x " << k.left << " to " << k.right << ") reaches " << k.top - f.top
                      << " above the top of " << f.name << " (x " << f.left << " to " << f.right << ", top " << f.top
                      << ")";
        }
    std::cout << GetParam() << ": " << kills.size() << " death triggers, " << footings.size() << " footings, " << pairs
              << " pairs side by side\n";
    EXPECT_EQ(found.str(), "") << "death triggers in the room of a player standing on a footing";
}

INSTANTIATE_TEST_SUITE_P(ShippedLevels, KillRoomTest, ::testing::ValuesIn(kLevels),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---- Room at each save point --------------------------------------------------

// A save point, the footing it stands on and the one the course goes on to
// from that footing's end; none where the way on needs no jump.
struct RunUp {
    const char* level;
    const char* savePoint;
    const char* footing;
    const char* next;
    std::vector<float> harmonizeAt {}; // where the way on changes race first
    // The earliest press, in units short of the footing's end, that must
    // still land: a player's press shows a frame or two late, so the course
    // leaves room for one made early; where it leaves less, a unit.
    float earliest = 1.6f;
};

void PrintTo(const RunUp& r, std::ostream* out) { *out << r.level << " " << r.savePoint; }

const RunUp kRunUps[] = {
    { "start", "savePoint0", "rock", "wobbler" },
    { "start", "savePoint", "terrace", "carrier" },
    { "playground", "savePoint", "meadow", "lookout" },
    { "playground", "savePoint2", "goalGround", nullptr }, // the way out stands on its ground
    { "cliffs", "savePoint", "meadow", "ledge" },
    { "cliffs", "savePoint2", "shelf", "cliffTop" },
    { "caverns", "savePoint", "ledge", "lift" },
    { "caverns", "savePoint2", "upperLedge", "bridge", { 75.5f, 78.5f }, 1.0f }, // through the water jet
    { "final", "savePoint", "padFloor", "highLedge" },
    { "final", "savePoint2", "alarmFloor", "flyerFloor", {}, 1.0f },
    { "rules", "savePoint", "saveFloor", "raceFloor", {}, 1.0f },
};

// The table names every save point of every level.
TEST_P(KillRoomTest, EverySavePointOfTheLevelHasItsRunUpChecked)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    for (quern::u64 i = 0; i < world().getSlotCount(); ++i) {
        const EntityHandle e = entityAt(world(), i);
        if (!world().isValid(e) || !world().getComponentMask(i).test(SavePointTrigger::kType))
            continue;
        const std::string name = world().getEntityName(e);
        bool listed = false;
        for (const RunUp& r : kRunUps)
            listed = listed || (GetParam() == std::string(r.level) && name == r.savePoint);
        EXPECT_TRUE(listed) << name << " is not in the table of run-ups";
    }
}

class RunUpTest : public CourseTest, public ::testing::WithParamInterface<RunUp> {
protected:
    // Where the player is and what it stands on, after one more tick.
    struct Seen {
        float x = 0;
        bool grounded = false;
        std::string on;
    };
    Seen look()
    {
        const EntityHandle player = context().saveGame->player();
        Seen seen;
        if (!world().isValid(player) || !world().getComponentMask(player.index()).test(PlayerMovement::kType))
            return seen;
        const PlayerMovement& m = *componentOf<PlayerMovement>(world(), player);
        seen.x = transformAt(world(), player.index()).position.x;
        seen.grounded = isGrounded(m.movementState[kMachineState]);
        seen.on = world().isValid(m.cluster) ? world().getEntityName(m.cluster) : "";
        return seen;
    }
    i32 raceOfPlayer()
    {
        const Race* race = componentOf<Race>(world(), context().saveGame->player());
        return race ? race->value : -1;
    }
    int ticksSince(int frame, int now) const { return static_cast<int>((now - frame) * frameCounter / kTickCounter); }

    // A shard in hand, the level's first, to pay a save point with.
    void giveAShard()
    {
        EntityHandle shard;
        for (quern::u64 i = 0; i < world().getSlotCount() && shard.isNull(); ++i)
            if (world().isValid(entityAt(world(), i)) && world().getComponentMask(i).test(Collectible::kType))
                shard = entityAt(world(), i);
        context().collectible->onCollected(shard, world());
    }

    // The save point takes a shard, the player dies and comes back at it and
    // stands; then, once the next footing stands still within a jump, it
    // walks right (up held too, for a face it walks up) and presses jump,
    // held, `before` units short of the footing's end. What it stands on
    // next, or "death".
    std::string jumpFromTheRespawn(const RunUp& r, float before)
    {
        start(r.level);
        if (::testing::Test::HasFatalFailure())
            return "no level";
        AppContext& level = context();
        const EntityHandle savePoint = testing::namedIn(world(), r.savePoint);
        EXPECT_FALSE(savePoint.isNull());
        for (int i = 0; i < 30; ++i)
            step();
        giveAShard();
        level.movement->setScriptedTarget(worldPositionOf(world(), transformAt(world(), savePoint.index())));
        for (int i = 0; i < 200 && level.saveGame->savedSavePoint != savePoint.value; ++i)
            step();
        EXPECT_EQ(level.saveGame->savedSavePoint, savePoint.value) << "the save point never saved";
        const quern::i32 deaths = level.levelStatistics->deaths();
        killPlayer(world(), level.saveGame->player(), *level.coroutine);
        for (int i = 0; i < 1000 && !(level.levelStatistics->deaths() > deaths && look().grounded); ++i)
            step();
        EXPECT_TRUE(look().grounded) << "never stood after the respawn";
        const float backAt = look().x;

        const Box footing = boxNamed(collidersWith(world(), SnapboxCluster::kType), r.footing);
        // A moving footing is waited for where it stops within a jump.
        Box last = boxNamed(collidersWith(world(), SnapboxCluster::kType), r.next);
        for (int i = 0; i < 2000; ++i) {
            step();
            const Box now = boxNamed(collidersWith(world(), SnapboxCluster::kType), r.next);
            const bool still = now.left == last.left && now.top == last.top;
            last = now;
            if (still && now.top < footing.top + 2.5f && now.left < footing.right + 3.5f)
                break;
        }
        std::cout << "  back at x " << backAt << ", " << footing.right - backAt << " short of the end of " << r.footing
                  << "; " << r.next << " from x " << last.left << ", top " << last.top << "\n";
        hold(kHeldRight, true);
        hold(kHeldUp, true);
        int pressed = -1;
        quern::u64 harmonized = 0;
        for (int frame = 0; frame < 1000; ++frame) {
            step();
            if (level.levelStatistics->deaths() > deaths + 1 || !world().isValid(level.saveGame->player()))
                return "death";
            const Seen seen = look();
            if (harmonized < r.harmonizeAt.size() && seen.x >= r.harmonizeAt[harmonized]) {
                // Stands, and changes race with its key, however late the
                // key comes through.
                hold(kHeldRight, false);
                const i32 race = raceOfPlayer();
                testing::pushKey(SDL_SCANCODE_TAB, true);
                step();
                testing::pushKey(SDL_SCANCODE_TAB, false);
                for (int i = 0; i < 300 && raceOfPlayer() == race; ++i)
                    step();
                EXPECT_NE(raceOfPlayer(), race) << "the key never changed the race";
                ++harmonized;
                hold(kHeldRight, true);
                continue;
            }
            if (pressed < 0 && seen.x >= footing.right - before) {
                hold(kHeldJump, true);
                pressed = frame;
            }
            if (pressed >= 0 && ticksSince(pressed, frame) >= 75)
                hold(kHeldJump, false);
            if (pressed >= 0 && ticksSince(pressed, frame) > 5 && seen.grounded && seen.on != r.footing)
                return seen.on;
        }
        return pressed < 0 ? "never reached the end" : "nothing";
    }
};

// A press a little early or late both land: from the footing's earliest (a
// unit and a half, about 250 ms at a walk, or a unit, 160 ms) to a fifth of
// a unit short of the end.
TEST_P(RunUpTest, AJumpFromTheRespawnReachesTheNextFooting)
{
    const RunUp& r = GetParam();
    if (!r.next)
        GTEST_SKIP() << r.savePoint << " of " << r.level << " is followed by no jump";
    std::vector<float> presses { r.earliest };
    for (const float later : { 1.0f, 0.6f, 0.2f })
        if (later < r.earliest)
            presses.push_back(later);
    // At 100 and at 20 frames a second.
    for (const quern::i64 frame : { kTickCounter, 5 * kTickCounter })
        for (const float before : presses) {
            SCOPED_TRACE(std::to_string(frame / kTickCounter) + " ticks a frame, " + std::to_string(before) + " short");
            frameCounter = frame;
            const std::string landed = jumpFromTheRespawn(r, before);
            std::cout << r.level << " " << r.savePoint << " at " << frame / kTickCounter << " ticks a frame: a jump pressed "
                      << before << " short of the end of " << r.footing << " lands on " << landed << "\n";
            EXPECT_EQ(landed, r.next);
            stop();
        }
}

INSTANTIATE_TEST_SUITE_P(SavePoints, RunUpTest, ::testing::ValuesIn(kRunUps),
    [](const ::testing::TestParamInfo<RunUp>& info) {
        return std::string(info.param.level) + "_" + info.param.savePoint;
    });

// ---- Crossing each save point -----------------------------------------------

// Each save point met with a shard in hand and right held: walked into along
// its footing from the left, jumped through from a run, and dropped into from
// above its left side.
enum class Way { Walk, Jump, Drop };

class SavePointCrossingTest : public RunUpTest {
protected:
    struct Crossing {
        bool paid = false;
        bool paidInTheAir = false;
        float paidAt = 0;
        float beyond = 0; // where a body stands clear past the save point
        std::string landedOn; // after a jump or a drop: the footing, or "death"
        float landedAt = 0;
        float laterAt = 0; // a second after paying on foot or 30 ticks after landing, right down all along
        bool grounded = false; // then
        bool walkedOn = false; // right pressed anew walks the player on
    };

    // The walk and the run set off up to 2.5 units short of the save point,
    // or from the footing's start; the jump is pressed (and held 75 ticks) as
    // the player's front comes within 0.3 of the save point. The drop starts
    // a unit short of it, 2.2 units up. Without `flag` the save point is
    // taken out of the level first.
    Crossing cross(const RunUp& r, Way way, bool flag = true)
    {
        Crossing c;
        start(r.level);
        if (::testing::Test::HasFatalFailure())
            return c;
        AppContext& level = context();
        const EntityHandle savePoint = testing::namedIn(world(), r.savePoint);
        EXPECT_FALSE(savePoint.isNull());
        const Box trigger = boxNamed(collidersWith(world(), SavePointTrigger::kType), r.savePoint);
        const Box footing = boxNamed(collidersWith(world(), SnapboxCluster::kType), r.footing);
        c.beyond = trigger.right + kPlayerWidth / 2;
        for (int i = 0; i < 30; ++i)
            step();
        giveAShard();
        if (!flag)
            world().deactivateEntity(savePoint);
        if (way == Way::Drop) {
            level.movement->setScriptedTarget({ trigger.left - 1.0f, footing.top + 2.2f + kPlayerHeight / 2, 0.0f });
        } else {
            const float from = std::max(footing.left + kPlayerWidth / 2 + 0.05f, trigger.left - 2.5f);
            level.movement->setScriptedTarget({ from, footing.top + 0.2f + kPlayerHeight / 2, 0.0f });
            for (int i = 0; i < 300 && !look().grounded; ++i)
                step();
            EXPECT_TRUE(look().grounded) << "never stood at x " << from;
        }
        EXPECT_NE(level.saveGame->lastSavePoint, savePoint.value) << "paid before setting off";

        hold(kHeldRight, true);
        int pressed = -1;
        int landed = -1;
        for (int frame = 0; frame < 600; ++frame) {
            step();
            if (!world().isValid(level.saveGame->player())) {
                c.landedOn = "death";
                return c;
            }
            const Seen seen = look();
            if (!c.paid && level.saveGame->lastSavePoint == savePoint.value) {
                c.paid = true;
                c.paidInTheAir = !seen.grounded;
                c.paidAt = seen.x;
                if (way == Way::Walk)
                    break;
            }
            if (way == Way::Jump && pressed < 0 && seen.x + kPlayerWidth / 2 >= trigger.left - 0.3f) {
                hold(kHeldJump, true);
                pressed = frame;
            }
            if (pressed >= 0 && frame - pressed == 75)
                hold(kHeldJump, false);
            const bool flying = way == Way::Drop || (pressed >= 0 && frame - pressed > 5);
            if (way != Way::Walk && landed < 0 && flying && seen.grounded) {
                landed = frame;
                c.landedOn = seen.on;
                c.landedAt = seen.x;
            }
            if (landed >= 0 && frame - landed == 30) {
                c.laterAt = seen.x;
                c.grounded = seen.grounded;
                break;
            }
        }
        if (way == Way::Jump || !c.paid)
            return c;
        if (way == Way::Walk) {
            for (int i = 0; i < 100; ++i)
                step();
            c.laterAt = look().x;
            c.grounded = look().grounded;
        }
        // Right let go and pressed again.
        hold(kHeldRight, false);
        step();
        hold(kHeldRight, true);
        for (int i = 0; i < 100 && !c.walkedOn; ++i) {
            step();
            c.walkedOn = look().x > c.laterAt + 1.0f;
        }
        return c;
    }
};

// Walked through with right held, the save point takes the shard and the
// player stands at it, the key still down, until he presses it anew (a pit a
// step past it would take him otherwise). He comes to rest where he paid, or
// where a footing's corner he stood over lets him down.
TEST_P(SavePointCrossingTest, AWalkThroughPaysAndStopsUntilANewPress)
{
    const RunUp& r = GetParam();
    const Crossing walk = cross(r, Way::Walk);
    std::cout << r.level << " " << r.savePoint << " walked through: paid at x " << walk.paidAt << ", a second later at x "
              << walk.laterAt << "\n";
    ASSERT_TRUE(walk.paid) << "the walk never paid";
    EXPECT_FALSE(walk.paidInTheAir);
    EXPECT_TRUE(walk.grounded);
    EXPECT_LT(walk.laterAt, walk.beyond) << "walked on past the save point with the key held";
    EXPECT_LT(walk.laterAt - walk.paidAt, 0.5f) << "walked on with the key held";
    EXPECT_TRUE(walk.walkedOn) << "a new press does not walk him on";
}

// A running jump through the save point takes the shard in the air and
// lands where the same jump lands with the save point gone, and runs on:
// the flight keeps its keys (a jump key let go brakes the rise, a direction
// let go stops the steering).
TEST_P(SavePointCrossingTest, ARunningJumpThroughPaysInTheAirAndLandsWhereItWouldWithoutIt)
{
    const RunUp& r = GetParam();
    const Crossing with = cross(r, Way::Jump);
    stop();
    const Crossing without = cross(r, Way::Jump, false);
    std::cout << r.level << " " << r.savePoint << " jumped through: paid at x " << with.paidAt << ", landed on "
              << with.landedOn << " at x " << with.landedAt << ", ran to " << with.laterAt
              << "; without the save point on " << without.landedOn << " at x " << without.landedAt << ", ran to "
              << without.laterAt << "\n";
    ASSERT_TRUE(with.paid) << "the jump never paid";
    ASSERT_TRUE(with.paidInTheAir) << "paid on the ground at x " << with.paidAt;
    ASSERT_FALSE(without.paid);
    EXPECT_EQ(with.landedOn, without.landedOn);
    EXPECT_NEAR(with.landedAt, without.landedAt, 0.02f);
    EXPECT_NEAR(with.laterAt, without.laterAt, 0.05f);
}

// Dropped into the save point with right held, the player pays in the air,
// steers on, and stops where he lands in it until he presses right anew.
TEST_P(SavePointCrossingTest, ADropIntoItPaysInTheAirAndStopsAtTheLanding)
{
    const RunUp& r = GetParam();
    const Crossing drop = cross(r, Way::Drop);
    std::cout << r.level << " " << r.savePoint << " dropped into: paid at x " << drop.paidAt << ", landed on "
              << drop.landedOn << " at x " << drop.landedAt << ", 30 ticks later at x " << drop.laterAt << "\n";
    ASSERT_TRUE(drop.paid) << "the drop never paid";
    ASSERT_TRUE(drop.paidInTheAir) << "paid on the ground at x " << drop.paidAt;
    ASSERT_EQ(drop.landedOn, r.footing);
    ASSERT_LT(drop.landedAt, drop.beyond) << "landed past the save point";
    EXPECT_TRUE(drop.grounded);
    EXPECT_LT(drop.laterAt - drop.landedAt, 0.5f) << "walked on from the landing with the key held";
    EXPECT_TRUE(drop.walkedOn) << "a new press does not walk him on";
}

INSTANTIATE_TEST_SUITE_P(SavePoints, SavePointCrossingTest, ::testing::ValuesIn(kRunUps),
    [](const ::testing::TestParamInfo<RunUp>& info) {
        return std::string(info.param.level) + "_" + info.param.savePoint;
    });

} // namespace
} // namespace harmonize
