#include "quern/platform/FileSystem.h"

#include "quern/platform/CrashText.h"
#include "quern/platform/TerminationSignals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <utility>
#include <sys/file.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quern::platform {
namespace {

// Length of the well-formed UTF-8 sequence at `text` (1 to 4), or 0 when the
// bytes there are malformed: a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF or a sequence cut short.
int utf8SequenceLength(const unsigned char* text)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xBF)
            return 0;
    return length;
}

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
void syncParentDirectory(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const std::string folder = slash ? std::string(path, slash == path ? 1 : static_cast<std::size_t>(slash - path))
                                     : std::string(".");
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

} // namespace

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
    default:
        // EIO and whatever the system has no better word for.
        return FileStatus::Error;
    }
}

FileStatus createDirectory(const char* path)
{
    if (::mkdir(path, 0700) == 0)
        return FileStatus::Success;
    return errno == ENOTDIR ? FileStatus::FileInThePath : fileStatusFromErrno(errno);
}

FileStatus removeEmptyDirectory(const char* path)
{
    return ::rmdir(path) == 0 ? FileStatus::Success : fileStatusFromErrno(errno);
}

FileStatus deleteFile(const char* path)
{
    if (::unlink(path) == 0)
        return FileStatus::Success;
    if (errno == ENOENT)
        return FileStatus::NotFound;
    ::sched_yield();
    if (::unlink(path) == 0)
        return FileStatus::Success;
    return retriedDeleteStatus(errno);
}

FileStatus getFileSize(const char* path, u64& size)
{
    const QuitWait waiting(path, "looked at");
    struct stat status { };
    if (::stat(path, &status) != 0)
        return fileStatusFromErrno(errno); // only a missing path is NotFound
    if (S_ISDIR(status.st_mode))
        return FileStatus::IsDirectory;
    size = static_cast<u64>(status.st_size);
    return FileStatus::Success;
}

bool fileExists(const char* path)
{
    const QuitWait waiting(path, "looked at");
    struct stat status { };
    return ::stat(path, &status) == 0;
}

bool entryExists(const char* path)
{
    struct stat status { };
    return ::lstat(path, &status) == 0;
}

FileStatus openRegularFile(const char* path, int& descriptor)
{
    const QuitWait waiting(path, "opened");
    descriptor = -1;
    // Non-blocking, so that opening a FIFO with no writer returns at once;
    // no controlling terminal from a terminal device either.
    const int opened = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        // A socket cannot be opened at all (ENXIO), nor some devices: say
        // what stands there rather than a bare failure.
        const int failure = errno;
        struct stat status { };
        if (failure != ENOENT && ::stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            return FileStatus::NotRegularFile;
        return fileStatusFromErrno(failure);
    }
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
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags >= 0)
        ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    descriptor = opened;
    return FileStatus::Success;
}

FileStatus readRegularFile(const char* path, void* buffer, u64 size, u64& bytesRead)
{
    const QuitWait waiting(path, "read");
    bytesRead = 0;
    int descriptor = -1;
    const FileStatus opened = openRegularFile(path, descriptor);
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
    return status == FileStatus::Success || status == FileStatus::NotFound ? FileStatus::Error : status;
}

FileStatus checkNotSpecialFile(const char* path)
{
    const QuitWait waiting(path, "looked at");
    struct stat status { };
    if (::stat(path, &status) != 0)
        return FileStatus::Success;
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) ? FileStatus::Success : FileStatus::NotRegularFile;
}

FileStatus renameReplacing(const char* from, const char* to)
{
    if (::rename(from, to) != 0)
        return fileStatusFromErrno(errno);
    syncParentDirectory(to);
    return FileStatus::Success;
}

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
    default: return "the system reported an input/output error";
    }
}

FileStatus replaceFile(const char* path, const void* data, u64 size)
{
    const QuitWait waiting(path, "written");
    std::string temporary = path;
    temporary += ".tmp";
    // A regular file there is a temporary a crash left behind. Anything else
    // was put there by someone: a link would be written through (and then
    // renamed over the file), a FIFO would block the writer for good. It is
    // left as it is, and the file is not written.
    struct stat status { };
    if (::lstat(temporary.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return FileStatus::TemporaryInTheWay;
        if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
            return fileStatusFromErrno(errno);
    }
    // Made new, never opened through whatever appears there meanwhile.
    const int descriptor
        = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int failure = errno;
        // Where the folder is a file nothing can be written: said as such,
        // not as a folder that is missing.
        if (failure == ENOTDIR)
            return FileStatus::FileInThePath;
        return failure == EEXIST || failure == ELOOP ? FileStatus::TemporaryInTheWay : fileStatusFromErrno(failure);
    }
    bool ok = writeAll(descriptor, static_cast<const unsigned char*>(data), size) && ::fsync(descriptor) == 0;
    int failure = ok ? 0 : errno;
    if (::close(descriptor) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.c_str(), path) != 0) {
        ok = false;
        failure = errno;
    }
    if (ok)
        syncParentDirectory(path);
    if (!ok) {
        ::unlink(temporary.c_str());
        const FileStatus status = fileStatusFromErrno(failure);
        return status == FileStatus::Success ? FileStatus::Error : status;
    }
    return FileStatus::Success;
}

