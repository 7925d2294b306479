/*
 * Checks how a transform's place in the world follows from its chain of parents: building world
 * matrices and rotations, mapping points and vectors between local and world space, and setting a
 * position given in world space. The tests build small scenes, write transform fields directly,
 * and compare walks up the parents with products of local matrices or with points worked out by
 * hand. A walk builds on the value the caller passes in, so fresh matrices and quaternions serve
 * as identity. Singular scales, parent handles that name no entity and a cycle of parents are
 * covered too.
 */
#include "harmonize/components/Components.h"

#include "harmonize/Scenario.h"
#include "harmonize/TransformExpectations.h"

#include "quern/entity/World.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace harmonize;
using quern::math::Matrix3;
using quern::math::Matrix4;
using quern::math::Quaternion;
using quern::math::Vector3;
using Scenario = harmonize::testing::Scenario;

namespace {

// Single precision, so a quarter turn leaves a tiny residue where an exact one would give 0; the
// point comparisons therefore need a tolerance.
constexpr f32 kHalfPi = 1.57079632679f;

using harmonize::testing::expectedLocalMatrix;

void expectNear(const Matrix4& actual, const Matrix4& expected)
{
    harmonize::testing::expectMatrixNear(actual, expected);
}

// The tolerance is absolute and applies to each component on its own, so it does not grow with the
// size of the coordinates.
void expectNear(const Vector3& actual, const Vector3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// A chain root -> middle -> leaf with distinct rotations, scales and offsets.
struct Chain {
    Scenario scene;
    EntityHandle root, middle, leaf;

    Chain()
    {
        // Parents come first, because adding a child takes the handle of its parent.
        root = scene.add("root", { "Transform" });
        middle = scene.add("middle", { "Transform" }, root);
        leaf = scene.add("leaf", { "Transform" }, middle);
        place(root, { 1, 2, 3 }, Quaternion::fromAxisAngle(kHalfPi, { 0, 0, 1 }), { 2, 2, 2 });
        // Uneven scales under further rotations make the order of multiplication matter. With
        // equal scales on all axes, scale and rotation commute, and a walk that swapped them would
        // still match.
        place(middle, { 0, 1, 0 }, Quaternion::fromAxisAngle(0.3f, { 1, 0, 0 }), { 1, 3, 1 });
        place(leaf, { 0.5f, 0, -1 }, Quaternion::fromAxisAngle(-0.7f, { 0, 1, 1 }), { 1, 1, 0.5f });
    }
    // Writes position, rotation and scale in the scene's own component; the parent link set by add
    // stays as it is.
    void place(EntityHandle e, Vector3 position, Quaternion rotation, Vector3 scale)
    {
        Transform& t = scene.get<Transform>(e);
        t.position = position;
        t.rotation = rotation;
        t.scale = scale;
    }
    Transform& operator[](EntityHandle e) { return scene.get<Transform>(e); }
    quern::entity::World& world() { return scene.world(); }
};

TEST(TransformChain, WorldMatrixIsTheProductOfLocalMatricesRootFirst)
{
    Chain chain;
    // Root first means root on the left: for a leaf point p the product is root * (middle * (leaf
    // * p)), so the leaf's own transform is applied to the point first.
    const Matrix4 rootLocal = expectedLocalMatrix(chain[chain.root]);
    const Matrix4 middleWorld = rootLocal * expectedLocalMatrix(chain[chain.middle]);
    const Matrix4 leafWorld = middleWorld * expectedLocalMatrix(chain[chain.leaf]);
    struct Case {
        EntityHandle entity;
        Matrix4 expected;
    };
    for (const Case& c :
        { Case { chain.root, rootLocal }, Case { chain.middle, middleWorld }, Case { chain.leaf, leafWorld } }) {
        Matrix4 m;
        // The empty ancestor handle lets the walk run up to the root. The result equals the plain
        // product because m starts as identity.
        Transform::accumulateWorldMatrix(chain[c.entity], m, EntityHandle {}, chain.world());
        expectNear(m, c.expected);
    }
    // Accumulation multiplies onto what the caller passes in.
    Matrix4 start;
    // Storage is column-major, so element 12 is the x of the translation. The passed matrix ends
    // up on the left, which moves the leaf by 10 along world X; on the right it would move along
    // the leaf's own turned axis.
    start.m[12] = 10.0f;
    Transform::accumulateWorldMatrix(chain[chain.leaf], start, EntityHandle {}, chain.world());
    Matrix4 shift;
    shift.m[12] = 10.0f;
    expectNear(start, shift * leafWorld);
}

TEST(TransformChain, AncestorHandleStopsTheWalkAfterTheTransformStoringIt)
{
    Chain chain;
    // The middle stores the root as its parent: the walk takes middle and leaf.
    Matrix4 m;
    Transform::accumulateWorldMatrix(chain[chain.leaf], m, chain.root, chain.world());
    expectNear(m, expectedLocalMatrix(chain[chain.middle]) * expectedLocalMatrix(chain[chain.leaf]));
    Quaternion q;
    // The leaf itself stores the handle given here, so the walk ends after one link and yields the
    // leaf's own rotation unchanged.
    Transform::accumulateWorldRotation(chain[chain.leaf], q, chain.middle, chain.world());
    EXPECT_EQ(q, chain[chain.leaf].rotation);
}

TEST(TransformChain, QuarterTurnOfTheParentTakesXToY)
{
    Scenario scene;
    const EntityHandle parent = scene.add("parent", { "Transform" });
    const EntityHandle child = scene.add("child", { "Transform" }, parent);
    scene.get<Transform>(parent).rotation = Quaternion::fromAxisAngle(kHalfPi, { 0, 0, 1 });
    scene.get<Transform>(child).position = { 1, 0, 0 };
    // A quarter turn about Z maps (x, y) to (-y, x), so the child's origin at (1, 0, 0) in the
    // parent's space lands on (0, 1, 0).
    expectNear(Transform::localToWorld(scene.get<Transform>(child), {}, scene.world()), { 0, 1, 0 });
    // The child's offset applies before the parent's turn: (1, 0, 0) becomes (2, 0, 0), then (0,
    // 2, 0).
    expectNear(Transform::localToWorld(scene.get<Transform>(child), { 1, 0, 0 }, scene.world()), { 0, 2, 0 });
}

// A link scales along its own axes and then turns: stretched along its X and
// turned a quarter about Z, its X axis lies along world Y at the stretched
// length, as a scene node draws it.
TEST(TransformChain, ALinkIsScaledAlongItsOwnAxesThenTurned)
{
    Scenario scene;
    const EntityHandle e = scene.add("e", { "Transform" });
    Transform& t = scene.get<Transform>(e);
    t.position = { 1, 0, 0 };
    t.rotation = Quaternion::fromAxisAngle(kHalfPi, { 0, 0, 1 });
    t.scale = { 2, 0.5f, 1 };
    // Scaling gives (2, 0, 0), turning (0, 2, 0), and the position adds 1 to x. Turning before
    // scaling would give (1, 0.5, 0) instead.
    expectNear(Transform::localToWorld(t, { 1, 0, 0 }, scene.world()), { 1, 2, 0 });
    expectNear(Transform::localToWorld(t, { 0, 1, 0 }, scene.world()), { 0.5f, 0, 0 });
    // A vector is scaled and turned but not offset: (1, 1, 0) becomes (2, 0.5, 0), then (-0.5, 2,
    // 0), without the position's 1 in x.
    expectNear(TransformComponent::vectorToWorld(t, { 1, 1, 0 }, scene.world()), { -0.5f, 2, 0 });
}

TEST(TransformChain, WorldRotationIsTheRotationOfTheWorldMatrix)
{
    Chain chain;
    for (EntityHandle e : { chain.root, chain.middle, chain.leaf }) {
        // Scale would lengthen the matrix columns, while a rotation cannot carry it, so the two
        // agree only at unit scale.
        chain[e].scale = { 1, 1, 1 };
    }
    Matrix4 m;
    Transform::accumulateWorldMatrix(chain[chain.leaf], m, EntityHandle {}, chain.world());
    Quaternion q;
    Transform::accumulateWorldRotation(chain[chain.leaf], q, EntityHandle {}, chain.world());
    const Matrix4 rotation = q.toMatrix4();
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(rotation.m[column * 4 + row], m.m[column * 4 + row], 1e-5f);
}

TEST(TransformChain, WorldBasisColumnsAreTheLocalAxesInWorldSpace)
{
    Chain chain;
    Matrix4 m;
    Transform::accumulateWorldMatrix(chain[chain.leaf], m, EntityHandle {}, chain.world());
    Matrix3 basis;
    TransformComponent::worldBasis(chain[chain.leaf], basis, EntityHandle {}, chain.world());
    // The basis packs three values per column and the world matrix four, hence the different
    // strides; the translation column is left out.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(basis.m[column * 3 + row], m.m[column * 4 + row], 1e-5f);
    const Vector3 v { 0.3f, -2, 5 };
    expectNear(TransformComponent::vectorToWorld(chain[chain.leaf], v, chain.world()), m.transformVector(v));
    // The round trip needs an invertible basis, which the chain has, as none of its scales is
    // zero.
    expectNear(Transform::vectorToLocal(chain[chain.leaf],
                   TransformComponent::vectorToWorld(chain[chain.leaf], v, chain.world()), chain.world()),
        v);
}

TEST(TransformChain, VectorToLocalUsesASingularBasisAsItIs)
{
    Scenario scene;
    const EntityHandle flat = scene.add("flat", { "Transform" });
    // A zero scale on Y leaves no inverse. The basis itself, diag(2, 0, 1), is applied instead, so
    // (1, 1, 1) gives (2, 0, 1).
    scene.get<Transform>(flat).scale = { 2, 0, 1 };
    expectNear(Transform::vectorToLocal(scene.get<Transform>(flat), { 1, 1, 1 }, scene.world()), { 2, 0, 1 });
}

TEST(TransformChain, SetWorldPositionPlacesTheOriginAtThePoint)
{
    Chain chain;
    const Vector3 point { -4, 7, 0.5f };
    // The root has no parent, so its local position is the world point itself, whatever its
    // rotation and scale.
    Transform::setWorldPosition(chain[chain.root], point, chain.world());
    expectNear(chain[chain.root].position, point);
    const Quaternion rotation = chain[chain.leaf].rotation;
    Transform::setWorldPosition(chain[chain.leaf], point, chain.world());
    expectNear(Transform::localToWorld(chain[chain.leaf], {}, chain.world()), point);
    EXPECT_EQ(chain[chain.leaf].rotation, rotation);

    // A singular parent matrix is used uninverted.
    chain[chain.middle].scale = { 0, 1, 1 };
    // The matrix of the leaf's parent in the world, so it includes the root as well as the
    // flattened middle.
    Matrix4 parent;
    Transform::accumulateWorldMatrix(chain[chain.middle], parent, EntityHandle {}, chain.world());
    Transform::setWorldPosition(chain[chain.leaf], point, chain.world());
    // The point goes forward through the parent matrix in place of its inverse, so the stored
    // position is well defined although the leaf does not land on the point.
    expectNear(chain[chain.leaf].position, parent.transformPoint(point));
}

// Parents that name no entity of the world end a walk as a root would; none
// of them may read outside the store or another entity's record.
TEST(TransformChain, ParentsNamingNoEntityEndTheWalk)
{
    const quern::u32 parents[] = {
        EntityHandle::make(0xffff, 3).value, // no index, with a generation
        EntityHandle::make(1, 0).value, // an index without a generation
        EntityHandle::make(0xffff, 0).value, EntityHandle::make(40, 1).value, // past the world's slots
        EntityHandle::make(0xfffe, 1).value, // far past the store
    };
    for (quern::u32 parent : parents) {
        SCOPED_TRACE(parent);
        Scenario scene(8);
        const EntityHandle other = scene.add("other", { "Transform" });
        // Far from the other values, so a walk that read this record by mistake would show in the
        // result.
        scene.get<Transform>(other).position = { 100, 100, 100 };
        const EntityHandle e = scene.add("e", { "Transform" });
        Transform& t = scene.get<Transform>(e);
        t.position = { 1, 2, 3 };
        // Written as a raw value, because these handles stand for no entity that a scene could
        // link to.
        t.parent.value = parent;
        Matrix4 m;
        Transform::accumulateWorldMatrix(t, m, EntityHandle {}, scene.world());
        expectNear(m, expectedLocalMatrix(t));
        Quaternion q;
        Transform::accumulateWorldRotation(t, q, EntityHandle {}, scene.world());
        EXPECT_EQ(q, t.rotation);
        // Without a usable parent the point is stored directly, as for a root.
        Transform::setWorldPosition(t, { 5, 6, 7 }, scene.world());
        expectNear(t.position, { 5, 6, 7 });
    }
}

using TransformChainDeathTest = ::testing::Test;

TEST(TransformChainDeathTest, ParentCycleIsFatalNamingTheEntity)
{
    // The threadsafe style runs the test binary anew for the child process instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto walkCycle = [](int which) {
        Scenario scene(8);
        const EntityHandle a = scene.add("alpha", { "Transform" });
        const EntityHandle b = scene.add("beta", { "Transform" }, a);
        // The cycle can be closed only once both entities exist: beta already has alpha as its
        // parent, and now alpha gets beta.
        scene.setParent(a, b);
        // The walk starts at alpha, the first entity added, which the expected message names as
        // entity 0.
        const Transform& t = scene.get<Transform>(a);
        Matrix4 m;
        Quaternion q;
        Matrix3 basis;
        switch (which) {
        case 0:
            Transform::accumulateWorldMatrix(t, m, EntityHandle {}, scene.world());
            break;
        case 1:
            Transform::accumulateWorldRotation(t, q, EntityHandle {}, scene.world());
            break;
        case 2:
            TransformComponent::worldBasis(t, basis, EntityHandle {}, scene.world());
            break;
        }
    };
    for (int which = 0; which < 3; ++which)
        EXPECT_DEATH(walkCycle(which), "Transform parents of entity 0 \"alpha\" form a cycle") << which;
}

} // namespace
