// The post effects drawing on real OpenGL: frame-buffer-object targets (built
// here, since Mesa's quirk gives the device's own factory the copy path),
// small GLSL materials whose output follows from the values the effects
// write, and pixels read back from the targets and the window.

#include "modules/quern/openglbackend/OpenGLDisplayFixture.h"
#include "runtime/harmonize/render/EffectTestSupport.h"
#include "runtime/quern/graphics/MemoryDepot.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/display/DisplaySettings.h"
#include "harmonize/render/PostEffects.h"
#include "harmonize/render/QuadPasses.h"
#include "harmonize/render/RenderTargetPool.h"
#include "harmonize/tasks/LoadingWorker.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/graphics/EmbeddedPrograms.h"
#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/GlslText.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/materials/BlitMaterial.h"
#include "quern/graphics/materials/BrightnessMaterial.h"
#include "quern/graphics/materials/UnlitMaterial.h"
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/opengl/OpenGLFrameBufferObject.h"
#include "quern/opengl/OpenGLPixelBuffer.h"
#include "quern/render/PassList.h"
#include "quern/render/RenderQueue.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

namespace harmonize {
namespace {

using namespace quern::opengl;
using quern::f32;
using quern::i32;
using quern::u32;
using quern::u64;
using quern::u8;
using quern::graphics::GenericMaterial;
using quern::graphics::MaterialPropertyType;
using quern::graphics::PixelBufferFormat;
using quern::graphics::PixelFormat;
using quern::graphics::TextureRenderTarget;
using quern::opengl::OpenGLPixelBuffer;
using T = MaterialPropertyType;
using test::preloadInto;

constexpr char kFragmentStage = '1';

// Every material draws with the built-in unlit vertex program, whose output is "texCoord".
// Keeps red and green; blue says whether inverseResolution reached it (1 / 180 x 90 = 0.5).
constexpr quern::graphics::GlslText kFxaaFragment(kFragmentStage, R"(#version 140
uniform sampler2D frameBuffer;
uniform vec4 inverseResolution;
in vec2 texCoord;
out vec4 fragColor;
void main()
{
    vec4 t = texture(frameBuffer, texCoord);
    fragColor = vec4(t.r, t.g, inverseResolution.y * 90.0, 1.0);
}
)");

// Like the real FXAA, reads the pixels a texel above, below and to either side.
constexpr quern::graphics::GlslText kNeighbourFxaaFragment(kFragmentStage, R"(#version 140
uniform sampler2D frameBuffer;
uniform vec4 inverseResolution;
in vec2 texCoord;
out vec4 fragColor;
void main()
{
    vec2 x = vec2(inverseResolution.x, 0.0);
    vec2 y = vec2(0.0, inverseResolution.y);
    vec4 sum = texture(frameBuffer, texCoord) + texture(frameBuffer, texCoord + x) + texture(frameBuffer, texCoord - x)
        + texture(frameBuffer, texCoord + y) + texture(frameBuffer, texCoord - y);
    fragColor = vec4(sum.rgb / 5.0, 1.0);
}
)");

// Equal weights over three taps along offsets.xy keep an area of one colour unchanged, so only
// places where colours meet change. The outer taps can fall outside the frame near its edges,
// where the sampled texture's wrap mode decides what they read.
constexpr quern::graphics::GlslText kBlurFragment(kFragmentStage, R"(#version 140
uniform sampler2D _MainTex;
uniform vec4 offsets;
in vec2 texCoord;
out vec4 fragColor;
void main()
{
    vec4 sum = texture(_MainTex, texCoord - offsets.xy) + texture(_MainTex, texCoord) + texture(_MainTex, texCoord + offsets.xy);
    fragColor = vec4(sum.rgb / 3.0, 1.0);
}
)");

// Shifts its sampling by the aberration in texels.
constexpr quern::graphics::GlslText kAberrationFragment(kFragmentStage, R"(#version 140
uniform sampler2D _MainTex;
uniform float chromaticAberration;
uniform vec4 _MainTex_TexelSize;
in vec2 texCoord;
out vec4 fragColor;
void main()
{
    fragColor = vec4(texture(_MainTex, texCoord + vec2(chromaticAberration * _MainTex_TexelSize.x, 0.0)).rgb, 1.0);
}
)");

// With blur at 1 the sharp sample drops out, and with the mask's red at 1 and intensity at 0.5 the
// result is half the blurred colour. That makes the vignette's share of the expected pixels a
// plain factor of 0.5.
constexpr quern::graphics::GlslText kVignetteFragment(kFragmentStage, R"(#version 140
uniform sampler2D _MainTex;
uniform sampler2D vignetteTex;
uniform sampler2D blurredTex;
uniform float intensity;
uniform float blur;
in vec2 texCoord;
out vec4 fragColor;
void main()
{
    vec3 sharp = texture(_MainTex, texCoord).rgb;
    vec3 soft = texture(blurredTex, texCoord).rgb;
    fragColor = vec4(mix(sharp, soft, blur) * (1.0 - intensity * texture(vignetteTex, texCoord).r), 1.0);
}
)");

// The overlay is added, not blended, so its share does not depend on the frame under it: a texel
// of 0.4 at intensity 0.5 adds 0.2.
constexpr quern::graphics::GlslText kOverlayFragment(kFragmentStage, R"(#version 140
uniform sampler2D _MainTex;
uniform sampler2D _Overlay;
uniform float _Intensity;
in vec2 texCoord;
out vec4 fragColor;
void main()
{
    fragColor = vec4(texture(_MainTex, texCoord).rgb + texture(_Overlay, texCoord).rgb * _Intensity, 1.0);
}
)");

// Clamping at zero keeps colours under threshold.x from turning negative and darkening the blurred
// result. With threshold.x at 0.5, a grey of 0.25 gives 0 and white gives 0.5 times threshold.y.
constexpr quern::graphics::GlslText kBrightPassFragment(kFragmentStage, R"(#version 140
uniform sampler2D _MainTex;
uniform vec4 threshold;
in vec2 texCoord;
out vec4 fragColor;
void main()
{
    fragColor = vec4(max(texture(_MainTex, texCoord).rgb - vec3(threshold.x), vec3(0.0)) * threshold.y, 1.0);
}
)");

// "_MainTex" is the blurred bloom, "bloomTex" the untouched frame.
constexpr quern::graphics::GlslText kCombineFragment(kFragmentStage, R"(#version 140
uniform sampler2D _MainTex;
uniform sampler2D bloomTex;
uniform float intensity;
in vec2 texCoord;
out vec4 fragColor;
void main()
{
    fragColor = vec4(texture(bloomTex, texCoord).rgb + texture(_MainTex, texCoord).rgb * intensity, 1.0);
}
)");

// These are the keys under which the tests put their resources into the worker's cache. Programs,
// materials and textures count up from separate starting values so that their ranges stay apart.
// The mip filtering test takes further texture ids from kOverlayTexture + 1 upwards, so an
// enumerator added after that one would collide with them.
enum : u64 {
    kFxaaProgram = 0x5000000000000001ull,
    kBlurProgram,
    kAberrationProgram,
    kVignetteProgram,
    kOverlayProgram,
    kBrightPassProgram,
    kCombineProgram,
    kNeighbourFxaaProgram,
    kFxaaMaterial = 0x6000000000000001ull,
    kBlurMaterial,
    kAberrationMaterial,
    kVignetteMaterial,
    kOverlayMaterial,
    kBrightPassMaterial,
    kCombineMaterial,
    kNeighbourFxaaMaterial,
    kMaskTexture = 0x7000000000000001ull,
    kOverlayTexture,
};

// The pool's targets as frame-buffer objects over render-target images.
TextureRenderTarget* makeFrameBufferObject(
    const quern::graphics::TextureRenderTargetDescription& description, quern::graphics::Display& display)
{
    // Serves both as the pool's factory and, through frameTarget, as the maker of the tests' own
    // frames, so effects read from and draw into the same kind of target throughout.
    quern::opengl::OpenGLBackEnd& device = quern::opengl::OpenGLBackEnd::instance();
    auto* target = new quern::opengl::OpenGLFrameBufferObject(&device.caps(), display.context().stateObjectCache);
    for (u64 i = 0; i < description.count; ++i) {
        auto* image = device.createPixelBuffer(quern::graphics::GraphicsBackEnd::RenderTargetImage);
        // One image is created per format and attached in the description's order. A target is
        // drawn at its full size only, so it gets no further mip levels.
        image->create(description.formats[i], OpenGLPixelBuffer::NoMipLevels);
        target->addTexture(new quern::graphics::Texture(image));
    }
    // The viewport comes from the first format alone, which therefore sets the drawing area for
    // the whole target. A description needs at least one format.
    target->setViewport(0, 0, static_cast<i32>(description.formats[0].width),
        static_cast<i32>(description.formats[0].height));
    return target;
}

// Sets up what the effects need to run without the game: a cache filled by hand, a pool that makes
// frame-buffer objects, and the quads they draw with. Each test adds its own materials and
// textures before calling an effect's setUp, since the settings name them only by id.
class PostEffectsOpenGLTest : public quern::opengl::testing::OpenGLDisplayTest {
protected:
    void SetUp() override
    {
        OpenGLDisplayTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked here before anything uses the display.
        if (IsSkipped() || HasFatalFailure())
            return;
        Settings::resetToDefaults();
        // The display size, the settings and the registry instance are process-wide, so TearDown
        // puts each of them back for the tests that follow.
        processDisplaySize() = DisplaySize { 320, 240 };
        registry.create<quern::opengl::GLSLShaderProgramHandler>();
        quern::assets::AssetHandlerRegistry::setInstance(&registry);
        // The worker is built on the in-memory depot, and its cache is the one that the built-in
        // shaders, the test programs, the materials and the textures go into.
        worker = std::make_unique<LoadingWorker>(&depot, nullptr);
        quern::assets::ResourceCache& cache = worker->cache();
        // addMaterial looks up the unlit vertex program by its embedded key, so the built-in
        // shaders have to be registered before a test adds its first material.
        quern::graphics::UnlitMaterial::registerShaders(quern::graphics::ShaderLanguage::GLSL, cache);
        quern::graphics::BlitMaterial::registerShaders(quern::graphics::ShaderLanguage::GLSL, cache);
        quern::graphics::BrightnessMaterial::registerShaders(quern::graphics::ShaderLanguage::GLSL, cache);
        pool = std::make_unique<RenderTargetPool>(*display, &makeFrameBufferObject);
        effects.quads.init(quern::render::RenderQueue::create(), *display);

        // The fragment programs go into the cache here, ahead of the test bodies, because
        // materials refer to them by id.
        addFragment(kFxaaProgram, kFxaaFragment);
        addFragment(kBlurProgram, kBlurFragment);
        addFragment(kAberrationProgram, kAberrationFragment);
        addFragment(kVignetteProgram, kVignetteFragment);
        addFragment(kOverlayProgram, kOverlayFragment);
        addFragment(kBrightPassProgram, kBrightPassFragment);
        addFragment(kCombineProgram, kCombineFragment);
        addFragment(kNeighbourFxaaProgram, kNeighbourFxaaFragment);
    }
    void TearDown() override
    {
        // The order runs from user to used: the passes were made from the effects and the pool,
        // and the effects were set up with the worker's resources. The base TearDown comes last,
        // after the targets and textures have been let go. GoogleTest also calls this after a
        // skipped SetUp, when pool and worker are still null, which reset() accepts.
        passes.clearPasses();
        effects.release();
        frame.clear();
        pool.reset();
        worker.reset();
        quern::graphics::clearEmbeddedProgramKeys();
        quern::assets::AssetHandlerRegistry::setInstance(nullptr);
        processDisplaySize() = DisplaySize {};
        Settings::resetToDefaults();
        OpenGLDisplayTest::TearDown();
    }

