#include "quern/io/HomeFileSystem.h"

#include "SwapBeforeCreate.h"
#include "TempDirectory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using quern::io::HomeFileSystem;
using quern::io::UserStorageError;
using quern::io::UserStorageResult;
using quern::test::TempDirectory;

void expectResult(const UserStorageResult& result, quern::u64 value, UserStorageError code, const char* message)
{
    EXPECT_EQ(result.value, value);
    EXPECT_EQ(result.code, code);
    EXPECT_STREQ(result.message, message);
    EXPECT_EQ(result.name, nullptr);
    EXPECT_EQ(result.operation, quern::io::UserStorageOperation::None);
}

class HomeFileSystemTest : public testing::Test {
protected:
    HomeFileSystemTest()
    {
        fs.setDirectory(dir.path().c_str());
        fs.setQuiet(true);
    }

    TempDirectory dir;
    HomeFileSystem fs;
};

TEST_F(HomeFileSystemTest, ReadsWholeFile)
{
    dir.writeFile("settings.ini", "[Audio]\nenabled=1\n");
    char buffer[18] = {};
    expectResult(fs.read("settings.ini", buffer, sizeof(buffer)), 18, UserStorageError::NoError, "No error");
    EXPECT_EQ(std::string(buffer, 18), "[Audio]\nenabled=1\n");
}

TEST_F(HomeFileSystemTest, ReadingAMissingFileIsPathNotFound)
{
    char buffer[4];
    expectResult(fs.read("none.save", buffer, sizeof(buffer)), 0, UserStorageError::PathNotFound, "Path not found");
}

TEST_F(HomeFileSystemTest, ShortReadReportsTheBytesRead)
{
    dir.writeFile("small.bin", std::string(40, 'x'));
    char buffer[100];
    expectResult(fs.read("small.bin", buffer, sizeof(buffer)), 40, UserStorageError::ReadError, "Read error");
}

// Only a missing file is "not found" (which callers may write over) and only a
// cut one is a short read (damaged): one that is there but cannot be read is neither.
TEST_F(HomeFileSystemTest, AFileThatCannotBeReadIsNeitherMissingNorShort)
{
    char buffer[8];
    if (::geteuid() != 0) { // the superuser reads any file
        dir.writeFile("locked.save", "bytes");
        std::filesystem::permissions(dir.path() / "locked.save", std::filesystem::perms::none);
        EXPECT_EQ(fs.read("locked.save", buffer, sizeof buffer).code, UserStorageError::UnknownError);
    }
}

// Answers every lock of this process as NFS answers it while it lives
// (see NfsLockPreload.cpp, linked into this program).
class NfsLocks {
public:
    NfsLocks() { ::setenv("QUERN_NFS_LOCKS", "1", 1); }
    ~NfsLocks() { ::unsetenv("QUERN_NFS_LOCKS"); }
    NfsLocks(const NfsLocks&) = delete;
    NfsLocks& operator=(const NfsLocks&) = delete;
};

constexpr uid_t kNobody = 65534;

// Another running game on `folder` (FolderHolder.cpp): a process of its own
// that takes the folder as a game does (its locks answered as NFS answers
// them, or as this system does; as the user `user` when not 0), writes the
// files `writes` names, and keeps what it took until it is ended.
class OtherGame {
public:
    enum class Took { Held, InUse, Refused, Failed };

    OtherGame(const std::filesystem::path& folder, bool nfsLocks, uid_t user = 0,
        std::vector<std::string> writes = {})
    {
        int report[2];
        int release[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        std::vector<std::string> arguments { QUERN_FOLDER_HOLDER, folder.string() };
        arguments.insert(arguments.end(), writes.begin(), writes.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::dup2(report[1], STDOUT_FILENO) < 0 || ::dup2(release[0], STDIN_FILENO) < 0)
                ::_exit(126);
            if (nfsLocks)
                ::setenv("QUERN_NFS_LOCKS", "1", 1);
            else
                ::unsetenv("QUERN_NFS_LOCKS");
            if (user != 0 && (::setgid(user) != 0 || ::setuid(user) != 0))
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(report[1]);
        ::close(release[0]);
        m_release = release[1];
        char said[2] = {};
        const bool answered = ::read(report[0], said, 2) == 2;
        ::close(report[0]);
        m_took = !answered ? Took::Failed
            : said[0] == 'H' ? Took::Held
            : said[0] == 'E' ? Took::InUse
                             : Took::Refused;
        m_written = answered && said[1] == 'W';
    }
    ~OtherGame() { end(); }
    OtherGame(const OtherGame&) = delete;
    OtherGame& operator=(const OtherGame&) = delete;

    Took took() const { return m_took; }
    bool written() const { return m_written; }
    // The game ends, and its locks go with it.
    void end()
    {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    Took m_took = Took::Failed;
    bool m_written = false;
};

const char* nameOf(OtherGame::Took took)
{
    switch (took) {
    case OtherGame::Took::Held: return "held";
    case OtherGame::Took::InUse: return "in use";
    case OtherGame::Took::Refused: return "refused";
    default: return "failed";
    }
}

std::vector<std::string> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A file system that locks only files open for writing (NFS, SMB) cannot
// lock a folder: the folder was refused there, and no log, settings or save
// was ever kept. The lock file holds the folder instead: every write, a
// folder made by the first write included, lands; the lock file is a
// regular file for this user alone, empty.
TEST_F(HomeFileSystemTest, AFolderWhoseLocksAreAnsweredAsNfsAnswersThemKeepsThePlayersFiles)
{
    const NfsLocks nfs;
    for (const char* folderName : { "there", "made/by/the/write" }) {
        SCOPED_TRACE(folderName);
        const std::filesystem::path folder = dir.path() / folderName;
        if (std::string(folderName) == "there")
            std::filesystem::create_directory(folder);
        HomeFileSystem game;
        game.setDirectory(folder.c_str());
        game.setQuiet(true);
        quern::test::LogCapture said(1);
        for (const char* name : { "settings.ini", "harmonizelog.txt", "default.save", "replays/run.rec" })
            EXPECT_EQ(game.write(name, "kept", 4).code, UserStorageError::NoError) << name << "\n" << said.text();
        EXPECT_EQ(game.keepAside("default.save", "default.save.damaged").code, UserStorageError::NoError);
        EXPECT_TRUE(game.holdDirectory());
        EXPECT_EQ(game.refusal(), nullptr);
        EXPECT_EQ(said.text(), "");
        EXPECT_EQ(entriesOf(folder), (std::vector<std::string> { "default.save.damaged", HomeFileSystem::kLockFileName,
                                         "harmonizelog.txt", "replays", "settings.ini" }));
        struct stat lockFile { };
        ASSERT_EQ(::lstat((folder / HomeFileSystem::kLockFileName).c_str(), &lockFile), 0);
        EXPECT_TRUE(S_ISREG(lockFile.st_mode));
        EXPECT_EQ(lockFile.st_mode & 07777, 0600u);
        EXPECT_EQ(lockFile.st_size, 0);
    }
}

// Two games on one folder keep each other out whichever locks each can
// take: both on a file system that locks only files open for writing, or
// one there and one where the folder itself locks (the same folder seen
// from two systems, or a game that locks only the folder). The first holds,
// the second is refused as in use and says so; once the first is gone the
// folder is free.
TEST_F(HomeFileSystemTest, TwoGamesKeepEachOtherOutWhicheverLocksEachTakes)
{
    struct Case {
        bool firstNfs;
        bool secondNfs;
    };
    const Case cases[] = { { true, true }, { true, false }, { false, true }, { false, false } };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("first ") + (c.firstNfs ? "NFS" : "local") + ", second "
            + (c.secondNfs ? "NFS" : "local"));
        const std::filesystem::path folder = dir.path() / std::to_string(index++);
        std::filesystem::create_directory(folder);
        OtherGame first(folder, c.firstNfs);
        ASSERT_EQ(nameOf(first.took()), std::string("held"));
        {
            std::optional<NfsLocks> nfs;
            if (c.secondNfs)
                nfs.emplace();
            HomeFileSystem second;
            second.setDirectory(folder.c_str());
            second.setQuiet(true);
            quern::test::LogCapture said(1);
            EXPECT_EQ(second.write("default.save", "second", 6).code, UserStorageError::FileNotWritable);
            EXPECT_STREQ(second.refusal(), "the user folder is in use by another running game");
            EXPECT_EQ(said.count("is in use by another running game"), 1u) << said.text();
            EXPECT_FALSE(std::filesystem::exists(folder / "default.save"));
        }
        first.end();
        std::optional<NfsLocks> nfs;
        if (c.secondNfs)
            nfs.emplace();
        HomeFileSystem next;
        next.setDirectory(folder.c_str());
        next.setQuiet(true);
        EXPECT_EQ(next.write("default.save", "next", 4).code, UserStorageError::NoError);
    }
}

