#pragma once
// The small listeners the overlay hangs on engine parameters: a filter
// (summing or averaging) in front of a target that keeps what the overlay
// shows (the frames-per-second text, the draw-call count). The parameter
// resets every listener at the start of a frame and advances it by the
// frame's time.

#include "quern/Types.h"
#include "quern/language/RefCounted.h"
#include "quern/parameter/ParameterListener.h"

namespace harmonize {

using quern::f32;
using quern::f64;
using quern::i32;

// Runs each new value through filter and hands the result to its target when
// the filter says it is ready.
class FilteringParameterListener : public quern::ParameterListener {
public:
    // Takes a reference on the target.
    explicit FilteringParameterListener(quern::ParameterListener* target);

    void valueChanged(const quern::ParameterValue* value, quern::Parameter* parameter) override;

protected:
    // True when `output` holds a value for the target.
    virtual bool filter(f32 input, f32& output) = 0;

private:
    quern::Ref m_target;
};

// The sum of the values set since the frame began: a per-frame count from a
// parameter set once per batch of work.
class SummingParameterListener final : public FilteringParameterListener {
public:
    using FilteringParameterListener::FilteringParameterListener;

    void beginFrame() override { m_sum = 0.0f; }
    f32 sum() const { return m_sum; }

protected:
    bool filter(f32 input, f32& output) override;

private:
    f32 m_sum = 0.0f;
};

// The mean of the values set during each interval (one second): the target
// hears it with the first value after the interval has run out.
class AveragingParameterListener final : public FilteringParameterListener {
public:
    using FilteringParameterListener::FilteringParameterListener;

    void update(f32 frameTime) override { m_elapsed += frameTime; }

    f64 elapsed() const { return m_elapsed; }
    i32 count() const { return m_count; }

protected:
    bool filter(f32 input, f32& output) override;

private:
    static constexpr f64 kInterval = 1.0; // seconds

    f32 m_sum = 0.0f;
    f64 m_elapsed = 0.0;
    i32 m_count = 0;
};

// Frames per second and the frame's length as "%2.1f / %2.1fms".
class FpsText final : public quern::ParameterListener {
public:
    static constexpr quern::u64 kTextSize = 16;

    void valueChanged(const quern::ParameterValue* value, quern::Parameter* parameter) override;
    const char* text() const { return m_text; }

private:
    char m_text[kTextSize] = {};
};

// The last value, as a whole number.
class IntegerHolder final : public quern::ParameterListener {
public:
    void valueChanged(const quern::ParameterValue* value, quern::Parameter* parameter) override;
    i32 value() const { return m_value; }

private:
    i32 m_value = 0;
};

} // namespace harmonize
