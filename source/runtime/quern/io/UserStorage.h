#pragma once
// User files (settings, savegames, logs, replays) in the user directory, answered
// with result records instead of failures.

#include "quern/Types.h"
#include "quern/platform/FileSystem.h"

#include <string>

namespace quern::io {

enum class UserStorageError : i32 {
    NoError = 0,
    PathNotFound = 1,
    FileNotWritable = 2,
    FileSystemUnavailable = 3,
    ReadError = 4,
    WriteError = 5,
    OutOfSpace = 6,
    UnknownError = 7,
    IsAFolder = 8, // a folder stands where the file should be
    NotReadYet = 9, // its folder was put back while the game ran, and the game has not read it: not written over
    NotRegularFile = 10, // a FIFO, a device or a socket stands where the file should be: not read
};

// 0 none (immediate results), else the operation a completion answers.
enum class UserStorageOperation : i32 {
    None = 0,
    FileSize = 1,
    Remove = 2,
    Read = 3,
    Write = 4,
    KeepAside = 5, // AsyncUserStorage::requestKeepAside
};

// "No error", "Path not found", ..., "Is a folder, not a file"; "Unknown error"
// for values outside the table.
const char* userStorageMessage(UserStorageError code);

struct UserStorageResult {
    u64 value = 0;                  // the file size, or the bytes read or written
    const char* message = "No error";
    const char* name = nullptr;     // completions: the request's file name
    UserStorageError code = UserStorageError::NoError;
    UserStorageOperation operation = UserStorageOperation::None;
    // UnknownError: the system's cause where it gave one (Success where not),
    // so a reader can tell a fault that lasts from one that may pass.
    platform::FileStatus cause = platform::FileStatus::Success;
};

UserStorageResult makeUserStorageResult(u64 value, UserStorageError code);

// A user file read whole into memory has a largest size of its own, far above
// any real one, checked before anything is allocated for it: past it the file
// is damaged or planted, and reading it would only end in the heap's refusal.
// The words for such a file: its path or name as a message shows it
// (debug::shownPath, debug::shownText), its size and the limit, in bytes, and
// `what` it was to be ("a settings file").
std::string tooLargeToRead(const char* path, u64 size, u64 limit, const char* what);

// Receives the outcome of an asynchronous request, on the storage worker thread.
class UserStorageListener {
public:
    virtual ~UserStorageListener() = default;
    virtual void onUserStorageComplete(const UserStorageResult& result) = 0;
};

class UserStorage {
public:
    virtual ~UserStorage() = default;
    virtual UserStorageResult fileSize(const char* name, UserStorageListener* listener) = 0;
    virtual UserStorageResult read(const char* name, void* buffer, u64 size, UserStorageListener* listener) = 0;
    virtual UserStorageResult write(const char* name, const void* data, u64 size, i32 flag,
                                    UserStorageListener* listener) = 0;
    virtual UserStorageResult remove(const char* name, UserStorageListener* listener) = 0;
};

} // namespace quern::io
