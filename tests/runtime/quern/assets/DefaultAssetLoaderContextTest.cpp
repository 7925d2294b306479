/*
 * Exercises the context that serves a single asset's load: choosing a token form, creating and
 * finding resources in the cache, opening the asset's bytes and lending scratch memory. The
 * fixture supplies the depot and cache, and each test builds its depot before constructing a
 * context over an asset id. Handle counts in the cache and open counts in the depot show who still
 * holds what. Several checks depend on the context's end, when it gives back the first resource's
 * handle.
 */
#include "quern/assets/DefaultAssetLoaderContext.h"

#include "AssetLoadingTestSupport.h"

#include "quern/assets/DepotSource.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/TextPODToken.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <istream>
#include <sstream>

namespace {

using quern::u32;
using quern::u64;
using quern::u8;
using quern::assets::DefaultAssetLoaderContext;
using quern::assets::ResourceRecord;
using quern::assets::resourceKey;
using quern::serialize::TextPODToken;
using quern::test::assetId;
using quern::test::cachedResource;
using quern::test::cacheResource;
using quern::test::CountingResource;
using quern::test::kTestType;
using quern::test::LoadingFixture;
using quern::test::patternBytes;

using LoaderContext = LoadingFixture;

// The pointer form of dynamic_cast gives null for a token of another type, where the reference
// form would throw.
bool isText(quern::serialize::PODToken& token) { return dynamic_cast<TextPODToken*>(&token) != nullptr; }

// An opening brace or a quote as the first byte selects the text form; anything else, including a
// leading space, a null byte or no data, does not. Streams and sources must agree on each case.
TEST_F(LoaderContext, TokenFormFollowsTheFirstByte)
{
    buildDepot({{"x", "x"}});
    DefaultAssetLoaderContext context(assetId("x"), *depot, cache);
    const struct {
        std::string bytes;
        bool text;
    } cases[] = {
        {"{\n\"a\":1 ,\n}", true}, {"\"name\":2 ,", true}, {"x", false},
        {std::string("\0{", 2), false}, {" {", false}, {"", false},
    };
    for (const auto& test : cases) {
        std::istringstream stream(test.bytes);
        EXPECT_EQ(isText(context.podToken(stream)), test.text) << "stream: " << test.bytes;
        // An empty stream has no byte to put back, and tellg would report failure once its end was
        // reached.
        if (!test.bytes.empty()) {
            EXPECT_EQ(stream.tellg(), std::streampos(0)) << "the byte is put back";
        }

        quern::StringSource source(test.bytes.data(), test.bytes.size());
        EXPECT_EQ(isText(context.podToken(source)), test.text) << "source: " << test.bytes;
        EXPECT_EQ(source.position, 0u);
    }
}

// The choice looks at the byte under the current position, not at the start of the data: position
// 2 of "ab{cd" is the brace. The read afterwards must still deliver it.
TEST_F(LoaderContext, TokenChoiceLeavesTheSourcePositionWhereItWas)
{
    buildDepot({{"x", "x"}});
    DefaultAssetLoaderContext context(assetId("x"), *depot, cache);
    const std::string bytes = "ab{cd";
    quern::StringSource source(bytes.data(), bytes.size());
    source.position = 2;
    EXPECT_TRUE(isText(context.podToken(source)));
    EXPECT_EQ(source.position, 2u);
    char next = 0;
    source.read(&next, 1);
    EXPECT_EQ(next, '{');
}

TEST_F(LoaderContext, CreateThenFindAndTheFirstResourceIsHeldUntilTheEnd)
{
    buildDepot({{"tree", "t"}});
    const u64 id = assetId("tree");
    {
        // The inner scope ends the context before the last check, so that its handle has been
        // released by then.
        DefaultAssetLoaderContext context(id, *depot, cache);
        EXPECT_EQ(context.findResource(id, kTestType, 0), nullptr);

        ResourceRecord record;
        bool created = false;
        // The 2 becomes part of the key, and the 7 goes to the resource's constructor.
        CountingResource* made = context.createResourceObject<CountingResource>(kTestType, 2, record, created,
                                                                                nullptr, 7);
        EXPECT_TRUE(created);
        EXPECT_EQ(record.key, id ^ kTestType ^ 2);
        EXPECT_EQ(record.reserved, 0u);
        EXPECT_EQ(made->value(), 7u);
        EXPECT_EQ(made->refCount(), 1);
        EXPECT_EQ(context.findResource(id, kTestType, 2), made);
        EXPECT_EQ(context.firstResource().handle, record.handle);
        EXPECT_EQ(cache.find(record.key)->handleCount, 1);

        ResourceRecord again;
        // The key already exists, so the cached object comes back and the 8 is not used. The call
        // still takes another handle, which raises the count to 2.
        EXPECT_EQ(context.createResourceObject<CountingResource>(kTestType, 2, again, created, nullptr, 8), made);
        EXPECT_FALSE(created);
        EXPECT_EQ(cache.find(record.key)->handleCount, 2);
        // The second handle belongs to the caller. Without this release the count would stay at 1
        // after the context ends.
        cache.release(again.handle);
    }
    // The entry can still be found at zero handles, so releasing the last one does not remove it
    // from the cache at once.
    EXPECT_EQ(cache.find(id ^ kTestType ^ 2)->handleCount, 0) << "the context released its handle";
}

TEST_F(LoaderContext, RawCreateHandsOutCacheMemory)
{
    buildDepot({{"raw", "r"}});
    DefaultAssetLoaderContext context(assetId("raw"), *depot, cache);
    ResourceRecord record;
    EXPECT_TRUE(context.createResource(kTestType, 0, sizeof(CountingResource), alignof(CountingResource), record));
    ASSERT_NE(record.resource, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record.resource) % alignof(CountingResource), 0u);
    // createResource hands out memory without an object in it. The test constructs one in place
    // and takes a reference, matching the count of 1 that createResourceObject leaves.
    quern::RefCounted::retain(new (record.resource) CountingResource());
    EXPECT_EQ(record.key, resourceKey(assetId("raw"), kTestType));
}

