// Answers flock(2) as a file system that locks only files open for writing
// does (NFS, SMB: flock(2), "NFS details"), while QUERN_NFS_LOCKS is set to
// 1: an exclusive lock on a folder, or on a descriptor open only for reading
// (or only as a place), fails with EBADF. Set to "none", every exclusive
// lock fails with ENOLCK, as on a share mounted without its lock service.
// Everything else, and every call while the variable is not set, goes to
// the system as it is.
//
// Preloaded into a program under test, or linked into a test program, where
// it stands in front of the C library's flock for the code under test.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool answersAsNfs()
{
    const char* setting = std::getenv("QUERN_NFS_LOCKS");
    return setting && std::strcmp(setting, "1") == 0;
}

} // namespace

extern "C" int flock(int descriptor, int operation)
{
    const char* setting = std::getenv("QUERN_NFS_LOCKS");
    if (setting && std::strcmp(setting, "none") == 0 && (operation & LOCK_EX) != 0) {
        errno = ENOLCK;
        return -1;
    }
    if (answersAsNfs() && (operation & LOCK_EX) != 0) {
        const int flags = ::fcntl(descriptor, F_GETFL);
        struct stat status { };
        if (flags < 0 || ::fstat(descriptor, &status) != 0)
            return -1; // EBADF from the system, as for any closed descriptor
        if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY || S_ISDIR(status.st_mode)) {
            errno = EBADF;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_flock, descriptor, operation));
}
