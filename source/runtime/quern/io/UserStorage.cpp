/*
 * Words the outcomes of user file requests: a code maps to a fixed text, a result record gets its
 * code together with the matching text, and an oversized file gets a sentence naming its size and
 * limit.
 */
#include "quern/io/UserStorage.h"

namespace quern::io {

const char* userStorageMessage(UserStorageError code)
{
    switch (code) {
    case UserStorageError::NoError: return "No error";
    case UserStorageError::PathNotFound: return "Path not found";
    case UserStorageError::FileNotWritable: return "File not writable";
    case UserStorageError::FileSystemUnavailable: return "File system currently unavailable";
    case UserStorageError::ReadError: return "Read error";
    case UserStorageError::WriteError: return "Write error";
    case UserStorageError::OutOfSpace: return "Out of space";
    case UserStorageError::UnknownError: return "Unknown error";
    case UserStorageError::IsAFolder: return "Is a folder, not a file";
    case UserStorageError::NotReadYet: return "Its folder was put back while the game ran, and it is not read yet";
    case UserStorageError::NotRegularFile: return "Not a regular file (a FIFO, a device or a socket)";
    }
    // The switch has no default, so a number cast to the enum that matches no case ends up here.
    return "Unknown error";
}

UserStorageResult makeUserStorageResult(u64 value, UserStorageError code)
{
    // Name, operation and cause keep their defaults (null, None, Success); a caller that needs
    // others sets them afterwards.
    UserStorageResult result;
    result.value = value;
    result.code = code;
    result.message = userStorageMessage(code);
    return result;
}

std::string tooLargeToRead(const char* path, u64 size, u64 limit, const char* what)
{
    return std::string(path) + " is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit)
        + " bytes " + what + " is read up to";
}

} // namespace quern::io
