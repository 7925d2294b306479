// Whole-subtree operations on transforms: cloning, activation, enabling a
// component, destruction and search by path.

#include "harmonize/components/ComponentTypes.h"
#include "harmonize/components/TransformChain.h"
#include "harmonize/systems/TransformHierarchySystem.h"

#include "quern/containers/Array.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/platform/Simd.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace harmonize {

using quern::i64;
using quern::u16;
using quern::u64;
using quern::u8;
using quern::containers::Array;
using quern::entity::ComponentMask;
using quern::entity::EntityHandle;
using quern::entity::World;

namespace {

EntityHandle handleOf(const World& world, u64 index)
{
    return EntityHandle::make(static_cast<u16>(index), world.getGeneration(index));
}

// Which slots hang below `root`: a slot does when its parent names an entity,
// differs from the root's own parent handle, and is the root or hangs below it
// itself. One pass in index order, in which every parent below the current
// slot is already decided; a parent further on is decided by climbing its
// chain, and the answers met on the climb are kept.
class SubtreeScan {
public:
    SubtreeScan(World& world, const Transform& root)
        : m_world(world)
        , m_root(root)
        , m_rootIndex(indexOfTransform(world, root))
        , m_slots(world.getSlotCount())
        , m_status(m_slots + 1, 1, 1, nullptr)
        , m_path(sizeof(u64), alignof(u64))
    {
        // One more entry past the slots answers for every parent that names
        // no entity; the root answers for itself.
        u8* status = m_status.dataAs<u8>();
        std::memset(status, kUnknown, m_slots);
        status[m_slots] = kOutside;
        if (m_rootIndex < m_slots)
            markInside(m_rootIndex);
    }

    // Appends, in index order, every slot below the root whose component mask
    // holds `required`; the root itself too when `withRoot` is set.
    void collect(const ComponentMask& required, bool withRoot, Array& handles)
    {
        const u64 root = std::min(m_rootIndex, m_slots);
        scan(0, root, required, handles);
        if (root < m_slots && withRoot && m_world.getComponentMask(root).containsAll(required))
            handles.append(handleOf(m_world, root));
        scan(root + 1, m_slots, required, handles);
    }

private:
    static constexpr u8 kUnknown = 0, kInside = 1, kOutside = 2;
    static constexpr u64 kBlock = 16;

    void scan(u64 first, u64 end, const ComponentMask& required, Array& handles)
    {
#if QUERN_SIMD_X86
        if (quern::simd::cpuHas(quern::simd::InstructionSet::Avx512F))
            first = scanBlocks(first, end, required, handles);
#endif
        scanSlots(first, end, required, handles);
    }

#if QUERN_SIMD_X86
    // The slots of [first, end) sixteen at a time. Every slot answered inside
    // so far lies in [m_insideLow, m_insideHigh], so a block in which no
    // parent falls in that range or at or past its own slot holds nothing the
    // slot loop would write or append, and is passed whole; any other block
    // goes through the slot loop. Returns where the blocks ended.
    QUERN_TARGET("avx512f") u64 scanBlocks(
        u64 first, u64 end, const ComponentMask& required, Array& handles)
    {
        const u8* records = m_world.store + m_world.componentOffsets[Transform::kType];
        static_assert(sizeof(Transform) == 44 && offsetof(Transform, parent) == 40,
            "the blocks pick the parent as the 11th of every 11 words");
        // Sixteen records are eleven 64-byte loads; record k's parent is word
        // 11k + 10 of them, which the pair of loads (2j, 2j + 1) holds for
        // j = (11k + 10) / 32.
        const __m512i pick = _mm512_setr_epi32(10, 21, 0, 11, 22, 1, 12, 23, 2, 13, 24, 3, 14, 25, 4, 15);
        constexpr __mmask16 kPairLanes[6] = { 0x0003, 0x001c, 0x00e0, 0x0700, 0x3800, 0xc000 };
        const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m512i slots = _mm512_set1_epi32(static_cast<int>(m_slots));
        const __m512i rootParent = _mm512_set1_epi32(static_cast<int>(m_root.parent.value));
        const __m512i low16 = _mm512_set1_epi32(0xffff);
        const __m512i firstGeneration = _mm512_set1_epi32(0x10000);
        u64 i = first;
        for (; i + kBlock <= end; i += kBlock) {
            const u8* block = records + i * sizeof(Transform);
            __m512i words[12];
            for (int w = 0; w < 11; ++w)
                words[w] = _mm512_loadu_si512(block + 64 * w);
            words[11] = words[10];
            __m512i parents = _mm512_permutex2var_epi32(words[0], pick, words[1]);
            for (int j = 1; j < 6; ++j)
                parents = _mm512_mask_blend_epi32(
                    kPairLanes[j], parents, _mm512_permutex2var_epi32(words[2 * j], pick, words[2 * j + 1]));
            const __m512i index = _mm512_and_si512(parents, low16);
            const __mmask16 linked = _mm512_cmpneq_epu32_mask(parents, rootParent)
                & _mm512_cmpge_epu32_mask(parents, firstGeneration) & _mm512_cmplt_epu32_mask(index, slots);
            const __m512i low = _mm512_set1_epi32(static_cast<int>(m_insideLow));
            const __m512i span = _mm512_set1_epi32(static_cast<int>(m_insideHigh - m_insideLow));
            const __mmask16 nearInside = _mm512_cmple_epu32_mask(_mm512_sub_epi32(index, low), span);
            const __mmask16 ahead
                = _mm512_cmpge_epu32_mask(index, _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(i)), lanes));
            if ((linked & (nearInside | ahead)) == 0)
                continue;
            scanSlots(i, i + kBlock, required, handles);
        }
        return i;
    }

