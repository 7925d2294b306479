#pragma once
// Notices when the window's connection to its display server breaks (the X
// server went away). Xlib's own answer to a broken connection is to end the
// process from inside whatever call met it, with the game's state unsaved and
// its exit handlers calling back into the dead connection. Here Xlib is asked
// instead to return from that call with the connection marked dead; the
// display then closes without talking to the server, and the game quits as
// it does when its window closes.
//
// Xlib only meets the broken connection when it next talks to the server: at
// the next event poll or swap, after the frame in hand has been drawn. On a
// busy machine a frame of the software rasteriser takes seconds, and the one
// drawn after the break, into a window whose size Xlib can no longer ask,
// takes many more. A thread of its own therefore waits for the server's end
// of the socket to close and marks the connection lost at once; it never
// reads from the socket nor calls Xlib, so it cannot disturb Xlib's traffic.

#include "quern/Types.h"

struct SDL_Window;

namespace quern::sdl {

// Starts watching the connection of the window's display server, when the
// window is on X11 and Xlib can hand the broken connection back (libX11 1.7
// and later). Nothing for other video drivers. A watch already running is
// stopped first.
void watchDisplayConnection(SDL_Window* window);
// Stops the watching thread and waits for it; before the connection closes,
// so that the thread never waits on a descriptor that is gone. Nothing when
// no watch runs.
void stopWatchingDisplayConnection();
// True once the watched connection broke.
bool displayConnectionLost();

} // namespace quern::sdl
