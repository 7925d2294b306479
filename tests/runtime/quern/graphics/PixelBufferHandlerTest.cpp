/*
 * Loads DDS files built in memory through the texture handler and checks that the cached texture
 * holds the file's own pixels. The fixture installs a registry with the handler and supplies depot
 * and cache. Simple tests load in one call, while StagedLoad splits a load so that reading runs on
 * a worker and finalize on the test's thread. Before finalize a load must touch neither cache nor
 * device, which is what allows a display to close and reopen while workers read. Pixels are
 * compared with the file's bytes from offset 128, behind the DDS magic and header.
 */
#include "DDSTestFiles.h"
#include "DeviceTestSupport.h"
#include "MemoryDepot.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/DefaultAssetLoaderContext.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/assets/DepotSource.h"
#include "quern/containers/Buffer.h"
#include "quern/graphics/DefaultTextures.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/serialization/PixelBufferSerialization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quern::graphics {
namespace {

using testing::Bytes;
using testing::DDSFileSpec;
using testing::dxt1ChainBytes;
using testing::dxt1Spec;
using testing::makeDDS;
using testing::MemoryDepot;
using testing::pixelsOf;
using testing::rgba32Spec;

constexpr u64 kTexture = assets::ResourceType::Texture;

// The bytes from offset to the end of the file. The offset must not exceed the file's size, as the
// iterator would then lie past the end.
Bytes payload(const std::vector<u8>& file, u64 offset)
{
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end());
}

class PixelBufferHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests start without a display; those that need a device set one of their own.
        Display::set(nullptr);
        handler = registry.create<PixelBufferHandler>();
        assets::AssetHandlerRegistry::setInstance(&registry);
    }
    void TearDown() override
    {
        // The registry is a member of the fixture, so the global pointer has to be reset before it
        // dies, or the next test would find a dangling one.
        assets::AssetHandlerRegistry::setInstance(nullptr);
        cache.clear();
        Display::set(nullptr);
    }

    // The cached texture of `key` (the cache keeps it alive).
    Texture* textureOf(u64 key)
    {
        // A key that is not cached gives handle 0 and so a null texture. The handle is released
        // again before returning, so the pointer is good only until the cache drops the texture,
        // for example in cache.clear().
        const u32 handle = cache.acquire(key);
        if (handle == 0)
            return nullptr;
        u64 typeId = 0;
        void* resource = cache.entry(handle, typeId);
        cache.release(handle);
        EXPECT_EQ(typeId, kTexture);
        return static_cast<Texture*>(resource);
    }

    // Adds the file to the depot, loads it in one call and looks the texture up. The key must
    // follow from asset id and type alone, since other code computes it without loading.
    Texture* load(const std::string& name, const std::vector<u8>& file)
    {
        const u64 id = depot.add(name, file);
        const u64 key = assets::loadAsset(id, kTexture, depot, cache);
        EXPECT_EQ(key, assets::resourceKey(id, kTexture));
        return textureOf(key);
    }

    assets::AssetHandlerRegistry registry;
    // Made by the registry in SetUp and not deleted here.
    PixelBufferHandler* handler = nullptr;
    MemoryDepot depot;
    assets::DefaultResourceCache cache;
};

TEST_F(PixelBufferHandlerTest, IsTheTextureHandlerWithMainThreadStages)
{
    EXPECT_EQ(registry.findHandler(kTexture), handler);
    assets::AssetHandlerInfo info {};
    handler->describe(info);
    EXPECT_STREQ(info.format, "native");
    // The scratch carries one load's image from its load stage to finalize, so overlapping loads
    // do not share it.
    EXPECT_EQ(info.scratchBytes, 32u);
    EXPECT_TRUE(info.mainThreadStages);
    EXPECT_FALSE(info.keepOpen);
}

