#pragma once
// A development check: at world start, the CRC-32 of the component bytes of
// every dormant entity (one that is inactive, has nothing enabled, and whose
// parents are all dormant too, as a level's prefab templates are), so that
// anything writing into a template later can be caught against it.

#include "quern/containers/Array.h"
#include "quern/entity/System.h"

namespace harmonize {

class SanityChecksumSystem final : public quern::entity::System {
public:
    SanityChecksumSystem() = default;
    ~SanityChecksumSystem() override;

    void worldStarted(quern::entity::World& world, quern::memory::Allocator* allocator) override;

    // u32 per slot: the entity's checksum when dormant, else 0.
    const quern::containers::Array& checksums() const { return m_checksums; }

private:
    quern::containers::Array m_checksums { sizeof(quern::u32), alignof(quern::u32) };
    // A byte per slot: what is known of its dormancy. Kept from one start to
    // the next, so that its pages are not fresh (and faulted in) each time.
    quern::containers::Array m_dormancy { 1, 1 };
};

} // namespace harmonize