    template <u64 N> void addFragment(u64 id, const quern::graphics::GlslText<N>& text)
    {
        // The cache hands out raw memory of the given size and alignment, so the program is
        // constructed in place instead of being allocated. N is deduced from the text, which lets
        // one helper take shaders of different lengths.
        auto* program = static_cast<quern::opengl::GLSLShaderProgram*>(preloadInto(worker->cache(), id,
            quern::assets::ResourceType::ShaderProgram, sizeof(quern::opengl::GLSLShaderProgram),
            alignof(quern::opengl::GLSLShaderProgram), nullptr));
        new (program) quern::opengl::GLSLShaderProgram(quern::graphics::ShaderProgramType::Fragment);
        // No Ref wraps the object here, so its reference is taken by hand.
        quern::RefCounted::retain(program);
        program->setCode(text.text, text.kLength, "post effect test program");
    }
    // A preloaded material drawing with the unlit vertex program and `fragment`.
    void addMaterial(u64 id, u64 fragment, std::initializer_list<test::PropertySpec> properties)
    {
        GenericMaterial* material = test::preloadMaterial(worker->cache(), id);
        material->setVertexProgram(quern::graphics::embeddedProgramAssetId("unlit_glsl_v"));
        material->setFragmentProgram(fragment);
        test::addProperties(*material, properties);
        // Comes last because both program ids and the property list must be in place by then. The
        // fragment program and any embedded shader it names are looked up through this cache.
        material->acquireResources(depot, worker->cache());
    }
    // The vignette's three materials and the overlay's.
    void addVignetteAndOverlayMaterials()
    {
        // The property names are the uniform names in the fragment programs above. Renaming one
        // means changing both places, or the value no longer reaches the shader.
        addMaterial(kVignetteMaterial, kVignetteProgram,
            { { "_MainTex", T::Texture }, { "vignetteTex", T::Texture }, { "blurredTex", T::Texture },
                { "intensity", T::Float }, { "blur", T::Float } });
        addMaterial(kAberrationMaterial, kAberrationProgram,
            { { "_MainTex", T::Texture }, { "chromaticAberration", T::Float }, { "_MainTex_TexelSize", T::Vector } });
        // Bloom uses this blur material too. A test that calls this helper must not add
        // kBlurMaterial again, while the bloom test, which does not call it, adds its own.
        addMaterial(kBlurMaterial, kBlurProgram, { { "_MainTex", T::Texture }, { "offsets", T::Vector } });
        addMaterial(kOverlayMaterial, kOverlayProgram, { { "_MainTex", T::Texture }, { "_Overlay", T::Texture } });
    }
    static VignetteSettings vignetteSettings()
    {
        // Blur and chromatic aberration are not set here. Tests that check pixels choose them,
        // while the mip filtering test only needs the mask to be drawn.
        VignetteSettings vignette {};
        vignette.intensity = 0.5f;
        vignette.blurSpread = 8.0f;
        vignette.vignetteMaterial = kVignetteMaterial;
        vignette.blurMaterial = kBlurMaterial;
        vignette.aberrationMaterial = kAberrationMaterial;
        return vignette;
    }
    static OverlaySettings overlaySettings(u64 texture)
    {
        OverlaySettings overlay {};
        overlay.intensity = 0.5f;
        overlay.texture = texture;
        overlay.material = kOverlayMaterial;
        return overlay;
    }
    // A 2 x 2 texture of one colour.
    void addTexture(u64 id, std::array<u8, 3> rgb)
    {
        auto* image = device().createPixelBuffer(quern::graphics::GraphicsBackEnd::TextureImage);
        u8 pixels[16];
        // Four pixels of four bytes each, with every fourth byte an opaque alpha. For { 102, 0, 0
        // } the row reads 102, 0, 0, 255 four times, and 102 / 255 is the red of 0.4 that the
        // overlay test counts on.
        for (int i = 0; i < 16; ++i)
            pixels[i] = i % 4 == 3 ? 255 : rgb[static_cast<u64>(i % 4)];
        // One colour, clamped and without mip levels, samples the same at every coordinate, so the
        // expected pixels do not depend on how the texture is stretched.
        image->setData(pixels, PixelBufferFormat::create2D(2, 2, PixelFormat::A8B8G8R8, 0, 0, 0), nullptr,
            OpenGLPixelBuffer::NoMipLevels | OpenGLPixelBuffer::ClampedLinear);
        // Constructed in the cache's slot first: only then is it a Texture.
        void* slot = preloadInto(worker->cache(), id, quern::assets::ResourceType::Texture,
            sizeof(quern::graphics::Texture), alignof(quern::graphics::Texture), nullptr);
        auto* texture = new (slot) quern::graphics::Texture(image);
        quern::RefCounted::retain(texture);
    }

