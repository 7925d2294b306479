// The demo levels' lines drawn through OpenGL: the story's still ribbon over
// the start of the path shows from the first frames, and the player's trail
// shows behind the player while it walks and is gone once it has stood a
// while; a speech bubble's tail runs from its root to its body, the rules
// level's lightning bolt from the cloud to the tall wall, and the hazards
// level's alarm beam from the machine towards the player. The frames are
// saved as PNGs in the build folder for a person to look at.

#include "harmonize/app/App.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/BubbleSystem.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/LineRendererSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/scene/Camera.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"
#include "SdlInput.h"
#include "modules/quern/openglbackend/PngWriter.h"
#include "support/harmonize/DemoLevelContent.h"

#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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

// The red pixels a line adds to the frame: drawn opaque red once, then fully
// transparent; the difference is the line alone. The mean column and row of
// the added pixels are where it stands (bottom row 0).
struct AddedRed {
    i64 count = 0;
    f32 meanX = 0.0f;
    f32 meanY = 0.0f;
};

AddedRed addedRed(const Frame& shown, const Frame& hidden)
{
    AddedRed added;
    f64 sumX = 0.0;
    f64 sumY = 0.0;
    for (u32 y = 0; y < shown.height; ++y)
        for (u32 x = 0; x < shown.width; ++x) {
            const i32 px = static_cast<i32>(x);
            const i32 py = static_cast<i32>(y);
            if (isRed(shown.at(px, py)) && !isRed(hidden.at(px, py))) {
                ++added.count;
                sumX += x;
                sumY += y;
            }
        }
    if (added.count) {
        added.meanX = static_cast<f32>(sumX / static_cast<f64>(added.count));
        added.meanY = static_cast<f32>(sumY / static_cast<f64>(added.count));
    }
    return added;
}

// A red pixel within two pixels of (x, y): a line a few pixels wide passes
// there, whatever rounding put it a pixel aside.
bool redAround(const Frame& frame, i32 x, i32 y)
{
    for (i32 j = y - 2; j <= y + 2; ++j)
        for (i32 i = x - 2; i <= x + 2; ++i)
            if (isRed(frame.at(i, j)))
                return true;
    return false;
}

void paint(Line& line, f32 alpha)
{
    const f32 colour[4] = { 1.0f, 0.0f, 0.0f, alpha };
    std::copy(colour, colour + 4, line.startColour);
    std::copy(colour, colour + 4, line.endColour);
}

class LineDrawingTest : public testing::OpenGLGameTest {
protected:
    LineDrawingTest()
        : OpenGLGameTest(960, 540)
    {
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        // The story's intro takes the camera and the player; these checks want neither.
        Settings::Cutscenes.skipAutostart = true;
    }
    bool start(const char* level)
    {
        return startDemoLevel(level, time, kTickCounter);
    }

    static constexpr i64 kTickCounter = 100'000; // one fixed tick a frame
    static constexpr i32 kTicksAWait = 5;

    void frames(i32 count, i64 ticks = kTickCounter) { framesDroppingEvents(time, count, ticks); }
    // Frames that only let time pass: the ticks of `count` frames, five a
    // frame. The lines run every tick as before; fewer frames draw.
    void waitFrames(i32 count)
    {
        frames(count / kTicksAWait, kTicksAWait * kTickCounter);
        frames(count % kTicksAWait);
    }
    // Frames that no read and no line needs, undrawn, then the few drawn
    // ones that bring the picture up to date.
    void settleFrames(i32 count)
    {
        {
            const testing::UndrawnFrames undrawn;
            frames(count - kDrawnBeforeRead);
        }
        frames(kDrawnBeforeRead);
    }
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
    // Puts the player down at `at` and lets the follow camera catch up.
    void movePlayer(const Vector3& at, i32 settle)
    {
        const EntityHandle player = testing::entityNamed(world(), "player");
        static_cast<Transform*>(world().getComponent(player.index(), Transform::kType))->position = at;
        static_cast<RigidBody*>(world().getComponent(player.index(), RigidBody::kType))->velocity = Vector3 {};
        settleFrames(settle);
    }
    template <class T> T& component(const char* name)
    {
        return *static_cast<T*>(world().getComponent(testing::entityNamed(world(), name).index(), T::kType));
    }

