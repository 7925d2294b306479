/*
 * Builds a render pass from a list of named properties plus blend, cull and depth settings, and
 * keeps it current as values change. Programs and textures start as asset ids; link or
 * acquireResources turns them into pointers, and setUpShader then turns programs, properties and
 * settings into pass state. Setters either write straight into the finished pass or mark the
 * material dirty so that it is set up again. The direct path is taken only when no other owner
 * counts on the pass, because cloned materials start out sharing it. Handles taken from a cache go
 * back in detach or the destructor.
 */
#include "quern/graphics/GenericMaterial.h"

#include "quern/assets/AssetLoaderContext.h"
#include "quern/assets/ResourceCache.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/ShaderProgram.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/Uniform.h"
#include "quern/graphics/materials/MaterialSupport.h"
#include "quern/graphics/renderstate/AlphaBlendState.h"
#include "quern/graphics/renderstate/CullState.h"
#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/graphics/renderstate/ShaderProgramState.h"
#include "quern/graphics/renderstate/TextureState.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Hashes.h"

#include <cstring>
#include <utility>

namespace quern::graphics {
namespace {

constexpr u64 kReservedProperties = 8;
constexpr auto kVertex = ShaderProgramState::VertexStage;
constexpr auto kFragment = ShaderProgramState::FragmentStage;

// Hashes up to the terminator, so the name must be a non-null C string. Every entry of
// m_nameHashes comes from here, and callers of findPropertyByHash must use the same hash.
u32 nameHash(const char* name) { return strings::murmurHash2(name, std::strlen(name)); }

template <class T>
T* objectOf(void* resource)
{
    // The untyped pointer is taken to point at the RefCounted base, so the cast goes through that
    // base first. A direct cast to T would give a wrong address if the base did not sit at its
    // start.
    return resource ? static_cast<T*>(static_cast<RefCounted*>(resource)) : nullptr;
}

// The handle's object when the cache entry has the wanted type, else null.
void* entryOfType(assets::ResourceCache& cache, u32 handle, u64 wantedType)
{
    // Stays 0 unless the cache writes the entry's type. Comparing the type before any cast keeps
    // an id that names another kind of asset from being used as a program or texture.
    u64 typeId = 0;
    void* object = cache.entry(handle, typeId);
    return typeId == wantedType ? object : nullptr;
}

bool isTexture(const MaterialProperty& property)
{
    return property.type == static_cast<u32>(MaterialPropertyType::Texture);
}

bool isCodeUniform(const MaterialProperty& property)
{
    return property.type == static_cast<u32>(MaterialPropertyType::Uniform);
}

// Appends (retained) to the vertex list, then the fragment list.
void addToBoth(ShaderProgramState& programs, Uniform* uniform, ShaderProgramState::Stage first,
               ShaderProgramState::Stage second)
{
    // Both stages get the same object, not two copies, so one later write to its storage reaches
    // the vertex and the fragment program together.
    programs.addUniform(uniform, first);
    programs.addUniform(uniform, second);
}

} // namespace

GenericMaterial::GenericMaterial()
    : m_nameHashes(sizeof(u32), alignof(u32)), m_properties(sizeof(MaterialProperty), alignof(MaterialProperty))
{
    reserveProperties(kReservedProperties);
}

GenericMaterial::GenericMaterial(const GenericMaterial& other)
    : Material(other), m_nameHashes(sizeof(u32), alignof(u32)),
      m_properties(sizeof(MaterialProperty), alignof(MaterialProperty)), m_vertexProgram(other.m_vertexProgram),
      m_fragmentProgram(other.m_fragmentProgram), m_sourceFactor(other.m_sourceFactor),
      m_destinationFactor(other.m_destinationFactor), m_cullMode(other.m_cullMode),
      m_depthComparison(other.m_depthComparison), m_depthWrites(other.m_depthWrites)
{
    // The hashes are copied as they stand, in the same order as the properties, so entry i of one
    // array still describes entry i of the other.
    m_nameHashes.assign(other.m_nameHashes.data(),
                        static_cast<const u8*>(other.m_nameHashes.data()) + other.m_nameHashes.usedBytes());
    reserveProperties(std::max<u64>(other.m_properties.count(), kReservedProperties));
    // This copies raw bytes, so uniform pointers arrive without a count and texture handles look
    // as if this copy had taken them. The loop below puts both right.
    m_properties.assign(other.m_properties.data(),
                        static_cast<const u8*>(other.m_properties.data()) + other.m_properties.usedBytes());
    // Only the cache and the id are copied. The handle stays 0, so releaseProgram does nothing on
    // the copy until acquireResources has taken a handle for it.
    m_vertexProgramRef.cache = other.m_vertexProgramRef.cache;
    m_vertexProgramRef.asset.assetId = other.m_vertexProgramRef.asset.assetId;
    m_fragmentProgramRef.cache = other.m_fragmentProgramRef.cache;
    m_fragmentProgramRef.asset.assetId = other.m_fragmentProgramRef.asset.assetId;
    for (u64 i = 0; i < m_properties.count(); ++i) {
        MaterialProperty& property = m_properties.at<MaterialProperty>(i);
        if (isCodeUniform(property) && property.uniform)
            RefCounted::retain(property.uniform);
        // The handles are the original's to give back; a copy takes its own.
        if (isTexture(property)) {
            // The asset id survives, so link or acquireResources can find the texture again. A
            // texture set directly through setPropertyTexture has no id to come back by and must
            // be set anew on the copy.
            property.texture = nullptr;
            property.textureRef.handle = 0;
        }
    }
}

GenericMaterial::~GenericMaterial()
{
    for (u64 i = 0; i < m_properties.count(); ++i) {
        MaterialProperty& property = m_properties.at<MaterialProperty>(i);
        // Only code-supplied uniforms hold a count of the material's own. The uniforms of the
        // other types were made by setUpProperty and belong to the pass, so releasing them here
        // would drop a count the material never took.
        if (isCodeUniform(property) && property.uniform)
            RefCounted::release(property.uniform);
        else if (isTexture(property) && property.textureRef.handle && m_textureCache)
            m_textureCache->release(property.textureRef.handle);
    }
    m_properties.clear();
    releaseProgram(m_vertexProgramRef);
    releaseProgram(m_fragmentProgramRef);
}

GenericMaterial* GenericMaterial::clone() const { return new GenericMaterial(*this); }

void GenericMaterial::releaseProgram(ProgramRef& program)
{
    // Zeroing the handle afterwards makes a repeated call harmless, for instance detach followed
    // by the destructor. The asset id is kept so the program can be acquired again.
    if (program.asset.handle && program.cache)
        program.cache->release(program.asset.handle);
    program.asset.handle = 0;
}

void GenericMaterial::setVertexProgram(u64 assetId)
{
    // The old handle must go back before the reference is overwritten, since the reference is the
    // only record of it and its cache. The new id takes effect once link or acquireResources has
    // resolved it; until then the pass is set up with the earlier program pointer.
    releaseProgram(m_vertexProgramRef);
    m_vertexProgramRef = ProgramRef{nullptr, assets::AssetRef{assetId, 0}};
    setDirty();
}

void GenericMaterial::setFragmentProgram(u64 assetId)
{
    releaseProgram(m_fragmentProgramRef);
    m_fragmentProgramRef = ProgramRef{nullptr, assets::AssetRef{assetId, 0}};
    setDirty();
}

void GenericMaterial::setSetting(u32& field, u32 value)
{
    if (field == value)
        return;
    field = value;
    setDirty();
}

MaterialProperty& GenericMaterial::property(i32 index)
{
    // Indices run from 1 to the count: with three properties, 1 to 3 are valid and 3 reads element
    // 2. The 0 that findProperty returns for an unknown name is therefore fatal here, so check it
    // first. Do not keep the returned reference across addProperty, which can grow the array.
    if (index < 1 || static_cast<u64>(index) > m_properties.count())
        QUERN_FATAL("Material property index out of range");
    return m_properties.at<MaterialProperty>(static_cast<u64>(index - 1));
}

const MaterialProperty& GenericMaterial::property(i32 index) const
{
    return const_cast<GenericMaterial*>(this)->property(index);
}

i32 GenericMaterial::addProperty(const char* name, MaterialPropertyType type)
{
    MaterialProperty record{};
    // The record is zeroed and at most 19 characters are copied, so the last byte stays 0 and the
    // name is always terminated.
    std::strncpy(record.name, name, MaterialProperty::kNameCapacity - 1);
    record.type = static_cast<u32>(type);
    m_properties.append(record);
    setDirty();
    // Must go with the append to m_properties: the search returns a position in the hash list as a
    // property index, so the two arrays have to stay the same length and order.
    m_nameHashes.append(nameHash(name));
    return static_cast<i32>(m_properties.count());
}

void GenericMaterial::reserveProperties(u64 count)
{
    if (count > m_properties.capacity())
        m_properties.reserve(count);
}

i32 GenericMaterial::findProperty(const char* name) const { return findPropertyByHash(nameHash(name)); }

i32 GenericMaterial::findPropertyByHash(u32 hash) const
{
    // A linear search on hashes alone; the names themselves are not compared. With duplicates the
    // earliest property wins, and i + 1 leaves 0 free to mean not found.
    const u32* hashes = m_nameHashes.dataAs<u32>();
    for (u64 i = 0; i < m_nameHashes.count(); ++i)
        if (hashes[i] == hash)
            return static_cast<i32>(i + 1);
    return 0;
}

i32 GenericMaterial::setFog(f32 start, f32 end)
{
    const i32 index = addProperty("fog", MaterialPropertyType::Vector);
    f32* value = property(index).value;
    value[0] = start;
    value[1] = end;
    value[2] = 0.0f;
    value[3] = 1.0f;
    return index;
}

bool GenericMaterial::passIsShared() const
{
    const Shader* pass = shader();
    // No pass counts as shared, which sends the caller down the dirty path, as there is nothing to
    // write into yet.
    if (!pass || pass->refCount() > 1)
        return true;
    // A pass held once can still carry a program state that other passes hold, and the uniforms
    // live in that state, so its count is checked too.
    const RenderState* programs = pass->renderState(RenderStateID::ShaderProgramState);
    return !programs || programs->refCount() > 1;
}

void GenericMaterial::setPropertyValues(i32 index, const f32* values, u32 count)
{
    MaterialProperty& target = property(index);
    // The value is stored in the property first, whatever follows. A dirty material needs no more,
    // because setUpProperty builds the new uniform from this copy.
    std::memcpy(target.value, values, count * sizeof(f32));
    if (isDirty())
        return;
    const bool vectorUniform = target.type == static_cast<u32>(MaterialPropertyType::Color) ||
                               target.type == static_cast<u32>(MaterialPropertyType::Vector);
    const bool floatUniform = target.type == static_cast<u32>(MaterialPropertyType::Float);
    // The count must match the uniform's storage. Four floats for a Vector fit, but four floats
    // for a Float property would overrun its single float, so that case goes through a rebuild.
    const bool fits = (vectorUniform && count == 4) || (floatUniform && count == 1);
    // Writing a uniform that other passes hold would change every copy.
    if (!fits || !target.uniform || passIsShared())
        setDirty();
    else
        std::memcpy(target.uniform->storage(), values, count * sizeof(f32));
}

void GenericMaterial::setPropertyRGB(i32 index, f32 r, f32 g, f32 b)
{
    const f32 colour[4] = {r, g, b, 1.0f};
    setPropertyValues(index, colour, 4);
}

void GenericMaterial::setPropertyVector(i32 index, const f32 value[4]) { setPropertyValues(index, value, 4); }

void GenericMaterial::setPropertyFloat(i32 index, f32 value) { setPropertyValues(index, &value, 1); }

void GenericMaterial::setPropertyTexture(i32 index, Texture* texture)
{
    MaterialProperty& target = property(index);
    target.texture = texture;
    if (isDirty())
        return;
    // Only the count of the pass itself is tested here, not that of the program state, because a
    // texture change touches no uniform: the sampler uniform keeps its unit.
    if (!isTexture(target) || !shader() || shader()->refCount() > 1)
        setDirty();
    else
        materials::texturesForWrite(*shader())->setTexture(static_cast<u32>(target.unit), texture);
}

void GenericMaterial::updatePropertyRGB(i32 index, f32 r, f32 g, f32 b)
{
    const f32* value = property(index).value;
    const f32 wanted[4] = {r, g, b, 1.0f};
    // Alpha takes part with a wanted value of 1, so a stored (1, 0, 0, 0.5) is rewritten by a call
    // with (1, 0, 0). Equal values leave the material untouched and avoid a needless rebuild.
    for (u32 i = 0; i < 4; ++i)
        if (value[i] < wanted[i] || value[i] > wanted[i]) {
            setPropertyRGB(index, r, g, b);
            return;
        }
}

void GenericMaterial::setPropertyUniform(i32 index, Uniform* uniform)
{
    MaterialProperty& target = property(index);
    if (target.uniform == uniform)
        return;
    if (!isCodeUniform(target))
        QUERN_FATAL("setPropertyUniform on a material property that is not of the uniform type");
    // Null is allowed and clears the property. The new uniform is counted before the old one is
    // released, so an object kept alive only through the old one is not lost in between.
    if (uniform) {
        uniform->setName(target.name);
        RefCounted::retain(uniform);
    }
    if (target.uniform)
        RefCounted::release(target.uniform);
    target.uniform = uniform;
    setDirty();
}

void GenericMaterial::setProperties(containers::Array& properties)
{
    if (properties.elementSize() != sizeof(MaterialProperty))
        QUERN_FATAL("setProperties needs an array of material properties");
    // Only the arrays change places. The counts on code-supplied uniforms and the texture handles
    // travel with their records, so the caller becomes responsible for those in the array handed
    // back.
    std::swap(m_properties, properties);
    rebuildNameHashes();
    setDirty();
}

void GenericMaterial::rebuildNameHashes()
{
    m_nameHashes.clear();
    m_nameHashes.reserve(m_properties.count());
    for (u64 i = 0; i < m_properties.count(); ++i)
        m_nameHashes.append(nameHash(m_properties.at<MaterialProperty>(i).name));
}

void GenericMaterial::link(assets::AssetLoaderContext& context)
{
    using assets::ResourceType::ShaderProgram;
    // An id of 0 leaves the present pointer alone, while an id the context cannot find sets it to
    // null.
    if (const u64 id = m_vertexProgramRef.asset.assetId)
        m_vertexProgram = objectOf<graphics::ShaderProgram>(context.findResource(id, ShaderProgram, 0));
    if (const u64 id = m_fragmentProgramRef.asset.assetId)
        m_fragmentProgram = objectOf<graphics::ShaderProgram>(context.findResource(id, ShaderProgram, 0));
    for (u64 i = 0; i < m_properties.count(); ++i) {
        MaterialProperty& property = m_properties.at<MaterialProperty>(i);
        if (isTexture(property) && property.textureRef.assetId)
            property.texture = objectOf<Texture>(
                context.findResource(property.textureRef.assetId, assets::ResourceType::Texture, 0));
    }
}

void GenericMaterial::acquireResources(assets::Depot& depot, assets::ResourceCache& cache)
{
    const auto acquireProgram = [&](ProgramRef& program, graphics::ShaderProgram*& resolved) {
        if (program.asset.assetId == 0)
            return;
        // A handle already held is reused, so calling this again takes no second one that would
        // never be given back. The lookup below uses the cache stored with the handle, since a
        // handle means something only to the cache that issued it.
        if (program.asset.handle == 0) {
            program.asset.resolve(assets::ResourceType::ShaderProgram, depot, cache);
            program.cache = &cache;
        }
        resolved = objectOf<graphics::ShaderProgram>(
            entryOfType(*program.cache, program.asset.handle, assets::ResourceType::ShaderProgram));
    };
    acquireProgram(m_vertexProgramRef, m_vertexProgram);
    acquireProgram(m_fragmentProgramRef, m_fragmentProgram);

    for (u64 i = 0; i < m_properties.count(); ++i) {
        MaterialProperty& property = m_properties.at<MaterialProperty>(i);
        if (!isTexture(property) || property.textureRef.assetId == 0)
            continue;
        if (property.textureRef.handle == 0)
            property.textureRef.resolve(assets::ResourceType::Texture, depot, cache);
        // One cache is remembered for all textures, so every texture handle of a material has to
        // come from the same cache.
        m_textureCache = &cache;
        property.texture =
            objectOf<Texture>(entryOfType(cache, property.textureRef.handle, assets::ResourceType::Texture));
    }
}

void GenericMaterial::detach(assets::ResourceCache& cache)
{
    const auto detachProgram = [this](ProgramRef& program, graphics::ShaderProgram*& resolved) {
        // Programs without an id hold no handle and are skipped. For the others the pointer is
        // cleared as well, because the cache may drop the object once the handle is back.
        if (program.asset.assetId == 0)
            return;
        releaseProgram(program);
        program.cache = nullptr;
        resolved = nullptr;
    };
    detachProgram(m_vertexProgramRef, m_vertexProgram);
    detachProgram(m_fragmentProgramRef, m_fragmentProgram);
    for (u64 i = 0; i < m_properties.count(); ++i) {
        MaterialProperty& property = m_properties.at<MaterialProperty>(i);
        if (!isTexture(property))
            continue;
        // The handles go to the cache passed in, so it must be the one they were taken from. The
        // pointer is cleared even for textures set by code, which must be set again after a
        // detach.
        if (property.textureRef.handle)
            cache.release(property.textureRef.handle);
        property.textureRef.handle = 0;
        property.texture = nullptr;
    }
    m_textureCache = nullptr;
    Material::detach(cache);
}

TextureState* GenericMaterial::textureState() const
{
    return shader() ? static_cast<TextureState*>(shader()->renderState(RenderStateID::TextureState)) : nullptr;
}

Shader* GenericMaterial::createShader(Display&)
{
    auto* pass = new Shader();
    // The returned states are not used; the calls are there so that the pass has all five before
    // setUpShader fills them.
    pass->getAlphaBlendState();
    pass->getCullState();
    pass->getDepthBufferState();
    pass->getShaderProgramState();
    pass->getTextureState();
    return pass;
}

void GenericMaterial::setUpShader(Shader& pass)
{
    ShaderProgramState* programs = pass.getShaderProgramState();
    programs->setVertexProgram(m_vertexProgram);
    // The same pass can be set up more than once. Without emptying both lists first, each set-up
    // would add its uniforms behind the old ones.
    materials::clearUniforms(*programs, kVertex);
    programs->setFragmentProgram(m_fragmentProgram);
    materials::clearUniforms(*programs, kFragment);

    TextureState* textures = materials::texturesForWrite(pass);
    // Starts with the units off and empty, so textures of removed properties do not linger. The
    // first texture property switches the units on again.
    textures->setUnitsEnabled(false);
    for (u32 unit = 0; unit < TextureState::kUnitCount; ++unit)
        textures->setTexture(unit, nullptr);

    for (u64 i = 0; i < m_properties.count(); ++i)
        setUpProperty(m_properties.at<MaterialProperty>(i), *programs, *textures);

    programs->addUniform(new ModelViewProjectionMatrixUniform(), kVertex);
    programs->addUniform(new ModelViewMatrixUniform(), kVertex);
    programs->addUniform(new ModelMatrixUniform(), kVertex);
    programs->addUniform(new ProjectionMatrixUniform(), kVertex);
    programs->addUniform(new NormalMatrixUniform(), kVertex);

    DepthBufferState* depth = pass.getDepthBufferState();
    depth->setComparison(static_cast<Comparison>(m_depthComparison));
    AlphaBlendState* blend = pass.getAlphaBlendState();
    // Source factor 1 with destination factor 0, the defaults, means opaque. Any other pair, such
    // as 1 and 1, turns blending on and overrides m_depthWrites.
    if (m_sourceFactor == 1 && m_destinationFactor == 0) {
        blend->setEnabled(false);
        depth->setWriteEnabled(m_depthWrites != 0);
    } else {
        // Transparent materials do not write depth.
        blend->setEnabled(true);
        blend->setSourceFactor(static_cast<AlphaBlendState::BlendFactor>(m_sourceFactor));
        blend->setDestinationFactor(static_cast<AlphaBlendState::BlendFactor>(m_destinationFactor));
        depth->setWriteEnabled(false);
    }
    pass.getCullState()->setCullMode(static_cast<u8>(m_cullMode));
}

void GenericMaterial::setUpProperty(MaterialProperty& property, ShaderProgramState& programs, TextureState& textures)
{
    switch (static_cast<MaterialPropertyType>(property.type)) {
    case MaterialPropertyType::Color:
    case MaterialPropertyType::Vector:
        // The pointer is kept without a count so that setPropertyValues can write to it later. It
        // is replaced on every set-up, since clearing the lists dropped the pass's hold on the
        // previous uniform.
        property.uniform = materials::newUniform(property.name, UniformType::Vector, 4, property.value);
        addToBoth(programs, property.uniform, kVertex, kFragment);
        break;
    case MaterialPropertyType::Float:
        property.uniform = materials::newUniform(property.name, UniformType::Float, 1, property.value);
        addToBoth(programs, property.uniform, kVertex, kFragment);
        break;
    case MaterialPropertyType::Texture: {
        const u32 unit = static_cast<u32>(property.unit);
        textures.setUnitsEnabled(true);
        textures.setTexture(unit, property.texture);
        if (property.wrap != 0)
            textures.setWrap(unit, static_cast<u8>(property.wrap & 0xff));
        property.uniform = new TextureUniform(property.name, property.unit);
        // A zero scale would collapse the texture coordinates, and addProperty leaves it at zero,
        // so each zero component becomes 1. Scale (0, 2) with offset (0.5, 0) gives (1, 2, 0.5,
        // 0).
        const f32 scaleOffset[4] = {property.scale[0] != 0.0f ? property.scale[0] : 1.0f,
                                    property.scale[1] != 0.0f ? property.scale[1] : 1.0f, property.offset[0],
                                    property.offset[1]};
        // Shaders find the scale and offset by this derived name: a property "diffuse" yields
        // "diffuseScaleOffset". It can exceed the 19 characters of a property name, hence the
        // std::string.
        const std::string name = std::string(property.name) + "ScaleOffset";
        property.scaleOffsetUniform = materials::newUniform(name.c_str(), UniformType::Vector, 4, scaleOffset);
        addToBoth(programs, property.scaleOffsetUniform, kFragment, kVertex);
        addToBoth(programs, property.uniform, kVertex, kFragment);
        break;
    }
    case MaterialPropertyType::Uniform:
        // The object supplied by code is added as it is, so its owner can change its value without
        // touching the material. A property with no uniform yet adds nothing.
        if (property.uniform)
            addToBoth(programs, property.uniform, kVertex, kFragment);
        break;
    }
}

} // namespace quern::graphics
