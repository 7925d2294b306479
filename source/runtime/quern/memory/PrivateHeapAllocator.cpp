/*
 * Adapts a private heap to the Allocator interface and keeps usage figures beside it. init must
 * run before the first allocation; until it has built a heap, allocations return null and frees do
 * nothing.
 */
#include "quern/memory/PrivateHeapAllocator.h"

#include "quern/memory/GeneralHeap.h"
#include "quern/platform/VirtualMemory.h"

namespace quern::memory {

PrivateHeapAllocator::~PrivateHeapAllocator()
{
    if (m_heap)
        destroyPrivateHeap(m_heap);
    // The heap's own state lies inside the block, so the heap is destroyed before the block goes
    // back.
    if (m_owner && m_block)
        m_owner->free(m_block);
}

void PrivateHeapAllocator::init(void* block, u64 size, Allocator* owner)
{
    ensureHeapParameters();
    m_owner = owner;
    m_block = block;
    m_blockSize = size;
    m_heap = nullptr;
    const u64 limit = ~u64{0} - platform::getPageSize() - 1024;
    if (block && size > 1024 && size < limit)
        m_heap = createPrivateHeap(block, size);
}

void* PrivateHeapAllocator::allocate(u64 size, u64 alignment)
{
    m_allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (!m_heap)
        return nullptr;
    void* block = alignment > 16 ? heapAllocAligned(m_heap, alignment, size) : privateHeapAlloc(m_heap, size);
    // Usable size is counted, not the requested size, so that free can subtract the same figure
    // without knowing the request.
    if (block)
        m_bytesInUse.fetch_add(heapUsableSize(m_heap, block), std::memory_order_relaxed);
    return block;
}

void PrivateHeapAllocator::free(void* pointer)
{
    if (!pointer || !m_heap)
        return;
    // The size has to be read while the block is still allocated.
    m_bytesInUse.fetch_sub(heapUsableSize(m_heap, pointer), std::memory_order_relaxed);
    m_allocationCount.fetch_sub(1, std::memory_order_relaxed);
    privateHeapFree(m_heap, pointer);
}

void* PrivateHeapAllocator::tryResize(void* pointer, u64 newSize)
{
    if (!pointer || !m_heap)
        return nullptr;
    const u64 oldUsable = heapUsableSize(m_heap, pointer);
    void* resized = privateHeapResizeInPlace(m_heap, pointer, newSize);
    // Shrinking makes the difference wrap: 64 to 32 adds 2^64 - 32, which lowers the unsigned
    // total by 32.
    if (resized)
        m_bytesInUse.fetch_add(heapUsableSize(m_heap, resized) - oldUsable, std::memory_order_relaxed);
    return resized;
}

} // namespace quern::memory
