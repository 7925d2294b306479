/*
 * Exercises a material whose uniforms, textures and render states are described at run time by a
 * list of properties. Setters change the material's own data; getShader turns that data into a
 * pass when the material is dirty and clears the flag. Once a pass exists, a property setter
 * writes straight into it if the material is its only user, and otherwise marks the material dirty
 * so that the next getShader builds a separate one. Clones share the built pass until then.
 * Programs and textures are named by asset id and become pointers in acquireResources, which takes
 * cache handles that detach or destruction returns.
 */
#include "MaterialTestSupport.h"

#include "quern/graphics/EmbeddedSourceDepot.h"
#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/renderstate/AlphaBlendState.h"
#include "quern/graphics/renderstate/CullState.h"
#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/graphics/renderstate/TextureState.h"
#include "quern/strings/Hashes.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quern::graphics {
namespace {

using testing::floatsOf;
using testing::Held;
using testing::uniformNamed;
using testing::uniformNames;
using Names = std::vector<std::string>;
using Floats = std::vector<f32>;
using T = MaterialPropertyType;
constexpr auto kVertex = ShaderProgramState::VertexStage;
constexpr auto kFragment = ShaderProgramState::FragmentStage;
// The order matters, since the name lists are compared element by element. These uniforms belong
// to the vertex stage only and come after those of the properties.
const Names kAutomatic = {"modelViewProjectionMatrix", "modelViewMatrix", "modelMatrix", "projectionMatrix",
                          "normalMatrix"};

Names withAutomatic(Names names)
{
    names.insert(names.end(), kAutomatic.begin(), kAutomatic.end());
    return names;
}

class GenericMaterialTest : public testing::MaterialEnvironment {
protected:
    // Puts the built-in programs in the cache before each test, so asset ids can be resolved
    // there.
    GenericMaterialTest() { registerBuiltIns(); }

    // Calls getShader, so it builds the pass of a dirty material and clears the flag. Check
    // isDirty before calling this, not after.
    const ShaderProgramState& programsOf(Material& material)
    {
        return *material.getShader()->getShaderProgramState();
    }
};

TEST_F(GenericMaterialTest, StartsWithOpaqueBackFaceCullingDefaults)
{
    Held<GenericMaterial> material(new GenericMaterial);
    // A new material has no pass yet and starts dirty, which makes the first getShader build one.
    EXPECT_TRUE(material->isDirty());
    EXPECT_EQ(material->sourceFactor(), 1u);
    EXPECT_EQ(material->destinationFactor(), 0u);
    EXPECT_EQ(material->cullMode(), 2u);
    EXPECT_EQ(material->depthComparison(), 2u);
    EXPECT_EQ(material->propertyCount(), 0u);
}

TEST_F(GenericMaterialTest, WithoutPropertiesThePassHasOnlyTheAutomaticUniforms)
{
    Held<GenericMaterial> material(new GenericMaterial);
    EXPECT_EQ(uniformNames(programsOf(*material), kVertex), kAutomatic);
    EXPECT_EQ(uniformNames(programsOf(*material), kFragment), Names{});
}

TEST_F(GenericMaterialTest, PropertiesBecomeUniformsOfBothStagesInOrder)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const i32 tint = material->addProperty("_Tint", T::Color);
    const i32 intensity = material->addProperty("_Intensity", T::Float);
    const i32 fog = material->setFog(10.0f, 50.0f);
    // Indices start at 1, because 0 is what a failed findProperty returns.
    EXPECT_EQ(tint, 1);
    EXPECT_EQ(intensity, 2);
    EXPECT_EQ(fog, 3);
    std::memcpy(material->property(tint).value, Floats{0.5f, 0.25f, 1.0f, 0.75f}.data(), 16);
    material->property(intensity).value[0] = 2.0f;

    const ShaderProgramState& programs = programsOf(*material);
    EXPECT_EQ(uniformNames(programs, kVertex), withAutomatic({"_Tint", "_Intensity", "fog"}));
    EXPECT_EQ(uniformNames(programs, kFragment), (Names{"_Tint", "_Intensity", "fog"}));
    // Both stages hold the same Uniform object, so one write reaches the two of them.
    EXPECT_EQ(uniformNamed(programs, kVertex, "_Tint"), uniformNamed(programs, kFragment, "_Tint"));
    EXPECT_EQ(floatsOf(uniformNamed(programs, kFragment, "_Tint")), (Floats{0.5f, 0.25f, 1.0f, 0.75f}));
    EXPECT_EQ(uniformNamed(programs, kFragment, "_Intensity")->type(), UniformType::Float);
    EXPECT_EQ(floatsOf(uniformNamed(programs, kFragment, "_Intensity")), Floats{2.0f});
    // setFog supplies the first two components; the others come out as 0 and 1.
    EXPECT_EQ(floatsOf(uniformNamed(programs, kFragment, "fog")), (Floats{10.0f, 50.0f, 0.0f, 1.0f}));
}

