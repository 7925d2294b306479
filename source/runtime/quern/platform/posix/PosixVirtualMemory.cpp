#include "quern/platform/VirtualMemory.h"

#include <atomic>
#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

// Linux 5.14 and later; older kernels refuse it with EINVAL.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace quern::platform {

u64 getPageSize()
{
    static const u64 pageSize = static_cast<u64>(sysconf(_SC_PAGESIZE));
    return pageSize;
}

// mmap places mappings at page granularity; the heap still rounds its segment
// sizes to this so they stay large and few.
u64 getAllocationGranularity()
{
    return 64 * 1024;
}

void* reserveVirtualMemory(u64 size)
{
    void* address = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

namespace {

bool onLargePageBoundary(const void* address)
{
    return (reinterpret_cast<std::uintptr_t>(address) & (kHugePageSize - 1)) == 0;
}

void* mapReadWrite(u64 size)
{
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

// Maps `size` bytes on a large-page boundary: more is mapped and the ends
// are given back.
void* mapAlignedByTrimming(u64 size)
{
    const u64 padded = size + kHugePageSize;
    if (padded < size)
        return nullptr;
    void* mapped = mapReadWrite(padded);
    if (!mapped)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~std::uintptr_t { kHugePageSize - 1 };
    const std::uintptr_t end = start + padded;
    const u64 tailStart = (aligned + size + getPageSize() - 1) & ~std::uintptr_t { getPageSize() - 1 };
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (end > tailStart)
        munmap(reinterpret_cast<void*>(tailStart), end - tailStart);
    return reinterpret_cast<void*>(aligned);
}

// Linux 6.7 and later place an anonymous mapping of whole large pages on a
// large-page boundary themselves, so the mapping of the size is tried first;
// the first that comes back elsewhere shows a kernel that does not, and from
// then on such blocks are trimmed out of a larger mapping at once.
std::atomic<bool> g_kernelAlignsLargeMappings { true };

} // namespace

void* allocateVirtualMemory(u64 size, bool /*topDown*/)
{
    // Linux places anonymous mappings top-down already.
    if (size < kHugePageSize)
        return mapReadWrite(size);
    // Large blocks (heap segments, component stores, snapshots) are written
    // through soon after they are made: in 2 MiB pages that is one fault per
    // 512 small ones, which under virtualisation is most of a level's set-up
    // time. Such a page needs an aligned 2 MiB of the mapping, so the block
    // starts on that boundary, with as few system calls as the kernel allows:
    // under virtualisation each costs microseconds. The advice is only a
    // hint; where huge pages are off nothing changes.
    void* address = nullptr;
    if (size % kHugePageSize == 0 && g_kernelAlignsLargeMappings.load(std::memory_order_relaxed)) {
        address = mapReadWrite(size);
        if (address && !onLargePageBoundary(address)) {
            munmap(address, size);
            g_kernelAlignsLargeMappings.store(false, std::memory_order_relaxed);
            address = nullptr;
        }
    }
    if (!address)
        address = mapAlignedByTrimming(size);
    if (address)
        madvise(address, size, MADV_HUGEPAGE);
    return address;
}

bool commitVirtualMemory(void* address, u64 size)
{
    return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool decommitVirtualMemory(void* address, u64 size)
{
    if (madvise(address, size, MADV_DONTNEED) != 0)
        return false;
    return mprotect(address, size, PROT_NONE) == 0;
}

bool protectVirtualMemoryNoAccess(void* address, u64 size)
{
    return mprotect(address, size, PROT_NONE) == 0;
}

bool prefaultVirtualMemory(void* address, u64 size)
{
    const u64 page = getPageSize();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = (start + page - 1) & ~std::uintptr_t { page - 1 };
    const std::uintptr_t end = (start + size) & ~std::uintptr_t { page - 1 };
    if (end <= first)
        return true;
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
}

bool releaseVirtualMemory(void* address, u64 size)
{
    return munmap(address, size) == 0;
}

namespace {

// glibc's largest threshold on a 64-bit system. Below it a block comes from
// the heap; above it from a mapping of its own, in small pages, each first
// touched at a fault: a 1280 x 720 target the driver makes is about 900 of
// them, and under virtualisation a fault costs microseconds.
constexpr int kLargestMappingThreshold = 32 * 1024 * 1024;
// More than the heap's free top holds at start-up, and below the threshold:
// asking for it grows the heap by it and the pad.
constexpr std::size_t kProbeBytes = 16 * 1024 * 1024;
// glibc's defaults for the pad, the trim threshold and the mapping threshold.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kDefaultTrimThreshold = 128 * 1024;
constexpr int kDefaultMappingThreshold = 128 * 1024;

enum class CHeapRule { NotAsked, InForce, Declined, Ended };
std::atomic<CHeapRule> g_cHeapRule { CHeapRule::NotAsked };

// Back to the library's thresholds, except that its own sliding mapping
// threshold, once set by hand, does not come back: large blocks then come
// from mappings of their own and go back to the system when freed.
void restoreDefaultThresholds()
{
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kDefaultMappingThreshold);
}

bool growCHeapInLargePages(u64 padBytes)
{
    if (mallopt(M_MMAP_THRESHOLD, kLargestMappingThreshold) == 0)
        return false;
    // Memory given back at the top and asked for again would come in small
    // pages: the advice below holds for the heap's present extent only.
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    mallopt(M_TOP_PAD, static_cast<int>(padBytes));
    char* const before = static_cast<char*>(sbrk(0));
    void* const probe = malloc(kProbeBytes);
    char* const after = static_cast<char*>(sbrk(0));
    mallopt(M_TOP_PAD, kDefaultTopPad);
    free(probe);
    if (probe && before != reinterpret_cast<char*>(-1) && after > before) {
        const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(before) + kHugePageSize - 1)
            & ~std::uintptr_t { kHugePageSize - 1 };
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(after) & ~std::uintptr_t { kHugePageSize - 1 };
        if (end > start && madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0)
            return true;
    }
    // With no pad in large pages, nothing is gained by keeping freed memory
    // or large blocks in the heap.
    restoreDefaultThresholds();
    return false;
}

} // namespace

bool adviseLargePagesForTheCHeap(u64 padBytes)
{
    if (padBytes == 0 || padBytes > u64 { 1 } << 30)
        return false;
    // Once per process: a second probe would find the first one's pad free
    // and grow nothing, so later calls answer as the first did.
    if (const CHeapRule earlier = g_cHeapRule.load(std::memory_order_acquire); earlier != CHeapRule::NotAsked)
        return earlier != CHeapRule::Declined;
    const bool done = growCHeapInLargePages(padBytes);
    g_cHeapRule.store(done ? CHeapRule::InForce : CHeapRule::Declined, std::memory_order_release);
    return done;
}

void endLargePagesForTheCHeap()
{
    CHeapRule inForce = CHeapRule::InForce;
    if (!g_cHeapRule.compare_exchange_strong(inForce, CHeapRule::Ended, std::memory_order_acq_rel))
        return;
    // The heap's free top, the pad among it, goes back at the next large
    // free. A walk of the whole heap now (malloc_trim) gave back no more over
    // the levels that followed, and held the second frame for milliseconds.
    restoreDefaultThresholds();
}

} // namespace quern::platform
