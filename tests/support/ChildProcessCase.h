#pragma once
// Runs a case's body in a process of its own: the death tests' copy of the
// program, started afresh and run up to this call (TestMain's threadsafe
// style). For a case that leaves process-wide state nothing can put back (a
// window on an X server the case killed), so that the program run whole
// gives every later case the process it would get alone. The case fails
// when the body failed in the child, with the child's failures as the
// message, or when the child did not come back from the body.

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace quern::testing {

// In the child, once the body returned: its failures on standard error,
// which the death test shows (the child's own report goes nowhere), and the
// status it ends with.
inline int childCaseStatus()
{
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                part.message());
    }
    std::fflush(stderr);
    return result.Failed() ? 1 : 0;
}

template <class Body> void runInChildProcess(Body&& body)
{
    // What the body left behind is never torn down: that is why it ran here.
    EXPECT_EXIT(
        {
            body();
            _exit(childCaseStatus());
        },
        ::testing::ExitedWithCode(0), "")
        << "the case failed in its own process";
}

} // namespace quern::testing
