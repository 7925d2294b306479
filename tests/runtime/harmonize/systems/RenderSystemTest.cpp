/*
 * Checks how entities of a scene turn into what the renderer draws: cameras and pass clears, nodes
 * with their extrapolated placement, visuals, cloned materials, fog and frame-end releases. A test
 * describes its entities first and then calls start(), which builds nodes and visuals from them.
 * After that, tickAt samples transforms at fixed steps and updateAt prepares a frame at a time in
 * microseconds, so a frame can fall between or after ticks. Results are read back from the render
 * system's passes, nodes and materials, and from the hierarchy's bounds and flags. Tests that run
 * a table of cases mostly build a new world per case, because components set after start() would
 * miss the setup being tested.
 */
#include "RenderWorld.h"

#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/systems/AnimationSystem.h"

#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/Uniform.h"
#include "quern/math/Ray.h"
#include "quern/scene/Camera.h"
#include "support/LogCapture.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace harmonize;
using harmonize::testing::RenderWorld;
using quern::f32;
using quern::i32;
using quern::u32;
using quern::u64;
using quern::u8;
using quern::graphics::GenericMaterial;
using quern::graphics::MaterialProperty;
using quern::math::Quaternion;
using quern::math::Vector3;
using quern::scene::Node;
using quern::visuals::Visual;

namespace {

// Asset ids for preloaded meshes (101, 102) and materials (201, 202). Components refer to assets
// by these numbers, so a test must preload an id before start() looks for it.
constexpr u64 kCube = 101;
constexpr u64 kSkinned = 102;
constexpr u64 kStone = 201;
constexpr u64 kRock = 202;
constexpr u64 kTick = RenderWorld::kTickStep;

// Four of the cube's eight corners are enough, since they include both ends of a diagonal. The
// extent is -1 to 1 on each axis, and the farthest point lies sqrt(3), about 1.732, from the
// centre.
const std::vector<Vector3> kUnitCube = { { -1, -1, -1 }, { 1, 1, 1 }, { 1, -1, -1 }, { -1, 1, 1 } };

// The helpers return null for an absent visual, material or property, so that a test can assert on
// the pointer before it reads through it.
class RenderSystemTest : public harmonize::testing::RenderWorldTest {
protected:
    GenericMaterial* entityMaterial(EntityHandle e)
    {
        // Visuals are looked up by entity index. The downcast is unchecked, so this helper only
        // suits visuals whose material is a GenericMaterial.
        Visual* visual = w->render->visual(e.index());
        return visual ? static_cast<GenericMaterial*>(visual->material()) : nullptr;
    }
    // The named property, or null when the material lacks it.
    static const MaterialProperty* property(GenericMaterial* material, const char* name)
    {
        // Property indices start at 1 and 0 means "not found", which is why a missing material can
        // also be mapped to 0 here.
        const i32 index = material ? material->findProperty(name) : 0;
        return index ? &material->property(index) : nullptr;
    }
};

// Gives the entity a zeroed component of the named type, enabled.
void addComponent(RenderWorld& world, EntityHandle e, const char* name)
{
    // ASSERT_GE returns from this helper only; the calling test goes on after the failure. An
    // unknown name therefore never reaches the size table with a negative index.
    const i32 type = findComponentType(name);
    ASSERT_GE(type, 0) << name;
    const u32 t = static_cast<u32>(type);
    // The storage is cleared before the mask bits are set, so the component appears with all-zero
    // fields. Clearing also wipes earlier writes: fields must be filled in after this call.
    std::memset(world.world().getComponent(e.index(), t), 0, ComponentSizeTable[t]);
    world.world().getComponentMask(e.index()).set(t);
    world.world().getEnabledMask(e.index()).set(t);
}

// Compares only as many components as are listed, so a pair such as { 2, 3 } checks the first two
// floats of a longer array. The array must hold at least that many.
void expectVector(const f32* actual, std::initializer_list<f32> expected, f32 tolerance = 1e-6f)
{
    // The index is advanced inside the comparison, so by the time a failure message is built it is
    // one too high and the message takes one off.
    u32 i = 0;
    for (f32 value : expected)
        EXPECT_NEAR(actual[i++], value, tolerance) << "component " << i - 1;
}

TEST_F(RenderSystemTest, CameraLensClearModeChoosesWhatTheMainPassClears)
{
    struct Case {
        i32 mode;
        u32 flags;
    };
    // Modes 0 and 5 both end in the flags a pass has without any camera, so a mode outside the two
    // special ones, 3 and 4, leaves the full mask in place.
    const Case cases[] = { { 3, 2 }, { 4, 0 }, { 0, 0x7FFFFFFF }, { 5, 0x7FFFFFFF } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RenderWorld world;
        const EntityHandle camera = world.scene.add("camera", { "Transform", "CameraLens" });
        world.scene.set(camera, "CameraLens", "clearMode", { static_cast<f64>(c.mode) });
        world.scene.set(camera, "CameraLens", "clearColour", { 0.25, 0.5, 0.75, 1.0 });
        // The lens is read during start(): the passes are checked straight afterwards, with no
        // tick or frame in between.
        world.start();
        EXPECT_EQ(world.render->pass(0)->clearFlags, c.flags);
        expectVector(world.render->pass(0)->clearColour, { 0.25f, 0.5f, 0.75f, 1.0f });
        // The second pass keeps its own depth clear in each case; the lens's mode reaches the
        // first pass only.
        EXPECT_EQ(world.render->pass(1)->clearFlags, quern::graphics::GraphicsBackEnd::ClearDepthBeforeTest);
    }
}

TEST_F(RenderSystemTest, WithoutACameraThePassesKeepTheirOwnClear)
{
    // An entity with a transform but no lens must not count as a camera, so the current camera
    // stays null and both passes keep their defaults.
    w->scene.add("thing", { "Transform" });
    w->start();
    EXPECT_EQ(w->render->currentCamera(), nullptr);
    EXPECT_EQ(w->render->pass(0)->clearFlags, 0x7FFFFFFFu);
    expectVector(w->render->pass(0)->clearColour, { 2.0f / 255.0f, 95.0f / 255.0f, 213.0f / 255.0f, 1.0f });
    EXPECT_EQ(w->render->pass(1)->clearFlags, quern::graphics::GraphicsBackEnd::ClearDepthBeforeTest);
}

// The game camera (lens, transform and rig) is the current camera; without
// one the first lens is. Both passes see through it.
TEST_F(RenderSystemTest, TheGameCameraIsCurrentElseTheFirstLens)
{
    // The rig goes on the second lens, so that picking the first one found would fail the rigged
    // case. The x positions 1 and 2 tell which entity the camera followed.
    for (bool withRig : { true, false }) {
        SCOPED_TRACE(withRig);
        RenderWorld world;
        const EntityHandle first = world.scene.add("first", { "Transform", "CameraLens" });
        const EntityHandle second = world.scene.add("second", { "Transform", "CameraLens" });
        world.scene.get<Transform>(first).position = { 1, 0, 0 };
        world.scene.get<Transform>(second).position = { 2, 0, 0 };
        if (withRig)
            addComponent(world, second, "GameCameraRig");
        world.start();
        world.updateAt(0);
        quern::scene::Camera* current = world.render->currentCamera();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->translation().x, withRig ? 2.0f : 1.0f);
        // The camera node carries a mirrored z scale although the entity's scale was not touched
        // by this test.
        EXPECT_EQ(current->scale(), (Vector3 { 1, 1, -1 }));
        EXPECT_EQ(world.render->pass(0)->camera(), current);
        EXPECT_EQ(world.render->pass(1)->camera(), current);
    }
}

