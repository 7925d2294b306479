// The demo content holds together as the game reads it: the world script
// names the levels and ends with the level list, the list's references and
// records point at those levels, and every level the player can reach loads
// with a player and a game camera.

#include "DemoContent.h"

#include "harmonize/components/Components.h"
#include "harmonize/components/TransformChain.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/levels/NextLevel.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/ScriptQuickSaveLevels.h"

#include "quern/animate/KeyframeAnimation.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/BlobDepot.h"
#include "quern/assets/DepotSource.h"
#include "quern/containers/Array.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldFile.h"
#include "quern/entity/WorldLocalization.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/TextureAtlas.h"
#include "quern/graphics/serialization/MaterialSerialization.h"
#include "quern/input/InputOrigin.h"
#include "quern/io/FileSource.h"
#include "quern/io/StringSource.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/serialize/StringInternerSerialization.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/PackedName.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace harmonize;
using harmonize::testing::assetId;
using quern::u32;
using quern::u64;
using quern::u8;

namespace {

// The world script in level-index order; the level list comes last.
const char* const kScript[] = { "levels/menu", "levels/start", "levels/playground", "levels/cliffs", "levels/caverns",
    "levels/final", "levels/moves", "levels/rules", "levels/hazards", "levels/hud", "levels/title", "levels/loading", "levels/story", "levels/loading2",
    "levels/epilogue", "levels/list" };
constexpr i32 kScriptEntries = static_cast<i32>(sizeof kScript / sizeof kScript[0]);
const char* const kPlayable[] = { "levels/start", "levels/playground", "levels/cliffs", "levels/caverns",
    "levels/final", "levels/moves", "levels/rules", "levels/hazards", "levels/hud", "levels/story", "levels/epilogue" };

class DemoContent : public harmonize::testing::DemoContentSuite<DemoContent> {
protected:
    static std::vector<u8> assetBytes(u64 id)
    {
        quern::assets::DepotSource source(*s_depot, s_depot->open(id), true);
        std::vector<u8> bytes(source.size());
        source.read(bytes.data(), bytes.size());
        return bytes;
    }

    static u64 typeOf(u64 id)
    {
        const quern::assets::AssetRecord* record = s_database->findAsset(id);
        return record ? record->typeId : 0;
    }

    static std::vector<u64> scriptIds()
    {
        const std::vector<u8> bytes = assetBytes(s_database->findWorldScript());
        u32 count = 0;
        std::memcpy(&count, bytes.data(), sizeof count);
        std::vector<u64> ids(count);
        if (bytes.size() != sizeof count + count * sizeof(u64)) {
            ADD_FAILURE() << "the world script's size does not match its count " << count;
            return {};
        }
        std::memcpy(ids.data(), bytes.data() + sizeof count, count * sizeof(u64));
        return ids;
    }

    // Every asset the level depends on, directly or through others, with its type.
    static std::map<u64, u64> dependenciesOf(const char* level)
    {
        quern::containers::Array dependencies(sizeof(u64), alignof(u64));
        s_database->collectDependencies(assetId(level), dependencies);
        std::map<u64, u64> types;
        for (u64 d = 0; d < dependencies.count(); ++d)
            types[dependencies.at<u64>(d)] = typeOf(dependencies.at<u64>(d));
        return types;
    }

    static quern::Ref materialAsset(u64 id)
    {
        const std::vector<u8> bytes = assetBytes(id);
        quern::Ref held(new quern::graphics::GenericMaterial);
        quern::StringSource source(bytes.data(), bytes.size());
        quern::graphics::readMaterial(
            source, quern::serialize::selectPODToken(source), *held.get<quern::graphics::GenericMaterial>());
        return held;
    }

    static void parseList(LevelList& list)
    {
        const std::vector<u8> bytes = assetBytes(assetId("levels/list"));
        std::string error;
        ASSERT_TRUE(list.parse(bytes.data(), bytes.size(), &error)) << error;
    }
};

// Loads one level as the game does, from the depot's bytes.
class LoadedLevel {
public:
    LoadedLevel(quern::assets::Depot& depot, const char* name)
    {
        quern::assets::DepotSource source(depot, depot.open(assetId(name)), true);
        quern::entity::loadWorld(source, quern::serialize::selectPODToken(source), world, 16, nullptr, name);
        world.start();
    }

    // The first active entity holding every component of `mask`.
    EntityHandle findActive(const quern::entity::ComponentMask& mask)
    {
        for (u64 i = 0; i < world.getSlotCount(); ++i) {
            const EntityHandle e = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
            if (world.getComponentMask(i).containsAll(mask) && world.isActive(e))
                return e;
        }
        return {};
    }

    // Every material id that an entity's Renderer names.
    std::vector<u64> rendererMaterials()
    {
        quern::entity::ComponentMask renderer;
        renderer.set(Renderer::kType);
        std::vector<u64> ids;
        for (u64 i = 0; i < world.getSlotCount(); ++i)
            if (world.getComponentMask(i).containsAll(renderer)) {
                // Records are packed to 4 bytes: the id is read by value, never bound by reference.
                const u64 material = static_cast<Renderer*>(world.getComponent(i, Renderer::kType))->material;
                ids.push_back(material);
            }
        return ids;
    }

    // The slots of active entities holding component `type`, in index order.
    std::vector<u64> slotsWith(u32 type)
    {
        std::vector<u64> slots;
        for (u64 i = 0; i < world.getSlotCount(); ++i) {
            const EntityHandle e = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
            if (world.getEnabledMask(i).test(type) && world.isActive(e))
                slots.push_back(i);
        }
        return slots;
    }
    template <class Record> Record& component(u64 slot)
    {
        return *static_cast<Record*>(world.getComponent(slot, Record::kType));
    }

    // The nearest slot up `slot`'s transform chain, `slot` itself first, whose
    // component mask `holds` accepts; -1 when none does.
    template <class Test> i64 nearestUp(u64 slot, Test holds)
    {
        i64 at = static_cast<i64>(slot);
        for (u64 steps = 0; at >= 0 && steps <= world.getSlotCount(); ++steps) {
            const quern::entity::ComponentMask& mask = world.getComponentMask(static_cast<u64>(at));
            if (holds(mask))
                return at;
            at = mask.test(Transform::kType) ? linkedSlot(component<Transform>(static_cast<u64>(at)).parent, world.getSlotCount())
                                             : -1;
        }
        return -1;
    }
    std::string nameAt(u64 slot)
    {
        return world.getEntityName(EntityHandle::make(static_cast<quern::u16>(slot), world.getGeneration(slot)));
    }

    quern::entity::World world;
};

// Whether `id` is among the dependencies with the type of `typeWord`.
::testing::AssertionResult isDependency(const std::map<u64, u64>& dependencies, u64 id, const char* typeWord)
{
    char hex[19];
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(id));
    const auto found = dependencies.find(id);
    if (found == dependencies.end())
        return ::testing::AssertionFailure() << hex << " is not a dependency";
    if (found->second != quern::packName(typeWord))
        return ::testing::AssertionFailure() << hex << " is not of the type " << typeWord;
    return ::testing::AssertionSuccess();
}

