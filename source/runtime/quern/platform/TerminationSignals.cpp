#include "quern/platform/TerminationSignals.h"

#include "quern/debug/Log.h"

#include <atomic>

namespace quern::platform {

bool takeTerminationRequest()
{
    // The window's events, the start's steps and the quit's watch (on a
    // thread of its own) each take the request where they meet it; the line
    // is the first one's.
    static std::atomic<bool> said { false };
    const i32 signal = terminationSignal();
    if (signal != 0 && !said.exchange(true))
        QUERN_LOG(3) << "Quitting on " << terminationSignalName(signal) << std::endl;
    return signal != 0;
}

} // namespace quern::platform