#endif

    void markInside(u64 index)
    {
        m_status.dataAs<u8>()[index] = kInside;
        m_insideLow = std::min(m_insideLow, static_cast<quern::u32>(index));
        m_insideHigh = std::max(m_insideHigh, static_cast<quern::u32>(index));
    }

    // Slots [first, end), the root's own slot excluded by the caller. A slot
    // is written only when it turns out to hang below the root (or when a
    // climb passes it), so a slot below the current one still unknown is
    // outside: the loop rarely stores, and its loads of parents' answers do
    // not wait on the stores of the slots just before.
    void scanSlots(u64 first, u64 end, const ComponentMask& required, Array& handles)
    {
        // A world has fewer than 0xffff slots, so `index < slots` also
        // refuses the index 0xffff; a parent naming nothing answers from the
        // entry past the slots.
        const u8* records = m_world.store + m_world.componentOffsets[Transform::kType] + offsetof(Transform, parent);
        const u64 slots = m_slots;
        const quern::u32 rootParent = m_root.parent.value;
        const ComponentMask* masks = m_world.componentMasks.dataAs<ComponentMask>();
        u8* status = m_status.dataAs<u8>();
        for (u64 i = first; i < end; ++i) {
            quern::u32 parent;
            std::memcpy(&parent, records + i * sizeof(Transform), sizeof parent);
            const u64 index = parent & 0xffff;
            const bool linked = (parent != rootParent) & (parent >= 0x10000) & (index < slots);
            const u64 up = linked ? index : slots;
            u8 answer = status[up];
            // A parent at or past this slot has not been visited yet.
            if (answer == kUnknown && up >= i) [[unlikely]]
                answer = isRootOrBelow(up) ? kInside : kOutside;
            if (answer == kInside) {
                markInside(i);
                if (masks[i].containsAll(required))
                    handles.append(handleOf(m_world, i));
            }
        }
    }

    const Transform* parentOf(u64 index)
    {
        const Transform& t = transformRecord(m_world, index);
        if (t.parent == m_root.parent)
            return nullptr;
        return parentRecord(m_world, t, m_slots);
    }
    u64 parentIndex(u64 index) { return transformRecord(m_world, index).parent.index(); }

    bool isRootOrBelow(u64 index)
    {
        u8* status = m_status.dataAs<u8>();
        m_path.clear();
        u8 answer = kOutside;
        for (u64 current = index;;) {
            if (current == m_rootIndex) {
                answer = kInside;
                break;
            }
            if (status[current] != kUnknown) {
                answer = status[current];
                break;
            }
            if (m_path.count() > m_slots)
                failTransformCycle(m_world, transformRecord(m_world, index));
            m_path.append(current);
            if (!parentOf(current))
                break;
            current = parentIndex(current);
        }
        for (u64 p = 0; p < m_path.count(); ++p) {
            if (answer == kInside)
                markInside(m_path.at<u64>(p));
            else
                status[m_path.at<u64>(p)] = answer;
        }
        return answer == kInside;
    }

    World& m_world;
    const Transform& m_root;
    u64 m_rootIndex;
    u64 m_slots;
    Array m_status; // u8 per slot
    Array m_path; // slots met on the current climb
    // The lowest and highest slot answered inside (empty while low > high).
    quern::u32 m_insideLow = ~quern::u32 { 0 };
    quern::u32 m_insideHigh = 0;
};

void checkDepth(World& world, const Transform& transform, u64 depth)
{
    if (depth > world.getSlotCount())
        failTransformCycle(world, transform);
}

void setSubtreeActiveFrom(
    const Transform& transform, bool active, World& world, const TransformHierarchySystem& hierarchy, u64 depth)
{
    checkDepth(world, transform, depth);
    EntityHandle entity = entityOfTransform(world, transform);
    if (world.isActive(entity) != active) {
        if (active)
            world.activateEntities(&entity, 1);
        else
            world.deactivateEntity(entity);
    }
    u64 count = 0;
    const EntityHandle* children = hierarchy.children(entity.index(), count);
    for (u64 c = 0; c < count; ++c)
        setSubtreeActiveFrom(transformAt(world, children[c].index()), active, world, hierarchy, depth + 1);
}

