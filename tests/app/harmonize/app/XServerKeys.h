#pragma once
// Keys pressed through the X server's test extension: SDL and the game take
// them as a real keyboard's, from the server, in the window that has the
// keyboard's focus.

#include <functional>

// Last: the X11 headers define macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace harmonize::testing {

// Gives `window` the keyboard's focus once it shows, running `frame` while
// it is not yet mapped (the game maps it as its frames run); false when it
// never shows. The limit only guards against a hang.
inline bool focusWindow(::Display* x, Window window, const std::function<void()>& frame)
{
    XWindowAttributes attributes {};
    for (int i = 0; i < 200; ++i) {
        XGetWindowAttributes(x, window, &attributes);
        if (attributes.map_state == IsViewable)
            break;
        frame();
    }
    if (attributes.map_state != IsViewable)
        return false;
    XSetInputFocus(x, window, RevertToParent, CurrentTime);
    XSync(x, False);
    for (int i = 0; i < 3; ++i)
        frame();
    return true;
}

// The key of `symbol` down or up; returns once the server has taken it.
inline void pressKey(::Display* x, KeySym symbol, bool down)
{
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, symbol), down ? True : False, CurrentTime);
    XSync(x, False);
}

} // namespace harmonize::testing
