#include "quern/io/HomeFileSystem.h"

#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"
#include "quern/io/FileUtility.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/FileSystem.h"
#include "quern/platform/SystemInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quern::io {
namespace {

strings::StringRef refOf(const char* text) { return strings::StringRef{text, std::strlen(text)}; }

UserStorageResult unexpectedError(u32 line)
{
    debug::softAssert("Unexpected error", "", __FILE__, line);
    return makeUserStorageResult(0, UserStorageError::UnknownError);
}

UserStorageError writeErrorFor(platform::FileStatus status)
{
    switch (status) {
    case platform::FileStatus::NotFound:
    case platform::FileStatus::FileInThePath: return UserStorageError::PathNotFound;
    case platform::FileStatus::AccessDenied:
    case platform::FileStatus::IsDirectory:
    case platform::FileStatus::NotRegularFile:
    case platform::FileStatus::TemporaryInTheWay: return UserStorageError::FileNotWritable;
    case platform::FileStatus::NoSpace: return UserStorageError::OutOfSpace;
    default: return UserStorageError::WriteError;
    }
}

const char* causeOf(platform::FileStatus status) { return platform::describeFileFault(status); }

// A failure the storage's codes have no word for: UnknownError, with the
// system's cause as its message, so whoever reports it can say what happened.
UserStorageResult failedWithCause(platform::FileStatus status)
{
    UserStorageResult result = makeUserStorageResult(0, UserStorageError::UnknownError);
    result.message = causeOf(status);
    result.cause = status;
    return result;
}

UserStorageResult failedWrite(const FilePath& path, platform::FileStatus status)
{
    const UserStorageResult result = makeUserStorageResult(0, writeErrorFor(status));
    const std::string temporary = status == platform::FileStatus::TemporaryInTheWay
        ? " ('" + debug::shownPath((std::string(path.c_str()) + ".tmp").c_str()) + "')"
        : std::string();
    QUERN_LOG(1) << "User file '" << debug::shownPath(path.c_str()) << "' not written: " << result.message << ", "
                 << causeOf(status) << temporary << std::endl;
    return result;
}

FilePath numberedCopy(const FilePath& path, u32 number)
{
    FilePath copy;
    copy.assign((std::string(path.c_str()) + "." + std::to_string(number)).c_str());
    return copy;
}

// Makes `folder` after the folders above it that are missing, top down, and
// notes each one it makes in `made`.
FolderCreation makeFolderAndParents(const FilePath& folder, bool quiet, std::vector<FilePath>& made)
{
    if (folder.length() == 0 || platform::fileExists(folder.c_str()))
        return {};
    const FilePath parent = folder.parent();
    if (parent.length() != 0 && parent.length() < folder.length()) {
        FolderCreation above = makeFolderAndParents(parent, quiet, made);
        if (above.status != platform::FileStatus::Success)
            return above;
        // A level such as "new/.." is there once the folder above it is.
        if (platform::fileExists(folder.c_str()))
            return {};
    }
    // A link to nothing is most often a drive not mounted or a folder moved
    // away: made anew, the files would land where the player never looks.
    if (platform::entryExists(folder.c_str()))
        return FolderCreation { platform::FileStatus::NotFound, true, folder };
    if (!quiet)
        QUERN_LOG(3) << "Creating user directory '" << debug::shownPath(folder.c_str()) << "'" << std::endl;
    const platform::FileStatus created = platform::createDirectory(folder.c_str());
    if (created == platform::FileStatus::Success)
        made.push_back(folder);
    if (created == platform::FileStatus::Success || created == platform::FileStatus::AlreadyExists)
        return {};
    return FolderCreation { created, false, folder };
}

// Whether no file system of this process found the folder of its hold
// `serial` at `place` before: a move is said once for the game, though more
// than one file system of it may find it.
bool firstToFind(u64 serial, const std::string& place)
{
    static std::mutex lock;
    static std::set<std::pair<u64, std::string>>* const found = new std::set<std::pair<u64, std::string>>();
    std::lock_guard<std::mutex> guard(lock);
    return found->emplace(serial, place).second;
}

} // namespace