TEST_F(DemoContent, TheWorldScriptListsTheLevelsThenTheLevelList)
{
    ASSERT_NE(s_database->findWorldScript(), 0u);
    const std::vector<u64> ids = scriptIds();
    ASSERT_EQ(ids.size(), static_cast<size_t>(kScriptEntries));
    for (i32 i = 0; i < kScriptEntries; ++i) {
        SCOPED_TRACE(kScript[i]);
        EXPECT_EQ(ids[i], assetId(kScript[i]));
        const char* type = i + 1 < kScriptEntries ? "level" : "levellist";
        EXPECT_EQ(typeOf(ids[i]), quern::packName(type));
        // Replay files are named after the file-name part of a level's name.
        EXPECT_EQ(std::string(kScript[i]).find('.'), std::string::npos);
    }
}

TEST_F(DemoContent, TheLevelListPointsAtTheScriptsLevels)
{
    LevelList list;
    ASSERT_NO_FATAL_FAILURE(parseList(list));
    EXPECT_EQ(list.worldEntryCount(), kScriptEntries - 1);

    const struct {
        const u8* reference;
        const char* level;
    } references[] = {
        { list.titleLevel(), "levels/title" },
        { list.menuLevel(), "levels/menu" },
        { list.startLevel(), "levels/start" },
        { list.finalLevel(), "levels/final" },
    };
    for (const auto& r : references) {
        SCOPED_TRACE(r.level);
        ASSERT_NE(r.reference, nullptr);
        const i32 index = LevelList::referenceLevelIndex(r.reference);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, list.worldEntryCount());
        EXPECT_STREQ(kScript[index], r.level);
    }

    // The start record's ten textures are the loading icon's frames, in order.
    for (i32 i = 0; i < LevelList::kStartTextureCount; ++i) {
        const u64 id = LevelList::startTextureId(list.startLevel(), i);
        const std::string icon = "textures/loading_icon" + std::to_string(i) + ".ppm";
        EXPECT_EQ(id, assetId(icon.c_str())) << "texture slot " << i;
        EXPECT_EQ(typeOf(id), quern::packName("texture"));
    }

    // The global record: the overlay's font, the counter's icon and the
    // prompt atlases by controller type.
    ASSERT_NE(list.globalRecord(), nullptr);
    const struct {
        u64 offset;
        const char* asset;
        const char* type;
    } globals[] = {
        { 20, "textures/counter.glyphs", "texture" },
        { LevelList::kOverlayFontOffset, "fonts/hud.font", "font" },
        { 52, "textures/prompts_ps4.atlas", "textureatlas" },
        { 60, "textures/prompts_default.atlas", "textureatlas" },
        { 68, "textures/prompts_xboxone.atlas", "textureatlas" },
    };
    for (u64 offset : LevelList::kGlobalAssetOffsets) {
        SCOPED_TRACE(offset);
        const auto* named
            = std::find_if(std::begin(globals), std::end(globals), [&](const auto& g) { return g.offset == offset; });
        const u64 id = list.globalAssetId(offset);
        if (named == std::end(globals)) {
            EXPECT_EQ(id, 0u);
            continue;
        }
        EXPECT_EQ(id, assetId(named->asset));
        EXPECT_EQ(typeOf(id), quern::packName(named->type));
    }
}

// Each prompt atlas names every input origin of its controller family with a
// cell of its glyph sheet, the texture it links.
TEST_F(DemoContent, PromptAtlasesNameEveryOriginOfTheirController)
{
    using quern::input::InputOrigin;
    const struct {
        const char* atlas;
        const char* sheet;
        InputOrigin first, last;
    } atlases[] = {
        { "textures/prompts_ps4.atlas", "textures/prompts_ps4.glyphs", InputOrigin::PS4ButtonCross,
            InputOrigin::PS4GyroRoll },
        { "textures/prompts_xboxone.atlas", "textures/prompts_xboxone.glyphs", InputOrigin::XboxOneButtonA,
            InputOrigin::XboxOneDPadRight },
        { "textures/prompts_default.atlas", "textures/prompts_default.glyphs", InputOrigin::Xbox360ButtonA,
            InputOrigin::Xbox360DPadRight },
    };
    for (const auto& a : atlases) {
        SCOPED_TRACE(a.atlas);
        const std::vector<u8> file = assetBytes(assetId(a.atlas));
        ASSERT_GT(file.size(), 16u);
        u64 textureId = 0;
        std::memcpy(&textureId, file.data() + 8, sizeof textureId);
        EXPECT_EQ(textureId, assetId(a.sheet));
        const std::vector<u8> texture = assetBytes(textureId);
        ASSERT_GE(texture.size(), 128u);
        u32 height = 0, width = 0;
        std::memcpy(&height, texture.data() + 12, sizeof height);
        std::memcpy(&width, texture.data() + 16, sizeof width);

        quern::memory::Allocator* allocator = quern::memory::getDefaultAllocator();
        void* block = allocator->allocate(file.size() - 16, 8);
        std::memcpy(block, file.data() + 16, file.size() - 16);
        quern::graphics::TextureAtlas atlas;
        atlas.setData(block, file.size() - 16, allocator);
        const i32 first = static_cast<i32>(a.first), last = static_cast<i32>(a.last);
        EXPECT_EQ(atlas.regionCount(), static_cast<u64>(last - first + 1));
        for (i32 origin = first; origin <= last; ++origin) {
            const char* name = quern::input::toString(static_cast<InputOrigin>(origin));
            const quern::graphics::TextureRegion* region = atlas.findRegion(name);
            ASSERT_NE(region, nullptr) << name;
            EXPECT_GT(region->width, 0u) << name;
            EXPECT_LE(u64 { region->x } + region->width, width) << name;
            EXPECT_LE(u64 { region->y } + region->height, height) << name;
        }
    }
}