TEST_F(GenericMaterialTest, LongNamesAreCutButHashedWhole)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const char* name = "abcdefghijklmnopqrstuvwxy"; // 25 characters
    const i32 index = material->addProperty(name, T::Vector);
    // The stored name keeps 19 of the 25 characters.
    EXPECT_STREQ(material->property(index).name, "abcdefghijklmnopqrs");
    // The hash list counts from 0, so the property with index 1 has its hash at position 0.
    EXPECT_EQ(material->nameHashes().at<u32>(0), strings::murmurHash2(name, 25));
    EXPECT_EQ(material->findProperty(name), index);
    EXPECT_EQ(material->findPropertyByHash(strings::murmurHash2(name, 25)), index);
    // Lookup compares hashes of the whole name. The cut name hashes to something else and is not
    // found, even though it equals the stored text.
    EXPECT_EQ(material->findProperty("abcdefghijklmnopqrs"), 0);
}

// Depth is written only when the setting is on and blending is off. Factors 1 and 0 mean no
// blending; the other pairs here turn it on, even 1 and 1, and then the setting makes no
// difference.
TEST_F(GenericMaterialTest, BlendingAndTheDepthWritesSettingDecideDepthWrites)
{
    const struct {
        u32 source;
        u32 destination;
        bool depthWrites;
        bool blending;
        bool writes;
    } cases[] = {{1, 0, true, false, true},
                 {4, 5, true, true, false},
                 {1, 1, true, true, false},
                 {1, 0, false, false, false},
                 {4, 5, false, true, false}};
    for (const auto& c : cases) {
        // The trace number encodes the case: source 4, destination 5 with depth writes on gives
        // 400 + 5 + 1000 = 1405.
        SCOPED_TRACE(c.source * 100 + c.destination + (c.depthWrites ? 1000 : 0));
        Held<GenericMaterial> material(new GenericMaterial);
        material->setSourceFactor(c.source);
        material->setDestinationFactor(c.destination);
        material->setCullMode(0);
        material->setDepthComparison(1);
        material->setDepthWrites(c.depthWrites);
        // A copy keeps the setting.
        Held<GenericMaterial> copy(static_cast<GenericMaterial*>(material->clone()));
        EXPECT_EQ(copy->depthWrites(), c.depthWrites);
        Shader* pass = material->getShader();
        const AlphaBlendState* blend = pass->getAlphaBlendState();
        EXPECT_EQ(blend->isEnabled(), c.blending);
        // The factors in the state are compared only when blending is enabled.
        if (c.blending) {
            EXPECT_EQ(static_cast<u32>(blend->sourceFactor()), c.source);
            EXPECT_EQ(static_cast<u32>(blend->destinationFactor()), c.destination);
        }
        EXPECT_EQ(pass->getDepthBufferState()->isWriteEnabled(), c.writes);
        // The material's depth comparison is a plain number that the pass translates; 1 becomes
        // Less.
        EXPECT_EQ(pass->getDepthBufferState()->comparison(), Comparison::Less);
        EXPECT_EQ(pass->getCullState()->cullMode(), 0);
    }
}

TEST_F(GenericMaterialTest, TexturePropertyFillsItsUnitAndScaleOffset)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const i32 index = material->addProperty("_MainTex", T::Texture);
    MaterialProperty& texture = material->property(index);
    texture.texture = whiteTexture();
    texture.unit = 3;
    texture.wrap = 0x1f0f; // only the low byte counts
    // A scale of zero is taken as 1 when the uniform is filled, separately for each axis: scale
    // (0, 2) with offset (0.5, 0) arrives as (1, 2, 0.5, 0).
    texture.scale[0] = 0.0f;
    texture.scale[1] = 2.0f;
    texture.offset[0] = 0.5f;
    texture.offset[1] = 0.0f;

    Shader* pass = material->getShader();
    const TextureState* units = pass->getTextureState();
    EXPECT_TRUE(units->unitsEnabled());
    EXPECT_EQ(units->texture(3), whiteTexture());
    EXPECT_EQ(units->unit(3).wrap, 0x0f);
    EXPECT_EQ(material->textureState(), units);

    const ShaderProgramState& programs = *pass->getShaderProgramState();
    // One texture property yields two uniforms, scale and offset first and then the sampler, whose
    // integer is the unit number.
    EXPECT_EQ(uniformNames(programs, kFragment), (Names{"_MainTexScaleOffset", "_MainTex"}));
    EXPECT_EQ(uniformNames(programs, kVertex), withAutomatic({"_MainTexScaleOffset", "_MainTex"}));
    EXPECT_EQ(floatsOf(uniformNamed(programs, kFragment, "_MainTexScaleOffset")), (Floats{1.0f, 2.0f, 0.5f, 0.0f}));
    const Uniform* sampler = uniformNamed(programs, kFragment, "_MainTex");
    EXPECT_EQ(sampler->type(), UniformType::Sampler);
    EXPECT_EQ(testing::intOf(sampler), 3);
}

