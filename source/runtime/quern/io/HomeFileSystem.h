#pragma once
// The user directory's file system: reads, writes, sizes and deletes files there at
// once and answers every call with a result record instead of failing.

#include "quern/io/FilePath.h"
#include "quern/io/UserStorage.h"
#include "quern/platform/FileSystem.h"
#include "quern/platform/FolderHold.h"
#include "quern/strings/String.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // another running game holds it, or it is there and answers but cannot
    // be locked (so another game could not be kept out), that is said once
    // (level 1) with the cause, and this one writes, removes and keeps aside
    // nothing there: every such call answers FileNotWritable with refusal()
    // as its message. False then. A folder that cannot be opened or looked
    // at (its share stopped answering for a moment: a stale handle, a share
    // not connected, an input/output error) is none of these: each call
    // meeting it fails with that cause (said once while it lasts), nothing
    // is marked, and the next call takes the path again. Every call on a file of a folder held goes through the
    // folder's own descriptor, so it lands in that folder wherever it was
    // moved, whatever stands at its path now; a move is said once, and so is
    // a folder mounted over its path (the calls still go to the one held). A
    // folder removed, or out of reach (no path from the process's root leads
    // to it, or its file system no longer answers for it: a stale handle, a
    // share gone; platform::HeldFolderLook), is let go, said once with the cause and what became of the files this
    // game wrote there, and the next write makes one at the path and holds
    // it before anything goes in. One found there instead (a copy put back,
    // a link to one, what the mount covered) is held as at a start, but a
    // file in it is written over only once this game read it (see unread()),
    // and one another game holds is refused. Each is said once, when a call
    // finds it. A look that fails for the process's own reasons (a full
    // descriptor table) fails that call with its cause; the hold stays.
    bool holdDirectory();
    // Why nothing is written in the directory, for the player; null while
    // the game may write there.
    const char* refusal() const;
    // Where the player's files are now: where the system names the folder
    // this game holds (moved or not, reached through a link or not), or the
    // directory while it holds none.
    FilePath place();
    // For a writer of its own (the log): the descriptor of the folder a
    // write of `name` goes to, as write() finds it (made when it is not
    // there, and held before anything goes in), for the caller to write
    // relative to and close, and its path now in `folder`. -1, said as a
    // write says it, when nothing may be written there (another game holds
    // it, or it cannot be made).
    int openForWriting(const char* name, FilePath& folder);
    // Whether `name` is a file of a folder put back at the path while the
    // game ran (see holdDirectory) that this game has not read yet: write()
    // refuses it (NotReadYet) until a read, and keepAside() moves it.
    bool unread(const char* name);
    // Async-signal-safe and lock-free, for a crash and the quit's watch: a
    // descriptor of the folder this game holds now (the caller closes it),
    // wherever it was moved to, even when no call noticed the move yet, and
    // its path now in `path` for messages. -1 while it holds none, or the
    // one it holds is out of the player's reach (nothing may be written at
    // its path then: another game may hold what is there), and `look` says
    // why (platform::describeHeldFolderLook words it).
    int openHeldPlace(char (&path)[platform::kHeldFolderPathSize], platform::HeldFolderLook& look) const
    {
        return m_crashRecord.open(path, look);
    }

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
    // directory, never in the current directory. Both are taken as the system
    // takes them (FilePath::fromSystem): a backslash is part of a name.
    static FilePath makePath(const char* name, const char* directory, bool acceptExisting);

    // The listener is not used: the result is returned at once. A folder of
    // that name answers IsAFolder.
    UserStorageResult fileSize(const char* name, UserStorageListener* listener = nullptr) override;
    // A file shorter than `size` reads what it has and answers ReadError; a
    // FIFO, a device or a socket is refused unread (logged) and answers
    // NotRegularFile with nothing read; a folder of that
    // name answers IsAFolder; a file that is there but cannot be read (no
    // access, a failing disk) answers UnknownError, never PathNotFound.
    UserStorageResult read(const char* name, void* buffer, u64 size, UserStorageListener* listener = nullptr) override;
    // Creates the user directory, with any folders above it that are missing
    // (never at the path of one held that was moved: see holdDirectory), or the last level
    // of a folder inside it. The data goes to a temporary file
    // beside the target, renamed over it when complete, so a failure or crash
    // part-way leaves the old file whole. A FIFO, device or socket of that name
    // is not replaced. Failures are logged naming the file and the cause, and
    // a full disk answers OutOfSpace.
    // A file of a folder put back while the game ran that this game did
    // not read is not written over: NotReadYet; unless `flag` holds
    // kWrittenOverUnread, for a file a start writes over unread too.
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
    // A write's flag: the file is one the game writes over at a start
    // without reading it (a report of the run), so it is written over in a
    // folder put back while the game ran too.
    static constexpr i32 kWrittenOverUnread = 1;

