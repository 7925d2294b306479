/*
 * Turns input events into numbered actions, states and axes that the game reads back. The bind
 * calls record which events feed which number and grow the value arrays to fit it. applyEvent then
 * runs each event through the bindings, and the getters return the results. Action counts, the
 * frame's held counters and the written flags cover one frame, so clearFrameState belongs before a
 * frame's events; held counters and most axis values last longer. The arrays share one arena,
 * which is why clearBindings empties them all together.
 */
#include "quern/input/InputContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace quern::input {

namespace {

// Grows an array of small values so that `index` is inside it, zero-filling.
void growToHold(containers::Array& values, i32 index)
{
    // A negative index would turn into a huge unsigned count here, so the bind calls reject
    // negative numbers first.
    const u64 wanted = static_cast<u64>(index) + 1;
    const u64 count = values.count();
    // Only the added elements are zeroed, so values already counted survive a later bind. With 3
    // elements and index 7, wanted is 8 and 5 elements are cleared, starting at the pointer that
    // expand returns.
    if (count < wanted)
        std::memset(values.expand(wanted), 0, (wanted - count) * values.elementSize());
}

template <class T> bool contains(const containers::Array& bindings, const T& binding)
{
    const T* all = bindings.dataAs<T>();
    for (u64 i = 0; i < bindings.count(); ++i) {
        if (all[i] == binding)
            return true;
    }
    return false;
}

// A repeated binding must not be stored twice: applyActions visits every record, so one key press
// would raise the action's count by 2.
template <class T> void appendUnique(containers::Array& bindings, const T& binding)
{
    if (!contains(bindings, binding))
        bindings.append(binding);
}

bool isPress(u16 type) { return type == KeyDown || type == MouseButtonDown || type == ControllerButtonDown; }
bool isRelease(u16 type) { return type == KeyUp || type == MouseButtonUp || type == ControllerButtonUp; }

// Keys and controller buttons carry their number in the code, mouse buttons in
// the button field; other types have no button number and match no binding.
struct ButtonNumber {
    i32 number = 0;
    // Needed beside the number because 0 is itself a usable button number, so it cannot stand for
    // "none".
    bool present = false;

    bool matches(i32 code) const { return present && code == number; }
};

ButtonNumber buttonNumberOf(const InputEvent& event)
{
    switch (event.type) {
    case KeyDown:
    case KeyUp:
    case ControllerButtonDown:
    case ControllerButtonUp:
        return { event.code, true };
    case MouseButtonDown:
    case MouseButtonUp:
        return { event.button, true };
    default:
        return {};
    }
}

// One bit per event type or class; types past the mask share its top bit.
u32 typeBit(u16 type) { return 1u << (type < 31 ? type : 31); }

// Counters are signed bytes that never go below 0.
i8 stepCounter(i8 counter, i32 step)
{
    // A release without a counted press, such as one that arrives after resetHeldStates, gives -1
    // and ends at 0. Without the clamp the next press would only bring the counter back to 0. A
    // step beyond 127 wraps to a negative number in the cast and ends at 0 too.
    const i8 next = static_cast<i8>(counter + step);
    return next < 0 ? 0 : next;
}

} // namespace

// A press and its release share a class, so a state bound with either type follows both. Mouse
// motion and wheel also share one, and the axis bindings tell them apart by their wheel flag.
i8 getInputEventClass(u16 eventType)
{
    switch (eventType) {
    case KeyDown:
    case KeyUp:
        return 0;
    case MouseButtonDown:
    case MouseButtonUp:
        return 2;
    case MouseMotion:
    case MouseWheel:
        return 4;
    case ControllerButtonDown:
    case ControllerButtonUp:
        return 6;
    case ControllerAxis:
        return 8;
    default:
        return 9;
    }
}

InputContext::InputContext()
    : m_allocator(m_arena, kArenaSize)
    , m_actionBindings(sizeof(ActionBinding), alignof(ActionBinding), &m_allocator)
    , m_actionCounts(sizeof(i32), alignof(i32), &m_allocator)
    , m_modifierCounters(sizeof(i8), alignof(i8), &m_allocator)
    , m_stateBindings(sizeof(StateBinding), alignof(StateBinding), &m_allocator)
    , m_heldCounters(sizeof(i8), alignof(i8), &m_allocator)
    , m_axisBindings(sizeof(AxisBinding), alignof(AxisBinding), &m_allocator)
    , m_axisValues(sizeof(i32), alignof(i32), &m_allocator)
    , m_frameHeldCounters(sizeof(i8), alignof(i8), &m_allocator)
    , m_axesWrittenInFrame(sizeof(u8), alignof(u8), &m_allocator)
{
}

