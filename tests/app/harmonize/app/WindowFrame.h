#pragma once
// The window as the game's last frame left it (drawn, not yet presented),
// read back for checks and saved as a PNG in the build folder for a person
// to look at.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/systems/RenderSystem.h"

#include "quern/graphics/Display.h"
#include "quern/graphics/NullPixelBuffer.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/scene/Camera.h"

#include "modules/quern/openglbackend/PngWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace harmonize::testing {

struct Frame {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> rgb; // bottom row first
    const u8* at(i32 x, i32 y) const { return &rgb[(static_cast<u64>(y) * width + static_cast<u64>(x)) * 3]; }
    // The mean colour of a square of pixels around (x, y).
    std::array<f32, 3> mean(std::pair<i32, i32> at, i32 half = 2) const { return mean(at.first, at.second, half); }
    std::array<f32, 3> mean(i32 x, i32 y, i32 half = 2) const
    {
        std::array<f32, 3> sum { 0, 0, 0 };
        i32 n = 0;
        for (i32 j = y - half; j <= y + half; ++j)
            for (i32 i = x - half; i <= x + half; ++i, ++n)
                for (i32 c = 0; c < 3; ++c)
                    sum[c] += at(i, j)[c];
        for (f32& s : sum)
            s /= static_cast<f32>(n);
        return sum;
    }
};

struct Pixel {
    i32 x = 0;
    i32 y = 0;
};

// Where a world point lands in the window (bottom row 0), through the render
// system's current camera and the letterboxed output viewport.
inline Pixel projectToWindow(RenderSystem& render, const quern::math::Vector3& point)
{
    quern::scene::Camera& camera = *render.currentCamera();
    camera.refresh();
    const quern::math::Vector3 eye = camera.viewMatrix().transformPoint(point);
    f32 clip[4];
    camera.projectionMatrix().transform(eye.x, eye.y, eye.z, 1.0f, clip);
    const ViewportRect view = computeOutputViewport();
    return { view.x + static_cast<i32>((clip[0] / clip[3] + 1.0f) * 0.5f * static_cast<f32>(view.width)),
        view.y + static_cast<i32>((clip[1] / clip[3] + 1.0f) * 0.5f * static_cast<f32>(view.height)) };
}

// The summed channel differences of two pixels.
inline i32 pixelDifference(const u8* a, const u8* b)
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// A pixel's colour in CIE L*a*b* (sRGB, D65 white), where distances follow
// what the eye sees: about 2.3 is the least difference it notices between
// two patches side by side.
inline std::array<f32, 3> labOf(const u8* p)
{
    f32 linear[3];
    for (i32 i = 0; i < 3; ++i) {
        const f32 v = static_cast<f32>(p[i]) / 255.0f;
        linear[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    const f32 xyz[3] = { (0.4124f * linear[0] + 0.3576f * linear[1] + 0.1805f * linear[2]) / 0.95047f,
        0.2126f * linear[0] + 0.7152f * linear[1] + 0.0722f * linear[2],
        (0.0193f * linear[0] + 0.1192f * linear[1] + 0.9505f * linear[2]) / 1.08883f };
    f32 f[3];
    for (i32 i = 0; i < 3; ++i)
        f[i] = xyz[i] > 0.008856f ? std::cbrt(xyz[i]) : 7.787f * xyz[i] + 16.0f / 116.0f;
    return { 116.0f * f[1] - 16.0f, 500.0f * (f[0] - f[1]), 200.0f * (f[1] - f[2]) };
}

inline f32 labDistance(const std::array<f32, 3>& a, const std::array<f32, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The mean pixel difference of two frames over a square of pixels around p.
inline f32 meanDifference(const Frame& a, const Frame& b, Pixel p, i32 half = 2)
{
    i32 sum = 0, n = 0;
    for (i32 y = p.y - half; y <= p.y + half; ++y)
        for (i32 x = p.x - half; x <= p.x + half; ++x, ++n)
            sum += pixelDifference(a.at(x, y), b.at(x, y));
    return static_cast<f32>(sum) / static_cast<f32>(n);
}

inline Frame readWindow(App& app)
{
    Frame frame;
    quern::graphics::TextureRenderTarget* window = AppTestPeer::display(app)->context().windowRenderTarget;
    if (!window) {
        ADD_FAILURE() << "no window";
        return frame;
    }
    quern::graphics::NullPixelBuffer image;
    window->readPixels(image);
    frame.width = image.format().width;
    frame.height = image.format().height;
    const u8* pixels = image.lockPixels();
    frame.rgb.assign(pixels, pixels + static_cast<u64>(frame.width) * frame.height * 3);
    image.unlockPixels();
    return frame;
}

// Writes `name` into the tests' build folder.
inline void savePng(const Frame& frame, const char* name)
{
    const std::filesystem::path path = std::filesystem::path(QUERN_TEST_BINARY_DIR) / name;
    EXPECT_TRUE(quern::opengl::testing::writePng(path.string(), frame.width, frame.height, frame.rgb)) << path;
}

} // namespace harmonize::testing
