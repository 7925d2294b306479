/*
 * Tests skinning at three levels: the vertex kernel and palette entry on plain arrays, the system
 * inside a rendered world, and its place in the registration table. In a world, start builds one
 * instance per skinned entity that has a mesh, updateAt computes its palette from the bones' world
 * poses and marks it dirty, and applySkinning hands the palette on and clears the mark. The GPU
 * path copies matrices into the material's uniform; the CPU path rewrites the entity's own
 * vertices from stored bind positions. Which path an entity can take depends on the gpuSkinning
 * setting at the time it is made, so tests change that setting before start, except the one about
 * changing it late.
 */
#include "RenderWorld.h"

#include "harmonize/systems/SkinningSystem.h"
#include "harmonize/systems/SystemRegistration.h"

#include "quern/graphics/Uniform.h"
#include "quern/strings/PackedName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace harmonize;
using harmonize::testing::RenderWorld;
using quern::f32;
using quern::i32;
using quern::u32;
using quern::u64;
using quern::u8;
using quern::graphics::GenericMaterial;
using quern::math::Matrix4;
using quern::math::Quaternion;
using quern::math::Vector3;

namespace {

// Asset ids under which the worlds here preload their mesh and material; a figure refers to them
// by number.
constexpr u64 kFigure = 301;
constexpr u64 kLit = 401;
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInfinity = std::numeric_limits<f32>::infinity();

// One skinned vertex as the lit material's format lays it out.
struct SkinVertex {
    // Eleven floats without padding: indices start at byte 12, weights at byte 28, and one vertex
    // takes 44 bytes. The kernel tests pass these offsets by hand.
    f32 position[3];
    f32 indices[4];
    f32 weights[4];
};

Matrix4 translation(f32 x, f32 y, f32 z)
{
    // Relies on a default matrix being the identity. Storage is by column: elements 12 to 14 are
    // the translation, and 3, 7, 11 and 15 the bottom row.
    Matrix4 m;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

void expectMatrix(const Matrix4& actual, const Matrix4& expected, f32 tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i << "\n" << actual << "\n" << expected;
}

// A world with the skinning system behind the render system, as the game
// registers it, and a figure mesh whose vertices carry bone indices and weights.
class SkinningWorld : public RenderWorld {
public:
    SkinningWorld()
    {
        // Added after the base class has set up the render system, which it needs by reference.
        // The context gets the same pointer.
        skinning = new SkinningSystem(*render, &worker, nullptr);
        context.skinning = skinning;
        scene.addSystem(skinning);
    }

    quern::visuals::MeshVisual* preloadFigure(const std::vector<SkinVertex>& vertices, u64 bones, u64 id = kFigure,
        const char* format = "position blendindices(4f) blendweight(4f)")
    {
        auto* mesh = preload<quern::visuals::MeshVisual>(id, quern::assets::ResourceType::Mesh);
        quern::graphics::VertexBuffer* buffer
            = mesh->getVertexBuffer(quern::graphics::BufferUsage::Static | quern::graphics::BufferUsage::Draw);
        // The format may leave out trailing attributes, so its stride can be smaller than a
        // SkinVertex.
        buffer->setVertexFormat(quern::graphics::vertexFormatFromString(format));
        buffer->resizeElements(vertices.size());
        // Tests that look at palettes alone pass no vertices; the buffer is then left without a
        // lock.
        if (!vertices.empty()) {
            u8* at = buffer->lockVertices(quern::containers::BufferBase::Lock::Write, 0, vertices.size());
            const u64 stride = buffer->format().stride;
            for (const SkinVertex& v : vertices) {
                // Copies no more than the stride. For a format without weights that is 28 of the
                // 44 bytes, which keeps the last vertex inside the buffer.
                std::memcpy(at, &v, std::min<u64>(sizeof v, stride));
                at += stride;
            }
            buffer->unlockVertices();
        }
        mesh->getFirstSubMesh();
        // The mesh's inverse bind matrices, one per bone. As identities they drop out of the
        // palette unless a test replaces them.
        mesh->boneMatrices().expand(bones);
        for (u64 i = 0; i < bones; ++i)
            mesh->boneMatrices().at<Matrix4>(i) = Matrix4::identity();
        return mesh;
    }

    // A skinned entity drawn with the figure mesh and a lit material; its bone
    // list is `bones` followed by null handles.
    EntityHandle addFigure(std::initializer_list<EntityHandle> bones, EntityHandle parent = {}, u64 mesh = kFigure)
    {
        // Figures of one world share the material, so it is preloaded with the first of them.
        if (!materialMade) {
            preloadMaterial(kLit);
            materialMade = true;
        }
        const EntityHandle e = scene.add("figure", { "Transform", "Renderer", "SkinnedMesh" }, parent);
        scene.set(e, "Renderer", "material", { static_cast<f64>(kLit) });
        SkinnedMesh& record = scene.get<SkinnedMesh>(e);
        record.mesh = mesh;
        // Entries after the given bones stay null, and the first null ends the list when the
        // instance is made.
        u64 i = 0;
        for (EntityHandle bone : bones)
            record.bones[i++] = bone;
        return e;
    }

    EntityHandle addBone(const char* name, Vector3 position, EntityHandle parent = {}, Quaternion rotation = {})
    {
        const EntityHandle e = scene.add(name, { "Transform" }, parent);
        scene.get<Transform>(e).position = position;
        scene.get<Transform>(e).rotation = rotation;
        return e;
    }

    // For tests with a single figure; an instance must exist, so most callers check instanceCount
    // first or have just started such a world.
    const SkinnedInstance& only() const { return skinning->instance(0); }

    // The entity's vertex positions as its own buffer holds them.
    std::vector<Vector3> positions(EntityHandle e)
    {
        // Taken from the entity's visual and not from the mesh, because CPU skinning gives the
        // entity a buffer of its own.
        quern::graphics::VertexBuffer* buffer = render->visual(e.index())->vertexBuffer();
        std::vector<Vector3> out;
        const u64 count = buffer->vertexCount();
        const u8* at = buffer->lockVertices(quern::containers::BufferBase::Lock::Read, 0, count);
        for (u64 i = 0; i < count; ++i) {
            f32 p[3];
            // Position is the first attribute of the format, so the first 12 bytes of each stride
            // are enough.
            std::memcpy(p, at + i * buffer->format().stride, sizeof p);
            out.push_back({ p[0], p[1], p[2] });
        }
        buffer->unlockVertices();
        return out;
    }

    SkinningSystem* skinning;
    bool materialMade = false;
};

class SkinningSystemTest : public harmonize::testing::RenderWorldTest {
protected:
    void SetUp() override
    {
        RenderWorldTest::SetUp();
        // The base class makes a plain render world; it is dropped before the world with the
        // skinning system takes its place.
        w.reset();
        s = std::make_unique<SkinningWorld>();
    }
    void TearDown() override
    {
        // The reverse of SetUp: this world goes while whatever the base class set up is still
        // there.
        s.reset();
        RenderWorldTest::TearDown();
    }
    std::unique_ptr<SkinningWorld> s;
};

TEST(SkinningKernel, BoneAttributesAreTheLitMaterialsBlendAttributes)
{
    // Pins the packed form of the two names, which the mesh formats in these tests spell out as
    // text.
    EXPECT_EQ(quern::packName("blendindices"), 0x05BFAAF119BDCA58ull);
    EXPECT_EQ(quern::packName("blendweight"), 0x05BFAAF9521AB1A9ull);
}

// Each vertex is skinned alone: the table gives its four influences over a
// palette of a shift by +10 x (bone 0), +10 y (bone 1), a scale by 2 (bone 2)
// and a shift by +10 z (bone 3).
TEST(SkinningKernel, WeightedBonesMoveEachVertex)
{
    // The diagonal without its last element, so the matrix scales points by 2 and keeps the bottom
    // row as it was.
    Matrix4 scale;
    scale.m[0] = scale.m[5] = scale.m[10] = 2.0f;
    const Matrix4 palette[4] = { translation(10, 0, 0), translation(0, 10, 0), scale, translation(0, 0, 10) };
    struct Case {
        const char* what;
        f32 indices[4];
        f32 weights[4];
        Vector3 expected; // the bind position is (1, 2, 3)
    };
    // For "all four" the bones give (11, 2, 3), (1, 12, 3), (2, 4, 6) and (1, 2, 13), whose sum
    // (15, 20, 25) times 0.25 is (3.75, 5, 6.25). For rounding, 2.6 becomes bone 3 and 0.4 bone 0,
    // so half of (1, 2, 13) plus half of (11, 2, 3) is (6, 2, 8). A skipped influence adds nothing
    // and the remaining weights are not scaled up.
    const Case cases[] = {
        { "one bone", { 0, 0, 0, 0 }, { 1, 0, 0, 0 }, { 11, 2, 3 } },
        { "two halves", { 0, 1, 0, 0 }, { 0.5f, 0.5f, 0, 0 }, { 6, 7, 3 } },
        { "all four", { 0, 1, 2, 3 }, { 0.25f, 0.25f, 0.25f, 0.25f }, { 3.75f, 5.0f, 6.25f } },
        { "no weights: the origin", { 1, 2, 3, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0 } },
        { "weights need not sum to one", { 2, 0, 0, 0 }, { 3, 0, 0, 0 }, { 6, 12, 18 } },
        { "indices round to the nearest", { 2.6f, 0.4f, 0, 0 }, { 0.5f, 0.5f, 0, 0 }, { 6, 2, 8 } },
        { "-0.4 rounds to bone 0", { -0.4f, 0, 0, 0 }, { 1, 0, 0, 0 }, { 11, 2, 3 } },
        { "a weight that is no number is skipped", { 0, 1, 0, 0 }, { kNaN, 1, 0, 0 }, { 1, 12, 3 } },
        { "an index past the palette is skipped", { 4, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, 12, 3 } },
        { "3.5 rounds past the palette", { 3.5f, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, 12, 3 } },
        { "a negative index is skipped", { -1, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, 12, 3 } },
        { "an index that is no number is skipped", { kNaN, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, 12, 3 } },
        { "an infinite index is skipped", { kInfinity, -kInfinity, 2, 0 }, { 1, 1, 1, 0 }, { 2, 4, 6 } },
        { "a huge index is skipped", { 3e9f, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, 12, 3 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Position, a normal the kernel must leave alone, indices, weights.
        f32 vertex[14] = { -7, -7, -7, 0.5f, 0.25f, 0.125f };
        // The 14 floats are position 0 to 2, normal 3 to 5, indices 6 to 9 and weights 10 to 13,
        // so indices begin at byte 24 and weights at byte 40. The position starts as -7, which no
        // case expects, so a vertex left unwritten shows.
        std::memcpy(vertex + 6, c.indices, sizeof c.indices);
        std::memcpy(vertex + 10, c.weights, sizeof c.weights);
        const f32 bind[3] = { 1, 2, 3 };
        auto* bytes = reinterpret_cast<u8*>(vertex);
        // Position is written in place through the first pointer, while the bind pose is read from
        // a separate array. The last argument is the palette's size, which bounds the indices.
        skinVertices(bytes, bytes + 24, bytes + 40, bind, 1, sizeof vertex, palette, 4);
        EXPECT_FLOAT_EQ(vertex[0], c.expected.x);
        EXPECT_FLOAT_EQ(vertex[1], c.expected.y);
        EXPECT_FLOAT_EQ(vertex[2], c.expected.z);
        EXPECT_EQ(vertex[3], 0.5f);
        EXPECT_EQ(vertex[4], 0.25f);
        EXPECT_EQ(vertex[5], 0.125f);
    }
}

TEST(SkinningKernel, VerticesAdvanceByTheStrideAndBindPositionsByThreeFloats)
{
    const Matrix4 palette[1] = { translation(0, 100, 0) };
    SkinVertex vertices[3] = {};
    // The indices stay 0 and one weight is 1, so each vertex follows the single bone completely.
    for (SkinVertex& v : vertices)
        v.weights[0] = 1;
    // Bind positions are packed at 12 bytes each while the vertices are 44 bytes apart. One stride
    // used for both would mix up the numbers from the second vertex on.
    const f32 bind[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    auto* bytes = reinterpret_cast<u8*>(vertices);
    skinVertices(bytes, bytes + 12, bytes + 28, bind, 3, sizeof(SkinVertex), palette, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vertices[i].position[0], bind[i * 3]);
        EXPECT_EQ(vertices[i].position[1], bind[i * 3 + 1] + 100);
        EXPECT_EQ(vertices[i].position[2], bind[i * 3 + 2]);
    }
}

TEST(SkinningKernel, AnEmptyPaletteLeavesEveryVertexAtTheOrigin)
{
    SkinVertex vertex { { 5, 5, 5 }, { 0, 0, 0, 0 }, { 1, 1, 1, 1 } };
    const f32 bind[3] = { 1, 2, 3 };
    auto* bytes = reinterpret_cast<u8*>(&vertex);
    // All weights are 1, but with no bones every index is out of range, so the sum stays zero. The
    // null palette must not be read.
    skinVertices(bytes, bytes + 12, bytes + 28, bind, 1, sizeof vertex, nullptr, 0);
    EXPECT_EQ(vertex.position[0], 0.0f);
    EXPECT_EQ(vertex.position[1], 0.0f);
    EXPECT_EQ(vertex.position[2], 0.0f);
}

TEST(SkinningPaletteEntry, BottomRowsAreNeitherReadNorKept)
{
    Matrix4 root = translation(1, 2, 3);
    Matrix4 bone;
    bone.rotate(Quaternion::fromAxisAngle(1.5707964f, { 0, 0, 1 }));
    bone.m[12] = 4;
    Matrix4 inverseBind = translation(0, -1, 0);
    // Computed while the bottom rows are still (0, 0, 0, 1), as the reference for the entry made
    // after they are spoilt.
    const Matrix4 expected = root * bone * inverseBind;
    // Garbage in the projective rows changes nothing.
    root.m[3] = 7;
    bone.m[7] = -3;
    bone.m[15] = 9;
    inverseBind.m[3] = 1;
    inverseBind.m[7] = 2;
    inverseBind.m[11] = 3;
    inverseBind.m[15] = 4;
    const Matrix4 entry = skinningPaletteEntry(root, bone, inverseBind);
    expectMatrix(entry, expected);
    // Compared exactly: the row is written as constants and not calculated, otherwise the garbage
    // would leave traces here.
    EXPECT_EQ(entry.m[3], 0.0f);
    EXPECT_EQ(entry.m[7], 0.0f);
    EXPECT_EQ(entry.m[11], 0.0f);
    EXPECT_EQ(entry.m[15], 1.0f);
}

// The palette takes each bone from its world pose back into the space the
// skinned entity's node draws in (its parent's), after the inverse bind.
TEST_F(SkinningSystemTest, PalettesAreBoneWorldPosesSeenFromTheEntitysParent)
{
    // No vertices are needed, since the test ends at the palettes.
    quern::visuals::MeshVisual* mesh = s->preloadFigure({}, 2);
    mesh->boneMatrices().at<Matrix4>(0) = translation(0, -1, 0);
    Matrix4 oddBind = translation(0, -3, 0);
    oddBind.m[3] = 5; // a bottom row that is not (0, 0, 0, 1)
    oddBind.m[15] = 2;
    mesh->boneMatrices().at<Matrix4>(1) = oddBind;

    // Turned, moved and scaled, so that leaving out the parent's inverse, or applying it on the
    // wrong side, changes the result.
    const EntityHandle holder = s->addBone("holder", { 5, 0, 0 }, {}, Quaternion::fromAxisAngle(0.5f, { 0, 1, 0 }));
    s->scene.get<Transform>(holder).scale = { 2, 2, 2 };
    const EntityHandle figure = s->addFigure({}, holder);
    const EntityHandle hip = s->addBone("hip", { 0, 1, 0 }, figure, Quaternion::fromAxisAngle(0.3f, { 0, 0, 1 }));
    const EntityHandle knee = s->addBone("knee", { 0, 2, 0 }, hip, Quaternion::fromAxisAngle(-0.7f, { 1, 0, 0 }));
    // Filled in late because the bones are children of the figure and need its handle first.
    s->scene.get<SkinnedMesh>(figure).bones[0] = hip;
    s->scene.get<SkinnedMesh>(figure).bones[1] = knee;
    s->start();
    s->updateAt(0);

    ASSERT_EQ(s->skinning->instanceCount(), 1u);
    const SkinnedInstance& instance = s->only();
    ASSERT_EQ(instance.boneCount, 2u);
    // Computed but not yet applied; applySkinning clears this.
    EXPECT_EQ(instance.dirty, 1);
    quern::entity::World& world = s->world();
    // Walks up the parents for the full world pose, independently of the skinning system.
    auto worldOf = [&](EntityHandle e) {
        Matrix4 m;
        Transform::accumulateWorldMatrix(s->scene.get<Transform>(e), m, {}, world);
        return m;
    };
    const Matrix4 fromParent = worldOf(holder).inverse();
    expectMatrix(instance.palette[0], fromParent * worldOf(hip) * translation(0, -1, 0));
    // The expected value uses a plain shift by -3, not oddBind itself, because the bottom row of
    // the inverse bind must have no effect.
    expectMatrix(instance.palette[1], fromParent * worldOf(knee) * translation(0, -3, 0));
    EXPECT_EQ(instance.palette[1].m[3], 0.0f);
    EXPECT_EQ(instance.palette[1].m[15], 1.0f);
}

TEST_F(SkinningSystemTest, TheBoneListEndsAtTheFirstHandleNamingNoEntity)
{
    struct Case {
        const char* what;
        quern::entity::EntityHandle stop;
    };
    const Case cases[] = {
        { "null", {} },
        { "index 0xffff", quern::entity::EntityHandle::make(0xffff, 3) },
        { "generation 0", quern::entity::EntityHandle::make(1, 0) },
        { "past the world's slots", quern::entity::EntityHandle::make(5000, 1) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkinningWorld world;
        world.preloadFigure({}, 4);
        const EntityHandle a = world.addBone("a", { 1, 0, 0 });
        const EntityHandle b = world.addBone("b", { 2, 0, 0 });
        // The extra bone after the stop tells ending from skipping: a list that merely skipped the
        // bad handle would count 3 bones instead of 2.
        const EntityHandle figure = world.addFigure({ a, b, c.stop, a });
        world.start();
        ASSERT_EQ(world.skinning->instanceCount(), 1u);
        EXPECT_EQ(world.only().entity, figure);
        EXPECT_EQ(world.only().boneCount, 2u);
        // The instance points at the bones' Transform records themselves, so later movement is
        // seen without another lookup.
        EXPECT_EQ(world.only().bones[1], &world.scene.get<Transform>(b));
    }
}

TEST_F(SkinningSystemTest, DestroyingOneFigureRemovesItsInstanceButTheWholeWorldLeavesThem)
{
    s->preloadFigure({}, 1);
    const EntityHandle bone = s->addBone("bone", {});
    const EntityHandle first = s->addFigure({ bone });
    const EntityHandle second = s->addFigure({ bone });
    const EntityHandle third = s->addFigure({ bone });
    s->start();
    ASSERT_EQ(s->skinning->instanceCount(), 3u);

    // The middle one of three goes. The instances left must be the first and the third, with the
    // third now at index 1.
    s->world().destroyEntities(&second, 1);
    s->updateAt(0);
    ASSERT_EQ(s->skinning->instanceCount(), 2u);
    EXPECT_EQ(s->skinning->instance(0).entity, first);
    EXPECT_EQ(s->skinning->instance(1).entity, third);

    // Stopping the world destroys everything at once: the instances wait for the detach.
    s->world().stop();
    EXPECT_EQ(s->skinning->instanceCount(), 2u);
    s->skinning->detach(nullptr);
    EXPECT_EQ(s->skinning->instanceCount(), 0u);
}

TEST_F(SkinningSystemTest, EntitiesWithoutTheirRendererKeepTheirLastPalette)
{
    s->preloadFigure({}, 1);
    const EntityHandle bone = s->addBone("bone", { 1, 0, 0 });
    const EntityHandle figure = s->addFigure({ bone });
    s->start();
    s->updateAt(0);
    s->skinning->applySkinning();
    EXPECT_EQ(s->only().dirty, 0);
    // Clears the enabled bit of the renderer, while the entity and its bone stay alive.
    s->world().getEnabledMask(figure.index()).reset(Renderable::kType);
    s->scene.get<Transform>(bone).position = { 9, 0, 0 };
    s->updateAt(RenderWorld::kTickStep);
    EXPECT_EQ(s->only().dirty, 0);
    // The bone has moved to 9, but the palette still holds the 1 from before the renderer was
    // switched off, and nothing is marked for applying.
    EXPECT_EQ(s->only().palette[0].m[12], 1.0f);
}

TEST_F(SkinningSystemTest, WithSkinningOffNothingIsComputedOrApplied)
{
    Settings::Animation.skinningEnabled = false;
    s->preloadFigure({}, 1);
    const EntityHandle bone = s->addBone("bone", { 1, 0, 0 });
    s->addFigure({ bone });
    s->start();
    s->updateAt(0);
    EXPECT_EQ(s->only().dirty, 0);
    // The instance is made all the same, and its palette keeps the identity it started with
    // instead of the bone's shift by 1.
    EXPECT_EQ(s->only().palette[0], Matrix4::identity());
}

// The GPU copy fits both sizes: the uniform has the mesh's bone count, the
// palette the entity's.
TEST_F(SkinningSystemTest, TheGpuPathCopiesTheSmallerOfPaletteAndUniform)
{
    struct Case {
        u64 meshBones;
        u64 entityBones;
    };
    // One case for each way round and one for equal sizes. With 3 mesh bones and 2 listed, the
    // third matrix of the uniform is left alone; with 2 and 3, the copy must stop at the end of
    // the uniform.
    for (const Case& c : { Case { 3, 2 }, Case { 2, 3 }, Case { 2, 2 } }) {
        SCOPED_TRACE(std::to_string(c.meshBones) + " mesh bones, " + std::to_string(c.entityBones) + " listed");
        SkinningWorld world;
        world.preloadFigure({}, c.meshBones);
        std::vector<EntityHandle> bones;
        // Bone i stands at x = i + 1, so element 12 of each matrix tells which bone it came from,
        // and 0 means nothing was copied.
        for (u64 i = 0; i < c.entityBones; ++i)
            bones.push_back(world.addBone("bone", { static_cast<f32>(i + 1), 0, 0 }));
        const EntityHandle figure = world.addFigure({});
        for (u64 i = 0; i < bones.size(); ++i)
            world.scene.get<SkinnedMesh>(figure).bones[i] = bones[i];
        world.start();
        world.updateAt(0);
        world.skinning->applySkinning();
        auto* material = static_cast<GenericMaterial*>(world.render->visual(figure.index())->material());
        const i32 property = material->findProperty("skinningPalette");
        // Property 0 means the material has no such property.
        ASSERT_NE(property, 0);
        EXPECT_EQ(world.only().paletteProperty, static_cast<u32>(property));
        auto* palette = static_cast<SkinningPalette*>(material->property(property).uniform);
        ASSERT_EQ(palette->boneCount(), c.meshBones);
        for (u64 i = 0; i < c.meshBones; ++i) {
            // For 3 mesh bones and 2 listed this expects 1, 2, 0.
            const f32 expected = i < c.entityBones ? static_cast<f32>(i + 1) : 0.0f;
            EXPECT_EQ(palette->matrices()[i].m[12], expected) << i;
        }
        EXPECT_EQ(world.only().dirty, 0);
        // A bone the mesh has no matrix for is bound as it stands.
        for (u64 i = c.meshBones; i < c.entityBones; ++i)
            EXPECT_EQ(world.only().inverseBind[i], Matrix4::identity()) << i;
    }
}

// Bind positions are read only when the entity is made with GPU skinning
// off; turning it off later leaves those entities as they are.
TEST_F(SkinningSystemTest, TurningGpuSkinningOffLaterLeavesEarlierEntitiesAlone)
{
    s->preloadFigure({ { { 0, 1, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } } }, 1);
    const EntityHandle bone = s->addBone("bone", { 5, 0, 0 });
    const EntityHandle figure = s->addFigure({ bone });
    s->start();
    // The instance was made with GPU skinning on, so it has no bind positions to skin from on the
    // CPU.
    EXPECT_EQ(s->only().bindPositions, nullptr);
    Settings::Animation.gpuSkinning = false;
    s->updateAt(0);
    s->skinning->applySkinning();
    // The mark is cleared although no vertex was written; skinned on the CPU, the vertex would be
    // at (5, 1, 0).
    EXPECT_EQ(s->only().dirty, 0);
    EXPECT_EQ(s->positions(figure)[0], Vector3(0, 1, 0));
}

TEST_F(SkinningSystemTest, AMaterialWithoutAPaletteStillGetsItsPalettesComputed)
{
    s->preloadFigure({}, 1);
    const EntityHandle bone = s->addBone("bone", { 4, 0, 0 });
    // Built without addFigure, which would give it the lit material and with it a palette
    // property.
    const EntityHandle figure = s->scene.add("bare", { "Transform", "Renderer", "SkinnedMesh" });
    s->scene.get<SkinnedMesh>(figure).mesh = kFigure;
    s->scene.get<SkinnedMesh>(figure).bones[0] = bone;
    s->start();
    s->updateAt(0);
    ASSERT_EQ(s->skinning->instanceCount(), 1u);
    // 0 stands for no property, so applying has nowhere to copy to but still clears the mark.
    EXPECT_EQ(s->only().paletteProperty, 0u);
    EXPECT_EQ(s->only().palette[0].m[12], 4.0f);
    s->skinning->applySkinning();
    EXPECT_EQ(s->only().dirty, 0);
}

TEST_F(SkinningSystemTest, WithoutAMeshThereIsNoInstance)
{
    const EntityHandle bone = s->addBone("bone", {});
    // No mesh was preloaded under 999, so the figure has its components and a bone but nothing to
    // skin.
    s->addFigure({ bone }, {}, 999);
    s->start();
    EXPECT_EQ(s->skinning->instanceCount(), 0u);
}

// On the CPU every frame skins from the bind pose into the entity's own
// copy; the mesh others share and the bounds stay as loaded.
TEST_F(SkinningSystemTest, TheCpuPathSkinsTheBindPoseIntoTheEntitysOwnVertices)
{
    // Must come before start, when the entity's bind positions are read.
    Settings::Animation.gpuSkinning = false;
    // Three vertices in a column: the first follows bone 0, the last bone 1, and the middle one
    // takes half of each.
    quern::visuals::MeshVisual* mesh = s->preloadFigure(
        { { { 0, 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } }, { { 0, 2, 0 }, { 0, 1, 0, 0 }, { 0.5f, 0.5f, 0, 0 } },
            { { 0, 4, 0 }, { 1, 0, 0, 0 }, { 1, 0, 0, 0 } } },
        2);
    const EntityHandle lower = s->addBone("lower", { 0, 0, 0 });
    const EntityHandle upper = s->addBone("upper", { 3, 0, 0 });
    const EntityHandle figure = s->addFigure({ lower, upper });
    s->start();
    quern::graphics::VertexBuffer* own = s->render->visual(figure.index())->vertexBuffer();
    ASSERT_NE(own, mesh->vertexBuffer());
    // Brings the bounds up to date before skinning, so that a stale flag further down could only
    // come from the skinning.
    own->updateBoundingSphere();
    const f32 radius = own->radius();

    // The second round shows that skinning starts from the bind pose. Built on the first result,
    // the last vertex would end at 3 + 5 = 8 instead of 5. The middle one goes to 1.5 and then
    // 2.5.
    for (f32 shift : { 3.0f, 5.0f }) {
        s->scene.get<Transform>(upper).position = { shift, 0, 0 };
        s->updateAt(0);
        s->skinning->applySkinning();
        const std::vector<Vector3> p = s->positions(figure);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[0], Vector3(0, 0, 0));
        EXPECT_EQ(p[1], Vector3(shift / 2, 2, 0));
        EXPECT_EQ(p[2], Vector3(shift, 4, 0));
        // Writing the vertices must not mark the bounds for recalculation; the radius stays that
        // of the loaded pose.
        EXPECT_FALSE(own->isSphereStale());
        EXPECT_FALSE(own->isBoxStale());
        EXPECT_EQ(own->radius(), radius);
    }
    EXPECT_EQ(s->positions(figure).size(), 3u);
    f32 shared[3];
    // Reads one vertex of the shared mesh, starting at index 2. Its entity's copy is at x = 5 by
    // now, while this one must still be at (0, 4).
    const u8* at = mesh->vertexBuffer()->lockVertices(quern::containers::BufferBase::Lock::Read, 2, 1);
    std::memcpy(shared, at, sizeof shared);
    mesh->vertexBuffer()->unlockVertices();
    EXPECT_EQ(shared[0], 0.0f);
    EXPECT_EQ(shared[1], 4.0f);
}

TEST_F(SkinningSystemTest, CpuSkinningAMeshWithoutBoneWeightsIsFatal)
{
    Settings::Animation.gpuSkinning = false;
    // The format stops after the indices, so the buffer has no blendweight attribute.
    s->preloadFigure({ { { 0, 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 } } }, 1, kFigure, "position blendindices(4f)");
    const EntityHandle bone = s->addBone("bone", {});
    s->addFigure({ bone });
    s->start();
    s->updateAt(0);
    // Start and update have already passed outside the death check, so the failure belongs to
    // applySkinning, which needs the weights.
    EXPECT_DEATH(s->skinning->applySkinning(), "Attribute not found: blendweight");
}

TEST(SkinningSystemRegistration, EveryWorldGetsItRightAfterTheRenderSystem)
{
    const std::span<const SystemRow> rows = systemRegistrationTable();
    // The table's size serves as "not found", and the assertion below then fails for a missing
    // render system as well as for one in the last row.
    u64 render = rows.size();
    for (u64 i = 0; i < rows.size(); ++i)
        if (std::string(rows[i].name) == "RenderSystem")
            render = i;
    ASSERT_LT(render + 1, rows.size());
    const SystemRow& row = rows[render + 1];
    EXPECT_STREQ(row.name, "SkinningSystem");
    // Asked with the flag both ways, since the system must be in every world.
    EXPECT_TRUE(worldGetsSystem(row, true, {}));
    EXPECT_TRUE(worldGetsSystem(row, false, {}));
    // An empty context has no render system, so creating the skinning system from it must stop
    // with this message; the order in the table is what prevents that in a real world.
    AppContext context;
    EXPECT_DEATH(row.create(context, {}), "The skinning system needs the render system");
}

} // namespace