namespace {

// `folder` is the folder's own descriptor: open for reading where the folder
// lock could be taken on it, a path-only one where this user may not read the
// folder. `lockFile` is the lock file's, or -1.
struct HeldFolder {
    u64 device = 0;
    u64 inode = 0;
    int folder = -1;
    int lockFile = -1;
    u32 holds = 0;
    // The lock file's name when this process made it.
    std::string madeLockFile;
};

// By a number of their own: a folder removed keeps its entry while a hold on
// it is not given back, and a folder made later may get its device and inode.
std::mutex g_heldFoldersLock;
u64 g_lastHeldFolder = 0;
std::map<u64, HeldFolder>& heldFolders()
{
    static std::map<u64, HeldFolder>* const folders = new std::map<u64, HeldFolder>();
    return *folders;
}

// The entry of the folder there now with that device and inode, so two
// spellings of one folder are one folder; never one removed since.
std::map<u64, HeldFolder>::iterator findLiveFolder(u64 device, u64 inode)
{
    for (auto entry = heldFolders().begin(); entry != heldFolders().end(); ++entry) {
        struct stat status { };
        if (entry->second.device == device && entry->second.inode == inode
            && ::fstat(entry->second.folder, &status) == 0 && status.st_nlink != 0)
            return entry;
    }
    return heldFolders().end();
}

FileStatus lockStatus(int failure) { return failure == EWOULDBLOCK ? FileStatus::InUse : fileStatusFromErrno(failure); }

// An exclusive lock that never waits: Success, InUse when another holds it,
// or the cause the system gives.
FileStatus lockExclusively(int descriptor)
{
    int locked;
    do
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked == 0 ? FileStatus::Success : lockStatus(errno);
}

// Opens the lock file in the folder as `access` allows, making it (empty,
// for this user alone) when it is not there, and notes in `made` whether
// this call made it. Never through a link, never a FIFO or a device kept
// open, never a byte of whatever is there cut. NotFound when the file went
// between the look and the open.
FileStatus openLockFile(int folder, const char* name, int access, int& descriptor, bool& made)
{
    descriptor = -1;
    struct stat status { };
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode))
        return FileStatus::NotRegularFile;
    const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int opened = ::openat(folder, name, flags | O_CREAT | O_EXCL, 0600);
    if (opened >= 0)
        made = true;
    else if (errno == EEXIST)
        opened = ::openat(folder, name, flags);
    if (opened < 0)
        return errno == ELOOP || errno == EISDIR ? FileStatus::NotRegularFile : fileStatusFromErrno(errno);
    // Whatever took the name between the look and the open.
    if (::fstat(opened, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(opened);
        return FileStatus::NotRegularFile;
    }
    descriptor = opened;
    return FileStatus::Success;
}

// Whether the file open at `descriptor` is still the one at `name` in the
// folder: a game letting its lock file go removes it, and a lock taken on
// it after that keeps nobody out.
bool isStillNamed(int folder, const char* name, int descriptor)
{
    struct stat open { };
    struct stat named { };
    return ::fstat(descriptor, &open) == 0 && open.st_nlink != 0
        && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == open.st_dev
        && named.st_ino == open.st_ino;
}

