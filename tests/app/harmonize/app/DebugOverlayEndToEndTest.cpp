// The debug overlay in the running game, drawn through OpenGL: F4 pressed
// through SDL opens its windows over the HUD level; a click made of SDL mouse
// events opens a section of the "Settings" window and ticks one of its check
// boxes, which flips that setting; the windows show in the frame read back
// from the window, saved as PNGs in the build folder.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/debug/DebugGui.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"
#include "SdlInput.h"
#include "support/harmonize/DemoLevelContent.h"

#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using testing::Frame;

constexpr i32 kWidth = 960;
constexpr i32 kHeight = 540;

// The first text command of the frame that reads `text`.
std::optional<DebugGuiCommand> findText(const char* text)
{
    const DebugGuiCommandBuffer& buffer = DebugGui::commandBuffer();
    for (u64 i = 0; i < buffer.count; ++i) {
        const DebugGuiCommand& command = buffer.commands[i];
        if (command.type == kDebugGuiText && std::strcmp(command.text, text) == 0)
            return command;
    }
    return std::nullopt;
}

std::vector<std::string> texts()
{
    std::vector<std::string> all;
    const DebugGuiCommandBuffer& buffer = DebugGui::commandBuffer();
    for (u64 i = 0; i < buffer.count; ++i)
        if (buffer.commands[i].type == kDebugGuiText)
            all.emplace_back(buffer.commands[i].text);
    return all;
}

bool contains(const std::vector<std::string>& all, const char* text)
{
    for (const std::string& t : all)
        if (t == text)
            return true;
    return false;
}

void pushMouseMotion(i32 x, i32 y)
{
    SDL_Event event {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    testing::sdlSymbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&event);
}

void pushMouseButton(i32 x, i32 y, bool down)
{
    SDL_Event event {};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = x;
    event.button.y = y;
    testing::sdlSymbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&event);
}

class DebugOverlayEndToEndTest : public testing::OpenGLGameTest {
protected:
    DebugOverlayEndToEndTest()
        : OpenGLGameTest(kWidth, kHeight)
    {
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        Settings::Development.enabled = true;
        ASSERT_TRUE(startDemoLevel("hud", time, kTickCounter));
        {
            testing::UndrawnFrames undrawn;
            frames(27);
        }
        // The level as the first picture read shows it.
        frames(3);
    }

    static constexpr i64 kTickCounter = 100'000; // one fixed tick a frame
    // A pushed event is read by the poll of the next frame and taken by the
    // update of the frame after: a key acts in the second frame. The GUI
    // reads the mouse as a frame begins, before its update, and acts as the
    // frame draws: a mouse event acts in the third.
    static constexpr i32 kFramesToKey = 2;
    static constexpr i32 kFramesToGui = 3;

    void frames(i32 count) { framesDroppingEvents(time, count); }
    // F4 down and up; whether the overlay came or went as the order says,
    // in the frame that takes the press.
    bool pressF4()
    {
        const bool shown = AppTestPeer::debugOverlayShown(*app);
        testing::pushKey(SDL_SCANCODE_F4, true);
        frames(kFramesToKey - 1);
        const bool early = AppTestPeer::debugOverlayShown(*app) != shown;
        frames(1);
        const bool toggled = AppTestPeer::debugOverlayShown(*app) != shown;
        testing::pushKey(SDL_SCANCODE_F4, false);
        frames(kFramesToGui);
        return !early && toggled;
    }
    // A press and a release over a point of the GUI (origin at the bottom
    // left), each given the frames the GUI takes to see it; the click has
    // acted when it returns.
    void clickAt(i32 x, i32 y)
    {
        const i32 windowY = kHeight - y;
        pushMouseMotion(x, windowY);
        frames(kFramesToGui);
        pushMouseButton(x, windowY, true);
        frames(kFramesToGui);
        pushMouseButton(x, windowY, false);
        frames(kFramesToGui);
    }
    // Clicks the row whose label is `text`: the label starts 20 pixels right
    // of the row and 14 below its top.
    bool clickRow(const char* text)
    {
        const std::optional<DebugGuiCommand> label = findText(text);
        if (!label)
            return false;
        clickAt(label->x + 4, label->y + 5);
        return true;
    }

