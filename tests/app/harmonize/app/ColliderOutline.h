#pragma once
// Where a thing collides, as triangles in the world: the shape of its body in
// the physics world, placed where the physics world holds it now. Drawn
// through the camera beside the thing's models, it shows whether what the
// player meets is where the player sees it.

#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/systems/AppContext.h"
#include "quern/math/Vector3.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace harmonize::testing {

// What a collider's outline is drawn from, or why it is not.
enum class ColliderOutline {
    kDrawn, // `corners` hold its triangles
    kNoBody, // the entity has no body in the physics world
    kOtherShape, // a shape this outline does not draw
};

// The triangles, three corners each, of the collision shape of `entity`'s
// body in world space.
inline ColliderOutline colliderTriangles(AppContext& context, EntityHandle entity, std::vector<quern::math::Vector3>& corners)
{
    corners.clear();
    const btRigidBody* body = context.collision ? context.collision->findBody(entity) : nullptr;
    if (!body)
        return ColliderOutline::kNoBody;
    const btTransform& place = body->getWorldTransform();
    const btCollisionShape* shape = body->getCollisionShape();
    const auto add = [&](const btVector3& local) {
        const btVector3 p = place * local;
        corners.push_back({ static_cast<f32>(p.x()), static_cast<f32>(p.y()), static_cast<f32>(p.z()) });
    };
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
        // With its margin: the box the shape was made as, scaled.
        const btVector3 h = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
        const auto corner = [&](i32 i) { return btVector3(i & 1 ? h.x() : -h.x(), i & 2 ? h.y() : -h.y(), i & 4 ? h.z() : -h.z()); };
        // Each face as two triangles, by the corners' bits: the face holds
        // the corners whose bit `axis` is `side`.
        for (i32 axis = 0; axis < 3; ++axis)
            for (i32 side = 0; side < 2; ++side) {
                const i32 bit = 1 << axis, u = 1 << ((axis + 1) % 3), v = 1 << ((axis + 2) % 3);
                const i32 base = side ? bit : 0;
                const i32 quad[4] = { base, base | u, base | u | v, base | v };
                for (const i32 k : { quad[0], quad[1], quad[2], quad[0], quad[2], quad[3] })
                    add(corner(k));
            }
        return ColliderOutline::kDrawn;
    }
    // A sphere, or a capsule along y: a sphere of its radius split at the
    // equator, the halves pushed apart by the capsule's middle and joined
    // by it. Sixteen
    // steps round and eight from pole to pole keep the drawn outline within
    // 2% of the radius of the true one.
    f32 radius = 0.0f, halfHeight = 0.0f;
    if (shape->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
        radius = static_cast<f32>(static_cast<const btSphereShape*>(shape)->getRadius());
    } else if (shape->getShapeType() == CAPSULE_SHAPE_PROXYTYPE && static_cast<const btCapsuleShape*>(shape)->getUpAxis() == 1) {
        const auto* capsule = static_cast<const btCapsuleShape*>(shape);
        radius = static_cast<f32>(capsule->getRadius());
        halfHeight = static_cast<f32>(capsule->getHalfHeight());
    } else {
        return ColliderOutline::kOtherShape;
    }
    constexpr i32 kRound = 16, kPoleToPole = 8;
    const auto point = [&](i32 ring, i32 step, bool upper) {
        const f32 latitude = std::numbers::pi_v<f32> * (static_cast<f32>(ring) / kPoleToPole - 0.5f);
        const f32 longitude = 2.0f * std::numbers::pi_v<f32> * static_cast<f32>(step) / kRound;
        const f32 y = radius * std::sin(latitude) + (upper ? halfHeight : -halfHeight);
        return btVector3(radius * std::cos(latitude) * std::cos(longitude), y, radius * std::cos(latitude) * std::sin(longitude));
    };
    const auto band = [&](i32 lowRing, bool lowUpper, i32 highRing, bool highUpper) {
        for (i32 step = 0; step < kRound; ++step) {
            const btVector3 a = point(lowRing, step, lowUpper), b = point(lowRing, step + 1, lowUpper);
            const btVector3 c = point(highRing, step + 1, highUpper), d = point(highRing, step, highUpper);
            for (const btVector3& k : { a, b, c, a, c, d })
                add(k);
        }
    };
    // The lower half's bands, the capsule's middle between the two
    // equators, the upper half's bands.
    for (i32 ring = 0; ring < kPoleToPole; ++ring) {
        const bool upper = ring >= kPoleToPole / 2;
        band(ring, upper, ring + 1, upper);
    }
    band(kPoleToPole / 2, false, kPoleToPole / 2, true);
    return ColliderOutline::kDrawn;
}

} // namespace harmonize::testing
