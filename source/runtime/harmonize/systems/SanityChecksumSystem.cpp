#include "harmonize/systems/SanityChecksumSystem.h"

#include "harmonize/components/TransformChain.h"

#include "quern/entity/World.h"
#include "quern/strings/Hashes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <immintrin.h>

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

quern::i64 parentSlot(World& world, u64 slot)
{
    return linkedSlot(transformRecord(world, slot).parent, world.getSlotCount());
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

// For entities too large to gather: the records one after the other.
u32 streamedChecksum(World& world, u64 slot)
{
    u32 crc = 0;
    forEachType(world, world.getComponentMask(slot), [&](u32 type) {
        crc = quern::strings::crc32Append(crc, world.getComponent(slot, type), world.componentSizes[type]);
    });
    return crc;
}

// Copies a record in whole 16-byte pieces, which may write up to 15 bytes
// past it (the gathering blocks have room, and the next record or the
// unchecked space behind the run covers them) and read as many past it
// while that stays inside the store; the store's last record goes by memcpy.
void copyRecord(u8* to, const u8* from, u64 size, const u8* storeEnd)
{
    const u64 whole = (size + 15) & ~u64 { 15 };
    if (whole > static_cast<u64>(storeEnd - from)) {
        std::memcpy(to, from, size);
        return;
    }
    for (u64 at = 0; at < whole; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
}

// One type's records of a batch, each to its own block `stride` bytes after
// the one before, in Pieces whole 16-byte pieces (0: as many as the size
// asks), which may read up to 15 bytes past a record and write as many past
// it in the block.
template <u64 Pieces>
void copyPieces(u8* to, u64 stride, const u8* column, u64 size, const u64* slots, u64 count)
{
    for (u64 l = 0; l < count; ++l, to += stride) {
        const u8* from = column + size * slots[l];
        for (u64 at = 0; at < (Pieces ? Pieces * 16 : size); at += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    }
}

} // namespace

u32 SanityChecksumSystem::zeroRunChecksum(u64 length)
{
    if (!m_zeroRunKnown[length]) {
        alignas(64) static constexpr u8 kZeros[kGatherBytes] = {};
        m_zeroRuns[length] = quern::strings::crc32(kZeros, length);
        m_zeroRunKnown[length] = true;
    }
    return m_zeroRuns[length];
}

u64 SanityChecksumSystem::recordBytes(World& world, u64 slot)
{
    u64 length = 0;
    forEachType(world, world.getComponentMask(slot), [&](u32 type) { length += world.componentSizes[type]; });
    return length;
}

void SanityChecksumSystem::checksumBatch(
    World& world, const u64* slots, const u64* lengths, u64 count, bool oneMask, u32* out)
{
    // Each entity's records end to end, right-aligned in its own block with
    // zeros in front, every block as long as the longest (in whole 16-byte
    // chunks): a register that starts at zero passes zeros unchanged, and
    // the all-ones start adds what it adds to a run of zeros as long as the
    // records.
    u64 longest = 0;
    for (u64 l = 0; l < (oneMask ? 1 : count); ++l)
        longest = std::max(longest, (lengths[l] + 15) & ~u64 { 15 });
    const u8* storeEnd = world.store + world.storeSize;
    const u64 stride = longest + kPieceOverrun;
    if (oneMask) {
        // Neighbouring templates mostly share their components: each type's
        // records take the same place in every block and are copied type by
        // type, with as many 16-byte pieces for every entity. The zeros in
        // front (under 16 bytes) go in with one store.
        for (u64 l = 0; l < count; ++l)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(m_gathered + l * stride), _mm_setzero_si128());
        u64 offset = longest - lengths[0];
        const u64 lastSlot = slots[count - 1];
        forEachType(world, world.getComponentMask(slots[0]), [&](u32 type) {
            const u64 size = world.componentSizes[type];
            const u8* column = world.store + world.componentOffsets[type];
            u8* to = m_gathered + offset;
            offset += size;
            const u64 pieces = (size + 15) / 16;
            if (pieces * 16 > static_cast<u64>(storeEnd - (column + size * lastSlot))) {
                // The store's last record: whole pieces would read past it.
                for (u64 l = 0; l < count; ++l)
                    std::memcpy(to + l * stride, column + size * slots[l], size);
                return;
            }
            switch (pieces) {
            case 1: copyPieces<1>(to, stride, column, size, slots, count); break;
            case 2: copyPieces<2>(to, stride, column, size, slots, count); break;
            case 3: copyPieces<3>(to, stride, column, size, slots, count); break;
            case 4: copyPieces<4>(to, stride, column, size, slots, count); break;
            default: copyPieces<0>(to, stride, column, size, slots, count); break;
            }
        });
    } else {
        for (u64 l = 0; l < count; ++l) {
            u8* block = m_gathered + l * stride;
            std::memset(block, 0, longest - lengths[l]);
            u8* at = block + (longest - lengths[l]);
            const u64 slot = slots[l];
            forEachType(world, world.getComponentMask(slot), [&](u32 type) {
                const u64 size = world.componentSizes[type];
                copyRecord(at, static_cast<const u8*>(world.getComponent(slot, type)), size, storeEnd);
                at += size;
            });
        }
    }
    u32 registers[quern::strings::kCrc32Lanes];
    quern::strings::crc32ZeroStartRegistersStrided(m_gathered, stride, count, longest, registers);
    for (u64 l = 0; l < count; ++l)
        out[l] = registers[l] ^ zeroRunChecksum(lengths[l]);
}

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
    // Dormant entities go in batches, checksummed side by side; those too
    // large to gather are streamed one by one.
    u64 batch[quern::strings::kCrc32Lanes];
    u64 lengths[quern::strings::kCrc32Lanes];
    u64 batched = 0;
    quern::entity::ComponentMask lastMask {};
    u64 lastLength = 0;
    bool lengthKnown = false;
    bool mixed = false; // the batch holds more than one set of components
    const auto flush = [&] {
        u32 results[quern::strings::kCrc32Lanes];
        checksumBatch(world, batch, lengths, batched, !mixed, results);
        for (u64 l = 0; l < batched; ++l)
            checksums[batch[l]] = results[l];
        batched = 0;
        mixed = false;
    };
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
                const quern::i64 parent = linkedSlot(transforms[i].parent, slots);
                state = parent < 0 ? u8 { kDormant } : known[parent] != kUnknown ? known[parent] : dormancy(world, i, known);
            }
            known[i] = state;
        }
        if (state != kDormant)
            continue;
        // Neighbouring templates mostly share their components.
        const quern::entity::ComponentMask& mask = componentMasks[i];
        if (!lengthKnown || mask.words[0] != lastMask.words[0] || mask.words[1] != lastMask.words[1]) {
            lastMask = mask;
            lastLength = recordBytes(world, i);
            lengthKnown = true;
            if (batched)
                mixed = true;
        }
        const u64 length = lastLength;
        if (length > kGatherBytes) {
            checksums[i] = streamedChecksum(world, i);
            continue;
        }
        batch[batched] = i;
        lengths[batched++] = length;
        if (batched == quern::strings::kCrc32Lanes)
            flush();
    }
    if (batched)
        flush();
}

} // namespace harmonize
