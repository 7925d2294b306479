#include "harmonize/debug/DebugGui.h"

#include "harmonize/debug/DebugGuiRenderer.h"
#include "quern/input/InputContext.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/StringInterner.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace harmonize::DebugGui {

namespace {

constexpr u32 kWindowColour = 0xc0000000;
constexpr u32 kTitleColour = 0x80ffffff;
constexpr u32 kLabelColour = 0xffffffff;
constexpr u32 kSeparatorColour = 0x20ffffff;
constexpr u32 kActiveColour = 0xffffffff;
constexpr u32 kIdleColour = 0xc8ffffff;
constexpr u32 kHotLabelColour = 0xff00c4ff;
constexpr u32 kValueColour = 0x80ffffff;
constexpr u32 kBoxActiveColour = 0xc4808080;
constexpr u32 kBoxColour = 0x60808080;
constexpr u32 kTrackColour = 0xc4000000;
constexpr u32 kThumbActiveColour = 0xc400c4ff;
constexpr u32 kThumbHotColour = 0x6000c4ff;
constexpr u32 kThumbColour = 0x40ffffff;

constexpr i32 kRowHeight = 20;
constexpr i32 kCheckboxHeight = 24;
constexpr i32 kWheelStep = 20;
constexpr u64 kLabelSize = 256;

DebugGuiState s_state {};
DebugGuiCommandBuffer s_buffer {};
quern::strings::StringInterner* s_pool = nullptr;

// Deep trees scroll far: positions beyond 16 bits stay at the edge instead of
// wrapping round onto the screen.
i16 saturate(i32 value)
{
    return static_cast<i16>(std::clamp<i32>(value, std::numeric_limits<i16>::min(), std::numeric_limits<i16>::max()));
}

// A command at (x, y) of size (w, h); null when the buffer is full, which
// drops it: the frame draws its first 4,096.
DebugGuiCommand* push(u8 type, u8 flag, u32 colour, i32 x, i32 y, i32 w, i32 h)
{
    if (s_buffer.count >= DebugGuiCommandBuffer::kCapacity)
        return nullptr;
    DebugGuiCommand* command = &s_buffer.commands[s_buffer.count++];
    std::memset(command, 0, sizeof *command);
    command->type = type;
    command->flag = flag;
    command->colour = colour;
    command->x = saturate(x);
    command->y = saturate(y);
    command->w = saturate(w);
    command->h = saturate(h);
    return command;
}

void pushRectangle(i32 x, i32 y, i32 w, i32 h, u32 colour, i16 radius)
{
    if (DebugGuiCommand* command = push(kDebugGuiRectangle, 0, colour, x, y, w, h))
        command->radius = radius;
}

void pushClip(bool on, i32 x, i32 y, i32 w, i32 h) { push(kDebugGuiClip, on ? 1 : 0, 0, x, y, w, h); }

void pushArrow(i32 x, i32 y, i32 size, u8 direction, u32 colour)
{
    push(kDebugGuiArrow, direction, colour, x, y, size, size);
}

bool mouseWithin(i32 x, i32 y, i32 w, i32 h)
{
    const DebugGuiState& s = s_state;
    return s.mouseX >= x && s.mouseX <= x + w && s.mouseY >= y && s.mouseY <= y + h;
}

// A click is a press and a release over the same widget: the press makes the
// widget under the mouse active, and the release clicks it only when it is
// still the one the mouse was over.
bool buttonBehaviour(u32 id, bool hovered)
{
    DebugGuiState& s = s_state;
    if (s.activeId == 0) {
        if (hovered)
            s.hoveredId = id;
        if (id == s.hotId && s.pressed) {
            s.activeId = id;
            s.dragStartY = s.mouseY;
        }
    }
    if (s.activeId != id)
        return false;
    if (hovered)
        s.hoveredId = id;
    if (!s.released)
        return false;
    s.activeId = 0;
    s.pressed = false;
    s.released = false;
    s.wheel = 0;
    return id == s.hotId;
}

u32 nextWidgetId()
{
    DebugGuiState& s = s_state;
    ++s.widgetCount;
    return widgetId(s.windowId, s.widgetCount);
}

bool rowHovered(i32 x, i32 y)
{
    const DebugGuiState& s = s_state;
    return s.mouseInWidgets && mouseWithin(x, y - kRowHeight, s.contentWidth, kRowHeight);
}

i32 roundToInt(float value) { return static_cast<i32>(std::lround(value)); }

void scrollBar()
{
    DebugGuiState& s = s_state;
    const i32 visible = s.contentTop - s.contentBottom;
    const i32 content = s.contentStartY - s.cursorY;
    if (content <= 0)
        return;
    const float thumbFraction = static_cast<float>(visible) / static_cast<float>(content);
    if (thumbFraction >= 1.0f)
        return;
    const float position
        = std::clamp(static_cast<float>(s.contentBottom - s.cursorY) / static_cast<float>(content), 0.0f, 1.0f);
    const i32 thumb = roundToInt(static_cast<float>(visible) * thumbFraction);
    const i32 track = visible - thumb + 1;
    const i32 thumbY = s.contentBottom + roundToInt(static_cast<float>(visible) * position);

    const u32 id = widgetId(s.windowId, 0);
    const bool wasActive = s.activeId == id;
    const bool hovered = s.mouseInWindow && s.mouseX >= s.scrollBarX + 3 && s.mouseX <= s.scrollBarX + 15
        && s.mouseY >= thumbY && s.mouseY <= thumbY + thumb;
    buttonBehaviour(id, hovered);
    // The drag works in the thumb's travel, where 1 is the top (scroll 0):
    // the position along the whole bar stops short of 1 by the thumb's own
    // length, and starting from it would jump the view on the first pixel.
    if (!wasActive && s.activeId == id)
        s.dragStartFraction = std::clamp(position / (1.0f - thumbFraction), 0.0f, 1.0f);
    if (s.activeId == id && s.mouseY != s.dragStartY) {
        const float f = std::clamp(
            static_cast<float>(s.mouseY - s.dragStartY) / static_cast<float>(track) + s.dragStartFraction, 0.0f, 1.0f);
        *s.scroll = roundToInt(static_cast<float>(content - visible) * (1.0f - f));
    }

    const u32 thumbColour = s.activeId == id ? kThumbActiveColour : s.hotId == id ? kThumbHotColour : kThumbColour;
    pushRectangle(s.scrollBarX + 3, s.contentBottom, 12, visible, kTrackColour, 5);
    pushRectangle(s.scrollBarX + 3, thumbY, 12, thumb, thumbColour, 5);

    if (s.mouseInWindow && s.wheel != 0)
        *s.scroll = std::clamp(*s.scroll + s.wheel * kWheelStep, 0, content - visible);
}

} // namespace

