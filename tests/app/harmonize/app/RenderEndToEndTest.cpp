// The game draws a demo level through OpenGL: the App on the test room with
// the default Renderer settings and shadows, in a window of another shape
// than the frame, at a fixed time step. The frame is read back from the
// window, saved as a PNG in the build folder for a person to look at, and
// checked where its parts must land.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/hud/HudRenderPass.h"
#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/LightingSystem.h"
#include "harmonize/systems/ParticleSystem.h"
#include "harmonize/systems/EntityScenePass.h"
#include "harmonize/systems/RenderSystem.h"
#include "support/harmonize/ScriptedPlatformServices.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/systems/LeaderboardsSystem.h"
#include "harmonize/systems/MenuSystem.h"
#include "quern/scene/Node.h"
#include "quern/visuals/Visual.h"
#include <cstring>
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/io/HomeFileSystem.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"
#include "SdlInput.h"
#include "WindowFrame.h"
#include "modules/quern/openglbackend/PngWriter.h"
#include "ReplayScript.h"
#include "support/harmonize/DemoLevelContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <functional>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

constexpr i32 kWindowWidth = 1000; // 5:3, so the 16:9 frame gets bars above and below
constexpr i32 kWindowHeight = 600;

using testing::Frame;


f32 luma(const std::array<f32, 3>& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// Where a world point lands in the window (bottom row 0), through the
// current camera and the output viewport.
std::pair<i32, i32> project(RenderSystem& render, const quern::math::Vector3& point, const ViewportRect& view)
{
    quern::scene::Camera& camera = *render.currentCamera();
    camera.refresh();
    const quern::math::Vector3 eye = camera.viewMatrix().transformPoint(point);
    f32 clip[4];
    camera.projectionMatrix().transform(eye.x, eye.y, eye.z, 1.0f, clip);
    const f32 x = clip[0] / clip[3], y = clip[1] / clip[3];
    return { view.x + static_cast<i32>((x + 1.0f) * 0.5f * static_cast<f32>(view.width)),
        view.y + static_cast<i32>((y + 1.0f) * 0.5f * static_cast<f32>(view.height)) };
}

class RenderEndToEndTest : public testing::OpenGLGameTest {
protected:
    RenderEndToEndTest()
        : OpenGLGameTest(kWindowWidth, kWindowHeight)
    {
        m_frameTicks = 16'667; // a 60 Hz frame
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        Settings::Renderer.renderShadows = true;
        build();
    }
    virtual void build() { testing::openTestRoomGame(content); }

    // Pixels of two frames of one size whose colours differ by more than 24 in all.
    static u64 changedPixels(const Frame& a, const Frame& b)
    {
        u64 changed = 0;
        for (u64 i = 0; i + 2 < a.rgb.size(); i += 3)
            changed += std::abs(a.rgb[i] - b.rgb[i]) + std::abs(a.rgb[i + 1] - b.rgb[i + 1])
                    + std::abs(a.rgb[i + 2] - b.rgb[i + 2])
                > 24;
        return changed;
    }
    // Virtual (x, y), y down, to a window pixel, bottom row 0.
    std::pair<i32, i32> virtualPoint(f32 x, f32 y) const
    {
        const ViewportRect view = computeOutputViewport();
        return { view.x + static_cast<i32>(x / 1920.0f * static_cast<f32>(view.width)),
            view.y + static_cast<i32>((1.0f - y / 1080.0f) * static_cast<f32>(view.height)) };
    }
    // Pixels brighter than `level` in every channel inside a virtual box.
    static u64 brightIn(const Frame& frame, std::pair<i32, i32> topLeft, std::pair<i32, i32> bottomRight, u8 level)
    {
        u64 count = 0;
        for (i32 y = bottomRight.second; y <= topLeft.second; ++y)
            for (i32 x = topLeft.first; x <= bottomRight.first; ++x) {
                const u8* p = frame.at(x, y);
                count += p[0] > level && p[1] > level && p[2] > level;
            }
        return count;
    }
    void save(const Frame& frame, const char* name) { testing::savePng(frame, name); }
};

TEST_F(RenderEndToEndTest, ATestRoomFrameIsLetterboxedLitAndShaded)
{
    ASSERT_TRUE(startLevel());
    for (i32 i = 0; i < 10; ++i)
        frame();
    const Frame lit = readWindow();
    save(lit, "testroom.png");
    ASSERT_EQ(lit.width, static_cast<u32>(kWindowWidth));
    ASSERT_EQ(lit.height, static_cast<u32>(kWindowHeight));

    // Bars above and below the 16:9 frame, and nothing else black at the edges.
    const ViewportRect view = computeOutputViewport();
    EXPECT_EQ(view.y, 19);
    EXPECT_EQ(view.height, 562);
    for (i32 x : { 0, kWindowWidth / 2, kWindowWidth - 1 })
        for (i32 y : { 0, view.y - 1, view.y + view.height, kWindowHeight - 1 }) {
            const u8* p = lit.at(x, y);
            EXPECT_LE(p[0] + p[1] + p[2], 3) << "bar pixel " << x << ", " << y;
        }
    EXPECT_GT(luma(lit.mean(kWindowWidth / 2, view.y + 2, 1)), 40.0f) << "the frame starts right above the bar";

    // The lens clears to its colour where the level draws nothing: high in the
    // middle, where the vignette hardly darkens.
    RenderSystem& render = *app->context(app->currentLevelWorld()).render;
    quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld()));
    const EntityHandle camera = testing::entityNamed(world, "gameCamera");
    const CameraLens& lens = *static_cast<const CameraLens*>(world.getComponent(camera.index(), CameraLens::kType));
    const std::array<f32, 3> sky = lit.mean(view.x + view.width / 2, view.y + view.height * 9 / 10, 3);
    for (i32 c = 0; c < 3; ++c)
        EXPECT_NEAR(sky[c], lens.clearColour[c] * 255.0f, 40.0f) << "channel " << c;

    // The ground box's top faces the sun more than its front does, and shows
    // brighter; both are sampled left of the player, out of every shadow.
    const LightingSystem& lighting = *app->context(app->currentLevelWorld()).lighting;
    ASSERT_GE(lighting.directionalCount(), 1u);
    const f32* towards = lighting.directionalLight(0).direction;
    const quern::math::Vector3 up { 0, 1, 0 }, front { 0, 0, -1 };
    const f32 upFacing = -(towards[0] * up.x + towards[1] * up.y + towards[2] * up.z);
    const f32 frontFacing = -(towards[0] * front.x + towards[1] * front.y + towards[2] * front.z);
    ASSERT_GT(upFacing, frontFacing) << "the demo's sun shines from above";
    const std::array<f32, 3> top = lit.mean(project(render, { -6.0f, 0.0f, -0.3f }, view));
    const std::array<f32, 3> side = lit.mean(project(render, { -6.0f, -0.5f, -1.0f }, view));
    EXPECT_GT(luma(top), luma(side) + 10.0f);

    // Without lighting the level reloads with unlit materials and looks different.
    Settings::Renderer.lightingEnabled = false;
    AppTestPeer::appEventQueue(*app).postLoadLevel({ -2, -1, 1, {} });
    const i32 world0 = app->currentLevelWorld();
    for (i32 i = 0; i < 200 && app->currentLevelWorld() == world0; ++i)
        frame();
    ASSERT_NE(app->currentLevelWorld(), world0);
    for (i32 i = 0; i < 10; ++i)
        frame();
    const Frame unlit = readWindow();
    save(unlit, "testroom-unlit.png");
    ASSERT_EQ(unlit.rgb.size(), lit.rgb.size());
    EXPECT_GT(changedPixels(lit, unlit), lit.rgb.size() / 3 / 50) << "at least 2% of the pixels change";
}