InputContext::~InputContext() = default;

InputContext& InputContext::bindAction(i32 action, u16 eventType, i32 code)
{
    if (action < 0)
        return *this;
    // The braces zero the modifiers, so a binding made here asks for no modifier keys.
    ActionBinding binding {};
    binding.action = action;
    // The code is kept in 16 bits, and -1 stands for any code of this event type, as applyActions
    // tests it.
    binding.code = static_cast<i16>(code);
    binding.eventType = static_cast<i8>(eventType);
    appendUnique(m_actionBindings, binding);
    m_actionTypes |= typeBit(eventType);
    growToHold(m_actionCounts, action);
    growToHold(m_modifierCounters, action);
    return *this;
}

InputContext& InputContext::bindState(i32 state, u16 eventType, i32 code)
{
    if (state < 0)
        return *this;
    StateBinding binding {};
    binding.state = state;
    binding.code = static_cast<i16>(code);
    // Only the class is kept, so binding the same code once with KeyDown and once with KeyUp
    // yields a single record. Unlike for actions, -1 is no wildcard here.
    binding.eventClass = getInputEventClass(eventType);
    appendUnique(m_stateBindings, binding);
    m_stateClasses |= typeBit(static_cast<u16>(binding.eventClass));
    // Both counter arrays must grow together: forgetHeldBeforeFrame walks them with one index and
    // the length of the first.
    growToHold(m_heldCounters, state);
    growToHold(m_frameHeldCounters, state);
    return *this;
}

void InputContext::addAxisBinding(i32 axis, i32 source, i8 eventClass, bool resetEachFrame, bool wheel)
{
    if (axis < 0)
        return;
    AxisBinding binding {};
    binding.axis = axis;
    binding.source = static_cast<i16>(source);
    binding.eventClass = eventClass;
    binding.resetEachFrame = resetEachFrame;
    binding.wheel = wheel;
    appendUnique(m_axisBindings, binding);
    m_axisClasses |= typeBit(static_cast<u16>(eventClass));
    // The values and the written flags also stay the same length, since applyAxes and
    // forgetHeldBeforeFrame use one index for both.
    growToHold(m_axisValues, axis);
    growToHold(m_axesWrittenInFrame, axis);
}

InputContext& InputContext::bindMouseAxis(i32 axis, i32 source, bool resetEachFrame)
{
    addAxisBinding(axis, source, 4, resetEachFrame, false);
    return *this;
}

InputContext& InputContext::bindMouseWheel(i32 axis, i32 source)
{
    addAxisBinding(axis, source, 4, true, true);
    return *this;
}

InputContext& InputContext::bindControllerAxis(i32 axis, i32 controllerAxis)
{
    // Not reset each frame: the axis keeps its last reported value until another event changes it.
    addAxisBinding(axis, controllerAxis, 8, false, false);
    return *this;
}

void InputContext::clearFrameState()
{
    // The held, modifier and lasting axis values are left alone. Empty arrays are skipped because
    // they may have no storage, and memset must not be given a null pointer.
    for (containers::Array* values : { &m_actionCounts, &m_frameHeldCounters, &m_axesWrittenInFrame })
        if (!values->isEmpty())
            std::memset(values->data(), 0, values->usedBytes());
    i32* values = m_axisValues.dataAs<i32>();
    const AxisBinding* bindings = m_axisBindings.dataAs<AxisBinding>();
    for (u64 i = 0; i < m_axisBindings.count(); ++i) {
        // One resetting binding is enough to zero an axis, even if another binding of the same
        // axis is meant to last.
        if (bindings[i].resetEachFrame)
            values[bindings[i].axis] = 0;
    }
}