FolderCreation createFolderWithParents(const FilePath& folder, bool quiet)
{
    std::vector<FilePath> made;
    FolderCreation result = makeFolderAndParents(folder, quiet, made);
    result.made = result.status == platform::FileStatus::Success && !made.empty()
        && std::strcmp(made.back().c_str(), folder.c_str()) == 0;
    // A folder that cannot be made leaves no trace: the folders made above
    // it for it go again, deepest first.
    if (result.status != platform::FileStatus::Success)
        for (auto level = made.rbegin(); level != made.rend(); ++level)
            platform::removeEmptyDirectory(level->c_str());
    return result;
}

void HomeFileSystem::initDefaultDirectory(const char* productTitle)
{
    setDirectory(platform::getUserDataFolder(productTitle).c_str());
}

// One hold of the folder: this process's hold on it, with its own
// descriptor, which every call on its files goes through; where it is; and
// what the calls through it read and wrote. The calls given it share it,
// and the last to let it go gives the process's hold back. Its members
// change under the file system's m_holdLock.
struct HomeFileSystem::Hold {
    platform::FolderHold folder;
    // Where it is: the path the system named it by as it was taken (the
    // directory where it names none), or where it was moved to since.
    FilePath place;
    // The path the system named it by when last looked at: a move is said
    // when it names another.
    std::string seenAt;
    // Another folder is mounted over its path: the calls still go to it,
    // through its descriptor, but the path leads to the other. Said once
    // each time it is found so.
    bool covered = false;
    // Found at the path after the one held went, not made by this game: of
    // its files, only those in `known` were read (or written) by this game.
    bool putBack = false;
    std::set<std::string> known;
    // The files this game wrote in it, named when it is lost.
    std::set<std::string> written;

    Hold() = default;
    Hold(const Hold&) = delete;
    // Its lock file goes on the disk: never under m_holdLock.
    ~Hold() { platform::releaseFolder(folder); }
};

int HomeFileSystem::Folder::descriptor() const { return hold ? hold->folder.descriptor : platform::kCurrentFolder; }

HomeFileSystem::~HomeFileSystem() = default;

void HomeFileSystem::setDirectory(const char* path)
{
    std::shared_ptr<Hold> letGo; // given back once the lock is let go
    std::lock_guard<std::recursive_mutex> lock(m_holdLock);
    // The start sets the folder twice (before and after settings.ini is
    // read): the same folder is not found and said anew.
    if (std::strcmp(m_directory.c_str(), path ? path : "") == 0)
        return;
    // A crash from now on leaves nothing in the folder let go.
    m_folder.store(FolderState::NotHeld, std::memory_order_release);
    letGo = std::move(m_hold);
    m_lost = platform::HeldFolderLook::NotHeld;
    m_unreached = platform::FileStatus::Success;
    m_directory.assign(path ? path : "");
    publishHold();
}

void HomeFileSystem::publishHold()
{
    m_crashRecord.publish(m_hold ? m_hold->place.c_str() : nullptr, m_hold ? &m_hold->folder : nullptr, m_lost);
}

namespace {

// Whether `name` is an absolute name of an existing file that a call takes
// as it is (`acceptExisting`): the call does not go into the user folder, so
// the folder's own fault does not fail it (a replay read from the game's
// folder while the player's share does not answer).
bool takenAsItIs(const char* name, bool acceptExisting)
{
    return acceptExisting && FilePath::isAbsolute(refOf(name)) && platform::fileExists(name);
}

// `name` as a call in `folder` takes it: relative to a held folder's
// descriptor, or joined to the folder's path without one. An absolute name
// the file system accepts as it is stays so (the system ignores the folder).

std::string nameIn(int folder, const FilePath& path, const char* name, bool acceptExisting)
{
    if (takenAsItIs(name, acceptExisting))
        return name;
    if (folder == platform::kCurrentFolder)
        return HomeFileSystem::makePath(name, path.c_str(), false).c_str();
    const FilePath relative = FilePath::fromSystem(refOf(name));
    const char* text = relative.c_str();
    while (*text == '/')
        ++text;
    return text;
}

void say(std::string& said)
{
    if (!said.empty())
        QUERN_LOG(1) << said << std::endl;
    said.clear();
}

} // namespace

