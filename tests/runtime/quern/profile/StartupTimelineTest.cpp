/*
 * Marks start-up phases at times set by hand and compares the written timeline with the expected
 * text. The timeline is state shared by the whole process, so the test resets it before use, with
 * the manual clock already installed, and again at the end.
 */
#include "quern/profile/StartupTimeline.h"

#include "quern/platform/Clock.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using quern::profile::StartupPhase;

// A level loaded again, or a later present, is not the start: the first end
// of each phase stays, and the lines follow time, not the list of phases.
TEST(StartupTimeline, FirstEndsOnlyInTheOrderOfTheirTime)
{
    quern::platform::ManualCounterSource clock(1000);
    const quern::platform::ScopedCounterSource installed(clock);
    // Makes the current counter value, 1,000, the zero of the timeline, so the first mark reads
    // 0.0 ms.
    quern::profile::resetStartupTimeline();
    const struct {
        double atMs;
        StartupPhase phase;
    } marks[] = {
        { 0, StartupPhase::Settings },
        { 20, StartupPhase::WindowAndContext },
        { 30, StartupPhase::MenuLoad },
        { 45, StartupPhase::LevelLoad },
        { 80, StartupPhase::LevelLoad },
        { 100, StartupPhase::FirstDraw },
        { 120, StartupPhase::FirstDraw },
    };
    for (const auto& mark : marks) {
        // Converts milliseconds to ticks after the starting value: at 10,000,000 ticks a second,
        // 20 ms is 200,000 ticks, so the clock is set to 201,000.
        clock.set(1000 + static_cast<quern::u64>(mark.atMs * quern::platform::getPerformanceFrequency() / 1000));
        quern::profile::markStartupPhase(mark.phase);
    }
    EXPECT_TRUE(quern::profile::startupPhaseEnded(StartupPhase::FirstDraw));
    EXPECT_FALSE(quern::profile::startupPhaseEnded(StartupPhase::AudioOpen));
    std::ostringstream text;
    quern::profile::writeStartupTimeline(text);
    // The bracket holds the time since the line before. First draw shows 100 - 45 = 55 ms, because
    // the repeated level load at 80 ms is ignored.
    EXPECT_EQ(text.str(),
        "Start-up: settings                   0.0 ms  (+0.0 ms)\n"
        "Start-up: window and context        20.0 ms  (+20.0 ms)\n"
        "Start-up: menu load                 30.0 ms  (+10.0 ms)\n"
        "Start-up: level load                45.0 ms  (+15.0 ms)\n"
        "Start-up: first draw               100.0 ms  (+55.0 ms)\n");
    quern::profile::resetStartupTimeline();
}

} // namespace
