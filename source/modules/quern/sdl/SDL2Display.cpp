/*
 * Opens, changes and closes one SDL window with its optional OpenGL context, and translates video
 * modes between the engine's form and SDL's. implOpen takes the mode as a request and writes back
 * what was obtained: context attributes come first, then the window, the fullscreen mode, the
 * context and the cursor, and the connection watch starts last. close stops that watch before it
 * releases anything, and once the connection is lost it only drops its pointers. The mode queries
 * start SDL's video themselves, so they also work before a window is open; m_displayIndex is then
 * 0, SDL's first display.
 */
#include "quern/sdl/SDL2Display.h"

#include "quern/debug/Log.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/opengl/GLExtensions.h"
#include "quern/platform/DynamicLibrary.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/FloatingPointTraps.h"
#include "quern/platform/SystemInfo.h"
#include "quern/sdl/SDL2ConnectionWatch.h"
#include "quern/sdl/SDL2InputBackEnd.h"
#include "quern/sdl/SDL2Library.h"
#include "quern/sdl/SDL2MessageBox.h"
#include "quern/sdl/SDL2PixelSurface.h"
#include "quern/sdl/SDL2ProcAddressLoader.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace quern::sdl {

namespace {

// "<message>: <the mode>": a mode the windowing library cannot take.
class DisplayModeException : public Exception {
public:
    DisplayModeException(
        const char* message, const graphics::DisplayMode& mode, const char* file, i32 line, const char* function)
        : Exception(describe(message, mode).c_str(), file, line, function)
    {
    }

private:
    // Static because it runs for the base constructor's argument, before this object exists.
    static std::string describe(const char* message, const graphics::DisplayMode& mode)
    {
        std::ostringstream text;
        text << message << ": ";
        graphics::writeDisplayMode(text, mode);
        return text.str();
    }
};

// A refused attribute is only logged, and opening goes on: whether the result is usable shows
// later, when the context is created and its version checked. The name is passed along because the
// attribute itself is only a number in the log.
void setAttribute(SDL_GLattr attribute, const char* name, i32 value)
{
    if (sdl2.SDL_GL_SetAttribute(attribute, value) != 0)
        QUERN_LOG(2) << "Error setting SDL OpenGL attribute '" << name << "'!" << std::endl;
}

// A channel the format lacks counts as 0 bits, so a format without alpha asks SDL for an alpha
// size of 0.
i32 channelBits(const graphics::PixelFormat& format, graphics::ChannelContent content)
{
    const graphics::Channel* channel = format.findChannel(content);
    return channel ? static_cast<i32>(channel->bits) : 0;
}

// A query that fails reads as 0. For the context version this gives 0.0, which
// isContextVersionSufficient accepts.
i32 readAttribute(SDL_GLattr attribute)
{
    int value = 0;
    sdl2.SDL_GL_GetAttribute(attribute, &value);
    return value;
}

// The engine mode of an SDL mode; false when its pixel format has no masks.
bool fromSDLMode(const SDL_DisplayMode& sdlMode, graphics::DisplayMode& out)
{
    // Filled in a local first, so that `out` is untouched when the pixel format can't be
    // converted.
    graphics::DisplayMode mode;
    if (!fromSDLPixelFormat(sdlMode.format, mode.format))
        return false;
    mode.width = sdlMode.w;
    mode.height = sdlMode.h;
    mode.drawableWidth = sdlMode.w;
    mode.drawableHeight = sdlMode.h;
    // SDL writes an unspecified refresh rate as 0, the engine as -1; toSDLMode turns it back. A 60
    // Hz mode stays 60 in both directions.
    mode.refreshRate = sdlMode.refresh_rate == 0 ? -1 : sdlMode.refresh_rate;
    // An SDL display mode says nothing about depth or stencil, so both are marked unknown;
    // createContext fills in the real values once a context exists.
    mode.depthBits = -1;
    mode.stencilBits = -1;
    // Marks the mode as one the display itself offers. applyVideoMode reads this to choose between
    // exclusive fullscreen and a plain window resize.
    mode.fromSystem = 1;
    out = mode;
    return true;
}

// The engine mode as SDL's; false when the pixel format has no SDL equivalent, which shows as
// format 0. `out` is overwritten even then.
bool toSDLMode(const graphics::DisplayMode& mode, SDL_DisplayMode& out)
{
    out = SDL_DisplayMode {};
    out.format = toSDLPixelFormat(mode.format);
    out.w = mode.width;
    out.h = mode.height;
    out.refresh_rate = mode.refreshRate < 0 ? 0 : mode.refreshRate;
    return out.format != 0;
}

} // namespace