// A folder the player may write in but not read (mode 0300) cannot be
// opened to be locked: it was refused, and nothing kept. Its lock file can
// be made and locked: the game holds it, writes there, and keeps out a
// second game, one that can also lock the folder itself (the superuser's)
// included, in either order. The superuser reads every folder, so the
// player's games run as an ordinary user.
TEST_F(HomeFileSystemTest, AFolderThePlayerMayWriteButNotReadIsHeldByItsLockFile)
{
    const std::filesystem::path folder = dir.path() / "user";
    std::filesystem::create_directory(folder);
    const bool superuser = ::geteuid() == 0;
    const uid_t player = superuser ? kNobody : 0;
    if (superuser) {
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
    {
        OtherGame playersGame(folder, false, player, { "settings.ini", "default.save", "replays/run.rec" });
        ASSERT_EQ(nameOf(playersGame.took()), std::string("held"));
        EXPECT_TRUE(playersGame.written());
    }
    {
        OtherGame playersGame(folder, false, player);
        ASSERT_EQ(nameOf(playersGame.took()), std::string("held"));
        HomeFileSystem second;
        second.setDirectory(folder.c_str());
        second.setQuiet(true);
        EXPECT_FALSE(second.holdDirectory());
        EXPECT_STREQ(second.refusal(), "the user folder is in use by another running game");
    }
    HomeFileSystem first;
    first.setDirectory(folder.c_str());
    first.setQuiet(true);
    ASSERT_TRUE(first.holdDirectory());
    OtherGame playersGame(folder, false, player);
    EXPECT_EQ(nameOf(playersGame.took()), std::string("in use"));
    playersGame.end();
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string> { "default.save", HomeFileSystem::kLockFileName, "replays",
                                     "settings.ini" }));
}

// The start takes the folder it first has and then the one the settings
// name: the first keeps no trace of a game that went on elsewhere. A lock
// file the game found there stays as it was.
TEST_F(HomeFileSystemTest, AFolderTheGameLetsGoKeepsNoLockFileOfItsOwn)
{
    for (const bool nfsLocks : { false, true }) {
        SCOPED_TRACE(nfsLocks ? "NFS" : "local");
        std::optional<NfsLocks> nfs;
        if (nfsLocks)
            nfs.emplace();
        const std::filesystem::path first = dir.path() / (nfsLocks ? "nfs-first" : "first");
        const std::filesystem::path found = dir.path() / (nfsLocks ? "nfs-found" : "found");
        const std::filesystem::path next = dir.path() / (nfsLocks ? "nfs-next" : "next");
        for (const auto& folder : { first, found, next })
            std::filesystem::create_directory(folder);
        std::ofstream(found / HomeFileSystem::kLockFileName) << "someone's";
        HomeFileSystem game;
        game.setQuiet(true);
        for (const auto& folder : { first, found }) {
            game.setDirectory(folder.c_str());
            ASSERT_TRUE(game.holdDirectory());
            EXPECT_TRUE(std::filesystem::exists(folder / HomeFileSystem::kLockFileName));
        }
        game.setDirectory(next.c_str());
        ASSERT_TRUE(game.holdDirectory());
        EXPECT_EQ(entriesOf(first), std::vector<std::string> {});
        EXPECT_EQ(dir.readFile((found / HomeFileSystem::kLockFileName).lexically_relative(dir.path()).string()),
            "someone's");
        OtherGame other(first, nfsLocks);
        EXPECT_EQ(nameOf(other.took()), std::string("held"));
    }
}

// A file system that gives no locks at all (a share mounted without its
// lock service) cannot keep a second game out: the folder is refused, said
// once with that cause, which was once "an input/output error".
TEST_F(HomeFileSystemTest, AFolderOnAFileSystemWithoutLocksIsRefusedWithThatCause)
{
    ::setenv("QUERN_NFS_LOCKS", "none", 1);
    HomeFileSystem game;
    game.setDirectory(dir.path().c_str());
    game.setQuiet(true);
    quern::test::LogCapture said(1);
    const UserStorageResult written = game.write("default.save", "kept", 4);
    ::unsetenv("QUERN_NFS_LOCKS");
    EXPECT_EQ(written.code, UserStorageError::FileNotWritable);
    EXPECT_EQ(said.count("could not be locked (its file system gives no locks"), 1u)
        << said.text();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "default.save"));
}

