#include "harmonize/systems/SanityChecksumSystem.h"

#include "harmonize/Scenario.h"
#include "harmonize/components/Components.h"
#include "harmonize/components/TransformChain.h"

#include "quern/strings/Hashes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <vector>

namespace harmonize {
namespace {

using testing::Scenario;

struct ChecksumWorld {
    explicit ChecksumWorld(u64 capacity = 64)
        : scene(capacity)
    {
        scene.addSystem(system);
    }

    // A prefab template: nothing enabled, inactive at start.
    EntityHandle addTemplate(const char* name, EntityHandle parent = {})
    {
        const EntityHandle e = scene.add(name, { "Transform", "Renderer", "Race" }, parent, true);
        scene.get<Race>(e).value = static_cast<i32>(e.index()) + 5;
        scene.get<Transform>(e).position = { 1.0f, static_cast<f32>(e.index()), 3.0f };
        return e;
    }
    u32 checksum(EntityHandle e) const { return system->checksums().at<u32>(e.index()); }

    // The CRC-32 of the entity's components laid end to end in type order.
    u32 expected(EntityHandle e)
    {
        std::vector<u8> bytes;
        for (u32 type = 0; type < kComponentTypeCount; ++type) {
            if (!scene.world().getComponentMask(e.index()).test(type))
                continue;
            const auto* record = static_cast<const u8*>(scene.bytes(e, type));
            bytes.insert(bytes.end(), record, record + ComponentSizeTable[type]);
        }
        return quern::strings::crc32(bytes.data(), bytes.size());
    }

