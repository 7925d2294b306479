/*
 * Wraps POSIX file calls so that callers get a FileStatus, a bool or a byte count instead of
 * errno. Names are resolved against a folder descriptor, except in removeEmptyDirectory, which
 * takes a plain path. Reads by name go through openRegularFile, which admits regular files only.
 * replaceFile writes a temporary beside the target, syncs it, renames it over the target and then
 * syncs the parent directory, in that order, so that the target's name goes straight from the old
 * content to the complete new one.
 */
#include "quern/platform/FileSystem.h"

#include "quern/debug/ShownText.h"
#include "quern/platform/TerminationSignals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quern::platform {
namespace {

// Judges the second unlink in deleteFile. The first one failed with something other than ENOENT,
// so a name that is missing by now went away in between, and that counts as deleted.
FileStatus retriedDeleteStatus(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
        return FileStatus::Success;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
        return FileStatus::AccessDenied;
    default:
        return FileStatus::Error;
    }
}

// write may take fewer bytes than offered: if it accepts 4096 of 10000, the next round offers the
// remaining 5904. On false, errno still holds the failure, and replaceFile reads it from there.
bool writeAll(int descriptor, const unsigned char* data, u64 size)
{
    while (size != 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<u64>(written);
    }
    return true;
}

// A rename is only on the disk once the directory holding the new name is: a
// crash before that may bring back the old entry. Best effort: a folder that
// cannot be opened or synced (some file systems refuse) leaves the rename as
// the system keeps it.
void syncParentDirectory(int folder, const char* name)
{
    // "saves/a.dat" gives "saves" and a bare "a.dat" gives ".". For "/a.dat" the slash is the
    // first character, so one character is kept and the parent is "/" rather than an empty string.
    const char* slash = std::strrchr(name, '/');
    const std::string parent = slash ? std::string(name, slash == name ? 1 : static_cast<std::size_t>(slash - name))
                                     : std::string(".");
    const int descriptor = ::openat(folder, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

} // namespace

// The general mapping; callers override it where an errno means something narrower to them. Since
// 0 maps to Success, readRegularFile and replaceFile check the result before reporting a failure
// with it.
FileStatus fileStatusFromErrno(int errorNumber)
{
    switch (errorNumber) {
    case 0:
        return FileStatus::Success;
    case EEXIST:
        return FileStatus::AlreadyExists;
    case ENOENT:
    case ENOTDIR:
        return FileStatus::NotFound;
    case EISDIR:
        return FileStatus::IsDirectory;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
        return FileStatus::AccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileStatus::NoSpace;
    case ELOOP:
        return FileStatus::LinkLoop;
    case ENAMETOOLONG:
        return FileStatus::NameTooLong;
    case EMFILE:
    case ENFILE:
        return FileStatus::TooManyOpenFiles;
    case ENOMEM:
        return FileStatus::OutOfMemory;
    case ENOLCK:
        return FileStatus::NoLocks;
    case ESTALE:
        return FileStatus::StaleHandle;
    case ENOTCONN:
        return FileStatus::NotConnected;
    default:
        // EIO and whatever the system has no better word for.
        return FileStatus::Error;
    }
}

// Folder arguments go to the *at calls unconverted, so the constant for the current folder must be
// the very value those calls recognise.
static_assert(kCurrentFolder == AT_FDCWD);

FileStatus createDirectory(int folder, const char* name)
{
    const QuitWait waiting(name, "made");
    if (::mkdirat(folder, name, 0700) == 0)
        return FileStatus::Success;
    // The general mapping would turn ENOTDIR into NotFound; here it tells the caller that part of
    // the path is a file.
    return errno == ENOTDIR ? FileStatus::FileInThePath : fileStatusFromErrno(errno);
}

FileStatus removeEmptyDirectory(const char* path)
{
    const QuitWait waiting(path, "removed");
    // rmdir refuses a folder that still has entries. Linux reports that as ENOTEMPTY, which has no
    // case in the mapping and so comes back as Error.
    return ::rmdir(path) == 0 ? FileStatus::Success : fileStatusFromErrno(errno);
}

FileStatus deleteFile(int folder, const char* name)
{
    const QuitWait waiting(name, "removed");
    if (::unlinkat(folder, name, 0) == 0)
        return FileStatus::Success;
    // Only the first try can report NotFound. Any other failure gets one more try after yielding
    // the processor, in case its cause was brief.
    if (errno == ENOENT)
        return FileStatus::NotFound;
    ::sched_yield();
    if (::unlinkat(folder, name, 0) == 0)
        return FileStatus::Success;
    return retriedDeleteStatus(errno);
}

// Follows symbolic links, so the size is that of the link's target. The size argument is written
// only on Success.
FileStatus getFileSize(int folder, const char* name, u64& size)
{
    const QuitWait waiting(name, "looked at");
    struct stat status { };
    if (::fstatat(folder, name, &status, 0) != 0)
        return fileStatusFromErrno(errno); // only a missing path is NotFound
    if (S_ISDIR(status.st_mode))
        return FileStatus::IsDirectory;
    size = static_cast<u64>(status.st_size);
    return FileStatus::Success;
}

// Follows links: a link whose target is missing counts as absent, while a folder counts as
// present. Any other failure to look, such as a denied search permission, also gives false.
bool fileExists(int folder, const char* name)
{
    const QuitWait waiting(name, "looked at");
    struct stat status { };
    return ::fstatat(folder, name, &status, 0) == 0;
}

// Looks at the entry itself without following it, so a dangling link counts as present here
// although fileExists says no.
bool entryExists(int folder, const char* name)
{
    const QuitWait waiting(name, "looked at");
    struct stat status { };
    return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// On Success the caller owns the descriptor and must close it; on every other result it is -1 and
// nothing stays open.
FileStatus openRegularFile(int folder, const char* name, int& descriptor)
{
    const QuitWait waiting(name, "opened");
    descriptor = -1;
    // Non-blocking, so that opening a FIFO with no writer returns at once;
    // no controlling terminal from a terminal device either.
    const int opened = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        // A socket cannot be opened at all (ENXIO), nor some devices: say
        // what stands there rather than a bare failure.
        const int failure = errno;
        // The errno of the open was saved above because this fstatat may overwrite it. Folders are
        // left out here, so they keep the status that the open's own error gives.
        struct stat status { };
        if (failure != ENOENT && ::fstatat(folder, name, &status, 0) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            return FileStatus::NotRegularFile;
        return fileStatusFromErrno(failure);
    }
    // Checked through the descriptor, not the name, so the answer is about the file that was
    // opened even if the name has been given to another since.
    struct stat status { };
    if (::fstat(opened, &status) != 0) {
        const int failure = errno;
        ::close(opened);
        return fileStatusFromErrno(failure);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(opened);
        return S_ISDIR(status.st_mode) ? FileStatus::IsDirectory : FileStatus::NotRegularFile;
    }
    // Non-blocking mode was wanted only for the open; the caller gets an ordinary blocking
    // descriptor.
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags >= 0)
        ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    descriptor = opened;
    return FileStatus::Success;
}

// Success does not mean the buffer was filled: a file shorter than size ends the loop early, and
// bytesRead tells how much arrived. After a read error, bytesRead keeps the count read before it.
FileStatus readRegularFile(int folder, const char* name, void* buffer, u64 size, u64& bytesRead)
{
    const QuitWait waiting(name, "read");
    bytesRead = 0;
    int descriptor = -1;
    const FileStatus opened = openRegularFile(folder, name, descriptor);
    if (opened != FileStatus::Success)
        return opened;
    u8* into = static_cast<u8*>(buffer);
    int failure = 0;
    while (bytesRead < size) {
        const ssize_t n = ::read(descriptor, into + bytesRead, size - bytesRead);
        if (n > 0) {
            bytesRead += static_cast<u64>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failure = errno;
            break;
        }
    }
    ::close(descriptor);
    if (failure == 0)
        return FileStatus::Success;
    const FileStatus status = fileStatusFromErrno(failure);
    // The file was already open when the read failed, so NotFound would mislead a caller that
    // treats it as a missing file.
    return status == FileStatus::Success || status == FileStatus::NotFound ? FileStatus::Error : status;
}

// Turns away only what is known to be special. A name that is missing or cannot be looked at
// passes as Success, leaving the later operation to report its own error.
FileStatus checkNotSpecialFile(int folder, const char* name)
{
    const QuitWait waiting(name, "looked at");
    struct stat status { };
    if (::fstatat(folder, name, &status, 0) != 0)
        return FileStatus::Success;
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) ? FileStatus::Success : FileStatus::NotRegularFile;
}

