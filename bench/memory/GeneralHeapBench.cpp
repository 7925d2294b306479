// General heap against the C library's malloc on the same workload: a pool of
// slots where each step frees the slot's block or allocates one of 16 bytes to
// 4 KiB (fixed seed), single-threaded and with four threads. Prints the
// throughput ratios after the table.

#include "quern/memory/GeneralHeap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>
#include "support/BenchmarkMain.h"

namespace {

// Runs one template, mixedSizes, with either the general heap's functions or malloc's, and prints
// how their speeds compare. The slot and size sequences are drawn ahead by workload() and cached
// by seed, so random number generation stays out of the timed loop. In a threaded run each thread
// has its own slots and its own seed, and the threads share just the cache, which is filled under
// a lock.
constexpr std::size_t kSlots = 4096;
constexpr std::size_t kSteps = 1 << 16;

// Entry i of both lists belongs to step i. The size goes unused when that step finds its slot full
// and frees it.
struct Workload {
    std::vector<quern::u32> slot;
    std::vector<quern::u32> size;
};

// The same sequence for every run and every allocator.
const Workload& workload(unsigned seed)
{
    static std::map<unsigned, Workload> cache;
    // Inserting into a std::map leaves references to its other entries valid, so a thread can go
    // on using its workload after the lock is released while another adds one.
    auto [it, added] = cache.try_emplace(seed);
    if (added) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<quern::u32> slot(0, kSlots - 1);
        std::uniform_int_distribution<quern::u32> size(16, 4096);
        for (std::size_t i = 0; i < kSteps; ++i) {
            it->second.slot.push_back(slot(random));
            it->second.size.push_back(size(random));
        }
    }
    return it->second;
}

struct HeapFunctions {
    static void* allocate(std::size_t size) { return quern::memory::heapAlloc(size); }
    static void release(void* p) { quern::memory::heapFree(p); }
};

struct MallocFunctions {
    static void* allocate(std::size_t size) { return std::malloc(size); }
    static void release(void* p) { std::free(p); }
};

template <typename Functions>
void mixedSizes(benchmark::State& state)
{
    static std::mutex setup;
    const Workload* w;
    {
        std::lock_guard lock(setup);
        // Threads 0 to 3 take seeds 1234 to 1237, the same ones for both allocators.
        w = &workload(1234 + state.thread_index());
    }
    std::vector<void*> slots(kSlots, nullptr);
    std::size_t step = 0;
    for (auto _ : state) {
        const quern::u32 s = w->slot[step];
        if (slots[s]) {
            Functions::release(slots[s]);
            slots[s] = nullptr;
        } else {
            auto* p = static_cast<unsigned char*>(Functions::allocate(w->size[step]));
            p[0] = 1; // touch it, as a caller would
            slots[s] = p;
        }
        // Wraps by mask, so kSteps must be a power of two: 65,535 + 1 goes back to 0. The slots
        // keep their blocks across the wrap.
        step = (step + 1) & (kSteps - 1);
    }
    // Gives back the blocks still held, outside the timed loop. Empty slots pass null, so release
    // must accept it.
    for (void* p : slots)
        Functions::release(p);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(mixedSizes, HeapFunctions)->Name("GeneralHeap/1thread");
BENCHMARK_TEMPLATE(mixedSizes, MallocFunctions)->Name("Malloc/1thread");
BENCHMARK_TEMPLATE(mixedSizes, HeapFunctions)->Name("GeneralHeap")->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(mixedSizes, MallocFunctions)->Name("Malloc")->Threads(4)->UseRealTime();

// Takes times, where less is better, so the peer is divided by the heap: 30 ns for malloc and 20
// ns for the heap print 1.50x.
void printRatio(std::map<std::string, double>& t, const char* label, const std::string& heap, const std::string& peer)
{
    if (t.count(heap) && t.count(peer))
        std::printf("%s throughput, general heap / malloc: %.2fx\n", label, t[peer] / t[heap]);
}

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(
        argc, argv,
        [](std::map<std::string, double>& t) {
            printRatio(t, "Single thread", "GeneralHeap/1thread", "Malloc/1thread");
            // The keys must match the full reported names, including the suffixes that UseRealTime
            // and Threads(4) add, or printRatio prints nothing.
            printRatio(t, "Four threads", "GeneralHeap/real_time/threads:4", "Malloc/real_time/threads:4");
        },
        quern::bench::BenchmarkProgram { .defaultAllocators = false });
}
