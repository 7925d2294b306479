#include "quern/sdl/SDL2ConnectionWatch.h"

#include "quern/debug/Log.h"
#include "quern/platform/DynamicLibrary.h"
#include "quern/sdl/SDL2Library.h"

#include <atomic>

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

// Xlib's own handler for a failed connection ends the process from inside the
// call that met it. This one returns, so that Xlib goes on to the exit
// handler below.
int onIOError(void*)
{
    g_lost.store(true, std::memory_order_release);
    return 0;
}

// Called after the handler above instead of ending the process; returning
// leaves the connection marked dead, and Xlib's later calls on it return at
// once.
void onConnectionBroken(void*, void*) { g_lost.store(true, std::memory_order_release); }

} // namespace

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
}

bool displayConnectionLost() { return g_lost.load(std::memory_order_acquire); }

} // namespace quern::sdl