    // A texture of one colour with its mip levels, as the level's textures are made.
    OpenGLPixelBuffer& addMipmappedTexture(u64 id, u32 width, u32 height)
    {
        auto* image = device().createPixelBuffer(quern::graphics::GraphicsBackEnd::TextureImage);
        // The width is widened to 64 bits before multiplying, so the byte count is not computed in
        // 32 bits. 640 x 360 x 4 comes to 921600 bytes. The content does not matter, as only the
        // filter is examined.
        const std::vector<u8> pixels(static_cast<u64>(width) * height * 4, 200);
        // Passing 0 here, where addTexture passes NoMipLevels, is what gives the image its mip
        // levels and so a mip filter that the effects may or may not replace.
        image->setData(
            pixels.data(), PixelBufferFormat::create2D(width, height, PixelFormat::A8B8G8R8, 0, 0, 0), nullptr, 0);
        void* slot = preloadInto(worker->cache(), id, quern::assets::ResourceType::Texture,
            sizeof(quern::graphics::Texture), alignof(quern::graphics::Texture), nullptr);
        auto* texture = new (slot) quern::graphics::Texture(image);
        quern::RefCounted::retain(texture);
        // The reference points at the image that the cached texture was built on, so it is meant
        // for use within the test, while the worker's cache still exists.
        return static_cast<OpenGLPixelBuffer&>(*image);
    }
    static GLint minificationFilterOf(const OpenGLPixelBuffer& image)
    {
        GLint filter = 0;
        // The filter is stored in the texture object, so it can be read after the draw that set
        // it. The query acts on whatever is bound, hence the bind before it and the unbind after
        // it.
        glBindTexture(GL_TEXTURE_2D, image.name());
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        glBindTexture(GL_TEXTURE_2D, 0);
        return filter;
    }

