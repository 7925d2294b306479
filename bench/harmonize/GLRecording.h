#pragma once
// The GL calls of the game's scene pass, kept so that a raw-GL program can
// make them again: the floor then draws the level the game draws (its meshes,
// programs, textures and uniform values) with no engine in the way. Recorded
// by swapping the GL entry points for ones that copy each call's arguments
// and call through, for the length of one frame of the game.

#include "quern/Types.h"

#include <functional>
#include <string>
#include <vector>

namespace quern::bench {

class GLRecording {
public:
    // Calls that change what is drawn, in order; a call that only restates
    // a texture's current parameter is left out, as a raw-GL program sets
    // its textures up once.
    struct Call {
        const char* name = "";
        std::function<void()> make;
    };

    // Makes the kept calls again, in the same context.
    void replay() const;

    u64 callCount() const { return m_calls.size(); }
    u64 drawCount() const;

    // Draws one frame through `frame` and keeps the calls that follow the
    // frame's first clear up to the first change of target (a frame-buffer
    // bound, or the window copied into a texture): the scene pass's. Empty
    // with `error` set when the frame had no such stretch, or when in it the
    // game filled or mapped a buffer, which a recording of calls cannot make
    // again.
    static GLRecording scenePass(const std::function<void()>& frame, std::string& error);

private:
    std::vector<Call> m_calls;
};

} // namespace quern::bench