i32 windowStateFromFlags(u32 flags)
{
    using graphics::DisplayWindow;
    // SDL's desktop-fullscreen flag contains the plain fullscreen bit (0x1001 against 0x0001), so
    // it is tested first and with all its bits compared. With the plain test first, 0x1001 would
    // be reported as exclusive FullScreen; with a mere non-zero test here, 0x0001 would pass for
    // FullScreenDesktop.
    if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP)
        return DisplayWindow::FullScreenDesktop;
    if (flags & SDL_WINDOW_FULLSCREEN)
        return DisplayWindow::FullScreen;
    // Fullscreen is tested before this, so a window that is both maximized and fullscreen counts
    // as fullscreen.
    if (flags & SDL_WINDOW_MAXIMIZED)
        return DisplayWindow::Maximized;
    if (flags & SDL_WINDOW_MINIMIZED)
        return DisplayWindow::Minimized;
    return DisplayWindow::Windowed;
}

u32 windowFlagsForState(i32 state)
{
    using graphics::DisplayWindow;
    switch (state) {
    case DisplayWindow::FullScreen:
        return SDL_WINDOW_FULLSCREEN;
    case DisplayWindow::FullScreenDesktop:
        return SDL_WINDOW_FULLSCREEN_DESKTOP;
    case DisplayWindow::Maximized:
        return SDL_WINDOW_MAXIMIZED;
    case DisplayWindow::Minimized:
        return SDL_WINDOW_MINIMIZED;
    default:
        return 0;
    }
}

bool isContextVersionSufficient(u32 requestedMajor, u32 requestedMinor, i32 major, i32 minor)
{
    // Major and minor are folded into one number so that the major version decides first: 3.2
    // requested is 302, so 2.1 (201) is too old while 4.1 (401) will do. The sums are made in 64
    // bits, so a large major version can't overflow. A request of 0.0 accepts whatever was
    // obtained.
    const i64 obtained = 100 * static_cast<i64>(major) + minor;
    const i64 requested = 100 * static_cast<i64>(requestedMajor) + requestedMinor;
    return obtained <= 0 || obtained >= requested;
}

void checkContextVersion(u32 requestedMajor, u32 requestedMinor, i32 major, i32 minor)
{
    if (isContextVersionSufficient(requestedMajor, requestedMinor, major, minor))
        return;
    char text[128];
    std::snprintf(text, sizeof text,
        "OpenGL %d.%d required, but only %d.%d is available on the system. Please update your graphics driver",
        static_cast<int>(requestedMajor), static_cast<int>(requestedMinor), major, minor);
    QUERN_RAISE(SDLException, text);
}

SDL2Display* SDL2Display::create(graphics::GraphicsBackEnd* backEnd, graphics::GraphicsBackEndVersion version)
{
    SDL2Display* display = new SDL2Display(backEnd, version);
    // The constructor opens nothing, so the previous display is closed and destroyed here before
    // this one first touches SDL in implOpen.
    graphics::Display::set(display);
    return display;
}

SDL2Display::SDL2Display(graphics::GraphicsBackEnd* backEnd, graphics::GraphicsBackEndVersion version)
    : Display(backEnd, version)
    , m_window(*this)
{
}

SDL2Display::~SDL2Display()
{
    // Runs while SDL is still loaded, since close calls into it for the cursor, context and
    // window. It does nothing if the display was closed already.
    close();
    m_cursorImage.reset();
    // Shutting SDL down closes its connection to the display server, which
    // waits on a connection that is gone: the process's end takes it instead.
    if (!displayConnectionLost())
        shutdownSDL();
}

// Wider than the test the destructor and close use: a window destroyed by another client ends the
// game too, but its connection still works, so SDL is then shut down in the ordinary way.
bool SDL2Display::connectionLost() const { return displayConnectionLost() || displayWindowLost(); }

