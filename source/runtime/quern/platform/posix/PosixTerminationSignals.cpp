// The handlers write with write(2) from constant texts and end the process
// with _exit: both are safe in a signal handler, and neither waits for a lock
// a stuck thread may hold.

#include "quern/platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace quern::platform {
namespace {

std::atomic<int> g_signal { 0 };
std::atomic<unsigned> g_graceSeconds { 1 };

void writeText(const char* text)
{
    u64 length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<u64>(written);
    }
}

void onTerminationRequest(int signal)
{
    const int savedErrno = errno;
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, signal)) {
        // A closing terminal may hang up more than once (the shell passes
        // its own hang-up on to the program, and the system sends one when
        // the shell ends): that is not someone asking again.
        if (signal == SIGHUP) {
            errno = savedErrno;
            return;
        }
        writeText(terminationSignalName(signal));
        writeText(" again: ending at once\n");
        _exit(128 + signal);
    }
    alarm(g_graceSeconds.load());
    errno = savedErrno;
}

void onGraceOver(int signal)
{
    const int requested = g_signal.load();
    if (requested == 0) {
        // Not ours: an alarm with its default meaning ends the process.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    writeText("The program did not end within its grace period after ");
    writeText(terminationSignalName(requested));
    writeText(": ending it now\n");
    _exit(128 + requested);
}

void install(int signal, void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the request is looked at between frames.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

void installTerminationHandlers(u32 graceSeconds)
{
    g_graceSeconds.store(graceSeconds > 0 ? graceSeconds : 1);
    install(SIGALRM, &onGraceOver);
    install(SIGTERM, &onTerminationRequest);
    install(SIGINT, &onTerminationRequest);
    // The terminal that started the program went away. Started to outlive
    // it (nohup), the program finds the hang-up ignored and keeps it so.
    struct sigaction current { };
    if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
        install(SIGHUP, &onTerminationRequest);
}

i32 terminationSignal() { return g_signal.load(std::memory_order_acquire); }

void blockTerminationRequests()
{
    sigset_t requests;
    sigemptyset(&requests);
    sigaddset(&requests, SIGTERM);
    sigaddset(&requests, SIGINT);
    sigaddset(&requests, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &requests, nullptr);
}

const char* terminationSignalName(i32 signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

} // namespace quern::platform
