// Every ledge end of every level walked off with the key held: the player is
// put on each cluster's top a little way in from each of its ends and walks
// to the end and on, towards it. Whatever lies past an end (a fall, a face the
// player walks round onto, the next floor), no end may leave the player at
// rest part-way round a corner for more than half a second. The player cannot
// die here (god mode): every end is walked, not only those before the first
// fall into the depths.

#include "CornerRest.h"
#include "DemoLevelTest.h"
#include "SdlInput.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/SaveGameSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::World;
using quern::math::Vector3;

// One end of a cluster's top: where the walk starts and which way it goes.
struct LedgeEnd {
    std::string cluster;
    Vec2f start;
    bool right = false;
};

// The ends of the tops of the level's clusters: the outermost of the snap
// boxes that face up, the walk starting up to 1.5 in from each.
std::vector<LedgeEnd> ledgeEnds(World& world)
{
    std::vector<LedgeEnd> ends;
    for (quern::u64 i = 0; i < world.getSlotCount(); ++i) {
        if (world.getGeneration(i) == 0 || !world.getEnabledMask(i).test(SnapboxCluster::kType))
            continue;
        const auto& record = *static_cast<SnapboxCluster*>(world.getComponent(i, SnapboxCluster::kType));
        f32 left = 1e9f, right = -1e9f, top = 0.0f;
        for (quern::i32 b = 0; b < record.boxCount && b < 16; ++b) {
            const EntityHandle box = record.boxes[b];
            if (!world.isValid(box))
                continue;
            const auto& transform = *static_cast<Transform*>(world.getComponent(box.index(), Transform::kType));
            if (worldUpAxisOf(world, transform).y < 0.99f)
                continue;
            const Vector3 at = worldPositionOf(world, transform);
            left = std::min(left, at.x);
            right = std::max(right, at.x);
            top = at.y;
        }
        if (left > right)
            continue;
        const char* name = world.getEntityName(EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i)));
        const f32 in = std::min(1.5f, (right - left) * 0.5f);
        ends.push_back({ name, { left + in, top + 0.2f }, false });
        ends.push_back({ name, { right - in, top + 0.2f }, true });
    }
    return ends;
}

class LedgeEndTest : public testing::DemoLevelTest, public ::testing::WithParamInterface<const char*> {
protected:
    LedgeEndTest() : DemoLevelTest(GetParam()) {}
    void SetUp() override
    {
        testing::useSmallDummyWindow();
        Settings::Threading.enabled = false;
        Settings::Development.godMode = true;
        std::string error;
        ASSERT_TRUE(testing::openDemoGame(content, GetParam(), error)) << error;
    }
    void stepWithKeys()
    {
        m_beforeLastFrame = testing::sdlTicks();
        step(*m_app);
    }
    void key(SDL_Scancode scancode, bool down) { testing::pushKeyAt(scancode, down, m_beforeLastFrame); }

    std::unique_ptr<App> m_app;
    Uint32 m_beforeLastFrame = 1;
};

TEST_P(LedgeEndTest, NoEndLeavesThePlayerRestingRoundACorner)
{
    m_app = startApp();
    AppContext& context = m_app->context(m_app->currentLevelWorld());
    World& w = world(*m_app);
    // A level may open with a scene that holds the player.
    for (int tick = 0; tick < 3000 && !(context.movement->playerControl && context.input->movementEnabled); ++tick)
        stepWithKeys();
    ASSERT_TRUE(context.movement->playerControl && context.input->movementEnabled) << "the player never gets control";

    const std::vector<LedgeEnd> ends = ledgeEnds(w);
    ASSERT_FALSE(ends.empty());
    int landed = 0, fell = 0;
    std::ostringstream faults;
    for (const LedgeEnd& end : ends) {
        context.movement->setScriptedTarget(Vector3 { end.start.x, end.start.y, 0.0f });
        const EntityHandle player = context.saveGame->player();
        const auto pose = [&]() -> const PlayerMovement& { return at<PlayerMovement>(*m_app, player); };
        // Down onto the top; an end whose top does not hold the player
        // (another race's, one that gives way, one under way) is let be.
        int tick = 0;
        for (; tick < 100 && !isGrounded(pose().movementState[kMachineState]); ++tick)
            stepWithKeys();
        if (!isGrounded(pose().movementState[kMachineState]))
            continue;
        ++landed;
        const SDL_Scancode toward = end.right ? SDL_SCANCODE_D : SDL_SCANCODE_A;
        key(toward, true);
        testing::CornerRestWatch watch;
        int airborne = 0;
        for (tick = 0; tick < 400 && airborne < 30; ++tick) {
            stepWithKeys();
            const Transform& t = at<Transform>(*m_app, player);
            watch.see(pose(), { t.position.x, t.position.y });
            airborne = isAirborne(pose().movementState[kMachineState]) ? airborne + 1 : 0;
        }
        fell += airborne >= 30 ? 1 : 0;
        key(toward, false);
        stepWithKeys();
        if (!watch.sound())
            faults << "\n  " << end.cluster << (end.right ? " right" : " left") << " end: " << watch;
    }
    std::cout << GetParam() << ": " << ends.size() << " ledge ends, " << landed << " walked off, " << fell
              << " of them into a fall\n";
    EXPECT_GT(landed, 0);
    EXPECT_TRUE(faults.str().empty()) << "at rest round a corner:" << faults.str();
    m_app->shutdown();
}

// Every level with a player and clusters to walk on.
INSTANTIATE_TEST_SUITE_P(EveryLevel, LedgeEndTest,
    ::testing::Values("start", "playground", "cliffs", "caverns", "final", "moves", "rules", "hazards", "hud", "story",
        "epilogue", "testroom"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace harmonize
