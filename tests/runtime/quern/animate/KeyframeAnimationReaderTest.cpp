/*
 * Checks how keyframe clips are read from bytes, in binary and text form, and how they are loaded
 * as assets. One sample clip, walkClip(), is serialized by the clip builder, read back and
 * compared by expectWalkClip(). The rejection cases start from the same clip and break one thing
 * each, either in the content before writing or in the written bytes. The loading tests put such
 * bytes into files and go through depot, handler registry and cache, where a second load must
 * return the clip already there.
 */
#include "quern/animate/KeyframeAnimation.h"
#include "quern/animate/KeyframeAnimationHandler.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/assets/FileSystemDepot.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/TextPODToken.h"

#include "KeyframeClipBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace quern;
using namespace quern::animate;
using namespace quern::animate::testing;

ClipContent walkClip()
{
    ClipContent content;
    content.name = "walk";
    content.duration = 1.5f;
    content.wrapMode = kWrapRepeat;
    content.trackCount = 2;
    // Keys are grouped by track, as the reader demands, and each of the two tracks has at least
    // one. The first key carries tangents and the last one other flags, so that swapped fields
    // would show.
    content.keys = { key(0, 0.0f, 1.0f, modes(2, 2), 0.5f, -0.5f), key(0, 1.5f, 2.0f), key(1, 0.25f, -3.0f, 6) };
    content.trackInfo = { { { 0, 1, 2, 0 } }, { { 4, 3, 2, 1 } } };
    KeyframeEvent step = event(0.75f, 77, 1);
    // Marks the first and the sixteenth byte, so a payload read short or shifted is noticed.
    step.data[0] = 0xaa;
    step.data[15] = 0x55;
    step.flag = 1;
    content.events = { event(0.25f, 5, 0), step };
    content.strings = { "Footstep", "Jump" };
    return content;
}

void expectWalkClip(const KeyframeAnimation& clip)
{
    EXPECT_STREQ(clip.name, "walk");
    // The clip's own name must be in its string table too. Entries are found by hash, and the hash
    // must use the table's own seed to match.
    EXPECT_GE(clip.strings.find(strings::murmurHash64A("walk", 4, clip.strings.seed())), 0);
    EXPECT_FLOAT_EQ(clip.duration, 1.5f);
    EXPECT_EQ(clip.wrapMode, kWrapRepeat);
    // The counts are asserted, not just expected, because the lines after them index into the
    // arrays.
    ASSERT_EQ(clip.keys.count(), 3u);
    const KeyframeKey& first = clip.keys.at<KeyframeKey>(0);
    EXPECT_FLOAT_EQ(first.inTangent, 0.5f);
    EXPECT_FLOAT_EQ(first.outTangent, -0.5f);
    EXPECT_EQ(first.flags, modes(2, 2));
    EXPECT_EQ(clip.keys.at<KeyframeKey>(2).track, 1);
    EXPECT_EQ(clip.keys.at<KeyframeKey>(2).flags, 6);
    ASSERT_EQ(clip.tracks.count(), 2u);
    EXPECT_EQ(clip.tracks.at<KeyframeTrack>(1).targetKey, 0x1001u);
    // An index of -1 is accepted by the reader, unlike one past the last record, which the
    // rejection test covers.
    EXPECT_EQ(clip.tracks.at<KeyframeTrack>(1).trackInfoIndex, -1);
    ASSERT_EQ(clip.trackInfo.count(), 2u);
    EXPECT_EQ(clip.trackInfo.at<KeyframeTrackInfo>(1).bytes[0], 4);
    ASSERT_EQ(clip.events.count(), 2u);
    const KeyframeEvent& step = clip.events.at<KeyframeEvent>(1);
    EXPECT_EQ(step.value, 77u);
    EXPECT_EQ(step.data[0], 0xaa);
    EXPECT_EQ(step.data[15], 0x55);
    EXPECT_EQ(step.flag, 1);
    EXPECT_STREQ(clip.strings.text(step.nameIndex), "Jump");
}

