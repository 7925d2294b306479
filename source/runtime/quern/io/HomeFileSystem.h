#pragma once
// The user directory's file system: reads, writes, sizes and deletes files there at
// once and answers every call with a result record instead of failing.

#include "quern/io/FilePath.h"
#include "quern/io/UserStorage.h"
#include "quern/platform/FileSystem.h"
#include "quern/strings/String.h"

#include <atomic>
#include <mutex>

namespace quern::io {

class HomeFileSystem : public UserStorage {
public:
    HomeFileSystem() = default;
    ~HomeFileSystem() override;
    HomeFileSystem(const HomeFileSystem&) = delete;
    HomeFileSystem& operator=(const HomeFileSystem&) = delete;

    // The user data folder joined with the product's title.
    void initDefaultDirectory(const char* productTitle);
    // Lets the folder held before go (see holdDirectory), unless it is
    // the same path: what was found and said about it stands.
    void setDirectory(const char* path);
    const char* directory() const { return m_directory.c_str(); }

    // One user folder belongs to one running game: takes the directory for
    // this process (platform::holdFolder, with kLockFileName as its lock
    // file), once it is there; writes take it too, after making it. When
    // another running game holds it, or it is there but cannot be locked (so
    // another game could not be kept out), that is said once (level 1) with
    // the cause, and this one writes, removes and keeps aside nothing there:
    // every such call answers FileNotWritable with refusal() as its message.
    // False then. A folder held that was moved while the game ran is
    // followed: every call on a file goes where it is now. One removed is
    // let go, to be made and held again at the path by the next write. Each
    // is said once, when a call finds it.
    bool holdDirectory();
    // Another running game holds the directory.
    bool heldElsewhere() const { return m_folder.load(std::memory_order_acquire) == FolderState::HeldElsewhere; }
    // Why nothing is written in the directory, for the player; null while
    // the game may write there.
    const char* refusal() const;
    // Where the player's files are now: the directory, or where the folder
    // this game holds was moved to.
    FilePath place();
    // For a writer of its own (the log): the folder a write of `name` goes
    // to, as write() finds it: followed where it was moved, made when it is
    // not there (or was removed) and held before anything goes in. False,
    // said as a write says it, when nothing may be written there (another
    // game holds it, or it cannot be made).
    bool placeForWriting(const char* name, FilePath& folder);
    // Async-signal-safe, for a crash: the path of the folder this game holds
    // now, wherever it was moved to, even when no call noticed the move yet.
    // False while it holds none: the folder is another game's, or was removed
    // and not made again (nothing may be written at its path then).
    bool findHeldPlace(char* path, u64 capacity) const { return m_crashRecord.find(path, capacity); }

    // The file in the user folder that a running game locks: every game
    // locks it. Empty; one this game made goes again when it lets the
    // folder go for another (setDirectory), and stays at the exit.
    static constexpr const char* kLockFileName = "game.lock";

    // When set, reads, sizes and deletes take an absolute name of an existing file
    // unchanged instead of joining it to the directory.
    void setAcceptExistingPaths(bool accept) { m_acceptExistingPaths = accept; }
    bool acceptsExistingPaths() const { return m_acceptExistingPaths; }
    // When set, reads and writes are not logged.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool isQuiet() const { return m_quiet; }

    // The directory with the name appended; with `acceptExisting`, an absolute name
    // of an existing file stays as it is. Relative names always resolve in the
    // directory, never in the current directory.
    static FilePath makePath(const char* name, const char* directory, bool acceptExisting);