FilePath HomeFileSystem::place() { return openFolder().path; }

void HomeFileSystem::seeFolderAt(Hold& hold, const std::string& now, bool covered, FilePath& path, std::string& said)
{
    if (covered && !hold.covered && m_hold.get() == &hold)
        said = "User folder '" + debug::shownPath(now.c_str())
            + "' is covered by another folder mounted over its path while the game ran: this game writes the "
            + "player's files on in the covered folder, which that path does not lead to until the mount goes";
    hold.covered = covered;
    if (!now.empty() && now != hold.seenAt) {
        // Where the lock is: a game started on the old path meanwhile has a
        // folder of its own there, and neither writes over the other's files.
        if (!hold.seenAt.empty() && firstToFind(hold.folder.serial, now))
            said = "User folder '" + debug::shownPath(hold.place.c_str()) + "' was moved to '"
                + debug::shownPath(now.c_str()) + "' while the game ran: this game writes the player's files there "
                + "from now on";
        if (!hold.seenAt.empty())
            hold.place = FilePath::fromSystem(refOf(now.c_str()));
        hold.seenAt = now;
        if (m_hold.get() == &hold)
            publishHold();
    }
    path = hold.place;
}

void HomeFileSystem::letGoOf(const Hold& hold, platform::HeldFolderLook look, std::string& said)
{
    // Another call let it go first, and said so.
    if (m_hold.get() != &hold)
        return;
    // The next write makes and holds one at the path (one found there: see
    // takeHold). What this game wrote in one out of reach, on a mount no path
    // of the process reaches, is lost with its file system, kept where that
    // is mounted elsewhere, or, where the mount table cannot tell (an
    // anonymous device), may be.
    const std::string again = "the files written from now on go to a folder held again at '"
        + debug::shownPath(m_directory.c_str()) + "', made again if none is there";
    std::string written;
    for (const std::string& name : hold.written)
        written += (written.empty() ? "'" : ", '") + debug::shownPath(name.c_str()) + "'";
    said = "User folder '" + debug::shownPath(hold.place.c_str()) + "' " + platform::describeHeldFolderLook(look)
        + (look == platform::HeldFolderLook::Removed ? std::string(", with the files in it")
                : written.empty()                    ? std::string(", and this game wrote nothing there")
                : look == platform::HeldFolderLook::Unmounted
                ? ", and what this game wrote there is not kept: " + written
                : look == platform::HeldFolderLook::Unanswered
                ? ", and what this game wrote there is wherever its file system kept it: " + written
                : look == platform::HeldFolderLook::Unlisted
                ? ", and what this game wrote there may be kept where its file system is mounted elsewhere: " + written
                : ", and what this game wrote there stays where its file system is mounted elsewhere: " + written)
        + "; " + again;
    // The calls that have it keep it until they end.
    m_folder.store(FolderState::NotHeld, std::memory_order_release);
    m_hold.reset();
    m_lost = look;
    publishHold();
}

