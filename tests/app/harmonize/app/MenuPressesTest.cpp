// Every press a player makes in the menu counts, whatever the frame rate: the
// title's menu in a window of the test X server, keys pressed through the
// server's test extension (so SDL and the game see them as from a real
// keyboard), a quick player's presses at ten frames a second. A press that
// follows a release between two frames, after a frame that saw the key down,
// moves the selection as every other press does.

#include "OpenGLGameTest.h"
#include "PlaygroundRun.h"

#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/MenuSystem.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/DisplayWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Last: the X11 headers define macros such as None and Status.
#include "XServerKeys.h"
#include <X11/keysym.h>

namespace harmonize {
namespace {

constexpr i64 kTenthOfASecond = 1'000'000; // counter ticks: ten fixed ticks

class MenuPressesTest : public testing::OpenGLGameTest {
protected:
    MenuPressesTest()
        : OpenGLGameTest(480, 270)
    {
    }
    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        // The menu's state is what is checked: nothing needs drawing, but the
        // window is a real one, with the keyboard's focus.
        handlers.reset();
        Settings::Graphics.backEnd = "null";
        handlers = std::make_unique<testing::GameAssetHandlers>("null");
        ASSERT_TRUE(openWholeGame());
        Settings::Development.startLevel = "levels/title";
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
        app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        app->init();
        ASSERT_TRUE(playUntil([&] { return menuOpenOn(1); }, 5000, kTenthOfASecond)) << "the title's menu never opens";
        play(10, kTenthOfASecond);
        focusTheWindow();
    }
    void TearDown() override
    {
        if (m_x)
            XCloseDisplay(m_x);
        OpenGLGameTest::TearDown();
    }

    MenuSystem& menu() { return *app->context(kFrontEndWorldIndex).menu; }
    quern::entity::World& menuWorld() { return AppTestPeer::worldSwapper(*app).getWorld(kFrontEndWorldIndex); }
    bool menuOpenOn(i32 page)
    {
        return app->menuShown() && menu().page().current == page
            && (menu().transition().current == kTransitionOpen || menu().transition().current == kTransitionReopened);
    }

    void focusTheWindow()
    {
        const Window window
            = reinterpret_cast<Window>(AppTestPeer::display(*app)->getWindow()->getNativeHandle());
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(testing::focusWindow(m_x, window, [&] { play(1, kTenthOfASecond); }))
            << "the game's window never shows";
    }
    void key(KeySym symbol, bool down) { testing::pressKey(m_x, symbol, down); }
    // `count` presses of a key as a quick player makes them at ten frames a
    // second: each frame's read finds the key down, and the next press
    // follows its release before the next frame. The window system takes a
    // release and a press at one moment for its autorepeat; a person's are
    // apart.
    void quickPresses(KeySym symbol, i32 count)
    {
        key(symbol, true);
        play(1, kTenthOfASecond);
        for (i32 i = 1; i < count; ++i) {
            key(symbol, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            key(symbol, true);
            play(1, kTenthOfASecond);
        }
        key(symbol, false);
        play(3, kTenthOfASecond);
    }
    EntityHandle button(const char* name) { return testing::entityNamed(menuWorld(), name); }

    ::Display* m_x = nullptr;
};

TEST_F(MenuPressesTest, FourDownsThenFourUpsBetweenSlowFramesComeBackToTheFirstButton)
{
    ASSERT_EQ(menu().selectedButton(), button("mainStart"));
    // The page's five buttons in a ring: start, levels, options, controls, quit.
    quickPresses(XK_Down, 4);
    EXPECT_EQ(menu().selectedButton(), button("mainQuit")) << "a Down was lost";
    quickPresses(XK_Up, 4);
    EXPECT_EQ(menu().selectedButton(), button("mainStart")) << "an Up was lost";
}

} // namespace
} // namespace harmonize