TEST_F(GenericMaterialTest, ATextureFreeMaterialLeavesUnitsDisabledAndEmpty)
{
    Held<GenericMaterial> material(new GenericMaterial);
    material->addProperty("_Tint", T::Color);
    const TextureState* units = material->getShader()->getTextureState();
    EXPECT_FALSE(units->unitsEnabled());
    for (u32 unit = 0; unit < TextureState::kUnitCount; ++unit)
        EXPECT_EQ(units->texture(unit), nullptr);
}

TEST_F(GenericMaterialTest, SetPropertyRGBOnACleanPrivatePassWritesTheUniform)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const i32 tint = material->addProperty("_Tint", T::Color);
    Shader* pass = material->getShader();
    // This pointer is read again after the write, which works only because the pass is neither
    // rebuilt nor replaced.
    const Uniform* uniform = uniformNamed(*pass->getShaderProgramState(), kFragment, "_Tint");
    material->setPropertyRGB(tint, 0.1f, 0.2f, 0.3f);
    EXPECT_FALSE(material->isDirty());
    // The RGB setter fills the fourth component with 1.
    EXPECT_EQ(floatsOf(uniform), (Floats{0.1f, 0.2f, 0.3f, 1.0f}));
    EXPECT_EQ(material->getShader(), pass);
}

TEST_F(GenericMaterialTest, SetPropertyRGBOnASharedPassLeavesTheCopiesColour)
{
    Held<GenericMaterial> original(new GenericMaterial);
    const i32 tint = original->addProperty("_Tint", T::Color);
    original->setPropertyRGB(tint, 1.0f, 0.0f, 0.0f);
    original->getShader();
    // The clone is taken after the pass was built, so both materials now use one pass and the copy
    // is clean.
    Held<GenericMaterial> copy(original->clone());
    ASSERT_FALSE(copy->isDirty());

    copy->setPropertyRGB(tint, 0.0f, 1.0f, 0.0f);
    // Writing in place would have recoloured the original as well. The copy goes dirty instead,
    // and programsOf below gives it a pass of its own.
    EXPECT_TRUE(copy->isDirty());
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*copy), kFragment, "_Tint")), (Floats{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*original), kFragment, "_Tint")), (Floats{1.0f, 0.0f, 0.0f, 1.0f}));

    // The original, now alone with its pass, writes in place again.
    original->setPropertyRGB(tint, 0.0f, 0.0f, 1.0f);
    EXPECT_FALSE(original->isDirty());
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*original), kFragment, "_Tint")), (Floats{0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*copy), kFragment, "_Tint")), (Floats{0.0f, 1.0f, 0.0f, 1.0f}));
}

TEST_F(GenericMaterialTest, VectorAndFloatWritesGoIntoAPrivatePassAndLeaveASharedOnesCopies)
{
    Held<GenericMaterial> original(new GenericMaterial);
    const i32 offsets = original->addProperty("offsets", T::Vector);
    const i32 weight = original->addProperty("weight", T::Float);
    Shader* pass = original->getShader();
    const f32 first[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // Unlike the RGB setter, the vector setter takes all four components from the caller.
    original->setPropertyVector(offsets, first);
    original->setPropertyFloat(weight, 0.25f);
    EXPECT_FALSE(original->isDirty());
    EXPECT_EQ(original->getShader(), pass);
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*original), kFragment, "offsets")), (Floats{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*original), kFragment, "weight")), (Floats{0.25f}));

    Held<GenericMaterial> copy(original->clone());
    const f32 second[4] = {5.0f, 6.0f, 7.0f, 8.0f};
    // The pass is shared again after the clone, so these two writes stay in the copy's properties
    // until its own pass is built.
    copy->setPropertyVector(offsets, second);
    copy->setPropertyFloat(weight, 0.5f);
    EXPECT_TRUE(copy->isDirty());
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*copy), kFragment, "offsets")), (Floats{5.0f, 6.0f, 7.0f, 8.0f}));
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*copy), kFragment, "weight")), (Floats{0.5f}));
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*original), kFragment, "offsets")), (Floats{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*original), kFragment, "weight")), (Floats{0.25f}));
}

