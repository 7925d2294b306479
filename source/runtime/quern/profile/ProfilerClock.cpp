#include "quern/profile/ProfilerClock.h"

#include "quern/platform/Clock.h"
#include "quern/platform/SystemInfo.h"

namespace quern::profile {
namespace {

u64 readTimeStampCounter() { return __builtin_ia32_rdtsc(); }
u64 readPerformanceCounter() { return platform::getPerformanceCounter(); }
f64 timeStampCounterRate() { return static_cast<f64>(platform::getCpuMHz(0)) * 1'000'000.0; }
f64 performanceCounterRate() { return static_cast<f64>(platform::kPerformanceFrequency); }

} // namespace

ProfilerClock ProfilerClock::timeStampCounter()
{
    // A counter that moves across a read of the system clock has a rate
    // the calibration measures; one that stands still has none.
    const u64 before = readTimeStampCounter();
    platform::getPerformanceCounter();
    if (readTimeStampCounter() == before)
        return performanceCounter();
    return { &readTimeStampCounter, &timeStampCounterRate };
}

ProfilerClock ProfilerClock::performanceCounter() { return { &readPerformanceCounter, &performanceCounterRate }; }

} // namespace quern::profile
