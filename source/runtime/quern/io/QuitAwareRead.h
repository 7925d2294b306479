#pragma once
// A read the main thread has to wait for (the settings file, a replay to play)
// run on the user storage's worker for such reads, so that a request to end
// the process (SIGTERM, SIGINT, a closed terminal, a closed window) is taken
// at once even while the disk or the network behind the file hangs, a
// request of another file the storage is stuck on does not hold it, and a
// read that never answers is given up at the disk limit rather than holding
// the game for good.

#include "quern/io/AsyncUserStorage.h"
#include "quern/platform/TerminationSignals.h"

namespace quern::io {

// How a waited read ended.
struct WaitedRead {
    enum class End : u8 {
        Answered, // `result` is the storage's answer (a refusal included)
        Quit, // a request to end the process came first, or the quit check said the game ends
        NoAnswer, // the storage did not answer within the limit
    };
    End end = End::Answered;
    UserStorageResult result {};
};

// The answer the storage gives for reading `size` bytes of `name` into
// `buffer`, waited for on the calling thread for `limitMilliseconds` at most.
// A quit (before or during the read) ends the wait at once. A read not
// answered is left to the worker, which the exit does not wait for, and
// `buffer` belongs to it until the exit has given it up (stopUserStorage):
// never free it earlier.
WaitedRead readUnlessQuit(AsyncUserStorage& storage, const char* name, void* buffer, u64 size,
    u32 limitMilliseconds = platform::kQuitWaitLimitMilliseconds);

// Whether the game ends: a request to end the process came, or the quit
// check says so. For the main thread's other waits that the game's end must
// cut short (a level load it finishes itself).
bool quitRequested();

// What else ends such a wait: the game's window closed, its display lost.
// Called between naps on the waiting thread (it may take the window's
// events); true once the game ends, which begins the process's quit. The application sets it while it has a
// window, and sets null before the window goes.
using QuitCheck = bool (*)(void* context);
void setQuitCheck(QuitCheck check, void* context);

} // namespace quern::io
