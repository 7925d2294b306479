// Parallel-for throughput of the task dispatcher against OpenMP's `parallel for`
// on the same work, and two latencies of an empty task: handed to a worker
// thread and waited for, and submitted and waited for, which a task cheaper
// than a wake-up is run by its caller. And a cheap fan-out of about a
// thousand items (a frame's animation bindings) kept from frame to frame and
// run and waited for as the game runs it, against the same loop on one thread.

#include "support/BenchmarkMain.h"

#include "quern/memory/DefaultAllocator.h"
#include "quern/threads/TaskDispatcher.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

using quern::u32;
using quern::u64;

u32 g_workers = 8;
quern::threads::TaskDispatcher g_dispatcher;

// A dependent chain of multiply-xorshift rounds: about 1.4 ns per round here.
inline u64 work(u64 value, u32 rounds)
{
    for (u32 i = 0; i < rounds; ++i) {
        value ^= value >> 29;
        value *= 0xbf58476d1ce4e5b9ull;
    }
    return value;
}

constexpr u32 kFineItems = 1'000'000;
constexpr u32 kFineRounds = 100; // about 100 ns
constexpr u32 kCoarseItems = 10'000;
constexpr u32 kCoarseRounds = 32'000; // about 50 us
constexpr u32 kCheapItems = 1'000;
constexpr u32 kCheapRounds = 8; // about 11 ns: the whole task well under a wake-up

class WorkTask final : public quern::threads::Task {
public:
    WorkTask(u32 items, u32 rounds) : Task(items), m_rounds(rounds) {}
    void run(quern::threads::TaskRange range) override
    {
        u64 sum = 0;
        for (u32 i = range.firstItem; i < range.firstItem + range.itemCount; ++i)
            sum += work(i, m_rounds);
        m_sum.fetch_add(sum, std::memory_order_relaxed);
        m_runs.fetch_add(1, std::memory_order_relaxed);
    }
    u64 sum() const { return m_sum.load(); }
    u64 runs() const { return m_runs.load(); }

private:
    u32 m_rounds;
    std::atomic<u64> m_sum{0};
    std::atomic<u64> m_runs{0};
};