// The same token object writes and reads, so each form is checked as a round trip against one set
// of expectations.
TEST(KeyframeAnimationReader, ReadsBothTokenForms)
{
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    for (serialize::PODToken* token : { static_cast<serialize::PODToken*>(&binary), static_cast<serialize::PODToken*>(&text) }) {
        const std::string bytes = write(walkClip(), *token);
        KeyframeAnimation clip;
        StringSource source(bytes.data(), bytes.size());
        readKeyframeAnimation(source, *token, clip);
        expectWalkClip(clip);
    }
}

TEST(KeyframeAnimationReader, NewClipIsEmptyWithTheDefaultSeed)
{
    KeyframeAnimation clip;
    EXPECT_STREQ(clip.name, "");
    EXPECT_EQ(clip.strings.seed(), 0x2F0101B0D9B73936ull);
    EXPECT_EQ(clip.duration, 0.0f);
    EXPECT_EQ(clip.keys.alignment(), 4u);
    EXPECT_EQ(clip.events.alignment(), 8u);
}

TEST(KeyframeAnimationReaderDeathTest, BrokenFilesAreRejected)
{
    serialize::BinaryPODToken token;
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    ClipContent badInfo = walkClip();
    ClipContent badName = walkClip();
    badName.events[1].nameIndex = 3; // the table holds the two texts and the clip name
    std::string badInfoBytes = write(badInfo, token);
    // The first track's record index sits after the chunk id, the name, the
    // duration, the wrap mode, the keys and the track count.
    const u64 trackInfoAt = 8 + 4 + 4 + 4 + 4 + 4 + 3 * 20 + 4 + 20;
    // The offset comes to 112: 28 bytes up to and including the key count, 60 for three 20-byte
    // keys, 4 for the track count and 20 into the first track. It holds only for the binary form
    // of this clip, so a longer name or another key shifts it. With two records, 2 is the first
    // index outside.
    const i32 outside = 2;
    std::memcpy(badInfoBytes.data() + trackInfoAt, &outside, 4);
    std::string hugeCount = write(walkClip(), token);
    // This is 268435456 keys, or 5 GiB at 20 bytes each, so the count has to be refused against
    // the size of the file. It overwrites the key count at offset 24.
    const u32 huge = 0x10000000;
    std::memcpy(hugeCount.data() + 8 + 4 + 4 + 4 + 4, &huge, 4);
    std::string otherChunk = write(walkClip(), token);
    // Flips one bit of the chunk id, which comes first in the file.
    otherChunk[0] ^= 1;
    // Sampling a track without a key was fatal naming nothing, long after the
    // read that names the asset.
    ClipContent keylessTrack = walkClip();
    // The keys name only tracks 0 and 1, which leaves track 2 empty.
    keylessTrack.trackCount = 3;
    ClipContent keyOfNoTrack = walkClip();
    // This also takes the only key from track 1, yet the expected message is about the key, so
    // keys must be checked before tracks without one.
    keyOfNoTrack.keys[2].track = 2;
    ClipContent negativeTrack = walkClip();
    negativeTrack.keys[0].track = -1;
    ClipContent unordered = walkClip();
    // The keys now belong to tracks 0, 1 and 0, so the third one returns to a track already left.
    std::swap(unordered.keys[1], unordered.keys[2]);

    const Case cases[] = {
        { "other chunk", otherChunk, "Unexpected chunk type" },
        { "key count beyond the file", hugeCount, "Invalid keyframe animation: 268435456 keys in" },
        { "track record outside", badInfoBytes, "Invalid keyframe animation: track 0 names track record 2 of 2" },
        { "event name outside", write(badName, token), "Invalid keyframe animation: event 1 names string 3 of 3" },
        { "track without a key", write(keylessTrack, token), "Invalid keyframe animation: track 2 has no key" },
        { "key of no track", write(keyOfNoTrack, token), "Invalid keyframe animation: key 2 belongs to track 2 of 2" },
        { "key of a negative track", write(negativeTrack, token),
            "Invalid keyframe animation: key 0 belongs to track -1 of 2" },
        { "keys out of track order", write(unordered, token),
            "Invalid keyframe animation: key 2 of track 0 follows the keys of track 1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rejected file ends the process, so each case is read in a child and its message is
        // matched against the child's error output.
        EXPECT_DEATH(
            {
                KeyframeAnimation clip;
                StringSource source(c.bytes.data(), c.bytes.size());
                readKeyframeAnimation(source, token, clip);
            },
            c.message);
    }
}

// Clip files in a file-system depot, loaded through the handler registry.
class KeyframeAnimationLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::filesystem::path(QUERN_TEST_BINARY_DIR) / "clips";
        std::filesystem::create_directories(root);
        registry.create<KeyframeAnimationHandler>();
        // loadAsset() is not passed a registry, so the handler must be reachable through the
        // global instance.
        assets::AssetHandlerRegistry::setInstance(&registry);
    }
    // The registry is a member of the fixture and dies with it, so the global pointer is cleared
    // first.
    void TearDown() override { assets::AssetHandlerRegistry::setInstance(nullptr); }

    // Asks the depot for the path of the id, so the file lies where a load will look. The
    // temporary stream closes at the end of its statement, before a load can read the file.
    void writeAsset(u64 id, const std::string& bytes)
    {
        char relative[32];
        assets::FileSystemDepot::relativePath(id, relative);
        const std::filesystem::path file = root / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Returns the cached clip, or null if the cache has no entry for it. The test must have
    // created the depot before calling this.
    KeyframeAnimation* load(u64 id)
    {
        const u64 key = assets::loadAsset(id, kKeyframeAnimationTypeId, *depot, cache);
        EXPECT_EQ(key, assets::resourceKey(id, kKeyframeAnimationTypeId));
        assets::CacheEntry* entry = cache.find(key);
        return entry ? static_cast<KeyframeAnimation*>(entry->resource) : nullptr;
    }

    std::filesystem::path root;
    assets::AssetHandlerRegistry registry;
    assets::DefaultResourceCache cache;
    std::unique_ptr<assets::FileSystemDepot> depot;
};

