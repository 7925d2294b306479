#pragma once
// One process's hold on a user folder: the locks that keep a second running
// game out of it, the folder's descriptor every call on its files goes
// through, and the record a crash finds it by.

#include "quern/Types.h"
#include "quern/platform/FileSystem.h"
#include "quern/platform/Seqlock.h"

#include <string>

namespace quern::platform {

// One process's hold on a folder (see holdFolder); empty when it holds none.
// `descriptor` is the folder's own, for calls relative to it (*at) wherever
// the folder is now: the process's holds of it share it, and the last one
// given back closes it.
struct FolderHold {
    u64 device = 0;
    u64 inode = 0;
    u64 serial = 0; // the hold's record in this process
    int descriptor = -1;
    bool held = false;
};

// Whose fault kept a take of a folder from holding it (see holdFolder).
enum class FolderTakeFault : u8 {
    None, // held
    Own, // the process's own want (a full descriptor table, no memory): it says nothing of the folder
    // The folder could not be opened or looked at: it is not there, no path
    // leads to it, or its file system does not answer (a stale handle, a
    // share gone, a failing disk). A later take may find it.
    Folder,
    // It is there and answers, but its locks were not taken: another game
    // holds them (InUse), or what kept them keeps them at every take (the
    // lock file not a regular file, a file system that gives no locks).
    Lock,
};

// What a take answered: Success, or the cause as the system gave it, and
// whose fault that was.
struct FolderTake {
    FileStatus status = FileStatus::Success;
    FolderTakeFault fault = FolderTakeFault::None;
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
// The folder is opened, looked at and walked to the process's root (as
// lookAtHeldFolder walks) before any lock is tried: a folder whose file
// system does not answer at any of these, or at the lock file's open, is
// the folder's fault, never the lock's, so a moment's fault of a share is
// never taken for a folder that cannot be locked. Success (with `hold`
// filled); NotFound when there is no folder there; InUse when another
// process holds it; else the cause (NotRegularFile for a link, FIFO or
// device at the lock file's name, which is never followed nor opened for
// good), with whose fault it was. The locks go with the process. No lock
// of the process is held across its disk calls: a second take of a folder
// whose locks another thread is taking waits for that, inside the take's
// QuitWait.
FolderTake holdFolder(const char* path, const char* lockFileName, FolderHold& hold);
// Gives one hold back (and empties it); the lock goes with the last. A take
// of the same folder meanwhile waits for the locks to go.
void releaseFolder(FolderHold& hold);

// What a look at a held folder found, from its descriptor alone: never from
// a path, which a rename or a link can make lead elsewhere for an instant.
// A folder is reached when the chain of its parents ends at the process's
// root (in a chroot too): no mount table is read for that.
enum class HeldFolderLook : u8 {
    NotHeld, // no folder held
    Reached, // a path from the process's root leads to it
    Removed, // its last link went
    Unmounted, // no path from the process's root leads to it (umount -l), and its file system is mounted nowhere else the process sees
    Detached, // no path from the process's root leads to it, and its file system is still mounted elsewhere
    Failed, // the look failed for the process's own reasons (a full descriptor table): it says nothing of the folder
    Unanswered, // its file system no longer answers for it (a stale handle, a share gone, a failing disk)
    // No path from the process's root leads to it, and no line of the mount
    // table names its device, an anonymous one (major 0) of a file system
    // that keeps no files in memory of its own: an overlay (its files are in
    // its upper folder), a btrfs subvolume (the table names the whole file
    // system's device instead), a share, a FUSE file system. Whether what
    // was written there is kept elsewhere is not known.
    Unlisted,
};

// Where the folder `hold` (one that holds) is: Reached, with its path now
// as the system names it in `place` (empty where it names none), which only
// names it and follows a move, and in `covered` (when given) whether another
// folder is mounted over that path, so that the path leads there and not to
// the folder; else what became of it, or why the look failed (in
// `failure`). A QuitWait; no lock is held across it. Its cost is the depth
// of the folder's path, however many mounts the system has.
HeldFolderLook lookAtHeldFolder(
    const FolderHold& hold, std::string& place, FileStatus& failure, bool* covered = nullptr);

// The longest path of a folder a HeldFolderRecord keeps, its zero included.
inline constexpr u64 kHeldFolderPathSize = 4096;

// Where a crash finds a folder this process holds, so that the files it
// leaves (its dump, the replay of the run) go where the player's files are
// now: the holder publishes the folder as it takes it, follows it elsewhere
// or lets it go, one call at a time; a crash handler finds it with neither a
// lock nor an allocation, and makes its files relative to the folder's own
// descriptor, so no path swapped meanwhile (for a link to another folder)
// sends them elsewhere.
class HeldFolderRecord {
public:
    HeldFolderRecord() = default;
    HeldFolderRecord(const HeldFolderRecord&) = delete;
    HeldFolderRecord& operator=(const HeldFolderRecord&) = delete;

    // The folder `hold` holds, seen at `path` (cut to what fits); with none
    // held (null, or a hold of nothing), `why` says what became of the last.
    void publish(const char* path, const FolderHold* hold, HeldFolderLook why = HeldFolderLook::NotHeld);
    // Async-signal-safe. A descriptor of the folder published (a duplicate
    // the caller closes), for calls relative to it (*at), wherever it is now,
    // and in `path` the place the system names for it now (where it was seen
    // when the system names none), for messages only. -1 when none is
    // published or it is out of the player's reach now, and `look` says why,
    // as lookAtHeldFolder does.
    int open(char (&path)[kHeldFolderPathSize], HeldFolderLook& look) const;

private:
    struct Entry {
        char path[kHeldFolderPathSize];
        u64 device;
        u64 inode;
        int descriptor; // the held folder's own, open while it is held
        HeldFolderLook look; // Reached while one is held
    };
    Seqlock<Entry> m_entry;
};

// Words for what became of a folder no longer held, for a line that names
// it: "was removed while the game ran".
const char* describeHeldFolderLook(HeldFolderLook look);

} // namespace quern::platform
