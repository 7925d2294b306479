#pragma once
// A read the main thread has to wait for (the settings file, a replay to play)
// run on the user storage's worker, so that a request to end the process
// (SIGTERM, SIGINT, a closed terminal) is taken at once even while the disk
// or the network behind the file hangs.

#include "quern/io/AsyncUserStorage.h"

#include <optional>

namespace quern::io {

// The answer the storage gives for reading `size` bytes of `name` into
// `buffer`, waited for on the calling thread. Nothing when a request to end
// the process came first (before or during the read): the read is then left
// to the worker, which the exit does not wait for, and `buffer` belongs to it
// until the exit has given it up (stopUserStorage): never free it earlier.
std::optional<UserStorageResult> readUnlessQuit(AsyncUserStorage& storage, const char* name, void* buffer, u64 size);

} // namespace quern::io