TEST_F(KeyframeAnimationLoading, LoadsBinaryAndTextClipsIntoTheCache)
{
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    writeAsset(0x1111000000000001ull, write(walkClip(), binary));
    writeAsset(0x1111000000000002ull, write(walkClip(), text));
    depot = std::make_unique<assets::FileSystemDepot>(root.c_str());
    for (u64 id : { 0x1111000000000001ull, 0x1111000000000002ull }) {
        KeyframeAnimation* clip = load(id);
        ASSERT_NE(clip, nullptr);
        expectWalkClip(*clip);
    }
}

TEST_F(KeyframeAnimationLoading, ClipAlreadyCachedIsNeverBuiltOver)
{
    serialize::BinaryPODToken binary;
    writeAsset(0x2222000000000001ull, write(walkClip(), binary));
    depot = std::make_unique<assets::FileSystemDepot>(root.c_str());
    KeyframeAnimation* clip = load(0x2222000000000001ull);
    ASSERT_NE(clip, nullptr);
    const i32 references = clip->refCount();
    // The file says 1.5, so a clip rebuilt in place would lose this value.
    clip->duration = 42.0f; // what a user of the cached clip may see

    EXPECT_EQ(load(0x2222000000000001ull), clip);
    EXPECT_FLOAT_EQ(clip->duration, 42.0f);
    // The second load must not leave an extra reference behind.
    EXPECT_EQ(clip->refCount(), references);
    EXPECT_STREQ(clip->name, "walk");
}

TEST(KeyframeAnimationHandler, DescribesTheNativeClipType)
{
    KeyframeAnimationHandler handler;
    // Zeroed first, so the values checked below can only come from describe().
    assets::AssetHandlerInfo info {};
    handler.describe(info);
    EXPECT_STREQ(info.format, "native");
    EXPECT_EQ(info.typeId, assets::ResourceType::KeyframeAnimation);
}

} // namespace