TEST_F(DemoContent, LevelRecordsNameThePlayableLevels)
{
    LevelList list;
    ASSERT_NO_FATAL_FAILURE(parseList(list));
    // The ids are what a savegame keeps of a level: they never change.
    const struct {
        const char* level;
        const char* name;
        i32 id;
        i32 chapter;
        u32 gameValue;
        const char* leaderboard;
    } playable[] = {
        { "levels/playground", "Playground", 101, 0, 0, "Playground" },
        { "levels/cliffs", "The Cliffs", 102, 0, 0, "Cliffs" },
        { "levels/caverns", "Crystal Caverns", 201, 1, 3, "Caverns" },
        { "levels/final", "The Summit", 301, 2, 0, "Summit" },
        { "levels/moves", "Moves", 103, 3, 0, "Moves" },
        { "levels/rules", "Rules", 104, 3, 0, "Rules" },
        { "levels/hazards", "Hazards", 105, 3, 0, "Hazards" },
        { "levels/hud", "Shards", 106, 3, 0, "Shards" },
        { "levels/story", "Story", 107, 4, 0, "" },
        { "levels/epilogue", "Epilogue", 108, 4, 0, "" },
    };
    ASSERT_EQ(list.levelRecordCount(), 10);
    std::set<i32> ids;
    for (i32 i = 0; i < list.levelRecordCount(); ++i) {
        SCOPED_TRACE(playable[i].level);
        const u8* record = list.levelRecord(i);
        const i32 index = LevelList::recordWorldEntryIndex(record);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, list.worldEntryCount());
        EXPECT_STREQ(kScript[index], playable[i].level);
        EXPECT_STREQ(LevelList::recordName(record), playable[i].name);
        EXPECT_EQ(LevelList::recordChapter(record), playable[i].chapter);
        EXPECT_STREQ(LevelList::recordLeaderboardName(record), playable[i].leaderboard);
        EXPECT_EQ(LevelList::recordLevelId(record), playable[i].id);
        EXPECT_TRUE(ids.insert(LevelList::recordLevelId(record)).second) << "repeated level id";
        // The game finds a level's record through its world entry: entries
        // must not repeat, or another level would take this record.
        EXPECT_EQ(list.findLevelOfIndex(index), record);
        EXPECT_EQ(s_database->findAsset(assetId(playable[i].level))->gameValue, playable[i].gameValue);
    }
    // The final level keeps a record: the caverns' finish is kept only when
    // the level after them has one.
    for (const char* other : { "levels/menu", "levels/title", "levels/start" }) {
        for (i32 index = 0; index < list.worldEntryCount(); ++index) {
            if (std::strcmp(kScript[index], other) == 0) {
                EXPECT_EQ(list.findLevelOfIndex(index), nullptr) << other;
            }
        }
    }
}

// A start level that names no level starts play as without it and lists the
// levels to play, in script order: never the menu's pages, the title or a
// loading screen, though those may still be named to start on.
TEST_F(DemoContent, AnUnknownStartLevelListsTheLevelsToPlay)
{
    LevelList list;
    ASSERT_NO_FATAL_FAILURE(parseList(list));
    quern::entity::WorldSwapper swapper(s_database, s_depot);
    for (u64 id : scriptIds())
        swapper.script.append(id);
    Settings::resetToDefaults();
    Settings::Development.startLevel = "levels/nosuch";
    quern::testing::LogCapture warnings(2);
    EXPECT_EQ(getNextLevelIndex(-1, swapper, list), LevelList::referenceLevelIndex(list.startLevel()));
    std::string names;
    for (const char* level : kPlayable)
        names.append(names.empty() ? "" : ", ").append(level);
    EXPECT_TRUE(warnings.contains("starting as without the option. The levels: " + names + "\n")) << warnings.text();
    for (const char* scenery : { "levels/title", "levels/loading", "levels/menu" }) {
        Settings::Development.startLevel = scenery;
        const i32 index = getNextLevelIndex(-1, swapper, list);
        EXPECT_EQ(index == swapper.findLevel(scenery), std::strcmp(scenery, "levels/menu") != 0) << scenery;
    }
    Settings::resetToDefaults();
}

// A quick save names its level by the world asset; what a save of each level
// of the script can be is read from the start of the level's file alone, and
// is the store its load gives. The script's last entry, the level list, is
// no level.
TEST_F(DemoContent, TheQuickSavesLevelsAreTheScriptsWorldsWithTheStoresTheirLoadsGive)
{
    quern::entity::WorldSwapper swapper(s_database, s_depot);
    const std::vector<u64> ids = scriptIds();
    for (u64 id : ids)
        swapper.script.append(id);
    ScriptQuickSaveLevels levels(swapper, 16);
    ASSERT_EQ(levels.levelCount(), ids.size() - 1);
    for (u64 level = 0; level < levels.levelCount(); ++level) {
        SCOPED_TRACE(s_database->getAssetName(ids[level]));
        EXPECT_EQ(levels.levelAssetId(level), ids[level]);
        quern::entity::World world;
        quern::assets::DepotSource source(*s_depot, s_depot->open(ids[level]), true);
        quern::entity::loadWorld(source, quern::serialize::selectPODToken(source), world, 16, nullptr);
        const quern::entity::WorldFileExtent extent = levels.extentOf(level);
        EXPECT_EQ(extent.storeSize, world.storeSize);
        EXPECT_EQ(extent.capacity, world.getCapacity());
        EXPECT_GT(extent.storeSize, 0u);
    }
}

TEST_F(DemoContent, EveryLevelThePlayerReachesLoadsWithAPlayerAndAGameCamera)
{
    for (const char* name : kPlayable) {
        SCOPED_TRACE(name);
        LoadedLevel level(*s_depot, name);
        EXPECT_TRUE(matchesComponentSizeTable(level.world));
        const EntityHandle player = level.findActive(kPlayerMask);
        ASSERT_TRUE(isSomeEntity(player));
        EXPECT_TRUE(isPlayerEntity(level.world, player));
        EXPECT_TRUE(isSomeEntity(level.findActive(kGameCameraMask)));
    }
}

TEST_F(DemoContent, TheMenuLevelHasItsCameraAndNoPlayer)
{
    LoadedLevel menu(*s_depot, "levels/menu");
    EXPECT_TRUE(matchesComponentSizeTable(menu.world));
    EXPECT_TRUE(isSomeEntity(menu.findActive(kGameCameraMask)));
    EXPECT_FALSE(isSomeEntity(menu.findActive(kPlayerMask)));
}

// A level load preloads its dependencies: each level brings a texture and a
// material (whose loads end in main-thread stages), and the materials its
// renderers name are among them.
TEST_F(DemoContent, LevelsDependOnTheTexturesAndMaterialsTheyShow)
{
    for (i32 i = 0; i + 1 < kScriptEntries; ++i) {
        SCOPED_TRACE(kScript[i]);
        quern::containers::Array dependencies(sizeof(u64), alignof(u64));
        s_database->collectDependencies(assetId(kScript[i]), dependencies);
        std::set<u64> ids;
        std::set<u64> types;
        for (u64 d = 0; d < dependencies.count(); ++d) {
            ids.insert(dependencies.at<u64>(d));
            types.insert(typeOf(dependencies.at<u64>(d)));
        }
        EXPECT_TRUE(types.count(quern::packName("texture")));
        EXPECT_TRUE(types.count(quern::packName("material")));
        LoadedLevel level(*s_depot, kScript[i]);
        const std::vector<u64> materials = level.rendererMaterials();
        EXPECT_FALSE(materials.empty());
        for (u64 material : materials)
            EXPECT_TRUE(ids.count(material)) << std::hex << material << " is not a dependency";
    }
}