HomeFileSystem::Folder HomeFileSystem::openFolder(bool made)
{
    // What the call needs is taken under the lock and the disk is looked at
    // without it; what the look found changes memory under it again. A hold
    // let go or not taken is given back once the lock is let go.
    Folder folder;
    std::shared_ptr<Hold> released;
    std::string said;
    {
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        goesThroughCurrent(folder);
    }
    if (folder.hold) {
        std::string now;
        bool covered = false;
        const platform::HeldFolderLook look
            = platform::lookAtHeldFolder(folder.hold->folder, now, folder.failure, &covered);
        {
            std::lock_guard<std::recursive_mutex> lock(m_holdLock);
            if (look == platform::HeldFolderLook::Reached) {
                seeFolderAt(*folder.hold, now, covered, folder.path, said);
            } else {
                // A look that failed for the process's own reasons fails
                // this call alone: the folder stays held.
                if (look != platform::HeldFolderLook::Failed)
                    letGoOf(*folder.hold, look, said);
                released = std::move(folder.hold);
            }
        }
        say(said);
        if (folder.hold || folder.failure != platform::FileStatus::Success)
            return folder;
    }
    // None held: the folder at the path is taken, when it is there and no
    // other game's.
    std::string directory;
    {
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        if (goesThroughCurrent(folder))
            return folder;
        directory = m_directory.c_str();
    }
    platform::FolderHold hold;
    const platform::FolderTake take = platform::holdFolder(directory.c_str(), kLockFileName, hold);
    std::shared_ptr<Hold> taken;
    std::string now;
    if (take.status == platform::FileStatus::Success) {
        taken = std::make_shared<Hold>();
        taken->folder = hold;
        platform::FileStatus ignored;
        platform::lookAtHeldFolder(hold, now, ignored);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        takeHold(directory, take, taken, now, made, folder, said);
    }
    say(said);
    return folder;
}

bool HomeFileSystem::goesThroughCurrent(Folder& folder)
{
    folder.hold = m_hold;
    folder.path = m_hold ? m_hold->place : FilePath::fromSystem(refOf(m_directory.c_str()));
    return m_folder.load(std::memory_order_acquire) != FolderState::NotHeld;
}

bool HomeFileSystem::holdDirectory()
{
    const FolderState seen = m_folder.load(std::memory_order_acquire);
    if (seen == FolderState::HeldElsewhere || seen == FolderState::Unlockable)
        return false;
    openFolder();
    return refusal() == nullptr;
}

void HomeFileSystem::takeHold(const std::string& directory, const platform::FolderTake& take,
    std::shared_ptr<Hold>& taken, const std::string& now, bool made, Folder& folder, std::string& said)
{
    // Another call took a folder, or found it another game's, or the
    // directory changed, meanwhile: this call goes through what is held now.
    if (goesThroughCurrent(folder) || directory != m_directory.c_str())
        return;
    switch (take.fault) {
    case platform::FolderTakeFault::None: tookHold(directory, taken, now, made, folder, said); return;
    case platform::FolderTakeFault::Lock: refuseFolder(directory, take.status, said); return;
    // The process's own want, not the folder's: this call fails with it.
    case platform::FolderTakeFault::Own: folder.failure = take.status; return;
    case platform::FolderTakeFault::Folder: break;
    }
    switch (take.status) {
    case platform::FileStatus::NotFound:
    case platform::FileStatus::FileInThePath:
    case platform::FileStatus::LinkLoop:
    case platform::FileStatus::NameTooLong:
        // Not there yet, or no folder to be reached: the first write makes
        // it and tries again, or says what stands in the way.
        m_unreached = platform::FileStatus::Success;
        return;
    default:
        // There, but it could not be opened or looked at: its share stopped
        // answering for a moment, or a folder above it may not be searched.
        // This call fails with the cause and nothing is marked: the next
        // call takes the path again, and the folder is held once it
        // answers. Said once while the same cause lasts.
        folder.failure = take.status;
        if (m_unreached != take.status)
            said = "User folder '" + debug::shownPath(directory.c_str()) + "' cannot be reached now: "
                + causeOf(take.status) + "; the player's files are neither read nor written there until it "
                + "can be, and each call tries it again";
        m_unreached = take.status;
        return;
    }
}