TEST_F(RenderEndToEndTest, ThePhysicsDebugPassDrawsTheCollisionShapesOverTheFrame)
{
    ASSERT_TRUE(startLevel());
    for (i32 i = 0; i < 10; ++i)
        frame();
    const Frame plain = readWindow();
    Settings::Renderer.renderPhysics = true;
    for (i32 i = 0; i < 3; ++i)
        frame();
    const Frame lines = readWindow();
    save(lines, "testroom-physics.png");
    ASSERT_EQ(lines.rgb.size(), plain.rgb.size());
    // The shapes' outlines: thin, but over a thousand pixels.
    EXPECT_GT(changedPixels(plain, lines), 1000u);
}


TEST_F(RenderEndToEndTest, AFrameLargerThanTheWindowIsDrawnWholeAtTheLargestSizeThatFits)
{
    // A 1920 x 1080 frame chosen in the options of this 1000 x 600 window:
    // where targets are filled by copies from the window, the frame drawn is
    // the 16:9 one the window holds; the setting stays what the player chose.
    Settings::Renderer.frameWidth = 1920;
    Settings::Renderer.frameHeight = 1080;
    ASSERT_TRUE(startLevel());
    for (i32 i = 0; i < 10; ++i)
        frame();
    const Frame big = readWindow();
    save(big, "testroom-larger-frame.png");
    EXPECT_EQ(Settings::Renderer.frameWidth, 1920);
    if (framesDrawnThroughCopies()) {
        EXPECT_EQ(computeFrameTargetSize().width, kWindowWidth);
        EXPECT_EQ(computeFrameTargetSize().height, 562);
    }

    const ViewportRect view = computeOutputViewport();
    ASSERT_EQ(view.x, 0);
    ASSERT_EQ(view.y, 19);
    ASSERT_EQ(view.width, kWindowWidth);
    ASSERT_EQ(view.height, 562);
    for (i32 x : { 0, kWindowWidth / 2, kWindowWidth - 1 })
        for (i32 y : { 0, view.y - 1, view.y + view.height, kWindowHeight - 1 }) {
            const u8* p = big.at(x, y);
            EXPECT_LE(p[0] + p[1] + p[2], 3) << "bar pixel " << x << ", " << y;
        }
    // The picture reaches every part of its rectangle: no quarter of it is
    // left black by a copy that covered only part of the frame.
    for (i32 i = 1; i <= 9; i += 2)
        for (i32 j = 1; j <= 9; j += 2) {
            const i32 x = view.x + view.width * i / 10;
            const i32 y = view.y + view.height * j / 10;
            EXPECT_GT(luma(big.mean(x, y, 3)), 12.0f) << "black inside the frame at " << x << ", " << y;
        }
}

// The player on the moves level: its body of race 0 stands on the start block;
// after a harmonize press the body of the other race shows in its place.
class PlayerDrawingTest : public RenderEndToEndTest {
protected:
    void build() override
    {
        testing::openDemoLevelGame(content, "moves");
    }
};

TEST_F(PlayerDrawingTest, HarmonizingShowsTheBodyOfTheOtherRace)
{
    m_frameTicks = 100'000; // one fixed tick a frame
    ASSERT_TRUE(startLevel());
    {
        const testing::UndrawnFrames undrawn;
        for (i32 i = 0; i < 60 - kDrawnBeforeRead; ++i)
            frame();
    }
    for (i32 i = 0; i < kDrawnBeforeRead; ++i)
        frame();
    quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld()));
    const EntityHandle player = testing::entityNamed(world, "player");
    const Transform& body = *static_cast<const Transform*>(world.getComponent(player.index(), Transform::kType));
    const quern::math::Vector3 standing = body.position;
    const Frame light = readWindow();
    save(light, "moves-player-race0.png");

    testing::pushKey(SDL_SCANCODE_RETURN, true);
    testing::pushKey(SDL_SCANCODE_RETURN, false);
    for (i32 i = 0; i < 10; ++i)
        frame();
    const Frame dark = readWindow();
    save(dark, "moves-player-race2.png");
    ASSERT_EQ(static_cast<const Race*>(world.getComponent(player.index(), Race::kType))->value, 2);
    EXPECT_EQ(body.position.x, standing.x) << "the player stood still";

    // The body's pixels change colour: its lower half, below the glow that
    // whitens both; the sky above it does not.
    RenderSystem& render = *app->context(app->currentLevelWorld()).render;
    const ViewportRect view = computeOutputViewport();
    const auto at = project(render, standing - quern::math::Vector3 { 0.0f, 0.6f, 0.0f }, view);
    const std::array<f32, 3> before = light.mean(at), after = dark.mean(at);
    f32 change = 0.0f;
    for (i32 c = 0; c < 3; ++c)
        change = std::max(change, std::fabs(before[c] - after[c]));
    EXPECT_GT(change, 30.0f) << "the body at " << at.first << ", " << at.second;
    const auto sky = project(render, standing + quern::math::Vector3 { 0.0f, 4.0f, 0.0f }, view);
    for (i32 c = 0; c < 3; ++c)
        EXPECT_NEAR(light.mean(sky)[c], dark.mean(sky)[c], 3.0f) << "channel " << c;
}

// The hazards level played by its replay as far as the water jets: the jet
// beside the path and the one across it are drawn as bodies of water from
// their sources down to where they end.
class HazardDrawingTest : public RenderEndToEndTest {
protected:
    void build() override
    {
        testing::openDemoLevelGame(content, "hazards");
        std::string error;
        const std::string script = std::string(QUERN_CONTENT_DIR) + "/replays/hazards.inputs";
        ASSERT_TRUE(quern::replaybuild::buildReplayFile(script, (userFolder.path() / "hazards.replay").string(), error))
            << error;
        Settings::Replay.file = "hazards.replay";
    }
};