// The render system takes a renderer's mesh (of its MeshReference or
// SkinnedMesh) and material from what the level preloaded, and stops the game
// at a renderer with no kind of geometry; a particle emitter, a text label, a
// line and a trail make their own geometry, but their materials are preloaded too.
TEST_F(DemoContent, EveryRendererShowsAMeshOrParticlesAndAMaterialTheLevelPreloads)
{
    for (i32 i = 0; i + 1 < kScriptEntries; ++i) {
        SCOPED_TRACE(kScript[i]);
        const std::map<u64, u64> dependencies = dependenciesOf(kScript[i]);
        LoadedLevel level(*s_depot, kScript[i]);
        const std::vector<u64> renderers = level.slotsWith(Renderer::kType);
        EXPECT_FALSE(renderers.empty());
        for (u64 slot : renderers) {
            const u64 material = level.component<Renderer>(slot).material;
            EXPECT_TRUE(isDependency(dependencies, material, "material"));
            if (level.world.getComponentMask(slot).test(ParticleSpawner::kType)) {
                EXPECT_TRUE(level.world.getComponentMask(slot).test(ParticleAppearance::kType)) << "entity " << slot;
                continue;
            }
            if (level.world.getComponentMask(slot).test(TextLabel::kType))
                continue;
            // Lines and trails build their ribbons as they run.
            const quern::entity::ComponentMask& has = level.world.getComponentMask(slot);
            if (has.test(LineStrip::kType) || has.test(Trail::kType))
                continue;
            const bool skinned = has.test(SkinnedMesh::kType);
            ASSERT_TRUE(skinned || has.test(MeshReference::kType)) << "entity " << slot;
            const u64 mesh
                = skinned ? level.component<SkinnedMesh>(slot).mesh : level.component<MeshReference>(slot).mesh;
            const u64 lightmap = level.component<Renderer>(slot).lightmap;
            EXPECT_TRUE(isDependency(dependencies, mesh, "mesh"));
            if (lightmap != 0) {
                EXPECT_TRUE(isDependency(dependencies, lightmap, "texture"));
            }
        }
    }
}

TEST_F(DemoContent, PlayableLevelsHaveAShadowingSunPointLightsFogAndClearingCameras)
{
    for (const char* name : kPlayable) {
        SCOPED_TRACE(name);
        LoadedLevel level(*s_depot, name);
        u32 suns = 0;
        u32 points = 0;
        // A lightning's light is dark but for its flashes.
        std::set<u64> flashLights;
        for (u64 slot : level.slotsWith(Lightning::kType))
            flashLights.insert(level.component<Lightning>(slot).flashLight.index());
        for (u64 slot : level.slotsWith(Light::kType)) {
            const Light& light = level.component<Light>(slot);
            if (flashLights.count(slot))
                continue;
            EXPECT_GT(light.intensity, 0.0f) << "light " << slot;
            if (light.kind == Light::kDirectional && light.castsShadows != 0)
                ++suns;
            if (light.kind == Light::kPoint && light.range > 0.0f)
                ++points;
        }
        EXPECT_EQ(suns, 1u);
        // More than the six a material takes, so each visual gets the nearest.
        EXPECT_GE(points, 7u);

        const std::vector<u64> fogs = level.slotsWith(Fog::kType);
        ASSERT_EQ(fogs.size(), 1u);
        const Fog& fog = level.component<Fog>(fogs[0]);
        EXPECT_NE(fog.enabled, 0);
        EXPECT_GT(fog.end, fog.start);
        EXPECT_GT(fog.ambient[0] + fog.ambient[1] + fog.ambient[2], 0.0f);

        const std::vector<u64> lenses = level.slotsWith(CameraLens::kType);
        EXPECT_FALSE(lenses.empty());
        for (u64 slot : lenses) {
            const CameraLens& lens = level.component<CameraLens>(slot);
            // Modes 3 and 4 keep the colour of the frame before.
            EXPECT_NE(lens.clearMode, 3);
            EXPECT_NE(lens.clearMode, 4);
            EXPECT_EQ(lens.clearColour[3], 1.0f);
            EXPECT_EQ(std::vector<float>(lens.clearColour, lens.clearColour + 3),
                std::vector<float>(fog.colour, fog.colour + 3))
                << "the clear colour is the colour far things fade to";
        }
    }
}

// The pipeline reads the post effects from the last entity with an enabled
// game-camera rig; every material and texture they name must be preloaded.
TEST_F(DemoContent, PlayableLevelsCarryTheFivePostEffectSettingsOnTheGameCamera)
{
    for (const char* name : kPlayable) {
        SCOPED_TRACE(name);
        const std::map<u64, u64> dependencies = dependenciesOf(name);
        LoadedLevel level(*s_depot, name);
        const std::vector<u64> rigs = level.slotsWith(GameCameraRig::kType);
        ASSERT_FALSE(rigs.empty());
        const u64 camera = rigs.back();
        for (u32 type : { FxaaSettings::kType, BloomSettings::kType, VignetteMask::kType, OverlaySettings::kType,
                 VignetteSettings::kType }) {
            EXPECT_TRUE(level.world.getEnabledMask(camera).test(type)) << "component " << type;
        }
        const BloomSettings& bloom = level.component<BloomSettings>(camera);
        const VignetteSettings& vignette = level.component<VignetteSettings>(camera);
        const OverlaySettings& overlay = level.component<OverlaySettings>(camera);
        for (u64 material : { level.component<FxaaSettings>(camera).material, bloom.brightPassMaterial,
                 bloom.blurMaterial, bloom.combineMaterial, vignette.vignetteMaterial, vignette.blurMaterial,
                 vignette.aberrationMaterial, overlay.material }) {
            EXPECT_TRUE(isDependency(dependencies, material, "material"));
        }
        EXPECT_TRUE(isDependency(dependencies, level.component<VignetteMask>(camera).texture, "texture"));
        EXPECT_TRUE(isDependency(dependencies, overlay.texture, "texture"));
        // The bright pass divides by 1 - threshold.
        EXPECT_GT(bloom.threshold, 0.0f);
        EXPECT_LT(bloom.threshold, 1.0f);
        EXPECT_GE(bloom.blurIterations, 1);
        EXPECT_GT(bloom.intensity, 0.0f);
        EXPECT_GT(vignette.intensity, 0.0f);
        EXPECT_GT(overlay.intensity, 0.0f);
    }
}

