#pragma once
// Notices when the window's connection to its display server breaks (the X
// server went away). Xlib's own answer to a broken connection is to end the
// process from inside whatever call met it, with the game's state unsaved and
// its exit handlers calling back into the dead connection. Here Xlib is asked
// instead to return from that call with the connection marked dead; the
// display then closes without talking to the server, and the game quits as
// it does when its window closes.

#include "quern/Types.h"

struct SDL_Window;

namespace quern::sdl {

// Starts watching the connection of the window's display server, when the
// window is on X11 and Xlib can hand the broken connection back (libX11 1.7
// and later). Nothing for other video drivers.
void watchDisplayConnection(SDL_Window* window);
// True once the watched connection broke.
bool displayConnectionLost();

} // namespace quern::sdl
