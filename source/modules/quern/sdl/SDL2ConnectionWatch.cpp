#include "quern/sdl/SDL2ConnectionWatch.h"

#include "quern/debug/Log.h"
#include "quern/platform/DynamicLibrary.h"
#include "quern/platform/Thread.h"
#include "quern/sdl/SDL2Library.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Last: it brings in the X11 headers and their macros.
#include <SDL2/SDL_syswm.h>

namespace quern::sdl {
namespace {

// The libX11 entry points this needs, declared here: the library is the one
// the windowing library loaded, found at run time.
using IOErrorHandler = int (*)(void* display);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler handler);
using IOErrorExitHandler = void (*)(void* display, void* userData);
using SetIOErrorExitHandler = void (*)(void* display, IOErrorExitHandler handler, void* userData);

std::atomic<bool> g_lost { false };

using ErrorHandler = int (*)(::Display* display, XErrorEvent* error);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler handler);

// The X window being watched (0 when none), whether it was destroyed under
// the game, and the error handler that was in place before this program's.
std::atomic<unsigned long> g_window { 0 };
::Display* g_windowDisplay = nullptr;
std::atomic<bool> g_windowLost { false };
ErrorHandler g_previousErrorHandler = nullptr;
// The X11 driver's own handler while its driver runs: it chains to the one it
// found (this program's), and on a fatal error it first puts the desktop's
// display mode back, with requests of its own. Made from inside Xlib's error
// path, those wait forever for a reply, so an error about the game's window
// must never reach it.
ErrorHandler g_driverErrorHandler = nullptr;
thread_local bool t_inDriverErrorHandler = false;

// An error about the game's window that says it is no longer there (as a
// window, as the drawable the driver draws into, or in an extension's words,
// such as GLX's for a drawable) is its end; what comes after that (requests
// already on their way that name it, or what was made for it) follows from
// it. Runs inside Xlib: it only notes.
int onXError(::Display* display, XErrorEvent* error)
{
    const unsigned long window = g_window.load(std::memory_order_acquire);
    if (window != 0 && error->resourceid == window
        && (error->error_code == BadWindow || error->error_code == BadDrawable
            || error->error_code >= FirstExtensionError))
        g_windowLost.store(true, std::memory_order_release);
    if (g_windowLost.load(std::memory_order_acquire))
        return 0;
    // Any other error takes the way it took before: the driver's handler,
    // which comes back here through the handler it found, then the one found
    // before this program's.
    if (g_driverErrorHandler && !t_inDriverErrorHandler) {
        t_inDriverErrorHandler = true;
        const int result = g_driverErrorHandler(display, error);
        t_inDriverErrorHandler = false;
        return result;
    }
    return g_previousErrorHandler ? g_previousErrorHandler(display, error) : 0;
}

SetErrorHandler errorHandlerSetter()
{
    // The same library the windowing library's X11 driver loads; kept loaded
    // for the handler's sake.
    static const SetErrorHandler setter = [] {
        platform::LibraryHandle x11 = platform::loadLibraryQuietly("libX11.so.6");
        return x11 ? reinterpret_cast<SetErrorHandler>(platform::getLibrarySymbol(x11, "XSetErrorHandler")) : nullptr;
    }();
    return setter;
}

// Xlib's own handler for a failed connection ends the process from inside the
// call that met it. This one returns, so that Xlib goes on to the exit
// handler below.
int onIOError(void*)
{
    g_lost.store(true, std::memory_order_release);
    return 0;
}

// Where the exit handler below leaves the event pump to. Armed by a thread
// only while it is inside the pump, so a jump always lands in a frame that is
// still there; every other thread, and this one outside the pump, is
// returned to as before.
thread_local sigjmp_buf t_pumpExit;
thread_local bool t_inPump = false;

// Called after the handler above instead of ending the process. Returning
// leaves the connection marked dead, and Xlib's later calls on it return at
// once with nothing: the frame's drawing and the swap, which ask the server
// for nothing they then use, go on to their end. The windowing library's
// event pump would go on with the nothing (no reply, no keyboard state) as
// if it were an answer: it is left at once instead, and nothing of the
// library's video or Xlib is called on that display again.
void onConnectionBroken(void*, void*)
{
    g_lost.store(true, std::memory_order_release);
    if (t_inPump) {
        t_inPump = false;
        siglongjmp(t_pumpExit, 1);
    }
}

// The thread that waits for the server to close its end of the connection.
// Stopping writes a byte into its own pipe. Only the main thread starts and
// stops it.
struct Watch {
    platform::NativeThread thread;
    int connection = -1;
    int stopRead = -1;
    int stopWrite = -1;
};
Watch g_watch;

u32 watchConnection(void*)
{
    // Only the hang-up is asked for: the server's replies and events, which
    // Xlib reads, do not wake this thread.
    pollfd descriptors[2] = { { g_watch.connection, POLLRDHUP, 0 }, { g_watch.stopRead, POLLIN, 0 } };
    for (;;) {
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (descriptors[1].revents != 0)
            return 0;
        const short revents = descriptors[0].revents;
        // A descriptor closed under the watch is the process's own doing,
        // not the server's.
        if (revents & POLLNVAL)
            return 1;
        if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            g_lost.store(true, std::memory_order_release);
            return 0;
        }
    }
}