DebugGuiState& state() { return s_state; }

DebugGuiCommandBuffer& commandBuffer() { return s_buffer; }

quern::input::InputContext& inputContext()
{
    static quern::input::InputContext context;
    return context;
}

quern::strings::StringInterner& stringPool()
{
    if (!s_pool)
        s_pool = quern::strings::StringInterner::create(nullptr);
    if (!s_pool)
        QUERN_FATAL("Out of memory");
    return *s_pool;
}

void clearStringPool()
{
    if (s_pool)
        s_pool->clear();
    // The commands' texts were the pool's.
    s_buffer.count = 0;
}

void beginFrame(i32 displayHeight)
{
    DebugGuiState& s = s_state;
    // The texts of the frame before have been drawn: the pool would otherwise
    // keep every per-frame timing and clock text until teardown.
    clearStringPool();
    s.windowCount = 0;
    s.widgetCount = 0;
    s.pressed = s.released = s.mouseInWindow = s.mouseInWidgets = false;
    s.hotId = s.hoveredId;
    s.hoveredId = 0;

    const quern::input::InputContext& input = inputContext();
    if (!input.enabled) {
        s.mouseX = 0;
        s.mouseY = displayHeight;
        s.wheel = 0;
        s.buttonWasDown = false;
        s.activeId = 0;
        return;
    }
    s.mouseX = input.getAxisValue(kMouseXAxis);
    s.mouseY = displayHeight - input.getAxisValue(kMouseYAxis);
    s.wheel = input.axisValues().count() > static_cast<u64>(kWheelAxis) ? input.getAxisValue(kWheelAxis) : 0;
    const bool down = input.isStateHeld(kButtonState);
    s.pressed = down && !s.buttonWasDown;
    s.released = !down && s.buttonWasDown;
    s.buttonWasDown = down;
    // A widget that went away while pressed never sees its release; with the
    // button up it must not stay active and lock every other widget out.
    if (!down && !s.released)
        s.activeId = 0;
}

