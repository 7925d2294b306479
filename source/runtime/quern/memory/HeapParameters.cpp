// Process-wide heap parameters, the heap's spin lock and its failure path.

#include "quern/memory/HeapChunks.h"
#include "quern/platform/Thread.h"
#include "quern/platform/VirtualMemory.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quern::memory::heap {

Parameters g_parameters{};
std::atomic<bool> g_parametersReady{false};

namespace {

std::atomic<u32> g_parametersLock{0};

bool isPowerOfTwo(u64 value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// Differs from run to run so that a stale or foreign state is not taken for a heap.
u64 makeMagic()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const u64 milliseconds = static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    return ((milliseconds & ~u64(7)) ^ u64(0x55555550)) | u64(8);
}

} // namespace

void heapAbort()
{
    std::abort();
}

void heapOutOfMemory(u64 chunkBytes)
{
    static constexpr char kStart[] = "Heap out of memory: the system refused a block of ";
    static constexpr char kEnd[] = " bytes\n";
    char line[sizeof kStart + 20 + sizeof kEnd];
    u64 length = sizeof kStart - 1;
    std::memcpy(line, kStart, length);
    char digits[20];
    u64 count = 0;
    do {
        digits[count++] = static_cast<char>('0' + chunkBytes % 10);
        chunkBytes /= 10;
    } while (chunkBytes != 0);
    while (count > 0)
        line[length++] = digits[--count];
    std::memcpy(line + length, kEnd, sizeof kEnd - 1);
    length += sizeof kEnd - 1;
    // One write; a short or failed one changes nothing about the abort.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, length);
    heapAbort();
}

void spinAcquire(std::atomic<u32>& word)
{
    // 64 attempts a round, then yields, then short naps: the holder of a heap
    // lock keeps it for a few hundred nanoseconds at most.
    platform::SpinWaiter waiter(64);
    for (;;) {
        if (word.load(std::memory_order_relaxed) == 0 && word.exchange(1, std::memory_order_acquire) == 0)
            return;
        waiter.wait();
    }
}

void initParameters()
{
    acquireLock(g_parametersLock);
    if (!g_parametersReady.load(std::memory_order_relaxed)) {
        const u64 pageSize = platform::getPageSize();
        const u64 granularity = platform::getAllocationGranularity();
        if (!isPowerOfTwo(pageSize) || !isPowerOfTwo(granularity))
            heapAbort();
        g_parameters.pageSize = pageSize;
        g_parameters.granularity = granularity;
        g_parameters.mmapThreshold = kDefaultMmapThreshold;
        g_parameters.trimThreshold = kDefaultTrimThreshold;
        g_parameters.defaultFlags = kUseLock | kUseMmap | kNonContiguous;
        g_parameters.magic = makeMagic();
        g_parametersReady.store(true, std::memory_order_release);
    }
    releaseLock(g_parametersLock);
}

} // namespace quern::memory::heap
