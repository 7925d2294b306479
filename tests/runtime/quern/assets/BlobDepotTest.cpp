/*
 * Exercises the blob depot from the index file down to the bytes of single assets. Most tests have
 * the content tool write a real folder, open its index, then open assets by id and read them
 * through handles. The first half covers correct service: piecewise reads, seeks, blob files
 * shared by several entries, codecs and parallel readers. The death tests damage the files, patch
 * index fields or make system calls fail, and check that the process ends with a message naming
 * the file, the asset and the cause. Their expected texts are regular expressions, matched against
 * what the dying child prints.
 */
#include "quern/assets/BlobDepot.h"

#include "AssetDatabaseWriter.h"
#include "DepotTestContent.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/assets/BlobFileDepot.h"
#include "quern/io/FileSource.h"
#include "quern/io/StringSource.h"
#include "quern/io/LzhamDecompressor.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/strings/Format.h"
#include "quern/strings/PackedName.h"

#include "support/AddressSpaceLimit.h"
#include "support/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using quern::u32;
using quern::u64;
using quern::assets::BlobDepot;
using quern::test::assetId;
using quern::test::ContentAsset;
using quern::test::DepotContent;
using quern::test::patternBytes;
using quern::test::RunLengthDecompressor;

// From here on, every call of the system call `number` by this process fails
// with `error`, as a failing disk or file system would make it fail. For
// death tests, in the dying child.
void failSystemCallInThisProcess(long number, int error)
{
    // The filter loads the number of the system call and compares it. On a match it falls through
    // to the statement that returns the error; otherwise it jumps over that one statement and
    // allows the call. The error number travels in the low bits selected by SECCOMP_RET_DATA.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<quern::u32>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<quern::u32>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { static_cast<unsigned short>(std::size(filter)), filter };
    // The first call must succeed before the second: an unprivileged process may install a filter
    // only after giving up new privileges. An installed filter cannot be taken off again, which is
    // why this belongs in a child that is about to die.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("seccomp");
        // The text printed here matches none of the expected messages, so a system that refuses
        // the filter makes the death test fail instead of passing for the wrong reason.
        std::_Exit(3);
    }
}

// Reads from the handle's present place, not from the start. The buffer is sized for the whole
// asset and then cut to what came back: with 3 of 6 bytes already read, the result is the last 3.
std::string readAll(BlobDepot& depot, u32 handle)
{
    std::string bytes(depot.size(handle), '\0');
    const u64 n = depot.read(handle, bytes.size(), bytes.data());
    bytes.resize(n);
    return bytes;
}

std::string readAsset(BlobDepot& depot, const std::string& name)
{
    const u32 handle = depot.open(assetId(name));
    std::string bytes = readAll(depot, handle);
    depot.close(handle);
    return bytes;
}

TEST(BlobDepot, ServesEveryAssetFromItsBlobFile)
{
    DepotContent content;
    // The assets cover the default file misc.blob, a named file holding two assets with another
    // asset listed between them, and an asset of no bytes, which must open and read as empty.
    const std::vector<ContentAsset> assets = {
        { "first", "hello" },
        { "second", patternBytes(3000), "blob=textures" },
        { "third", std::string(), "" },
        { "fourth", patternBytes(100, 2), "blob=textures" },
    };
    content.build(assets);
    EXPECT_TRUE(std::filesystem::exists(content.outFile("misc.blob")));
    EXPECT_TRUE(std::filesystem::exists(content.outFile("textures.blob")));

    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    for (const ContentAsset& asset : assets)
        EXPECT_EQ(readAsset(depot, asset.name), asset.bytes) << asset.name;
    EXPECT_EQ(depot.openCount(), 0u);
}