void SDL2Display::beginRendering()
{
    // Skipped while closed or when the loss is already known, as the probe costs a round trip to
    // the server.
    if (m_sdlWindow && !connectionLost())
        probeDisplayWindow();
}

void SDL2Display::implOpen(graphics::DisplayMode& mode, const graphics::DisplayConfiguration& configuration)
{
    // The GL driver's set-up (Mesa's included) raises floating-point
    // exceptions of its own, and the threads it starts keep the mask they
    // are started with.
    platform::UntrappedFloatingPointScope untrapped;
    initSDL2(kVideoSubsystem);
    platform::setProcessDPIAware();
    if (isOpen())
        close();

    if (const char* driver = sdl2.SDL_GetCurrentVideoDriver())
        QUERN_LOG(3) << "Video driver: " << driver << std::endl;
    QUERN_LOG(3) << "Number of displays: " << sdl2.SDL_GetNumVideoDisplays() << std::endl;

    u32 flags = 0;
    if (configuration.openGL) {
        flags |= SDL_WINDOW_OPENGL;
        // SDL picks the window's pixel format when it creates the window, so the attributes have
        // to be set before SDL_CreateWindow; set afterwards they would not shape this window.
        setContextAttributes(mode, configuration);
    }
    if (configuration.hidden)
        flags |= SDL_WINDOW_HIDDEN;
    if (configuration.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (configuration.allowHighDpi)
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    // The configuration's window mode is read here with DisplayWindow's constants, and compared
    // below with DisplayConfiguration::Fullscreen. The two sets of constants have to agree in
    // value, or a window could be opened in one state and treated as being in another.
    flags |= windowFlagsForState(configuration.windowMode);

    m_sdlWindow = sdl2.SDL_CreateWindow(configuration.caption ? configuration.caption : "", SDL_WINDOWPOS_CENTERED,
        SDL_WINDOWPOS_CENTERED, mode.width, mode.height, flags);
    if (!m_sdlWindow)
        QUERN_RAISE(SDLException, "SDL_CreateWindow failed");
    // Needed before enterExclusiveFullscreen, which looks for a matching mode on this display; the
    // later mode queries ask about the same one.
    m_displayIndex = sdl2.SDL_GetWindowDisplayIndex(m_sdlWindow);
    setMessageBoxWindow(m_sdlWindow, sdl2.SDL_GetCurrentVideoDriver());

    if (configuration.windowMode == graphics::DisplayConfiguration::Fullscreen) {
        enterExclusiveFullscreen(mode);
    } else {
        // The window system may grant another size than the one asked for, for instance to a
        // maximized window, so the caller's mode takes the real one.
        sdl2.SDL_GetWindowSize(m_sdlWindow, &mode.width, &mode.height);
    }
    sdl2.SDL_DisableScreenSaver();

    // Comes after the fullscreen switch because createContext reads the drawable size, which has
    // to be that of the window in its final mode.
    if (configuration.openGL)
        createContext(mode, configuration);
    // close frees the SDL cursor but keeps the image, so a window opened again gets its cursor
    // back from here.
    if (m_cursorImage)
        createCursor();
    // Last, so that a step above that raises an exception leaves no watching thread behind.
    watchDisplayConnection(m_sdlWindow);
}

void SDL2Display::setContextAttributes(
    const graphics::DisplayMode& mode, const graphics::DisplayConfiguration& configuration)
{
    using graphics::ChannelContent;
    setAttribute(SDL_GL_RED_SIZE, "SDL_GL_RED_SIZE", channelBits(mode.format, ChannelContent::R));
    setAttribute(SDL_GL_GREEN_SIZE, "SDL_GL_GREEN_SIZE", channelBits(mode.format, ChannelContent::G));
    setAttribute(SDL_GL_BLUE_SIZE, "SDL_GL_BLUE_SIZE", channelBits(mode.format, ChannelContent::B));
    setAttribute(SDL_GL_ALPHA_SIZE, "SDL_GL_ALPHA_SIZE", channelBits(mode.format, ChannelContent::A));
    // Zero or less means no wish: the attribute isn't sent and SDL keeps the value it has. The
    // stencil size is handled alike.
    if (configuration.depthBits > 0)
        setAttribute(SDL_GL_DEPTH_SIZE, "SDL_GL_DEPTH_SIZE", configuration.depthBits);
    if (configuration.stencilBits > 0)
        setAttribute(SDL_GL_STENCIL_SIZE, "SDL_GL_STENCIL_SIZE", configuration.stencilBits);
    setAttribute(SDL_GL_DOUBLEBUFFER, "SDL_GL_DOUBLEBUFFER", configuration.doubleBuffer ? 1 : 0);
    if (configuration.multisampleBuffers != 0) {
        setAttribute(
            SDL_GL_MULTISAMPLEBUFFERS, "SDL_GL_MULTISAMPLEBUFFERS", static_cast<i32>(configuration.multisampleBuffers));
        setAttribute(
            SDL_GL_MULTISAMPLESAMPLES, "SDL_GL_MULTISAMPLESAMPLES", static_cast<i32>(configuration.multisampleSamples));
    }
    const i32 profile = configuration.contextProfile == graphics::DisplayConfiguration::Core
        ? SDL_GL_CONTEXT_PROFILE_CORE
        : configuration.contextProfile == graphics::DisplayConfiguration::Embedded
        ? SDL_GL_CONTEXT_PROFILE_ES
        : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY;
    setAttribute(SDL_GL_CONTEXT_PROFILE_MASK, "SDL_GL_CONTEXT_PROFILE_MASK", profile);
    // Without a major version no version is requested at all, and the minor one is ignored; the
    // driver then chooses the version within the profile.
    if (configuration.contextMajorVersion != 0) {
        setAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, "SDL_GL_CONTEXT_MAJOR_VERSION",
            static_cast<i32>(configuration.contextMajorVersion));
        setAttribute(SDL_GL_CONTEXT_MINOR_VERSION, "SDL_GL_CONTEXT_MINOR_VERSION",
            static_cast<i32>(configuration.contextMinorVersion));
    }
    i32 contextFlags = 0;
    // The debug flag is left out for an embedded profile even when the configuration asks for it.
    if (configuration.debugContext && profile != SDL_GL_CONTEXT_PROFILE_ES)
        contextFlags |= SDL_GL_CONTEXT_DEBUG_FLAG;
    if (configuration.forwardCompatible)
        contextFlags |= SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG;
    // Sent even when 0, because SDL keeps attributes from one window to the next: a debug flag set
    // for an earlier window would otherwise carry over.
    setAttribute(SDL_GL_CONTEXT_FLAGS, "SDL_GL_CONTEXT_FLAGS", contextFlags);
}

