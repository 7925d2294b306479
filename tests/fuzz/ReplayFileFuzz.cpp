// Raw replay bytes as the game reads a replay file: the replay reader over
// the whole file, then a playback of what it accepted, frame by frame. The
// game reads the binary form; the text form, whose checksum mark carries the
// checksums, is read too.

#include "FuzzSupport.h"

#include "quern/containers/Array.h"
#include "quern/input/InputReplay.h"
#include "quern/io/StringSource.h"

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    using namespace quern;
    fuzz::readInEachTokenForm(data, size, [](serialize::PODToken& token, StringSource& source) {
        input::InputReplay replay;
        replay.read(source, token);
        // Played into small arrays: an index the replay names outside them
        // is refused, never written.
        containers::Array actions(sizeof(i32), alignof(i32));
        containers::Array held(sizeof(i8), alignof(i8));
        containers::Array axes(sizeof(i32), alignof(i32));
        actions.expand(8);
        held.expand(8);
        axes.expand(4);
        input::InputArrays arrays { &actions, &held, &axes };
        input::InputReplayPlayer player;
        const u64 frames = replay.frameCount();
        const i32 last = frames != 0 ? replay.frameAt(frames - 1).frame : 0;
        for (i32 frame = 0; frame <= last && frame < 4096; ++frame)
            player.playFrame(replay, arrays);
    });
    return 0;
}