FileStatus renameReplacing(int folder, const char* from, const char* to)
{
    const QuitWait waiting(from, "renamed");
    if (::renameat(folder, from, folder, to) != 0)
        return fileStatusFromErrno(errno);
    // The rename has already happened, so the outcome of the sync does not change the result.
    syncParentDirectory(folder, to);
    return FileStatus::Success;
}

// Returns the bytes read, not a status: a count below the one asked for means either the end of
// the file or an error. pread leaves the descriptor's own position where it was.
u64 readAt(int descriptor, void* destination, u64 count, u64 offset)
{
    const QuitWait waiting(descriptor, "read");
    u8* into = static_cast<u8*>(destination);
    u64 got = 0;
    while (got < count) {
        const ssize_t n = ::pread(descriptor, into + got, count - got, static_cast<off_t>(offset + got));
        if (n > 0)
            got += static_cast<u64>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return got;
}

// Why a file operation failed, in words the player can act on.
const char* describeFileFault(FileStatus status)
{
    switch (status) {
    case FileStatus::NoSpace: return "the disk is full";
    case FileStatus::NotFound: return "its folder is missing";
    case FileStatus::AccessDenied: return "no permission, or the file or its folder is read-only";
    case FileStatus::IsDirectory: return "a folder stands in its place";
    case FileStatus::FileInThePath: return "a file stands where its folder should be";
    case FileStatus::NotRegularFile: return "it is not a regular file (a FIFO, a device or a socket)";
    case FileStatus::TemporaryInTheWay:
        return "its temporary name is taken by something that is not a regular file (a link, a folder, a FIFO); "
               "it is left as it is";
    case FileStatus::LinkLoop: return "too many levels of symbolic links (a link that leads back to itself)";
    case FileStatus::NameTooLong: return "the path is too long";
    case FileStatus::TooManyOpenFiles: return "too many files are open";
    case FileStatus::OutOfMemory: return "the system is out of memory";
    case FileStatus::InUse: return "the user folder is in use by another running game";
    case FileStatus::NoLocks:
        return "its file system gives no locks (a network share without its lock service, or the system's locks "
               "used up)";
    case FileStatus::StaleHandle:
        return "a stale file handle (its network share no longer knows it: removed or replaced on the server)";
    case FileStatus::NotConnected:
        return "its file system is not connected (a network share or a FUSE file system whose server went away)";
    default: return "the system reported an input/output error";
    }
}

FileStatus replaceFile(int folder, const char* name, const void* data, u64 size)
{
    const QuitWait waiting(name, "written");
    std::string temporary = name;
    temporary += ".tmp";
    // A regular file there is a temporary a crash left behind. Anything else
    // was put there by someone: a link would be written through (and then
    // renamed over the file), a FIFO would block the writer for good. It is
    // left as it is, and the file is not written.
    struct stat status { };
    if (::fstatat(folder, temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode))
            return FileStatus::TemporaryInTheWay;
        // ENOENT is accepted because the leftover may vanish between the look and the unlink; the
        // name is free either way.
        if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT)
            return fileStatusFromErrno(errno);
    }
    // Made new, never opened through whatever appears there meanwhile.
    const int descriptor
        = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int failure = errno;
        // Where the folder is a file nothing can be written: said as such,
        // not as a folder that is missing.
        if (failure == ENOTDIR)
            return FileStatus::FileInThePath;
        // With O_EXCL, EEXIST means something took the name after the check above, even if it is a
        // link.
        return failure == EEXIST || failure == ELOOP ? FileStatus::TemporaryInTheWay : fileStatusFromErrno(failure);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an empty or partial file.
    bool ok = writeAll(descriptor, static_cast<const unsigned char*>(data), size) && ::fsync(descriptor) == 0;
    int failure = ok ? 0 : errno;
    // Some file systems report a failed write only at close. If an earlier step already failed,
    // its errno is kept as the cause.
    if (::close(descriptor) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    // Both names lie in the same directory, as the temporary only adds a suffix, so the rename
    // replaces the target in one step.
    if (ok && ::renameat(folder, temporary.c_str(), folder, name) != 0) {
        ok = false;
        failure = errno;
    }
    if (ok)
        syncParentDirectory(folder, name);
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        const FileStatus status = fileStatusFromErrno(failure);
        // Guards against an errno of 0, which would otherwise report success for a file that was
        // not replaced.
        return status == FileStatus::Success ? FileStatus::Error : status;
    }
    return FileStatus::Success;
}


// Appends to what destination already holds, turning each backslash into a slash: "saves\a.dat"
// becomes "saves/a.dat". It advances by whole characters and stops where utf8CharacterLength gives
// 0, keeping what was appended up to there.
void appendNativePath(std::string& destination, const char* path)
{
    const char* text = path;
    u64 left = std::strlen(path);
    while (left > 0) {
        const u32 length = debug::utf8CharacterLength(text, left);
        if (length == 0)
            return;
        if (*text == '\\')
            destination += '/';
        else
            destination.append(text, length);
        text += length;
        left -= length;
    }
}

} // namespace quern::platform
