// The test room (levels/testroom), built from its source by the content tool
// and loaded as the game loads a level.

#include "DemoContent.h"

#include "harmonize/components/Components.h"
#include "harmonize/systems/TransformHierarchySystem.h"

#include "harmonize/TransformExpectations.h"

#include "quern/assets/DepotSource.h"
#include "quern/assets/FileSystemDepot.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldFile.h"
#include "quern/serialize/PODUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace harmonize;
using quern::entity::World;
using quern::math::Matrix4;
using quern::math::Quaternion;

namespace {

using harmonize::testing::assetId;

// Gives each test its own world with the room loaded but not started. Tests that read world
// matrices or clone entities call world.start() themselves.
class TestRoomLevel : public ::testing::Test {
protected:
    void buildContent() { out = harmonize::testing::builtDemoFilesFolder(); }

    void SetUp() override
    {
        world.addSystem(hierarchy);
        buildContent();
        // A failure recorded while building does not leave SetUp by itself, so it is checked here
        // before anything is loaded from the folder.
        if (HasFailure())
            return;
        quern::assets::FileSystemDepot depot(out.c_str());
        quern::assets::DepotSource source(depot, depot.open(assetId("levels/testroom")), true);
        quern::entity::loadWorld(source, quern::serialize::selectPODToken(source), world, 16, nullptr, "testroom");
    }

    // Scans the slots upwards and returns the first entity with that name, its handle made from
    // the slot and the slot's current generation. When several entities share a name, the lowest
    // slot wins. A miss records a failure and returns a default handle, but the calling test goes
    // on.
    EntityHandle find(const char* name)
    {
        for (quern::u64 i = 0; i < world.getSlotCount(); ++i) {
            const EntityHandle e = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
            if (std::strcmp(world.getEntityName(e), name) == 0)
                return e;
        }
        ADD_FAILURE() << "no entity " << name;
        return {};
    }
    // The result is cast without a check, so 23 has to be the component type of Transform, and the
    // entity has to have one.
    Transform& transform(EntityHandle e) { return *static_cast<Transform*>(world.getComponent(e.index(), 23)); }