TEST_F(PixelBufferHandlerTest, LoadsDDSIntoALoadedTexture)
{
    DDSFileSpec spec = rgba32Spec(4, 2);
    // The word packs three values: the reference width from bit 18, the reference height from bit
    // 4 and flag0 in bit 0.
    spec.extensionWord = (8u << 18) | (4u << 4) | 0x1;
    const auto file = makeDDS(spec, 32);
    Texture* texture = load("Brick", file);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->state(), assets::Resource::Loaded);
    const PixelBuffer& image = *texture->pixelBuffer();
    EXPECT_EQ(image.format().width, 4u);
    EXPECT_EQ(image.format().height, 2u);
    EXPECT_EQ(pixelsOf(image), payload(file, 128));
    EXPECT_EQ(texture->extension().referenceWidth, 8u);
    EXPECT_EQ(texture->extension().referenceHeight, 4u);
    EXPECT_EQ(texture->extension().flag0, 1);
    EXPECT_EQ(texture->extension().valid, 1);
    // The load must close the depot entry it opened.
    EXPECT_EQ(depot.openCount(), 0u);
}

TEST_F(PixelBufferHandlerTest, InvalidExtensionLeavesTheTexturesOwn)
{
    DDSFileSpec spec = rgba32Spec(1, 1);
    spec.extensionWord = (8u << 18) | 0x1; // no reference height
    Texture* texture = load("NoExtension", makeDDS(spec, 4));
    ASSERT_NE(texture, nullptr);
    // The word does carry a width and flag0, but without a height none of it is taken: the
    // extension is accepted whole or not at all.
    EXPECT_EQ(texture->extension().valid, 0);
    EXPECT_EQ(texture->extension().referenceWidth, 0u);
    EXPECT_EQ(texture->extension().flag0, 0);
}

TEST_F(PixelBufferHandlerTest, PixelLimitDropsTopLevels)
{
    // 256x256 has 65536 pixels and is over the limit of 16384. 128x128 meets the limit exactly and
    // is kept.
    handler->setMaxPixels(128 * 128);
    const auto file = makeDDS(dxt1Spec(256, 256, 9), dxt1ChainBytes(256, 256, 9));
    Texture* texture = load("Big", file);
    ASSERT_NE(texture, nullptr);
    const PixelBuffer& image = *texture->pixelBuffer();
    EXPECT_EQ(image.format().width, 128u);
    // The file has nine levels. Without the first, 128x128 is the base and seven levels follow it.
    EXPECT_EQ(image.format().mipCount, 7u);
    // The dropped level is 64x64 blocks of 8 bytes, 32768 in all, so the kept pixels start that
    // far behind the header.
    EXPECT_EQ(pixelsOf(image), payload(file, 128 + 32768));
}

TEST_F(PixelBufferHandlerTest, FillsATextureThatIsCachedAlready)
{
    // The texture is in the cache under the asset's name before the load. The load has to fill
    // this very object, as a second one would leave its holders with an empty texture.
    Ref held(createTexture("Prepared", cache));
    auto* prepared = held.get<Texture>();
    const auto file = makeDDS(rgba32Spec(2, 2), 16);
    Texture* texture = load("Prepared", file);
    EXPECT_EQ(texture, prepared);
    EXPECT_EQ(prepared->state(), assets::Resource::Loaded);
    EXPECT_EQ(pixelsOf(*prepared->pixelBuffer()), payload(file, 128));
}

TEST_F(PixelBufferHandlerTest, DefaultWhiteTextureLoadsThroughTheHandler)
{
    registerDefaultTextures(cache);
    const u64 key = defaultWhiteTextureKey();
    ASSERT_NE(key, 0u);
    Texture* white = textureOf(key);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->pixelBuffer()->format().width, 1u);
    EXPECT_EQ(pixelsOf(*white->pixelBuffer()), (Bytes { 0xff, 0xff, 0xff, 0xff }));
}

