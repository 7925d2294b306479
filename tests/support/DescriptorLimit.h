#pragma once
// For death tests of files that are there but cannot be opened: lowers the
// process's limit on open descriptors and takes every one left under it, so
// that the next open fails as it does in a game that has used them up. Call
// it in the dying child only.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quern::test {

inline void useUpDescriptors()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    if (errno != EMFILE) {
        std::perror("descriptors not used up");
        std::_Exit(3);
    }
}

} // namespace quern::test
