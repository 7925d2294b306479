#pragma once
// Answers a message box on the test X server as a player would: waits for a
// viewable top-level window of the box's title, then presses a key in it
// (the box's Return or Escape button). Needs libX11.
//
// The windowing library's boxes draw with a core X font of medium weight,
// normal width and 12 points; a bare test server has only its built-in
// semicondensed one. MessageBoxFont gives the server such a font (blank boxes
// for glyphs, written as BDF text) while it lives.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Last: the X11 headers define macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace quern::testing {

namespace detail {

inline void writeBoxFont(const std::filesystem::path& path, const char* name)
{
    std::ofstream out(path);
    out << "STARTFONT 2.1\nFONT " << name << "\nSIZE 12 75 75\nFONTBOUNDINGBOX 8 13 0 -2\n"
        << "STARTPROPERTIES 2\nFONT_ASCENT 11\nFONT_DESCENT 2\nENDPROPERTIES\nCHARS 95\n";
    for (int c = 32; c < 127; ++c) {
        out << "STARTCHAR c" << c << "\nENCODING " << c << "\nSWIDTH 640 0\nDWIDTH 8 0\nBBX 8 13 0 -2\nBITMAP\n";
        for (int row = 0; row < 13; ++row)
            out << (c == 32 ? "00" : row == 2 || row == 10 ? "7E" : row > 2 && row < 10 ? "42" : "00") << "\n";
        out << "ENDCHAR\n";
    }
    out << "ENDFONT\n";
}

// Other clients of the test server open and close windows all the time: one
// gone between listing it and reading its name is not an error of this
// search (Xlib's default handler would end the whole test program).
inline int ignoreWindowErrors(::Display*, XErrorEvent*) { return 0; }

// The viewable window below `parent` whose name is `title`, or 0.
inline Window findNamedWindow(::Display* x, Window parent, const std::string& title, int depth = 0)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, parent, &root, &parentOut, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        // The name's bytes whatever its encoding: the titles asked for are ASCII.
        XTextProperty name {};
        if (XGetWMName(x, children[i], &name) && name.value) {
            XWindowAttributes attributes {};
            const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
            if (text == title && XGetWindowAttributes(x, children[i], &attributes)
                && attributes.map_state == IsViewable)
                found = children[i];
            XFree(name.value);
        }
        if (!found && depth < 2)
            found = findNamedWindow(x, children[i], title, depth + 1);
    }
    if (children)
        XFree(children);
    return found;
}

inline void sendKey(::Display* x, Window window, KeySym key, bool press)
{
    XKeyEvent event {};
    event.type = press ? KeyPress : KeyRelease;
    event.display = x;
    event.window = window;
    event.root = DefaultRootWindow(x);
    event.subwindow = 0;
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(x, key);
    XSendEvent(x, window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
}

} // namespace detail

class MessageBoxFont {
public:
    explicit MessageBoxFont(const std::filesystem::path& folder)
    {
        m_x = XOpenDisplay(nullptr);
        if (!m_x)
            return;
        int count = 0;
        char** found = XListFonts(m_x, "-*-*-medium-r-normal--*-120-*-*-*-*-*-*", 1, &count);
        if (found)
            XFreeFontNames(found);
        if (count > 0)
            return;
        std::filesystem::create_directories(folder);
        const char* names[] = { "-quern-boxes-medium-r-normal--13-120-75-75-c-80-iso10646-1",
            "-quern-boxes-medium-r-normal--13-120-75-75-c-80-iso8859-1" };
        std::ofstream index(folder / "fonts.dir");
        index << "2\n";
        for (int i = 0; i < 2; ++i) {
            const std::string file = "boxes" + std::to_string(i) + ".bdf";
            detail::writeBoxFont(folder / file, names[i]);
            index << file << " " << names[i] << "\n";
        }
        index.close();
        int paths = 0;
        char** current = XGetFontPath(m_x, &paths);
        m_before.assign(current, current + paths);
        XFreeFontPath(current);
        std::vector<std::string> extended = m_before;
        extended.push_back(folder.string() + "/");
        setFontPath(extended);
        m_added = true;
    }
    ~MessageBoxFont()
    {
        if (!m_x)
            return;
        // The server keeps a path while any client is connected, and a test
        // program holds a connection from start to end: a path left to a
        // folder since removed would list the font where none can be opened.
        if (m_added)
            setFontPath(m_before);
        XCloseDisplay(m_x);
    }
    MessageBoxFont(const MessageBoxFont&) = delete;
    MessageBoxFont& operator=(const MessageBoxFont&) = delete;

private:
    void setFontPath(std::vector<std::string> path)
    {
        std::vector<char*> list;
        for (std::string& entry : path)
            list.push_back(entry.data());
        XSetFontPath(m_x, list.data(), static_cast<int>(list.size()));
        XSync(m_x, False);
    }

    ::Display* m_x = nullptr;
    std::vector<std::string> m_before;
    bool m_added = false;
};

// False when no such window showed within `timeout`, or before `over` was
// set (whoever shows the box has ended). The key goes again while the box
// stays up: a box busy setting itself up on a loaded machine may not have
// taken the first press as an answer yet.
inline bool answerMessageBox(
    const std::string& title, KeySym key, std::chrono::milliseconds timeout, const std::atomic<bool>* over = nullptr)
{
    ::Display* x = XOpenDisplay(nullptr);
    if (!x)
        return false;
    const XErrorHandler previousHandler = XSetErrorHandler(&detail::ignoreWindowErrors);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Window box = 0;
    while (!box && std::chrono::steady_clock::now() < deadline && !(over && *over)) {
        box = detail::findNamedWindow(x, DefaultRootWindow(x), title);
        if (!box)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool shown = box != 0;
    // The box draws itself first; a key before that is still read, but
    // waiting a little keeps the answer after the box's own set-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (box && std::chrono::steady_clock::now() < deadline) {
        detail::sendKey(x, box, key, true);
        detail::sendKey(x, box, key, false);
        XSync(x, False);
        for (int wait = 0; wait < 50 && box; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            box = detail::findNamedWindow(x, DefaultRootWindow(x), title);
        }
    }
    XCloseDisplay(x);
    XSetErrorHandler(previousHandler);
    return shown;
}

} // namespace quern::testing
