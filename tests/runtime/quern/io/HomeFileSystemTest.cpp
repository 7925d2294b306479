#include "quern/io/HomeFileSystem.h"

#include "TempDirectory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// A folder that is there but will not be locked (here: mode 0300, not to be
// opened for reading) cannot keep a second game out, and two games writing
// there would write over each other's files. It is said once, with that
// cause, the folder set again included, and nothing is written, removed or
// kept aside there. The superuser opens every folder, so the case runs as an
// ordinary user in a child of its own.
TEST_F(HomeFileSystemTest, AFolderThatCannotBeLockedIsSaidOnceWithItsCauseAndNotWritten)
{
    const std::filesystem::path folder = dir.path() / "user";
    std::filesystem::create_directory(folder);
    dir.writeFile("user/default.save", "the player's");
    constexpr uid_t kNobody = 65534;
    const bool superuser = ::geteuid() == 0;
    if (superuser) {
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
    const auto asAUser = [&] {
        if (superuser && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            std::exit(2);
        HomeFileSystem user;
        user.setDirectory(folder.c_str());
        user.setQuiet(true);
        const std::string refusal = "the user folder could not be locked against another running game";
        std::string faults;
        {
            quern::test::LogCapture said(1);
            for (const char* name : { "settings.ini", "default.save", "replays/run.rec" }) {
                const UserStorageResult written = user.write(name, "a", 1);
                if (written.code != UserStorageError::FileNotWritable || written.message != refusal)
                    faults += std::string("write of ") + name + " answered " + written.message + "; ";
                user.setDirectory(folder.c_str());
            }
            if (user.remove("default.save").code != UserStorageError::FileNotWritable
                || user.keepAside("default.save", "default.save.damaged").code != UserStorageError::FileNotWritable)
                faults += "removed or kept aside; ";
            if (user.holdDirectory() || user.heldElsewhere() || !user.refusal() || user.refusal() != refusal)
                faults += "taken for writable or for held elsewhere; ";
            const std::string cause = "could not be locked against another running game (the lock opens the "
                                      "folder for reading, which this user may not do)";
            if (said.count(cause) != 1 || said.count("User folder") != 1 || said.contains("folder is missing"))
                faults += "said " + std::to_string(said.count(cause)) + " times with the cause: " + said.text();
        }
        std::fprintf(stderr, "%s", faults.c_str());
        std::exit(faults.empty() ? 0 : 1);
    };
    EXPECT_EXIT(asAUser(), testing::ExitedWithCode(0), "");
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string> { "default.save" });
    EXPECT_EQ(dir.readFile("user/default.save"), "the player's");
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
        // Read as a damaged file, but the message says what it is.
        expectResult(fs.read(name.c_str(), buffer, sizeof buffer), 0, UserStorageError::ReadError,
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
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"default.save", "witness"}));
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

TEST(HomeFileSystem, ResolvesTheUserDirectorySetting)
{
    EXPECT_STREQ(quern::io::resolveUserDirectory("/data/users").c_str(), "/data/users");
    const std::string expected = std::filesystem::current_path().string() + "/users/me";
    EXPECT_EQ(std::string(quern::io::resolveUserDirectory("users\\me").c_str()), expected);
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
