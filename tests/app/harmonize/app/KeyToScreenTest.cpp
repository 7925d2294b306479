// A key's way to the screen, counted in presented frames: Space pressed on the
// demo's moves level at ten frames a second (the pace of the software
// rasteriser on a few cores), the window's presented image read back after
// every frame, and the first image in which the player has risen found. A
// press arrives either just after a frame read its input (it waits a whole
// frame for the next read) or just before a read (it happened at the end of
// the time that frame's ticks stand for, so the rise starts a tick later). A
// fixed-step game needs at most two presented frames either way: one to the
// next read, one to update and draw; the image is presented in the frame
// that drew it.

#include "OpenGLGameTest.h"
#include "PlaygroundRun.h"
#include "SdlInput.h"
#include "WindowFrame.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/RenderSystem.h"
#include "quern/entity/World.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/DisplayWindow.h"
#include "quern/platform/Clock.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

// Last: the X11 headers define macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace harmonize {
namespace {

using testing::Frame;
using testing::Pixel;

constexpr i32 kWidth = 480;
constexpr i32 kHeight = 270;
// A tenth of a second a frame, at least.
constexpr auto kFramePeriod = std::chrono::milliseconds(100);
// The most presented frames a press may take to show (see the file's head).
constexpr i32 kMostPresents = 2;
// Enough to tell a rise from nothing, well short of any real wait.
constexpr i32 kPresentsLooked = 6;

enum class Arrival { AfterARead, BeforeARead };

struct Case {
    bool threaded;
    Arrival arrival;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.threaded ? "Threaded" : "Inline")
        + (info.param.arrival == Arrival::AfterARead ? "PressJustAfterARead" : "PressJustBeforeARead");
}

// The image the window shows on the screen, as the X server holds it.
Frame presentedImage(App& app, ::Display* x)
{
    const Window window = reinterpret_cast<Window>(AppTestPeer::display(app)->getWindow()->getNativeHandle());
    XImage* image = XGetImage(x, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    Frame frame;
    if (!image) {
        ADD_FAILURE() << "the window cannot be read";
        return frame;
    }
    frame.width = kWidth;
    frame.height = kHeight;
    frame.rgb.resize(static_cast<u64>(kWidth) * kHeight * 3);
    for (i32 y = 0; y < kHeight; ++y)
        for (i32 x0 = 0; x0 < kWidth; ++x0) {
            const unsigned long pixel = XGetPixel(image, x0, y);
            u8* out = &frame.rgb[(static_cast<u64>(kHeight - 1 - y) * kWidth + static_cast<u64>(x0)) * 3];
            out[0] = static_cast<u8>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<u8>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<u8>(pixel & image->blue_mask);
        }
    XDestroyImage(image);
    return frame;
}

// Pixels that changed between two images in a box around `at`.
i32 changedAround(const Frame& a, const Frame& b, Pixel at, i32 half)
{
    i32 changed = 0;
    for (i32 y = std::max(0, at.y - half); y <= std::min(kHeight - 1, at.y + half); ++y)
        for (i32 x = std::max(0, at.x - half); x <= std::min(kWidth - 1, at.x + half); ++x)
            changed += testing::pixelDifference(a.at(x, y), b.at(x, y)) > 48;
    return changed;
}

class KeyToScreenTest : public testing::OpenGLGameTest, public ::testing::WithParamInterface<Case> {
protected:
    KeyToScreenTest()
        : OpenGLGameTest(kWidth, kHeight)
    {
    }
    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        Settings::Threading.enabled = GetParam().threaded;
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
        std::string error;
        ASSERT_TRUE(testing::openDemoGame(content, "moves", error)) << error;
        app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        app->init();
        ASSERT_TRUE(testing::runUntilLevelLoads(*app, m_time, kFixedTickCounter, GetParam().threaded));
    }

    // One frame paced as the main loop paces a slow game: a tenth of a second
    // after the last at the earliest, the worlds moved on by the real time
    // since, so that a press lands in the ticks as far in as it came.
    // `beforeRead` runs when the frame is due, just before it reads its
    // input; `afterRead` just after.
    void pacedFrame(const std::function<void()>& beforeRead = [] {}, const std::function<void()>& afterRead = [] {})
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_lastFrame.time_since_epoch().count() != 0 && now < m_lastFrame + kFramePeriod)
            std::this_thread::sleep_until(m_lastFrame + kFramePeriod);
        const auto start = std::chrono::steady_clock::now();
        const i64 elapsed = m_lastFrame.time_since_epoch().count() == 0
            ? kFixedTickCounter * 10
            : std::chrono::duration_cast<std::chrono::nanoseconds>(start - m_lastFrame).count()
                / (1'000'000'000 / static_cast<i64>(quern::platform::kPerformanceFrequency));
        m_lastFrame = start;
        m_time += elapsed;
        beforeRead();
        AppTestPeer::runFrameCallingAfterInput(*app, m_time, afterRead);
        testing::dropAppEvents(*app);
    }

    Pixel playerOnScreen()
    {
        quern::entity::World& level = world();
        const EntityHandle player = testing::entityNamed(level, "player");
        const Transform& transform = *static_cast<const Transform*>(level.getComponent(player.index(), Transform::kType));
        return testing::projectToWindow(*context().render, worldPositionOf(level, transform));
    }

    void TearDown() override
    {
        if (m_x)
            XCloseDisplay(m_x);
        OpenGLGameTest::TearDown();
    }
    Frame presented() { return presentedImage(*app, m_x); }

    std::chrono::steady_clock::time_point m_lastFrame {};
    ::Display* m_x = nullptr;
};

