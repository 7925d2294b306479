// Boxes seen through the game's own camera (as the render system builds it,
// mirrored so that it looks along +z) on real OpenGL: each box shows the
// faces turned toward the camera, wherever it stands in the view, and hides
// what is inside it. The frame is saved as a PNG in the build folder.

#include "modules/quern/openglbackend/OpenGLDisplayFixture.h"
#include "modules/quern/openglbackend/PngWriter.h"
#include "runtime/harmonize/systems/RenderWorld.h"

#include "harmonize/display/DisplaySettings.h"
#include "harmonize/settings/Settings.h"

#include "quern/graphics/EmbeddedPrograms.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/Uniform.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/graphics/renderstate/CullState.h"
#include "quern/graphics/renderstate/ShaderProgramState.h"
#include "quern/graphics/renderstate/TextureState.h"
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/render/PassList.h"
#include "quern/render/ScenePass.h"
#include "quern/scene/Camera.h"
#include "quern/scene/Node.h"
#include "quern/visuals/MeshVisual.h"
#include "quern/visuals/SubMesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::f32;
using quern::i32;
using quern::Ref;
using quern::u32;
using quern::u64;
using quern::u8;
using quern::math::Vector3;

// With kHalf 1, a box centred at z = 0 has its front face at z = -1, nine units before the eye.
// The smaller inner box has its front at -0.5, behind that face.
const Vector3 kEye { 0, 0, -10 };
constexpr f32 kHalf = 1.0f;
constexpr u32 kStaticDraw = quern::graphics::BufferUsage::Static | quern::graphics::BufferUsage::Draw;

// The order carries meaning: a face is axis * 2 + side, with side 1 for the positive end, so Top
// is 1 * 2 + 1 = 3. Opposite faces differ in the lowest bit, which the mirror test uses. kTexels
// counts the entries and is also the width of the texture.
enum Face : u32 { Left, Right, Bottom, Top, Front, Back, Inside, kTexels };
// Front is the face toward -z, the side the game's camera looks from.
constexpr const char* kFaceNames[kTexels] = { "left end", "right end", "underside", "top", "front", "back", "inside" };
// Indexed by Face. Any two colours differ in some channel by far more than the tolerance in
// seen(), so a pixel can match one face at most. Keep that so when changing a colour.
constexpr u8 kColours[kTexels][3] = { { 220, 30, 30 }, { 30, 30, 220 }, { 200, 30, 200 }, { 30, 200, 30 },
    { 220, 200, 30 }, { 30, 200, 200 }, { 255, 255, 255 } };

// A box of half size `half`, two counter-clockwise triangles a face seen from
// outside (as the game's meshes are wound), each face sampling its own texel;
// every face of the box takes the `inside` texel when that is given.
quern::visuals::MeshVisual* box(f32 half, bool inside)
{
    // Five floats a vertex: position, then u and v. Six faces of six vertices give 36 vertices, or
    // 180 floats.
    std::vector<f32> v;
    for (u32 axis = 0; axis < 3; ++axis)
        for (u32 side = 0; side < 2; ++side) {
            const u32 face = inside ? Inside : axis * 2 + side;
            // Aims at the middle of the face's texel, so that filtering cannot mix in a neighbour.
            // Front is face 4 of 7, so u is 4.5 / 7, about 0.643.
            const f32 u = (static_cast<f32>(face) + 0.5f) / static_cast<f32>(kTexels);
            const f32 s = side ? half : -half;
            // (a, b) span the face; a x b points along +axis, so the low side
            // takes its corners in the other order.
            const f32 square[6][2] = { { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, -1 }, { 1, 1 }, { -1, 1 } };
            for (u32 k = 0; k < 6; ++k) {
                // Reading the corners backwards reverses the winding. On the low side the outward
                // normal points along -axis, so the forward order would make the face clockwise
                // from outside and it would be culled.
                const auto& c = square[side ? k : 5 - k];
                f32 p[3];
                // The other two axes follow in cyclic order (for y they are z and x), which keeps
                // a x b pointing along +axis for all three axes.
                p[axis] = s;
                p[(axis + 1) % 3] = c[0] * half;
                p[(axis + 2) % 3] = c[1] * half;
                // The texture is one row high, so v is 0.5 for every vertex.
                v.insert(v.end(), { p[0], p[1], p[2], u, 0.5f });
            }
        }
    auto* visual = new quern::visuals::MeshVisual();
    quern::graphics::VertexBuffer* buffer = visual->getVertexBuffer(kStaticDraw);
    // Position and one set of texture coordinates, which must match the five floats written for
    // each vertex above.
    buffer->setVertexFormat(quern::graphics::VertexFormat::fromFlags(
        quern::graphics::VertexFormat::kHasPosition | (1u << quern::graphics::VertexFormat::kTexCoordShift)));
    const u64 count = v.size() / 5;
    buffer->resizeElements(count);
    // The whole buffer is locked for writing, and the copy has to be finished before the unlock.
    auto* at = reinterpret_cast<f32*>(buffer->lockVertices(quern::containers::BufferBase::Lock::Write, 0, count));
    std::copy(v.begin(), v.end(), at);
    buffer->unlockVertices();
    visual->appendSubMesh(new quern::visuals::SubMesh());
    return visual;
}

