// A progress save's write into the user folder the game holds, as the game
// makes it (HomeFileSystem::write: a temporary beside the file, its bytes
// flushed, renamed over the old one, the folder flushed, the line logged),
// against the same steps made by hand with plain system calls by path, into
// the same folder in the same run. The disk's flushes decide both, so on a
// busy machine it wants --benchmark_repetitions=10. Prints the ratio.

#include "support/BenchmarkMain.h"

#include "quern/io/HomeFileSystem.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The size of the game's progress save.
constexpr std::size_t kSaveBytes = 2086;

const std::vector<unsigned char>& saveBytes()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(kSaveBytes);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<unsigned char>(i * 131 + 7);
        return b;
    }();
    return bytes;
}

std::string g_folder;

void BM_HomeFileSystemWrite(benchmark::State& state)
{
    quern::io::HomeFileSystem files;
    files.setDirectory(g_folder.c_str());
    if (!files.holdDirectory()) {
        state.SkipWithError("the folder could not be held");
        return;
    }
    const auto& bytes = saveBytes();
    for (auto _ : state) {
        const quern::io::UserStorageResult written = files.write("default.save", bytes.data(), bytes.size());
        if (written.code != quern::io::UserStorageError::NoError) {
            state.SkipWithError("the write failed");
            return;
        }
    }
}
BENCHMARK(BM_HomeFileSystemWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What any write that must survive a crash does, and no more.
void BM_WriteByHand(benchmark::State& state)
{
    const auto& bytes = saveBytes();
    const std::string target = g_folder + "/byhand.save";
    const std::string temporary = target + ".tmp";
    for (auto _ : state) {
        const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool ok = file >= 0 && ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
            && ::fsync(file) == 0;
        if (file >= 0)
            ::close(file);
        const int folder = ::open(g_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!ok || folder < 0 || ::rename(temporary.c_str(), target.c_str()) != 0 || ::fsync(folder) != 0) {
            state.SkipWithError("the write by hand failed");
            return;
        }
        ::close(folder);
    }
}
BENCHMARK(BM_WriteByHand)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quern-write-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = pattern;
    const int status = quern::bench::runBenchmarks(argc, argv, [](std::map<std::string, double>& t) {
        const auto named = quern::bench::byFunctionName(t);
        quern::bench::printRatio(named, "BM_HomeFileSystemWrite", "BM_WriteByHand");
    }, quern::bench::BenchmarkProgram { .interleaveRepetitions = true });
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return status;
}
