/*
 * Checks how input events become per-frame action counts, held states and axis values. Bindings
 * give an event type and source for each numbered action, state or axis, and grow the arrays those
 * numbers index; applyEvent() then updates the arrays of matching bindings. A frame begins with
 * clearFrameState(), which resets counts and relative axes but leaves held states and stick
 * positions. Getters read the arrays only while the context is enabled, whereas replay recording
 * reaches them directly through inputArrays().
 */
#include "quern/input/InputContext.h"

#include "quern/input/KeyCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace quern;
using namespace quern::input;

// For pointer motion, code and value carry x and y; for keys, code is the key. The button field is
// separate, since mouse button events need code and value for the position.
InputEvent event(u16 type, i32 code, i32 value = 0, i32 button = 0)
{
    InputEvent e;
    e.type = type;
    e.code = code;
    e.value = value;
    e.button = button;
    return e;
}

InputEvent key(u16 type, i32 code) { return event(type, code); }
// Position 10, 20 differs from the button numbers used in the tests, so a match made on code
// instead of the button field would show up as a failure.
InputEvent mouseButton(u16 type, i32 button) { return event(type, 10, 20, button); }

// The enumerators are indices into the context's arrays. Jump and Left are both 0 without
// clashing, because actions and states are stored apart.
enum Action : i32 { Jump, Fire, AnyKey, Click };
enum State : i32 { Left, Right };

// A binding is a duplicate only if its target matches too: Fire on the same key stays. Keeping the
// repeated Jump would count one key press twice.
TEST(InputContext, DuplicateBindingsAreKeptOnce)
{
    InputContext context;
    context.bindAction(Jump, KeyDown, kKeySpace)
        .bindAction(Jump, KeyDown, kKeySpace)
        .bindAction(Fire, KeyDown, kKeySpace);
    EXPECT_EQ(context.actionBindings().count(), 2u);
    context.applyEvent(key(KeyDown, kKeySpace));
    EXPECT_EQ(context.getActionCount(Jump), 1); // not 2
    EXPECT_EQ(context.getActionCount(Fire), 1);

    // A state needs both press and release, so the binding covers the whole event class, and
    // naming either event type gives the same binding.
    context.bindState(Left, KeyDown, 'a').bindState(Left, KeyUp, 'a'); // same class: one binding
    EXPECT_EQ(context.stateBindings().count(), 1u);
    // The last argument is part of the binding's identity, so the third call adds a second binding
    // for the same axis and source.
    context.bindMouseAxis(0, 0, false).bindMouseAxis(0, 0, false).bindMouseAxis(0, 0, true);
    EXPECT_EQ(context.axisBindings().count(), 2u);
}

// An array grows to the highest bound number plus one, so action 5 gives six entries, and modifier
// counters grow along with action counts. Entries never bound themselves, here 0 to 4, must read
// as zero.
TEST(InputContext, BindingGrowsValueArraysZeroFilled)
{
    InputContext context;
    context.bindAction(5, KeyDown, 'x');
    ASSERT_EQ(context.actionCounts().count(), 6u);
    ASSERT_EQ(context.modifierCounters().count(), 6u);
    for (i32 i = 0; i < 6; ++i)
        EXPECT_EQ(context.actionCounts().at<i32>(i), 0);
    context.bindAction(2, KeyDown, 'y'); // never shrinks
    EXPECT_EQ(context.actionCounts().count(), 6u);
    context.bindState(3, KeyDown, 'a');
    EXPECT_EQ(context.heldCounters().count(), 4u);
    context.bindControllerAxis(4, 1);
    EXPECT_EQ(context.axisValues().count(), 5u);
}

