// 2,000 headless frames of the demo's rules level with threading on (the
// default worker count) against the same frames with threading off, in the
// same run: the process's CPU time over the frames, their wall time, the
// 99th-percentile frame and, threaded, the wake-ups the dispatcher released.
// Workers with nothing to do must sleep rather than burn the cores the
// unthreaded run leaves idle, and work too small to pay for a wake-up must not
// make threaded frames slower than inline ones. Each figure printed at the
// end is the least of its repetitions.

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
    double wallMilliseconds = 0;
    double p99Microseconds = 0;
    double wakeUpsPerFrame = 0;
};
std::map<bool, Figures> g_least; // by threading, each figure's least over the repetitions

void runFrames(benchmark::State& state, bool threading)
{
    for (auto _ : state) {
        state.PauseTiming();
        quern::bench::DemoLevelApp level("rules", 50, nullptr, threading);
        std::vector<double> frames(kFrames);
        state.ResumeTiming();
        quern::threads::TaskDispatcher& engine = harmonize::AppTestPeer::taskDispatcher(*level.app).engine();
        const quern::u64 wakeUpsBefore = engine.wakeUpsReleased();
        const double cpuStart = processCpuSeconds();
        for (double& frame : frames) {
            const auto start = std::chrono::steady_clock::now();
            level.frame();
            frame = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        }
        const double cpu = (processCpuSeconds() - cpuStart) * 1e3;
        const double wakeUps = static_cast<double>(engine.wakeUpsReleased() - wakeUpsBefore);
        state.PauseTiming();
        double wall = 0;
        for (double frame : frames)
            wall += frame * 1e-3;
        std::sort(frames.begin(), frames.end());
        const Figures figures { cpu, wall, frames[frames.size() * 99 / 100], wakeUps / kFrames };
        state.counters["cpu_ms"] = figures.cpuMilliseconds;
        state.counters["wall_ms"] = figures.wallMilliseconds;
        state.counters["p99_us"] = figures.p99Microseconds;
        state.counters["wakeups_per_frame"] = figures.wakeUpsPerFrame;
        auto [least, added] = g_least.emplace(threading, figures);
        if (!added) {
            Figures& l = least->second;
            l.cpuMilliseconds = std::min(l.cpuMilliseconds, figures.cpuMilliseconds);
            l.wallMilliseconds = std::min(l.wallMilliseconds, figures.wallMilliseconds);
            l.p99Microseconds = std::min(l.p99Microseconds, figures.p99Microseconds);
            l.wakeUpsPerFrame = std::min(l.wakeUpsPerFrame, figures.wakeUpsPerFrame);
        }
        state.ResumeTiming();
    }
}

void BM_HeadlessFramesThreadingOff(benchmark::State& state) { runFrames(state, false); }
void BM_HeadlessFramesThreadingOn(benchmark::State& state) { runFrames(state, true); }

BENCHMARK(BM_HeadlessFramesThreadingOff)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_HeadlessFramesThreadingOn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(argc, argv, [&](std::map<std::string, double>&) {
        if (!g_least.count(false) || !g_least.count(true))
            return;
        const Figures& off = g_least[false];
        const Figures& on = g_least[true];
        std::printf("%d headless frames, CPU time threading on / off: %.2fx (%.1f ms / %.1f ms)\n", kFrames,
            on.cpuMilliseconds / off.cpuMilliseconds, on.cpuMilliseconds, off.cpuMilliseconds);
        std::printf("wall time threading on / off: %.2fx (%.1f ms / %.1f ms)\n", on.wallMilliseconds / off.wallMilliseconds,
            on.wallMilliseconds, off.wallMilliseconds);
        std::printf("p99 frame: threading on %.0f us, off %.0f us\n", on.p99Microseconds, off.p99Microseconds);
        std::printf("wake-ups released threaded: %.2f a frame\n", on.wakeUpsPerFrame);
    });
}
