#include "quern/memory/GeneralHeap.h"

#include "HeapTestSupport.h"
#include "support/ChildProcessCase.h"

#include "quern/platform/VirtualMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace quern::memory {
namespace {

using test::expectHeapConsistent;
using test::isAligned;
using test::stamp;
using test::stampIntact;

#if QUERN_SYSTEM_ALLOCATOR
constexpr bool kSystemAllocator = true;
#else
constexpr bool kSystemAllocator = false;
#endif

#define SKIP_WITH_SYSTEM_ALLOCATOR()                                                                                   \
    if (kSystemAllocator)                                                                                              \
    GTEST_SKIP() << "the general heap is the C library's in this build"

// Every heap carves a request by the same rule. A heap that freed chunks
// before may hand a request a free one a size up whole (16 bytes are not
// worth a split), so the sizes are read where nothing was freed: a heap laid
// into a fresh block, the general heap's code over memory of the case's own.
TEST(GeneralHeap, SmallRequestsGetExactChunkSizes)
{
    struct Case {
        u64 request;
        u64 usable; // chunk size less the 8-byte header
    };
    const Case cases[] = {
        { 0, 24 },
        { 1, 24 },
        { 23, 24 },
        { 24, 24 },
        { 25, 40 },
        { 40, 40 },
        { 41, 56 },
        { 232, 232 },
        { 233, 248 },
        { 1000, 1000 },
    };
    std::vector<u8> block(64 * 1024);
    Heap* heap = createPrivateHeap(block.data(), block.size());
    ASSERT_NE(heap, nullptr);
    for (const Case& c : cases) {
        void* p = privateHeapAlloc(heap, c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_TRUE(isAligned(p, 16)) << c.request;
        EXPECT_EQ(heapUsableSize(heap, p), c.usable) << c.request;
        stamp(p, c.usable);
        privateHeapFree(heap, p);
    }
    expectHeapConsistent(heap);
    destroyPrivateHeap(heap);
}

TEST(GeneralHeap, FreeOfNullIsIgnoredAndUsableSizeOfNullIsZero)
{
    heapFree(nullptr);
    EXPECT_EQ(heapUsableSize(getGeneralHeap(), nullptr), 0u);
    EXPECT_EQ(heapResizeInPlace(nullptr, 16), nullptr);
}

TEST(GeneralHeap, RequestsWhoseSizeWouldWrapReturnNull)
{
    for (u64 size : { ~u64(0), ~u64(0) - 100, u64(0) - 128 })
        EXPECT_EQ(heapAlloc(size), nullptr) << size;
}

TEST(GeneralHeap, LargeRequestIsItsOwnMappingReleasedOnFree)
{
    SKIP_WITH_SYSTEM_ALLOCATOR();
    Heap* heap = getGeneralHeap();
    void* warm = heapAlloc(64); // make sure the heap has its first segment
    const u64 before = heapFootprint(heap);
    // Earlier work may have left a top or a free chunk above the threshold.
    const u64 size = test::sizeBeyondFootprint(heap, 4 * 1024 * 1024);
    void* block = heapAlloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(isAligned(block, 16));
    const u64 mapped = heapFootprint(heap) - before;
    EXPECT_GE(mapped, size);
    EXPECT_EQ(mapped % (64 * 1024), 0u);
    EXPECT_GE(heapUsableSize(heap, block), size);
    EXPECT_EQ(heapUsableSize(heap, block) % 16, 0u);
    stamp(block, size);
    EXPECT_TRUE(stampIntact(block, size));
    heapFree(block);
    EXPECT_EQ(heapFootprint(heap), before);
    EXPECT_GE(heapMaxFootprint(heap), before + mapped);
    heapFree(warm);
    expectHeapConsistent(heap);
}

// A block of half a large page or more is written through soon after it is
// made: it is mapped in whole large pages, all of them the block's to use,
// rather than ending in small pages that fault one at a time.
TEST(GeneralHeap, AMappingOfHalfALargePageOrMoreIsWholeLargePages)
{
    SKIP_WITH_SYSTEM_ALLOCATOR();
    Heap* heap = getGeneralHeap();
    void* warm = heapAlloc(64);
    constexpr u64 kLarge = platform::kHugePageSize;
    for (u64 minimum : { kLarge / 2 + 12345, kLarge + 1, 3 * kLarge / 2 + 777 }) {
        SCOPED_TRACE(minimum);
        const u64 before = heapFootprint(heap);
        const u64 size = test::sizeBeyondFootprint(heap, minimum) + 4321;
        u8* block = static_cast<u8*>(heapAlloc(size));
        ASSERT_NE(block, nullptr);
        const u64 mapped = heapFootprint(heap) - before;
        EXPECT_EQ(mapped % kLarge, 0u) << mapped;
        EXPECT_LT(mapped, size + kLarge);
        // The end of the last large page is the block's, not lost.
        const u64 usable = heapUsableSize(heap, block);
        EXPECT_GE(usable, size);
        EXPECT_GT(usable + 256, mapped);
        stamp(block, usable);
        EXPECT_TRUE(stampIntact(block, usable));
        heapFree(block);
        EXPECT_EQ(heapFootprint(heap), before);
    }
    heapFree(warm);
    expectHeapConsistent(heap);
}

TEST(GeneralHeap, RequestJustBelowMappingThresholdComesFromSegments)
{
    SKIP_WITH_SYSTEM_ALLOCATOR();
    Heap* heap = getGeneralHeap();
    std::vector<void*> blocks;
    // Twenty blocks just below the threshold: none may be a mapping of its own,
    // so the footprint grows by whole segments that hold several of them.
    for (int i = 0; i < 20; ++i) {
        blocks.push_back(heapAlloc(256 * 1024 - 64));
        EXPECT_EQ(heapUsableSize(heap, blocks.back()) % 16, 8u);
    }
    expectHeapConsistent(heap);
    for (void* p : blocks)
        heapFree(p);
    expectHeapConsistent(heap);
}

// The segment of the heap that holds `address`; null for a block in a
// mapping of its own.
const heap::Segment* segmentOf(Heap* heap, const void* address)
{
    const u8* at = static_cast<const u8*>(address);
    for (const heap::Segment* segment = &heap->segment; segment; segment = segment->next)
        if (at >= segment->base && at < segment->base + segment->size)
            return segment;
    return nullptr;
}

// True when nothing but free chunks lies between the blocks a and b (a below
// b). Walks the heap's chunks only inside one segment: the system may place
// another segment anywhere above, with unmapped memory between.
bool onlyFreeChunksBetween(Heap* heap, const void* a, const void* b)
{
    const heap::Segment* segment = segmentOf(heap, a);
    if (!segment || segment != segmentOf(heap, b))
        return false;
    heap::Chunk* chunk = heap::memToChunk(a);
    const heap::Chunk* last = heap::memToChunk(b);
    chunk = heap::chunkPlus(chunk, heap::chunkSize(chunk));
    while (chunk < last) {
        if (heap::chunkInUse(chunk) || heap::chunkSize(chunk) == 0)
            return false;
        chunk = heap::chunkPlus(chunk, heap::chunkSize(chunk));
    }
    return chunk == last;
}

// Three of the blocks with nothing but free memory between them, so that
// once freed they make one free chunk; empty when there are none.
std::vector<void*> threeNeighbours(Heap* heap, std::vector<void*> blocks)
{
    std::sort(blocks.begin(), blocks.end());
    size_t found = blocks.size();
    {
        // Nothing may allocate under the lock.
        heap::HeapLock lock(*heap);
        for (size_t i = 0; i + 2 < blocks.size() && found == blocks.size(); ++i)
            if (onlyFreeChunksBetween(heap, blocks[i], blocks[i + 1])
                && onlyFreeChunksBetween(heap, blocks[i + 1], blocks[i + 2]))
                found = i;
    }
    if (found == blocks.size())
        return {};
    return { blocks[found], blocks[found + 1], blocks[found + 2] };
}

// A request above the threshold that a free chunk the heap already holds can
// serve comes from that chunk: a mapping of its own only when none can.
TEST(GeneralHeap, LargeRequestUsesHeldFreeMemoryBeforeMappingAnew)
{
    SKIP_WITH_SYSTEM_ALLOCATOR();
    Heap* heap = getGeneralHeap();
    // The blocks come from segments that are mappings the system places where
    // it likes: a segment boundary can fall between any two of them (and the
    // next segment lie anywhere), but not between every two.
    std::vector<void*> blocks;
    std::vector<void*> middle;
    while (middle.empty() && blocks.size() < 64) {
        blocks.push_back(heapAlloc(256 * 1024 - 64));
        if (blocks.size() >= 3)
            middle = threeNeighbours(heap, blocks);
    }
    ASSERT_EQ(middle.size(), 3u) << "no three of " << blocks.size() << " blocks lie in one stretch of memory";
    // Freed, they make one free chunk of at least three blocks.
    for (void* p : middle)
        heapFree(p);
    const u64 before = heapFootprint(heap);
    void* large = heapAlloc(600 * 1024);
    // No mapping of its own: the footprint has not grown.
    EXPECT_EQ(heapFootprint(heap), before);
    stamp(large, 600 * 1024);
    EXPECT_TRUE(stampIntact(large, 600 * 1024));
    heapFree(large);
    for (void* p : blocks)
        if (std::find(middle.begin(), middle.end(), p) == middle.end())
            heapFree(p);
    expectHeapConsistent(heap);
}

// Mappings of their own are made and given back outside the lock, and
// linked into and out of the heap's list under it: threads doing so at once,
// among small requests, leave every block intact and the footprint as it was.
// The heap is the process's: free memory that earlier cases left may be
// trimmed or released by any free, so the case measures in a process of its
// own.
void mapAndReleaseLargeBlocksOnThreads()
{
    Heap* heap = getGeneralHeap();
    void* warm = heapAlloc(64);
    const u64 before = heapFootprint(heap);
    constexpr int kThreads = 6;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::mt19937 random(200 + t);
            std::vector<std::pair<void*, u64>> mine;
            for (int i = 0; i < 400; ++i) {
                if (mine.size() < 4 && random() % 2 == 0) {
                    // Above the threshold, some past a 2 MiB page.
                    const u64 size = 300 * 1024 + random() % (3 * 1024 * 1024);
                    void* p = heapAlloc(size);
                    stamp(p, 64, static_cast<u8>(t));
                    stamp(static_cast<u8*>(p) + size - 64, 64, static_cast<u8>(t));
                    mine.emplace_back(p, size);
                } else if (!mine.empty()) {
                    auto [p, size] = mine.back();
                    mine.pop_back();
                    if (!stampIntact(p, 64, static_cast<u8>(t))
                        || !stampIntact(static_cast<u8*>(p) + size - 64, 64, static_cast<u8>(t)))
                        ++failures;
                    heapFree(p);
                }
                void* small = heapAlloc(40);
                heapFree(small);
            }
            for (auto [p, size] : mine)
                heapFree(p);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(heapFootprint(heap), before);
    heapFree(warm);
    expectHeapConsistent(heap);
}

TEST(GeneralHeap, ThreadsMapAndReleaseLargeBlocksConcurrently)
{
    SKIP_WITH_SYSTEM_ALLOCATOR();
    quern::testing::runInChildProcess(mapAndReleaseLargeBlocksOnThreads);
}

struct AlignCase {
    u64 alignment;
    u64 size;
    u64 expectedAlignment;
};

TEST(GeneralHeap, AlignedAllocationTable)
{
    const AlignCase cases[] = {
        { 0, 10, 32 },
        { 1, 100, 32 },
        { 16, 1, 32 },
        { 32, 0, 32 },
        { 48, 100, 64 },
        { 64, 64, 64 },
        { 100, 1000, 128 },
        { 128, 5000, 128 },
        { 4096, 10, 4096 },
        { 4096, 300000, 4096 },
        { 65536, 70000, 65536 },
        { 1 << 20, 64, 1 << 20 },
    };
    Heap* heap = getGeneralHeap();
    std::vector<std::pair<void*, u64>> live;
    for (const AlignCase& c : cases) {
        void* p = heapAllocAligned(heap, c.alignment, c.size);
        ASSERT_NE(p, nullptr) << c.alignment;
        EXPECT_TRUE(isAligned(p, c.expectedAlignment)) << c.alignment << " " << p;
        EXPECT_GE(heapUsableSize(heap, p), c.size);
        stamp(p, c.size);
        live.emplace_back(p, c.size);
    }
    for (auto [p, size] : live) {
        EXPECT_TRUE(stampIntact(p, size));
        heapFree(p);
    }
    if (!kSystemAllocator)
        expectHeapConsistent(heap);
}

TEST(GeneralHeap, ResizeInPlaceKeepsContentsAndPointer)
{
    SKIP_WITH_SYSTEM_ALLOCATOR();
    Heap* heap = getGeneralHeap();
    void* block = heapAlloc(1000);
    stamp(block, 1000);
    const u8 mark = test::stampByte(block, 1000, 0);
    const u64 usableBefore = heapUsableSize(heap, block);
    if (void* grown = heapResizeInPlace(block, 50000)) {
        EXPECT_EQ(grown, block);
        EXPECT_GE(heapUsableSize(heap, block), 50000u);
    } else {
        EXPECT_EQ(heapUsableSize(heap, block), usableBefore);
    }
    EXPECT_TRUE(test::allBytesAre(block, 1000, mark));
    ASSERT_EQ(heapResizeInPlace(block, 64), block); // shrinking always succeeds
    EXPECT_EQ(heapUsableSize(heap, block), 72u);
    EXPECT_TRUE(test::allBytesAre(block, 64, mark));
    expectHeapConsistent(heap);
    heapFree(block);
    expectHeapConsistent(heap);
}

// Random allocations, frees and in-place resizes; every live block keeps its
// stamp and the heap stays consistent.
void randomOperations(u32 seed, int operations, bool verify)
{
    std::mt19937 random(seed);
    struct Block {
        void* pointer;
        u64 size;
    };
    std::vector<Block> live;
    auto randomSize = [&]() -> u64 {
        const u32 kind = random() % 100;
        if (kind < 70)
            return random() % 256;
        if (kind < 95)
            return 256 + random() % 8192;
        if (kind < 99)
            return 8192 + random() % (200 * 1024);
        return 256 * 1024 + random() % (512 * 1024);
    };
    for (int i = 0; i < operations; ++i) {
        const u32 action = random() % 10;
        if (action < 5 || live.empty()) {
            const u64 size = randomSize();
            void* p = heapAlloc(size);
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(isAligned(p, 16));
            stamp(p, size);
            live.push_back({ p, size });
        } else if (action < 9) {
            const size_t index = random() % live.size();
            ASSERT_TRUE(stampIntact(live[index].pointer, live[index].size)) << "block " << index;
            heapFree(live[index].pointer);
            live[index] = live.back();
            live.pop_back();
        } else {
            Block& block = live[random() % live.size()];
            const u64 newSize = randomSize();
            const u8 mark = test::stampByte(block.pointer, block.size, 0);
            if (heapResizeInPlace(block.pointer, newSize)) {
                ASSERT_TRUE(test::allBytesAre(block.pointer, std::min(block.size, newSize), mark));
                ASSERT_GE(heapUsableSize(getGeneralHeap(), block.pointer), newSize);
                block.size = newSize;
                stamp(block.pointer, newSize);
            }
        }
        if (verify && i % 500 == 0 && !kSystemAllocator)
            expectHeapConsistent(getGeneralHeap());
    }
    for (const Block& block : live) {
        ASSERT_TRUE(stampIntact(block.pointer, block.size));
        heapFree(block.pointer);
    }
}

TEST(GeneralHeap, RandomSequencesKeepBlocksAndBinsIntact)
{
    for (u32 seed : { 1u, 7u, 2024u })
        randomOperations(seed, 20000, true);
    if (!kSystemAllocator)
        expectHeapConsistent(getGeneralHeap());
}

TEST(GeneralHeap, ThreadsAllocateAndFreeConcurrently)
{
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    // Each thread works on its own blocks and also frees blocks another thread made.
    std::vector<std::atomic<void*>> handoff(kThreads * 64);
    for (auto& slot : handoff)
        slot.store(nullptr);
    std::atomic<int> failures { 0 };
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &handoff, &failures] {
            std::mt19937 random(100 + t);
            std::vector<std::pair<void*, u64>> mine;
            for (int i = 0; i < 30000; ++i) {
                const u32 action = random() % 8;
                if (action < 4) {
                    const u64 size = random() % 3 == 0 ? random() % 5000 : random() % 200;
                    void* p = heapAlloc(size);
                    stamp(p, size);
                    mine.emplace_back(p, size);
                } else if (action < 7 && !mine.empty()) {
                    const size_t index = random() % mine.size();
                    if (!stampIntact(mine[index].first, mine[index].second))
                        ++failures;
                    heapFree(mine[index].first);
                    mine[index] = mine.back();
                    mine.pop_back();
                } else {
                    // Swap a 48-byte block through a shared slot.
                    void* p = heapAlloc(48);
                    stamp(p, 48, 5);
                    void* old = handoff[random() % handoff.size()].exchange(p);
                    if (old) {
                        if (!stampIntact(old, 48, 5))
                            ++failures;
                        heapFree(old);
                    }
                }
            }
            for (auto [p, size] : mine) {
                if (!stampIntact(p, size))
                    ++failures;
                heapFree(p);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (auto& slot : handoff)
        heapFree(slot.exchange(nullptr));
    EXPECT_EQ(failures.load(), 0);
    if (!kSystemAllocator)
        expectHeapConsistent(getGeneralHeap());
}

// Small, large (mappings of their own) and aligned blocks made on one thread
// and freed on another, their owners asking their usable size meanwhile:
// every block keeps its stamp and alignment, and the heap ends consistent.
TEST(GeneralHeap, BlocksOfEveryKindFreedOnOtherThreads)
{
    constexpr int kThreads = 6;
    constexpr int kOperations = 1500;
    struct Block {
        void* pointer;
        u64 size;
        u64 alignment;
    };
    // Every slot holds one block at a time, exchanged whole between threads.
    std::vector<std::atomic<Block*>> slots(kThreads * 8);
    for (auto& slot : slots)
        slot.store(nullptr);
    std::atomic<int> failures { 0 };
    const auto check = [&failures](const Block& block) {
        if (!stampIntact(block.pointer, block.size) || !isAligned(block.pointer, block.alignment)) {
            ++failures;
            return;
        }
        if (heapUsableSize(getGeneralHeap(), block.pointer) < block.size)
            ++failures;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &slots, &check] {
            std::mt19937 random(300 + t);
            Heap* heap = getGeneralHeap();
            for (int i = 0; i < kOperations; ++i) {
                auto* block = new Block {};
                const u32 kind = random() % 100;
                if (kind < 60) {
                    block->size = random() % 240;
                    block->alignment = 16;
                    block->pointer = heapAlloc(block->size);
                } else if (kind < 85) {
                    block->size = 240 + random() % (64 * 1024);
                    block->alignment = 16;
                    block->pointer = heapAlloc(block->size);
                } else if (kind < 93) {
                    block->alignment = u64(32) << (random() % 12);
                    block->size = random() % 5000;
                    block->pointer = heapAllocAligned(heap, block->alignment, block->size);
                } else {
                    block->size = 256 * 1024 + random() % (768 * 1024);
                    block->alignment = 16;
                    block->pointer = heapAlloc(block->size);
                }
                // The owner reads its usable size (in check) while other
                // threads free and split its neighbours.
                stamp(block->pointer, block->size);
                check(*block);
                Block* old = slots[random() % slots.size()].exchange(block);
                if (old) {
                    check(*old);
                    heapFree(old->pointer);
                    delete old;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (auto& slot : slots) {
        if (Block* block = slot.exchange(nullptr)) {
            check(*block);
            heapFree(block->pointer);
            delete block;
        }
    }
    EXPECT_EQ(failures.load(), 0);
    if (!kSystemAllocator)
        expectHeapConsistent(getGeneralHeap());
}

TEST(GeneralHeapDeathTest, SystemRefusingMemoryAbortsNamingTheSize)
{
    SKIP_WITH_SYSTEM_ALLOCATOR();
    // No fatal hook, one line naming the padded request (2^60 + 16 bytes), then the end.
    EXPECT_EXIT(heapAlloc(u64(1) << 60), ::testing::KilledBySignal(SIGABRT),
        "^Heap out of memory: the system refused a block of 1152921504606846992 bytes\n$");
}

TEST(GeneralHeapDeathTest, AlignmentsTooLargeToRoundAbort)
{
    // Rounding up to a power of two would overflow: refused, not looped on.
    EXPECT_EXIT(heapAllocAligned(getGeneralHeap(), (u64(1) << 63) + 1, 16), ::testing::KilledBySignal(SIGABRT), "^$");
}

TEST(GeneralHeapDeathTest, MisuseAborts)
{
    SKIP_WITH_SYSTEM_ALLOCATOR();
    EXPECT_EXIT(
        {
            void* p = heapAlloc(100);
            heapFree(p);
            heapFree(p);
        },
        ::testing::KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(
        {
            char* p = static_cast<char*>(heapAlloc(100));
            heapFree(p + 8);
        },
        ::testing::KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(heapAllocAligned(getGeneralHeap(), 64, u64(0) - 128 - 64), ::testing::KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(
        {
            void* p = heapAlloc(100);
            heapResizeInPlace(p, u64(0) - 128);
        },
        ::testing::KilledBySignal(SIGABRT), "^$");
}

} // namespace
} // namespace quern::memory
