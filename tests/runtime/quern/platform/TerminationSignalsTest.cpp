#include "quern/platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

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

TEST(TerminationSignalsDeathTest, ASecondRequestEndsTheProcessAtOnce)
{
    struct Case {
        int first;
        int second;
        const char* message;
    };
    const Case cases[] = {
        { SIGTERM, SIGINT, "^SIGINT again: ending at once\n$" },
        { SIGINT, SIGTERM, "^SIGTERM again: ending at once\n$" },
        { SIGTERM, SIGTERM, "^SIGTERM again: ending at once\n$" },
        { SIGHUP, SIGTERM, "^SIGTERM again: ending at once\n$" },
        { SIGHUP, SIGINT, "^SIGINT again: ending at once\n$" },
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                installTerminationHandlers(60);
                raise(c.first);
                raise(c.second);
                _exit(0);
            },
            ::testing::ExitedWithCode(128 + c.second), c.message);
    }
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
// ended when the grace period is over.
TEST(TerminationSignalsDeathTest, AProgramStillRunningAfterTheGracePeriodIsEnded)
{
    EXPECT_EXIT(
        {
            installTerminationHandlers(1);
            raise(SIGINT);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(128 + SIGINT), "did not end within its grace period after SIGINT");
}

} // namespace
} // namespace quern::platform
