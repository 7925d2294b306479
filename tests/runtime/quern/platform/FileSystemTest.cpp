/*
 * Runs the platform's file calls on real files and folders and checks the status each returns
 * together with what is left on disk. The tests that touch the disk each work in a
 * TemporaryDirectory of their own, so they share no state between them. Setup and checks go
 * through the standard library, which keeps them apart from the calls under test. The last test
 * follows held folders through renames, removal and withdrawal, and there each step builds on the
 * one before.
 */
#include "quern/platform/FileSystem.h"
#include "quern/platform/FolderHold.h"

#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using quern::platform::FileStatus;
using quern::testing::TemporaryDirectory;

// The stream is a temporary that dies at the end of the statement, so the text is flushed and the
// file closed before the function returns. An existing file is emptied first.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(FileSystem, ErrnoTable)
{
    // The mapping is many to one: ENOENT and ENOTDIR both come out as NotFound, so the errno
    // cannot be recovered from the status.
    const std::pair<int, FileStatus> cases[] = {
        { 0, FileStatus::Success },
        { EEXIST, FileStatus::AlreadyExists },
        { ENOENT, FileStatus::NotFound },
        { ENOTDIR, FileStatus::NotFound },
        { EISDIR, FileStatus::IsDirectory },
        { EACCES, FileStatus::AccessDenied },
        { EPERM, FileStatus::AccessDenied },
        { EBUSY, FileStatus::AccessDenied },
        { EROFS, FileStatus::AccessDenied },
        { ENOSPC, FileStatus::NoSpace },
        { EDQUOT, FileStatus::NoSpace },
        { EIO, FileStatus::Error },
        { ENOLCK, FileStatus::NoLocks },
        { ESTALE, FileStatus::StaleHandle },
        { ENOTCONN, FileStatus::NotConnected },
    };
    for (const auto& [number, status] : cases)
        EXPECT_EQ(quern::platform::fileStatusFromErrno(number), status) << "errno " << number;
}

TEST(FileSystem, CreateDirectoryReportsExistingAndMissingParents)
{
    TemporaryDirectory temporary;
    const std::string directory = temporary / "saves";
    EXPECT_EQ(quern::platform::createDirectory(directory.c_str()), FileStatus::Success);
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    // A folder already there is not reported as success, so a caller that only needs it to exist
    // has to accept both statuses.
    EXPECT_EQ(quern::platform::createDirectory(directory.c_str()), FileStatus::AlreadyExists);
    EXPECT_EQ(quern::platform::createDirectory((temporary / "no/such/parent").c_str()), FileStatus::NotFound);
}

TEST(FileSystem, DeleteFileStatuses)
{
    TemporaryDirectory temporary;
    const std::string file = temporary / "old.save";
    writeText(file, "x");
    EXPECT_EQ(quern::platform::deleteFile(file.c_str()), FileStatus::Success);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(quern::platform::deleteFile(file.c_str()), FileStatus::NotFound);
    // The directory is empty by now, so a call that also removes empty directories would succeed
    // here instead of failing.
    EXPECT_EQ(quern::platform::deleteFile(temporary.path().c_str()), FileStatus::Error);
    EXPECT_TRUE(std::filesystem::exists(temporary.path()));
}

TEST(FileSystem, FileSizeOfFilesDirectoriesAndMissingPaths)
{
    TemporaryDirectory temporary;
    const std::string file = temporary / "data.bin";
    writeText(file, std::string(12345, 'z'));
    // The 7 is a marker: success overwrites it with 12345, while the failed calls below must leave
    // it as it was.
    quern::u64 size = 7;
    EXPECT_EQ(quern::platform::getFileSize(file.c_str(), size), FileStatus::Success);
    EXPECT_EQ(size, 12345u);

    size = 7;
    EXPECT_EQ(quern::platform::getFileSize(temporary.path().c_str(), size), FileStatus::IsDirectory);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(quern::platform::getFileSize((temporary / "missing").c_str(), size), FileStatus::NotFound);
    EXPECT_EQ(size, 7u);

    EXPECT_TRUE(quern::platform::fileExists(file.c_str()));
    // A directory counts as existing, so true does not mean that the path can be read as a file.
    EXPECT_TRUE(quern::platform::fileExists(temporary.path().c_str()));
    EXPECT_FALSE(quern::platform::fileExists((temporary / "missing").c_str()));
}

