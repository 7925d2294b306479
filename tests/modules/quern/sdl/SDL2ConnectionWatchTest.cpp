// A window whose X server goes away: the loss is seen while nothing talks to
// the server (a frame being drawn), and the display then neither swaps nor
// closes over the dead connection. The window lives on an X server of the
// test's own, which the test kills. Each case runs in a process of its own:
// SDL's video is left on the dead connection, where nothing can close it.

#include "runtime/quern/graphics/DisplayTestSupport.h"
#include "support/ChildProcessCase.h"
#include "support/OwnXServer.h"
#include "support/Watchdog.h"

#include "quern/containers/EventQueue.h"
#include "quern/platform/MessageBox.h"
#include "quern/sdl/SDL2ConnectionWatch.h"
#include "quern/sdl/SDL2Display.h"
#include "quern/sdl/SDL2InputBackEnd.h"
#include "quern/sdl/SDL2Library.h"
#include "quern/sdl/SDL2MessageBox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace quern::test {
namespace {

// Limits against hangs only.
constexpr std::chrono::seconds kHang { 120 };

graphics::DisplayConfiguration glConfiguration()
{
    graphics::DisplayConfiguration configuration;
    configuration.caption = "Quern connection watch";
    configuration.openGL = 1;
    configuration.doubleBuffer = 1;
    configuration.contextProfile = 1; // compatibility
    configuration.contextMajorVersion = 3;
    configuration.contextMinorVersion = 2;
    return configuration;
}

// Points the windowing library at the test's own server, if it started.
void useServer(const testing::OwnXServer& server)
{
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    unsetenv("SDL_VIDEODRIVER");
    setenv("DISPLAY", server.display().c_str(), 1);
}

void openSmallWindow(sdl::SDL2Display& display)
{
    display.openWithVideoMode(makeMode(64, 48), glConfiguration());
    ASSERT_TRUE(display.isOpen());
}

bool becomesLost()
{
    const auto limit = std::chrono::steady_clock::now() + kHang;
    while (!sdl::displayConnectionLost() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sdl::displayConnectionLost();
}

void seeAServerGoAway()
{
    testing::OwnXServer server;
    ASSERT_NO_FATAL_FAILURE(useServer(server));
    RecordingBackEnd device;
    sdl::SDL2Display display(&device, graphics::GraphicsBackEndVersion::OpenGL);
    ASSERT_NO_FATAL_FAILURE(openSmallWindow(display));
    display.getWindow()->swapBuffers();
    EXPECT_FALSE(sdl::displayConnectionLost());

    server.kill();
    // Nothing here polls, swaps or asks the server anything: only the watch
    // can see the loss.
    ASSERT_TRUE(becomesLost());

    testing::Watchdog watchdog("the swap and the close over a lost connection", kHang);
    display.getWindow()->swapBuffers();
    display.close();
    EXPECT_FALSE(display.isOpen());
}

TEST(SDL2ConnectionWatch, AServerThatGoesAwayIsSeenWithoutACallIntoTheWindowAndNothingWaitsOnIt)
{
    testing::runInChildProcess(seeAServerGoAway);
}

// The windowing library's calls made after the connection broke, each
// named; its video left half-way over a dead connection is not entered again.
std::vector<std::string> g_videoCalls;

// Once the connection broke, nothing reaches the windowing library's video:
// not the event pump, not the pointer's calls, not a message box (its text
// still goes to standard error). Its entry points are replaced by ones that
// note the call, after the watch saw the loss.
void callNothingOfTheVideoAfterTheLoss()
{
    testing::OwnXServer server;
    ASSERT_NO_FATAL_FAILURE(useServer(server));
    RecordingBackEnd device;
    sdl::SDL2Display display(&device, graphics::GraphicsBackEndVersion::OpenGL);
    ASSERT_NO_FATAL_FAILURE(openSmallWindow(display));
    sdl::SDL2InputBackEnd input(&display);
    input::InputBackEndStatus status;
    input.open(status);
    sdl::installSDL2MessageBoxes();
    server.kill();
    ASSERT_TRUE(becomesLost());

    const sdl::SDL2EntryPoints library = sdl::sdl2;
    g_videoCalls.clear();
    sdl::sdl2.SDL_PumpEvents = [] { g_videoCalls.push_back("SDL_PumpEvents"); };
    sdl::sdl2.SDL_ShowCursor = [](int) {
        g_videoCalls.push_back("SDL_ShowCursor");
        return 0;
    };
    sdl::sdl2.SDL_SetRelativeMouseMode = [](SDL_bool) {
        g_videoCalls.push_back("SDL_SetRelativeMouseMode");
        return 0;
    };
    sdl::sdl2.SDL_WarpMouseInWindow = [](SDL_Window*, int, int) { g_videoCalls.push_back("SDL_WarpMouseInWindow"); };
    sdl::sdl2.SDL_ShowMessageBox = [](const SDL_MessageBoxData*, int*) {
        g_videoCalls.push_back("SDL_ShowMessageBox");
        return 0;
    };
    containers::EventQueue ring;
    input.pollEvents(ring);
    input.showCursor(true);
    EXPECT_FALSE(input.setRelativeMouseMode(true));
    input.warpMouse(1, 2);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(platform::showMessageBox("The disk is full", "Saving", platform::kMessageBoxOk),
        platform::MessageBoxButton::None);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("The disk is full"), std::string::npos);
    sdl::sdl2 = library;
    sdl::removeSDL2MessageBoxes();
    std::string called;
    for (const std::string& call : g_videoCalls)
        called += call + " ";
    EXPECT_EQ(called, "");
    EXPECT_FALSE(display.isOpen());
}

TEST(SDL2ConnectionWatch, AfterTheConnectionBrokeNothingEntersTheLibrarysVideo)
{
    testing::runInChildProcess(callNothingOfTheVideoAfterTheLoss);
}

// The watch follows the window: closing it stops the watch (a window opened
// again is watched again) and a healthy server is never taken for gone.
void reopenTheWatchedWindow()
{
    testing::OwnXServer server;
    ASSERT_NO_FATAL_FAILURE(useServer(server));
    RecordingBackEnd device;
    {
        testing::Watchdog watchdog("opening and closing windows on a healthy server", kHang);
        sdl::SDL2Display display(&device, graphics::GraphicsBackEndVersion::OpenGL);
        for (int round = 0; round < 2; ++round) {
            ASSERT_NO_FATAL_FAILURE(openSmallWindow(display));
            display.present();
            display.close();
        }
        EXPECT_FALSE(sdl::displayConnectionLost());
        ASSERT_NO_FATAL_FAILURE(openSmallWindow(display));
    }
    EXPECT_FALSE(sdl::displayConnectionLost());

    // A window open again is watched again.
    sdl::SDL2Display display(&device, graphics::GraphicsBackEndVersion::OpenGL);
    ASSERT_NO_FATAL_FAILURE(openSmallWindow(display));
    server.kill();
    EXPECT_TRUE(becomesLost());
}

TEST(SDL2ConnectionWatch, ClosingAndReopeningTheWindowKeepsOneWatchAndNoFalseLoss)
{
    testing::runInChildProcess(reopenTheWatchedWindow);
}

} // namespace
} // namespace quern::test
