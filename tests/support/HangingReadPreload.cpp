// Preloaded into a program under test: every read(2) of the file that
// QUERN_HANGING_READ_FILE names (its full path, as /proc shows it) never
// returns, as a read from a disk or a network share that stopped answering.
// The thread stays inside the read, taking signals as a blocked read does.

#include <dlfcn.h>
#include <limits.h>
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

} // namespace

extern "C" ssize_t read(int descriptor, void* buffer, size_t count)
{
    static const ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    if (readsTheHangingFile(descriptor))
        for (;;)
            ::pause();
    return next(descriptor, buffer, count);
}