// The effects find their properties by name and write vec4s, floats and
// textures into them (a texture on a unit of its own); the overlay effect
// adds "_Intensity" itself, so a declared one would be a second.
TEST_F(DemoContent, EffectMaterialsDeclareEveryPropertyTheirEffectsWrite)
{
    using quern::graphics::MaterialPropertyType;
    constexpr MaterialPropertyType T = MaterialPropertyType::Texture;
    constexpr MaterialPropertyType V = MaterialPropertyType::Vector;
    constexpr MaterialPropertyType F = MaterialPropertyType::Float;
    const struct {
        const char* material;
        std::vector<std::pair<const char*, MaterialPropertyType>> properties;
    } cases[] = {
        { "materials/fxaa.mat", { { "_MainTex", T }, { "frameBuffer", T }, { "inverseResolution", V } } },
        { "materials/bloom_bright.mat", { { "_MainTex", T }, { "threshold", V }, { "useSrcAlphaMask", F } } },
        { "materials/blur.mat", { { "_MainTex", T }, { "offsets", V } } },
        { "materials/bloom_combine.mat", { { "_MainTex", T }, { "bloomTex", T }, { "intensity", F } } },
        { "materials/vignette.mat",
            { { "_MainTex", T }, { "vignetteTex", T }, { "blurredTex", T }, { "intensity", F }, { "blur", F } } },
        { "materials/aberration.mat",
            { { "_MainTex", T }, { "chromaticAberration", F }, { "_MainTex_TexelSize", V } } },
        { "materials/overlay.mat", { { "_MainTex", T }, { "_Overlay", T } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.material);
        quern::Ref held = materialAsset(assetId(c.material));
        const auto& material = *held.get<quern::graphics::GenericMaterial>();
        std::set<i32> units;
        for (const auto& [name, type] : c.properties) {
            const i32 index = material.findProperty(name);
            ASSERT_NE(index, 0) << name;
            EXPECT_EQ(material.property(index).type, static_cast<u32>(type)) << name;
            if (type == T) {
                EXPECT_TRUE(units.insert(material.property(index).unit).second) << name << " shares a unit";
            }
        }
        EXPECT_EQ(material.findProperty("_Intensity"), 0);
        // Full-screen passes draw whatever depth there is.
        EXPECT_EQ(material.depthComparison(), 0u);
    }
}

// The render and lighting systems add the lightmap (on unit 4), fog, light,
// shadow and skinning properties to an entity's copy of its material; the
// material must not declare them, or the program would get both.
TEST_F(DemoContent, LitMaterialsLeaveTheirSystemsPropertiesToTheGame)
{
    const char* const added[] = { "lightmap", "fog", "fogColor", "ambientColor", "lightDirection0", "lightDirection1",
        "lightColor0", "lightColor1", "pointLight0", "pointLight1", "pointLight2", "pointLight3", "pointLight4",
        "pointLight5", "pointLightColor0", "pointLightColor1", "pointLightColor2", "pointLightColor3",
        "pointLightColor4", "pointLightColor5", "shadowMap", "shadowMatrix", "skinningPalette", "numBones" };
    std::set<u64> materials;
    for (i32 i = 0; i + 1 < kScriptEntries; ++i) {
        LoadedLevel level(*s_depot, kScript[i]);
        for (u64 material : level.rendererMaterials())
            materials.insert(material);
    }
    EXPECT_GE(materials.size(), 5u);
    for (u64 id : materials) {
        SCOPED_TRACE(s_database->getAssetName(id));
        quern::Ref held = materialAsset(id);
        const auto& material = *held.get<quern::graphics::GenericMaterial>();
        const i32 mainTexture = material.findProperty("_MainTex");
        ASSERT_NE(mainTexture, 0);
        EXPECT_EQ(
            material.property(mainTexture).type, static_cast<u32>(quern::graphics::MaterialPropertyType::Texture));
        EXPECT_LT(material.property(mainTexture).unit, 4);
        for (const char* name : added) {
            EXPECT_EQ(material.findProperty(name), 0) << name;
        }
        EXPECT_NE(material.vertexProgramRef().asset.assetId, 0u);
        EXPECT_NE(material.fragmentProgramRef().asset.assetId, 0u);
    }
}

// What the story's scenes need of their level, which the game otherwise finds
// only when a scene runs (or fatally, at world start): every entity a script
// names is an active entity of the level, every line it talks is a text of the
// level, every bubble names an actor and shows a preloaded texture, and the
// trigger carries the prefab and prompts its commands use.
TEST_F(DemoContent, TheStorysScenesFindWhatTheyNameInTheirLevel)
{
    LoadedLevel story(*s_depot, "levels/story");
    quern::entity::World& world = story.world;
    const auto key = [](const char* text) {
        return quern::strings::murmurHash64A(text, std::strlen(text), quern::strings::kInternerSeed);
    };
    std::set<u64> entityKeys;
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        const EntityHandle e = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
        const char* name = world.isActive(e) ? world.getEntityName(e) : nullptr;
        if (name)
            entityKeys.insert(key(name));
    }
    std::set<i32> actors;
    for (u64 slot : story.slotsWith(CutsceneActor::kType))
        actors.insert(story.component<CutsceneActor>(slot).slot);
    EXPECT_EQ(actors, (std::set<i32> { 0 }));
    const std::map<u64, u64> dependencies = dependenciesOf("levels/story");
    EXPECT_EQ(world.localizationAssetIds[1], assetId("strings/story.fr.po"));
    EXPECT_EQ(typeOf(assetId("strings/story.fr.po")), quern::packName("catalogue"));

    const std::vector<u64> triggers = story.slotsWith(CutsceneTrigger::kType);
    ASSERT_EQ(triggers.size(), 2u);
    std::set<u64> scripts;
    i32 autostarts = 0;
    for (u64 slot : triggers) {
        const CutsceneTrigger trigger = story.component<CutsceneTrigger>(slot);
        autostarts += trigger.autostart;
        scripts.insert(trigger.script);
        SCOPED_TRACE(s_database->getAssetName(trigger.script) ? s_database->getAssetName(trigger.script) : "?");
        ASSERT_EQ(typeOf(trigger.script), quern::packName("cutscene"));
        // Nothing loads a script as a resource: a level that listed one would
        // stop its load.
        EXPECT_EQ(dependencies.count(trigger.script), 0u);
        const std::vector<u8> bytes = assetBytes(trigger.script);
        i32 count = 0;
        ASSERT_GE(bytes.size(), sizeof count);
        std::memcpy(&count, bytes.data(), sizeof count);
        ASSERT_GT(count, 0);
        ASSERT_EQ(bytes.size(), 4 + 32 * static_cast<u64>(count));
        for (i32 c = 0; c < count; ++c) {
            const u8* command = bytes.data() + 4 + 32 * c;
            const auto at = [&](u32 offset) {
                u64 value = 0;
                std::memcpy(&value, command + offset, sizeof value);
                return value;
            };
            i32 id = 0;
            std::memcpy(&id, command, sizeof id);
            SCOPED_TRACE(c);
            ASSERT_LE(id, 33);
            if (id == 2 || id == 11 || id == 12 || id == 26 || id == 33) {
                EXPECT_EQ(entityKeys.count(at(4)), 1u) << "an entity the script names";
            }
            if (id == 4 && at(16) != 0) {
                EXPECT_EQ(entityKeys.count(at(16)), 1u) << "the entity a panel follows";
            }
            if (id == 28) {
                EXPECT_GE(world.texts->find(at(8)), 0) << "a line the script talks";
            }
            if (id == 3 || id == 4) {
                i32 actor = 0;
                std::memcpy(&actor, command + 4, sizeof actor);
                EXPECT_EQ(actors.count(actor), 1u);
                EXPECT_TRUE(isDependency(dependencies, at(id == 3 ? 12 : 8), "texture"));
            }
            if (id == 3) {
                EXPECT_TRUE(!trigger.bubblePrefab.isNull()
                    && world.getComponentMask(trigger.bubblePrefab.index()).test(SpeechBubble::kType));
            }
            if (id == 29) {
                EXPECT_FALSE(trigger.inputPrompt.isNull());
            }
        }
    }
    EXPECT_EQ(autostarts, 1);
    EXPECT_EQ(scripts, (std::set<u64> { assetId("cutscenes/intro.cut"), assetId("cutscenes/closing.cut") }));
}

