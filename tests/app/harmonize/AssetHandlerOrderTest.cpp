/*
 * Checks which asset handlers the game registers for a graphics back end's name, and in what
 * order. Each check creates the global registry, fills it through registerAssetHandlers, reads the
 * type ids back in index order and destroys the registry, so no registration carries over to the
 * next.
 */
#include "harmonize/RunGame.h"

#include "quern/assets/AssetHandler.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/ResourceCache.h"
#include "quern/graphics/TextureAtlas.h"
#include "quern/opengl/GLSLShaderProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace harmonize {
namespace {

namespace types = quern::assets::ResourceType;

std::vector<quern::u64> registeredTypes(const quern::assets::AssetHandlerRegistry& registry)
{
    std::vector<quern::u64> ids;
    for (quern::u64 i = 0; i < registry.count(); ++i) {
        quern::assets::AssetHandlerInfo info {};
        registry.at(i)->describe(info);
        ids.push_back(info.typeId);
    }
    return ids;
}

TEST(AssetHandlerOrder, EachGraphicsBackEndRegistersEveryTypeOnceInTheGamesOrder)
{
    const std::vector<quern::u64> expected = { types::Texture, types::Mesh, types::Material, types::KeyframeAnimation,
        types::Font, quern::graphics::kTextureAtlasTypeId, types::AudioStream, types::Video, types::ShaderProgram };
    // The display takes the name in either case; the program handler must follow it.
    const std::pair<const char*, bool> backEnds[] = { { "null", false }, { "NULL", false }, { "Null", false },
        { "opengl", true }, { "OpenGL", true }, { "OPENGL", true } };
    for (const auto& [backEnd, glsl] : backEnds) {
        SCOPED_TRACE(backEnd);
        createAssetHandlerRegistry();
        quern::assets::AssetHandlerRegistry& registry = *quern::assets::AssetHandlerRegistry::instance();
        registerAssetHandlers(registry, backEnd);
        registerAssetHandlers(registry, backEnd); // a second pass adds nothing
        // Comparing whole vectors catches a missing, repeated or misplaced handler at once,
        // including anything the second registration added.
        EXPECT_EQ(registeredTypes(registry), expected);
        // Looks at the last entry because the expected order ends with the shader program. The
        // type id is the same for both back ends, so only the handler's class tells them apart.
        const bool isGlsl = dynamic_cast<quern::opengl::GLSLShaderProgramHandler*>(registry.at(registry.count() - 1));
        EXPECT_EQ(isGlsl, glsl);
        destroyAssetHandlerRegistry();
    }
}

TEST(AssetHandlerOrder, ABackEndNameNoDisplayServesRegistersNoProgramHandler)
{
    createAssetHandlerRegistry();
    quern::assets::AssetHandlerRegistry& registry = *quern::assets::AssetHandlerRegistry::instance();
    // One letter short of "null", so a comparison that accepted a prefix would register a program
    // handler and fail here.
    registerAssetHandlers(registry, "nul");
    const std::vector<quern::u64> ids = registeredTypes(registry);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), types::ShaderProgram), 0);
    destroyAssetHandlerRegistry();
}

} // namespace
} // namespace harmonize
