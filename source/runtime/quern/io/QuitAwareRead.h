#pragma once
// A read the main thread has to wait for (the settings file, a replay to play)
// run on the user storage's worker for such reads, so that a request to end
// the process (SIGTERM, SIGINT, a closed terminal, a closed window) is taken
// at once even while the disk or the network behind the file hangs, and a
// request of another file the storage is stuck on does not hold it.

#include "quern/io/AsyncUserStorage.h"

#include <optional>

namespace quern::io {

// The answer the storage gives for reading `size` bytes of `name` into
// `buffer`, waited for on the calling thread. Nothing when a request to end
// the process came first (before or during the read), or the quit check said
// the game ends: the read is then left to the worker, which the exit does not
// wait for, and `buffer` belongs to it until the exit has given it up
// (stopUserStorage): never free it earlier.
std::optional<UserStorageResult> readUnlessQuit(AsyncUserStorage& storage, const char* name, void* buffer, u64 size);

// What else ends such a wait: the game's window closed, its display lost.
// Called between naps on the waiting thread (it may take the window's
// events); true once the game ends. The application sets it while it has a
// window, and sets null before the window goes.
using QuitCheck = bool (*)(void* context);
void setQuitCheck(QuitCheck check, void* context);

} // namespace quern::io
