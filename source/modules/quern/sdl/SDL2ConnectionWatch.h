#pragma once
// Notices when the window's connection to its display server breaks (the X
// server went away). Xlib's own answer to a broken connection is to end the
// process from inside whatever call met it, with the game's state unsaved and
// its exit handlers calling back into the dead connection. Here Xlib is asked
// instead to return from that call with the connection marked dead; the
// display then closes without talking to the server, and the game quits as
// it does when its window closes. Inside the windowing library's event pump
// a return would have the library go on with the failed call's nothing as
// an answer: the pump is left at once instead (pumpDisplayEvents). After the
// break, Xlib's user lock on that display stays with the main thread, so no
// other thread may call Xlib on that display.
//
// Xlib only meets the broken connection when it next talks to the server: at
// the next event poll or swap, after the frame in hand has been drawn. On a
// busy machine a frame of the software rasteriser takes seconds, and the one
// drawn after the break, into a window whose size Xlib can no longer ask,
// takes many more. A thread of its own therefore waits for the server's end
// of the socket to close and marks the connection lost at once; it never
// reads from the socket nor calls Xlib, so it cannot disturb Xlib's traffic.

//
// The window may go while the connection stays: another client destroys it
// (with no window manager to ask the game first). Xlib's own answer to the
// errors that follow, on whatever request next names the window, is to end
// the process as above. Here the error handler notes the window's end, and
// the game quits as it does when its window closes.

#include "quern/Types.h"

struct SDL_Window;

namespace quern::sdl {

// Puts this program's X error handler in place before the windowing library
// starts its X11 video driver: that driver chains to the handler it finds
// and gives it back when it closes its connection, so the handler also sees
// the errors that closing flushes out. Errors that are not about the game's
// window go on to the handler found before (Xlib's own ends the process, as
// it did). Nothing where no X library is installed.
void installDisplayErrorHandler();
// Once the X11 driver runs: puts this program's handler in front of the
// driver's, so that errors about the game's window never reach the driver's
// (which answers a fatal error with requests of its own, and those never get
// their reply from inside Xlib's error path: the game hung in its swap). Every
// other error goes on to the driver's handler as before.
void takeDisplayErrorsFirst();
// Before the X11 driver closes (it puts back the handler it found): its own
// handler is not called again.
void forgetDriverErrorHandler();

// Starts watching the connection of the window's display server, when the
// window is on X11 and Xlib can hand the broken connection back (libX11 1.7
// and later). Nothing for other video drivers. A watch already running is
// stopped first.
void watchDisplayConnection(SDL_Window* window);
// Stops the watching thread and waits for it; before the connection closes,
// so that the thread never waits on a descriptor that is gone. Nothing when
// no watch runs.
void stopWatchingDisplayConnection();
// Runs the windowing library's event pump on this thread, unless the
// connection is known broken. A connection that breaks inside the pump ends
// it there (Xlib's exit handler leaves it), and the library's video is not
// to be called again. False when the connection broke, before or during the
// pump.
bool pumpDisplayEvents();
// True once the watched connection broke.
bool displayConnectionLost();
// True once the window being watched was destroyed by another client. Until
// the next watch starts.
bool displayWindowLost();
// Asks the server about the window being watched, a round trip: gone, the
// error that answers notes its loss. Called before a frame is drawn, since
// the GL driver asks the window's size with the error unchecked and takes
// what it never got for a size. Nothing when no window is watched or it is
// known to be lost.
void probeDisplayWindow();
// The window system said that `window` was destroyed: noted when it is the
// window being watched (the game's own close comes after its watch stopped).
void noteDisplayWindowDestroyed(unsigned long window);

} // namespace quern::sdl
