// The selection path the scene tree expands: an entity and its ancestors,
// root first, bounded by the path's 64 entries, by parent cycles and by
// parents that are no live entity.

#include "harmonize/debug/DebugOverlay.h"

#include "harmonize/Scenario.h"
#include "harmonize/components/Components.h"

#include "quern/entity/World.h"

#include <gtest/gtest.h>

#include <vector>

namespace harmonize {
namespace {

using quern::entity::EntityHandle;
using Scenario = harmonize::testing::Scenario;

// Nulls the whole path, so that an entry left by an earlier test can't pass for one the next call
// wrote, and a null entry marks where that call stopped.
void clearPath()
{
    // The path is process-wide; the tests look only at what a call wrote.
    auto* path = const_cast<EntityHandle*>(DebugOverlay::selectionPath());
    for (quern::u64 i = 0; i < DebugOverlay::kSelectionDepth; ++i)
        path[i] = {};
}

// Copies the first entries for a comparison with a vector. The count must not exceed the path's 64
// entries, since nothing here checks it.
std::vector<EntityHandle> pathPrefix(i32 count)
{
    return std::vector<EntityHandle>(DebugOverlay::selectionPath(), DebugOverlay::selectionPath() + count);
}

// A chain of `length` entities, each the parent of the next.
std::vector<EntityHandle> chain(Scenario& scene, i32 length)
{
    std::vector<EntityHandle> entities;
    // The first link gets a null handle as its parent and so becomes the root. The result is in
    // root-first order, the same order as the path, so tests can compare the two directly.
    for (i32 i = 0; i < length; ++i)
        entities.push_back(scene.add("link", { "Transform" }, i == 0 ? EntityHandle {} : entities.back()));
    return entities;
}

TEST(DebugOverlaySelection, WritesTheAncestorsRootFirst)
{
    Scenario scene;
    const std::vector<EntityHandle> links = chain(scene, 3);
    clearPath();
    EXPECT_EQ(DebugOverlay::selectEntity(links[2], scene.world()), 3);
    EXPECT_EQ(pathPrefix(3), links);
    // The entry after the returned count is untouched: the call adds no terminator or stray
    // ancestor there.
    EXPECT_TRUE(DebugOverlay::selectionPath()[3].isNull());
}

TEST(DebugOverlaySelection, StopsAtCyclesAndAtParentsThatAreNoLiveEntity)
{
    // The lambdas capture nothing, which lets them convert to the plain function pointer in the
    // table. Each works on the scene it is handed, a new one per case.
    struct Case {
        const char* name;
        // Builds the entities and returns the one to select and the path expected.
        std::vector<EntityHandle> (*build)(Scenario& scene, EntityHandle& selected);
    } cases[] = {
        { "own parent",
            [](Scenario& scene, EntityHandle& selected) {
                selected = scene.add("self", { "Transform" });
                // The walk meets its own starting point as the first parent and must end with a
                // single entry.
                scene.setParent(selected, selected);
                return std::vector<EntityHandle> { selected };
            } },
        { "two-entity cycle",
            [](Scenario& scene, EntityHandle& selected) {
                const EntityHandle a = scene.add("a", { "Transform" });
                const EntityHandle b = scene.add("b", { "Transform" }, a);
                // The loop can be closed only now, as b had to exist first. From a the walk goes
                // to b and then back to a, where it stops; root first that reads b, a.
                scene.setParent(a, b);
                selected = a;
                return std::vector<EntityHandle> { b, a };
            } },
        { "cycle above a leaf",
            [](Scenario& scene, EntityHandle& selected) {
                const EntityHandle a = scene.add("a", { "Transform" });
                const EntityHandle b = scene.add("b", { "Transform" }, a);
                const EntityHandle c = scene.add("c", { "Transform" }, b);
                // Here the cycle doesn't contain the selected entity. The walk goes leaf, c, b, a
                // and then meets c again, so comparing parents with the selected entity alone
                // would never end it.
                scene.setParent(a, c);
                const EntityHandle leaf = scene.add("leaf", { "Transform" }, c);
                selected = leaf;
                return std::vector<EntityHandle> { a, b, c, leaf };
            } },
        { "destroyed parent",
            [](Scenario& scene, EntityHandle& selected) {
                const EntityHandle gone = scene.add("gone", { "Transform" });
                selected = scene.add("child", { "Transform" }, gone);
                // The parent is destroyed after the child was attached to it, so the child had a
                // live parent once and the path must still hold the child alone.
                scene.world().destroyEntities(&gone, 1);
                return std::vector<EntityHandle> { selected };
            } },
        { "parent past the slots",
            [](Scenario& scene, EntityHandle& selected) {
                selected = scene.add("child", { "Transform" });
                // The handle is written straight into the component because no entity with index
                // 500 was added that could be passed as a parent.
                scene.get<Transform>(selected).parent = EntityHandle::make(500, 1);
                return std::vector<EntityHandle> { selected };
            } },
        { "parent without a transform ends the walk",
            [](Scenario& scene, EntityHandle& selected) {
                const EntityHandle top = scene.add("top", { "Transform" });
                const EntityHandle plain = scene.add("plain", { "Race" });
                // The parent field of a record the entity does not have.
                transformAt(scene.world(), plain.index()).parent = top;
                // The parent itself is live and belongs in the path, but it has no transform, so
                // the top entity written in the unused record must not appear above it.
                selected = scene.add("child", { "Transform" }, plain);
                return std::vector<EntityHandle> { plain, selected };
            } },
    };
    for (const Case& c : cases) {
        Scenario scene;
        EntityHandle selected;
        const std::vector<EntityHandle> expected = c.build(scene, selected);
        // Clearing comes after the build and directly before the call, so what the path holds
        // afterwards is that call's work.
        clearPath();
        EXPECT_EQ(DebugOverlay::selectEntity(selected, scene.world()), static_cast<i32>(expected.size())) << c.name;
        EXPECT_EQ(pathPrefix(static_cast<i32>(expected.size())), expected) << c.name;
    }
}

TEST(DebugOverlaySelection, AHandleThatNamesNothingWritesNothing)
{
    Scenario scene;
    const EntityHandle entity = scene.add("e", { "Transform" });
    // One handle is null; the other has the index of a live entity but not its second number, so a
    // check of the index alone would accept it.
    for (const EntityHandle handle : { EntityHandle {}, EntityHandle::make(entity.index(), 77) }) {
        clearPath();
        EXPECT_EQ(DebugOverlay::selectEntity(handle, scene.world()), 0);
        EXPECT_TRUE(DebugOverlay::selectionPath()[0].isNull());
    }
}

TEST(DebugOverlaySelection, ALongChainFillsThePathWithTheEntriesNearestTheRoot)
{
    Scenario scene(128);
    const std::vector<EntityHandle> links = chain(scene, 70);
    clearPath();
    // Of the 70 links the path takes numbers 0 to 63. The selected entity, number 69, is itself
    // among the six that don't fit.
    EXPECT_EQ(DebugOverlay::selectEntity(links.back(), scene.world()), 64);
    EXPECT_EQ(pathPrefix(64), std::vector<EntityHandle>(links.begin(), links.begin() + 64));
}

TEST(DebugOverlaySelection, APickedEntityFollowsAtMost63Ancestors)
{
    // Unlike selectEntity, picking keeps a place for the picked entity, so at most 63 ancestors go
    // before it. With a chain of 70, links 0 to 62 fill the first 63 entries and link 69 takes the
    // last one, at index 63.
    struct Case {
        i32 length; // the picked entity is the chain's last
        i32 ancestorsWritten;
    } cases[] = { { 1, 0 }, { 3, 2 }, { 64, 63 }, { 70, 63 } };
    for (const Case& c : cases) {
        Scenario scene(128);
        const std::vector<EntityHandle> links = chain(scene, c.length);
        clearPath();
        DebugOverlay::selectPickedEntity(links.back(), scene.world());
        EXPECT_EQ(DebugOverlay::selectedEntity(), links.back()) << c.length;
        EXPECT_EQ(pathPrefix(c.ancestorsWritten),
            std::vector<EntityHandle>(links.begin(), links.begin() + c.ancestorsWritten))
            << c.length;
        EXPECT_EQ(DebugOverlay::selectionPath()[c.ancestorsWritten], links.back()) << c.length;
    }
}

TEST(DebugOverlayDeathTest, TheRendererOfAnOverlayNotBuiltIsFatal)
{
    // The death check below means something only while no overlay exists in this process, so the
    // test stops here if one was built.
    ASSERT_FALSE(DebugOverlay::built());
    EXPECT_DEATH(DebugOverlay::renderer(), "The debug overlay is not built");
}

} // namespace
} // namespace harmonize