void runSerial(benchmark::State& state, u32 items, u32 rounds)
{
    for (auto _ : state) {
        u64 sum = 0;
        for (u32 i = 0; i < items; ++i)
            sum += work(i, rounds);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}

void runDispatcher(benchmark::State& state, u32 items, u32 rounds)
{
    for (auto _ : state) {
        WorkTask task(items, rounds);
        g_dispatcher.submit(task);
        g_dispatcher.wait(task);
        benchmark::DoNotOptimize(task.sum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}

void runOpenMP(benchmark::State& state, u32 items, u32 rounds)
{
    for (auto _ : state) {
        u64 sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum) num_threads(g_workers)
        for (u32 i = 0; i < items; ++i)
            sum += work(i, rounds);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}

// Dynamic scheduling balances like work stealing does; a fairer peer on a busy machine.
void runOpenMPDynamic(benchmark::State& state, u32 items, u32 rounds)
{
    const int chunk = static_cast<int>(items / (g_workers * (g_workers - 1) > 0 ? g_workers * (g_workers - 1) : 1));
    for (auto _ : state) {
        u64 sum = 0;
#pragma omp parallel for schedule(dynamic, chunk) reduction(+ : sum) num_threads(g_workers)
        for (u32 i = 0; i < items; ++i)
            sum += work(i, rounds);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}

void Fine_Serial(benchmark::State& state) { runSerial(state, kFineItems, kFineRounds); }
void Fine_Dispatcher(benchmark::State& state) { runDispatcher(state, kFineItems, kFineRounds); }
void Fine_OpenMP(benchmark::State& state) { runOpenMP(state, kFineItems, kFineRounds); }
void Fine_OpenMPDynamic(benchmark::State& state) { runOpenMPDynamic(state, kFineItems, kFineRounds); }
void Coarse_Serial(benchmark::State& state) { runSerial(state, kCoarseItems, kCoarseRounds); }
void Coarse_Dispatcher(benchmark::State& state) { runDispatcher(state, kCoarseItems, kCoarseRounds); }
void Coarse_OpenMP(benchmark::State& state) { runOpenMP(state, kCoarseItems, kCoarseRounds); }
void Coarse_OpenMPDynamic(benchmark::State& state) { runOpenMPDynamic(state, kCoarseItems, kCoarseRounds); }

class EmptyTask final : public quern::threads::Task {
public:
    EmptyTask() : Task(1) {}
    void run(quern::threads::TaskRange) override {}
};

// The hand-off: a worker thread runs the task (the main thread never takes
// a chunk handed off), and the caller waits until it sees it done, as the
// main thread hands a level's loads off.
void Latency_HandOffWaitEmptyTask(benchmark::State& state)
{
    EmptyTask task;
    const u64 before = g_dispatcher.wakeUpsReleased();
    for (auto _ : state) {
        g_dispatcher.handOff(task);
        g_dispatcher.wait(task);
    }
    // How many of the hand-offs found no worker searching and woke one.
    state.counters["wakeUps/op"] = benchmark::Counter(
        static_cast<double>(g_dispatcher.wakeUpsReleased() - before), benchmark::Counter::kAvgIterations);
}

// What a publish of a task cheaper than a wake-up costs its caller: it runs
// there and then, no other thread involved.
void Latency_SubmitWaitEmptyTaskRunHere(benchmark::State& state)
{
    EmptyTask task;
    for (auto _ : state) {
        g_dispatcher.submit(task);
        g_dispatcher.wait(task);
    }
}

void Cheap_Serial(benchmark::State& state) { runSerial(state, kCheapItems, kCheapRounds); }

// The task is kept from run to run, as the game keeps its per-frame
// fan-outs, so that after its first run it is weighed by its last: cheaper
// than a wake-up, it is run by its caller. How many range calls that takes
// each time is counted beside the time.
void Cheap_Dispatcher(benchmark::State& state)
{
    WorkTask task(kCheapItems, kCheapRounds);
    g_dispatcher.submit(task);
    g_dispatcher.wait(task);
    const u64 before = task.runs();
    for (auto _ : state) {
        g_dispatcher.submit(task);
        g_dispatcher.wait(task);
    }
    benchmark::DoNotOptimize(task.sum());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCheapItems);
    state.counters["ranges/op"] =
        benchmark::Counter(static_cast<double>(task.runs() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK(Fine_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Fine_Dispatcher)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Fine_OpenMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Fine_OpenMPDynamic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Coarse_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Coarse_Dispatcher)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Coarse_OpenMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Coarse_OpenMPDynamic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Cheap_Serial)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Cheap_Dispatcher)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Latency_HandOffWaitEmptyTask)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(Latency_SubmitWaitEmptyTaskRunHere)->Unit(benchmark::kNanosecond)->UseRealTime();

void printRatios(const std::map<std::string, double>& t, const char* group)
{
    using quern::bench::timeOf;
    const std::string base(group);
    const double serial = timeOf(t, base + "_Serial/real_time");
    const double dispatcher = timeOf(t, base + "_Dispatcher/real_time");
    const double openmp = timeOf(t, base + "_OpenMP/real_time");
    const double dynamic = timeOf(t, base + "_OpenMPDynamic/real_time");
    if (serial <= 0 || dispatcher <= 0 || openmp <= 0 || dynamic <= 0)
        return;
    std::printf("%-6s dispatcher throughput / OpenMP static: %.3fx, / OpenMP dynamic: %.3fx   "
                "speed-up over one thread: dispatcher %.2fx, OpenMP static %.2fx, dynamic %.2fx\n",
                group, openmp / dispatcher, dynamic / dispatcher, serial / dispatcher, serial / openmp, serial / dynamic);
}

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [] {
            const unsigned hardware = std::thread::hardware_concurrency();
            g_workers = hardware ? hardware : 8;
            g_dispatcher.start(g_workers);
            std::printf("workers: %u (dispatcher and OpenMP)\n", g_workers);
            return true;
        },
        [](quern::bench::RatioReporter& reporter) {
            printRatios(reporter.seconds, "Fine");
            printRatios(reporter.seconds, "Coarse");
            const double cheapSerial = quern::bench::timeOf(reporter.seconds, "Cheap_Serial/real_time");
            const double cheapDispatcher = quern::bench::timeOf(reporter.seconds, "Cheap_Dispatcher/real_time");
            if (cheapSerial > 0 && cheapDispatcher > 0)
                std::printf("Cheap  dispatcher time / one thread: %.3fx\n", cheapDispatcher / cheapSerial);
            g_dispatcher.stop();
        });
}