TEST_F(HazardDrawingTest, TheWaterJetsShowFromSourceToEnd)
{
    ASSERT_TRUE(startLevel());
    quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld()));
    const EntityHandle player = testing::entityNamed(world, "player");
    // The player walks up to the jet across its path, five fixed ticks a
    // frame (the replay holds an input per tick); only the frames before the
    // read draw.
    m_frameTicks = 500'000;
    {
        const testing::UndrawnFrames undrawn;
        for (i32 i = 0; i < 800 - kDrawnBeforeRead; ++i)
            frame();
    }
    for (i32 i = 0; i < kDrawnBeforeRead; ++i)
        frame();
    const Transform& body = *static_cast<const Transform*>(world.getComponent(player.index(), Transform::kType));
    ASSERT_GT(body.position.x, 80.0f);
    const Frame frame = readWindow();
    save(frame, "hazards-jets.png");

    // Inside each jet's body the picture differs from just beside it; the
    // jet beside the path falls 13 from (88, 9), the one across it 5 from
    // (82.5, 5).
    RenderSystem& render = *app->context(app->currentLevelWorld()).render;
    const ViewportRect view = computeOutputViewport();
    const struct {
        quern::math::Vector3 inside, beside;
    } jets[] = {
        { { 88.0f, 6.0f, 3.0f }, { 90.0f, 6.0f, 3.0f } },
        { { 82.5f, 2.5f, 0.0f }, { 84.0f, 2.5f, 0.0f } },
    };
    for (const auto& jet : jets) {
        const std::array<f32, 3> water = frame.mean(project(render, jet.inside, view));
        const std::array<f32, 3> around = frame.mean(project(render, jet.beside, view));
        f32 difference = 0.0f;
        for (i32 c = 0; c < 3; ++c)
            difference = std::max(difference, std::fabs(water[c] - around[c]));
        EXPECT_GT(difference, 20.0f) << "the jet at " << jet.inside.x;
    }
}

// The same replay as far as the alarm machine: the rain over the enemies'
// floor and the sparks from the alarm post are in view and drawn. Hiding the
// two emitters for a frame that moves nothing on takes their drops and
// sparks out of the picture, and only those.
TEST_F(HazardDrawingTest, TheRainAndTheSparksShow)
{
    ASSERT_TRUE(startLevel());
    quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld()));
    const EntityHandle player = testing::entityNamed(world, "player");
    const EntityHandle emitters[] = { testing::entityNamed(world, "rain"), testing::entityNamed(world, "sparks") };
    m_frameTicks = 500'000;
    {
        // The walk there draws nothing: the emitters run all the same, and
        // come into view with the first drawn frame.
        const testing::UndrawnFrames undrawn;
        for (i32 i = 0; i < 600 - kDrawnBeforeRead; ++i)
            frame();
    }
    for (i32 i = 0; i < kDrawnBeforeRead; ++i)
        frame();
    const Transform& body = *static_cast<const Transform*>(world.getComponent(player.index(), Transform::kType));
    ASSERT_GT(body.position.x, 52.0f);
    const AppContext& context = app->context(app->currentLevelWorld());
    for (EntityHandle e : emitters) {
        const ParticleEmitterRecord* record = context.particles->emitter(e.index());
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->visible) << world.getEntityName(e);
        EXPECT_GT(record->pool.count, 0u) << world.getEntityName(e);
    }
    const Frame shown = readWindow();
    save(shown, "hazards-particles.png");

    // A frame a tenth of a microsecond on: nothing moves, and nothing of the
    // picture changes but what the hidden emitters drew.
    m_frameTicks = 1;
    for (EntityHandle e : emitters)
        context.render->setRenderEnabledRecursive(e, world, false);
    frame();
    const Frame hidden = readWindow();
    frame();
    const Frame again = readWindow();
    const u64 particles = changedPixels(shown, hidden);
    EXPECT_GT(particles, 300u);
    EXPECT_LT(changedPixels(hidden, again) * 20, particles);
}

class HudDrawingTest : public HazardDrawingTest {};

