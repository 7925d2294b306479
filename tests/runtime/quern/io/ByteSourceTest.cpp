/*
 * Exercises positioned reads over a memory block and over a file on disk. A read starts at the
 * public position, moves it forward by the count and returns the source, so calls can be chained
 * and a plain assignment repositions. Failed opens and reads end the process with a message, so
 * those cases are death tests: the statement runs in a child process and the pattern is matched
 * against its error output. File cases first build their input in a TempDirectory, then open it.
 */
#include "quern/io/FileSource.h"
#include "quern/io/StringSource.h"

#include "TempDirectory.h"
#include "support/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {

using quern::u64;
using quern::u8;

TEST(StringSource, ReadsChainAndAdvance)
{
    const char data[] = "abcdefgh";
    quern::StringSource source(data, 8);
    char first[3] = {};
    char second[5] = {};
    source.read(first, 3).read(second, 5);
    EXPECT_EQ(std::string(first, 3), "abc");
    EXPECT_EQ(std::string(second, 5), "defgh");
    EXPECT_EQ(source.position, 8u);

    source.position = 2; // positioning is just an assignment
    char again[2] = {};
    source.read(again, 2);
    EXPECT_EQ(std::string(again, 2), "cd");
}

TEST(StringSource, ReadingNothingAtTheEndSucceeds)
{
    // A position equal to the size is valid as long as no bytes are asked for, and the null
    // destination must then go unused.
    const char data[] = "ab";
    quern::StringSource source(data, 2);
    source.position = 2;
    source.read(nullptr, 0);
    EXPECT_EQ(source.position, 2u);
}

TEST(StringSourceDeathTest, ReadPastTheEndIsFatal)
{
    const char data[] = "ab";
    // The wrapping case adds up to exactly 2, the size of the data: (2^64 - 2) + 4 is 2 modulo
    // 2^64. A bounds check written as position + count <= size would let it through, so the count
    // has to be compared with what is left after the position.
    const struct {
        u64 position;
        u64 count;
    } cases[] = {
        {2, 1},                                        // at the end
        {1, 2},                                        // runs over the end
        {100, 1},                                      // position past the end
        {std::numeric_limits<u64>::max() - 1, 4},      // position + count wraps around
        {0, std::numeric_limits<u64>::max()},          // huge count
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                quern::StringSource source(data, 2);
                source.position = c.position;
                char out[4];
                source.read(out, c.count);
            },
            "Error reading from file")
            << c.position << " + " << c.count;
    }
}

// Counts the device moves of a file source.
class CountingFileSource : public quern::FileSource {
public:
    int seeks = 0;

protected:
    // Counts first, then lets the base class do the real move, so the reads under test still
    // return correct data.
    void seek(u64 position) override
    {
        ++seeks;
        quern::FileSource::seek(position);
    }
};

