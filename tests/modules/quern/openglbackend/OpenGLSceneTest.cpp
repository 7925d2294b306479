// End to end: a textured cube and a transparent quad drawn by a pass list
// through the OpenGL device, read back from the window, from a copy target and
// from a frame-buffer object; and a pass drawn over a finished frame, in both
// target modes, with the window's depth cleared only for a draw that tests it.

#include "DepthClearCount.h"
#include "OpenGLDisplayFixture.h"
#include "PngWriter.h"

#include "quern/graphics/EmbeddedPrograms.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/Uniform.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/graphics/renderstate/AlphaBlendState.h"
#include "quern/graphics/renderstate/CullState.h"
#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/graphics/renderstate/ShaderProgramState.h"
#include "quern/graphics/renderstate/TextureState.h"
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/opengl/OpenGLFrameBufferObject.h"
#include "quern/opengl/OpenGLPixelBuffer.h"
#include "quern/opengl/OpenGLWindowRenderTarget.h"
#include "quern/render/PassList.h"
#include "quern/render/ScenePass.h"
#include "quern/scene/Camera.h"
#include "quern/scene/Node.h"
#include "quern/visuals/MeshVisual.h"
#include "quern/visuals/SubMesh.h"

#include <array>
#include <cstdlib>

namespace quern::opengl::testing {
namespace {

constexpr u32 kStaticDraw = graphics::BufferUsage::Static | graphics::BufferUsage::Draw;

class OpenGLSceneTest : public OpenGLDisplayTest {
protected:
    void SetUp() override
    {
        OpenGLDisplayTest::SetUp();
        if (IsSkipped())
            return;
        vertexProgram = compile(graphics::EmbeddedProgram::UnlitVertex, graphics::ShaderProgramType::Vertex);
        fragmentProgram = compile(graphics::EmbeddedProgram::UnlitFragment, graphics::ShaderProgramType::Fragment);
        // Premultiplied output: one and one minus source alpha.
        const u8 orange[4] = { 200, 100, 50, 255 };
        const u8 white[4] = { 255, 255, 255, 255 };
        cubeShader = Ref(makeShader(solidTexture(orange), { 1, 1, 1, 1 }, false));
        glassShader = Ref(makeShader(solidTexture(white), { 0.5f, 0.5f, 0.5f, 0.5f }, true));

        rootHold = Ref(new scene::Node());
        auto* root = rootHold.get<scene::Node>();
        add(root, cube(), cubeShader, { -1.5f, 0.0f, 0.0f });
        add(root, quad(), glassShader, { -0.5f, 0.0f, 2.0f });
        cameraHold = Ref(new scene::Camera());
        auto* camera = cameraHold.get<scene::Camera>();
        camera->setTranslation(0, 0, 10);
        pass = new render::ScenePass();
        pass->setCamera(camera);
        pass->setSceneRoot(root);
        pass->clearFlags = graphics::GraphicsBackEnd::ClearColour | graphics::GraphicsBackEnd::ClearDepth;
        passes.addPass(pass);
    }
    void TearDown() override
    {
        passes.clearPasses();
        rootHold = Ref();
        cameraHold = Ref();
        cubeShader = Ref();
        glassShader = Ref();
        held.clear();
        OpenGLDisplayTest::TearDown();
    }

    GLSLShaderProgram* compile(graphics::EmbeddedProgram which, graphics::ShaderProgramType type)
    {
        auto* program = new GLSLShaderProgram(type);
        held.emplace_back(program);
        const graphics::EmbeddedProgramSource& source = graphics::glslProgramSource(which);
        program->setCode(source.text, source.length, source.name);
        return program;
    }

    graphics::Texture* solidTexture(const u8 rgba[4])
    {
        auto* image = device().createPixelBuffer(graphics::GraphicsBackEnd::TextureImage);
        u8 pixels[16];
        for (int i = 0; i < 16; ++i)
            pixels[i] = rgba[i % 4];
        image->setData(pixels, graphics::PixelBufferFormat::create2D(2, 2, graphics::PixelFormat::A8B8G8R8, 0, 0, 0),
            nullptr, OpenGLPixelBuffer::NoMipLevels);
        auto* texture = new graphics::Texture(image);
        held.emplace_back(texture);
        return texture;
    }