// The HUD over the hazards level (whose level list names the HUD font): the
// level's fade-in, then a half-transparent red panel and a text from the HUD
// font's atlas, placed on the virtual 1920 x 1080 screen, land where the
// letterboxed frame puts them.
TEST_F(HudDrawingTest, TheHudDrawsItsPanelAndAtlasTextOverTheFrame)
{
    ASSERT_TRUE(startLevel());
    ASSERT_TRUE(AppTestPeer::overlay(*app).pass()->drawer().hasFontAtlas());
    // The level fades in from black: dark at first (the two frames after a
    // level start present nothing), clear a second later.
    m_frameTicks = 100'000; // 10 ms a frame
    for (i32 i = 0; i < 3; ++i)
        frame();
    const ViewportRect middle = computeOutputViewport();
    const i32 cx = middle.x + middle.width / 2, cy = middle.y + middle.height * 3 / 4;
    EXPECT_LT(luma(readWindow().mean(cx, cy)), 40.0f);
    {
        const testing::UndrawnFrames undrawn;
        for (i32 i = 0; i < 100 - kDrawnBeforeRead; ++i)
            frame();
    }
    for (i32 i = 0; i < kDrawnBeforeRead; ++i)
        frame();
    EXPECT_GT(luma(readWindow().mean(cx, cy)), 100.0f);
    const f32 red[4] = { 1.0f, 0.0f, 0.0f, 0.8f };
    for (i32 i = 0; i < 3; ++i) {
        AppTestPeer::overlay(*app).addRectangle({ 100, 100, 500, 300 }, AppTestPeer::overlay(*app).whiteTexture(), red);
        AppTestPeer::overlay(*app).addAtlasText("HUD 42", 1500, 900, 96, 2 | 16);
        frame();
    }
    const Frame frame = readWindow();
    save(frame, "hud-overlay.png");
    const ViewportRect view = computeOutputViewport();
    // Virtual (x, y), y down, to a window pixel, bottom row 0.
    const auto at = [&view](f32 x, f32 y) {
        return std::pair<i32, i32> { view.x + static_cast<i32>(x / 1920.0f * static_cast<f32>(view.width)),
            view.y + static_cast<i32>((1.0f - y / 1080.0f) * static_cast<f32>(view.height)) };
    };
    const std::array<f32, 3> panel = frame.mean(at(300, 200));
    EXPECT_GT(panel[0], 190.0f);
    EXPECT_LT(panel[1], 70.0f);
    EXPECT_LT(panel[2], 70.0f);
    for (const auto& outside : { at(80, 200), at(520, 200), at(300, 80), at(300, 320) }) {
        const std::array<f32, 3> c = frame.mean(outside);
        EXPECT_LT(c[0] - c[2], 60.0f) << outside.first << ", " << outside.second; // not the panel's red
    }
    // White glyph pixels in the text's box over the sky, none in a box as
    // large beside it.
    const auto whiteIn = [&frame, &at](f32 left, f32 top, f32 right, f32 bottom) {
        const auto [x0, y1] = at(left, top);
        const auto [x1, y0] = at(right, bottom);
        u64 white = 0;
        for (i32 y = y0; y <= y1; ++y)
            for (i32 x = x0; x <= x1; ++x) {
                const u8* p = frame.at(x, y);
                white += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        return white;
    };
    EXPECT_GT(whiteIn(1300, 850, 1700, 950), 150u);
    EXPECT_EQ(whiteIn(1300, 700, 1700, 800), 0u);
}

// The HUD level in the second language, played from the keyboard and then from
// a controller: the level's shards fly into the counter, the greeting shows as
// a subtitle, and the sign's prompt names the key, then shows the button.
class HudLevelTest : public RenderEndToEndTest {
protected:
    void build() override
    {
        Settings::Game.language = "fr";
        testing::openDemoLevelGame(content, "hud");
    }
    // The textures the sign's label draws with, one sub-mesh each.
    u64 signPages(EntityHandle sign)
    {
        const quern::visuals::Visual* visual
            = app->context(app->currentLevelWorld()).render->visual(sign.index());
        return visual ? visual->subMeshCount() : 0;
    }
};

TEST_F(HudLevelTest, ShardsFillTheCounterTheSubtitleShowsAndTheSignFollowsTheDevice)
{
    ASSERT_TRUE(startLevel());
    const i32 level = app->currentLevelWorld();
    quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(level));
    AppContext& context = app->context(level);
    ASSERT_NE(context.collectible, nullptr);
    ASSERT_EQ(context.collectible->collectiblesInWorld(), 6u);
    const EntityHandle player = testing::entityNamed(world, "player");
    const EntityHandle sign = testing::entityNamed(world, "suitSign");
    m_frameTicks = 100'000; // 10 ms a frame
    {
        const testing::UndrawnFrames undrawn;
        for (i32 i = 0; i < 100 - kDrawnBeforeRead; ++i)
            frame();
    }
    for (i32 i = 0; i < kDrawnBeforeRead; ++i)
        frame();
    // Before the greeting's trigger: no subtitle over the bottom of the frame.
    const auto subtitleTop = virtualPoint(560, 870), subtitleBottom = virtualPoint(1360, 930);
    const u64 before = brightIn(readWindow(), subtitleTop, subtitleBottom, 225);
    // With no controller connected the prompt is the keyboard's from the
    // first frame: the key's name, on the font's own page.
    EXPECT_EQ(signPages(sign), 1u);

    // The walk past the shards and the greeting's trigger draws nothing.
    const Transform* body = static_cast<const Transform*>(world.getComponent(player.index(), Transform::kType));
    {
        const testing::UndrawnFrames undrawn;
        testing::pushKey(SDL_SCANCODE_D, true);
        for (i32 i = 0; i < 1500 && body->position.x < 26.0f; ++i)
            frame();
        testing::pushKey(SDL_SCANCODE_D, false);
        for (i32 i = 0; i < 100 - kDrawnBeforeRead; ++i)
            frame();
    }
    for (i32 i = 0; i < kDrawnBeforeRead; ++i)
        frame();
    ASSERT_GT(body->position.x, 25.0f);
    EXPECT_EQ(context.collectible->collectedCount(), 6);
    ASSERT_EQ(context.collectible->iconCount(), 6u);
    for (u64 i = 0; i < 6; ++i)
        EXPECT_EQ(context.collectible->icon(i).state, CollectibleIconState::InCounter) << "icon " << i;

    // The keyboard has no glyphs: the prompt is the key's name, on the font's
    // own page.
    EXPECT_EQ(signPages(sign), 1u);
    const Frame keyboard = readWindow();
    save(keyboard, "hud-level-keyboard.png");
    // The greeting in French, white over the level.
    EXPECT_LT(before, 20u);
    EXPECT_GT(brightIn(keyboard, subtitleTop, subtitleBottom, 225), before + 100);
    // Six counter sprites along the top left, each in its slot.
    const f32 w = context.collectible->iconWidth(), h = context.collectible->iconHeight();
    for (i32 i = 0; i < 6; ++i) {
        f32 slot[2];
        context.collectible->slotPosition(static_cast<u64>(i), slot);
        EXPECT_EQ(slot[0], w / 2 + 20 + w * static_cast<f32>(i));
        const std::array<f32, 3> c = keyboard.mean(virtualPoint(slot[0], slot[1]), 1);
        EXPECT_GT(c[2], 200.0f) << "slot " << i; // the gem's cyan
        EXPECT_LT(c[0], 90.0f) << "slot " << i;
        EXPECT_EQ(slot[1], h / 2 + 20);
    }
    // Nothing in the seventh slot.
    EXPECT_GT(keyboard.mean(virtualPoint(w / 2 + 20 + 6 * w, h / 2 + 20), 1)[0], 100.0f);

    // A controller's button: prompts switch to its glyphs.
    const int index = testing::attachVirtualPad();
    ASSERT_GE(index, 0);
    // The back end opens the pad when its arrival comes through a frame.
    SDL_Joystick* pad = nullptr;
    for (i32 i = 0; i < 100 && !pad; ++i) {
        frame();
        pad = testing::openedVirtualPad(index);
    }
    ASSERT_NE(pad, nullptr);
    const auto setButton = testing::sdlSymbol<int (*)(SDL_Joystick*, int, Uint8)>("SDL_JoystickSetVirtualButton");
    setButton(pad, SDL_CONTROLLER_BUTTON_X, 1);
    for (i32 i = 0; i < 5; ++i)
        frame();
    setButton(pad, SDL_CONTROLLER_BUTTON_X, 0);
    for (i32 i = 0; i < 100 && signPages(sign) != 2; ++i)
        frame();
    for (i32 i = 0; i < 10; ++i)
        frame();
    EXPECT_EQ(signPages(sign), 2u);
    const Frame controller = readWindow();
    save(controller, "hud-level-controller.png");
    // The glyph's deep blue sits in the middle of the sign, where the key's
    // name was.
    const auto deepBlue = [&](const Frame& frame) {
        const auto [x, y] = project(*context.render, { 21.0f, 3.6f, 1.0f }, computeOutputViewport());
        u64 count = 0;
        for (i32 j = y - 12; j <= y + 12; ++j)
            for (i32 i = x - 60; i <= x + 60; ++i) {
                const u8* p = frame.at(i, j);
                count += p[2] > 150 && p[0] < 90 && p[1] < 120;
            }
        return count;
    };
    EXPECT_EQ(deepBlue(keyboard), 0u);
    EXPECT_GT(deepBlue(controller), 10u);
    testing::sdlSymbol<int (*)(int)>("SDL_JoystickDetachVirtual")(index);
}