TEST(InputContext, NegativeNumbersBindNothing)
{
    // The game's enumerations use -1 for "Invalid"; such a binding must not
    // write below its array.
    InputContext context;
    // A refused binding still returns the context, so the rest of the chain carries on.
    context.bindAction(-1, KeyDown, 'a').bindState(-1, KeyDown, 'a').bindMouseAxis(-1, 0, true);
    context.bindMouseWheel(-2, 0).bindControllerAxis(-1, 0);
    EXPECT_EQ(context.actionBindings().count(), 0u);
    EXPECT_EQ(context.stateBindings().count(), 0u);
    EXPECT_EQ(context.axisBindings().count(), 0u);
    EXPECT_EQ(context.actionCounts().count(), 0u);
    EXPECT_EQ(context.heldCounters().count(), 0u);
    EXPECT_EQ(context.axisValues().count(), 0u);
    // With the arrays still empty, applying events and clearing the frame must touch nothing, and
    // the getters answer a negative number with 0 or false.
    context.applyEvent(key(KeyDown, 'a'));
    context.applyEvent(event(MouseMotion, 5, 5));
    context.clearFrameState();
    EXPECT_EQ(context.getActionCount(-1), 0);
    EXPECT_FALSE(context.isStateHeld(-1));
    EXPECT_EQ(context.getAxisValue(-1), 0);
}