    Scenario scene;
    SanityChecksumSystem* system = new SanityChecksumSystem;
};

TEST(SanityChecksumSystem, ATemplateGetsTheCrcOfItsComponentBytesInTypeOrder)
{
    ChecksumWorld w;
    const EntityHandle root = w.addTemplate("root");
    const EntityHandle child = w.addTemplate("child", root);
    w.scene.start();
    ASSERT_EQ(w.system->checksums().count(), w.scene.world().getSlotCount());
    EXPECT_EQ(w.checksum(root), w.expected(root));
    EXPECT_EQ(w.checksum(child), w.expected(child));
    EXPECT_NE(w.checksum(root), w.checksum(child));
}

TEST(SanityChecksumSystem, RecordsOfAnyTotalLengthAreCheckedAsOneRun)
{
    // Totals below, at and past the 64-byte blocks the checksum works in.
    const std::initializer_list<const char*> sets[] = {
        { "Race" }, // 4 bytes
        { "Transform", "CameraZone" }, // 64
        { "Transform", "CameraZone", "Race" }, // 68
        { "Transform", "Renderer", "Race", "Collider", "BoxShape" }, // 136
        { "Animation", "PlayerMovement" }, // 1,444
    };
    ChecksumWorld w;
    std::vector<EntityHandle> entities;
    for (const auto& components : sets) {
        const EntityHandle e = w.scene.add("set", components, {}, true);
        for (u32 type = 0; type < kComponentTypeCount; ++type)
            if (w.scene.world().getComponentMask(e.index()).test(type))
                static_cast<u8*>(w.scene.bytes(e, type))[0] ^= static_cast<u8>(0x5a + type);
        entities.push_back(e);
    }
    w.scene.start();
    for (EntityHandle e : entities)
        EXPECT_EQ(w.checksum(e), w.expected(e)) << e.index();
}

// Neighbours of different lengths (in and out of step with 16-byte chunks),
// a template of over 1 KiB and entities that are not templates between them:
// each template's checksum covers its own records and no one else's.
TEST(SanityChecksumSystem, NeighboursOfAnyLengthEachGetTheirOwnCrc)
{
    const std::initializer_list<const char*> sets[] = {
        { "Race" },
        { "Transform" },
        { "Transform", "Renderer", "Race" },
        { "Transform", "CameraZone" },
        { "Animation", "PlayerMovement" },
        { "Transform", "Renderer", "Race", "Collider", "BoxShape" },
    };
    ChecksumWorld w(200);
    std::vector<EntityHandle> templates, awake;
    u32 seed = 5;
    for (int k = 0; k < 150; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const auto& components = sets[(seed >> 16) % std::size(sets)];
        const bool dormant = (seed >> 8) % 7 != 0;
        const EntityHandle e = w.scene.add("mixed", components, {}, dormant);
        for (u32 type = 0; type < kComponentTypeCount; ++type)
            if (w.scene.world().getComponentMask(e.index()).test(type))
                for (u32 i = 0; i < ComponentSizeTable[type]; i += 7)
                    static_cast<u8*>(w.scene.bytes(e, type))[i] = static_cast<u8>(seed >> (i % 24));
        // Each one a root of its own (the scribbles above reach the parent).
        static_cast<Transform*>(w.scene.bytes(e, Transform::kType))->parent = EntityHandle {};
        (dormant ? templates : awake).push_back(e);
    }
    w.scene.start();
    for (EntityHandle e : templates)
        EXPECT_EQ(w.checksum(e), w.expected(e)) << e.index();
    for (EntityHandle e : awake)
        EXPECT_EQ(w.checksum(e), 0u) << e.index();
}

// Runs of templates with the same components: for every component type alone
// and beside another (so every record size comes up), in a world just as
// large, so that the last records are the last bytes of the store.
TEST(SanityChecksumSystem, RunsOfTheSameComponentsEachGetTheirOwnCrc)
{
    constexpr u64 kRun = 21;
    for (u32 type = 0; type < kComponentTypeCount; ++type) {
        for (const u32 other : { type, (type + 7) % kComponentTypeCount }) {
            SCOPED_TRACE(::testing::Message() << "types " << type << " and " << other);
            ChecksumWorld w(kRun);
            std::vector<EntityHandle> run;
            u32 seed = type * 977u + other;
            for (u64 k = 0; k < kRun; ++k) {
                const EntityHandle e = w.scene.add("run", {}, {}, true);
                w.scene.world().getComponentMask(e.index()).set(type);
                w.scene.world().getComponentMask(e.index()).set(other);
                for (const u32 t : { type, other }) {
                    auto* bytes = static_cast<u8*>(w.scene.bytes(e, t));
                    for (u32 i = 0; i < ComponentSizeTable[t]; ++i)
                        bytes[i] = static_cast<u8>((seed = seed * 1664525u + 1013904223u) >> 24);
                }
                if (w.scene.world().getComponentMask(e.index()).test(Transform::kType))
                    static_cast<Transform*>(w.scene.bytes(e, Transform::kType))->parent = EntityHandle {};
                run.push_back(e);
            }
            w.scene.start();
            for (EntityHandle e : run)
                ASSERT_EQ(w.checksum(e), w.expected(e)) << e.index();
        }
    }
}

// The values themselves are compared between runs, so they are pinned: a
// small level of templates with every byte set: a run of one layout, mixed neighbours (one
// of 1,444 bytes), roots and chains. Any change to what is checked or how
// gives other numbers.
TEST(SanityChecksumSystem, TheValuesOfASmallLevelStayTheSame)
{
    const std::initializer_list<const char*> sets[] = {
        { "Transform", "MeshReference", "Renderer" },
        { "Transform" },
        { "Transform", "Collider", "BoxShape", "CollisionLayer", "Race" },
        { "Animation", "PlayerMovement" },
        { "Transform", "Light" },
    };
    // Sets by entity: a run of 18 of the first, then the others in turn.
    const u32 kinds[] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 1, 2, 4, 4 };
    const u32 pinned[std::size(kinds)] = {
        0xc6f918d0, 0x5a934cfb, 0x3d8a420d, 0x74f98cd6, 0x366236c9, 0x09131206,
        0x1f9e9568, 0x1925695d, 0x3b3b7ac5, 0x15ea6024, 0x952129f8, 0xabc62732,
        0x15e3a922, 0x51e8b64a, 0x707eb113, 0x38453943, 0x9d7988ea, 0x6a107d26,
        0x82779c8f, 0xdc9fceda, 0x6e2b0483, 0xdce9cacf, 0xb950c221, 0x96d1dc3e,
        0xd60574a3, 0xe50a1005,
    };
    ChecksumWorld w(std::size(kinds));
    std::vector<EntityHandle> entities;
    u32 seed = 17;
    for (const u32 kind : kinds) {
        const EntityHandle e = w.scene.add("pinned", sets[kind], {}, true);
        for (u32 type = 0; type < kComponentTypeCount; ++type)
            if (w.scene.world().getComponentMask(e.index()).test(type))
                for (u32 i = 0; i < ComponentSizeTable[type]; ++i)
                    static_cast<u8*>(w.scene.bytes(e, type))[i] = static_cast<u8>((seed = seed * 1664525u + 1013904223u) >> 24);
        if (w.scene.world().getComponentMask(e.index()).test(Transform::kType))
            static_cast<Transform*>(w.scene.bytes(e, Transform::kType))->parent
                = e.index() % 3 == 0 || entities.empty() ? EntityHandle {} : entities.back();
        entities.push_back(e);
    }
    w.scene.start();
    for (u64 i = 0; i < entities.size(); ++i) {
        EXPECT_EQ(w.checksum(entities[i]), w.expected(entities[i])) << i;
        EXPECT_EQ(w.checksum(entities[i]), pinned[i]) << i;
    }
}

TEST(SanityChecksumSystem, AnEntityWithEveryComponentIsCheckedOverAllItsBytes)
{
    ChecksumWorld w;
    const EntityHandle e = w.scene.add("everything", {}, {}, true);
    u32 total = 0;
    for (u32 type = 0; type < kComponentTypeCount; ++type) {
        w.scene.world().getComponentMask(e.index()).set(type);
        auto* bytes = static_cast<u8*>(w.scene.bytes(e, type));
        for (u32 i = 0; i < ComponentSizeTable[type]; ++i)
            bytes[i] = static_cast<u8>(type * 31 + i);
        total += ComponentSizeTable[type];
    }
    ASSERT_GT(total, 4096u);
    w.scene.start();
    EXPECT_EQ(w.checksum(e), w.expected(e));
}

TEST(SanityChecksumSystem, EntitiesThatAreNotDormantGetZero)
{
    ChecksumWorld w;
    const EntityHandle active = w.scene.add("active", { "Transform", "Race" });
    const EntityHandle enabled = w.addTemplate("enabled");
    w.scene.world().getEnabledMask(enabled.index()).set(Race::kType);
    const EntityHandle empty = w.scene.add("empty", {}, {}, true);
    const EntityHandle underActive = w.addTemplate("underActive", active);
    const EntityHandle underEnabled = w.addTemplate("underEnabled", enabled);
    w.scene.start();
    // An active entity with nothing enabled still is no template.
    const EntityHandle emptied = w.scene.add("emptied", { "Transform" });
    w.scene.world().activateEntities(&emptied, 1);
    w.scene.world().getEnabledMask(emptied.index()).clear();
    const EntityHandle underEmptied = w.addTemplate("underEmptied", emptied);
    w.system->worldStarted(w.scene.world(), nullptr);
    for (EntityHandle e : { active, enabled, empty, underActive, underEnabled, emptied, underEmptied })
        EXPECT_EQ(w.checksum(e), 0u) << w.scene.world().getEntityName(e);
}

TEST(SanityChecksumSystem, AParentOutsideTheWorldEndsTheChainLikeARoot)
{
    ChecksumWorld w;
    const EntityHandle e = w.addTemplate("orphan");
    w.scene.get<Transform>(e).parent = EntityHandle::make(60000, 3);
    const EntityHandle none = w.addTemplate("none");
    w.scene.get<Transform>(none).parent = EntityHandle::make(0xffff, 3);
    w.scene.start();
    EXPECT_EQ(w.checksum(e), w.expected(e));
    EXPECT_EQ(w.checksum(none), w.expected(none));
}

// The bytes where a transform would be belong to no one when the entity has
// none: whatever they name, it has no parent.
TEST(SanityChecksumSystem, AnEntityWithoutATransformHasNoParent)
{
    ChecksumWorld w;
    const EntityHandle active = w.scene.add("active", { "Transform", "Race" });
    const EntityHandle loose = w.scene.add("loose", { "Race" }, {}, true);
    const EntityHandle below = w.addTemplate("below", loose);
    transformRecord(w.scene.world(), loose.index()).parent = active;
    w.scene.start();
    EXPECT_EQ(w.checksum(loose), w.expected(loose));
    EXPECT_EQ(w.checksum(below), w.expected(below));
}

TEST(SanityChecksumSystem, AnswersDoNotDependOnTheOrderOfTheSlots)
{
    // Children before and after their parents, and a template whose parent is
    // active below a dormant grandparent: the grandparent stays dormant.
    ChecksumWorld w;
    const EntityHandle child = w.addTemplate("child");
    const EntityHandle middle = w.scene.add("middle", { "Transform" });
    const EntityHandle grandparent = w.addTemplate("grandparent");
    const EntityHandle late = w.addTemplate("late", child);
    w.scene.setParent(child, middle);
    w.scene.setParent(middle, grandparent);
    w.scene.start();
    EXPECT_EQ(w.checksum(child), 0u);
    EXPECT_EQ(w.checksum(late), 0u);
    EXPECT_EQ(w.checksum(middle), 0u);
    EXPECT_EQ(w.checksum(grandparent), w.expected(grandparent));
}

TEST(SanityChecksumSystem, AParentCycleEndsTheWalkWithoutADormantMember)
{
    ChecksumWorld w;
    const EntityHandle a = w.addTemplate("a");
    const EntityHandle b = w.addTemplate("b", a);
    w.scene.setParent(a, b);
    const EntityHandle self = w.addTemplate("self");
    w.scene.setParent(self, self);
    const EntityHandle tail = w.addTemplate("tail", b); // hangs below the cycle
    const EntityHandle free = w.addTemplate("free");
    w.scene.start();
    for (EntityHandle e : { a, b, self, tail })
        EXPECT_EQ(w.checksum(e), 0u) << w.scene.world().getEntityName(e);
    EXPECT_EQ(w.checksum(free), w.expected(free));
}

TEST(SanityChecksumSystem, AChainAsLongAsTheWorldIsStillDormant)
{
    ChecksumWorld w(40);
    EntityHandle parent = w.addTemplate("link");
    const EntityHandle root = parent;
    for (int i = 1; i < 40; ++i)
        parent = w.addTemplate("link", parent);
    w.scene.start();
    EXPECT_EQ(w.checksum(parent), w.expected(parent));
    EXPECT_EQ(w.checksum(root), w.expected(root));
}

} // namespace
} // namespace harmonize
