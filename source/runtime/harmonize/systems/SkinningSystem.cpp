/*
 * Deforms meshes by their bones. Creating an entity with a skinned mesh builds an instance that
 * owns a palette and, for CPU skinning, a copy of the bind positions. update() turns the current
 * bone poses into the palette and marks the instance dirty; applySkinning() must follow it, and
 * either copies the palette into the material's uniform or rewrites the vertex positions, then
 * clears the mark. Both passes walk the same instance list, which creation and destruction of
 * entities keep up to date.
 */
#include "harmonize/systems/SkinningSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/TransformChain.h"
#include "harmonize/systems/RenderSystem.h"

#include "quern/entity/World.h"
#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/memory/Allocator.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/strings/Hashes.h"
#include "quern/visuals/MeshVisual.h"

#include <cmath>
#include <cstring>

namespace harmonize {
namespace {

using quern::i64;
using quern::entity::EntityHandle;
using quern::entity::World;
using quern::graphics::VertexAttribute;
using quern::math::Matrix4;

constexpr u64 kBoneIndicesID = 0x05BFAAF119BDCA58ull; // "blendindices"
constexpr u64 kBoneWeightsID = 0x05BFAAF9521AB1A9ull; // "blendweight"

// The top three rows of a matrix; its bottom row is not read.
AffineMatrix affineOf(const Matrix4& m)
{
    // Repacks columns of four floats into columns of three: the x translation, at 12 in the
    // matrix, lands at 9 here.
    AffineMatrix a;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row)
            a.m[column * 3 + row] = m.m[column * 4 + row];
    return a;
}

quern::memory::Allocator& allocatorOr(quern::memory::Allocator* allocator)
{
    // Allocation and freeing both choose through here, so m_allocator must not change while an
    // instance holds buffers.
    return allocator ? *allocator : *quern::memory::getDefaultAllocator();
}

u32 paletteNameHash()
{
    // Hashed once, at the first call; 15 is the length of the name without its terminator and must
    // change with it.
    static const u32 hash = quern::strings::murmurHash2("skinningPalette", 15);
    return hash;
}

// The palette entry an influence's index names: the nearest integer, when
// it is one of the palette's; else -1 (out of range, infinite, no number).
// Truncating a non-negative value is its floor, so no library call is needed.
inline i64 paletteSlot(f32 index, u64 paletteCount)
{
    // With 3 entries, 1.6 shifts to 2.1 and gives slot 2, while 2.5 shifts to 3.0 and is refused.
    // The range test is written as a negation because each comparison with NaN is false, so NaN is
    // refused too.
    const f32 shifted = index + 0.5f;
    if (!(shifted >= 0.0f && shifted < static_cast<f32>(paletteCount)))
        return -1;
    return static_cast<i64>(shifted);
}

} // namespace

// Writes each position as the weighted sum of its bind position moved by up to four palette
// matrices. The first three pointers step by the vertex stride, the bind positions by three packed
// floats. Weights are used as they come, without being scaled to a sum of 1. The bind positions
// must be a separate copy: reading back the written ones would pile one pose on top of another.
void skinVertices(u8* positions, const u8* boneIndices, const u8* boneWeights, const f32* bindPositions, u64 count,
    u64 stride, const Matrix4* palette, u64 paletteCount)
{
    // The sums stay in three locals and are stored one by one: summed in an
    // array and copied out whole, they went through the stack, and the copy's
    // wide load of the three narrow stores stalled every vertex.
    for (u64 v = 0; v < count; ++v) {
        f32 indices[4];
        f32 weights[4];
        // Copied bytewise, since a byte pointer into interleaved vertices promises no float
        // alignment.
        std::memcpy(indices, boneIndices, sizeof indices);
        std::memcpy(weights, boneWeights, sizeof weights);
        const f32 x = bindPositions[0], y = bindPositions[1], z = bindPositions[2];
        f32 sx = 0.0f, sy = 0.0f, sz = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const f32 w = weights[k];
            // An unused influence is dropped before its index is looked at, so that index may hold
            // anything.
            if (w == 0.0f || std::isnan(w))
                continue;
            const i64 slot = paletteSlot(indices[k], paletteCount);
            if (slot < 0)
                continue;
            const f32* m = palette[slot].m;
            // The matrices are stored by column, so elements 12 to 14 are the translation; it is
            // weighted along with the rest.
            sx += (m[0] * x + m[4] * y + m[8] * z + m[12]) * w;
            sy += (m[1] * x + m[5] * y + m[9] * z + m[13]) * w;
            sz += (m[2] * x + m[6] * y + m[10] * z + m[14]) * w;
        }
        std::memcpy(positions, &sx, sizeof sx);
        std::memcpy(positions + 4, &sy, sizeof sy);
        std::memcpy(positions + 8, &sz, sizeof sz);
        positions += stride;
        boneIndices += stride;
        boneWeights += stride;
        bindPositions += 3;
    }
}

