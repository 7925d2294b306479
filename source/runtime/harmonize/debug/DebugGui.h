#pragma once
// A small immediate-mode interface for development panels: windows with a
// title and a scroll bar, text lines, fold rows and check boxes, laid out top
// down in whole pixels with the origin at the bottom left of the display.
// Widget calls append drawing commands to one fixed buffer and answer clicks
// at once; at the end of the frame the DebugGuiRenderer replays the buffer.
//
// Main thread only: the state, the buffer and the string pool are
// process-wide and unlocked.

#include "quern/Types.h"

namespace quern::input {
class InputContext;
}
namespace quern::strings {
class StringInterner;
}

namespace harmonize {

using quern::i16;
using quern::i32;
using quern::u16;
using quern::u32;
using quern::u64;
using quern::u8;

class DebugGuiRenderer;

enum DebugGuiCommandType : u8 {
    kDebugGuiRectangle = 1,
    kDebugGuiClip = 2,
    kDebugGuiText = 3,
    kDebugGuiArrow = 4,
};

enum DebugGuiAlignment : i16 {
    kDebugGuiAlignLeft = 1,
    kDebugGuiAlignRight = 2,
};

enum DebugGuiArrowDirection : u8 {
    kDebugGuiArrowRight = 1,
    kDebugGuiArrowDown = 2,
};

struct DebugGuiCommand {
    u8 type; // DebugGuiCommandType
    u8 flag; // clip: 1 on, 0 off; arrow: DebugGuiArrowDirection
    u32 colour; // red in the lowest byte, then green, blue, alpha
    i16 x, y; // lower-left corner; text: the start of the baseline
    i16 w; // text: DebugGuiAlignment
    i16 h;
    union {
        i16 radius; // rectangles
        const char* text; // texts: the string pool's copy
    };
};

struct DebugGuiCommandBuffer {
    static constexpr u64 kCapacity = 4096;

    DebugGuiCommand commands[kCapacity];
    u64 count;
};

struct DebugGuiState {
    i32* scroll; // the current window's, owned by the caller
    u32 activeId;
    u32 hotId; // hovered in the previous frame
    u32 hoveredId; // hovered in this frame
    i32 mouseX, mouseY;
    i32 wheel;
    i32 cursorX, cursorY, contentWidth;
    u32 windowId;
    i32 contentTop, contentBottom, scrollBarX, contentStartY;
    u16 windowCount, widgetCount;
    i32 dragStartY;
    float dragStartFraction;
    bool pressed, released, mouseInWindow, mouseInWidgets;
    bool buttonWasDown; // the button's state at the previous frame's start
};

namespace DebugGui {

// The GUI's input context: axes 0 mouse x, 1 mouse y (window pixels, y down),
// 2 wheel steps; state 0 mouse button 0.
inline constexpr i32 kMouseXAxis = 0;
inline constexpr i32 kMouseYAxis = 1;
inline constexpr i32 kWheelAxis = 2;
inline constexpr i32 kButtonState = 0;

DebugGuiState& state();
DebugGuiCommandBuffer& commandBuffer();
quern::input::InputContext& inputContext();
// Made on first use; cleared at the start of every GUI frame, once the texts
// of the frame before have been drawn.
quern::strings::StringInterner& stringPool();
// Frees every text of the pool and empties the command buffer, whose texts
// point into it (overlay teardown).
void clearStringPool();

// Widget ids: the window number (from 1 each frame) in the high 16 bits, the
// widget's number within the window (from 1; 0 is the scroll bar) in the low.
constexpr u32 widgetId(u32 window, u32 widget) { return window << 16 | widget; }

// Starts a frame: empties the buffer and the pool and reads the mouse from
// the input context, whose y axis is flipped with the display's height.
void beginFrame(i32 displayHeight);
// Ends a frame: the wheel and the button edges are consumed, and the
// renderer replays the buffer.
void endFrame(DebugGuiRenderer& renderer);

void beginWindow(const char* title, i32 x, i32 y, i32 w, i32 h, i32* scroll);
void endWindow();
// printf-style; at most 255 characters. An empty text advances the cursor
// but draws nothing.
void label(const char* format, ...) __attribute__((format(printf, 1, 2)));
void text(i32 x, i32 y, i16 alignment, const char* text, u32 colour);
void separator();
// True when clicked: pressed and released over this row.
bool foldRow(const char* label, const char* value, bool collapsed);
bool checkbox(const char* label, bool ticked);

} // namespace DebugGui

} // namespace harmonize