// Reads at an offset leave the descriptor's own position alone, stop at the
// end of the file, and read nothing from a descriptor that is not open.
TEST(FileSystem, ReadAtReadsFromItsOffsetUpToTheEndOfTheFile)
{
    TemporaryDirectory temporary;
    const std::string file = temporary / "data.bin";
    std::string text;
    // The letters repeat every 26 bytes, so a read from a slightly wrong offset gives other text:
    // offset 7 starts at 'h', offset 8 at 'i'.
    for (int i = 0; i < 200'000; ++i)
        text += static_cast<char>('a' + i % 26);
    writeText(file, text);
    const int descriptor = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);

    struct Case {
        quern::u64 offset;
        quern::u64 count;
        quern::u64 expected;
    };
    const Case cases[] = {
        { 0, 10, 10 },
        { 7, 150'000, 150'000 }, // more than one system read may give
        { 199'990, 100, 10 }, // cut at the end
        { 200'000, 5, 0 },
        { 300'000, 5, 0 },
        { 3, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string into(c.count, '\0');
        EXPECT_EQ(quern::platform::readAt(descriptor, into.data(), c.count, c.offset), c.expected);
        // substr throws when its start lies past the end, so the case at 300'000 is clamped to
        // 200'000, where it yields an empty string.
        EXPECT_EQ(into.substr(0, c.expected), text.substr(c.offset < text.size() ? c.offset : text.size(), c.expected));
    }
    // Seeking by 0 from the current place only reports the position; still 0 here means the reads
    // did not move it.
    EXPECT_EQ(::lseek(descriptor, 0, SEEK_CUR), 0);
    ::close(descriptor);

    char byte = 0;
    // A failed read gives 0 bytes, the same answer as a read at the end of the file.
    EXPECT_EQ(quern::platform::readAt(descriptor, &byte, 1, 0), 0u);
}

TEST(FileSystem, ReplaceFileSwapsContentsAndLeavesNoTemporary)
{
    TemporaryDirectory temporary;
    const std::string file = temporary / "settings.ini";
    // Longer than the replacement, so writing over it without cutting off the rest would leave
    // "new contents that are longer".
    writeText(file, "old contents that are longer");
    const std::string fresh = "new";
    EXPECT_EQ(quern::platform::replaceFile(file.c_str(), fresh.data(), fresh.size()), FileStatus::Success);
    EXPECT_EQ(readText(file), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary.path()), {}), 1);
}

TEST(FileSystem, ReplaceThatCannotRenameRemovesItsTemporary)
{
    TemporaryDirectory temporary;
    const std::string target = temporary / "default.save";
    std::filesystem::create_directory(target);
    writeText(temporary / "default.save/inside", "keep");
    // A plain file cannot be renamed over a directory, so the new contents never reach the target
    // and must not stay behind beside it.
    EXPECT_EQ(quern::platform::replaceFile(target.c_str(), "x", 1), FileStatus::IsDirectory);
    EXPECT_EQ(readText(temporary / "default.save/inside"), "keep");
    // The iterator does not go into subfolders, so the file inside is not counted and default.save
    // is the one entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary.path()), {}), 1);
}

TEST(FileSystem, FailedReplaceKeepsTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    TemporaryDirectory temporary;
    const std::string file = temporary / "default.save";
    writeText(file, "progress");
    // Without write permission on the folder no new entry can be made in it, though the old file
    // itself stays writable. Writing into that file directly would succeed and lose "progress".
    std::filesystem::permissions(
        temporary.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(quern::platform::replaceFile(file.c_str(), "lost", 4), FileStatus::AccessDenied);
    // Write permission has to come back before the folder's contents can be removed.
    std::filesystem::permissions(temporary.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(readText(file), "progress");
    EXPECT_EQ(quern::platform::replaceFile((temporary / "none/x").c_str(), "x", 1), FileStatus::NotFound);
}

TEST(FileSystem, NativePathKeepsUtf8AndStopsAtMalformedText)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    // A hex escape swallows every hex digit that follows it, so the text after one must start with
    // something else, such as the r of "rest". The surrogate row encodes U+D800 and the row after
    // it U+110000, the first value past the Unicode range.
    const Case cases[] = {
        { "a/b", "a/b" },
        { "a\\b\\c.txt", "a/b/c.txt" },
        { "caf\xC3\xA9/men\xC3\xBC", "caf\xC3\xA9/men\xC3\xBC" }, // two-byte letters stay whole
        { "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x8E\xAE", "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x8E\xAE" }, // CJK, emoji
        { "ok\xC3", "ok" }, // cut short at the end
        { "ok\x80rest", "ok" }, // stray continuation byte
        { "ok\xC0\xAFrest", "ok" }, // overlong '/'
        { "ok\xED\xA0\x80rest", "ok" }, // surrogate half
        { "ok\xF4\x90\x80\x80rest", "ok" }, // above U+10FFFF
        { "ok\xE2\x82rest", "ok" }, // three-byte form cut short
        { "", "" },
    };
    for (const Case& c : cases) {
        // Starting from a filled string shows that the call appends, and that malformed text cuts
        // only what it adds.
        std::string native = "root/";
        quern::platform::appendNativePath(native, c.path);
        EXPECT_EQ(native, std::string("root/") + c.expected) << c.path;
    }
}

// A crash finds the folder a process holds wherever the folder went since it
// was published, with no call in between: moved twice, it is at its last
// place, and what it is handed is the folder itself, so that a file made
// through it lands there whatever stands at a path by then; one removed, or
// let go, is nowhere, and the look says which.
TEST(FileSystem, AHeldFolderIsFoundWhereverItMovedAndNowhereOnceGone)
{
    using quern::platform::HeldFolderLook;
    TemporaryDirectory temporary;
    const std::filesystem::path first = std::filesystem::path(temporary.path()) / "first";
    const std::filesystem::path second = std::filesystem::path(temporary.path()) / "second";
    const std::filesystem::path third = std::filesystem::path(temporary.path()) / "third";
    std::filesystem::create_directory(first);
    quern::platform::FolderHold hold;
    ASSERT_EQ(quern::platform::holdFolder(first.c_str(), "game.lock", hold).status, FileStatus::Success);
    quern::platform::HeldFolderRecord record;
    char found[quern::platform::kHeldFolderPathSize] = {};
    // Starts at a value the first open must change, so NotHeld below can only have been written by
    // the call.
    HeldFolderLook look = HeldFolderLook::Reached;
    EXPECT_EQ(record.open(found, look), -1);
    EXPECT_EQ(look, HeldFolderLook::NotHeld);
    record.publish(first.c_str(), &hold);
    // The descriptor returned belongs to the caller, who closes it after use.
    int folder = record.open(found, look);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(look, HeldFolderLook::Reached);
    EXPECT_EQ(found, first.string());
    ::close(folder);
    std::filesystem::rename(first, second);
    std::filesystem::rename(second, third);
    // Something else at the path it was published at is not it.
    std::filesystem::create_directory(first);
    folder = record.open(found, look);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(found, third.string());
    // openat resolves the name against the descriptor and not against a path, so the file lands in
    // third although a new folder stands at first. O_EXCL makes the call fail if the name is
    // already taken.
    const int file = ::openat(folder, "made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(folder);
    EXPECT_TRUE(std::filesystem::exists(third / "made"));
    EXPECT_TRUE(std::filesystem::is_empty(first));
    std::string place;
    FileStatus failure = FileStatus::Error;
    EXPECT_EQ(quern::platform::lookAtHeldFolder(hold, place, failure), HeldFolderLook::Reached);
    EXPECT_EQ(place, third.string());
    std::filesystem::remove_all(third);
    // The hold has not been released, so a folder that is gone is told apart from one that was
    // never published.
    EXPECT_EQ(record.open(found, look), -1);
    EXPECT_EQ(look, HeldFolderLook::Removed);
    EXPECT_EQ(quern::platform::lookAtHeldFolder(hold, place, failure), HeldFolderLook::Removed);

    std::filesystem::create_directory(second);
    quern::platform::FolderHold again;
    ASSERT_EQ(quern::platform::holdFolder(second.c_str(), "game.lock", again).status, FileStatus::Success);
    // Publishing again replaces the earlier folder without clearing the record first.
    record.publish(second.c_str(), &again);
    folder = record.open(found, look);
    EXPECT_GE(folder, 0);
    ::close(folder);
    // A null hold withdraws the folder, and the third argument is the answer that later looks get.
    // The folder second still exists and is still held, so Unmounted comes from that argument
    // alone.
    record.publish(second.c_str(), nullptr, HeldFolderLook::Unmounted);
    EXPECT_EQ(record.open(found, look), -1);
    EXPECT_EQ(look, HeldFolderLook::Unmounted);
    quern::platform::releaseFolder(again);
    quern::platform::releaseFolder(hold);
}

} // namespace