    std::string out;
    World world;
    // Kept beside the world because the tests read world matrices and resolve paths through it.
    TransformHierarchySystem* hierarchy = new TransformHierarchySystem;
};

TEST_F(TestRoomLevel, ModelMatchesTheCodeAndADifferentOneDoesNot)
{
    EXPECT_TRUE(matchesComponentSizeTable(world));
    // The wrong tables are made in a copy, so the world's own sizes stay as they are. Each differs
    // in one way: one entry short, one entry too many, then the right length with one wrong size.
    // The pop_back before the last restores the length, so that only the changed size can cause
    // the mismatch.
    std::vector<quern::u16> sizes(world.componentSizes, world.componentSizes + world.componentTypeCount);
    EXPECT_FALSE(matchesComponentSizeTable(sizes.data(), sizes.size() - 1));
    sizes.push_back(8);
    EXPECT_FALSE(matchesComponentSizeTable(sizes.data(), sizes.size()));
    sizes.pop_back();
    sizes[Transform::kType] = 48;
    EXPECT_FALSE(matchesComponentSizeTable(sizes.data(), sizes.size()));
}

TEST_F(TestRoomLevel, HoldsThePlayerAndBothCameras)
{
    const EntityHandle player = find("player");
    EXPECT_TRUE(isPlayerEntity(world, player));
    EXPECT_EQ(static_cast<CollisionLayer*>(world.getComponent(player.index(), CollisionLayer::kType))->layer, 8u);
    EXPECT_TRUE(world.getComponentMask(find("gameCamera").index()).containsAll(kGameCameraMask));
    const EntityHandle follow = find("followCamera");
    EXPECT_TRUE(world.getComponentMask(follow.index()).containsAll(kFollowCameraMask));
    EXPECT_EQ(static_cast<CameraFollow*>(world.getComponent(follow.index(), CameraFollow::kType))->target, player);
    for (const char* cluster : { "ground", "ledge" })
        EXPECT_TRUE(world.getComponentMask(find(cluster).index()).containsAll(kSnapboxClusterMask)) << cluster;
    const auto* ground
        = static_cast<SnapboxCluster*>(world.getComponent(find("ground").index(), SnapboxCluster::kType));
    EXPECT_EQ(ground->boxCount, 13);
    // With 13 boxes the indices run from 0 to 12, so index 6 is the middle one with six on either
    // side.
    EXPECT_EQ(ground->boxes[6], find("groundMiddle"));
}

TEST_F(TestRoomLevel, TransformsGiveTheWorldMatricesOfTheirChains)
{
    world.start();
    struct Case {
        const char* entity;
        std::vector<const char*> chain; // root first
    };
    const Case cases[] = {
        { "player", { "player" } },
        { "bodyLightMesh", { "player", "bodyLight", "bodyLightMesh" } },
        { "groundRight", { "ground", "groundRight" } },
        { "ledgeBox", { "ledge", "ledgeBox" } },
        { "crateLatch", { "crate", "crateLid", "crateLatch" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entity);
        // Starts as the identity and takes in the local matrices from the root down. For
        // bodyLightMesh that is player * bodyLight * bodyLightMesh; the other order would apply
        // the parents' transforms in the wrong space.
        Matrix4 expected;
        for (const char* name : c.chain)
            expected = expected * harmonize::testing::expectedLocalMatrix(transform(find(name)));
        harmonize::testing::expectMatrixNear(hierarchy->worldMatrix(find(c.entity).index()), expected);
    }
    // The model stands unturned, its front towards the camera, shrunk from its
    // 2.1 units to the collider's 1.8, its feet at the capsule's foot.
    const Matrix4& model = hierarchy->worldMatrix(find("bodyLightMesh").index());
    // Elements 0 and 5 are the x and y scale, 1.8 / 2.1 or about 0.857. Element 2 would be nonzero
    // if the model were turned about the vertical axis, and element 13 is its height in the world.
    EXPECT_NEAR(model.m[0], 1.8f / 2.1f, 1e-5f);
    EXPECT_NEAR(model.m[5], 1.8f / 2.1f, 1e-5f);
    EXPECT_NEAR(model.m[2], 0.0f, 1e-5f);
    EXPECT_NEAR(model.m[13], 0.1f, 1e-5f);
}

TEST_F(TestRoomLevel, PrefabSubtreeClonesActivatesAndIsDestroyedAgain)
{
    world.start();
    const EntityHandle crate = find("crate");
    for (const char* name : { "crate", "crateLid", "crateLatch" })
        EXPECT_FALSE(world.isActive(find(name))) << name;
    // Taken before cloning: the crate, its lid and its latch add three entities, and destroying
    // the clone has to bring the count back to this value.
    const quern::u64 live = world.liveEntityCount;
    const EntityHandle parent = find("ledge");
    const EntityHandle clone = Transform::cloneSubtree(transform(crate), world, parent);
    ASSERT_TRUE(isSomeEntity(clone));
    EXPECT_EQ(world.liveEntityCount, live + 3);
    EXPECT_EQ(transform(clone).parent, parent);
    world.fixedTick(1); // the hierarchy picks up the new children
    // The path starts at the clone's children, so the clone's own name is not part of it. It has
    // to lead to the copied latch, not to the prefab's.
    const EntityHandle latch = Transform::findByPath(transform(clone), "crateLid/crateLatch", world, *hierarchy);
    ASSERT_TRUE(isSomeEntity(latch));
    EXPECT_NE(latch, find("crateLatch"));
    // The prefab's entities were inactive above, yet their copies are active.
    for (EntityHandle e : { clone, latch })
        EXPECT_TRUE(world.isActive(e));
    // The clone's latch hangs below the ledge now.
    const quern::math::Vector3 at = Transform::localToWorld(transform(latch), {}, world);
    // The clone keeps its local placement under the new parent, so its latch has a fixed offset in
    // the ledge's space. Taking that offset through the ledge's transform keeps the check
    // independent of where the ledge stands.
    const quern::math::Vector3 expected = Transform::localToWorld(transform(find("ledge")), { 0.4f, -99.5f, 0 }, world);
    EXPECT_NEAR(at.x, expected.x, 1e-4f);
    EXPECT_NEAR(at.y, expected.y, 1e-4f);

    Transform::destroySubtree(transform(clone), world);
    EXPECT_EQ(world.liveEntityCount, live);
    EXPECT_FALSE(world.isValid(clone));
    // Destroying the root has to take the descendants with it, while the prefab it was cloned from
    // stays valid.
    EXPECT_FALSE(world.isValid(latch));
    EXPECT_TRUE(world.isValid(crate));
}

} // namespace