TEST(FileSource, MovesTheDeviceOnlyWhenThePositionChanged)
{
    quern::test::TempDirectory dir;
    dir.writeFile("data.bin", "0123456789");
    CountingFileSource source;
    source.open(dir.file("data.bin").c_str());
    EXPECT_EQ(source.size(), 10u);

    char buffer[4] = {};
    source.read(buffer, 4).read(buffer, 4);
    // The second read starts where the first left the device, so neither needs a move; open() and
    // size() must not go through seek() either.
    EXPECT_EQ(source.seeks, 0);
    EXPECT_EQ(std::string(buffer, 4), "4567");

    // The position was 8 after the two reads, so going to 0 costs one seek before the next read;
    // the read after that continues at 2 without another.
    source.position = 0;
    source.read(buffer, 2).read(buffer + 2, 2);
    EXPECT_EQ(source.seeks, 1);
    EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST(FileSource, ReadsBeyondFourGibibytes)
{
    quern::test::TempDirectory dir;
    const std::string path = dir.file("large.bin");
    const u64 size = (5ull << 30) + 3;
    // The marker lies at 4.5 GiB + 7. An offset cut to 32 bits would land at 0.5 GiB + 7, inside
    // the zero-filled hole, and the comparison with MARK would fail.
    const u64 markerAt = (4ull << 30) + (1ull << 29) + 7;
    {
        // resize_file needs an existing file, and the temporary stream is closed at the end of
        // this statement, before the resize.
        std::ofstream(path, std::ios::binary).put('\0');
        std::filesystem::resize_file(path, size); // sparse: no real disk use
        // Opening with in and out together keeps the contents; out alone would truncate the file
        // to nothing. The enclosing block closes the stream, so the marker is flushed before the
        // source opens the file.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(markerAt));
        file.write("MARK", 4);
    }
    quern::FileSource source;
    source.open(path.c_str());
    EXPECT_EQ(source.size(), size);
    source.position = markerAt;
    char marker[4] = {};
    source.read(marker, 4);
    EXPECT_EQ(std::string(marker, 4), "MARK");
    EXPECT_EQ(source.position, markerAt + 4);
}

TEST(FileSourceDeathTest, MissingFileIsFatal)
{
    quern::test::TempDirectory dir;
    const std::string path = dir.file("missing.bin");
    EXPECT_DEATH(
        {
            quern::FileSource source;
            source.open(path.c_str());
        },
        "File not found \\('.*missing.bin'\\)");
}

TEST(FileSourceDeathTest, DirectoryIsNotAFile)
{
    quern::test::TempDirectory dir;
    EXPECT_DEATH(
        {
            quern::FileSource source;
            source.open(dir.path().c_str());
        },
        "File is a folder, not a file \\('.*'\\)");
}

// A FIFO in the file's place once held the open for as long as nothing
// wrote to it.
TEST(FileSourceDeathTest, AFifoIsRefusedByNameWithoutWaiting)
{
    quern::test::TempDirectory dir;
    const std::string path = dir.file("assets.db");
    // Without the FIFO the open would die for another reason, so the test stops here if it can't
    // be made.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_DEATH(
        {
            quern::FileSource source;
            source.open(path.c_str());
        },
        "File is not a regular file \\(a FIFO, a device or a socket\\) \\('.*assets.db'\\)");
}

// A file that is there but cannot be opened was once said to be missing.
TEST(FileSourceDeathTest, AFileThatCannotBeOpenedIsNamedWithTheSystemsCause)
{
    quern::test::TempDirectory dir;
    dir.writeFile("assets.db", "0123456789");
    // The relative target is resolved in the link's own directory, so the link points to itself.
    ASSERT_EQ(::symlink("loop.db", dir.file("loop.db").c_str()), 0);
    struct Case {
        const char* what;
        std::string name;
        // Runs inside the death statement, hence in the child: using up the descriptors there
        // leaves the test process able to go on.
        void (*before)();
        const char* cause;
    };
    const Case cases[] = {
        { "every descriptor in use", "assets.db", &quern::test::useUpDescriptors, "too many files are open" },
        { "a link that leads back to itself", "loop.db", nullptr, "too many levels of symbolic links" },
        { "a name longer than the system takes", std::string(300, 'n') + ".db", nullptr, "the path is too long" },
    };
    for (const Case& c : cases) {
        // Keeps at most the last 8 characters: "assets.db" gives "ssets.db", while "loop.db" has
        // only 7 and stays whole. Without the min, 7 - 8 would wrap around and substr would throw.
        const std::string path = dir.file(c.name);
        // A long path is shown cut, its end kept.
        const std::string end = c.name.substr(c.name.size() - std::min<std::size_t>(c.name.size(), 8));
        EXPECT_DEATH(
            {
                if (c.before)
                    c.before();
                quern::FileSource source;
                source.open(path.c_str());
            },
            std::string("File cannot be opened: ") + c.cause + ".* \\('[^']*" + end + "[^']*'\\)")
            << c.what;
    }
}

TEST(FileSourceDeathTest, ShortReadIsFatal)
{
    quern::test::TempDirectory dir;
    dir.writeFile("short.bin", "abc");
    // From position 1 only 2 of the 3 bytes remain, fewer than the 4 requested. The message gives
    // the offset where the read began, not the one where the data ran out.
    EXPECT_DEATH(
        {
            quern::FileSource source;
            source.open(dir.file("short.bin").c_str());
            source.position = 1;
            char out[4];
            source.read(out, 4);
        },
        "Error reading from file \\(in '.*short.bin', at offset 1\\)");
}

} // namespace