// One event can feed several actions: pressing space counts for Jump and also for AnyKey, whose
// code of -1 accepts any key. The event type still has to match, so releasing space counts for
// neither.
TEST(InputContext, ActionsCountMatchingEvents)
{
    InputContext context;
    context.bindAction(Jump, KeyDown, kKeySpace)
        .bindAction(AnyKey, KeyDown, -1)
        .bindAction(Click, MouseButtonDown, 0)
        .bindAction(Fire, ControllerButtonDown, 1);
    const struct {
        InputEvent in;
        i32 jump, fire, anyKey, click;
    } cases[] = {
        { key(KeyDown, kKeySpace), 1, 0, 1, 0 },
        { key(KeyUp, kKeySpace), 0, 0, 0, 0 },
        { key(KeyDown, 'q'), 0, 0, 1, 0 },
        { mouseButton(MouseButtonDown, 0), 0, 0, 0, 1 },
        { mouseButton(MouseButtonDown, 2), 0, 0, 0, 0 },
        { event(MouseButtonDown, 0, 0, 1), 0, 0, 0, 0 }, // mouse buttons match on the button field
        { event(ControllerButtonDown, 1), 0, 1, 0, 0 },
        { event(ControllerButtonUp, 1), 0, 0, 0, 0 },
        { event(MouseMotion, 0, 0), 0, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        // The rows share one context, so the counts of the previous row have to be cleared first.
        context.clearFrameState();
        context.applyEvent(c.in);
        EXPECT_EQ(context.getActionCount(Jump), c.jump) << c.in.type << "/" << c.in.code;
        EXPECT_EQ(context.getActionCount(Fire), c.fire) << c.in.type << "/" << c.in.code;
        EXPECT_EQ(context.getActionCount(AnyKey), c.anyKey) << c.in.type << "/" << c.in.code;
        EXPECT_EQ(context.getActionCount(Click), c.click) << c.in.type << "/" << c.in.code;
    }
    // Counts add up within a frame: two different keys pressed before the next clear give AnyKey a
    // count of 2.
    context.clearFrameState();
    context.applyEvent(key(KeyDown, 'a'));
    context.applyEvent(key(KeyDown, 'b'));
    EXPECT_EQ(context.getActionCount(AnyKey), 2);
}

// The code of a motion event is a position and not an input number. The binding for code 3
// therefore stays at 0 although the pointer is at x = 3, and only the -1 bindings count.
TEST(InputContext, MatchAnyCodeCountsAxesAndMotionOnlyThroughIt)
{
    InputContext context;
    context.bindAction(0, MouseMotion, -1).bindAction(1, MouseMotion, 3).bindAction(2, ControllerAxis, -1);
    context.applyEvent(event(MouseMotion, 3, 4));
    context.applyEvent(event(ControllerAxis, 0, 100));
    EXPECT_EQ(context.getActionCount(0), 1);
    EXPECT_EQ(context.getActionCount(1), 0);
    EXPECT_EQ(context.getActionCount(2), 1);
}

// A state keeps a counter of pressed inputs, not a flag. Pressing 'a' and the left key gives 2,
// letting go of 'a' leaves 1, and only the second release reaches 0. The early release shows that
// the counter stops at 0; at -1, the next press would only bring it back to 0 and the state would
// not read as held.
TEST(InputContext, HeldStatesCountPressesOfEveryBoundInput)
{
    InputContext context;
    context.bindState(Left, KeyDown, 'a').bindState(Left, KeyDown, kKeyLeft).bindState(Right, MouseButtonDown, 2);

    context.applyEvent(key(KeyUp, 'a')); // release without press
    EXPECT_FALSE(context.isStateHeld(Left));
    EXPECT_EQ(context.heldCounters().at<i8>(Left), 0);

    context.applyEvent(key(KeyDown, 'a'));
    context.applyEvent(key(KeyDown, kKeyLeft));
    context.applyEvent(key(KeyUp, 'a'));
    EXPECT_TRUE(context.isStateHeld(Left)); // held until both are up
    context.applyEvent(key(KeyUp, kKeyLeft));
    EXPECT_FALSE(context.isStateHeld(Left));

    context.applyEvent(mouseButton(MouseButtonDown, 2));
    EXPECT_TRUE(context.isStateHeld(Right));
    // Had this press counted, the counter would be 2 and the mouse release below would leave the
    // state held.
    context.applyEvent(key(KeyDown, 2)); // a key with the button's number is another class
    context.applyEvent(mouseButton(MouseButtonUp, 2));
    EXPECT_FALSE(context.isStateHeld(Right));
}

// The counter is an i8 with 127 as its highest value. Press 128 must not leave -128 behind, so it
// restarts from 0 and the state is no longer held.
TEST(InputContext, HeldCounterWrapsToZeroAt128Presses)
{
    InputContext context;
    context.bindState(Left, KeyDown, 'a');
    for (i32 i = 0; i < 127; ++i)
        context.applyEvent(key(KeyDown, 'a'));
    EXPECT_EQ(context.heldCounters().at<i8>(Left), 127);
    context.applyEvent(key(KeyDown, 'a'));
    EXPECT_EQ(context.heldCounters().at<i8>(Left), 0);
}

TEST(InputContext, PointerAxesTakeTheLastValueAndWheelResets)
{
    InputContext context;
    // Axes 0 and 1 follow pointer x and y as absolute positions, axis 2 the wheel, and axis 3
    // takes x again as a relative axis. The pair on x shows where the two kinds differ.
    context.bindMouseAxis(0, 0, false).bindMouseAxis(1, 1, false).bindMouseWheel(2, 0).bindMouseAxis(3, 0, true);
    context.applyEvent(event(MouseMotion, 10, 20));
    context.applyEvent(event(MouseMotion, 11, 25));
    EXPECT_EQ(context.getAxisValue(0), 11); // last, not summed
    EXPECT_EQ(context.getAxisValue(1), 25);
    EXPECT_EQ(context.getAxisValue(3), 11);
    EXPECT_EQ(context.getAxisValue(2), 0); // motion never reaches the wheel

    context.applyEvent(event(MouseMotion, 0, 0)); // zero: written for absolute axes only
    EXPECT_EQ(context.getAxisValue(0), 0);
    EXPECT_EQ(context.getAxisValue(3), 11);

    context.applyEvent(event(MouseWheel, -120, 1, -120));
    EXPECT_EQ(context.getAxisValue(2), -120);
    EXPECT_EQ(context.getAxisValue(0), 0); // the wheel never reaches pointer axes

    // The wheel and the relative axis report movement within a frame, so they fall back to 0 here;
    // otherwise one wheel step would repeat in each later frame.
    context.clearFrameState();
    EXPECT_EQ(context.getAxisValue(2), 0);
    EXPECT_EQ(context.getAxisValue(3), 0);
    EXPECT_EQ(context.getAxisValue(1), 0); // last written 0 above
    // 70000 - 65536 gives 4464, and -40000 + 65536 gives 25536, so a large coordinate may even
    // change sign.
    context.applyEvent(event(MouseMotion, 70000, -40000)); // low 16 bits, sign-extended
    EXPECT_EQ(context.getAxisValue(0), static_cast<i16>(70000));
    EXPECT_EQ(context.getAxisValue(1), static_cast<i16>(-40000));
}

// Unlike relative pointer axes, a stick axis also stores 0, since that is how it reports its
// return to the centre. It keeps its value across frames because no further event arrives while
// the stick is held still.
TEST(InputContext, ControllerAxesFollowTheirSource)
{
    InputContext context;
    context.bindControllerAxis(1, 0).bindControllerAxis(2, 1);
    context.applyEvent(event(ControllerAxis, 0, -32768));
    context.applyEvent(event(ControllerAxis, 1, 1000));
    context.applyEvent(event(ControllerAxis, 3, 5)); // unbound axis
    EXPECT_EQ(context.getAxisValue(1), -32768);
    EXPECT_EQ(context.getAxisValue(2), 1000);
    context.applyEvent(event(ControllerAxis, 1, 0));
    EXPECT_EQ(context.getAxisValue(2), 0);
    context.clearFrameState(); // stick axes keep their position
    EXPECT_EQ(context.getAxisValue(1), -32768);
}

// The vector is read from axes 1 and 2, each divided by 32768, and shortened to length 1 only if
// longer. Full deflection on both gives a length of about 1.414 and is scaled to 0.7071 each,
// while 0.5 and -0.5, with a length of 0.707, stay as they are.
TEST(InputContext, StickVector)
{
    const struct {
        i32 x, y;
        f32 outX, outY;
    } cases[] = {
        { 100, 0, 100.0f / 32768.0f, 0.0f },
        { 32767, 32767, std::sqrt(0.5f), std::sqrt(0.5f) },
        { -32768, 0, -1.0f, 0.0f },
        { 0, 0, 0.0f, 0.0f },
        { 16384, -16384, 0.5f, -0.5f },
    };
    for (const auto& c : cases) {
        InputContext context;
        context.bindControllerAxis(1, 0).bindControllerAxis(2, 1);
        context.applyEvent(event(ControllerAxis, 0, c.x));
        context.applyEvent(event(ControllerAxis, 1, c.y));
        const StickVector v = context.getStickVector();
        EXPECT_NEAR(v.x, c.outX, 1e-6f) << c.x << "," << c.y;
        EXPECT_NEAR(v.y, c.outY, 1e-6f) << c.x << "," << c.y;
        EXPECT_LE(std::sqrt(v.x * v.x + v.y * v.y), 1.0f + 1e-6f);
    }
}

// The flag is checked on reading and not in applyEvent(). The arrays stay current while disabled,
// so a key pressed in that time reads as held as soon as the context is enabled again.
TEST(InputContext, DisabledContextCountsButReportsNothing)
{
    InputContext context;
    context.bindAction(Jump, KeyDown, kKeySpace).bindState(Left, KeyDown, 'a').bindControllerAxis(1, 0);
    context.enabled = false;
    context.applyEvent(key(KeyDown, kKeySpace));
    context.applyEvent(key(KeyDown, 'a'));
    context.applyEvent(event(ControllerAxis, 0, 20000));
    EXPECT_EQ(context.getActionCount(Jump), 0);
    EXPECT_FALSE(context.isStateHeld(Left));
    EXPECT_EQ(context.getAxisValue(1), 0);
    EXPECT_EQ(context.getStickVector().x, 0.0f);
    context.enabled = true;
    EXPECT_EQ(context.getActionCount(Jump), 1);
    EXPECT_TRUE(context.isStateHeld(Left));
    EXPECT_EQ(context.getAxisValue(1), 20000);
    // Numbers beyond the arrays read as 0 or false, so callers may ask for actions that were never
    // bound.
    EXPECT_EQ(context.getActionCount(99), 0); // beyond the arrays
    EXPECT_FALSE(context.isStateHeld(99));
    EXPECT_EQ(context.getAxisValue(99), 0);
}

TEST(InputContext, ClearBindingsForgetsEverythingAndReusesTheArena)
{
    InputContext context;
    context.bindAction(Jump, KeyDown, kKeySpace).bindState(Left, KeyDown, 'a').bindMouseAxis(0, 0, false);
    context.applyEvent(key(KeyDown, kKeySpace));
    context.clearBindings();
    EXPECT_EQ(context.getActionCount(Jump), 0);
    context.applyEvent(key(KeyDown, 'a'));
    EXPECT_FALSE(context.isStateHeld(Left));
    EXPECT_EQ(context.actionBindings().count(), 0u);

    // Binding again after many clears never leaves the arena for small sets.
    for (i32 round = 0; round < 50; ++round) {
        context.clearBindings();
        for (i32 i = 0; i < 8; ++i)
            context.bindAction(i, KeyDown, 'a' + i);
        EXPECT_EQ(context.allocator().fallback(), nullptr) << round;
    }
    context.applyEvent(key(KeyDown, 'c'));
    EXPECT_EQ(context.getActionCount(2), 1);
}

// Growing past the arena moves arrays to the heap while bindings are being added. Each key must
// still reach its own action exactly once, so neither bindings nor counters may be lost or doubled
// in the move.
TEST(InputContext, LargeBindingSetsOverflowIntoTheHeap)
{
    InputContext context;
    for (i32 i = 0; i < 200; ++i)
        context.bindAction(i, KeyDown, i);
    EXPECT_NE(context.allocator().fallback(), nullptr);
    for (i32 i = 0; i < 200; ++i)
        context.applyEvent(key(KeyDown, i));
    for (i32 i = 0; i < 200; ++i)
        ASSERT_EQ(context.getActionCount(i), 1) << i;
}

TEST(InputContext, ResetHeldStatesReleasesEverything)
{
    InputContext context;
    context.bindState(Left, KeyDown, 'a').bindAction(Jump, KeyDown, 'j');
    context.applyEvent(key(KeyDown, 'a'));
    context.applyEvent(key(KeyDown, 'j'));
    context.resetHeldStates();
    EXPECT_FALSE(context.isStateHeld(Left));
    EXPECT_EQ(context.getActionCount(Jump), 1); // counts are per frame, not held
}

// What the frame's own events held stays; what was held or deflected before
// the frame lets go. Each case: events before the frame, events in it.
TEST(InputContext, ForgettingWhatWasHeldBeforeTheFrameKeepsTheFramesOwnPresses)
{
    // Stick is axis 1, the one read back below; its source is controller axis 0.
    enum Axis : i32 { Stick = 1 };
    struct Case {
        const char* name;
        std::vector<InputEvent> before;
        std::vector<InputEvent> inFrame;
        bool leftHeld;
        i32 stick;
        i32 jumpCount; // the frame's count stays: it is the frame's
    };
    const InputEvent aDown = key(KeyDown, 'a'), aUp = key(KeyUp, 'a'), leftDown = key(KeyDown, kKeyLeft);
    // The two positions differ so that a surviving value can be told apart: 21000 comes from the
    // frame, 20000 from before it.
    const InputEvent stickAt = event(ControllerAxis, 0, 20000), stickMoved = event(ControllerAxis, 0, 21000);
    const InputEvent jump = key(KeyDown, kKeySpace);
    const Case cases[] = {
        { "held before, nothing in the frame", { aDown }, {}, false, 0, 0 },
        { "pressed in the frame", {}, { aDown }, true, 0, 0 },
        { "held before, let go and pressed again in the frame", { aDown }, { aUp, aDown }, true, 0, 0 },
        { "held before, let go in the frame", { aDown }, { aUp }, false, 0, 0 },
        { "held before by one key, pressed in the frame by another", { aDown }, { leftDown }, true, 0, 0 },
        { "pressed before the frame and the jump in it", { aDown }, { jump }, false, 0, 1 },
        { "the stick pushed before the frame", { stickAt }, {}, false, 0, 0 },
        { "the stick moved in the frame", { stickAt }, { stickMoved }, false, 21000, 0 },
    };
    for (const Case& c : cases) {
        InputContext context;
        context.bindState(Left, KeyDown, 'a').bindState(Left, KeyDown, kKeyLeft);
        context.bindAction(Jump, KeyDown, kKeySpace).bindControllerAxis(Stick, 0);
        for (const InputEvent& e : c.before)
            context.applyEvent(e);
        // This call marks the start of the frame. Events applied earlier count as held before it,
        // later ones as the frame's own.
        context.clearFrameState();
        for (const InputEvent& e : c.inFrame)
            context.applyEvent(e);
        // Called after the frame's events, this takes away only what earlier presses contributed.
        // With 'a' down before and the left key pressed in the frame, the counter falls from 2 to
        // 1, so the state stays held by the left key alone.
        context.forgetHeldBeforeFrame();
        EXPECT_EQ(context.isStateHeld(Left), c.leftHeld) << c.name;
        EXPECT_EQ(context.getAxisValue(Stick), c.stick) << c.name;
        EXPECT_EQ(context.getActionCount(Jump), c.jumpCount) << c.name;
        // What stays held lets go with its one release.
        context.clearFrameState();
        // Picks the release for the key that may still be held. The empty check has to come first,
        // as back() on an empty vector is undefined. Where nothing is held, the extra release does
        // no harm because the counter stops at 0.
        context.applyEvent(c.inFrame.empty() || c.inFrame.back().code != kKeyLeft ? aUp : key(KeyUp, kKeyLeft));
        EXPECT_FALSE(context.isStateHeld(Left)) << c.name;
    }

    // A reset in the frame stays: nothing comes back held.
    InputContext context;
    context.bindState(Left, KeyDown, 'a');
    context.clearFrameState();
    context.applyEvent(aDown);
    // The reset drops a press made in this frame. Forgetting afterwards must not rebuild the
    // counter from the frame's presses, or the state would be held again.
    context.resetHeldStates();
    context.forgetHeldBeforeFrame();
    EXPECT_FALSE(context.isStateHeld(Left));
}

// The returned struct points into the context, so writes through it are seen by the getters
// without being copied back. The element types must match the storage: i32 for counts and axis
// values, i8 for held counters.
TEST(InputContext, InputArraysAreTheContextsOwnArrays)
{
    InputContext context;
    context.bindAction(Jump, KeyDown, 'j').bindState(Right, KeyDown, 'd').bindControllerAxis(0, 0);
    InputArrays arrays = context.inputArrays();
    arrays.actionCounts->at<i32>(Jump) = 3;
    arrays.heldCounters->at<i8>(Right) = 1;
    arrays.axisValues->at<i32>(0) = -7;
    EXPECT_EQ(context.getActionCount(Jump), 3);
    EXPECT_TRUE(context.isStateHeld(Right));
    EXPECT_EQ(context.getAxisValue(0), -7);
}

TEST(InputContext, RecorderReadsTheContextsArraysInPlace)
{
    InputContext context;
    context.bindAction(Jump, KeyDown, 'j').bindState(Right, KeyDown, 'd').bindControllerAxis(0, 0);
    InputReplay replay;
    InputReplayRecorder recorder;
    context.applyEvent(key(KeyDown, 'j'));
    context.applyEvent(key(KeyDown, 'd'));
    context.applyEvent(event(ControllerAxis, 0, -500));
    // Nonzero entries are stored as index and value pairs, in the order actions, states, axes, and
    // widened to i32. Jump is index 0 with count 1, Right is index 1 with counter 1, and axis 0
    // holds -500.
    ASSERT_TRUE(recorder.recordFrame(replay, context.inputArrays()));
    ASSERT_EQ(replay.frameCount(), 1u);
    EXPECT_EQ(replay.frameAt(0).actionPairs, 1);
    EXPECT_EQ(replay.frameAt(0).statePairs, 1);
    EXPECT_EQ(replay.frameAt(0).axisPairs, 1);
    const std::vector<i32> values(replay.values.dataAs<i32>(), replay.values.dataAs<i32>() + replay.values.count());
    EXPECT_EQ(values, (std::vector<i32> { Jump, 1, Right, 1, 0, -500 }));
    // The values were copied into a vector above, and the replay's storage is released by hand
    // once nothing reads it any more.
    replay.release();
}

// Types 2 to 7 fall into pairs that share the lower, even number, which lets one state binding see
// both press and release. Type 8 stands alone, and the tested types from 9 up to 14 share class 9.
TEST(InputContext, EventClasses)
{
    const struct {
        u16 type;
        i8 eventClass;
    } cases[] = { { 0, 0 }, { 1, 0 }, { 2, 2 }, { 3, 2 }, { 4, 4 }, { 5, 4 }, { 6, 6 }, { 7, 6 }, { 8, 8 }, { 9, 9 },
        { 13, 9 }, { 14, 9 } };
    for (const auto& c : cases)
        EXPECT_EQ(getInputEventClass(c.type), c.eventClass) << c.type;
}

} // namespace