// The whole demo game as the player meets it: the title level under the
// menu, driven by key presses through SDL and the real window.
class MenuGameTest : public RenderEndToEndTest {
protected:
    void build() override
    {
        // The player starts in the menu over the title.
        Settings::Development.startLevel = "levels/title";
        ASSERT_TRUE(openWholeGame());
    }
    void startGame(PlatformServices* platform = nullptr)
    {
        app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        app->setUserFiles(&quern::io::getHomeFileSystem());
        if (platform)
            app->setPlatformServices(platform);
        app->init();
        m_frameTicks = 100'000; // 10 ms a frame: one fixed tick each
    }
    // Frames as the main loop runs them: the frame, then the app events.
    void play(i32 frames = 1)
    {
        for (i32 i = 0; i < frames; ++i) {
            m_time += m_frameTicks;
            app->runFrame(m_time);
            app->drainAppEvents();
        }
    }
    bool playUntil(const std::function<bool()>& done, i32 frames = 600)
    {
        for (i32 i = 0; i < frames && !done(); ++i)
            play();
        return done();
    }
    void tap(SDL_Scancode key)
    {
        testing::pushKey(key, true);
        play(2);
        testing::pushKey(key, false);
        play(3);
    }
    quern::entity::World& menuWorld() { return AppTestPeer::worldSwapper(*app).getWorld(kFrontEndWorldIndex); }
    MenuSystem& menu() { return *app->context(kFrontEndWorldIndex).menu; }
    i32 titleLevel() const { return LevelList::referenceLevelIndex(app->levelList().titleLevel()); }
    bool menuOpenOn(i32 page)
    {
        return app->menuShown() && menu().page().current == page
            && (menu().transition().current == kTransitionOpen || menu().transition().current == kTransitionReopened);
    }
    // Steps with the key until the named button is selected.
    void selectButton(const char* name, SDL_Scancode step = SDL_SCANCODE_DOWN)
    {
        const EntityHandle target = testing::entityNamed(menuWorld(), name);
        ASSERT_FALSE(target.isNull()) << name;
        for (i32 i = 0; i < 24 && menu().selectedButton() != target; ++i)
            tap(step);
        ASSERT_EQ(menu().selectedButton(), target) << name;
    }
    std::string settingsFile() const
    {
        std::ifstream in(fs::path(quern::io::getHomeFileSystem().directory()) / "settings.ini");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Pixels brighter than `level` in every channel.
    static u64 brightPixels(const Frame& frame, u8 level)
    {
        u64 count = 0;
        for (u64 i = 0; i + 2 < frame.rgb.size(); i += 3)
            count += frame.rgb[i] > level && frame.rgb[i + 1] > level && frame.rgb[i + 2] > level;
        return count;
    }

    // Destroyed after the App, which the fixture's tear-down lets go first.
    std::unique_ptr<test::ScriptedPlatformServices> storefront;
};

TEST_F(MenuGameTest, OptionsRebindingLevelSelectPauseAndBackToTheMainMenu)
{
    startGame();
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == titleLevel() && menuOpenOn(1); }, 2000));
    {
        const testing::UndrawnFrames undrawn;
        play(60 - kDrawnBeforeRead);
    }
    play(kDrawnBeforeRead);
    EXPECT_STREQ(menu().startCaption(), "START GAME");
    const Frame mainPage = readWindow();
    save(mainPage, "menu-main-page.png");
    EXPECT_GT(brightPixels(mainPage, 200), 2000u);

    // Options: a brightness step is saved at once.
    selectButton("mainOptions");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(5); }, 100));
    play(30);
    const Frame options = readWindow();
    save(options, "menu-options-page.png");
    EXPECT_GT(changedPixels(mainPage, options), 10000u);
    // No picture is read from here on: the rest of the way draws nothing.
    const testing::UndrawnFrames undrawn;
    const f32 brightness = Settings::Graphics.brightness;
    selectButton("optionBrightness");
    tap(SDL_SCANCODE_RIGHT);
    EXPECT_FLOAT_EQ(Settings::Graphics.brightness, brightness + 10.0f);
    EXPECT_NE(settingsFile().find("Brightness = " + std::to_string(static_cast<int>(brightness + 10.0f))),
        std::string::npos)
        << settingsFile();

    // Rebinding Jump on the controls page: the row waits for a key; K takes the jump.
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(1); }, 50));
    selectButton("mainControls");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(6); }, 50));
    selectButton("keyJump");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(menu().options().controls().capturing());
    tap(SDL_SCANCODE_K);
    EXPECT_FALSE(menu().options().controls().capturing());
    EXPECT_EQ(Settings::Input.keyboardJump, 'k');
    EXPECT_NE(settingsFile().find("KeyboardJump = 107"), std::string::npos) << settingsFile();
    play(20); // the cool-down after the rebinding

    // Back to the main page, then the level select: world 0 offers its first level.
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(1); }, 50));
    selectButton("mainLevels");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(3); }, 50));
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(4); }, 50));
    const u8* first = app->levelList().levelRecord(0);
    ASSERT_NE(first, nullptr);
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil(
        [&] { return AppTestPeer::currentLevel(*app) == LevelList::recordWorldEntryIndex(first) && !app->menuShown(); }, 1500));

    // Pause: the menu opens over the level; its quit button goes back to the title.
    play(50);
    // Over a running level the menu opens on the level list at that level.
    tap(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(4); }, 100));
    EXPECT_EQ(menu().selectedButton(), testing::entityNamed(menuWorld(), "levelButton0"));
    tap(SDL_SCANCODE_BACKSPACE);
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(1); }, 50));
    EXPECT_STREQ(menu().startCaption(), "RESUME");
    EXPECT_STREQ(menu().quitCaption(), "MAIN MENU");
    selectButton("mainQuit");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == titleLevel() && menuOpenOn(1); }, 1500));
    EXPECT_STREQ(menu().startCaption(), "START GAME");
}

