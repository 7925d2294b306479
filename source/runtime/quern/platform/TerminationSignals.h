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

// The most a wait the quit meets may go without progress (a file the system
// does not answer for, the user storage's last requests) before it is given
// up: long enough for any healthy disk to write a save.
inline constexpr u32 kQuitWaitLimitMilliseconds = 10000;

// Installs the handlers (again: only the grace period changes) and ignores
// SIGPIPE. The grace period is whole seconds, at least one. A hang-up the
// process was started to ignore (nohup) stays ignored. The calling thread is
// the one whose waits the grace period covers (QuitWait).
void installTerminationHandlers(u32 graceSeconds);
// The signal of the first request to end; 0 while none came.
i32 terminationSignal();
// "SIGTERM", "SIGINT", "SIGHUP", else "signal".
const char* terminationSignalName(i32 signal);
// A wait on the thread that installed the handlers that a quit may meet:
// a file the system has not answered for yet, the storage's last requests at
// the exit. While one goes on, the grace period does not end the process: it
// is over only once the wait has also gone `limitMilliseconds` without
// progress and a grace period more has passed, so a wait that gives itself
// up at its limit leaves the quit a whole grace period for the rest (the
// log). The line that ends the process names the wait; so does one when the
// grace period is over and the wait goes on. A wait that ends after its
// grace period was over gives the rest of the quit a grace period of its
// own. Within another wait of the same thread, or on another thread, it
// does nothing. The wait is for `file` to be `done` ("read"): the words are
// copied (about 230 bytes of them at most).
class QuitWait {
public:
    QuitWait(const char* file, const char* done, u32 limitMilliseconds);
    // The file open as `descriptor`, its name looked up only when the wait
    // counts.
    QuitWait(int descriptor, const char* done, u32 limitMilliseconds);
    ~QuitWait();
    QuitWait(const QuitWait&) = delete;
    QuitWait& operator=(const QuitWait&) = delete;

    // Something finished: the limit counts afresh, now waiting for `file`
    // to be `done`.
    void progress(const char* file, const char* done);

private:
    void begin(const char* file, const char* done, u32 limitMilliseconds);

    bool m_active;
};

// Keeps requests to end the process from the calling thread. Every thread
// the engine starts calls it first, so a request is taken by the main thread
// (or a thread a library started), never by a worker asleep in a wait. The
// sanitizer builds run a handler only once its thread next calls into the C
// library, which a worker asleep in the dispatcher's futex does not do until
// it is woken: the request, and with it the grace period, waited for ever.
void blockTerminationRequests();

} // namespace quern::platform
