#pragma once
// Console reporter that also keeps the time of every benchmark, so a program
// can print its ratio against the peer it ran beside in the same run. The
// time kept is one the console lists: for a benchmark run with repetitions
// its median (the "_median" row), so that a printed ratio is the ratio of
// the medians above it, and no lucky or unlucky repetition decides it; for
// one run, that run's; for a name registered several times to run in turns,
// its fastest run, since noise only adds time.

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quern::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // The run's name without the aggregate's suffix: the name the
            // repetitions share, "BM_Load/repeats:3" for "BM_Load/repeats:3_median".
            const std::string name = run.run_name.str();
            const double time = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    seconds[name] = time;
                    medians.insert(name);
                }
                continue;
            }
            if (medians.count(name))
                continue;
            auto [it, added] = seconds.emplace(name, time);
            if (!added && time < it->second)
                it->second = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Each benchmark's time, in its own time unit, by its name.
    std::map<std::string, double> seconds;

private:
    std::set<std::string> medians;
};

} // namespace quern::bench
