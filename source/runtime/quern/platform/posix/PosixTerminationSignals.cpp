// The handlers write with write(2) from constant texts and end the process
// with _exit: both are safe in a signal handler, and neither waits for a lock
// a stuck thread may hold. The deadline is an alarm, armed once per quit.

#include "quern/platform/TerminationSignals.h"

#include "quern/debug/ShownText.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/CrashText.h"
#include "quern/platform/Seqlock.h"
#include "quern/platform/Thread.h"
#include "quern/platform/posix/PosixThreadSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

namespace quern::platform {
namespace {

// The signals as they came, for the line that ends the process at once. A
// closing terminal sends a few; a flood past the first ones is not listed.
constexpr u32 kKeptSignals = 8;

std::atomic<int> g_signal { 0 };
std::atomic<unsigned> g_graceSeconds { 1 };
std::atomic<u32> g_waitLimit { 0 };
std::atomic<u32> g_signalCount { 0 };
std::atomic<int> g_signals[kKeptSignals] {};
std::atomic<int> g_lastSignal { 0 };
// SIGTERM and SIGINT taken: someone asked, and asking twice ends at once.
std::atomic<u32> g_requests { 0 };
// When the quit began (milliseconds of the monotonic clock), 0 before.
std::atomic<i64> g_quitBegan { 0 };

// The thread whose waits the line that ends the process names, and its wait
// under way, whose name a handler on any thread reads whole.
// Room for a path of kShownPathBytes with every byte escaped.
constexpr u32 kWaitNameSize = 4 * debug::kShownPathBytes + 64;
struct WaitName {
    char text[kWaitNameSize];
};
pthread_t g_quitThread {};
std::atomic<bool> g_quitThreadKnown { false };
// When the wait under way began (milliseconds of the monotonic clock), 0
// for no wait, or kTakenOver for a wait the quit's watch took over: the wait
// then never returns to its thread, and the watch ends the process. One
// value, so that the watch takes over the very wait whose start it read.
constexpr i64 kTakenOver = -1;
std::atomic<i64> g_waitBegan { 0 };
Seqlock<WaitName> g_waitName;
// What an end before the quit's own would lose, kept ready as the wait's
// name is.
struct Losses {
    char text[kQuitLossesSize];
};
Seqlock<Losses> g_losses;
// Posted once when the quit begins (from a handler too: sem_post is safe
// there), for the quit's watch.
sem_t g_quitBegun;
std::atomic<bool> g_watched { false };
void (*g_onBegun)() = nullptr;
void (*g_onStuck)(const char* wait, const char* losses) = nullptr;
// endQuit came: an alarm from here on is not the quit's.
std::atomic<bool> g_quitOver { false };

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
        && g_waitBegan.load() == 0;
}

void setWaitName(const char* file, const char* done)
{
    // Quoted as every message quotes a path: a long one cut in its middle
    // (the line only has to say which wait it was); escaped where it is shown.
    WaitName wait;
    CrashText name(wait.text, kWaitNameSize);
    name.add('\'').addShownPath(file ? file : "", debug::kShownPathBytes).add("' to be ").add(done ? done : "handled");
    g_waitName.write(wait);
}

// The wait's name as it was last set whole; "a file to be handled" when none
// held still long enough to be read.
WaitName waitName()
{
    WaitName wait;
    if (!g_waitName.read(wait))
        std::memcpy(wait.text, "a file to be handled", sizeof "a file to be handled");
    return wait;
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

// The losses' line, when there are any, after the line that ends the process.
void writeLosses()
{
    char line[kQuitLossesSize];
    if (!readQuitLosses(line))
        return;
    writeText(line);
    writeText("\n");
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

// The quit's whole time in whole seconds: its waits, then the grace period.
unsigned quitSeconds()
{
    return (g_waitLimit.load() + 999) / 1000 + g_graceSeconds.load();
}

// The first quit, by a request or the program's own, sets the deadline; any
// later one finds it set.
void beginQuitAt(i64 now)
{
    i64 expected = 0;
    if (!g_quitBegan.compare_exchange_strong(expected, now > 0 ? now : 1))
        return;
    alarm(quitSeconds());
    if (g_watched.load())
        sem_post(&g_quitBegun);
}

void sleepUntil(i64 milliseconds)
{
    timespec until { static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000 };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) { }
}

// Once the quit's waits are over, a wait the quit's thread began before then
// and is still inside (a file the system does not answer for) is stuck: it
// is taken over, never returns, and onStuck writes what it can and ends the
// process before the deadline. A wait begun since is the rest of the quit at
// work (the recording's write, the log's own) and is left to end; the
// deadline still stands over it.
void* watchTheQuit(void*)
{
    setCurrentThreadName("Quit watch");
    // onStuck writes the log from here: a stack overflow in it is reported
    // as on any thread the engine starts.
    installCrashHandlerForThread();
    while (sem_wait(&g_quitBegun) != 0) { }
    if (g_onBegun)
        g_onBegun();
    const i64 over = g_quitBegan.load() + g_waitLimit.load();
    sleepUntil(over);
    i64 began = g_waitBegan.load();
    if (began > 0 && began < over && g_waitBegan.compare_exchange_strong(began, kTakenOver)) {
        char line[kQuitLossesSize];
        if (!readQuitLosses(line))
            line[0] = '\0';
        g_onStuck(waitName().text, line);
        _exit(1);
    }
    removeCrashHandlerForThread();
    return nullptr;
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
        writeLosses();
        _exit(128 + signal);
    }
    int expected = 0;
    g_signal.compare_exchange_strong(expected, signal);
    beginQuitAt(monotonicMilliseconds());
    errno = savedErrno;
}

void onQuitDeadline(int signal)
{
    if (g_quitBegan.load() == 0 || g_quitOver.load()) {
        // Not ours (the crash handler's own limit, outside a quit): an alarm
        // with its default meaning ends the process.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    // Every request (hang-ups among them) is listed, and the last one gives
    // the exit status, as when a second request ends it.
    const int last = g_lastSignal.load();
    writeText("The program did not end within ");
    writeNumber(quitSeconds());
    if (last != 0) {
        writeText(" s after ");
        writeSignalsAsTheyCame(g_signalCount.load() - 1, last);
    } else {
        writeText(" s of its quit");
    }
    if (g_waitBegan.load() != 0) {
        writeText(" (still waiting for ");
        const WaitName wait = waitName();
        writeShown(STDERR_FILENO, wait.text, std::strlen(wait.text));
        writeText(")");
    }
    writeText(": ending it now\n");
    writeLosses();
    _exit(last != 0 ? 128 + last : 1);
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

void installTerminationHandlers(u32 graceSeconds, u32 waitLimitMilliseconds)
{
    g_graceSeconds.store(graceSeconds > 0 ? graceSeconds : 1);
    g_waitLimit.store(waitLimitMilliseconds);
    g_quitThread = pthread_self();
    g_quitThreadKnown.store(true, std::memory_order_release);
    install(SIGALRM, &onQuitDeadline);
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

void beginQuit()
{
    if (g_quitThreadKnown.load(std::memory_order_acquire))
        beginQuitAt(monotonicMilliseconds());
}

void endQuit()
{
    if (g_quitBegan.load() == 0)
        return;
    // The alarm goes first: one that came between would find the quit over
    // and take its default meaning, ending the process that was leaving.
    alarm(0);
    g_quitOver.store(true);
}

bool quitUnderWay() { return g_quitBegan.load() != 0 && !g_quitOver.load(); }

void setQuitLosses(const char* line)
{
    Losses losses;
    CrashText text(losses.text, kQuitLossesSize);
    text.add(line);
    g_losses.write(losses);
}

bool readQuitLosses(char (&line)[kQuitLossesSize])
{
    Losses losses;
    if (!g_losses.read(losses) || losses.text[0] == '\0')
        return false;
    std::memcpy(line, losses.text, kQuitLossesSize);
    return true;
}

bool quitWaitsOver()
{
    const i64 began = g_quitBegan.load();
    return began != 0 && monotonicMilliseconds() - began >= i64 { g_waitLimit.load() };
}

QuitWait::QuitWait(const char* file, const char* done)
    : m_active(countsForTheQuit())
{
    if (m_active)
        begin(file, done);
}

QuitWait::QuitWait(int descriptor, const char* done)
    : m_active(countsForTheQuit())
{
    if (!m_active)
        return;
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char file[4096];
    const ssize_t length = ::readlink(link, file, sizeof file - 1);
    file[length > 0 ? length : 0] = '\0';
    begin(length > 0 ? file : "a file", done);
}

void QuitWait::begin(const char* file, const char* done)
{
    setWaitName(file, done);
    const i64 now = monotonicMilliseconds();
    g_waitBegan.store(now > 0 ? now : 1);
}

QuitWait::~QuitWait()
{
    if (!m_active)
        return;
    // Taken over by the quit's watch, which is ending the process: nothing
    // more runs here.
    // Only the watch changes the value meanwhile, and only to take it over.
    i64 began = g_waitBegan.load();
    if (began == kTakenOver || !g_waitBegan.compare_exchange_strong(began, 0))
        for (;;)
            ::pause();
}

void watchQuitWaits(void (*onStuck)(const char* wait, const char* losses), void (*onBegun)())
{
    if (!onStuck || g_watched.load())
        return;
    g_onStuck = onStuck;
    g_onBegun = onBegun;
    sem_init(&g_quitBegun, 0, 0);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Requests to end the process stay the main thread's to take; a fault
    // on the watch still reaches the crash handler.
    pthread_t thread;
    if (startSystemThread(thread, &attributes, &watchTheQuit, nullptr, BlockedSignals::AllButFaults)) {
        g_watched.store(true);
        // A quit begun before the watch: it looks at it at once.
        if (g_quitBegan.load() != 0)
            sem_post(&g_quitBegun);
    }
    pthread_attr_destroy(&attributes);
}

void endProcessNow(i32 status)
{
    std::fflush(nullptr);
    _exit(status);
}

void blockTerminationRequests() { blockSignals(BlockedSignals::TerminationRequests); }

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
