// Every value the options menu offers for a graphics setting leaves a
// picture: each is chosen in turn through the menu's own option items (which
// save it and ask for the display change as the menu does), the App applies
// it, and the window read back shows the level, not black. The frames go as
// PNGs into the tests' build folder.

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/MenuOptions.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/GraphicsBackEnd.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace harmonize {
namespace {

constexpr i32 kWindowWidth = 480;
constexpr i32 kWindowHeight = 270;

class GraphicsOptionsTest : public testing::OpenGLGameTest {
protected:
    GraphicsOptionsTest()
        : OpenGLGameTest(kWindowWidth, kWindowHeight)
    {
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        testing::openTestRoomGame(content);
    }

    // The share of the 16:9 frame's pixels that are not black.
    static f32 litShare(const testing::Frame& frame)
    {
        const ViewportRect view = computeOutputViewport();
        u64 lit = 0;
        u64 all = 0;
        for (i32 y = view.y; y < view.y + view.height && y < static_cast<i32>(frame.height); y += 2)
            for (i32 x = view.x; x < view.x + view.width && x < static_cast<i32>(frame.width); x += 2) {
                const u8* p = frame.at(x, y);
                lit += p[0] + p[1] + p[2] > 30;
                ++all;
            }
        return all == 0 ? 0.0f : static_cast<f32>(lit) / static_cast<f32>(all);
    }
};

TEST_F(GraphicsOptionsTest, EveryOfferedValueOfEveryGraphicsOptionDrawsTheLevel)
{
    ASSERT_TRUE(startLevel());
    AppContext& level = app->context(app->currentLevelWorld());
    MenuOptions options(level);
    options.buildItems();

    // The two frames after a display change rebuilt the pipeline draw and
    // present nothing; the third draws the level.
    constexpr i32 kFramesAfterChange = 3;
    for (i32 i = 0; i < kFramesAfterChange; ++i)
        frame();
    const f32 before = litShare(readWindow());
    ASSERT_GT(before, 0.5f) << "the level is not drawn with the default settings";

    const struct {
        i32 type;
        const char* name;
    } kOptions[] = {
        { kOptionResolution, "resolution" },
        { kOptionRefreshRate, "refresh" },
        { kOptionVsync, "vsync" },
        { kOptionBrightness, "brightness" },
        { kOptionQuality, "quality" },
        { kOptionAntiAliasing, "antialiasing" },
    };
    for (const auto& option : kOptions) {
        const u64 count = options.item(option.type).count();
        ASSERT_GT(count, 0u) << option.name;
        // From the first entry on, then each further one; the last step wraps
        // or stays on the last entry, as the row does.
        while (options.item(option.type).current > 0)
            options.apply(world(), MenuOption { kOptionActionPrevious, option.type });
        for (u64 entry = 0; entry < count; ++entry) {
            if (entry > 0)
                options.apply(world(), MenuOption { kOptionActionNext, option.type });
            const char* text = options.currentText(option.type);
            SCOPED_TRACE(std::string(option.name) + " " + (text ? text : "?"));
            for (i32 i = 0; i < kFramesAfterChange; ++i)
                frame();
            const testing::Frame shown = readWindow();
            testing::savePng(shown, ("option-" + std::string(option.name) + "-" + std::to_string(entry) + ".png").c_str());
            // Brightness 0% darkens the whole picture on purpose.
            const bool dark = option.type == kOptionBrightness && Settings::Graphics.brightness < 1.0f;
            if (!dark) {
                EXPECT_GT(litShare(shown), 0.5f) << "the level is drawn black";
            }
        }
    }
}

// Where the device has no multisampled render targets (OpenGL without frame
// buffer objects, as on Mesa's software rasteriser) no sample count is offered;
// one asked for by the settings file draws the level all the same.
TEST_F(GraphicsOptionsTest, AStoredSampleCountTheDeviceCannotHonourStillDrawsTheLevel)
{
    Settings::Graphics.multisamples = 4;
    Settings::Renderer.antiAliasEnabled = false;
    ASSERT_TRUE(startLevel());
    for (i32 i = 0; i < 3; ++i)
        frame();
    const testing::Frame shown = readWindow();
    testing::savePng(shown, "option-stored-4x-msaa.png");
    EXPECT_GT(litShare(shown), 0.5f) << "the level is drawn black";

    const quern::graphics::DisplayCaps& caps = *AppTestPeer::display(*app)->getCapabilities();
    MenuOptions options(app->context(app->currentLevelWorld()));
    options.buildItems();
    const OptionItem& antiAliasing = options.item(kOptionAntiAliasing);
    for (const i32 k : antiAliasing.integers)
        EXPECT_LE(u64 { 1 } << std::max(k, 0), u64 { std::max(caps.maxSamples, 1u) }) << "offered beyond the device";
    if (!caps.ARB_framebuffer_object && !caps.EXT_framebuffer_object) {
        EXPECT_EQ(antiAliasing.count(), 2u) << "a sample count offered without frame-buffer objects";
    }
}

} // namespace
} // namespace harmonize
