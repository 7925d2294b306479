// The player as a person sees it, on every demo level with a player, drawn
// through OpenGL and read back: its model stands at least 6% of the frame's
// height, and when it walks one way and then the other its visor swings from
// one side of its body to the other. The player's pixels are those that change
// when its meshes are shrunk to nothing for the next frame while it stands.

#include "harmonize/app/App.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/RenderSystem.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"
#include "SdlInput.h"
#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace harmonize {
namespace {

using quern::math::Vector3;
using testing::Frame;

// The player's pixels in one frame: the rows and columns they span, and the
// mean columns of its visor and of its body (the light race's visor is dark
// blue, its body amber).
struct PlayerPixels {
    i64 count = 0;
    i32 top = -1, bottom = 1 << 30, left = 1 << 30, right = -1;
    i64 visorCount = 0;
    f32 visorX = 0.0f;
    i64 bodyCount = 0;
    f32 bodyX = 0.0f;
};

class PlayerReadingTest : public testing::OpenGLGameTest, public ::testing::WithParamInterface<const char*> {
protected:
    PlayerReadingTest() : OpenGLGameTest(960, 540) {}

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        // The intro of the story takes the player; these checks want it free.
        Settings::Cutscenes.skipAutostart = true;
    }

    static constexpr i64 kTickCounter = 100'000; // one fixed tick a frame

    void frames(i32 count) { framesDroppingEvents(time, count); }
    Transform& transformOf(EntityHandle entity)
    {
        return *static_cast<Transform*>(world().getComponent(entity.index(), Transform::kType));
    }
    Vector3 playerCentre()
    {
        return worldPositionOf(world(), transformOf(testing::entityNamed(world(), "player")));
    }

    // The frame as it is, and the same instant drawn without the player's
    // models; the pixels that differ within reach of the player are its own.
    PlayerPixels readPlayer(const char* png)
    {
        time += kTickCounter;
        app->runFrame(time);
        testing::dropAppEvents(*app);
        const Frame shown = testing::readWindow(*app);
        testing::savePng(shown, png);
        // The meshes under the race models: the models' own scales are their
        // clips'.
        Transform* models[2] = { &transformOf(testing::entityNamed(world(), "bodyLightMesh")),
            &transformOf(testing::entityNamed(world(), "bodyDarkMesh")) };
        Vector3 scales[2];
        for (int i = 0; i < 2; ++i) {
            scales[i] = models[i]->scale;
            models[i]->scale = Vector3 {};
        }
        // The next tick: the player stands still, only its meshes are gone.
        time += kTickCounter;
        app->runFrame(time);
        testing::dropAppEvents(*app);
        const Frame hidden = testing::readWindow(*app);
        for (int i = 0; i < 2; ++i)
            models[i]->scale = scales[i];

        // Within two units across and three up and down of the player's centre.
        const Vector3 centre = playerCentre();
        const testing::Pixel a = testing::projectToWindow(*context().render, centre - Vector3 { 2.0f, 3.0f, 0.0f });
        const testing::Pixel b = testing::projectToWindow(*context().render, centre + Vector3 { 2.0f, 3.0f, 0.0f });
        PlayerPixels found;
        f64 visorSum = 0.0;
        f64 bodySum = 0.0;
        for (i32 y = std::max(0, a.y); y <= std::min(static_cast<i32>(shown.height) - 1, b.y); ++y)
            for (i32 x = std::max(0, a.x); x <= std::min(static_cast<i32>(shown.width) - 1, b.x); ++x) {
                const u8* p = shown.at(x, y);
                if (testing::pixelDifference(p, hidden.at(x, y)) < 30)
                    continue;
                ++found.count;
                found.top = std::max(found.top, y);
                found.bottom = std::min(found.bottom, y);
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
                // Dark blue is the visor (the sky's halo is bright), amber the body.
                if (p[2] > p[0] + 10 && p[2] < 150) {
                    ++found.visorCount;
                    visorSum += x;
                } else if (p[0] > p[2] + 60) {
                    ++found.bodyCount;
                    bodySum += x;
                }
            }
        if (found.visorCount)
            found.visorX = static_cast<f32>(visorSum / static_cast<f64>(found.visorCount));
        if (found.bodyCount)
            found.bodyX = static_cast<f32>(bodySum / static_cast<f64>(found.bodyCount));
        return found;
    }

    i64 time = 0;
};

TEST_P(PlayerReadingTest, ThePlayerStandsTallEnoughAndShowsWhichWayItFaces)
{
    if (IsSkipped())
        return;
    const std::string level = GetParam();
    ASSERT_TRUE(startDemoLevel(level.c_str(), time, kTickCounter));
    const i32 viewHeight = computeOutputViewport().height;

    // Landed and standing, then a short walk right and a stop.
    frames(150);
    testing::pushKey(SDL_SCANCODE_D, true);
    frames(40);
    testing::pushKey(SDL_SCANCODE_D, false);
    frames(30);
    const PlayerPixels right = readPlayer(("player-" + level + "-right.png").c_str());
    ASSERT_GT(right.count, 0) << "the player is not drawn";
    const f32 height = static_cast<f32>(right.top - right.bottom + 1) / static_cast<f32>(viewHeight);
    EXPECT_GE(height, 0.06f) << "the player is " << height * 100.0f << "% of the frame's height";

    // The same walk left: the visor swings over to the other side.
    testing::pushKey(SDL_SCANCODE_A, true);
    frames(40);
    testing::pushKey(SDL_SCANCODE_A, false);
    frames(30);
    const PlayerPixels left = readPlayer(("player-" + level + "-left.png").c_str());
    ASSERT_GT(left.count, 0);
    ASSERT_GT(right.visorCount, 0) << "no visor seen facing right";
    ASSERT_GT(left.visorCount, 0) << "no visor seen facing left";
    ASSERT_GT(right.bodyCount, 0);
    ASSERT_GT(left.bodyCount, 0);
    const f32 rightSide = right.visorX - right.bodyX;
    const f32 leftSide = left.visorX - left.bodyX;
    EXPECT_GT(rightSide, 1.0f) << "facing right, the visor sits right of the body's middle";
    EXPECT_LT(leftSide, -1.0f) << "facing left, the visor sits left of the body's middle";
}

INSTANTIATE_TEST_SUITE_P(EveryLevelWithAPlayer, PlayerReadingTest,
    ::testing::Values("moves", "rules", "hazards", "hud", "story", "epilogue", "start", "playground", "cliffs", "caverns",
        "final"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace harmonize