// Whatever stands at the lock file's name was put there by someone: it is
// never followed, opened for good or cut. Where the folder itself is
// locked that lock holds it, and the thing is left as it is; where only a
// file can be locked, the folder cannot be, and is refused with that
// cause, said once. A file of bytes there is locked as it is.
TEST_F(HomeFileSystemTest, WhatStandsAtTheLockFilesNameIsLeftAsItIs)
{
    const std::filesystem::path outside = dir.path() / "outside.txt";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        bool heldWithNfs;
    };
    const Case cases[] = {
        { "a link to a file not there", [&](const auto& at) { std::filesystem::create_symlink(outside, at); }, false },
        { "a link to a file", [&](const auto& at) {
             std::ofstream(outside) << "outside";
             std::filesystem::create_symlink(outside, at);
         }, false },
        { "a FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false },
        { "a folder", [](const auto& at) { std::filesystem::create_directory(at); }, false },
        { "a file of bytes", [](const auto& at) { std::ofstream(at) << "someone's"; }, true },
    };
    int index = 0;
    for (const bool nfsLocks : { true, false }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (nfsLocks ? ", NFS" : ", local"));
            std::filesystem::remove(outside);
            const std::filesystem::path folder = dir.path() / std::to_string(index++);
            std::filesystem::create_directory(folder);
            const std::filesystem::path lockFile = folder / HomeFileSystem::kLockFileName;
            c.make(lockFile);
            const std::string outsideBefore = dir.readFile("outside.txt");
            const bool outsideThere = std::filesystem::exists(outside);
            std::optional<NfsLocks> nfs;
            if (nfsLocks)
                nfs.emplace();
            HomeFileSystem game;
            game.setDirectory(folder.c_str());
            game.setQuiet(true);
            quern::test::LogCapture said(1);
            const bool held = !nfsLocks || c.heldWithNfs;
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(game.write("default.save", "kept", 4).code,
                    held ? UserStorageError::NoError : UserStorageError::FileNotWritable);
            if (held) {
                EXPECT_EQ(said.text(), "");
            } else {
                EXPECT_EQ(said.count(std::string("could not be locked (its lock file '")
                              + HomeFileSystem::kLockFileName + "' is a link, a folder, a FIFO or a device"),
                    1u)
                    << said.text();
                EXPECT_FALSE(std::filesystem::exists(folder / "default.save"));
            }
            EXPECT_EQ(std::filesystem::exists(outside), outsideThere);
            EXPECT_EQ(dir.readFile("outside.txt"), outsideBefore);
            if (std::string(c.what) == "a file of bytes") {
                EXPECT_EQ(dir.readFile(lockFile.lexically_relative(dir.path()).string()), "someone's");
            }
        }
    }
}

// Where a crash finds the folder the game holds: its path now, or what
// became of it when it finds none ("was removed while the game ran").
std::string heldPlaceOf(const HomeFileSystem& game)
{
    char found[quern::platform::kHeldFolderPathSize] = {};
    quern::platform::HeldFolderLook look = quern::platform::HeldFolderLook::Reached;
    const int folder = game.openHeldPlace(found, look);
    if (folder < 0)
        return quern::platform::describeHeldFolderLook(look);
    ::close(folder);
    return found;
}

// A folder moved while the game runs keeps the game's lock: the game goes
// on writing there, says so once, and never makes the folder again at the
// path, where a second game then started has a folder of its own and
// neither writes over the other's files. A read finds what was written. A
// crash finds it where it is, before any call noticed the move too.
TEST_F(HomeFileSystemTest, AFolderMovedWhileTheGameRunsIsFollowedAndSaidOnce)
{
    const std::filesystem::path folder = dir.path() / "user";
    const std::filesystem::path moved = dir.path() / "moved";
    HomeFileSystem game;
    game.setDirectory(folder.c_str());
    game.setQuiet(true);
    // The game's replays have a file system of their own on the folder.
    HomeFileSystem replays;
    replays.setDirectory(folder.c_str());
    replays.setQuiet(true);
    ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);
    ASSERT_TRUE(replays.holdDirectory());
    EXPECT_EQ(heldPlaceOf(game), folder.string());
    std::filesystem::rename(folder, moved);
    EXPECT_EQ(heldPlaceOf(game), moved.string());
    quern::test::LogCapture said(1);
    EXPECT_EQ(game.write("default.save", "second", 6).code, UserStorageError::NoError);
    EXPECT_EQ(game.write("settings.ini", "settings", 8).code, UserStorageError::NoError);
    EXPECT_EQ(replays.write("replays/run.rec", "run", 3).code, UserStorageError::NoError);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(said.count("User folder '" + folder.string() + "' was moved to '" + moved.string()
                  + "' while the game ran: this game writes the player's files there from now on"),
        1u)
        << said.text();
    EXPECT_EQ(said.count("User folder"), 1u) << said.text();
    EXPECT_EQ(game.place().c_str(), moved.string());

    std::filesystem::create_directory(folder);
    OtherGame second(folder, false);
    EXPECT_EQ(nameOf(second.took()), std::string("held"));
    EXPECT_EQ(heldPlaceOf(game), moved.string());
    EXPECT_EQ(game.write("default.save", "third", 5).code, UserStorageError::NoError);
    char buffer[5] = {};
    EXPECT_EQ(game.read("default.save", buffer, sizeof buffer).code, UserStorageError::NoError);
    EXPECT_EQ(std::string(buffer, 5), "third");
    EXPECT_EQ(dir.readFile("moved/default.save"), "third");
    EXPECT_EQ(dir.readFile("moved/settings.ini"), "settings");
    EXPECT_EQ(dir.readFile("moved/replays/run.rec"), "run");
    // The second game's lock file, and nothing of the first game's.
    EXPECT_EQ(entriesOf(folder), std::vector<std::string> { HomeFileSystem::kLockFileName });
}

