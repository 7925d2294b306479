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
#include <mutex>
#include <string>
#include <unistd.h>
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

// Whether no file system of this process found the held folder at `place`
// before.
bool firstToFind(const std::string& place)
{
    static std::mutex lock;
    static std::vector<std::string>* const found = new std::vector<std::string>();
    std::lock_guard<std::mutex> guard(lock);
    if (std::find(found->begin(), found->end(), place) != found->end())
        return false;
    found->push_back(place);
    return true;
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

HomeFileSystem::~HomeFileSystem() { platform::releaseFolder(m_hold); }

void HomeFileSystem::setDirectory(const char* path)
{
    platform::FolderHold letGo;
    {
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        // The start sets the folder twice (before and after settings.ini is
        // read): the same folder is not found and said anew.
        if (std::strcmp(m_directory.c_str(), path ? path : "") == 0)
            return;
        // A crash from now on leaves nothing in the folder let go.
        m_folder.store(FolderState::NotHeld, std::memory_order_release);
        publishHold();
        letGo = m_hold;
        m_hold = platform::FolderHold {};
        ++m_holdChanges;
        m_directory.assign(path ? path : "");
        m_place = FilePath::fromSystem(refOf(m_directory.c_str()));
        m_seenAt.clear();
        m_lostFolder = m_putBack = false;
        m_known.clear();
        m_written.clear();
    }
    // Its lock file goes on the disk: not under the lock.
    platform::releaseFolder(letGo);
}

void HomeFileSystem::publishHold() { m_crashRecord.publish(m_place.c_str(), isHeld() ? &m_hold : nullptr); }

namespace {

// A descriptor of one call's folder, closed with it; kCurrentFolder is none.
class FolderDescriptor {
public:
    explicit FolderDescriptor(int descriptor) : m_descriptor(descriptor) { }
    ~FolderDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// `name` as a call in `folder` takes it: relative to a held folder's
// descriptor, or joined to the folder's path without one. An absolute name
// the file system accepts as it is stays so (the system ignores the folder).
std::string nameIn(int folder, const FilePath& path, const char* name, bool acceptExisting)
{
    if (acceptExisting && FilePath::isAbsolute(refOf(name)) && platform::fileExists(name))
        return name;
    if (folder == platform::kCurrentFolder)
        return HomeFileSystem::makePath(name, path.c_str(), false).c_str();
    const FilePath relative(refOf(name));
    const char* text = relative.c_str();
    while (*text == '/')
        ++text;
    return text;
}

} // namespace

FilePath HomeFileSystem::place()
{
    FilePath folder;
    const FolderDescriptor descriptor(openFolder(folder));
    return folder;
}

namespace {

void say(const std::string& said)
{
    if (!said.empty())
        QUERN_LOG(1) << said << std::endl;
}

} // namespace

bool HomeFileSystem::seeFolderAt(u64 seen, const std::string& now, FilePath& folder, std::string& said)
{
    std::lock_guard<std::recursive_mutex> lock(m_holdLock);
    if (m_holdChanges != seen)
        return false;
    if (!now.empty() && now != m_seenAt) {
        // Where the lock is: a game started on the old path meanwhile has a
        // folder of its own there, and neither writes over the other's files.
        // Said once for the game, though more than one file system of it
        // may find it.
        if (!m_seenAt.empty() && firstToFind(now))
            said = "User folder '" + debug::shownPath(m_place.c_str()) + "' was moved to '"
                + debug::shownPath(now.c_str()) + "' while the game ran: this game writes the player's files there "
                + "from now on";
        if (!m_seenAt.empty()) {
            m_place = FilePath::fromSystem(refOf(now.c_str()));
            publishHold();
        }
        m_seenAt = now;
    }
    folder = m_place;
    return true;
}

bool HomeFileSystem::letGoOfFolder(
    u64 seen, platform::HeldFolderLook look, platform::FolderHold& released, std::string& said)
{
    std::lock_guard<std::recursive_mutex> lock(m_holdLock);
    if (m_holdChanges != seen)
        return false;
    // Made and held anew by the next write, as at the start, unless another
    // game holds the path by then. One found there instead is the player's
    // (a copy put back): see takeHold.
    const std::string again = "the files written from now on go to a folder held again at '"
        + debug::shownPath(m_directory.c_str()) + "', made again if none is there";
    if (look == platform::HeldFolderLook::Unreachable) {
        // Still there, on a file system no one can reach (unmounted lazily):
        // every file this game wrote in it is as lost to the player.
        std::string lost;
        for (const std::string& name : m_written)
            lost += (lost.empty() ? "'" : ", '") + debug::shownPath(name.c_str()) + "'";
        said = "User folder '" + debug::shownPath(m_place.c_str())
            + "' is gone: no path reaches it any more (its file system was unmounted while the game ran), and "
            + (lost.empty() ? std::string("this game wrote nothing there")
                            : "what this game wrote there is not kept: " + lost)
            + "; " + again;
    } else {
        said = "User folder '" + debug::shownPath(m_place.c_str())
            + "' was removed while the game ran, with the files in it: " + again;
    }
    m_folder.store(FolderState::NotHeld, std::memory_order_release);
    publishHold();
    released = m_hold;
    m_hold = platform::FolderHold {};
    ++m_holdChanges;
    m_place = FilePath::fromSystem(refOf(m_directory.c_str()));
    m_lostFolder = true;
    m_putBack = false;
    m_known.clear();
    m_written.clear();
    return true;
}

int HomeFileSystem::openFolder(FilePath& folder, bool made)
{
    // What the call needs is taken under the lock, the disk is looked at
    // without it, and what it found is published under it again, unless
    // another call changed the hold meanwhile: then it looks again.
    for (;;) {
        platform::FolderHold hold;
        FolderState state;
        std::string directory;
        u64 seen;
        {
            std::lock_guard<std::recursive_mutex> lock(m_holdLock);
            state = m_folder.load(std::memory_order_acquire);
            hold = m_hold;
            directory = m_directory.c_str();
            seen = m_holdChanges;
            folder = m_place;
        }
        std::string said;
        if (state == FolderState::Held) {
            std::string now;
            platform::HeldFolderLook look = platform::HeldFolderLook::Reached;
            const int descriptor = platform::openHeldFolder(hold, now, look);
            if (descriptor >= 0) {
                const bool current = seeFolderAt(seen, now, folder, said);
                say(said);
                if (current)
                    return descriptor;
                ::close(descriptor);
                continue;
            }
            platform::FolderHold released;
            if (letGoOfFolder(seen, look, released, said)) {
                platform::releaseFolder(released);
                say(said);
            }
            continue;
        }
        if (state != FolderState::NotHeld)
            return platform::kCurrentFolder;
        platform::FolderHold taken;
        const platform::FileStatus status = platform::holdFolder(directory.c_str(), kLockFileName, taken);
        const bool current = takeHold(seen, status, taken, made, said);
        say(said);
        if (!current) {
            platform::releaseFolder(taken);
            continue;
        }
        // Once held, where it is is looked at as for any folder held.
        if (status != platform::FileStatus::Success)
            return platform::kCurrentFolder;
    }
}

bool HomeFileSystem::holdDirectory()
{
    const FolderState seen = m_folder.load(std::memory_order_acquire);
    if (seen == FolderState::HeldElsewhere || seen == FolderState::Unlockable)
        return false;
    FilePath folder;
    const FolderDescriptor descriptor(openFolder(folder));
    return refusal() == nullptr;
}

bool HomeFileSystem::takeHold(
    u64 seen, platform::FileStatus status, platform::FolderHold& taken, bool made, std::string& said)
{
    std::lock_guard<std::recursive_mutex> lock(m_holdLock);
    if (m_holdChanges != seen)
        return false;
    switch (status) {
    case platform::FileStatus::Success:
        m_hold = taken;
        taken = platform::FolderHold {};
        ++m_holdChanges;
        m_place = FilePath::fromSystem(refOf(m_directory.c_str()));
        m_seenAt.clear();
        m_folder.store(FolderState::Held, std::memory_order_release);
        publishHold();
        // A folder at the path after the one held went, not made by this
        // game, holds the player's files (a copy put back, a link to one):
        // as at a start, none is written over before it is read.
        m_putBack = m_lostFolder && !made;
        m_lostFolder = false;
        m_known.clear();
        m_written.clear();
        if (m_putBack)
            said = "User folder '" + debug::shownPath(directory())
                + "' was put back while the game ran: this game holds it, and reads the player's files in it before "
                + "it writes them";
        return true;
    case platform::FileStatus::InUse:
        m_folder.store(FolderState::HeldElsewhere, std::memory_order_release);
        ++m_holdChanges;
        said = "User folder '" + debug::shownPath(directory())
            + "' is in use by another running game: this one writes none of the player's files there (settings, "
            + "saves, replays, the log), and what it records is not kept";
        return true;
    case platform::FileStatus::NotFound:
    case platform::FileStatus::FileInThePath:
    case platform::FileStatus::LinkLoop:
    case platform::FileStatus::NameTooLong:
        // Not there yet, or no folder to be reached: the first write makes
        // it and tries again, or says what stands in the way.
        return true;
    default:
        // There, but neither the folder nor its lock file could be locked
        // (a lock file that cannot be made or is not a file, a failing disk,
        // no locks on its file system): every later try would fail the same
        // way, and a second game on it would not be kept out, so each would
        // write over the other's files. Neither writes there.
        m_folder.store(FolderState::Unlockable, std::memory_order_release);
        ++m_holdChanges;
        said = "User folder '" + debug::shownPath(directory()) + "' could not be locked against another running game ("
            + (status == platform::FileStatus::NotRegularFile || status == platform::FileStatus::IsDirectory
                      ? std::string("its lock file '") + kLockFileName
                          + "' is a link, a folder, a FIFO or a device, left as it is"
                      : std::string(causeOf(status)))
            + "): this game writes none of the player's files there (settings, saves, replays, the log), and what it "
            + "records is not kept";
        return true;
    }
}

const char* HomeFileSystem::refusal() const
{
    switch (m_folder.load(std::memory_order_acquire)) {
    case FolderState::HeldElsewhere: return causeOf(platform::FileStatus::InUse);
    case FolderState::Unlockable: return "the user folder could not be locked against another running game";
    default: return nullptr;
    }
}

void HomeFileSystem::noteKnown(const char* name)
{
    if (m_putBack && std::find(m_known.begin(), m_known.end(), name) == m_known.end())
        m_known.emplace_back(name);
}

bool HomeFileSystem::unread(const char* name)
{
    FilePath folder;
    const FolderDescriptor descriptor(openFolder(folder));
    {
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        if (!m_putBack || descriptor.get() < 0 || std::find(m_known.begin(), m_known.end(), name) != m_known.end())
            return false;
    }
    return platform::entryExists(descriptor.get(), nameIn(descriptor.get(), folder, name, false).c_str());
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
    FilePath path = FilePath::fromSystem(refOf(directory));
    path.append(refOf(name));
    return path;
}

UserStorageResult HomeFileSystem::fileSize(const char* name, UserStorageListener*)
{
    FilePath folder;
    const FolderDescriptor descriptor(openFolder(folder));
    u64 size = 0;
    const platform::FileStatus status = platform::getFileSize(
        descriptor.get(), nameIn(descriptor.get(), folder, name, m_acceptExistingPaths).c_str(), size);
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
    FilePath folder;
    const FolderDescriptor descriptor(openFolder(folder));
    const FilePath path = makePath(name, folder.c_str(), m_acceptExistingPaths);
    u64 bytes = 0;
    const platform::FileStatus status = platform::readRegularFile(
        descriptor.get(), nameIn(descriptor.get(), folder, name, m_acceptExistingPaths).c_str(), buffer, size, bytes);
    if (descriptor.get() >= 0 && (status == platform::FileStatus::Success || status == platform::FileStatus::NotFound)) {
        // What the player had in a folder put back is known now: a save
        // merges it, the settings took it.
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        noteKnown(name);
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

int HomeFileSystem::readyFolder(const char* name, FilePath& folder, UserStorageResult& failure)
{
    int descriptor = openFolder(folder);
    if (descriptor >= 0)
        return descriptor;
    // Before anything is made there: a folder another game holds gets no
    // sub-folder of this one's either.
    if (refusal()) {
        failure = refused(refusal());
        return -1;
    }
    // Not there yet, or removed while the game ran: made with whatever
    // folders above it are missing, and held before anything goes in,
    // unless another game took the path meanwhile.
    const FolderCreation made = createFolderWithParents(folder, m_quiet);
    if (made.linkToNothing)
        QUERN_LOG(1) << "User directory '" << debug::shownPath(made.level.c_str())
                     << "' not created: it is a link to something that is not there" << std::endl;
    else if (made.status != platform::FileStatus::Success)
        QUERN_LOG(1) << "User directory '" << debug::shownPath(made.level.c_str()) << "' not created: "
                     << causeOf(made.status) << std::endl;
    if (made.status != platform::FileStatus::Success) {
        failure = failedWrite(makePath(name, folder.c_str(), false), made.status);
        return -1;
    }
    descriptor = openFolder(folder, made.made);
    if (descriptor >= 0)
        return descriptor;
    // Another game took it, a file stands at the path, or it went again
    // before it could be held: the write says so and writes nothing at the
    // path unheld.
    failure = refusal() ? refused(refusal())
                        : failedWrite(makePath(name, folder.c_str(), false),
                              platform::fileExists(folder.c_str()) ? platform::FileStatus::FileInThePath
                                                                   : platform::FileStatus::NotFound);
    return -1;
}

int HomeFileSystem::openForWriting(const char* name, FilePath& folder)
{
    UserStorageResult failure;
    return readyFolder(name, folder, failure);
}

UserStorageResult HomeFileSystem::write(const char* name, const void* data, u64 size, i32 flag, UserStorageListener*)
{
    FilePath folder;
    UserStorageResult failure;
    const FolderDescriptor descriptor(readyFolder(name, folder, failure));
    if (descriptor.get() < 0)
        return failure;
    const std::string target = nameIn(descriptor.get(), folder, name, false);
    const FilePath path = makePath(name, folder.c_str(), false);
    bool unknown = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_holdLock);
        unknown = (flag & kWrittenOverUnread) == 0 && m_putBack
            && std::find(m_known.begin(), m_known.end(), name) == m_known.end();
    }
    if (unknown && platform::entryExists(descriptor.get(), target.c_str())) {
        QUERN_LOG(1) << "User file '" << debug::shownPath(path.c_str())
                     << "' not written: its folder was put back while the game ran, and it is not read yet"
                     << std::endl;
        return makeUserStorageResult(0, UserStorageError::NotReadYet);
    }
    if (!platform::fileExists(descriptor.get(), target.c_str())) {
        // A folder inside the user folder is made as its last level only.
        const std::size_t slash = target.rfind('/');
        if (slash != std::string::npos && slash != 0) {
            const std::string parent = target.substr(0, slash);
            if (!platform::fileExists(descriptor.get(), parent.c_str())) {
                if (!m_quiet)
                    QUERN_LOG(3) << "Creating user directory '" << debug::shownPath(path.parent().c_str()) << "'"
                                 << std::endl;
                const platform::FileStatus created = platform::createDirectory(descriptor.get(), parent.c_str());
                if (created != platform::FileStatus::Success && created != platform::FileStatus::AlreadyExists)
                    return failedWrite(path, created);
            }
        }
    } else if (platform::checkNotSpecialFile(descriptor.get(), target.c_str()) != platform::FileStatus::Success) {
        // Renaming over it would succeed, but whoever made it there meant it.
        return failedWrite(path, platform::FileStatus::NotRegularFile);
    }
    if (!m_quiet)
        QUERN_LOG(3) << "Writing user file '" << debug::shownPath(path.c_str()) << "'" << std::endl;
    const platform::FileStatus status = platform::replaceFile(descriptor.get(), target.c_str(), data, size);
    if (status != platform::FileStatus::Success)
        return failedWrite(path, status);
    std::lock_guard<std::recursive_mutex> lock(m_holdLock);
    noteKnown(name);
    if (std::find(m_written.begin(), m_written.end(), name) == m_written.end())
        m_written.emplace_back(name);
    return makeUserStorageResult(size, UserStorageError::NoError);
}

UserStorageResult HomeFileSystem::keepAside(const char* name, const char* asideName)
{
    FilePath folder;
    const FolderDescriptor descriptor(openFolder(folder));
    if (refusal())
        return refused(refusal());
    const int at = descriptor.get();
    const std::string fromName = nameIn(at, folder, name, false);
    const std::string toName = nameIn(at, folder, asideName, false);
    const FilePath from = makePath(name, folder.c_str(), false);
    const FilePath to = makePath(asideName, folder.c_str(), false);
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
    default:
        QUERN_LOG(1) << "User file '" << debug::shownPath(from.c_str()) << "' not kept as '"
                     << debug::shownPath(to.c_str()) << "': " << causeOf(status) << std::endl;
        return makeUserStorageResult(0, writeErrorFor(status));
    }
}

UserStorageResult HomeFileSystem::remove(const char* name, UserStorageListener*)
{
    FilePath folder;
    const FolderDescriptor descriptor(openFolder(folder));
    if (refusal())
        return refused(refusal());
    switch (platform::deleteFile(
        descriptor.get(), nameIn(descriptor.get(), folder, name, m_acceptExistingPaths).c_str())) {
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