// Applies the inverse bind first, then the bone's pose, then `root`, in the same order as
// computePalette. There `root` is the parent's pose already inverted, and nothing is inverted
// here.
Matrix4 skinningPaletteEntry(const Matrix4& root, const Matrix4& bone, const Matrix4& inverseBind)
{
    const AffineMatrix rooted = affineOf(root) * affineOf(bone);
    Matrix4 entry;
    storeAffine(rooted * affineOf(inverseBind), entry);
    return entry;
}

SkinningSystem::SkinningSystem(RenderSystem& render, LoadingWorker* loadingWorker, TaskDispatcher* dispatcher)
    : m_instances(sizeof(SkinnedInstance), 8)
    , m_render(render)
    , m_loadingWorker(loadingWorker)
    , m_dispatcher(dispatcher)
{
}

SkinningSystem::~SkinningSystem()
{
    // The instances hold their buffers as raw pointers, which releasing the array would not free,
    // so they go first.
    for (u64 i = 0; i < m_instances.count(); ++i)
        freeInstance(m_instances.at<SkinnedInstance>(i));
    m_instances.release();
}

void SkinningSystem::attach(quern::memory::Allocator* allocator)
{
    // Expects no live instances: the list is replaced without freeing the buffers its entries own.
    m_allocator = allocator;
    m_instances = quern::containers::Array(sizeof(SkinnedInstance), 8, allocator);
}

void SkinningSystem::detach(quern::memory::Allocator*)
{
    // Uses the allocator kept by attach, the one the buffers came from, and not the argument.
    for (u64 i = 0; i < m_instances.count(); ++i)
        freeInstance(m_instances.at<SkinnedInstance>(i));
    m_instances.release();
}

void SkinningSystem::describe(quern::entity::SystemInfo* info)
{
    System::describe(info);
    info->name = "SkinningSystem";
}

void SkinningSystem::entitiesCreated(const EntityHandle* handles, u64 count, World& world, quern::memory::Allocator*)
{
    // Tests for the component being present, not enabled, so a skinned mesh that is switched off
    // at creation still gets its instance.
    for (u64 i = 0; i < count; ++i)
        if (world.getComponentMask(handles[i].index()).test(SkinnedMesh::kType))
            createInstance(handles[i], world);
}