// A folder removed while the game runs is said once and made again at the
// path by the next write, held as at the start, before anything goes in: a
// second game started then is kept out. So it is when what notices the
// removal first is a writer of its own (the log, at the quit), which once
// made it again unheld. Where a second game took the path first, this one
// writes nothing there and says so: the write answers that the folder is in
// use. Until it is made again, a crash finds no folder to leave its files in.
TEST_F(HomeFileSystemTest, AFolderRemovedWhileTheGameRunsIsMadeAgainAndHeld)
{
    for (const bool ownWriter : { false, true }) {
        for (const bool takenFirst : { false, true }) {
            const std::string name = std::string(ownWriter ? "log" : "save") + (takenFirst ? "-taken" : "-free");
            SCOPED_TRACE(name);
            const std::filesystem::path folder = dir.path() / name;
            HomeFileSystem game;
            game.setDirectory(folder.c_str());
            game.setQuiet(true);
            ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);
            std::filesystem::remove_all(folder);
            EXPECT_EQ(heldPlaceOf(game), "was removed while the game ran");
            std::optional<OtherGame> second;
            if (takenFirst) {
                std::filesystem::create_directory(folder);
                second.emplace(folder, false);
                ASSERT_EQ(nameOf(second->took()), std::string("held"));
            }
            quern::test::LogCapture said(1);
            bool writable = false;
            if (ownWriter) {
                quern::io::FilePath place;
                const int descriptor = game.openForWriting("log.txt", place);
                writable = descriptor >= 0;
                if (writable) {
                    EXPECT_EQ(place.c_str(), folder.string());
                    ::close(descriptor);
                }
            } else {
                const UserStorageResult written = game.write("default.save", "second", 6);
                writable = written.code == UserStorageError::NoError;
                if (takenFirst) {
                    EXPECT_EQ(written.code, UserStorageError::FileNotWritable);
                    EXPECT_STREQ(written.message, "the user folder is in use by another running game");
                }
            }
            EXPECT_EQ(said.count("User folder '" + folder.string() + "' was removed while the game ran"), 1u)
                << said.text();
            EXPECT_EQ(writable, !takenFirst);
            if (takenFirst) {
                EXPECT_EQ(game.write("settings.ini", "settings", 8).code, UserStorageError::FileNotWritable);
                EXPECT_EQ(said.count("is in use by another running game"), 1u) << said.text();
                EXPECT_EQ(entriesOf(folder), std::vector<std::string> { HomeFileSystem::kLockFileName });
                EXPECT_EQ(heldPlaceOf(game), "was removed while the game ran");
            } else {
                // Held before anything went in.
                OtherGame third(folder, false);
                EXPECT_EQ(nameOf(third.took()), std::string("in use"));
                EXPECT_EQ(heldPlaceOf(game), folder.string());
                EXPECT_EQ(game.write("settings.ini", "settings", 8).code, UserStorageError::NoError);
                EXPECT_EQ(dir.readFile(name + "/settings.ini"), "settings");
                if (!ownWriter) {
                    EXPECT_EQ(dir.readFile(name + "/default.save"), "second");
                }
            }
        }
    }
}

// The folder held is the folder written: whatever is put at its path
// between the write's look at the folder and the creation of its temporary
// (the folder moved and another made there, or a link to another put
// there) takes nothing, and the bytes land in the folder held, where it is
// now. One removed takes nothing either: the write fails, and says so,
// rather than report a file written in a folder nobody holds.
TEST_F(HomeFileSystemTest, AWriteLandsInTheFolderHeldWhateverIsPutAtItsPathMeanwhile)
{
    struct Case {
        const char* what;
        bool removed;
        bool link;
    };
    const Case cases[] = {
        { "moved, a folder made at its path", false, false },
        { "moved, a link to another folder put at its path", false, true },
        { "removed, a folder made at its path", true, false },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir.path() / ("user" + std::to_string(index));
        const std::filesystem::path moved = dir.path() / ("moved" + std::to_string(index));
        const std::filesystem::path other = dir.path() / ("other" + std::to_string(index++));
        HomeFileSystem game;
        game.setDirectory(folder.c_str());
        game.setQuiet(true);
        ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);
        quern::test::beforeCreating("default.save.tmp", [&] {
            if (c.removed)
                std::filesystem::remove_all(folder);
            else
                std::filesystem::rename(folder, moved);
            std::filesystem::create_directory(c.link ? other : folder);
            if (c.link)
                std::filesystem::create_directory_symlink(other, folder);
        });
        quern::test::LogCapture said(1);
        const UserStorageResult written = game.write("default.save", "second", 6);
        quern::test::beforeCreating("", nullptr);
        EXPECT_FALSE(std::filesystem::exists(folder / "default.save"));
        EXPECT_FALSE(std::filesystem::exists(other / "default.save"));
        if (c.removed) {
            EXPECT_NE(written.code, UserStorageError::NoError);
            EXPECT_EQ(said.count("User file '" + folder.string() + "/default.save' not written"), 1u) << said.text();
        } else {
            EXPECT_EQ(written.code, UserStorageError::NoError);
            EXPECT_EQ(dir.readFile(moved.lexically_relative(dir.path()).string() + "/default.save"), "second");
        }
    }
}

// A folder put back at the path after the one held was removed (a copy of
// the player's, or a link to one) holds files this game never read: it is
// held as at a start, and none of its files is written over before the
// game read it; a file it does not hold is written at once. Said once. A
// folder made again by the game itself holds nothing unread (see
// AFolderRemovedWhileTheGameRunsIsMadeAgainAndHeld).
TEST_F(HomeFileSystemTest, AFolderPutBackWhileTheGameRunsHasNoFileWrittenOverUnread)
{
    for (const bool link : { false, true }) {
        SCOPED_TRACE(link ? "a link to a copy" : "a copy");
        const std::filesystem::path folder = dir.path() / (link ? "linked" : "copied");
        const std::filesystem::path copy = dir.path() / (link ? "linked-copy" : "copied-copy");
        HomeFileSystem game;
        game.setDirectory(folder.c_str());
        game.setQuiet(true);
        ASSERT_EQ(game.write("default.save", "memory", 6).code, UserStorageError::NoError);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(copy);
        std::ofstream(copy / "default.save") << "backup";
        std::ofstream(copy / "settings.ini") << "keys";
        if (link)
            std::filesystem::create_directory_symlink(copy, folder);
        else
            std::filesystem::rename(copy, folder);
        const std::filesystem::path at = link ? copy : folder;
        quern::test::LogCapture said(1);
        const UserStorageResult refused = game.write("default.save", "memory", 6);
        EXPECT_EQ(refused.code, UserStorageError::NotReadYet);
        EXPECT_EQ(dir.readFile(at.lexically_relative(dir.path()).string() + "/default.save"), "backup");
        EXPECT_EQ(said.count("' was put back while the game ran: this game holds it"), 1u) << said.text();
        EXPECT_TRUE(game.unread("default.save"));
        EXPECT_TRUE(game.unread("settings.ini"));
        EXPECT_FALSE(game.unread("harmonizelog.txt"));
        // Held before anything went in: a second game is kept out.
        OtherGame second(folder, false);
        EXPECT_EQ(nameOf(second.took()), std::string("in use"));
        EXPECT_EQ(game.write("replays/run.rec", "run", 3).code, UserStorageError::NoError);
        char buffer[6] = {};
        ASSERT_EQ(game.read("default.save", buffer, sizeof buffer).code, UserStorageError::NoError);
        EXPECT_EQ(std::string(buffer, 6), "backup");
        EXPECT_FALSE(game.unread("default.save"));
        EXPECT_EQ(game.write("default.save", "merged", 6).code, UserStorageError::NoError);
        EXPECT_EQ(game.keepAside("settings.ini", "settings.ini.damaged").code, UserStorageError::NoError);
        EXPECT_EQ(game.write("settings.ini", "new keys", 8).code, UserStorageError::NoError);
        const std::string in = at.lexically_relative(dir.path()).string();
        EXPECT_EQ(dir.readFile(in + "/default.save"), "merged");
        EXPECT_EQ(dir.readFile(in + "/settings.ini.damaged"), "keys");
        EXPECT_EQ(dir.readFile(in + "/replays/run.rec"), "run");
        EXPECT_EQ(said.count("' was put back while the game ran: this game holds it"), 1u) << said.text();
    }
}