TEST_F(RenderSystemTest, TheLensSetsTheCameraProjection)
{
    const EntityHandle camera = w->scene.add("camera", { "Transform", "CameraLens" });
    w->scene.set(camera, "CameraLens", "nearPlane", { 0.5 });
    w->scene.set(camera, "CameraLens", "farPlane", { 900 });
    w->scene.set(camera, "CameraLens", "fieldOfView", { 60 });
    w->scene.set(camera, "CameraLens", "orthographicHalfHeight", { 5 });
    w->start();
    w->updateAt(0);
    // The reference is kept across the next update on purpose: the lens change must show on the
    // same camera object, not on a new one.
    quern::scene::Camera& perspective = *w->render->currentCamera();
    EXPECT_EQ(perspective.orthographic, 0);
    // In perspective the width and height are the frame's 640 by 360 pixels, and the lens's field
    // of view in degrees is stored in radians: 60 becomes about 1.047.
    EXPECT_EQ(perspective.width, 640.0f);
    EXPECT_EQ(perspective.height, 360.0f);
    EXPECT_FLOAT_EQ(perspective.fieldOfView, 60.0f * 3.1415927f / 180.0f);
    EXPECT_EQ(perspective.nearPlane, 0.5f);
    EXPECT_EQ(perspective.farPlane, 900.0f);

    w->scene.set(camera, "CameraLens", "orthographic", { 1 });
    w->updateAt(kTick);
    EXPECT_EQ(perspective.orthographic, 1);
    // In orthographic mode the height is twice the half height, 2 * 5 = 10, and the width follows
    // the frame's aspect: 10 * 640 / 360, about 17.78.
    EXPECT_EQ(perspective.height, 10.0f);
    EXPECT_FLOAT_EQ(perspective.width, 10.0f * 640.0f / 360.0f);
}

