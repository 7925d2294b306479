#pragma once
// Where the profiler's time comes from: a counter and its rate. The processor's
// time-stamp counter in the game; the engine's performance counter (whose
// source tests replace) where exact, repeatable times matter.

#include "quern/Types.h"

namespace quern::profile {

struct ProfilerClock {
    u64 (*read)();
    // The counter's ticks a second. Asked only when ticks become seconds (a
    // report): the time-stamp counter's rate is measured, and a clock made
    // early in start-up must not wait for that measure.
    f64 (*rate)();

    // The time-stamp counter at the calibrated processor rate. Should the
    // counter not move, the performance counter stands in, so ticks always
    // convert to seconds.
    static ProfilerClock timeStampCounter();
    // The engine's performance counter at its fixed rate.
    static ProfilerClock performanceCounter();

    f64 ticksPerSecond() const { return rate(); }
    f64 toSeconds(u64 ticks) const { return static_cast<f64>(ticks) / rate(); }
};

} // namespace quern::profile
