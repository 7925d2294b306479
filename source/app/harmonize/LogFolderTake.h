#pragma once
// The user folder the quit's watch writes the log into, taken on a thread of
// its own as the quit begins. The watch exists to end a quit stuck on the
// disk, so it makes no disk call itself: the folder's look and make may meet
// the same dead disk as the main thread, and the watch then uses the folder
// only if the take answered.

#include "quern/platform/FolderHold.h"

namespace harmonize {

// Starts the thread that takes the folder, asleep until beginLogFolderTake.
// On the main thread, before the quit's watch starts. False when the thread
// could not be started: every take then is one that never answered.
bool startLogFolderTaker();

// As the quit begins, on the quit's watch: wakes the taker, which opens the
// folder as openLogFolder does. No disk call and no allocation here.
void beginLogFolderTake();

enum class LogFolderTake {
    NotAnswered, // never begun, or still inside the disk
    Answered, // `folder` is the descriptor, or -1 when there is none to write in
};

// Lock-free, on the quit's watch: what the take found by now. The descriptor
// and path stay valid until the process ends.
LogFolderTake takenLogFolder(int& folder, const char*& path);

// The main thread's end, before its teardown: a take not begun never
// begins, and one under way is waited for until the quit's waits are over.
// False when it is still inside the disk then: the taker uses the storage
// and the heaps, so the process has to end without its teardown.
bool settleLogFolderTake();

} // namespace harmonize