// Two ticks 20 ms apart, then a frame 10 ms after the second: a small move is
// drawn half a step further on; a move of a unit or more is drawn where it
// landed.
TEST_F(RenderSystemTest, SmallMovesAreExtrapolatedAndJumpsSnap)
{
    struct Case {
        const char* what;
        Vector3 move;
        Vector3 drawn;
    };
    // The drawn place is newest + (newest - previous) / 2, so 0.5 becomes 0.75 and 0.99 becomes
    // 1.485. The diagonal case has both axes below one but a length of one, so it snaps only if
    // the length of the whole move is measured.
    const Case cases[] = {
        { "small move", { 0.5f, 0, 0 }, { 0.75f, 0, 0 } },
        { "just short of a unit", { 0, 0.99f, 0 }, { 0, 0.99f + 0.495f, 0 } },
        { "one unit", { 1, 0, 0 }, { 1, 0, 0 } },
        { "a unit diagonally", { 0.6f, 0.8f, 0 }, { 0.6f, 0.8f, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderWorld world;
        const EntityHandle e = world.scene.add("mover", { "Transform" });
        world.start();
        // This tick samples the origin and the next one the moved place; the difference between
        // the two samples is the step that gets extrapolated.
        world.tickAt(kTick);
        world.scene.get<Transform>(e).position = c.move;
        world.tickAt(2 * kTick);
        // The frame lies half a tick beyond the newest sample, which gives the factor of one half
        // in the expected places.
        world.updateAt(2 * kTick + kTick / 2);
        const Vector3& drawn = world.node(e)->translation();
        EXPECT_NEAR(drawn.x, c.drawn.x, 1e-5f);
        EXPECT_NEAR(drawn.y, c.drawn.y, 1e-5f);
        EXPECT_NEAR(drawn.z, c.drawn.z, 1e-5f);
    }
}

TEST_F(RenderSystemTest, AfterAQuickSaveRestoreTheRestoredPlaceIsDrawnWithoutExtrapolation)
{
    RenderWorld world;
    const EntityHandle e = world.scene.add("mover", { "Transform" });
    world.start();
    world.tickAt(kTick);
    world.scene.get<Transform>(e).position = { 0.5f, 0, 0 };
    world.tickAt(2 * kTick);
    // The restore puts the entity back at the origin between ticks.
    world.scene.get<Transform>(e).position = { 0, 0, 0 };
    // No tick follows the restore, so the samples still hold the move from 0 to 0.5 unless this
    // call resets them. With the old samples the frame would be drawn at 0.75 instead of the
    // origin.
    world.render->restoreQuickSave(world.world());
    world.updateAt(2 * kTick + kTick / 2);
    EXPECT_NEAR(world.node(e)->translation().x, 0.0f, 1e-6f);
}

// A turn about z by `angle` moves the quaternion by 2 sin(angle / 4): pi/8
// is reached at about 0.79 radians.
TEST_F(RenderSystemTest, RotationsOfAnEighthOfPiOrMoreSnap)
{
    // The two middle angles sit close on either side of the limit: 0.78 gives 2 sin(0.195) =
    // 0.3875, below pi/8 = 0.3927, and 0.8 gives 2 sin(0.2) = 0.3973, above it.
    for (f32 angle : { 0.5f, 0.78f, 0.8f, 1.2f }) {
        SCOPED_TRACE(angle);
        RenderWorld world;
        const EntityHandle e = world.scene.add("turner", { "Transform" });
        world.start();
        world.tickAt(kTick);
        const Quaternion newest = Quaternion::fromAxisAngle(angle, { 0, 0, 1 });
        world.scene.get<Transform>(e).rotation = newest;
        world.tickAt(2 * kTick);
        world.updateAt(2 * kTick + kTick / 2);
        const bool snaps = 2.0f * std::sin(angle / 4.0f) >= 0.39269909f;
        // A snapped rotation is drawn exactly as it was at the newest tick, so that is the
        // expectation unless the turn is small enough to be extrapolated.
        Quaternion expected = newest;
        if (!snaps) {
            // Half a step further on, normalised.
            const f32 q[4] = { 0, 0, newest.z * 1.5f, newest.w + (newest.w - 1.0f) * 0.5f };
            // Stepping the components linearly leaves the unit sphere. For an angle of 0.5, z goes
            // from 0.2474 to 0.3711 and w from 0.9689 to 0.9534, a length of about 1.023 that has
            // to be divided out.
            const f32 length = std::sqrt(q[2] * q[2] + q[3] * q[3]);
            expected = Quaternion { 0, 0, q[2] / length, q[3] / length };
        }
        const Quaternion& drawn = world.node(e)->rotation();
        EXPECT_NEAR(drawn.z, expected.z, 1e-5f);
        EXPECT_NEAR(drawn.w, expected.w, 1e-5f);
        // Cross-checks the test's own limit formula against the angle, so a slip in the formula
        // can't quietly move cases from one branch to the other.
        EXPECT_EQ(snaps, angle > 0.79f);
    }
}

// A held body (collision mode 2 and above) keeps its node still; mode 1 does not.
TEST_F(RenderSystemTest, HeldBodiesKeepTheirNodeStill)
{
    for (u32 mode : { 1u, 2u, 3u }) {
        SCOPED_TRACE(mode);
        RenderWorld world;
        const EntityHandle e = world.scene.add("body", { "Transform", "CollisionLayer" });
        world.scene.set(e, "CollisionLayer", "mode", { static_cast<f64>(mode) });
        world.start();
        // The move comes after start() has placed the node at the origin. A node still at x = 0
        // after the tick and the frame was therefore held, while 0.25 means it followed its
        // transform.
        world.scene.get<Transform>(e).position = { 0.25f, 0, 0 };
        world.tickAt(kTick);
        world.updateAt(kTick);
        EXPECT_EQ(world.node(e)->translation().x, mode >= 2 ? 0.0f : 0.25f);
    }
}

// A Renderer starts switched off when its entity has cutscene trigger (45)
// or 62 enabled, or it or an ancestor has a snap box (100) enabled.
TEST_F(RenderSystemTest, TriggersAndSnapBoxesStartWithRenderingOff)
{
    struct Case {
        const char* what;
        const char* own; // a component of the entity, or null
        const char* ancestor; // a component of its grandparent, or null
        bool on;
    };
    // The last two cases differ only in the component on the ancestor: a snap box counts anywhere
    // up the chain, a cutscene trigger only on the entity itself.
    const Case cases[] = {
        { "plain", nullptr, nullptr, true },
        { "cutscene trigger", "CutsceneTrigger", nullptr, false },
        { "component 62", "Component62", nullptr, false },
        { "own snap box", "Snapbox", nullptr, false },
        { "snap box above", nullptr, "Snapbox", false },
        { "trigger above", nullptr, "CutsceneTrigger", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderWorld world;
        // Three levels are used so that the ancestor's component sits two steps up; a check that
        // stopped at the direct parent would miss it.
        const EntityHandle top = world.scene.add("top", { "Transform" });
        const EntityHandle middle = world.scene.add("middle", { "Transform" }, top);
        // The appearance gives the Renderer a kind it can be built as; a Renderer with no known
        // kind ends start() with a fatal error.
        const EntityHandle e = world.scene.add("drawn", { "Transform", "Renderer", "ParticleAppearance" }, middle);
        if (c.ancestor)
            addComponent(world, top, c.ancestor);
        if (c.own)
            addComponent(world, e, c.own);
        world.start();
        EXPECT_EQ(world.world().getEnabledMask(e.index()).test(Renderable::kType), c.on);
        // The enabled bit is decided at start(), but the node's hidden flag follows it when a
        // frame is updated, so the frame has to come before the next check.
        world.updateAt(0);
        EXPECT_EQ(world.node(e)->hidden, c.on ? 0 : 1);
    }
}

TEST_F(RenderSystemTest, FogComesFromTheLastFogEntity)
{
    struct Case {
        const char* what;
        bool enabled;
        f32 start;
        f32 end;
        f32 inverseRange;
        bool warns;
    };
    // The inverse range is 1 / (end - start): 1 / 20 = 0.05 for 10 to 30, and -0.05 when the ends
    // are swapped. Equal ends have no inverse, so 0 is used and a warning is logged.
    const Case cases[] = {
        { "fog", true, 10, 30, 0.05f, false },
        { "reversed", true, 30, 10, -0.05f, false },
        { "no range", true, 10, 10, 0.0f, true },
        { "switched off", false, 10, 30, 0.0f, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderWorld world;
        // This fog is enabled and has a usable range, so it would show up in the results if the
        // first or the first enabled fog were chosen. The later entity wins even when it is
        // switched off.
        const EntityHandle ignored = world.scene.add("earlier fog", { "Transform", "Fog" });
        world.scene.set(ignored, "Fog", "enabled", { 1 });
        world.scene.set(ignored, "Fog", "end", { 1000 });
        const EntityHandle fog = world.scene.add("mist", { "Transform", "Fog" });
        world.scene.set(fog, "Fog", "enabled", { c.enabled ? 1.0 : 0.0 });
        world.scene.set(fog, "Fog", "start", { c.start });
        world.scene.set(fog, "Fog", "end", { c.end });
        world.scene.set(fog, "Fog", "colour", { 0.1, 0.2, 0.3, 0.5 });
        // Must exist before start(), since the warning is expected by the time start() returns.
        quern::test::LogCapture warnings(2);
        world.start();
        // The warning has to quote the entity's name, so that a level's faulty fog can be found.
        EXPECT_EQ(warnings.contains("\"mist\""), c.warns) << warnings.text();

        // An empty material shows that applyFog adds both properties itself instead of only
        // filling in existing ones.
        GenericMaterial material;
        world.render->applyFog(material);
        const MaterialProperty* range = property(&material, "fog");
        const MaterialProperty* colour = property(&material, "fogColor");
        ASSERT_NE(range, nullptr);
        ASSERT_NE(colour, nullptr);
        // Guards the equal-ends case, where a plain division would give infinity and send it on to
        // the shader.
        EXPECT_TRUE(std::isfinite(range->value[1]));
        // The components are the start, the inverse range, 0 and 1. Fog that is off has start and
        // inverse range at 0 and a black colour with alpha 1, so none of the entity's values leak
        // through.
        expectVector(range->value, { c.enabled ? c.start : 0.0f, c.inverseRange, 0.0f, 1.0f });
        if (c.enabled)
            expectVector(colour->value, { 0.1f, 0.2f, 0.3f, 0.5f });
        else
            expectVector(colour->value, { 0.0f, 0.0f, 0.0f, 1.0f });
    }
}

TEST_F(RenderSystemTest, MeshEntitiesDrawAClonedMeshWithTheirOwnMaterial)
{
    quern::visuals::MeshVisual* cube = w->preloadMesh(kCube, kUnitCube);
    GenericMaterial* stone = w->preloadMaterial(kStone);
    // One entity has a material of its own and lightmap values; the other two have neither, so
    // that what they share can be compared.
    const EntityHandle lit = w->addMeshEntity("lit", kCube, { 0, 0, -5 });
    w->scene.set(lit, "Renderer", "material", { static_cast<f64>(kStone) });
    w->scene.set(lit, "Renderer", "lightmap", { 77 });
    w->scene.set(lit, "Renderer", "lightmapScale", { 2, 3 });
    w->scene.set(lit, "Renderer", "lightmapOffset", { 0.25, 0.5 });
    w->scene.set(lit, "Renderer", "castsShadows", { 1 });
    const EntityHandle plain = w->addMeshEntity("plain", kCube, { 3, 0, -5 });
    const EntityHandle other = w->addMeshEntity("other", kCube, { 6, 0, -5 });
    w->start();

    Visual* visual = w->render->visual(lit.index());
    ASSERT_NE(visual, nullptr);
    // The entity gets its own visual object but shares the preloaded mesh's vertex buffer, so
    // per-entity materials don't cost a copy of the geometry.
    EXPECT_NE(visual, cube);
    EXPECT_EQ(visual->vertexBuffer(), cube->vertexBuffer());
    EXPECT_EQ(w->node(lit)->visual(), visual);
    EXPECT_EQ(w->node(lit)->shadowMode, 1u);
    EXPECT_EQ(w->node(plain)->shadowMode, 0u);
    Vector3 cubeCentre;
    const f32 cubeRadius = cube->getBoundingSphere(cubeCentre);
    const BoundingSphere& sphere = w->hierarchy->localBounds(lit.index());
    // The farthest corners of the mesh are about 1.732 from its centre. The lower limit makes sure
    // that the equality below isn't met by two empty spheres.
    EXPECT_GT(sphere.radius, 1.7f);
    EXPECT_EQ(sphere.radius, cubeRadius);

    GenericMaterial* material = entityMaterial(lit);
    ASSERT_NE(material, nullptr);
    // The lightmap and lighting values are written into a copy; writing them into the preloaded
    // material would give them to other entities that use it.
    EXPECT_NE(material, stone);
    const MaterialProperty* lightmap = property(material, "lightmap");
    ASSERT_NE(lightmap, nullptr);
    EXPECT_EQ(lightmap->type, static_cast<u32>(quern::graphics::MaterialPropertyType::Texture));
    EXPECT_EQ(lightmap->textureRef.assetId, 77u);
    expectVector(lightmap->scale, { 2, 3 });
    expectVector(lightmap->offset, { 0.25f, 0.5f });
    EXPECT_EQ(lightmap->wrap, 15u);
    EXPECT_EQ(lightmap->unit, 4);
    EXPECT_NE(property(material, "fog"), nullptr);
    EXPECT_NE(property(material, "fogColor"), nullptr);
    EXPECT_NE(property(material, "ambientColor"), nullptr) << "the lighting system set it up";
    // The bone count is present even on a mesh without bones and says 0, while the palette itself
    // is left out.
    ASSERT_NE(property(material, "numBones"), nullptr);
    EXPECT_EQ(property(material, "numBones")->value[0], 0.0f);
    EXPECT_EQ(property(material, "skinningPalette"), nullptr);
    EXPECT_EQ(property(stone, "lightmap"), nullptr) << "the preloaded material is left alone";

    // Meshes without a material of their own share one plain material.
    Visual* plainVisual = w->render->visual(plain.index());
    ASSERT_NE(plainVisual, nullptr);
    EXPECT_NE(plainVisual->material(), nullptr);
    EXPECT_EQ(plainVisual->material(), w->render->visual(other.index())->material());
}

// The lit program keeps the last value a draw set for a uniform no copy
// sets: a copy of a material that says nothing about how its texture is laid
// says the mesh's coordinates, or a grass box drawn after a rock box would be
// laid as rock is. A material that says it keeps its own value, once.
TEST_F(RenderSystemTest, EveryCopySaysHowItsTextureIsLaid)
{
    w->preloadMesh(kCube, kUnitCube);
    w->preloadMaterial(kStone);
    GenericMaterial* rock = w->preloadMaterial(kRock);
    // The value is put on the preloaded material before start(), because the entity's copy is
    // taken from it there.
    rock->property(rock->addProperty("laidByFaceSize", quern::graphics::MaterialPropertyType::Float)).value[0] = 1.0f;
    const EntityHandle grassBox = w->addMeshEntity("grass", kCube, { 0, 0, -5 });
    w->scene.set(grassBox, "Renderer", "material", { static_cast<f64>(kStone) });
    const EntityHandle rockBox = w->addMeshEntity("rock", kCube, { 3, 0, -5 });
    w->scene.set(rockBox, "Renderer", "material", { static_cast<f64>(kRock) });
    w->start();

    // The stone material never mentions the property, so its copy must have been given 0. The
    // rock's 1 must survive the copying rather than be replaced by that default.
    const struct {
        EntityHandle entity;
        f32 laid;
    } cases[] = { { grassBox, 0.0f }, { rockBox, 1.0f } };
    for (const auto& c : cases) {
        GenericMaterial* material = entityMaterial(c.entity);
        ASSERT_NE(material, nullptr);
        const MaterialProperty* laid = property(material, "laidByFaceSize");
        ASSERT_NE(laid, nullptr);
        EXPECT_EQ(laid->value[0], c.laid);
        i32 named = 0;
        // The scan runs from 1 to the count inclusive, as property indices start at 1. Finding the
        // name through findProperty alone would not reveal a second entry under the same name.
        for (u64 i = 1; i <= material->propertyCount(); ++i)
            named += std::string(material->property(static_cast<i32>(i)).name) == "laidByFaceSize" ? 1 : 0;
        EXPECT_EQ(named, 1) << "the copy would set the uniform twice";
    }
}

TEST_F(RenderSystemTest, NodesAreParentedAfterTheWholeBatchAndFollowParentChanges)
{
    // The child is added before its parent, so linking nodes while walking the entities in order
    // could find no parent node yet.
    const EntityHandle child = w->scene.add("child", { "Transform" });
    const EntityHandle parent = w->scene.add("parent", { "Transform" });
    const EntityHandle other = w->scene.add("other", { "Transform" });
    w->scene.setParent(child, parent);
    w->start();
    EXPECT_EQ(w->node(child)->parent(), w->node(parent));

    w->scene.setParent(child, other);
    // A parent change made after start() is picked up by a tick. The old parent's child count is
    // checked as well, because a node listed under two parents would be drawn twice.
    w->tickAt(kTick);
    EXPECT_EQ(w->node(child)->parent(), w->node(other));
    EXPECT_EQ(w->node(parent)->childCount(), 0u);
}

// A box that is both turned and unevenly scaled is drawn where its collider
// is: the renderer's node and the collision body place it the same way. The
// first case is the rules level's rock2 on its pile; the second turns about
// a slanted axis under a turned, evenly scaled parent.
TEST_F(RenderSystemTest, ATurnedUnevenlyScaledBoxIsDrawnWhereItsColliderIs)
{
    struct Case {
        Vector3 parentPosition;
        Quaternion parentRotation;
        f32 parentScale;
        Vector3 position;
        Quaternion rotation;
        Vector3 scale;
    };
    // The first rotation is 45 degrees about z, since sin(22.5°) is about 0.3827 and cos(22.5°)
    // about 0.9239. Turning and uneven scaling don't commute, so applying them in a different
    // order on one side would move the corners.
    const Case cases[] = {
        { { -4, 0.4f, 2 }, {}, 1, { -5, 9, 1 }, { 0, 0, 0.3827f, 0.9239f }, { 0.6f, 0.5f, 0.6f } },
        { { 1, 2, 3 }, Quaternion::fromAxisAngle(0.5f, { 0, 1, 0 }), 1.5f, { 2, -1, 0.5f },
            Quaternion::fromAxisAngle(0.9f, { 1, 2, 0.5f }), { 2, 0.5f, 1 } },
    };
    // The corners of a box of edge 1 around the origin, the same size as the BoxShape below, so
    // that mesh and collider coincide before any scaling.
    std::vector<Vector3> corners;
    for (f32 x : { -0.5f, 0.5f })
        for (f32 y : { -0.5f, 0.5f })
            for (f32 z : { -0.5f, 0.5f })
                corners.push_back({ x, y, z });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale.x);
        // The fixture's world is replaced, because the collision system has to be in the context
        // and the scene before start() creates the bodies.
        w = std::make_unique<harmonize::testing::RenderWorld>();
        auto* collision = new CollisionSystem(w->context);
        w->context.collision = collision;
        w->scene.addSystem(collision);
        w->preloadMesh(kCube, corners);
        const EntityHandle pile = w->scene.add("pile", { "Transform" });
        Transform& p = w->scene.get<Transform>(pile);
        p.position = c.parentPosition;
        p.rotation = c.parentRotation;
        p.scale = { c.parentScale, c.parentScale, c.parentScale };
        const EntityHandle rock
            = w->scene.add("rock", { "Transform", "Renderer", "MeshReference", "Collider", "BoxShape" }, pile);
        w->scene.set(rock, "MeshReference", "mesh", { static_cast<f64>(kCube) });
        w->scene.get<BoxShape>(rock).size = { 1, 1, 1 };
        Transform& t = w->scene.get<Transform>(rock);
        t.position = c.position;
        t.rotation = c.rotation;
        t.scale = c.scale;
        w->start();

        btRigidBody* body = collision->findBody(rock);
        ASSERT_NE(body, nullptr);
        const btTransform& placed = body->getWorldTransform();
        // Bullet keeps a box's extents reduced by its collision margin; this accessor adds the
        // margin back, and without it the corners would come out too far in.
        const btVector3 half = static_cast<const btBoxShape*>(body->getCollisionShape())->getHalfExtentsWithMargin();
        const quern::math::Matrix4& drawn = w->node(rock)->getWorldTransform();
        for (const Vector3& corner : corners) {
            // Each corner coordinate is ±0.5, so doubling it gives the sign to apply to the half
            // extent. In the first case x is ±0.3 in the body's space, the same as the mesh corner
            // 0.5 scaled by 0.6.
            const btVector3 collider = placed * btVector3(corner.x * 2 * half.x(), corner.y * 2 * half.y(),
                                                   corner.z * 2 * half.z());
            const Vector3 model = drawn.transformPoint(corner);
            EXPECT_NEAR(collider.x(), model.x, 1e-4f) << corner.x << " " << corner.y << " " << corner.z;
            EXPECT_NEAR(collider.y(), model.y, 1e-4f) << corner.x << " " << corner.y << " " << corner.z;
            EXPECT_NEAR(collider.z(), model.z, 1e-4f) << corner.x << " " << corner.y << " " << corner.z;
        }
        // The bounds the culling reads come from the same placement.
        const BoundingSphere& bounds = w->hierarchy->worldBounds(rock.index());
        const Vector3 centre = drawn.transformPoint({ 0, 0, 0 });
        EXPECT_NEAR(bounds.centre[0], centre.x, 1e-4f);
        EXPECT_NEAR(bounds.centre[1], centre.y, 1e-4f);
        EXPECT_NEAR(bounds.centre[2], centre.z, 1e-4f);
        // The sphere may be larger than needed, but a corner outside it could make culling drop a
        // box that is still partly in view.
        for (const Vector3& corner : corners) {
            const Vector3 d = drawn.transformPoint(corner);
            const f32 dx = d.x - bounds.centre[0], dy = d.y - bounds.centre[1], dz = d.z - bounds.centre[2];
            EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), bounds.radius + 1e-4f);
        }
        // Assigning a new world builds it before the old one is destroyed. Resetting first makes
        // sure that the next case doesn't start while this case's world and bodies still exist.
        w.reset();
    }
}

