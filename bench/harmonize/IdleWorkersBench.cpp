// 2,000 headless frames of the demo's rules level with threading on (the
// default worker count) against the same frames with threading off, in the
// same run: the process's CPU time over the frames and the 99th-percentile
// frame. Workers with nothing to do must sleep rather than burn the cores the
// unthreaded run leaves idle.

#include "support/BenchmarkMain.h"
#include "support/DemoLevelApp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 2000;

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Figures {
    double cpuMilliseconds = 0;
    double p99Microseconds = 0;
};
std::map<bool, Figures> g_best; // by threading, the run with the least CPU time

void runFrames(benchmark::State& state, bool threading)
{
    for (auto _ : state) {
        state.PauseTiming();
        quern::bench::DemoLevelApp level("rules", 50, nullptr, threading);
        std::vector<double> frames(kFrames);
        state.ResumeTiming();
        const double cpuStart = processCpuSeconds();
        for (double& frame : frames) {
            const auto start = std::chrono::steady_clock::now();
            level.frame();
            frame = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        }
        const double cpu = (processCpuSeconds() - cpuStart) * 1e3;
        state.PauseTiming();
        std::sort(frames.begin(), frames.end());
        const Figures figures { cpu, frames[frames.size() * 99 / 100] };
        state.counters["cpu_ms"] = figures.cpuMilliseconds;
        state.counters["p99_us"] = figures.p99Microseconds;
        auto [best, added] = g_best.emplace(threading, figures);
        if (!added && figures.cpuMilliseconds < best->second.cpuMilliseconds)
            best->second = figures;
        state.ResumeTiming();
    }
}

void BM_HeadlessFramesThreadingOff(benchmark::State& state) { runFrames(state, false); }
void BM_HeadlessFramesThreadingOn(benchmark::State& state) { runFrames(state, true); }

BENCHMARK(BM_HeadlessFramesThreadingOff)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_HeadlessFramesThreadingOn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(argc, argv, [&](std::map<std::string, double>&) {
        if (!g_best.count(false) || !g_best.count(true))
            return;
        const Figures& off = g_best[false];
        const Figures& on = g_best[true];
        std::printf("%d headless frames, CPU time threading on / off: %.2fx (%.1f ms / %.1f ms)\n", kFrames,
            on.cpuMilliseconds / off.cpuMilliseconds, on.cpuMilliseconds, off.cpuMilliseconds);
        std::printf("p99 frame: threading on %.0f us, off %.0f us\n", on.p99Microseconds, off.p99Microseconds);
    });
}