TEST(BlobDepot, TheFolderIsNamedOnceWithOrWithoutItsSeparatorAndNoFolderIsTheCurrentOne)
{
    DepotContent content;
    content.build({ { "first", "hello" } });
    const std::string out = content.out();
    // The current folder belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow. It is moved to the output folder so that the empty folder name in
    // the last case leads to the same files.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(out);
    struct Case {
        std::string folder;
        std::string index;
        std::string blob;
    };
    // The first two cases must give the same paths, so a separator is added only when the folder
    // does not end in one. The empty folder gets none at all, since "/assets.index" would point at
    // the root.
    for (const Case& c : { Case{ out, out + "/assets.index", out + "/misc.blob" },
             Case{ out + "/", out + "/assets.index", out + "/misc.blob" },
             Case{ "", "assets.index", "misc.blob" } }) {
        SCOPED_TRACE(c.folder);
        quern::assets::BlobFileDepot files;
        files.openIndex(c.folder.c_str());
        EXPECT_EQ(std::string(files.indexPath().c_str()), c.index);
        const quern::assets::BlobIndexEntry* entry = files.findEntry(assetId("first"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(files.blobPath(entry->blobId).c_str()), c.blob);
        BlobDepot depot;
        depot.openIndex(c.folder.c_str());
        EXPECT_EQ(readAsset(depot, "first"), "hello");
    }
    std::filesystem::current_path(before);
}

// Id 0 stands for the default file. The other names come back out of the packed id itself, so
// capitals are lost: "Level7" gives "level7.blob". The last case shows that twelve characters
// survive the packing.
TEST(BlobDepot, BlobFileNamesComeFromPackedIds)
{
    const struct {
        u64 blobId;
        const char* fileName;
    } cases[] = {
        { 0, "misc.blob" },
        { quern::packName("textures"), "textures.blob" },
        { quern::packName("Level7"), "level7.blob" },
        { quern::packName("abcdefghijkl"), "abcdefghijkl.blob" },
    };
    for (const auto& test : cases) {
        char name[32];
        quern::assets::BlobFileDepot::blobFileName(test.blobId, name, sizeof name);
        EXPECT_STREQ(name, test.fileName);
    }
}

TEST(BlobDepot, PiecewiseReadsSeeksAndTheEndOfAnEntry)
{
    DepotContent content;
    const std::string bytes = patternBytes(1000);
    // The asset lies between two others in the same blob file, so a read that ran over either end
    // of it would bring in X or Y bytes.
    content.build({ { "before", "XXXX" }, { "asset", bytes }, { "after", "YYYY" } });
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    const u32 handle = depot.open(assetId("asset"));

    char buffer[2000];
    EXPECT_EQ(depot.read(handle, 400, buffer), 400u);
    EXPECT_EQ(std::string(buffer, 400), bytes.substr(0, 400));
    // 400 of the 1000 bytes are gone, so a request for 2000 gets the remaining 600 and the next
    // one gets 0. A short count is how a reader learns of the end; it is not an error.
    EXPECT_EQ(depot.read(handle, 2000, buffer), 600u);
    EXPECT_EQ(std::string(buffer, 600), bytes.substr(400));
    EXPECT_EQ(depot.read(handle, 10, buffer), 0u);

    depot.seek(handle, 990);
    EXPECT_EQ(depot.read(handle, 100, buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), bytes.substr(990));

    // Past the end nothing is served: not the next asset's bytes, not a huge count.
    depot.seek(handle, 5000);
    EXPECT_EQ(depot.read(handle, 100, buffer), 0u);
    // A position past the end does no lasting harm: the same handle serves again after a seek
    // back.
    depot.seek(handle, 0);
    EXPECT_EQ(depot.read(handle, 4, buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), bytes.substr(0, 4));
    depot.close(handle);
}

TEST(BlobDepot, ReadsOfEverySizeAroundTheReadAheadInterleavedWithAnotherEntry)
{
    // Two entries of one blob, larger than several read-aheads, read in
    // turns in pieces of many sizes, with seeks back into what was read
    // ahead and past it: each keeps its own place and never gets the other's
    // bytes or its neighbours'.
    const u64 ahead = quern::assets::BlobFileDepot::kReadAheadBytes;
    // Neither size is a multiple of the read-ahead, so the last stretch of each entry is shorter
    // than a full one.
    const std::string first = patternBytes(3 * ahead + 123, 7);
    const std::string second = patternBytes(2 * ahead + 45, 9);
    DepotContent content;
    content.build({{"before", "XXXX", "blob=shared"}, {"first", first, "blob=shared"},
        {"second", second, "blob=shared"}, {"after", "YYYY", "blob=shared"}});
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    const u32 a = depot.open(assetId("first"));
    const u32 b = depot.open(assetId("second"));
    // One pass over these eight sizes asks for 5 * ahead + 32 bytes. They fall just under, on and
    // just over the read-ahead, and the small ones between them shift where the large ones begin.
    const u64 pieces[] = {1, 3, 16, ahead - 1, ahead, ahead + 1, 2 * ahead + 5, 7};
    std::string readA, readB;
    // Room for the largest piece, 2 * ahead + 5, in one read.
    std::string buffer(4 * ahead, '\0');
    for (u64 round = 0; readA.size() < first.size() || readB.size() < second.size(); ++round) {
        const u64 piece = pieces[round % std::size(pieces)];
        // The read is an argument of append, so it has filled the buffer before append copies from
        // it. The entry that ends first reads 0 bytes in the later rounds and adds nothing.
        readA.append(buffer.data(), depot.read(a, piece, buffer.data()));
        readB.append(buffer.data(), depot.read(b, piece, buffer.data()));
        // Stops the loop if reads keep returning 0 before both entries are complete; it would
        // never end otherwise.
        ASSERT_LT(round, 1000u);
    }
    EXPECT_EQ(readA, first);
    EXPECT_EQ(readB, second);
    EXPECT_EQ(depot.read(a, 10, buffer.data()), 0u);

    // The positions go forward and back across the borders of the read-ahead. At 3 * ahead + 120
    // only 3 of the 3 * ahead + 123 bytes are left, so the expected count drops from 10 to 3.
    const u64 seeks[] = {0, 5, ahead - 2, ahead, ahead + 3, 3 * ahead + 120, 17};
    for (const u64 position : seeks) {
        SCOPED_TRACE(position);
        depot.seek(a, position);
        const u64 got = depot.read(a, 10, buffer.data());
        const u64 expected = std::min<u64>(10, first.size() - position);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(buffer.substr(0, got), first.substr(position, expected));
    }
    depot.close(a);
    depot.close(b);
}

// Asset "c" lies in another blob file and is never opened, so the file count of 1 also shows that
// opening the index opens no blob files by itself.
TEST(BlobDepot, EntriesOfOneBlobShareOneOpenFile)
{
    DepotContent content;
    content.build({ { "a", "aaaa", "blob=shared" }, { "b", "bbbbbb", "blob=shared" }, { "c", "c" } });
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    const u64 shared = quern::packName("shared");

    const u32 a = depot.open(assetId("a"));
    const u32 b = depot.open(assetId("b"));
    EXPECT_EQ(depot.files().blobFileCount(), 1u);
    EXPECT_EQ(depot.files().openEntryCount(shared), 2);

    // Interleaved reads of two entries of one file each keep their own place.
    char x[3], y[3];
    EXPECT_EQ(depot.read(a, 2, x), 2u);
    EXPECT_EQ(depot.read(b, 3, y), 3u);
    // Asset "a" has 4 bytes and 2 are read, so asking for 3 yields 2, although bytes of "b" were
    // read from the same file in between.
    EXPECT_EQ(depot.read(a, 3, x), 2u);
    EXPECT_EQ(std::string(x, 2), "aa");
    EXPECT_EQ(std::string(y, 3), "bbb");

    // The file is counted by its open entries: closing "a" takes the count from 2 to 1, and the
    // file must stay open because "b" still reads from it.
    depot.close(a);
    EXPECT_EQ(depot.files().openEntryCount(shared), 1);
    EXPECT_EQ(depot.files().blobFileCount(), 1u);
    EXPECT_EQ(readAll(depot, b), "bbb");
    depot.close(b);
}

TEST(BlobDepot, ServesMoreThanSixteenBlobFilesAtOnce)
{
    DepotContent content;
    std::vector<ContentAsset> assets;
    // Each asset gets a blob file of its own and a pattern of its own, so bytes served from the
    // wrong file would not compare equal. All twenty are opened before the first is read.
    for (int i = 0; i < 20; ++i)
        assets.push_back({ "asset" + std::to_string(i), patternBytes(64, i), "blob=blob" + std::to_string(i) });
    content.build(assets);
    BlobDepot depot;
    depot.openIndex(content.out().c_str());

    std::vector<u32> handles;
    for (const ContentAsset& asset : assets)
        handles.push_back(depot.open(assetId(asset.name)));
    EXPECT_EQ(depot.files().blobFileCount(), 20u);
    for (size_t i = 0; i < assets.size(); ++i) {
        EXPECT_EQ(readAll(depot, handles[i]), assets[i].bytes) << assets[i].name;
        depot.close(handles[i]);
    }
}

TEST(BlobDepot, CompressedEntryIsExpandedOnceAndKeptUntilClosed)
{
    DepotContent content;
    const std::string bytes = patternBytes(5000);
    content.build({ { "packed", bytes, "codec=rle" } });
    // Declared before the depot, which is handed a plain pointer to it, so that it is destroyed
    // after the depot.
    RunLengthDecompressor decompressor;
    BlobDepot depot;
    depot.setDecompressor(&decompressor);
    depot.openIndex(content.out().c_str());
    // Guards the test itself: if the entry were not stored smaller than its asset, the counts of
    // decompress calls below would prove nothing.
    ASSERT_LT(depot.files().entryAt(0).storedSize, bytes.size());

    const u32 handle = depot.open(assetId("packed"));
    EXPECT_EQ(depot.size(handle), bytes.size());
    std::string first(2500, '\0'), second(2500, '\0');
    EXPECT_EQ(depot.read(handle, 2500, first.data()), 2500u);
    EXPECT_EQ(depot.read(handle, 2500, second.data()), 2500u);
    EXPECT_EQ(first + second, bytes);
    // The second read continued in the expanded bytes that the first one left behind. Expanding
    // again for each read would give the same data but raise this count.
    EXPECT_EQ(decompressor.calls.load(), 1);

    char tail[8];
    EXPECT_EQ(depot.read(handle, 8, tail), 0u);
    // 1048576 is far past the 5000 expanded bytes, so the limit for expanded data is checked as it
    // is for stored data.
    depot.seek(handle, 1u << 20);
    EXPECT_EQ(depot.read(handle, 8, tail), 0u);
    depot.seek(handle, 0);
    EXPECT_EQ(readAll(depot, handle), bytes);
    EXPECT_EQ(decompressor.calls.load(), 1);
    depot.close(handle);

    // A new opening expands again.
    EXPECT_EQ(readAsset(depot, "packed"), bytes);
    EXPECT_EQ(decompressor.calls.load(), 2);
}

// A codec written to the plain interface (no report) is used as it is.
TEST(BlobDepot, ADecompressorWithoutReportsExpandsEntries)
{
    // Implements only the basic Decompressor calls, in contrast to the RunLengthDecompressor of
    // the other tests.
    class PlainRunLength : public quern::io::Decompressor {
    public:
        void init() override { }
        u32 formatTag() const override { return quern::assetbuild::kRunLengthTag; }
        // Run-length data comes in pairs of two bytes, and a pair expands to at most 255 bytes: 8
        // stored bytes can give no more than 8 / 2 * 255 = 1020.
        u64 expandedSizeBound(u64 inputLength) const override { return inputLength / 2 * 255; }
        // The output array arrives with its size set: its count is the limit handed to
        // runLengthDecode, and the checksum runs over all of it. The array is not grown here.
        u32 decompress(quern::containers::Array& output, const void* input, u64 inputLength) override
        {
            u64 written = 0;
            quern::assetbuild::runLengthDecode(static_cast<const quern::u8*>(input), inputLength,
                static_cast<quern::u8*>(output.data()), output.count(), written);
            return checksum(output.data(), output.count());
        }
    };
    DepotContent content;
    const std::string bytes = patternBytes(3000);
    content.build({ { "packed", bytes, "codec=rle" } });
    PlainRunLength decompressor;
    BlobDepot depot;
    depot.setDecompressor(&decompressor);
    depot.openIndex(content.out().c_str());
    ASSERT_LT(depot.files().entryAt(0).storedSize, bytes.size());
    EXPECT_EQ(readAsset(depot, "packed"), bytes);
}

// Whether an entry is expanded depends on its own tag and not on the depot having a codec, hence
// the count of 0 calls.
TEST(BlobDepot, EntriesWithoutATagAreServedAsStoredByADepotWithACodec)
{
    DepotContent content;
    content.build({ { "plain", "plain bytes" } });
    RunLengthDecompressor decompressor;
    BlobDepot depot;
    depot.setDecompressor(&decompressor);
    depot.openIndex(content.out().c_str());
    EXPECT_EQ(readAsset(depot, "plain"), "plain bytes");
    EXPECT_EQ(decompressor.calls.load(), 0);
}

TEST(BlobDepot, RecordIsWrittenBackToItsOwnHandleWhenOthersCloseMeanwhile)
{
    DepotContent content;
    const std::string bytes = patternBytes(4000);
    content.build({ { "a", "aaaa" }, { "b", "bbbbbbbb" }, { "packed", bytes, "codec=rle" } });
    RunLengthDecompressor decompressor;
    BlobDepot depot;
    depot.setDecompressor(&decompressor);
    depot.openIndex(content.out().c_str());

    // "a" is opened first, so its record comes before the other two and closing it moves both of
    // them.
    const u32 a = depot.open(assetId("a"));
    const u32 b = depot.open(assetId("b"));
    const u32 packed = depot.open(assetId("packed"));
    char two[2];
    // Leaves "b" two bytes in. After the records have moved it must still be there, which the six
    // remaining letters at the end show.
    ASSERT_EQ(depot.read(b, 2, two), 2u);
    // While the entry expands outside the lock, an earlier record goes away
    // and the later ones move up.
    decompressor.duringDecompress = [&] { depot.close(a); };

    std::string first(1000, '\0');
    // This read starts the only expansion of the test, and with it the hook that closes "a". A
    // second expansion would run the hook again and close a handle that is already closed.
    EXPECT_EQ(depot.read(packed, 1000, first.data()), 1000u);
    std::string rest(3000, '\0');
    // Continues at byte 1000 without another expansion, so both the position and the expanded
    // bytes must have been stored in the record of "packed" at its new place.
    EXPECT_EQ(depot.read(packed, 3000, rest.data()), 3000u);
    EXPECT_EQ(first + rest, bytes);
    EXPECT_EQ(decompressor.calls.load(), 1);
    EXPECT_EQ(readAll(depot, b), "bbbbbb");
    depot.close(b);
    depot.close(packed);
    EXPECT_EQ(depot.openCount(), 0u);
}

TEST(BlobDepot, ParallelReadersOfDifferentEntries)
{
    DepotContent content;
    std::vector<ContentAsset> assets;
    // Sizes run from 3000 to 3000 + 15 * 17 = 3255, the odd assets are compressed, and the sixteen
    // are spread over three blob files. Entries of different threads therefore share files.
    for (int i = 0; i < 16; ++i)
        assets.push_back({ "asset" + std::to_string(i), patternBytes(3000 + i * 17, i),
            std::string(i % 2 ? "codec=rle " : "") + "blob=b" + std::to_string(i % 3) });
    content.build(assets);
    RunLengthDecompressor decompressor;
    BlobDepot depot;
    depot.setDecompressor(&decompressor);
    depot.openIndex(content.out().c_str());

    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes the assets t, t + 4, t + 8 and t + 12, so no two threads open the
            // same asset. Threads 1 and 3 get only compressed entries, and threads 0 and 2 only
            // stored ones.
            for (int round = 0; round < 20; ++round)
                for (size_t i = t; i < assets.size(); i += 4) {
                    const u32 handle = depot.open(assetId(assets[i].name));
                    std::string bytes;
                    // Smaller than any of the assets, so each takes several reads: 3000 bytes come
                    // as four full chunks, one of 200 bytes and a last read of 0 that ends the
                    // loop.
                    char chunk[700];
                    while (u64 n = depot.read(handle, sizeof chunk, chunk))
                        bytes.append(chunk, n);
                    depot.close(handle);
                    // Counted in an atomic and checked after the join, so that the threads only
                    // add to a number.
                    mismatches += bytes != assets[i].bytes;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(depot.openCount(), 0u);
}

// ---- Files that must not be served ----

TEST(BlobDepotDeathTest, BadIndexFilesAreRejectedNamingTheFileAndTheFault)
{
    // The damage is done to a finished folder before the index is opened, and the fault is the
    // part of the message that follows the index's path.
    struct Case {
        const char* what;
        std::function<void(const DepotContent&)> damage;
        const char* fault;
    };
    // The header has 12 bytes: the magic at 0, the version at 4 and the entry count at 8. Entries
    // of 56 bytes follow, so the two built here need 12 + 2 * 56 = 124 bytes. A count of 3 would
    // need 180, and a cut at 12 + 56 + 20 = 88 ends inside the second entry.
    const Case cases[] = {
        { "missing index", [](const DepotContent& c) { std::filesystem::remove(c.outFile("assets.index")); },
            "not found" },
        { "a folder in its place",
            [](const DepotContent& c) {
                std::filesystem::remove(c.outFile("assets.index"));
                std::filesystem::create_directory(c.outFile("assets.index"));
            },
            "is a folder, not a file" },
        { "wrong magic", [](const DepotContent& c) { c.patch("assets.index", 0, "blob", 4); }, "wrong magic" },
        { "wrong version", [](const DepotContent& c) { c.patch("assets.index", 4, "\x03\0\0\0", 4); },
            "wrong version" },
        { "no entries", [](const DepotContent& c) { c.patch("assets.index", 8, "\0\0\0\0", 4); }, "no entries" },
        { "more entries than the file holds",
            [](const DepotContent& c) { c.patch("assets.index", 8, "\x03\0\0\0", 4); }, "cut: fewer bytes" },
        { "truncated header",
            [](const DepotContent& c) { std::filesystem::resize_file(c.outFile("assets.index"), 6); },
            "6 bytes, shorter than its 12-byte header" },
        { "truncated entry",
            [](const DepotContent& c) { std::filesystem::resize_file(c.outFile("assets.index"), 12 + 56 + 20); },
            "cut: fewer bytes" },
    };
    for (const Case& test : cases) {
        DepotContent content;
        content.build({ { "one", "1" }, { "two", "22" } });
        test.damage(content);
        // The statement runs in a child process, so the depot is created inside it and the parent
        // goes on to the next case.
        EXPECT_DEATH(
            {
                BlobDepot depot;
                depot.openIndex(content.out().c_str());
            },
            std::string("Invalid asset blob index [^ ]*/out/assets.index:? ") + test.fault)
            << test.what;
    }
}

// A folder too long to hold is refused whole, never cut into another one's name.
TEST(BlobDepotDeathTest, AFolderOverTheLimitIsRefused)
{
    // One character over the limit of 254. The folder need not exist, since its length is checked
    // before anything is looked for in it.
    const std::string folder(quern::assets::BlobFileDepot::kMaxDirectoryLength + 1, 'r');
    EXPECT_DEATH(
        {
            BlobDepot depot;
            depot.openIndex(folder.c_str());
        },
        "Asset folder path too long \\(255 bytes, at most 254\\)");
}

TEST(BlobDepotDeathTest, UnknownAssetIsFatalNamingItsIdAndItsNameWhenKnown)
{
    DepotContent content;
    content.build({ { "one", "1" } });
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    const std::string id = quern::strings::format<32>("%016llx", static_cast<unsigned long long>(assetId("two"))).c_str();
    // The count in brackets is that of the opened index, which holds only "one".
    const std::string index = " is not in [^ ]*/out/assets.index \\(1 entries\\)";
    // The newline right after the index part shows that nothing else is added, and with no naming
    // database set the id stands without a name.
    EXPECT_DEATH(depot.open(assetId("two")), "Asset not found: asset " + id + index + "\n");

    // A database that knows the id lends its name.
    DepotContent named;
    // Only the database of this second folder is used. The depot still has the first folder's
    // index open, so "two" remains unknown to it and the count in the message stays at 1.
    named.build({ { "one", "1" }, { "two", "2" } }, "blob", "assets.db");
    quern::FileSource file;
    file.open(named.outFile("assets.db").c_str());
    quern::serialize::BinaryPODToken token;
    quern::assets::AssetDatabase database;
    ASSERT_TRUE(quern::assets::readAssetDatabase(file, token, database));
    ASSERT_NE(database.getAssetName(assetId("two")), nullptr);
    const std::string name = database.getAssetName(assetId("two"));
    quern::assets::setNamingDatabase(&database);
    EXPECT_DEATH(depot.open(assetId("two")), "Asset not found: asset " + id + " \\(" + name + "\\)" + index);
    // The naming database is a process-wide pointer to a local object here, so it must be cleared
    // before that object is destroyed.
    quern::assets::setNamingDatabase(nullptr);
}

// An asset's name comes from assets.db, a file from outside the program: its
// control bytes show escaped in the fatal message, as any other text does.
TEST(BlobDepotDeathTest, AnAssetsNameFromTheDatabaseShowsEscaped)
{
    DepotContent content;
    content.build({ { "one", "1" } });
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    quern::assetbuild::BuiltAsset crafted;
    // The literal is split before "31m" because a hex escape takes every hex digit that follows:
    // joined, \x9B31 would be read as a single escape. The name holds an escape sequence, a line
    // break and the two-byte UTF-8 form of a control character.
    crafted.name = "two\x1b[2J\n[Startup:1:error] \xC2\x9B" "31m";
    crafted.assetId = assetId("two");
    std::ostringstream bytes;
    std::string error;
    // The record is written straight from a BuiltAsset into memory, which lets it carry a name
    // with a line break that a manifest of lines could not hold.
    ASSERT_TRUE(quern::assetbuild::writeAssetDatabase(bytes, "crafted", { crafted }, {}, error)) << error;
    const std::string file = bytes.str();
    quern::StringSource source(file.data(), file.size());
    quern::serialize::BinaryPODToken token;
    quern::assets::AssetDatabase database;
    ASSERT_TRUE(quern::assets::readAssetDatabase(source, token, database));
    quern::assets::setNamingDatabase(&database);
    // Each backslash is doubled once for C++ and once for the regular expression, so four of them
    // stand for one printed backslash. The name must appear on one line, with its control bytes as
    // visible text.
    EXPECT_DEATH(depot.open(assetId("two")),
        "Asset not found: asset [0-9a-f]{16} \\(two\\\\x1b\\[2J\\\\n\\[Startup:1:error\\] \\\\xc2\\\\x9b31m\\) "
        "is not in");
    quern::assets::setNamingDatabase(nullptr);
}

// An index whose every entry lost its id (0 is no asset's) finds nothing:
// the message names the index whose entries are at fault, and an asset the
// index does hold is named by the bytes of the blob file it lies in.
TEST(BlobDepotDeathTest, AssetsAreNamedWithTheIndexOrTheBlobFileTheyLieIn)
{
    DepotContent content;
    content.build({ { "one", "1" }, { "two", "22" } });
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    // The naming depot lets describeAsset add the blob file to an asset the index holds. For
    // "three", which it does not hold, nothing but the id is printed.
    quern::assets::setNamingDepot(&depot);
    EXPECT_NE(std::string(quern::assets::describeAsset(assetId("two")).c_str()).find("/out/misc.blob"),
        std::string::npos);
    EXPECT_EQ(std::string(quern::assets::describeAsset(assetId("three")).c_str()),
        std::string("asset ") + quern::strings::format<32>("%016llx", static_cast<unsigned long long>(assetId("three"))).c_str());
    quern::assets::setNamingDepot(nullptr);
    const u64 entries = depot.files().entryCount();
    // The id is the first field of an entry, hence offset 0. The depot above is already open, so
    // the changed file is opened by a new one.
    for (u64 entry = 0; entry < entries; ++entry)
        content.patchIndex(entry, 0, u64 { 0 });
    BlobDepot zeroed;
    zeroed.openIndex(content.out().c_str());
    EXPECT_DEATH(zeroed.open(assetId("one")),
        "Asset not found: asset [0-9a-f]{16} is not in [^ ]*/out/assets.index \\(" + std::to_string(entries)
            + " entries\\)");
}

// A blob file cut while its entry is open: the message gives where the file
// really ends, not where the read stopped.
TEST(BlobDepotDeathTest, ACutBlobFileIsFatalNamingTheFileTheAssetAndItsTrueEnd)
{
    for (const u64 cutAt : { 0ull, 100ull, 500ull }) {
        SCOPED_TRACE(cutAt);
        DepotContent content;
        content.build({ { "first", std::string(300, 'f'), "blob=big" }, { "long", std::string(600, 'x'), "blob=big" } });
        // Opened only to look up where the entry lies. The expected message takes its byte range
        // from the index, so the test does not depend on where the content tool places "long".
        quern::assets::BlobFileDepot files;
        files.openIndex(content.out().c_str());
        const quern::assets::BlobIndexEntry* entry = files.findEntry(assetId("long"));
        ASSERT_NE(entry, nullptr);
        BlobDepot depot;
        depot.openIndex(content.out().c_str());
        const u32 handle = depot.open(assetId("long"));
        // The cut has to come after open, which compares the entry with the file's length and
        // would refuse it there. Only so does the failure happen in the read. All three lengths
        // leave the file too short for the 600 bytes.
        std::filesystem::resize_file(content.outFile("big.blob"), cutAt);
        std::string buffer(600, '\0');
        EXPECT_DEATH(depot.read(handle, buffer.size(), buffer.data()),
            "Read error: .*big.blob ends at byte " + std::to_string(cutAt)
                + ", inside the bytes of asset [0-9a-f]{16} \\(bytes " + std::to_string(entry->offset) + " to "
                + std::to_string(entry->offset + 600) + "\\)");
        // The read died in the child, so the parent's handle is still open and valid.
        depot.close(handle);
    }
}

TEST(BlobDepotDeathTest, MissingBlobFileIsFatalNamingTheFileAndTheAsset)
{
    DepotContent content;
    content.build({ { "one", "1", "blob=gone" } });
    std::filesystem::remove(content.outFile("gone.blob"));
    BlobDepot depot;
    // Opening the index succeeds although the blob file is gone. The file is first needed when an
    // asset in it is opened, which is why the message can name that asset.
    depot.openIndex(content.out().c_str());
    EXPECT_DEATH(depot.open(assetId("one")),
        "Blob file [^ ]*/out/gone.blob not found, needed by asset [0-9a-f]{16}");
}

// An index or a blob file that is there but cannot be opened was once named
// with no cause, or with one that was not true.
TEST(BlobDepotDeathTest, FilesThatCannotBeOpenedAreNamedWithTheSystemsCause)
{
    // The link's target is its own file name, resolved in its own folder, so following it comes
    // back to the link until the system gives up.
    const auto loopLink = [](const std::string& path) {
        std::filesystem::remove(path);
        std::filesystem::create_symlink(std::filesystem::path(path).filename(), path);
    };
    const auto failEveryOpen = [] { failSystemCallInThisProcess(SYS_openat, EIO); };
    // damage changes the files in the parent before any depot exists, and inTheChild spoils the
    // process itself and so runs only inside the death test. Either may be null.
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const std::string&)> damage;
        std::function<void()> inTheChild;
        const char* message;
    };
    const std::string index = "Invalid asset blob index [^ ]*/out/assets.index ";
    const std::string blob = "Blob file [^ ]*/out/misc.blob ";
    const std::string asset = ", needed by asset [0-9a-f]{16}";
    const Case cases[] = {
        { "index, every descriptor in use", "assets.index", nullptr, &quern::test::useUpDescriptors,
            "cannot be opened: too many files are open" },
        { "index, the disk failing", "assets.index", nullptr, failEveryOpen,
            "cannot be opened: the system reported an input/output error" },
        { "index, a link that leads back to itself", "assets.index", loopLink, nullptr,
            "cannot be opened: too many levels of symbolic links" },
        { "blob, every descriptor in use", "misc.blob", nullptr, &quern::test::useUpDescriptors,
            "cannot be opened: too many files are open" },
        { "blob, the disk failing", "misc.blob", nullptr, failEveryOpen,
            "cannot be opened: the system reported an input/output error" },
        { "blob, a link that leads back to itself", "misc.blob", loopLink, nullptr,
            "cannot be opened: too many levels of symbolic links \\(a link that leads back to itself\\)" },
    };
    for (const Case& c : cases) {
        DepotContent content;
        content.build({ { "one", "1" } });
        if (c.damage)
            c.damage(content.outFile(c.file));
        // Decides where the process is spoiled. For a blob case the index is opened first, as it
        // would otherwise be the file that fails; for an index case the spoiling comes before
        // openIndex.
        const bool ofTheIndex = std::string(c.file) == "assets.index";
        EXPECT_DEATH(
            {
                BlobDepot depot;
                if (!ofTheIndex)
                    depot.openIndex(content.out().c_str());
                if (c.inTheChild)
                    c.inTheChild();
                if (ofTheIndex)
                    depot.openIndex(content.out().c_str());
                else
                    depot.open(assetId("one"));
            },
            ofTheIndex ? index + c.message : blob + c.message + asset)
            << c.what;
    }
}

