#pragma once
// For death tests of sizes read from damaged files: the address space the
// process may still map, limited to what it has now plus `spare` bytes, so
// that an allocation of the size a lying header names fails where the reader
// would make it, whatever memory the machine has. Call it in the dying child
// only. The sanitizers' own mappings do not live under such a limit: tests
// that use it skip where QUERN_SANITIZED is defined.

#include "quern/Types.h"

#include <fstream>
#include <string>
#include <sys/resource.h>

namespace quern::test {

inline void limitAddressSpace(u64 spare)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    u64 kilobytes = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            kilobytes = std::stoull(line.substr(7));
    const rlim_t limit = kilobytes * 1024 + spare;
    const rlimit value { limit, limit };
    setrlimit(RLIMIT_AS, &value);
}

} // namespace quern::test
