// The debug GUI's widgets driven through its input context: the commands
// they leave in the buffer and the clicks they answer.

#include "harmonize/debug/DebugGui.h"
#include "harmonize/debug/DebugGuiRenderer.h"

#include "support/RecordingGraphicsBackEnd.h"

#include "quern/graphics/Font.h"
#include "quern/input/InputContext.h"
#include "quern/render/RenderQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::input::InputEvent;
using quern::input::InputEventType;

// Converts between the window's y, which grows downwards, and the GUI's, which grows upwards.
constexpr i32 kDisplayHeight = 480; // the recording display's

// A command as the test expects it; `text` is compared for texts, `radius`
// for rectangles.
struct Expected {
    u8 type;
    // For a clip, 1 turns it on and 0 off; for an arrow it is the direction.
    u8 flag;
    u32 colour;
    // A text keeps its alignment in w and leaves h at 0, as the command itself does.
    i16 x, y, w, h;
    i16 radius = 0;
    const char* text = nullptr;
};

// The builders fill the fields in order of declaration, with the command type first: 1 for a
// rectangle, 2 for a clip, 3 for a text and 4 for an arrow.
Expected rect(i16 x, i16 y, i16 w, i16 h, u32 colour, i16 radius) { return { 1, 0, colour, x, y, w, h, radius }; }
Expected clipOn(i16 x, i16 y, i16 w, i16 h) { return { 2, 1, 0, x, y, w, h }; }
Expected clipOff() { return { 2, 0, 0, 0, 0, 0, 0 }; }
Expected txt(i16 x, i16 y, i16 align, const char* text, u32 colour)
{
    return { 3, 0, colour, x, y, align, 0, 0, text };
}
Expected arrow(i16 x, i16 y, u8 direction, u32 colour) { return { 4, direction, colour, x, y, 8, 8 }; }

// Used for failure messages. A null text is spelled out, because building a string from a null
// pointer is undefined.
std::string describe(const DebugGuiCommand& c)
{
    std::string out = "type " + std::to_string(c.type) + " flag " + std::to_string(c.flag) + " colour "
        + std::to_string(c.colour) + " at " + std::to_string(c.x) + "," + std::to_string(c.y) + " size "
        + std::to_string(c.w) + "x" + std::to_string(c.h);
    if (c.type == kDebugGuiText)
        out += std::string(" \"") + (c.text ? c.text : "(null)") + "\"";
    else if (c.type == kDebugGuiRectangle)
        out += " radius " + std::to_string(c.radius);
    return out;
}

// Compares the commands from first up to but not including end. The buffer keeps its commands
// after the frame has been drawn, so this can run once frame() has returned.
void expectCommands(u64 first, u64 end, const std::vector<Expected>& expected)
{
    const DebugGuiCommandBuffer& buffer = DebugGui::commandBuffer();
    // Keeps the loop within the range that was written. A fatal failure leaves this helper but not
    // the test that called it.
    ASSERT_EQ(end - first, expected.size());
    for (u64 i = 0; i < expected.size(); ++i) {
        const DebugGuiCommand& c = buffer.commands[first + i];
        const Expected& e = expected[i];
        SCOPED_TRACE("command " + std::to_string(first + i) + ": " + describe(c));
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(c.flag, e.flag);
        EXPECT_EQ(c.colour, e.colour);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.w, e.w);
        EXPECT_EQ(c.h, e.h);
        if (e.type == kDebugGuiRectangle) {
            EXPECT_EQ(c.radius, e.radius);
        }
        if (e.type == kDebugGuiText) {
            ASSERT_NE(c.text, nullptr);
            // Compares characters, not pointers, since formatted texts live in the GUI's own
            // string pool.
            EXPECT_STREQ(c.text, e.text);
        }
    }
}

