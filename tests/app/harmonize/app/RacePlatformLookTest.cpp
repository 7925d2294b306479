// How platforms read on screen, drawn through OpenGL on the cliffs: the
// stepping stones of race 2 wear the violet of that race, look hollow to the
// player of race 0 that falls through them and solid once it harmonizes; a
// crumbling slab is seen to give way as it stops holding the player. Frames
// are read back from the window and saved as PNGs in the build folder.

#include "harmonize/app/App.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/RaceLook.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "quern/entity/World.h"

#include "OpenGLGameTest.h"
#include "SdlInput.h"
#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace harmonize {
namespace {

using testing::Frame;
using testing::Pixel;

f32 brightness(const std::array<f32, 3>& c) { return (c[0] + c[1] + c[2]) / 3.0f; }

class RacePlatformLookTest : public testing::OpenGLGameTest {
protected:
    RacePlatformLookTest()
        : OpenGLGameTest(960, 540)
    {
    }
    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(startDemoLevel(levelName(), m_time, kFixedTickCounter));
        player = context().saveGame->player();
        ASSERT_FALSE(player.isNull());
    }

    virtual const char* levelName() const { return "cliffs"; }
    PlayerMovement& movement() { return *componentOf<PlayerMovement>(world(), player); }
    i32 race() { return componentOf<Race>(world(), player)->value; }
    Vector3 positionOf(const char* name) { return worldPositionOf(world(), transformAt(world(), testing::entityNamed(world(), name).index())); }

    // The player put down at `at` and left to stand there while the camera
    // comes after it; nothing of the wait is drawn.
    void standAt(const Vector3& at)
    {
        const testing::UndrawnFrames undrawn;
        context().movement->setScriptedTarget(at);
        ASSERT_TRUE(playUntil([&] { return isGrounded(movement().movementState[kMachineState]); }, 300));
        play(300 - kDrawnBeforeRead);
    }
    Frame drawnFrame()
    {
        play(kDrawnBeforeRead);
        return readWindow();
    }

    EntityHandle player;
};

TEST_F(RacePlatformLookTest, AStoneOfTheOtherRaceLooksHollowAndTurnsSolidVioletOnceThePlayerHarmonizes)
{
    // On the cliff's top, the first stone in view to the right.
    const Vector3 cliffTop = positionOf("cliffTop");
    standAt({ cliffTop.x + 3.0f, 6.9f, 0.0f });
    ASSERT_EQ(race(), 0);
    const Frame hollow = drawnFrame();
    testing::savePng(hollow, "race-platform-passable.png");
    const Pixel stone = testing::projectToWindow(*context().render, positionOf("stone1ModelMesh"));
    ASSERT_GT(stone.x, 10);
    ASSERT_LT(stone.x, 950);
    ASSERT_GT(stone.y, 10);
    ASSERT_LT(stone.y, 530);

    // Tab harmonizes: the player takes race 2, the stone's race.
    testing::pushKey(SDL_SCANCODE_TAB, true);
    play(2);
    testing::pushKey(SDL_SCANCODE_TAB, false);
    ASSERT_TRUE(playUntil([&] { return race() == 2; }, 50));
    play(10);
    const Frame solid = drawnFrame();
    testing::savePng(solid, "race-platform-solid.png");

    const std::array<f32, 3> a = hollow.mean(stone.x, stone.y, 6);
    const std::array<f32, 3> b = solid.mean(stone.x, stone.y, 6);
    // Solid, the stone is the race's violet: more blue than green, and red
    // above green; hollow, it is washed out far brighter.
    EXPECT_GT(b[2], b[1] + 20.0f) << b[0] << " " << b[1] << " " << b[2];
    EXPECT_GT(b[0], b[1]) << b[0] << " " << b[1] << " " << b[2];
    EXPECT_GT(brightness(a), brightness(b) + 40.0f)
        << "hollow " << a[0] << " " << a[1] << " " << a[2] << ", solid " << b[0] << " " << b[1] << " " << b[2];
}