// The controls page's header band, read back against the same page drawn
// without it: it spans no further than the rows' panels below it.
TEST_F(MenuGameTest, TheControlsHeaderBandStaysWithinThePanels)
{
    startGame();
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == titleLevel() && menuOpenOn(1); }, 2000));
    selectButton("mainControls");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(6); }, 100));
    play(30);
    const Frame shown = readWindow();
    save(shown, "menu-controls-page.png");
    Transform& band = *static_cast<Transform*>(
        menuWorld().getComponent(testing::entityNamed(menuWorld(), "controlsScroll").index(), Transform::kType));
    const quern::math::Vector3 size = band.scale;
    band.scale = {};
    play(2);
    const Frame hidden = readWindow();
    band.scale = size;

    i32 left = 1 << 30, right = -1;
    u64 count = 0;
    for (i32 y = 0; y < static_cast<i32>(shown.height); ++y)
        for (i32 x = 0; x < static_cast<i32>(shown.width); ++x)
            if (testing::pixelDifference(shown.at(x, y), hidden.at(x, y)) > 30) {
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GT(count, 500u) << "the band is drawn";
    // The rows' panels: the jump row's glow is the widest part of a row.
    RenderSystem& render = *app->context(kFrontEndWorldIndex).render;
    const Transform& glow = *static_cast<const Transform*>(
        menuWorld().getComponent(testing::entityNamed(menuWorld(), "keyJumpGlow").index(), Transform::kType));
    const quern::math::Vector3 row = worldPositionOf(menuWorld(), glow);
    const testing::Pixel panelLeft = testing::projectToWindow(render, row - quern::math::Vector3 { glow.scale.x * 0.5f, 0, 0 });
    const testing::Pixel panelRight = testing::projectToWindow(render, row + quern::math::Vector3 { glow.scale.x * 0.5f, 0, 0 });
    EXPECT_GE(left, panelLeft.x - 2);
    EXPECT_LE(right, panelRight.x + 2);
}

// A page of rows whose selected row's frame is read back: the button that
// opens the page from the main page, the row selected first, the row the test
// steps down to, and a row that stays at rest (neither of those two) whose
// panel marks the column.
struct SelectedRowCase {
    const char* name;
    const char* opener;
    i32 page;
    const char* before;
    const char* row;
    const char* columnPanel;
};

void PrintTo(const SelectedRowCase& page, std::ostream* out) { *out << page.name; }

class MenuRowFrameTest : public MenuGameTest, public ::testing::WithParamInterface<SelectedRowCase> {};

// The frame of the selected row, read back frame by frame while the row is
// selected and while it is pressed: it shows on both sides of the row's
// panel, and its colour is found nowhere left or right of the column the
// resting rows' panels make.
TEST_P(MenuRowFrameTest, TheSelectedRowsFrameStaysWithinThePanelsColumn)
{
    const SelectedRowCase& page = GetParam();
    const std::string named = page.row;
    const auto part = [&](const char* suffix) { return named + suffix; };
    startGame();
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == titleLevel() && menuOpenOn(1); }, 2000));
    selectButton(page.opener);
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(page.page); }, 100));
    selectButton(page.before);
    play(30);

    quern::entity::World& w = menuWorld();
    RenderSystem& render = *app->context(kFrontEndWorldIndex).render;
    const auto transformOf = [&](const char* name) -> Transform& {
        return *static_cast<Transform*>(w.getComponent(testing::entityNamed(w, name).index(), Transform::kType));
    };
    // Where a box of the page (a unit cube scaled) reaches, in the window:
    // the point of its right (+1) or left (-1) side at its middle height.
    const auto sideOf = [&](const char* name, f32 side) {
        return testing::projectToWindow(
            render, Transform::localToWorld(transformOf(name), quern::math::Vector3 { 0.5f * side, 0, 0 }, w));
    };
    // The column: a resting row's panel, left and right edge.
    const i32 columnLeft = sideOf(page.columnPanel, -1.0f).x;
    const i32 columnRight = sideOf(page.columnPanel, 1.0f).x;
    ASSERT_GT(columnRight - columnLeft, kWindowWidth / 4);

    // The row under test and the window rows its frame may reach.
    const EntityHandle row = testing::entityNamed(w, page.row);
    const Transform& look = transformOf(part("Look").c_str());
    const quern::math::Vector3 rowAt = worldPositionOf(w, transformOf(part("Glow").c_str()));
    const i32 rowTop = testing::projectToWindow(render, rowAt + quern::math::Vector3 { 0, 0.5f, 0 }).y;
    const i32 rowBottom = testing::projectToWindow(render, rowAt - quern::math::Vector3 { 0, 0.5f, 0 }).y;

    std::vector<Frame> frames;
    std::vector<f32> heights;
    const auto record = [&](i32 count) {
        for (i32 i = 0; i < count; ++i) {
            frames.push_back(readWindow());
            heights.push_back(look.scale.y);
            play();
        }
    };
    // Selected: every frame of the row's growth and a few after it settled.
    testing::pushKey(SDL_SCANCODE_DOWN, true);
    ASSERT_TRUE(playUntil([&] { return menu().selectedButton() == row; }, 50));
    testing::pushKey(SDL_SCANCODE_DOWN, false);
    record(18);
    ASSERT_EQ(menu().selectedButton(), row);
    EXPECT_NEAR(look.scale.y, 1.12f, 0.01f) << "the selected row grows";
    const size_t settled = frames.size() - 1;
    save(frames[settled], (std::string("menu-") + page.name + "-selected-row.png").c_str());
    // Pressed: every frame from the key until the row's flash has settled,
    // however many frames the key takes to come in.
    testing::pushKey(SDL_SCANCODE_RETURN, true);
    bool flashed = false;
    for (i32 i = 0; i < 200 && !(flashed && look.scale.y < 1.125f); ++i) {
        record(1);
        if (!flashed && look.scale.y > 1.2f) {
            flashed = true;
            testing::pushKey(SDL_SCANCODE_RETURN, false);
        }
    }
    ASSERT_TRUE(flashed) << "the press flashes the row";
    record(3);
    const size_t tallest = static_cast<size_t>(std::max_element(heights.begin(), heights.end()) - heights.begin());
    save(frames[tallest], (std::string("menu-") + page.name + "-pressed-row.png").c_str());

    // The frame's colour, where only the frame shows once the row settled:
    // between the side of the row's panel and the side of its frame.
    const testing::Pixel right { (sideOf(part("Panel").c_str(), 1.0f).x + sideOf(part("Glow").c_str(), 1.0f).x) / 2,
        testing::projectToWindow(render, rowAt).y };
    const testing::Pixel left { (sideOf(part("Panel").c_str(), -1.0f).x + sideOf(part("Glow").c_str(), -1.0f).x) / 2,
        right.y };
    const std::array<f32, 3> sampled = frames[settled].mean(right.x, right.y, 0);
    const u8 colour[3] = { static_cast<u8>(sampled[0]), static_cast<u8>(sampled[1]), static_cast<u8>(sampled[2]) };
    const auto isFrame = [&](const u8* p) { return testing::pixelDifference(p, colour) < 45; };
    EXPECT_GT(colour[0], colour[2] + 80) << "the sample is the warm frame, not the panel";
    EXPECT_TRUE(isFrame(frames[settled].at(left.x, left.y))) << "the frame shows on the left too";

    for (size_t f = 0; f < frames.size(); ++f) {
        const Frame& frame = frames[f];
        u64 outside = 0, inside = 0;
        for (i32 y = std::max(0, rowBottom); y <= std::min(kWindowHeight - 1, rowTop); ++y)
            for (i32 x = 0; x < kWindowWidth; ++x) {
                if (!isFrame(frame.at(x, y)))
                    continue;
                if (x < columnLeft - 1 || x > columnRight + 1)
                    ++outside;
                else
                    ++inside;
            }
        EXPECT_EQ(outside, 0u) << "frame " << f << " of the row's animation, height " << heights[f];
        EXPECT_GT(inside, static_cast<u64>(columnRight - columnLeft)) << "frame " << f << ": the row reads as selected";
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, MenuRowFrameTest,
    ::testing::Values(SelectedRowCase { "options", "mainOptions", 5, "optionMusic", "optionSoundEffects", "optionResolutionPanel" },
        // A key row high on the page, clear of the panel its press opens.
        SelectedRowCase { "controls", "mainControls", 6, "keyJump", "keySuit", "keyUpPanel" }),
    [](const ::testing::TestParamInfo<SelectedRowCase>& info) { return std::string(info.param.name); });