// Opens the lock file in the folder and locks it. Read-only where the
// system locks a file so (a file open for writing would keep its file
// system from being made read-only while the game runs); for writing where
// it locks only a file open so (NFS, SMB). A lock taken on a file another
// game removed meanwhile is let go, and the file at the name taken again.
// On Success `descriptor` holds the lock; `made` says whether this game
// made the file (see releaseFolder). One it made and could not lock goes,
// unless another game holds it.
FileStatus lockTheLockFile(int folder, const char* name, int& descriptor, bool& made)
{
    made = false;
    FileStatus locked = FileStatus::NotFound;
    for (int attempt = 0; attempt < 16 && locked == FileStatus::NotFound; ++attempt) {
        for (const int access : { O_RDONLY, O_RDWR }) {
            locked = openLockFile(folder, name, access, descriptor, made);
            if (locked != FileStatus::Success)
                break;
            locked = lockExclusively(descriptor);
            const int failure = errno;
            if (locked == FileStatus::Success && !isStillNamed(folder, name, descriptor))
                locked = FileStatus::NotFound;
            if (locked == FileStatus::Success)
                return locked;
            ::close(descriptor);
            descriptor = -1;
            if (locked != FileStatus::Error || failure != EBADF)
                break;
        }
    }
    // Another game that holds the file found it at the name: it stays.
    if (made && locked != FileStatus::InUse)
        ::unlinkat(folder, name, 0);
    made = false;
    return locked == FileStatus::NotFound ? FileStatus::Error : locked;
}

// Takes the folder's locks: the folder's own where the system locks a
// folder (a second game that locks only the folder is kept out by it), and
// then the lock file's, which every game takes, and which a file system
// that locks only a file open for writing (NFS, SMB) or a folder this user
// may not read leaves as the one lock. Both in that order, so that of two
// games starting together one gets both and the other neither.
FileStatus lockFolder(int folder, bool folderReadable, const char* lockFileName, HeldFolder& held)
{
    bool folderLocked = false;
    if (folderReadable) {
        const FileStatus locked = lockExclusively(folder);
        if (locked == FileStatus::InUse)
            return locked;
        folderLocked = locked == FileStatus::Success;
    }
    int lockFile = -1;
    bool made = false;
    const FileStatus fileLocked = lockTheLockFile(folder, lockFileName, lockFile, made);
    // A game that holds the folder keeps out every game that locks it, and
    // one that could make no lock file here could write nothing here
    // either: the folder's lock is enough.
    if (fileLocked != FileStatus::Success && (fileLocked == FileStatus::InUse || !folderLocked))
        return fileLocked;
    held.folder = folder;
    held.lockFile = lockFile;
    held.holds = 1;
    if (made)
        held.madeLockFile = lockFileName;
    return FileStatus::Success;
}

} // namespace

FileStatus holdFolder(const char* path, const char* lockFileName, FolderHold& hold)
{
    hold = FolderHold {};
    // A folder this user may write in but not read (mode 0300) opens only
    // as a place: its lock file can still be made and locked.
    bool readable = true;
    int descriptor = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES) {
        readable = false;
        descriptor = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (descriptor < 0)
        return errno == ENOTDIR ? FileStatus::FileInThePath : fileStatusFromErrno(errno);
    struct stat status { };
    if (::fstat(descriptor, &status) != 0) {
        const int failure = errno;
        ::close(descriptor);
        return fileStatusFromErrno(failure);
    }
    const u64 device = static_cast<u64>(status.st_dev);
    const u64 inode = static_cast<u64>(status.st_ino);
    std::lock_guard<std::mutex> lock(g_heldFoldersLock);
    auto found = findLiveFolder(device, inode);
    if (found != heldFolders().end()) {
        ::close(descriptor);
        ++found->second.holds;
    } else {
        HeldFolder held;
        held.device = device;
        held.inode = inode;
        const FileStatus locked = lockFolder(descriptor, readable, lockFileName, held);
        if (locked != FileStatus::Success) {
            ::close(descriptor);
            return locked;
        }
        found = heldFolders().emplace(++g_lastHeldFolder, held).first;
    }
    hold.device = device;
    hold.inode = inode;
    hold.serial = found->first;
    hold.held = true;
    return FileStatus::Success;
}

FolderPlace findHeldFolder(const char* path, const FolderHold& hold, std::string& place)
{
    place.clear();
    if (!hold.held)
        return FolderPlace::Removed;
    struct stat status { };
    if (::stat(path, &status) == 0) {
        if (static_cast<u64>(status.st_dev) == hold.device && static_cast<u64>(status.st_ino) == hold.inode)
            return FolderPlace::AtItsPath;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // A path that cannot be looked at for now (a network share that
        // does not answer, no permission on a folder above) says nothing
        // of where the folder went: the call that follows says its cause.
        return FolderPlace::AtItsPath;
    }
    int folder = -1;
    {
        std::lock_guard<std::mutex> lock(g_heldFoldersLock);
        const auto found = heldFolders().find(hold.serial);
        if (found != heldFolders().end())
            folder = ::fcntl(found->second.folder, F_DUPFD_CLOEXEC, 0);
    }
    if (folder < 0)
        return FolderPlace::Removed;
    // A folder removed keeps no link; the system still names it, with
    // " (deleted)" after its last path.
    FolderPlace where = FolderPlace::Removed;
    if (::fstat(folder, &status) == 0 && status.st_nlink != 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(link, target.data(), target.size());
        if (length > 0 && static_cast<std::size_t>(length) < target.size() && target[0] == '/') {
            target.resize(static_cast<std::size_t>(length));
            place = target;
            where = FolderPlace::Moved;
        }
    }
    ::close(folder);
    return where;
}

