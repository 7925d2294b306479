// The frame and start-up benchmarks set the game against a raw-GL floor of
// the same passes; their ratios mean something only while the floor draws
// what the game draws. Whenever the game's drawing changes (a pass, a
// sampler, a state) the floor must follow: the game draws the playground in
// a window of the test X server, the floor makes the game's recorded scene
// pass and its own post passes in the same context, and the two images must
// agree.

#include "FloorImage.h"
#include "GLRecording.h"
#include "OpenGLGameTest.h"
#include "RawGLFloor.h"

#include "quern/openglbackend/OpenGLBackEnd.h"

#include <gtest/gtest.h>

#include <string>

namespace harmonize {
namespace {

constexpr i32 kWidth = 480;
constexpr i32 kHeight = 270;

class FrameFloorTest : public testing::OpenGLGameTest {
protected:
    FrameFloorTest()
        : OpenGLGameTest(kWidth, kHeight)
    {
    }
};

TEST_F(FrameFloorTest, TheFloorDrawsTheImageTheGameDrew)
{
    i64 time = 0;
    ASSERT_TRUE(startDemoLevel("playground", time, kFixedTickCounter));
    const auto frame = [&] {
        time += kFixedTickCounter;
        app->runFrame(time);
        testing::dropAppEvents(*app);
    };
    // A level's first frames after its load are not drawn.
    for (i32 i = 0; i < 3; ++i)
        frame();
    std::string error;
    const quern::bench::GLRecording scene = quern::bench::GLRecording::scenePass(frame, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GT(scene.drawCount(), 0u);
    const std::vector<u8> game = quern::bench::backBufferImage(kWidth, kHeight);

    // The floor's targets are of the kind the game's device made.
    const bool frameBuffers = quern::opengl::OpenGLBackEnd::instance().caps().ARB_framebuffer_object != 0;
    {
        quern::bench::RawGLFloor floor(
            frameBuffers ? quern::bench::TargetMode::FrameBufferObjects : quern::bench::TargetMode::Copy, kWidth,
            kHeight, &scene);
        floor.frame();
        const std::vector<u8> drawn = quern::bench::backBufferImage(kWidth, kHeight);
        EXPECT_LE(quern::bench::differingShare(game, drawn), quern::bench::kSameImage)
            << "the floor's image is not the game's";
    }
    quern::bench::handBackToTheGame();
}

} // namespace
} // namespace harmonize
