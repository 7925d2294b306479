#include "quern/sdl/SDL2MessageBox.h"

#include "quern/debug/Log.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/sdl/SDL2ConnectionWatch.h"
#include "quern/sdl/SDL2Library.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace quern::sdl {
namespace {

using platform::MessageBoxButton;

// What the last window opened: written and read on the thread that owns it.
struct BoxSession {
    SDL_Window* window = nullptr;
    std::thread::id owner;
    bool showsWindows = false;
};
BoxSession g_session;

bool driverShowsWindows(const char* driver)
{
    // The dummy and offscreen drivers draw nowhere a player could answer.
    return driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

SDL_MessageBoxButtonData button(MessageBoxButton id, const char* text, u32 flags)
{
    return SDL_MessageBoxButtonData { flags, static_cast<int>(id), text };
}

// The buttons of a box type; Return and Escape press what the platform's own
// boxes make the default and the cancel button.
int buttonsFor(u32 type, SDL_MessageBoxButtonData (&out)[3])
{
    constexpr u32 kReturn = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    constexpr u32 kEscape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    switch (type & 0xf) {
    case platform::kMessageBoxYesNo:
        out[0] = button(MessageBoxButton::Yes, "Yes", kReturn);
        out[1] = button(MessageBoxButton::No, "No", kEscape);
        return 2;
    case platform::kMessageBoxAbortRetryIgnore:
        out[0] = button(MessageBoxButton::Abort, "Abort", kReturn);
        out[1] = button(MessageBoxButton::Retry, "Retry", 0);
        out[2] = button(MessageBoxButton::Ignore, "Ignore", kEscape);
        return 3;
    default:
        out[0] = button(MessageBoxButton::Ok, "OK", kReturn | kEscape);
        return 1;
    }
}

u32 iconFor(u32 type)
{
    switch (type & 0xf0) {
    case platform::kMessageBoxIconError:
        return SDL_MESSAGEBOX_ERROR;
    case platform::kMessageBoxIconWarning:
        return SDL_MESSAGEBOX_WARNING;
    default:
        return SDL_MESSAGEBOX_INFORMATION;
    }
}

} // namespace

void installSDL2MessageBoxes() { platform::setMessageBoxPresenter(&showSDL2MessageBox); }

void removeSDL2MessageBoxes()
{
    const platform::MessageBoxPresenter previous = platform::setMessageBoxPresenter(nullptr);
    if (previous != &showSDL2MessageBox)
        platform::setMessageBoxPresenter(previous);
}

void setMessageBoxWindow(SDL_Window* window, const char* videoDriver)
{
    g_session.window = window;
    g_session.owner = std::this_thread::get_id();
    g_session.showsWindows = driverShowsWindows(videoDriver);
}

void clearMessageBoxWindow()
{
    if (g_session.owner == std::this_thread::get_id())
        g_session.window = nullptr;
}

MessageBoxButton showSDL2MessageBox(const char* text, const char* caption, u32 type)
{
    platform::printMessageBox(text, caption, type);
    // The windowing library belongs to the thread that opened the window. A
    // box over a broken display connection would call the library's video on
    // it (the cursor, the window raised after it): the text printed is all.
    if (platform::noDialogs() || std::this_thread::get_id() != g_session.owner || !g_session.showsWindows
        || !isSDLLoaded() || displayConnectionLost())
        return MessageBoxButton::None;
    SDL_MessageBoxButtonData buttons[3];
    SDL_MessageBoxData data {};
    data.flags = iconFor(type) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    data.window = g_session.window;
    data.title = caption ? caption : "";
    data.message = text ? text : "";
    data.numbuttons = buttonsFor(type, buttons);
    data.buttons = buttons;
    int pressed = -1;
    if (sdl2.SDL_ShowMessageBox(&data, &pressed) != 0) {
        QUERN_LOG(2) << "The message box could not be shown: " << sdlErrorText() << std::endl;
        return MessageBoxButton::None;
    }
    if (pressed < 0)
        return MessageBoxButton::None;
    return static_cast<MessageBoxButton>(pressed);
}

} // namespace quern::sdl
