#include "quern/platform/FolderHold.h"

#include "quern/platform/CrashText.h"
#include "quern/platform/TerminationSignals.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quern::platform {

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

// The process's holds, so that a second take of a folder the process holds
// shares the first one's locks instead of finding them another's. In the
// game that is the take of the folder at the path after the one held was let
// go as out of reach (its share stopped answering for a moment) while a call
// still holds the old hold: when the same folder answers again, the take
// finds its own locks there. (Two file systems of one process on one folder,
// or a return to a folder after another, are the tests' own.) By a number of
// their own: a folder removed keeps its entry while a hold on it is not given
// back, and a folder made later may get its device and inode. The lock
// guards this memory only: no disk call is made while it is taken, so a
// thread waiting for it never waits behind another's stuck disk.
std::mutex g_heldFoldersLock;
u64 g_lastHeldFolder = 0;
std::map<u64, HeldFolder>& heldFolders()
{
    static std::map<u64, HeldFolder>* const folders = new std::map<u64, HeldFolder>();
    return *folders;
}

// The folders whose locks a thread is taking or giving back now, by device
// and inode, and the word that one of them is done. A second hold of such a
// folder waits for it: two takes of one folder in one process would each
// find the other's lock, and a take during a release would find the locks
// still there.
std::condition_variable g_heldFoldersSettled;
std::vector<std::pair<u64, u64>>& busyFolders()
{
    static std::vector<std::pair<u64, u64>>* const busy = new std::vector<std::pair<u64, u64>>();
    return *busy;
}

bool isBusy(u64 device, u64 inode)
{
    const auto& busy = busyFolders();
    return std::find(busy.begin(), busy.end(), std::make_pair(device, inode)) != busy.end();
}

void settle(u64 device, u64 inode)
{
    auto& busy = busyFolders();
    busy.erase(std::find(busy.begin(), busy.end(), std::make_pair(device, inode)));
    g_heldFoldersSettled.notify_all();
}

// An exclusive lock that never waits: Success, InUse when another holds it,
// or the cause the system gives (its errno in `error`).
FileStatus lockExclusively(int descriptor, int& error)
{
    int locked;
    do
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    error = locked == 0 || errno == EWOULDBLOCK ? 0 : errno;
    return locked == 0 ? FileStatus::Success : error == 0 ? FileStatus::InUse : fileStatusFromErrno(error);
}

