#include "quern/platform/MallocPages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace quern::platform {
namespace {

struct TunablesCase {
    const char* current;
    const char* expected;
};

class TunablesWithMallocHugePages : public ::testing::TestWithParam<TunablesCase> { };

// The tunable is added after whatever the user set; a user's own value for
// it, wherever it stands, is left alone; a longer name is another tunable.
TEST_P(TunablesWithMallocHugePages, AddsTheTunableOnlyWhereItIsNotSet)
{
    EXPECT_EQ(tunablesWithMallocHugePages(GetParam().current), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, TunablesWithMallocHugePages,
    ::testing::Values(TunablesCase { nullptr, "glibc.malloc.hugetlb=1" }, TunablesCase { "", "glibc.malloc.hugetlb=1" },
        TunablesCase { "glibc.malloc.check=3", "glibc.malloc.check=3:glibc.malloc.hugetlb=1" },
        TunablesCase { "glibc.malloc.hugetlb=0", "" },
        TunablesCase { "glibc.malloc.check=3:glibc.malloc.hugetlb=2", "" },
        TunablesCase { "glibc.malloc.hugetlb=1:glibc.malloc.check=3", "" },
        TunablesCase { "glibc.malloc.hugetlbs=1", "glibc.malloc.hugetlbs=1:glibc.malloc.hugetlb=1" }));

bool hugePagesSwitchedOff()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text.empty() || text.find("[never]") != std::string::npos;
}

// The shell checks the environment it was started with and says by its exit
// code what it found.
void restartIntoShellChecking(const char* expectedTunables)
{
    const std::string check = std::string("test \"$GLIBC_TUNABLES\" = '") + expectedTunables + "' && exit 7; exit 1";
    char* argv[] = { const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(check.c_str()), nullptr };
    restartWithMallocHugePages("/bin/sh", argv);
}

TEST(RestartWithMallocHugePages, StartsTheProgramAgainWithTheTunableAddedToTheUsersOwn)
{
    if (hugePagesSwitchedOff())
        GTEST_SKIP() << "no transparent huge pages here";
    EXPECT_EXIT(
        {
            unsetenv("GLIBC_TUNABLES");
            restartIntoShellChecking("glibc.malloc.hugetlb=1");
            std::exit(2);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            setenv("GLIBC_TUNABLES", "glibc.malloc.check=3", 1);
            restartIntoShellChecking("glibc.malloc.check=3:glibc.malloc.hugetlb=1");
            std::exit(2);
        },
        ::testing::ExitedWithCode(7), "");
}

// Runs the restart of a program that cannot start, then exits with 3 when
// GLIBC_TUNABLES is as it was (`before`, null for unset) and 4 when not.
void restartMissingProgramAndCompare(const char* before)
{
    char* argv[] = { const_cast<char*>("missing"), nullptr };
    restartWithMallocHugePages("/nonexistent/program", argv);
    const char* now = std::getenv("GLIBC_TUNABLES");
    const bool same = before ? now && std::strcmp(now, before) == 0 : now == nullptr;
    std::exit(same ? 3 : 4);
}

// Where the tunable is set (by the user, or by the start before: the restart
// must not repeat itself) or the program cannot be started, the call returns
// and the environment is as it was.
TEST(RestartWithMallocHugePages, ReturnsWithTheEnvironmentUnchangedWhenSetAlreadyOrTheStartFails)
{
    EXPECT_EXIT(
        {
            setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=0", 1);
            restartIntoShellChecking("glibc.malloc.hugetlb=0");
            const char* now = std::getenv("GLIBC_TUNABLES");
            std::exit(now && std::strcmp(now, "glibc.malloc.hugetlb=0") == 0 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            setenv("GLIBC_TUNABLES", "glibc.malloc.check=3", 1);
            restartMissingProgramAndCompare("glibc.malloc.check=3");
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            unsetenv("GLIBC_TUNABLES");
            restartMissingProgramAndCompare(nullptr);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
} // namespace quern::platform