// Needs m_sdlWindow and m_displayIndex set. On return `mode` describes the mode chosen, not the
// one requested.
void SDL2Display::enterExclusiveFullscreen(graphics::DisplayMode& mode)
{
    SDL_DisplayMode wanted;
    if (!toSDLMode(mode, wanted))
        QUERN_RAISE(DisplayModeException, "Can't convert display mode to SDL mode", mode);
    SDL_DisplayMode chosen {};
    // SDL looks for the closest mode at least as large as the one wanted: a request for 1000x700
    // can end as 1024x768. Null means that the display has none large enough.
    if (!sdl2.SDL_GetClosestDisplayMode(m_displayIndex, &wanted, &chosen))
        QUERN_RAISE(DisplayModeException, "Can't find matching display mode", mode);
    if (sdl2.SDL_SetWindowDisplayMode(m_sdlWindow, &chosen) != 0)
        QUERN_RAISE(SDLException, "SDL_SetWindowDisplayMode failed");
    fromSDLPixelFormat(chosen.format, mode.format);
    mode.width = chosen.w;
    mode.height = chosen.h;
    // Pixels and window units are taken as equal here; with OpenGL, createContext replaces these
    // two with the size SDL reports.
    mode.drawableWidth = chosen.w;
    mode.drawableHeight = chosen.h;
    mode.refreshRate = chosen.refresh_rate == 0 ? -1 : chosen.refresh_rate;
    mode.fromSystem = 1;
}

