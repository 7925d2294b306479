#include "harmonize/systems/SanityChecksumSystem.h"

#include "harmonize/components/TransformChain.h"

#include "quern/entity/World.h"
#include "quern/strings/Hashes.h"

#include <bit>
#include <cstring>

namespace harmonize {

using quern::u32;
using quern::u64;
using quern::u8;
using quern::entity::World;

namespace {

enum Dormancy : u8 {
    kUnknown = 0,
    kDormant = 1,
    kAwake = 2,
};

// The slot's own part of the test; its parents decide the rest.
bool mayBeDormant(
    const quern::entity::ComponentMask& enabled, const quern::entity::ComponentMask& has, quern::entity::EntityState state)
{
    return enabled.isEmpty() && !has.isEmpty() && state != quern::entity::EntityState::Active;
}

bool mayBeDormant(World& world, u64 slot)
{
    return mayBeDormant(world.getEnabledMask(slot), world.getComponentMask(slot), world.getState(slot));
}

// Only a transform names a parent. The record of a type the entity lacks holds
// whatever its slot last held, so without one the entity is a root.
quern::i64 parentSlot(const quern::entity::ComponentMask& has, const Transform& transform, u64 slots)
{
    return has.test(Transform::kType) ? linkedSlot(transform.parent, slots) : -1;
}

quern::i64 parentSlot(World& world, u64 slot)
{
    return parentSlot(world.getComponentMask(slot), transformRecord(world, slot), world.getSlotCount());
}

// Dormant: the slot and every parent up to a root may be. A parent that names
// no slot of the world ends the chain like a root; a chain longer than the
// world has slots can only be a parent cycle, which has no root and so no
// dormant member. The slots a walk passes share its answer, so each is kept
// and later walks stop where an earlier one passed.
u8 dormancy(World& world, u64 slot, u8* known)
{
    const u64 slots = world.getSlotCount();
    u8 answer = kAwake;
    u64 walked = 0; // slots passed that share the answer
    for (u64 current = slot; walked <= slots; ++walked) {
        if (known[current] != kUnknown) {
            answer = known[current];
            break;
        }
        if (!mayBeDormant(world, current)) {
            known[current] = kAwake;
            break;
        }
        const quern::i64 parent = parentSlot(world, current);
        if (parent < 0) {
            answer = kDormant;
            ++walked;
            break;
        }
        current = static_cast<u64>(parent);
    }
    u64 current = slot;
    for (u64 i = 0; i < walked; ++i) {
        known[current] = answer;
        const quern::i64 parent = parentSlot(world, current);
        if (parent < 0)
            break;
        current = static_cast<u64>(parent);
    }
    return known[slot];
}

// Calls visit(type) for every type of the mask the world has, in ascending order.
template <class Visit> void forEachType(const World& world, const quern::entity::ComponentMask& mask, Visit&& visit)
{
    for (u32 word = 0; word < 2; ++word) {
        for (u64 bits = mask.words[word]; bits != 0; bits &= bits - 1) {
            const u32 type = word * 64 + static_cast<u32>(std::countr_zero(bits));
            if (type >= world.componentTypeCount)
                return;
            visit(type);
        }
    }
}

// The records one after the other, type by type in ascending order.
u32 recordChecksum(World& world, u64 slot)
{
    u32 crc = 0;
    forEachType(world, world.getComponentMask(slot), [&](u32 type) {
        crc = quern::strings::crc32Append(crc, world.getComponent(slot, type), world.componentSizes[type]);
    });
    return crc;
}

} // namespace

SanityChecksumSystem::~SanityChecksumSystem()
{
    m_checksums.release();
    m_dormancy.release();
}

void SanityChecksumSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    const u64 slots = world.getSlotCount();
    m_checksums.clear();
    u32* checksums = static_cast<u32*>(m_checksums.expand(slots));
    m_dormancy.clear();
    u8* known = static_cast<u8*>(m_dormancy.expand(slots));
    if (slots == 0)
        return;
    std::memset(known, kUnknown, slots);
    // The world's arrays, read once: the stores into `known` and `checksums`
    // could otherwise be taken for stores into the world.
    const auto* enabledMasks = static_cast<const quern::entity::ComponentMask*>(world.enabledMasks.data());
    const auto* componentMasks = static_cast<const quern::entity::ComponentMask*>(world.componentMasks.data());
    const auto* states = static_cast<const quern::entity::EntityState*>(world.states.data());
    const Transform* transforms = &transformRecord(world, 0);
    for (u64 i = 0; i < slots; ++i) {
        checksums[i] = 0;
        // Most parents come before their children and are known by then: the
        // walk up the chain is left for the others.
        u8 state = known[i];
        if (state == kUnknown) {
            if (!mayBeDormant(enabledMasks[i], componentMasks[i], states[i])) {
                state = kAwake;
            } else {
                const quern::i64 parent = parentSlot(componentMasks[i], transforms[i], slots);
                state = parent < 0 ? u8 { kDormant } : known[parent] != kUnknown ? known[parent] : dormancy(world, i, known);
            }
            known[i] = state;
        }
        if (state == kDormant)
            checksums[i] = recordChecksum(world, i);
    }
}

} // namespace harmonize