    // The listener is not used: the result is returned at once. A folder of
    // that name answers IsAFolder.
    UserStorageResult fileSize(const char* name, UserStorageListener* listener = nullptr) override;
    // A file shorter than `size` reads what it has and answers ReadError; a
    // FIFO, a device or a socket is refused unread (logged) and answers
    // ReadError with nothing read, as an empty file would; a folder of that
    // name answers IsAFolder; a file that is there but cannot be read (no
    // access, a failing disk) answers UnknownError, never PathNotFound.
    UserStorageResult read(const char* name, void* buffer, u64 size, UserStorageListener* listener = nullptr) override;
    // Creates the user directory, with any folders above it that are missing
    // (never one held that went away: see holdDirectory), or the last level
    // of a folder inside it. The data goes to a temporary file
    // beside the target, renamed over it when complete, so a failure or crash
    // part-way leaves the old file whole. A FIFO, device or socket of that name
    // is not replaced. Failures are logged naming the file and the cause, and
    // a full disk answers OutOfSpace. The flag is not used here.
    UserStorageResult write(const char* name, const void* data, u64 size, i32 flag = 0,
                            UserStorageListener* listener = nullptr) override;
    UserStorageResult remove(const char* name, UserStorageListener* listener = nullptr) override;
    // Renames the file `name` to `asideName` in the directory, so its bytes stay
    // as they are while `name` is written anew. Copies kept before move to
    // `asideName`.1, .2, ... (newest first), closing a gap among them; only
    // with every number taken is the oldest, past kKeptCopies, dropped.
    // PathNotFound, and nothing moved, without `name`.
    UserStorageResult keepAside(const char* name, const char* asideName);

    static constexpr u32 kKeptCopies = 4;

private:
    // Unlockable: the folder is there but the lock could not be taken for a
    // cause other than another game (said once, not tried again): a game
    // that writes there unguarded loses its files to a second one, or
    // the second's to it.
    enum class FolderState : u8 { NotHeld, Held, HeldElsewhere, Unlockable };

    bool isHeld() const { return m_folder.load(std::memory_order_acquire) == FolderState::Held; }
    // One try of write: `lookAgain` when the held folder was not where it
    // was looked for and this was not the last look.
    UserStorageResult writeOnce(const char* name, const void* data, u64 size, bool lastLook, bool& lookAgain);
    // The folder a write of `name` goes to, followed, made and held; NoError
    // and `held` once it is there for the write (held, unless nothing at the
    // path can be: the write then says what stands there).
    UserStorageResult readyFolder(const char* name, FilePath& folder, bool& held);
    // With m_holdLock taken and the folder held: finds where it is now.
    void followFolder();
    // With m_holdLock taken: the crash's record says what is held now.
    void publishHold();

    strings::String m_directory;
    // The storage worker writes the savegame while the main thread writes
    // the settings: the first write of either takes the folder. Re-entrant:
    // a fatal error met while it is taken still saves the log.
    std::recursive_mutex m_holdLock;
    platform::FolderHold m_hold;
    // The directory, or where the folder held was moved to; under m_holdLock.
    FilePath m_place;
    std::atomic<FolderState> m_folder { FolderState::NotHeld };
    // The folder held and its place, for a crash; under m_holdLock.
    platform::HeldFolderRecord m_crashRecord;
    bool m_acceptExistingPaths = false;
    bool m_quiet = false;
};

// What stopped a folder being made: the level of its path that could not be
// and why. Success, with no level, once the whole folder is there.
struct FolderCreation {
    platform::FileStatus status = platform::FileStatus::Success;
    // A link to nothing (a drive not mounted, a folder moved or removed, a
    // link loop) stands at `level`: it is not made anew (NotFound).
    bool linkToNothing = false;
    FilePath level;
};

// Creates `folder` and every missing folder above it, top down; says each it
// makes (level 3) unless quiet. The caller says what stopped it; the folders
// made before it stopped are removed again.
FolderCreation createFolderWithParents(const FilePath& folder, bool quiet);

// The process-wide home file system.
HomeFileSystem& getHomeFileSystem();

// Sets the directory of the process-wide home file system.
void setUserDirectoryOverride(const char* path);

// The user directory for the "userFilePath" setting: an absolute path as it is,
// a relative one below the current directory.
FilePath resolveUserDirectory(const char* userFilePath);

} // namespace quern::io
