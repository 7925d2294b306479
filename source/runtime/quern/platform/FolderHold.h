#pragma once
// One process's hold on a user folder: the locks that keep a second running
// game out of it, the folder's descriptor every call on its files goes
// through, and the record a crash finds it by.

#include "quern/Types.h"
#include "quern/platform/FileSystem.h"

#include <atomic>
#include <string>

namespace quern::platform {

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
// with the process. No lock of the process is held across its disk calls:
// a second take of a folder whose locks another thread is taking waits for
// that, inside the take's QuitWait.
FileStatus holdFolder(const char* path, const char* lockFileName, FolderHold& hold);

// What a look at a held folder found.
enum class HeldFolderLook : u8 {
    Reached, // there, at the place the look gives
    Removed, // removed (or the hold holds nothing)
    Unreachable, // there, but no path leads to it any more (its file system unmounted lazily)
};

// A descriptor of the folder `hold` holds, wherever it is now, for calls
// relative to it (*at): a duplicate the caller closes. `place` is its path
// now as the system names it (empty where it cannot say). -1 when the hold
// holds nothing, or its folder was removed or no path reaches it any more
// (`look` says which): nothing written there would reach the player. Its
// looks are a QuitWait; no lock is held across them.
int openHeldFolder(const FolderHold& hold, std::string& place, HeldFolderLook& look);
// Gives one hold back (and empties it); the lock goes with the last. A take
// of the same folder meanwhile waits for the locks to go.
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

} // namespace quern::platform