// Borrows the camera that the game's render system builds for a camera entity, but draws with a
// pass, a scene root and a shader of its own. A test adds its boxes with add(), renders one frame,
// reads the window back, and uses project() to find the pixel where a face's middle should appear.
class GameCameraFacesTest : public quern::opengl::testing::OpenGLDisplayTest {
protected:
    void SetUp() override
    {
        OpenGLDisplayTest::SetUp();
        // The base may skip the test. SetUp then stops before anything is saved or built, and
        // TearDown has to cope with empty members.
        if (IsSkipped())
            return;
        // Both are process-wide settings, saved before this test or the world it starts can change
        // them, and put back in TearDown.
        m_displaySize = processDisplaySize();
        m_renderer = Settings::Renderer;
        // Set before the world is built, so that the camera gets the shape of this window.
        // project() and the tests' bounds repeat 320 and 240 and must change with it.
        processDisplaySize() = DisplaySize { 320, 240 };
        world = std::make_unique<testing::RenderWorld>();
        const EntityHandle camera = world->scene.add("gameCamera", { "Transform", "CameraLens" });
        world->scene.get<Transform>(camera).position = kEye;
        world->scene.set(camera, "CameraLens", "fieldOfView", { 60 });
        world->scene.set(camera, "CameraLens", "nearPlane", { 0.5 });
        world->scene.set(camera, "CameraLens", "farPlane", { 100 });
        world->start();
        // The camera is read from the render system after one update of the world, and the check
        // below stops the setup if there is none by then.
        world->updateAt(0);
        ASSERT_NE(world->render->currentCamera(), nullptr);

        shader = Ref(makeShader());
        root = Ref(new quern::scene::Node());
        pass = new quern::render::ScenePass();
        // The pass points at a camera that belongs to the world's render system, so the world must
        // live as long as the pass is used.
        pass->setCamera(world->render->currentCamera());
        pass->setSceneRoot(root.get<quern::scene::Node>());
        // Clearing depth as well as colour is needed here, since the depth test decides whether
        // the inner box stays hidden.
        pass->clearFlags = quern::graphics::GraphicsBackEnd::ClearColour | quern::graphics::GraphicsBackEnd::ClearDepth;
        passes.addPass(pass);
    }
    void TearDown() override
    {
        // The pass goes first because it refers to the camera and the root. Then the references to
        // graphics objects are dropped, then the world, and the base class takes down its display
        // last.
        passes.clearPasses();
        root = Ref();
        shader = Ref();
        held.clear();
        world.reset();
        // After a skip the saved values were never filled in, so writing them back would spoil the
        // settings for later tests.
        if (!IsSkipped()) {
            processDisplaySize() = m_displaySize;
            Settings::Renderer = m_renderer;
        }
        OpenGLDisplayTest::TearDown();
    }

