// The filters and targets the overlay hangs on the frame-rate and draw-call
// parameters, through a real parameter of a registry of their own.

#include "harmonize/debug/DebugOverlayListeners.h"

#include "quern/parameter/Parameter.h"
#include "quern/parameter/ParameterRegistry.h"
#include "quern/strings/PackedName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace harmonize {
namespace {

// Keeps every value its filter let through.
class RecordingTarget final : public quern::ParameterListener {
public:
    void valueChanged(const quern::ParameterValue* value, quern::Parameter*) override { seen.push_back(value->value); }
    std::vector<f32> seen;
};

// The registry stands before the parameter because members are built in the order they are
// declared, and the parameter comes out of the registry. A registry per test keeps listeners and
// values from leaking into the next one.
struct Fixture {
    quern::ParameterRegistry registry;
    quern::Parameter* parameter = registry.getParameter(quern::packName("test"), quern::packName("value"));
};

TEST(DebugOverlayListeners, SumRestartsEachFrameAndEveryValueReachesTheTarget)
{
    Fixture f;
    auto* target = new RecordingTarget;
    // This reference keeps the target readable after the parameter has let go of the filter that
    // holds it.
    quern::Ref keep(target);
    f.parameter->addListener(new SummingParameterListener(target));

    f.parameter->beginFrame();
    f.parameter->setValue(3.0f);
    f.parameter->setValue(4.0f);
    f.parameter->update(0.016f);
    // The new frame drops the running sum of 3 + 4 = 7, so the next value arrives as 5 and not as
    // 12.
    f.parameter->beginFrame();
    f.parameter->setValue(5.0f);
    EXPECT_EQ(target->seen, (std::vector<f32> { 3.0f, 7.0f, 5.0f }));
}

TEST(DebugOverlayListeners, AverageIsHandedOnOnceAnIntervalHasPassed)
{
    struct Step {
        f32 advance; // seconds before the value
        f32 value;
        bool handedOn;
        f32 average;
    } steps[] = {
        { 0.0f, 50.0f, false, 0 },
        { 0.6f, 70.0f, false, 0 },
        { 0.6f, 90.0f, true, 70.0f }, // 1.2 s: the three values' mean
        { 0.0f, 10.0f, false, 0 }, // 0.2 s left over into the next interval
        { 0.7f, 30.0f, false, 0 }, // 0.9 s
        { 0.1f, 20.0f, true, 20.0f }, // 1.0 s exactly is an interval
    };
    Fixture f;
    auto* target = new RecordingTarget;
    quern::Ref keep(target);
    auto* averaging = new AveragingParameterListener(target);
    f.parameter->addListener(averaging);
    quern::u64 expectedSeen = 0;
    for (const Step& step : steps) {
        // Time passes before the value is set, so a step's value still belongs to the interval its
        // advance completes. The first interval ends at 0.6 + 0.6 = 1.2 s with (50 + 70 + 90) / 3
        // = 70, the second at 0.2 + 0.7 + 0.1 = 1.0 s with (10 + 30 + 20) / 3 = 20.
        f.parameter->update(step.advance);
        f.parameter->setValue(step.value);
        if (step.handedOn) {
            ++expectedSeen;
            ASSERT_EQ(target->seen.size(), expectedSeen) << step.value;
            EXPECT_FLOAT_EQ(target->seen.back(), step.average);
            // The count starts again with the hand-over; otherwise the first three values would
            // weigh on the second average.
            EXPECT_EQ(averaging->count(), 0);
        }
        EXPECT_EQ(target->seen.size(), expectedSeen) << step.value;
    }
    // The steps add up to 2.0 s, two whole intervals, so nothing is left but the rounding of the
    // float additions.
    EXPECT_NEAR(averaging->elapsed(), 0.0, 1e-6);
}

TEST(DebugOverlayListeners, FpsTextShowsRateAndFrameLength)
{
    // The frame length is 1000 / fps in milliseconds: 60 gives 16.67, shown as 16.7. A rate of
    // zero shows a length of zero instead of a division's infinity.
    struct Case {
        f32 fps;
        const char* text;
    } cases[] = {
        { 60.0f, "60.0 / 16.7ms" },
        { 0.0f, "0.0 / 0.0ms" },
        { 4.0f, "4.0 / 250.0ms" },
        { 1000.0f, "1000.0 / 1.0ms" },
        { 123456.0f, "123456.0 / 0.0m" }, // cut to the 16-byte buffer
    };
    for (const Case& c : cases) {
        FpsText text;
        quern::ParameterValue value;
        value.value = c.fps;
        text.valueChanged(&value, nullptr);
        EXPECT_STREQ(text.text(), c.text) << c.fps;
    }
}

TEST(DebugOverlayListeners, IntegerHolderKeepsTheWholePartAndRefusesWhatNoIntegerHolds)
{
    // The fraction is cut towards zero, so -3.5 becomes -3 and not -4. Converting a float outside
    // the integer's range, or a NaN, is undefined in C++, so the holder must check before it
    // casts.
    struct Case {
        f32 value;
        i32 held;
    } cases[] = {
        { 12.9f, 12 },
        { -3.5f, -3 },
        { 1e20f, 0 },
        { std::numeric_limits<f32>::quiet_NaN(), 0 },
    };
    for (const Case& c : cases) {
        IntegerHolder holder;
        quern::ParameterValue value;
        value.value = c.value;
        holder.valueChanged(&value, nullptr);
        EXPECT_EQ(holder.value(), c.held) << c.value;
    }
}

TEST(DebugOverlayListeners, RemovingTheFilterReleasesItAndItsHoldOnTheTarget)
{
    Fixture f;
    auto* target = new RecordingTarget;
    quern::Ref keep(target);
    EXPECT_EQ(target->refCount(), 1);
    auto* summing = new SummingParameterListener(target);
    f.parameter->addListener(summing);
    // One count is the test's own reference, the other the filter's.
    EXPECT_EQ(target->refCount(), 2);
    EXPECT_EQ(f.parameter->removeListener(summing), 1u);
    EXPECT_EQ(f.parameter->listenerCount(), 0u);
    EXPECT_EQ(target->refCount(), 1);
    f.parameter->setValue(1.0f);
    EXPECT_TRUE(target->seen.empty());
}

} // namespace
} // namespace harmonize