// An uncompressed entry whose two sizes disagree would serve more or fewer
// bytes than its size says.
TEST(BlobDepotDeathTest, AStoredEntryWhoseSizesDisagreeIsRefused)
{
    DepotContent content;
    content.build({ { "plain", std::string(40, 'p') } });
    // patchIndex takes the entry's number, a byte offset within the entry and the value. The tests
    // use offset 0 for the id, 8 for the place in the blob file, 16 for the stored size, 24 for
    // the size of the asset and 48 for the codec tag. Here the asset size becomes 10 while 40
    // bytes stay stored.
    content.patchIndex<u64>(0, 24, 10);
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    EXPECT_DEATH(depot.open(assetId("plain")),
        "Invalid asset blob index [^ ]*/out/assets.index: the entry of asset [0-9a-f]{16} in [^ ]*/out/misc.blob is "
        "stored uncompressed in 40 bytes but 10 bytes long");
}

// Sizes the blob file or the codec cannot back are refused when the entry is
// opened, before its first read would allocate or read by them; the message
// names the index, the blob file and the asset.
TEST(BlobDepotDeathTest, EntrySizesTheBlobOrTheCodecCannotBackAreRefusedAtOpen)
{
    struct Case {
        const char* what;
        bool compressed;
        u64 field; // offset of the patched field in the entry
        u64 value;
        bool lzham; // the entry is retagged for LZHAM, opened with the LZHAM decompressor
        const char* message;
    };
    // The wrapping case starts at 2^64 - 11: adding 800 wraps round to 789, which is below the
    // file's end at 800, so a check of the plain sum would let it through. The compressed asset is
    // stored in 8 bytes, which as run-length pairs reach at most 8 / 2 * 255 = 1020, far less than
    // the 1048576 claimed.
    const Case cases[] = {
        { "stored entry past the blob's end", false, 16, 5000, false,
            "runs from byte 0 for 5000 bytes, past the file's end at byte 800" },
        { "stored entry starting past the blob's end", false, 8, 900, false,
            "runs from byte 900 for 800 bytes, past the file's end at byte 800" },
        { "offset and size wrapping past 2^64", false, 8, ~u64{0} - 10, false, "past the file's end at byte 800" },
        { "compressed entry whose stored size runs past the blob", true, 16, 0xff000000000000ffull, false,
            "past the file's end at byte" },
        { "run-length size its pairs cannot reach", true, 24, 1u << 20, false,
            "claims 1048576 bytes from [0-9]+ stored bytes, more than the codec can expand them to" },
        { "LZHAM size far past any expansion", true, 24, 0x1008ff00000000ffull, true,
            "claims 1155453679885615359 bytes from 8 stored bytes, more than the codec can expand them to" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        DepotContent content;
        content.build({ { "packed", std::string(400, 'p') + std::string(400, 'q'),
            test.compressed ? "codec=rle" : "" } });
        // An uncompressed entry must have two equal sizes, or it would be refused for that
        // instead. When the stored size is patched the asset size gets the same value; otherwise
        // it stays at 800.
        if (!test.compressed)
            content.patchIndex<u64>(0, 24, test.field == 16 ? test.value : 800);
        content.patchIndex<u64>(0, test.field, test.value);
        // Only the tag changes, not the stored bytes. They are never expanded, as the claimed size
        // is refused at open.
        if (test.lzham)
            content.patchIndex<u32>(0, 48, quern::io::LzhamDecompressor::kFormatTag);
        RunLengthDecompressor runLength;
        quern::io::LzhamDecompressor lzham(QUERN_TEST_LZHAM_CODEC);
        BlobDepot depot;
        // The two decompressors have different types, so one of them is cast to the common base to
        // give the conditional expression a single type.
        depot.setDecompressor(test.lzham ? static_cast<quern::io::Decompressor*>(&lzham) : &runLength);
        depot.openIndex(content.out().c_str());
        EXPECT_DEATH(depot.open(assetId("packed")),
            std::string("Invalid asset blob index [^ ]*/out/assets.index: the entry of asset [0-9a-f]{16} in "
                        "[^ ]*/out/misc.blob .*")
                + test.message);
    }
}

TEST(BlobDepotDeathTest, LzhamEntryWithoutLzhamDecompressorIsNeverServedRaw)
{
    DepotContent content;
    content.build({ { "packed", "not really compressed" } });
    // The content is stored plainly and only its tag says LZHAM, so serving it would return
    // readable but wrong bytes without any error. A depot with no codec and one with a different
    // codec must both refuse it.
    content.patchIndex<u32>(0, 48, quern::io::LzhamDecompressor::kFormatTag);

    BlobDepot without;
    without.openIndex(content.out().c_str());
    EXPECT_DEATH(without.open(assetId("packed")), "LZHAM-compressed but the depot has no LZHAM decompressor");

    RunLengthDecompressor other;
    BlobDepot withOther;
    withOther.setDecompressor(&other);
    withOther.openIndex(content.out().c_str());
    EXPECT_DEATH(withOther.open(assetId("packed")), "LZHAM-compressed but the depot has no LZHAM decompressor");
}

TEST(BlobDepotDeathTest, LzhamEntryWithoutTheCodecLibraryNamesTheCodec)
{
    DepotContent content;
    content.build({ { "packed", "not really compressed" } });
    content.patchIndex<u32>(0, 48, quern::io::LzhamDecompressor::kFormatTag);
    quern::io::LzhamDecompressor lzham("libno-such-lzham-codec.so");
    // init returns even though no such library can be loaded. The tag matches the decompressor, so
    // the entry opens too, and the lack of the library ends the process only when the first read
    // has to expand something.
    lzham.init();
    BlobDepot depot;
    depot.setDecompressor(&lzham);
    depot.openIndex(content.out().c_str());
    const u32 handle = depot.open(assetId("packed"));
    char buffer[64];
    EXPECT_DEATH(depot.read(handle, sizeof buffer, buffer), "LZHAM codec library is not available");
    depot.close(handle);
}

TEST(BlobDepotDeathTest, DamagedCompressedEntriesAreFatal)
{
    struct Case {
        const char* what;
        std::function<void(const DepotContent&)> damage;
        const char* message;
    };
    // The 800 letters are stored in 8 bytes, so a file cut to 3 is refused at open. A claim of 900
    // bytes is within the codec's bound of 1020 and passes open; it is caught after the expansion,
    // which gives 800. With 700 the output is too small and the codec itself fails.
    const Case cases[] = {
        { "blob file cut short", [](const DepotContent& c) { std::filesystem::resize_file(c.outFile("misc.blob"), 3); },
            "misc.blob runs from byte 0 for [0-9]+ bytes, past the file's end at byte 3" },
        { "codec refuses the data", [](const DepotContent& c) { c.patch("misc.blob", 0, "\0", 1); },
            "Failed to decompress asset" },
        { "expands to fewer bytes than the asset size", [](const DepotContent& c) { c.patchIndex<u64>(0, 24, 900); },
            "has 800 bytes instead of 900" },
        { "expands to more bytes than the asset size", [](const DepotContent& c) { c.patchIndex<u64>(0, 24, 700); },
            "Failed to decompress asset" },
    };
    for (const Case& test : cases) {
        DepotContent content;
        content.build({ { "packed", std::string(400, 'p') + std::string(400, 'q'), "codec=rle" } });
        test.damage(content);
        RunLengthDecompressor decompressor;
        BlobDepot depot;
        depot.setDecompressor(&decompressor);
        depot.openIndex(content.out().c_str());
        std::string buffer(1000, '\0');
        // Open and read both stand inside the statement because the cases die at different points:
        // the cut file in open, the others when the data is expanded by the read.
        EXPECT_DEATH(
            {
                const u32 handle = depot.open(assetId("packed"));
                depot.read(handle, buffer.size(), buffer.data());
            },
            test.message)
            << test.what;
    }
}

// Served raw, the bytes of a codec the depot lacks would pass for the asset.
TEST(BlobDepotDeathTest, AnEntryWhoseTagNoDecompressorHasIsRefusedAtOpenNamingTheTag)
{
    struct Case {
        const char* what;
        quern::u32 tag; // 0: as the content tool wrote it
        bool runLength; // the depot has the run-length decompressor
        const char* message;
    };
    // The message shows the tag as a number and as four characters. No byte of 0xdeadbeef is
    // printable, so each appears as a question mark, while the content tool's own tag shows four
    // characters.
    const Case cases[] = {
        { "a tag no codec has, beside another codec", 0xdeadbeef, true, "tag 0xdeadbeef \\(\"\\?\\?\\?\\?\"\\)" },
        { "a tag no codec has, without one", 0xdeadbeef, false, "tag 0xdeadbeef \\(\"\\?\\?\\?\\?\"\\)" },
        { "run-length entry, depot without its codec", 0, false, "tag 0x[0-9a-f]{8} \\(\"[^\"]{4}\"\\)" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        DepotContent content;
        // Built as a real run-length entry, so the third case needs no patch: its tag is valid,
        // and only the depot lacks the codec for it.
        content.build({ { "packed", std::string(300, 'z'), "codec=rle" } });
        if (test.tag != 0)
            content.patchIndex<quern::u32>(0, 48, test.tag);
        RunLengthDecompressor decompressor;
        BlobDepot depot;
        if (test.runLength)
            depot.setDecompressor(&decompressor);
        depot.openIndex(content.out().c_str());
        EXPECT_DEATH(depot.open(assetId("packed")),
            std::string("Invalid asset blob index [^ ]*/out/assets.index: the entry of asset [0-9a-f]{16} in "
                        "[^ ]*/out/misc.blob is compressed with ")
                + test.message + ", for which the depot has no decompressor");
    }
}

// A claimed size within the codec's bound that the process still cannot get
// memory for ends in the depot's own message, naming the entry, not in the
// heap's.
TEST(BlobDepotDeathTest, AnEntryWhoseBytesTheProcessCannotGetMemoryForIsFatalNamingIt)
{
#if defined(QUERN_SANITIZED)
    GTEST_SKIP() << "the sanitizers' own mappings do not live under an address-space limit";
#endif
    // The limit the child gets, in bytes. Each case asks for a block larger than this: 4 GiB for
    // the expanded bytes or 2 GiB for the stored ones.
    constexpr u64 kGiB = u64 { 1 } << 30;
    struct Case {
        const char* what;
        u64 assetSize;
        u64 storedSize; // the blob file is grown (sparse) to hold it
        const char* message;
    };
    const Case cases[] = {
        { "expanded size", 4 * kGiB, 0, "expands to 4294967296 bytes, more memory than the process can get" },
        { "stored size", 16, 2 * kGiB, "is stored in 2147483648 bytes, more memory than the process can get" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        DepotContent content;
        // Stored bytes the LZHAM bound lets expand to 2 GiB and more.
        content.build({ { "packed", patternBytes(256 * 1024) } });
        content.patchIndex<quern::u32>(0, 48, quern::io::LzhamDecompressor::kFormatTag);
        // For the first case 262144 stored bytes claim 4294967296, which is 16384 for each stored
        // byte. The claim must stay within the codec's bound, or open would refuse it before any
        // memory is asked for.
        content.patchIndex<u64>(0, 24, test.assetSize);
        if (test.storedSize != 0) {
            // The file has to reach the claimed stored size, since open refuses an entry that runs
            // past the file's end. Growing it this way writes no data.
            std::filesystem::resize_file(content.outFile("misc.blob"), test.storedSize);
            content.patchIndex<u64>(0, 16, test.storedSize);
        }
        quern::io::LzhamDecompressor lzham(QUERN_TEST_LZHAM_CODEC);
        lzham.init();
        BlobDepot depot;
        depot.setDecompressor(&lzham);
        depot.openIndex(content.out().c_str());
        char buffer[64];
        // The limit is set after open, so that it meets only the allocation made by the read, and
        // inside the statement, so that the parent keeps its address space.
        EXPECT_DEATH(
            {
                const u32 handle = depot.open(assetId("packed"));
                quern::test::limitAddressSpace(kGiB);
                depot.read(handle, sizeof buffer, buffer);
            },
            std::string("Invalid asset blob index [^ ]*/out/assets.index: the entry of asset [0-9a-f]{16} in "
                        "[^ ]*/out/misc.blob ")
                + test.message);
    }
}

// A blob file whose length cannot be read fails as a read error of that
// file, not as every entry running past a file of no bytes. The system call
// is made to fail in the dying child alone.
TEST(BlobDepotDeathTest, ABlobFileWhoseLengthCannotBeReadIsAReadError)
{
    DepotContent content;
    content.build({ { "one", "1" } });
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    // The index was opened in the parent before lseek begins to fail, so the call that fails is
    // the one made for the blob file while the asset is opened.
    EXPECT_DEATH(
        {
            failSystemCallInThisProcess(SYS_lseek, EIO);
            depot.open(assetId("one"));
        },
        "Read error in [^ ]*/out/misc.blob: its length cannot be read \\(Input/output error\\), needed by asset "
        "[0-9a-f]{16}");
}

TEST(BlobDepotDeathTest, StaleHandleIsFatal)
{
    DepotContent content;
    content.build({ { "one", "1" } });
    BlobDepot depot;
    depot.openIndex(content.out().c_str());
    const u32 handle = depot.open(assetId("one"));
    depot.close(handle);
    char c;
    // Each death happens in a child of its own, so the second check starts from the same state as
    // the first: a depot whose only handle is closed.
    EXPECT_DEATH(depot.read(handle, 1, &c), "Invalid depot handle");
    EXPECT_DEATH(depot.close(handle), "Invalid depot handle");
}

TEST(BlobDepotDeathTest, AClosedHandleWhoseSlotAnotherOpenTookIsFatal)
{
    // Stored and compressed entries alike: the stale handle must not reach
    // the entry that now holds its slot.
    for (const char* options : { "", "codec=rle" }) {
        SCOPED_TRACE(options);
        DepotContent content;
        content.build({ { "one", patternBytes(300, 1), options }, { "two", patternBytes(300, 2), options } });
        RunLengthDecompressor decompressor;
        BlobDepot depot;
        depot.setDecompressor(&decompressor);
        depot.openIndex(content.out().c_str());
        const u32 stale = depot.open(assetId("one"));
        depot.close(stale);
        // Opened right after the other was closed, so it can take over the freed slot. The handles
        // must still differ as numbers, because that difference is how the depot recognises the
        // old one.
        const u32 live = depot.open(assetId("two"));
        ASSERT_NE(live, stale);
        char c;
        EXPECT_DEATH(depot.read(stale, 1, &c), "Invalid depot handle");
        EXPECT_DEATH(depot.seek(stale, 0), "Invalid depot handle");
        EXPECT_DEATH(depot.size(stale), "Invalid depot handle");
        // The calls with the stale handle ran in children, so here the live one is still at its
        // start and returns the first byte of "two".
        ASSERT_EQ(depot.read(live, 1, &c), 1u);
        EXPECT_EQ(c, patternBytes(300, 2)[0]);
        depot.close(live);
        EXPECT_EQ(depot.openCount(), 0u);
    }
}

} // namespace
