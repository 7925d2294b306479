// The game started on the demo's first loading screen, through OpenGL in an
// X window: the video frame fills the frame, read back from the window and
// saved as a PNG in the build folder; its colours are those of the decoded
// planes; once the load is done the prompt shows over the video (saved too),
// and a key then goes on into the story.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/LoadingScreenSystem.h"
#include "quern/entity/World.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/io/HomeFileSystem.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "SdlInput.h"
#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

constexpr i32 kWindowWidth = 960; // 16:9: the frame fills the window
constexpr i32 kWindowHeight = 540;
constexpr i32 kLoadingLevel = 11; // levels/loading in the world script
constexpr i32 kStoryLevel = 12;

using testing::Frame;

// A plane texture's sample at (u, v) in 0..1, from the top left, as the
// device holds it.
f32 planeSample(const quern::graphics::Texture& texture, f32 u, f32 v)
{
    const quern::graphics::PixelBuffer& image = *texture.pixelBuffer();
    const quern::graphics::PixelBufferFormat& format = image.format();
    const u32 x = std::min(format.width - 1, static_cast<u32>(u * static_cast<f32>(format.width)));
    const u32 y = std::min(format.height - 1, static_cast<u32>(v * static_cast<f32>(format.height)));
    const u8* pixels = image.lockPixels();
    const f32 sample = pixels[y * format.rowPitch + x];
    image.unlockPixels();
    return sample / 255.0f;
}

// The colour the frame's planes give at (u, v): studio-range BT.601.
std::array<f32, 3> expectedColour(const VideoFrameTextures& set, f32 u, f32 v)
{
    const f32 y = planeSample(*set.plane(0), u, v) - 0.0625f;
    const f32 cb = planeSample(*set.plane(1), u, v) - 0.5f;
    const f32 cr = planeSample(*set.plane(2), u, v) - 0.5f;
    const auto clamp = [](f32 c) { return std::clamp(c, 0.0f, 1.0f) * 255.0f; };
    return { clamp(1.164383f * y + 1.596027f * cr), clamp(1.164383f * y - 0.391762f * cb - 0.812968f * cr),
        clamp(1.164383f * y + 2.017232f * cb) };
}

// Window pixels near the bottom centre of the frame (where the prompt goes)
// whose colour is far from the video's there: the prompt's own pixels.
i32 promptPixels(const Frame& frame, const VideoFrameTextures& shown)
{
    const ViewportRect view = computeOutputViewport();
    const auto windowX = [&](f32 u) { return view.x + static_cast<i32>(u * static_cast<f32>(view.width)); };
    const auto windowY = [&](f32 v) { return view.y + static_cast<i32>((1.0f - v) * static_cast<f32>(view.height)); };
    i32 count = 0;
    for (i32 y = windowY(0.97f); y <= windowY(0.86f); ++y) {
        for (i32 x = windowX(0.25f); x <= windowX(0.75f); ++x) {
            const f32 u = (static_cast<f32>(x - view.x) + 0.5f) / static_cast<f32>(view.width);
            const f32 v = 1.0f - (static_cast<f32>(y - view.y) + 0.5f) / static_cast<f32>(view.height);
            const std::array<f32, 3> expected = expectedColour(shown, u, v);
            const u8* pixel = frame.at(x, y);
            f32 error = 0;
            for (i32 c = 0; c < 3; ++c)
                error = std::max(error, std::fabs(expected[c] - static_cast<f32>(pixel[c])));
            count += error > 64.0f ? 1 : 0;
        }
    }
    return count;
}

class LoadingScreenEndToEndTest : public testing::OpenGLGameTest {
protected:
    LoadingScreenEndToEndTest()
        : OpenGLGameTest(kWindowWidth, kWindowHeight)
    {
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        Settings::Development.startLevel = "levels/loading";
        ASSERT_TRUE(openWholeGame());
    }

    LoadingScreenSystem* screen() { return app->context(app->currentLevelWorld()).loadingScreen; }


private:
};

TEST_F(LoadingScreenEndToEndTest, TheVideoFillsTheFrameAndAKeyAfterTheLoadGoesOnIntoTheStory)
{
    app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
    app->setUserFiles(&quern::io::getHomeFileSystem());
    app->init();
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == kLoadingLevel; }));
    ASSERT_NE(screen(), nullptr);
    ASSERT_NE(screen()->video(), nullptr);
    ASSERT_TRUE(playUntil([&] { return screen()->framesCopied() >= 12; }, 200));
    play(2); // past the frames whose present is skipped

    const Frame frame = readWindow();
    ASSERT_EQ(frame.width, static_cast<u32>(kWindowWidth));
    testing::savePng(frame, "loading-screen.png");

    // Points across the frame, clear of the loading icon's corner and of the
    // prompt's line: each shows the colour of the shown planes there
    // (bilinear sampling and rounding leave a little room).
    const VideoFrameTextures& shown = screen()->frameTextures(screen()->currentSet());
    const ViewportRect view = computeOutputViewport();
    i32 matched = 0, checked = 0;
    for (f32 v : { 0.2f, 0.4f, 0.6f, 0.8f }) {
        for (f32 u : { 0.1f, 0.3f, 0.5f, 0.7f }) {
            const std::array<f32, 3> expected = expectedColour(shown, u, v);
            const i32 x = view.x + static_cast<i32>(u * static_cast<f32>(view.width));
            const i32 y = view.y + static_cast<i32>((1.0f - v) * static_cast<f32>(view.height));
            const u8* pixel = frame.at(x, y);
            f32 error = 0;
            for (i32 c = 0; c < 3; ++c)
                error = std::max(error, std::fabs(expected[c] - static_cast<f32>(pixel[c])));
            ++checked;
            matched += error <= 24.0f ? 1 : 0;
        }
    }
    // A sample may fall on the edge of a band or of the square.
    EXPECT_GE(matched, checked - 2) << matched << " of " << checked;

    // The load of the story finishes while the video plays; the prompt shows
    // over the video, and a key then switches.
    ASSERT_TRUE(playUntil([&] { return !screen()->loading(); }, 600));
    EXPECT_EQ(AppTestPeer::currentLevel(*app), kLoadingLevel);
    play(3);
    const Frame prompted = readWindow();
    testing::savePng(prompted, "loading-screen-prompt.png");
    EXPECT_GT(promptPixels(prompted, screen()->frameTextures(screen()->currentSet())), 1000);
    ASSERT_EQ(app->inputSwitcher().topState(), kInputStateLoadingScreen);
    testing::pushKey(SDL_SCANCODE_SPACE, true);
    play(2);
    testing::pushKey(SDL_SCANCODE_SPACE, false);
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == kStoryLevel; }, 100));
    EXPECT_NE(app->inputSwitcher().topState(), kInputStateLoadingScreen);
}

} // namespace
} // namespace harmonize
