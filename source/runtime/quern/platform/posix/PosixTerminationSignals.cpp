// The handlers write with write(2) from constant texts and end the process
// with _exit: both are safe in a signal handler, and neither waits for a lock
// a stuck thread may hold.

#include "quern/platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace quern::platform {
namespace {

// The signals as they came, for the line that ends the process at once. A
// closing terminal sends a few; a flood past the first ones is not listed.
constexpr u32 kKeptSignals = 8;

std::atomic<int> g_signal { 0 };
std::atomic<unsigned> g_graceSeconds { 1 };
std::atomic<u32> g_signalCount { 0 };
std::atomic<int> g_signals[kKeptSignals] {};
std::atomic<int> g_lastSignal { 0 };
// SIGTERM and SIGINT taken: someone asked, and asking twice ends at once.
std::atomic<u32> g_requests { 0 };

// The thread whose waits the grace period covers, and its wait under way.
// The name is written to the slot the handler is not pointed at, then the
// handler is pointed at it: a handler that comes between reads the old one
// whole.
constexpr u32 kWaitNameSize = 256;
pthread_t g_quitThread {};
std::atomic<bool> g_quitThreadKnown { false };
std::atomic<bool> g_waitUnderWay { false };
std::atomic<i64> g_waitProgressAt { 0 }; // milliseconds of the monotonic clock
std::atomic<u32> g_waitLimit { 0 };
std::atomic<bool> g_waitCovered { false }; // the grace period ended during it
char g_waitNames[2][kWaitNameSize] {};
std::atomic<int> g_waitName { 0 };

i64 monotonicMilliseconds()
{
    timespec now { };
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<i64>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// On the quit's thread, outside any other wait of it.
bool countsForTheQuit()
{
    return g_quitThreadKnown.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_quitThread)
        && !g_waitUnderWay.load();
}

void setWaitName(const char* file, const char* done)
{
    const int next = 1 - g_waitName.load(std::memory_order_relaxed);
    std::snprintf(g_waitNames[next], kWaitNameSize, "'%s' to be %s", file ? file : "", done ? done : "handled");
    g_waitName.store(next, std::memory_order_release);
}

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

void writeNumber(u64 number)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = end;
    *--first = '\0';
    do {
        *--first = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    writeText(first);
}

// "SIGHUP, SIGTERM, then SIGTERM": the `earlier` signals that came before
// `last`, as many as were kept; "SIGTERM" when it came alone.
void writeSignalsAsTheyCame(u32 earlier, int last)
{
    if (earlier == 0) {
        writeText(terminationSignalName(last));
        return;
    }
    for (u32 i = 0; i < earlier && i < kKeptSignals; ++i) {
        writeText(terminationSignalName(g_signals[i].load()));
        writeText(", ");
    }
    if (earlier > kKeptSignals)
        writeText("..., ");
    writeText("then ");
    writeText(terminationSignalName(last));
}

void onTerminationRequest(int signal)
{
    const int savedErrno = errno;
    const u32 earlier = g_signalCount.fetch_add(1);
    if (earlier < kKeptSignals)
        g_signals[earlier].store(signal);
    g_lastSignal.store(signal);
    // A hang-up only says the terminal is gone, and a closing terminal may
    // send more than one (the shell passes its own on, and the system sends
    // one when the shell ends): it never counts as asking again, nor does it
    // make the SIGTERM a closing session sends after it a second request.
    if (signal != SIGHUP && g_requests.fetch_add(1) > 0) {
        writeSignalsAsTheyCame(earlier, signal);
        writeText(": a second request, ending at once\n");
        _exit(128 + signal);
    }
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, signal))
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
    // Every request after the first (hang-ups among them) is listed, and the
    // last one gives the exit status, as when a second request ends it.
    const int last = g_lastSignal.load();
    const bool waiting = g_waitUnderWay.load();
    const char* waitName = g_waitNames[g_waitName.load(std::memory_order_acquire)];
    if (waiting) {
        const i64 deadline = g_waitProgressAt.load() + g_waitLimit.load() + i64 { g_graceSeconds.load() } * 1000;
        const i64 now = monotonicMilliseconds();
        if (now < deadline) {
            const u64 seconds = static_cast<u64>((deadline - now + 999) / 1000);
            if (!g_waitCovered.exchange(true)) {
                writeText("The grace period after ");
                writeSignalsAsTheyCame(g_signalCount.load() - 1, last);
                writeText(" is over while the program waits for ");
                writeText(waitName);
                writeText(": it ends within ");
                writeNumber(seconds);
                writeText(" s more\n");
            }
            alarm(static_cast<unsigned>(seconds));
            return;
        }
    }
    writeText("The program did not end within its grace period after ");
    writeSignalsAsTheyCame(g_signalCount.load() - 1, last);
    if (waiting) {
        writeText(" (still waiting for ");
        writeText(waitName);
        writeText(")");
    }
    writeText(": ending it now\n");
    _exit(128 + last);
}

void install(int signal, void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    // One handler at a time on a thread: its line is never cut by another's.
    sigemptyset(&action.sa_mask);
    for (int held : { SIGTERM, SIGINT, SIGHUP, SIGALRM })
        sigaddset(&action.sa_mask, held);
    // Interrupted system calls go on: the request is looked at between frames.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

void ignore(int signal)
{
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

} // namespace

void installTerminationHandlers(u32 graceSeconds)
{
    g_graceSeconds.store(graceSeconds > 0 ? graceSeconds : 1);
    g_quitThread = pthread_self();
    g_quitThreadKnown.store(true, std::memory_order_release);
    install(SIGALRM, &onGraceOver);
    install(SIGTERM, &onTerminationRequest);
    install(SIGINT, &onTerminationRequest);
    // The terminal that started the program went away. Started to outlive
    // it (nohup), the program finds the hang-up ignored and keeps it so.
    struct sigaction current { };
    if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
        install(SIGHUP, &onTerminationRequest);
    // A console through a pipe loses its reader when the terminal closes
    // (`| tee` is hung up too). Writing to it then fails with EPIPE and is
    // dropped, where the signal's default would end the process before its
    // quit saved anything.
    ignore(SIGPIPE);
}

i32 terminationSignal() { return g_signal.load(std::memory_order_acquire); }

QuitWait::QuitWait(const char* file, const char* done, u32 limitMilliseconds)
    : m_active(countsForTheQuit())
{
    if (m_active)
        begin(file, done, limitMilliseconds);
}

QuitWait::QuitWait(int descriptor, const char* done, u32 limitMilliseconds)
    : m_active(countsForTheQuit())
{
    if (!m_active)
        return;
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char file[kWaitNameSize];
    const ssize_t length = ::readlink(link, file, sizeof file - 1);
    file[length > 0 ? length : 0] = '\0';
    begin(length > 0 ? file : "a file", done, limitMilliseconds);
}

void QuitWait::begin(const char* file, const char* done, u32 limitMilliseconds)
{
    setWaitName(file, done);
    g_waitLimit.store(limitMilliseconds);
    g_waitProgressAt.store(monotonicMilliseconds());
    g_waitUnderWay.store(true);
}

QuitWait::~QuitWait()
{
    if (!m_active)
        return;
    // The fresh grace period first: an alarm that came between would find
    // no wait and end the process.
    if (g_waitCovered.load() && g_signal.load() != 0)
        alarm(g_graceSeconds.load());
    g_waitUnderWay.store(false);
    g_waitCovered.store(false);
}

void QuitWait::progress(const char* file, const char* done)
{
    if (!m_active)
        return;
    setWaitName(file, done);
    g_waitProgressAt.store(monotonicMilliseconds());
}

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
