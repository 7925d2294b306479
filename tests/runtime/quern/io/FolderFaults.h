#pragma once
// Faults a held folder's file system or a sandbox gives, made on demand in
// the test program (FolderFaults.cpp): every other call goes on to the
// system as it is.

#include <sys/types.h>

namespace quern::test {

// Which of a folder's calls fail.
enum class FailedCalls {
    LookAndWalk, // fstat of it, and an open of its ".."
    Walk, // only an open of its "..": its own handle answers, the way up from it does not
};
// From now on, the calls `calls` on the folder with this device and inode
// answer `error`, as a folder removed from another machine (ESTALE) or on
// a share that stopped (ENOTCONN) does.
void failCallsOnFolder(dev_t device, ino_t inode, int error, FailedCalls calls = FailedCalls::LookAndWalk);
// What statx answers from now on, and the open of /proc/self/mountinfo.
enum class MountQueries {
    Answered,
    NoMountId, // statx names no mount, as before Linux 5.8
    Refused, // statx and the mount table answer EPERM, as in a sandbox
};
void answerMountQueries(MountQueries answer);
// Every fault off.
void stopFolderFaults();

} // namespace quern::test

// For the test program's open and openat (SwapBeforeCreate.cpp): the error
// an open of `path` relative to `folder` answers now, or 0 to make it.
extern "C" int quernFolderFaultForOpen(int folder, const char* path);