TEST_F(GenericMaterialTest, AFloatWrittenIntoAVectorPropertyRebuildsThePass)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const i32 offsets = material->addProperty("offsets", T::Vector);
    material->getShader();
    // The float setter does not write a vector's uniform in place, even in a private pass. It
    // stores the number in the first component and leaves the rebuild to carry all four over, here
    // (0.5, 0, 0, 0).
    material->setPropertyFloat(offsets, 0.5f);
    EXPECT_TRUE(material->isDirty());
    EXPECT_EQ(floatsOf(uniformNamed(programsOf(*material), kFragment, "offsets")), (Floats{0.5f, 0.0f, 0.0f, 0.0f}));
}

TEST_F(GenericMaterialTest, ATextureGoesIntoThePropertysUnitOfAPrivatePassOnly)
{
    Held<GenericMaterial> original(new GenericMaterial);
    const i32 index = original->addProperty("bloomTex", T::Texture);
    // The unit has to be chosen before the pass is built, since later texture writes go to that
    // unit of the existing pass.
    original->property(index).unit = 2;
    Texture* first = makeTexture(PixelBufferFormat::create2D(4, 4, PixelFormat::B8G8R8));
    Texture* second = makeTexture(PixelBufferFormat::create2D(4, 4, PixelFormat::B8G8R8));
    original->getShader();
    // No rebuild is needed: the texture lands both in the property and in unit 2 of the private
    // pass.
    original->setPropertyTexture(index, first);
    EXPECT_FALSE(original->isDirty());
    EXPECT_EQ(original->property(index).texture, first);
    EXPECT_EQ(original->getShader()->getTextureState()->texture(2), first);

    Held<GenericMaterial> copy(original->clone());
    copy->setPropertyTexture(index, second);
    // The shared pass keeps the first texture for the original; only the pass built next for the
    // copy gets the second.
    EXPECT_TRUE(copy->isDirty());
    EXPECT_EQ(copy->getShader()->getTextureState()->texture(2), second);
    EXPECT_EQ(original->getShader()->getTextureState()->texture(2), first);
}

TEST_F(GenericMaterialTest, UpdatePropertyRGBIgnoresTheStoredColourAndNaN)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const i32 tint = material->addProperty("_Tint", T::Color);
    material->setPropertyRGB(tint, 0.5f, 0.5f, 0.5f);
    const Uniform* uniform = uniformNamed(programsOf(*material), kFragment, "_Tint");

    // Equal colours are dropped before anything is written, so calling this every frame with the
    // same values costs no rebuild.
    material->updatePropertyRGB(tint, 0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(material->isDirty());
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // A NaN in the first channel leaves the stored 0.5 as it was.
    material->updatePropertyRGB(tint, nan, 0.5f, 0.5f);
    EXPECT_EQ(material->property(tint).value[0], 0.5f);

    // One differing channel is enough for the colour to be written, in place because the pass is
    // private.
    material->updatePropertyRGB(tint, 0.5f, 0.75f, 0.5f);
    EXPECT_FALSE(material->isDirty());
    EXPECT_EQ(floatsOf(uniform), (Floats{0.5f, 0.75f, 0.5f, 1.0f}));
}

TEST_F(GenericMaterialTest, ASecondUniformReleasesTheFirst)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const i32 palette = material->addProperty("skinningPalette", T::Uniform);
    Held<Uniform> first(new Uniform);
    Held<Uniform> second(new Uniform);
    material->setPropertyUniform(palette, first.get());
    // One reference belongs to the Held above and one to the material. No pass has been built yet,
    // so the counts in this test show the properties alone.
    EXPECT_EQ(first->refCount(), 2);
    // The uniform takes the name of its property, which is how the program will find it.
    EXPECT_EQ(first->name(), "skinningPalette");
    // Setting the same uniform again must not add a reference, nor drop the last one on the way.
    material->setPropertyUniform(palette, first.get());
    EXPECT_EQ(first->refCount(), 2);
    material->setPropertyUniform(palette, second.get());
    EXPECT_EQ(first->refCount(), 1);
    EXPECT_EQ(second->refCount(), 2);
    {
        Held<GenericMaterial> copy(material->clone());
        // The clone holds a reference of its own and gives it back when it is destroyed at the end
        // of this block.
        EXPECT_EQ(second->refCount(), 3);
    }
    EXPECT_EQ(second->refCount(), 2);
    EXPECT_EQ(uniformNames(programsOf(*material), kFragment), Names{"skinningPalette"});
}