    // A frame-sized target as the pipeline makes them (colour with alpha).
    TextureRenderTarget* frameTarget(u32 width, u32 height)
    {
        const PixelBufferFormat format = PixelBufferFormat::create2D(width, height, PixelFormat::A8B8G8R8);
        // The description only points at the local format, which is enough because it is used
        // during this call alone.
        TextureRenderTarget* target = makeFrameBufferObject({ &format, 1 }, *display);
        // The Ref in `frame` keeps the target alive until TearDown clears the list, so callers get
        // a borrowed pointer and must not release it.
        frame.emplace_back(target);
        return target;
    }
    // Fills the target with a colour, then the rectangle (when given) with another.
    static void paint(TextureRenderTarget& target, std::array<f32, 3> colour, std::array<i32, 4> rect = {},
        std::array<f32, 3> inside = {})
    {
        target.bind();
        // A scissor rectangle limits glClear as well as drawing. One left enabled by an earlier
        // draw would keep part of the target from being filled.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(colour[0], colour[1], colour[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The default rectangle has a width of 0, which means no second colour. Otherwise it is x,
        // y, width and height, counted from the lower left corner as glScissor does.
        if (rect[2] > 0) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(rect[0], rect[1], rect[2], rect[3]);
            glClearColor(inside[0], inside[1], inside[2], 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
        }
        target.unbind();
    }
    static void expectNear(const u8* pixel, std::array<f32, 3> expected, const char* where)
    {
        // The tolerance of 3 steps out of 255 takes up the rounding of each 8-bit target a frame
        // passes through. Alpha is not compared.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], expected[static_cast<u64>(c)] * 255.0f, 3.0f) << where << " channel " << c;
    }

