// The pad floor's right end, whose snap boxes ring the floor: a player who
// walks right over its top corner follows the floor round it, tilting with
// the surface. The bend is no place to rest. Let go leaning a little, the
// player stands back upright on the top; let go leaning far out, or with the
// key still held once the surface has turned too far from it to walk on, it
// lets go and falls. Other keys on the way round still steer it: back onto
// the top, down the floor's side, or off with a jump. Standing back up on
// the top, the body still faces the way it walked; only the key back turns
// it round.
// Each run is written beside the test binary, one line a tick.

#include "CornerRest.h"
#include "DemoLevelTest.h"
#include "SdlInput.h"

#include "harmonize/components/Components.h"
#include "harmonize/components/PlaneMath.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/SaveGameSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

struct Pose {
    i32 state = 0;
    std::string cluster;
    Vec2f up;
    f32 x = 0.0f;
    f32 y = 0.0f;
    f32 turn = 0.0f; // the body model's turn about the vertical: its sign says which way it faces
    Vec2f body;      // the body's up axis
    f32 tiltDegrees() const { return std::acos(std::clamp(up.y, -1.0f, 1.0f)) * 57.29578f; }
};

std::ostream& operator<<(std::ostream& os, const Pose& p)
{
    return os << p.x << " " << p.y << " " << movementStateName(p.state) << " on " << p.cluster << " up " << p.up.x
              << " " << p.up.y << " turn " << p.turn << " body " << p.body.x << " " << p.body.y;
}

// Keys held down through SDL. A key is stamped with SDL's clock before the
// frame that went before, so that the game takes it at the next tick (see
// ScriptedKeys.h).
class Hand {
public:
    void hold(SDL_Scancode key) { testing::pushKeyAt(key, true, m_beforeLastFrame); }
    void release(SDL_Scancode key) { testing::pushKeyAt(key, false, m_beforeLastFrame); }
    void beforeFrame() { m_beforeLastFrame = testing::sdlTicks(); }

private:
    Uint32 m_beforeLastFrame = 1;
};

// A demo level's game, the player's pose read every tick.
class CornerPlayTest : public testing::DemoLevelTest {
protected:
    explicit CornerPlayTest(std::string level) : DemoLevelTest(level), m_level(std::move(level)) {}
    void SetUp() override
    {
        testing::useSmallDummyWindow();
        Settings::Threading.enabled = false;
        std::string error;
        ASSERT_TRUE(testing::openDemoGame(content, m_level, error)) << error;
    }
    // Plays the recording `name` (kept among the tests' replays) on the level.
    void playRecording(const std::string& name)
    {
        fs::copy_file(fs::path(QUERN_TEST_SOURCE_DIR) / "replays" / name, userFolder.path() / name);
        m_recording = name;
        Settings::Replay.file = m_recording.c_str();
    }
    // Steps one tick; false once there is no player (it died).
    bool stepAndRead(App& app, Pose& pose)
    {
        hand.beforeFrame();
        step(app);
        AppContext& context = app.context(app.currentLevelWorld());
        quern::entity::World& w = world(app);
        const EntityHandle player = context.saveGame->player();
        if (!w.isValid(player) || !w.getComponentMask(player.index()).test(PlayerMovement::kType))
            return false;
        const PlayerMovement& m = at<PlayerMovement>(app, player);
        const Transform& t = at<Transform>(app, player);
        const PlayerState& state = at<PlayerState>(app, player);
        pose = { m.movementState[kMachineState],
            isSomeEntity(m.cluster) && m.cluster.index() < w.getSlotCount() ? w.getEntityName(m.cluster) : "-",
            m.clusterUp, t.position.x, t.position.y, at<Transform>(app, state.modelRace0).rotation.y,
            planeOf(worldUpAxisOf(w, t)) };
        watch.see(m, { t.position.x, t.position.y });
        return true;
    }

    Hand hand;
    testing::CornerRestWatch watch;

private:
    std::string m_level;
    std::string m_recording; // the file Settings::Replay.file names
};

