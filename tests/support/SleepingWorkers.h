#pragma once
// Waiting, without a clock, for what a task dispatcher's workers do on their
// own. The limit is only against a hang, far above what a loaded machine
// needs.

#include "quern/platform/Thread.h"
#include "quern/threads/TaskDispatcher.h"

#include <chrono>

namespace quern::testing {

// Yields until `holds()` is true; false when it still is not at the limit.
template <class Condition>
bool becomesTrue(Condition holds, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        platform::yieldThread();
    }
    return true;
}

// True once every worker thread sleeps with no wake-up on its way to it and
// none searches: from then on only a publication wakes one.
inline bool allWorkerThreadsAsleep(const threads::TaskDispatcher& dispatcher)
{
    const i32 threads = static_cast<i32>(dispatcher.workerCount()) - 1;
    return becomesTrue([&] { return dispatcher.sleepersNotWoken() == threads && dispatcher.searchingWorkers() == 0; });
}

} // namespace quern::testing