    quern::graphics::testing::MemoryDepot depot;
    // The process-wide instance pointer refers to this member, so TearDown clears the pointer
    // before the fixture is destroyed.
    quern::assets::AssetHandlerRegistry registry;
    std::unique_ptr<LoadingWorker> worker;
    std::unique_ptr<RenderTargetPool> pool;
    PostEffects effects;
    quern::render::PassList passes;
    std::vector<quern::Ref> frame;

};

// Runs the whole chain as passes and checks colours worked out by hand. The painted frame has a
// single colour, so blurring and shifting leave it as it is and each remaining step is simple
// arithmetic on one value.
TEST_F(PostEffectsOpenGLTest, AFrameThroughBrightnessFxaaVignetteOverlayAndPresentLandsLetterboxedInTheWindow)
{
    addMaterial(kFxaaMaterial, kFxaaProgram,
        { { "_MainTex", T::Texture }, { "frameBuffer", T::Texture }, { "inverseResolution", T::Vector } });
    addVignetteAndOverlayMaterials();
    addTexture(kMaskTexture, { 255, 0, 0 });
    addTexture(kOverlayTexture, { 102, 0, 0 });

    // A 320 x 180 frame on the 320 x 240 window: bars of 30 rows above and below.
    TextureRenderTarget* first = frameTarget(320, 180);
    TextureRenderTarget* second = frameTarget(320, 180);
    // The effects take turns with these two: each reads the current source and writes the other,
    // then the roles swap.
    effects.targets.set(first, second);
    Settings::Graphics.brightness = 200.0f;

    FxaaSettings fxaa {};
    fxaa.material = kFxaaMaterial;
    VignetteSettings vignette = vignetteSettings();
    // A shift of two texels across a single colour changes nothing, so the aberration pass is
    // exercised without appearing in the expected values.
    vignette.chromaticAberration = 2.0f;
    vignette.blur = 1.0f;
    const VignetteMask mask { kMaskTexture };
    const OverlaySettings overlay = overlaySettings(kOverlayTexture);
    quern::graphics::DisplayContext& context = display->context();
    // The present pass draws into the window's target, which is created only when the context does
    // not have one yet.
    if (!context.windowRenderTarget)
        context.windowRenderTarget = device().createWindowRenderTarget();

    effects.brightness.setUp();
    ASSERT_TRUE(effects.fxaa.setUp(fxaa, *worker));
    ASSERT_TRUE(effects.vignette.setUp(vignette, &mask, *worker));
    ASSERT_TRUE(effects.overlay.setUp(overlay, *worker));
    effects.present.setUp(context.windowRenderTarget);
    // The list order is the drawing order, and the expected colours rely on it. If the overlay
    // came before the vignette, its 0.2 of red would be halved to 0.1; if brightness came after
    // FXAA, the blue of 0.5 would be raised too.
    for (PostEffect* effect : std::initializer_list<PostEffect*> { &effects.brightness, &effects.fxaa,
             &effects.vignette, &effects.overlay, &effects.present })
        passes.addPass(effects.makePass(*effect, *pool));

    for (int run = 0; run < 2; ++run) {
        // The scene pass draws `first` anew every frame; the effects wrote over it.
        paint(*first, { 0.2f, 0.4f, 0.6f });
        // A frame ends with `second` as the source, so without this the next one would start from
        // the old result instead of the newly painted `first`.
        effects.targets.reset();
        passes.renderFrame(*display);
        SCOPED_TRACE(run == 0 ? "first frame" : "second frame");
        // Reading the error also clears it, so each frame is judged on its own.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const Frame window = readWindow();
        ASSERT_EQ(window.width, 320u);
        // Brightness 200 is gamma 1.5; the stand-in FXAA sets blue to 0.5;
        // the blurred copy under a full mask at intensity 0.5 halves it all;
        // the overlay adds half its red of 0.4.
        const f32 red = std::pow(0.2f, 1.0f / 1.5f) * 0.5f + 0.2f;
        // Green works out as 0.4 to the power 2/3, about 0.543, halved to 0.271 or roughly 69 of
        // 255. Red is about 0.342 halved to 0.171, plus 0.2, roughly 95 of 255.
        const f32 green = std::pow(0.4f, 1.0f / 1.5f) * 0.5f;
        // Rows count from the bottom of the window. The frame fills rows 30 to 209, so row 35 lies
        // just inside it, while rows 10 and 230 fall in the bars.
        expectNear(window.at(160, 120), { red, green, 0.25f }, "middle of the frame");
        expectNear(window.at(5, 35), { red, green, 0.25f }, "corner of the frame");
        expectNear(window.at(160, 10), { 0.0f, 0.0f, 0.0f }, "bar below");
        expectNear(window.at(160, 230), { 0.0f, 0.0f, 0.0f }, "bar above");
    }
    // Five effects swapped five times: the frame ends in `second`.
    EXPECT_EQ(effects.targets.source, second);
    // Every scratch target went back to the pool, and the second frame made none.
    for (u64 i = 0; i < pool->entryCount(); ++i)
        EXPECT_EQ(pool->useCount(i), 0) << i;
    EXPECT_EQ(pool->entryCount(), 4u);
}

// Calls the effect directly, without passes or swapping, and checks three regions: the square
// itself, its near surroundings and a corner out of reach.
TEST_F(PostEffectsOpenGLTest, BloomSpreadsABrightSquareIntoItsSurroundings)
{
    addMaterial(kBrightPassMaterial, kBrightPassProgram, { { "_MainTex", T::Texture }, { "threshold", T::Vector } });
    addMaterial(kBlurMaterial, kBlurProgram, { { "_MainTex", T::Texture }, { "offsets", T::Vector } });
    addMaterial(kCombineMaterial, kCombineProgram,
        { { "_MainTex", T::Texture }, { "bloomTex", T::Texture }, { "intensity", T::Float } });
    TextureRenderTarget* source = frameTarget(256, 128);
    TextureRenderTarget* destination = frameTarget(256, 128);
    // A white 32 x 32 square in the middle of a dark grey frame, which stays under the threshold.
    paint(*source, { 0.25f, 0.25f, 0.25f }, { 112, 48, 32, 32 }, { 1.0f, 1.0f, 1.0f });

    BloomSettings bloom {};
    bloom.blurSpread = 64.0f;
    bloom.intensity = 1.0f;
    // The threshold lies between the grey of 0.25 and the white of 1, so only the square feeds the
    // bloom.
    bloom.threshold = 0.5f;
    bloom.blurIterations = 2;
    bloom.blurMaterial = kBlurMaterial;
    bloom.combineMaterial = kCombineMaterial;
    bloom.brightPassMaterial = kBrightPassMaterial;
    ASSERT_TRUE(effects.bloom.setUp(bloom, *worker));
    EXPECT_TRUE(effects.bloom.apply(source, destination, effects.quads, *pool));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const Frame image = readTexture(colourTexture(destination));
    ASSERT_EQ(image.width, 256u);
    // The bloom adds to a colour that is already 1, and the 8-bit target clamps the sum, so white
    // stays white.
    expectNear(image.at(128, 64), { 1.0f, 1.0f, 1.0f }, "the square");
    expectNear(image.at(4, 4), { 0.25f, 0.25f, 0.25f }, "far corner");
    // Beside the square the frame is brighter than it was.
    for (i32 x : { 156, 100 }) {
        // The square covers columns 112 to 143, so column 156 is 13 pixels past its right side and
        // column 100 is 12 before its left side. Checking both catches a blur that spreads one way
        // only.
        const u8* beside = image.at(static_cast<u32>(x), 64);
        EXPECT_GT(beside[0], 0.25f * 255.0f + 10.0f) << x;
        // Grey and white carry equal red and green, so a difference here would mean that the
        // channels were treated differently.
        EXPECT_EQ(beside[0], beside[1]) << x;
    }
    // Row 96 is 17 rows above the square's last row, 79, so light here shows that the blur also
    // works vertically.
    const u8* above = image.at(128, 96);
    EXPECT_GT(above[0], 0.25f * 255.0f + 10.0f);
    for (u64 i = 0; i < pool->entryCount(); ++i)
        EXPECT_EQ(pool->useCount(i), 0) << i;
}

// The filters read a texel or more around each pixel. At the frame's edges
// they must read the edge itself, not the far side of the frame: with its
// bottom rows and left columns red, the frame's top row and right column keep
// the colour of the pixels beside them.
TEST_F(PostEffectsOpenGLTest, FiltersReadTheFramesOwnEdgeNotItsFarSide)
{
    addMaterial(kNeighbourFxaaMaterial, kNeighbourFxaaProgram,
        { { "_MainTex", T::Texture }, { "frameBuffer", T::Texture }, { "inverseResolution", T::Vector } });
    // Also adds the blur material that the bloom settings below refer to.
    addVignetteAndOverlayMaterials();
    addTexture(kMaskTexture, { 255, 0, 0 });
    addMaterial(kBrightPassMaterial, kBrightPassProgram, { { "_MainTex", T::Texture }, { "threshold", T::Vector } });
    addMaterial(kCombineMaterial, kCombineProgram,
        { { "_MainTex", T::Texture }, { "bloomTex", T::Texture }, { "intensity", T::Float } });
    TextureRenderTarget* source = frameTarget(320, 180);
    TextureRenderTarget* destination = frameTarget(320, 180);

    FxaaSettings fxaa {};
    fxaa.material = kNeighbourFxaaMaterial;
    ASSERT_TRUE(effects.fxaa.setUp(fxaa, *worker));
    VignetteSettings vignette = vignetteSettings();
    vignette.blur = 1.0f;
    vignette.chromaticAberration = 2.0f;
    const VignetteMask mask { kMaskTexture };
    ASSERT_TRUE(effects.vignette.setUp(vignette, &mask, *worker));
    BloomSettings bloom {};
    bloom.blurSpread = 16.0f;
    bloom.intensity = 1.0f;
    bloom.threshold = 0.5f;
    bloom.blurIterations = 2;
    bloom.blurMaterial = kBlurMaterial;
    bloom.combineMaterial = kCombineMaterial;
    bloom.brightPassMaterial = kBrightPassMaterial;
    ASSERT_TRUE(effects.bloom.setUp(bloom, *worker));

    const std::pair<const char*, PostEffect*> filters[] = {
        { "FXAA", &effects.fxaa },
        { "vignette", &effects.vignette },
        { "bloom", &effects.bloom },
    };
    for (const auto& [name, effect] : filters) {
        SCOPED_TRACE(name);
        // Dark grey under the bloom's threshold, the bands bright red over it.
        paint(*source, { 0.2f, 0.2f, 0.2f }, { 0, 0, 320, 16 }, { 1.0f, 0.0f, 0.0f });
        // paint() takes one rectangle, and it was used for the bottom band, so the left band is
        // cleared by hand.
        source->bind();
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 16, 180);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        source->unbind();
        ASSERT_TRUE(effect->apply(source, destination, effects.quads, *pool));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const Frame image = readTexture(colourTexture(destination));
        ASSERT_EQ(image.height, 180u);
        // Unfiltered grey is 51 and the red bands are 255. This point lies far from both bands, so
        // a high value means that red was carried across the frame.
        EXPECT_LT(image.at(160, 150)[0], 100) << "the middle of the frame took the red";
        // Each edge pixel against the one 30 pixels inside it.
        for (u32 x : { 40u, 160u, 300u })
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(image.at(x, 179)[c], image.at(x, 149)[c], 3) << "top row at column " << x << ", channel " << c;
        // These rows lie above the bottom band, so only the left band could leak in. If sampling
        // wrapped round, the five-tap filter would average four greys of 51 with one red of 255
        // and give about 92 instead of 51, far beyond the tolerance.
        for (u32 y : { 40u, 90u, 170u })
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(image.at(319, y)[c], image.at(289, y)[c], 3) << "right column at row " << y << ", channel " << c;
    }
    for (u64 i = 0; i < pool->entryCount(); ++i)
        EXPECT_EQ(pool->useCount(i), 0) << i;
}

// The vignette's mask and the overlay's texture are stretched over the whole
// frame. One no larger than the frame is only ever magnified, so GL reads
// its first level alone and mip filtering would only cost time; one larger
// than the frame in either direction is minified and keeps it.
TEST_F(PostEffectsOpenGLTest, AMaskOrOverlayNoLargerThanTheFrameIsSampledWithoutMipFiltering)
{
    addVignetteAndOverlayMaterials();
    TextureRenderTarget* source = frameTarget(320, 180);
    TextureRenderTarget* destination = frameTarget(320, 180);

    struct Case {
        u32 width;
        u32 height;
        GLint filter;
    };
    // The second case matches the frame exactly and still counts as no larger. The third and
    // fourth exceed it by a single pixel in one direction, which shows that either direction alone
    // is enough to keep the mip filter.
    const Case cases[] = {
        { 32, 32, GL_LINEAR },
        { 320, 180, GL_LINEAR },
        { 321, 16, GL_LINEAR_MIPMAP_LINEAR },
        { 16, 181, GL_LINEAR_MIPMAP_LINEAR },
        { 640, 360, GL_LINEAR_MIPMAP_LINEAR },
    };
    // Every case takes two new ids, because the textures of earlier cases are still in the cache
    // under theirs.
    u64 id = kOverlayTexture + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const u64 maskId = id++;
        const u64 overlayId = id++;
        const OpenGLPixelBuffer& mask = addMipmappedTexture(maskId, c.width, c.height);
        const OpenGLPixelBuffer& overlayImage = addMipmappedTexture(overlayId, c.width, c.height);

        const VignetteMask maskSetting { maskId };
        // Both effects are set up again for each case, so this also covers replacing the textures
        // of an effect that is already in use.
        ASSERT_TRUE(effects.vignette.setUp(vignetteSettings(), &maskSetting, *worker));
        ASSERT_TRUE(effects.overlay.setUp(overlaySettings(overlayId), *worker));

        paint(*source, { 0.2f, 0.4f, 0.6f });
        // Twice: the second frame draws with the state the first one left.
        for (int run = 0; run < 2; ++run) {
            EXPECT_TRUE(effects.vignette.apply(source, destination, effects.quads, *pool));
            // The overlay draws back into `source`, so the second run starts from an already
            // processed frame. That is harmless here, since only the filters are compared and not
            // the pixels.
            EXPECT_TRUE(effects.overlay.apply(destination, source, effects.quads, *pool));
            EXPECT_EQ(minificationFilterOf(mask), c.filter) << "vignette mask, frame " << run;
            EXPECT_EQ(minificationFilterOf(overlayImage), c.filter) << "overlay, frame " << run;
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

} // namespace
} // namespace harmonize