private:
    // Unlockable: the folder is there and answers, but the lock could not be
    // taken for a cause of the lock's own other than another game (said
    // once, not tried again; platform::FolderTakeFault::Lock): a game
    // that writes there unguarded loses its files to a second one, or
    // the second's to it.
    enum class FolderState : u8 { NotHeld, Held, HeldElsewhere, Unlockable };

    // One hold of the folder: shared by the calls that go through it, and
    // let go with the last of them (see HomeFileSystem.cpp).
    struct Hold;
    // The folder one call goes through: the hold it was given (none while
    // no folder is held: not there, another game's, removed), and the path
    // where it is now (the directory while none is held). `failure`: the
    // look at it failed for the process's own reasons (a full descriptor
    // table), or the folder at the path could not be taken for its own (it
    // does not answer), and the call fails with that cause.
    struct Folder {
        std::shared_ptr<Hold> hold;
        FilePath path;
        platform::FileStatus failure = platform::FileStatus::Success;
        int descriptor() const;
    };
    // The hold the call goes through, looked at: a folder gone is let go
    // (said once) and the folder at the path taken, when none is held and it
    // is there. `made`: this call made the folder at the path (see
    // readyFolder), so one held there now holds nothing of the player's
    // unread. The lock is taken only around what changes memory.
    Folder openFolder(bool made = false);
    // The folder a write of `name` goes to, made when it is not there and
    // held; no hold, with the failure in `failure`, when it cannot be.
    Folder readyFolder(const char* name, UserStorageResult& failure);
    // With m_holdLock taken: the call goes through what is held now, or
    // the directory; true unless no folder is held or refused.
    bool goesThroughCurrent(Folder& folder);
    // With m_holdLock taken: the hold a call was given was found at `now`.
    // `covered`: another folder is mounted over that path (said once).
    void seeFolderAt(Hold& hold, const std::string& now, bool covered, FilePath& path, std::string& said);
    // With m_holdLock taken: the hold that went (`look` says how) is no
    // longer the current one.
    void letGoOf(const Hold& hold, platform::HeldFolderLook look, std::string& said);
    // With m_holdLock taken: the take of the folder at `directory` answered
    // `take` (with `taken` and where it was found, `now`); the call goes
    // through what is held then.
    void takeHold(const std::string& directory, const platform::FolderTake& take, std::shared_ptr<Hold>& taken,
        const std::string& now, bool made, Folder& folder, std::string& said);
    // With m_holdLock taken: `taken` is the current hold from now on.
    void tookHold(const std::string& directory, std::shared_ptr<Hold>& taken, const std::string& now, bool made,
        Folder& folder, std::string& said);
    // With m_holdLock taken: the folder's locks were not taken, for `status`;
    // nothing is written there in this run.
    void refuseFolder(const std::string& directory, platform::FileStatus status, std::string& said);
    // With m_holdLock taken: the crash's record says what is held now.
    void publishHold();

    strings::String m_directory;
    // The storage worker writes the savegame while the main thread writes
    // the settings: the first write of either takes the folder. It guards
    // the members below and the holds' own, and is never held across a disk
    // call, so a thread waiting for it never waits behind another's stuck
    // disk. Re-entrant: a fatal error met while it is taken still saves the
    // log.
    std::recursive_mutex m_holdLock;
    // The hold new calls are given; none while no folder is held.
    std::shared_ptr<Hold> m_hold;
    // What became of the last folder held (Removed, Unmounted, Detached,
    // Unanswered),
    // until another is: a folder found at the path then was not made by
    // this game. NotHeld when none went.
    platform::HeldFolderLook m_lost = platform::HeldFolderLook::NotHeld;
    // Why the folder at the path could not be taken, said once while it
    // lasts (its share does not answer); Success once one is held.
    platform::FileStatus m_unreached = platform::FileStatus::Success;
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
    // The folder itself was made by this call (it was not there).
    bool made = false;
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
