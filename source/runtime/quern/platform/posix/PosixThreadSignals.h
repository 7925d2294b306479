#pragma once
// The signals each thread the engine starts blocks, chosen in one place: the
// fault signals the crash handler catches (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP) are never among them. A fault on a thread that blocks its signal
// ends the process at once with the system's default and no report, and the
// same signal sent to it from outside stays pending for good.

#include "quern/Types.h"

#include <pthread.h>
#include <signal.h>

namespace quern::platform {

enum class BlockedSignals : u8 {
    // SIGTERM, SIGINT and SIGHUP, which are the main thread's to take.
    TerminationRequests,
    // Every signal but the faults: a thread whose waits no handler may cut.
    AllButFaults,
};

// Adds `blocked` to the calling thread's blocked signals and takes the
// fault signals out of them.
void blockSignals(BlockedSignals blocked);

// Starts `entry(argument)` on a system thread that blocks `blocked` from its
// first instruction, besides what the starting thread blocks (as every
// thread inherits it), and never a fault signal, whatever the starting
// thread blocks. The starting thread's own set is put back. False when the
// system refused the thread.
bool startSystemThread(pthread_t& thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument,
    BlockedSignals blocked);

} // namespace quern::platform
