#include "quern/platform/FolderHold.h"

#include "quern/platform/CrashText.h"
#include "quern/platform/TerminationSignals.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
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

// By a number of their own: a folder removed keeps its entry while a hold on
// it is not given back, and a folder made later may get its device and inode.
// The lock guards this memory only: no disk call is made while it is taken,
// so a thread waiting for it never waits behind another's stuck disk.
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

namespace {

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

} // namespace

FileStatus holdFolder(const char* path, const char* lockFileName, FolderHold& hold)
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
        return errno == ENOTDIR ? FileStatus::FileInThePath : fileStatusFromErrno(errno);
    struct stat status { };
    if (::fstat(descriptor, &status) != 0) {
        const int failure = errno;
        ::close(descriptor);
        return fileStatusFromErrno(failure);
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
        const FileStatus locked = lockFolder(descriptor, readable, lockFileName, held);
        if (locked != FileStatus::Success)
            ::close(descriptor);
        lock.lock();
        settle(device, inode);
        if (locked != FileStatus::Success)
            return locked;
        serial = ++g_lastHeldFolder;
        heldFolders().emplace(serial, std::move(held));
        break;
    }
    hold.device = device;
    hold.inode = inode;
    hold.serial = serial;
    hold.held = true;
    return FileStatus::Success;
}

namespace {

// Where the folder open at `folder` is now, in `place`: Reached, or empty
// where the system cannot say. Unreachable when the path the system names
// it by leads elsewhere, twice alike (a folder moved meanwhile is looked up
// again): its file system was unmounted lazily, or every path to it went.
HeldFolderLook findPlace(int folder, const struct stat& held, std::string& place)
{
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const auto named = [&](std::string& target) {
        target.assign(kHeldFolderPathSize, '\0');
        const ssize_t length = ::readlink(link, target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target[0] != '/')
            return false;
        target.resize(static_cast<std::size_t>(length));
        return true;
    };
    std::string target;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!named(target))
            return HeldFolderLook::Reached;
        struct stat there { };
        const bool reached = ::stat(target.c_str(), &there) == 0
            ? there.st_dev == held.st_dev && there.st_ino == held.st_ino
            // Only a path that is not there says so: one this user may not
            // look along may still be the folder's.
            : errno != ENOENT && errno != ENOTDIR;
        if (reached) {
            place = target;
            return HeldFolderLook::Reached;
        }
        std::string again;
        if (named(again) && again == target)
            return HeldFolderLook::Unreachable;
    }
    place = target;
    return HeldFolderLook::Reached;
}

} // namespace

int openHeldFolder(const FolderHold& hold, std::string& place, HeldFolderLook& look)
{
    place.clear();
    look = HeldFolderLook::Removed;
    if (!hold.held)
        return -1;
    int folder = -1;
    {
        std::lock_guard<std::mutex> lock(g_heldFoldersLock);
        const auto found = heldFolders().find(hold.serial);
        if (found != heldFolders().end())
            folder = ::fcntl(found->second.folder, F_DUPFD_CLOEXEC, 0);
    }
    if (folder < 0)
        return -1;
    const QuitWait waiting(folder, "looked at");
    // A folder removed keeps no link, and one no path reaches is as far
    // from the player: nothing written into either would reach them.
    struct stat status { };
    if (::fstat(folder, &status) != 0 || status.st_nlink == 0) {
        ::close(folder);
        return -1;
    }
    look = findPlace(folder, status, place);
    if (look == HeldFolderLook::Reached)
        return folder;
    ::close(folder);
    return -1;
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

} // namespace quern::platform