void HomeFileSystem::tookHold(const std::string& directory, std::shared_ptr<Hold>& taken, const std::string& now,
    bool made, Folder& folder, std::string& said)
{
    taken->place = now.empty() ? folder.path : FilePath::fromSystem(refOf(now.c_str()));
    taken->seenAt = now;
    // A folder at the path after the one held went, not made by this game,
    // holds the player's files (a copy put back, a link to one, what a mount
    // covered): as at a start, none is written over before it is read.
    taken->putBack = m_lost != platform::HeldFolderLook::NotHeld && !made;
    if (taken->putBack)
        said = "User folder '" + debug::shownPath(directory.c_str())
            + (m_lost == platform::HeldFolderLook::Removed ? "' was put back while the game ran"
                    : m_lost == platform::HeldFolderLook::Unanswered
                    ? "' is found at its path again, after the one held stopped answering while the game ran"
                    : "' is found at its path again, after the mount it was on was detached while the game ran")
            + ": this game holds it, and reads the player's files in it before it writes them";
    else if (m_unreached != platform::FileStatus::Success)
        said = "User folder '" + debug::shownPath(directory.c_str()) + "' is reached again: this game holds it";
    m_lost = platform::HeldFolderLook::NotHeld;
    m_unreached = platform::FileStatus::Success;
    m_hold = std::move(taken);
    m_folder.store(FolderState::Held, std::memory_order_release);
    publishHold();
    folder.hold = m_hold;
    folder.path = m_hold->place;
}

void HomeFileSystem::refuseFolder(const std::string& directory, platform::FileStatus status, std::string& said)
{
    if (status == platform::FileStatus::InUse) {
        m_folder.store(FolderState::HeldElsewhere, std::memory_order_release);
        said = "User folder '" + debug::shownPath(directory.c_str())
            + "' is in use by another running game: this one writes none of the player's files there (settings, "
            + "saves, replays, the log), and what it records is not kept";
        return;
    }
    // There and answering, but its lock could not be taken (a lock file
    // that cannot be made or is not a file, no locks on its file system):
    // every later try would fail the same way, and a second game on it
    // would not be kept out, so each would write over the other's files.
    // Neither writes there.
    m_folder.store(FolderState::Unlockable, std::memory_order_release);
    said = "User folder '" + debug::shownPath(directory.c_str())
        + "' could not be locked ("
        + (status == platform::FileStatus::NotRegularFile || status == platform::FileStatus::IsDirectory
                  ? std::string("its lock file '") + kLockFileName
                      + "' is a link, a folder, a FIFO or a device, left as it is"
                  : std::string(causeOf(status)))
        + "): a second game started on it would not be kept out, so this game writes none of the player's files "
        + "there (settings, saves, replays, the log), and what it records is not kept";
}

const char* HomeFileSystem::refusal() const
{
    switch (m_folder.load(std::memory_order_acquire)) {
    case FolderState::HeldElsewhere: return causeOf(platform::FileStatus::InUse);
    case FolderState::Unlockable: return "the user folder could not be locked";
    default: return nullptr;
    }
}

bool HomeFileSystem::unread(const char* name)
{
    const Folder folder = openFolder();
    {
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        if (!folder.hold || !folder.hold->putBack || folder.hold->known.count(name) != 0)
            return false;
    }
    return platform::entryExists(folder.descriptor(), nameIn(folder.descriptor(), folder.path, name, false).c_str());
}

namespace {

UserStorageResult refused(const char* why)
{
    UserStorageResult result = makeUserStorageResult(0, UserStorageError::FileNotWritable);
    result.message = why;
    return result;
}

} // namespace

FilePath HomeFileSystem::makePath(const char* name, const char* directory, bool acceptExisting)
{
    if (acceptExisting && FilePath::isAbsolute(refOf(name)) && platform::fileExists(name))
        return FilePath::fromSystem(refOf(name));
    // A name is the system's too (a player's file name, a setting's): only
    // '/' separates, and a backslash stays part of the name.
    std::string joined = directory;
    if (!joined.empty())
        joined += '/';
    joined += name;
    return FilePath::fromSystem(refOf(joined.c_str()));
}

UserStorageResult HomeFileSystem::fileSize(const char* name, UserStorageListener*)
{
    const Folder folder = openFolder();
    u64 size = 0;
    const platform::FileStatus status
        = folder.failure != platform::FileStatus::Success && !takenAsItIs(name, m_acceptExistingPaths) ? folder.failure
        : platform::getFileSize(
            folder.descriptor(), nameIn(folder.descriptor(), folder.path, name, m_acceptExistingPaths).c_str(), size);
    switch (status) {
    case platform::FileStatus::Success: return makeUserStorageResult(size, UserStorageError::NoError);
    case platform::FileStatus::NotFound: return makeUserStorageResult(0, UserStorageError::PathNotFound);
    // Not unexpected: a folder of the file's name is something a player makes.
    case platform::FileStatus::IsDirectory: return makeUserStorageResult(0, UserStorageError::IsAFolder);
    // Neither is a link loop or a failing disk: the answer names the cause.
    default: return failedWithCause(status);
    }
}

