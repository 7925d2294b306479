#include "quern/platform/posix/PosixThreadSignals.h"

namespace quern::platform {
namespace {

constexpr int kFaultSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP };
constexpr int kTerminationRequests[] = { SIGTERM, SIGINT, SIGHUP };

// `current` with `blocked` added and the fault signals taken out.
sigset_t withBlocked(const sigset_t& current, BlockedSignals blocked)
{
    sigset_t set = current;
    if (blocked == BlockedSignals::AllButFaults)
        sigfillset(&set);
    else
        for (int request : kTerminationRequests)
            sigaddset(&set, request);
    for (int fault : kFaultSignals)
        sigdelset(&set, fault);
    return set;
}

sigset_t currentlyBlocked()
{
    sigset_t current;
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    return current;
}

} // namespace

void blockSignals(BlockedSignals blocked)
{
    const sigset_t set = withBlocked(currentlyBlocked(), blocked);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

bool startSystemThread(pthread_t& thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument,
    BlockedSignals blocked)
{
    // A thread begins with its starter's set: chosen here, it holds from
    // the thread's first instruction, before any signal could reach it.
    // Meanwhile the starter blocks all it did but the faults, so no other
    // signal it keeps from itself reaches it.
    const sigset_t before = currentlyBlocked();
    const sigset_t set = withBlocked(before, blocked);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
    const bool started = pthread_create(&thread, attributes, entry, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace quern::platform
