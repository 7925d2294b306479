#pragma once
// Requests from outside to end the process (SIGTERM and SIGINT here). The
// first request is noted for the program to see: it quits as it does when its
// window closes. A process still running when the grace period after that
// request is over is ended then, so that a program stuck in some wait still
// ends. A second request ends the process at once. Whatever ends the process
// here says why on standard error and exits with 128 + the signal's number.

#include "quern/Types.h"

namespace quern::platform {

// Installs the handlers (again: only the grace period changes). The grace
// period is whole seconds, at least one.
void installTerminationHandlers(u32 graceSeconds);
// The signal of the first request to end; 0 while none came.
i32 terminationSignal();
// "SIGTERM", "SIGINT", else "signal".
const char* terminationSignalName(i32 signal);

} // namespace quern::platform
