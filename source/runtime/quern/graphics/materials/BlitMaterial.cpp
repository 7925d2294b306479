/*
 * Draws a source texture through a pass that is filled in two steps. createShader() sets the state
 * that does not depend on the source; setUpShader() then chooses programs, uniforms and the
 * texture on unit 0 from the current source and the downsample flag. It can run again on the same
 * pass, so it takes out its earlier uniforms before adding new ones. The unlit vertex program it
 * fetches for plain copies is not among those registerShaders() registers, so it has to be
 * registered elsewhere.
 */
#include "quern/graphics/materials/BlitMaterial.h"

#include "quern/debug/Log.h"
#include "quern/graphics/EmbeddedPrograms.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/materials/MaterialSupport.h"
#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/graphics/renderstate/TextureState.h"

#include <array>

namespace quern::graphics {
namespace {
// One value packs the wrap modes of both directions, the second shifted up by two bits.
constexpr u8 kClampToEdgeBothWays = TextureState::kWrapClampToEdge | TextureState::kWrapClampToEdge << 2;

// A size of 0 gives 0 instead of a division by zero.
f32 reciprocal(u32 size) { return size == 0 ? 0.0f : 1.0f / static_cast<f32>(size); }
} // namespace

Texture* BlitMaterial::source() const { return materials::textureOf(m_source); }

void BlitMaterial::setSource(Texture* texture)
{
    if (texture != source())
        m_source = materials::textureRef(texture);
}

void BlitMaterial::registerShaders(ShaderLanguage language, assets::ResourceCache& cache)
{
    static constexpr std::array kPrograms{EmbeddedProgram::BlitFragment, EmbeddedProgram::BlitMultisampleFragment,
                                          EmbeddedProgram::BlitDownsampleVertex,
                                          EmbeddedProgram::BlitDownsampleFragment};
    registerEmbeddedPrograms(language, cache, kPrograms, __FILE__, __LINE__);
}

Shader* BlitMaterial::createShader(Display&)
{
    auto* shader = new Shader();
    shader->getShaderProgramState()->addUniform(new ModelViewProjectionMatrixUniform(),
                                                ShaderProgramState::VertexStage);
    shader->getTextureState()->setMipmapMode(0, 0);
    // A screen quad covers whatever depth the target holds and leaves it as
    // it was.
    shader->getDepthBufferState()->setComparison(Comparison::Always);
    shader->getDepthBufferState()->setWriteEnabled(false);
    return shader;
}

void BlitMaterial::setUpShader(Shader& shader)
{
    Texture* texture = source();
    const PixelBuffer* image = texture ? texture->pixelBuffer() : nullptr;
    // A texture without a pixel buffer is treated like no texture. The programs and uniforms of an
    // earlier set-up stay in the pass; only the texture is taken off.
    if (!image) {
        QUERN_LOG(1) << "BlitMaterial '" << name() << "' has no source texture to copy" << std::endl;
        materials::texturesForWrite(shader)->setTexture(0, nullptr);
        return;
    }
    const PixelBufferFormat& format = image->format();
    // The layer count is read as the number of samples, and more than 1 selects the resolving
    // program.
    const i32 samples = format.layerCount;

    EmbeddedProgram vertex = EmbeddedProgram::UnlitVertex;
    EmbeddedProgram fragment = samples > 1 ? EmbeddedProgram::BlitMultisampleFragment : EmbeddedProgram::BlitFragment;
    // Both programs change together, because the downsampling fragment text reads four coordinates
    // that its own vertex text writes.
    if (m_downsample) {
        vertex = EmbeddedProgram::BlitDownsampleVertex;
        fragment = EmbeddedProgram::BlitDownsampleFragment;
    }
    Uniform* numSamples = materials::newUniform("numSamples", UniformType::Int, 1, &samples);

    ShaderProgramState* programs = shader.getShaderProgramState();
    // The fragment stage can be emptied outright, but the vertex stage also holds the matrix
    // uniform from createShader(), so there only "texelSize" is removed, by name.
    materials::clearUniforms(*programs, ShaderProgramState::FragmentStage);
    programs->setVertexProgram(fetchProgram(embeddedProgramKey(vertex)));
    programs->setFragmentProgram(fetchProgram(embeddedProgramKey(fragment)));
    programs->addUniform(numSamples, ShaderProgramState::FragmentStage);

    // A rebuilt pass must not gather one texel size per rebuild.
    while (Uniform* old = materials::findUniform(*programs, ShaderProgramState::VertexStage, "texelSize"))
        programs->removeUniform(old, ShaderProgramState::VertexStage);
    if (m_downsample) {
        // A 640x480 source gives 1/640 and 1/480, one texel's extent in texture coordinates.
        const f32 texelSize[4] = {reciprocal(format.width), reciprocal(format.height), reciprocal(format.depth), 1.0f};
        programs->addUniform(materials::newUniform("texelSize", UniformType::Vector, 4, texelSize),
                             ShaderProgramState::VertexStage);
    }

    // A texture state shared with another pass is copied first, so that pass keeps its own source.
    TextureState* textures = materials::texturesForWrite(shader);
    textures->setTexture(0, texture);
    textures->setWrap(0, kClampToEdgeBothWays);
}

} // namespace quern::graphics