class RulesCornerTest : public CornerPlayTest {
protected:
    RulesCornerTest() : CornerPlayTest("rules") {}
};

// Which way the body faces once the case has reached its end, against the
// way it faced walking over the corner.
enum class Facing { Either, AsItWalked, TurnedRound };

struct LipCase {
    const char* name;
    f32 turnDegrees;         // the player's tilt on the corner when the keys change
    SDL_Scancode then;       // the key held from then on (D kept, or none)
    std::function<bool(const Pose&)> reached;
    const char* expected;
    Facing facing = Facing::Either;
};

void PrintTo(const LipCase& lip, std::ostream* os) { *os << lip.name; }

class LedgeLipTest : public RulesCornerTest, public ::testing::WithParamInterface<LipCase> {};

bool upOnTheTop(const Pose& p) { return p.cluster == "padFloor" && p.up.y > 0.999f && p.state == WAITING; }
bool fellOff(const Pose& p) { return p.state == FALLING && p.cluster == "-" && p.x > 14.0f; }

TEST_P(LedgeLipTest, TheCornerIsNoPlaceToRest)
{
    const LipCase& lip = GetParam();
    auto app = startApp();
    std::ofstream trace(fs::path(QUERN_TEST_BINARY_DIR) / (std::string("lip-") + lip.name + "-trace.txt"));
    // D from the start, as a person walks the floor to its end.
    hand.hold(SDL_SCANCODE_D);
    Pose pose;
    i32 turned = -1;
    f32 walkedTurn = 0.0f;
    bool reached = false;
    bool alive = true;
    for (i32 tick = 0; tick < 1500 && alive && !reached && (turned < 0 || tick < turned + 300); ++tick) {
        alive = stepAndRead(*app, pose);
        trace << tick << " " << pose << "\n";
        if (turned < 0 && pose.cluster == "padFloor" && pose.tiltDegrees() >= lip.turnDegrees) {
            turned = tick;
            walkedTurn = pose.turn;
            if (lip.then != SDL_SCANCODE_D) {
                hand.release(SDL_SCANCODE_D);
                if (lip.then != SDL_SCANCODE_UNKNOWN)
                    hand.hold(lip.then);
            }
        }
        reached = turned >= 0 && lip.reached(pose);
    }
    app->shutdown();
    ASSERT_GE(turned, 0) << "the player never tilted " << lip.turnDegrees << " degrees round the pad floor's end";
    EXPECT_TRUE(reached) << lip.expected << "; last: " << pose;
    EXPECT_TRUE(watch.sound()) << watch;
    ASSERT_NE(walkedTurn, 0.0f) << "the body faced neither way walking over the corner";
    if (lip.facing == Facing::AsItWalked) {
        EXPECT_GT(pose.turn * walkedTurn, 0.0f) << "the body stood up facing back the way it came";
    } else if (lip.facing == Facing::TurnedRound) {
        EXPECT_LT(pose.turn * walkedTurn, 0.0f) << "the body walked back without turning round";
    }
}

const LipCase kCases[] = {
    { "letGoLeaningALittle", 15.0f, SDL_SCANCODE_UNKNOWN, upOnTheTop,
        "let go early on the bend, the player stands upright on the floor's top", Facing::AsItWalked },
    { "letGoLeaningFar", 55.0f, SDL_SCANCODE_UNKNOWN, fellOff, "let go far out over the corner, the player falls" },
    // The key is never let go.
    { "heldOn", 1.0f, SDL_SCANCODE_D, fellOff,
        "with the key held past where the surface still walks, the player lets go and falls" },
    { "back", 45.0f, SDL_SCANCODE_A,
        [](const Pose& p) { return p.cluster == "padFloor" && p.up.y > 0.99f && p.x < 13.5f; },
        "left walks back onto the floor's top, upright", Facing::TurnedRound },
    { "down", 45.0f, SDL_SCANCODE_S,
        [](const Pose& p) { return p.cluster == "padFloor" && p.up.x > 0.99f && p.y < -1.0f; },
        "down walks on down the floor's side" },
    { "jump", 45.0f, SDL_SCANCODE_SPACE, [](const Pose& p) { return p.state == JUMPING && p.cluster == "-"; },
        "a jump takes the player off the corner" },
};