UserStorageResult HomeFileSystem::read(const char* name, void* buffer, u64 size, UserStorageListener*)
{
    const Folder folder = openFolder();
    const FilePath path = makePath(name, folder.path.c_str(), m_acceptExistingPaths);
    u64 bytes = 0;
    const platform::FileStatus status
        = folder.failure != platform::FileStatus::Success && !takenAsItIs(name, m_acceptExistingPaths) ? folder.failure
        : platform::readRegularFile(folder.descriptor(),
            nameIn(folder.descriptor(), folder.path, name, m_acceptExistingPaths).c_str(), buffer, size, bytes);
    if (folder.hold && (status == platform::FileStatus::Success || status == platform::FileStatus::NotFound)) {
        // What the player had in a folder put back is known now: a save
        // merges it, the settings took it. Known in the folder it was read
        // in, whatever is held by now.
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        folder.hold->known.insert(name);
    }
    switch (status) {
    case platform::FileStatus::Success:
        if (!m_quiet)
            QUERN_LOG(3) << "Reading user file '" << debug::shownPath(path.c_str()) << "'" << std::endl;
        return makeUserStorageResult(bytes, bytes == size ? UserStorageError::NoError : UserStorageError::ReadError);
    case platform::FileStatus::NotFound: return makeUserStorageResult(0, UserStorageError::PathNotFound);
    case platform::FileStatus::NotRegularFile: {
        // Refused before it is opened for good: a FIFO would hold the one
        // storage worker, and every later save with it. Its code says what
        // it is, so each reader decides what it does with one.
        QUERN_LOG(1) << "User file '" << debug::shownPath(path.c_str()) << "' not read: " << causeOf(status)
                     << std::endl;
        UserStorageResult result = makeUserStorageResult(0, UserStorageError::NotRegularFile);
        result.message = causeOf(status);
        return result;
    }
    case platform::FileStatus::IsDirectory:
        QUERN_LOG(1) << "User file '" << debug::shownPath(path.c_str()) << "' not read: " << causeOf(status)
                     << std::endl;
        return makeUserStorageResult(0, UserStorageError::IsAFolder);
    default:
        // Only a missing file is "not found"; one that is there but cannot be
        // read must never be taken for absent and written over.
        QUERN_LOG(1) << "User file '" << debug::shownPath(path.c_str()) << "' not read: " << causeOf(status)
                     << std::endl;
        UserStorageResult result = failedWithCause(status);
        result.value = bytes;
        return result;
    }
}

HomeFileSystem::Folder HomeFileSystem::readyFolder(const char* name, UserStorageResult& failure)
{
    Folder folder = openFolder();
    if (folder.failure != platform::FileStatus::Success)
        failure = failedWrite(makePath(name, folder.path.c_str(), false), folder.failure);
    if (folder.hold || folder.failure != platform::FileStatus::Success)
        return folder;
    // Before anything is made there: a folder another game holds gets no
    // sub-folder of this one's either.
    if (refusal()) {
        failure = refused(refusal());
        return folder;
    }
    // Not there yet, or removed while the game ran: made with whatever
    // folders above it are missing, and held before anything goes in,
    // unless another game took the path meanwhile.
    const FolderCreation made = createFolderWithParents(folder.path, m_quiet);
    if (made.linkToNothing)
        QUERN_LOG(1) << "User directory '" << debug::shownPath(made.level.c_str())
                     << "' not created: it is a link to something that is not there" << std::endl;
    else if (made.status != platform::FileStatus::Success)
        QUERN_LOG(1) << "User directory '" << debug::shownPath(made.level.c_str()) << "' not created: "
                     << causeOf(made.status) << std::endl;
    if (made.status != platform::FileStatus::Success) {
        failure = failedWrite(makePath(name, folder.path.c_str(), false), made.status);
        return folder;
    }
    folder = openFolder(made.made);
    // Another game took it, a file stands at the path, or it went again
    // before it could be held: the write says so and writes nothing at the
    // path unheld.
    if (!folder.hold)
        failure = refusal() ? refused(refusal())
                            : failedWrite(makePath(name, folder.path.c_str(), false),
                                  folder.failure != platform::FileStatus::Success ? folder.failure
                                      : platform::fileExists(folder.path.c_str()) ? platform::FileStatus::FileInThePath
                                                                                  : platform::FileStatus::NotFound);
    return folder;
}

