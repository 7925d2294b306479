/*
 * Checks a depot that serves every asset from a file of its own, found by the asset's id under a
 * root folder. Most tests have DepotContent write sources and run the content tool into a
 * temporary folder, then point a FileSystemDepot at the result. From there an id goes into open,
 * the handle that comes back goes through size, read and seek, and close gives it up. The death
 * tests cover what ends the process: paths that hold no regular file, an overlong root, handles
 * already closed and offsets the file cannot take.
 */
#include "quern/assets/FileSystemDepot.h"

#include "DepotTestContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using quern::u32;
using quern::u64;
using quern::assets::FileSystemDepot;
using quern::test::assetId;
using quern::test::DepotContent;
using quern::test::patternBytes;

TEST(FileSystemDepot, PathIsTheIdInLowerCaseHexSplitAfterTwoDigits)
{
    // Besides two ordinary ids, zero and 0xa show that leading zeros are kept: 0xa still gives
    // sixteen digits, two for the folder and fourteen for the file.
    const struct {
        u64 id;
        const char* path;
    } cases[] = {
        {0x0123456789abcdefull, "01/23456789abcdef"},
        {0xfedcba9876543210ull, "fe/dcba9876543210"},
        {0, "00/00000000000000"},
        {0xa, "00/0000000000000a"},
    };
    for (const auto& test : cases) {
        // Two folder digits, a slash, fourteen file digits and the terminating null make exactly
        // 18 characters.
        char path[18];
        FileSystemDepot::relativePath(test.id, path);
        EXPECT_STREQ(path, test.path);
    }
}

TEST(FileSystemDepot, ServesTheFileOfTheAssetsId)
{
    DepotContent content;
    const std::string bytes = patternBytes(10000);
    content.build({{"level1", bytes}, {"empty", ""}}, "files");
    char relative[18];
    FileSystemDepot::relativePath(assetId("level1"), relative);
    // Ties the tool's output to relativePath: the file must stand on disk at the very path the
    // depot derives from the id.
    ASSERT_TRUE(std::filesystem::exists(content.outFile(relative)));

    FileSystemDepot depot(content.out().c_str());
    const u32 handle = depot.open(assetId("level1"));
    EXPECT_EQ(depot.size(handle), bytes.size());
    std::string read(bytes.size(), '\0');
    EXPECT_EQ(depot.read(handle, 4000, read.data()), 4000u);
    // The first read left the position at 4,000 of 10,000, so asking for 100,000 yields the
    // remaining 6,000. A short count is how the end shows, and a further read gives 0.
    EXPECT_EQ(depot.read(handle, 100000, read.data() + 4000), 6000u);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(depot.read(handle, 10, read.data()), 0u);

    // Five bytes before the end, so a request for 100 returns 5.
    depot.seek(handle, 9995);
    EXPECT_EQ(depot.read(handle, 100, read.data()), 5u);
    EXPECT_EQ(read.substr(0, 5), bytes.substr(9995));
    // 1,048,576 lies far past the 10,000 bytes. Such a seek is accepted, and it is the next read
    // that reports the end by returning 0.
    depot.seek(handle, 1u << 20);
    EXPECT_EQ(depot.read(handle, 100, read.data()), 0u);
    depot.close(handle);

    // An empty asset still has a file and opens like the others; size 0 is a valid answer and not
    // a failure.
    const u32 empty = depot.open(assetId("empty"));
    EXPECT_EQ(depot.size(empty), 0u);
    EXPECT_EQ(depot.read(empty, 10, read.data()), 0u);
    depot.close(empty);
}