TEST_P(KeyToScreenTest, SpaceShowsAsARiseWithinTwoPresentedFrames)
{
    // The player stands where the level starts it, drawn as every frame draws.
    for (i32 i = 0; i < 12; ++i)
        pacedFrame();
    const Pixel player = playerOnScreen();
    ASSERT_GT(player.x, 0);
    ASSERT_GT(player.y, 0);
    ASSERT_LT(player.x, kWidth);
    ASSERT_LT(player.y, kHeight);
    const i32 half = kHeight / 6;
    // Standing, only the player's idle stirs a few dozen pixels around it; a
    // rise moves a thousand and more from the first frame that shows it.
    constexpr i32 kStill = 200;
    constexpr i32 kRisen = 500;
    Frame before = presented();
    for (i32 i = 0; i < 2; ++i) {
        pacedFrame();
        const Frame still = presented();
        ASSERT_LT(changedAround(before, still, player, half), kStill) << "the player does not stand still";
        before = still;
    }

    i32 presents = 0;
    i32 shown = -1;
    Frame seen;
    const auto look = [&] {
        ++presents;
        seen = presented();
        if (changedAround(before, seen, player, half) >= kRisen)
            shown = presents;
    };
    const auto press = [] { testing::pushKey(SDL_SCANCODE_SPACE, true); };
    if (GetParam().arrival == Arrival::AfterARead)
        pacedFrame([] {}, press);
    else
        pacedFrame(press);
    look();
    while (shown < 0 && presents < kPresentsLooked) {
        pacedFrame();
        look();
    }
    testing::pushKey(SDL_SCANCODE_SPACE, false);
    const std::string name = "key-to-screen-" + caseName({ GetParam(), 0 });
    testing::savePng(before, (name + "-before.png").c_str());
    testing::savePng(seen, (name + "-risen.png").c_str());
    ASSERT_GT(shown, 0) << "no rise in " << kPresentsLooked << " presented frames";
    std::printf("%s: the rise showed in presented frame %d after the press\n", name.c_str(), shown);
    EXPECT_LE(shown, kMostPresents);
}

INSTANTIATE_TEST_SUITE_P(Frames, KeyToScreenTest,
    ::testing::Values(Case { false, Arrival::AfterARead }, Case { false, Arrival::BeforeARead },
        Case { true, Arrival::AfterARead }, Case { true, Arrival::BeforeARead }),
    caseName);

} // namespace
} // namespace harmonize
