#pragma once
// Message boxes through the windowing library. Once the program installs
// them, every box the engine shows (fatal errors, the crash-dump question,
// assertions) still goes to standard error and, when dialogs are allowed and
// the caller is the thread that opened a display's window on a video driver
// that shows windows, also appears as the library's own box, over the window
// or, once the window is closed (as after leaving full screen for an error),
// on its own. The player's answer is the result.

#include "quern/Types.h"
#include "quern/platform/MessageBox.h"

struct SDL_Window;

namespace quern::sdl {

// Makes showSDL2MessageBox the process's presenter; remove puts the
// standard-error presenter back (only when this one is still in place).
void installSDL2MessageBoxes();
void removeSDL2MessageBoxes();

// The presenter: the text on standard error, then the library's box when one
// can show (see above); None when nobody answered.
platform::MessageBoxButton showSDL2MessageBox(const char* text, const char* caption, u32 type);

// The display's window, as boxes are parented to it: SDL2Display calls these
// when it opens and closes its window.
void setMessageBoxWindow(SDL_Window* window, const char* videoDriver);
void clearMessageBoxWindow();

} // namespace quern::sdl