// A goal that ends a level's path starts the closing scene, whose prompt
// tells the player the key that goes on: no level ends at a board with no
// way out.
TEST_F(DemoContent, EveryClosingGoalLeadsOnWithAPrompt)
{
    for (const char* name : { "levels/start", "levels/playground", "levels/cliffs", "levels/caverns", "levels/final",
             "levels/hud", "levels/rules", "levels/story", "levels/epilogue" }) {
        SCOPED_TRACE(name);
        LoadedLevel level(*s_depot, name);
        bool found = false;
        for (u64 slot : level.slotsWith(CutsceneTrigger::kType)) {
            const CutsceneTrigger trigger = level.component<CutsceneTrigger>(slot);
            if (trigger.script != assetId("cutscenes/closing.cut"))
                continue;
            found = true;
            ASSERT_FALSE(trigger.inputPrompt.isNull());
            ASSERT_TRUE(level.world.isValid(trigger.inputPrompt));
            EXPECT_TRUE(level.world.getComponentMask(trigger.inputPrompt.index()).test(TextLabel::kType));
        }
        EXPECT_TRUE(found) << "no goal starts the closing scene";
        // A level that reads in French tells the way on in French too.
        if (level.world.localizationAssetIds[1] != 0) {
            quern::entity::loadLocalization(level.world, *s_depot);
            const char* prompt = "prompt.proceed";
            const u64 key = quern::strings::murmurHash64A(prompt, std::strlen(prompt), quern::strings::kInternerSeed);
            bool translated = false;
            const char* french = quern::entity::getLocalizedText(level.world, key, 1, &translated);
            EXPECT_TRUE(translated) << "the prompt has no French text";
            EXPECT_NE(french, nullptr);
        }
    }
}

// A level goal alone ends the level at its board: every one the world script
// names also starts the closing scene, which leads on.
TEST_F(DemoContent, EveryLevelGoalAlsoStartsTheClosingScene)
{
    for (i32 i = 0; i + 1 < kScriptEntries; ++i) {
        SCOPED_TRACE(kScript[i]);
        LoadedLevel level(*s_depot, kScript[i]);
        for (u64 slot : level.slotsWith(LevelGoal::kType)) {
            SCOPED_TRACE(level.world.getEntityName(EntityHandle::make(static_cast<quern::u16>(slot), level.world.getGeneration(slot))));
            ASSERT_TRUE(level.world.getEnabledMask(slot).test(CutsceneTrigger::kType));
            EXPECT_EQ(level.component<CutsceneTrigger>(slot).script, assetId("cutscenes/closing.cut"));
        }
    }
}

// Which platforms hold the player is the game's central rule, and it is on
// show in every level the game plays: a platform of a race wears its race's
// look (the race platforms' material, with a frame animation that knows the
// race's solid look and, unless it holds either race as a detonator does, its
// passable one); a crumbling platform shakes on an animated pivot that also
// has the clip it shrinks away with, and is heard and seen to give way.
TEST_F(DemoContent, EveryRacePlatformShowsItsRaceAndEveryCrumblingOneIsSeenToGo)
{
    const auto key = [](const char* name) {
        return quern::strings::murmurHash64A(name, std::strlen(name), quern::strings::kInternerSeed);
    };
    // Records are packed to 4 bytes: their ids are copied out, never bound.
    const auto holdsKey = [](const FrameAnimation& animation, u64 wanted) {
        u64 keys[6];
        std::memcpy(keys, reinterpret_cast<const u8*>(&animation) + offsetof(FrameAnimation, stateKeys), sizeof keys);
        return std::find(std::begin(keys), std::end(keys), wanted) != std::end(keys);
    };
    const auto hasClip = [](const Animation& animation, u64 clip) {
        u64 clips[46];
        std::memcpy(clips, reinterpret_cast<const u8*>(&animation) + offsetof(Animation, clips), sizeof clips);
        return std::find(std::begin(clips), std::end(clips), clip) != std::end(clips);
    };
    for (i32 i = 0; i + 1 < kScriptEntries; ++i) {
        LoadedLevel level(*s_depot, kScript[i]);
        // One platform's checks; a failed assertion ends only its own.
        const auto check = [&](u64 slot) {
            const EntityHandle platform = EntityHandle::make(static_cast<quern::u16>(slot), level.world.getGeneration(slot));
            SCOPED_TRACE(std::string(kScript[i]) + " " + level.world.getEntityName(platform));
            const quern::entity::ComponentMask& mask = level.world.getComponentMask(slot);
            const Platform& record = level.component<Platform>(slot);
            const i32 race = mask.test(Race::kType) ? level.component<Race>(slot).value : 1;
            if (race == 0 || race == 2) {
                ASSERT_TRUE(mask.test(RaceLook::kType)) << "a platform of race " << race << " does not show it";
                const EntityHandle look = level.component<RaceLook>(slot).frameAnimationEntity;
                ASSERT_TRUE(level.world.isValid(look));
                const quern::entity::ComponentMask& lookMask = level.world.getComponentMask(look.index());
                ASSERT_TRUE(lookMask.test(FrameAnimation::kType));
                ASSERT_TRUE(lookMask.test(Renderer::kType));
                const u64 material = level.component<Renderer>(look.index()).material;
                EXPECT_EQ(material, assetId("materials/race_platform.mat"));
                const FrameAnimation& animation = level.component<FrameAnimation>(look.index());
                EXPECT_TRUE(holdsKey(animation, key(race == 2 ? "spike" : "hairy")));
                if (!mask.test(Detonator::kType))
                    EXPECT_TRUE(holdsKey(animation, key(race == 2 ? "spikePassable" : "hairyPassable")));
                else
                    EXPECT_FALSE(holdsKey(animation, key(race == 2 ? "spikePassable" : "hairyPassable")))
                        << "a detonator holds the other race: it must not look hollow";
            }
            if (mask.test(PlatformWarning::kType)) {
                const u64 warningClip = level.component<PlatformWarning>(slot).clip;
                const u64 hideSound = record.hideSound;
                EXPECT_NE(warningClip, 0u) << "a crumbling platform that does not shake";
                EXPECT_NE(hideSound, 0u) << "a crumbling platform that gives way unheard";
                ASSERT_TRUE(level.world.isValid(record.animated)) << "a crumbling platform with nothing to shake";
                ASSERT_TRUE(level.world.getComponentMask(record.animated.index()).test(Animation::kType));
                const Animation& clips = level.component<Animation>(record.animated.index());
                EXPECT_TRUE(hasClip(clips, warningClip));
                if (!mask.test(PlatformSensor::kType)) {
                    // A slab that gives way under the player drops: it must
                    // not shrink away as a race platform or a door wall hides.
                    EXPECT_TRUE(hasClip(clips, assetId("animations/crumble_fall.anim")));
                    EXPECT_FALSE(hasClip(clips, assetId("animations/hide.anim")));
                } else {
                    EXPECT_TRUE(hasClip(clips, assetId("animations/hide.anim")));
                }
                // The clips shape the pivot: the drawn box hangs below it with
                // its own scale, so a clip's scale never loses the box's shape.
                const Transform& pivot = transformAt(level.world, record.animated.index());
                EXPECT_EQ(pivot.scale.x, 1.0f);
                EXPECT_EQ(pivot.scale.y, 1.0f);
                EXPECT_FALSE(level.world.getComponentMask(record.animated.index()).test(Renderer::kType));
            }
        };
        for (u64 slot : level.slotsWith(Platform::kType))
            check(slot);
    }
}

