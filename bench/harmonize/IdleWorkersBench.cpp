// 2,000 headless frames of the demo's rules level with threading on (the
// default worker count) against the same frames with threading off: the
// process's CPU time over the frames, their wall time, the 99th-percentile
// frame and, threaded, the wake-ups the dispatcher released. Workers with
// nothing to do must sleep rather than burn the cores the unthreaded run
// leaves idle, and work too small to pay for a wake-up must not make threaded
// frames slower than inline ones.
//
// The two ways run in pairs, one right after the other, the way that goes
// first alternating from pair to pair. The same frames sometimes take about
// 130 ms in a repetition and sometimes 200-250 ms, in either way; so each
// ratio printed is the median of the pairs' ratios, where one pair that met
// the slow state in one way only cannot decide it, and every other figure is
// the median of its repetitions. The wake-ups also show their largest: a mean
// of 0.00 a frame would hide one frame that wakes a worker.

#include "support/BenchmarkMain.h"
#include "support/DemoLevelApp.h"
#include "support/ProcessTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using quern::bench::processCpuSeconds;

constexpr int kFrames = 2000;

struct Figures {
    double cpuMilliseconds = 0;
    double wallMilliseconds = 0;
    double p99Microseconds = 0;
    double wakeUpsPerFrame = 0;
    double mostWakeUpsInAFrame = 0;
};
std::vector<Figures> g_off; // by pair, threading off
std::vector<Figures> g_on; // by pair, threading on

Figures runFrames(bool threading)
{
    quern::bench::DemoLevelApp level("rules", 50, nullptr, threading);
    std::vector<double> frames(kFrames);
    quern::threads::TaskDispatcher& engine = harmonize::AppTestPeer::taskDispatcher(*level.app).engine();
    const quern::u64 wakeUpsBefore = engine.wakeUpsReleased();
    quern::u64 wakeUpsSoFar = wakeUpsBefore;
    quern::u64 mostInAFrame = 0;
    const double cpuStart = processCpuSeconds();
    for (double& frame : frames) {
        const auto start = std::chrono::steady_clock::now();
        level.frame();
        frame = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        const quern::u64 wakeUps = engine.wakeUpsReleased();
        mostInAFrame = std::max(mostInAFrame, wakeUps - wakeUpsSoFar);
        wakeUpsSoFar = wakeUps;
    }
    const double cpu = (processCpuSeconds() - cpuStart) * 1e3;
    double wall = 0;
    for (double frame : frames)
        wall += frame * 1e-3;
    std::sort(frames.begin(), frames.end());
    return Figures { cpu, wall, frames[frames.size() * 99 / 100],
        static_cast<double>(wakeUpsSoFar - wakeUpsBefore) / kFrames, static_cast<double>(mostInAFrame) };
}

// One repetition is one pair: both ways, the first of them alternating.
void BM_HeadlessFramesInPairs(benchmark::State& state)
{
    for (auto _ : state) {
        const bool threadedFirst = g_on.size() % 2 == 1;
        Figures off;
        Figures on;
        if (threadedFirst) {
            on = runFrames(true);
            off = runFrames(false);
        } else {
            off = runFrames(false);
            on = runFrames(true);
        }
        g_off.push_back(off);
        g_on.push_back(on);
        state.SetIterationTime((off.wallMilliseconds + on.wallMilliseconds) * 1e-3);
        state.counters["cpu_off_ms"] = off.cpuMilliseconds;
        state.counters["cpu_on_ms"] = on.cpuMilliseconds;
        state.counters["cpu_on_off"] = on.cpuMilliseconds / off.cpuMilliseconds;
        state.counters["wall_on_off"] = on.wallMilliseconds / off.wallMilliseconds;
        state.counters["wakeups_per_frame"] = on.wakeUpsPerFrame;
    }
}
// The time listed is the pair's frames, both ways; the level's build and
// load around them are not in it.
BENCHMARK(BM_HeadlessFramesInPairs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

template <class Figure> double medianOf(const std::vector<Figures>& runs, Figure figure)
{
    std::vector<double> values;
    for (const Figures& run : runs)
        values.push_back(figure(run));
    return median(values);
}

template <class Figure> double medianPairRatio(Figure figure)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < g_on.size(); ++i)
        ratios.push_back(figure(g_on[i]) / figure(g_off[i]));
    return median(ratios);
}

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(argc, argv, [&](std::map<std::string, double>&) {
        if (g_on.empty())
            return;
        const auto cpu = [](const Figures& f) { return f.cpuMilliseconds; };
        const auto wall = [](const Figures& f) { return f.wallMilliseconds; };
        const auto p99 = [](const Figures& f) { return f.p99Microseconds; };
        const auto wakeUps = [](const Figures& f) { return f.wakeUpsPerFrame; };
        double mostWakeUps = 0;
        double mostInAFrame = 0;
        for (const Figures& f : g_on) {
            mostWakeUps = std::max(mostWakeUps, f.wakeUpsPerFrame);
            mostInAFrame = std::max(mostInAFrame, f.mostWakeUpsInAFrame);
        }
        std::printf("%d headless frames, %zu pairs; each ratio the median of the pairs' ratios, each time the median "
                    "of its repetitions\n",
            kFrames, g_on.size());
        std::printf("CPU time threading on / off: %.2fx (%.1f ms / %.1f ms)\n", medianPairRatio(cpu),
            medianOf(g_on, cpu), medianOf(g_off, cpu));
        std::printf("wall time threading on / off: %.2fx (%.1f ms / %.1f ms)\n", medianPairRatio(wall),
            medianOf(g_on, wall), medianOf(g_off, wall));
        std::printf("p99 frame: threading on %.0f us, off %.0f us\n", medianOf(g_on, p99), medianOf(g_off, p99));
        std::printf("wake-ups released threaded: median %.2f a frame, largest %.2f a frame (a repetition's mean), "
                    "most in one frame %.0f\n",
            medianOf(g_on, wakeUps), mostWakeUps, mostInAFrame);
    });
}
