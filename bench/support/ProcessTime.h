#pragma once
// The processor time the whole process has had so far, every thread's (a
// driver's own threads included), for benchmarks that weigh what a piece of
// work costs beside how long it takes.

#include <ctime>

namespace quern::bench {

inline double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace quern::bench