// A slab that gives way under the player is known before it is stepped on:
// the material it is drawn in is worn by no other platform of any level
// (neither a race's platforms nor the door walls nor the ground), so it
// never passes for one that holds the player or one that opens for it.
TEST_F(DemoContent, CrumblingSlabsWearALookNoOtherPlatformWears)
{
    std::map<u64, std::string> crumbling; // material, the first slab wearing it
    std::map<u64, std::string> others; // material, the first other platform wearing it
    for (i32 i = 0; i + 1 < kScriptEntries; ++i) {
        LoadedLevel level(*s_depot, kScript[i]);
        quern::entity::World& world = level.world;
        for (u64 slot : level.slotsWith(Renderer::kType)) {
            // The nearest platform up the drawn entity's chain, if any.
            const i64 at = level.nearestUp(slot, [](const quern::entity::ComponentMask& m) { return m.test(Platform::kType); });
            if (at < 0)
                continue;
            const quern::entity::ComponentMask& mask = world.getComponentMask(static_cast<u64>(at));
            const bool crumbles = mask.test(PlatformWarning::kType) && !mask.test(PlatformSensor::kType);
            const std::string name = std::string(kScript[i]) + " " + level.nameAt(static_cast<u64>(at));
            (crumbles ? crumbling : others).emplace(level.component<Renderer>(slot).material, name);
        }
    }
    ASSERT_FALSE(crumbling.empty());
    for (const auto& [material, slab] : crumbling) {
        const auto other = others.find(material);
        EXPECT_TRUE(other == others.end()) << slab << " is drawn as " << (other == others.end() ? "" : other->second) << " is";
    }
}

// A texel's width over its height on the front of a box of `size` (the
// cube, scaled) drawn in `material`: laid by face size, the lit program lays
// the texture by the face's size, the material's scale in rounds per unit
// both ways (that it does so on screen, LaidTextureLookTest in the app tests
// reads from the drawn picture); otherwise it runs the cube's own
// coordinates, once across a face and once down it, times the material's
// rounds.
f32 frontTexelShape(const quern::graphics::GenericMaterial& material, const quern::math::Vector3& size)
{
    const quern::graphics::MaterialProperty& property = material.property(material.findProperty("_MainTex"));
    const f32 across = property.scale[0] != 0.0f ? property.scale[0] : 1.0f;
    const f32 down = property.scale[1] != 0.0f ? property.scale[1] : 1.0f;
    const i32 laid = material.findProperty("laidByFaceSize");
    if (laid != 0 && material.property(laid).value[0] > 0.5f)
        return down / across;
    return (size.x / across) / (size.y / down);
}

// Grass and rock are worn by boxes of every shape: a floor 30 long and 2
// tall, a ground 12 tall, a shelf, a post. On each the front shows the
// texture at about the texel's own shape, never drawn out along the box: a
// material that ran the texture once across a face would stretch it on the
// side levels' long floors.
TEST_F(DemoContent, EveryGrassOrRockBoxShowsItsTextureUnstretched)
{
    const u64 cube = assetId("meshes/cube.obj");
    for (const char* texture : { "textures/grass.ppm", "textures/rock.ppm" }) {
        SCOPED_TRACE(texture);
        i32 boxes = 0;
        for (i32 i = 0; i + 1 < kScriptEntries; ++i) {
            LoadedLevel level(*s_depot, kScript[i]);
            for (u64 slot : level.slotsWith(Renderer::kType)) {
                if (!level.world.getComponentMask(slot).test(MeshReference::kType))
                    continue;
                const u64 mesh = level.component<MeshReference>(slot).mesh;
                const quern::Ref held = materialAsset(level.component<Renderer>(slot).material);
                const auto& material = *held.get<quern::graphics::GenericMaterial>();
                const i32 mainTex = material.findProperty("_MainTex");
                if (mainTex == 0 || material.property(mainTex).textureRef.assetId != assetId(texture))
                    continue;
                const std::string where = std::string(kScript[i]) + " " + level.nameAt(slot);
                ASSERT_EQ(mesh, cube) << where << " is no box";
                const quern::math::Vector3 size = level.component<Transform>(slot).scale;
                const f32 shape = frontTexelShape(material, size);
                EXPECT_TRUE(shape > 0.8f && shape < 1.25f)
                    << where << ", " << size.x << " by " << size.y << ": its texels are " << shape
                    << " times as wide as they are tall";
                ++boxes;
            }
        }
        EXPECT_GT(boxes, 0) << "no level wears it";
    }
}

// A material drawn added to what is behind it fades into a pale sky: what
// the player stands on (a solid collider) or is killed by (a death trigger)
// is drawn opaque on every playable level, whatever the sky behind it.
TEST_F(DemoContent, WhatThePlayerStandsOnOrIsKilledByIsDrawnOpaque)
{
    const auto standsOnOrKills = [](const quern::entity::ComponentMask& m) {
        return m.test(DeathTrigger::kType) || m.test(Collider::kType);
    };
    for (const char* name : kPlayable) {
        SCOPED_TRACE(name);
        LoadedLevel level(*s_depot, name);
        for (u64 slot : level.slotsWith(Renderer::kType)) {
            const i64 at = level.nearestUp(slot, standsOnOrKills);
            if (at < 0)
                continue;
            const quern::entity::ComponentMask& mask = level.world.getComponentMask(static_cast<u64>(at));
            const bool solid = mask.test(Collider::kType) && level.component<Collider>(static_cast<u64>(at)).trigger == 0
                && !mask.test(PlayerMovement::kType); // the player's own body and trail
            if (!solid && !mask.test(DeathTrigger::kType))
                continue;
            const quern::Ref held = materialAsset(level.component<Renderer>(slot).material);
            const auto& material = *held.get<quern::graphics::GenericMaterial>();
            EXPECT_TRUE(material.sourceFactor() == 1 && material.destinationFactor() == 0)
                << level.nameAt(slot) << " of " << level.nameAt(static_cast<u64>(at)) << " is drawn blended ("
                << material.sourceFactor() << " " << material.destinationFactor() << ")";
        }
    }
}

