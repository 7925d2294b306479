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

// glibc's largest mapping threshold on a 64-bit system. Below the threshold a
// block comes from the heap; above it from a mapping of its own, in small
// pages, each first touched at a fault: a 1280 x 720 target the driver makes
// is about 900 of them, and under virtualisation a fault costs microseconds.
// The library slides the threshold up to the size of a mapped block when that
// block is freed, to this at most, and then keeps a free top of up to twice
// the threshold. Setting a threshold, the pad or the mapping count by hand
// (mallopt, or the library's tunables) stops that sliding for the rest of the
// run, and with it the heap's reuse of large blocks: so the rule moves the
// thresholds the library's own way and never sets one.
constexpr std::size_t kLargestMappingThreshold = 32 * 1024 * 1024;
// The heap is grown and the free top pushed past the library's limit in
// blocks as large as come from the heap: a page short of the slid threshold
// and its flags another. Each block's header is written as it is made and
// freed, in a small page, and a large page's span that already holds a
// small page takes all its later faults in small pages: the fewer blocks,
// the fewer spans of the pad lost so (16 MiB blocks cost the start about
// 1,200 more faults).
u64 heapBlockBytes() { return kLargestMappingThreshold - 4 * getPageSize(); }
// A pad that, with the library's own pad above it, stays below the free top
// the slid threshold keeps.
constexpr u64 kLargestPad = 56 * 1024 * 1024;

enum class CHeapRule { NotAsked, InForce, Declined, Ended };
std::atomic<CHeapRule> g_cHeapRule { CHeapRule::NotAsked };

// Made and freed as a mapping of its own, the largest block the library
// slides its threshold to. The library compares the mapped block's size with
// its flags included, so the block is a page short of the largest, and its
// header another page.
void slideMappingThresholdToLargest()
{
    void* volatile block = malloc(kLargestMappingThreshold - 2 * getPageSize());
    free(block);
}

// Blocks of `bytes` in all, made one after another and freed in that order:
// each joins the free space below it, and the last joins them all to the
// heap's free top. False when one could not be made.
bool makeAndFreeHeapBlocks(u64 bytes)
{
    constexpr u32 kMostBlocks = 8;
    // Volatile: blocks only made and freed may be left out by the compiler.
    void* volatile blocks[kMostBlocks] = {};
    u32 made = 0;
    bool all = true;
    for (u64 left = bytes; left > 0 && made < kMostBlocks; ++made) {
        const u64 size = left < heapBlockBytes() ? left : heapBlockBytes();
        blocks[made] = malloc(size);
        if (!blocks[made]) {
            all = false;
            break;
        }
        left -= size;
    }
    for (u32 i = 0; i < made; ++i)
        free(blocks[i]);
    return all;
}

bool growCHeapInLargePages(u64 padBytes)
{
    slideMappingThresholdToLargest();
    char* const before = static_cast<char*>(sbrk(0));
    const bool made = makeAndFreeHeapBlocks(padBytes);
    char* const after = static_cast<char*>(sbrk(0));
    // Where the blocks came from mappings of their own (a threshold set by
    // the tunables), the heap did not grow and nothing is advised.
    if (!made || before == reinterpret_cast<char*>(-1) || after <= before)
        return false;
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(before) + kHugePageSize - 1)
        & ~std::uintptr_t { kHugePageSize - 1 };
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(after) & ~std::uintptr_t { kHugePageSize - 1 };
    return end > start && madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0;
}

} // namespace

bool adviseLargePagesForTheCHeap(u64 padBytes)
{
    if (padBytes == 0 || padBytes > kLargestPad)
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
    // The heap's free top, what is left of the pad among it, goes back now:
    // pushed past twice the threshold, the top is trimmed by the library at
    // the last block's free down to its own pad. That costs a few calls to
    // the system; a walk of the whole heap (malloc_trim) gave back no more
    // over the levels that followed, and held the second frame for
    // milliseconds.
    makeAndFreeHeapBlocks(2 * kLargestMappingThreshold);
}

} // namespace quern::platform