    graphics::Shader* makeShader(graphics::Texture* texture, std::array<f32, 4> colour, bool transparent)
    {
        auto* shader = new graphics::Shader();
        auto* programs = new graphics::ShaderProgramState(nullptr);
        programs->setVertexProgram(vertexProgram);
        programs->setFragmentProgram(fragmentProgram);
        programs->addUniform(
            new graphics::ModelViewProjectionMatrixUniform(), graphics::ShaderProgramState::VertexStage);
        auto* tint = new graphics::Uniform("color", graphics::UniformType::Vector, 4);
        tint->setValue(colour.data(), 4);
        programs->addUniform(tint, graphics::ShaderProgramState::FragmentStage);
        programs->addUniform(
            new graphics::TextureUniform("textureMap", 0), graphics::ShaderProgramState::FragmentStage);
        shader->setShaderProgramState(programs);
        auto* textures = new graphics::TextureState(nullptr);
        textures->setTexture(0, texture);
        textures->setMipmapMode(0, 0);
        shader->setTextureState(textures);
        shader->getCullState()->setCullMode(graphics::CullState::CullNone);
        if (transparent) {
            graphics::AlphaBlendState* blend = shader->getAlphaBlendState();
            blend->setEnabled(true);
            blend->setSourceFactor(graphics::AlphaBlendState::BlendFactor::One);
            blend->setDestinationFactor(graphics::AlphaBlendState::BlendFactor::OneMinusSourceAlpha);
            shader->getDepthBufferState()->setWriteEnabled(false);
        }
        return shader;
    }

    // Position and texture coordinates of a triangle-list mesh.
    static visuals::MeshVisual* mesh(const std::vector<f32>& vertices)
    {
        auto* visual = new visuals::MeshVisual();
        graphics::VertexBuffer* buffer = visual->getVertexBuffer(kStaticDraw);
        buffer->setVertexFormat(graphics::VertexFormat::fromFlags(
            graphics::VertexFormat::kHasPosition | (1u << graphics::VertexFormat::kTexCoordShift)));
        const u64 count = vertices.size() / 5;
        buffer->resizeElements(count);
        auto* at = reinterpret_cast<f32*>(buffer->lockVertices(containers::BufferBase::Lock::Write, 0, count));
        std::copy(vertices.begin(), vertices.end(), at);
        buffer->unlockVertices();
        visual->appendSubMesh(new visuals::SubMesh());
        return visual;
    }
    // A 2 x 2 x 2 cube around the origin, two triangles a face.
    static visuals::MeshVisual* cube()
    {
        std::vector<f32> v;
        for (int axis = 0; axis < 3; ++axis) {
            for (f32 side : { -1.0f, 1.0f }) {
                const f32 corners[6][2] = { { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, -1 }, { 1, 1 }, { -1, 1 } };
                for (const auto& c : corners) {
                    f32 p[3];
                    p[axis] = side;
                    p[(axis + 1) % 3] = c[0];
                    p[(axis + 2) % 3] = c[1];
                    v.insert(v.end(), { p[0], p[1], p[2], (c[0] + 1) / 2, (c[1] + 1) / 2 });
                }
            }
        }
        return mesh(v);
    }
    // A 2 x 2 square facing the camera.
    static visuals::MeshVisual* quad()
    {
        return mesh({ -1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1 });
    }
    void add(scene::Node* root, visuals::MeshVisual* visual, Ref& shader, std::array<f32, 3> at)
    {
        visual->setMaterial(shader.get<graphics::Material>());
        auto* node = new scene::Node();
        node->setVisual(visual);
        node->setTranslation(at[0], at[1], at[2]);
        root->addChild(node);
    }