// A footing that holds the player whatever his race wears neither race's
// colour: not the race platforms' looks, nor the crystal's violet, which
// reads as the stones a violet player stands on. A player who has just been
// taught to stand on violet stones violet would stand on it to no purpose.
TEST_F(DemoContent, FootingsOfNoRaceWearNeitherRacesColour)
{
    const std::set<u64> raceColours = { assetId("textures/race_platform.ppm"), assetId("textures/crystal.ppm") };
    const auto holds = [](const quern::entity::ComponentMask& m) { return m.test(Collider::kType); };
    i32 footings = 0;
    for (const char* name : kPlayable) {
        SCOPED_TRACE(name);
        LoadedLevel level(*s_depot, name);
        for (u64 slot : level.slotsWith(Renderer::kType)) {
            const i64 at = level.nearestUp(slot, holds);
            if (at < 0)
                continue;
            const u64 footing = static_cast<u64>(at);
            const quern::entity::ComponentMask& mask = level.world.getComponentMask(footing);
            const i32 race = mask.test(Race::kType) ? level.component<Race>(footing).value : 1;
            if (level.component<Collider>(footing).trigger != 0 || mask.test(PlayerMovement::kType) || race == 0
                || race == 2)
                continue;
            const quern::Ref held = materialAsset(level.component<Renderer>(slot).material);
            const auto& material = *held.get<quern::graphics::GenericMaterial>();
            const i32 texture = material.findProperty("_MainTex");
            if (texture == 0)
                continue;
            EXPECT_EQ(raceColours.count(material.property(texture).textureRef.assetId), 0u)
                << level.nameAt(slot) << " of " << level.nameAt(footing) << " holds either race in a race's colour";
            ++footings;
        }
    }
    EXPECT_GT(footings, 0);
}

// The opening's sign tells the player at its save point to wait for the
// carrier: from there the camera shows the carrier's whole way, so that he
// sees it come and go. The game's frame is 16:9 whatever the window; the
// camera that shows the save point is a camera zone's where the player
// standing there is wholly in its core, else the follow camera centred on
// him.
TEST_F(DemoContent, TheOpeningsCarrierIsInViewFromTheSavePointBeforeIt)
{
    LoadedLevel level(*s_depot, "levels/start");
    quern::entity::World& world = level.world;
    const auto slotOf = [&](const char* name) {
        for (u64 i = 0; i < world.getSlotCount(); ++i)
            if (world.getGeneration(i) != 0 && level.nameAt(i) == name)
                return i;
        ADD_FAILURE() << "no " << name;
        return u64 { 0 };
    };
    const quern::math::Vector3 savePoint = level.component<Transform>(slotOf("savePoint")).position;
    const quern::math::Vector3 player { savePoint.x, savePoint.y - 0.1f, 0.0f };

    quern::math::Vector3 eye { player.x, player.y, 0.0f };
    f32 fieldOfView = 0.0f;
    for (u64 slot : level.slotsWith(CameraFollow::kType)) {
        eye.z = level.component<CameraFollow>(slot).cameraZ;
        fieldOfView = level.component<CameraFollow>(slot).fieldOfView;
    }
    for (u64 slot : level.slotsWith(FuzzyCameraZone::kType)) {
        const FuzzyZone& zone = level.component<FuzzyZone>(slot);
        const quern::math::Vector3 at = level.component<Transform>(slot).position;
        if (zone.shape != 1 || std::abs(player.x - at.x) > zone.coreSize.x / 2 || std::abs(player.y - at.y) > zone.coreSize.y / 2)
            continue;
        const EntityHandle camera = level.component<FuzzyCameraZone>(slot).camera;
        eye = level.component<Transform>(camera.index()).position;
        fieldOfView = level.component<CameraLens>(camera.index()).fieldOfView;
    }
    ASSERT_GT(fieldOfView, 0.0f) << "no camera";
    const f32 halfHeight = std::abs(eye.z) * std::tan(fieldOfView * 3.1415927f / 360.0f);
    const f32 halfWidth = halfHeight * 16.0f / 9.0f;

    // The carrier's way: the x keys of its clip, its body's half width either side.
    const u64 carrier = slotOf("carrier");
    const f32 halfBody = level.component<Collider>(carrier).halfExtents.x;
    quern::assets::DepotSource source(*s_depot, s_depot->open(level.component<Animation>(carrier).defaultClip), true);
    quern::animate::KeyframeAnimation clip;
    quern::animate::readKeyframeAnimation(source, quern::serialize::selectPODToken(source), clip);
    f32 left = 1e9f;
    f32 right = -1e9f;
    for (u64 k = 0; k < clip.keys.count(); ++k) {
        const quern::animate::KeyframeKey& key = clip.keys.at<quern::animate::KeyframeKey>(k);
        if (key.track != 0)
            continue;
        left = std::min(left, key.value - halfBody);
        right = std::max(right, key.value + halfBody);
    }
    ASSERT_LT(left, right) << "the carrier's clip moves it nowhere";
    EXPECT_GE(left, eye.x - halfWidth) << "the carrier leaves the view on the left";
    EXPECT_LE(right, eye.x + halfWidth) << "the view ends at x " << eye.x + halfWidth << "; the carrier goes on to "
                                        << right;
    EXPECT_GE(player.x - 1.0f, eye.x - halfWidth) << "the player at the save point is out of view";
    EXPECT_LE(std::abs(player.y - eye.y) + 1.0f, halfHeight) << "the player at the save point is out of view";
}

// In French (language slot 1) the statistics board of the levels that show
// it outside the campaign reads in French.
TEST_F(DemoContent, TheStatisticsBoardIsTranslatedWhereItsLevelIs)
{
    for (const char* name : { "levels/rules", "levels/hud", "levels/story", "levels/epilogue" }) {
        SCOPED_TRACE(name);
        LoadedLevel level(*s_depot, name);
        quern::entity::loadLocalization(level.world, *s_depot);
        const struct {
            const char* key;
            const char* english;
            const char* french;
        } words[] = { { "board.shards", "SHARDS", "\xc3\x89" "CLATS" }, { "board.deaths", "DEATHS", "CHUTES" },
            { "board.time", "TIME", "TEMPS" }, { "board.rank", "RANK", "RANG" } };
        for (const auto& w : words) {
            const u64 key = quern::strings::murmurHash64A(w.key, std::strlen(w.key), quern::strings::kInternerSeed);
            const char* english = quern::entity::getLocalizedText(level.world, key, 0, nullptr);
            bool found = false;
            const char* french = quern::entity::getLocalizedText(level.world, key, 1, &found);
            ASSERT_NE(english, nullptr) << w.key;
            ASSERT_NE(french, nullptr) << w.key;
            EXPECT_STREQ(english, w.english);
            EXPECT_TRUE(found) << w.key;
            EXPECT_STREQ(french, w.french);
        }
    }
}

TEST_F(DemoContent, TheGamesTextsAreBuilt)
{
    quern::FileSource file;
    file.open((s_content->folder + "/assets.l10n").c_str());
    quern::serialize::StringTable table;
    quern::serialize::readStringTable(file, table, nullptr);
    const char* key = "level.caverns";
    const char* text = table.find(quern::strings::murmurHash64A(key, std::strlen(key), quern::strings::kInternerSeed));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Crystal Caverns");
    table.release();
}

} // namespace