// A folder that cannot be made leaves none of the folders made above it for
// it. A path through a folder not there yet ("new/..") is made as its levels
// say, as mkdir -p makes it. Every folder made holds a player's saves and
// logs, and is the player's alone (0700, whatever the umask lets through).
TEST_F(HomeFileSystemTest, FoldersMadeForTheUserFolderAreThePlayersAloneAndGoAgainWhenItCannotBeMade)
{
    struct Case {
        std::string folder;
        quern::platform::FileStatus status;
        std::vector<std::string> made;
        std::string notThere;
    };
    const Case cases[] = {
        { "new1/new2/" + std::string(256, 'n') + "/x", quern::platform::FileStatus::NameTooLong, {}, "new1" },
        { "new/../b", quern::platform::FileStatus::Success, { "new", "b" }, "" },
        { "c/d", quern::platform::FileStatus::Success, { "c", "c/d" }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.substr(0, 40));
        const std::string path = dir.file(c.folder);
        const quern::io::FolderCreation made
            = quern::io::createFolderWithParents(quern::io::FilePath({ path.data(), path.size() }), true);
        EXPECT_EQ(made.status, c.status);
        EXPECT_FALSE(made.linkToNothing);
        for (const std::string& level : c.made) {
            struct stat status { };
            ASSERT_EQ(::stat(dir.file(level).c_str(), &status), 0) << level;
            EXPECT_TRUE(S_ISDIR(status.st_mode)) << level;
            EXPECT_EQ(status.st_mode & 0777, 0700u) << level;
        }
        if (!c.notThere.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / c.notThere));
        }
    }
}

// Each copy kept before moves on a number, newest first; only the oldest past
// the last number goes, and nothing moves when there is nothing to keep.
TEST_F(HomeFileSystemTest, KeepingAsideKeepsTheCopiesKeptBefore)
{
    const quern::u32 copies = HomeFileSystem::kKeptCopies;
    for (quern::u32 round = 1; round <= copies + 1; ++round) {
        dir.writeFile("default.save", "damaged " + std::to_string(round));
        quern::testing::LogCapture log(2);
        expectResult(fs.keepAside("default.save", "default.save.damaged"), 0, UserStorageError::NoError, "No error");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "default.save"));
        // Only the keep that drops the oldest copy says so, naming it.
        const std::string dropped = "Kept copy '" + dir.file("default.save.damaged." + std::to_string(copies - 1))
            + "' is dropped: only the newest " + std::to_string(copies) + " copies of '" + dir.file("default.save")
            + "' are kept";
        EXPECT_EQ(log.contains(dropped), round == copies + 1) << log.text();
    }
    EXPECT_EQ(dir.readFile("default.save.damaged"), "damaged " + std::to_string(copies + 1));
    for (quern::u32 number = 1; number < copies; ++number)
        EXPECT_EQ(dir.readFile("default.save.damaged." + std::to_string(number)),
            "damaged " + std::to_string(copies + 1 - number));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ("default.save.damaged." + std::to_string(copies))));

    expectResult(fs.keepAside("none.save", "default.save.damaged"), 0, UserStorageError::PathNotFound, "Path not found");
    EXPECT_EQ(dir.readFile("default.save.damaged"), "damaged " + std::to_string(copies + 1));
}

// A kill between two moves leaves a gap among the kept copies: the next keep
// closes it without dropping a copy, and drops (and says so) only when every
// number is taken.
TEST_F(HomeFileSystemTest, KeepingAsideSaysACopyIsDroppedOnlyWhenOneIs)
{
    ASSERT_EQ(HomeFileSystem::kKeptCopies, 4u) << "the cases fill the numbers up to 3";
    struct Case {
        const char* what;
        std::vector<std::string> kept; // the numbers present before: "" is the copy itself, then "1" to "3"
        bool drops;
        std::vector<std::string> after; // what each of "", "1", "2", "3" holds after; "-" for nothing
    };
    const Case cases[] = {
        { "a gap at 2", { "", "1", "3" }, false, { "new", "", "1", "3" } },
        { "a gap at 1", { "", "2", "3" }, false, { "new", "", "2", "3" } },
        { "a gap at 3", { "", "1", "2" }, false, { "new", "", "1", "2" } },
        { "only the first and the last", { "", "3" }, false, { "new", "", "-", "3" } },
        { "only the first", { "" }, false, { "new", "", "-", "-" } },
        { "every number taken", { "", "1", "2", "3" }, true, { "new", "", "1", "2" } },
    };
    const auto nameOf = [](const std::string& number) {
        return number.empty() ? std::string("default.save.damaged") : "default.save.damaged." + number;
    };
    const std::string numbers[] = { "", "1", "2", "3" };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& number : numbers)
            std::filesystem::remove(dir.path() / nameOf(number));
        for (const std::string& number : c.kept)
            dir.writeFile(nameOf(number), number);
        dir.writeFile("default.save", "new");
        quern::testing::LogCapture log(2);
        expectResult(fs.keepAside("default.save", "default.save.damaged"), 0, UserStorageError::NoError, "No error");
        EXPECT_EQ(log.contains("is dropped"), c.drops) << log.text();
        if (c.drops) {
            EXPECT_TRUE(log.contains("Kept copy '" + dir.file("default.save.damaged.3") + "' is dropped")) << log.text();
        }
        for (std::size_t i = 0; i < 4; ++i) {
            const std::filesystem::path at = dir.path() / nameOf(numbers[i]);
            if (c.after[i] == "-") {
                EXPECT_FALSE(std::filesystem::exists(at)) << at;
            } else {
                EXPECT_EQ(dir.readFile(nameOf(numbers[i])), c.after[i]) << at;
            }
        }
    }
}

