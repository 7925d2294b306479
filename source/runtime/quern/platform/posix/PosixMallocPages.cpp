/*
 * Restarts the program in place so that glibc's malloc starts with huge pages switched on, since
 * the tunable is read from the environment at process start. The setting is added to what
 * GLIBC_TUNABLES already holds. An entry already there, whatever its value, ends the attempt, and
 * this also stops the restarted program from restarting again.
 */
#include "quern/platform/MallocPages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/auxv.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace quern::platform {

namespace {

constexpr std::string_view kTunable = "glibc.malloc.hugetlb";

// The tunable exists from glibc 2.35.
bool libraryReadsTheTunable()
{
#if defined(__GLIBC__)
    int major = 0;
    int minor = 0;
    if (std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) != 2)
        return false;
    return major > 2 || (major == 2 && minor >= 35);
#else
    return false;
#endif
}

// Transparent huge pages in "always" or "madvise" mode; a system without the
// switch has none.
bool hugePagesAvailable()
{
    std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!file)
        return false;
    char text[128] = {};
    const size_t read = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[read] = '\0';
    // The kernel puts the active mode in brackets: "always [madvise] never" passes, "always
    // madvise [never]" does not.
    return std::strstr(text, "[never]") == nullptr && std::strchr(text, '[') != nullptr;
}

} // namespace

// An empty result means the tunable is already named, even as "=0"; null counts as no tunables.
std::string tunablesWithMallocHugePages(const char* current)
{
    const std::string_view tunables = current ? current : "";
    // The value is name=value pairs joined by colons.
    std::size_t start = 0;
    while (start <= tunables.size()) {
        std::size_t end = tunables.find(':', start);
        if (end == std::string_view::npos)
            end = tunables.size();
        const std::string_view pair = tunables.substr(start, end - start);
        // The '=' check keeps a longer name with the same beginning from matching.
        if (pair.size() > kTunable.size() && pair.substr(0, kTunable.size()) == kTunable
            && pair[kTunable.size()] == '=')
            return {};
        start = end + 1;
    }
    // "a=1" becomes "a=1:glibc.malloc.hugetlb=1".
    std::string result(tunables);
    if (!result.empty())
        result += ':';
    result += kTunable;
    result += "=1";
    return result;
}

void restartWithMallocHugePages(const char* program, char** argv)
{
    if (!program || !argv || !argv[0] || getauxval(AT_SECURE) != 0 || !libraryReadsTheTunable())
        return;
    const char* current = std::getenv("GLIBC_TUNABLES");
    const bool wasSet = current != nullptr;
    // Copied, since setenv may invalidate the pointer getenv returned.
    const std::string before = wasSet ? current : "";
    const std::string wanted = tunablesWithMallocHugePages(wasSet ? before.c_str() : nullptr);
    // The restarted program finds the tunable set and goes on from here.
    if (wanted.empty() || !hugePagesAvailable())
        return;
    if (setenv("GLIBC_TUNABLES", wanted.c_str(), 1) != 0)
        return;
    // Returns only on failure; the old environment is then put back and the program runs on.
    execv(program, argv);
    if (wasSet)
        setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
}

} // namespace quern::platform