void endFrame(DebugGuiRenderer& renderer)
{
    DebugGuiState& s = s_state;
    s.wheel = 0;
    s.pressed = false;
    s.released = false;
    renderer.draw(s_buffer);
}

void beginWindow(const char* title, i32 x, i32 y, i32 w, i32 h, i32* scroll)
{
    DebugGuiState& s = s_state;
    s.scroll = scroll;
    s.windowId = ++s.windowCount;
    s.widgetCount = 0;
    s.cursorX = x + 6;
    s.contentWidth = w - 24;
    s.contentBottom = y + 6;
    s.contentTop = y + h - 28;
    s.cursorY = s.contentTop + *scroll;
    s.contentStartY = s.cursorY;
    s.scrollBarX = x + w - 18;
    s.mouseInWindow = mouseWithin(x, y, w, h);
    // Rows scrolled under the title or below the frame are not drawn, so
    // they must not answer the mouse either.
    s.mouseInWidgets = s.mouseInWindow && mouseWithin(x + 6, s.contentBottom, w - 24, s.contentTop - s.contentBottom);

    pushRectangle(x, y, w, h, kWindowColour, 6);
    text(x + 14, y + h - 18, kDebugGuiAlignLeft, title, kTitleColour);
    pushClip(true, x + 6, y + 6, w - 24, h - 34);
}

void endWindow()
{
    pushClip(false, 0, 0, 0, 0);
    scrollBar();
}

void label(const char* format, ...)
{
    char buffer[kLabelSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    DebugGuiState& s = s_state;
    s.cursorY -= kRowHeight;
    text(s.cursorX, s.cursorY + 6, kDebugGuiAlignLeft, buffer, kLabelColour);
}

void text(i32 x, i32 y, i16 alignment, const char* text, u32 colour)
{
    if (!text || text[0] == 0)
        return;
    DebugGuiCommand* command = push(kDebugGuiText, 0, colour, x, y, alignment, 0);
    if (!command)
        return;
    quern::strings::StringInterner& pool = stringPool();
    command->text = pool.text(static_cast<u64>(pool.internIndex(text, std::strlen(text))));
}

void separator()
{
    DebugGuiState& s = s_state;
    s.cursorY -= 16;
    pushRectangle(s.cursorX, s.cursorY - 8, s.contentWidth, 1, kSeparatorColour, 0);
}

bool foldRow(const char* label, const char* value, bool collapsed)
{
    DebugGuiState& s = s_state;
    const u32 id = nextWidgetId();
    const i32 x = s.cursorX;
    const i32 y = s.cursorY;
    const bool clicked = buttonBehaviour(id, rowHovered(x, y));
    pushArrow(x + 6, y - 14, 8, collapsed ? kDebugGuiArrowRight : kDebugGuiArrowDown,
        s.activeId == id ? kActiveColour : kIdleColour);
    text(x + 20, y - 14, kDebugGuiAlignLeft, label, s.hotId == id ? kHotLabelColour : kIdleColour);
    if (value)
        text(x + s.contentWidth - 10, y - 14, kDebugGuiAlignRight, value, kValueColour);
    s.cursorY -= kRowHeight;
    return clicked;
}

bool checkbox(const char* label, bool ticked)
{
    DebugGuiState& s = s_state;
    const u32 id = nextWidgetId();
    const i32 x = s.cursorX;
    const i32 y = s.cursorY;
    const bool clicked = buttonBehaviour(id, rowHovered(x, y));
    const bool active = s.activeId == id;
    pushRectangle(x + 3, y - 17, 14, 14, active ? kBoxActiveColour : kBoxColour, 4);
    if (ticked)
        pushRectangle(x + 6, y - 14, 8, 8, active ? kActiveColour : kIdleColour, 3);
    text(x + 20, y - 14, kDebugGuiAlignLeft, label, s.hotId == id ? kHotLabelColour : kIdleColour);
    s.cursorY -= kCheckboxHeight;
    return clicked;
}

} // namespace harmonize::DebugGui