    static void expectNear(const u8* pixel, std::array<int, 3> expected, const char* where)
    {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], expected[c], 3) << where << " channel " << c;
    }
    // Cube alone, glass over the cube, glass alone, background (window pixels).
    void expectScene(const Frame& frame)
    {
        ASSERT_EQ(frame.width, 320u);
        expectNear(frame.at(110, 120), { 200, 100, 50 }, "cube");
        expectNear(frame.at(135, 120), { 228, 178, 153 }, "glass over the cube");
        expectNear(frame.at(165, 120), { 128, 128, 128 }, "glass");
        expectNear(frame.at(300, 120), { 0, 0, 0 }, "background");
        expectNear(frame.at(110, 20), { 0, 0, 0 }, "below the cube");
    }
    graphics::Texture* targetImage()
    {
        auto* image = device().createPixelBuffer(graphics::GraphicsBackEnd::RenderTargetImage);
        image->create(graphics::PixelBufferFormat::create2D(320, 240, graphics::PixelFormat::A8B8G8R8, 0, 0, 0),
            OpenGLPixelBuffer::NoMipLevels);
        auto* texture = new graphics::Texture(image);
        held.emplace_back(texture);
        return texture;
    }

    std::vector<Ref> held;
    GLSLShaderProgram* vertexProgram = nullptr;
    GLSLShaderProgram* fragmentProgram = nullptr;
    Ref cubeShader;
    Ref glassShader;
    Ref rootHold;
    Ref cameraHold;
    render::ScenePass* pass = nullptr;
    render::PassList passes;
};

TEST_F(OpenGLSceneTest, ACubeAndGlassDrawnByAPassListReadBackWithTheirColours)
{
    passes.renderFrame(*display);
    const Frame frame = readWindow();
    EXPECT_TRUE(
        writePng(std::string(QUERN_TEST_BINARY_DIR) + "/opengl_scene.png", frame.width, frame.height, frame.rgb));
    expectScene(frame);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    display->present();
    // A second frame draws the same.
    passes.renderFrame(*display);
    expectScene(readWindow());
}

TEST_F(OpenGLSceneTest, CopyTargetsAndFrameBufferObjectsGiveTheWindowsImage)
{
    passes.renderFrame(*display);
    const Frame window = readWindow();
    // Mesa's quirk gives the copy path; the frame-buffer object is built directly.
    Ref copy(new OpenGLTextureRenderTarget(display->context().stateObjectCache));
    Ref frameBuffer(new OpenGLFrameBufferObject(&device().caps(), display->context().stateObjectCache));
    for (Ref* target : { &copy, &frameBuffer }) {
        auto* output = target->get<graphics::TextureRenderTarget>();
        graphics::Texture* image = targetImage();
        output->addTexture(image);
        output->setViewport(0, 0, 320, 240);
        pass->setOutput(output);
        passes.renderFrame(*display);
        const Frame drawn = readTexture(image);
        SCOPED_TRACE(target == &copy ? "copy target" : "frame-buffer object");
        expectScene(drawn);
        EXPECT_EQ(drawn.rgb, window.rgb);
        pass->setOutput(nullptr);
    }
}