    // Shows the line red and hidden on consecutive frames (the colours are
    // read afresh every frame) and returns what it added.
    AddedRed drawnLine(Line& line, const char* png)
    {
        paint(line, 1.0f);
        frames(1);
        const Frame shown = readWindow();
        save(shown, png);
        paint(line, 0.0f);
        frames(1);
        return addedRed(shown, readWindow());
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
    if (IsSkipped())
        return;
    ASSERT_TRUE(start("story"));
    // Past the fade-in; the player stands on the start floor.
    waitFrames(120);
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
    waitFrames(35);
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
    waitFrames(300);
    const Frame stopped = readWindow();
    save(stopped, "story-lines-stopped.png");
    EXPECT_LT(redPixels(stopped).count, 20u);
    const EntityHandle strip = testing::entityNamed(world(), "ribbon");
    EXPECT_EQ(context().lineRenderer->store().record(trailEntity.index()).count, 0u);
    EXPECT_EQ(context().lineRenderer->store().record(strip.index()).count, 2u);
}

TEST_F(LineDrawingTest, ASpeechBubbleTailRunsFromItsRootUpToItsBody)
{
    if (IsSkipped())
        return;
    ASSERT_TRUE(start("story"));
    settleFrames(60);
    // A bubble of the intro's kind over the player, open and staying.
    const EntityHandle player = testing::entityNamed(world(), "player");
    const EntityHandle bubble = context().cutscene->cloneBubble(world(), testing::entityNamed(world(), "introBubble"), player, 0);
    ASSERT_TRUE(world().isValid(bubble));
    context().bubble->openBubble(true, bubble, world());
    frames(40);
    Line& tail = *static_cast<Line*>(world().getComponent(bubble.index(), Line::kType));
    const SpeechBubble& record = *static_cast<const SpeechBubble*>(world().getComponent(bubble.index(), SpeechBubble::kType));
    // The store holds the tail the component names: root to body.
    const quern::visuals::PolylineStore& store = context().lineRenderer->store();
    ASSERT_EQ(store.record(bubble.index()).count, 2u);
    const Vector3 root = playerPosition() + record.speakerOffset;
    EXPECT_NEAR(tail.start.y, root.y, 1e-3f);
    EXPECT_NEAR(tail.end.y, root.y + record.bodyOffset.y, 1e-3f);

    const AddedRed added = drawnLine(tail, "story-lines-bubble-tail.png");
    // Between the root and the panel's lower edge, half the body's height up.
    const auto low = project(tail.start);
    const auto high = project(tail.start + Vector3 { 0.0f, 0.5f, 0.0f });
    EXPECT_GT(added.count, 30);
    EXPECT_NEAR(added.meanX, static_cast<f32>(low.first), 6.0f);
    EXPECT_GE(added.meanY, static_cast<f32>(low.second) - 2.0f);
    EXPECT_LE(added.meanY, static_cast<f32>(high.second) + 2.0f);
}

TEST_F(LineDrawingTest, TheLightningBoltRunsFromTheCloudToTheTallWall)
{
    if (IsSkipped())
        return;
    ASSERT_TRUE(start("rules"));
    movePlayer(Vector3 { 94.0f, 1.5f, 0.0f }, 250);
    Line& bolt = component<Line>("cloud");
    const AddedRed added = drawnLine(bolt, "rules-lines-bolt.png");
    // It jitters sideways, but its pixels lie about the middle of the stroke.
    const Vector3 cloud = static_cast<const Transform&>(component<Transform>("cloud")).position;
    const Vector3 wall = static_cast<const Transform&>(component<Transform>("tallWall")).position;
    const auto middle = project((cloud + wall) * 0.5f);
    EXPECT_GT(added.count, 200);
    EXPECT_NEAR(added.meanX, static_cast<f32>(middle.first), 40.0f);
    EXPECT_NEAR(added.meanY, static_cast<f32>(middle.second), 40.0f);
}

TEST_F(LineDrawingTest, TheAlarmBeamGrowsFromTheMachineTowardsThePlayer)
{
    if (IsSkipped())
        return;
    ASSERT_TRUE(start("hazards"));
    AlarmMachine& alarm = component<AlarmMachine>("alarm");
    const f32 range = alarm.range;
    // Blind while the camera comes over, then watching the player below it.
    alarm.range = 0.0f;
    movePlayer(Vector3 { 60.0f, 1.2f, 0.0f }, 250);
    alarm.range = range;
    ASSERT_TRUE(playerPosition().x > 58.0f && playerPosition().x < 62.0f);
    // The beam grows undrawn until it is a few ticks short of the mark; the
    // lines run again for the frames before the read.
    const f32 drawnFrom = 0.9f - alarm.beamSpeed * 0.01f * static_cast<f32>(kDrawnBeforeRead + 1);
    {
        const testing::UndrawnFrames undrawn;
        for (i32 i = 0; i < 90 && alarm.beamBlend < drawnFrom; ++i)
            frames(1);
    }
    for (i32 i = 0; i < 90 && alarm.beamBlend < 0.9f; ++i)
        frames(1);
    ASSERT_EQ(alarm.state, 1);
    ASSERT_GE(alarm.beamBlend, 0.9f);
    Line& beam = component<Line>("alarm");
    paint(beam, 1.0f);
    frames(1);
    const Frame shown = readWindow();
    save(shown, "hazards-lines-alarm-beam.png");
    paint(beam, 0.0f);
    frames(1);
    const Frame hidden = readWindow();
    EXPECT_GT(addedRed(shown, hidden).count, 100);
    // Red along the beam from the machine towards the player (its far end
    // runs into the player's body), and gone once it is transparent.
    for (const f32 t : { 0.15f, 0.35f, 0.55f, 0.75f }) {
        const auto on = project(beam.start + (beam.end - beam.start) * t);
        EXPECT_TRUE(redAround(shown, on.first, on.second)) << "the beam at " << t;
        EXPECT_FALSE(redAround(hidden, on.first, on.second)) << "the hidden beam at " << t;
    }
}

} // namespace
} // namespace harmonize
