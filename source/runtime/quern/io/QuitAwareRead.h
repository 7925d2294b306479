#pragma once
// A file the main thread has to wait for (the settings file, a replay to
// play) looked at and read whole on the user storage's worker for such
// reads, so that a request to end the process (SIGTERM, SIGINT, a closed
// terminal, a closed window) is taken at once even while the disk or the
// network behind the file hangs, a request of another file the storage is
// stuck on does not hold it, and a file that never answers, at its look or
// at its read, is given up at the disk limit rather than holding the game
// for good.

#include "quern/io/AsyncUserStorage.h"
#include "quern/platform/TerminationSignals.h"

#include <memory>

namespace quern::io {

// How a waited read ended.
struct WaitedRead {
    enum class End : u8 {
        Answered, // `result` is the storage's answer (a refusal included)
        Quit, // a request to end the process came first, or the quit check said the game ends
        NoAnswer, // the storage did not answer the look and the read within the limit
    };
    End end = End::Answered;
    // Answered: the look's answer when it found nothing to read (PathNotFound,
    // IsAFolder, a cause), else the read's (NotRegularFile for a FIFO, a device or
    // a socket, which is never read).
    UserStorageResult result {};
    // The file's size by the look. Past the largest size asked for, nothing
    // is read: `result` says NoError and `bytes` is empty.
    u64 size = 0;
    bool tooLarge = false;
    // Answered and read: the `result.value` bytes read.
    std::unique_ptr<u8[]> bytes;
};

// The whole of the user file `name`, at most `largest` bytes: its size and
// kind looked at, then its bytes read, all within one wait of
// `limitMilliseconds` on the calling thread. A quit (before or during it)
// ends the wait at once. With no `storage` running, `files` answers on the
// calling thread, unwaited. A read not answered is left to the worker, which
// the exit does not wait for, with the buffer it was given.
WaitedRead readWholeUnlessQuit(UserStorage& files, AsyncUserStorage* storage, const char* name, u64 largest,
    u32 limitMilliseconds = platform::kQuitWaitLimitMilliseconds);

// The look alone (the file's size and kind) as readWholeUnlessQuit makes
// it, for a file the caller writes next on its own thread: a disk that
// stopped answering is met on the worker, given up at the limit, and a quit
// ends the wait at once, where the caller's own look would hold it for good.
// `size` is the file's size when the look answered NoError.
WaitedRead lookUnlessQuit(UserStorage& files, AsyncUserStorage* storage, const char* name,
    u32 limitMilliseconds = platform::kQuitWaitLimitMilliseconds);

// The write of a user file the caller read so and waits for (its answer
// decides what the caller does next), on the same worker within one wait
// of `limitMilliseconds`: a disk that stopped answering is given up at the
// limit, and a quit ends the wait at once, where the caller's own write
// would hold it for good. A write not answered is left to the worker with
// `data`, and the exit waits for it as for any write. With no `storage`
// running, `files` writes on the calling thread, unwaited.
WaitedRead writeUnlessQuit(UserStorage& files, AsyncUserStorage* storage, const char* name,
    std::unique_ptr<u8[]> data, u64 size, i32 flag = 0, u32 limitMilliseconds = platform::kQuitWaitLimitMilliseconds);

// HomeFileSystem::keepAside of a file read so, as writeUnlessQuit writes
// one: on the same worker within the limit, a quit ending the wait at once.
WaitedRead keepAsideUnlessQuit(HomeFileSystem& files, AsyncUserStorage* storage, const char* name,
    const char* asideName, u32 limitMilliseconds = platform::kQuitWaitLimitMilliseconds);

// True while a waited request of the user file `name` (its look, read,
// write or keep-aside) given up has not been answered: the disk still holds
// it, and a request of that file asked for now would wait behind it. A
// request of another file goes to another worker and does not.
bool waitedRequestHeld(const char* name);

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
