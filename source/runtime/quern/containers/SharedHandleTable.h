#pragma once
// A handle table for objects that several threads look up at once while
// others add and remove entries: each slot holds one pointer, and slots live
// in chunks that never move once made, so a lookup takes no lock. Adding and
// removing entries take the table's own lock. Handles have the layout and the
// generations of HandleTable: a handle kept after its slot was released, or
// released and handed out again, is found stale.
//
// A lookup races only with changes to other slots. Looking a handle up while
// another thread releases that same handle is the caller's fault, as using
// any object while another thread frees it would be; the lookup then returns
// the old pointer or null, never another slot's object.

#include "quern/Types.h"
#include "quern/containers/Array.h"
#include "quern/debug/MutexImpl.h"

#include <atomic>

namespace quern::containers {

class SharedHandleTable {
public:
    static constexpr u32 kChunkSlots = 256;
    // As HandleTable: indices 0 to 0xfffe; 0xffff means "no object".
    static constexpr u64 kMaxSlots = 0xffff;
    static constexpr u32 kChunkCount = (kMaxSlots + kChunkSlots - 1) / kChunkSlots;

    SharedHandleTable();
    ~SharedHandleTable();
    SharedHandleTable(const SharedHandleTable&) = delete;
    SharedHandleTable& operator=(const SharedHandleTable&) = delete;

    // A handle for a new, non-null object: the most recently released slot,
    // else a new one. Fatal when all slots are in use. The object is
    // published with the handle: a thread that is given the handle sees the
    // object as it was when it was added.
    u32 add(void* object);
    // The object of a live handle; null for a stale, released or foreign one.
    void* find(u32 handle) const;
    // Removes a live handle's object and returns it; null (and no change) for
    // a stale one, so removing twice never frees one slot twice.
    void* remove(u32 handle);

    // Calls visit(object) for every object still in the table. Not for use
    // while other threads change it.
    template <class Visit>
    void forEach(Visit&& visit) const
    {
        for (u32 c = 0; c < kChunkCount; ++c) {
            const Chunk* chunk = m_chunks[c].load(std::memory_order_acquire);
            if (!chunk)
                break;
            for (const Slot& slot : chunk->slots)
                if (slot.generation.load(std::memory_order_acquire) != 0)
                    visit(slot.object.load(std::memory_order_relaxed));
        }
    }

    // Slots made so far, and objects in the table now.
    u64 slotCount();
    u64 liveCount();

private:
    struct Slot {
        std::atomic<u32> generation{0}; // 0 while the slot is free
        std::atomic<void*> object{nullptr};
    };
    struct Chunk {
        Slot slots[kChunkSlots];
    };
    Slot* slotAt(u32 index) const;

    std::atomic<Chunk*> m_chunks[kChunkCount] = {};
    // Guarded by m_mutex.
    u64 m_slotCount = 0;
    u64 m_liveCount = 0;
    Array m_freeIndices;
    debug::MutexImpl m_mutex;
};

} // namespace quern::containers