TEST(TextureMaxPixels, FromQualityAndMaximumMipmapSize)
{
    // A maximum size other than 0 wins over the quality and is squared: 300 gives 90000, and 70000
    // squared exceeds 32 bits and is held at 0xffffffff. Without it, qualities -2, -1 and 0 have
    // fixed results and others keep the current value, which is 7 here so that it stands out.
    struct Case {
        i32 quality;
        u32 maxMipmapSize;
        u32 current;
        u32 expected;
    };
    const Case cases[] = {
        { -2, 0, 7, 262144 },
        { -1, 0, 7, 1048576 },
        { 0, 0, 7, 0 },
        { 1, 0, 7, 7 },
        { -3, 0, 7, 7 },
        { -2, 300, 7, 90000 },
        { 5, 128, 0, 16384 },
        { 0, 70000, 0, 0xffffffffu },
    };
    for (const Case& c : cases)
        EXPECT_EQ(textureMaxPixels(c.quality, c.maxMipmapSize, c.current), c.expected)
            << c.quality << " " << c.maxMipmapSize;
}

// Runs the stages of one load the way the game's loader does: prepare and
// load on a worker, finalize (later) on this thread.
class StagedLoad {
public:
    // Takes the scratch and opens the entry, which the destructor gives back whether or not
    // finalize ran. Depot and handler are held by reference and must outlive the load.
    StagedLoad(u64 assetId, MemoryDepot& depot, assets::ResourceCache& cache, assets::AssetHandler& handler)
        : m_context(assetId, depot, cache)
        , m_depot(depot)
        , m_handler(handler)
    {
        m_context.allocateScratch(handler);
        m_entry = depot.open(assetId);
    }
    // Freeing the scratch also has to free an image that finalize never took over.
    ~StagedLoad()
    {
        m_context.freeScratch();
        m_depot.close(m_entry);
    }

    void prepareAndLoad()
    {
        // Both stages read through this one source, prepare first. It is gone when the function
        // returns, so whatever finalize needs must be in the context by then.
        assets::DepotSource source(m_depot, m_entry, false);
        m_handler.prepare(source, m_context);
        m_handler.load(source, m_context);
    }
    // Call it after prepareAndLoad, on the main thread. The returned key is the one to look up in
    // the cache.
    u64 finalize()
    {
        m_handler.finalize(m_context);
        return m_context.firstResource().key;
    }

private:
    assets::DefaultAssetLoaderContext m_context;
    MemoryDepot& m_depot;
    assets::AssetHandler& m_handler;
    u32 m_entry = 0;
};

TEST_F(PixelBufferHandlerTest, InterleavedLoadsKeepTheirOwnImages)
{
    const auto first = makeDDS(rgba32Spec(2, 1), 8);
    // Two levels of DXT1: four blocks for 8x8 and one for 4x4, 8 bytes each, make 40.
    const auto second = makeDDS(dxt1Spec(8, 8, 2), 40);
    StagedLoad a(depot.add("First", first), depot, cache, *handler);
    StagedLoad b(depot.add("Second", second), depot, cache, *handler);

    std::thread worker([&] {
        a.prepareAndLoad();
        b.prepareAndLoad();
    });
    // Joining makes the worker's writes visible to this thread before finalize reads them.
    worker.join();
    EXPECT_EQ(cache.count(), 0u); // nothing cached before the main-thread stage

    // Finalized in the opposite order to loading, through the same handler. Had the handler kept
    // the last image itself, the two textures would come out swapped or equal.
    Texture* textureB = textureOf(b.finalize());
    Texture* textureA = textureOf(a.finalize());
    ASSERT_NE(textureA, nullptr);
    ASSERT_NE(textureB, nullptr);
    EXPECT_EQ(pixelsOf(*textureA->pixelBuffer()), payload(first, 128));
    EXPECT_EQ(textureB->pixelBuffer()->format().pixelFormat, PixelFormat::DXT1);
    EXPECT_EQ(pixelsOf(*textureB->pixelBuffer()), payload(second, 128));
}

