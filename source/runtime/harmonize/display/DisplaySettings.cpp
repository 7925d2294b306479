/*
 * Turns the Graphics settings into an open display and stores the window's later size and state
 * back into them. createDisplay picks the back end first; openDisplay then chooses a size, builds
 * the mode and the configuration from it and the settings, opens the display and records its
 * drawable size. That record, held by processDisplaySize, is what the frame layout works from, so
 * it has no size until openDisplay has run. storeWindowSettings goes the other way and saves what
 * the window has become.
 */
#include "harmonize/display/DisplaySettings.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/display/FrameLayout.h"
#include "quern/containers/Array.h"
#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/DisplayMode.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/NullGraphicsBackEnd.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/openglbackend/OpenGLBackEnd.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/sdl/SDL2Display.h"
#include "quern/strings/Format.h"

#include <algorithm>
#include <string>

namespace harmonize {
namespace {

using quern::graphics::Display;
using quern::graphics::DisplayConfiguration;
using quern::graphics::DisplayMode;
using quern::graphics::GraphicsBackEndVersion;

// A plain range test, so the result does not depend on the locale and a negative char is simply no
// digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A game that keeps nothing of its run (its user folder is another running
// game's) says so where the player looks, not only in the log.
const char* windowCaption()
{
    // Static, so the returned pointer outlives the call. The next call assigns the string anew, so
    // an earlier pointer must not be kept across it.
    static std::string caption;
    const char* refusal = quern::io::getHomeFileSystem().refusal();
    caption = refusal ? std::string(kProductTitle) + " - this game keeps nothing: " + refusal : kProductTitle;
    return caption.c_str();
}

} // namespace

// Only name is folded to lower case; lowerCaseName must already be in it. A null name counts as
// empty.
bool isBackEndNamed(const char* name, const char* lowerCaseName)
{
    const char* text = name ? name : "";
    const char* wanted = lowerCaseName;
    for (; *text && *wanted; ++text, ++wanted) {
        const char c = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (c != *wanted)
            return false;
    }
    // Both texts must end together, otherwise a mere prefix such as "open" would pass for
    // "opengl".
    return *text == '\0' && *wanted == '\0';
}

// Copies the settings into a plain struct, so chooseDisplaySize depends on its arguments and not
// on the global settings.
DisplaySizeSettings displaySizeSettings()
{
    DisplaySizeSettings settings;
    settings.fullscreenWidth = Settings::Graphics.width;
    settings.fullscreenHeight = Settings::Graphics.height;
    settings.windowWidth = Settings::Graphics.windowWidth;
    settings.windowHeight = Settings::Graphics.windowHeight;
    settings.aspectNumerator = Settings::Renderer.aspectNumerator;
    settings.aspectDenominator = Settings::Renderer.aspectDenominator;
    return settings;
}

DisplaySize chooseDisplaySize(bool fullscreen, const DisplaySizeSettings& settings, quern::graphics::Display& display)
{
    // Starts as 0 by 0, which means nothing chosen yet. Each branch below may fill it in; if a
    // side is still 0 after them, the size is made from the desktop.
    DisplaySize size;
    if (fullscreen) {
        // One side alone does not name a mode, so both must be set. A size the display does not
        // list leaves the choice open and ends at the desktop's size.
        if (settings.fullscreenWidth != 0 && settings.fullscreenHeight != 0) {
            const quern::containers::Array& modes = display.getDisplayModes();
            for (u64 i = 0; i < modes.count(); ++i) {
                const auto& mode = modes.at<quern::graphics::DisplayMode>(i);
                if (mode.width == settings.fullscreenWidth && mode.height == settings.fullscreenHeight) {
                    size = { mode.width, mode.height };
                    break;
                }
            }
        }
    } else {
        size = { settings.windowWidth, settings.windowHeight };
        // The game writes the window's size back itself; a size that no longer
        // fits (another monitor, a lower resolution) must not stop the start.
        i32 usableWidth = 0;
        i32 usableHeight = 0;
        // When the usable size cannot be had, the wanted size is kept. Otherwise each side is
        // limited by itself, without regard to the aspect: 2560x1440 on a usable 1920x1040 opens
        // at 1920x1040. The settings themselves are not changed here.
        if (size.width != 0 && size.height != 0 && display.getUsableDesktopSize(usableWidth, usableHeight)
            && (size.width > usableWidth || size.height > usableHeight)) {
            const DisplaySize fitted = { std::min(size.width, usableWidth), std::min(size.height, usableHeight) };
            QUERN_LOG(2) << "Window size " << size.width << "x" << size.height << " from Graphics.windowWidth and "
                         << "Graphics.windowHeight is larger than the desktop's usable " << usableWidth << "x"
                         << usableHeight << "; opening it at " << fitted.width << "x" << fitted.height << std::endl;
            size = fitted;
        }
    }
    if (size.width != 0 && size.height != 0)
        return size;

    const quern::graphics::DisplayMode desktop = display.getDesktopDisplayMode();
    if (fullscreen)
        return { desktop.width, desktop.height };

    // Both terms are above 0 after this, so neither division below can be by zero.
    const auto [numerator, denominator] = validAspect(settings.aspectNumerator, settings.aspectDenominator);
    constexpr quern::f32 kTwoThirds = 0.6666667f;
    // A 1920x1080 desktop at 16:9 gives a height of 720 and a width of 1280. The product is taken
    // before the division, since 16 / 9 alone would truncate to 1.
    size.height = static_cast<i32>(static_cast<quern::f32>(desktop.height) * kTwoThirds);
    size.width = size.height * numerator / denominator;
    // Reached on narrow desktops: 1080x1920 gives 1280 high and 2275 wide, more than 1064, so the
    // width becomes 720 and the height 405.
    if (size.width > desktop.width - 16) {
        size.width = static_cast<i32>(static_cast<quern::f32>(desktop.width) * kTwoThirds);
        size.height = size.width * denominator / numerator;
    }
    return size;
}

// Returned by reference because openDisplay writes through it.
DisplaySize& processDisplaySize()
{
    static DisplaySize size;
    return size;
}

Display* createDisplay()
{
    const char* name = Settings::Graphics.backEnd;
    if (isBackEndNamed(name, "null")) {
        QUERN_LOG(3) << "Creating display device: SDLDisplay" << std::endl;
        return quern::sdl::SDL2Display::create(
            &quern::graphics::NullGraphicsBackEnd::instance(), GraphicsBackEndVersion::Null);
    }
    if (isBackEndNamed(name, "opengl")) {
        QUERN_LOG(3) << "Creating display device: SDLDisplay" << std::endl;
        return quern::sdl::SDL2Display::create(
            &quern::opengl::OpenGLBackEnd::instance(), GraphicsBackEndVersion::OpenGL);
    }
    // Also reached for a null or empty name. The function returns nothing after this, so
    // QUERN_FATAL must not come back.
    QUERN_FATAL(quern::strings::format<512>(
        "Failed to create display: the graphics back end \"%s\" (option --graphics-backEnd, Graphics.backEnd) "
        "is neither opengl nor null",
        quern::debug::shownText(name).c_str()));
}

void makeDisplayConfiguration(DisplayConfiguration& configuration, const Display& display)
{
    // Cleared first, so nothing of an earlier request in the same object survives.
    configuration = DisplayConfiguration {};
    configuration.caption = windowCaption();
    // Full screen wins when both flags are set.
    configuration.windowMode = Settings::Graphics.fullscreen ? DisplayConfiguration::Fullscreen
        : Settings::Graphics.windowMaximized                 ? DisplayConfiguration::Maximized
                                                             : DisplayConfiguration::Windowed;
    configuration.swapInterval = Settings::Graphics.vsync ? 1 : 0;
    configuration.depthBits = 24;
    configuration.stencilBits = 0;
    configuration.resizable = 1;
    configuration.allowHighDpi = Settings::Graphics.highDPI ? 1 : 0;
    configuration.doubleBuffer = 1;
    // What follows concerns an OpenGL context only; other displays keep the cleared values for it.
    if (!quern::graphics::isOpenGLVersion(display.version()))
        return;

    configuration.openGL = 1;
    // Any profile value other than core (0) and embedded (2) asks for compatibility.
    configuration.contextProfile = 1;
    configuration.contextMajorVersion = 3;
    configuration.contextMinorVersion = 2;
    configuration.debugContext = Settings::Graphics.debug ? 1 : 0;
    configuration.forwardCompatible = Settings::Graphics.validate ? 1 : 0;
    const char* version = Settings::Graphics.openGLVersion ? Settings::Graphics.openGLVersion : "";
    // The tests run left to right and stop at the terminator, so a short text is not read past its
    // end. "4.1" asks for 4 and 1, "3.30" for 3 and 3 as the rest is ignored, and an empty text
    // keeps 3.2.
    if (isDigit(version[0]) && version[1] == '.' && isDigit(version[2])) {
        configuration.contextMajorVersion = static_cast<quern::u32>(version[0] - '0');
        configuration.contextMinorVersion = static_cast<quern::u32>(version[2] - '0');
    }
    QUERN_LOG(3) << "Requested OpenGL version " << configuration.contextMajorVersion << "."
                 << configuration.contextMinorVersion << std::endl;
}

// The drawable size is only assumed equal to the window's here; openDisplay reads the real one
// once the display is open.
DisplayMode displayModeOfSize(DisplaySize size)
{
    DisplayMode mode;
    mode.format = quern::graphics::PixelFormat::A8B8G8R8;
    mode.width = mode.drawableWidth = size.width;
    mode.height = mode.drawableHeight = size.height;
    mode.refreshRate = -1;
    mode.depthBits = -1;
    mode.stencilBits = 8;
    return mode;
}

void openDisplay(Display& display)
{
    const DisplaySize size = chooseDisplaySize(Settings::Graphics.fullscreen, displaySizeSettings(), display);
    const DisplayMode mode = displayModeOfSize(size);
    DisplayConfiguration configuration;
    makeDisplayConfiguration(configuration, display);
    display.openWithVideoMode(mode, configuration);
    display.setSwapInterval(Settings::Graphics.vsync ? 1 : 0);
    const quern::f32 black[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    display.clear(0x7fffffff, black);
    // Read back after opening, because on a high-DPI screen the drawable surface can have more
    // pixels than the size asked for.
    processDisplaySize() = { display.drawableWidth(), display.drawableHeight() };
    if (quern::graphics::isOpenGLVersion(display.version())) {
        // Buffers made from now on read the switch: they draw from memory
        // copies while it is off.
        if (quern::graphics::DisplayCaps* caps = display.getCapabilities())
            caps->vertexBuffersDisabled = Settings::Graphics.vbo ? 0 : 1;
        QUERN_LOG(3) << (Settings::Graphics.vbo ? "En" : "Dis") << "abled vertex buffer objects" << std::endl;
    }
    // Windows here take their icon from the desktop entry, not from the program.
}

void storeWindowSettings(const DisplayMode& currentMode, i32 windowState, quern::io::HomeFileSystem& files)
{
    // What the file holds is the player's: the window below goes over it.
    Settings::readIfUnread(files);
    // What the window is now is the user's: a size or state the command line
    // also named stays saved for the next run.
    if (windowState != kWindowMaximized) {
        Settings::Graphics.windowWidth = currentMode.width;
        Settings::Graphics.windowHeight = currentMode.height;
        Settings::keep(&Settings::Graphics.windowWidth);
        Settings::keep(&Settings::Graphics.windowHeight);
    }
    // Both flags are written each time, so a state the window has left is cleared, and at most one
    // of them is true.
    Settings::Graphics.fullscreen = windowState == kWindowFullscreen;
    Settings::Graphics.windowMaximized = windowState == kWindowMaximized;
    Settings::keep(&Settings::Graphics.fullscreen);
    Settings::keep(&Settings::Graphics.windowMaximized);
    // Comes last, so that the values set and marked above are in place when the file is written.
    Settings::save(files);
}

} // namespace harmonize
