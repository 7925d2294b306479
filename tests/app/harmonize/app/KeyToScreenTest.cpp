// A key's way to the screen, counted in presented frames: Space pressed
// through the X server's test extension on the demo's moves level at ten
// frames a second (the pace of the software rasteriser on a few cores), the
// window's presented image read back after every frame. A frame hands out the
// worlds' updates, presents the image drawn the frame before while they run,
// waits for them, reads the window's events and draws. A press read by a
// frame's read is taken by the next frame's update, drawn by that frame and
// presented by the one after: pressed after a frame drew, it is in the third
// presented image; pressed after the present and before the read, in the
// second; after the read, in the third again. The presses land at each of
// these points, inline and threaded; none may be in an image later than its
// point's count below.
//
// A read's events are spread over the next update's ticks by their moments
// (which keeps the length of a press), the last tick taking whatever is left,
// so how the ticks fall against the time between two reads never moves a
// press to a later update.
//
// Two counts per press: the first presented image drawn from a world in which
// the player has left the ground (the game's side of the promise), and the
// first image read back from the X server that is that image, pixel for
// pixel (what a player sees). The read-back is asserted: a present the server
// had not taken when the window was read would show there.

#include "OpenGLGameTest.h"
#include "PlaygroundRun.h"
#include "WindowFrame.h"
#include "XServerKeys.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/RenderSystem.h"
#include "quern/entity/World.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/DisplayWindow.h"
#include "quern/platform/Clock.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// Last: the X11 headers define macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace harmonize {
namespace {

using testing::Frame;
using testing::Pixel;
using FramePoint = AppTestPeer::FramePoint;

constexpr i32 kWidth = 480;
constexpr i32 kHeight = 270;
// A tenth of a second a frame, at least.
constexpr auto kFramePeriod = std::chrono::milliseconds(100);
// Enough to tell a rise from nothing, well short of any real wait.
constexpr i32 kPresentsLooked = 8;
// Presses at each point of the frame.
constexpr i32 kPresses = 3;
// Frames for the player to land and stand still again: a guard against a
// hang only.
constexpr i32 kMostFramesToLand = 200;
// Standing, only the player's idle stirs a few dozen pixels around it.
constexpr i32 kStill = 200;
// Off the ground in the world, well above any settling of a standing player.
constexpr f32 kRiseMetres = 0.01f;

struct PressPoint {
    FramePoint point;
    const char* name;
    // The presented frame the order gives the press (see the file's head):
    // the most it may take to be on the screen.
    i32 mostPresents;
};

constexpr std::array<PressPoint, 5> kPoints { {
    { FramePoint::AfterDrawing, "after the frame drew, before the next present", 3 },
    { FramePoint::BeforeUpdates, "as the frame begins, before its updates and present", 3 },
    { FramePoint::AfterUpdates, "between the present and the read", 2 },
    { FramePoint::AfterInputRead, "just after the read", 3 },
    { FramePoint::BeforeDrawing, "while the frame draws", 3 },
} };

std::string caseName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Threaded" : "Inline"; }

// The image the window shows on the screen, as the X server holds it.
Frame presentedImage(::Display* x, Window window)
{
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

class KeyToScreenTest : public testing::OpenGLGameTest, public ::testing::WithParamInterface<bool> {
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
        Settings::Threading.enabled = GetParam();
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
        std::string error;
        ASSERT_TRUE(testing::openDemoGame(content, "moves", error)) << error;
        app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        app->init();
        ASSERT_TRUE(testing::runUntilLevelLoads(*app, m_time, kFixedTickCounter, GetParam()));
        m_window = reinterpret_cast<Window>(AppTestPeer::display(*app)->getWindow()->getNativeHandle());
        ASSERT_NE(m_window, 0u);
        ASSERT_TRUE(testing::focusWindow(m_x, m_window, [&] { pacedFrame(); })) << "the window never shows";
    }

    // One frame paced as the main loop paces a slow game: a tenth of a second
    // after the last at the earliest, the worlds moved on by the real time
    // since, so that a press lands in the ticks as far in as it came. `at`
    // is called at each point of the frame.
    void pacedFrame(const std::function<void(FramePoint)>& at = [](FramePoint) {})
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
        // This frame presents the image the last one drew.
        const bool presentsRisen = m_drawnRisen;
        Frame presents = std::move(m_drawn);
        AppTestPeer::runFrameCalling(*app, m_time, [&](FramePoint point) {
            at(point);
            if (point == FramePoint::BeforeDrawing)
                m_drawnRisen = playerY() > m_standingY + kRiseMetres;
            // The image drawn, before the next frame presents it.
            if (point == FramePoint::AfterDrawing)
                m_drawn = testing::readWindow(*app);
        });
        m_presentedRisen = presentsRisen;
        m_presented = std::move(presents);
        testing::dropAppEvents(*app);
    }

    f32 playerY()
    {
        quern::entity::World& level = world();
        const EntityHandle player = testing::entityNamed(level, "player");
        const Transform& transform = *static_cast<const Transform*>(level.getComponent(player.index(), Transform::kType));
        return worldPositionOf(level, transform).y;
    }