TEST_F(PixelBufferHandlerTest, OnlyFinalizeTouchesTheDevice)
{
    testing::FakeBackEnd device;
    testing::GlobalDisplay global(new testing::FakeDisplay(device));
    const auto file = makeDDS(rgba32Spec(2, 2), 16);
    StagedLoad load(depot.add("Device", file), depot, cache, *handler);

    load.prepareAndLoad();
    // Creating a device image belongs to finalize, so reading the file must not have made one.
    EXPECT_TRUE(device.images.empty());

    Texture* texture = textureOf(load.finalize());
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(device.images.size(), 1u);
    EXPECT_EQ(texture->pixelBuffer(), device.images[0]);
    ASSERT_EQ(device.images[0]->uploads.size(), 1u);
    EXPECT_EQ(device.images[0]->uploads[0].pixels, payload(file, 128));
    // Device and display are locals and die before TearDown clears the cache, so the textures must
    // go while both still exist.
    cache.clear();
}

// A load cancelled after its read (the game quit while loading) never runs
// its finalize: freeing its scratch gives the image's pixels back.
TEST_F(PixelBufferHandlerTest, ALoadEndedBeforeItsFinalizeGivesItsImageBack)
{
    const u64 id = depot.add("Cancelled", makeDDS(rgba32Spec(64, 64), 64 * 64 * 4));
    // Measured after the file is in the depot, so that the difference comes from the load alone.
    const u64 before = containers::Buffer::totalBufferMemory();
    {
        StagedLoad load(id, depot, cache, *handler);
        load.prepareAndLoad();
        EXPECT_GE(containers::Buffer::totalBufferMemory(), before + 64 * 64 * 4);
    }
    EXPECT_EQ(containers::Buffer::totalBufferMemory(), before);
    EXPECT_EQ(cache.count(), 0u);
}

// The game's display closes on the main thread when the window goes (a quit,
// a lost display), while loads still read textures on the workers.
TEST_F(PixelBufferHandlerTest, ADisplayClosingBetweenLoadAndFinalizeLeavesTheLoadedPixels)
{
    testing::FakeBackEnd device;
    testing::GlobalDisplay global(new testing::FakeDisplay(device));
    Display& display = global.display();
    display.openWithVideoMode(DisplayMode {}, display.defaultConfiguration());
    const auto file = makeDDS(rgba32Spec(8, 4), 128);
    StagedLoad load(depot.add("Closing", file), depot, cache, *handler);

    std::thread worker([&] { load.prepareAndLoad(); });
    worker.join();
    // Closing a display discards the images registered with it. The image the worker read must
    // therefore stay unregistered until finalize, which here runs under the reopened display.
    display.close();
    display.openWithVideoMode(DisplayMode {}, display.defaultConfiguration());

    Texture* texture = textureOf(load.finalize());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->pixelBuffer()->format().width, 8u);
    EXPECT_EQ(pixelsOf(*texture->pixelBuffer()), payload(file, 128));
    cache.clear();
}

