// Linked into the test program, where it stands in front of the C library's
// fstat and statx (open and openat ask it too: SwapBeforeCreate.cpp), and
// answers with the faults a test asked for (FolderFaults.h).

#include "FolderFaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Zero means that no folder fault is on, whatever device and inode are still stored.
std::atomic<int> g_folderError { 0 };
std::atomic<dev_t> g_device { 0 };
std::atomic<ino_t> g_inode { 0 };
std::atomic<bool> g_walkOnly { false };
std::atomic<quern::test::MountQueries> g_mountQueries { quern::test::MountQueries::Answered };

// Compares device and inode, so every descriptor of the folder matches, also after a rename. The
// system call is made directly: fstat here would be the one defined below, which calls this
// function again.
bool isFailingFolder(int descriptor)
{
    struct stat status { };
    return g_folderError.load() != 0 && ::syscall(SYS_newfstatat, descriptor, "", &status, AT_EMPTY_PATH) == 0
        && status.st_dev == g_device.load() && status.st_ino == g_inode.load();
}

} // namespace

namespace quern::test {

void failCallsOnFolder(dev_t device, ino_t inode, int error, FailedCalls calls)
{
    g_device.store(device);
    g_inode.store(inode);
    g_walkOnly.store(calls == FailedCalls::Walk);
    // Stored last, so that when no fault was on before, a thread making calls meanwhile meets this
    // one only once the folder and the scope are set.
    g_folderError.store(error);
}

void answerMountQueries(MountQueries answer) { g_mountQueries.store(answer); }

void stopFolderFaults()
{
    g_folderError.store(0);
    g_mountQueries.store(MountQueries::Answered);
}

} // namespace quern::test

extern "C" int quernFolderFaultForOpen(int folder, const char* path)
{
    if (g_mountQueries.load() == quern::test::MountQueries::Refused && path
        && std::strcmp(path, "/proc/self/mountinfo") == 0)
        return EPERM;
    // g_walkOnly is not asked here, since both kinds of fault fail this open.
    if (path && std::strcmp(path, "..") == 0 && isFailingFolder(folder))
        return g_folderError.load();
    return 0;
}

extern "C" int fstat(int descriptor, struct stat* status)
{
    if (!g_walkOnly.load() && isFailingFolder(descriptor)) {
        errno = g_folderError.load();
        return -1;
    }
    return static_cast<int>(::syscall(SYS_newfstatat, descriptor, "", status, AT_EMPTY_PATH));
}

extern "C" int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* status)
{
    const quern::test::MountQueries answer = g_mountQueries.load();
    if (answer == quern::test::MountQueries::Refused) {
        errno = EPERM;
        return -1;
    }
    // Only a statx of the descriptor itself, with an empty path, gets the folder's fault; one by
    // name goes on to the system.
    if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' && !g_walkOnly.load() && isFailingFolder(folder)) {
        errno = g_folderError.load();
        return -1;
    }
    const long made = ::syscall(SYS_statx, folder, path, flags, mask, status);
    // A clear bit tells the caller that the mount id was not filled in, while the rest of the
    // system's answer stays as it is.
    if (made == 0 && answer == quern::test::MountQueries::NoMountId)
        status->stx_mask &= ~static_cast<unsigned int>(STATX_MNT_ID);
    return static_cast<int>(made);
}