// Lights are picked for the material the entity was given.
TEST_F(RenderSystemTest, EntityMaterialsAreLitByTheLightingSystem)
{
    w->preloadMesh(kCube, kUnitCube);
    w->preloadMaterial(kStone);
    const EntityHandle e = w->addMeshEntity("lit", kCube, { 0, 0, 0 });
    w->scene.set(e, "Renderer", "material", { static_cast<f64>(kStone) });
    const EntityHandle lamp = w->scene.add("lamp", { "Transform", "Light" });
    // The lamp is sqrt(14), about 3.74, from the cube at the origin, well within its range of 10,
    // so it qualifies for the entity's first point light slot.
    w->scene.get<Transform>(lamp).position = { 1, 2, 3 };
    w->scene.set(lamp, "Light", "kind", { Light::kPoint });
    w->scene.set(lamp, "Light", "range", { 10 });
    w->scene.set(lamp, "Light", "intensity", { 1 });
    w->start();
    w->updateAt(0);
    const MaterialProperty* light = property(entityMaterial(e), "pointLight0");
    ASSERT_NE(light, nullptr);
    // The property packs the light's position into the first three components and its range into
    // the fourth.
    expectVector(light->value, { 1, 2, 3, 10 });
}

TEST_F(RenderSystemTest, SkinnedMeshesGetAPaletteOrTheirOwnVertices)
{
    for (bool gpu : { true, false }) {
        SCOPED_TRACE(gpu);
        // The setting is static, shared by all worlds, and must be set before start() decides how
        // the mesh is skinned.
        Settings::Animation.gpuSkinning = gpu;
        RenderWorld world;
        quern::visuals::MeshVisual* body = world.preloadMesh(kSkinned, kUnitCube, 3);
        world.preloadMaterial(kStone);
        const EntityHandle e = world.scene.add("skinned", { "Transform", "Renderer", "SkinnedMesh" });
        world.scene.set(e, "Renderer", "material", { static_cast<f64>(kStone) });
        // The record is filled as raw bytes: the bounds are six floats at its beginning and the
        // mesh id is at byte 308. Copying the id avoids an unaligned store, as 308 is not a
        // multiple of 8.
        u8* record = static_cast<u8*>(world.scene.bytes(e, 19));
        const f32 bounds[6] = { 1, 2, 3, 0, 3, 4 }; // centre, half extent
        std::memcpy(record, bounds, sizeof bounds);
        std::memcpy(record + 308, &kSkinned, sizeof kSkinned);
        world.start();

        const BoundingSphere& sphere = world.hierarchy->localBounds(e.index());
        expectVector(sphere.centre, { 1, 2, 3 });
        // The radius is the length of the half extent, sqrt(0 + 9 + 16) = 5. The bounds come from
        // the record and not from the mesh, whose own points would give about 1.73.
        EXPECT_EQ(sphere.radius, 5.0f);
        // The entity's own transform is left out of its node's placement, so the mesh follows its
        // parent only; the node and the hierarchy have to agree on that.
        EXPECT_EQ(world.node(e)->identityLocal, 1);
        EXPECT_EQ(world.hierarchy->flags(e.index()), kParentOnly);
        Visual* visual = world.render->visual(e.index());
        ASSERT_NE(visual, nullptr);
        EXPECT_EQ(visual->vertexBuffer() == body->vertexBuffer(), gpu) << "CPU skinning writes its own copy";
        auto* material = static_cast<GenericMaterial*>(visual->material());
        const MaterialProperty* bones = property(material, "numBones");
        ASSERT_NE(bones, nullptr);
        // The mesh was preloaded with 3 bones. Under CPU skinning the count is 0, which keeps the
        // shader from skinning vertices that have already been moved.
        EXPECT_EQ(bones->value[0], gpu ? 3.0f : 0.0f);
        const MaterialProperty* palette = property(material, "skinningPalette");
        EXPECT_EQ(palette != nullptr, gpu);
        if (palette) {
            ASSERT_NE(palette->uniform, nullptr);
            // The count is in floats: 3 bones with a 4 x 4 matrix each make 48.
            EXPECT_EQ(palette->uniform->count(), 48u);
            EXPECT_EQ(palette->uniform->type(), quern::graphics::UniformType::Matrix4Array);
        }
    }
}