    // Draws unlit, so a pixel shows its texel's colour unchanged and can be traced back to a face.
    quern::graphics::Shader* makeShader()
    {
        auto* vertex = compile(quern::graphics::EmbeddedProgram::UnlitVertex, quern::graphics::ShaderProgramType::Vertex);
        auto* fragment
            = compile(quern::graphics::EmbeddedProgram::UnlitFragment, quern::graphics::ShaderProgramType::Fragment);
        auto* image = device().createPixelBuffer(quern::graphics::GraphicsBackEnd::TextureImage);
        // One texel for each Face, in the enum's order, with full alpha.
        u8 texels[kTexels * 4];
        for (u32 i = 0; i < kTexels; ++i)
            for (u32 c = 0; c < 4; ++c)
                texels[i * 4 + c] = c < 3 ? kColours[i][c] : 255;
        // No mip levels are made: a smaller level would blend the colours of neighbouring faces.
        image->setData(texels,
            quern::graphics::PixelBufferFormat::create2D(kTexels, 1, quern::graphics::PixelFormat::A8B8G8R8, 0, 0, 0),
            nullptr, quern::opengl::OpenGLPixelBuffer::NoMipLevels);
        auto* texture = new quern::graphics::Texture(image);
        held.emplace_back(texture);

        auto* shader = new quern::graphics::Shader();
        auto* programs = new quern::graphics::ShaderProgramState(nullptr);
        programs->setVertexProgram(vertex);
        programs->setFragmentProgram(fragment);
        programs->addUniform(new quern::graphics::ModelViewProjectionMatrixUniform(),
            quern::graphics::ShaderProgramState::VertexStage);
        auto* tint = new quern::graphics::Uniform("color", quern::graphics::UniformType::Vector, 4);
        // White leaves the texel's colour as it is, which the comparison in seen() depends on.
        const f32 white[4] = { 1, 1, 1, 1 };
        tint->setValue(white, 4);
        programs->addUniform(tint, quern::graphics::ShaderProgramState::FragmentStage);
        programs->addUniform(
            new quern::graphics::TextureUniform("textureMap", 0), quern::graphics::ShaderProgramState::FragmentStage);
        shader->setShaderProgramState(programs);
        auto* textures = new quern::graphics::TextureState(nullptr);
        // Slot 0 is the one that the textureMap uniform above was given. The two numbers must
        // agree.
        textures->setTexture(0, texture);
        textures->setMipmapMode(0, 0);
        shader->setTextureState(textures);
        // The game's materials cull back faces.
        shader->getCullState()->setCullMode(quern::graphics::CullState::CullBackFaces);
        return shader;
    }
    quern::opengl::GLSLShaderProgram* compile(quern::graphics::EmbeddedProgram which, quern::graphics::ShaderProgramType type)
    {
        auto* program = new quern::opengl::GLSLShaderProgram(type);
        held.emplace_back(program);
        const quern::graphics::EmbeddedProgramSource& source = quern::graphics::glslProgramSource(which);
        program->setCode(source.text, source.length, source.name);
        return program;
    }
    // Call it between SetUp and the rendering of the frame. The boxes share one shader, so they
    // differ just in vertices, place and scale, and a negative scale mirrors the box about its own
    // centre.
    void add(quern::visuals::MeshVisual* visual, const Vector3& at, const Vector3& scale = { 1, 1, 1 })
    {
        held.emplace_back(visual);
        visual->setMaterial(shader.get<quern::graphics::Material>());
        auto* node = new quern::scene::Node();
        node->setVisual(visual);
        node->setTranslation(at.x, at.y, at.z);
        node->setScale(scale.x, scale.y, scale.z);
        root.get<quern::scene::Node>()->addChild(node);
    }