INSTANTIATE_TEST_SUITE_P(Corner, LedgeLipTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<LipCase>& info) { return std::string(info.param.name); });

// The hand play that found the player lying over the pad floor's corner: D
// held from the level's start. The player walks over the end and falls into
// the pit, and no tick of the play, nor of the time after it, finds it
// resting round the corner.
TEST_F(RulesCornerTest, HoldingRightWalksOverThePadFloorsEndIntoAFall)
{
    playRecording("rules-ledge-corner.replay");
    auto app = startApp();
    std::ofstream trace(fs::path(QUERN_TEST_BINARY_DIR) / "lip-replay-trace.txt");
    Pose pose;
    bool onPadFloor = false;
    bool fell = false;
    // The play lasts 25 s; a fall ends in a death long before.
    for (i32 tick = 0; tick < 2600 && !fell; ++tick) {
        if (!stepAndRead(*app, pose))
            break;
        trace << tick << " " << pose << "\n";
        onPadFloor = onPadFloor || pose.cluster == "padFloor";
        fell = onPadFloor && fellOff(pose);
    }
    app->shutdown();
    ASSERT_TRUE(onPadFloor) << "the play never reached the pad floor";
    EXPECT_TRUE(fell) << "the player never fell off the pad floor's end; last: " << pose;
    EXPECT_TRUE(watch.sound()) << watch;
}

class PlaygroundCornerTest : public CornerPlayTest {
protected:
    PlaygroundCornerTest() : CornerPlayTest("playground") {}
};

// The hand play that found the player lying on its side over the lookout's
// top-left corner: from the level's start over the meadow to its save point,
// then right, and up with a short jump into the push pad, every key let go in
// the throw. The throw lands the player on the lookout's side of the
// corner's bend, leaning far out; from there it falls to the meadow below and
// stands there upright. Before, it lay on its side on the bend, its body
// reaching into the pad, whose push sent it back up the bend every few ticks.
TEST_F(PlaygroundCornerTest, ThePadsThrowOntoTheLookoutsCornerEndsUpright)
{
    playRecording("playground-pad-onto-corner.replay");
    // The recording's last key is let go at tick 1542; three seconds more.
    constexpr i32 kTicks = 1842;
    auto app = startApp();
    std::ofstream trace(fs::path(QUERN_TEST_BINARY_DIR) / "pad-corner-trace.txt");
    Pose pose;
    bool thrownOntoTheCorner = false;
    i32 slanted = 0;
    i32 longestSlanted = 0;
    Pose longestSlantedAt;
    i32 tick = 0;
    for (; tick < kTicks && stepAndRead(*app, pose); ++tick) {
        trace << tick << " " << pose << "\n";
        thrownOntoTheCorner = thrownOntoTheCorner || (pose.cluster == "lookout" && pose.tiltDegrees() > 45.0f);
        // Grounded and leaning, whether still or not.
        slanted = isGrounded(pose.state) && pose.tiltDegrees() > 2.0f ? slanted + 1 : 0;
        if (slanted > longestSlanted) {
            longestSlanted = slanted;
            longestSlantedAt = pose;
        }
    }
    app->shutdown();
    ASSERT_EQ(tick, kTicks) << "the player died; last: " << pose;
    ASSERT_TRUE(thrownOntoTheCorner) << "the pad never threw the player onto the lookout's corner";
    EXPECT_LE(longestSlanted, testing::CornerRestWatch::kLongestAllowed)
        << "the player lay leaning on the ground for " << longestSlanted << " ticks, at " << longestSlantedAt;
    EXPECT_TRUE(isGrounded(pose.state) && pose.up.y > 0.9999f && pose.body.y > 0.9999f)
        << "the player does not stand upright; last: " << pose;
    EXPECT_TRUE(watch.sound()) << watch;
}

} // namespace
} // namespace harmonize