// Action counts and the frame's own counters are untouched. A release that follows later finds 0
// and stays there through stepCounter.
void InputContext::resetHeldStates()
{
    if (!m_heldCounters.isEmpty())
        std::memset(m_heldCounters.data(), 0, m_heldCounters.usedBytes());
    if (!m_modifierCounters.isEmpty())
        std::memset(m_modifierCounters.data(), 0, m_modifierCounters.usedBytes());
}

void InputContext::clearAxisValues()
{
    if (!m_axisValues.isEmpty())
        std::memset(m_axisValues.data(), 0, m_axisValues.usedBytes());
}

void InputContext::forgetHeldBeforeFrame()
{
    // A counter someone reset within the frame stays reset: the smaller of
    // the two.
    i8* held = m_heldCounters.dataAs<i8>();
    const i8* frameHeld = m_frameHeldCounters.dataAs<i8>();
    // The frame counter holds what this frame's events alone add up to. A key held since an
    // earlier frame has 1 and 0, so it is forgotten; one pressed in this frame has 1 and 1 and
    // stays held. A key released and pressed again within the frame also ends at 1 and 1.
    for (u64 i = 0; i < m_heldCounters.count(); ++i)
        held[i] = std::min(held[i], frameHeld[i]);
    i32* values = m_axisValues.dataAs<i32>();
    const u8* written = m_axesWrittenInFrame.dataAs<u8>();
    for (u64 i = 0; i < m_axisValues.count(); ++i)
        if (written[i] == 0)
            values[i] = 0;
}

void InputContext::clearBindings()
{
    m_actionBindings.release();
    m_actionCounts.release();
    m_modifierCounters.release();
    m_stateBindings.release();
    m_heldCounters.release();
    m_axisBindings.release();
    m_axisValues.release();
    m_frameHeldCounters.release();
    m_axesWrittenInFrame.release();
    // The arrays must let go of their storage first, because it lies in the arena that is reused
    // from here on.
    m_allocator.rewindArena();
    // With empty masks applyEvent enters none of the loops until something is bound again.
    m_actionTypes = m_stateClasses = m_axisClasses = 0;
}

void InputContext::applyEvent(const InputEvent& event)
{
    // Most events concern a few of the bindings' types: the others' loops are skipped.
    if (m_actionTypes & typeBit(event.type))
        applyActions(event);
    // The masks are only a first filter: event types from 31 up share one bit, so the action loop
    // still compares the exact type.
    const u32 eventClass = typeBit(static_cast<u16>(getInputEventClass(event.type)));
    if (m_stateClasses & eventClass)
        applyStates(event);
    if (m_axisClasses & eventClass)
        applyAxes(event);
}

void InputContext::applyActions(const InputEvent& event)
{
    const ActionBinding* bindings = m_actionBindings.dataAs<ActionBinding>();
    i32* counts = m_actionCounts.dataAs<i32>();
    i8* modifiers = m_modifierCounters.dataAs<i8>();
    // Only key events move the modifier counters; mouse and controller events are just checked
    // against them.
    const i32 step = event.type == KeyDown ? 1 : event.type == KeyUp ? -1 : 0;
    const i8 type = static_cast<i8>(event.type);
    const ButtonNumber button = buttonNumberOf(event);
    for (u64 i = 0; i < m_actionBindings.count(); ++i) {
        const ActionBinding& binding = bindings[i];
        // The counter belongs to the action, not to the binding, so all bindings of one action see
        // the same count.
        i8& held = modifiers[binding.action];
        i32 required = 0;
        // Most bindings have no modifier keys: nothing to count for them.
        if (binding.modifier1 != 0 || binding.modifier2 != 0) {
            for (const i16 modifier : { binding.modifier1, binding.modifier2 }) {
                if (modifier == 0)
                    continue;
                ++required;
                if (step != 0 && event.code == modifier)
                    held = stepCounter(held, step);
            }
        }
        // The count must match exactly: a binding with two modifiers needs 2, and one without
        // needs 0. The event type was narrowed to 8 bits in the same way as the stored one, so the
        // two compare equal.
        if (binding.eventType != type || held != required)
            continue;
        // The wildcard is tested first because events without a button number, such as mouse
        // motion, can match in no other way.
        if (binding.code == -1 || button.matches(binding.code))
            ++counts[binding.action];
    }
}

