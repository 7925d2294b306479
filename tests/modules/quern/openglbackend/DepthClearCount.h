#pragma once
// Counts the GL clears that include depth while one lives, through the GL
// entry point the device calls. One at a time.

#include "quern/Types.h"
#include "quern/opengl/GLFunctions.h"

#include <type_traits>

namespace quern::opengl::testing {

class DepthClearCount {
public:
    DepthClearCount()
    {
        s_count = 0;
        s_real = glClear;
        glClear = [](GLbitfield mask) {
            s_count += (mask & GL_DEPTH_BUFFER_BIT) != 0;
            s_real(mask);
        };
    }
    ~DepthClearCount() { glClear = s_real; }
    DepthClearCount(const DepthClearCount&) = delete;
    DepthClearCount& operator=(const DepthClearCount&) = delete;

    u64 count() const { return s_count; }

private:
    static inline u64 s_count = 0;
    static inline std::remove_reference_t<decltype(glClear)> s_real = nullptr;
};

} // namespace quern::opengl::testing