// A pass that keeps the depth it found and draws into it: the copy target's
// depth image must follow, though no clear told it the depth changed.
TEST_F(OpenGLSceneTest, ACopyTargetsDepthImageTakesTheDepthOfDrawsWithoutADepthClear)
{
    Ref copy(new OpenGLTextureRenderTarget(display->context().stateObjectCache));
    auto* output = copy.get<graphics::TextureRenderTarget>();
    output->addTexture(targetImage());
    auto* depthImage = device().createPixelBuffer(graphics::GraphicsBackEnd::RenderTargetImage);
    depthImage->create(graphics::PixelBufferFormat::create2D(320, 240, graphics::PixelFormat::D16, 0, 0, 0),
        OpenGLPixelBuffer::NoMipLevels);
    auto* depth = new graphics::Texture(depthImage);
    held.emplace_back(depth);
    output->addTexture(depth);
    output->setViewport(0, 0, 320, 240);
    pass->setOutput(output);
    const auto depthAt = [&](u32 x, u32 y) {
        auto& pixels = *static_cast<OpenGLPixelBuffer*>(depthImage);
        std::vector<f32> values(320u * 240u);
        glBindTexture(pixels.target(), pixels.name());
        glGetTexImage(pixels.target(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
        glBindTexture(pixels.target(), 0);
        return values[y * 320u + x];
    };

    passes.renderFrame(*display);
    EXPECT_LT(depthAt(110, 120), 1.0f);
    ASSERT_FLOAT_EQ(depthAt(230, 120), 1.0f);

    // A second cube to the right, drawn over the first frame's depth.
    add(rootHold.get<scene::Node>(), cube(), cubeShader, { 3.0f, 0.0f, 0.0f });
    pass->clearFlags = graphics::GraphicsBackEnd::ClearColour;
    pass->invalidate();
    passes.renderFrame(*display);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    EXPECT_LT(depthAt(230, 120), 1.0f);
    EXPECT_LT(depthAt(110, 120), 1.0f);
    pass->setOutput(nullptr);
}

// The game's frame in small: the scene drawn into a target with depth, a
// picture shown in the window by a pass that tests no depth (as the post
// effects' last one does), then a pass over that picture which asks for the
// window's depth cleared before its draws test it. With copy targets the
// scene was drawn in the window and left its depth there; with frame-buffer
// objects (the parameter) the window's depth is whatever came before, here
// 0, so that a draw that finds it uncleared shows nothing.
class DrawnOverTheFrameTest : public OpenGLSceneTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        OpenGLSceneTest::SetUp();
        if (IsSkipped())
            return;
        if (GetParam())
            device().mutableCaps().ARB_framebuffer_object = 1;
        sceneTarget = Ref(device().createRenderTarget());
        auto* target = sceneTarget.get<graphics::TextureRenderTarget>();
        ASSERT_EQ(dynamic_cast<OpenGLFrameBufferObject*>(target) != nullptr, GetParam());
        target->addTexture(targetImage());
        auto* depthImage = device().createPixelBuffer(graphics::GraphicsBackEnd::RenderTargetImage);
        depthImage->create(graphics::PixelBufferFormat::create2D(320, 240, graphics::PixelFormat::D16, 0, 0, 0),
            OpenGLPixelBuffer::NoMipLevels);
        held.emplace_back(new graphics::Texture(depthImage));
        target->addTexture(held.back().get<graphics::Texture>());
        target->setViewport(0, 0, 320, 240);
        pass->setOutput(target);

        const u8 blue[4] = { 0, 0, 255, 255 };
        pictureShader = Ref(makeShader(solidTexture(blue), { 1, 1, 1, 1 }, false));
        pictureShader.get<graphics::Shader>()->getDepthBufferState()->setTestEnabled(false);
        const u8 green[4] = { 0, 255, 0, 255 };
        for (bool tests : { true, false }) {
            Ref& shader = tests ? testingShader : untestedShader;
            shader = Ref(makeShader(solidTexture(green), { 1, 1, 1, 1 }, false));
            shader.get<graphics::Shader>()->getDepthBufferState()->setTestEnabled(tests);
        }
        auto* camera = cameraHold.get<scene::Camera>();
        picture = new render::ScenePass();
        picture->setCamera(camera);
        picture->setSceneRoot(root(pictureShader, 50.0f, 0.0f));
        picture->clearFlags = graphics::GraphicsBackEnd::ClearColour;
        passes.addPass(picture);
        over = new render::ScenePass();
        over->setCamera(camera);
        over->clearFlags = graphics::GraphicsBackEnd::ClearDepthBeforeTest;
        passes.addPass(over);
    }
    void TearDown() override
    {
        passes.clearPasses();
        pass = nullptr;
        sceneTarget = Ref();
        roots.clear();
        pictureShader = testingShader = untestedShader = Ref();
        OpenGLSceneTest::TearDown();
    }

    // A root holding one square `size` wide, `depth` along the view from the origin.
    scene::Node* root(Ref& shader, f32 size, f32 depth)
    {
        roots.emplace_back(new scene::Node());
        auto* node = roots.back().get<scene::Node>();
        add(node, quad(), shader, { -1.5f, 0.0f, depth });
        node->child(0)->setScale(size, size, 1.0f);
        return node;
    }
    // A frame, counting its depth clears; with frame-buffer objects over a
    // window whose depth is 0 everywhere. (With copy targets the scene's
    // clear comes first, and a depth clear the frame before left waiting must
    // not be made after it.)
    u64 frame()
    {
        if (GetParam()) {
            bindWindow();
            const f32 black[4] = { 0, 0, 0, 1 };
            clearFrameBuffer(
                graphics::GraphicsBackEnd::ClearDepth, black, 0.0f, display->context().stateObjectCache);
        }
        const DepthClearCount clears;
        passes.renderFrame(*display);
        return clears.count();
    }
    void bindWindow()
    {
        if (GetParam())
            OpenGLFrameBufferObject::bindWindow();
    }
    f32 windowDepth(i32 x, i32 y)
    {
        bindWindow();
        f32 value = -1.0f;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &value);
        return value;
    }

    Ref sceneTarget;
    Ref pictureShader;
    Ref testingShader;
    Ref untestedShader;
    std::vector<Ref> roots;
    render::ScenePass* picture = nullptr;
    render::ScenePass* over = nullptr;
};