void SkinningSystem::createInstance(EntityHandle entity, World& world)
{
    // Without a mesh (none named, or not preloaded) there is nothing to skin.
    quern::visuals::Visual* visual = m_render.visual(entity.index());
    if (!visual || !visual->vertexBuffer())
        return;
    const auto& skinned = *static_cast<const SkinnedMesh*>(world.getComponent(entity.index(), SkinnedMesh::kType));
    quern::visuals::MeshVisual* mesh = visual->asMeshVisual();
    const quern::containers::Array* inverseBind = mesh ? &mesh->boneMatrices() : nullptr;

    SkinnedInstance instance {};
    instance.entity = entity;
    instance.vertexBuffer = visual->vertexBuffer();
    const u64 slots = world.getSlotCount();
    // The list ends at the first bone that links to no slot, even if later ones would: with
    // entries 0, 1 and 3 linked and 2 not, boneCount is 2. This keeps index i the same bone in
    // bones, inverseBind and palette.
    for (u64 i = 0; i < SkinnedMesh::kMaxBones; ++i) {
        const i64 slot = linkedSlot(skinned.bones[i], slots);
        if (slot < 0)
            break;
        // Kept as a pointer and followed at each palette update, so the transform record must stay
        // in place as long as the instance lives.
        instance.bones[i] = &transformRecord(world, static_cast<u64>(slot));
        // A mesh with fewer bone matrices than the entity names bones leaves
        // the rest unbound rather than reading past its matrices.
        instance.inverseBind[i]
            = inverseBind && i < inverseBind->count() ? inverseBind->at<Matrix4>(i) : Matrix4::identity();
        ++instance.boneCount;
    }
    quern::memory::Allocator& allocator = allocatorOr(m_allocator);
    // With no bones the palette stays null. Otherwise it starts as identity, so it holds defined
    // matrices before the first update.
    if (instance.boneCount > 0)
        instance.palette = static_cast<Matrix4*>(allocator.allocate(sizeof(Matrix4) * instance.boneCount, 4));
    for (u32 i = 0; i < instance.boneCount; ++i)
        instance.palette[i] = Matrix4::identity();

    // Only the CPU path needs the bind pose. An instance made while gpuSkinning is on has no copy,
    // and applyOnCpu leaves such an instance alone.
    if (!Settings::Animation.gpuSkinning) {
        quern::graphics::VertexBuffer& vertices = *instance.vertexBuffer;
        const u64 count = vertices.vertexCount();
        const u64 stride = vertices.format().stride;
        if (count > 0) {
            // 12 bytes are the three floats of one position. They are gathered from the
            // interleaved vertices: with a stride of 32 and offset 0, vertex 2 is read at byte 64
            // and stored from float 6.
            instance.bindPositions = static_cast<f32*>(allocator.allocate(12 * count, 4));
            const u8* data = vertices.lockVertices(quern::containers::BufferBase::Lock::Read, 0, count);
            const u64 position = vertices.format().getAttributeWithID(VertexAttribute::kPositionID).offset;
            for (u64 v = 0; v < count; ++v)
                std::memcpy(instance.bindPositions + v * 3, data + v * stride + position, 12);
            vertices.unlockVertices();
        }
    }

    instance.material = visual->material();
    auto* material = dynamic_cast<quern::graphics::GenericMaterial*>(instance.material);
    // Zero stands for no palette property, whether the material is of another kind or the lookup
    // gave nothing above 0; applyOnGpu then does nothing.
    const quern::i32 property = material ? material->findPropertyByHash(paletteNameHash()) : 0;
    instance.paletteProperty = property > 0 ? static_cast<u32>(property) : 0;
    // The list entry is a plain copy and takes over the buffers; the local one must not free them.
    m_instances.append(instance);
}

void SkinningSystem::freeInstance(SkinnedInstance& instance)
{
    quern::memory::Allocator& allocator = allocatorOr(m_allocator);
    if (instance.palette)
        allocator.free(instance.palette);
    if (instance.bindPositions)
        allocator.free(instance.bindPositions);
    // Cleared so that freeing the same instance again does nothing.
    instance.palette = nullptr;
    instance.bindPositions = nullptr;
}

void SkinningSystem::entitiesDestroyed(const EntityHandle* handles, u64 count, World& world, quern::memory::Allocator*)
{
    // The whole world going: detach frees the instances.
    if (count == world.liveEntityCount)
        return;
    for (u64 i = 0; i < count; ++i) {
        if (!world.getComponentMask(handles[i].index()).test(SkinnedMesh::kType))
            continue;
        for (u64 j = 0; j < m_instances.count(); ++j) {
            SkinnedInstance& instance = m_instances.at<SkinnedInstance>(j);
            if (instance.entity != handles[i])
                continue;
            // Must come before the move below, which overwrites this entry and its pointers.
            freeInstance(instance);
            auto* first = static_cast<u8*>(m_instances.data());
            // Closes the gap and keeps the order: removing entry 1 of 5 moves the last 3 down by
            // one.
            std::memmove(first + j * sizeof(SkinnedInstance), first + (j + 1) * sizeof(SkinnedInstance),
                (m_instances.count() - j - 1) * sizeof(SkinnedInstance));
            m_instances.expand(m_instances.count() - 1);
            break;
        }
    }
}

void SkinningSystem::update(quern::entity::UpdateContext*, World& world)
{
    if (!Settings::Animation.skinningEnabled)
        return;
    for (u64 i = 0; i < m_instances.count(); ++i) {
        SkinnedInstance& instance = m_instances.at<SkinnedInstance>(i);
        // A skipped instance is not marked dirty here, so a hidden mesh costs no palette work and
        // keeps its last one.
        if (world.isValid(instance.entity) && world.getEnabledMask(instance.entity.index()).test(Renderable::kType))
            computePalette(instance, world);
    }
}