// Text, lines and trails draw vertices built at run time; particles draw
// through their emitter. Detached, world-space things ignore their parent.
TEST_F(RenderSystemTest, EachRendererKindGetsItsVisualAndNodeFlags)
{
    struct Case {
        const char* what;
        const char* kinds[2];
        u8 detachByte; // the line's or emitter's detach flag
        bool visual;
        u8 flags; // identity local 1, detached 2, cancel parent scale 4
    };
    // The flags add up bit by bit: 3 is identity local and detached, and 7 adds the cancelled
    // parent scale. A trail gets 3 without its detach byte, and local particles still cancel the
    // parent's scale.
    const Case cases[] = {
        { "text", { "TextLabel", nullptr }, 0, true, 0 },
        { "attached line", { "Line", nullptr }, 0, true, 0 },
        { "detached line", { "Line", nullptr }, 1, true, 3 },
        { "trail", { "Trail", nullptr }, 0, true, 3 },
        { "local particles", { "ParticleSpawner", "ParticleAppearance" }, 0, false, 4 },
        { "world particles", { "ParticleSpawner", "ParticleAppearance" }, 1, false, 7 },
        { "appearance only", { "ParticleAppearance", nullptr }, 0, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderWorld world;
        const EntityHandle e = world.scene.add("thing", { "Transform", "Renderer" });
        for (const char* kind : c.kinds)
            if (kind)
                addComponent(world, e, kind);
        // The flag is written after the components are added, because addComponent zeroes their
        // storage. It goes to both the line and the emitter in each case; only the component that
        // the entity really has should matter.
        auto* bytes = static_cast<u8*>(world.scene.bytes(e, LineStrip::kType));
        bytes[64] = c.detachByte;
        world.scene.get<ParticleSpawner>(e).worldSpace = c.detachByte;
        world.start();

        const Node& node = *world.node(e);
        EXPECT_EQ(world.hierarchy->flags(e.index()), c.flags);
        EXPECT_EQ(node.identityLocal, c.flags & 1 ? 1 : 0);
        EXPECT_EQ(node.detached, c.flags & 2 ? 1 : 0);
        EXPECT_EQ(node.cancelParentScale, c.flags & 4 ? 1 : 0);
        Visual* visual = world.render->visual(e.index());
        EXPECT_EQ(visual != nullptr, c.visual);
        // Particles have no visual here, so for them this checks that the node's pointer is null
        // as well.
        EXPECT_EQ(node.visual(), visual);
        if (visual) {
            ASSERT_NE(visual->vertexBuffer(), nullptr);
            EXPECT_EQ(visual->vertexBuffer()->format().stride, 24u);
            EXPECT_EQ(visual->vertexBuffer()->usage(), 6u);
            EXPECT_EQ(visual->subMeshCount(), 1u);
        }
    }
}

// Whatever made the entity's visual, the destroyed entity's node and
// material outlive it until the frame's resources are released; then the
// node also leaves the parent that lives on.
TEST_F(RenderSystemTest, DestroyedEntitiesLetGoOfTheirNodeAndMaterialAtTheFrameRelease)
{
    w->preloadMesh(kCube, kUnitCube);
    w->preloadMaterial(kStone);
    const EntityHandle parent = w->scene.add("parent", { "Transform" });
    const EntityHandle child = w->addMeshEntity("child", kCube, { 1, 0, 0 }, parent);
    w->scene.set(child, "Renderer", "material", { static_cast<f64>(kStone) });
    w->start();
    // The commit creates the material's shader. Without it, the later check that the shader is
    // gone would pass without showing anything.
    w->render->commitDynamicVisuals();
    Node* node = w->node(child);
    GenericMaterial* material = entityMaterial(child);
    ASSERT_NE(material, nullptr);
    ASSERT_NE(material->shader(), nullptr);
    // The extra references keep both objects alive past the release, so that they can still be
    // inspected. The count is taken afterwards and includes the test's own.
    quern::RefCounted::retain(node);
    quern::RefCounted::retain(material);
    const i32 nodeCount = node->refCount();

    w->world().destroyEntities(&child, 1);
    // Lookups by entity stop finding the node and the visual at once, while the objects themselves
    // stay alive and linked under the parent for the frame in progress.
    EXPECT_EQ(w->node(child), nullptr);
    EXPECT_EQ(w->render->visual(child.index()), nullptr);
    EXPECT_EQ(node->refCount(), nodeCount) << "held until the release";
    EXPECT_EQ(w->node(parent)->childCount(), 1u);
    EXPECT_NE(material->shader(), nullptr);

    w->render->releaseFrameResources();
    EXPECT_EQ(w->node(parent)->childCount(), 0u);
    // Only the test's reference is left, so neither the parent nor the render system still holds
    // the node.
    EXPECT_EQ(node->refCount(), 1);
    EXPECT_EQ(material->shader(), nullptr) << "its resources went back to the cache";
    quern::RefCounted::release(node);
    quern::RefCounted::release(material);
}

// The visuals made in a frame get their device buffers and state objects
// before the frame is drawn; one nobody else holds any more is skipped.
TEST_F(RenderSystemTest, CommittingMakesTheStateObjectsOfNewVisuals)
{
    w->preloadMesh(kCube, kUnitCube);
    w->preloadMaterial(kStone);
    const EntityHandle e = w->addMeshEntity("cube", kCube, { 0, 0, 0 });
    w->scene.set(e, "Renderer", "material", { static_cast<f64>(kStone) });
    const EntityHandle gone = w->scene.add("gone", { "Transform" });
    w->start();
    // An entity without a Renderer can still be given a visual on request, and that visual waits
    // for the commit like the ones made in start().
    Visual* orphan = w->render->getOrCreateVisual(gone.index());
    ASSERT_NE(orphan, nullptr);
    quern::RefCounted::retain(orphan);
    const quern::graphics::Shader* orphanShader = orphan->material()->shader();
    w->world().destroyEntities(&gone, 1);
    w->render->releaseFrameResources();
    // Counted after the destroyed entity's hold has been released, so the drop by one below can
    // only come from the commit list.
    const i32 orphanCount = orphan->refCount();

    Visual* visual = w->render->visual(e.index());
    const i32 visualCount = visual->refCount();
    GenericMaterial* material = entityMaterial(e);
    EXPECT_TRUE(material->isDirty());
    // Empties the device's record, so that the shaders found afterwards were made by this commit.
    device.shaders.clear();
    w->render->commitDynamicVisuals();
    EXPECT_FALSE(material->isDirty());
    ASSERT_NE(material->shader(), nullptr);
    bool made = false;
    for (const auto& [handle, shader] : device.shaders) {
        made = made || shader == material->shader();
        EXPECT_NE(shader, orphanShader) << "a visual only the list held";
    }
    EXPECT_TRUE(made);
    // The list takes a reference when a visual is made and gives it back on commit. If it kept it,
    // the visual would outlive its entity.
    EXPECT_EQ(visual->refCount(), visualCount - 1) << "the list let go";
    EXPECT_EQ(orphan->refCount(), orphanCount - 1);
    quern::RefCounted::release(orphan);
}

// The list of visuals waiting for their commit lets go of them while it
// still holds them: after detach only the test's reference is left.
TEST_F(RenderSystemTest, DetachLetsGoOfUncommittedVisualsBeforeFreeingTheList)
{
    const EntityHandle e = w->scene.add("emitter", { "Transform" });
    w->start();
    Visual* visual = w->render->getOrCreateVisual(e.index());
    ASSERT_NE(visual, nullptr);
    // A second request has to return the same visual; a new one would replace what the node draws
    // and join the waiting list again.
    EXPECT_EQ(w->render->getOrCreateVisual(e.index()), visual);
    EXPECT_EQ(w->node(e)->visual(), visual);
    quern::RefCounted::retain(visual);
    // Clearing the world detaches the render system while its list still holds the visual.
    // Remaining references would show as a count above 1.
    w->world().clear();
    EXPECT_EQ(visual->refCount(), 1);
    quern::RefCounted::release(visual);
}

TEST_F(RenderSystemTest, SubtreesMoveBetweenPassesAndSwitchRenderingTogether)
{
    const EntityHandle root = w->scene.add("root", { "Transform", "Renderer", "ParticleAppearance" });
    const EntityHandle child = w->scene.add("child", { "Transform", "Renderer", "ParticleAppearance" }, root);
    const EntityHandle grandchild
        = w->scene.add("grandchild", { "Transform", "Renderer", "ParticleAppearance" }, child);
    // This entity has no Renderer, so the recursion must pass over it without setting or inventing
    // an enabled bit.
    const EntityHandle bare = w->scene.add("bare", { "Transform" }, child);
    const EntityHandle sibling = w->scene.add("sibling", { "Transform", "Renderer", "ParticleAppearance" });
    w->start();

    w->render->setRenderEnabledRecursive(root, w->world(), false);
    for (EntityHandle e : { root, child, grandchild })
        EXPECT_FALSE(w->world().getEnabledMask(e.index()).test(Renderable::kType)) << e.index();
    EXPECT_FALSE(w->world().getEnabledMask(bare.index()).test(Renderable::kType)) << "it has none to switch on";
    EXPECT_TRUE(w->world().getEnabledMask(sibling.index()).test(Renderable::kType));
    // Switching changes the enabled bits only; the nodes' hidden flags catch up in the next
    // update.
    w->updateAt(0);
    EXPECT_EQ(w->node(grandchild)->hidden, 1);
    EXPECT_EQ(w->node(sibling)->hidden, 0);
    // Switching on starts at the child and works downwards, so the grandchild comes back while the
    // root above stays off.
    w->render->setRenderEnabledRecursive(child, w->world(), true);
    EXPECT_FALSE(w->world().getEnabledMask(root.index()).test(Renderable::kType));
    EXPECT_TRUE(w->world().getEnabledMask(grandchild.index()).test(Renderable::kType));
}

// The ray through the middle of the frame runs along the camera's view; the
// frame is found inside a viewport that does not cover the target.
TEST_F(RenderSystemTest, ScreenPointsGiveRaysThroughTheCamerasView)
{
    const EntityHandle camera = w->scene.add("camera", { "Transform", "CameraLens" });
    w->scene.get<Transform>(camera).position = { 3, 4, -10 };
    w->scene.set(camera, "CameraLens", "fieldOfView", { 60 });
    w->scene.set(camera, "CameraLens", "nearPlane", { 1 });
    w->scene.set(camera, "CameraLens", "farPlane", { 100 });
    w->start();
    w->updateAt(0);

    quern::math::Ray ray;
    // The frame is 640 by 360, so this is its middle. The camera isn't rotated, and its ray runs
    // along positive z from the camera's x and y.
    w->render->screenPointToRay(ray, 320, 180);
    EXPECT_NEAR(ray.origin.x, 3.0f, 1e-4f);
    EXPECT_NEAR(ray.origin.y, 4.0f, 1e-4f);
    EXPECT_NEAR(ray.direction.x, 0.0f, 1e-5f);
    EXPECT_NEAR(ray.direction.y, 0.0f, 1e-5f);
    EXPECT_NEAR(ray.direction.z, 1.0f, 1e-5f);
    // Screen points count from the top left, so (10, 10) must lead to the left and up. This
    // catches a y axis that isn't flipped.
    w->render->screenPointToRay(ray, 10, 10);
    EXPECT_LT(ray.direction.x, 0.0f);
    EXPECT_GT(ray.direction.y, 0.0f);

    // A 320 x 180 viewport 100 pixels from the left and 50 from the bottom
    // has its middle at (260, 220) from the frame's top left.
    const quern::i32 viewport[4] = { 100, 50, 320, 180 };
    std::memcpy(w->render->pass(0)->viewport, viewport, sizeof viewport);
    // No update runs between the change and this call, so the pass's viewport must be read when
    // the ray is asked for.
    w->render->screenPointToRay(ray, 260, 220);
    EXPECT_NEAR(ray.direction.x, 0.0f, 1e-5f);
    EXPECT_NEAR(ray.direction.y, 0.0f, 1e-5f);
}

// The frame animation scrolls the material's main texture: u by the frame's
// share of the count, v as the record says.
TEST_F(RenderSystemTest, FrameAnimationsOffsetTheMainTexture)
{
    w->preloadMesh(kCube, kUnitCube);
    w->preloadMaterial(kStone);
    const EntityHandle e = w->addMeshEntity("sign", kCube, { 0, 0, 0 });
    w->scene.set(e, "Renderer", "material", { static_cast<f64>(kStone) });
    w->scene.set(e, "FrameAnimation", "frameCount", { 4 });
    w->scene.set(e, "FrameAnimation", "currentFrame", { 1 });
    w->scene.set(e, "FrameAnimation", "currentValue", { 0.25 });
    w->start();
    w->updateAt(0);
    GenericMaterial* material = entityMaterial(e);
    const MaterialProperty* mainTexture = property(material, "_MainTex");
    ASSERT_NE(mainTexture, nullptr);
    // u is the current frame over the frame count, 1 / 4 = 0.25, and v is the record's value
    // unchanged.
    expectVector(mainTexture->offset, { 0.25f, 0.25f });

    // Once the pass exists the uniform is written too.
    w->render->commitDynamicVisuals();
    ASSERT_FALSE(material->isDirty());
    ASSERT_NE(mainTexture->scaleOffsetUniform, nullptr);
    w->scene.set(e, "FrameAnimation", "currentFrame", { 2 });
    w->updateAt(kTick);
    // The uniform holds the scale in its first two floats and the offset in the last two: u has
    // moved to 2 / 4 = 0.5 and v stays at 0.25.
    expectVector(mainTexture->scaleOffsetUniform->storage(), { 1.0f, 1.0f, 0.5f, 0.25f });

    w->scene.set(e, "FrameAnimation", "frameCount", { 0 });
    w->updateAt(2 * kTick);
    // The offset was 0.5 before, so 0 shows that it was rewritten and not just left alone when the
    // count is zero.
    EXPECT_EQ(mainTexture->offset[0], 0.0f) << "no frames: no division";
}

// The animation system scrolls the surface by the world clock; the offset
// reaches the entity's own material and, once its pass exists, the uniform.
TEST_F(RenderSystemTest, TextureScrollReachesTheEntitysMaterial)
{
    // The system is added before start(), so that it takes part in the same updates as the
    // renderer it passes the offsets to.
    auto* animation = new AnimationSystem(w->context);
    w->scene.addSystem(animation);
    w->preloadMesh(kCube, kUnitCube);
    w->preloadMaterial(kStone);
    const EntityHandle e = w->addMeshEntity("river", kCube, { 1.5f, 2.0f, 0.0f });
    w->scene.set(e, "Renderer", "material", { static_cast<f64>(kStone) });
    w->scene.set(e, "TextureScroll", "speed", { 0.5 });
    w->scene.set(e, "TextureScroll", "timeOffset", { 1.0 });
    w->scene.set(e, "TextureScroll", "uRate", { 2.0 });
    w->scene.set(e, "TextureScroll", "vRate", { -1.0 });
    w->start();
    w->updateAt(3'000'000); // f = (3 + 1) * 0.5
    const MaterialProperty* mainTexture = property(entityMaterial(e), "_MainTex");
    ASSERT_NE(mainTexture, nullptr);
    // With f = 2 the offset is f times each rate: 2 * 2 = 4 for u and 2 * -1 = -2 for v.
    expectVector(mainTexture->offset, { 4.0f, -2.0f });

    w->render->commitDynamicVisuals();
    ASSERT_NE(mainTexture->scaleOffsetUniform, nullptr);
    w->updateAt(5'000'000);
    // At five seconds f = (5 + 1) * 0.5 = 3, which gives 6 and -3 in the offset half of the
    // uniform; the scale stays at 1.
    expectVector(mainTexture->scaleOffsetUniform->storage(), { 1.0f, 1.0f, 6.0f, -3.0f });

    // A random start derived from where the surface stands.
    w->scene.set(e, "TextureScroll", "randomU", { 1 });
    // The same time is used again, so any change in the offset comes from the random start alone.
    w->updateAt(5'000'000);
    u64 x = 0;
    // Takes the first eight bytes of the position, which are the x and y floats, as one integer; z
    // has no influence. Surfaces that differ only in z therefore start alike.
    std::memcpy(&x, &w->scene.get<Transform>(e).position, sizeof x);
    // The unsigned product wraps modulo 2^64 by design. Dividing by 2^64 then brings it to between
    // 0 and 1, and the scaling turns that into a shift between -10 and 10.
    x = x * 4561u + 51349u;
    EXPECT_FLOAT_EQ(mainTexture->offset[0], 6.0f + static_cast<f32>(x) / 18446744073709551616.0f * 20.0f - 10.0f);
    // Only the u start was made random, so v must keep the plain value of -3.
    EXPECT_FLOAT_EQ(mainTexture->offset[1], -3.0f);
}

using RenderSystemDeathTest = RenderSystemTest;

// The alias ends in DeathTest, and GoogleTest runs suites with that ending before the others,
// ahead of tests that might start threads.
TEST_F(RenderSystemDeathTest, ARendererOfNoKnownKindIsFatal)
{
    // In this style the child process starts the test program afresh and runs this test again up
    // to the fatal statement, rather than continuing from a bare fork that may have lost threads
    // holding locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    w->scene.add("mystery", { "Transform", "Renderer" });
    // The fatal start() happens in the child process only; the parent matches the message and
    // never starts its own world.
    EXPECT_DEATH(w->start(), "Unknown renderer type");
}

} // namespace