void InputContext::applyStates(const InputEvent& event)
{
    const i32 step = isPress(event.type) ? 1 : isRelease(event.type) ? -1 : 0;
    if (step == 0)
        return;
    const i8 eventClass = getInputEventClass(event.type);
    const ButtonNumber button = buttonNumberOf(event);
    const StateBinding* bindings = m_stateBindings.dataAs<StateBinding>();
    i8* held = m_heldCounters.dataAs<i8>();
    i8* frameHeld = m_frameHeldCounters.dataAs<i8>();
    for (u64 i = 0; i < m_stateBindings.count(); ++i) {
        const StateBinding& binding = bindings[i];
        // The class is compared as well because keys, mouse buttons and controller buttons may use
        // the same numbers.
        if (binding.eventClass == eventClass && button.matches(binding.code)) {
            // Counting instead of setting a flag lets two inputs feed one state: with both down
            // the counter is 2, and letting go of one leaves it held at 1.
            held[binding.state] = stepCounter(held[binding.state], step);
            frameHeld[binding.state] = stepCounter(frameHeld[binding.state], step);
        }
    }
}

void InputContext::applyAxes(const InputEvent& event)
{
    const i8 eventClass = getInputEventClass(event.type);
    const AxisBinding* bindings = m_axisBindings.dataAs<AxisBinding>();
    i32* values = m_axisValues.dataAs<i32>();
    for (u64 i = 0; i < m_axisBindings.count(); ++i) {
        const AxisBinding& binding = bindings[i];
        if (binding.eventClass != eventClass)
            continue;
        i16 candidate;
        bool write;
        if (eventClass == 4) {
            if ((event.type == MouseWheel) != binding.wheel)
                continue;
            candidate = static_cast<i16>(binding.source == 0 ? event.code : event.value);
            // A resetting axis ignores zeros, so a purely vertical motion does not erase the
            // horizontal value written earlier in the frame. Values replace each other and are not
            // summed: 5 followed by 3 leaves 3. A lasting axis is written only when its value
            // changes.
            write = binding.resetEachFrame ? candidate != 0 : candidate != static_cast<i16>(values[binding.axis]);
        } else if (eventClass == 8) {
            candidate = static_cast<i16>(event.value);
            // Here the source picks the controller axis, and 0 is written like any other value so
            // that a stick can return to its centre.
            write = binding.source == event.code;
        } else {
            continue;
        }
        if (write) {
            values[binding.axis] = candidate;
            // Marks the axis as fed in this frame, which keeps forgetHeldBeforeFrame from zeroing
            // it.
            m_axesWrittenInFrame.at<u8>(static_cast<u64>(binding.axis)) = 1;
        }
    }
}

i32 InputContext::getActionCount(i32 action) const
{
    // `enabled` only hides the results. applyEvent does not look at it, so counting goes on while
    // the context is disabled.
    if (!enabled || action < 0 || static_cast<u64>(action) >= m_actionCounts.count())
        return 0;
    return m_actionCounts.at<i32>(action);
}

bool InputContext::isStateHeld(i32 state) const
{
    if (!enabled || state < 0 || static_cast<u64>(state) >= m_heldCounters.count())
        return false;
    return m_heldCounters.at<i8>(state) != 0;
}

i32 InputContext::getAxisValue(i32 axis) const
{
    if (!enabled || axis < 0 || static_cast<u64>(axis) >= m_axisValues.count())
        return 0;
    return m_axisValues.at<i32>(axis);
}

// Always reads axes 1 and 2 as x and y, so a context that uses it has to bind the stick to those
// numbers.
StickVector InputContext::getStickVector() const
{
    if (!enabled)
        return {};
    const f32 scale = 1.0f / 32768.0f;
    const f32 x = static_cast<f32>(getAxisValue(1)) * scale;
    const f32 y = static_cast<f32>(getAxisValue(2)) * scale;
    const f32 length = std::sqrt(x * x + y * y);
    // The smallest non-zero axis value scales to about 0.00003, far above this bound, so only a
    // centred stick ends here.
    if (length <= 1.1920929e-7f)
        return {};
    // Diagonals can exceed length 1: 32767 on both axes gives about 1.414 and is cut to 0.707
    // each. Shorter vectors keep their length, so 16384 on one axis stays 0.5.
    if (length > 1.0f)
        return { x / length, y / length };
    return { x, y };
}

} // namespace quern::input