TEST_F(RacePlatformLookTest, ACrumblingSlabShakesWhileItHoldsThePlayerAndIsSeenToGoAsItDrops)
{
    const Vector3 slab = positionOf("crumble1");
    const EntityHandle pivot = testing::entityNamed(world(), "crumble1Model");
    AnimationSystem& animation = *context().animation;
    const u64 hideClip = animation.findClip(pivot, worldTextKey(world(), "hide"));
    ASSERT_NE(hideClip, 0u);
    const Platform& record = *componentOf<Platform>(world(), testing::entityNamed(world(), "crumble1"));
    const PlatformWarning& warning = *componentOf<PlatformWarning>(world(), testing::entityNamed(world(), "crumble1"));

    // The slab's far end from the player, which only the slab covers.
    const Vector3 end = positionOf("crumble1ModelMesh") + Vector3 { -1.2f, 0.0f, 0.0f };
    Frame standing;
    {
        // Put down on the slab: the warning runs from the first tick it holds
        // the player, and shows on its animated pivot.
        const testing::UndrawnFrames undrawn;
        context().movement->setScriptedTarget({ slab.x + 0.8f, slab.y + 0.5f + 0.9f, 0.0f });
        ASSERT_TRUE(playUntil([&] { return movement().cluster == testing::entityNamed(world(), "crumble1"); }, 100));
        // A clip asked for plays from the animation's next update.
        play(10);
    }
    EXPECT_TRUE(animation.isPlaying(record.animated, warning.clip)) << "no warning while the slab holds the player";
    standing = drawnFrame();
    testing::savePng(standing, "crumbling-slab-holding.png");
    const Pixel at = testing::projectToWindow(*context().render, end);

    // The tick it gives way, it is seen to go.
    ASSERT_TRUE(playUntil([&] { return isAirborne(movement().movementState[kMachineState]); }, 200));
    play(2);
    EXPECT_TRUE(animation.isPlaying(record.animated, hideClip)) << "the slab dropped the player unseen";
    play(38 - kDrawnBeforeRead);
    const Frame gone = drawnFrame();
    testing::savePng(gone, "crumbling-slab-gone.png");
    EXPECT_GT(testing::meanDifference(standing, gone, at, 4), 40.0f) << "the slab is still drawn where it was";
}

// Drawn at 10 frames a second, as a busy machine draws the game, the slab
// is seen moving under the player in at least three frames before it gives
// way: its warning lasts the whole hold and never passes its rest position
// in a frame's time, and it is large enough to see at this window's size.
// It shakes in place: the drawn slab never sinks below the colliders the
// player stands on, which the warning does not move.
TEST_F(RacePlatformLookTest, ACrumblingSlabIsSeenToShakeInThreeFramesAtTenASecondBeforeItGivesWay)
{
    const EntityHandle slab = testing::entityNamed(world(), "crumble1");
    const EntityHandle mesh = testing::entityNamed(world(), "crumble1ModelMesh");
    const Vector3 rest = positionOf("crumble1ModelMesh");
    {
        const testing::UndrawnFrames undrawn;
        context().movement->setScriptedTarget({ rest.x + 0.8f, rest.y + 0.5f + 0.9f, 0.0f });
        ASSERT_TRUE(playUntil([&] { return movement().cluster == slab; }, 100));
    }
    constexpr i64 kTenthOfASecond = 10 * kFixedTickCounter;
    constexpr i32 kVisiblePixels = 4;
    i32 shaken = 0;
    i32 frames = 0;
    f32 deepest = 0.0f;
    std::string offsets;
    for (; frames < 30 && world().getEnabledMask(slab.index()).test(Collider::kType); ++frames) {
        play(1, kTenthOfASecond);
        if (!world().getEnabledMask(slab.index()).test(Collider::kType))
            break; // gone in this frame: what it shows is the give-way
        const Pixel at = testing::projectToWindow(*context().render, worldPositionOf(world(), transformAt(world(), mesh.index())));
        const Pixel home = testing::projectToWindow(*context().render, rest);
        const i32 offset = std::max(std::abs(at.x - home.x), std::abs(at.y - home.y));
        offsets += std::to_string(offset) + " ";
        shaken += offset >= kVisiblePixels;
        deepest = std::max(deepest, rest.y - worldPositionOf(world(), transformAt(world(), mesh.index())).y);
    }
    EXPECT_LT(deepest, 0.02f) << "the drawn slab sank below the one the player stands on";
    EXPECT_FALSE(world().getEnabledMask(slab.index()).test(Collider::kType)) << "the slab never gave way";
    EXPECT_GE(shaken, 3) << "pixel offsets of the frames it held the player: " << offsets;
}

