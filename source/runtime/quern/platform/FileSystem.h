#pragma once
// File-system calls on UTF-8 paths with '/' separators, answered with status
// codes instead of failures; the storage layer turns the codes into messages.

#include "quern/Types.h"

#include <atomic>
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
};

// Why a file operation failed, in words the player can act on.
const char* describeFileFault(FileStatus status);

// The one translation from the C library's error numbers to file statuses.
FileStatus fileStatusFromErrno(int errorNumber);

// Creates the last level of the path only, for this user alone (mode 0700:
// the folders made hold a player's saves and logs): AlreadyExists when it is
// there, NotFound when its parent is missing, FileInThePath when a file
// stands in the path where a folder should.
FileStatus createDirectory(const char* path);
// Removes the folder at `path` when it is empty.
FileStatus removeEmptyDirectory(const char* path);

// NotFound at once for a missing file; other failures are retried once after
// yielding, since a scanner or indexer may hold the file for a moment.
FileStatus deleteFile(const char* path);

// A directory gives IsDirectory and leaves `size` untouched; NotFound whenever
// the file's attributes cannot be read.
FileStatus getFileSize(const char* path, u64& size);

// Files and directories alike.
bool fileExists(const char* path);
// Whether the folder holds an entry of that name, whatever it is or points
// at: a link to nothing, or to itself, is there too.
bool entryExists(const char* path);

// Opens an existing regular file for reading without ever waiting on it: a
// FIFO, a device or a socket is refused (NotRegularFile) before a byte is
// read, a directory gives IsDirectory. On Success `descriptor` is open and
// blocking, and the caller closes it.
FileStatus openRegularFile(const char* path, int& descriptor);

// Reads up to `size` bytes from the start of the regular file at `path`,
// opened as openRegularFile opens it, and closes it. `bytesRead` is what
// arrived: fewer than `size` with Success when the file is shorter; Error when
// the system failed a read part-way.
FileStatus readRegularFile(const char* path, void* buffer, u64 size, u64& bytesRead);

// Success when the path is missing or names a regular file or a directory
// (through symbolic links); NotRegularFile for a FIFO, a device or a socket.
FileStatus checkNotSpecialFile(const char* path);

// Writes `size` bytes to a temporary file beside `path`, flushes it to the disk
// and renames it over `path`, so a crash mid-write leaves the old file whole.
// The folder is flushed after the rename too, so the new file survives a crash
// that follows. The temporary is `path` with ".tmp": a regular file there (one
// a crash left) is removed; anything else is never followed nor opened, and
// the result is TemporaryInTheWay. A file where a folder of the path should be
// is FileInThePath.
FileStatus replaceFile(const char* path, const void* data, u64 size);

// Renames `from` to `to`, replacing a file there, and flushes the folder.
FileStatus renameReplacing(const char* from, const char* to);

// Reads up to `count` bytes of an open file descriptor from byte `offset` on
// (the descriptor's own position is neither used nor moved), retrying reads
// the system cut short. Returns the bytes read: fewer at the end of the file
// or on an error.
u64 readAt(int descriptor, void* destination, u64 count, u64 offset);

// One process's hold on a folder (see holdFolder); empty when it holds none.
struct FolderHold {
    u64 device = 0;
    u64 inode = 0;
    u64 serial = 0; // the hold's record in this process
    bool held = false;
};

// Takes the folder at `path` for this process: an advisory lock on the
// folder itself where the system locks a folder, and one on the file
// `lockFileName` in it, made empty (mode 0600) when missing (and removed
// again by releaseFolder, while it is locked, when this hold made it).
// A file system that locks only files open for writing (NFS, SMB), or a
// folder this user may write in but not read, is held by the file's lock
// alone; a folder held by its own lock where no lock file can be made (a
// read-only one) by that alone. Another process holding either refuses.
// Holds of one process on one folder are counted and never conflict.
// Success (with `hold` filled), InUse when another process holds the
// folder, NotFound when there is no folder there, or what kept both locks
// from being taken (NotRegularFile for a link, FIFO or device at the lock
// file's name, which is never followed nor opened for good); the locks go
// with the process.
FileStatus holdFolder(const char* path, const char* lockFileName, FolderHold& hold);

// Where a folder held is now, against the path it was held at.
enum class FolderPlace {
    AtItsPath,
    Moved, // renamed or moved elsewhere: `place` is its path now
    Removed, // no longer anywhere (or no longer held)
};
FolderPlace findHeldFolder(const char* path, const FolderHold& hold, std::string& place);
// Gives one hold back (and empties it); the lock goes with the last.
void releaseFolder(FolderHold& hold);

// The longest path of a folder a HeldFolderRecord keeps, its zero included.
inline constexpr u64 kHeldFolderPathSize = 4096;

// Where a crash finds a folder this process holds, so that the files it
// leaves (its dump, the replay of the run) go where the player's files are
// now: the holder publishes the folder as it takes it, follows it elsewhere
// or lets it go, one call at a time; a crash handler finds it with neither a
// lock nor an allocation, even when it moved since it was published.
class HeldFolderRecord {
public:
    HeldFolderRecord() = default;
    HeldFolderRecord(const HeldFolderRecord&) = delete;
    HeldFolderRecord& operator=(const HeldFolderRecord&) = delete;

    // The folder `hold` holds, seen at `path`; none with no hold (null, or
    // one that holds nothing) or a path too long to keep.
    void publish(const char* path, const FolderHold* hold);
    // Async-signal-safe. The folder's path now, in `path` (`capacity` bytes,
    // its zero included): where it was seen, or where it was moved to since.
    // False when none is published, the folder was removed since, or its
    // path does not fit.
    bool find(char* path, u64 capacity) const;

private:
    struct Entry {
        char path[kHeldFolderPathSize];
        u64 device;
        u64 inode;
        int descriptor; // the held folder's own, open while it is held
        bool held;
    };
    // The entry the generation names is whole: a publish fills the other
    // one, then names it. A reader that sees the generation change while it
    // copies copies again.
    Entry m_entries[2] {};
    std::atomic<u32> m_generation { 0 };
};

// Appends the OS form of an engine path: the UTF-8 text unchanged with '\'
// turned into '/'. Conversion stops at the first malformed UTF-8 sequence.
void appendNativePath(std::string& destination, const char* path);

} // namespace quern::platform