// Drives the GUI as the overlay and the App do: the context bound as the
// overlay binds it, the input manager's per-frame reset, then the events of
// the frame, the GUI frame and its end through a renderer.
class DebugGuiTest : public quern::test::RecordingDisplayTest {
protected:
    void SetUp() override
    {
        RecordingDisplayTest::SetUp();
        // The input context, the widget state and the command buffer are reached through static
        // functions and outlive a test, so each is put back to a known start here.
        quern::input::InputContext& input = DebugGui::inputContext();
        input.clearBindings();
        input.bindMouseAxis(DebugGui::kMouseXAxis, 0, false)
            .bindMouseAxis(DebugGui::kMouseYAxis, 1, false)
            .bindMouseWheel(DebugGui::kWheelAxis, 0)
            .bindState(DebugGui::kButtonState, quern::input::MouseButtonDown, 0);
        input.enabled = true;
        DebugGui::state() = DebugGuiState {};
        DebugGui::commandBuffer().count = 0;
        // The renderer takes over the queue allocated on the next line and frees it in destroy.
        renderer.ownsQueue = true;
        renderer.setUp(*display, new quern::render::RenderQueue());
    }
    void TearDown() override
    {
        // Destroyed by hand while the display still exists; the member's own destructor runs only
        // after this function.
        renderer.destroy();
        DebugGui::clearStringPool();
        DebugGui::inputContext().clearBindings();
        quern::graphics::Font::releaseDefault();
        RecordingDisplayTest::TearDown();
    }

    // The fields mean different things by type: motion carries x in code and y in value, while the
    // wheel carries its steps in code. Buttons use button 0, the one SetUp binds.
    static void apply(u16 type, i32 code, i32 value, i32 button = 0)
    {
        InputEvent event;
        event.type = type;
        event.code = code;
        event.value = value;
        event.button = button;
        event.device = 1;
        DebugGui::inputContext().applyEvent(event);
    }
    // y in the GUI's coordinates (up from the bottom); the event has it down
    // from the top of the window.
    static void move(i32 x, i32 y) { apply(quern::input::MouseMotion, x, kDisplayHeight - y); }
    static void press() { apply(quern::input::MouseButtonDown, 0, 0); }
    static void release() { apply(quern::input::MouseButtonUp, 0, 0); }
    static void wheel(i32 steps) { apply(quern::input::MouseWheel, steps, 0); }

    void frame(const std::function<void()>& events, const std::function<void()>& widgets)
    {
        // Clears what lasts a single frame before new events arrive; otherwise wheel steps of the
        // last frame would scroll again. A held button has to survive this, or a drag over several
        // frames would break off.
        DebugGui::inputContext().clearFrameState();
        events();
        // Needs the height to turn the event's y back into the GUI's.
        DebugGui::beginFrame(kDisplayHeight);
        widgets();
        DebugGui::endFrame(renderer);
    }

    DebugGuiRenderer renderer;
};

u64 count() { return DebugGui::commandBuffer().count; }

TEST_F(DebugGuiTest, AWindowIsAFrameATitleAndAClipAroundItsContent)
{
    i32 scroll = 0;
    frame([] {},
        [&] {
            DebugGui::beginWindow("Stats", 10, 20, 200, 150, &scroll);
            // The content starts 6 inside the left edge (10 + 6) and 28 below the top (20 + 150 -
            // 28 = 142). Its width is 200 - 24 = 176, which leaves room for the scroll bar on the
            // right.
            EXPECT_EQ(DebugGui::state().cursorX, 16);
            EXPECT_EQ(DebugGui::state().cursorY, 142);
            EXPECT_EQ(DebugGui::state().contentWidth, 176);
            DebugGui::endWindow();
        });
    // The clip runs from y 20 + 6 = 26 up to the cursor at 142, so it is 116 high. Those three
    // opening commands and the clip off are all that an empty window adds; no scroll bar appears.
    expectCommands(0, count(),
        {
            rect(10, 20, 200, 150, 0xc0000000, 6),
            txt(24, 152, kDebugGuiAlignLeft, "Stats", 0x80ffffff),
            clipOn(16, 26, 176, 116),
            clipOff(),
        });
    EXPECT_EQ(DebugGui::state().windowId, 1u);
}

