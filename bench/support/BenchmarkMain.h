#pragma once
// The body every benchmark program shares: the engine's default allocators
// around the run, Google Benchmark's flags, the program's benchmarks run with
// a reporter that keeps their times (a median where they repeat), then the
// program's own lines: the ratios against the peers it ran beside in the
// same run.

#include "support/RatioReporter.h"

#include "quern/memory/DefaultAllocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quern::bench {

struct BenchmarkProgram {
    // Off for the programs that measure the allocators' peers and need none.
    bool defaultAllocators = true;
    // Off where data built for the benchmarks lives until exit and still
    // frees through the default allocators then.
    bool shutDownAllocators = true;
    // The repetitions of all the benchmarks run in a random order rather
    // than each benchmark's one after another, for programs whose work and
    // peer both wait on the system (page faults, fresh memory): a spell in
    // which the machine serves them slowly then falls on both. The command
    // line's --benchmark_enable_random_interleaving still decides.
    bool interleaveRepetitions = false;
};

// Runs the program: `setUp` after the flags were read, before the run (false
// ends the program with 1 and runs nothing); then the benchmarks with a
// `Reporter`; then `report` with that reporter, which prints the program's
// lines and lets go of what `setUp` made. Returns the program's exit status.
template <class Reporter = RatioReporter, class SetUp, class Report>
int runBenchmarksWith(int argc, char** argv, SetUp&& setUp, Report&& report, BenchmarkProgram program = {})
{
    if (program.defaultAllocators)
        memory::initDefaultAllocators(memory::AllocatorConfig {});
    std::vector<char*> arguments(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    const auto isInterleaveFlag = [](const char* argument) {
        return std::strncmp(argument, "--benchmark_enable_random_interleaving", 38) == 0;
    };
    if (program.interleaveRepetitions && argc > 0 && std::none_of(argv + 1, argv + argc, isInterleaveFlag))
        arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (!setUp())
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(reporter);
    benchmark::Shutdown();
    if (program.defaultAllocators && program.shutDownAllocators)
        memory::shutdownDefaultAllocators();
    return 0;
}

// The same for a program without set-up: `report` takes the times the
// reporter kept, by benchmark name, in each benchmark's time unit.
template <class Report> int runBenchmarks(int argc, char** argv, Report&& report, BenchmarkProgram program = {})
{
    return runBenchmarksWith(
        argc, argv, [] { return true; }, [&](RatioReporter& reporter) { report(reporter.seconds); }, program);
}

// The kept time of a benchmark; 0 when it did not run.
inline double timeOf(const std::map<std::string, double>& t, const std::string& name)
{
    const auto found = t.find(name);
    return found == t.end() ? 0.0 : found->second;
}

// The time of `ours` over the time of `peer`; 0 unless both ran.
inline double ratio(const std::map<std::string, double>& t, const std::string& ours, const std::string& peer)
{
    const double peerTime = timeOf(t, peer);
    return timeOf(t, ours) > 0.0 && peerTime > 0.0 ? timeOf(t, ours) / peerTime : 0.0;
}

// Prints `format` with `args` and then `value`, a ratio from `ratio`, only
// when both sides ran: a filtered run times one side alone, and its 0 would
// read as a figure.
template <class... Args> void printRatioLine(double value, const char* format, Args... args)
{
    if (value > 0.0)
        std::printf(format, args..., value);
}

// Prints "<ours> / <peer>: <ratio>x" of the two times when both ran.
inline void printRatio(const std::map<std::string, double>& t, const char* ours, const char* peer)
{
    printRatioLine(ratio(t, ours, peer), "%s / %s: %.2fx\n", ours, peer);
}

// The times keyed by the benchmark's function name alone, without its run
// options ("BM_Decode/min_time:2.000" becomes "BM_Decode").
inline std::map<std::string, double> byFunctionName(const std::map<std::string, double>& t)
{
    std::map<std::string, double> named;
    for (const auto& [name, time] : t)
        named[name.substr(0, name.find('/'))] = time;
    return named;
}

} // namespace quern::bench
