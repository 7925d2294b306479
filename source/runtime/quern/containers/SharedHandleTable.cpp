#include "quern/containers/SharedHandleTable.h"

#include "quern/containers/HandleTable.h"
#include "quern/memory/CrtAllocator.h"
#include "quern/platform/ErrorReporting.h"

#include <new>

namespace quern::containers {

// The free list from the C library's allocator too: opens and closes on
// loader threads then never meet on the general heap's lock.
SharedHandleTable::SharedHandleTable()
    : m_freeIndices(sizeof(u32), alignof(u32), &memory::CrtAllocator::instance())
{
}

SharedHandleTable::~SharedHandleTable()
{
    for (auto& entry : m_chunks) {
        Chunk* chunk = entry.load(std::memory_order_relaxed);
        if (!chunk)
            break;
        chunk->~Chunk();
        memory::CrtAllocator::instance().free(chunk);
    }
}

SharedHandleTable::Slot* SharedHandleTable::slotAt(u32 index) const
{
    if (index >= kMaxSlots)
        return nullptr;
    Chunk* chunk = m_chunks[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? &chunk->slots[index % kChunkSlots] : nullptr;
}

u32 SharedHandleTable::add(void* object)
{
    debug::MutexLock lock(m_mutex);
    u32 index;
    if (!m_freeIndices.isEmpty()) {
        index = m_freeIndices.at<u32>(m_freeIndices.count() - 1);
        m_freeIndices.expand(m_freeIndices.count() - 1);
    } else {
        if (m_slotCount >= kMaxSlots)
            QUERN_FATAL("HandleTable is full: all 65535 slots are in use");
        index = static_cast<u32>(m_slotCount);
        if (index % kChunkSlots == 0) {
            // From the C library's allocator: the general heap's lock is the
            // one the loaders meet on.
            void* block = memory::CrtAllocator::instance().allocate(sizeof(Chunk), alignof(Chunk));
            if (!block)
                QUERN_OUT_OF_MEMORY();
            m_chunks[index / kChunkSlots].store(new (block) Chunk, std::memory_order_release);
        }
        ++m_slotCount;
    }
    ++m_liveCount;
    Slot& slot = *slotAt(index);
    const u32 generation = HandleTable::nextGeneration();
    // Both released: whoever sees the generation sees the object and what it
    // points to, and a lookup that sees this object sees the slot's earlier
    // release, so its second look at the generation finds the old one gone.
    slot.object.store(object, std::memory_order_release);
    slot.generation.store(generation, std::memory_order_release);
    return HandleTable::makeHandle(index, generation);
}

void* SharedHandleTable::find(u32 handle) const
{
    const u32 generation = HandleTable::generationOf(handle);
    if (generation == 0)
        return nullptr;
    const Slot* slot = slotAt(HandleTable::indexOf(handle));
    if (!slot || slot->generation.load(std::memory_order_acquire) != generation)
        return nullptr;
    void* object = slot->object.load(std::memory_order_acquire);
    // Read again: a slot released and handed out between the two reads would
    // otherwise give this handle the next owner's object.
    if (slot->generation.load(std::memory_order_acquire) != generation)
        return nullptr;
    return object;
}

void* SharedHandleTable::remove(u32 handle)
{
    debug::MutexLock lock(m_mutex);
    const u32 generation = HandleTable::generationOf(handle);
    Slot* slot = slotAt(HandleTable::indexOf(handle));
    if (generation == 0 || !slot || slot->generation.load(std::memory_order_relaxed) != generation)
        return nullptr;
    void* object = slot->object.load(std::memory_order_relaxed);
    slot->generation.store(0, std::memory_order_release);
    slot->object.store(nullptr, std::memory_order_release);
    m_freeIndices.append(HandleTable::indexOf(handle));
    --m_liveCount;
    return object;
}

u64 SharedHandleTable::slotCount()
{
    debug::MutexLock lock(m_mutex);
    return m_slotCount;
}

u64 SharedHandleTable::liveCount()
{
    debug::MutexLock lock(m_mutex);
    return m_liveCount;
}

} // namespace quern::containers