TEST(FileSystemDepot, ReadsAndSeeksAlikeWhetherAFileIsReadWholeOrStreamed)
{
    // Small files are served from memory, larger ones from the file: both
    // must read, stop at the end and seek the same way.
    const u64 whole = FileSystemDepot::kWholeFileBytes;
    // The sizes sit on both sides of the border between the two ways of serving, one byte below,
    // at and above it, with a file of more than three times that size at the end.
    const u64 sizes[] = {0, 1, 4095, 4097, whole - 1, whole, whole + 1, 3 * whole + 7};
    std::vector<quern::test::ContentAsset> assets;
    // The size doubles as the pattern's seed, so the files differ in content as well as in length.
    for (const u64 size : sizes)
        assets.push_back({"f" + std::to_string(size), patternBytes(size, static_cast<unsigned>(size))});
    DepotContent content;
    content.build(assets, "files");
    FileSystemDepot depot(content.out().c_str());
    for (const auto& asset : assets) {
        SCOPED_TRACE(asset.name);
        const std::string& bytes = asset.bytes;
        const u32 handle = depot.open(assetId(asset.name));
        EXPECT_EQ(depot.size(handle), bytes.size());
        // In pieces of 1,000 bytes, the last one short.
        std::string read;
        char piece[1000];
        // Ends at the first read that returns 0. The file of 4,095 bytes takes four full pieces,
        // one of 95 and then the empty read.
        for (u64 got; (got = depot.read(handle, sizeof piece, piece)) > 0;)
            read.append(piece, got);
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(depot.read(handle, 10, piece), 0u);
        // Back to a point inside, then to the start, then past the end.
        if (bytes.size() > 3) {
            // The files of 0 and 1 bytes skip this step, having no three bytes to compare. For
            // 4,095 bytes the middle is 2,047, and bytes 2,047 to 2,049 must come back.
            const u64 middle = bytes.size() / 2;
            depot.seek(handle, middle);
            EXPECT_EQ(depot.read(handle, 3, piece), 3u);
            EXPECT_EQ(std::string(piece, 3), bytes.substr(middle, 3));
        }
        // The position stood inside or at the end of the file; going back to the start must work
        // after the end was reached.
        depot.seek(handle, 0);
        const u64 first = depot.read(handle, sizeof piece, piece);
        EXPECT_EQ(first, std::min<u64>(bytes.size(), sizeof piece));
        EXPECT_EQ(std::string(piece, first), bytes.substr(0, first));
        depot.seek(handle, bytes.size() + 5);
        EXPECT_EQ(depot.read(handle, 10, piece), 0u);
        depot.close(handle);
    }
}

TEST(FileSystemDepot, OpenEntriesAreIndependent)
{
    DepotContent content;
    content.build({{"a", "aaaaaa"}, {"b", "bbbbbb"}}, "files");
    FileSystemDepot depot(content.out().c_str());
    // The same asset is opened twice on purpose: each open must give its own handle with its own
    // position.
    const u32 a1 = depot.open(assetId("a"));
    const u32 a2 = depot.open(assetId("a"));
    const u32 b = depot.open(assetId("b"));
    EXPECT_NE(a1, a2);
    char x[4];
    EXPECT_EQ(depot.read(a1, 4, x), 4u);
    EXPECT_EQ(depot.read(a2, 2, x), 2u);
    // a1 has read 4 of its 6 bytes, so 2 are left. Had a2's read moved a shared position, nothing
    // would remain here.
    EXPECT_EQ(depot.read(a1, 4, x), 2u);
    depot.close(a1);
    // Closing a1 must leave the other open entries usable.
    EXPECT_EQ(depot.read(b, 4, x), 4u);
    EXPECT_EQ(std::string(x, 4), "bbbb");
    depot.close(a2);
    depot.close(b);
}

TEST(FileSystemDepot, FindsTheAssetsWhateverFormTheRootIsWrittenIn)
{
    DepotContent content;
    content.build({{"a", "abc"}}, "files");
    const std::string root = content.out();
    // The forms with "sub/.." need this folder to exist, since the file system resolves ".."
    // through a real directory.
    std::filesystem::create_directories(root + "/sub");
    const std::string roots[] = {
        root,
        root + "/",
        root + "//",
        root + "/.",
        root + "/./",
        root + "/sub/..",
        root + "\\sub\\..\\",
    };
    // Each spelling names the same folder, so the same three bytes must come back. The last one
    // mixes in backslashes and ends with one.
    for (const std::string& written : roots) {
        SCOPED_TRACE(written);
        FileSystemDepot depot(written.c_str());
        const u32 handle = depot.open(assetId("a"));
        EXPECT_EQ(depot.size(handle), 3u);
        char read[3] = {};
        EXPECT_EQ(depot.read(handle, 3, read), 3u);
        EXPECT_EQ(std::string(read, 3), "abc");
        depot.close(handle);
    }
}

