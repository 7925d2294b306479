// A user-file call's look at the folder the game holds (HomeFileSystem::
// fileSize: where the folder is now, then the file's size through it), with
// the process's mount table short and with 5,000 more lines in it, the
// folder on a file system of its own mounted last; against the size taken
// by path with one stat, in the same run. The mounts are made in a user and
// mount namespace of the program's own, so a runner who is not root runs it
// and nothing is seen outside it. Prints the ratios.

#include "support/BenchmarkMain.h"
#include "support/OwnMountNamespace.h"

#include "quern/io/HomeFileSystem.h"

#include <benchmark/benchmark.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_base;
int g_fillers = 0; // mounts made beside the process's own, in its table

// Makes the table's extra mounts `count`, made or unmounted newest first.
bool fillTable(int count)
{
    for (; g_fillers < count; ++g_fillers) {
        const std::string at = g_base + "/fill/" + std::to_string(g_fillers);
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::mount("quern-fill", at.c_str(), "tmpfs", 0, "size=4k") != 0)
            return false;
    }
    for (; g_fillers > count; --g_fillers)
        if (::umount2((g_base + "/fill/" + std::to_string(g_fillers - 1)).c_str(), MNT_DETACH) != 0)
            return false;
    return true;
}

// The folder's file system, mounted after every filler, so its line is
// the table's last; and the file a call asks about in it.
bool mountFolder()
{
    const std::string at = g_base + "/user";
    return ::mount("quern-user", at.c_str(), "tmpfs", 0, "size=64k") == 0;
}

void BM_UserFileSize(benchmark::State& state)
{
    if (!fillTable(static_cast<int>(state.range(0))) || !mountFolder()) {
        state.SkipWithError("the mounts could not be made");
        return;
    }
    {
        quern::io::HomeFileSystem files;
        files.setDirectory((g_base + "/user").c_str());
        files.setQuiet(true);
        if (files.write("default.save", "progress", 8).code != quern::io::UserStorageError::NoError) {
            state.SkipWithError("the folder could not be written");
        } else {
            for (auto _ : state) {
                const quern::io::UserStorageResult size = files.fileSize("default.save");
                if (size.code != quern::io::UserStorageError::NoError) {
                    state.SkipWithError("the size was not taken");
                    break;
                }
            }
        }
    }
    ::umount2((g_base + "/user").c_str(), MNT_DETACH);
}
BENCHMARK(BM_UserFileSize)->ArgName("lines_added")->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same question by path: one stat.
void BM_SizeByHand(benchmark::State& state)
{
    if (!fillTable(static_cast<int>(state.range(0))) || !mountFolder()) {
        state.SkipWithError("the mounts could not be made");
        return;
    }
    const std::string file = g_base + "/user/default.save";
    std::FILE* made = std::fopen(file.c_str(), "w");
    if (made)
        std::fclose(made);
    for (auto _ : state) {
        struct stat status { };
        if (::stat(file.c_str(), &status) != 0) {
            state.SkipWithError("the size was not taken");
            break;
        }
        benchmark::DoNotOptimize(status.st_size);
    }
    ::umount2((g_base + "/user").c_str(), MNT_DETACH);
}
BENCHMARK(BM_SizeByHand)->ArgName("lines_added")->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Before any thread is made: only a process of one thread enters them.
    if (!quern::testing::enterOwnMountNamespace()) {
        std::fputs("this system gives a process no user and mount namespace of its own\n", stderr);
        return 1;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "quern-look-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_base = pattern;
    std::filesystem::create_directory(g_base + "/fill");
    std::filesystem::create_directory(g_base + "/user");
    const int status = quern::bench::runBenchmarks(argc, argv, [](std::map<std::string, double>& t) {
        for (const char* lines : { "0", "5000" }) {
            const std::string ours = std::string("BM_UserFileSize/lines_added:") + lines + "/real_time";
            const std::string peer = std::string("BM_SizeByHand/lines_added:") + lines + "/real_time";
            quern::bench::printRatio(t, ours.c_str(), peer.c_str());
        }
    }, quern::bench::BenchmarkProgram { .interleaveRepetitions = true });
    fillTable(0);
    std::error_code ignored;
    std::filesystem::remove_all(g_base, ignored);
    return status;
}