// Esc over a level shows where the player is, on a fresh save: a level of a
// world opens that world's list with the level open, selected and named; the
// opening, which is in no world, opens the main (pause) page.
struct PauseCase {
    const char* level;
    i32 page;
    i32 world; // the list's world (page 4)
    const char* button; // the level's tile, selected
    const char* number; // its text
    const char* name; // the list's name line
};

void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.level; }

class PauseMenuTest : public MenuGameTest, public ::testing::WithParamInterface<PauseCase> {
protected:
    // The game started on `level` and played a second, nothing drawn.
    void startOn(const char* level)
    {
        m_startLevel = std::string("levels/") + level;
        Settings::Development.startLevel = m_startLevel.c_str();
        startGame();
        ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) >= 0 && !app->menuShown(); }, 3000));
        play(60);
    }
    // The running scene's skip prompt, as the HUD draws it: its visual.
    const quern::visuals::Visual* skipPromptVisual()
    {
        AppContext& level = app->context(app->currentLevelWorld());
        quern::entity::World& w = AppTestPeer::worldSwapper(*app).getWorld(app->currentLevelWorld());
        const CutsceneTrigger* trigger = componentOf<CutsceneTrigger>(w, level.cutscene->currentTrigger);
        if (!trigger || !isSomeEntity(trigger->skipPrompt) || !level.render)
            return nullptr;
        return level.render->visual(currentHandleOf(w, trigger->skipPrompt).index());
    }
    // Whether the frame just played handed `prompt` to the HUD's drawer.
    bool drawn(const quern::visuals::Visual* prompt)
    {
        for (const OverlayItem& item : AppTestPeer::overlay(*app).drawingItems())
            if (item.kind == OverlayItemKind::Quad && item.visual == prompt)
                return true;
        return false;
    }
    std::string m_startLevel;
};

TEST_P(PauseMenuTest, EscOverALevelShowsWhereThePlayerIs)
{
    const PauseCase& c = GetParam();
    const testing::UndrawnFrames undrawn;
    startOn(c.level);
    tap(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(c.page); }, 300)) << "page " << menu().page().current;
    EXPECT_STREQ(menu().startCaption(), "RESUME");
    if (c.page != 4) {
        EXPECT_EQ(menu().levelNameCaption(), "");
        return;
    }
    EXPECT_EQ(menu().selectedWorld(), c.world);
    const EntityHandle tile = testing::entityNamed(menuWorld(), c.button);
    EXPECT_EQ(menu().selectedButton(), tile);
    const i32 number = componentOf<MenuButton>(menuWorld(), tile)->levelNumber;
    EXPECT_STREQ(menu().levelSelect().buttonText(number), c.number);
    EXPECT_EQ(componentOf<MenuButton>(menuWorld(), tile)->disabled, 0) << "the level the player is in is locked";
    EXPECT_FALSE(menu().levelSelect().isWorldLocked(c.world)) << "the player's world shows locked";
    EXPECT_EQ(menu().levelNameCaption(), c.name);
    // Back leads to the world's own page (once the menu, started just now,
    // takes input).
    play(20);
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(3); }, 100));
    EXPECT_EQ(componentOf<MenuPage>(menuWorld(), menu().currentPage())->worldIndex, c.world);
}

INSTANTIATE_TEST_SUITE_P(Levels, PauseMenuTest,
    ::testing::Values(PauseCase { "playground", 4, 0, "levelButton0", "1", "PLAYGROUND" },
        PauseCase { "cliffs", 4, 0, "levelButton1", "2", "THE CLIFFS" },
        PauseCase { "caverns", 4, 1, "levelButton0", "1", "CRYSTAL CAVERNS" },
        PauseCase { "final", 4, 2, "levelButton0", "1", "THE SUMMIT" },
        // The levels off the campaign are in worlds of their own after it.
        PauseCase { "moves", 4, 3, "levelButton0", "1", "MOVES" },
        PauseCase { "rules", 4, 3, "levelButton1", "2", "RULES" },
        PauseCase { "hazards", 4, 3, "levelButton2", "3", "HAZARDS" },
        PauseCase { "hud", 4, 3, "levelButton3", "4", "SHARDS" },
        PauseCase { "story", 4, 4, "levelButton0", "1", "STORY" },
        PauseCase { "epilogue", 4, 4, "levelButton1", "2", "EPILOGUE" },
        // The opening level is in no world.
        PauseCase { "start", 1, -1, nullptr, nullptr, nullptr }),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.level); });

