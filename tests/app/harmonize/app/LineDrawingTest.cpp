// The story level drawn through OpenGL: its still ribbon over the start of
// the path shows from the first frames, and the player's trail shows behind
// the player while it walks and is gone once it has stood a while. The
// frames are saved as PNGs in the build folder for a person to look at.

#include "harmonize/app/App.h"

#include "harmonize/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/LineRendererSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/scene/Camera.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"
#include "SdlInput.h"
#include "modules/quern/opengl/PngWriter.h"
#include "support/harmonize/DemoLevelContent.h"

#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using quern::math::Vector3;

using testing::Frame;

// Strong red with little green and blue: the colour the test gives the trail,
// which nothing else in the level shows (the ribbon's rose keeps its green).
bool isRed(const u8* p) { return p[0] > 150 && p[1] < 80 && p[2] < 80; }

class LineDrawingTest : public testing::OpenGLGameTest {
protected:
    LineDrawingTest()
        : OpenGLGameTest(960, 540)
    {
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        // The story's intro takes the camera and the player; these checks want neither.
        Settings::Cutscenes.skipAutostart = true;
        ASSERT_TRUE(startDemoLevel("render-story", "story", time, kTickCounter));
    }

    static constexpr i64 kTickCounter = 100'000; // one fixed tick a frame

    void frames(i32 count)
    {
        for (i32 i = 0; i < count; ++i) {
            time += kTickCounter;
            app->runFrame(time);
            testing::dropAppEvents(*app);
        }
    }
    quern::entity::World& world() { return app->worldSwapper().getWorld(static_cast<u64>(app->currentLevelWorld())); }
    AppContext& context() { return app->context(app->currentLevelWorld()); }
    Frame readWindow() { return testing::readWindow(*app); }
    void save(const Frame& frame, const char* name) { testing::savePng(frame, name); }
    // Where a world point lands in the window (bottom row 0).
    std::pair<i32, i32> project(const Vector3& point)
    {
        quern::scene::Camera& camera = *context().render->currentCamera();
        camera.refresh();
        const Vector3 eye = camera.viewMatrix().transformPoint(point);
        f32 clip[4];
        camera.projectionMatrix().transform(eye.x, eye.y, eye.z, 1.0f, clip);
        const ViewportRect view = computeOutputViewport();
        return { view.x + static_cast<i32>((clip[0] / clip[3] + 1.0f) * 0.5f * static_cast<f32>(view.width)),
            view.y + static_cast<i32>((clip[1] / clip[3] + 1.0f) * 0.5f * static_cast<f32>(view.height)) };
    }
    Vector3 playerPosition()
    {
        const EntityHandle player = testing::entityNamed(world(), "player");
        return static_cast<const Transform*>(world().getComponent(player.index(), Transform::kType))->position;
    }

    i64 time = 0;
};

// Red pixels of a frame, and their mean column.
struct RedPixels {
    u64 count = 0;
    f32 meanX = 0.0f;
};
RedPixels redPixels(const Frame& frame)
{
    RedPixels red;
    f64 sum = 0.0;
    for (u32 y = 0; y < frame.height; ++y)
        for (u32 x = 0; x < frame.width; ++x)
            if (isRed(frame.at(static_cast<i32>(x), static_cast<i32>(y)))) {
                ++red.count;
                sum += x;
            }
    red.meanX = red.count ? static_cast<f32>(sum / static_cast<f64>(red.count)) : 0.0f;
    return red;
}

TEST_F(LineDrawingTest, TheRibbonShowsAndTheTrailFollowsTheWalkingPlayer)
{
    // Past the fade-in; the player stands on the start floor.
    frames(120);
    const Frame standing = readWindow();
    save(standing, "story-lines-standing.png");

    // The still ribbon, gold to rose, runs from (-17, 6.5) to (-3, 8) in front
    // of the sky: red above blue on it, blue above red just below it.
    for (const f32 t : { 0.3f, 0.5f, 0.7f }) {
        const Vector3 on { -17.0f + 14.0f * t, 6.5f + 1.5f * t, 1.0f };
        const auto ribbon = project(on);
        const auto sky = project(on - Vector3 { 0.0f, 1.2f, 0.0f });
        const u8* r = standing.at(ribbon.first, ribbon.second);
        const u8* s = standing.at(sky.first, sky.second);
        EXPECT_GT(r[0], r[2] + 40) << "the ribbon at " << on.x;
        EXPECT_GT(s[2], s[0]) << "the sky below it at " << on.x;
    }

    EXPECT_LT(redPixels(standing).count, 20u);
    const Vector3 start = playerPosition();
    testing::pushKey(SDL_SCANCODE_D, true);
    frames(35);
    save(readWindow(), "story-lines-trail.png");

    // The trail, made opaque red so that it stands out from everything else;
    // every frame reads the colours afresh.
    const EntityHandle trailEntity = testing::entityNamed(world(), "playerTrail");
    Trail& trail = *static_cast<Trail*>(world().getComponent(trailEntity.index(), Trail::kType));
    const f32 red[4] = { 1.0f, 0.0f, 0.0f, 1.0f };
    std::copy(red, red + 4, trail.startColour);
    std::copy(red, red + 4, trail.endColour);
    trail.endWidth = trail.startWidth;
    frames(35);
    const Frame walking = readWindow();
    save(walking, "story-lines-walking.png");
    const Vector3 now = playerPosition();
    ASSERT_GT(now.x, start.x + 2.0f) << "the player walked right";
    const RedPixels shown = redPixels(walking);
    EXPECT_GT(shown.count, 400u);
    // Behind the player: left of it on the screen.
    EXPECT_LT(shown.meanX, static_cast<f32>(project(now).first));
    const auto behind = project(now - Vector3 { 1.5f, 0.0f, 0.0f });
    EXPECT_TRUE(isRed(walking.at(behind.first, behind.second)));

    // Standing again, the points age away: the fewer are left, the longer
    // each lasts, and the last go within about two and a half seconds.
    testing::pushKey(SDL_SCANCODE_D, false);
    frames(300);
    const Frame stopped = readWindow();
    save(stopped, "story-lines-stopped.png");
    EXPECT_LT(redPixels(stopped).count, 20u);
    const EntityHandle strip = testing::entityNamed(world(), "ribbon");
    EXPECT_EQ(context().lineRenderer->store().record(trailEntity.index()).count, 0u);
    EXPECT_EQ(context().lineRenderer->store().record(strip.index()).count, 2u);
}

} // namespace
} // namespace harmonize
