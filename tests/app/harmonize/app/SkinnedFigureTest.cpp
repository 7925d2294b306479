// The story level's skinned figure through OpenGL: the App draws the level
// at a fixed step with GPU skinning and again with CPU skinning. In each run
// the figure's head is drawn where its bones put it at two poses half a
// clip apart, and both runs draw the same figure, also with influences of
// bones outside the palette added to its vertices. Frames are read back from
// the window and saved as PNGs in the build folder for a person to look at.

#include "harmonize/app/App.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/SkinningSystem.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/graphics/VertexAttribute.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/graphics/VertexFormat.h"
#include "quern/scene/Camera.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"
#include "modules/quern/openglbackend/PngWriter.h"
#include "support/harmonize/DemoLevelContent.h"

#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

constexpr i32 kWindowWidth = 800;
constexpr i32 kWindowHeight = 450;
constexpr i64 kFrameTicks = 500'000; // counter ticks (10 MHz) a frame: 50 ms
constexpr i32 kHalfClipFrames = 30; // the clip swings from one side to the other in 1.5 s

using testing::Frame;
using testing::Pixel;

using testing::meanDifference;

// What one run of the level saw: the frame and the head's window pixel at
// each of the two poses, and the box the figure can reach on screen.
struct FigureRun {
    Frame frames[2];
    Pixel heads[2];
    Pixel boxLow, boxHigh;
};

class SkinnedFigureTest : public testing::OpenGLGameTest {
protected:
    SkinnedFigureTest()
        : OpenGLGameTest(kWindowWidth, kWindowHeight)
    {
        m_frameTicks = kFrameTicks;
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        // The story's intro takes the camera and the player; these checks want neither.
        Settings::Cutscenes.skipAutostart = true;
        testing::openDemoLevelGame(content, "story");
    }

    // Where a world point lands in the window (bottom row 0).
    Pixel project(const quern::math::Vector3& point)
    {
        return testing::projectToWindow(*app->context(app->currentLevelWorld()).render, point);
    }

    // A point of the top segment, 0.9 above its joint, where the bones put it.
    quern::math::Vector3 headPoint()
    {
        quern::entity::World& w = world();
        const EntityHandle top = testing::entityNamed(w, "figureTop");
        quern::math::Matrix4 m;
        Transform::accumulateWorldMatrix(
            *static_cast<const Transform*>(w.getComponent(top.index(), Transform::kType)), m, {}, w);
        return m.transformPoint({ 0.0f, 0.9f, 0.0f });
    }

    // Every vertex with a free influence slot gets one more influence, with
    // half a weight, of a bone no palette has. Both ways of skinning drop such
    // an influence, so the figure must draw as if it were not there.
    void addOutOfPaletteInfluences()
    {
        const SkinnedInstance& instance = app->context(app->currentLevelWorld()).skinning->instance(0);
        quern::graphics::VertexBuffer& vertices = *instance.vertexBuffer;
        const quern::graphics::VertexFormat& format = vertices.format();
        const u64 indexOffset
            = format.getAttributeWithID(quern::graphics::VertexAttribute::fromString("blendindices(4f)").id).offset;
        const u64 weightOffset
            = format.getAttributeWithID(quern::graphics::VertexAttribute::fromString("blendweight(4f)").id).offset;
        const u64 count = vertices.vertexCount();
        u8* data = vertices.lockVertices(quern::containers::BufferBase::Lock::ReadWrite, 0, count);
        u64 changed = 0;
        for (u64 v = 0; v < count; ++v) {
            u8* vertex = data + v * format.stride;
            f32 indices[4], weights[4];
            std::memcpy(indices, vertex + indexOffset, sizeof indices);
            std::memcpy(weights, vertex + weightOffset, sizeof weights);
            for (i32 k = 0; k < 4; ++k) {
                if (weights[k] != 0.0f)
                    continue;
                indices[k] = 200.0f;
                weights[k] = 0.5f;
                ++changed;
                break;
            }
            std::memcpy(vertex + indexOffset, indices, sizeof indices);
            std::memcpy(vertex + weightOffset, weights, sizeof weights);
        }
        vertices.unlockVertices();
        EXPECT_GT(changed, count / 2);
    }

