// Preloaded into a program under test: every read(2) of the file that
// QUERN_HANGING_READ_FILE names (its full path, as /proc shows it) does not
// return, as a read from a disk or a network share that stopped answering:
// never, or, when QUERN_HANGING_READ_UNTIL names a file, until that file
// exists (the disk answers again). The thread stays inside the read, taking
// signals as a blocked read does.

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

bool readsTheHangingFile(int descriptor)
{
    const char* hanging = std::getenv("QUERN_HANGING_READ_FILE");
    if (!hanging || hanging[0] == '\0')
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return std::strcmp(path, hanging) == 0;
}

bool answersAgain()
{
    const char* until = std::getenv("QUERN_HANGING_READ_UNTIL");
    struct stat status { };
    return until && until[0] != '\0' && ::stat(until, &status) == 0;
}

} // namespace

extern "C" ssize_t read(int descriptor, void* buffer, size_t count)
{
    static const ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    if (readsTheHangingFile(descriptor))
        while (!answersAgain())
            ::usleep(10'000);
    return next(descriptor, buffer, count);
}