// A copy that cannot move on stops the keep: no kept copy is renamed over.
TEST_F(HomeFileSystemTest, AKeptCopyThatCannotMoveIsNeverRenamedOver)
{
    dir.writeFile("quick.save", "new damage");
    dir.writeFile("quick.save.damaged", "first damage");
    dir.writeFile("quick.save.damaged.1", "older");
    dir.writeFile("quick.save.damaged.2", "oldest");
    // A folder with something in it cannot be renamed over.
    const std::string last = "quick.save.damaged." + std::to_string(HomeFileSystem::kKeptCopies - 1);
    std::filesystem::create_directories(dir.path() / last / "x");
    ASSERT_EQ(HomeFileSystem::kKeptCopies, 4u) << "the copies above fill every number";
    const UserStorageResult kept = fs.keepAside("quick.save", "quick.save.damaged");
    EXPECT_NE(kept.code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("quick.save.damaged"), "first damage");
    EXPECT_EQ(dir.readFile("quick.save.damaged.1"), "older");
    EXPECT_EQ(dir.readFile("quick.save.damaged.2"), "oldest");
    EXPECT_EQ(dir.readFile("quick.save"), "new damage");
}

// A FIFO, a device or a socket is refused at once and named, never opened for
// good: a FIFO with no writer would hold the reader for ever.
TEST_F(HomeFileSystemTest, AUserFileThatIsNoRegularFileIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo((dir.path() / "default.save").c_str(), 0600), 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.file("quick.save");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs.setAcceptExistingPaths(true);

    for (const std::string name : { "default.save", "quick.save", "/dev/zero" }) {
        SCOPED_TRACE(name);
        quern::testing::LogCapture log(1);
        char buffer[16] = {};
        // Its code and its message say what it is.
        expectResult(fs.read(name.c_str(), buffer, sizeof buffer), 0, UserStorageError::NotRegularFile,
            "it is not a regular file (a FIFO, a device or a socket)");
        EXPECT_TRUE(log.contains(name[0] == '/' ? name : dir.file(name))) << log.text();
        EXPECT_TRUE(log.contains("not a regular file")) << log.text();
    }
    // Nor is one written over: whoever made it meant it.
    quern::testing::LogCapture log(1);
    expectResult(fs.write("default.save", "x", 1), 0, UserStorageError::FileNotWritable, "File not writable");
    EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "default.save"));
    EXPECT_TRUE(log.contains("'" + dir.file("default.save") + "' not written: File not writable")) << log.text();
    ::close(socket);
}

TEST_F(HomeFileSystemTest, FileSize)
{
    dir.writeFile("a.bin", std::string(1234, 'x'));
    expectResult(fs.fileSize("a.bin"), 1234, UserStorageError::NoError, "No error");
    expectResult(fs.fileSize("b.bin"), 0, UserStorageError::PathNotFound, "Path not found");
}

// A folder where a user file should be is said to be one, by the size and the
// read alike, and never taken for a missing file: "Unknown error" once was
// all a player learnt of it.
TEST_F(HomeFileSystemTest, AFolderAtAFilesNameIsSaidToBeOne)
{
    std::filesystem::create_directory(dir.path() / "default.save");
    quern::testing::LogCapture log(1);
    expectResult(fs.fileSize("default.save"), 0, UserStorageError::IsAFolder, "Is a folder, not a file");
    EXPECT_FALSE(log.contains("Unexpected error")) << log.text();
    char buffer[8];
    expectResult(fs.read("default.save", buffer, sizeof buffer), 0, UserStorageError::IsAFolder,
        "Is a folder, not a file");
    EXPECT_TRUE(log.contains("User file '" + dir.file("default.save") + "' not read: a folder stands in its place"))
        << log.text();
}

TEST_F(HomeFileSystemTest, Remove)
{
    dir.writeFile("old.save", "x");
    expectResult(fs.remove("old.save"), 0, UserStorageError::NoError, "No error");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "old.save"));
    expectResult(fs.remove("old.save"), 0, UserStorageError::PathNotFound, "Path not found");
}

TEST_F(HomeFileSystemTest, WriteThenReadBack)
{
    const std::string data = "progress";
    expectResult(fs.write("default.save", data.data(), data.size()), data.size(), UserStorageError::NoError,
                 "No error");
    EXPECT_EQ(dir.readFile("default.save"), data);
}

TEST_F(HomeFileSystemTest, WriteCreatesTheLastDirectoryLevelOnly)
{
    expectResult(fs.write("replays/run.rec", "abc", 3), 3, UserStorageError::NoError, "No error");
    EXPECT_EQ(dir.readFile("replays/run.rec"), "abc");

    expectResult(fs.write("deep/er/run.rec", "abc", 3), 0, UserStorageError::PathNotFound, "Path not found");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "deep"));
}

TEST_F(HomeFileSystemTest, WriteCreatesTheUserDirectoryItself)
{
    fs.setDirectory((dir.path() / "Tin Lantern Run").c_str());
    expectResult(fs.write("settings.ini", "x=1\n", 4), 4, UserStorageError::NoError, "No error");
    EXPECT_EQ(dir.readFile("Tin Lantern Run/settings.ini"), "x=1\n");
}

// A user folder named where nothing exists yet is made whole, parents and all.
TEST_F(HomeFileSystemTest, WriteCreatesTheUserDirectorysMissingParents)
{
    fs.setDirectory((dir.path() / "a" / "b" / "user").c_str());
    expectResult(fs.write("default.save", "x", 1), 1, UserStorageError::NoError, "No error");
    EXPECT_EQ(dir.readFile("a/b/user/default.save"), "x");
}

