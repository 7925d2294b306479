// The frame's timings as the debug overlay shows them, on the playground level
// with the null back end in a dummy window: the frame period runs from the
// last frame's render start to this frame's present, which comes while the
// updates run and before the input is read; the update-and-present time runs
// from the hand-out of the updates to the same point. The counter is driven by
// hand at the frame's points, so nothing but those steps moves it.
#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/utils/FrameStatistics.h"
#include "quern/platform/Clock.h"
#include "support/harmonize/SmallWindowSettings.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

namespace harmonize {
namespace {

using FramePoint = AppTestPeer::FramePoint;

constexpr u64 kMillisecond = quern::platform::kPerformanceFrequency / 1000;
// The counter ticks of one frame: 10 ms at the 10 MHz counter.
constexpr i64 kFixedTickCounter = 100'000;

class FrameTimingsTest : public testing::PlaygroundAppTest {
protected:

    i64 m_time = 0;
};

TEST_F(FrameTimingsTest, ThePeriodEndsAtThePresentBeforeTheInputIsRead)
{
    auto app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
    app->init();
    ASSERT_TRUE(testing::runUntilLevelLoads(*app, m_time, kFixedTickCounter, false));
    // Past the two frames after the switch that present nothing.
    for (i32 i = 0; i < 3; ++i) {
        app->runFrame(m_time += kFixedTickCounter);
        testing::dropAppEvents(*app);
    }
    ASSERT_EQ(AppTestPeer::skipPresentCount(*app), 0);

    quern::platform::ManualCounterSource counter(1'000'000'000);
    quern::platform::ScopedCounterSource scoped(counter);
    // Each point of the frame takes its own length, so that each timing says
    // which points it spans.
    const auto at = [&](FramePoint point) {
        switch (point) {
        case FramePoint::BeforeUpdates:
            counter.advance(1 * kMillisecond);
            break;
        case FramePoint::AfterUpdates:
            counter.advance(2 * kMillisecond);
            break;
        case FramePoint::AfterInputRead:
            counter.advance(4 * kMillisecond);
            break;
        case FramePoint::BeforeDrawing:
            counter.advance(8 * kMillisecond);
            break;
        case FramePoint::AfterDrawing:
            counter.advance(16 * kMillisecond);
            break;
        }
    };
    for (i32 frame = 0; frame < 2; ++frame) {
        AppTestPeer::runFrameCalling(*app, m_time += kFixedTickCounter, at);
        testing::dropAppEvents(*app);
    }
    // The frame just run is the previous record now.
    const FrameStatistics& last = previousFrameStatistics();
    // The last frame's drawing (8 + 16) and this frame's start (1): the read
    // and what follows the present (2 + 4) belong to the next period.
    EXPECT_EQ(last.timings[kFramePeriodTiming].load(), 25'000u);
    // Nothing between the hand-out and the present moved the counter; the
    // wait for the updates after the present is not in it.
    EXPECT_EQ(last.timings[kUpdateAndPresentTiming].load(), 0u);
    // From the render start to the drawing: nothing the hooks added.
    EXPECT_EQ(last.timings[kRenderPreparationTiming].load(), 0u);
    app->shutdown();
}

} // namespace
} // namespace harmonize
