/*
 * Checks the performance counter, the calendar clock and the tick conversions against std::chrono.
 * Real clock readings are compared only by order or within a margin, since time passes between
 * calls; exact values are expected only from manual or fixed sources. An installed source is
 * process-wide state, so each test that installs one removes it before returning, by a scope or by
 * passing nullptr.
 */
#include "quern/platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quern::platform {
namespace {

u64 steadyTicks()
{
    // steady_clock is the same monotonic clock; 100 ns per counter tick.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Division drops the remainder, so 1,250 ns gives 12 ticks; rounding down never reverses the
    // order of two readings.
    return static_cast<u64>(ns.count()) / 100;
}

TEST(Clock, FrequencyIsTenMegahertz)
{
    EXPECT_EQ(getPerformanceFrequency(), 10'000'000u);
    EXPECT_EQ(kPerformanceFrequency, 10'000'000u);
}

TEST(Clock, MonotonicCounterIsTheMonotonicClockInHundredNanosecondTicks)
{
    for (int i = 0; i < 100; ++i) {
        // The reading is bracketed: a counter with another epoch, unit or rounding would fall
        // outside the two bounds.
        const u64 before = steadyTicks();
        const u64 counter = readMonotonicCounter();
        const u64 after = steadyTicks();
        ASSERT_LE(before, counter);
        ASSERT_LE(counter, after);
    }
}

TEST(Clock, DefaultSourceNeverGoesBackwards)
{
    u64 last = getPerformanceCounter();
    for (int i = 0; i < 10000; ++i) {
        const u64 now = getPerformanceCounter();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(Clock, ManualSourceDrivesTheCounterAndScopeRestoresTheClock)
{
    ManualCounterSource manual(1234);
    {
        ScopedCounterSource scope(manual);
        EXPECT_EQ(getPerformanceCounter(), 1234u);
        manual.advance(secondsToTicks(0.5));
        EXPECT_EQ(getPerformanceCounter(), 1234u + 5'000'000u);
        // Sets the counter back from 5,001,234 to 7: a manual source need not be monotonic.
        manual.set(7);
        EXPECT_EQ(getPerformanceCounter(), 7u);
    }
    const u64 before = steadyTicks();
    const u64 counter = getPerformanceCounter();
    EXPECT_GE(counter, before);
}

TEST(Clock, SetSourceReturnsThePreviousOne)
{
    ManualCounterSource first(1), second(2);
    // Expects nullptr, so this fails if an earlier test left a source installed.
    EXPECT_EQ(setPerformanceCounterSource(&first), nullptr);
    EXPECT_EQ(setPerformanceCounterSource(&second), &first);
    EXPECT_EQ(getPerformanceCounter(), 2u);
    // Uninstalls the source before the two locals it could point to are destroyed.
    EXPECT_EQ(setPerformanceCounterSource(nullptr), &second);
}

u64 systemSeconds()
{
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(Clock, CalendarIsTheSystemTimeUnlessASourceIsInstalled)
{
    const u64 before = systemSeconds();
    const u64 calendar = getCalendarSeconds();
    EXPECT_GE(calendar, before);
    // The margin allows for a second turning between the two reads.
    EXPECT_LE(calendar, before + 2);
    {
        FixedCalendarSource fixed(86'400);
        ScopedCalendarSource scope(fixed);
        EXPECT_EQ(getCalendarSeconds(), 86'400u);
        fixed.set(7);
        EXPECT_EQ(getCalendarSeconds(), 7u);
    }
    EXPECT_GE(getCalendarSeconds(), before);
}

// Read at once after the system's second turns, the calendar already shows
// the new second: it never trails the time the rest of the program reads.
TEST(Clock, TheCalendarShowsANewSecondAsSoonAsTheSystemTimeDoes)
{
    // Waits for the system clock's progress; the turn comes within a second.
    const u64 start = systemSeconds();
    u64 turned = start;
    // Spins without sleeping, so that the calendar is read right after the turn.
    while (turned == start)
        turned = systemSeconds();
    EXPECT_GE(getCalendarSeconds(), turned);
}

TEST(Clock, TickConversions)
{
    EXPECT_DOUBLE_EQ(ticksToSeconds(10'000'000), 1.0);
    EXPECT_DOUBLE_EQ(ticksToSeconds(100'000), 0.01);
    EXPECT_EQ(secondsToTicks(0.25), 2'500'000u);
}

} // namespace
} // namespace quern::platform
