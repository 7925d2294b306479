#include "quern/platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace quern::platform {
namespace {

// Each case runs in a death-test child: the handlers are the process's own.

TEST(TerminationSignalsDeathTest, TheFirstRequestIsNotedAndTheProcessGoesOn)
{
    EXPECT_EXIT(
        {
            installTerminationHandlers(60);
            if (terminationSignal() != 0)
                _exit(1);
            raise(SIGTERM);
            _exit(terminationSignal() == SIGTERM ? 7 : 2);
        },
        ::testing::ExitedWithCode(7), "");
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
