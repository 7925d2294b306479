/*
 * Converts positions, rotations and directions between an entity's own space and world space by
 * combining the records on its parent chain. Matrix and point conversions use chainAffine, while
 * rotations and 3x3 bases are gathered through walkTransformChain. Both put each parent on the
 * left, so the root is applied last. A null ancestor takes the chain right up to its root; any
 * other ancestor ends it just below that entity, whose own transform is left out.
 */
#include "harmonize/components/TransformChain.h"

#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Format.h"

namespace harmonize {

using quern::i64;
using quern::u64;
using quern::entity::EntityHandle;
using quern::entity::World;
using quern::math::Matrix3;
using quern::math::Matrix4;
using quern::math::Quaternion;
using quern::math::Vector3;

Transform& transformAt(World& world, u64 index) { return transformRecord(world, index); }

// The index comes from the record's distance to the start of the Transform array, so the reference
// must point into this world's store; a copy on the stack would give a meaningless number.
u64 indexOfTransform(World& world, const Transform& transform)
{
    const quern::u8* base = world.store + world.componentOffsets[Transform::kType];
    return static_cast<u64>(reinterpret_cast<const quern::u8*>(&transform) - base) / sizeof(Transform);
}

EntityHandle entityOfTransform(World& world, const Transform& transform)
{
    const u64 index = indexOfTransform(world, transform);
    // An index past the slots gets generation 0 instead of a read outside the world; linkedSlot
    // treats such a handle as naming no entity.
    const quern::u16 generation = index < world.getSlotCount() ? world.getGeneration(index) : 0;
    return EntityHandle::make(static_cast<quern::u16>(index), generation);
}

i64 parentIndexOf(const Transform& transform, const World& world)
{
    return linkedSlot(transform.parent, world.getSlotCount());
}

void failTransformCycle(World& world, const Transform& start)
{
    // The entity named is the one the walk started from. It may merely hang below the loop without
    // being part of it.
    const EntityHandle entity = entityOfTransform(world, start);
    QUERN_FATAL(quern::strings::format<512>("Transform parents of entity %u \"%s\" form a cycle",
        static_cast<unsigned>(entity.index()), world.getEntityName(entity)));
}

Matrix4 localMatrix(const Transform& transform, bool withScale)
{
    Matrix4 m;
    storeAffine(localAffine(transform, withScale), m);
    return m;
}

void Transform::accumulateWorldMatrix(const Transform& transform, Matrix4& m, EntityHandle ancestor, World& world)
{
    Matrix4 chain;
    storeAffine(chainAffine(world, transform, ancestor), chain);
    m.multiplyAffine(chain);
}

Vector3 Transform::localToWorld(const Transform& transform, const Vector3& point, World& world)
{
    Matrix4 m;
    storeAffine(chainAffine(world, transform, EntityHandle {}), m);
    return m.transformPoint(point);
}

void Transform::accumulateWorldRotation(const Transform& transform, Quaternion& q, EntityHandle ancestor, World& world)
{
    // With the engine's quaternion matrix the world rotation is the rotation
    // of the world matrix when the parent's rotation is the left operand.
    Quaternion chain;
    walkTransformChain(world, transform, ancestor, [&](const Transform& t) {
        // For a child C under a parent P the walk builds C, then P * C, and the caller's q ends as
        // q * P * C. Scale plays no part.
        chain = t.rotation * chain;
        return true;
    });
    q = q * chain;
}

namespace {

Matrix3 basisProduct(const Matrix3& a, const Matrix3& b)
{
    Matrix3 r;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            r.m[column * 3 + row]
                = a.m[row] * b.m[column * 3] + a.m[3 + row] * b.m[column * 3 + 1] + a.m[6 + row] * b.m[column * 3 + 2];
    return r;
}

} // namespace

void TransformComponent::worldBasis(const Transform& transform, Matrix3& b, EntityHandle ancestor, World& world)
{
    Matrix3 chain;
    walkTransformChain(world, transform, ancestor, [&](const Transform& t) {
        // Scale goes in at each level, so a parent's uneven scale also skews a rotated child,
        // which a single rotation and scale could not express.
        chain = basisProduct(quern::math::scaledRotation(t.rotation, t.scale), chain);
        return true;
    });
    b = basisProduct(b, chain);
}

Vector3 TransformComponent::vectorToWorld(const Transform& transform, const Vector3& vector, World& world)
{
    Matrix3 basis;
    worldBasis(transform, basis, EntityHandle {}, world);
    return basis * vector;
}

Vector3 Transform::vectorToLocal(const Transform& transform, const Vector3& vector, World& world)
{
    Matrix3 basis;
    TransformComponent::worldBasis(transform, basis, EntityHandle {}, world);
    Matrix4 m;
    // Only the axes are copied, from columns of three to columns of four: basis element 5 lands in
    // element 6. Translation stays out because a direction has no position.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            m.m[column * 4 + row] = basis.m[column * 3 + row];
    m.invertLinear();
    return m.transformVector(vector);
}

void Transform::setWorldPosition(Transform& transform, const Vector3& point, World& world)
{
    const i64 parent = parentIndexOf(transform, world);
    if (parent < 0) {
        transform.position = point;
        return;
    }
    Matrix4 p;
    // The point is taken back through the parent's world matrix. With an unrotated parent at (10,
    // 0, 0) and scale 2, the world point (14, 0, 0) becomes the local position (2, 0, 0). The
    // transform's own rotation and scale do not matter, since its position is applied after them.
    accumulateWorldMatrix(transformAt(world, static_cast<u64>(parent)), p, EntityHandle {}, world);
    p.tryInvert();
    transform.position = p.transformPoint(point);
}

} // namespace harmonize