    FigureRun runLevel(bool gpu)
    {
        Settings::Animation.gpuSkinning = gpu;
        m_time = 0;
        FigureRun run;
        if (!startLevel())
            return run;
        EXPECT_NE(app->context(app->currentLevelWorld()).skinning, nullptr);
        EXPECT_EQ(app->context(app->currentLevelWorld()).skinning->instanceCount(), 1u);
        addOutOfPaletteInfluences();
        // Let the player land and the camera settle first.
        for (i32 i = 0; i < 40; ++i)
            frame();
        for (i32 pose = 0; pose < 2; ++pose) {
            for (i32 i = 0; i < (pose == 0 ? 1 : kHalfClipFrames); ++i)
                frame();
            run.frames[pose] = readWindow();
            run.heads[pose] = project(headPoint());
            const std::string name
                = std::string("skinned-figure-") + (gpu ? "gpu-" : "cpu-") + std::to_string(pose) + ".png";
            testing::savePng(run.frames[pose], name.c_str());
        }
        // Everything the column can reach: 3.6 around its foot.
        const Pixel low = project({ -4.0f - 3.6f, -0.2f, 1.5f });
        const Pixel high = project({ -4.0f + 3.6f, 3.8f, 1.5f });
        run.boxLow = { std::max(low.x, 0), std::max(low.y, 0) };
        run.boxHigh = { std::min(high.x, kWindowWidth - 1), std::min(high.y, kWindowHeight - 1) };
        app->shutdown();
        app.reset();
        return run;
    }
};

bool inside(Pixel p, i32 margin)
{
    return p.x >= margin && p.y >= margin && p.x < kWindowWidth - margin && p.y < kWindowHeight - margin;
}

TEST_F(SkinnedFigureTest, TheFigureBendsAndDrawsTheSameOnTheGpuAndTheCpu)
{
    const FigureRun gpu = runLevel(true);
    const FigureRun cpu = runLevel(false);
    for (const FigureRun* run : { &gpu, &cpu }) {
        SCOPED_TRACE(run == &gpu ? "GPU skinning" : "CPU skinning");
        ASSERT_EQ(run->frames[0].width, static_cast<u32>(kWindowWidth));
        ASSERT_EQ(run->frames[1].width, static_cast<u32>(kWindowWidth));
        for (const Pixel& head : run->heads)
            ASSERT_TRUE(inside(head, 3)) << head.x << ", " << head.y;
        // The head swings far enough that it leaves its other place uncovered.
        EXPECT_GT(std::abs(run->heads[0].x - run->heads[1].x), 20);
        // Where the head is in one pose the frames differ: it is drawn there
        // in that pose and not in the other.
        for (i32 pose = 0; pose < 2; ++pose)
            EXPECT_GT(meanDifference(run->frames[0], run->frames[1], run->heads[pose]), 30.0f) << "pose " << pose;
    }
    // Both ways of skinning draw the figure alike. It bends about the view
    // axis, so the faces the camera sees keep their normals and their light:
    // only edge pixels and thin side faces may differ.
    ASSERT_EQ(gpu.frames[1].rgb.size(), cpu.frames[1].rgb.size());
    u64 area = 0, differing = 0;
    for (i32 y = gpu.boxLow.y; y <= gpu.boxHigh.y; ++y)
        for (i32 x = gpu.boxLow.x; x <= gpu.boxHigh.x; ++x, ++area)
            differing += testing::pixelDifference(gpu.frames[1].at(x, y), cpu.frames[1].at(x, y)) > 24;
    ASSERT_GT(area, 1000u);
    EXPECT_LT(static_cast<f64>(differing), 0.02 * static_cast<f64>(area)) << differing << " of " << area;
    for (i32 pose = 0; pose < 2; ++pose)
        EXPECT_LT(meanDifference(gpu.frames[pose], cpu.frames[pose], gpu.heads[pose]), 12.0f) << "pose " << pose;
}

} // namespace
} // namespace harmonize
