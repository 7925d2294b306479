#include "quern/platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

namespace quern::platform {
namespace {

// Each case runs in a death-test child: the handlers are the process's own.

TEST(TerminationSignalsDeathTest, TheFirstRequestIsNotedAndTheProcessGoesOn)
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
TEST(TerminationSignalsDeathTest, ASecondRequestEndsTheProcessAtOnce)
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

// A closing session hangs the program up and sends SIGTERM tens of
// milliseconds later: the hang-up is news that the terminal is gone, not
// someone asking, so the request that follows it is the first one. The quit
// the hang-up began goes on, and a second request still ends it at once.
TEST(TerminationSignalsDeathTest, AHangUpAndTheRequestAfterItAreOneQuit)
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
TEST(TerminationSignalsDeathTest, AWriteToAClosedConsoleFailsAndTheProcessGoesOn)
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
TEST(TerminationSignalsDeathTest, AHangUpAfterARequestDoesNotEndTheProcessAtOnce)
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
TEST(TerminationSignalsDeathTest, AHangUpIgnoredAtTheStartStaysIgnored)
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

// A program that does not end after the first request (stuck in a wait) is
// ended when the grace period is over. The line names the signals as they
// came, and the exit status is the last one's, as when a second request
// ends it: a closing session's hang-up and SIGTERM end with SIGTERM's.
TEST(TerminationSignalsDeathTest, AProgramStillRunningAfterTheGracePeriodIsEnded)
{
    struct Case {
        std::vector<int> signals;
        const char* message;
    };
    const Case cases[] = {
        { { SIGINT }, "^The program did not end within its grace period after SIGINT: ending it now\n$" },
        { { SIGHUP, SIGTERM },
            "^The program did not end within its grace period after SIGHUP, then SIGTERM: ending it now\n$" },
        { { SIGTERM, SIGHUP, SIGHUP },
            "^The program did not end within its grace period after SIGTERM, SIGHUP, then SIGHUP: ending it now\n$" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            {
                installTerminationHandlers(1);
                for (int signal : c.signals)
                    raise(signal);
                for (;;)
                    pause();
            },
            ::testing::ExitedWithCode(128 + c.signals.back()), c.message);
    }
}

// A wait the quit meets (a file the system does not answer for) holds the
// grace period off up to its own limit, and says so; one that ends then
// leaves the quit going on. Past its limit the wait is ended, named.
TEST(TerminationSignalsDeathTest, AWaitTheQuitMeetsHoldsTheGracePeriodOffUpToItsLimit)
{
    EXPECT_EXIT(
        {
            installTerminationHandlers(1);
            // The handler's line comes through a pipe, so the wait ends once
            // it was said, whenever that is.
            const int console = dup(STDERR_FILENO);
            int ends[2];
            if (console < 0 || pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0)
                _exit(1);
            std::string line;
            {
                const QuitWait waiting("settings.ini", "read", 60000);
                raise(SIGTERM);
                for (char c = 0; c != '\n' && read(ends[0], &c, 1) == 1;)
                    line += c;
            }
            dup2(console, STDERR_FILENO);
            if (write(STDERR_FILENO, line.data(), line.size()) < 0)
                _exit(1);
            _exit(7);
        },
        ::testing::ExitedWithCode(7),
        "^The grace period after SIGTERM is over while the program waits for 'settings.ini' to be read: it ends "
        "within [0-9]+ s more\n$");
    EXPECT_EXIT(
        {
            installTerminationHandlers(1);
            const QuitWait waiting("default.save", "written", 0);
            raise(SIGTERM);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(128 + SIGTERM),
        "^The program did not end within its grace period after SIGTERM \\(still waiting for 'default.save' to be "
        "written\\): ending it now\n$");
}

} // namespace
} // namespace quern::platform
