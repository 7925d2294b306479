#pragma once
// A development check: at world start, the CRC-32 of the component bytes of
// every dormant entity (one that is inactive, has nothing enabled, and whose
// parents are all dormant too, as a level's prefab templates are), so that
// anything writing into a template later can be caught against it.

#include "quern/containers/Array.h"
#include "quern/entity/System.h"
#include "quern/strings/Hashes.h"

namespace harmonize {

class SanityChecksumSystem final : public quern::entity::System {
public:
    SanityChecksumSystem() = default;
    ~SanityChecksumSystem() override;

    void worldStarted(quern::entity::World& world, quern::memory::Allocator* allocator) override;

    // u32 per slot: the entity's checksum when dormant, else 0.
    const quern::containers::Array& checksums() const { return m_checksums; }

private:
    static constexpr quern::u64 kGatherBytes = 4096;
    // Room past a block's records for the last record's whole 16-byte piece.
    static constexpr quern::u64 kPieceOverrun = 16;

    // The bytes of every component the slot has.
    static quern::u64 recordBytes(quern::entity::World& world, quern::u64 slot);
    // For `count` slots (at most kCrc32Lanes) of at most kGatherBytes of
    // records each: the CRC-32 of the bytes of every component the slot has,
    // type by type in ascending order, each for its stored size. `oneMask`:
    // every slot has the same components.
    void checksumBatch(quern::entity::World& world, const quern::u64* slots, const quern::u64* lengths,
        quern::u64 count, bool oneMask, quern::u32* out);
    // The CRC-32 of `length` zero bytes; worked out once per length.
    quern::u32 zeroRunChecksum(quern::u64 length);

    quern::containers::Array m_checksums { sizeof(quern::u32), alignof(quern::u32) };
    // A byte per slot: what is known of its dormancy. Kept from one start to
    // the next, so that its pages are not fresh (and faulted in) each time.
    quern::containers::Array m_dormancy { 1, 1 };
    // One block per lane, each as long as the batch's longest records and
    // the overrun, end to end: the blocks of a batch of small templates then
    // share no cache sets (blocks a page apart all fall in the same few sets
    // and evict one another before they are folded).
    alignas(64) quern::u8 m_gathered[quern::strings::kCrc32Lanes * (kGatherBytes + kPieceOverrun)];
    quern::u32 m_zeroRuns[kGatherBytes + 1] = {};
    bool m_zeroRunKnown[kGatherBytes + 1] = {};
};

} // namespace harmonize