    i64 time = 0;
};

TEST_F(DebugOverlayEndToEndTest, F4OpensTheWindowsAndTheyAreDrawnOverTheLevel)
{
    const Frame before = testing::readWindow(*app);
    EXPECT_FALSE(AppTestPeer::debugOverlayShown(*app));
    EXPECT_EQ(DebugGui::commandBuffer().count, 0u);

    ASSERT_TRUE(pressF4());
    ASSERT_TRUE(AppTestPeer::debugOverlayShown(*app));
    const std::vector<std::string> all = texts();
    for (const char* title : { "Debug", "Settings", "Player Stats", "Scene", "Levels", "Development" })
        EXPECT_TRUE(contains(all, title)) << title;
    EXPECT_FALSE(contains(all, "Info")) << "the Info window waits for showInfo";

    const Frame shown = testing::readWindow(*app);
    testing::savePng(shown, "debug-overlay.png");
    // The windows are black at three quarters over the level: inside the
    // Debug window (20, 20, 550 x 500) the level is much darker than before.
    const testing::Pixel inside { 300, 300 };
    const auto was = before.mean(inside.x, inside.y);
    const auto now = shown.mean(inside.x, inside.y);
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(now[c], was[c] * 0.25f + 8.0f) << "channel " << c;
    // The Debug window's rounded corner leaves its very corner pixel like
    // the level's beside the window; a step inside the rounding is darkened.
    EXPECT_LE(testing::pixelDifference(shown.at(20, 20), shown.at(16, 16)), 6);
    EXPECT_GT(testing::pixelDifference(shown.at(16, 16), shown.at(26, 26)), 24);

    EXPECT_TRUE(pressF4());
    EXPECT_FALSE(AppTestPeer::debugOverlayShown(*app));
    EXPECT_EQ(DebugGui::commandBuffer().count, 0u);
}

TEST_F(DebugOverlayEndToEndTest, AClickOnASettingsCheckBoxFlipsTheSetting)
{
    // The GUI's windows are laid out and clicked whether or not the frame is
    // drawn: no picture is read until the last one is saved.
    std::optional<testing::UndrawnFrames> undrawn(std::in_place);
    ASSERT_TRUE(pressF4());
    ASSERT_TRUE(AppTestPeer::debugOverlayShown(*app));
    ASSERT_FALSE(findText("showInfo")) << "the Development section starts folded";
    ASSERT_TRUE(clickRow("Development"));
    ASSERT_TRUE(findText("showInfo")) << "the section opened";

    // A row below the visible part of the window is brought up with the wheel.
    const i32 visibleBottom = 20 + 6;
    for (int i = 0; i < 20 && findText("showInfo")->y < visibleBottom + 8; ++i) {
        SDL_Event wheel {};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.y = 1;
        testing::sdlSymbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&wheel);
        // A wheel step reaches the GUI two frames after it is polled.
        frames(4);
    }
    ASSERT_GE(findText("showInfo")->y, visibleBottom + 8);

    EXPECT_FALSE(Settings::Development.showInfo);
    ASSERT_TRUE(clickRow("showInfo"));
    EXPECT_TRUE(Settings::Development.showInfo);
    EXPECT_TRUE(contains(texts(), "Info")) << "the ticked setting shows the Info window";

    ASSERT_TRUE(clickRow("showInfo"));
    EXPECT_FALSE(Settings::Development.showInfo);

    undrawn.reset();
    ASSERT_TRUE(clickRow("showInfo"));
    testing::savePng(testing::readWindow(*app), "debug-overlay-info.png");
}

} // namespace
} // namespace harmonize
