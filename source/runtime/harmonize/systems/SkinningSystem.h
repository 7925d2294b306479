#pragma once
// Moves skinned meshes with their bones. Each world update turns the bone
// entities' transforms into a matrix palette per skinned entity; once per
// frame, on the main thread before drawing, the palette goes to the GPU
// through the material's "skinningPalette" uniform or, with GPU skinning off,
// the CPU skins the positions into the entity's own vertex buffer.

#include "harmonize/components/Components.h"

#include "quern/containers/Array.h"
#include "quern/entity/System.h"
#include "quern/math/Matrix4.h"

namespace quern::graphics {
class Material;
class VertexBuffer;
} // namespace quern::graphics

namespace harmonize {

class LoadingWorker;
class RenderSystem;
class TaskDispatcher;

using quern::f32;
using quern::u32;
using quern::u64;
using quern::u8;

struct SkinnedInstance {
    quern::entity::EntityHandle entity;
    quern::graphics::VertexBuffer* vertexBuffer; // the visual holds it
    quern::graphics::Material* material; // the visual holds it
    f32* bindPositions; // 3 floats a vertex as first read; CPU skinning only
    quern::math::Matrix4* palette; // boneCount matrices
    u32 paletteProperty; // 1-based "skinningPalette" property, 0 for none
    u32 boneCount;
    Transform* bones[SkinnedMesh::kMaxBones];
    quern::math::Matrix4 inverseBind[SkinnedMesh::kMaxBones];
    u8 dirty; // the palette changed since it was last applied
};

// Skins `count` vertices: each output position is the sum over its four
// influences of weight x (palette[nearest integer of index] x bind position).
// An influence whose weight is 0 or no number, or whose index names no
// palette entry, is skipped; a vertex without any is written as the origin.
// Positions, indices and weights advance by `stride` bytes, bind positions
// by 3 floats.
void skinVertices(u8* positions, const u8* boneIndices, const u8* boneWeights, const f32* bindPositions, u64 count,
    u64 stride, const quern::math::Matrix4* palette, u64 paletteCount);

// The bone's palette entry root x bone x inverseBind, from affine products
// only: the bottom rows of the inputs are taken as (0, 0, 0, 1) and the
// result's bottom row is (0, 0, 0, 1).
quern::math::Matrix4 skinningPaletteEntry(
    const quern::math::Matrix4& root, const quern::math::Matrix4& bone, const quern::math::Matrix4& inverseBind);

class SkinningSystem : public quern::entity::System {
public:
    SkinningSystem(RenderSystem& render, LoadingWorker* loadingWorker, TaskDispatcher* dispatcher);
    ~SkinningSystem() override;

    void entitiesCreated(const quern::entity::EntityHandle* handles, u64 count, quern::entity::World& world,
        quern::memory::Allocator* allocator) override;
    void entitiesDestroyed(const quern::entity::EntityHandle* handles, u64 count, quern::entity::World& world,
        quern::memory::Allocator* allocator) override;
    void attach(quern::memory::Allocator* allocator) override;
    void detach(quern::memory::Allocator* allocator) override;
    void update(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void describe(quern::entity::SystemInfo* info) override;

    // Main thread, before the render system commits this frame's visuals.
    void applySkinning();

    u64 instanceCount() const { return m_instances.count(); }
    const SkinnedInstance& instance(u64 i) const { return m_instances.at<SkinnedInstance>(i); }

private:
    void createInstance(quern::entity::EntityHandle entity, quern::entity::World& world);
    void freeInstance(SkinnedInstance& instance);
    void computePalette(SkinnedInstance& instance, quern::entity::World& world);
    void applyOnGpu(SkinnedInstance& instance);
    void applyOnCpu(SkinnedInstance& instance);

    quern::containers::Array m_instances; // SkinnedInstance
    quern::memory::Allocator* m_allocator = nullptr;
    RenderSystem& m_render;
    LoadingWorker* m_loadingWorker;
    TaskDispatcher* m_dispatcher;
};

} // namespace harmonize