// Workers read many textures, small and large, while the main thread closes
// and reopens the display and finalizes each load as it arrives. Every
// texture gets its own file's pixels. Under the sanitizers this also checks
// that nothing the main thread does reaches a worker's image.
TEST_F(PixelBufferHandlerTest, TexturesLoadOnWorkersWhileTheDisplayClosesAndReopens)
{
    testing::FakeBackEnd device;
    testing::GlobalDisplay global(new testing::FakeDisplay(device));
    Display& display = global.display();
    display.openWithVideoMode(DisplayMode {}, display.defaultConfiguration());

    constexpr u32 kWorkers = 4;
    constexpr u32 kLoadsPerWorker = 24;
    struct Asset {
        u64 id = 0;
        std::vector<u8> file;
    };
    std::vector<Asset> assets;
    for (u32 i = 0; i < kWorkers * kLoadsPerWorker; ++i) {
        // Sizes from a few bytes to 1 MiB: large blocks are mappings of their own.
        const u32 side = 1u << (1 + i % 10);
        Asset asset;
        asset.file = makeDDS(rgba32Spec(side, side), u64 { side } * side * 4);
        // Files i and i + 10 have the same dimensions. Flipping bits by i at byte 128 and at every
        // 61st byte after it tells them apart, so a texture with another load's pixels is noticed.
        for (u64 b = 128; b < asset.file.size(); b += 61)
            asset.file[b] = static_cast<u8>(asset.file[b] ^ i);
        asset.id = depot.add("Stress" + std::to_string(i), asset.file);
        assets.push_back(std::move(asset));
    }

    std::mutex mutex;
    std::condition_variable arrived;
    // Finished loads on their way from the workers to this thread, each with the index of its
    // asset. Guarded by mutex.
    std::deque<std::pair<u32, std::unique_ptr<StagedLoad>>> loaded;
    std::vector<std::thread> workers;
    for (u32 w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (u32 n = 0; n < kLoadsPerWorker; ++n) {
                // The workers' ranges do not overlap: worker 2 takes assets 48 to 71.
                const u32 index = w * kLoadsPerWorker + n;
                auto load = std::make_unique<StagedLoad>(assets[index].id, depot, cache, *handler);
                load->prepareAndLoad();
                // Taken after the reading is done, so the workers read in parallel and wait for
                // each other just for the handover.
                std::lock_guard<std::mutex> lock(mutex);
                loaded.emplace_back(index, std::move(load));
                arrived.notify_one();
            }
        });
    }

    u32 finalized = 0;
    while (finalized < assets.size()) {
        // The display goes and comes back while the workers read.
        display.close();
        display.openWithVideoMode(DisplayMode {}, display.defaultConfiguration());
        std::unique_lock<std::mutex> lock(mutex);
        // The condition covers loads that arrived before the wait began as well as wakeups without
        // a cause.
        arrived.wait(lock, [&] { return !loaded.empty(); });
        auto [index, load] = std::move(loaded.front());
        loaded.pop_front();
        // Released before finalize, so that workers can hand over further loads during the slow
        // part.
        lock.unlock();
        Texture* texture = textureOf(load->finalize());
        ASSERT_NE(texture, nullptr) << index;
        EXPECT_EQ(pixelsOf(*texture->pixelBuffer()), payload(assets[index].file, 128)) << "texture " << index;
        ++finalized;
    }
    for (std::thread& worker : workers)
        worker.join();
    cache.clear();
}

using PixelBufferHandlerDeathTest = PixelBufferHandlerTest;

TEST_F(PixelBufferHandlerDeathTest, AssetsThatAreNoReadableDDSAreFatal)
{
    // These fail at different points: a wrong magic, a file that ends inside the magic, no bytes
    // at all, and a sound header whose five levels need 128 + 32 + 8 + 8 + 8 = 184 bytes where 100
    // follow.
    const std::pair<const char*, std::vector<u8>> cases[] = {
        { "text", std::vector<u8>(200, 'x') },
        { "three bytes", std::vector<u8> { 'D', 'D', 'S' } },
        { "empty", std::vector<u8> {} },
        { "short of its levels", makeDDS(dxt1Spec(16, 16, 5), 100) },
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const u64 id = depot.add(name, bytes);
        // The load runs in a child process, so depot and cache stay as they were for the next
        // case.
        EXPECT_DEATH(assets::loadAsset(id, kTexture, depot, cache), "Failed to read DDS");
    }
}

TEST_F(PixelBufferHandlerDeathTest, UnsupportedFormatIsFatal)
{
    // This header can be read but names a format the handler does not take, which has a message of
    // its own.
    DDSFileSpec spec;
    spec.dx10 = true;
    spec.dxgiFormat = 28;
    const u64 id = depot.add("Rgba8Dx10", makeDDS(spec, 64));
    EXPECT_DEATH(assets::loadAsset(id, kTexture, depot, cache), "DDS format not supported!");
}

} // namespace
} // namespace quern::graphics
