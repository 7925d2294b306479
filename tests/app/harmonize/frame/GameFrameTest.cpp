/*
 * Checks frameSecondsFor, which turns ticks, ten million to the second, into seconds held between
 * 0 and 1, so -20 ticks give 0.
 */
#include "harmonize/frame/GameFrame.h"

#include <gtest/gtest.h>

namespace harmonize {
namespace {

TEST(FrameSecondsTest, ParametersSeeAtMostOneSecond)
{
    struct Case {
        i64 ticks;
        quern::f32 seconds;
    } cases[] = { { 0, 0.0f }, { 5'000'000, 0.5f }, { 10'000'000, 1.0f }, { 35'000'000, 1.0f }, { -20, 0.0f } };
    for (const Case& c : cases)
        EXPECT_EQ(frameSecondsFor(c.ticks), c.seconds) << c.ticks;
}

} // namespace
} // namespace harmonize