TEST_P(DrawnOverTheFrameTest, TheWindowsDepthIsClearedOnlyForADrawThatTestsIt)
{
    // The frame without the pass over it: what the window's depth holds then,
    // over the cube and past the square drawn below, and the depth clears it makes.
    over->enabled = 0;
    over->invalidate();
    frame();
    const u64 sceneClears = frame();
    const std::pair<i32, i32> cube { 110, 120 }, past { 300, 120 };
    const f32 sceneDepth[2] = { windowDepth(cube.first, cube.second), windowDepth(past.first, past.second) };
    const Frame plain = readWindow();
    for (i32 x : { cube.first, 165, past.first })
        expectNear(plain.at(static_cast<u32>(x), 120), { 0, 0, 255 }, "the picture");
    over->enabled = 1;
    over->invalidate();

    // A square behind the cube and larger than it on screen: what it covers
    // shows green.
    enum class Over { TestsDepth, TestsNoDepth, Nothing };
    struct Case {
        const char* name;
        Over content;
    };
    const Case cases[] = {
        { "a square that tests depth", Over::TestsDepth },
        { "a square that tests no depth, as the debug lines", Over::TestsNoDepth },
        { "nothing", Over::Nothing },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        over->setSceneRoot(c.content == Over::Nothing
                ? (roots.emplace_back(new scene::Node()), roots.back().get<scene::Node>())
                : root(c.content == Over::TestsDepth ? testingShader : untestedShader, 4.0f, -3.0f));
        // The second frame finds the first one's pass over the picture behind it.
        frame();
        const u64 clears = frame();
        const Frame drawn = readWindow();
        const bool shows = c.content != Over::Nothing;
        const std::array<int, 3> square = shows ? std::array<int, 3> { 0, 255, 0 } : std::array<int, 3> { 0, 0, 255 };
        expectNear(drawn.at(static_cast<u32>(cube.first), 120), square, "over the cube");
        expectNear(drawn.at(165, 120), square, "beside the cube");
        expectNear(drawn.at(static_cast<u32>(past.first), 120), { 0, 0, 255 }, "past the square");
        if (c.content == Over::TestsDepth) {
            EXPECT_EQ(clears, sceneClears + 1);
            EXPECT_FLOAT_EQ(windowDepth(past.first, past.second), 1.0f);
        } else {
            EXPECT_EQ(clears, sceneClears);
            EXPECT_FLOAT_EQ(windowDepth(cube.first, cube.second), sceneDepth[0]);
            EXPECT_FLOAT_EQ(windowDepth(past.first, past.second), sceneDepth[1]);
        }
    }
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(TargetModes, DrawnOverTheFrameTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FrameBufferObjects" : "CopyTargets"; });

} // namespace
} // namespace quern::opengl::testing
