// Where a death brings the player back: a save point's save may be taken
// while the player flies past it, and the restore must still put the player
// where it can stand and let it land without a key.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/DeathTriggerExt.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "quern/entity/World.h"

#include "OpenGLGameTest.h"
#include "SdlInput.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace harmonize {
namespace {

using quern::entity::World;

constexpr i64 kFixedTickCounterOfTest = 100'000; // 10 ms at the 10 MHz counter

// Frames of one fixed tick, and of ten (a game at ten frames a second).
class RespawnTest : public testing::OpenGLGameTest, public ::testing::WithParamInterface<i64> {
protected:
    RespawnTest()
        : OpenGLGameTest(480, 270)
    {
    }

    // The playground with threads on, played without drawing until it holds
    // its first quick save.
    void startPlaygroundWithAQuickSave()
    {
        Settings::Threading.enabled = true;
        ASSERT_TRUE(startDemoLevel("playground", m_time, kFixedTickCounter));
        m_undrawn.emplace();
        ASSERT_NE(context().saveGame, nullptr);
        ASSERT_TRUE(playUntil([&] { return context().saveGame->holdsQuickSave(); }, 200));
    }

    // The counter ticks one frame takes, and the fixed ticks in it.
    const i64 ticks = GetParam();
    const i32 perFrame = static_cast<i32>(ticks / kFixedTickCounter);

    const Transform& transformOf(EntityHandle entity) { return transformAt(world(), entity.index()); }
    PlayerMovement& movementOf(EntityHandle entity)
    {
        return *static_cast<PlayerMovement*>(world().getComponent(entity.index(), PlayerMovement::kType));
    }