    // Where a world point lands in the window, bottom row 0.
    std::pair<i32, i32> project(const Vector3& point)
    {
        quern::scene::Camera& camera = *world->render->currentCamera();
        // Brings the matrices up to date before they are read.
        camera.refresh();
        const Vector3 eye = camera.viewMatrix().transformPoint(point);
        f32 clip[4];
        camera.projectionMatrix().transform(eye.x, eye.y, eye.z, 1.0f, clip);
        // Dividing by w gives -1 to 1 across the window, which is moved to 0 to 1 and scaled to
        // pixels. A point straight ahead of the eye has 0 for both and lands at 160, 120. The cast
        // cuts off the fraction.
        return { static_cast<i32>((clip[0] / clip[3] + 1.0f) * 0.5f * 320.0f),
            static_cast<i32>((clip[1] / clip[3] + 1.0f) * 0.5f * 240.0f) };
    }
    // The face whose colour the pixel shows, or a description of the pixel.
    static std::string seen(const u8* p)
    {
        // Allows a difference of 6 in each channel for rounding on the way through the graphics
        // driver.
        for (u32 f = 0; f < kTexels; ++f)
            if (std::abs(p[0] - kColours[f][0]) <= 6 && std::abs(p[1] - kColours[f][1]) <= 6
                && std::abs(p[2] - kColours[f][2]) <= 6)
                return kFaceNames[f];
        // No face matches, for instance on the background, so the numbers go into the failure
        // message instead of a name.
        std::ostringstream text;
        text << "rgb(" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]) << ")";
        return text.str();
    }


    std::unique_ptr<testing::RenderWorld> world;
    // Keeps the programs, the texture and the visuals that a test creates until TearDown.
    std::vector<Ref> held;
    Ref shader;
    Ref root;
    // Handed over to `passes`, so it must not be used after clearPasses().
    quern::render::ScenePass* pass = nullptr;
    quern::render::PassList passes;

private:
    DisplaySize m_displaySize;
    RendererSettings m_renderer;
};

TEST_F(GameCameraFacesTest, EachBoxShowsTheFacesTurnedTowardTheCameraAndHidesWhatIsInside)
{
    // `shown` lists the faces that must be visible. A box away from the centre shows the sides
    // that face the middle of the view: the one at the lower right shows its top and its left end.
    struct Case {
        const char* where;
        Vector3 centre;
        std::vector<Face> shown;
    };
    // From above-left the camera sees a box's top, its left end and its front.
    const Case cases[] = {
        { "centre", { 0, 0, 0 }, { Front } },
        { "lower right", { 5, -3.8f, 0 }, { Top, Left, Front } },
        { "lower left", { -5, -3.8f, 0 }, { Top, Right, Front } },
        { "upper right", { 5, 3.8f, 0 }, { Bottom, Left, Front } },
        { "upper left", { -5, 3.8f, 0 }, { Bottom, Right, Front } },
    };
    for (const Case& c : cases)
        add(box(kHalf, false), c.centre);
    // A smaller box inside the centre one, white all round.
    add(box(0.5f * kHalf, true), cases[0].centre);

    passes.renderFrame(*display);
    const Frame frame = readWindow();
    // The pixel positions below are worked out for this width, so another size makes them useless
    // and the test stops.
    ASSERT_EQ(frame.width, 320u);
    EXPECT_TRUE(quern::opengl::testing::writePng(
        std::string(QUERN_TEST_BINARY_DIR) + "/game-camera-faces.png", frame.width, frame.height, frame.rgb));

    // Outward normals in the order of Face, so a face can be used as the index. Inside has none
    // and must not be looked up here.
    const Vector3 normals[6] = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 }, { 0, 0, 1 } };
    for (const Case& c : cases)
        for (Face face : c.shown) {
            SCOPED_TRACE(std::string(c.where) + " box, " + kFaceNames[face]);
            const Vector3& n = normals[face];
            const Vector3 middle { c.centre.x + n.x * kHalf, c.centre.y + n.y * kHalf, c.centre.z + n.z * kHalf };
            // Positive when the eye is on the outer side of the face. For the left end of the
            // lower right box the middle is (4, -3.8, 0), and -1 * (0 - 4) gives 4. This checks
            // the table itself, apart from the drawing.
            const f32 facing = n.x * (kEye.x - middle.x) + n.y * (kEye.y - middle.y) + n.z * (kEye.z - middle.z);
            ASSERT_GT(facing, 0.0f) << "the case lists a face turned away";
            const auto [x, y] = project(middle);
            // Checked before the pixel is read, as a negative position would turn into a huge
            // unsigned index.
            ASSERT_TRUE(x >= 0 && x < 320 && y >= 0 && y < 240) << x << ", " << y;
            EXPECT_EQ(seen(frame.at(static_cast<u32>(x), static_cast<u32>(y))), kFaceNames[face])
                << "at pixel " << x << ", " << y;
        }
    // The middle of the centre box's front face. The white box lies straight behind this point, so
    // it would show here if the face were culled or the depth test failed.
    const auto [x, y] = project({ 0, 0, -kHalf });
    EXPECT_NE(seen(frame.at(static_cast<u32>(x), static_cast<u32>(y))), kFaceNames[Inside])
        << "the box inside the centre one shows through it";
}

