#include "support/RatioReporter.h"

#include <gtest/gtest.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each repetition of a benchmark reports the next of these times (ms), set
// by hand, so the runs and their median are known before they run.
std::vector<double> g_times;
size_t g_next = 0;

void manualTimes(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(g_times[g_next++ % g_times.size()] / 1000.0);
}

// Runs the benchmarks matching `filter` through the reporter; the console's
// text goes to `console`.
quern::bench::RatioReporter run(const char* filter, std::string& console)
{
    quern::bench::RatioReporter reporter;
    std::ostringstream out, errors;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&errors);
    benchmark::RunSpecifiedBenchmarks(&reporter, filter);
    console = out.str();
    return reporter;
}

// The time the console lists in the row whose name is `row`, in ms.
double listed(const std::string& console, const std::string& row)
{
    const std::regex line("(^|\\n)(\\x1b\\[[0-9;]*m)*" + std::regex_replace(row, std::regex("[/:_]"), "[$&]")
        + "(\\x1b\\[[0-9;]*m)*\\s+(\\x1b\\[[0-9;]*m)*\\s*([0-9.]+) ms");
    std::smatch found;
    if (!std::regex_search(console, found, line))
        return -1.0;
    return std::stod(found[5]);
}

struct Registered {
    Registered()
    {
        benchmark::RegisterBenchmark("BM_Repeated", manualTimes)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Once", manualTimes)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        for (int turn = 0; turn < 3; ++turn)
            benchmark::RegisterBenchmark("BM_InTurns", manualTimes)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
};
const Registered g_registered;

// One lucky repetition must not decide the figure: the printed ratio of a
// repeated benchmark is that of the medians the console lists.
TEST(RatioReporter, RepeatedBenchmarkStandsByTheMedianTheConsoleLists)
{
    g_times = { 4.4, 5.2, 5.1 };
    g_next = 0;
    std::string console;
    const quern::bench::RatioReporter reporter = run("BM_Repeated", console);
    const std::string name = "BM_Repeated/iterations:1/repeats:3/manual_time";
    ASSERT_EQ(reporter.seconds.count(name), 1u) << console;
    EXPECT_NEAR(reporter.seconds.at(name), 5.1, 1e-9);
    EXPECT_NEAR(listed(console, name + "_median"), reporter.seconds.at(name), 0.01) << console;
}

TEST(RatioReporter, OneRunStandsByItsTimeAndRunsInTurnsByTheFastest)
{
    struct Case {
        const char* filter;
        const char* name;
        std::vector<double> times;
        double kept;
    };
    const Case cases[] = {
        { "BM_Once", "BM_Once/iterations:1/manual_time", { 3.0 }, 3.0 },
        { "BM_InTurns", "BM_InTurns/iterations:1/manual_time", { 6.0, 4.0, 5.0 }, 4.0 },
    };
    for (const Case& c : cases) {
        g_times = c.times;
        g_next = 0;
        std::string console;
        const quern::bench::RatioReporter reporter = run(c.filter, console);
        ASSERT_EQ(reporter.seconds.count(c.name), 1u) << c.filter << "\n" << console;
        EXPECT_NEAR(reporter.seconds.at(c.name), c.kept, 1e-9) << c.filter;
    }
}

} // namespace