TEST_F(GenericMaterialTest, UniformsGoOnlyIntoUniformProperties)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const i32 tint = material->addProperty("_Tint", T::Color);
    Held<Uniform> uniform(new Uniform);
    EXPECT_DEATH(material->setPropertyUniform(tint, uniform.get()), "not of the uniform type");
    // With a single property, index 1 is the last valid one and 2 is already out of range.
    EXPECT_DEATH(material->property(2), "Material property index out of range");
}

TEST_F(GenericMaterialTest, ProgramsChangeMarksDirtyAndClonesKeepProgramsButNotTextures)
{
    Held<GenericMaterial> material(new GenericMaterial);
    const u64 vertex = embeddedProgramAssetId("unlit_glsl_v");
    // A resource key is the asset id XOR the resource type, so applying the type a second time
    // gives the id back.
    const u64 texture = defaultWhiteTextureKey() ^ assets::ResourceType::Texture;
    material->setVertexProgram(vertex);
    const i32 index = material->addProperty("_MainTex", T::Texture);
    material->property(index).textureRef.assetId = texture;

    EmbeddedSourceDepot depot;
    // The depot is empty on purpose: both resources are already cached, so nothing has to be read
    // from it.
    material->acquireResources(depot, cache);
    EXPECT_EQ(material->vertexProgram(), program(EmbeddedProgram::UnlitVertex));
    EXPECT_EQ(material->property(index).texture, whiteTexture());
    EXPECT_EQ(cache.find(defaultWhiteTextureKey())->handleCount, 1);

    Held<GenericMaterial> copy(material->clone());
    EXPECT_EQ(copy->vertexProgram(), material->vertexProgram());
    // The copy has the asset id but neither pointer nor handle, so it must acquire the texture for
    // itself before it can use it.
    EXPECT_EQ(copy->property(index).texture, nullptr);
    EXPECT_EQ(copy->property(index).textureRef.handle, 0u);
    EXPECT_EQ(copy->property(index).textureRef.assetId, texture);

    // Builds a pass first, so that detach has one to drop.
    material->getShader();
    material->detach(cache);
    EXPECT_TRUE(material->isDirty());
    EXPECT_EQ(material->shader(), nullptr);
    EXPECT_EQ(material->vertexProgram(), nullptr);
    EXPECT_EQ(material->property(index).texture, nullptr);
    EXPECT_EQ(cache.find(defaultWhiteTextureKey())->handleCount, 0);
    // The copy is still alive here with its program pointer, yet the count is 0: cloning took no
    // cache handle for the program.
    EXPECT_EQ(cache.find(embeddedProgramKey(EmbeddedProgram::UnlitVertex))->handleCount, 0);
}

TEST_F(GenericMaterialTest, DestroyingAMaterialGivesItsHandlesBack)
{
    {
        // The inner block ends the material's life without a detach, so the counts below depend on
        // the destructor alone.
        Held<GenericMaterial> material(new GenericMaterial);
        material->setFragmentProgram(embeddedProgramAssetId("unlit_glsl_p"));
        const i32 index = material->addProperty("_MainTex", T::Texture);
        material->property(index).textureRef.assetId = defaultWhiteTextureKey() ^ assets::ResourceType::Texture;
        EmbeddedSourceDepot depot;
        material->acquireResources(depot, cache);
        EXPECT_EQ(cache.find(embeddedProgramKey(EmbeddedProgram::UnlitFragment))->handleCount, 1);
    }
    EXPECT_EQ(cache.find(embeddedProgramKey(EmbeddedProgram::UnlitFragment))->handleCount, 0);
    EXPECT_EQ(cache.find(defaultWhiteTextureKey())->handleCount, 0);
}

TEST_F(GenericMaterialTest, ProgramsAreSetInThePass)
{
    Held<GenericMaterial> material(new GenericMaterial);
    material->setVertexProgram(embeddedProgramAssetId("unlit_glsl_v"));
    material->setFragmentProgram(embeddedProgramAssetId("unlit_glsl_p"));
    EmbeddedSourceDepot depot;
    // The setters above store ids only. The pointers exist after this call, so it has to come
    // before the pass is built, or the pass would have no programs.
    material->acquireResources(depot, cache);
    const ShaderProgramState& programs = programsOf(*material);
    EXPECT_EQ(programs.vertexProgram(), program(EmbeddedProgram::UnlitVertex));
    EXPECT_EQ(programs.fragmentProgram(), program(EmbeddedProgram::UnlitFragment));
    material->detach(cache);
}

} // namespace
} // namespace quern::graphics