void startWatchThread(int connection)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        QUERN_LOG(2) << "The display connection is not watched: no pipe to stop the watch" << std::endl;
        return;
    }
    g_watch.connection = connection;
    g_watch.stopRead = ends[0];
    g_watch.stopWrite = ends[1];
    if (!g_watch.thread.create(&watchConnection, nullptr, "DisplayWatch") || !g_watch.thread.resume()) {
        QUERN_LOG(2) << "The display connection is not watched: its thread did not start" << std::endl;
        ::close(g_watch.stopRead);
        ::close(g_watch.stopWrite);
        g_watch.connection = -1;
        g_watch.stopRead = -1;
        g_watch.stopWrite = -1;
    }
}

} // namespace

void installDisplayErrorHandler()
{
    static bool installed = false;
    const SetErrorHandler setHandler = errorHandlerSetter();
    if (installed || !setHandler)
        return;
    g_previousErrorHandler = setHandler(&onXError);
    installed = true;
}

void takeDisplayErrorsFirst()
{
    const SetErrorHandler setHandler = errorHandlerSetter();
    if (!setHandler || !g_previousErrorHandler)
        return;
    const ErrorHandler found = setHandler(&onXError);
    if (found != &onXError)
        g_driverErrorHandler = found;
}

void forgetDriverErrorHandler() { g_driverErrorHandler = nullptr; }

void watchDisplayConnection(SDL_Window* window)
{
    if (!window || !sdl2.SDL_GetWindowWMInfo)
        return;
    SDL_SysWMinfo info {};
    info.version = SDL_version { 2, 0, 7 };
    if (!sdl2.SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return;

    // Already loaded by the windowing library: this only finds it (and keeps
    // it loaded for the handler's sake).
    platform::LibraryHandle x11 = platform::loadLibraryQuietly("libX11.so.6");
    auto setExitHandler = x11 ? reinterpret_cast<SetIOErrorExitHandler>(
                              platform::getLibrarySymbol(x11, "XSetIOErrorExitHandler"))
                              : nullptr;
    auto setHandler
        = x11 ? reinterpret_cast<SetIOErrorHandler>(platform::getLibrarySymbol(x11, "XSetIOErrorHandler")) : nullptr;
    // Without the exit handler a returning error handler still ends the
    // process: then Xlib keeps its own.
    if (!setExitHandler || !setHandler) {
        QUERN_LOG(2) << "The X library cannot report a lost display connection: the game ends with it" << std::endl;
        return;
    }
    setExitHandler(info.info.x11.display, &onConnectionBroken, nullptr);
    setHandler(&onIOError);
    // libX11's own entry point, declared here as the ones above are.
    using ConnectionNumber = int (*)(void* display);
    auto connectionNumber = reinterpret_cast<ConnectionNumber>(platform::getLibrarySymbol(x11, "XConnectionNumber"));
    stopWatchingDisplayConnection();
    g_windowLost.store(false, std::memory_order_release);
    g_windowDisplay = info.info.x11.display;
    g_window.store(info.info.x11.window, std::memory_order_release);
    if (connectionNumber && !g_lost.load(std::memory_order_acquire))
        startWatchThread(connectionNumber(info.info.x11.display));
}

void stopWatchingDisplayConnection()
{
    // The game's own close of a window that is there: its end is no news.
    if (!g_windowLost.load(std::memory_order_acquire))
        g_window.store(0, std::memory_order_release);
    if (g_watch.stopWrite < 0)
        return;
    const char stop = 1;
    while (::write(g_watch.stopWrite, &stop, 1) < 0 && errno == EINTR) {
    }
    g_watch.thread.join();
    ::close(g_watch.stopRead);
    ::close(g_watch.stopWrite);
    g_watch.connection = -1;
    g_watch.stopRead = -1;
    g_watch.stopWrite = -1;
}

bool pumpDisplayEvents()
{
    if (g_lost.load(std::memory_order_acquire))
        return false;
    // Back here from the exit handler: the library's frames and Xlib's below
    // this one are left as they were. Nothing inside the pump changes the
    // signal mask, so it is not saved.
    if (sigsetjmp(t_pumpExit, 0) != 0)
        return false;
    t_inPump = true;
    sdl2.SDL_PumpEvents();
    t_inPump = false;
    return !g_lost.load(std::memory_order_acquire);
}

bool displayConnectionLost() { return g_lost.load(std::memory_order_acquire); }

bool displayWindowLost() { return g_windowLost.load(std::memory_order_acquire); }

void probeDisplayWindow()
{
    using GetGeometry = int (*)(::Display*, unsigned long, unsigned long*, int*, int*, unsigned*, unsigned*,
        unsigned*, unsigned*);
    static GetGeometry getGeometry = [] {
        platform::LibraryHandle x11 = platform::loadLibraryQuietly("libX11.so.6");
        return x11 ? reinterpret_cast<GetGeometry>(platform::getLibrarySymbol(x11, "XGetGeometry")) : nullptr;
    }();
    const unsigned long window = g_window.load(std::memory_order_acquire);
    if (!getGeometry || window == 0 || !g_windowDisplay || g_windowLost.load(std::memory_order_acquire)
        || g_lost.load(std::memory_order_acquire))
        return;
    unsigned long root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    getGeometry(g_windowDisplay, window, &root, &x, &y, &width, &height, &border, &depth);
}

void noteDisplayWindowDestroyed(unsigned long window)
{
    if (window != 0 && window == g_window.load(std::memory_order_acquire))
        g_windowLost.store(true, std::memory_order_release);
}

} // namespace quern::sdl