// Whatever stands at a user file's temporary name is never followed nor
// opened: a link there would carry the write outside the user folder (and
// the rename would then put the link in the file's place), a FIFO would block
// the writer for good. The write is refused with a line naming both names,
// the obstacle and whatever it points at are left as they are, and the old
// file stays.
TEST_F(HomeFileSystemTest, NothingAtATemporaryNameIsFollowedOrOpened)
{
    TempDirectory outside;
    struct Obstacle {
        const char* what;
        std::function<void(const std::string& at)> make;
    };
    const Obstacle obstacles[] = {
        { "FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); } },
        { "link to a file outside",
            [&](const std::string& at) { std::filesystem::create_symlink(outside.file("outside.txt"), at); } },
        { "dangling link",
            [&](const std::string& at) { std::filesystem::create_symlink(outside.file("nothing.txt"), at); } },
        { "folder", [](const std::string& at) { std::filesystem::create_directory(at); } },
    };
    for (const char* name : { "default.save", "quick.save", "settings.ini" }) {
        for (const Obstacle& obstacle : obstacles) {
            SCOPED_TRACE(std::string(name) + " with a " + obstacle.what);
            outside.writeFile("outside.txt", "outside");
            dir.writeFile(name, "old");
            const std::string temporary = dir.file(name) + ".tmp";
            obstacle.make(temporary);
            quern::testing::LogCapture log(1);
            expectResult(fs.write(name, "new", 3), 0, UserStorageError::FileNotWritable, "File not writable");
            EXPECT_TRUE(log.contains("'" + dir.file(name) + "' not written: File not writable")) << log.text();
            EXPECT_TRUE(log.contains("('" + temporary + "')")) << log.text();
            EXPECT_EQ(dir.readFile(name), "old");
            EXPECT_EQ(outside.readFile("outside.txt"), "outside");
            EXPECT_FALSE(std::filesystem::exists(outside.path() / "nothing.txt"));
            const auto kept = std::filesystem::symlink_status(temporary).type();
            EXPECT_NE(kept, std::filesystem::file_type::regular);
            EXPECT_NE(kept, std::filesystem::file_type::not_found);
            std::filesystem::remove(temporary);
        }
    }
}

// A regular file at the temporary name is what a crash mid-write leaves: it is
// replaced, and the write lands.
TEST_F(HomeFileSystemTest, ATemporaryLeftByACrashIsReplaced)
{
    dir.writeFile("default.save", "old");
    dir.writeFile("default.save.tmp", "half a save from before a crash, longer than the new one");
    expectResult(fs.write("default.save", "new", 3), 3, UserStorageError::NoError, "No error");
    EXPECT_EQ(dir.readFile("default.save"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "default.save.tmp"));
}

// Each failed write names the file and says why, with the storage's own code.
TEST_F(HomeFileSystemTest, AFailedWriteNamesTheFileAndTheCause)
{
    struct Case {
        const char* what;
        std::function<std::string()> prepare; // returns the user folder
        UserStorageError code;
        const char* cause;
    };
    const Case cases[] = {
        { "a folder in the way of the user folder",
            [&] {
                dir.writeFile("plain", "a file");
                return dir.file("plain/user");
            },
            UserStorageError::PathNotFound, "User directory '" },
        { "a read-only user folder",
            [&] {
                std::filesystem::create_directory(dir.path() / "locked");
                std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::owner_read
                        | std::filesystem::perms::owner_exec);
                return dir.file("locked");
            },
            UserStorageError::FileNotWritable, "no permission" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (::geteuid() == 0 && std::string(c.what).find("read-only") != std::string::npos)
            continue; // the superuser writes anywhere
        fs.setDirectory(c.prepare().c_str());
        quern::testing::LogCapture log(1);
        const UserStorageResult result = fs.write("default.save", "x", 1);
        EXPECT_EQ(result.code, c.code) << result.message;
        EXPECT_TRUE(log.contains("default.save' not written: ")) << log.text();
        EXPECT_TRUE(log.contains(c.cause)) << log.text();
    }
}

// A user folder whose path runs through a file cannot hold anything: each
// write says so, rather than that a folder is missing.
TEST_F(HomeFileSystemTest, AFileInTheUserFoldersPathIsSaidToBeOne)
{
    dir.writeFile("plain", "a file");
    for (const char* folder : { "plain", "plain/user" }) {
        SCOPED_TRACE(folder);
        fs.setDirectory(dir.file(folder).c_str());
        quern::testing::LogCapture log(1);
        expectResult(fs.write("default.save", "x", 1), 0, UserStorageError::PathNotFound, "Path not found");
        EXPECT_TRUE(log.contains("a file stands where its folder should be")) << log.text();
        EXPECT_FALSE(log.contains("its folder is missing")) << log.text();
    }
    EXPECT_EQ(dir.readFile("plain"), "a file");
}

// A link to nothing in the user folder's path (a drive not mounted, a folder
// moved away, a link loop) is said to be one and made nothing through.
TEST_F(HomeFileSystemTest, ALinkToNothingInTheUserFoldersPathIsSaidToBeOne)
{
    std::filesystem::create_directory_symlink(dir.path() / "gone", dir.path() / "link");
    std::filesystem::create_directory_symlink(dir.path() / "loop", dir.path() / "loop");
    for (const char* folder : { "link", "link/user", "loop/user" }) {
        SCOPED_TRACE(folder);
        fs.setDirectory(dir.file(folder).c_str());
        quern::testing::LogCapture log(1);
        expectResult(fs.write("default.save", "x", 1), 0, UserStorageError::PathNotFound, "Path not found");
        EXPECT_TRUE(log.contains("is a link to something that is not there")) << log.text();
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
    }
}

// A full disk is "Out of space", named, and leaves the old file whole. A small
// memory file system shows it where this process may mount one.
TEST(HomeFileSystemFullDisk, AFullDiskIsOutOfSpaceAndKeepsTheOldFile)
{
    TempDirectory dir;
    if (::mount("quern-full", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no permission to mount a small file system here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount { dir.path().string() };
    HomeFileSystem fs;
    fs.setDirectory(dir.path().c_str());
    fs.setQuiet(true);
    ASSERT_EQ(fs.write("default.save", "old progress", 12).code, UserStorageError::NoError);
    const std::string large(256 * 1024, 'x');
    quern::testing::LogCapture log(1);
    expectResult(fs.write("default.save", large.data(), large.size()), 0, UserStorageError::OutOfSpace, "Out of space");
    EXPECT_TRUE(log.contains("'" + dir.file("default.save") + "' not written: Out of space, the disk is full"))
        << log.text();
    EXPECT_EQ(dir.readFile("default.save"), "old progress");

    // The same file system read-only: not writable, named, the file kept.
    ASSERT_EQ(::mount("quern-full", dir.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    expectResult(fs.write("default.save", "x", 1), 0, UserStorageError::FileNotWritable, "File not writable");
    EXPECT_TRUE(log.contains("'" + dir.file("default.save") + "' not written: File not writable, no permission"))
        << log.text();
    EXPECT_EQ(dir.readFile("default.save"), "old progress");
}

TEST_F(HomeFileSystemTest, WriteReplacesTheFileInsteadOfOverwritingItInPlace)
{
    dir.writeFile("default.save", "old progress");
    // A second name for the old file's contents: an in-place overwrite would change
    // it too, a write that is renamed over the target leaves it whole.
    std::filesystem::create_hard_link(dir.path() / "default.save", dir.path() / "witness");

    expectResult(fs.write("default.save", "new", 3), 3, UserStorageError::NoError, "No error");
    EXPECT_EQ(dir.readFile("default.save"), "new");
    EXPECT_EQ(dir.readFile("witness"), "old progress");

    // Nothing of the temporary file is left behind.
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string> { "default.save", HomeFileSystem::kLockFileName,
                                         "witness" }));
}

TEST_F(HomeFileSystemTest, FailedWriteKeepsTheOldFile)
{
    dir.writeFile("default.save", "old progress");
    // The temporary file cannot be made where a directory of its name stands.
    std::filesystem::create_directory(dir.path() / "default.save.tmp");
    std::filesystem::create_directory(dir.path() / "default.save.tmp" / "x");
    const UserStorageResult result = fs.write("default.save", "new", 3);
    EXPECT_NE(result.code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("default.save"), "old progress");

}

TEST_F(HomeFileSystemTest, WritingOverADirectoryIsRefused)
{
    std::filesystem::create_directory(dir.path() / "taken");
    const UserStorageResult result = fs.write("taken", "x", 1);
    EXPECT_NE(result.code, UserStorageError::NoError);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken"));
}

TEST_F(HomeFileSystemTest, AcceptsAnExistingAbsolutePath)
{
    TempDirectory elsewhere;
    elsewhere.writeFile("replay.rec", "outside");
    dir.writeFile("replay.rec", "inside");
    const std::string absolute = elsewhere.file("replay.rec");

    char buffer[7] = {};
    fs.setAcceptExistingPaths(true);
    EXPECT_EQ(fs.read(absolute.c_str(), buffer, 7).code, UserStorageError::NoError);
    EXPECT_EQ(std::string(buffer, 7), "outside");
    EXPECT_EQ(fs.fileSize(absolute.c_str()).value, 7u);

    fs.setAcceptExistingPaths(false);
    EXPECT_EQ(fs.read(absolute.c_str(), buffer, 7).code, UserStorageError::PathNotFound);
}

TEST_F(HomeFileSystemTest, RelativeNamesAlwaysResolveInTheUserDirectory)
{
    TempDirectory current;
    current.writeFile("default.save", "from the current directory");
    dir.writeFile("default.save", "from the user directory");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(current.path());

    fs.setAcceptExistingPaths(true);
    char buffer[23] = {};
    const UserStorageResult result = fs.read("default.save", buffer, sizeof(buffer));
    const UserStorageResult removed = fs.remove("default.save");
    std::filesystem::current_path(before);

    EXPECT_EQ(result.code, UserStorageError::NoError);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), "from the user directory");
    EXPECT_EQ(removed.code, UserStorageError::NoError);
    EXPECT_TRUE(std::filesystem::exists(current.path() / "default.save"));
}

// A folder the user names is the one the system names so: a backslash is
// part of a name here, never a separator, and no drive. It once made
// "users\\me" the folder "me" in "users", "\\saves" the root's "saves".
TEST(HomeFileSystem, ResolvesTheUserDirectorySetting)
{
    const std::string current = std::filesystem::current_path().string();
    const struct {
        const char* given;
        std::string resolved;
    } cases[] = {
        { "/data/users", "/data/users" },
        { "/data/a\\b/", "/data/a\\b" },
        { "users\\me", current + "/users\\me" },
        { "\\saves", current + "/\\saves" },
        { "c:\\games", current + "/c:\\games" },
        { "./run/./1", current + "/run/1" },
        { ".", current },
        { "C:/games", "C:/games" },
        { "memorycard:", "memorycard:" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(quern::io::resolveUserDirectory(c.given).c_str()), c.resolved) << c.given;
}

// The folder a user path with backslashes names is the one made, held and
// written in, with the folders above it that are missing, and the one the
// file system names; a folder at the path the backslashes would have split
// into is never made.
TEST_F(HomeFileSystemTest, AUserFolderWithABackslashIsTheFolderUsed)
{
    const std::filesystem::path folder = dir.path() / "saves\\of me" / "C:\\run";
    fs.setDirectory(folder.c_str());
    expectResult(fs.write("replays/run.rec", "abc", 3), 3, UserStorageError::NoError, "No error");
    expectResult(fs.write("default.save", "x", 1), 1, UserStorageError::NoError, "No error");
    EXPECT_EQ(dir.readFile("saves\\of me/C:\\run/default.save"), "x");
    EXPECT_EQ(dir.readFile("saves\\of me/C:\\run/replays/run.rec"), "abc");
    EXPECT_EQ(std::string(fs.place().c_str()), folder.string());
    EXPECT_EQ(std::string(HomeFileSystem::makePath("default.save", fs.place().c_str(), false).c_str()),
        (folder / "default.save").string());
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string> { "saves\\of me" });
}

// A file name from outside (a setting, an option) is taken as the system
// takes it: a backslash is part of the name, so "..\\victim.txt" is one file
// in the user folder, never a file above it or in a folder of its own.
TEST_F(HomeFileSystemTest, AFileNameWithABackslashIsOneFileInTheFolder)
{
    const std::filesystem::path folder = dir.path() / "user";
    fs.setDirectory(folder.c_str());
    for (const char* name : { "..\\victim.txt", "saves\\quick.save" }) {
        SCOPED_TRACE(name);
        expectResult(fs.write(name, "abc", 3), 3, UserStorageError::NoError, "No error");
        EXPECT_EQ(dir.readFile(std::string("user/") + name), "abc");
        expectResult(fs.fileSize(name), 3, UserStorageError::NoError, "No error");
        char buffer[3];
        expectResult(fs.read(name, buffer, sizeof buffer), 3, UserStorageError::NoError, "No error");
        EXPECT_EQ(std::string(HomeFileSystem::makePath(name, fs.place().c_str(), false).c_str()),
            (folder / name).string());
    }
    std::vector<std::string> outside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        outside.push_back(entry.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string> { "user" });
    std::vector<std::string> inside;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "game.lock")
            inside.push_back(entry.path().filename().string());
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string> { "..\\victim.txt", "saves\\quick.save" }));
}

