#pragma once
// Reading back what the game and its raw-GL floor drew, and telling whether
// they drew the same: a floor that draws something else is no floor.

#include "quern/Types.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/openglbackend/OpenGLBackEnd.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace quern::bench {

// The window's back buffer as RGBA bytes, bottom row first. Mesa's swap
// copies the back buffer to the window and keeps it, so after a frame it
// holds the image that frame drew (the front buffer of this window reads
// back black).
inline std::vector<u8> backBufferImage(i32 width, i32 height)
{
    using namespace opengl;
    std::vector<u8> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The share of the images' colour values more than a few levels apart: the
// floor draws what the game draws when it is near 0 (at most kSameImage). An
// image of one value all over is taken for one that could not be read.
constexpr double kSameImage = 0.005;
inline double differingShare(const std::vector<u8>& a, const std::vector<u8>& b)
{
    if (a.empty() || a.size() != b.size() || std::all_of(a.begin(), a.end(), [&a](u8 v) { return v == a[0]; }))
        return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differing += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) > 8 ? 1 : 0;
    return static_cast<double>(differing) / static_cast<double>(a.size());
}

// The device's record of bound state no longer holds after the floor has
// drawn: the game's next frame starts from none, with unit 7 active as the
// device leaves it.
inline void handBackToTheGame()
{
    using namespace opengl;
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE7);
    OpenGLBackEnd::instance().unbindStateObject();
}

} // namespace quern::bench