void SDL2Display::createContext(graphics::DisplayMode& mode, const graphics::DisplayConfiguration& configuration)
{
    m_glContext = sdl2.SDL_GL_CreateContext(m_sdlWindow);
    if (!m_glContext)
        QUERN_RAISE(SDLException, "SDL_GL_CreateContext failed");
    // SDL makes the new context current on creation, which these queries and the extension loading
    // below depend on. The version is checked first, so that an old driver is reported as such
    // before any entry points are looked up.
    checkContextVersion(configuration.contextMajorVersion, configuration.contextMinorVersion,
        readAttribute(SDL_GL_CONTEXT_MAJOR_VERSION), readAttribute(SDL_GL_CONTEXT_MINOR_VERSION));
    SDL2ProcAddressLoader loader;
    opengl::initExtensions(loader);
    // The attributes were only requests; the mode now takes what the driver granted, which may be
    // more, such as 24 depth bits where 16 were asked for.
    mode.depthBits = readAttribute(SDL_GL_DEPTH_SIZE);
    mode.stencilBits = readAttribute(SDL_GL_STENCIL_SIZE);
    mode.multisampleBuffers = readAttribute(SDL_GL_MULTISAMPLEBUFFERS);
    mode.multisampleSamples = readAttribute(SDL_GL_MULTISAMPLESAMPLES);
    sdl2.SDL_GL_GetDrawableSize(m_sdlWindow, &mode.drawableWidth, &mode.drawableHeight);
}

void SDL2Display::createCursor()
{
    // The caller makes sure that an image is stored; it is dereferenced unchecked.
    const graphics::PixelBuffer& image = *m_cursorImage.get<graphics::PixelBuffer>();
    SDL2PixelSurface surface(image);
    if (!surface.surface()) {
        QUERN_LOG(2) << sdlErrorText() << std::endl;
        return;
    }
    SDL_Cursor* cursor = sdl2.SDL_CreateColorCursor(surface.surface(), m_cursorHotspotX, m_cursorHotspotY);
    if (!cursor) {
        QUERN_LOG(2) << sdlErrorText() << std::endl;
        return;
    }
    // The old cursor is freed only once the new one exists, so both failures above leave the
    // pointer as it was.
    if (m_cursor)
        sdl2.SDL_FreeCursor(m_cursor);
    m_cursor = cursor;
    sdl2.SDL_SetCursor(cursor);
}