void releaseFolder(FolderHold& hold)
{
    if (!hold.held)
        return;
    std::lock_guard<std::mutex> lock(g_heldFoldersLock);
    auto found = heldFolders().find(hold.serial);
    if (found != heldFolders().end() && --found->second.holds == 0) {
        // The locks go with the descriptors. A lock file this game made
        // goes first, while it is locked, so that a game held elsewhere
        // leaves no file of its in a folder it let go (a game that locked it
        // meanwhile finds it gone and takes the name anew); one it found
        // there stays.
        const HeldFolder& held = found->second;
        if (held.lockFile >= 0 && !held.madeLockFile.empty()
            && isStillNamed(held.folder, held.madeLockFile.c_str(), held.lockFile))
            ::unlinkat(held.folder, held.madeLockFile.c_str(), 0);
        if (held.lockFile >= 0)
            ::close(held.lockFile);
        ::close(found->second.folder);
        heldFolders().erase(found);
    }
    hold = FolderHold {};
}

void HeldFolderRecord::publish(const char* path, const FolderHold* hold)
{
    const u32 generation = m_generation.load(std::memory_order_relaxed);
    Entry& entry = m_entries[(generation + 1) & 1];
    entry.held = false;
    if (hold && hold->held && path && std::strlen(path) < sizeof entry.path) {
        std::lock_guard<std::mutex> lock(g_heldFoldersLock);
        const auto found = heldFolders().find(hold->serial);
        if (found != heldFolders().end()) {
            std::memcpy(entry.path, path, std::strlen(path) + 1);
            entry.device = hold->device;
            entry.inode = hold->inode;
            entry.descriptor = found->second.folder;
            entry.held = true;
        }
    }
    m_generation.store(generation + 1, std::memory_order_release);
}

bool HeldFolderRecord::find(char* path, u64 capacity) const
{
    Entry entry;
    bool whole = false;
    for (int attempt = 0; attempt < 8 && !whole; ++attempt) {
        const u32 generation = m_generation.load(std::memory_order_acquire);
        std::memcpy(&entry, &m_entries[generation & 1], sizeof entry);
        std::atomic_thread_fence(std::memory_order_acquire);
        whole = m_generation.load(std::memory_order_relaxed) == generation;
    }
    if (!whole || !entry.held)
        return false;
    entry.path[sizeof entry.path - 1] = '\0';
    const auto isTheFolder = [&](const struct stat& status) {
        return static_cast<u64>(status.st_dev) == entry.device && static_cast<u64>(status.st_ino) == entry.inode;
    };
    const auto give = [&](const char* found) {
        const u64 length = std::strlen(found);
        if (length + 1 > capacity)
            return false;
        std::memcpy(path, found, length + 1);
        return true;
    };
    struct stat status { };
    if (::stat(entry.path, &status) == 0 && isTheFolder(status))
        return give(entry.path);
    // Moved or removed since it was seen: its descriptor knows which. The
    // descriptor is the folder's only while the device and inode say so (a
    // hold let go meanwhile closes it, and the number may be another file's).
    if (::fstat(entry.descriptor, &status) != 0 || !isTheFolder(status) || status.st_nlink == 0)
        return false;
    CrashTextBuffer<40> link;
    link.add("/proc/self/fd/").decimal(static_cast<u64>(entry.descriptor));
    char target[kHeldFolderPathSize];
    const ssize_t length = ::readlink(link.text(), target, sizeof target - 1);
    if (length <= 0 || target[0] != '/')
        return false;
    target[length] = '\0';
    if (::stat(target, &status) != 0 || !isTheFolder(status))
        return false;
    return give(target);
}

void appendNativePath(std::string& destination, const char* path)
{
    const auto* text = reinterpret_cast<const unsigned char*>(path);
    while (*text) {
        const int length = utf8SequenceLength(text);
        if (length == 0)
            return;
        if (*text == '\\')
            destination += '/';
        else
            destination.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        text += length;
    }
}

} // namespace quern::platform
