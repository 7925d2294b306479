// A window whose X server goes away: the loss is seen while nothing talks to
// the server (a frame being drawn), and the display then neither swaps nor
// closes over the dead connection. The window lives on an X server of the
// test's own, which the test kills. Each case runs in a process of its own:
// SDL's video is left on the dead connection, where nothing can close it.

#include "runtime/quern/graphics/DisplayTestSupport.h"
#include "support/ChildProcessCase.h"
#include "support/OwnXServer.h"
#include "support/Watchdog.h"

#include "quern/sdl/SDL2ConnectionWatch.h"
#include "quern/sdl/SDL2Display.h"
#include "quern/sdl/SDL2Library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

bool becomesLost()
{
    const auto limit = std::chrono::steady_clock::now() + kHang;
    while (!sdl::displayConnectionLost() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sdl::displayConnectionLost();
}

void seeAServerGoAway()
{
    unsetenv("SDL_VIDEODRIVER");
    testing::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    RecordingBackEnd device;
    sdl::SDL2Display display(&device, graphics::GraphicsBackEndVersion::OpenGL);
    display.openWithVideoMode(makeMode(64, 48), glConfiguration());
    ASSERT_TRUE(display.isOpen());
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

// The watch follows the window: closing it stops the watch (a window opened
// again is watched again) and a healthy server is never taken for gone.
void reopenTheWatchedWindow()
{
    unsetenv("SDL_VIDEODRIVER");
    testing::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    RecordingBackEnd device;
    {
        testing::Watchdog watchdog("opening and closing windows on a healthy server", kHang);
        sdl::SDL2Display display(&device, graphics::GraphicsBackEndVersion::OpenGL);
        for (int round = 0; round < 2; ++round) {
            display.openWithVideoMode(makeMode(64, 48), glConfiguration());
            ASSERT_TRUE(display.isOpen());
            display.present();
            display.close();
        }
        EXPECT_FALSE(sdl::displayConnectionLost());
        display.openWithVideoMode(makeMode(64, 48), glConfiguration());
        ASSERT_TRUE(display.isOpen());
    }
    EXPECT_FALSE(sdl::displayConnectionLost());

    // A window open again is watched again.
    sdl::SDL2Display display(&device, graphics::GraphicsBackEndVersion::OpenGL);
    display.openWithVideoMode(makeMode(64, 48), glConfiguration());
    ASSERT_TRUE(display.isOpen());
    server.kill();
    EXPECT_TRUE(becomesLost());
}

TEST(SDL2ConnectionWatch, ClosingAndReopeningTheWindowKeepsOneWatchAndNoFalseLoss)
{
    testing::runInChildProcess(reopenTheWatchedWindow);
}

} // namespace
} // namespace quern::test