void setEnabledFrom(const Transform& transform, u8 type, bool enabled, World& world,
    const TransformHierarchySystem& hierarchy, u64 depth)
{
    checkDepth(world, transform, depth);
    const u64 index = indexOfTransform(world, transform);
    if (index < world.getSlotCount() && world.getComponentMask(index).test(type)) {
        ComponentMask& mask = world.getEnabledMask(index);
        if (enabled)
            mask.set(type);
        else
            mask.reset(type);
    }
    u64 count = 0;
    const EntityHandle* children = hierarchy.children(index, count);
    for (u64 c = 0; c < count; ++c)
        setEnabledFrom(transformAt(world, children[c].index()), type, enabled, world, hierarchy, depth + 1);
}

EntityHandle findFrom(const Transform& start, const char* path, u64 length, World& world,
    const TransformHierarchySystem& hierarchy, u64 depth)
{
    checkDepth(world, start, depth);
    u64 count = 0;
    const EntityHandle* children = hierarchy.children(indexOfTransform(world, start), count);
    for (u64 c = 0; c < count; ++c) {
        const EntityHandle child = children[c];
        if (!world.isValid(child))
            continue;
        if (Transform::matchesPath(path, length, child, world))
            return child;
        const EntityHandle found
            = findFrom(transformAt(world, child.index()), path, length, world, hierarchy, depth + 1);
        if (isSomeEntity(found))
            return found;
    }
    return EntityHandle {};
}

} // namespace

bool Transform::isDescendantOf(const Transform& transform, const Transform& ancestor, World& world)
{
    bool found = false;
    bool first = true;
    walkTransformChain(world, transform, ancestor.parent, [&](const Transform& t) {
        if (first) {
            first = false;
            return true;
        }
        found = &t == &ancestor;
        return !found;
    });
    return found;
}

void Transform::collectDescendants(const Transform& root, Array& handles, const ComponentMask& mask, World& world)
{
    ComponentMask required = mask;
    required.set(Transform::kType);
    SubtreeScan(world, root).collect(required, false, handles);
}

EntityHandle Transform::cloneSubtree(const Transform& root, World& world, EntityHandle newParent)
{
    Array list(sizeof(EntityHandle), alignof(EntityHandle));
    list.append(entityOfTransform(world, root));
    collectDescendants(root, list, ComponentMask {}, world);
    const u64 count = list.count();
    if (world.getCapacity() - world.liveEntityCount < count) {
        QUERN_LOG(2) << "Not enough space to clone " << count << " entities" << std::endl;
        return EntityHandle {};
    }
    Array sources(sizeof(EntityHandle), alignof(EntityHandle));
    sources.assign(list.data(), list.end());
    const EntityHandle rootParent = root.parent;
    EntityHandle* clones = list.dataAs<EntityHandle>();
    world.cloneEntities(clones, count);
    const EntityHandle* originals = sources.dataAs<EntityHandle>();
    for (u64 i = 0; i < count; ++i) {
        Transform& clone = transformAt(world, clones[i].index());
        if (clone.parent == rootParent) {
            clone.parent = newParent;
            continue;
        }
        EntityHandle remapped {};
        for (u64 s = 0; s < count; ++s)
            if (originals[s] == clone.parent) {
                remapped = clones[s];
                break;
            }
        clone.parent = remapped;
    }
    world.activateEntities(clones, count);
    return clones[0];
}

void Transform::setSubtreeActive(
    const Transform& transform, bool active, World& world, const TransformHierarchySystem& hierarchy)
{
    setSubtreeActiveFrom(transform, active, world, hierarchy, 0);
}

void Transform::setComponentEnabledInSubtree(
    const Transform& transform, u8 type, bool enabled, World& world, const TransformHierarchySystem& hierarchy)
{
    setEnabledFrom(transform, type, enabled, world, hierarchy, 0);
}

void Transform::destroySubtree(const Transform& transform, World& world)
{
    Array list(sizeof(EntityHandle), alignof(EntityHandle));
    SubtreeScan(world, transform).collect(makeComponentMask({ Transform::kType }), true, list);
    world.destroyEntities(list.dataAs<EntityHandle>(), list.count());
}

EntityHandle Transform::findByPath(
    const Transform& start, const char* path, World& world, const TransformHierarchySystem& hierarchy)
{
    const u64 length = std::strlen(path);
    if (length == 0)
        return entityOfTransform(world, start);
    return findFrom(start, path, length, world, hierarchy, 0);
}

bool Transform::matchesPath(const char* path, u64 length, EntityHandle entity, World& world)
{
    // Each step climbs one parent and consumes at least the '/', so the
    // climb ends within the path's length even on a parent cycle.
    for (;;) {
        const char* name = world.getEntityName(entity);
        const u64 nameLength = std::strlen(name);
        if (length < nameLength)
            return false;
        if (length == nameLength)
            return std::memcmp(path, name, length) == 0;
        if (entity.index() >= world.getSlotCount())
            return false;
        const Transform& t = transformAt(world, entity.index());
        if (parentIndexOf(t, world) < 0)
            return false;
        if (std::memcmp(path + length - nameLength, name, nameLength) != 0 || path[length - nameLength - 1] != '/')
            return false;
        length -= nameLength + 1;
        entity = t.parent;
    }
}

} // namespace harmonize