    // A shard in hand pays for the save; the player waits on the meadow, 2.2
    // left of the save point, which it returns.
    EntityHandle standBeforeThePaidSavePoint()
    {
        AppContext& level = context();
        const EntityHandle savePoint = testing::entityNamed(world(), "savePoint");
        const Vector3 savePointAt = transformOf(savePoint).position;
        level.collectible->onCollected(testing::entityNamed(world(), "shard1"), world());
        level.movement->setScriptedTarget({ savePointAt.x - 2.2f, savePointAt.y, 0.0f });
        const EntityHandle player = level.saveGame->player();
        EXPECT_TRUE(playUntil([&] { return isGrounded(movementOf(player).movementState[kMachineState]); }, 200));
        return savePoint;
    }

private:
    // Nothing these cases play is looked at.
    std::optional<testing::UndrawnFrames> m_undrawn;
};

TEST_P(RespawnTest, ASaveTakenInTheAirBringsThePlayerBackOnTheGroundAndItLandsWithoutAKey)
{
    ASSERT_NO_FATAL_FAILURE(startPlaygroundWithAQuickSave());
    AppContext& level = context();
    ASSERT_NE(level.collectible, nullptr);
    ASSERT_NE(level.movement, nullptr);
    const EntityHandle player = level.saveGame->player();
    const EntityHandle savePoint = standBeforeThePaidSavePoint();
    ASSERT_FALSE(HasFailure());
    const Vector3 savePointAt = transformOf(savePoint).position;

    // A running jump over the save point: it takes the shard in the air.
    testing::pushKey(SDL_SCANCODE_D, true);
    testing::pushKey(SDL_SCANCODE_SPACE, true);
    ASSERT_TRUE(playUntil([&] { return level.saveGame->savedSavePoint == savePoint.value; }, 200 / perFrame, ticks))
        << "no save";
    const f32 savedHeight = transformOf(player).position.y;
    EXPECT_TRUE(isAirborne(movementOf(player).movementState[kMachineState]));
    testing::pushKey(SDL_SCANCODE_SPACE, false);
    play(1, ticks);

    // The death, then the restore: from here on no key is touched.
    const i32 deaths = level.levelStatistics->deaths();
    ASSERT_NE(level.coroutine, nullptr);
    killPlayer(world(), player, *level.coroutine);
    play(1, ticks);
    testing::pushKey(SDL_SCANCODE_D, false);
    ASSERT_TRUE(playUntil([&] { return level.levelStatistics->deaths() == deaths + 1; }, 500 / perFrame, ticks))
        << "no restore";
    const EntityHandle back = level.saveGame->player();
    ASSERT_TRUE(world().isValid(back));
    const Vector3 restoredAt = transformOf(back).position;
    EXPECT_LT(restoredAt.y, savedHeight) << "brought back where the save caught it in the air";
    // It falls from the first tick after the restore, or stands already.
    play(1, ticks);
    EXPECT_LE(transformOf(back).position.y, restoredAt.y);
    // Half a second later it stands on the meadow beside the save point.
    play(50 / perFrame, ticks);
    const Vector3 at = transformOf(back).position;
    EXPECT_TRUE(isGrounded(movementOf(back).movementState[kMachineState]))
        << "still in the air at " << at.x << ", " << at.y;
    EXPECT_NEAR(at.x, savePointAt.x, 1.0f);
    EXPECT_NEAR(at.y, savePointAt.y - 0.1f, 0.3f);
}

// A save that no save point took (a level's own checkpoint) caught the
// player in the air over the meadow: the restore lets it fall from there.
TEST_P(RespawnTest, ASaveWithoutASavePointCaughtInTheAirFallsAtOnceAfterTheRestore)
{
    ASSERT_NO_FATAL_FAILURE(startPlaygroundWithAQuickSave());
    AppContext& level = context();
    const EntityHandle player = level.saveGame->player();
    const Vector3 meadow = transformOf(testing::entityNamed(world(), "savePoint")).position;
    level.movement->setScriptedTarget({ meadow.x + 3.0f, meadow.y, 0.0f });
    ASSERT_TRUE(playUntil([&] { return isGrounded(movementOf(player).movementState[kMachineState]); }, 200));
    const f32 ground = transformOf(player).position.y;

    // A standing jump, saved near its top with the key still held.
    testing::pushKey(SDL_SCANCODE_SPACE, true);
    ASSERT_TRUE(playUntil([&] { return transformOf(player).position.y > ground + 1.5f; }, 100 / perFrame, ticks));
    AppTestPeer::appEventQueue(*app).post(AppEventType::SaveProgress);
    play(1, ticks);
    ASSERT_EQ(level.saveGame->savedSavePoint, 0u);
    const f32 savedHeight = transformOf(player).position.y;
    ASSERT_GT(savedHeight, ground + 1.0f);
    testing::pushKey(SDL_SCANCODE_SPACE, false);
    play(1, ticks);

    // Without a save point the restore counts no death: its log tells it.
    quern::testing::LogCapture log(3);
    killPlayer(world(), player, *level.coroutine);
    ASSERT_TRUE(playUntil([&] { return log.contains("Restoring quick save"); }, 500 / perFrame, ticks))
        << "no restore";
    const EntityHandle back = level.saveGame->player();
    ASSERT_TRUE(world().isValid(back));
    // No key from here: a second later it stands on the meadow below.
    play(100 / perFrame, ticks);
    const Vector3 at = transformOf(back).position;
    EXPECT_TRUE(isGrounded(movementOf(back).movementState[kMachineState]))
        << "still in the air at " << at.x << ", " << at.y;
    EXPECT_NEAR(at.y, ground, 0.3f);
}

// A save a save point took while the player flew past it, a jump pressed
// again just before (the press waits for the landing): after the restore the
// player lands at the save point and stays there. A restore is no press.
TEST_P(RespawnTest, AJumpPressedInTheAirBeforeTheSaveIsNotJumpedAfterTheRestore)
{
    ASSERT_NO_FATAL_FAILURE(startPlaygroundWithAQuickSave());
    AppContext& level = context();
    const EntityHandle player = level.saveGame->player();
    const EntityHandle savePoint = testing::entityNamed(world(), "savePoint");
    const Vector3 savePointAt = transformOf(savePoint).position;
    level.movement->setScriptedTarget({ savePointAt.x + 2.0f, savePointAt.y, 0.0f });
    ASSERT_TRUE(playUntil([&] { return isGrounded(movementOf(player).movementState[kMachineState]); }, 200));

    // A jump, released, then pressed again on the way: the press is buffered.
    // Each key is waited for: on a busy machine it may reach a later tick.
    testing::pushKey(SDL_SCANCODE_SPACE, true);
    ASSERT_TRUE(playUntil([&] { return isAirborne(movementOf(player).movementState[kMachineState]); }, 20 / perFrame + 1, ticks));
    testing::pushKey(SDL_SCANCODE_SPACE, false);
    ASSERT_TRUE(playUntil([&] { return movementOf(player).brakeArmed != 0; }, 10)) << "the release never came";
    testing::pushKey(SDL_SCANCODE_SPACE, true);
    ASSERT_TRUE(playUntil([&] { return movementOf(player).jumpBuffer > 0.0f; }, 10)) << "the press never came";
    ASSERT_TRUE(isAirborne(movementOf(player).movementState[kMachineState]));
    // The save point's save, in the next tick.
    level.saveGame->lastSavePoint = savePoint.value;
    AppTestPeer::appEventQueue(*app).post(AppEventType::SaveProgress);
    play(1);
    testing::pushKey(SDL_SCANCODE_SPACE, false);
    ASSERT_EQ(level.saveGame->savedSavePoint, savePoint.value);
    ASSERT_TRUE(playUntil([&] { return isGrounded(movementOf(player).movementState[kMachineState]); }, 200 / perFrame, ticks));

    const i32 deaths = level.levelStatistics->deaths();
    killPlayer(world(), player, *level.coroutine);
    ASSERT_TRUE(playUntil([&] { return level.levelStatistics->deaths() == deaths + 1; }, 500 / perFrame, ticks))
        << "no restore";
    const EntityHandle back = level.saveGame->player();
    ASSERT_TRUE(world().isValid(back));
    // No key from here: it lands at the save point within half a second and
    // never jumps, in the restore's frame or in the second and a half after.
    i32 landedAt = -1;
    for (i32 frame = 0; frame < 150 / perFrame; ++frame) {
        ASSERT_NE(movementOf(back).movementState[kMachineState], JUMPING)
            << "jumped by itself " << frame * perFrame << " ticks after the restore";
        if (landedAt < 0 && isGrounded(movementOf(back).movementState[kMachineState]))
            landedAt = frame * perFrame;
        play(1, ticks);
    }
    EXPECT_GE(landedAt, 0) << "still in the air";
    EXPECT_LE(landedAt, 50);
    EXPECT_TRUE(isGrounded(movementOf(back).movementState[kMachineState]));
    EXPECT_NEAR(transformOf(back).position.x, savePointAt.x, 0.01f);
}

// A direction held through a save point: as the save point takes the shard,
// the player stops where he stands, and the held key waits for a new press
// (a pit a step past the save point would take him otherwise); released and
// pressed again, it walks him on.
TEST_P(RespawnTest, ASavePointStopsAPlayerWhoHoldsADirectionThroughIt)
{
    ASSERT_NO_FATAL_FAILURE(startPlaygroundWithAQuickSave());
    AppContext& level = context();
    const EntityHandle player = level.saveGame->player();
    const EntityHandle savePoint = standBeforeThePaidSavePoint();
    ASSERT_FALSE(HasFailure());
    const Vector3 savePointAt = transformOf(savePoint).position;

    testing::pushKey(SDL_SCANCODE_D, true);
    ASSERT_TRUE(playUntil([&] { return level.saveGame->savedSavePoint == savePoint.value; }, 200 / perFrame, ticks))
        << "the save point never took the shard";
    const f32 paidAt = transformOf(player).position.x;
    // D is still held: a second later he stands within a step of where he paid.
    play(100 / perFrame, ticks);
    const f32 x = transformOf(player).position.x;
    EXPECT_TRUE(isGrounded(movementOf(player).movementState[kMachineState]));
    EXPECT_LT(x - paidAt, 0.3f) << "walked on from x " << paidAt << " to " << x << " with the key held";
    EXPECT_NEAR(x, savePointAt.x, 1.0f);

    testing::pushKey(SDL_SCANCODE_D, false);
    play(5 / perFrame + 1, ticks);
    testing::pushKey(SDL_SCANCODE_D, true);
    EXPECT_TRUE(playUntil([&] { return transformOf(player).position.x > x + 1.0f; }, 100 / perFrame, ticks))
        << "a new press does not walk him on";
    testing::pushKey(SDL_SCANCODE_D, false);
    play(1, ticks);
}

INSTANTIATE_TEST_SUITE_P(FrameLengths, RespawnTest, ::testing::Values(kFixedTickCounterOfTest, 10 * kFixedTickCounterOfTest),
    [](const ::testing::TestParamInfo<i64>& info) { return std::to_string(info.param / kFixedTickCounterOfTest) + "Ticks"; });

} // namespace
} // namespace harmonize