void SDL2Display::close()
{
    if (!isOpen())
        return;
    // Before SDL may close the connection the watch waits on.
    stopWatchingDisplayConnection();
    Display::close();
    // Asked after the watch has stopped, so the answer can't be changed by the watching thread
    // halfway through the release. A lost window on a live connection takes the ordinary path
    // below.
    if (displayConnectionLost()) {
        // Nothing more is said to a server that is gone: the cursor, the
        // context and the window it knew go with the process.
        QUERN_LOG(3) << "Leaving the SDL window to the lost display connection" << std::endl;
        clearMessageBoxWindow();
        m_cursor = nullptr;
        m_glContext = nullptr;
        m_sdlWindow = nullptr;
        m_displayIndex = 0;
        return;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Destroying an OpenGL window unloads the GL libraries, quitting the video
    // part the display drivers.
    platform::keepLoadedLibrariesUntilExit();
#endif
    if (m_cursor) {
        sdl2.SDL_FreeCursor(m_cursor);
        m_cursor = nullptr;
    }
    if (m_glContext) {
        QUERN_LOG(3) << "Deleting OpenGL context" << std::endl;
        // This display's own context: whatever another window made current
        // is not ours to delete.
        sdl2.SDL_GL_DeleteContext(m_glContext);
        m_glContext = nullptr;
    }
    QUERN_LOG(3) << "Closing SDL window" << std::endl;
    clearMessageBoxWindow();
    sdl2.SDL_DestroyWindow(m_sdlWindow);
    m_sdlWindow = nullptr;
    m_displayIndex = 0;
    // Has to come before the quit below, in which the X11 driver closes and hands back the error
    // handler it found.
    forgetDriverErrorHandler();
    sdl2.SDL_QuitSubSystem(kVideoSubsystem);
}

// False after the first step that fails; the steps before it are not undone.
bool SDL2Display::applyVideoMode(const graphics::DisplayMode& mode)
{
    if (mode.fromSystem) {
        SDL_DisplayMode sdlMode;
        if (!toSDLMode(mode, sdlMode)) {
            debug::softAssert("convertDisplayMode failed", "false", __FILE__, __LINE__);
            return false;
        }
        // Set before the switch to fullscreen, so that the switch goes straight to this mode.
        if (sdl2.SDL_SetWindowDisplayMode(m_sdlWindow, &sdlMode) != 0) {
            debug::softAssert("SDL_SetWindowDisplayMode failed", "false", __FILE__, __LINE__);
            return false;
        }
        if (sdl2.SDL_SetWindowFullscreen(m_sdlWindow, SDL_WINDOW_FULLSCREEN) != 0) {
            debug::softAssert("SDL_SetWindowFullscreen failed", "false", __FILE__, __LINE__);
            return false;
        }
        return true;
    }
    // The desktop-fullscreen flag includes this bit, so both kinds of fullscreen are left here.
    // That comes before the resize, because SDL applies a new size to the window itself only when
    // it isn't fullscreen.
    if ((sdl2.SDL_GetWindowFlags(m_sdlWindow) & SDL_WINDOW_FULLSCREEN)
        && sdl2.SDL_SetWindowFullscreen(m_sdlWindow, 0) != 0) {
        debug::softAssert("SDL_SetWindowFullscreen failed", "false", __FILE__, __LINE__);
        return false;
    }
    sdl2.SDL_SetWindowSize(m_sdlWindow, mode.width, mode.height);
    sdl2.SDL_SetWindowPosition(m_sdlWindow, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    return true;
}

// Appends to what `out` already holds. Modes that can't be read or converted are skipped, so fewer
// than `count` may be added; a negative count, SDL's error answer, adds none.
void SDL2Display::enumerateModes(containers::Array& out)
{
    initSDL2(kVideoSubsystem);
    const i32 count = sdl2.SDL_GetNumDisplayModes(m_displayIndex);
    if (count > 0)
        out.reserve(out.count() + static_cast<u64>(count));
    for (i32 i = 0; i < count; ++i) {
        SDL_DisplayMode sdlMode {};
        graphics::DisplayMode mode;
        if (sdl2.SDL_GetDisplayMode(m_displayIndex, i, &sdlMode) == 0 && fromSDLMode(sdlMode, mode))
            out.append(mode);
    }
}

bool SDL2Display::getDesktopMode(graphics::DisplayMode& out)
{
    initSDL2(kVideoSubsystem);
    SDL_DisplayMode sdlMode {};
    if (sdl2.SDL_GetDesktopDisplayMode(m_displayIndex, &sdlMode) != 0) {
        QUERN_LOG(2) << sdlErrorText() << std::endl;
        return false;
    }
    // A desktop mode whose pixel format has no masks also gives false, with `out` unchanged and
    // nothing logged here.
    return fromSDLMode(sdlMode, out);
}

bool SDL2Display::getUsableDesktopSize(i32& width, i32& height)
{
    initSDL2(kVideoSubsystem);
    // The drivers that draw nowhere have no desktop to fit; their nominal mode
    // limits nothing.
    const char* driver = sdl2.SDL_GetCurrentVideoDriver();
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
        return false;
    SDL_Rect usable {};
    // An empty rectangle is treated like a failed query: the base class then answers, rather than
    // a size of zero reaching the caller.
    if (sdl2.SDL_GetDisplayUsableBounds(m_displayIndex, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        return Display::getUsableDesktopSize(width, height);
    width = usable.w;
    height = usable.h;
    return true;
}

void SDL2Display::setSwapInterval(i32 interval)
{
    // Only 1 turns waiting for the vertical retrace on; other values, 2 and -1 included, are sent
    // as 0.
    const bool supported = sdl2.SDL_GL_SetSwapInterval(interval == 1 ? 1 : 0) == 0;
    setSwapIntervalSupported(supported);
    if (!supported)
        QUERN_LOG(2) << "SDL_GL_SetSwapInterval not supported!" << std::endl;
}

// The back end keeps this pointer and calls close, resize and setActive through it while polling,
// so it must not poll once this display is destroyed.
input::InputBackEnd* SDL2Display::createInputBackEnd() { return new SDL2InputBackEnd(this); }

} // namespace quern::sdl