int HomeFileSystem::openForWriting(const char* name, FilePath& path)
{
    UserStorageResult failure;
    const Folder folder = readyFolder(name, failure);
    path = folder.path;
    return folder.hold ? ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0) : -1;
}

UserStorageResult HomeFileSystem::write(const char* name, const void* data, u64 size, i32 flag, UserStorageListener*)
{
    UserStorageResult failure;
    const Folder folder = readyFolder(name, failure);
    if (!folder.hold)
        return failure;
    const int at = folder.descriptor();
    const std::string target = nameIn(at, folder.path, name, false);
    const FilePath path = makePath(name, folder.path.c_str(), false);
    bool unknown = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        unknown = (flag & kWrittenOverUnread) == 0 && folder.hold->putBack && !folder.hold->known.count(name) != 0;
    }
    if (unknown && platform::entryExists(at, target.c_str())) {
        QUERN_LOG(1) << "User file '" << debug::shownPath(path.c_str())
                     << "' not written: its folder was put back while the game ran, and it is not read yet"
                     << std::endl;
        return makeUserStorageResult(0, UserStorageError::NotReadYet);
    }
    if (!platform::fileExists(at, target.c_str())) {
        // A folder inside the user folder is made as its last level only.
        const std::size_t slash = target.rfind('/');
        if (slash != std::string::npos && slash != 0) {
            const std::string parent = target.substr(0, slash);
            if (!platform::fileExists(at, parent.c_str())) {
                if (!m_quiet)
                    QUERN_LOG(3) << "Creating user directory '" << debug::shownPath(path.parent().c_str()) << "'"
                                 << std::endl;
                const platform::FileStatus created = platform::createDirectory(at, parent.c_str());
                if (created != platform::FileStatus::Success && created != platform::FileStatus::AlreadyExists)
                    return failedWrite(path, created);
            }
        }
    } else if (platform::checkNotSpecialFile(at, target.c_str()) != platform::FileStatus::Success) {
        // Renaming over it would succeed, but whoever made it there meant it.
        return failedWrite(path, platform::FileStatus::NotRegularFile);
    }
    if (!m_quiet)
        QUERN_LOG(3) << "Writing user file '" << debug::shownPath(path.c_str()) << "'" << std::endl;
    const platform::FileStatus status = platform::replaceFile(at, target.c_str(), data, size);
    if (status != platform::FileStatus::Success)
        return failedWrite(path, status);
    // In the folder it was written in, whatever is held by now.
    std::lock_guard<std::recursive_mutex> lock(m_holdLock);
    folder.hold->known.insert(name);
    folder.hold->written.insert(name);
    return makeUserStorageResult(size, UserStorageError::NoError);
}

