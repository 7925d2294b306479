#include "quern/platform/posix/PosixThreadSignals.h"

namespace quern::platform {
namespace {

constexpr int kFaultSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP };
constexpr int kTerminationRequests[] = { SIGTERM, SIGINT, SIGHUP };

sigset_t signalSet(BlockedSignals blocked)
{
    sigset_t set;
    if (blocked == BlockedSignals::AllButFaults) {
        sigfillset(&set);
    } else {
        sigemptyset(&set);
        for (int request : kTerminationRequests)
            sigaddset(&set, request);
    }
    for (int fault : kFaultSignals)
        sigdelset(&set, fault);
    return set;
}

} // namespace

void blockSignals(BlockedSignals blocked)
{
    const sigset_t set = signalSet(blocked);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

bool startSystemThread(pthread_t& thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument,
    BlockedSignals blocked)
{
    // A thread begins with its starter's set: chosen here, it holds from
    // the thread's first instruction, before any signal could reach it.
    const sigset_t set = signalSet(blocked);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &set, &before);
    const bool started = pthread_create(&thread, attributes, entry, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace quern::platform
