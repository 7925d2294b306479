/*
 * Passes parameter values through a filter to a counted target, which keeps them as the text or
 * number the overlay shows. The summing filter forwards its running sum on each value. The
 * averaging one holds values back until its interval has run out.
 */
#include "harmonize/debug/DebugOverlayListeners.h"

#include <cmath>
#include <cstdio>

namespace harmonize {

FilteringParameterListener::FilteringParameterListener(quern::ParameterListener* target)
    : m_target(target)
{
}

void FilteringParameterListener::valueChanged(const quern::ParameterValue* value, quern::Parameter* parameter)
{
    quern::ParameterValue result;
    if (!filter(value->value, result.value))
        return;
    if (auto* target = m_target.getCounted<quern::ParameterListener>())
        target->valueChanged(&result, parameter);
}

bool SummingParameterListener::filter(f32 input, f32& output)
{
    m_sum += input;
    output = m_sum;
    return true;
}

bool AveragingParameterListener::filter(f32 input, f32& output)
{
    m_sum += input;
    ++m_count;
    if (m_elapsed < kInterval)
        return false;
    output = m_sum / static_cast<f32>(m_count);
    m_sum = 0.0f;
    m_count = 0;
    // Keeps the overrun: 1.25 seconds leaves 0.25 for the next interval, and 3.25 does too.
    m_elapsed = std::fmod(m_elapsed, kInterval);
    return true;
}

void FpsText::valueChanged(const quern::ParameterValue* value, quern::Parameter*)
{
    const f32 fps = value->value;
    const f32 milliseconds = fps == 0.0f ? 0.0f : 1000.0f / fps;
    // 60 gives "60.0 / 16.7ms"; longer text is cut to 15 characters and the terminator.
    std::snprintf(m_text, sizeof m_text, "%2.1f / %2.1fms", static_cast<double>(fps), static_cast<double>(milliseconds));
}

void IntegerHolder::valueChanged(const quern::ParameterValue* value, quern::Parameter*)
{
    // A count beyond the integers (or not a number) would be undefined to convert.
    const f32 v = value->value;
    m_value = v >= -2147483648.0f && v < 2147483648.0f ? static_cast<i32>(v) : 0;
}

} // namespace harmonize
