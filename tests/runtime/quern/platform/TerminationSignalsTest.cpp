#include "quern/platform/TerminationSignals.h"

#include "quern/debug/StackTrace.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/Thread.h"
#include "support/FileContents.h"
#include "support/StackOverflow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

// The faulting functions, which the crash reports below must name.
namespace thread_fault_fixture {

// Opaque to the optimiser, so the store really happens at run time. The
// fault is left to the hardware even in sanitizer builds.
int* volatile g_nowhere = nullptr;

__attribute__((noinline, no_sanitize_undefined)) void writeThroughNullOnTheWatch()
{
    *g_nowhere = 1;
    asm volatile("" ::: "memory");
}

// A call through a corrupt function pointer: it jumps to no code, and the
// report starts at this caller.
void (*volatile g_corruptCall)() = reinterpret_cast<void (*)()>(0x41414141);

__attribute__((noinline, no_sanitize_undefined)) void callNowhereOnTheWatch()
{
    g_corruptCall();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void overflowTheWatchsStack()
{
    crash_fixture::recurse(0);
    asm volatile("" ::: "memory");
}

__attribute__((noinline, no_sanitize_undefined)) quern::u32 writeThroughNullOnAThread(void*)
{
    *g_nowhere = 1;
    asm volatile("" ::: "memory");
    return 0;
}

} // namespace thread_fault_fixture

namespace quern::platform {
namespace {

// Each case runs in a death-test child: the handlers are the process's own.
// The child starts as a program started from a terminal does, with the
// hang-up at its default: a test run started under nohup hands it an ignored
// one, which the handlers keep ignoring (the case of its own below).
class TerminationSignalsDeathTest : public ::testing::Test {
protected:
    void SetUp() override { m_hangUp = ::signal(SIGHUP, SIG_DFL); }
    void TearDown() override { ::signal(SIGHUP, m_hangUp); }

private:
    sighandler_t m_hangUp = SIG_DFL;
};

TEST_F(TerminationSignalsDeathTest, TheFirstRequestIsNotedAndTheProcessGoesOn)
{
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(terminationSignalName(signal));
        EXPECT_EXIT(
            {
                installTerminationHandlers(60);
                if (terminationSignal() != 0)
                    _exit(1);
                raise(signal);
                _exit(terminationSignal() == signal ? 7 : 2);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

// The line names the signals in the order they came, the one that ended the
// process last.
TEST_F(TerminationSignalsDeathTest, ASecondRequestEndsTheProcessAtOnce)
{
    struct Case {
        std::vector<int> signals;
        const char* message;
    };
    const Case cases[] = {
        { { SIGTERM, SIGINT }, "^SIGTERM, then SIGINT: a second request, ending at once\n$" },
        { { SIGINT, SIGTERM }, "^SIGINT, then SIGTERM: a second request, ending at once\n$" },
        { { SIGTERM, SIGTERM }, "^SIGTERM, then SIGTERM: a second request, ending at once\n$" },
        { { SIGINT, SIGINT }, "^SIGINT, then SIGINT: a second request, ending at once\n$" },
        { { SIGHUP, SIGTERM, SIGTERM }, "^SIGHUP, SIGTERM, then SIGTERM: a second request, ending at once\n$" },
        { { SIGHUP, SIGINT, SIGINT }, "^SIGHUP, SIGINT, then SIGINT: a second request, ending at once\n$" },
        { { SIGTERM, SIGHUP, SIGINT }, "^SIGTERM, SIGHUP, then SIGINT: a second request, ending at once\n$" },
        // More hang-ups than the line keeps: the first ones, then the last.
        { { SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGTERM, SIGINT },
            "^SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, \\.\\.\\., then SIGINT: "
            "a second request, ending at once\n$" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            {
                installTerminationHandlers(60);
                for (int signal : c.signals)
                    raise(signal);
                _exit(0);
            },
            ::testing::ExitedWithCode(128 + c.signals.back()), c.message);
    }
}

// What an end at once loses (finishes waiting in memory for the savegame's
// read) once went without a word: the line the program keeps ready follows
// the one that ends it, at a second request and at the deadline; the last
// one set, and none once it is set empty.
TEST_F(TerminationSignalsDeathTest, AnEndBeforeTheQuitsOwnSaysWhatItLoses)
{
    struct Case {
        const char* how;
        std::vector<const char*> losses;
        bool secondRequest;
        const char* message;
    };
    const Case cases[] = {
        { "a second request", { "Playground lost", "Playground, Cliffs lost" }, true,
            "^SIGINT, then SIGTERM: a second request, ending at once\nPlayground, Cliffs lost\n$" },
        { "the deadline", { "Playground lost" }, false,
            "^The program did not end within 1 s after SIGINT: ending it now\nPlayground lost\n$" },
        { "a second request once nothing is lost", { "Playground lost", "" }, true,
            "^SIGINT, then SIGTERM: a second request, ending at once\n$" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EXIT(
            {
                installTerminationHandlers(1, 0);
                for (const char* line : c.losses)
                    setQuitLosses(line);
                raise(SIGINT);
                if (c.secondRequest)
                    raise(SIGTERM);
                for (;;)
                    pause();
            },
            ::testing::ExitedWithCode(128 + (c.secondRequest ? SIGTERM : SIGINT)), c.message);
    }
}

// A closing session hangs the program up and sends SIGTERM tens of
// milliseconds later: the hang-up is news that the terminal is gone, not
// someone asking, so the request that follows it is the first one. The quit
// the hang-up began goes on, and a second request still ends it at once.
TEST_F(TerminationSignalsDeathTest, AHangUpAndTheRequestAfterItAreOneQuit)
{
    const std::vector<int> cases[] = {
        { SIGHUP, SIGTERM },
        { SIGHUP, SIGINT },
        { SIGHUP, SIGHUP, SIGTERM },
        { SIGHUP, SIGTERM, SIGHUP },
    };
    for (const std::vector<int>& signals : cases) {
        SCOPED_TRACE(::testing::PrintToString(signals));
        EXPECT_EXIT(
            {
                installTerminationHandlers(60);
                for (int signal : signals)
                    raise(signal);
                _exit(terminationSignal() == SIGHUP ? 7 : 2);
            },
            ::testing::ExitedWithCode(7), "^$");
    }
}

// The console may be a pipe whose reader has ended (`| tee` in a terminal
// that closed, which hangs up both): writing to it must fail, not end the
// process before its quit is saved.
TEST_F(TerminationSignalsDeathTest, AWriteToAClosedConsoleFailsAndTheProcessGoesOn)
{
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0)
                _exit(1);
            close(ends[0]);
            if (dup2(ends[1], STDOUT_FILENO) < 0)
                _exit(1);
            installTerminationHandlers(60);
            const ssize_t written = write(STDOUT_FILENO, "lost\n", 5);
            _exit(written == -1 && errno == EPIPE ? 7 : 2);
        },
        ::testing::ExitedWithCode(7), "^$");
}

// A closing terminal hangs up more than once (the shell passes its hang-up
// on, and the system sends another when the shell ends): a repeated hang-up
// is no second request, and the program still quits in its own time.
TEST_F(TerminationSignalsDeathTest, AHangUpAfterARequestDoesNotEndTheProcessAtOnce)
{
    for (int first : { SIGHUP, SIGTERM }) {
        SCOPED_TRACE(terminationSignalName(first));
        EXPECT_EXIT(
            {
                installTerminationHandlers(60);
                raise(first);
                raise(SIGHUP);
                raise(SIGHUP);
                _exit(terminationSignal() == first ? 7 : 2);
            },
            ::testing::ExitedWithCode(7), "^$");
    }
}

// Started to outlive its terminal (nohup), the program keeps ignoring the
// hang-up and takes no request from it.
TEST_F(TerminationSignalsDeathTest, AHangUpIgnoredAtTheStartStaysIgnored)
{
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            installTerminationHandlers(60);
            raise(SIGHUP);
            _exit(terminationSignal() == 0 ? 7 : 2);
        },
        ::testing::ExitedWithCode(7), "");
}

// A program that does not end after the first request (stuck somewhere) is
// ended at the quit's deadline: its waits' limit (none here), then the grace
// period. The line names the signals as they came, and the exit status is the
// last one's, as when a second request ends it: a closing session's hang-up
// and SIGTERM end with SIGTERM's.
TEST_F(TerminationSignalsDeathTest, AProgramStillRunningAtTheQuitsDeadlineIsEnded)
{
    struct Case {
        std::vector<int> signals;
        const char* message;
    };
    const Case cases[] = {
        { { SIGINT }, "^The program did not end within 1 s after SIGINT: ending it now\n$" },
        { { SIGHUP, SIGTERM }, "^The program did not end within 1 s after SIGHUP, then SIGTERM: ending it now\n$" },
        { { SIGTERM, SIGHUP, SIGHUP },
            "^The program did not end within 1 s after SIGTERM, SIGHUP, then SIGHUP: ending it now\n$" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            {
                installTerminationHandlers(1, 0);
                for (int signal : c.signals)
                    raise(signal);
                for (;;)
                    pause();
            },
            ::testing::ExitedWithCode(128 + c.signals.back()), c.message);
    }
}

// A disk that keeps answering slowly: each read is a wait of its own, and
// once each ended after the grace period gave the quit a fresh one, so the
// quit went on for as long as reads came. The deadline is set once, at the
// request; no wait moves it. The child ends itself long after it, so a
// deadline that moved shows as its status.
TEST_F(TerminationSignalsDeathTest, ReadsThatKeepAnsweringDoNotMoveTheQuitsDeadline)
{
    EXPECT_EXIT(
        {
            installTerminationHandlers(1, 1000);
            raise(SIGTERM);
            for (int read = 0; read < 600'000; ++read) {
                const QuitWait waiting("misc.blob", "read");
                usleep(100);
            }
            _exit(7);
        },
        ::testing::ExitedWithCode(128 + SIGTERM),
        "^The program did not end within 2 s after SIGTERM( \\(still waiting for 'misc\\.blob' to be read\\))?: "
        "ending it now\n$");
}

// The quit's waits end at the disk limit after it began, by a request or by
// the program's own quit; a request after the program's quit began sets
// nothing again. A program still running at the deadline of a quit no signal
// began ends with status 1.
TEST_F(TerminationSignalsDeathTest, TheQuitsWaitsEndAtTheDiskLimitAfterItsStart)
{
    struct Case {
        const char* how;
        bool signalled;
    };
    const Case cases[] = { { "by a request", true }, { "by the program", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EXIT(
            {
                installTerminationHandlers(60, 100);
                if (quitWaitsOver())
                    _exit(2);
                // No sooner than the limit. Read before the quit begins: a
                // nap between its start and this read would count against
                // the limit, and a busy machine would fail the check.
                const timespec began = [] { timespec now {}; clock_gettime(CLOCK_MONOTONIC, &now); return now; }();
                if (c.signalled)
                    raise(SIGTERM);
                else
                    beginQuit();
                for (int nap = 0; !quitWaitsOver(); ++nap) {
                    if (nap > 600'000)
                        _exit(3);
                    usleep(100);
                }
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const long elapsed = (now.tv_sec - began.tv_sec) * 1000 + (now.tv_nsec - began.tv_nsec) / 1'000'000;
                if (elapsed < 99)
                    _exit(4);
                // The alarm was armed once, for the whole quit.
                const unsigned left = alarm(0);
                _exit(left > 0 && left <= 61 ? 7 : 5);
            },
            ::testing::ExitedWithCode(7), "^$");
    }
    EXPECT_EXIT(
        {
            installTerminationHandlers(1, 0);
            beginQuit();
            raise(SIGHUP);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(128 + SIGHUP), "^The program did not end within 1 s after SIGHUP: ending it now\n$");
    EXPECT_EXIT(
        {
            installTerminationHandlers(1, 0);
            beginQuit();
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(1), "^The program did not end within 1 s of its quit: ending it now\n$");
}

// What runs after the program's own end (a sanitizer's leak check) is not
// the quit's to time.
TEST_F(TerminationSignalsDeathTest, AnEndedQuitNoLongerEndsTheProcess)
{
    EXPECT_EXIT(
        {
            installTerminationHandlers(1, 0);
            beginQuit();
            endQuit();
            _exit(alarm(0) == 0 ? 7 : 2);
        },
        ::testing::ExitedWithCode(7), "^$");
}

// Unit tests and tools run the game's parts without the handlers: a quit of
// theirs starts no deadline, and no wait of theirs is cut short.
TEST_F(TerminationSignalsDeathTest, AProcessWithoutTheHandlersHasNoQuitDeadline)
{
    EXPECT_EXIT(
        {
            beginQuit();
            _exit(!quitWaitsOver() && alarm(0) == 0 ? 7 : 2);
        },
        ::testing::ExitedWithCode(7), "^$");
}

void sayTheStuckWait(const char* wait, const char* losses)
{
    const std::string lines = std::string(wait) + "\n" + losses + "\n";
    if (write(STDERR_FILENO, lines.data(), lines.size()) < 0)
        _exit(1);
    _exit(7);
}

// A wait nothing can cut short (a read the disk does not answer) begun before
// the quit's waits are over, and still under way then, is stuck: the watch
// takes it over, says what it waited for and what the end loses (where the
// game writes its log) and ends the process before the deadline. A wait that
// ended in time is not: the deadline ends the process then. Nor are waits
// begun after (the recording's write, the log's own), which once were taken
// over whenever the watch looked while one was under way: the quit ends as
// it would without the watch.
TEST_F(TerminationSignalsDeathTest, TheQuitsWatchTakesOverOnlyAWaitBegunBeforeTheWaitsWereOver)
{
    EXPECT_EXIT(
        {
            installTerminationHandlers(60, 100);
            watchQuitWaits(&sayTheStuckWait);
            setQuitLosses("Savegame default.save not written: the levels finished in this run are not kept: Playground");
            const QuitWait waiting("settings.ini", "read");
            raise(SIGTERM);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(7),
        "^'settings\\.ini' to be read\nSavegame default\\.save not written: the levels finished in this run are not "
        "kept: Playground\n$");
    EXPECT_EXIT(
        {
            installTerminationHandlers(1, 100);
            watchQuitWaits(&sayTheStuckWait);
            {
                const QuitWait waiting("settings.ini", "read");
                raise(SIGTERM);
            }
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "^The program did not end within 2 s after SIGTERM: ending it now\n$");
    EXPECT_EXIT(
        {
            installTerminationHandlers(60, 100);
            watchQuitWaits(&sayTheStuckWait);
            raise(SIGTERM);
            while (!quitWaitsOver())
                usleep(1000);
            // Longer each than the watch ever took to look again.
            for (int wait = 0; wait < 3; ++wait) {
                const QuitWait waiting("playground.replay", "written");
                usleep(200'000);
            }
            _exit(9);
        },
        ::testing::ExitedWithCode(9), "^$");
}

// The wait the deadline's line names is a path from outside: it shows as the
// crash messages show text, its control bytes escaped.
TEST_F(TerminationSignalsDeathTest, TheWaitTheDeadlineNamesShowsItsControlBytesEscaped)
{
    EXPECT_EXIT(
        {
            installTerminationHandlers(1, 100);
            const QuitWait waiting("a\x1b[2J\nb\xC2\x9B", "read");
            raise(SIGTERM);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(128 + SIGTERM),
        "^The program did not end within 2 s after SIGTERM \\(still waiting for 'a\\\\x1b\\[2J\\\\nb\\\\xc2\\\\x9b' to be "
        "read\\): ending it now\n$");
}

} // namespace
} // namespace quern::platform

namespace quern::platform {
namespace {

struct ThreadFaultCase {
    const char* name;
    void (*crash)();
    const char* exception;
    const char* frame;
};

// The quit's watch ran with every signal blocked, the faults among them: a
// fault on it ended the process at once, with no line and no dump, and a
// NativeThread started by a thread that blocked them (the watch, a
// library's) inherited them. A real fault on each is reported whole: the
// line, the stack from the faulting function, the dump with its module list,
// and the handler's status.
const ThreadFaultCase kThreadFaultCases[] = {
    { "QuitWatchWritesThroughNull",
        [] {
            installTerminationHandlers(60, 100);
            watchQuitWaits(&sayTheStuckWait, &thread_fault_fixture::writeThroughNullOnTheWatch);
            raise(SIGTERM);
        },
        "EXCEPTION_ACCESS_VIOLATION", "thread_fault_fixture::writeThroughNullOnTheWatch" },
    { "QuitWatchCallsAnUnmappedAddress",
        [] {
            installTerminationHandlers(60, 100);
            watchQuitWaits(&sayTheStuckWait, &thread_fault_fixture::callNowhereOnTheWatch);
            raise(SIGTERM);
        },
        "EXCEPTION_ACCESS_VIOLATION", "thread_fault_fixture::callNowhereOnTheWatch" },
    { "QuitWatchOverflowsItsStack",
        [] {
            installTerminationHandlers(60, 100);
            watchQuitWaits(&sayTheStuckWait, &thread_fault_fixture::overflowTheWatchsStack);
            raise(SIGTERM);
        },
        "EXCEPTION_STACK_OVERFLOW", "crash_fixture::recurse" },
    { "NativeThreadStartedByAThreadBlockingEverySignal",
        [] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            NativeThread thread;
            thread.create(&thread_fault_fixture::writeThroughNullOnAThread, nullptr, "Faulting");
            thread.resume();
            thread.join();
        },
        "EXCEPTION_ACCESS_VIOLATION", "thread_fault_fixture::writeThroughNullOnAThread" },
};

class AFaultOnAThreadTheEngineStarts : public ::testing::TestWithParam<ThreadFaultCase> { };

TEST_P(AFaultOnAThreadTheEngineStarts, IsReportedWhole)
{
    const ThreadFaultCase& c = GetParam();
    // The same folder in the test and in its death-test child, which runs
    // the test again from its start.
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / (std::string("quern_fault_") + c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    EXPECT_EXIT(
        {
            // The frames are named as a player's report names them, from
            // the symbols read before the crash.
            debug::setStackTraceSourceLines(true);
            installCrashHandler();
            debug::StackFrame frame;
            debug::captureStackTrace(&frame, 1, 0);
            setCrashHandlingEnabled(true);
            setCrashInteractive(false);
            if (!setDumpDirectory(folder.c_str()))
                _exit(2);
            c.crash();
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(1),
        // A call to no code says so before the stack, which starts at its caller.
        std::string("^Process crashed, writing mini-dump!\n(Not code: a call or jump went to 0x41414141; the stack "
                    "starts at its caller\n)?")
            + c.exception
            + " - Stack trace:\n(0x[^\n]*\n)*0x[0-9a-f]+: " + c.frame);
    std::vector<std::filesystem::path> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string report = quern::testing::readFile(dumps[0]);
    EXPECT_NE(report.find(std::string("Exception: ") + c.exception), std::string::npos) << report;
    const std::size_t stack = report.find("\nStack trace:\n0x");
    const std::size_t modules = report.find("\n\nModules (load address, build id, path):\n");
    ASSERT_NE(stack, std::string::npos) << report;
    ASSERT_NE(modules, std::string::npos) << report;
    EXPECT_NE(report.substr(stack, modules - stack).find(c.frame), std::string::npos) << report;
    EXPECT_NE(report.find("/quern_platform_tests\n", modules), std::string::npos) << report;
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignalsDeathTest, AFaultOnAThreadTheEngineStarts,
    ::testing::ValuesIn(kThreadFaultCases),
    [](const ::testing::TestParamInfo<ThreadFaultCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quern::platform
