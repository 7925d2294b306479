// The blit, brightness and YUV materials.

#include "MaterialTestSupport.h"

#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/graphics/renderstate/TextureState.h"

namespace quern::graphics {
namespace {

using testing::floatsOf;
using testing::Held;
using testing::intOf;
using testing::uniformNamed;
using testing::uniformNames;
using P = EmbeddedProgram;
using Names = std::vector<std::string>;
constexpr auto kVertex = ShaderProgramState::VertexStage;
constexpr auto kFragment = ShaderProgramState::FragmentStage;

// Googletest builds a fresh fixture for each test, so the constructor's registration runs before
// each test body and no material state passes from one test to the next.
class ScreenMaterials : public testing::MaterialEnvironment {
protected:
    ScreenMaterials() { registerBuiltIns(); }

    // The sample count travels in the format's layerCount. image(256, 128, 4) therefore sets
    // layerCount to 4, and the blit test expects that 4 back as the numSamples uniform.
    Texture* image(u32 width, u32 height, i32 samples = 1)
    {
        PixelBufferFormat format = PixelBufferFormat::create2D(width, height, PixelFormat::R8G8B8A8);
        format.layerCount = samples;
        return makeTexture(format);
    }
};

// The downsample flag is decided before the sample count: with four samples and the flag set, the
// downsample pair is chosen and not the multisample fragment program. numSamples still carries the
// source's real count, so that row expects 4 even though its program is the same as for one
// sample.
TEST_F(ScreenMaterials, BlitPicksProgramsBySamplesAndDownsampling)
{
    const struct {
        const char* what;
        i32 samples;
        bool downsample;
        P vertex;
        P fragment;
    } cases[] = {
        {"single sample", 1, false, P::UnlitVertex, P::BlitFragment},
        {"four samples", 4, false, P::UnlitVertex, P::BlitMultisampleFragment},
        {"downsample", 1, true, P::BlitDownsampleVertex, P::BlitDownsampleFragment},
        {"downsample wins over samples", 4, true, P::BlitDownsampleVertex, P::BlitDownsampleFragment},
    };
    // A new material per row keeps the first getShader() call the one that builds the pass, so the
    // setters need no setDirty() here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held<BlitMaterial> blit(new BlitMaterial);
        blit->setSource(image(256, 128, c.samples));
        blit->setDownsample(c.downsample);
        const ShaderProgramState* programs = blit->getShader()->getShaderProgramState();
        EXPECT_EQ(programs->vertexProgram(), program(c.vertex));
        EXPECT_EQ(programs->fragmentProgram(), program(c.fragment));
        EXPECT_EQ(uniformNames(*programs, kFragment), Names{"numSamples"});
        EXPECT_EQ(intOf(uniformNamed(*programs, kFragment, "numSamples")), c.samples);
    }
}

// A copy has to land whatever the depth buffer holds and must leave it unchanged, hence the Always
// comparison with writes off. The vertex stage carries the matrix alone, since texelSize belongs
// to the downsampling variant.
TEST_F(ScreenMaterials, BlitPassCopiesWithoutMipmapsDepthOrWrapping)
{
    Held<BlitMaterial> blit(new BlitMaterial);
    Texture* source = image(256, 128);
    blit->setSource(source);
    Shader* pass = blit->getShader();
    const TextureState* textures = pass->getTextureState();
    EXPECT_EQ(textures->texture(0), source);
    EXPECT_EQ(textures->unit(0).mipmapMode, 0);
    EXPECT_EQ(textures->unit(0).wrap, 15);
    EXPECT_EQ(pass->getDepthBufferState()->comparison(), Comparison::Always);
    EXPECT_FALSE(pass->getDepthBufferState()->isWriteEnabled());
    EXPECT_EQ(uniformNames(*pass->getShaderProgramState(), kVertex), Names{"modelViewProjectionMatrix"});
}

// The pass is built twice with different sources. A rebuild that appended its uniform would list
// texelSize twice, and one that kept the old value would still give 1/256 and 1/128 instead of
// 1/64 and 1/32.
TEST_F(ScreenMaterials, DownsamplingUploadsOneTexelSizeHoweverOftenItIsRebuilt)
{
    Held<BlitMaterial> blit(new BlitMaterial);
    blit->setSource(image(256, 128));
    blit->setDownsample(true);
    blit->getShader();
    blit->setSource(image(64, 32));
    // The pass was already built from the 256 by 128 image, so the material is marked dirty to
    // make the next getShader() take up the new source.
    blit->setDirty();
    const ShaderProgramState* programs = blit->getShader()->getShaderProgramState();
    EXPECT_EQ(uniformNames(*programs, kVertex), (Names{"modelViewProjectionMatrix", "texelSize"}));
    EXPECT_EQ(floatsOf(uniformNamed(*programs, kVertex, "texelSize")),
              (std::vector<f32>{1.0f / 64.0f, 1.0f / 32.0f, 1.0f, 1.0f}));

    // Turning the flag off again must also remove texelSize, since the plain vertex program goes
    // with the matrix alone.
    blit->setDownsample(false);
    blit->setDirty();
    EXPECT_EQ(uniformNames(*blit->getShader()->getShaderProgramState(), kVertex), Names{"modelViewProjectionMatrix"});
}

// Width and height are powers of two, so 1/256 = 0.00390625 and 1/128 = 0.0078125 are exact in f32
// and can be compared without a tolerance.
TEST_F(ScreenMaterials, TexelSizeOfA256By128Image)
{
    Held<BlitMaterial> blit(new BlitMaterial);
    blit->setSource(image(256, 128));
    blit->setDownsample(true);
    const ShaderProgramState* programs = blit->getShader()->getShaderProgramState();
    EXPECT_EQ(floatsOf(uniformNamed(*programs, kVertex, "texelSize")),
              (std::vector<f32>{1.0f / 256.0f, 1.0f / 128.0f, 1.0f, 1.0f}));
}

TEST_F(ScreenMaterials, ABlitWithoutASourceIsRefusedWithAMessage)
{
    // The capture has to exist before getShader(), because the message is logged while the pass is
    // being built.
    testing::LogCapture log(1);
    Held<BlitMaterial> blit(new BlitMaterial);
    blit->setName("bloom copy");
    // A missing source is reported but still yields a usable Shader: the pointer is dereferenced
    // below and unit 0 is simply empty.
    Shader* pass = blit->getShader();
    EXPECT_NE(log.text().find("BlitMaterial 'bloom copy' has no source texture to copy"), std::string::npos)
        << log.text();
    EXPECT_EQ(pass->getTextureState()->texture(0), nullptr);

    // Losing the source later leaves no stale texture on the unit.
    blit->setSource(image(8, 8));
    blit->setDirty();
    blit->getShader();
    blit->setSource(nullptr);
    blit->setDirty();
    EXPECT_EQ(blit->getShader()->getTextureState()->texture(0), nullptr);
}

// The defaults, gamma 1 and brightness 0, are read before any setter runs. The values set
// afterwards must show up both in the program's uniform list, gamma first, and through the
// material's own uniform accessors.
TEST_F(ScreenMaterials, BrightnessPassHoldsGammaAndBrightness)
{
    Held<BrightnessMaterial> material(new BrightnessMaterial);
    EXPECT_EQ(material->gamma(), 1.0f);
    EXPECT_EQ(material->brightness(), 0.0f);
    Texture* source = image(16, 16);
    material->setSource(source);
    material->setGamma(2.0f);
    material->setBrightness(-0.25f);
    Shader* pass = material->getShader();
    const ShaderProgramState* programs = pass->getShaderProgramState();
    EXPECT_EQ(programs->vertexProgram(), program(P::UnlitVertex));
    EXPECT_EQ(programs->fragmentProgram(), program(P::BrightnessFragment));
    EXPECT_EQ(uniformNames(*programs, kVertex), Names{"modelViewProjectionMatrix"});
    EXPECT_EQ(uniformNames(*programs, kFragment), (Names{"gamma", "brightness"}));
    EXPECT_EQ(floatsOf(material->gammaUniform()), std::vector<f32>{2.0f});
    EXPECT_EQ(floatsOf(material->brightnessUniform()), std::vector<f32>{-0.25f});
    EXPECT_EQ(pass->getTextureState()->texture(0), source);
    EXPECT_EQ(pass->getTextureState()->unit(0).mipmapMode, 0);
    EXPECT_EQ(pass->getTextureState()->unit(0).wrap, 15);
    EXPECT_EQ(pass->getDepthBufferState()->comparison(), Comparison::Always);
    EXPECT_FALSE(pass->getDepthBufferState()->isWriteEnabled());
}

// The rebuild writes into the existing uniform. A caller may keep the Shader and Uniform pointers
// across setDirty(), and the pointer fetched before the change then reads 2.2.
TEST_F(ScreenMaterials, BrightnessUpdatesItsOwnUniformsInPlace)
{
    Held<BrightnessMaterial> material(new BrightnessMaterial);
    Shader* pass = material->getShader();
    Uniform* gamma = material->gammaUniform();
    material->setGamma(2.2f);
    material->setDirty();
    EXPECT_EQ(material->getShader(), pass);
    EXPECT_EQ(material->gammaUniform(), gamma);
    EXPECT_EQ(floatsOf(gamma), std::vector<f32>{2.2f});
}

// The original is built before it is cloned, so the copy starts out from a pass that already has
// uniforms. It must get its own before writing, or its gamma of 3 would overwrite the original's
// 2.
TEST_F(ScreenMaterials, BrightnessOfACopyLeavesTheOriginalsUniformsAlone)
{
    Held<BrightnessMaterial> original(new BrightnessMaterial);
    original->setGamma(2.0f);
    original->getShader();
    Uniform* originalGamma = original->gammaUniform();

    Held<BrightnessMaterial> copy(original->clone());
    copy->setGamma(3.0f);
    copy->setBrightness(0.5f);
    copy->setDirty();
    const ShaderProgramState* copied = copy->getShader()->getShaderProgramState();
    EXPECT_EQ(floatsOf(uniformNamed(*copied, kFragment, "gamma")), std::vector<f32>{3.0f});
    EXPECT_EQ(floatsOf(uniformNamed(*copied, kFragment, "brightness")), std::vector<f32>{0.5f});
    // The copy's accessor has to follow to the new uniform; if it still pointed at the original's,
    // later updates in place would go to the wrong material.
    EXPECT_EQ(copy->gammaUniform(), uniformNamed(*copied, kFragment, "gamma"));

    const ShaderProgramState* kept = original->getShader()->getShaderProgramState();
    EXPECT_EQ(uniformNamed(*kept, kFragment, "gamma"), originalGamma);
    EXPECT_EQ(floatsOf(originalGamma), std::vector<f32>{2.0f});
    EXPECT_EQ(floatsOf(uniformNamed(*kept, kFragment, "brightness")), std::vector<f32>{0.0f});
}

// Each sampler uniform holds the number of the unit its plane is bound to: 0 for y, 1 for u, 2 for
// v. The u and v images have the same size but are separate textures, so swapping them would fail
// the pointer checks.
TEST_F(ScreenMaterials, YuvPassSamplesThePlanesOnUnitsZeroToTwo)
{
    Texture* y = image(64, 64);
    Texture* u = image(32, 32);
    Texture* v = image(32, 32);
    Held<YuvToRgbMaterial> material(new YuvToRgbMaterial);
    material->setPlanes(y, u, v);
    Shader* pass = material->getShader();
    const ShaderProgramState* programs = pass->getShaderProgramState();
    EXPECT_EQ(programs->vertexProgram(), program(P::UnlitVertex));
    EXPECT_EQ(programs->fragmentProgram(), program(P::YuvToRgbFragment));
    EXPECT_EQ(uniformNames(*programs, kFragment), (Names{"yTexture", "uTexture", "vTexture"}));
    EXPECT_EQ(intOf(uniformNamed(*programs, kFragment, "yTexture")), 0);
    EXPECT_EQ(intOf(uniformNamed(*programs, kFragment, "uTexture")), 1);
    EXPECT_EQ(intOf(uniformNamed(*programs, kFragment, "vTexture")), 2);
    const TextureState* textures = pass->getTextureState();
    EXPECT_EQ(textures->texture(0), y);
    EXPECT_EQ(textures->texture(1), u);
    EXPECT_EQ(textures->texture(2), v);
    for (u32 unit = 0; unit < 3; ++unit)
        EXPECT_EQ(textures->unit(unit).mipmapMode, 0);
}

TEST_F(ScreenMaterials, CopiesHoldTheirTexturesAndNextFrameReachesOnlyTheCopy)
{
    Texture* first = image(8, 8);
    Texture* second = image(8, 8);
    // Counts are compared against this baseline, so references the test support may hold itself do
    // not matter.
    const i32 before = first->refCount();
    Held<YuvToRgbMaterial> original(new YuvToRgbMaterial);
    original->setPlanes(first, first, first);
    // Building before the clone gives the pass its three texture references, and the copy then
    // shares that pass instead of adding three more.
    original->getShader();
    {
        Held<YuvToRgbMaterial> copy(original->clone());
        EXPECT_EQ(first->refCount(), before + 6 + 3); // three handles each, three units of the shared pass
        copy->setPlanes(second, second, second);
        // From here the copy needs a pass of its own. Unit 0 of the copy shows the second texture
        // while unit 2 of the original still shows the first.
        copy->setDirty();
        EXPECT_EQ(copy->getShader()->getTextureState()->texture(0), second);
        EXPECT_EQ(original->getShader()->getTextureState()->texture(2), first);
    }
    // The copy has been released with its scope, leaving the original's three handles and the
    // three units of its pass, so the count is six above the baseline.
    EXPECT_EQ(first->refCount(), before + 3 + 3);
}

} // namespace
} // namespace quern::graphics
