#include "harmonize/render/EffectMaterials.h"

#include "harmonize/tasks/PreloadedResources.h"

#include "quern/debug/Log.h"
#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/graphics/materials/BlitMaterial.h"
#include "quern/graphics/materials/MaterialSupport.h"
#include "quern/graphics/renderstate/TextureState.h"

#include <ios>

namespace harmonize {

quern::Ref prepareEffectMaterial(LoadingWorker& worker, u64 assetId, const char* effect)
{
    auto* preloaded = dynamic_cast<quern::graphics::GenericMaterial*>(getPreloadedMaterial(worker, assetId));
    if (!preloaded) {
        QUERN_LOG(1) << effect << " material 0x" << std::hex << assetId << std::dec
                     << " was not preloaded by the level; the effect is left out" << std::endl;
        return {};
    }
    quern::Ref copy(preloaded->clone());
    // A full-screen quad must never be hidden by depth left in the target,
    // and nothing reads the depth it would leave: writing it would cost a
    // full-frame pass over the depth buffer for every quad.
    auto& material = *copy.get<quern::graphics::GenericMaterial>();
    material.setDepthComparison(0);
    material.setDepthWrites(false);
    // Every texture of a screen filter is stretched once over the frame, and
    // its kernels reach a texel or more past the edges: wrapping there would
    // bring the far edge's colours in along the near one.
    constexpr quern::u8 kClampToEdgeBothWays = quern::graphics::TextureState::kWrapClampToEdge
        | quern::graphics::TextureState::kWrapClampToEdge << 2;
    for (i32 i = 1; i <= static_cast<i32>(material.propertyCount()); ++i) {
        quern::graphics::MaterialProperty& property = material.property(i);
        if (property.type == static_cast<quern::u32>(quern::graphics::MaterialPropertyType::Texture))
            property.wrap = kClampToEdgeBothWays;
    }
    material.setDirty();
    return copy;
}

void setVector(quern::graphics::GenericMaterial& material, i32 index, f32 x, f32 y, f32 z, f32 w)
{
    const f32 value[4] = { x, y, z, w };
    if (index != 0)
        material.setPropertyVector(index, value);
}

void setFloat(quern::graphics::GenericMaterial& material, i32 index, f32 value)
{
    if (index != 0)
        material.setPropertyFloat(index, value);
}

void setTexture(quern::graphics::GenericMaterial& material, i32 index, quern::graphics::Texture* texture)
{
    if (index != 0)
        material.setPropertyTexture(index, texture);
}

void filterForFullTargetQuad(
    quern::graphics::GenericMaterial& material, i32 index, const quern::graphics::TextureRenderTarget& target)
{
    // A unit's mip filtering when nothing asks otherwise: linear between levels.
    constexpr quern::u8 kTrilinear = 2;
    if (index == 0)
        return;
    const quern::graphics::MaterialProperty& property = material.property(index);
    const quern::graphics::PixelBuffer* image = property.texture ? property.texture->pixelBuffer() : nullptr;
    quern::graphics::Shader* pass = image ? material.getShader() : nullptr;
    if (!pass)
        return;
    const quern::graphics::PixelBufferFormat& format = image->format();
    const bool onlyMagnified = format.width <= target.width() && format.height <= target.height();
    quern::graphics::materials::texturesForWrite(*pass)->setMipmapMode(
        static_cast<quern::u32>(property.unit), onlyMagnified ? 0 : kTrilinear);
}

quern::Ref makeDownsampleMaterial()
{
    auto* material = new quern::graphics::BlitMaterial();
    material->setDownsample(true);
    material->setDirty();
    return quern::Ref(material);
}

} // namespace harmonize
