#pragma once
// The user directory's file system: reads, writes, sizes and deletes files there at
// once and answers every call with a result record instead of failing.

#include "quern/io/FilePath.h"
#include "quern/io/UserStorage.h"
#include "quern/platform/FileSystem.h"
#include "quern/platform/FolderHold.h"
#include "quern/strings/String.h"

#include <atomic>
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
    // another running game holds it, or it is there but cannot be locked (so
    // another game could not be kept out), that is said once (level 1) with
    // the cause, and this one writes, removes and keeps aside nothing there:
    // every such call answers FileNotWritable with refusal() as its message.
    // False then. Every call on a file of a folder held goes through the
    // folder's own descriptor, so it lands in that folder wherever it was
    // moved, whatever stands at its path now; a move is said once. A folder
    // removed, or one no path reaches any more (its file system unmounted
    // lazily), is let go, said once with what this game wrote there that
    // is not kept, and the next write makes one at the path and holds it
    // before anything goes in. One found there instead (put back by the
    // player: a copy, a link to one) is held as at a start, but a file in
    // it is written over only once this game read it (see unread()), and
    // one another game holds is refused. Each is said once, when a call
    // finds it.
    bool holdDirectory();
    // Why nothing is written in the directory, for the player; null while
    // the game may write there.
    const char* refusal() const;
    // Where the player's files are now: the directory, or where the folder
    // this game holds was moved to.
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
    // its path now in `path` for messages. -1 while it holds none: the folder
    // is another game's, or was removed and not made again (nothing may be
    // written at its path then).
    int openHeldPlace(char (&path)[platform::kHeldFolderPathSize]) const { return m_crashRecord.open(path); }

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
    // Unlockable: the folder is there but the lock could not be taken for a
    // cause other than another game (said once, not tried again): a game
    // that writes there unguarded loses its files to a second one, or
    // the second's to it.
    enum class FolderState : u8 { NotHeld, Held, HeldElsewhere, Unlockable };

    bool isHeld() const { return m_folder.load(std::memory_order_acquire) == FolderState::Held; }
    // The folder one call goes through: the held folder's descriptor (a
    // duplicate the caller closes), taken at the path first when none is
    // held and it is there; kCurrentFolder, with the directory's path in
    // `folder`, while none is held (not there, another game's, removed).
    // `made`: this call made the folder at the path (see readyFolder), so
    // one held there now holds nothing of the player's unread.
    int openFolder(FilePath& folder, bool made = false);
    // The folder a write of `name` goes to, made when it is not there and
    // held: its descriptor, or -1 with the failure in `failure`.
    int readyFolder(const char* name, FilePath& folder, UserStorageResult& failure);
    // Each publishes what a look at the disk found, taking m_holdLock, and
    // fills `said` with what is to be said of it (logged once the lock is
    // let go). False, with nothing changed, when the hold changed since
    // the look (m_holdChanges is no longer `seen`).
    // The folder held was found at `now`: where it is, in `folder`.
    bool seeFolderAt(u64 seen, const std::string& now, FilePath& folder, std::string& said);
    // The folder held was removed, or no path reaches it: let go, its hold
    // in `released` for the caller to give back.
    bool letGoOfFolder(u64 seen, platform::HeldFolderLook look, platform::FolderHold& released, std::string& said);
    // The take of the folder at the directory's path answered `status`: a
    // hold taken moves from `taken` into the file system.
    bool takeHold(u64 seen, platform::FileStatus status, platform::FolderHold& taken, bool made, std::string& said);
    // With m_holdLock taken: `name` was read or written in the folder held.
    void noteKnown(const char* name);
    // With m_holdLock taken: the crash's record says what is held now.
    void publishHold();

    strings::String m_directory;
    // The storage worker writes the savegame while the main thread writes
    // the settings: the first write of either takes the folder. It guards
    // the members below and is never held across a disk call, so a thread
    // waiting for it never waits behind another's stuck disk. Re-entrant:
    // a fatal error met while it is taken still saves the log.
    std::recursive_mutex m_holdLock;
    // Counts every change of the hold (taken, let go, refused): a call that
    // looked at the disk without the lock publishes what it found only
    // when no other call changed the hold meanwhile.
    u64 m_holdChanges = 0;
    platform::FolderHold m_hold;
    // The directory, or where the folder held was moved to; under m_holdLock.
    FilePath m_place;
    // The folder held, as the system names it where it was last seen: a
    // move is said when its descriptor names another path. Under m_holdLock.
    std::string m_seenAt;
    // A folder held was removed while the game ran, and the next one at the
    // path was not made by this game yet: one found there was put back.
    bool m_lostFolder = false;
    // The folder held was put back at the path while the game ran: of its
    // files, only those in m_known were read (or written) by this game.
    bool m_putBack = false;
    std::vector<std::string> m_known;
    // The files this game wrote in the folder held, named when it is lost.
    std::vector<std::string> m_written;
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
