// A debug window drawn by the GUI's renderer through the OpenGL device and
// read back from the window: its rounded corners, its colour blended over
// what was there, and its content cut at the clip.

#include "modules/quern/openglbackend/OpenGLDisplayFixture.h"
#include "modules/quern/openglbackend/PngWriter.h"

#include "harmonize/debug/DebugGui.h"
#include "harmonize/debug/DebugGuiRenderer.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/graphics/EmbeddedPrograms.h"
#include "quern/graphics/Font.h"
#include "quern/graphics/materials/UnlitMaterial.h"
#include "quern/input/InputContext.h"
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/render/RenderQueue.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace harmonize {
namespace {

using quern::f32;
using quern::i32;
using quern::u32;
using quern::u8;

class DebugGuiWindowTest : public quern::opengl::testing::OpenGLDisplayTest {
protected:
    void SetUp() override
    {
        OpenGLDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        registry.create<quern::opengl::GLSLShaderProgramHandler>();
        quern::assets::AssetHandlerRegistry::setInstance(&registry);
        quern::assets::ResourceCache* current = &cache;
        quern::assets::ResourceCache::cacheStack().push(&current);
        quern::graphics::UnlitMaterial::registerVertexColorShaders(quern::graphics::ShaderLanguage::GLSL, cache);
        // Bound as nothing: the mouse stays away from the window.
        DebugGui::inputContext().clearBindings();
        DebugGui::state() = DebugGuiState {};
        renderer.ownsQueue = true;
        renderer.setUp(*display, quern::render::RenderQueue::create());
    }
    void TearDown() override
    {
        renderer.destroy();
        DebugGui::clearStringPool();
        quern::graphics::Font::releaseDefault();
        quern::graphics::clearEmbeddedProgramKeys();
        quern::assets::ResourceCache::cacheStack().clear();
        cache.clear();
        quern::assets::AssetHandlerRegistry::setInstance(nullptr);
        OpenGLDisplayTest::TearDown();
    }

    quern::assets::AssetHandlerRegistry registry;
    quern::assets::DefaultResourceCache cache;
    DebugGuiRenderer renderer;
};

void expectNear(const u8* pixel, std::array<f32, 3> expected, const char* what)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixel[c], expected[c], 2.5f) << what << ", channel " << c;
}

TEST_F(DebugGuiWindowTest, AWindowIsRoundedBlendedOverTheFrameAndClipsItsContent)
{
    const f32 clearColour[4] = { 0.2f, 0.4f, 0.6f, 1.0f };
    display->clear(quern::graphics::GraphicsBackEnd::ClearColour, clearColour);
    i32 scroll = 0;
    DebugGui::beginFrame(240);
    // Frame (40, 30) to (240, 180) with corners of radius 6; the content is
    // clipped to x 46 to 222, y 36 to 152.
    DebugGui::beginWindow("Window", 40, 30, 200, 150, &scroll);
    DebugGui::label("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    DebugGui::endWindow();
    DebugGui::endFrame(renderer);

    const Frame frame = readWindow();
    EXPECT_TRUE(quern::opengl::testing::writePng(
        std::string(QUERN_TEST_BINARY_DIR) + "/debug_gui_window.png", frame.width, frame.height, frame.rgb));
    ASSERT_EQ(frame.width, 320u);
    ASSERT_EQ(frame.height, 240u);
    EXPECT_EQ(quern::opengl::glGetError(), static_cast<quern::opengl::GLenum>(quern::opengl::GL_NO_ERROR));

    const std::array<f32, 3> background { 51, 102, 153 };
    // Black at alpha 0xc0 over the clear colour.
    const f32 keep = 1.0f - 192.0f / 255.0f;
    const std::array<f32, 3> window { 51 * keep, 102 * keep, 153 * keep };
    expectNear(frame.at(20, 20), background, "outside the window");
    expectNear(frame.at(150, 60), window, "inside the window");
    expectNear(frame.at(40, 100), window, "on the left edge");
    expectNear(frame.at(140, 30), window, "on the bottom edge");
    // The bounding rectangle's corner pixels lie beyond the rounding: their
    // centres are 7.8 pixels from the arc's centre, the band ends at 7.
    expectNear(frame.at(40, 30), background, "the bottom-left corner");
    expectNear(frame.at(239, 30), background, "the bottom-right corner");
    expectNear(frame.at(40, 179), background, "the top-left corner");
    expectNear(frame.at(239, 179), background, "the top-right corner");

    // The label's row (baseline 138, drawn from 135): letters inside the
    // clip, none past its right edge at x 222.
    int lit = 0;
    for (u32 y = 135; y < 150; ++y)
        for (u32 x = 46; x < 222; ++x)
            lit += frame.at(x, y)[0] > 120;
    EXPECT_GT(lit, 100);
    for (u32 y = 130; y < 155; ++y)
        for (u32 x = 223; x < 239; ++x)
            ASSERT_NEAR(frame.at(x, y)[0], window[0], 2.5f) << "past the clip at " << x << ", " << y;
}

} // namespace
} // namespace harmonize