TEST_F(LoaderContext, OpenStreamHoldsTheWholeAsset)
{
    // 20000 bytes checks a large asset, an exact multiple of the read size puts the end of the
    // data on a read boundary, and the empty asset must give an empty stream.
    const std::string big = patternBytes(20000);
    const std::string exact = patternBytes(2 * DefaultAssetLoaderContext::kStreamReadSize, 3);
    buildDepot({{"big", big}, {"exact", exact}, {"none", ""}});
    for (const auto& [name, bytes] : {std::pair{"big", big}, {"exact", exact}, {"none", std::string()}}) {
        DefaultAssetLoaderContext context(assetId(name), *depot, cache);
        std::unique_ptr<std::streambuf> buffer = context.openStream();
        std::istream stream(buffer.get());
        const std::string read((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        EXPECT_EQ(read, bytes) << name;
        // Checked while the buffer is still alive: its bytes are in memory and do not need the
        // depot entry any more.
        EXPECT_EQ(depot->openCount(), 0u) << "the stream's entry is closed again";
    }
}

// Unlike openStream, the source keeps its entry open for as long as it lives. It has to be
// destroyed with the allocator of the context that made it.
TEST_F(LoaderContext, OpenSourceOwnsItsOwnEntry)
{
    buildDepot({{"src", "source bytes"}});
    DefaultAssetLoaderContext context(assetId("src"), *depot, cache);
    quern::assets::DepotSource* source = context.openSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(depot->openCount(), 1u);
    std::string bytes(source->size(), '\0');
    source->read(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, "source bytes");
    quern::assets::destroyDepotSource(context.allocator(), source);
    EXPECT_EQ(depot->openCount(), 0u);
}

TEST_F(LoaderContext, ScratchFollowsTheHandlersRequest)
{
    buildDepot({{"s", "s"}});
    // The handler asks for 40 bytes, and allocateScratch takes the size from it.
    auto* handler = addHandler({.scratchBytes = 40});
    DefaultAssetLoaderContext context(assetId("s"), *depot, cache);
    context.allocateScratch(*handler);
    ASSERT_NE(context.scratch(), nullptr);
    EXPECT_EQ(context.scratchSize(), 40u);
    for (u64 i = 0; i < 40; ++i)
        EXPECT_EQ(static_cast<u8*>(context.scratch())[i], 0);
    context.freeScratch();
    EXPECT_EQ(context.scratch(), nullptr);
}

// The sizes step across the inline limit and then return to 40, so memory from an earlier round
// may be handed out again.
TEST_F(LoaderContext, ScratchOfAnySizeComesZeroedAndAlignedEachTime)
{
    buildDepot({{"s", "s"}});
    // Small scratch lives in the context, larger scratch on the heap: each
    // must be usable in full, aligned, and zeroed again for the next load.
    const u64 sizes[] = {1, 40, DefaultAssetLoaderContext::kInlineScratchBytes,
        DefaultAssetLoaderContext::kInlineScratchBytes + 1, 4096, 40};
    DefaultAssetLoaderContext context(assetId("s"), *depot, cache);
    for (const u64 size : sizes) {
        SCOPED_TRACE(size);
        context.setScratch(size);
        auto* bytes = static_cast<u8*>(context.scratch());
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(context.scratchSize(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % DefaultAssetLoaderContext::kScratchAlignment, 0u);
        u64 nonZero = 0;
        for (u64 i = 0; i < size; ++i)
            nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        // Dirties the full size with a non-zero byte. A later round that reuses this memory
        // without clearing it would then fail the zero count above.
        std::memset(bytes, 0xA5, size);
        context.freeScratch();
        EXPECT_EQ(context.scratch(), nullptr);
    }
    // Scratch left set is given back by the context's end.
    context.setScratch(4096);
}

using LoaderContextDeathTest = LoadingFixture;

// The text "{}" would be accepted, so the death comes from the stream's fail bit. An empty but
// healthy stream is not fatal.
TEST_F(LoaderContextDeathTest, AFailedStreamIsFatal)
{
    buildDepot({{"x", "x"}});
    DefaultAssetLoaderContext context(assetId("x"), *depot, cache);
    std::istringstream stream("{}");
    stream.setstate(std::ios::failbit);
    EXPECT_DEATH(context.podToken(stream), "Error reading from file");
}

} // namespace