// A box mirrored by a negative scale is still a solid seen from outside: the
// faces turned toward the camera show (each the box's own face that the
// mirror brought to that side) and the box inside it stays hidden. Drawn
// inside out, the near faces would be culled and the far ones shown.
TEST_F(GameCameraFacesTest, AMirroredBoxShowsItsOutsideFacesAndHidesWhatIsInside)
{
    struct Case {
        const char* what;
        Vector3 centre;
        Vector3 scale;
    };
    // An odd number of negative scales reverses the winding of the triangles, and an even number
    // leaves it as it was. The list has single mirrors along every axis, a triple one, and a
    // double one that must draw without any reversal.
    const Case cases[] = {
        { "mirrored along x, lower right", { 5, -3.8f, 0 }, { -1, 1, 1 } },
        { "mirrored along y, lower left", { -5, -3.8f, 0 }, { 1, -1, 1 } },
        { "mirrored along z, centre", { 0, 0, 0 }, { 1, 1, -1 } },
        { "mirrored along all three, upper right", { 5, 3.8f, 0 }, { -1, -1, -1 } },
        { "two mirrors (a half turn), upper left", { -5, 3.8f, 0 }, { -1, 1, -1 } },
    };
    for (const Case& c : cases) {
        add(box(kHalf, false), c.centre, c.scale);
        // The inner box gets the same scale, so it is mirrored along with the outer one.
        add(box(0.5f * kHalf, true), c.centre, c.scale);
    }

    passes.renderFrame(*display);
    const Frame frame = readWindow();
    ASSERT_EQ(frame.width, 320u);
    EXPECT_TRUE(quern::opengl::testing::writePng(
        std::string(QUERN_TEST_BINARY_DIR) + "/game-camera-mirrored-faces.png", frame.width, frame.height, frame.rgb));

    const Vector3 normals[6] = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 }, { 0, 0, 1 } };
    for (const Case& c : cases) {
        i32 checked = 0;
        for (u32 side = 0; side < 6; ++side) {
            const Vector3& n = normals[side];
            // The box is symmetric about its centre, so mirroring leaves it in the same space and
            // the middle of a side needs no scale.
            const Vector3 middle { c.centre.x + n.x * kHalf, c.centre.y + n.y * kHalf, c.centre.z + n.z * kHalf };
            const f32 facing = n.x * (kEye.x - middle.x) + n.y * (kEye.y - middle.y) + n.z * (kEye.z - middle.z);
            // Sides turned away or seen edge-on are left out. For the box at the centre just the
            // front remains, since its left side gives -1 * (0 + 1) = -1.
            if (facing <= 0.0f)
                continue;
            // The box's own face on this side: its normal mirrored back.
            const u32 axis = side / 2;
            const f32 mirror = axis == 0 ? c.scale.x : axis == 1 ? c.scale.y : c.scale.z;
            // Flipping the lowest bit gives the opposite face. For the box mirrored along x at the
            // lower right, the visible left side is 0, so the colour expected there is that of
            // face 1, the right end.
            const u32 own = mirror < 0.0f ? (side ^ 1u) : side;
            SCOPED_TRACE(std::string(c.what) + ", the side showing the " + kFaceNames[own]);
            const auto [x, y] = project(middle);
            ASSERT_TRUE(x >= 0 && x < 320 && y >= 0 && y < 240) << x << ", " << y;
            // This also covers the inner box: if its white showed at this pixel, the answer would
            // be "inside" and the comparison would fail.
            EXPECT_EQ(seen(frame.at(static_cast<u32>(x), static_cast<u32>(y))), kFaceNames[own])
                << "at pixel " << x << ", " << y;
            ++checked;
        }
        // Guards against a case that passes because every side was skipped.
        EXPECT_GE(checked, 1) << c.what;
    }
}

} // namespace
} // namespace harmonize
