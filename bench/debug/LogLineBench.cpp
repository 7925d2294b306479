// One line the game logs about a user file, as game code writes it (the
// path quoted through shownPath, the line through QUERN_LOG into the
// in-memory log that becomes the log file), against the same text streamed
// straight into the same kind of sink in the same run. Prints the ratio.

#include "support/BenchmarkMain.h"

#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/debug/ShownText.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

// A user folder as a player's has it: a home folder, a title with spaces, a
// name with a character past ASCII.
const char* const kPath = "/home/player/.local/share/Tin Lantern Run/settings - Sébastien.ini";

// Emptied every so often, so neither side times a growing buffer.
constexpr int kLinesPerFlush = 4096;

void BM_LogLineThroughTheLogger(benchmark::State& state)
{
    std::ostringstream memory;
    quern::debug::Logger::attachStream(memory);
    int lines = 0;
    for (auto _ : state) {
        QUERN_LOG(3) << "Writing user file '" << quern::debug::shownPath(kPath) << "'" << std::endl;
        if (++lines == kLinesPerFlush) {
            memory.str(std::string());
            lines = 0;
        }
    }
    quern::debug::Logger::detachStream();
}
BENCHMARK(BM_LogLineThroughTheLogger);

void BM_LineStreamedIntoASink(benchmark::State& state)
{
    std::ostringstream memory;
    int lines = 0;
    for (auto _ : state) {
        memory << "[LogLineBench] Writing user file '" << kPath << "'" << '\n';
        if (++lines == kLinesPerFlush) {
            memory.str(std::string());
            lines = 0;
        }
    }
}
BENCHMARK(BM_LineStreamedIntoASink);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(argc, argv, [](std::map<std::string, double>& t) {
        quern::bench::printRatio(t, "BM_LogLineThroughTheLogger", "BM_LineStreamedIntoASink");
    });
}
