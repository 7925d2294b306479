/*
 * Works out how large the frame is and which rectangle of the display shows it. The pure functions
 * take the settings and a display size as arguments; the compute functions feed them
 * FrameSettings::forDrawing and the size recorded by processDisplaySize, so they give real sizes
 * only once the display has been opened.
 */
#include "harmonize/display/FrameLayout.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/display/DisplaySettings.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/GraphicsBackEnd.h"

namespace harmonize {

FrameSettings FrameSettings::fromSettings()
{
    FrameSettings settings;
    settings.frameWidth = Settings::Renderer.frameWidth;
    settings.frameHeight = Settings::Renderer.frameHeight;
    settings.aspectNumerator = Settings::Renderer.aspectNumerator;
    settings.aspectDenominator = Settings::Renderer.aspectDenominator;
    return settings;
}

FrameSettings FrameSettings::forDrawing()
{
    FrameSettings settings = fromSettings();
    settings.fitDisplay = framesDrawnThroughCopies();
    return settings;
}

bool framesDrawnThroughCopies()
{
    quern::graphics::Display* display = quern::graphics::Display::current();
    if (!display || !display->isOpen() || !quern::graphics::isOpenGLVersion(display->version()))
        return false;
    // The record is cached when the display opens: reading it asks the device nothing.
    const quern::graphics::DisplayCaps* caps = display->getCapabilities();
    // Either extension is enough to draw into targets directly. Without a capability record the
    // answer is no.
    return caps && !caps->ARB_framebuffer_object && !caps->EXT_framebuffer_object;
}

AspectRatio validAspect(i32 numerator, i32 denominator)
{
    if (numerator > 0 && denominator > 0)
        return { numerator, denominator };
    return { 16, 9 };
}

FrameSize requestedFrameSize(const FrameSettings& settings, i32 displayWidth, i32 displayHeight)
{
    // Needs both sides, unlike frameSizeFor, which goes by the width alone.
    if (settings.frameWidth != 0 && settings.frameHeight != 0)
        return { settings.frameWidth, settings.frameHeight };
    return { displayWidth, displayHeight };
}

FrameSize frameSizeFor(const FrameSettings& settings, i32 displayWidth, i32 displayHeight)
{
    const auto [numerator, denominator] = validAspect(settings.aspectNumerator, settings.aspectDenominator);
    if (settings.frameWidth != 0) {
        // A width of 1280 at 16:9 gives a height of 720.
        const FrameSize asked { settings.frameWidth, settings.frameWidth * denominator / numerator };
        if (!settings.fitDisplay || (asked.width <= displayWidth && asked.height <= displayHeight))
            return asked;
    }
    // Tries the full display width first. At 16:9, 1920x1200 gives 1920x1080; 2560x1080 would need
    // a height of 1440, so the height becomes 1080 and the width 1920.
    FrameSize size { displayWidth, denominator * displayWidth / numerator };
    if (size.height > displayHeight) {
        size.width = numerator * displayHeight / denominator;
        size.height = displayHeight;
    }
    return size;
}

FrameSizeF computeFrameSize()
{
    const DisplaySize& display = processDisplaySize();
    const FrameSize size = frameSizeFor(FrameSettings::forDrawing(), display.width, display.height);
    return { static_cast<f32>(size.width), static_cast<f32>(size.height) };
}

FrameSize computeFrameTargetSize()
{
    const DisplaySize& display = processDisplaySize();
    FrameSize size = frameSizeFor(FrameSettings::forDrawing(), display.width, display.height);
    // Truncation can leave no height: a width of 1 at 16:9 gives 9 / 16, which is 0.
    if (size.height == 0)
        size.height = 1;
    return size;
}

ViewportRect outputViewportFor(const FrameSettings& settings, i32 displayWidth, i32 displayHeight)
{
    const i32 dw = displayWidth;
    const i32 dh = displayHeight;
    const auto [fw, fh] = requestedFrameSize(settings, dw, dh);
    const FrameSize aspect = frameSizeFor(settings, dw, dh);
    // A closed display or a degenerate frame has no area to show anything in;
    // dividing by its size would trap.
    if (dw <= 0 || dh <= 0 || fw <= 0 || fh <= 0 || aspect.width <= 0 || aspect.height <= 0)
        return { 0, 0, 0, 0 };

    // First fits the requested frame into the display. A 1024x768 frame on 1920x1080 would be 1440
    // high, so it becomes 1440x1080.
    i32 h1 = dw * fh / fw;
    i32 w1 = dw;
    if (h1 > dh) {
        w1 = dh * dw / h1;
        h1 = dh;
    }
    i32 width = w1;
    // Then fits the aspect's shape into that area. Going on with 16:9, the height is 1440 * 576 /
    // 1024 = 810, and the result is 1440x810 at x 240, y 135.
    i32 height = w1 * aspect.height / aspect.width;
    if (height > h1) {
        width = w1 * h1 / height;
        height = h1;
    }
    // Centres the picture in the fitted area and that area in the display. The halves are
    // truncated one by one, so merging the terms could shift the picture by a pixel at odd sizes.
    return { (w1 / 2 - width / 2) + (dw - w1) / 2, (h1 / 2 - height / 2) + (dh - h1) / 2, width, height };
}

ViewportRect computeOutputViewport()
{
    const DisplaySize& display = processDisplaySize();
    return outputViewportFor(FrameSettings::forDrawing(), display.width, display.height);
}

} // namespace harmonize