TEST(FileSystemDepot, ARootMadeAgainAfterTheDepotServesTheNewFiles)
{
    DepotContent content;
    content.build({{"a", "old"}}, "files");
    const std::string root = content.out();
    // This one depot lives through the removal and the rebuild, so it must not depend on the
    // folder that was there when it was made.
    FileSystemDepot depot(root.c_str());
    // Opened and closed once before the change, so anything the depot might remember about the
    // asset would be in place.
    const u32 before = depot.open(assetId("a"));
    depot.close(before);

    // The content is built again from nothing at the same place.
    std::filesystem::remove_all(root);
    content.build({{"a", "new!"}, {"b", "bee"}}, "files");
    // "a" grows from 3 to 4 bytes, which would expose a remembered size, and "b" did not exist in
    // the first build.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"a", "new!"}, {"b", "bee"}}) {
        SCOPED_TRACE(name);
        const u32 handle = depot.open(assetId(name));
        EXPECT_EQ(depot.size(handle), bytes.size());
        std::string read(bytes.size(), '\0');
        EXPECT_EQ(depot.read(handle, read.size(), read.data()), bytes.size());
        EXPECT_EQ(read, bytes);
        depot.close(handle);
    }
}

TEST(FileSystemDepot, ThreadsOpeningReadingAndClosingAtOnceEachReadTheirOwnAsset)
{
    // Small files (served from memory) and one larger than a whole-file read
    // (streamed), opened and closed over and over on several threads, so
    // reads run while other threads' opens and closes change the depot's
    // table and take each other's released slots.
    DepotContent content;
    std::vector<quern::test::ContentAsset> assets;
    // Twelve sizes from 100 to 507 bytes, each with its own seed, so bytes from another thread's
    // asset would not match.
    for (int i = 0; i < 12; ++i)
        assets.push_back({"asset" + std::to_string(i), patternBytes(100 + i * 37, i)});
    assets.push_back({"large", patternBytes(FileSystemDepot::kWholeFileBytes + 5000, 99)});
    content.build(assets, "files");
    FileSystemDepot depot(content.out().c_str());

    constexpr int kThreads = 6;
    // The threads count mismatches here, and the test looks at the sum after they have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::string read;
            for (int round = 0; round < 150; ++round) {
                // With 13 assets and a step of 5, the six threads start at assets 0, 5, 10, 2, 7
                // and 12, so they work on different files in the same round.
                const std::string& bytes = assets[(round + t * 5) % assets.size()].bytes;
                const std::string& name = assets[(round + t * 5) % assets.size()].name;
                const u32 handle = depot.open(assetId(name));
                // Another entry held open across this one's reads.
                const quern::test::ContentAsset& otherAsset = assets[(round + t) % assets.size()];
                // For thread 0 this is the same asset as above, so one file is open twice in a
                // single thread; the other threads hold two different ones.
                const u32 other = depot.open(assetId(otherAsset.name));
                // Clears the last round's bytes, so a read that writes nothing cannot pass by
                // leaving old content behind.
                read.assign(bytes.size(), '\0');
                if (depot.size(handle) != bytes.size())
                    ++wrong;
                const u64 half = bytes.size() / 2;
                // The order of the conditions matters: the first half is read, then the rest with
                // a request larger than what is left, and the whole is compared after both.
                if (depot.read(handle, half, read.data()) != half
                    || depot.read(handle, bytes.size(), read.data() + half) != bytes.size() - half || read != bytes)
                    ++wrong;
                // Safe to index since the smallest asset has 100 bytes. The value read here shows
                // that the other handle's reads did not move this entry.
                depot.seek(other, 1);
                char c = 0;
                if (depot.read(other, 1, &c) != 1 || c != otherAsset.bytes[1])
                    ++wrong;
                depot.close(handle);
                depot.close(other);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// What stands at an asset's path decides the message: only a missing file is
// "not found"; each names the path and the asset.
TEST(FileSystemDepotDeathTest, EachFailedOpenSaysWhatStandsThere)
{
    DepotContent content;
    content.build({{"a", "a"}}, "files");
    const auto pathOf = [&](const char* name) {
        char relative[18];
        FileSystemDepot::relativePath(assetId(name), relative);
        // The two-digit parent folder has to exist before a folder or a pipe can be made at the
        // asset's path.
        std::filesystem::create_directories(std::filesystem::path(content.outFile(relative)).parent_path());
        return content.outFile(relative);
    };
    // The death test's child makes its own temporary folder.
    const auto shown = [](const char* name) {
        char relative[18];
        FileSystemDepot::relativePath(assetId(name), relative);
        return std::string("[^ ]*/out/") + relative;
    };
    std::filesystem::create_directories(pathOf("dir"));
    // Opening a pipe for reading normally waits for a writer, and there is none here, so the depot
    // must give its message without blocking.
    ASSERT_EQ(::mkfifo(pathOf("fifo").c_str(), 0600), 0);
    // The messages are regular expressions, hence the escaped parentheses. Nothing is created for
    // "b", which makes it the missing file.
    const struct {
        const char* asset;
        std::string message;
    } cases[] = {
        { "b", "File not found \\('" + shown("b") + "', the file of asset [0-9a-f]{16}\\)" },
        { "dir", "Not a file, a folder \\('" + shown("dir") + "', the file of asset [0-9a-f]{16}\\)" },
        { "fifo", "Not a regular file \\('" + shown("fifo") + "'" },
    };
    FileSystemDepot depot(content.out().c_str());
    for (const auto& c : cases)
        EXPECT_DEATH(depot.open(assetId(c.asset)), c.message) << c.asset;
}

// A root too long to hold is refused whole, never cut into another folder's name.
TEST(FileSystemDepotDeathTest, ARootOverTheLimitIsRefused)
{
    // One byte over the limit, 255 against 254.
    const std::string root(FileSystemDepot::kMaxRootLength + 1, 'r');
    EXPECT_DEATH(FileSystemDepot depot(root.c_str()), "Asset folder path too long \\(255 bytes, at most 254\\)");
    // The slash and 253 letters make exactly 254 bytes, the longest root accepted. The folder need
    // not exist for the depot to be made and to return the root unchanged.
    const std::string fits = "/" + std::string(FileSystemDepot::kMaxRootLength - 1, 'r');
    FileSystemDepot depot(fits.c_str());
    EXPECT_STREQ(depot.root(), fits.c_str());
}

TEST(FileSystemDepotDeathTest, StaleHandleIsFatal)
{
    DepotContent content;
    content.build({{"a", "a"}}, "files");
    FileSystemDepot depot(content.out().c_str());
    const u32 handle = depot.open(assetId("a"));
    depot.close(handle);
    char c;
    // The statement runs in a child process, so the failure there leaves this process's depot as
    // it was for the next check.
    EXPECT_DEATH(depot.read(handle, 1, &c), "Invalid depot handle");
    EXPECT_DEATH(depot.seek(handle, 0), "Invalid depot handle");
}

TEST(FileSystemDepotDeathTest, AClosedHandleWhoseSlotAnotherOpenTookIsFatal)
{
    DepotContent content;
    content.build({{"a", "a"}, {"b", "b"}}, "files");
    FileSystemDepot depot(content.out().c_str());
    const u32 stale = depot.open(assetId("a"));
    depot.close(stale);
    const u32 live = depot.open(assetId("b"));
    // The new handle must differ in value even if it takes the released slot; otherwise the stale
    // one would silently reach asset "b".
    ASSERT_NE(live, stale);
    char c;
    EXPECT_DEATH(depot.read(stale, 1, &c), "Invalid depot handle");
    EXPECT_DEATH(depot.size(stale), "Invalid depot handle");
    // A second close must be refused too, or it would release the entry that the live handle uses.
    EXPECT_DEATH(depot.close(stale), "Invalid depot handle");
    ASSERT_EQ(depot.read(live, 1, &c), 1u);
    EXPECT_EQ(c, 'b');
    depot.close(live);
}

TEST(FileSystemDepotDeathTest, SeekTheFileCannotReachIsFatal)
{
    DepotContent content;
    content.build({{"a", "a"}}, "files");
    FileSystemDepot depot(content.out().c_str());
    const u32 handle = depot.open(assetId("a"));
    // 2^63 is one more than a signed 64-bit offset can hold. Offsets merely past the end are
    // accepted, so this failure concerns the offset itself.
    EXPECT_DEATH(depot.seek(handle, u64{1} << 63), "fseek failed");
    // The seek died in the child process; here the handle is still open and has to be closed.
    depot.close(handle);
}

} // namespace