// The buffer outlives the overlay (it is the process's): once the pool its
// texts point into is freed, it holds no command to read them by.
TEST_F(DebugGuiTest, FreeingTheTextsLeavesNoCommandPointingAtThem)
{
    i32 scroll = 0;
    frame([] {},
        [&] {
            DebugGui::beginWindow("Stats", 10, 20, 200, 150, &scroll);
            DebugGui::label("frame %d", 7);
            DebugGui::endWindow();
        });
    // Makes the last check mean something: the buffer did hold commands before the pool was freed.
    ASSERT_GT(count(), 0u);
    DebugGui::clearStringPool();
    EXPECT_EQ(count(), 0u);
}

TEST_F(DebugGuiTest, WidgetsDrawTheirPartsAndMoveTheCursorDown)
{
    // Window (0, 0, 300, 400): content from x 6, width 276, cursor at 372.
    struct Case {
        const char* name;
        std::function<void()> widget;
        std::vector<Expected> commands;
        i32 advance;
    };
    // Texts sit 14 below the cursor, 372 - 14 = 358, and a fold row's value ends 10 inside the
    // content's right edge, 6 + 276 - 10 = 272. An empty label draws nothing but still takes its
    // 20 pixels, so rows do not jump when a text goes blank. Text placed by coordinates leaves the
    // cursor where it is.
    const Case cases[] = {
        { "label", [] { DebugGui::label("n=%d", 5); }, { txt(6, 358, 1, "n=5", 0xffffffff) }, 20 },
        { "empty label", [] { DebugGui::label("%s", ""); }, {}, 20 },
        { "separator", [] { DebugGui::separator(); }, { rect(6, 348, 276, 1, 0x20ffffff, 0) }, 16 },
        { "collapsed fold row with a value", [] { DebugGui::foldRow("Group", "12 ms", true); },
            {
                arrow(12, 358, kDebugGuiArrowRight, 0xc8ffffff),
                txt(26, 358, 1, "Group", 0xc8ffffff),
                txt(272, 358, 2, "12 ms", 0x80ffffff),
            },
            20 },
        { "open fold row", [] { DebugGui::foldRow("Open", nullptr, false); },
            {
                arrow(12, 358, kDebugGuiArrowDown, 0xc8ffffff),
                txt(26, 358, 1, "Open", 0xc8ffffff),
            },
            20 },
        { "ticked check box", [] { DebugGui::checkbox("Tick", true); },
            {
                rect(9, 355, 14, 14, 0x60808080, 4),
                rect(12, 358, 8, 8, 0xc8ffffff, 3),
                txt(26, 358, 1, "Tick", 0xc8ffffff),
            },
            24 },
        { "unticked check box", [] { DebugGui::checkbox("Tock", false); },
            {
                rect(9, 355, 14, 14, 0x60808080, 4),
                txt(26, 358, 1, "Tock", 0xc8ffffff),
            },
            24 },
        { "text", [] { DebugGui::text(40, 50, kDebugGuiAlignRight, "free", 0x12345678); },
            { txt(40, 50, 2, "free", 0x12345678) }, 0 },
        { "empty text", [] { DebugGui::text(40, 50, kDebugGuiAlignRight, "", 0x12345678); }, {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i32 scroll = 0;
        u64 from = 0, to = 0;
        i32 cursor = 0;
        frame([] {},
            [&] {
                DebugGui::beginWindow("W", 0, 0, 300, 400, &scroll);
                // Counts taken right around the widget leave the window's own commands out of the
                // comparison.
                from = count();
                c.widget();
                to = count();
                cursor = DebugGui::state().cursorY;
                DebugGui::endWindow();
            });
        expectCommands(from, to, c.commands);
        // The cursor moves towards smaller y, so the advance is the start minus the end.
        EXPECT_EQ(372 - cursor, c.advance);
    }
}

TEST_F(DebugGuiTest, LabelsAreCutAt255Characters)
{
    const std::string longText(300, 'a');
    i32 scroll = 0;
    frame([] {},
        [&] {
            DebugGui::beginWindow("W", 0, 0, 300, 400, &scroll);
            DebugGui::label("%s", longText.c_str());
            DebugGui::endWindow();
        });
    // Three commands open the window, then come the label and the clip off, which puts the label
    // at index 3.
    ASSERT_EQ(count(), 5u);
    EXPECT_EQ(std::string(DebugGui::commandBuffer().commands[3].text), std::string(255, 'a'));
}

// Rows of the window (0, 0, 300, 400): fold row 1 spans y 352 to 372, the
// check box (widget 2) 332 to 352.
constexpr i32 kRowX = 100;
// The middle of the row's 20 pixels, well away from the edges shared with its neighbours.
constexpr i32 kFoldRowY = 362;
constexpr i32 kCheckboxY = 342;

// Gathers the answers over all frames of a case, as a click is reported in the frame of the
// release and not afterwards.
struct Clicks {
    bool fold = false;
    bool box = false;
};

TEST_F(DebugGuiTest, AClickIsAPressAndAReleaseOverTheSameWidget)
{
    struct Step {
        // A y in the GUI's coordinates; x stays at kRowX throughout.
        i32 moveTo; // 0: no motion
        int button; // 1 press, -1 release, 0 none
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool foldClicked, boxClicked;
    };
    // The motion gets a frame of its own before the press, because a widget has to be hot from an
    // earlier frame to take it. Leaving with the button held does not give up the press: in the
    // case that comes back to the fold row, it still clicks. The point at y 200 lies below both
    // rows, so a press there belongs to neither.
    const Case cases[] = {
        { "press and release on the fold row", { { kFoldRowY, 0 }, { 0, 1 }, { 0, -1 } }, true, false },
        { "press and release on the check box", { { kCheckboxY, 0 }, { 0, 1 }, { 0, -1 } }, false, true },
        { "press on the fold row, release on the check box",
            { { kFoldRowY, 0 }, { 0, 1 }, { kCheckboxY, 0 }, { 0, -1 } }, false, false },
        { "press on the check box, release on the fold row",
            { { kCheckboxY, 0 }, { 0, 1 }, { kFoldRowY, 0 }, { 0, -1 } }, false, false },
        { "press outside, release on the fold row", { { 200, 0 }, { 0, 1 }, { kFoldRowY, 0 }, { 0, -1 } }, false,
            false },
        { "leave and come back before the release",
            { { kFoldRowY, 0 }, { 0, 1 }, { kCheckboxY, 0 }, { kFoldRowY, 0 }, { 0, -1 } }, true, false },
        { "a press without a release", { { kFoldRowY, 0 }, { 0, 1 }, { 0, 0 } }, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugGui::state() = DebugGuiState {};
        // The case without a release ends with the button held; clearing it keeps one case from
        // deciding the next.
        DebugGui::inputContext().resetHeldStates();
        Clicks total;
        for (const Step& step : c.steps) {
            i32 scroll = 0;
            frame(
                [&] {
                    if (step.moveTo)
                        move(kRowX, step.moveTo);
                    if (step.button > 0)
                        press();
                    if (step.button < 0)
                        release();
                },
                [&] {
                    DebugGui::beginWindow("W", 0, 0, 300, 400, &scroll);
                    // The |= operator calls the widget in any case. A short-circuiting || would
                    // skip it after the first click, and the check box would then move up a row.
                    total.fold |= DebugGui::foldRow("Fold", nullptr, true);
                    total.box |= DebugGui::checkbox("Box", false);
                    DebugGui::endWindow();
                });
        }
        EXPECT_EQ(total.fold, c.foldClicked);
        EXPECT_EQ(total.box, c.boxClicked);
    }
}

TEST_F(DebugGuiTest, HotAndActiveWidgetsChangeColour)
{
    struct Case {
        const char* name;
        i32 y;
        std::function<void()> widget;
        std::vector<Expected> idle, hot, active;
    };
    // Hovering changes the text's colour alone. Pressing also makes the arrow or the tick opaque,
    // and the check box's background goes from alpha 0x60 to 0xc4. The check box is the first
    // widget of its window here, so it lies at y 362 and not in the second row.
    const Case cases[] = {
        { "fold row", kFoldRowY, [] { DebugGui::foldRow("Fold", nullptr, true); },
            { arrow(12, 358, 1, 0xc8ffffff), txt(26, 358, 1, "Fold", 0xc8ffffff) },
            { arrow(12, 358, 1, 0xc8ffffff), txt(26, 358, 1, "Fold", 0xff00c4ff) },
            { arrow(12, 358, 1, 0xffffffff), txt(26, 358, 1, "Fold", 0xff00c4ff) } },
        { "check box", 362, [] { DebugGui::checkbox("Box", true); },
            { rect(9, 355, 14, 14, 0x60808080, 4), rect(12, 358, 8, 8, 0xc8ffffff, 3),
                txt(26, 358, 1, "Box", 0xc8ffffff) },
            { rect(9, 355, 14, 14, 0x60808080, 4), rect(12, 358, 8, 8, 0xc8ffffff, 3),
                txt(26, 358, 1, "Box", 0xff00c4ff) },
            { rect(9, 355, 14, 14, 0xc4808080, 4), rect(12, 358, 8, 8, 0xffffffff, 3),
                txt(26, 358, 1, "Box", 0xff00c4ff) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugGui::state() = DebugGuiState {};
        DebugGui::inputContext().resetHeldStates();
        // Hovered in the first frame, hot in the second, pressed in the third.
        const std::vector<std::function<void()>> events = {
            [&] { move(kRowX, c.y); },
            [] {},
            [] { press(); },
        };
        // Indexed by frame. The frame in which the mouse arrives still draws the idle colours, as
        // hovering shows from the next frame on, whereas a press shows at once.
        const std::vector<Expected>* expected[] = { &c.idle, &c.hot, &c.active };
        for (u64 f = 0; f < events.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            i32 scroll = 0;
            u64 from = 0, to = 0;
            frame(events[f], [&] {
                DebugGui::beginWindow("W", 0, 0, 300, 400, &scroll);
                from = count();
                c.widget();
                to = count();
                DebugGui::endWindow();
            });
            expectCommands(from, to, *expected[f]);
        }
    }
}

// Window (0, 0, 300, 100): the content area is y 6 to 72 (66 high), the bar's
// rectangles are at x 285.
class DebugGuiScrollTest : public DebugGuiTest {
protected:
    // One frame of `labels` labels; returns the index of the clip off.
    u64 scrollFrame(
        i32 labels, i32& scroll, const std::function<void()>& events = [] {})
    {
        // Taken just before the window ends, so it is the index of the first command endWindow
        // adds: the clip off, then the bar's track at + 1 and its thumb at + 2 if there is a bar.
        u64 clipOffAt = 0;
        frame(events, [&] {
            DebugGui::beginWindow("Scroll", 0, 0, 300, 100, &scroll);
            for (i32 i = 0; i < labels; ++i)
                DebugGui::label("line %d", i);
            clipOffAt = count();
            DebugGui::endWindow();
        });
        return clipOffAt;
    }
};

TEST_F(DebugGuiScrollTest, TheThumbShowsTheVisiblePartOfTheContent)
{
    struct Case {
        i32 labels, scroll;
        bool bar;
        // The thumb's lower end. At scroll 0 it is 72 - 22 = 50, with the thumb at the top.
        // Content of 200 in an area of 66 scrolls by at most 134, which brings it down to 6, and
        // half of that, 67, gives 28. Forty labels are 800 high: 66 x 66 / 800 is cut to 5, so the
        // thumb starts at 67.
        i16 thumbY, thumbLength;
    };
    // Ten labels are 200 high: the thumb is 66 x 66 / 200 = 22 long.
    const Case cases[] = {
        { 3, 0, false, 0, 0 },
        { 10, 0, true, 50, 22 },
        { 10, 67, true, 28, 22 },
        { 10, 134, true, 6, 22 },
        { 40, 0, true, 67, 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.labels) + " labels scrolled by " + std::to_string(c.scroll));
        // A copy, since the window writes the scroll back through the pointer it is given.
        i32 scroll = c.scroll;
        const u64 clipOffAt = scrollFrame(c.labels, scroll);
        if (!c.bar) {
            // Three labels are 60 high and fit into 66, so the window ends without a bar.
            expectCommands(clipOffAt, count(), { clipOff() });
            continue;
        }
        expectCommands(clipOffAt, count(),
            {
                clipOff(),
                rect(285, 6, 12, 66, 0xc4000000, 5),
                rect(285, c.thumbY, 12, c.thumbLength, 0x40ffffff, 5),
            });
        EXPECT_EQ(scroll, c.scroll);
    }
}

TEST_F(DebugGuiScrollTest, TheWheelScrollsTwentyPixelsAStepWithinTheContent)
{
    struct Case {
        i32 labels, scroll, steps;
        i32 mouseX;
        i32 expected;
    };
    // The result is held between 0 and 200 - 66 = 134. From 130 one step would reach 150 and stops
    // at 134; from 10 three steps back would reach -50 and stop at 0.
    const Case cases[] = {
        { 10, 0, 1, 100, 20 }, { 10, 40, -1, 100, 20 }, { 10, 130, 1, 100, 134 }, { 10, 10, -3, 100, 0 },
        { 10, 0, 2, 400, 0 }, // outside the window
        { 3, 0, 1, 100, 0 }, // the content fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.labels) + " labels, scroll " + std::to_string(c.scroll) + ", "
            + std::to_string(c.steps) + " steps at x " + std::to_string(c.mouseX));
        i32 scroll = c.scroll;
        scrollFrame(c.labels, scroll, [&] {
            // The mouse has to be over the window for the wheel to count: x 100 is inside its
            // width of 300, x 400 is not.
            move(c.mouseX, 50);
            wheel(c.steps);
        });
        EXPECT_EQ(scroll, c.expected);
        // The wheel is spent with the frame.
        scrollFrame(c.labels, scroll);
        EXPECT_EQ(scroll, c.expected);
    }
}

TEST_F(DebugGuiScrollTest, DraggingTheThumbScrollsInProportion)
{
    struct Case {
        i32 scroll, grabY, dragTo;
        // With d = grabY - dragTo, positive when dragging down: d 1 gives 134 / 45 = 2.98, rounded
        // to 3, and d 22 gives 65.5, rounded to 66. From 67, d 9 adds 26.8 and makes 94, d -9
        // makes 40. Results beyond the ends are held at 0 and 134, and the drag goes on even where
        // the mouse has left the window.
        i32 expected;
    };
    // Ten labels: the thumb is 22 long and travels 44 (the track is 45):
    // at scroll 0 it spans y 50 to 72, at 67 y 28 to 50, at 134 y 6 to 28.
    // Grabbing it changes nothing; moving it by d scrolls by 134 x d / 45.
    const Case cases[] = {
        { 0, 60, 60, 0 },
        { 0, 60, 59, 3 },
        { 0, 60, 38, 66 },
        { 0, 60, 69, 0 },
        { 0, 60, -200, 134 },
        { 67, 40, 31, 94 },
        { 67, 40, 49, 40 },
        { 134, 15, 400, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scrolled by " + std::to_string(c.scroll) + ", dragged from " + std::to_string(c.grabY) + " to "
            + std::to_string(c.dragTo));
        DebugGui::state() = DebugGuiState {};
        DebugGui::inputContext().resetHeldStates();
        i32 scroll = c.scroll;
        // At x 290 the mouse is on the bar, which spans 285 to 297.
        u64 at = scrollFrame(10, scroll, [&] { move(290, c.grabY); });
        // The thumb is the third command of the window's end. Its colour shows the state step by
        // step: idle in the frame the mouse arrives, hot in the next, active once pressed.
        EXPECT_EQ(DebugGui::commandBuffer().commands[at + 2].colour, 0x40ffffffu);
        at = scrollFrame(10, scroll);
        EXPECT_EQ(DebugGui::commandBuffer().commands[at + 2].colour, 0x6000c4ffu);
        at = scrollFrame(10, scroll, [] { press(); });
        EXPECT_EQ(DebugGui::commandBuffer().commands[at + 2].colour, 0xc400c4ffu);
        EXPECT_EQ(scroll, c.scroll);
        // The button is still held from the frame before, so a motion alone drags the thumb, and
        // the scroll changes within this same frame.
        scrollFrame(10, scroll, [&] { move(290, c.dragTo); });
        EXPECT_EQ(scroll, c.expected);
        // Released: the scroll stays where the drag left it.
        scrollFrame(10, scroll, [] { release(); });
        // With the button up, this motion must not move the thumb any further.
        scrollFrame(10, scroll, [] { move(10, 10); });
        EXPECT_EQ(scroll, c.expected);
        EXPECT_EQ(DebugGui::state().activeId, 0u);
    }
}

// The widget's answer does not depend on its commands being stored, so a full buffer costs drawing
// but no clicks.
TEST_F(DebugGuiTest, The4097thCommandIsDroppedAndWidgetsStillAnswer)
{
    i32 scroll = 0;
    bool clicked = false;
    auto widgets = [&] {
        DebugGui::beginWindow("Full", 0, 0, 300, 400, &scroll);
        clicked |= DebugGui::foldRow("Fold", nullptr, true);
        // More labels than the buffer can hold. The window's 3 commands and the fold row's arrow
        // and text leave 4096 - 5 = 4091 places.
        for (int i = 0; i < 5000; ++i)
            DebugGui::label("%d", i);
        DebugGui::endWindow();
    };
    frame([] { move(kRowX, kFoldRowY); }, widgets);
    // Window 3, fold row 2, then labels 0 to 4090; the clip off, the scroll
    // bar and every later label are dropped.
    ASSERT_EQ(count(), DebugGuiCommandBuffer::kCapacity);
    // The last slot that exists; reading the next one would run past the array.
    const DebugGuiCommand& last = DebugGui::commandBuffer().commands[DebugGuiCommandBuffer::kCapacity - 1];
    ASSERT_EQ(last.type, kDebugGuiText);
    EXPECT_STREQ(last.text, "4090");
    // A press alone is no click yet. The answer comes with the release in the following frame.
    frame([] { press(); }, widgets);
    EXPECT_FALSE(clicked);
    frame([] { release(); }, widgets);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(count(), DebugGuiCommandBuffer::kCapacity);
}

TEST_F(DebugGuiTest, WithItsInputDisabledTheGuiSeesNoMouse)
{
    i32 scroll = 0;
    bool clicked = false;
    auto widgets = [&] {
        DebugGui::beginWindow("W", 0, 0, 300, 400, &scroll);
        clicked |= DebugGui::foldRow("Fold", nullptr, true);
        DebugGui::endWindow();
    };
    // The mouse is over the row while input is still enabled, so without the switch below the
    // press and the release would make a click.
    frame([] { move(kRowX, kFoldRowY); }, widgets);
    DebugGui::inputContext().enabled = false;
    frame([] { press(); }, widgets);
    // Disabled input reads as a mouse at 0, 0 in window coordinates. Turned over, its y is 480,
    // above the window's top edge at 400, so no widget is under it.
    EXPECT_EQ(DebugGui::state().mouseX, 0);
    EXPECT_EQ(DebugGui::state().mouseY, kDisplayHeight);
    frame([] { release(); }, widgets);
    EXPECT_FALSE(clicked);
    // The context is shared by the whole process, so it is switched back on for whatever uses it
    // next.
    DebugGui::inputContext().enabled = true;
}

} // namespace
} // namespace harmonize