void SkinningSystem::computePalette(SkinnedInstance& instance, World& world)
{
    // The node draws in its parent's space, so the bones' world poses are
    // taken back into it.
    Matrix4 root;
    const Transform& own = transformRecord(world, instance.entity.index());
    if (const Transform* parent = parentRecord(world, own, world.getSlotCount())) {
        // Inverting the parent's pose gives the way from world space into its space. With a parent
        // at x = 10 and a bone at x = 12, neither rotated nor scaled, the bone ends up at x = 2.
        storeAffine(chainAffine(world, *parent, EntityHandle {}), root);
        root.tryInvert();
    }
    const AffineMatrix rootAffine = affineOf(root);
    for (u32 i = 0; i < instance.boneCount; ++i) {
        const AffineMatrix rooted = rootAffine * chainAffine(world, *instance.bones[i], EntityHandle {});
        storeAffine(rooted * affineOf(instance.inverseBind[i]), instance.palette[i]);
    }
    // Tells applySkinning that this palette has not been applied yet.
    instance.dirty = 1;
}

// Applies a palette once per change: after several updates in a row only the latest palette is
// used, and a call without a new update does nothing.
void SkinningSystem::applySkinning()
{
    if (!Settings::Animation.skinningEnabled)
        return;
    for (u64 i = 0; i < m_instances.count(); ++i) {
        SkinnedInstance& instance = m_instances.at<SkinnedInstance>(i);
        if (!instance.dirty)
            continue;
        if (Settings::Animation.gpuSkinning)
            applyOnGpu(instance);
        else
            applyOnCpu(instance);
        instance.dirty = 0;
    }
}

void SkinningSystem::applyOnGpu(SkinnedInstance& instance)
{
    if (instance.paletteProperty == 0)
        return;
    auto* material = dynamic_cast<quern::graphics::GenericMaterial*>(instance.material);
    if (!material)
        return;
    // The uniform is looked up anew each time, and one of another type is left untouched.
    auto* uniform
        = dynamic_cast<SkinningPalette*>(material->property(static_cast<quern::i32>(instance.paletteProperty)).uniform);
    if (!uniform)
        return;
    // The uniform is sized by the mesh's bones, the palette by the entity's
    // list: either may be the shorter.
    const u64 bones = uniform->boneCount() < instance.boneCount ? uniform->boneCount() : instance.boneCount;
    // With 40 matrices in the uniform and 32 in the palette, 32 are copied and the uniform's last
    // 8 keep what they held.
    std::memcpy(uniform->matrices(), instance.palette, bones * sizeof(Matrix4));
}

void SkinningSystem::applyOnCpu(SkinnedInstance& instance)
{
    quern::graphics::VertexBuffer& vertices = *instance.vertexBuffer;
    if (!instance.bindPositions)
        return;
    const quern::graphics::VertexFormat& format = vertices.format();
    // Positions, indices and weights lie in the same interleaved vertices, so one stride serves
    // all three and only the offsets differ.
    const u64 position = format.getAttributeWithID(VertexAttribute::kPositionID).offset;
    const u64 indices = format.getAttributeWithID(kBoneIndicesID).offset;
    const u64 weights = format.getAttributeWithID(kBoneWeightsID).offset;
    const u64 count = vertices.vertexCount();
    if (count == 0)
        return;
    // The bounds stay those of the bind pose: the node's culling sphere comes
    // from the entity's record, not from the moving vertices.
    vertices.updateBoundingBox();
    vertices.updateBoundingSphere();
    f32 centre[3], boxMin[3], boxMax[3];
    std::memcpy(centre, vertices.centre(), sizeof centre);
    std::memcpy(boxMin, vertices.boxMin(), sizeof boxMin);
    std::memcpy(boxMax, vertices.boxMax(), sizeof boxMax);
    const f32 radius = vertices.radius();
    // Locked for reading as well: the indices and weights are read from this buffer, and only the
    // 12 position bytes of each vertex are replaced.
    u8* data = vertices.lockVertices(quern::containers::BufferBase::Lock::ReadWrite, 0, count);
    // boneCount bounds the palette, so with no bones every influence is refused and the null
    // palette is never read.
    skinVertices(data + position, data + indices, data + weights, instance.bindPositions, count, format.stride,
        instance.palette, instance.boneCount);
    vertices.unlockVertices();
    vertices.setStoredBounds(centre, radius, boxMin, boxMax);
}

} // namespace harmonize
