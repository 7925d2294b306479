#pragma once
// Requests from outside to end the process (SIGTERM, SIGINT and SIGHUP here:
// the last comes when the terminal that started the program closes). The
// first request is noted for the program to see: it quits as it does when its
// window closes. A quit has one deadline, set when it begins (the first
// request, or the program's own quit): its waits have one disk limit, and
// the rest of the quit (the log) a grace period after them. Nothing moves the
// deadline, and a process still running at it is ended then, so that a
// program stuck in some wait still ends. A second SIGTERM or SIGINT ends the
// process at once. A crash during a quit keeps the quit's deadline. A hang-up is never one: a closing terminal may send more
// than one, and a closing session sends SIGTERM right after it, which joins
// the quit the hang-up began. Whatever ends the process here says why on
// standard error, naming the signals as they came, and exits with 128 + the
// number of the last one (1 for a quit no signal began), then what the end
// loses (setQuitLosses). A console nobody
// reads any more (a pipe whose reader ended) never ends the process: writes
// to it fail and what they carried is dropped.

#include "quern/Types.h"

namespace quern::platform {

// The most a wait for the disk may take before it is given up: a file the
// system does not answer for, the user storage's last requests, a loader's
// read at the quit. Long enough for any healthy disk to write a save.
inline constexpr u32 kQuitWaitLimitMilliseconds = 10000;

// Installs the handlers (again: only the times change) and ignores SIGPIPE.
// A quit's waits end `waitLimitMilliseconds` after it began, and the process
// is ended `graceSeconds` (whole seconds, at least one) after that. A hang-up
// the process was started to ignore (nohup) stays ignored. The calling thread
// is the one whose waits the line that ends the process names (QuitWait).
void installTerminationHandlers(u32 graceSeconds, u32 waitLimitMilliseconds = kQuitWaitLimitMilliseconds);
// The signal of the first request to end; 0 while none came.
i32 terminationSignal();
// Whether a request to end came, for a part of the program that quits on it:
// the first call that finds one says so in the log ("Quitting on SIGTERM"),
// once for the process, however many parts take it after and on whatever
// thread (the window's events, the start's steps, the quit's watch).
bool takeTerminationRequest();
// "SIGTERM", "SIGINT", "SIGHUP", else "signal".
const char* terminationSignalName(i32 signal);
// The program quits for a reason of its own (its window closed, its display
// went away, its run is over): the quit's deadline is set now, as a first
// request sets it. Once a quit began (by either), nothing sets it again. In a
// process that did not install the handlers it does nothing: no quit of the
// process's own is under way there.
void beginQuit();
// The quit is over: its deadline no longer ends the process. What runs after
// the program's own end (the C library's exit, a sanitizer's leak check) is
// not the quit's to time.
void endQuit();
// A quit began and has not ended: its deadline is the process's only one
// (the crash handler arms no limit of its own then).
bool quitUnderWay();
// What an end before the quit's own would lose, in one line ("" for
// nothing): the line that ends the process at once, or at the deadline,
// adds it, the quit's watch hands it to its onStuck, and a crash reads it
// (readQuitLosses). Copied (kQuitLossesSize bytes at most, its zero
// included, cut there), for the signal handlers to write without
// allocating; set whenever what it names changes, by the thread that
// changes it, one call at a time.
inline constexpr u32 kQuitLossesSize = 2048;
void setQuitLosses(const char* line);
// Async-signal-safe: the losses' line as last set whole, in `line`; false
// when there are none.
bool readQuitLosses(char (&line)[kQuitLossesSize]);
// Whether a quit began and its waits are over (the disk limit after its
// start has passed): every wait the quit meets gives up then, so the rest of
// the quit has its grace period before the deadline.
bool quitWaitsOver();
// A wait of the thread that installed the handlers for the system to answer
// (`file` to be `done`: "read"), which nothing can cut short. It moves no
// deadline: the line that ends the process names it, and when it began
// before the quit's waits were over and is still under way then, the
// quit's watch (watchQuitWaits) takes it over. Within
// another wait of the same thread, or on another thread, it does nothing.
// The words are copied (about 230 bytes at most).
class QuitWait {
public:
    QuitWait(const char* file, const char* done);
    // The file open as `descriptor`, its name looked up only when the wait
    // counts.
    QuitWait(int descriptor, const char* done);
    ~QuitWait();
    QuitWait(const QuitWait&) = delete;
    QuitWait& operator=(const QuitWait&) = delete;

private:
    void begin(const char* file, const char* done);

    bool m_active;
};

// Starts the quit's watch, a thread of its own that sleeps until a quit
// begins, then until its waits are over. A QuitWait of the thread that
// installed the handlers begun before then and still under way is stuck (a
// read the disk does not answer): it never returns, and `onStuck` is called
// on the watch's thread with the wait's words ("'misc.blob' to be read") and
// the losses' line (setQuitLosses, "" for none) to write what it can (the
// log) and end the process, before the deadline would end it with nothing
// written. A wait begun after that is the rest of the quit at work and is
// never taken over. `onBegun`, when given, is called on the watch's thread
// as the quit begins, to have another thread take what onStuck will need
// (the folder the log goes to): it makes no disk call itself, since one the
// disk does not answer would keep the watch from ever taking over. Once,
// after installTerminationHandlers.
void watchQuitWaits(void (*onStuck)(const char* wait, const char* losses), void (*onBegun)() = nullptr);

// Ends the process at once with `status`, its standard streams flushed,
// running nothing more: for a quit that leaves a thread stuck in a read,
// which the teardown would wait for or pull memory from under.
[[noreturn]] void endProcessNow(i32 status);

// Keeps requests to end the process from the calling thread, and takes the
// fault signals out of what it blocks, whatever it had. Every thread the
// engine starts blocks them (a NativeThread and the quit's watch from their
// first instruction, the watch every signal but the faults), so a request
// is taken by the main thread (or a thread a library started), never by a
// worker asleep in a wait. The sanitizer builds run a handler only once its
// thread next calls into the C library, which a worker asleep in the
// dispatcher's futex does not do until it is woken: the request, and with
// it the grace period, waited for ever.
void blockTerminationRequests();

} // namespace quern::platform