class DoorWallLookTest : public RacePlatformLookTest {
protected:
    const char* levelName() const override { return "playground"; }
};

// The other race's door wall opens before the player as a door does, not as
// a slab that gives way: drawn at 10 frames a second it is seen sliding down
// into the ground whole, never smaller and never tipped, until its top is
// below the ground's. Sunk, no part of it shows over the ground: where it
// sank the frame is the one drawn with its model taken away.
TEST_F(DoorWallLookTest, TheOtherRacesDoorWallSlidesIntoTheGroundWholeAsThePlayerComesNear)
{
    const EntityHandle wall = testing::entityNamed(world(), "doorWall");
    const Platform& record = *componentOf<Platform>(world(), wall);
    ASSERT_EQ(componentOf<Race>(world(), wall)->value, 2);
    ASSERT_EQ(race(), 0);
    const Vector3 door = positionOf("doorWall");
    const f32 halfHeight = componentOf<Collider>(world(), wall)->halfExtents.y;
    const f32 groundTop = door.y - halfHeight;
    context().movement->setScriptedTarget({ door.x - 2.5f, groundTop + 1.05f, 0.0f });
    constexpr i64 kTenthOfASecond = 10 * kFixedTickCounter;
    f32 lowestTop = door.y + halfHeight;
    i32 framesGoingDown = 0;
    for (i32 frame = 0; frame < 40 && lowestTop > groundTop; ++frame) {
        play(1, kTenthOfASecond);
        const Transform& pivot = transformAt(world(), record.animated.index());
        EXPECT_NEAR(pivot.scale.x, 1.0f, 1e-3f) << "frame " << frame;
        EXPECT_NEAR(pivot.scale.y, 1.0f, 1e-3f) << "frame " << frame;
        EXPECT_NEAR(std::fabs(pivot.rotation.w), 1.0f, 1e-3f) << "frame " << frame;
        const f32 top = worldPositionOf(world(), pivot).y + halfHeight;
        framesGoingDown += top < lowestTop - 0.05f;
        lowestTop = std::min(lowestTop, top);
    }
    EXPECT_TRUE(componentOf<Collider>(world(), wall)->trigger != 0) << "the wall never opened";
    EXPECT_LE(lowestTop, groundTop) << "the wall stands out of the ground, open";
    EXPECT_GE(framesGoingDown, 2) << "the wall was not seen going down";

    // The clip ends and the camera settles: the two frames compared differ
    // only by the wall's model.
    const Vector3 sunkFoot { door.x, groundTop - 4.0f, -1.0f };
    {
        const testing::UndrawnFrames undrawn;
        Pixel last { -1, -1 };
        i32 still = 0;
        for (i32 frame = 0; frame < 600 && still < 20; ++frame) {
            play(1);
            const Pixel at = testing::projectToWindow(*context().render, sunkFoot);
            still = at.x == last.x && at.y == last.y ? still + 1 : 0;
            last = at;
        }
        ASSERT_GE(still, 20) << "the camera never came to rest";
    }
    const Frame sunk = drawnFrame();
    testing::savePng(sunk, "door-wall-sunk.png");
    Transform& mesh = *componentOf<Transform>(world(), testing::entityNamed(world(), "doorWallModelMesh"));
    mesh.position.z += 1000.0f; // past the far plane
    const Frame without = drawnFrame();
    mesh.position.z -= 1000.0f;
    const Pixel low = testing::projectToWindow(*context().render, { door.x - 0.7f, groundTop - 4.2f, -1.0f });
    const Pixel high = testing::projectToWindow(*context().render, { door.x + 0.7f, groundTop - 0.1f, -1.0f });
    i32 shown = 0;
    for (i32 y = std::max(low.y, 0); y <= std::min(high.y, static_cast<i32>(sunk.height) - 1); ++y)
        for (i32 x = std::max(low.x, 0); x <= std::min(high.x, static_cast<i32>(sunk.width) - 1); ++x)
            shown += testing::pixelDifference(sunk.at(x, y), without.at(x, y)) > 60;
    EXPECT_EQ(shown, 0) << "pixels of the sunk wall drawn over the ground";
}

} // namespace
} // namespace harmonize