// Opens the lock file in the folder as `access` allows, making it (empty,
// for this user alone) when it is not there, and notes in `made` whether
// this call made it. Never through a link, never a FIFO or a device kept
// open, never a byte of whatever is there cut. NotFound when the file went
// between the look and the open. A failed call's errno in `error`.
FileStatus openLockFile(int folder, const char* name, int access, int& descriptor, bool& made, int& error)
{
    descriptor = -1;
    error = 0;
    struct stat status { };
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode))
        return FileStatus::NotRegularFile;
    const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int opened = ::openat(folder, name, flags | O_CREAT | O_EXCL, 0600);
    if (opened >= 0)
        made = true;
    else if (errno == EEXIST)
        opened = ::openat(folder, name, flags);
    if (opened < 0) {
        if (errno == ELOOP || errno == EISDIR)
            return FileStatus::NotRegularFile;
        error = errno;
        return fileStatusFromErrno(error);
    }
    // Whatever took the name between the look and the open.
    const bool looked = ::fstat(opened, &status) == 0;
    if (!looked || !S_ISREG(status.st_mode)) {
        error = looked ? 0 : errno;
        ::close(opened);
        return looked ? FileStatus::NotRegularFile : fileStatusFromErrno(error);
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
// unless another game holds it. A failed call's errno in `error`.
FileStatus lockTheLockFile(int folder, const char* name, int& descriptor, bool& made, int& error)
{
    made = false;
    FileStatus locked = FileStatus::NotFound;
    for (int attempt = 0; attempt < 16 && locked == FileStatus::NotFound; ++attempt) {
        for (const int access : { O_RDONLY, O_RDWR }) {
            locked = openLockFile(folder, name, access, descriptor, made, error);
            if (locked != FileStatus::Success)
                break;
            locked = lockExclusively(descriptor, error);
            if (locked == FileStatus::Success && !isStillNamed(folder, name, descriptor))
                locked = FileStatus::NotFound;
            if (locked == FileStatus::Success)
                return locked;
            ::close(descriptor);
            descriptor = -1;
            if (locked != FileStatus::Error || error != EBADF)
                break;
        }
    }
    // Another game that holds the file found it at the name: it stays.
    if (made && locked != FileStatus::InUse)
        ::unlinkat(folder, name, 0);
    made = false;
    // A folder that went itself (ENOENT at the lock file's making) is one
    // not there; a file that kept going from its name as it was locked is
    // an error.
    return locked == FileStatus::NotFound && error != ENOENT ? FileStatus::Error : locked;
}

// Takes the folder's locks: the folder's own where the system locks a
// folder (a second game that locks only the folder is kept out by it), and
// then the lock file's, which every game takes, and which a file system
// that locks only a file open for writing (NFS, SMB) or a folder this user
// may not read leaves as the one lock. Both in that order, so that of two
// games starting together one gets both and the other neither. The failed
// call's errno in `error` (0 for a cause no errno gave).
FileStatus lockFolder(int folder, bool folderReadable, const char* lockFileName, HeldFolder& held, int& error)
{
    bool folderLocked = false;
    error = 0;
    if (folderReadable) {
        const FileStatus locked = lockExclusively(folder, error);
        if (locked == FileStatus::InUse)
            return locked;
        folderLocked = locked == FileStatus::Success;
    }
    int lockFile = -1;
    bool made = false;
    const FileStatus fileLocked = lockTheLockFile(folder, lockFileName, lockFile, made, error);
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

// The serial of a hold of this process on the folder with that device and
// inode that is there still (never one removed since, whose numbers a folder
// made later may have), or 0. Takes the lock from `lock` for the look at
// each candidate, and back.
u64 findLiveFolder(std::unique_lock<std::mutex>& lock, u64 device, u64 inode)
{
    std::vector<std::pair<u64, int>> candidates;
    for (const auto& [serial, held] : heldFolders())
        if (held.device == device && held.inode == inode)
            candidates.emplace_back(serial, ::fcntl(held.folder, F_DUPFD_CLOEXEC, 0));
    if (candidates.empty())
        return 0;
    lock.unlock();
    u64 live = 0;
    for (const auto& [serial, descriptor] : candidates) {
        struct stat status { };
        if (live == 0 && descriptor >= 0 && ::fstat(descriptor, &status) == 0 && status.st_nlink != 0)
            live = serial;
        if (descriptor >= 0)
            ::close(descriptor);
    }
    lock.lock();
    return live;
}

// How a failed call of a look counts: the process's own want (a full
// descriptor table, no memory) says nothing of the folder; the folder's own
// fault (a stale handle after it was removed from another machine, a share
// or a FUSE file system that no longer answers, a failing disk) puts it out
// of reach; anything else (a sandbox that refuses the call) says nothing of
// where it is, and the calls go on through its descriptor.
enum class Fault : u8 { Own, Folder, None };

Fault faultOf(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM: return Fault::Own;
    case ESTALE:
    case ENOENT:
    case ENOTDIR:
    case ENOTCONN:
    case EIO: return Fault::Folder;
    default: return Fault::None;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Deeper than a path the system names can be: the walk stops, saying
// nothing.
constexpr int kDeepestWalk = static_cast<int>(kHeldFolderPathSize / 2);

// Async-signal-safe: whether the chain of the folder's parents, `..` after
// `..` from its own descriptor, ends at the process's root. The kernel stops
// `..` at the root of a chroot, and the root of a detached mount is its own
// parent, so a folder no path from the root reaches ends elsewhere; no mount
// table is read, whose lines leave out every mount outside the root, and the
// cost is the depth of the path alone. Path-only parents: a parent the
// player may only search (0711) opens no other way. Reached, Unmounted (for
// out of reach), or Failed with the failed call's errno in `error`.
HeldFolderLook walkToRoot(int folder, const struct stat& status, int& error)
{
    struct stat root { };
    if (::stat("/", &root) != 0) {
        error = errno;
        return HeldFolderLook::Failed;
    }
    struct stat here = status;
    int current = folder;
    HeldFolderLook found = HeldFolderLook::Reached;
    for (int depth = 0; depth < kDeepestWalk && !sameFile(here, root); ++depth) {
        const int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above { };
        const bool seen = parent >= 0 && ::fstat(parent, &above) == 0;
        const int failure = errno;
        if (current != folder)
            ::close(current);
        current = parent;
        if (!seen) {
            error = failure;
            found = HeldFolderLook::Failed;
            break;
        }
        // Its own parent, and not the root: the top of a mount no path of
        // the process leads to.
        if (sameFile(above, here)) {
            found = HeldFolderLook::Unmounted;
            break;
        }
        here = above;
    }
    if (current != folder && current >= 0)
        ::close(current);
    return found;
}

// Async-signal-safe, for the words alone: whether a file system with the
// device `major`:`minor` is among the process's mounts (/proc/self/mountinfo,
// whose lines begin "id parent major:minor "): another mount of it keeps the
// files written there. Not when the table cannot be read.
bool isMountedElsewhere(u64 major, u64 minor)
{
    const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        return false;
    bool mounted = false;
    u64 numbers[4] = {};
    u32 field = 0;
    char buffer[512];
    ssize_t length = 0;
    while (!mounted && ((length = ::read(table, buffer, sizeof buffer)) > 0 || (length < 0 && errno == EINTR)))
        for (ssize_t i = 0; i < length && !mounted; ++i) {
            if (buffer[i] != '\n' && buffer[i] != ' ' && buffer[i] != ':') {
                if (field < 4)
                    numbers[field] = numbers[field] * 10 + static_cast<u64>(buffer[i] - '0');
            } else if (buffer[i] != '\n') {
                ++field;
            } else {
                mounted = numbers[2] == major && numbers[3] == minor;
                field = 0;
                numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
            }
        }
    ::close(table);
    return mounted;
}

// Async-signal-safe, for the words alone: what became of the file system of
// a folder no path reaches, open at `folder` with the device `device`.
// Another mount of it in the table keeps the files written there (Detached).
// A device of its own, or an in-memory file system's, in no line of the
// table is mounted nowhere the process sees (Unmounted). An anonymous
// device (major 0) of any other file system may be named in no line while
// it is mounted (a btrfs subvolume), or keep its files elsewhere (an
// overlay's upper folder, a share's server): that is not known (Unlisted).
HeldFolderLook whereMounted(int folder, dev_t device)
{
    if (isMountedElsewhere(major(device), minor(device)))
        return HeldFolderLook::Detached;
    if (major(device) != 0)
        return HeldFolderLook::Unmounted;
    struct statfs system { };
    const bool inMemory = ::fstatfs(folder, &system) == 0
        && (system.f_type == static_cast<decltype(system.f_type)>(TMPFS_MAGIC)
            || system.f_type == static_cast<decltype(system.f_type)>(RAMFS_MAGIC));
    return inMemory ? HeldFolderLook::Unmounted : HeldFolderLook::Unlisted;
}

// Async-signal-safe: what the descriptor `folder` says of the folder held
// as `device` and `inode`, whatever a path names meanwhile: its link count
// whether it was removed; the chain of its parents whether a path from the
// process's root reaches it (walkToRoot); the folder's own faults put it
// out of reach (Unanswered); the process's own fail the look (Failed, with
// the errno in `error`). When Reached, `path` is where the system names it
// now ("" for nowhere), which only names it and follows a move.
HeldFolderLook lookAt(int folder, u64 device, u64 inode, char (&path)[kHeldFolderPathSize], int& error)
{
    path[0] = '\0';
    HeldFolderLook found = HeldFolderLook::Failed;
    struct stat status { };
    // A parent removed during the walk (the folder moved out of it first)
    // fails it with the folder's own fault: the walk is made again from the
    // folder, where it is now, a few times.
    for (int walk = 0; walk < 4 && found == HeldFolderLook::Failed; ++walk) {
        if (::fstat(folder, &status) != 0) {
            error = errno;
        } else if (static_cast<u64>(status.st_dev) != device || static_cast<u64>(status.st_ino) != inode) {
            // Another file's number: the hold went meanwhile.
            return HeldFolderLook::NotHeld;
        } else if (status.st_nlink == 0) {
            return HeldFolderLook::Removed;
        } else {
            found = walkToRoot(folder, status, error);
        }
        if (found == HeldFolderLook::Failed && faultOf(error) != Fault::Folder)
            break;
    }
    if (found == HeldFolderLook::Failed) {
        const Fault fault = faultOf(error);
        if (fault == Fault::Own)
            return found;
        found = fault == Fault::Folder ? HeldFolderLook::Unanswered : HeldFolderLook::Reached;
    }
    if (found == HeldFolderLook::Unmounted)
        found = whereMounted(folder, status.st_dev);
    if (found != HeldFolderLook::Reached)
        return found;
    CrashTextBuffer<40> link;
    link.add("/proc/self/fd/").decimal(static_cast<u64>(folder));
    const ssize_t length = ::readlink(link.text(), path, sizeof path - 1);
    path[length > 0 && path[0] == '/' ? length : 0] = '\0';
    return found;
}

} // namespace

namespace {

// A take that failed at a call with the errno `error`: the process's own
// want, or else the folder's.
FolderTake folderFault(int error)
{
    return { fileStatusFromErrno(error), faultOf(error) == Fault::Own ? FolderTakeFault::Own : FolderTakeFault::Folder };
}

// A take whose locks were not taken: refused by another game, or for the
// errno `error` of the failed call (0 for a cause no errno gave). Only a
// cause that is the lock's own keeps the folder from being locked at every
// take; one that is the folder's (its share stopped answering as the lock
// file was opened or locked) passes, as at the folder's open.
FolderTake lockFault(FileStatus status, int error)
{
    if (status == FileStatus::InUse || error == 0)
        return { status, FolderTakeFault::Lock };
    switch (faultOf(error)) {
    case Fault::Own: return { status, FolderTakeFault::Own };
    case Fault::Folder: return { fileStatusFromErrno(error), FolderTakeFault::Folder };
    default: return { status, FolderTakeFault::Lock };
    }
}

// The folder just opened at `descriptor`, looked at as a held one is: a
// folder its file system does not answer for (the walk to the root fails
// with the folder's own fault) is not taken, nor one that went or that no
// path reaches any more since the open.
FolderTake lookBeforeLocking(int descriptor, const struct stat& status)
{
    char place[kHeldFolderPathSize];
    int error = 0;
    switch (lookAt(descriptor, static_cast<u64>(status.st_dev), static_cast<u64>(status.st_ino), place, error)) {
    case HeldFolderLook::Reached: return {};
    case HeldFolderLook::Failed:
    case HeldFolderLook::Unanswered: return folderFault(error != 0 ? error : EIO);
    default: return { FileStatus::NotFound, FolderTakeFault::Folder };
    }
}

} // namespace

FolderTake holdFolder(const char* path, const char* lockFileName, FolderHold& hold)
{
    hold = FolderHold {};
    // Covers the wait for another thread's take of the same folder too: a
    // thread that waits behind a stuck disk is in this wait.
    const QuitWait waiting(path, "locked");
    // A folder this user may write in but not read (mode 0300) opens only
    // as a place: its lock file can still be made and locked.
    bool readable = true;
    int descriptor = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES) {
        readable = false;
        descriptor = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (descriptor < 0)
        return errno == ENOTDIR ? FolderTake { FileStatus::FileInThePath, FolderTakeFault::Folder } : folderFault(errno);
    struct stat status { };
    FolderTake looked;
    if (::fstat(descriptor, &status) != 0)
        looked = folderFault(errno);
    else
        looked = lookBeforeLocking(descriptor, status);
    if (looked.status != FileStatus::Success) {
        ::close(descriptor);
        return looked;
    }
    const u64 device = static_cast<u64>(status.st_dev);
    const u64 inode = static_cast<u64>(status.st_ino);
    std::unique_lock<std::mutex> lock(g_heldFoldersLock);
    u64 serial = 0;
    for (;;) {
        g_heldFoldersSettled.wait(lock, [&] { return !isBusy(device, inode); });
        serial = findLiveFolder(lock, device, inode);
        // Another thread began a take or a release meanwhile: its outcome
        // decides.
        if (isBusy(device, inode))
            continue;
        const auto found = heldFolders().find(serial);
        if (found != heldFolders().end()) {
            ++found->second.holds;
            hold.descriptor = found->second.folder;
            lock.unlock();
            ::close(descriptor);
            break;
        }
        if (serial != 0)
            continue; // let go while it was looked at
        busyFolders().emplace_back(device, inode);
        lock.unlock();
        HeldFolder held;
        held.device = device;
        held.inode = inode;
        int error = 0;
        const FileStatus locked = lockFolder(descriptor, readable, lockFileName, held, error);
        if (locked != FileStatus::Success)
            ::close(descriptor);
        lock.lock();
        settle(device, inode);
        if (locked != FileStatus::Success)
            return lockFault(locked, error);
        serial = ++g_lastHeldFolder;
        heldFolders().emplace(serial, std::move(held));
        hold.descriptor = descriptor;
        break;
    }
    hold.device = device;
    hold.inode = inode;
    hold.serial = serial;
    hold.held = true;
    return {};
}

void releaseFolder(FolderHold& hold)
{
    if (!hold.held)
        return;
    std::unique_lock<std::mutex> lock(g_heldFoldersLock);
    auto found = heldFolders().find(hold.serial);
    hold = FolderHold {};
    if (found == heldFolders().end() || --found->second.holds != 0)
        return;
    // The locks go with the descriptors, outside the lock, while a take of
    // the same folder waits. A lock file this game made goes first, while it
    // is locked, so that a game held elsewhere leaves no file of its in a
    // folder it let go (a game that locked it meanwhile finds it gone and
    // takes the name anew); one it found there stays.
    const HeldFolder held = std::move(found->second);
    heldFolders().erase(found);
    busyFolders().emplace_back(held.device, held.inode);
    lock.unlock();
    {
        const QuitWait waiting(held.folder, "let go");
        if (held.lockFile >= 0 && !held.madeLockFile.empty()
            && isStillNamed(held.folder, held.madeLockFile.c_str(), held.lockFile))
            ::unlinkat(held.folder, held.madeLockFile.c_str(), 0);
        if (held.lockFile >= 0)
            ::close(held.lockFile);
    }
    ::close(held.folder);
    lock.lock();
    settle(held.device, held.inode);
}

namespace {

// Whether the path `place`, where the system names the folder open at
// `folder`, leads instead to the top of a mount made over it: that mount's
// `..` is the folder's parent. A path that leads elsewhere for another
// reason (the folder moved on meanwhile, a link put there) is not that.
bool isCovered(int folder, const char* place)
{
    struct statx there { };
    if (::statx(AT_FDCWD, place, AT_SYMLINK_NOFOLLOW, STATX_INO, &there) != 0
        || (there.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0
        || (there.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)
        return false;
    struct stat held { };
    if (::fstat(folder, &held) != 0
        || (makedev(there.stx_dev_major, there.stx_dev_minor) == held.st_dev && there.stx_ino == held.st_ino))
        return false;
    struct stat mountParent { };
    struct stat folderParent { };
    const std::string above = std::string(place) + "/..";
    return ::stat(above.c_str(), &mountParent) == 0 && ::fstatat(folder, "..", &folderParent, 0) == 0
        && sameFile(mountParent, folderParent);
}

} // namespace

HeldFolderLook lookAtHeldFolder(const FolderHold& hold, std::string& place, FileStatus& failure, bool* covered)
{
    const QuitWait waiting(hold.descriptor, "looked at");
    char path[kHeldFolderPathSize];
    int error = 0;
    const HeldFolderLook look = lookAt(hold.descriptor, hold.device, hold.inode, path, error);
    place = path;
    failure = look == HeldFolderLook::Failed ? fileStatusFromErrno(error != 0 ? error : EIO) : FileStatus::Success;
    if (covered)
        *covered = look == HeldFolderLook::Reached && !place.empty() && isCovered(hold.descriptor, path);
    return look;
}

void HeldFolderRecord::publish(const char* path, const FolderHold* hold, HeldFolderLook why)
{
    Entry entry {};
    entry.look = why;
    if (hold && hold->held) {
        std::strncpy(entry.path, path ? path : "", sizeof entry.path - 1);
        entry.device = hold->device;
        entry.inode = hold->inode;
        entry.descriptor = hold->descriptor;
        entry.look = HeldFolderLook::Reached;
    }
    m_entry.write(entry);
}

int HeldFolderRecord::open(char (&path)[kHeldFolderPathSize], HeldFolderLook& look) const
{
    Entry entry;
    look = m_entry.read(entry) ? entry.look : HeldFolderLook::Failed;
    if (look != HeldFolderLook::Reached)
        return -1;
    // A duplicate, looked at: the number is the folder's only while the
    // device and inode say so (a hold let go meanwhile closes it, and the
    // number may be another file's by now), and the duplicate stays the
    // folder's whatever is closed after this.
    const int folder = ::fcntl(entry.descriptor, F_DUPFD_CLOEXEC, 0);
    int error = 0;
    look = folder < 0 ? HeldFolderLook::Failed : lookAt(folder, entry.device, entry.inode, path, error);
    if (look != HeldFolderLook::Reached) {
        if (folder >= 0)
            ::close(folder);
        return -1;
    }
    if (path[0] == '\0')
        std::memcpy(path, entry.path, sizeof path);
    return folder;
}

const char* describeHeldFolderLook(HeldFolderLook look)
{
    switch (look) {
    case HeldFolderLook::NotHeld: return "is not held by this game yet";
    case HeldFolderLook::Removed: return "was removed while the game ran";
    case HeldFolderLook::Unmounted: return "is out of reach (its file system was unmounted while the game ran)";
    case HeldFolderLook::Detached:
        return "is out of reach at its path (the mount it was reached through was detached while the game ran)";
    case HeldFolderLook::Unanswered:
        return "is out of reach (its file system no longer answers for it: a share gone or stale, or a failing disk)";
    case HeldFolderLook::Unlisted:
        return "is out of reach (the mount it was reached through was detached or unmounted while the game ran)";
    default: return "could not be looked at";
    }
}

} // namespace quern::platform