UserStorageResult HomeFileSystem::keepAside(const char* name, const char* asideName)
{
    const Folder folder = openFolder();
    if (refusal())
        return refused(refusal());
    const int at = folder.descriptor();
    const std::string fromName = nameIn(at, folder.path, name, false);
    const std::string toName = nameIn(at, folder.path, asideName, false);
    const FilePath from = makePath(name, folder.path.c_str(), false);
    const FilePath to = makePath(asideName, folder.path.c_str(), false);
    const auto notKept = [&](platform::FileStatus status) {
        QUERN_LOG(1) << "User file '" << debug::shownPath(from.c_str()) << "' not kept as '"
                     << debug::shownPath(to.c_str()) << "': " << causeOf(status) << std::endl;
        return makeUserStorageResult(0, writeErrorFor(status));
    };
    if (folder.failure != platform::FileStatus::Success)
        return notKept(folder.failure);
    if (!platform::entryExists(at, fromName.c_str()))
        return makeUserStorageResult(0, UserStorageError::PathNotFound);
    const auto numbered = [](const std::string& base, u32 number) { return base + "." + std::to_string(number); };
    // The copies below the first free number move up one, so the newest is
    // always `asideName`; only with every number taken is the oldest dropped.
    // A kill between two moves leaves a gap, which the next keep closes
    // without losing a copy. A move that fails stops the whole keep, so no
    // copy is ever renamed over.
    if (platform::entryExists(at, toName.c_str())) {
        u32 top = 1;
        while (top < kKeptCopies - 1 && platform::entryExists(at, numbered(toName, top).c_str()))
            ++top;
        const bool drops = top == kKeptCopies - 1 && platform::entryExists(at, numbered(toName, top).c_str());
        for (u32 number = top; number != 0; --number) {
            const std::string older = number == 1 ? toName : numbered(toName, number - 1);
            const platform::FileStatus moved
                = platform::renameReplacing(at, older.c_str(), numbered(toName, number).c_str());
            if (moved != platform::FileStatus::Success) {
                QUERN_LOG(1) << "Kept copy '"
                             << debug::shownPath((number == 1 ? to : numberedCopy(to, number - 1)).c_str())
                             << "' not moved to '" << debug::shownPath(numberedCopy(to, number).c_str())
                             << "': " << causeOf(moved) << std::endl;
                return makeUserStorageResult(0, writeErrorFor(moved));
            }
            if (drops && number == top)
                QUERN_LOG(2) << "Kept copy '" << debug::shownPath(numberedCopy(to, number).c_str())
                             << "' is dropped: only the newest " << kKeptCopies << " copies of '"
                             << debug::shownPath(from.c_str()) << "' are kept" << std::endl;
        }
    }
    const platform::FileStatus status = platform::renameReplacing(at, fromName.c_str(), toName.c_str());
    switch (status) {
    case platform::FileStatus::Success: return makeUserStorageResult(0, UserStorageError::NoError);
    case platform::FileStatus::NotFound: return makeUserStorageResult(0, UserStorageError::PathNotFound);
    default: return notKept(status);
    }
}

UserStorageResult HomeFileSystem::remove(const char* name, UserStorageListener*)
{
    const Folder folder = openFolder();
    if (refusal())
        return refused(refusal());
    if (folder.failure != platform::FileStatus::Success)
        return failedWithCause(folder.failure);
    switch (platform::deleteFile(
        folder.descriptor(), nameIn(folder.descriptor(), folder.path, name, m_acceptExistingPaths).c_str())) {
    case platform::FileStatus::Success: return makeUserStorageResult(0, UserStorageError::NoError);
    case platform::FileStatus::NotFound: return makeUserStorageResult(0, UserStorageError::PathNotFound);
    default: return unexpectedError(__LINE__);
    }
}

HomeFileSystem& getHomeFileSystem()
{
    // Never destroyed: code running at exit (the crash path, the log file) may still
    // need the user directory after static destruction has begun.
    static HomeFileSystem* const fileSystem = new HomeFileSystem();
    return *fileSystem;
}

void setUserDirectoryOverride(const char* path) { getHomeFileSystem().setDirectory(path); }

FilePath resolveUserDirectory(const char* userFilePath)
{
    // A folder from outside: a backslash is part of a name, so only the
    // slash forms make it absolute.
    const std::string text = userFilePath;
    const bool absolute = text.starts_with('/') || text.ends_with(':') || text.find(":/") == 1;
    const std::string current = absolute ? std::string() : FilePath::currentDirectory().c_str();
    return FilePath::fromSystem(refOf((current.empty() ? text : current + "/" + text).c_str()));
}

} // namespace quern::io
