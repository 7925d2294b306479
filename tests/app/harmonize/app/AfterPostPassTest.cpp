// The level's pass drawn after the post effects ("AfterPost": a results
// board, a loading prompt) on the game's own frame, with copy targets (as
// Mesa's quirk has the device make them) and with frame-buffer objects (the
// parameter, as on a driver without the quirk): an entity moved there shows
// whole over the finished picture, and the window's depth is cleared for it
// only on the frames that draw it.

#include "harmonize/components/Components.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/EntityScenePass.h"
#include "harmonize/systems/RenderSystem.h"

#include "OpenGLGameTest.h"
#include "PlaygroundRun.h"
#include "WindowFrame.h"
#include "modules/quern/openglbackend/DepthClearCount.h"
#include "support/harmonize/DemoLevelContent.h"

#include "quern/graphics/Display.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/opengl/OpenGLFrameBufferObject.h"
#include "quern/opengl/OpenGLWindowRenderTarget.h"
#include "quern/openglbackend/OpenGLBackEnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace harmonize {
namespace {

using quern::opengl::OpenGLFrameBufferObject;
using testing::Frame;

constexpr i32 kWidth = 480;
constexpr i32 kHeight = 270;

class AfterPostPassTest : public testing::OpenGLGameTest, public ::testing::WithParamInterface<bool> {
protected:
    AfterPostPassTest()
        : OpenGLGameTest(kWidth, kHeight)
    {
    }

    // One frame and the depth clears it asked of GL. With frame-buffer
    // objects nothing else touches the window's depth: 0 is put there first,
    // so that a draw finding it uncleared shows nothing.
    u64 countedFrame()
    {
        if (GetParam()) {
            OpenGLFrameBufferObject::bindWindow();
            const f32 black[4] = { 0, 0, 0, 1 };
            quern::opengl::clearFrameBuffer(quern::graphics::GraphicsBackEnd::ClearDepth, black, 0.0f,
                quern::graphics::Display::get()->context().stateObjectCache);
        }
        const quern::opengl::testing::DepthClearCount clears;
        frame();
        return clears.count();
    }

    // Pixels whose colours differ by more than 24 in all, in a square `half`
    // pixels either side of `centre`.
    static u64 changedAround(const Frame& a, const Frame& b, testing::Pixel centre, i32 half)
    {
        u64 changed = 0;
        for (i32 y = std::max(centre.y - half, 0); y <= std::min(centre.y + half, kHeight - 1); ++y)
            for (i32 x = std::max(centre.x - half, 0); x <= std::min(centre.x + half, kWidth - 1); ++x)
                changed += testing::pixelDifference(a.at(x, y), b.at(x, y)) > 24;
        return changed;
    }
};

TEST_P(AfterPostPassTest, AnEntityMovedThereShowsOverThePictureAndOnlyItsFramesClearTheWindowsDepth)
{
    std::string error;
    ASSERT_TRUE(testing::openDemoGame(content, "playground", error)) << error;
    app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
    app->init();
    // The level's targets are made as it loads, by the device's factory.
    if (GetParam())
        quern::opengl::OpenGLBackEnd::instance().mutableCaps().ARB_framebuffer_object = 1;
    ASSERT_TRUE(testing::runUntilLevelLoads(*app, m_time, m_frameTicks, false));
    RenderSystem& render = *context().render;
    ASSERT_EQ(dynamic_cast<OpenGLFrameBufferObject*>(render.pass(0)->output()) != nullptr, GetParam());
    quern::entity::World& level = world();
    const EntityHandle player = testing::entityNamed(level, "player");
    const auto& body = *static_cast<const Transform*>(level.getComponent(player.index(), Transform::kType));

    for (i32 i = 0; i < kDrawnBeforeRead; ++i)
        frame();
    const u64 levelClears = countedFrame();
    render.setRenderEnabledRecursive(player, level, false);
    countedFrame();
    const Frame without = readWindow();

    render.setRenderEnabledRecursive(player, level, true);
    render.setVisibleRecursive(player.index(), 1, level);
    EXPECT_EQ(countedFrame(), levelClears + 1) << "the frame drawing the player after the post effects";
    const Frame over = readWindow();
    testing::savePng(over, GetParam() ? "after-post-fbo.png" : "after-post-copy.png");
    const testing::Pixel at = testing::projectToWindow(render, { body.position.x, body.position.y + 0.5f, body.position.z });
    EXPECT_GT(changedAround(without, over, at, 30), 100u) << "the player over the picture at " << at.x << ", " << at.y;

    render.setVisibleRecursive(player.index(), 0, level);
    EXPECT_EQ(countedFrame(), levelClears) << "the frame with nothing after the post effects";
}

INSTANTIATE_TEST_SUITE_P(TargetModes, AfterPostPassTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FrameBufferObjects" : "CopyTargets"; });

} // namespace
} // namespace harmonize
