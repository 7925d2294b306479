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

void SanityChecksumSystem::checksumBatch(World& world, const u64* slots, const u64* lengths, u64 count, u32* out)
{
    // Each entity's records end to end, right-aligned in its own block with
    // zeros in front, every block as long as the longest (in whole 16-byte
    // chunks): a register that starts at zero passes zeros unchanged, and
    // the all-ones start adds what it adds to a run of zeros as long as the
    // records.
    u64 longest = 0;
    bool oneMask = true;
    const quern::entity::ComponentMask& firstMask = world.getComponentMask(slots[0]);
    for (u64 l = 0; l < count; ++l) {
        longest = std::max(longest, (lengths[l] + 15) & ~u64 { 15 });
        const quern::entity::ComponentMask& mask = world.getComponentMask(slots[l]);
        oneMask = oneMask && mask.words[0] == firstMask.words[0] && mask.words[1] == firstMask.words[1];
    }
    const u8* storeEnd = world.store + world.storeSize;
    const u64 stride = longest + kPieceOverrun;
    const u8* blocks[quern::strings::kCrc32Lanes];
    for (u64 l = 0; l < quern::strings::kCrc32Lanes; ++l)
        blocks[l] = m_gathered + l * stride;
    if (oneMask) {
        // Neighbouring templates mostly share their components: the records'
        // places in the block are worked out once for the batch, and the
        // zeros in front (under 16 bytes) go in with one store.
        struct Piece {
            const u8* column; // the type's records, slot 0 first
            u64 size;
            u64 offset; // in the block
            bool whole; // every slot's record may be read in whole 16-byte pieces
        };
        Piece pieces[quern::entity::kMaxComponentTypes];
        u64 pieceCount = 0;
        const u64 front = longest - lengths[0];
        u64 offset = front;
        const u64 lastSlot = slots[count - 1];
        forEachType(world, firstMask, [&](u32 type) {
            const u64 size = world.componentSizes[type];
            const u8* column = world.store + world.componentOffsets[type];
            const u64 whole = (size + 15) & ~u64 { 15 };
            pieces[pieceCount++] = { column, size, offset, whole <= static_cast<u64>(storeEnd - (column + size * lastSlot)) };
            offset += size;
        });
        for (u64 l = 0; l < count; ++l) {
            u8* block = m_gathered + l * stride;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block), _mm_setzero_si128());
            const u64 slot = slots[l];
            for (u64 p = 0; p < pieceCount; ++p) {
                const Piece& piece = pieces[p];
                const u8* from = piece.column + piece.size * slot;
                u8* to = block + piece.offset;
                if (!piece.whole) {
                    std::memcpy(to, from, piece.size);
                    continue;
                }
                for (u64 at = 0; at < piece.size; at += 16)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
            }
        }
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
    quern::strings::crc32ZeroStartRegisters(blocks, count, longest, registers);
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
    const auto flush = [&] {
        u32 results[quern::strings::kCrc32Lanes];
        checksumBatch(world, batch, lengths, batched, results);
        for (u64 l = 0; l < batched; ++l)
            checksums[batch[l]] = results[l];
        batched = 0;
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