TEST(HomeFileSystem, DefaultDirectoryIsTheUserDataFolderWithTheProductTitle)
{
    TempDirectory appData;
    setenv("APPDATA", appData.path().c_str(), 1);
    HomeFileSystem fs;
    fs.initDefaultDirectory("A Title");
    unsetenv("APPDATA");
    EXPECT_EQ(std::string(fs.directory()), appData.path().string() + "/A Title");
}

} // namespace

namespace {

TEST(HomeFileSystemLog, ReadsAndWritesAreLoggedUnlessQuiet)
{
    quern::test::TempDirectory dir;
    HomeFileSystem fs;
    fs.setDirectory(dir.path().c_str());

    testing::internal::CaptureStdout();
    fs.write("settings.ini", "a=1\n", 4);
    char buffer[4];
    fs.read("settings.ini", buffer, 4);
    fs.setQuiet(true);
    fs.write("quiet.ini", "a=1\n", 4);
    fs.read("quiet.ini", buffer, 4);
    std::cout.flush();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_NE(output.find("Writing user file '" + dir.file("settings.ini") + "'"), std::string::npos) << output;
    EXPECT_NE(output.find("Reading user file '" + dir.file("settings.ini") + "'"), std::string::npos) << output;
    EXPECT_EQ(output.find("quiet.ini"), std::string::npos) << output;
}

} // namespace
