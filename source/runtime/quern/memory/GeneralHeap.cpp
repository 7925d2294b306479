// The general heap: one static heap behind the global new/delete and the
// default heap allocator, taken under its spin lock. In builds for memory
// checkers (QUERN_SYSTEM_ALLOCATOR) it hands every request to the C library
// so that the tools see each block.

#include "quern/memory/HeapChunks.h"

#include <cstdint>

#if QUERN_SYSTEM_ALLOCATOR
#include <cstdlib>
#include <malloc.h>
#endif

namespace quern::memory {
namespace {

constinit Heap g_generalHeap{.flags = heap::kUseLock | heap::kUseMmap | heap::kNonContiguous};

// The general heap, or a private heap whose state passes the magic check.
Heap& checkedHeap(Heap* h)
{
    heap::parameters();
    if (!h)
        heap::heapAbort();
    if (h != &g_generalHeap && h->magic != heap::g_parameters.magic)
        heap::heapAbort();
    return *h;
}

} // namespace

void ensureHeapParameters()
{
    heap::parameters();
}

Heap* getGeneralHeap()
{
    return &g_generalHeap;
}

#if !QUERN_SYSTEM_ALLOCATOR

void* heapAlloc(u64 size)
{
    heap::parameters();
    if (size < heap::g_parameters.mmapThreshold || size >= heap::kMaxRequest) {
        heap::HeapLock lock(g_generalHeap);
        return heap::heapMalloc(g_generalHeap, size);
    }
    {
        heap::HeapLock lock(g_generalHeap);
        // Before the heap's first segment exists, sysAlloc makes it.
        if (g_generalHeap.topSize == 0)
            return heap::heapMalloc(g_generalHeap, size);
        if (void* mem = heap::heapMallocHeld(g_generalHeap, size))
            return mem;
    }
    // A mapping of its own, made outside the lock: writing its header faults
    // in its first page, 2 MiB and zeroed for a large block, and every other
    // thread's allocation waited for that while a loading world made its
    // component store beside the workers loading its resources.
    u64 mapSize = 0;
    u8* base = heap::mapChunkMemory(heap::padRequest(size), mapSize);
    heap::HeapLock lock(g_generalHeap);
    if (!base)
        return heap::heapMalloc(g_generalHeap, size); // a segment, as sysAlloc falls back to
    return heap::linkChunkMemory(g_generalHeap, base, mapSize);
}

void heapFree(void* pointer)
{
    if (!pointer)
        return;
    u8* unmapped = nullptr;
    u64 unmappedSize = 0;
    {
        heap::HeapLock lock(g_generalHeap);
        heap::Chunk* p = heap::chunkToFree(g_generalHeap, pointer);
        // A mapping of its own is unlinked under the lock and given back
        // after it.
        if (heap::isMapped(p))
            unmapped = heap::unlinkMappedChunk(g_generalHeap, p, unmappedSize);
        else
            heap::freeChunk(g_generalHeap, p);
    }
    if (unmapped)
        heap::releaseChunkMemory(unmapped, unmappedSize);
}

void* heapResizeInPlace(void* pointer, u64 size)
{
    if (!pointer)
        return nullptr;
    if (size >= heap::kMaxRequest)
        heap::heapAbort();
    heap::HeapLock lock(g_generalHeap);
    return heap::heapResize(g_generalHeap, pointer, size);
}

void* heapAllocAligned(Heap* h, u64 alignment, u64 size)
{
    Heap& m = checkedHeap(h);
    heap::HeapLock lock(m);
    return heap::heapMemalign(m, alignment, size);
}

u64 heapUsableSize(Heap*, const void* pointer)
{
    return heap::usableSize(pointer);
}

#else

void* heapAlloc(u64 size)
{
    if (size >= heap::kMaxRequest)
        return nullptr;
    void* pointer = std::malloc(size);
    if (!pointer)
        heap::heapAbort();
    return pointer;
}

void heapFree(void* pointer)
{
    std::free(pointer);
}

void* heapResizeInPlace(void* pointer, u64 size)
{
    if (size >= heap::kMaxRequest)
        heap::heapAbort();
    (void)pointer;
    return nullptr;
}

void* heapAllocAligned(Heap* h, u64 alignment, u64 size)
{
    Heap& m = checkedHeap(h);
    if (&m != &g_generalHeap) {
        heap::HeapLock lock(m);
        return heap::heapMemalign(m, alignment, size);
    }
    if (alignment < heap::kMinChunkSize)
        alignment = heap::kMinChunkSize;
    if (alignment > (u64(1) << 63))
        heap::heapAbort();
    alignment = std::bit_ceil(alignment);
    if (size >= heap::kMaxRequest - alignment)
        heap::heapAbort();
    void* pointer = nullptr;
    if (posix_memalign(&pointer, alignment, size) != 0)
        heap::heapAbort();
    return pointer;
}

u64 heapUsableSize(Heap* h, const void* pointer)
{
    if (h == &g_generalHeap)
        return pointer ? malloc_usable_size(const_cast<void*>(pointer)) : 0;
    return heap::usableSize(pointer);
}

#endif

u64 heapFootprint(Heap* h)
{
    Heap& m = checkedHeap(h);
    heap::HeapLock lock(m);
    return m.footprint;
}

u64 heapMaxFootprint(Heap* h)
{
    Heap& m = checkedHeap(h);
    heap::HeapLock lock(m);
    return m.maxFootprint;
}

} // namespace quern::memory