    Pixel playerOnScreen()
    {
        quern::entity::World& level = world();
        const EntityHandle player = testing::entityNamed(level, "player");
        const Transform& transform = *static_cast<const Transform*>(level.getComponent(player.index(), Transform::kType));
        return testing::projectToWindow(*context().render, worldPositionOf(level, transform));
    }

    // Frames until two presented images in a row show the player still; the
    // last of them.
    bool standStill(Pixel player, Frame& still)
    {
        Frame last = presented();
        i32 stillFrames = 0;
        for (i32 i = 0; i < kMostFramesToLand && stillFrames < 2; ++i) {
            pacedFrame();
            Frame next = presented();
            stillFrames = changedAround(last, next, player, kHeight / 6) < kStill ? stillFrames + 1 : 0;
            last = std::move(next);
        }
        still = std::move(last);
        m_standingY = playerY();
        m_drawnRisen = m_presentedRisen = false;
        return stillFrames >= 2;
    }

    struct Shown {
        i32 inImage = -1; // the first presented image drawn with the player risen
        i32 onScreen = -1; // the first read-back that is that image
    };
    // Space pressed at `point` of a frame; the presented frames, counted from
    // the press, in which it first shows (-1: not in the frames looked at).
    Shown presentsToRise(FramePoint point)
    {
        bool pressed = false;
        pacedFrame([&](FramePoint at) {
            if (at == point && !pressed) {
                testing::pressKey(m_x, XK_space, true);
                pressed = true;
            }
        });
        EXPECT_TRUE(pressed);
        // A press before the present has that frame's present as its first;
        // one after it waits for the next frame's.
        i32 presents = 0;
        Shown shown;
        if (point != FramePoint::BeforeUpdates)
            pacedFrame();
        for (;;) {
            ++presents;
            if (shown.inImage < 0 && m_presentedRisen)
                shown.inImage = presents;
            if (m_presentedRisen && presented().rgb == m_presented.rgb) {
                shown.onScreen = presents;
                break;
            }
            if (presents == kPresentsLooked)
                break;
            pacedFrame();
        }
        testing::pressKey(m_x, XK_space, false);
        return shown;
    }

    void TearDown() override
    {
        if (m_x)
            XCloseDisplay(m_x);
        OpenGLGameTest::TearDown();
    }
    Frame presented() { return presentedImage(m_x, m_window); }

    std::chrono::steady_clock::time_point m_lastFrame {};
    f32 m_standingY = 0.0f;
    // Whether the image the last frame drew, and the one it presented, show
    // the player off the ground; the two images.
    bool m_drawnRisen = false;
    bool m_presentedRisen = false;
    Frame m_drawn;
    Frame m_presented;
    ::Display* m_x = nullptr;
    Window m_window = 0;
};

TEST_P(KeyToScreenTest, SpaceIsInAPresentedImageWithinThreeFramesOfItsRead)
{
    // The player stands where the level starts it, drawn as every frame draws.
    for (i32 i = 0; i < 12; ++i)
        pacedFrame();
    const Pixel player = playerOnScreen();
    ASSERT_GT(player.x, 0);
    ASSERT_GT(player.y, 0);
    ASSERT_LT(player.x, kWidth);
    ASSERT_LT(player.y, kHeight);

    const std::string mode = caseName({ GetParam(), 0 });
    for (const PressPoint& at : kPoints) {
        SCOPED_TRACE(at.name);
        // How many presses were first in presented image 1, 2, 3, and later;
        // how many first showed on the screen there.
        std::array<i32, kPresentsLooked + 1> inImage {};
        std::array<i32, kPresentsLooked + 1> onScreen {};
        for (i32 press = 0; press < kPresses; ++press) {
            Frame before;
            ASSERT_TRUE(standStill(player, before)) << "the player does not stand still";
            const Shown shown = presentsToRise(at.point);
            if (shown.onScreen < 0) {
                testing::savePng(before, ("key-to-screen-" + mode + "-before.png").c_str());
                testing::savePng(m_presented, ("key-to-screen-" + mode + "-presented.png").c_str());
                testing::savePng(presented(), ("key-to-screen-" + mode + "-on-screen.png").c_str());
            }
            ASSERT_GT(shown.onScreen, 0) << "no rise on the screen in " << kPresentsLooked << " presented frames";
            ++inImage[static_cast<u64>(shown.inImage)];
            ++onScreen[static_cast<u64>(shown.onScreen)];
            EXPECT_LE(shown.onScreen, at.mostPresents) << "drawn with the rise in presented frame " << shown.inImage;
        }
        const auto printCounts = [](const char* what, const std::array<i32, kPresentsLooked + 1>& counts) {
            i32 later = 0;
            for (i32 n = 4; n <= kPresentsLooked; ++n)
                later += counts[static_cast<u64>(n)];
            std::printf(" %s 1: %d, 2: %d, 3: %d, later: %d;", what, counts[1], counts[2], counts[3], later);
        };
        std::printf("key to screen, %s, pressed %s: presented frame of the first image with the rise:", mode.c_str(),
            at.name);
        printCounts("", inImage);
        printCounts(" read back from the screen:", onScreen);
        std::printf("\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, KeyToScreenTest, ::testing::Values(false, true), caseName);

} // namespace
} // namespace harmonize