// Esc during the story's opening scene pauses the scene: the menu opens over
// it with the scene's own input state kept below its own, and on resuming
// the scene goes on in that state, the player still not in control. Esc is
// a key like any other to the scene, whose skip prompt it calls up: the
// prompt shows once the scene goes on, never over the menu.
TEST_F(PauseMenuTest, EscDuringAScenePausesItAndTheSceneGoesOnAfter)
{
    const testing::UndrawnFrames undrawn;
    m_startLevel = "levels/story";
    Settings::Development.startLevel = m_startLevel.c_str();
    startGame();
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) >= 0 && !app->menuShown(); }, 3000));
    InputSwitcher& switcher = app->inputSwitcher();
    ASSERT_TRUE(playUntil([&] { return switcher.topState() == kInputStateCutscene; }, 300)) << "the scene never started";
    play(10);
    ASSERT_EQ(switcher.topState(), kInputStateCutscene);
    tap(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(4); }, 300));
    EXPECT_EQ(menu().levelNameCaption(), "STORY");
    ASSERT_GE(switcher.stackDepth(), 2);
    EXPECT_EQ(switcher.topState(), kInputStateMenu);
    EXPECT_EQ(switcher.stateAt(switcher.stackDepth() - 2), kInputStateCutscene) << "the scene lost its input state";
    CutsceneSystem& scene = *app->context(app->currentLevelWorld()).cutscene;
    const quern::visuals::Visual* prompt = skipPromptVisual();
    ASSERT_NE(prompt, nullptr) << "the scene has no skip prompt to show";
    EXPECT_GT(scene.skipPrompt, 0.0f) << "Esc did not call the skip prompt up";
    play(20); // the menu, started just now, takes input after its cool-down
    EXPECT_FALSE(drawn(prompt)) << "the scene's skip prompt is drawn over the menu";
    tap(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(playUntil([&] { return !app->menuShown(); }, 100));
    EXPECT_EQ(switcher.topState(), kInputStateCutscene);
    ASSERT_GT(scene.skipPrompt, 0.0f);
    play(1);
    EXPECT_TRUE(drawn(prompt)) << "the skip prompt is not drawn as the scene goes on";
    EXPECT_FALSE(app->context(app->currentLevelWorld()).input->movementEnabled) << "the player took the controls mid-scene";
}

// The selected world's marker stands in the corner of its world-select page
// and nowhere else: not over the main page, the options or the level list.
TEST_F(MenuGameTest, TheWorldMarkerShowsOnlyOnItsWorldSelectPage)
{
    startGame();
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == titleLevel() && menuOpenOn(1); }, 2000));
    const auto shownAtCorner = [&](const char* marker) {
        const quern::math::Vector3 at = worldPositionOf(
            menuWorld(), *static_cast<Transform*>(menuWorld().getComponent(
                             testing::entityNamed(menuWorld(), marker).index(), Transform::kType)));
        return std::fabs(at.x - 6.2f) < 0.01f && std::fabs(at.y + 2.8f) < 0.01f;
    };
    const auto expectMarkers = [&](bool world0, const char* where) {
        EXPECT_EQ(shownAtCorner("worldMarker0"), world0) << where;
        EXPECT_FALSE(shownAtCorner("worldMarker1")) << where;
    };
    expectMarkers(false, "main page");
    selectButton("mainOptions");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(5); }, 100));
    expectMarkers(false, "options");
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(1); }, 50));
    selectButton("mainLevels");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(3); }, 50));
    expectMarkers(true, "world select");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(4); }, 50));
    expectMarkers(false, "level list");
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(3); }, 50));
    expectMarkers(true, "world select again");
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playUntil([&] { return menuOpenOn(1); }, 50));
    expectMarkers(false, "main page again");
}

TEST_F(MenuGameTest, TheHudLevelsGoalFillsItsStatisticsBoard)
{
    Settings::Development.startLevel = "levels/hud";
    startGame();
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) >= 0 && !app->menuShown(); }, 2000));
    const i32 level = app->currentLevelWorld();
    quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(level));
    const EntityHandle player = testing::entityNamed(world, "player");
    const auto* body = static_cast<const Transform*>(world.getComponent(player.index(), Transform::kType));
    LevelStatisticsSystem& statistics = *app->context(level).levelStatistics;
    {
        // Only the board is looked at: the walk there draws nothing.
        const testing::UndrawnFrames undrawn;
        play(100);
        // Along the path, past the shards, into the goal at its end.
        testing::pushKey(SDL_SCANCODE_D, true);
        ASSERT_TRUE(playUntil([&] { return statistics.captured(); }, 1500))
            << "the player stopped at " << body->position.x;
        testing::pushKey(SDL_SCANCODE_D, false);
        play(20 - kDrawnBeforeRead);
    }
    play(kDrawnBeforeRead);
    const Frame captured = readWindow();
    // The board counts up for a while once the goal captured the result.
    {
        const testing::UndrawnFrames undrawn;
        play(300 - kDrawnBeforeRead);
    }
    play(kDrawnBeforeRead);
    const Frame board = readWindow();
    save(board, "statistics-board.png");
    EXPECT_GT(statistics.result().timeMs, 1000u);
    EXPECT_EQ(statistics.result().deaths, 0);
    EXPECT_EQ(statistics.result().pickedUp, 6);
    // The counted-up texts change the board.
    EXPECT_GT(changedPixels(captured, board), 50u);
}

TEST_F(MenuGameTest, ShowLeaderboardDrawsTheRankedRowsWithTheirNames)
{
    app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
    storefront = std::make_unique<test::ScriptedPlatformServices>(AppTestPeer::appEventQueue(*app));
    storefront->scriptBoard(30);
    storefront->playerRank = 12;
    for (i32 rank = 1; rank <= 30; ++rank)
        storefront->names[1000 + static_cast<u64>(rank)] = "Runner " + std::to_string(rank);
    app->setUserFiles(&quern::io::getHomeFileSystem());
    app->setPlatformServices(storefront.get());
    app->init();
    m_frameTicks = 100'000;
    // The storefront signs the player in.
    PlayerAuthEvent auth {};
    auth.userId = storefront->signedInUser;
    AppTestPeer::appEventQueue(*app).postEvent(AppEventType::PlayerAuth, &auth, sizeof auth);
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == titleLevel() && menuOpenOn(1); }, 2000));
    play(30);
    const Frame menuOnly = readWindow();

    const u8* playground = app->levelList().levelRecord(0);
    ASSERT_NE(playground, nullptr);
    ASSERT_NE(LevelList::recordLeaderboardName(playground)[0], '\0');
    const ShowLeaderboardEvent show { LevelList::recordWorldEntryIndex(playground) };
    AppTestPeer::appEventQueue(*app).postEvent(AppEventType::ShowLeaderboard, &show, sizeof show);
    LeaderboardsSystem& boards = *app->context(kFrontEndWorldIndex).leaderboards;
    // Around the player: ranks 2 to 22, every name known.
    ASSERT_TRUE(playUntil([&] { return boards.rowCount() == 21 && boards.row(20).name != nullptr; }, 200));
    EXPECT_EQ(boards.row(0).entry.rank, 2);
    EXPECT_STREQ(boards.row(10).name, "Runner 12");
    play(5);
    const Frame panel = readWindow();
    save(panel, "menu-leaderboard-panel.png");
    // The panel darkens the frame and draws 21 rows of white text over it.
    EXPECT_GT(changedPixels(menuOnly, panel), 20000u);
    const auto rowTop = virtualPoint(50, 130), rowBottom = virtualPoint(1880, 1000);
    EXPECT_GT(brightIn(panel, rowTop, rowBottom, 200), 5000u);

    // Back closes it.
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playUntil([&] { return !boards.shown(); }, 50));
}

} // namespace
} // namespace harmonize
