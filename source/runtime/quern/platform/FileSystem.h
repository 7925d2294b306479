#pragma once
// File-system calls on UTF-8 paths with '/' separators, answered with status
// codes instead of failures; the storage layer turns the codes into messages.

#include "quern/Types.h"

#include <string>

namespace quern::platform {

enum class FileStatus : i32 {
    Success = 0,
    AlreadyExists = 1,
    NotFound = 2,
    IsDirectory = 3,
    AccessDenied = 5, // also busy files and read-only file systems
    Error = 6,
    NoSpace = 7,        // the disk or the user's quota is full
    NotRegularFile = 8, // a FIFO, a device or a socket where a file should be
    TemporaryInTheWay = 9, // a link, folder, FIFO or other non-file at a replacement's temporary name
    FileInThePath = 10, // a file stands where a folder of the path should be (writes and folder creation)
    LinkLoop = 11, // a symbolic link in the path leads back to itself
    NameTooLong = 12, // the path, or a name in it, is longer than the system takes
    TooManyOpenFiles = 13, // the process or the system has no file handle left
    OutOfMemory = 14, // the system had no memory for the call
    InUse = 15, // the user folder is held by another running game
    NoLocks = 16, // the file system gives no locks (a network share without its lock service)
    StaleHandle = 17, // the file system no longer knows the file or folder (a share's server removed or replaced it)
    NotConnected = 18, // the file system is not connected (a share or a FUSE file system whose server went away)
};

// Why a file operation failed, in words the player can act on.
const char* describeFileFault(FileStatus status);

// The one translation from the C library's error numbers to file statuses.
FileStatus fileStatusFromErrno(int errorNumber);

// Every call on a file names it in a folder: `name` relative to an open
// folder's descriptor (a held user folder's: the call goes to that folder
// wherever it is now, whatever stands at its old path), or a path with
// kCurrentFolder. The path forms are the same calls in the current folder.
// Each is a wait of the quit (QuitWait) on the thread that installed the
// termination handlers.
inline constexpr int kCurrentFolder = -100;

// Creates the last level of the path only, for this user alone (mode 0700:
// the folders made hold a player's saves and logs): AlreadyExists when it is
// there, NotFound when its parent is missing, FileInThePath when a file
// stands in the path where a folder should.
FileStatus createDirectory(int folder, const char* name);
inline FileStatus createDirectory(const char* path) { return createDirectory(kCurrentFolder, path); }
// Removes the folder at `path` when it is empty.
FileStatus removeEmptyDirectory(const char* path);

// NotFound at once for a missing file; other failures are retried once after
// yielding, since a scanner or indexer may hold the file for a moment.
FileStatus deleteFile(int folder, const char* name);
inline FileStatus deleteFile(const char* path) { return deleteFile(kCurrentFolder, path); }

// A directory gives IsDirectory and leaves `size` untouched; NotFound whenever
// the file's attributes cannot be read.
FileStatus getFileSize(int folder, const char* name, u64& size);
inline FileStatus getFileSize(const char* path, u64& size) { return getFileSize(kCurrentFolder, path, size); }

// Files and directories alike.
bool fileExists(int folder, const char* name);
inline bool fileExists(const char* path) { return fileExists(kCurrentFolder, path); }
// Whether the folder holds an entry of that name, whatever it is or points
// at: a link to nothing, or to itself, is there too.
bool entryExists(int folder, const char* name);
inline bool entryExists(const char* path) { return entryExists(kCurrentFolder, path); }

// Opens an existing regular file for reading without ever waiting on it: a
// FIFO, a device or a socket is refused (NotRegularFile) before a byte is
// read, a directory gives IsDirectory. On Success `descriptor` is open and
// blocking, and the caller closes it.
FileStatus openRegularFile(int folder, const char* name, int& descriptor);
inline FileStatus openRegularFile(const char* path, int& descriptor)
{
    return openRegularFile(kCurrentFolder, path, descriptor);
}

// Reads up to `size` bytes from the start of the regular file at `path`,
// opened as openRegularFile opens it, and closes it. `bytesRead` is what
// arrived: fewer than `size` with Success when the file is shorter; Error when
// the system failed a read part-way.
FileStatus readRegularFile(int folder, const char* name, void* buffer, u64 size, u64& bytesRead);

// Success when the path is missing or names a regular file or a directory
// (through symbolic links); NotRegularFile for a FIFO, a device or a socket.
FileStatus checkNotSpecialFile(int folder, const char* name);
inline FileStatus checkNotSpecialFile(const char* path) { return checkNotSpecialFile(kCurrentFolder, path); }

// Writes `size` bytes to a temporary file beside `path`, flushes it to the disk
// and renames it over `path`, so a crash mid-write leaves the old file whole.
// The folder is flushed after the rename too, so the new file survives a crash
// that follows. The temporary is `path` with ".tmp": a regular file there (one
// a crash left) is removed; anything else is never followed nor opened, and
// the result is TemporaryInTheWay. A file where a folder of the path should be
// is FileInThePath.
FileStatus replaceFile(int folder, const char* name, const void* data, u64 size);
inline FileStatus replaceFile(const char* path, const void* data, u64 size)
{
    return replaceFile(kCurrentFolder, path, data, size);
}

// Renames `from` to `to`, replacing a file there, and flushes the folder.
FileStatus renameReplacing(int folder, const char* from, const char* to);

// Reads up to `count` bytes of an open file descriptor from byte `offset` on
// (the descriptor's own position is neither used nor moved), retrying reads
// the system cut short. Returns the bytes read: fewer at the end of the file
// or on an error.
u64 readAt(int descriptor, void* destination, u64 count, u64 offset);

// Appends the OS form of an engine path: the UTF-8 text unchanged with '\'
// turned into '/'. Conversion stops at the first malformed UTF-8 sequence.
void appendNativePath(std::string& destination, const char* path);

} // namespace quern::platform
