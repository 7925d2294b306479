#pragma once
// Requests from outside to end the process (SIGTERM, SIGINT and SIGHUP here:
// the last comes when the terminal that started the program closes). The
// first request is noted for the program to see: it quits as it does when its
// window closes. A process still running when the grace period after that
// request is over is ended then, so that a program stuck in some wait still
// ends. A second SIGTERM or SIGINT ends the process at once. A hang-up is
// never one: a closing terminal may send more than one, and a closing session
// sends SIGTERM right after it, which joins the quit the hang-up began.
// Whatever ends the process here says why on standard error, naming the
// signals as they came, and exits with 128 + the number of the last one.
// A console nobody reads any more (a pipe whose reader ended) never ends the
// process: writes to it fail and what they carried is dropped.

#include "quern/Types.h"

namespace quern::platform {

// Installs the handlers (again: only the grace period changes) and ignores
// SIGPIPE. The grace period is whole seconds, at least one. A hang-up the
// process was started to ignore (nohup) stays ignored.
void installTerminationHandlers(u32 graceSeconds);
// The signal of the first request to end; 0 while none came.
i32 terminationSignal();
// "SIGTERM", "SIGINT", "SIGHUP", else "signal".
const char* terminationSignalName(i32 signal);
// Keeps requests to end the process from the calling thread. Every thread
// the engine starts calls it first, so a request is taken by the main thread
// (or a thread a library started), never by a worker asleep in a wait. The
// sanitizer builds run a handler only once its thread next calls into the C
// library, which a worker asleep in the dispatcher's futex does not do until
// it is woken: the request, and with it the grace period, waited for ever.
void blockTerminationRequests();

} // namespace quern::platform
